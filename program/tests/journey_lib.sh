# The desktop journeys' shared steps: a virtual X server with a window manager, waits that poll
# for a state, and the program's window dump read by tests/e2e/ui.py.
#
# A journey sources this file after setting work (its scratch folder), pids (the processes
# its end stops), fail (a function that reports and exits) and, once the program runs, kpid.

JOURNEY_E2E=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e" && pwd)
JOURNEY_UI="python3 $JOURNEY_E2E/ui.py"
source "$JOURNEY_E2E/xdesktop.sh"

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

# start_desktop: the X server and the window manager (tests/e2e/xdesktop.sh), each waited for
# until it answers; DISPLAY names the server.
start_desktop() {
  local tool
  for tool in Xvfb openbox xdotool xwininfo wmctrl import python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
  done
  x_desktop_start "$work" 2>"$work/desktop"
  local status=$?
  pids+=("${X_DESKTOP_PIDS[@]}")
  ((status == 0)) || fail "$(cat "$work/desktop")"
}
