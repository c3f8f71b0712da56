#!/usr/bin/env bash
# A recovery whose files cannot all be read: a disk whose first partition is a FAT32 card (six
# documents, then three pictures in DCIM/100CANON) is deep-scanned; then the disk loses the part
# that holds the pictures (its image cut short: every read there fails, as on a disk that gives
# up part-way), and the card's files are recovered. The box that says three files could not be
# recovered names them, the finish box counts the six documents and their bytes (not those of
# the nine files ticked), the documents come back byte for byte, and no empty DCIM/100CANON
# folder is left behind.
# Usage: unreadable_files.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=unreadable_files
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

step "describe the machine"
{ command -v sfdisk && command -v mkfs.vfat; } >/dev/null || PATH=$PATH:/sbin:/usr/sbin
samples=$E2E_DIR/../fixtures
documents=("$samples/docsamples/letter.doc" "$samples/docsamples/letter.docx" "$samples/docsamples/ledger.xls"
           "$samples/docsamples/ledger.xlsx" "$samples/docsamples/deck.pptx" "$samples/docsamples/drawing.vsd")
pictures=("$samples/carvesamples/camera_small.tif" "$samples/carvesamples/photo_exif.jpg"
          "$samples/carvesamples/photo_plain.jpg")
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1577934245
truncate -s 40M "$WORK/card.img"
mkfs.vfat --invariant -F 32 -n CAMERA "$WORK/card.img" >/dev/null || fail "mkfs.vfat failed"
mmd -i "$WORK/card.img" ::/Documents ::/DCIM ::/DCIM/100CANON || fail "mmd failed"
# The documents first: the pictures' data lies after theirs.
mcopy -m -i "$WORK/card.img" "${documents[@]}" ::/Documents/ || fail "mcopy failed"
mcopy -m -i "$WORK/card.img" "${pictures[@]}" ::/DCIM/100CANON/ || fail "mcopy failed"
truncate -s 64M "$WORK/disk.img"
printf 'label: dos\nlabel-id: 0x4b455335\nstart=2048,size=81920,type=c\n' |
  sfdisk -q --no-reread --no-tell-kernel "$WORK/disk.img" || fail "sfdisk failed"
dd if="$WORK/card.img" of="$WORK/disk.img" bs=512 seek=2048 conv=notrunc,sparse status=none || fail "the card was not copied"
# Where the first picture's data starts on the disk, and that nothing of the documents lies after.
cut=$(python3 - "$WORK/disk.img" "${documents[@]}" -- "${pictures[@]}" <<'PY'
import sys
args = sys.argv[1:]
disk = open(args[0], "rb").read()
sep = args.index("--")
def place(path):
    head = open(path, "rb").read()[:4096]
    at = disk.find(head)
    assert at >= 0 and at % 512 == 0, path
    return at
docs = [place(p) for p in args[1:sep]]
pics = [place(p) for p in args[sep + 1:]]
assert max(docs) < min(pics), "a document lies after a picture"
print(min(pics))
PY
) || fail "the pictures were not found on the disk"
# The disk keeps its size (the description says it), whatever its image holds.
machine '{"disks":[{"image":"'$WORK/disk.img'","length":67108864,"model":"Camera disk","bus":"usb","removable":true}],"drives":[]}'
n=$((${#documents[@]} + ${#pictures[@]}))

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

step "the disk loses the part that holds the pictures"
truncate -s "$cut" "$WORK/disk.img" || fail "the image was not cut"

step "recover"
click window --top Kestrel --id 1011
wait_top "Recover files" || fail "no recovery options"
mkdir -p "$WORK/out/before"
type_into window --top "Recover files" --id 1028 -- "$WORK/out"
click window --top "Recover files" --id 1
finished_or_said() { ui top "Recovery finished" || ui message --text ""; }
wait_until 120 finished_or_said || fail "the recovery did not finish"
message_said() { awk -F'\t' '$1 == "message" {print $8; exit}' "$WORK/ui.txt"; }
message_gone() { [[ $(message_said) != "$1" ]]; }
said_all=""
while ui --wait 10 message --text "" >/dev/null; do
  said=$(message_said)
  echo "said: $said"
  [[ $said == *"could not be recovered"* ]] && shot "failed_files_named"
  said_all+="$said"$'\n'
  click window --top Message --id 2
  wait_until "$E2E_WAIT" message_gone "$said" || fail "the message stayed: $said"
done
[[ $said_all == *"3 files could not be recovered in full."* ]] || fail "nothing says that 3 files could not be recovered: $said_all"
for p in "${pictures[@]}"; do
  [[ $said_all == *"/DCIM/100CANON/$(basename "$p")"* ]] || fail "$(basename "$p") is not named: $said_all"
done
for p in "${documents[@]}"; do
  [[ $said_all != *"$(basename "$p")"* ]] || fail "$(basename "$p") is named though it was recovered: $said_all"
done

step "the finish box counts what was written"
wait_top "Recovery finished" || fail "no recovery-finished box"
bytes=$(cat "${documents[@]}" | wc -c)
size=$(python3 -c "b = $bytes; print('%u B' % b if b < 1024 else '%.2f KB' % (b / 1024) if b < 1 << 20 else '%.2f MB' % (b / (1 << 20)))")
said=$(ui text --top "Recovery finished" --id 1066)
[[ $said == "${#documents[@]} files recovered ($size)."* ]] ||
  fail "the finish box does not count the ${#documents[@]} documents and their $size: $said"
shot "written_counted"
click window --top "Recovery finished" --id 2
wait_gone "Recovery finished" || fail "the recovery-finished box stayed"

step "the documents are back and no empty folder is left"
for p in "${documents[@]}"; do
  got=$(find "$WORK/out" -type f -name "$(basename "$p")" -print -quit)
  [[ -n $got ]] || fail "$(basename "$p") was not recovered"
  cmp -s "$p" "$got" || fail "$(basename "$p") was recovered with other bytes"
done
[[ -z $(find "$WORK/out" -path '*DCIM*' -print -quit) ]] || fail "folders were left for the pictures: $(find "$WORK/out" -path '*DCIM*')"
[[ -d $WORK/out/before ]] || fail "a folder that was there before the recovery was removed"
step "done"
exit 0
