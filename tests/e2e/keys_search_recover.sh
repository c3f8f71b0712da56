#!/usr/bin/env bash
# Found files ticked and opened with the keyboard, counted after a search, and recovered from
# the preview and again into the same folder. The NTFS fixture's drive is scanned for existing
# and deleted files; Space in the folder tree ticks the existing files and Space in the details
# list unticks and ticks a file, the selection summary counting each time; a search by name
# leaves on the summary only the ticked files it shows; Return opens the found folders and then
# a file in the preview, whose Recover puts it where the Recover of the ticked files puts it (in
# the volume's folder, in its own folders); the ticked files are recovered there (the result
# saying that the preview's copy was replaced), and once more with "Ask me": the question about the first file of a taken name is answered with Skip for
# every file, no other question comes, and the result says how many files were skipped.
# Usage: keys_search_recover.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=keys_search_recover
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin
MANIFEST=$FIXTURES/ntfs_small.manifest

# item_files TEXT: the number of files the label of the first tree item holding TEXT counts.
item_files() {
  awk -F'\t' -v t="$1" '$1 == "item" && index($8, t) {print $8; exit}' "$WORK/ui.txt" |
    sed -n 's/.*(\([0-9,]*\) files\{0,1\}).*/\1/p' | tr -d ,
}
# summary: the selection summary's text.
summary() { ui text --top Kestrel --id 1050; }
# select_row NAME: the details list's row of that name clicked (which selects it and gives the
# list the keyboard).
select_row() {
  where row --top Kestrel --exact "$1" >/dev/null || fail "no row '$1' in the details list"
  click row --top Kestrel --exact "$1"
}
# select_folder_row NAME: the same for a folder's row, which names its files after the name.
select_folder_row() {
  where row --top Kestrel --prefix "$1 " >/dev/null || fail "no folder row '$1' in the details list"
  click row --top Kestrel --prefix "$1 "
}
# manifest_count PYTHON_TEST: the manifest's files for which the test (on entry e, its file name
# as name) holds.
manifest_count() {
  python3 - "$MANIFEST" "$1" <<'PY'
import json, sys
n = 0
for e in map(json.loads, open(sys.argv[1], encoding="utf-8")):
    if not e["dir"] and eval(sys.argv[2], {}, {"e": e, "name": e["path"].rsplit("/", 1)[-1]}):
        n += 1
print(n)
PY
}
# recover_dialog_with CHOICE_ID FOLDER: the recovery options (already asked for) with the
# advanced part shown, the file-exists choice chosen and the folder typed, confirmed.
recover_dialog_with() {
  wait_top "Recover files" || fail "no recovery options"
  local before
  before=$(ui text --top "Recover files" --id 3)
  click window --top "Recover files" --id 3
  advice_or_grown() { ui top "Message" || [[ $(ui text --top "Recover files" --id 3) != "$before" ]]; }
  wait_until "$E2E_WAIT" advice_or_grown || fail "Advanced did nothing"
  if ui top "Message"; then
    click window --top Message --id 2
    wait_gone "Message" || fail "the advice did not close"
  fi
  click window --top "Recover files" --id "$1"
  type_into window --top "Recover files" --id 1028 -- "$2"
  click window --top "Recover files" --id 1
}
# close_finished: the recovery-finished box closed.
close_finished() {
  click window --top "Recovery finished" --id 2
  wait_gone "Recovery finished" || fail "the recovery-finished box stayed"
}

step "describe the machine"
ntfs_drive_machine
existing=$(manifest_count 'not e["deleted"]')
found=$(manifest_count 'not e["deleted"] and "entry_01" in name.lower()')

step "start the program"
e2e_start_program

step "scan the drive for existing and deleted files"
scan_drive_e 1122
where item --text "Existing files" >/dev/null || fail "the folder tree shows no existing files"
show_details

step "tick the existing files with Space in the folder tree"
ui --wait "$E2E_WAIT" settled item >/dev/null || fail "the tree's items do not stand still"
ticked=$(item_files "Existing files")
((ticked >= existing)) || fail "the tree counts $ticked existing files, the manifest $existing"
# A click on the label selects the item (and gives the tree the keyboard) without ticking it.
click item --text "Existing files"
where row --top Kestrel --exact "frag.bin" >/dev/null || fail "the drive's root is not in the details list"
press Kestrel space
wait_until "$E2E_WAIT" summary_counts "$ticked" || fail "Space in the tree did not tick $ticked files: $(summary)"

step "untick and tick a file with Space in the details list"
select_row "frag.bin"
press Kestrel space
wait_until "$E2E_WAIT" summary_counts $((ticked - 1)) || fail "Space in the list did not untick frag.bin: $(summary)"
press Kestrel space
wait_until "$E2E_WAIT" summary_counts "$ticked" || fail "Space in the list did not tick frag.bin again: $(summary)"

step "search by name"
click window --top Kestrel --id 1109
wait_top "Search" || fail "no search dialog"
[[ $(ui text --top Search --id 1089) == "Words that the name must all contain, separated by semicolons: " ]] ||
  fail "the search dialog says '$(ui text --top Search --id 1089)'"
type_into window --top Search --id 1090 -- "Entry_01"
click window --top Search --id 1
wait_gone "Search" || fail "the search dialog did not close"
# Every ticked existing file the search shows, and those only.
wait_until "$E2E_WAIT" summary_counts "$found" || fail "after the search the summary does not count $found files: $(summary)"

step "open the found folders with Return"
# The search's list opens at its last volume: the existing files' is opened from the tree.
click item --text "Existing files"
select_folder_row "docs"
press Kestrel Return
select_folder_row "many"
press Kestrel Return
where row --top Kestrel --exact "entry_012.txt" >/dev/null || fail "Return did not open the folders down to entry_012.txt"

step "open a found file with Return"
select_row "entry_012.txt"
press Kestrel Return
wait_top "Preview" || fail "Return on a file did not open the preview"

step "recover it from the preview"
click window --top Preview --cls Button --id 1117
recover_into "$WORK/out"
close_finished
# The volume's folder holds it in its own folders, as the Recover of the ticked files has it.
python3 - "$MANIFEST" "$WORK/out" <<'PY' || fail "the file recovered from the preview is not where the Recover of the ticked files puts it"
import hashlib, json, os, sys
want = next(e for e in map(json.loads, open(sys.argv[1], encoding="utf-8")) if e["path"] == "/docs/many/entry_012.txt")
files = [os.path.relpath(os.path.join(r, f), sys.argv[2]) for r, _, fs in os.walk(sys.argv[2]) for f in fs]
print("\n".join(files))
assert len(files) == 1, "one file"
parts = files[0].split(os.sep)
assert parts[0] == "KestrelRecovered" and parts[2:] == ["docs", "many", "entry_012.txt"], "in the volume's folder, in its folders"
assert hashlib.sha256(open(os.path.join(sys.argv[2], files[0]), "rb").read()).hexdigest() == want["sha256"]
PY
ls -d "$WORK"/out/KestrelRecovered/*/ >"$WORK/volume_folder.txt"
click window --top Preview --cls Button --id 1116
wait_gone "Preview" || fail "the preview stayed"

step "recover the ticked files into the same folder"
click window --top Kestrel --id 1011
recover_into "$WORK/out"
# The file recovered from the preview is among them: the default choice replaced it, and the
# result says so.
said=$(ui text --top "Recovery finished" --id 1066)
[[ $said == *"1 file of the same name that was already in the folder was replaced"* ]] ||
  fail "the result does not say that one file was replaced: $said"
shot "replaced said"
close_finished
ls -d "$WORK"/out/KestrelRecovered/*/ | diff - "$WORK/volume_folder.txt" >/dev/null ||
  fail "the ticked files went to another volume folder than the preview's file: $(ls "$WORK/out/KestrelRecovered")"
recovered=$(find "$WORK/out/KestrelRecovered" -type f | wc -l)
((recovered == found)) || fail "$recovered files in the folder, $found wanted"

step "recover them again, asking"
click window --top Kestrel --id 1011
recover_dialog_with 1022 "$WORK/out"
where message --text "is already in" >/dev/null || fail "no question about a file of a taken name"
[[ $(ui text --top Message --id 1004) == "Do this for every file" ]] || fail "the question offers no answer for every file"
click window --top Message --id 1004
shot "question for every file"
click window --top Message --id 2
# No second question: the answer holds for every file.
finished_or_asked() { ui top "Recovery finished" || ui message --text "is already in"; }
wait_until 120 finished_or_asked || fail "the recovery did not finish"
ui top "Recovery finished" || fail "a second question came: $(awk -F'\t' '$1 == "message" {print $8; exit}' "$WORK/ui.txt")"
said=$(ui text --top "Recovery finished" --id 1066)
echo "the recovery says: $said"
[[ $said == *"$found files were left out"* ]] || fail "the result does not say the $found files were skipped: $said"
shot "skipped said"
close_finished
step "done"
exit 0
