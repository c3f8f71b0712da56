#!/usr/bin/env bash
# A Recycle Bin scan that finds nothing ends for the user: on a machine whose one drive holds a
# freshly made file system (nothing on it was ever deleted), the Recycle Bin is scanned, the
# program says that nothing was found, the scan panel is gone, and Back leads to the device
# panel (and on to the start menu) without "The scan is still running".
# Usage: empty_recycle_bin.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=empty_recycle_bin
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

step "describe a machine with an empty Recycle Bin"
# Drive C: on the machine's one internal disk, made as a user's tool makes it (mkfs.vfat,
# without geometry options), with a file on it and nothing deleted.
command -v mkfs.vfat >/dev/null || PATH=$PATH:/sbin:/usr/sbin
truncate -s 96M "$WORK/system.img"
mkfs.vfat -F 32 -n SYSTEM "$WORK/system.img" >/dev/null || fail "mkfs.vfat failed"
printf 'kept\n' >"$WORK/kept.txt"
mcopy -i "$WORK/system.img" "$WORK/kept.txt" ::/kept.txt || fail "mcopy failed"
machine '{"disks":[{"image":"'$WORK/system.img'","model":"System disk","bus":"sata"}],
          "drives":[{"letter":"C","image":"'$WORK/system.img'"}]}'

step "start the program"
e2e_start_program

step "open the device panel of the Recycle Bin mode"
click window --top Kestrel --cls Button --id 1124
click window --top Kestrel --cls Button --id 1127
where element --tag 9 >/dev/null || fail "no Recycle Bin in the device panel"

step "scan the Recycle Bin"
click element --tag 9
click window --top Kestrel --cls Button --id 1001
answer_until "Oper: " || fail "the scan did not start"

step "the program says it found nothing"
where message --text "no deleted file was found" >/dev/null || fail "no notice that nothing was found"
shot "nothing found"
click window --top Message --id 2
wait_gone "Message" || fail "the notice did not close"

step "the scan is finished"
# The progress panel with its Pause is gone; the result view's Back is there to use.
result_view() { ! ui window --top Kestrel --id 1105 && ui window --top Kestrel --cls Button --id 1000; }
wait_until "$E2E_WAIT" result_view
ui window --top Kestrel --id 1105 >/dev/null && fail "the scan panel still offers to pause"
where window --top Kestrel --cls Button --id 1000 >/dev/null || fail "the result view has no Back"

step "back to the device panel"
click window --top Kestrel --cls Button --id 1000
# Back either asks something or leads on: whichever comes is judged.
answered() { ui top "Message" || ui element --tag 9; }
wait_until "$E2E_WAIT" answered
ui message --text "still running" >/dev/null && fail "Back says the scan is still running"
ui top "Message" && fail "Back asked something: $(ui text --top Message)"
where element --tag 9 >/dev/null || fail "Back did not lead to the device panel"

step "and on to the start menu"
click window --top Kestrel --cls Button --id 1000
where window --top Kestrel --cls Button --id 1127 >/dev/null || fail "Back did not lead to the start menu"
alive || fail "the program ended"
step "done"
exit 0
