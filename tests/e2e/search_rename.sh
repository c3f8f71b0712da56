#!/usr/bin/env bash
# Found files searched and renamed from the window: the NTFS fixture's drive is scanned for
# existing and deleted files; a search by name and one by size range show in the details list
# exactly the manifest's files that match; a file is renamed (a name with "/" is refused and
# the old name kept) and recovered, and it lands under its new name with the manifest's bytes.
# Usage: search_rename.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=search_rename
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin
MANIFEST=$FIXTURES/ntfs_small.manifest

# search KEYWORDS MIN_KIB MAX_KIB: the search dialog filled in and confirmed. An empty
# keyword text clears the field.
search() {
  click window --top Kestrel --id 1109
  wait_top "Search" || fail "no search dialog"
  local id text
  for id in 1090 1087 1088; do
    case $id in 1090) text=$1 ;; 1087) text=$2 ;; 1088) text=$3 ;; esac
    type_into window --top Search --id "$id" -- "$text"
    [[ $(ui text --top Search --id "$id") == "$text" ]] ||
      fail "the search dialog's field $id holds '$(ui text --top Search --id "$id")', not '$text'"
  done
  shot "search dialog filled"
  click window --top Search --id 1
  wait_gone "Search" || fail "the search dialog did not close"
}

# expect_found PYTHON_TEST: the files the details list shows, folder by folder, are exactly the
# manifest's files for which the test (on the manifest entry e) holds. The drive's slots tell
# deleted files apart. The file system's own metadata files ("$MFT", "$Extend/..."), which
# the manifest does not list, are left out of the comparison.
expect_found() {
  E2E_WAIT=$E2E_WAIT E2E_KPID=$KPID python3 "$E2E_DIR/listwalk.py" "$WORK/ui.txt" >"$WORK/found.txt" || fail "the result folders could not be walked"
  python3 - "$MANIFEST" "$WORK/found.txt" "$1" <<'PY' || fail "the search shows other files than the manifest's matches"
import json, sys
manifest, found, test = sys.argv[1], sys.argv[2], sys.argv[3]
want = set()
for e in map(json.loads, open(manifest, encoding="utf-8")):
    if not e["dir"] and eval(test, {}, {"e": e, "name": e["path"].rsplit("/", 1)[-1]}):
        want.add(("deleted" if e["deleted"] else "existing", e["path"]))
got = set()
for line in open(found, encoding="utf-8"):
    root, path = line.rstrip("\n").split("\t")
    if path.lstrip("/").startswith("$"):
        continue
    kind = "deleted" if "Deleted files" in root else "existing" if "Existing files" in root else root
    got.add((kind, path))
for k, p in sorted(want | got):
    print(("ok      " if (k, p) in want and (k, p) in got else "MISSING " if (k, p) in want else "EXTRA   ") + k + " " + p)
print(len(got), "shown,", len(want), "wanted")
sys.exit(0 if want == got and want else 1)
PY
}

# row NAME: the details list's row whose text is NAME (centre), waited for.
row_at() { where row --top Kestrel --exact "$1"; }

# rename_via_menu NAME TEXT: the row's context menu, Rename, the new name typed and confirmed;
# SAID holds the message the program answers with.
rename_via_menu() {
  row_at "$1" >/dev/null || fail "no row '$1' to rename"
  right_click row --top Kestrel --exact "$1"
  where menuitem --id 1232 --text "Rename" >/dev/null || fail "no context menu with Rename"
  shot "context menu"
  click menuitem --id 1232
  wait_top "Rename" || fail "no rename dialog"
  [[ -z $(ui text --top Rename --id 1110) ]] || fail "the rename dialog does not start empty"
  type_into window --top Rename --id 1110 -- "$2"
  shot "new name typed"
  click window --top Rename --id 1
  where message --text "" >/dev/null
  shot "answer"
  SAID=$(awk -F'\t' '$1 == "message" {print $8; exit}' "$WORK/ui.txt")
}

# Closes the shown message box with its OK button (a box of one button gives it the id of
# Cancel: the button is found by its text).
close_message() {
  local box
  box=$(awk -F'\t' '$1 == "window" && $3 == 0 {top = $11} $1 == "message" {print top; exit}' "$WORK/ui.txt")
  [[ -n $box ]] || fail "no message box to close"
  click window --top "$box" --cls Button --exact OK
  no_message() { ! ui message --text ""; }
  wait_until "$E2E_WAIT" no_message || fail "the message box did not close"
}

step "describe the machine"
ntfs_drive_machine

step "start the program"
e2e_start_program

step "scan the drive for existing and deleted files"
# The formatted-drive scan lists the drive's existing files beside its deleted ones.
scan_drive_e 1122
where item --text "Existing files" >/dev/null || fail "the folder tree shows no existing files"
where item --text "Deleted files" >/dev/null || fail "the folder tree shows no deleted files"

step "show the details list"
show_details

step "search by name"
# Letters of another case match too; one of the matches is a deleted file.
search "Entry_01" "" ""
where item --text "Existing files" >/dev/null || fail "the search shows no folders"
expect_found '"entry_01" in name.lower()'

step "search by size range"
# Sizes count in whole KiB (the size shifted by 10): inner.txt (8.8 KiB) stays out, frag.bin
# (96 KiB exactly) is in.
search "" 9 96
expect_found '9 <= e["size"] >> 10 <= 96'

step "open the folder of the file to rename"
# The walk ended in some folder: the drive's root is opened again, where frag.bin lies.
click item --text "Existing files"
row_at "frag.bin" >/dev/null || fail "frag.bin is not in the drive's root"

step "rename to a name with a slash"
rename_via_menu "frag.bin" "parts/frag.bin"
[[ $SAID == "This name cannot be used." ]] || fail "the program said '$SAID' to a name with '/'"
close_message
row_at "frag.bin" >/dev/null || fail "the refused rename did not keep the old name"
ui row --top Kestrel --text "parts" >/dev/null && fail "a row shows the refused name"

step "rename to a good name"
rename_via_menu "frag.bin" "kept fragments.bin"
[[ $SAID == "The name was changed." ]] || fail "the program said '$SAID' to a good name"
close_message
row_at "kept fragments.bin" >/dev/null || fail "the list does not show the new name"
ui row --top Kestrel --exact "frag.bin" >/dev/null && fail "the list still shows the old name"

step "recover the renamed file"
row_at "kept fragments.bin" >/dev/null || fail "no renamed row"
right_click row --top Kestrel --exact "kept fragments.bin"
click menuitem --id 1237
recover_into "$WORK/out"

step "compare with the manifest"
python3 - "$MANIFEST" "$WORK/out" <<'PY' || fail "the recovered file is not the manifest's frag.bin under its new name"
import hashlib, json, os, sys
want = next(e for e in map(json.loads, open(sys.argv[1], encoding="utf-8")) if e["path"] == "/frag.bin")
files = [os.path.join(r, f) for r, _, fs in os.walk(sys.argv[2]) for f in fs]
print("\n".join(os.path.relpath(f, sys.argv[2]) for f in files))
assert len(files) == 1, "one file was recovered"
assert os.path.basename(files[0]) == "kept fragments.bin", "the file carries its new name"
assert hashlib.sha256(open(files[0], "rb").read()).hexdigest() == want["sha256"], "the bytes are frag.bin's"
PY
step "done"
exit 0
