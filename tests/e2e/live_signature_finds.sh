#!/usr/bin/env bash
# The files found by their signatures are shown while the first scan runs: a large disk whose
# first partition is a FAT32 card of pictures (no drive, no mount) is deep-scanned, and once the
# scan has read past the card, long before it ends, the folder tree's "Files found by signature"
# counts every picture, as does the progress panel; paused there, the pictures are listed by
# type.
# Usage: live_signature_finds.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=live_signature_finds
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# files_counted: the count of the files found by signature on the progress panel.
files_counted() {
  ui text --top Kestrel --cls Static --text " MB / " | sed -n 's/.* MB  *[^0-9]*: *\([0-9][0-9]*\).*/\1/p'
}
# counted_all: the progress panel counts every picture. The panel takes its count on a timer
# tick of its own and the dump shows it only once written anew, so a busy machine may show the
# tree's count before the panel's.
counted_all() { [[ $(files_counted) == "$n" ]]; }
# scanned_below MIB: the progress panel says the scan has read less than MIB MiB (a dump without
# the line says nothing yet).
scanned_below() {
  local mib
  mib=$(scanned_mib)
  [[ -n $mib ]] && ((mib < $1))
}

step "describe the machine"
{ command -v sfdisk && command -v mkfs.vfat; } >/dev/null || PATH=$PATH:/sbin:/usr/sbin
samples=$E2E_DIR/../fixtures
pictures=("$samples/carvesamples/photo_plain.jpg" "$samples/carvesamples/photo_exif.jpg" "$samples/pictures/quad.png"
          "$samples/pictures/quad.gif" "$samples/pictures/quad.bmp")
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1577934245
truncate -s 40M "$WORK/card.img"
mkfs.vfat --invariant -F 32 -n CAMERA "$WORK/card.img" >/dev/null || fail "mkfs.vfat failed"
mcopy -m -i "$WORK/card.img" "${pictures[@]}" ::/ || fail "mcopy failed"
# The disk is large enough that its scan is still running long after it has read the card, even
# on a fast machine: its empty part is read at gigabytes a second.
truncate -s 256G "$WORK/disk.img"
printf 'label: dos\nlabel-id: 0x4b455332\nstart=2048,size=81920,type=c\n' |
  sfdisk -q --no-reread --no-tell-kernel "$WORK/disk.img" || fail "sfdisk failed"
dd if="$WORK/card.img" of="$WORK/disk.img" bs=512 seek=2048 conv=notrunc,sparse status=none || fail "the card was not copied"
machine '{"disks":[{"image":"'$WORK/disk.img'","model":"Large disk","bus":"sata"}],"drives":[]}'
n=${#pictures[@]}

step "start the program"
e2e_start_program

step "start the deep scan of the disk"
click window --top Kestrel --cls Button --id 1120
click window --top Kestrel --cls Button --id 1127
double_click element --tag 4 --text PhysicalDrive0
where message --text "Scan Large disk" >/dev/null || fail "no question before the scan"
click window --top Message --id 1
wait_log "Oper: 1 +Large disk" || fail "the deep scan did not start"
where window --id 1105 --text Pause >/dev/null || fail "no running scan"

step "see the pictures while the scan runs"
# The card ends at 41 MiB: a little further on, every picture of it has its end.
wait_until 300 scanned_past 64 || fail "the scan did not get past the card ($(scanned_mib) MiB)"
where item --prefix "Files found by signature  ($n files)" >/dev/null ||
  fail "the tree does not count the $n pictures: $(awk -F'\t' '$1 == "item" {printf "%s; ", $8}' "$WORK/ui.txt")"
# Seen before the end: the scan still runs and has the most of the disk still to read.
grep -q "DiskFileScanHandEnd" "$LOG" && fail "the scan had ended: the pictures were shown only at its end"
ui window --top Kestrel --id 1105 --text Pause >/dev/null || fail "the scan is not running any more"
wait_until "$E2E_WAIT" scanned_below 200000 || fail "the scan is near its end ($(scanned_mib) MiB)"
shot "found_while_scanning"

step "pause and list them"
pause_scan
where item --prefix "Files found by signature  ($n files)" >/dev/null || fail "the paused tree does not count the $n pictures"
wait_until "$E2E_WAIT" counted_all || fail "the progress panel counts $(files_counted) files, not $n"
where item --prefix "Photos" >/dev/null || fail "no photos folder under the files found by signature"
where item --prefix "Images" >/dev/null || fail "no images folder under the files found by signature"
grep -q "DiskFileScanHandEnd" "$LOG" && fail "the scan ended on its pause"
step "done"
exit 0
