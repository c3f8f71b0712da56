#!/usr/bin/env bash
# The device pages as a user reads them, on loop devices of volumes made by their own tools: an
# ext2 and an ext4 volume mounted by the kernel, an NTFS volume mounted with ntfs-3g, an exFAT
# volume mounted with exfat-fuse and one nobody mounted. On the deleted-files page each tile
# names its file system as the others do ("SMALL (F: ext2)"), the mounted exFAT volume shows the
# free space its mount reports and the unmounted one the free space its mount reported before it
# was let go, each with a bar drawn as the NTFS volume's is; that page, the USB page and the
# lost-partition page are shot at 1600 x 1000 and at 800 x 600.
# Needs root, loop devices, /dev/fuse, ntfs-3g and exfat-fuse; elsewhere it says so and passes.
# Usage: device_tiles.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=device_tiles
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

e2e_own_mounts "mkfs.ext2 mkfs.ext4 mkntfs ntfs-3g mkfs.exfat mount.exfat-fuse convert" "$@"
e2e_begin_own_mounts

# put FILE MIB: a file of that many MiB.
put() { head -c "$(($2 << 20))" /dev/urandom >"$1"; }

# space FOLDER: the free and total sectors of the file system mounted there, as statvfs gives them.
space() { python3 -c 'import os, sys; s = os.statvfs(sys.argv[1]); print(s.f_bavail * s.f_frsize // 512, s.f_blocks * s.f_frsize // 512)' "$1"; }

# size_text SECTORS: the size as the tiles write it, its hundredths cut ("20.57 MB").
size_text() {
  python3 -c '
import sys
n = int(sys.argv[1])
unit, name = (2048, "MB") if n < 0x200000 else (0x200000, "GB") if n < 0x80000000 else (0x80000000, "TB")
print("%d.%02d %s" % (n // unit, n % unit * 100 // unit, name))' "$1"
}

step "make and mount the volumes"
truncate -s 96M "$WORK/small.img" "$WORK/home.img" "$WORK/win.img" "$WORK/card.img" "$WORK/loose.img"
mkfs.ext2 -q -F -L SMALL "$WORK/small.img" || fail "mkfs.ext2 failed"
mkfs.ext4 -q -F -L home "$WORK/home.img" || fail "mkfs.ext4 failed"
mkntfs -F -Q -q -L WORKDISK "$WORK/win.img" >/dev/null 2>&1 || fail "mkntfs failed"
mkfs.exfat -L CARD "$WORK/card.img" >/dev/null || fail "mkfs.exfat failed"
mkfs.exfat -L LOOSE "$WORK/loose.img" >/dev/null || fail "mkfs.exfat failed"
for v in small home win card loose; do attach "$WORK/$v.img" "DEV_$v" || fail "$v.img could not be attached"; done
mkdir -p "$WORK/disks/small" "$WORK/disks/home" "$WORK/disks/win" "$WORK/disks/card" "$WORK/disks/loose"
mount "$DEV_small" "$WORK/disks/small" && MOUNTS+=("$WORK/disks/small") || fail "$DEV_small was not mounted"
mount "$DEV_home" "$WORK/disks/home" && MOUNTS+=("$WORK/disks/home") || fail "$DEV_home was not mounted"
ntfs-3g "$DEV_win" "$WORK/disks/win" && MOUNTS+=("$WORK/disks/win") || fail "ntfs-3g did not mount $DEV_win"
mount.exfat-fuse "$DEV_card" "$WORK/disks/card" >/dev/null 2>&1 && MOUNTS+=("$WORK/disks/card") ||
  fail "exfat-fuse did not mount $DEV_card"
put "$WORK/disks/card/film.bin" 20
# The unmounted exFAT volume: files written through its mount, which is then let go; what the
# mount said was free is what its bitmap holds.
mount.exfat-fuse "$DEV_loose" "$WORK/disks/loose" >/dev/null 2>&1 || fail "exfat-fuse did not mount $DEV_loose"
put "$WORK/disks/loose/one.bin" 30
put "$WORK/disks/loose/two.bin" 7
sync
read -r LOOSE_FREE LOOSE_TOTAL <<<"$(space "$WORK/disks/loose")"
umount "$WORK/disks/loose" || fail "the loose exFAT volume was not let go"
read -r CARD_FREE CARD_TOTAL <<<"$(space "$WORK/disks/card")"
echo "exFAT mounted: $CARD_FREE of $CARD_TOTAL sectors free; unmounted: $LOOSE_FREE of $LOOSE_TOTAL"

step "start the program"
e2e_start_program

# tiles: the drive tiles of the page, one a line: "name<TAB>left top right bottom<TAB>shows".
tiles() { ui --wait "$E2E_WAIT" settled element --tag 1 --shows " | "; }
# shows TEXT: a tile of the page shows the text.
shows() { tiles | cut -f3 | grep -qF -- "$1"; }

# answer_box: a box on the screen (the USB page's "no USB disk" notice) is answered. A notice
# has its one button as 2, a question its first as 1.
answer_box() {
  ui message --text "" >/dev/null 2>&1 || return 0
  if ui window --top Message --id 1 >/dev/null 2>&1; then click window --top Message --id 1; else click window --top Message --id 2; fi
  wait_gone "Message" || fail "the box did not close"
}

# open_page TAB: the recovery mode chosen and its page opened; a box saying there is no USB
# disk is answered, here or, where the page took longer to read the machine, before Back.
open_page() {
  click window --top Kestrel --cls Button --id "$1"
  click window --top Kestrel --cls Button --id 1127
  ui --wait 5 message --text "" >/dev/null 2>&1 && answer_box
  where window --top Kestrel --id 1112 >/dev/null || fail "no device page"
  ui --wait "$E2E_WAIT" settled element >/dev/null || fail "the device page does not stand still"
}

# back: Back clicked where it stands still, and again when a box took the click (the notice, or
# the page reading the machine anew as other disks come and go).
start_menu() { ui window --top Kestrel --cls Button --id 1127 >/dev/null 2>&1; }
back() {
  for _ in 1 2 3 4 5; do
    answer_box
    start_menu && break
    click_still --for 20 window --top Kestrel --cls Button --id 1000
    ui --wait 10 window --top Kestrel --cls Button --id 1127 >/dev/null 2>&1 && break
  done
  where window --top Kestrel --cls Button --id 1127 >/dev/null || fail "no start menu after Back"
}

# refreshes: how often the program has read the machine anew so far.
refreshes() { grep -c "Device list refreshed" "$LOG" 2>/dev/null; }
# only_the_main_window: the dump shows no top-level window but the main one (no box over it).
only_the_main_window() { [[ $(awk -F'\t' '$1 == "window" && $3 == "0"' "$WORK/ui.txt" | wc -l) == 1 ]]; }
# still_screenshot FILE: the screen into FILE while the page stands still: the same tiles in the
# dumps before and after it, no box over the page, and no reading of the machine anew between
# (other disks coming and going lay the page out again); the tiles' lines into FILE.tiles.
still_screenshot() {
  local before after count
  for _ in $(seq 20); do
    count=$(refreshes)
    before=$(tiles) || continue
    only_the_main_window || continue
    import -window root "$1" 2>/dev/null || continue
    after=$(tiles) || continue
    only_the_main_window && [[ $before == "$after" && $(refreshes) == "$count" ]] || continue
    printf '%s\n' "$before" >"$1.tiles"
    return 0
  done
  return 1
}

check_tiles() {
  local want r
  for want in "SMALL (" "home (" "WORKDISK (" "CARD (" "LOOSE (exFAT) | "; do
    wait_until "$E2E_WAIT" shows "$want" || fail "no tile shows '$want': $(tiles | cut -f3 | tr '\n' ';')"
  done
  tiles | cut -f3 | grep -qE '^SMALL \([D-Z]: ext2\) \| ' || fail "the ext2 tile: $(tiles | cut -f3 | grep SMALL)"
  tiles | cut -f3 | grep -qE '^home \([D-Z]: ext4\) \| ' || fail "the ext4 tile: $(tiles | cut -f3 | grep home)"
  tiles | cut -f3 | grep -qE '^WORKDISK \([D-Z]: NTFS\) \| ' || fail "the NTFS tile: $(tiles | cut -f3 | grep WORKDISK)"
  want="$(size_text "$CARD_FREE") free of $(size_text "$CARD_TOTAL")"
  tiles | cut -f3 | grep -qE "^CARD \([D-Z]: exFAT\) \| $want\$" || fail "the mounted exFAT tile: $(tiles | cut -f3 | grep CARD), not $want"
  want="LOOSE (exFAT) | $(size_text "$LOOSE_FREE") free of $(size_text "$LOOSE_TOTAL")"
  shows "$want" || fail "the unmounted exFAT tile: $(tiles | cut -f3 | grep LOOSE), not $want"
  # The bars: the free part of each exFAT tile's bar is the NTFS tile's, their used parts lie at
  # the bar's left; read from one screenshot of the page standing still.
  local ntfs_free loose_used loose_free card_free
  still_screenshot "$WORK/bars.png" || fail "the page never stood still for a screenshot"
  at() {
    local l t
    read -r l t _ <<<"$(awk -F'\t' -v t="$1" 'index($3, t) {print $2; exit}' "$WORK/bars.png.tiles")"
    convert "$WORK/bars.png" -format "%[hex:p{$((l + $2)),$((t + 28))}]" info: 2>/dev/null
  }
  ntfs_free=$(at "WORKDISK (" 240)
  loose_free=$(at "LOOSE (" 240)
  card_free=$(at "CARD (" 240)
  loose_used=$(at "LOOSE (" 60)
  echo "bar pixels: NTFS free $ntfs_free, exFAT free $card_free and $loose_free, unmounted exFAT used $loose_used"
  [[ -n $ntfs_free && $loose_free == "$ntfs_free" && $card_free == "$ntfs_free" ]] ||
    fail "an exFAT tile has no bar like the NTFS tile's ($card_free, $loose_free; NTFS $ntfs_free)"
  [[ $loose_used != "$loose_free" ]] || fail "the unmounted exFAT tile's bar shows nothing used"
}

for size in 1600x1000 800x600; do
  if [[ $size == 800x600 ]]; then
    step "make the main window 800 by 600"
    main_window_size 800 600
  fi

  step "deleted files at $size"
  open_page 1121
  check_tiles
  shot "deleted_files_$size"
  back

  step "USB at $size"
  open_page 1123
  shot "usb_$size"
  back

  step "lost partitions at $size"
  open_page 1125
  shot "lost_partitions_$size"
  back
done
step "done"
exit 0
