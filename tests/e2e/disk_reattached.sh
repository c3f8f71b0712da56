#!/usr/bin/env bash
# A disk attached again under another name: a disk whose first partition is a FAT32 card of
# pictures is attached with losetup and deep-scanned; once the scan has ended, the image is
# detached and attached again on another loop device, listed as the second disk, while an image
# of another size takes its number (the first disk). The ticked files are recovered byte for byte from the disk under
# its new name, and nothing asks to attach the disk that is attached.
# Needs loop devices (root and losetup); elsewhere the scenario says so and passes.
# Usage: disk_reattached.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=disk_reattached
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LOOPS=()
detach_loops() {
  local l
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null; done
  LOOPS=()
}
{ command -v sfdisk && command -v mkfs.vfat && command -v losetup; } >/dev/null || PATH=$PATH:/sbin:/usr/sbin
if [[ $(id -u) != 0 ]] || ! command -v losetup >/dev/null || [[ -z $(losetup -f 2>/dev/null) ]]; then
  echo "e2e $SCENARIO: no loop devices to attach here; nothing to do"
  exit 0
fi
e2e_begin
trap 'detach_loops; e2e_cleanup' EXIT

step "describe the machine"
samples=$E2E_DIR/../fixtures
pictures=("$samples/carvesamples/photo_plain.jpg" "$samples/carvesamples/photo_exif.jpg" "$samples/pictures/quad.png"
          "$samples/pictures/quad.gif" "$samples/pictures/quad.bmp")
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1577934245
truncate -s 40M "$WORK/card.img"
mkfs.vfat --invariant -F 32 -n CAMERA "$WORK/card.img" >/dev/null || fail "mkfs.vfat failed"
mmd -i "$WORK/card.img" ::/DCIM ::/DCIM/100CANON || fail "mmd failed"
mcopy -m -i "$WORK/card.img" "${pictures[@]}" ::/DCIM/100CANON/ || fail "mcopy failed"
truncate -s 64M "$WORK/disk.img"
printf 'label: dos\nlabel-id: 0x4b455334\nstart=2048,size=81920,type=c\n' |
  sfdisk -q --no-reread --no-tell-kernel "$WORK/disk.img" || fail "sfdisk failed"
dd if="$WORK/card.img" of="$WORK/disk.img" bs=512 seek=2048 conv=notrunc,sparse status=none || fail "the card was not copied"
truncate -s 48M "$WORK/other.img"
# attach IMAGE VAR: the image on the next free loop device, whose name goes to VAR.
attach() {
  local l
  l=$(losetup -f --show "$1") || return 1
  LOOPS+=("$l")
  printf -v "$2" '%s' "$l"
}
attach "$WORK/disk.img" first || fail "the disk could not be attached"
echo "the disk is $first"
machine '{"disks":[{"image":"'$first'","model":"Camera disk","bus":"usb","removable":true}],"drives":[]}'
n=${#pictures[@]}

step "start the program"
e2e_start_program

step "deep-scan the disk"
click window --top Kestrel --cls Button --id 1120
click window --top Kestrel --cls Button --id 1127
double_click element --tag 4 --text PhysicalDrive0
where message --text "Scan Camera disk" >/dev/null || fail "no question before the scan"
click window --top Message --id 1
wait_log "Oper: 1 +Camera disk" || fail "the deep scan did not start"
wait_log "DiskFileScanHandEnd end" 300 || fail "the scan did not end"
where item --prefix "CAMERA Existing files  ($n files)" >/dev/null || fail "the card's files are not listed"

step "tick the card's files"
check_tree_item "CAMERA Existing files" "$n"

step "attach the disk again under another name"
losetup -d "$first" || fail "losetup -d failed"
LOOPS=()
# The disk's number goes to an image of another size, and the disk comes back after it, on
# another loop device. The old device is taken for that image by name, once it is free (the
# kernel lets it go when its last reader closes it), so that the disk cannot land on it again
# when a scenario running beside this one frees a lower one.
taker=
for _ in $(seq 50); do
  if losetup "$first" "$WORK/other.img" 2>/dev/null; then
    LOOPS+=("$first")
    taker=$first
    break
  fi
  sleep 0.1
done
[[ -n $taker ]] || attach "$WORK/other.img" taker || fail "the other image could not be attached"
attach "$WORK/disk.img" again || fail "the disk could not be attached again"
echo "the disk's number now leads to $taker, an image of another size; the disk is $again"
[[ $again != "$first" ]] || fail "the disk came back under its old name $first"
machine '{"disks":[{"image":"'$taker'","model":"Other disk","bus":"usb","removable":true},
                   {"image":"'$again'","model":"Camera disk","bus":"usb","removable":true}],"drives":[]}'
summary_counts "$n" || fail "the ticks were lost: $(ui text --top Kestrel --id 1050)"

step "recover from the disk under its new name"
click window --top Kestrel --id 1011
wait_top "Recover files" || fail "no recovery options"
mkdir -p "$WORK/out"
type_into window --top "Recover files" --id 1028 -- "$WORK/out"
click window --top "Recover files" --id 1
finished_or_said() { ui top "Recovery finished" || ui message --text ""; }
wait_until 120 finished_or_said || fail "the recovery did not finish"
if ui message --text "" >/dev/null; then
  fail "the recovery said: $(ui text --top Message)"
fi
said=$(ui text --top "Recovery finished" --id 1066)
[[ $said == "$n files recovered"* ]] || fail "the finish box does not count the $n files: $said"
shot "recovered_from_new_name"
click window --top "Recovery finished" --id 2
wait_gone "Recovery finished" || fail "the recovery-finished box stayed"

step "compare with the card's files"
for p in "${pictures[@]}"; do
  got=$(find "$WORK/out" -type f -iname "$(basename "$p")" -print -quit)
  [[ -n $got ]] || fail "$(basename "$p") was not recovered"
  cmp -s "$p" "$got" || fail "$(basename "$p") was recovered with other bytes"
done
step "done"
exit 0
