#!/usr/bin/env bash
# The file dialog belongs to the main window: while it is open a click on the main window's Scan
# button is taken by nobody (no "choose an image file first"), the dialog stays above the main
# window, a second "Disk image file" opens no second dialog, and leaving the program through the
# window manager's close and the quit question ends it with the dialog still open.
# Usage: modal_file_dialog.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=modal_file_dialog
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin
command -v xprop >/dev/null || fail "xprop is missing (scripts/setup.sh installs it)"

MAIN_TITLE="Kestrel Data Recovery"

# x_id TITLE: the X window of the program's shown top-level window with exactly that title.
x_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }

# stacked_above UPPER LOWER: the window manager stacks the window titled UPPER above LOWER.
stacked_above() {
  local upper lower list
  upper=$(x_id "$1") lower=$(x_id "$2")
  [[ -n $upper && -n $lower ]] || return 1
  list=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  python3 - "$list" "$upper" "$lower" <<'PY'
import sys
order = [int(w, 16) for w in sys.argv[1].split()]
upper, lower = int(sys.argv[2]), int(sys.argv[3])
sys.exit(0 if upper in order and lower in order and order.index(upper) > order.index(lower) else 1)
PY
}

# shown_dialogs TITLE: how many shown top-level windows have exactly that title.
shown_dialogs() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }

# main_disabled: the dump shows the main window disabled.
main_disabled() {
  awk -F'\t' -v t="$MAIN_TITLE" '$1 == "window" && $3 == "0" && $11 == t && $6 == "0" {found = 1} END {exit !found}' \
    "$WORK/ui.txt"
}

step "describe a machine without disks"
machine '{"disks":[],"drives":[]}'

step "start the program"
e2e_start_program

step "open the device panel"
click window --top Kestrel --cls Button --id 1121
click window --top Kestrel --cls Button --id 1127
wait_top "Message" || fail "no notice that no disk was found"
click window --top Message --id 2
wait_gone "Message" || fail "the notice did not close"

step "open the file dialog"
click element --tag 8
wait_top "Open" || fail "no file dialog"
wait_until "$E2E_WAIT" stacked_above "Open" "$MAIN_TITLE" || fail "the file dialog is not above the main window"
wait_until "$E2E_WAIT" main_disabled || fail "the main window is not disabled while the dialog is open"

step "click the main window's Scan button"
# The main window's button, where the dump shows it (the dialog does not cover it); the click
# is taken once the program has written its dump twice since.
click_disabled window --top Kestrel --cls Button --id 1001
if ui top "Message"; then
  fail "the main window took the click: $(awk -F'\t' '$1 == "message" {print $8}' "$WORK/ui.txt")"
fi
ui top "Open" || fail "the file dialog went away"
wait_until "$E2E_WAIT" stacked_above "Open" "$MAIN_TITLE" || fail "the file dialog went behind the main window"
main_disabled || fail "the main window is not disabled while the dialog is open"

step "a second click on the disk image file"
# The dialog, centred on the main window, covers the tile's middle: its icon, at the left, is
# still shown.
click_disabled element --tag 8 --atx 20 --aty 20
(($(shown_dialogs "Open") == 1)) || fail "$(shown_dialogs "Open") file dialogs are open"
wait_until "$E2E_WAIT" stacked_above "Open" "$MAIN_TITLE" || fail "the file dialog went behind the main window"

step "leave through the window manager's close"
wmctrl -c "$MAIN_TITLE" || fail "the window manager did not take the close"
wait_top "Message" || fail "no quit question"
ui message --text "quit" >/dev/null || fail "the box is not the quit question"
wait_until "$E2E_WAIT" stacked_above "Message" "Open" || fail "the quit question is not above the file dialog"
shot "quit question"
# Exit is the default answer: Enter takes it.
press Message Return
wait_until "$E2E_WAIT" ended || fail "the program did not end after Exit (the file dialog was open)"
wait "$KPID" 2>/dev/null
KPID=""
step "done"
exit 0
