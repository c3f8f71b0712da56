#!/usr/bin/env bash
# The places a device page offers follow the mode chosen on the start menu, whatever was scanned
# before: the Deleted files page offers "A folder" and "Desktop", the Formatted drive page (whose
# scan wants a whole volume) offers neither; after a Formatted drive scan run to its end, Back
# to the start menu and the Deleted files page offers them again.
# Usage: places_follow_mode.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=places_follow_mode
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# open_page TAB: the recovery mode chosen and its page opened, once it stands still.
open_page() {
  click window --top Kestrel --cls Button --id "$1"
  click window --top Kestrel --cls Button --id 1127
  where window --top Kestrel --id 1112 >/dev/null || fail "no device page"
  ui --wait "$E2E_WAIT" settled element >/dev/null || fail "the device page does not stand still"
}
# offers TAG: the page shows a place of that tag (7 a folder, 10 the desktop).
offers() { ui element --tag "$1" >/dev/null 2>&1; }
start_menu() { ui window --top Kestrel --cls Button --id 1127 >/dev/null 2>&1; }
back_to_menu() {
  click window --top Kestrel --cls Button --id 1000
  wait_until "$E2E_WAIT" start_menu || fail "no start menu after Back"
}

step "describe the machine"
ntfs_drive_machine

step "start the program"
e2e_start_program

step "a fresh Deleted files page"
open_page 1121
offers 7 || fail "the Deleted files page offers no folder"
offers 10 || fail "the Deleted files page offers no desktop"
back_to_menu

step "a Formatted drive scan to its end"
open_page 1122
where element --tag 1 --text "E:" >/dev/null || fail "the Formatted drive page does not list drive E:"
offers 7 && fail "the Formatted drive page offers a folder"
offers 10 && fail "the Formatted drive page offers the desktop"
double_click element --tag 1 --text "E:"
answer_until "Oper: 3 " || fail "the Formatted drive scan did not start"
wait_log "DiskFileScanHandEnd end" 120 || fail "the scan did not end"

step "back to the start menu"
click window --top Kestrel --cls Button --id 1000
# Leaving found files asks first; the page comes then.
on_page() { ui element --tag 1 --text "E:" >/dev/null 2>&1; }
asked() { ui message --text "" >/dev/null 2>&1; }
left_results() { on_page || asked; }
wait_until "$E2E_WAIT" left_results || fail "Back did not leave the results"
if ! on_page; then
  click window --top Message --id 1
  where element --tag 1 --text "E:" >/dev/null || fail "Back did not lead to the device page"
fi
back_to_menu

step "Deleted files again"
open_page 1121
offers 7 || fail "after a Formatted drive scan the Deleted files page offers no folder"
offers 10 || fail "after a Formatted drive scan the Deleted files page offers no desktop"
shot "deleted_files_after_formatted"
alive || fail "the program ended"
step "done"
exit 0
