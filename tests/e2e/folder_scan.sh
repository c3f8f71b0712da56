#!/usr/bin/env bash
# "A folder" on volumes that FUSE drivers mount: an NTFS volume mounted with ntfs-3g and an exFAT
# volume mounted with exfat-fuse (on a folder whose name holds a blank), each on a loop device,
# lose a folder of files and single files through their mounts. The program sees the machine as
# it is (no description). A folder chosen in the mounted tree and scanned for deleted files is
# listed with every deleted file of that folder and below, in their folders, and none from
# elsewhere on the volume; the NTFS folder's files come back byte for byte. Deep recovery of the
# NTFS folder lists them beside its file that stays; deep recovery of the exFAT folder lists its
# file that stays and its deleted files, which come back byte for byte;
# "A folder" at the NTFS mount's own folder lists the deleted files of the whole volume.
# Runs in a mount namespace of its own, so that the program's mount table is this scenario's and
# nothing stays mounted. Needs root, loop devices, /dev/fuse, ntfs-3g and exfat-fuse; elsewhere
# it says so and passes.
# Usage: folder_scan.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=folder_scan
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

e2e_own_mounts "mkntfs ntfs-3g mkfs.exfat mount.exfat-fuse" "$@"
e2e_begin_own_mounts

# put FILE BYTES SEED: a file of that many bytes that no other file here shares.
put() { python3 -c 'import sys, random; r = random.Random(int(sys.argv[3])); open(sys.argv[1], "wb").write(r.randbytes(int(sys.argv[2])))' "$@"; }

step "make and mount the volumes"
samples=$E2E_DIR/../fixtures
# File systems of 64 MiB and less are not named in the device list.
truncate -s 96M "$WORK/ntfs.img" "$WORK/exfat.img"
mkntfs -F -Q -q -L WORKDISK "$WORK/ntfs.img" >/dev/null 2>&1 || fail "mkntfs failed"
mkfs.exfat -L CARD "$WORK/exfat.img" >/dev/null 2>&1 || fail "mkfs.exfat failed"
attach "$WORK/ntfs.img" NTFS_DEV || fail "the NTFS image could not be attached"
attach "$WORK/exfat.img" EXFAT_DEV || fail "the exFAT image could not be attached"
NTFS_DIR=$WORK/disks/work
# A blank in the mount folder: the mount table writes it escaped.
EXFAT_DIR="$WORK/disks/SD card"
mkdir -p "$NTFS_DIR" "$EXFAT_DIR" "$WORK/kept"
ntfs-3g "$NTFS_DEV" "$NTFS_DIR" || fail "ntfs-3g did not mount $NTFS_DEV"
MOUNTS+=("$NTFS_DIR")
mount.exfat-fuse "$EXFAT_DEV" "$EXFAT_DIR" >/dev/null 2>&1 || fail "exfat-fuse did not mount $EXFAT_DEV"
MOUNTS+=("$EXFAT_DIR")
echo "NTFS $NTFS_DEV on $NTFS_DIR, exFAT $EXFAT_DEV on $EXFAT_DIR"

# The NTFS volume: Reports/2025 with a document, a PDF and a picture, Reports/summary.txt, a file
# that stays, and a deleted file elsewhere.
mkdir -p "$NTFS_DIR/Reports/2025" "$NTFS_DIR/Other"
cp "$samples/docsamples/letter.docx" "$NTFS_DIR/Reports/2025/Budget.docx"
put "$NTFS_DIR/Reports/2025/Minutes.pdf" 70000 1
cp "$samples/carvesamples/photo_exif.jpg" "$NTFS_DIR/Reports/2025/Site.jpg"
put "$NTFS_DIR/Reports/summary.txt" 5000 2
put "$NTFS_DIR/Reports/kept.txt" 3000 3
put "$NTFS_DIR/Other/elsewhere.txt" 4000 4
# The exFAT volume: Docs with two files to delete and one that stays, and a deleted file elsewhere.
mkdir -p "$EXFAT_DIR/Docs" "$EXFAT_DIR/Music"
put "$EXFAT_DIR/Docs/letter.txt" 9000 5
put "$EXFAT_DIR/Docs/invoice.bin" 40000 6
put "$EXFAT_DIR/Docs/stays.txt" 2000 7
put "$EXFAT_DIR/Music/gone.bin" 12000 8
sync
cp -a "$NTFS_DIR/Reports" "$EXFAT_DIR/Docs" "$WORK/kept/"
rm -r "$NTFS_DIR/Reports/2025" "$NTFS_DIR/Reports/summary.txt" "$NTFS_DIR/Other/elsewhere.txt"
rm "$EXFAT_DIR/Docs/letter.txt" "$EXFAT_DIR/Docs/invoice.bin" "$EXFAT_DIR/Music/gone.bin"
sync

step "start the program"
e2e_start_program

# scan_folder MODE_BUTTON FOLDER: the recovery mode chosen, "A folder" given the folder through
# the folder chooser, and the scan waited for to its end.
# Other disks may come and go meanwhile: "A folder" is clicked where it stands still, and again
# when a box over the page (the machine read anew) took the click.
scan_folder() {
  click window --top Kestrel --cls Button --id "$1"
  click window --top Kestrel --cls Button --id 1127
  for _ in 1 2 3 4 5; do
    ui top "Browse For Folder" >/dev/null 2>&1 && break
    click_still --for 20 element --tag 7
    ui --wait 15 top "Browse For Folder" >/dev/null 2>&1 && break
  done
  wait_top "Browse For Folder" || fail "no folder chooser"
  type_into window --top "Browse For Folder" --id 104 -- "$2"
  click window --top "Browse For Folder" --id 1
  wait_gone "Browse For Folder" || fail "the folder chooser stayed: $(ui text --top 'Browse For Folder' --id 105)"
  # The choice starts the scan, with no question; the log holds the lines of the scans before.
  wait_until "$E2E_WAIT" logged_more "Oper: " "$SCANS" || fail "the scan did not start"
  wait_until 300 logged_more "DiskFileScanHandEnd end" "$SCANS" || fail "the scan did not end"
  SCANS=$((SCANS + 1))
}
SCANS=0
# logged_more TEXT N: the log holds more than N lines with the text.
logged_more() { (($(grep -c "$1" "$LOG" 2>/dev/null) > $2)); }

# recovered_exactly FROM INTO PATH...: the files recovered into INTO are exactly these paths of
# the volume (each below the volume's folder there), each holding the bytes of FROM/PATH.
recovered_exactly() {
  python3 - "$@" <<'PY'
import os, sys
kept, into, want = sys.argv[1], sys.argv[2], sys.argv[3:]
got = [os.path.relpath(os.path.join(r, f), into) for r, _, fs in os.walk(into) for f in fs]
bad = []
for w in want:
    places = [g for g in got if g.endswith("/" + w)]
    same = [g for g in places if open(os.path.join(into, g), "rb").read() == open(os.path.join(kept, w), "rb").read()]
    print(("ok   " if same else "BAD  ") + w + ("" if same else " (found: %s)" % (places or "nowhere")))
    bad += [] if same else [w]
extra = [g for g in got if not any(g.endswith("/" + w) for w in want)]
for g in extra:
    print("MORE " + g)
sys.exit(1 if bad or extra else 0)
PY
}

# back_to_start: from the results, Back to the device page and Back again to the start menu (the
# page's Back clicked again when a box over the page took the click).
start_menu() { ui window --top Kestrel --cls Button --id 1127 >/dev/null 2>&1; }
back_to_start() {
  click window --top Kestrel --cls Button --id 1000
  where message --text "Leave these results?" >/dev/null || fail "Back did not ask before leaving the results"
  click window --top Message --id 1
  where element --tag 7 >/dev/null || fail "Back did not lead to the device page"
  for _ in 1 2 3 4 5; do
    start_menu && break
    click_still --for 20 window --top Kestrel --cls Button --id 1000
    ui --wait 15 window --top Kestrel --cls Button --id 1127 >/dev/null 2>&1 && break
  done
  where window --top Kestrel --cls Button --id 1127 >/dev/null || fail "Back did not lead to the start menu"
}

step "scan the NTFS folder for deleted files"
scan_folder 1121 "$NTFS_DIR/Reports"
where item --prefix "WORKDISK" --text "Deleted files  (4 files)" >/dev/null ||
  fail "the folder's four deleted files are not listed: $(ui --wait 5 settled item | cut -f1 | tr '\n' ';')"
check_tree_item "Deleted files" 4
# The folder's own place in the tree shows what was deleted in it: the deleted subfolder and file.
click item --prefix "Reports"
show_details
where row --text "2025" >/dev/null || fail "the deleted subfolder is not shown in the folder"
where row --text "summary.txt" >/dev/null || fail "the deleted file is not shown in the folder"
shot "the folder's deleted files"

step "recover the NTFS folder's deleted files"
click window --top Kestrel --id 1011
recover_into "$WORK/out_ntfs"
click window --top "Recovery finished" --id 2
wait_gone "Recovery finished" || fail "the recovery-finished box stayed"
recovered_exactly "$WORK/kept" "$WORK/out_ntfs" Reports/2025/Budget.docx Reports/2025/Minutes.pdf Reports/2025/Site.jpg \
  Reports/summary.txt || fail "not the folder's deleted files, byte for byte, in their folders"

step "deep recovery of the NTFS folder"
back_to_start
scan_folder 1120 "$NTFS_DIR/Reports"
where item --prefix "WORKDISK" --text "Existing files  (1 file)" >/dev/null ||
  fail "the folder's file that stays is not listed: $(ui --wait 5 settled item | cut -f1 | tr '\n' ';')"
where item --prefix "WORKDISK" --text "Deleted files  (4 files)" >/dev/null ||
  fail "the folder's four deleted files are not listed: $(ui --wait 5 settled item | cut -f1 | tr '\n' ';')"
shot "deep recovery of the NTFS folder"

step "scan the exFAT folder for deleted files"
back_to_start
scan_folder 1121 "$EXFAT_DIR/Docs"
where item --prefix "CARD" --text "Deleted files  (2 files)" >/dev/null ||
  fail "the folder's two deleted files are not listed: $(ui --wait 5 settled item | cut -f1 | tr '\n' ';')"
shot "the exFAT folder's deleted files"

step "deep recovery of the exFAT folder"
back_to_start
scan_folder 1120 "$EXFAT_DIR/Docs"
where item --prefix "CARD" --text "Existing files  (1 file)" >/dev/null || fail "the folder's file that stays is not listed"
check_tree_item "Deleted files" 2
click window --top Kestrel --id 1011
recover_into "$WORK/out_exfat"
click window --top "Recovery finished" --id 2
wait_gone "Recovery finished" || fail "the recovery-finished box stayed"
recovered_exactly "$WORK/kept" "$WORK/out_exfat" Docs/letter.txt Docs/invoice.bin ||
  fail "not the folder's deleted files, byte for byte"

step "scan the NTFS volume from its mount folder"
back_to_start
scan_folder 1121 "$NTFS_DIR"
where item --prefix "WORKDISK" --text "Deleted files  (5 files)" >/dev/null ||
  fail "the volume's five deleted files are not listed: $(ui --wait 5 settled item | cut -f1 | tr '\n' ';')"
shot "the whole volume's deleted files"
step "done"
exit 0
