#!/usr/bin/env bash
# Mounts that change while the program runs: with a small ext2 volume and an NTFS volume
# (ntfs-3g) mounted on loop devices and a deep scan of the ext2 volume's results open, an exFAT
# volume is made and mounted with exfat-fuse on a folder that sorts before the others. Back from
# the results (no Refresh) shows the new volume's tile, every other drive keeps its letter, and
# the ext2 volume's tile scans the ext2 volume again at its own size, with every sector read.
# Runs in a mount namespace of its own, so that the program's mount table is this scenario's
# and nothing stays mounted. Needs root, loop devices, /dev/fuse, ntfs-3g and exfat-fuse;
# elsewhere it says so and passes.
# Usage: device_mounts.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=device_mounts
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

e2e_own_mounts "mkfs.ext2 mkntfs ntfs-3g mkfs.exfat mount.exfat-fuse" "$@"
e2e_begin_own_mounts

# letter_of FOLDER: the letter the program's first listing gives the volume mounted there:
# "/" C:, the other mounted block devices by mount point (each device once).
letter_of() {
  python3 - "$1" <<'PY'
import os, stat, sys
seen, mounts = set(), []
for line in open("/proc/self/mounts"):
    dev, mp = [f.encode().decode("unicode_escape") for f in line.split()[:2]]
    if not dev.startswith("/dev/") or dev in seen:
        continue
    try:
        if not stat.S_ISBLK(os.stat(dev).st_mode):
            continue
    except OSError:
        continue
    seen.add(dev)
    mounts.append(mp)
mounts.sort(key=lambda m: (m != "/", m.encode()))
print(chr(ord("C") + mounts.index(sys.argv[1])))
PY
}

step "make and mount the volumes"
truncate -s 8M "$WORK/small.img"
truncate -s 96M "$WORK/ntfs.img" "$WORK/exfat.img"
mkfs.ext2 -q -F -b 1024 -m 0 -L SMALL "$WORK/small.img" || fail "mkfs.ext2 failed"
mkntfs -F -Q -q -L WORKDISK "$WORK/ntfs.img" >/dev/null 2>&1 || fail "mkntfs failed"
attach "$WORK/small.img" SMALL_DEV || fail "the ext2 image could not be attached"
attach "$WORK/ntfs.img" NTFS_DEV || fail "the NTFS image could not be attached"
SMALL_DIR=$WORK/disks/small2
NTFS_DIR=$WORK/disks/win
EXFAT_DIR=$WORK/disks/exmnt
mkdir -p "$SMALL_DIR" "$NTFS_DIR" "$EXFAT_DIR"
mount "$SMALL_DEV" "$SMALL_DIR" || fail "$SMALL_DEV was not mounted"
MOUNTS+=("$SMALL_DIR")
ntfs-3g "$NTFS_DEV" "$NTFS_DIR" || fail "ntfs-3g did not mount $NTFS_DEV"
MOUNTS+=("$NTFS_DIR")
SMALL=$(letter_of "$SMALL_DIR")
NTFS=$(letter_of "$NTFS_DIR")
echo "ext2 $SMALL_DEV on $SMALL_DIR ($SMALL:), NTFS $NTFS_DEV on $NTFS_DIR ($NTFS:)"

step "start the program"
e2e_start_program

# scan_small: the ext2 volume's tile chosen in Deep recovery and scanned to its end; prints what
# the scan was started on (name, device, start and size), as the log gives it.
SCANS=0
logged_more() { (($(grep -c "$1" "$LOG" 2>/dev/null) > $2)); }
scan_small() {
  double_click element --tag 1 --exact "\\\\.\\$SMALL:"
  where message --text "Scan " >/dev/null || fail "no question before the scan"
  click window --top Message --id 1
  wait_until "$E2E_WAIT" logged_more "Oper: " "$SCANS" || fail "the scan did not start"
  wait_until 300 logged_more "DiskFileScanHandEnd end" "$SCANS" || fail "the scan did not end"
  SCANS=$((SCANS + 1))
  grep "Oper: " "$LOG" | tail -1 | sed 's/.*Oper: *//'
}

step "deep-scan the ext2 volume"
click window --top Kestrel --cls Button --id 1120
click window --top Kestrel --cls Button --id 1127
where element --tag 1 --exact "\\\\.\\$NTFS:" >/dev/null || fail "no tile for the NTFS volume as $NTFS:"
drives_before=$(ui --wait 5 settled element --tag 1 | cut -f1 | grep -cE '^\\\\\.\\[A-Z]:$' || true)
first_size=$(scan_small)
echo "the first scan: $first_size"
shot "first_scan"

step "mount an exFAT volume that sorts before the others"
attach "$WORK/exfat.img" EXFAT_DEV || fail "the exFAT image could not be attached"
mkfs.exfat -L CARD "$EXFAT_DEV" >/dev/null 2>&1 || fail "mkfs.exfat failed"
mount.exfat-fuse "$EXFAT_DEV" "$EXFAT_DIR" >/dev/null 2>&1 || fail "exfat-fuse did not mount $EXFAT_DEV"
MOUNTS+=("$EXFAT_DIR")

step "Back from the results, without Refresh"
click window --top Kestrel --cls Button --id 1000
if ui --wait 3 message --text "" >/dev/null 2>&1; then click window --top Message --id 1; fi
where element --tag 1 --exact "\\\\.\\$SMALL:" >/dev/null || fail "the ext2 volume lost its letter $SMALL:"
where element --tag 1 --exact "\\\\.\\$NTFS:" >/dev/null || fail "the NTFS volume lost its letter $NTFS:"
# The new volume is the one more drive on the page.
drives_after=$(ui --wait 5 settled element --tag 1 | cut -f1 | grep -cE '^\\\\\.\\[A-Z]:$' || true)
echo "drive tiles: $drives_before before, $drives_after after"
((drives_after == drives_before + 1)) || fail "no tile for the new exFAT volume ($drives_before drives before, $drives_after after)"
shot "after_the_new_mount"

step "the ext2 volume is scanned again at its own size"
second_size=$(scan_small)
echo "the second scan: $second_size"
[[ $second_size == "$first_size" ]] || fail "the ext2 tile scanned $second_size, not what it scanned before: $first_size"
if grep -q "could not be read" "$LOG"; then fail "sectors could not be read: $(grep 'could not be read' "$LOG" | tail -1)"; fi
step "done"
exit 0
