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
"$KESTREL" >>"$WORK/kestrel.out" 2>&1 &
KPID=$!
seen=""
for _ in $(seq 40); do
  seen=$(mapped_kestrel | tr '\n' ' ')
  [[ -n $seen ]] && break
  sleep 0.05
done
echo "shown first: $seen"
shot "splash"
[[ $seen == "680x520 " ]] || fail "the first thing on the screen is not the splash alone: '$seen'"

step "the main window takes the first click"
wait_top "Kestrel" 30 || fail "the main window did not appear"
where window --top Kestrel --depth 0 --minw 1000 >/dev/null || fail "the main window did not take its size"
click window --top Kestrel --cls Button --id 1121
click window --top Kestrel --cls Button --id 1127
wait_top "Message" 10 || fail "the clicks right after the window appeared were lost"
click window --top Message --id 2
wait_gone "Message" 10 || fail "the notice did not close"

step "a second start brings the running window back"
xid=$(xdotool search --sync --onlyvisible --name "Kestrel" 2>/dev/null | head -1)
[[ -n $xid ]] || fail "no visible main window to minimise"
xdotool windowminimize "$xid"
sleep 1
xwininfo -id "$xid" | grep -q "IsViewable" && fail "the window did not minimise"
"$KESTREL" >>"$WORK/second.out" 2>&1 &
second=$!
# The second start says so in the program's own box (titled "Message"), before any window of
# its own.
box=""
for _ in $(seq 100); do
  box=$(xdotool search --onlyvisible --name "^Message$" 2>/dev/null | head -1)
  [[ -n $box ]] && break
  sleep 0.1
done
shot "second start"
[[ -n $box ]] || fail "the second start showed no box"
# Answered, the running window comes back.
xdotool windowactivate --sync "$box" 2>/dev/null
xdotool key Return
for _ in $(seq 50); do xwininfo -id "$xid" | grep -q "IsViewable" && break; sleep 0.1; done
xwininfo -id "$xid" | grep -q "IsViewable" || fail "the running window was not brought back"
for _ in $(seq 50); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
kill -0 "$second" 2>/dev/null && fail "the second start did not end after its box"
wait "$second" 2>/dev/null
alive || fail "the running program ended"
step "done"
exit 0
