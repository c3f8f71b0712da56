#!/usr/bin/env bash
# The program on a desktop: a virtual X server with a window manager, the program started, its
# main window found (title and size), a screenshot saved, the help menu opened from its button
# (screenshot) and closed with Esc, the window closed through the window
# manager (or Esc where the window manager does not manage it), the exit question answered with
# Enter, and the program's status checked to be 0.
#
# Every step waits for the state the next one needs (the X server's windows, the program's
# window dump read by tests/e2e/ui.py), never for a fixed time: a loaded machine is slow.
# Usage: desktop_journey.sh KESTREL SCREENSHOT.png
set -uo pipefail
kestrel=$1
shot=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "journey: $*"
  [[ -s $work/why ]] && echo "last wait: $(cat "$work/why")"
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/journey_lib.sh"

start_desktop

export KESTREL_REGISTRY_DIR=$work/registry XDG_RUNTIME_DIR=$work KESTREL_UI_DUMP=$work/ui.txt
"$kestrel" >"$work/kestrel.log" 2>&1 &
kpid=$!
pids+=($kpid)

# The main window: 1130 by 820 once the splash has placed it.
win=""
# The splash comes first; a loaded small machine (the sanitizer build under the connection
# guard on two cores) can take half a minute to get past it.
for _ in $(seq 600); do
  win=$(xwininfo -root -tree 2>/dev/null | awk '/ 1130x820\+/ {print $1; exit}')
  [[ -n $win ]] && break
  kill -0 "$kpid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $win ]] || { cat "$work/kestrel.log"; fail "no 1130x820 main window appeared"; }
title=$(xdotool search --name "Kestrel Data Recovery" 2>/dev/null | head -1)
# The window has settled once the X server shows it where the program's dump has it, and
# gives it the keyboard; the dump is written again after that so that the window is painted.
dump --wait 120 keys "Kestrel" || fail "the main window did not settle"
dump --wait 120 fresh 2
import -window root "$shot" || fail "no screenshot"
echo "main window $win${title:+ (title found: $title)}; screenshot $shot"

# The help menu: a click on the menu button at the top right opens a popup menu window of
# the program's below it; Esc closes it again.
visible() { xdotool search --onlyvisible --classname kestrel 2>/dev/null | wc -l; }
more_visible() { (($(visible) > before)); }
no_more_visible() { (($(visible) <= before)); }
before=$(visible)
# The button (at the top right of the main window) is clicked once the X server has the window
# where the program's dump has it, enabled and on top there.
dump --wait 120 aim window --top Kestrel --depth 1 --id 1010 >/dev/null || fail "the menu button cannot be clicked"
xdotool click 1
until_true 120 more_visible || fail "the menu button opened no popup menu"
# The menu is drawn once its items are in the dump and the dump has been written again.
dump --wait 120 menuitem --text "" >/dev/null || fail "the popup menu has no items"
dump --wait 120 fresh 2
import -window root "${shot%.png}_menu.png" || fail "no screenshot of the menu"
echo "help menu shown; screenshot ${shot%.png}_menu.png"
dump --wait 120 keys "Kestrel" || fail "the keyboard is not with the main window"
xdotool key Escape
until_true 120 no_more_visible || fail "Esc did not close the popup menu"

# Closing: the window manager's close when it manages the window, else Esc in the window.
managed=""
wmctrl -l 2>/dev/null | grep -q "Kestrel Data Recovery" && managed=1
if [[ -n $managed ]]; then
  wmctrl -c "Kestrel Data Recovery" || fail "wmctrl -c failed"
else
  read -r x y < <(xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
  xdotool mousemove $((x + 560)) $((y + 400)) click 1
  dump --wait 120 fresh 2
  xdotool key --window "$win" Escape
fi
# The exit question is a window of its own; a loaded machine may take a while to show it.
asked() { more_visible || ! kill -0 "$kpid" 2>/dev/null; }
until_true 120 asked
kill -0 "$kpid" 2>/dev/null || fail "the program ended without asking"
# The question's first button ("Exit") has the focus, once the X server gives the question the
# keyboard.
if [[ -n $managed ]]; then
  dump --wait 120 keys "Message" || fail "the exit question did not get the keyboard"
  xdotool key Return
else
  dump --wait 120 top "Message" || fail "no exit question in the dump"
  box=$(xwininfo -root -tree 2>/dev/null | awk '/ 300x[0-9]+\+/ {print $1; exit}')
  # The box goes on the key press: the release may find no window any more.
  xdotool key --window "${box:-$win}" Return 2>/dev/null
fi
status=""
for _ in $(seq 600); do
  if ! kill -0 "$kpid" 2>/dev/null; then
    wait "$kpid"
    status=$?
    break
  fi
  sleep 0.1
done
[[ -n $status ]] || fail "the program did not end after the exit question"
[[ $status -eq 0 ]] || { cat "$work/kestrel.log"; fail "the program ended with status $status"; }
echo "the program ended with status 0"
