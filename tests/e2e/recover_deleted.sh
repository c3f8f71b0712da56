#!/usr/bin/env bash
# Deleted files recovered from the window: the NTFS fixture's drive is scanned for deleted files,
# the drive's deleted files are checked in the folder tree, Recover asks for a folder, and every
# recovered file holds the bytes the fixture's manifest gives for it.
# Usage: recover_deleted.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=recover_deleted
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

step "describe the machine"
ntfs_drive_machine

step "start the program"
e2e_start_program

step "scan the drive for deleted files"
scan_drive_e 1121
where item --text "Deleted files" >/dev/null || fail "the folder tree shows no deleted files"

step "check the deleted files"
check_tree_item "Deleted files" "$(grep '"deleted":true' "$FIXTURES/ntfs_small.manifest" | grep -c '"dir":false')"

step "recover into a folder"
click window --top Kestrel --id 1011
recover_into "$WORK/out"

step "compare with the manifest"
python3 - "$FIXTURES/ntfs_small.manifest" "$WORK/out" <<'PY' || fail "recovered files differ from the manifest"
import hashlib, json, os, sys
want = [e for e in map(json.loads, open(sys.argv[1])) if e["deleted"] and not e["dir"]]
got = {}
for root, _, files in os.walk(sys.argv[2]):
    for f in files:
        got.setdefault(f, []).append(os.path.join(root, f))
bad = 0
for e in want:
    # Under the recovery folder each file sits below its volume's folder, at its own path.
    places = [p for p in got.get(os.path.basename(e["path"]), []) if p.endswith(e["path"])]
    ok = any(hashlib.sha256(open(p, "rb").read()).hexdigest() == e["sha256"] for p in places)
    print(("ok   " if ok else "BAD  ") + e["path"])
    bad += not ok
sys.exit(1 if bad else 0)
PY
step "done"
exit 0
