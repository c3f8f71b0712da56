# A virtual desktop of a test's own: an X server and the openbox window manager. Sourced by the
# end-to-end scenarios and the desktop journeys.
#
# Display numbers: servers started side by side with -displayfd all probe the same low numbers
# at once, and a server that lost such a race could report a number whose sockets another
# server held (the window manager then failed to open it, or a scenario drove another's
# windows). So each desktop takes a number of its own from a high range, and the server counts
# as started only once it answers there and the number's lock file names this server: one that
# lost the number to another server exits, and the next number is tried.

# x_desktop_start DIR: starts the server and the window manager, their logs in DIR; sets
# DISPLAY and X_DESKTOP_PIDS (the processes to stop at the end). Status 1, with the reason on
# standard error, when no desktop came up within SECONDS (default 120) for the server and as
# long again for the window manager. The screen is X_DESKTOP_SCREEN pixels (default 1600x1000).
X_DESKTOP_PIDS=()
x_desktop_start() {
  local dir=$1 seconds=${2:-120} n pid lock end tries
  for ((tries = 0; tries < 40; tries++)); do
    n=$((100 + RANDOM % 800))
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    # -noreset: a server resets when its last client leaves, and one that is resetting refuses
    # connections; the probe below is such a client, so the window manager that follows it
    # could find the display closed.
    Xvfb ":$n" -screen 0 "${X_DESKTOP_SCREEN:-1600x1000}x24" -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
    pid=$!
    end=$((SECONDS + seconds))
    # Up: it answers on its number and holds the number's lock; gone: the number was taken.
    until kill -0 "$pid" 2>/dev/null && xwininfo -display ":$n" -root >/dev/null 2>&1 &&
      lock=$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null) && [[ $lock == "$pid" ]]; do
      if ! kill -0 "$pid" 2>/dev/null || ((SECONDS >= end)); then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        pid=""
        break
      fi
      sleep 0.1
    done
    [[ -n $pid ]] && break
    # A server that did not come up in time is not tried again elsewhere: the machine is stuck.
    ((SECONDS >= end)) && { echo "the X server did not start: $(tail -3 "$dir/xvfb.log")" >&2; return 1; }
  done
  [[ -n ${pid:-} ]] || { echo "the X server found no free display number" >&2; return 1; }
  X_DESKTOP_PIDS+=("$pid")
  export DISPLAY=:$n
  # The window manager has taken the screen once it names itself on the root window; one that
  # ended before that is started again (a loaded machine can make its first start fail).
  local starts
  for ((starts = 0; starts < 3; starts++)); do
    openbox >>"$dir/openbox.log" 2>&1 &
    pid=$!
    X_DESKTOP_PIDS+=("$pid")
    end=$((SECONDS + seconds))
    until wmctrl -m >/dev/null 2>&1; do
      kill -0 "$pid" 2>/dev/null || break
      ((SECONDS >= end)) && { echo "the window manager did not start: $(tail -3 "$dir/openbox.log")" >&2; return 1; }
      sleep 0.1
    done
    wmctrl -m >/dev/null 2>&1 && return 0
  done
  echo "the window manager did not start: $(tail -3 "$dir/openbox.log")" >&2
  return 1
}
