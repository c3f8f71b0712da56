#!/usr/bin/env bash
# The first seconds: the splash is on the screen while the program starts (and nothing else of
# it: no dot, no empty frame), the main window takes a click as soon as it has its place, and a
# second start says in the program's own box that the program runs and brings the minimised
# running window back.
# Usage: start_up.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=start_up
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# mapped_kestrel: "WIDTHxHEIGHT" of each viewable top-level window of the program.
mapped_kestrel() {
  local id
  for id in $(xwininfo -root -tree | awk '/"kestrel" "Kestrel"/ {print $1}'); do
    xwininfo -id "$id" | grep -q "IsViewable" && xwininfo -id "$id" | awk '/^  Width:/ {w = $2} /^  Height:/ {h = $2} END {print w "x" h}'
  done
}

step "describe a machine without disks"
machine '{"disks":[],"drives":[]}'

step "start: the splash alone"
rm -f "$WORK/ui.txt"
start_program
# The first of the program's windows that the X server shows: looked at as often as the
# machine allows, from the start until there is one.
seen=""
end=$((SECONDS + E2E_WAIT))
until [[ -n $seen ]] || ((SECONDS >= end)) || ! alive; do
  seen=$(mapped_kestrel | tr '\n' ' ')
done
echo "shown first: $seen"
shot "splash"
[[ $seen == "680x520 " ]] || fail "the first thing on the screen is not the splash alone: '$seen'"

step "the main window takes the first click"
wait_top "Kestrel" || fail "the main window did not appear"
where window --top Kestrel --depth 0 --minw 1000 >/dev/null || fail "the main window did not take its size"
click window --top Kestrel --cls Button --id 1121
click window --top Kestrel --cls Button --id 1127
wait_top "Message" || fail "the clicks right after the window appeared were lost"
click window --top Message --id 2
wait_gone "Message" || fail "the notice did not close"

step "a second start brings the running window back"
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "IsViewable"; }
hidden() { ! viewable "$1"; }
xid=$(xdotool search --sync --onlyvisible --name "Kestrel" 2>/dev/null | head -1)
[[ -n $xid ]] || fail "no visible main window to minimise"
xdotool windowminimize "$xid"
wait_until "$E2E_WAIT" hidden "$xid" || fail "the window did not minimise"
# The second start writes no dump of its own into the first one's.
KESTREL_UI_DUMP=$WORK/second_ui.txt "$KESTREL" >>"$WORK/second.out" 2>&1 &
second=$!
# The second start says so in the program's own box (titled "Message"), before any window of
# its own.
message_box() { xdotool search --onlyvisible --name "^Message$" 2>/dev/null | head -1; }
wait_until "$E2E_WAIT" message_box
box=$(message_box)
shot "second start"
[[ -n $box ]] || fail "the second start showed no box"
# Answered with Enter once the box has the keyboard, the running window comes back.
has_keyboard() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]; }
xdotool windowactivate --sync "$box" 2>/dev/null
wait_until "$E2E_WAIT" has_keyboard "$box" || fail "the box of the second start did not get the keyboard"
xdotool key Return
wait_until "$E2E_WAIT" viewable "$xid" || fail "the running window was not brought back"
second_ended() { ! kill -0 "$second" 2>/dev/null; }
wait_until "$E2E_WAIT" second_ended || fail "the second start did not end after its box"
wait "$second" 2>/dev/null
alive || fail "the running program ended"
step "done"
exit 0
