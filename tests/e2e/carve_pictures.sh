#!/usr/bin/env bash
# Pictures found by their signatures: a disk made of the carving fixture (files of many types
# planted among filler, no file system) is deep-scanned, the found files are browsed by type
# under "Files found by signature", every planted picture is listed in its type's folder, one
# is previewed from the thumbnail's context menu, the picture branches are checked and
# recovered, and the recovered pictures are compared with the fixture's manifest.
# Usage: carve_pictures.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=carve_pictures
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# The picture branches of the found files and the type folders the program files them in.
PHOTO_TYPES="jpg raw nef cr2"
IMAGE_TYPES="bmp cdr ani gif eps png"

step "describe the machine"
builder=$E2E_DIR/../fixtures/carvefixture.py
[[ -f $builder ]] || fail "no carving fixture builder at $builder"
python3 "$builder" "$WORK/carve.img" "$WORK/carve.manifest" >"$WORK/builder.out" 2>&1 ||
  fail "the carving fixture was not built: $(tail -3 "$WORK/builder.out")"
machine '{"disks":[{"image":"'$WORK/carve.img'","model":"Fixture carving","bus":"sata"}]}'
# The planted pictures, one "ext lba-in-hex" line each: the carved name ends in the start
# sector in hex, after the camera's maker, model and date when the picture carries them.
python3 - "$WORK/carve.manifest" $PHOTO_TYPES $IMAGE_TYPES >"$WORK/pictures" <<'PY' || fail "no manifest"
import json, sys
types = set(sys.argv[2:])
for e in map(json.loads, open(sys.argv[1])):
    if e["ext"] in types and not e["meta"]:
        print(e["ext"], "%x" % e["lba"])
PY
planted() { awk -v t="$1" '$1 == t' "$WORK/pictures" | wc -l; }
count_of() { local n=0 t; for t in "$@"; do n=$((n + $(planted "$t"))); done; echo $n; }
photos=$(count_of $PHOTO_TYPES)
images=$(count_of $IMAGE_TYPES)
((photos > 0 && images > 0)) || fail "the fixture plants no pictures"

step "start the program"
e2e_start_program

step "start the deep scan of the disk"
click window --top Kestrel --cls Button --id 1120
click window --top Kestrel --cls Button --id 1127
double_click element --tag 4 --text PhysicalDrive0
where message --text "Scan Fixture carving" >/dev/null || fail "no question before the scan"
shot "scan_question"
click window --top Message --id 1
# Operation 1 is the deep scan: every sector of the disk read for file signatures.
wait_log "Oper: 1 +Fixture carving" || fail "the deep scan did not start"
wait_log "DiskFileScanHandEnd end" 300 || fail "the scan did not end"
where item --text "Files found by signature" >/dev/null || fail "the folder tree shows no files found by signature"

step "open the picture branches"
# A double click on a branch opens it in the tree (and shows its type folders in the pane).
# The tree may be laid out again just after the scan: the branch is opened once the tree
# stands still, where the dump shows it, and again only while its first type folder has not
# appeared once the tree stands still again.
open_branch() {
  local branch=$1 child=$2
  for _ in 1 2 3; do
    ui --wait "$E2E_WAIT" settled item >/dev/null || fail "the folder tree does not stand still"
    ui item --text "$child" >/dev/null && return 0
    double_click item --text "$branch"
  done
  ui --wait "$E2E_WAIT" settled item >/dev/null
  ui item --text "$child" >/dev/null || fail "the branch '$branch' does not open"
}
open_branch "Photos " "jpg     ("
open_branch "Images " "bmp     ("
# count_text N: how a folder's count reads ("1 file", "3 files").
count_text() { if (($1 == 1)); then echo "1 file"; else echo "$1 files"; fi; }
for t in $PHOTO_TYPES $IMAGE_TYPES; do
  n=$(planted "$t")
  ((n > 0)) || continue
  where item --text "$t     ($(count_text "$n"))" >/dev/null ||
    fail "no type folder '$t' with $n files: $(awk -F'\t' '$1 == "item" {printf "%s; ", $8}' "$WORK/ui.txt")"
done
where item --text "Photos     ($(count_text "$photos"))" >/dev/null || fail "the photos branch does not count $photos files"
where item --text "Images     ($(count_text "$images"))" >/dev/null || fail "the images branch does not count $images files"

step "list each picture type"
# The details list names the files: every planted picture is listed in its type's folder, by
# a name that ends in its start sector ("<lba>.<ext>", or "<maker>__<model>__<date>__<lba>.<ext>"
# for a camera's picture).
listed() {
  local t=$1 n=$2 ext lba
  [[ $(ui count row --top Kestrel) == "$n" ]] || return 1
  while read -r ext lba; do
    awk -F'\t' -v a="$lba.$ext" -v b="__$lba.$ext" \
      '$1 == "row" && ($8 == a || substr($8, length($8) - length(b) + 1) == b) {f = 1} END {exit !f}' "$WORK/ui.txt" ||
      return 1
  done < <(awk -v t="$t" '$1 == t' "$WORK/pictures")
}
click window --top Kestrel --id 1113
for t in $PHOTO_TYPES $IMAGE_TYPES; do
  n=$(planted "$t")
  ((n > 0)) || continue
  click item --text "$t     ("
  wait_until "$E2E_WAIT" listed "$t" "$n" ||
    fail "the $t folder does not list its $n planted pictures: $(awk -F'\t' '$1 == "row" {printf "%s; ", $8}' "$WORK/ui.txt")"
done
shot "details_of_the_last_type"

step "preview a picture"
click window --top Kestrel --id 1114
click item --text "bmp     ("
bitmaps=$(planted bmp)
rows_are() { [[ $(ui count row --top Kestrel) == "$1" ]]; }
wait_until "$E2E_WAIT" rows_are "$bitmaps" || fail "the bitmap folder does not show $bitmaps thumbnails"
# Each tile draws its bitmap's thumbnail (random pixels: a hundred colours and more, where a
# file icon or a folder has under twenty), above its caption row.
tiles_drawn() {
  local left top right bottom n all=() ok=0
  while read -r left top right bottom; do
    n=$(import -window root -crop "$((right - left))x$((bottom - top - 30))+$left+$top" +repage -format %k info: 2>/dev/null)
    all+=("${n:-0}")
    ((${n:-0} > 50)) || ok=1
  done < <(awk -F'\t' '$1 == "row" {print $4, $5, $6, $7}' "$WORK/ui.txt")
  echo "${all[*]}"
  return $ok
}
# The thumbnails are made by the preview worker: they are waited for.
wait_until "$E2E_WAIT" tiles_drawn
colours=$(tiles_drawn) || fail "a bitmap's thumbnail is not drawn (colours of the tiles: $colours)"
echo "colours of the bitmap tiles: $colours"
right_click row --top Kestrel --index 0
where menuitem --id 1238 >/dev/null || fail "no context menu with Preview"
shot "context_menu"
grep -q "Menu bitmap .* is missing" "$LOG" && fail "the context menu lacks a picture: $(grep "Menu bitmap" "$LOG" | head -1)"
click menuitem --id 1238
wait_top "Preview" || fail "the preview window did not open"
name=$(ui text --top Preview --cls Static --id 1116)
lba=$(sed -n 's/^File name: \([0-9a-f]*\)\.bmp$/\1/p' <<<"$name")
[[ -n $lba ]] && grep -qx "bmp $lba" "$WORK/pictures" || fail "the preview names no planted bitmap: '$name'"
# The planted bitmaps are random pixels: shown as a picture, the pane holds thousands of
# colours where the file's facts alone (text) hold a few hundred at most.
# The pane shows once the preview's reader has the file.
where window --top Preview --cls Static --id 1046 >/dev/null
read -r left top right bottom < <(awk -F'\t' '$1 == "window" && $4 == "Static" && $5 == 1046 {print $7, $8, $9, $10; exit}' "$WORK/ui.txt")
[[ -n ${left:-} ]] || fail "no picture pane in the preview"
# The pane's pixels are read from the screen: the preview must be the window there, or another
# window's pictures (the thumbnails under it) would be counted.
aim window --top Preview --cls Static --id 1046 >/dev/null || fail "the preview's pane is not on the screen"
colours=0
pane_colours() {
  colours=$(import -window root -crop "$((right - left))x$((bottom - top))+$left+$top" +repage -format %k info: 2>/dev/null)
  ((${colours:-0} > 2000))
}
wait_until "$E2E_WAIT" pane_colours
((${colours:-0} > 2000)) || fail "the preview shows no picture ($colours colours in its pane)"
echo "the preview of $lba.bmp shows $colours colours"
shot "preview_window"
click window --top Preview --cls Button --id 1116
wait_gone "Preview" || fail "the preview window stayed open"

step "check the picture branches"
want=0
for branch in "Photos " "Images "; do
  [[ $branch == "Photos " ]] && want=$((want + photos)) || want=$((want + images))
  check_tree_item "$branch" "$want"
done

step "recover into a folder"
click window --top Kestrel --id 1011
recover_into "$WORK/out"
reports() { ui text --top "Recovery finished" --id 1066 | grep -q "^$1 files recovered"; }
wait_until "$E2E_WAIT" reports "$want" ||
  fail "the finish box does not report $want files: $(ui text --top "Recovery finished" --id 1066)"

step "compare with the manifest"
python3 - "$WORK/carve.manifest" "$WORK/out" $PHOTO_TYPES -- $IMAGE_TYPES <<'PY' || fail "recovered pictures differ from the manifest"
import hashlib, json, os, sys
args = sys.argv[3:]
cut = args.index("--")
branch = {t: "Photos" for t in args[:cut]}
branch.update({t: "Images" for t in args[cut + 1:]})
got = {}
for root, _, files in os.walk(sys.argv[2]):
    for f in files:
        got[os.path.join(root, f)] = f
bad = 0
want = [e for e in map(json.loads, open(sys.argv[1])) if e["ext"] in branch and not e["meta"]]
for e in want:
    lba = "%x" % e["lba"]
    names = (lba + "." + e["ext"], "__" + lba + "." + e["ext"])
    places = [p for p, f in got.items() if (f == names[0] or f.endswith(names[1]))
              and os.path.basename(os.path.dirname(p)) == e["ext"]
              and os.path.basename(os.path.dirname(os.path.dirname(p))) == branch[e["ext"]]]
    data = open(places[0], "rb").read() if len(places) == 1 else None
    if e["exact"]:
        # The scan finds these files' ends: each comes back whole and nothing more.
        ok = data is not None and hashlib.sha256(data).hexdigest() == e["sha256"]
    else:
        # Found at their start and sized from what follows: the planted bytes come first.
        ok = data is not None and hashlib.sha256(data[:e["size"]]).hexdigest() == e["sha256"]
    print("%s %-4s at 0x%s %s" % ("ok " if ok else "BAD", e["ext"], lba, places))
    bad += not ok
if len(got) != len(want):
    print("recovered %d files for %d planted pictures" % (len(got), len(want)))
    bad += 1
sys.exit(1 if bad else 0)
PY
step "done"
exit 0
