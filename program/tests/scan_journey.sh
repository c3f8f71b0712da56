#!/usr/bin/env bash
# A scan chosen and watched on a desktop: a virtual X server with a window manager, the program
# started on a described machine (the NTFS fixture image and a large empty disk), the start
# button pressed, the device selection pictured, the large disk double-clicked and the question
# answered, the running scan pictured, and the program closed.
#
# Controls are found, and each step waited for, through the window dump the program writes
# (read by tests/e2e/ui.py): a click goes only where the X server shows the program's window
# as the dump has it, and no step waits a fixed time.
# Usage: scan_journey.sh KESTREL NTFS_IMAGE SCREENSHOT_PREFIX
set -uo pipefail
kestrel=$1
ntfs=$2
shot=$3
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "scan journey: $*"
  [[ -s $work/why ]] && echo "last wait: $(cat "$work/why")"
  [[ -f $work/kestrel.log ]] && tail -20 "$work/kestrel.log"
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/journey_lib.sh"
[[ -f $ntfs ]] || { echo "scan journey: no NTFS fixture image" >&2; exit 1; }

# The machine: the NTFS image as disk 0 (and drive E), a sparse 64 GiB empty disk as disk 1 that
# takes long enough to scan for a picture of the running scan.
truncate -s 64G "$work/big.img"
cat >"$work/machine.json" <<EOF
{"disks":[{"image":"$ntfs","model":"Fixture NTFS","bus":"sata"},
          {"image":"$work/big.img","model":"Large empty disk","bus":"sata"}],
 "drives":[{"letter":"E","image":"$ntfs"}]}
EOF

start_desktop

export KESTREL_REGISTRY_DIR=$work/registry XDG_RUNTIME_DIR=$work KESTREL_MACHINE=$work/machine.json
export KESTREL_UI_DUMP=$work/ui.txt
"$kestrel" >"$work/kestrel.log" 2>&1 &
kpid=$!
pids+=($kpid)

win=""
# The splash comes first; a loaded small machine (the sanitizer build under the connection
# guard on two cores) can take half a minute to get past it.
for _ in $(seq 600); do
  win=$(xwininfo -root -tree 2>/dev/null | awk '/ 1130x820\+/ {print $1; exit}')
  [[ -n $win ]] && break
  kill -0 "$kpid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $win ]] || fail "no 1130x820 main window appeared"
# The start button of the start menu, clicked where the X server shows it.
dump --wait 120 aim window --top Kestrel --cls Button --id 1127 >/dev/null || fail "the start button cannot be clicked"
xdotool click 1
# The device selection lists the disks: its picture is taken once the dump has been written
# again after they showed (so that they are drawn).
dump --wait 120 element --tag 4 --text PhysicalDrive1 >/dev/null || fail "the device selection does not list the large disk"
dump --wait 120 fresh 2
import -window root "${shot}_devices.png" || fail "no screenshot of the device selection"
echo "device selection shown; screenshot ${shot}_devices.png"

# The large disk (the second disk) double-clicked.
dump --wait 120 aim element --tag 4 --text PhysicalDrive1 >/dev/null || fail "the large disk cannot be clicked"
xdotool click --repeat 2 --delay 80 1
# The question "Scan ... now?": its first button has the focus, once the question has the
# keyboard.
dump --wait 120 message --text "Scan Large empty disk" >/dev/null || fail "no question before the scan"
dump --wait 120 keys "Message" || fail "the question did not get the keyboard"
xdotool key Return
# The running scan: the progress panel offers to pause it, and it has read some of the disk.
dump --wait 120 window --top Kestrel --id 1105 --text Pause >/dev/null || fail "no running scan"
scanned_some() { dump text --top Kestrel --cls Static --text " MB / " | grep -Eq ': [1-9][0-9]* MB / '; }
until_true 120 scanned_some || fail "the scan reads nothing"
dump --wait 120 fresh 2
kill -0 "$kpid" 2>/dev/null || fail "the program ended during the scan"
import -window root "${shot}_scanning.png" || fail "no screenshot of the scan"
echo "scan running; screenshot ${shot}_scanning.png"
exit 0
