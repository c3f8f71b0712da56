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

recover_deleted_and_compare
step "done"
exit 0
