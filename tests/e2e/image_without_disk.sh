#!/usr/bin/env bash
# The way in without a readable disk: on a machine that lists no disk the device panel says so
# and still offers the other places; a disk image file is chosen through the file dialog, scanned,
# and its deleted files are recovered byte for byte.
# Usage: image_without_disk.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=image_without_disk
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

step "describe a machine without disks"
[[ -f $FIXTURES/ntfs_small.img && -f $FIXTURES/ntfs_small.manifest ]] || fail "no NTFS fixture in $FIXTURES"
mkdir -p "$WORK/images"
cp --sparse=always "$FIXTURES/ntfs_small.img" "$WORK/images/stick.img"
machine '{"disks":[],"drives":[]}'

step "start the program"
e2e_start_program

step "open the device panel"
click window --top Kestrel --cls Button --id 1121
click window --top Kestrel --cls Button --id 1127
wait_top "Message" || fail "no notice that no disk was found"
ui message --text "disk" >/dev/null || fail "the notice does not speak of disks"
shot "no disk notice"
click window --top Message --id 2
wait_gone "Message" || fail "the notice did not close"
where element --tag 8 >/dev/null || fail "no disk image place in the panel"

step "choose the image file"
click element --tag 8
wait_top "Open" || fail "no file dialog"
# The path is typed into the name field, checked to be there whole, and confirmed with Enter.
type_into window --top Open --id 104 -- "$WORK/images/stick.img"
press Open Return
wait_gone "Open" || fail "the file dialog did not take the image"

step "scan the image"
answer_until "Oper: " || fail "the scan did not start"
wait_log "DiskFileScanHandEnd end" 120 || fail "the scan did not end"
where item --text "Deleted files" >/dev/null || fail "the folder tree shows no deleted files"

recover_deleted_and_compare
step "done"
exit 0
