#!/usr/bin/env bash
# The advanced recovery options can be seen and used: deleted files of the NTFS fixture's drive
# are checked and Recover asks for a folder; Advanced grows the dialog on the screen until its
# options lie inside it, an option is chosen with the mouse, Basic shrinks it again, and the
# recovery runs with the choice.
# Usage: advanced_options.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=advanced_options
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# x_height TITLE: the height the X server gives the top-level window of that title.
x_height() { xwininfo -name "$1" 2>/dev/null | awk '/^  Height:/ {print $2}'; }
# screen_rgb X Y: the colour the screen shows at a point, as "R,G,B".
screen_rgb() {
  import -window root -crop "1x1+$1+$2" txt:- 2>/dev/null | sed -n 's/.*srgb(\([0-9]*,[0-9]*,[0-9]*\)).*/\1/p; s/.*rgb(\([0-9]*,[0-9]*,[0-9]*\)).*/\1/p' | head -1
}

step "describe the machine"
ntfs_drive_machine

step "start the program"
e2e_start_program

step "scan the drive for deleted files"
scan_drive_e 1121
check_tree_item "Deleted files" "$(grep '"deleted":true' "$FIXTURES/ntfs_small.manifest" | grep -c '"dir":false')"

step "ask for the recovery options"
click window --top Kestrel --id 1011
wait_top "Recover files" || fail "no recovery options"
title=$(ui text --top "Recover files" --depth 0)
# dump_height: the height the program's dump gives the dialog.
dump_height() { awk -F'\t' -v t="$title" '$1 == "window" && $3 == "0" && $11 == t {print $10 - $8; exit}' "$WORK/ui.txt"; }
x_height_is() { [[ -n $1 && $(x_height "$title") == "$1" ]]; }
# The X server has the dialog once it shows it at the height the program gave it.
x_has_dump_height() { x_height_is "$(dump_height)"; }
wait_until "$E2E_WAIT" x_has_dump_height || fail "no window '$title' on the X server at its height ($(x_height "$title"))"
basic=$(x_height "$title")

step "show the advanced options"
before=$(ui text --top "Recover files" --id 3)
click window --top "Recover files" --id 3
# The program gives its advice first (when the edition has it), and grows the dialog after.
advice_or_grown() { ui top "Message" || [[ $(ui text --top "Recover files" --id 3) != "$before" ]]; }
wait_until "$E2E_WAIT" advice_or_grown || fail "Advanced did nothing"
if ui top "Message"; then
  click window --top Message --id 2
  wait_gone "Message" || fail "the advice did not close"
fi
# The server learns the new size when the program's request reaches it: it is waited for (a
# loaded machine takes its time), then judged.
grown_on_screen() { grown=$(x_height "$title"); ((${grown:-0} > basic + 100)); }
wait_until "$E2E_WAIT" grown_on_screen
echo "heights: basic $basic, advanced $grown"
((grown > basic + 100)) || fail "the dialog did not grow on the screen ($basic -> $grown)"
# The dump tells of the grown dialog once the program has heard that the server has it.
wait_until "$E2E_WAIT" x_has_dump_height || fail "the dump has the dialog $(dump_height) high, the server $grown"
# Every option lies inside the window as the X server shows it.
read -r left top right bottom < <(awk -F'\t' -v t="$title" '$1 == "window" && $3 == "0" && $11 == t {print $7, $8, $9, $10; exit}' "$WORK/ui.txt")
radio_bottom=$(awk -F'\t' -v t="$title" '$1 == "window" && $3 == "0" {on = ($11 == t)} on && $1 == "window" && $5 == "1027" {print $10; exit}' "$WORK/ui.txt")
[[ -n $radio_bottom ]] || fail "no option 1027 in the dump"
((radio_bottom <= top + grown)) || fail "the last option ends at $radio_bottom, below the window's edge at $((top + grown))"
# And the screen shows the dialog there: its face near its lower edge is the same as near its
# top, not what lies behind it (once the grown part is drawn).
faces_agree() {
  face_top=$(screen_rgb $((left + 6)) $((top + 60)))
  face_low=$(screen_rgb $((left + 6)) $((top + grown - 6)))
  [[ -n $face_top && $face_top == "$face_low" ]]
}
wait_until "$E2E_WAIT" faces_agree
echo "face near the top $face_top, near the grown bottom $face_low"
[[ -n $face_top && $face_top == "$face_low" ]] || fail "the grown part of the dialog is not on the screen"

step "choose skipping existing files"
click window --top "Recover files" --id 1024
[[ $(awk -F'\t' '$1 == "window" && $5 == "1024" {print $6; exit}' "$WORK/ui.txt") == 1 ]] || fail "the option is not enabled"

step "back to the basic options"
click window --top "Recover files" --id 3
wait_until "$E2E_WAIT" x_height_is "$basic"
again=$(x_height "$title")
((again == basic)) || fail "Basic did not shrink the dialog back ($grown -> $again, first $basic)"

step "recover"
mkdir -p "$WORK/out"
type_into window --top "Recover files" --id 1028 -- "$WORK/out"
click window --top "Recover files" --id 1
wait_top "Recovery finished" 120 || fail "the recovery did not finish"
find "$WORK/out" -type f | grep -q . || fail "nothing was recovered"
step "done"
exit 0
