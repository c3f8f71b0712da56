#!/usr/bin/env bash
# Kestrel driven by the keyboard alone, from the start menu to recovered files: the focus starts
# on the chosen mode and shows at every step; the arrows choose the mode, Tab walks the menu's
# controls (never the caption buttons) and Return opens the mode's device page; there the arrows
# choose the drive's tile, Escape goes back to the menu and Return scans the chosen tile; on the
# results Tab reaches the folder tree, the arrows and Space tick the deleted files, Tab reaches
# Recover and Return presses it; the folder is typed into the recovery options, Return starts
# the copy and Escape closes its finish box; the recovered files hold the manifest's bytes. No click
# is made: every step is a key, and the screenshot of each step shows where the focus is.
# Usage: keys_only.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=keys_only
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin
MANIFEST=$FIXTURES/ntfs_small.manifest

# focus_on OPTIONS...: the keyboard focus is where the options say (see ui.py focus).
focus_on() { ui --wait "$E2E_WAIT" focus "$@" >/dev/null; }
# focus_text: what the focus line of the dump says the keys act on.
focus_text() { awk -F'\t' '$1 == "focus" {print $8; exit}' "$WORK/ui.txt"; }
focus_id() { awk -F'\t' '$1 == "focus" {print $3; exit}' "$WORK/ui.txt"; }
# tab_to TITLE OPTIONS...: Tab pressed in the window until the focus is where the options say
# (at most 30 times).
tab_to() {
  local title=$1
  shift
  for _ in $(seq 30); do
    ui focus "$@" >/dev/null && return 0
    press "$title" Tab
  done
  fail "Tab did not reach $* (the focus is on $(focus_id) '$(focus_text)')"
}
# no_caption_focus: the focus is on none of the caption buttons (close, maximise, minimise, menu).
no_caption_focus() {
  local id
  id=$(focus_id)
  [[ $id != 10024 && $id != 10025 && $id != 10026 && $id != 10027 ]] || fail "a caption button ($id) has the focus"
}
summary() { ui text --top Kestrel --id 1050; }

step "describe the machine"
ntfs_drive_machine
deleted=$(grep '"deleted":true' "$MANIFEST" | grep -c '"dir":false')

step "start the program"
e2e_start_program
focus_on --top Kestrel --id 1120 || fail "the first mode does not have the focus at the start"

step "choose the deleted files mode with the arrow keys"
press Kestrel Down
focus_on --top Kestrel --id 1121 || fail "Down did not move to the deleted files mode"

step "Tab walks the start menu"
seen=()
for _ in $(seq 8); do
  press Kestrel Tab
  seen+=("$(focus_id)")
  no_caption_focus
  [[ ${seen[-1]} == 1121 ]] && break
done
[[ ${seen[-1]} == 1121 ]] || fail "Tab did not come back to the chosen mode: ${seen[*]}"
[[ " ${seen[*]} " == *" 1127 "* ]] || fail "Tab did not reach Start recovery: ${seen[*]}"
echo "Tab order: ${seen[*]}"
press Kestrel shift+Tab
focus_on --top Kestrel --id 1010 || focus_on --top Kestrel --id 1009 || fail "Shift+Tab did not go back: $(focus_id)"
press Kestrel Tab
focus_on --top Kestrel --id 1121 || fail "Tab did not come back to the chosen mode"

step "Return opens the mode's device page"
press Kestrel Return
focus_on --top Kestrel --id 1112 --text "E:" || fail "the device page's drive tile does not have the focus: $(focus_text)"

step "Escape goes back to the start menu"
press Kestrel Escape
focus_on --top Kestrel --id 1121 || fail "Escape did not go back to the chosen mode: $(focus_id)"
ui gone "Message" || fail "Escape on the device page asked a question"

step "Return opens the device page again"
press Kestrel Return
focus_on --top Kestrel --id 1112 --text "E:" || fail "the drive tile does not have the focus: $(focus_text)"

step "the arrows move over the tiles and come back to the drive"
press Kestrel Right
[[ $(focus_text) != *E:* ]] || fail "Right did not move off the drive tile"
press Kestrel Left
focus_on --top Kestrel --id 1112 --text "E:" || fail "Left did not come back to the drive tile: $(focus_text)"

step "Return scans the chosen drive"
press Kestrel Return
# An edition that asks first is answered with Return (its first button).
end=$((SECONDS + $(patience)))
until grep -q "Oper: " "$LOG" 2>/dev/null; do
  if ui top "Message"; then press Message Return; fi
  ((SECONDS < end)) || fail "the scan did not start"
  sleep 0.2
done
wait_log "DiskFileScanHandEnd end" 120 || fail "the scan did not end"
ui --wait "$E2E_WAIT" settled item >/dev/null || fail "the tree's items do not stand still"

step "Tab reaches the folder tree"
tab_to Kestrel --top Kestrel --cls SysTreeView32
no_caption_focus

step "the arrows reach the deleted files and Space ticks them"
for _ in $(seq 20); do
  [[ $(focus_text) == *"Deleted files"* ]] && break
  press Kestrel Down
done
[[ $(focus_text) == *"Deleted files"* ]] || fail "the arrows did not reach the deleted files: $(focus_text)"
press Kestrel space
wait_until "$E2E_WAIT" summary_counts "$deleted" || fail "Space did not tick the $deleted deleted files: $(summary)"

step "Tab reaches Recover and Return presses it"
tab_to Kestrel --top Kestrel --id 1011
press Kestrel Return
wait_top "Recover files" || fail "Return on Recover did not open the recovery options"

step "the folder typed and Return starts the recovery"
mkdir -p "$WORK/out"
tab_to "Recover files" --top "Recover files" --id 1028
press "Recover files" ctrl+a BackSpace
xdotool type --delay 40 "$WORK/out"
taken
ui --wait "$E2E_WAIT" holds "$WORK/out" --top "Recover files" --id 1028 || fail "the folder did not arrive: $(cat "$WORK/why")"
press "Recover files" Return
wait_top "Recovery finished" 120 || fail "the recovery did not finish"

step "Escape closes the finish box"
# (Return there would press its first button, which opens the folder.)
press "Recovery finished" Escape
wait_gone "Recovery finished" || fail "Escape did not close the finish box"

step "compare with the manifest"
manifest_deleted_recovered "$MANIFEST" "$WORK/out" || fail "recovered files differ from the manifest"

step "Escape on the results goes back, after its question"
tab_to Kestrel --top Kestrel --cls SysTreeView32
press Kestrel Escape
wait_top "Message" || fail "Escape on the results asked nothing"
press Message Return
focus_on --top Kestrel --id 1112 || fail "the device page's tiles do not have the focus after Back: $(focus_id)"
step "done"
exit 0
