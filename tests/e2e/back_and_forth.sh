#!/usr/bin/env bash
# Back and forth between the start menu and the device panel: after each Back the screen shows
# the start menu as it was first drawn (not the device panel it covered), and the menu's
# controls take real clicks: Start recovery opens the panel again, another mode tab is drawn
# selected, and the first tab brings the first picture back.
# Usage: back_and_forth.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=back_and_forth
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# The pointer rests outside the main window, so that no control of it is hovered (once the
# program has taken the move).
rest_pointer() { xdotool mousemove 1595 995; taken; }

# window_shot NAME: the main window as the screen shows it, cut out of the whole screen. Its size
# comes from the program's dump; its place from the X server, since the window manager may have
# placed the window after the dump was written (a shot cut at a stale place is all wrong pixels).
# The shot is taken once the screen stands still there: two cuts a fresh dump apart agree.
window_shot() {
  local size w h x0 y0 id info x="" y="" end
  size=$(awk -F'\t' '$1 == "window" && $3 == "0" && index($11, "Kestrel") {print $9 - $7, $10 - $8, $7, $8; exit}' "$WORK/ui.txt")
  [[ -n $size ]] || fail "no main window in the dump"
  read -r w h x0 y0 <<<"$size"
  end=$((SECONDS + E2E_WAIT))
  while [[ -z $x ]] && ((SECONDS < end)); do
    for id in $(xdotool search --onlyvisible --pid "$KPID" 2>/dev/null); do
      info=$(xwininfo -id "$id" 2>/dev/null) || continue
      if [[ $(awk '/^  Width:/ {print $2}' <<<"$info") == "$w" && $(awk '/^  Height:/ {print $2}' <<<"$info") == "$h" ]]; then
        x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
        y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
        break
      fi
    done
    [[ -n $x ]] || sleep 0.1
  done
  [[ -n $x ]] || { x=$x0; y=$y0; }
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$OUT/$1.png" 2>/dev/null || fail "no screenshot $1"
  end=$((SECONDS + E2E_WAIT))
  while :; do
    taken
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$WORK/again.png" 2>/dev/null || fail "no screenshot $1"
    [[ $(compare -metric AE "$OUT/$1.png" "$WORK/again.png" null: 2>&1 >/dev/null | awk '{print int($1)}') == 0 ]] && break
    mv "$WORK/again.png" "$OUT/$1.png"
    ((SECONDS < end)) || fail "the screen does not stand still for the shot $1"
  done
}

# differing A B: how many pixels of the two pictures differ by more than a shade (ImageMagick
# prints the count on its error stream).
differing() {
  local n
  n=$(compare -metric AE -fuzz 6% "$OUT/$1.png" "$OUT/$2.png" null: 2>&1 >/dev/null | awk '{print int($1)}')
  echo "${n:-999999999}"
}

step "describe the machine"
ntfs_drive_machine

step "start the program"
e2e_start_program
rest_pointer
window_shot start_menu
read -r w h < <(identify -format '%w %h\n' "$OUT/start_menu.png")
# What may legitimately differ after Back is one control drawn otherwise (a hover or focus
# trace): at most the area of the start menu's largest button. The device panel left on the
# screen differs far more (checked below, so that this tolerance is known to catch it).
allowed=$(awk -F'\t' '$1 == "window" && $3 == "0" {top = index($11, "Kestrel")}
                      top && $1 == "window" && $3 > 0 && tolower($4) == "button" && $5 >= 1120 && $5 <= 1128 {
                        a = ($9 - $7) * ($10 - $8); if (a > m) m = a }
                      END {print m + 0}' "$WORK/ui.txt")
((allowed > 0)) || fail "no start-menu buttons in the dump"
echo "main window ${w}x${h}, at most $allowed pixels may differ after Back"

for round in 1 2 3; do
  step "open the device panel, round $round"
  click window --top Kestrel --cls Button --id 1127
  where element --tag 1 --text "E:" >/dev/null || fail "the device panel does not list drive E:"
  rest_pointer
  window_shot "device_panel_$round"
  covered=$(differing start_menu "device_panel_$round")
  echo "the device panel differs from the start menu in $covered pixels"
  ((covered > 3 * allowed)) || fail "the device panel is too like the start menu ($covered pixels) for the comparison to tell them apart"

  step "back to the start menu, round $round"
  click window --top Kestrel --cls Button --id 1000
  where window --top Kestrel --cls Button --id 1127 >/dev/null || fail "the start menu is not shown after Back"
  rest_pointer
  window_shot "after_back_$round"
  left=$(differing start_menu "after_back_$round")
  echo "after Back $left pixels differ from the first start menu"
  ((left <= allowed)) || fail "after Back the screen is not the start menu ($left pixels differ, at most $allowed allowed)"
done

step "another mode tab"
click window --top Kestrel --cls Button --id 1122
rest_pointer
window_shot other_tab
changed=$(differing start_menu other_tab)
echo "the other tab changed $changed pixels"
((changed > allowed)) || fail "a click on another mode tab after Back changed nothing on the screen"

step "the first mode tab again"
# The start menu opens on the first tab (deep recovery).
click window --top Kestrel --cls Button --id 1120
rest_pointer
window_shot first_tab_again
left=$(differing start_menu first_tab_again)
((left <= allowed)) || fail "the first tab does not bring the first picture back ($left pixels differ)"
alive || fail "the program ended"
step "done"
exit 0
