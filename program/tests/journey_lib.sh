# The desktop journeys' shared steps: a virtual X server with a window manager, waits that poll
# for a state, and the program's window dump read by tests/e2e/ui.py.
#
# A journey sources this file after setting work (its scratch folder), pids (the processes
# its end stops), fail (a function that reports and exits) and, once the program runs, kpid.

JOURNEY_UI="python3 $(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e" && pwd)/ui.py"

# until_true SECONDS COMMAND...: the command is run until it succeeds; status 1 when it never did.
until_true() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS >= end)) && return 1
    sleep 0.1
  done
}

# dump [--wait SECONDS] ARGS...: ui.py's answer on the program's window dump (its waits stop
# when the program has ended; why one gave up goes to $work/why).
dump() { $JOURNEY_UI "$work/ui.txt" --pid "${kpid:-}" "$@" 2>"$work/why"; }

# start_desktop: the X server (on a display number it picks itself) and the window manager,
# each waited for until it answers; DISPLAY names the server.
start_desktop() {
  local tool
  for tool in Xvfb openbox xdotool xwininfo wmctrl import python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
  done
  # The server writes its display number to the descriptor once it listens.
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  # A loaded machine can take many seconds to bring a server up.
  until_true 120 test -s "$work/display" || fail "the X server did not start"
  export DISPLAY=:$(tr -d '[:space:]' <"$work/display")
  until_true 120 xwininfo -root || fail "the X server did not start"
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  # The window manager has taken the screen once it names itself on the root window.
  until_true 120 wmctrl -m || fail "the window manager did not start"
}
