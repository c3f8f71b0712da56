#!/usr/bin/env bash
# A scan saved and resumed shows the same results: a large disk holding the NTFS fixture and a
# small carving image is scanned; once the scan has read past them it is paused and its state
# saved from the progress panel; the program is closed and started again, the saved scan is
# chosen from the saved-scan list and resumed, and the folder tree, the files counted in the
# progress panel and the pictures folder's files are what they were before the save.
#
# What "the same results" means here: a resumed scan goes on reading the rest of the disk, and a
# saved state resumes at the earliest carved file still waiting for its end, so the comparison
# is made once the resumed scan has come as far as the saved one had; past the two images the
# disk holds only zeros, so nothing may have been added, lost or changed by then.
#
# The save is made from the progress panel: the program offers a save at the end of a scan only
# after five minutes of scanning, and asks nothing about the scan when it is closed.
# Usage: saved_scan.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=saved_scan
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# files_counted: the count of the files found by signature on the progress panel.
files_counted() {
  ui text --top Kestrel --cls Static --text " MB / " | sed -n 's/.* MB  *[^0-9]*: *\([0-9][0-9]*\).*/\1/p'
}
# list_rows: the rows of the details list, first column.
list_rows() {
  awk -F'\t' '$1 == "window" && $4 == "SysListView32" && $5 == "1003" {on = 1; next}
              $1 == "window" {on = 0}
              on && $1 == "row" {print "row", $8}' "$WORK/ui.txt"
}
# rows_settled: the details list's rows stand still (two fresh dumps list the same).
rows_settled() { ui --wait "$E2E_WAIT" settled row --top Kestrel >/dev/null || fail "the details list does not stand still"; }
# results NAME: the folder tree's items and the pictures folder's rows in the details list, as
# the dump shows them, into $WORK/NAME.txt.
results() {
  awk -F'\t' '$1 == "item" {print "item", $8}' "$WORK/ui.txt" >"$WORK/$1.txt"
  echo "files counted: $(files_counted)" >>"$WORK/$1.txt"
  click item --text "Images"
  click window --top Kestrel --cls Button --id 1113
  rows_settled
  list_rows >>"$WORK/$1.txt"
  # The pictures are kept in a folder per kind: each one's files.
  local kinds i
  kinds=$(list_rows | grep -c .)
  for ((i = 0; i < kinds; i++)); do
    ((i > 0)) && click item --text "Images" && rows_settled
    double_click row --top Kestrel --index "$i"
    rows_settled
    list_rows >>"$WORK/$1.txt"
  done
  cp "$WORK/$1.txt" "$OUT/$1.txt"
}
step "describe the machine"
ntfs=$FIXTURES/ntfs_small.img
[[ -f $ntfs ]] || fail "no fixture image $ntfs"
# The disk is large enough that its scan is still running when it is paused, even on a fast
# machine: its empty part is read at gigabytes a second.
truncate -s 256G "$WORK/big.img"
dd if="$ntfs" of="$WORK/big.img" bs=1M conv=notrunc,sparse status=none || fail "the NTFS image was not copied"
python3 "$E2E_DIR/../fixtures/carvefixture.py" --size-mib 16 --files 12 --seed 3 "$WORK/carve.img" \
  "$WORK/carve.manifest" >/dev/null || fail "no carving image"
# The carving image goes in at 64 MiB, sector 131072, right after the NTFS image.
dd if="$WORK/carve.img" of="$WORK/big.img" bs=1M seek=64 conv=notrunc,sparse status=none || fail "the carving image was not copied"
carved=$(grep -c . "$WORK/carve.manifest")
machine '{"disks":[{"image":"'$ntfs'","model":"Fixture NTFS","bus":"sata"},
                   {"image":"'$WORK/big.img'","model":"Large disk","bus":"sata"}],
          "drives":[{"letter":"E","image":"'$ntfs'"}]}'

step "start the program"
e2e_start_program

step "scan the large disk"
click window --top Kestrel --cls Button --id 1127
double_click element --tag 4 --text PhysicalDrive1
where message --text "Scan Large disk" >/dev/null || fail "no question before the scan"
click window --top Message --id 1
wait_log "Oper: [0-9]+ +Large disk" || fail "the scan did not start"
where window --id 1106 --text Save >/dev/null || fail "no progress panel"

step "wait for the results"
# The two images end at 80 MiB; a little further on every file of theirs has its end.
wait_until 300 scanned_past 160 || fail "the scan did not get past the images ($(scanned_mib) MiB)"
pause_scan
# The root is named as the user knows it: the name first, no number before it.
where item --prefix "Files found by signature  ($carved " >/dev/null || fail "the tree does not show the $carved carved files"
where item --text "Existing files" >/dev/null || fail "the tree shows no NTFS volume"
where item --text "Deleted files" >/dev/null || fail "the tree shows no deleted files of the NTFS volume"
[[ $(files_counted) == "$carved" ]] || fail "the progress panel counts $(files_counted) files, not $carved"
saved_mib=$(scanned_mib)
results before
# A carved file is named by its first sector in hex: each one listed is where the carving image
# put a file of that kind.
python3 - "$WORK/carve.manifest" "$WORK/before.txt" <<'PY' || fail "the pictures listed are not the carving image's"
import json, sys
at = {(131072 + e["lba"], e["ext"]) for e in map(json.loads, open(sys.argv[1]))}
files = [l.split()[1] for l in open(sys.argv[2]) if l.startswith("row ") and "." in l and "(" not in l]
bad = [f for f in files if (int(f.split(".")[0], 16), f.split(".")[1]) not in at]
print("pictures listed:", " ".join(files), "; not in the image:", " ".join(bad) or "none")
sys.exit(1 if bad or not files else 0)
PY

step "save the scan"
click window --top Kestrel --id 1106 --text Save
where message --text "The scan was saved" >/dev/null || fail "the scan was not saved"
click window --top Message --id 2
wait_gone Message || fail "the message stayed"
[[ -f $WORK/data/kestrel/ScanSave/ScanSave.idx ]] || fail "no saved-scan index"
saved=$(ls "$WORK"/data/kestrel/ScanSave/Save_*.dat 2>/dev/null | head -1)
[[ -n $saved ]] || fail "no data file of the saved scan"

step "close the program"
exit_program

step "start again"
e2e_start_program
click window --top Kestrel --cls Button --id 1127
where element --tag 6 >/dev/null || fail "no saved-scan button in the device panel"

step "choose the saved scan"
click element --tag 6
wait_top "Saved scan" || fail "the saved-scan list did not open"
saved_rows() { [[ $(ui count row --top "Saved scan") == "$1" ]]; }
wait_until "$E2E_WAIT" saved_rows 1 || fail "the list does not show the one saved scan"
shot "saved_scan_list"
ui row --top "Saved scan" --text "20" >/dev/null || fail "the row shows no saving time"
click row --top "Saved scan" --index 0
click window --top "Saved scan" --id 1
where message --text "Resume the scan saved at" >/dev/null || fail "no question before resuming"
click window --top Message --id 1
wait_gone "Saved scan" || fail "the saved-scan list stayed open"

step "resume the scan"
# The choice starts the scan, after the question when the edition asks it.
answer_until "Scan state loaded" || fail "the saved scan was not loaded"
wait_log "Scan state loaded: .*$(basename "$saved")" || fail "the scan did not start from the saved state"
where window --id 1106 --text Save >/dev/null || fail "no progress panel"

step "see the same results"
wait_until 300 scanned_past "$saved_mib" || fail "the resumed scan did not come to ${saved_mib} MiB ($(scanned_mib))"
pause_scan
results after
diff "$WORK/before.txt" "$WORK/after.txt" || fail "the resumed scan shows other results than the saved one"
step "done"
exit 0
