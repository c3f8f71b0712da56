#!/usr/bin/env bash
# The English edition walked through its windows with real input: the start menu with each of
# its six modes, the right-click and help menus, the About page, the support box (where the edition has
# its button), the device selection, the scan settings with every category of their file-type
# tree opened, the results with their search, rename and preview dialogs, the recovery options
# with their advanced part, and the box that says the recovery is done. After every step the
# program's window dump (window texts, list rows, tree items, menu items, device-panel elements,
# message texts) must hold no Chinese, Japanese or Korean character, and a screenshot of the
# screen is kept.
# Usage: english_walk.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=english_walk
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin

# no_cjk WHAT: the dump (written four times a second) is read again once it is fresh, and
# every text in it is English. The names of the fixture's own files are the user's data, not
# the program's texts: they are taken out first, whole or cut short as a narrow column shows
# them.
no_cjk() {
  taken
  ui nocjk "$FIXTURES/ntfs_small.manifest" || fail "$1 shows Chinese, Japanese or Korean text"
}

# press_away TITLE ID: the button of a top-level window clicked, and the window waited out.
press_away() {
  click window --top "$1" --id "$2"
  wait_gone "$1" || fail "'$1' did not close"
}

step "describe the machine"
ntfs_drive_machine

step "start the program"
e2e_start_program
no_cjk "the start menu"

step "each recovery mode"
for tab in 1120 1121 1122 1123 1124 1125; do
  click window --top Kestrel --cls Button --id $tab
  no_cjk "the start menu's mode $tab"
  shot "mode $tab"
done

step "the right-click menu"
# The banner of the main window, left of its buttons, clicked where the X server has the window.
right_click window --top Kestrel --depth 0 --atx 500 --aty 40
where menuitem --id 1136 >/dev/null || fail "no right-click menu with About"
# The shipped edition's help pages are placeholder addresses: their entries are not offered.
! ui menuitem --id 1156 >/dev/null || fail "the right-click menu offers a help page that leads nowhere"
no_cjk "the right-click menu"
shot "right-click menu"
press Kestrel Escape
menu_gone() { ! ui menuitem --id 1136; }
wait_until "$E2E_WAIT" menu_gone || fail "Esc did not close the right-click menu"

step "the help menu"
click window --top Kestrel --id 1010
where menuitem --id 1136 >/dev/null || fail "no help menu with About"
no_cjk "the help menu"
shot "help menu"

step "About"
# The service library's About page, in the web-page dialog; its controls are in the dump.
click menuitem --id 1136
where element --text "Close" >/dev/null || fail "no About page"
no_cjk "the About page"
shot "about"
click element --text "Close"
about_gone() { ! grep -q $'\tKestrelWebView\t' "$WORK/ui.txt"; }
wait_until "$E2E_WAIT" about_gone || fail "the About page did not close"

# The support box opens from the service button where the edition shows one (the shipped
# edition does not; the headless walk opens the box itself).
if ui window --top Kestrel --depth 1 --id 1011 >/dev/null; then
  step "the support box"
  click window --top Kestrel --depth 1 --id 1011
  wait_top "Free support" || fail "no support box"
  no_cjk "the support box"
  shot "support"
  press_away "Free support" 2
fi

step "the device selection"
click window --top Kestrel --cls Button --id 1122
click window --top Kestrel --cls Button --id 1127
where element --text "E:" >/dev/null || fail "drive E: is not listed"
no_cjk "the device selection"

step "ask for the scan settings"
# The tick box says what it now means in the help line below the list, not in a box.
click window --top Kestrel --id 1103
where window --top Kestrel --id 1110 --text "scan settings will be shown" >/dev/null ||
  fail "no help line about the scan settings"
! ui top "Message" || fail "the tick box opened a message box"
no_cjk "the scan settings note"
shot "settings note"

step "the scan settings"
double_click element --tag 1 --text "E:"
end=$((SECONDS + E2E_WAIT))
until ui window --top "Scan settings" --id 1068 >/dev/null || ((SECONDS >= end)); do
  # The edition asks whether to scan the drive now: yes.
  if ui message --text "" >/dev/null; then
    no_cjk "the question before the scan"
    click window --top Message --id 1
  fi
  sleep 0.1
done
where window --top "Scan settings" --id 1068 >/dev/null || fail "no scan settings"
no_cjk "the scan settings' first page"
shot "settings general"
click window --top "Scan settings" --id 1068
where item --text "Photos" >/dev/null || fail "no file-type tree"
no_cjk "the file-type tree"
shot "settings files"
# Each category opened in turn: the types under it (as many as the tree shows) are English
# too. The category is closed again so that the next one stays where the dump says.
settings_items() { ui count item --top "Scan settings"; }
items_more_than() { (($(settings_items) > $1)); }
items_are() { (($(settings_items) == $1)); }
for category in Documents Photos Images Audio Videos Archives "Other files"; do
  where item --top "Scan settings" --prefix "$category" >/dev/null || fail "no category '$category' in the tree"
  before=$(settings_items)
  # The expand button lies left of the item's check box.
  click item --top "Scan settings" --prefix "$category" --atx -27
  wait_until "$E2E_WAIT" items_more_than "$before" || fail "the category '$category' did not open"
  no_cjk "the file types of '$category'"
  shot "types of $category"
  click item --top "Scan settings" --prefix "$category" --atx -27
  wait_until "$E2E_WAIT" items_are "$before" || fail "the category '$category' did not close"
done
click window --top "Scan settings" --id 1

step "scan to its end"
wait_log "DiskFileScanHandEnd end" 300 || fail "the scan did not end"
where item --text "Deleted files" >/dev/null || fail "the folder tree shows no deleted files"
no_cjk "the results"

step "the details list"
click window --top Kestrel --id 1113
click item --text "Existing files"
where row --top Kestrel --exact "frag.bin" >/dev/null || fail "frag.bin is not in the drive's root"
no_cjk "the details list"

step "the search dialog"
click window --top Kestrel --id 1109
wait_top "Search" || fail "no search dialog"
no_cjk "the search dialog"
shot "search"
press_away Search 2

step "the row's menu and the rename dialog"
where row --top Kestrel --exact "frag.bin" >/dev/null || fail "no row frag.bin"
right_click row --top Kestrel --exact "frag.bin"
where menuitem --id 1232 >/dev/null || fail "no context menu"
no_cjk "the row's menu"
shot "row menu"
click menuitem --id 1232
wait_top "Rename" || fail "no rename dialog"
no_cjk "the rename dialog"
shot "rename"
press_away Rename 2

step "the preview"
where row --top Kestrel --exact "frag.bin" >/dev/null || fail "no row frag.bin"
right_click row --top Kestrel --exact "frag.bin"
click menuitem --id 1238
wait_top "Preview" || fail "no preview"
# The preview's pane (its text, or its picture) shows once the preview's reader has the file.
pane_shown() { ui window --top Preview --id 1114 || ui window --top Preview --id 1046; }
wait_until "$E2E_WAIT" pane_shown || fail "the preview shows nothing of the file"
no_cjk "the preview"
shot "preview"
click window --top Preview --id 1116
wait_gone "Preview" || fail "the preview did not close"

step "the recovery options"
check_tree_item "Deleted files" "$(grep '"deleted":true' "$FIXTURES/ntfs_small.manifest" | grep -c '"dir":false')"
click window --top Kestrel --id 1011
wait_top "Recover files" || fail "no recovery options"
no_cjk "the recovery options"

step "the advanced options"
before=$(ui text --top "Recover files" --id 3)
click window --top "Recover files" --id 3
# The program gives its advice first (when the edition has it), and shows the options after.
advice_or_shown() { ui top "Message" || [[ $(ui text --top "Recover files" --id 3) != "$before" ]]; }
wait_until "$E2E_WAIT" advice_or_shown || fail "the advanced options did not open"
if ui top "Message"; then
  no_cjk "the advice on the advanced options"
  shot "advice"
  click window --top Message --id 2
  wait_gone "Message" || fail "the advice did not close"
fi
no_cjk "the advanced recovery options"

step "recover"
mkdir -p "$WORK/out"
type_into window --top "Recover files" --id 1028 -- "$WORK/out"
click window --top "Recover files" --id 1
wait_top "Recovery finished" 120 || fail "the recovery did not finish"
no_cjk "the recovery's end"
shot "recovered"
step "done"
exit 0
