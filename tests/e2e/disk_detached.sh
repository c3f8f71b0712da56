#!/usr/bin/env bash
# A disk that goes away during a deep scan: a large disk whose first partition is a FAT32 card of
# pictures is attached with losetup and deep-scanned; once the scan has read the card, the image
# is detached (losetup -d: the system keeps the device readable while the scan holds it, and
# takes it away when the scan lets it go). The scan ends saying that the disk is gone, its
# finish line counts the files the tree lists, and those files can be ticked; recovering them
# says that the disk cannot be read and leaves no empty folders behind, and once the image is
# attached again they are recovered byte for byte.
# Where loop devices cannot be attached (not root, no losetup), the disk is the image file
# itself, and it is renamed away while the scan reads it: the scan's open file still reads, and
# nothing opens the disk afresh, as with the detached loop device.
# Usage: disk_detached.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=disk_detached
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

LOOP=""
detach_loop() { [[ -n $LOOP ]] && losetup -d "$LOOP" 2>/dev/null; LOOP=""; }
trap 'detach_loop; e2e_cleanup' EXIT

step "describe the machine"
{ command -v sfdisk && command -v mkfs.vfat && command -v losetup; } >/dev/null || PATH=$PATH:/sbin:/usr/sbin
samples=$E2E_DIR/../fixtures
pictures=("$samples/carvesamples/photo_plain.jpg" "$samples/carvesamples/photo_exif.jpg" "$samples/pictures/quad.png"
          "$samples/pictures/quad.gif" "$samples/pictures/quad.bmp")
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1577934245
truncate -s 40M "$WORK/card.img"
mkfs.vfat --invariant -F 32 -n CAMERA "$WORK/card.img" >/dev/null || fail "mkfs.vfat failed"
mcopy -m -i "$WORK/card.img" "${pictures[@]}" ::/ || fail "mcopy failed"
# Large enough that the scan still runs well after it has read the card.
truncate -s 16G "$WORK/disk.img"
printf 'label: dos\nlabel-id: 0x4b455333\nstart=2048,size=81920,type=c\n' |
  sfdisk -q --no-reread --no-tell-kernel "$WORK/disk.img" || fail "sfdisk failed"
dd if="$WORK/card.img" of="$WORK/disk.img" bs=512 seek=2048 conv=notrunc,sparse status=none || fail "the card was not copied"
if [[ $(id -u) == 0 ]] && LOOP=$(losetup -f --show "$WORK/disk.img" 2>/dev/null) && [[ $LOOP == /dev/loop* ]]; then
  echo "the disk is $LOOP"
  source_of_disk=$LOOP
else
  LOOP=""
  echo "no loop device to attach: the disk is the image file, renamed away during the scan"
  source_of_disk=$WORK/disk.img
fi
describe() { machine '{"disks":[{"image":"'$1'","model":"Camera disk","bus":"sata"}],"drives":[]}'; }
describe "$source_of_disk"
n=${#pictures[@]}

step "start the program"
e2e_start_program

step "start the deep scan of the disk"
click window --top Kestrel --cls Button --id 1120
click window --top Kestrel --cls Button --id 1127
double_click element --tag 4 --text PhysicalDrive0
where message --text "Scan Camera disk" >/dev/null || fail "no question before the scan"
click window --top Message --id 1
wait_log "Oper: 1 +Camera disk" || fail "the deep scan did not start"
# The card ends at 41 MiB: a little further on, every picture of it has been found.
wait_until 300 scanned_past 64 || fail "the scan did not get past the card ($(scanned_mib) MiB)"
where item --prefix "CAMERA Existing files  ($n files)" >/dev/null || fail "the card's files are not listed while scanning"

step "detach the disk"
if [[ -n $LOOP ]]; then
  losetup -d "$LOOP" || fail "losetup -d failed"
  LOOP=""
else
  mv "$WORK/disk.img" "$WORK/disk.away" || fail "the image was not renamed"
fi
# The scan goes on: it still holds the disk open.
ui window --top Kestrel --id 1105 --text Pause >/dev/null || fail "the scan stopped when the disk was detached"

step "the end says the disk is gone"
wait_log "DiskFileScanHandEnd end|no longer answers at the end" 600 || fail "the scan did not end"
where message --text "Camera disk went away during the scan" >/dev/null || fail "nothing says that the disk is gone"
shot "disk_gone_said"
click window --top Message --id 2
wait_gone Message || fail "the message stayed"
# The finish line counts what the tree lists: the card's files and the files found by signature.
listed=$(awk -F'\t' '$1 == "item" && $8 ~ /^(CAMERA Existing files|Files found by signature)  \(/ {
                      sub(/.*\(/, "", $8); sub(/ files?\).*/, "", $8); s += $8 } END { print s + 0 }' "$WORK/ui.txt")
((listed >= 2 * n)) || fail "the tree lists $listed files, not the card's $n twice"
summary=$(ui text --top Kestrel --id 1050)
[[ $summary == "Scan finished: $listed files found in "*"The scanned disk is no longer available."* ]] ||
  fail "the finish line does not count the $listed files listed, or does not say the disk is gone: $summary"

step "tick the card's files"
check_tree_item "CAMERA Existing files" "$n"

step "recover while the disk is gone"
click window --top Kestrel --id 1011
wait_top "Recover files" || fail "no recovery options"
mkdir -p "$WORK/out"
type_into window --top "Recover files" --id 1028 -- "$WORK/out"
click window --top "Recover files" --id 1
# Where the disk's number names nothing any more it cannot be opened; where it names an empty
# device (the loop device left behind) every read fails and no file is recovered in full; where
# another image took the loop device meanwhile (a test beside this one attaching its own), that
# disk is of another size and nothing is read from it. Each is said, in one box or more, and
# nothing is reported as recovered.
unreadable_said() {
  ui message --text "could not be opened for reading" || ui message --text "reads failed" ||
    ui message --text "disk of another size"
}
wait_until "$E2E_WAIT" unreadable_said || fail "the recovery does not say that the disk cannot be read: $(ui text --top Message)"
shot "cannot_be_read"
message_said() { awk -F'\t' '$1 == "message" {print $8; exit}' "$WORK/ui.txt"; }
message_gone() { [[ $(message_said) != "$1" ]]; }
while ui --wait 10 message --text "" >/dev/null; do
  said=$(message_said)
  echo "said: $said"
  click window --top Message --id 2
  wait_until "$E2E_WAIT" message_gone "$said" || fail "the message stayed: $said"
done
if ui --wait 10 top "Recovery finished" >/dev/null; then
  said=$(ui text --top "Recovery finished" --id 1066)
  [[ $said == "0 files recovered"* ]] || fail "the finish box reports files recovered from a disk that is gone: $said"
  click window --top "Recovery finished" --id 2
  wait_gone "Recovery finished" || fail "the recovery-finished box stayed"
fi
# Nothing was written: the folders the recovery made for the files are gone again, and the
# chosen folder is as it was.
left=$(find "$WORK/out" -mindepth 1 -print -quit)
[[ -z $left ]] || fail "the recovery that wrote nothing left folders behind: $(find "$WORK/out" -mindepth 1 | head -5)"
rm -rf "$WORK/out"

step "attach the disk again and recover"
if [[ $source_of_disk == /dev/loop* ]]; then
  LOOP=$(losetup -f --show "$WORK/disk.img") || fail "the image could not be attached again"
  describe "$LOOP"
else
  mv "$WORK/disk.away" "$WORK/disk.img" || fail "the image was not renamed back"
fi
summary_counts "$n" || fail "the ticks were lost: $(ui text --top Kestrel --id 1050)"
click window --top Kestrel --id 1011
recover_into "$WORK/out"

step "compare with the card's files"
for p in "${pictures[@]}"; do
  got=$(find "$WORK/out" -type f -iname "$(basename "$p")" -print -quit)
  [[ -n $got ]] || fail "$(basename "$p") was not recovered"
  cmp -s "$p" "$got" || fail "$(basename "$p") was recovered with other bytes"
done
step "done"
exit 0
