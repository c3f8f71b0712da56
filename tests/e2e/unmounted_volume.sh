#!/usr/bin/env bash
# A volume nobody mounted is a drive like any other: a disk whose table holds the NTFS fixture as
# its one partition, attached with no drive and no mount (as an image attached to a loop device
# is), is offered among the drives of the Deleted files mode under its label and file system,
# scanned for its deleted files (the deleted-files scan, not a deep one), and every deleted file
# recovered from it holds the bytes the fixture's manifest gives for it. A second disk holds a
# copy of it, so two volumes of one label are offered: each tile says which disk it is on, and
# its tooltip names the disk and the place on it.
# Usage: unmounted_volume.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=unmounted_volume
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

step "describe the machine"
[[ -f $FIXTURES/ntfs_small.img && -f $FIXTURES/ntfs_small.manifest ]] || fail "no NTFS fixture in $FIXTURES"
command -v sfdisk >/dev/null || PATH=$PATH:/sbin:/usr/sbin
# The fixture's volume as the first partition of a stick image, where formatting tools put it.
truncate -s 96M "$WORK/attached.img"
printf 'label: dos\nlabel-id: 0x4b455331\nstart=2048,size=131072,type=7\n' |
  sfdisk -q --no-reread --no-tell-kernel "$WORK/attached.img" || fail "sfdisk failed"
dd if="$FIXTURES/ntfs_small.img" of="$WORK/attached.img" bs=512 seek=2048 conv=notrunc,sparse status=none ||
  fail "the volume was not copied into the disk image"
cp --sparse=always "$WORK/attached.img" "$WORK/second.img"
machine '{"disks":[{"image":"'$WORK/attached.img'","model":"Attached image","bus":"usb","removable":true},
                   {"image":"'$WORK/second.img'","model":"Second stick","bus":"usb","removable":true}],
          "drives":[]}'
# The device panel names a drive without a letter by its disk and its start there.
VOLUME="Volume{PhysicalDrive0@2048}"
SECOND="Volume{PhysicalDrive1@2048}"

step "start the program"
e2e_start_program

step "open the Deleted files mode"
click window --top Kestrel --cls Button --id 1121
click window --top Kestrel --cls Button --id 1127
where element --tag 1 --text "$VOLUME" >/dev/null ||
  fail "the unmounted volume is not among the drives: $(awk -F'\t' '$1 == "element" {printf "%s; ", $9}' "$WORK/ui.txt")"
ui message --text "" >/dev/null && fail "the device panel came with a notice: $(ui text --top Message)"
where element --tag 1 --text "$SECOND" >/dev/null || fail "the second disk's volume is not among the drives"

step "tell the two volumes apart"
# Resting on a tile shows its tooltip: the disk it is on, with the disk's model and the place.
for tile in "$SECOND:On disk 1 (Second stick), from 1.00 MB" "$VOLUME:On disk 0 (Attached image), from 1.00 MB"; do
  aim element --tag 1 --text "${tile%%:*}" >/dev/null || fail "cannot point at ${tile%%:*}"
  ui --wait "$E2E_WAIT" top "${tile#*:}" >/dev/null || fail "no tooltip saying '${tile#*:}'"
  [[ ${tile%%:*} == "$SECOND" ]] && shot "second_disk_tooltip"
done

step "scan it for deleted files"
double_click element --tag 1 --text "$VOLUME"
answer_until "Oper: " || fail "the scan did not start"
# Operation 2 is the deleted-files scan; the drive is named by its label and file system.
wait_log "Oper: 2 +KestrelFix \(NTFS\) " || fail "not the deleted-files scan of KestrelFix (NTFS): $(grep -m1 'Oper: ' "$LOG")"
grep -m1 'Oper: ' "$LOG" | grep -qF 'PhysicalDrive0' || fail "not the volume of the first disk: $(grep -m1 'Oper: ' "$LOG")"
wait_log "DiskFileScanHandEnd end" 120 || fail "the scan did not end"
where item --text "KestrelFix Deleted files" >/dev/null || fail "the folder tree shows no deleted files of the volume"

recover_deleted_and_compare
step "done"
exit 0
