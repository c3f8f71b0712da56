#!/usr/bin/env bash
# The smallest main window the program allows (800 x 600) on a machine of four drives and four
# disks: the start menu's buttons are whole above the footer; on the device page the groups are
# taller than the panel, so the last places lie below it at first, and the wheel over the panel
# brings every place whole into view, where a place takes the pointer.
# Usage: small_window.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=small_window
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# layout CHECK: the main window's controls as the dump has them, checked by CHECK:
#   menu    the start menu's Start recovery and Tutorial are whole inside the window, above the
#           footer (the version line);
#   cut     a place of the device panel reaches below the panel;
#   whole   every place of the device panel lies whole inside it.
# Says what does not hold on its error stream.
layout() {
  python3 - "$WORK/ui.txt" "$1" <<'PY'
import sys
dump, check = sys.argv[1], sys.argv[2]
windows, elements, inside = [], [], False
for line in open(dump, encoding="utf-8", errors="replace"):
    f = line.rstrip("\n").split("\t")
    if f[0] == "window" and f[2] == "0":
        inside = "Kestrel" in f[10] and int(f[8]) - int(f[6]) >= 700
    if not inside:
        continue
    if f[0] == "window":
        windows.append((int(f[2]), int(f[4]), [int(v) for v in f[6:10]], f[10]))
    elif f[0] == "element":
        elements.append((int(f[3]), [int(v) for v in f[4:8]], f[8]))
main = next(w for w in windows if w[0] == 0)[2]
def one(wid, depth=None):
    for d, i, r, _ in windows:
        if i == wid and (depth is None or d == depth):
            return r
    sys.exit("no window %d in the dump" % wid)
bad = []
if check == "menu":
    footer = one(1002, 1)
    for wid in (1127, 1128):
        r = one(wid)
        if r[0] < main[0] or r[2] > main[2] or r[3] > footer[1]:
            bad.append("button %d at %s: the window is %s, its footer starts at %d" % (wid, r, main, footer[1]))
else:
    host = one(1112)
    places = [e for e in elements if 6 <= e[0] <= 10]
    if not places:
        sys.exit("no places in the panel")
    below = [e for e in places if e[1][3] > host[3]]
    if check == "cut" and not below:
        bad.append("every place fits the panel %s already: nothing to scroll" % host)
    if check == "whole":
        bad += ["%s at %s is not whole inside the panel %s" % (e[2], e[1], host)
                for e in places if e[1][1] < host[1] or e[1][3] > host[3]]
if bad:
    sys.exit("; ".join(bad))
PY
}

step "describe the machine"
command -v mkfs.vfat >/dev/null || PATH=$PATH:/sbin:/usr/sbin
disks="" drives=""
for i in 0 1 2 3; do
  truncate -s 64M "$WORK/stick$i.img"
  mkfs.vfat --invariant -F 32 -n "STICK$i" "$WORK/stick$i.img" >/dev/null || fail "mkfs.vfat failed"
  truncate -s 1G "$WORK/disk$i.img"
  letter=$(printf "\\$(printf %03o $((69 + i)))")
  disks+="${disks:+,}{\"image\":\"$WORK/disk$i.img\",\"model\":\"Disk $i\",\"bus\":\"sata\"}"
  drives+="${drives:+,}{\"letter\":\"$letter\",\"image\":\"$WORK/stick$i.img\",\"bus\":\"sata\"}"
done
machine "{\"disks\":[$disks],\"drives\":[$drives]}"

step "start the program"
e2e_start_program

step "make the main window 800 by 600"
main_window_size 800 600
wait_until "$E2E_WAIT" layout menu || fail "the start menu's buttons are cut: $(layout menu 2>&1)"
shot "start menu"

step "open the device page"
click window --top Kestrel --cls Button --id 1120
click window --top Kestrel --cls Button --id 1127
where element --tag 8 >/dev/null || fail "no device page with its places"
where element --tag 4 --text PhysicalDrive3 >/dev/null || fail "the fourth disk is not listed"
wait_until "$E2E_WAIT" layout cut || fail "$(layout cut 2>&1)"
shot "places below the panel"

step "turn the wheel over the panel"
aim window --top Kestrel --id 1112 >/dev/null || fail "the pointer does not reach the panel"
for _ in 1 2 3; do
  layout whole 2>/dev/null && break
  xdotool click --repeat 4 --delay 60 5
  taken
done
wait_until "$E2E_WAIT" layout whole || fail "the wheel did not bring the places into view: $(layout whole 2>&1)"
aim element --tag 8 >/dev/null || fail "the disk image place does not take the pointer"
shot "places in view"
step "done"
exit 0
