#!/usr/bin/env bash
# Eight disks on an 800 x 600 screen: each disk holds a GPT partition formatted NTFS, all of one
# label, attached with losetup and mounted nowhere. On a fresh start, Deep recovery and Start
# recovery list more tiles than the window holds: the window stays inside the screen (its title
# bar, Scan, Back and Refresh where the pointer reaches) and the device panel scrolls to its last
# place instead. The question before the scan and the results' header say which of the eight
# volumes of one label was chosen by naming its disk, as its tile does; the deep scan of it ends
# with the window still inside the screen.
# Where loop devices cannot be attached (not root, no losetup), the disks are the image files.
# Usage: eight_disks.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=eight_disks
KESTREL=$1
FIXTURES=$2
OUT=$3
export X_DESKTOP_SCREEN=800x600
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

LOOPS=()
detach_loops() {
  local l
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null; done
  LOOPS=()
}
trap 'detach_loops; e2e_cleanup' EXIT

# on_screen: the main window lies whole on the 800 x 600 screen, in the program's dump and on
# the X server; says where it is on its error stream when it does not.
on_screen() {
  local id geometry
  python3 - "$WORK/ui.txt" <<'PY' || return 1
import sys
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    f = line.rstrip("\n").split("\t")
    if f[0] == "window" and f[2] == "0" and "Kestrel" in f[10]:
        l, t, r, b = map(int, f[6:10])
        if r - l < 700:
            continue
        if l < 0 or t < 0 or r > 800 or b > 600:
            sys.exit("the main window is at (%d, %d), %d x %d" % (l, t, r - l, b - t))
        sys.exit(0)
sys.exit("no main window in the dump")
PY
  for id in $(xdotool search --onlyvisible --pid "$KPID" 2>/dev/null); do
    geometry=$(xwininfo -id "$id" 2>/dev/null | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
                                                     /^  Width/ {w = $NF} /^  Height/ {h = $NF} END {print x, y, w, h}')
    read -r x y w h <<<"$geometry"
    [[ -n ${w:-} ]] && ((w >= 700)) || continue
    if ((x < 0 || y < 0 || x + w > 800 || y + h > 600)); then
      echo "on the X server the main window is at ($x, $y), $w x $h" >&2
      return 1
    fi
  done
  return 0
}

# panel CHECK: the device panel's places as the dump has them: "cut", a place reaches below the
# panel; "whole", every place lies whole inside it.
panel() {
  python3 - "$WORK/ui.txt" "$1" <<'PY'
import sys
dump, check = sys.argv[1], sys.argv[2]
host, places, inside = None, [], False
for line in open(dump, encoding="utf-8", errors="replace"):
    f = line.rstrip("\n").split("\t")
    if f[0] == "window" and f[2] == "0":
        inside = "Kestrel" in f[10] and int(f[8]) - int(f[6]) >= 700
    if not inside:
        continue
    if f[0] == "window" and f[4] == "1112":
        host = [int(v) for v in f[6:10]]
    elif f[0] == "element" and 6 <= int(f[3]) <= 10:
        places.append((f[8], [int(v) for v in f[4:8]]))
if host is None or not places:
    sys.exit("no device panel with its places")
below = [p for p in places if p[1][3] > host[3]]
if check == "cut" and not below:
    sys.exit("every place fits the panel %s already: nothing to scroll" % host)
if check == "whole":
    bad = ["%s at %s" % p for p in places if p[1][1] < host[1] or p[1][3] > host[3]]
    if bad:
        sys.exit("not whole inside the panel %s: %s" % (host, "; ".join(bad)))
PY
}

step "make eight disks with an NTFS partition each"
{ command -v sgdisk && command -v mkntfs && command -v losetup; } >/dev/null || PATH=$PATH:/sbin:/usr/sbin
for tool in sgdisk mkntfs; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done
# One volume, copied into every disk: NTFS volumes of 64 MiB and less are not named in the list.
truncate -s 90M "$WORK/volume.img"
mkntfs -F -Q -q -p 2048 -L SHARED "$WORK/volume.img" >/dev/null 2>&1 || fail "mkntfs failed"
as_root=0
[[ $(id -u) == 0 ]] && as_root=1
disks=""
for i in 0 1 2 3 4 5 6 7; do
  img=$WORK/disk$i.img
  truncate -s 100M "$img"
  sgdisk -n 1:2048:+90M -t 1:0700 "$img" >/dev/null 2>&1 || fail "sgdisk failed"
  dd if="$WORK/volume.img" of="$img" bs=1M seek=1 conv=notrunc,sparse status=none || fail "the volume was not copied"
  source_of_disk=$img
  if ((as_root)) && loop=$(losetup -f --show "$img" 2>/dev/null) && [[ $loop == /dev/loop* ]]; then
    LOOPS+=("$loop")
    source_of_disk=$loop
  fi
  disks+="${disks:+,}{\"image\":\"$source_of_disk\",\"model\":\"Disk $i\",\"bus\":\"sata\"}"
done
echo "the disks: ${LOOPS[*]:-the image files}"
machine "{\"disks\":[$disks],\"drives\":[]}"

step "start the program"
start_program
wait_top "Kestrel" || fail "the main window did not appear"
where window --top Kestrel --depth 0 --minw 700 >/dev/null || fail "the main window did not take its size"
taken
wait_until "$E2E_WAIT" on_screen || fail "the main window is not on the screen at start: $(on_screen 2>&1)"

step "open Deep recovery"
click window --top Kestrel --cls Button --id 1120
click window --top Kestrel --cls Button --id 1127
where element --tag 8 >/dev/null || fail "no device page with its places"
where element --tag 4 --text PhysicalDrive7 >/dev/null || fail "the eighth disk is not listed"
where element --tag 1 --text "Volume{PhysicalDrive7@2048}" >/dev/null || fail "the eighth disk's volume is not listed"
taken
wait_until "$E2E_WAIT" on_screen || fail "the device page took the window off the screen: $(on_screen 2>&1)"
# Refresh, Back and Scan take the pointer where the dump has them.
for id in 1002 1000 1001; do
  aim window --top Kestrel --cls Button --depth 2 --id "$id" >/dev/null || fail "button $id of the page is out of reach"
done
wait_until "$E2E_WAIT" panel cut || fail "$(panel cut 2>&1)"
shot "eight disks on the device page"

step "the scan question names the disk"
double_click element --tag 1 --text "Volume{PhysicalDrive3@2048}"
where message --text "SHARED (NTFS) on Disk 3 now?" >/dev/null ||
  fail "the question does not name disk 3: $(ui text --top Message 2>/dev/null)"
shot "question names the disk"
click window --top Message --id 2
wait_gone Message || fail "the question stayed"

step "scroll the panel to its end"
aim window --top Kestrel --id 1112 >/dev/null || fail "the pointer does not reach the panel"
for _ in 1 2 3 4; do
  panel whole 2>/dev/null && break
  xdotool click --repeat 6 --delay 60 5
  taken
done
wait_until "$E2E_WAIT" panel whole || fail "the wheel did not bring the places into view: $(panel whole 2>&1)"
aim element --tag 8 >/dev/null || fail "the disk image place does not take the pointer"
shot "last places in view"

step "deep-scan the volume of disk 3"
# Back to the top of the panel (the wheel stops there).
aim window --top Kestrel --id 1112 >/dev/null || fail "the pointer does not reach the panel"
xdotool click --repeat 30 --delay 30 4
taken
double_click element --tag 1 --text "Volume{PhysicalDrive3@2048}"
where message --text "on Disk 3 now?" >/dev/null || fail "no question before the scan"
click window --top Message --id 1
wait_log "Oper: 1 +SHARED \(NTFS\)" || fail "the deep scan did not start: $(grep -m1 'Oper: ' "$LOG")"
# Whatever the end says (a volume that holds nothing but its own files), its first button.
answer_until "DiskFileScanHandEnd end" 300 || fail "the scan did not end"
header() { ui text --top Kestrel --id 1131 | tr '\n' ' ' | grep -q "SHARED (NTFS) on Disk 3"; }
wait_until "$E2E_WAIT" header || fail "the header does not name disk 3: $(ui text --top Kestrel --id 1131)"
taken
wait_until "$E2E_WAIT" on_screen || fail "the results took the window off the screen: $(on_screen 2>&1)"
shot "results name the disk"
step "done"
exit 0
