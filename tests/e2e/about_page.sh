#!/usr/bin/env bash
# About as a user meets it: "About us" in the help menu shows the service library's About page
# in a web-page dialog of 755 by 480; its copy control puts the program's name, version and
# edition on the clipboard (read back by another X program), and its close control takes the
# dialog away and gives the main window back. When the service library gives no address, the
# program's own About box shows instead.
# Usage: about_page.sh KESTREL FIXTURE_DIR OUT_DIR
SCENARIO=about_page
KESTREL=$1
FIXTURES=$2
OUT=$3
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin
command -v xclip >/dev/null || fail "xclip is missing (scripts/setup.sh installs it)"

# web_view_size: "WIDTHxHEIGHT" of the shown web view (the dialog has no frame: the view fills it).
web_view_size() {
  awk -F'\t' '$1 == "window" && $4 == "KestrelWebView" {print $9 - $7 "x" $10 - $8; exit}' "$WORK/ui.txt"
}
no_web_view() { ! grep -q $'\tKestrelWebView\t' "$WORK/ui.txt"; }
clipboard_says() { xclip -o -selection clipboard 2>/dev/null | grep -q "$1"; }

step "describe a machine without disks"
machine '{"disks":[],"drives":[]}'
# The service library's answers: none yet, so it names the program's own About page.
export KESTREL_SERVICE_ANSWERS=$WORK/answers.txt

step "start the program"
e2e_start_program

step "About us from the help menu"
click window --top Kestrel --id 1010
click menuitem --id 1136
where element --text "Copy" >/dev/null || fail "no About page with a copy control"
[[ $(web_view_size) == 755x480 ]] || fail "the About page is $(web_view_size), not 755x480"

step "copy"
click element --text "Copy"
wait_until "$E2E_WAIT" clipboard_says "Version: 9.0.5" || fail "the clipboard holds '$(xclip -o -selection clipboard 2>&1)'"
echo "clipboard: $(xclip -o -selection clipboard | tr '\n' '|')"

step "close"
click element --text "Close"
wait_until "$E2E_WAIT" no_web_view || fail "the About page did not close"
ui --wait "$E2E_WAIT" keys Kestrel || fail "the main window did not come back"

step "without a page: the own About box"
printf 'page.default=\n' >"$WORK/answers.txt"
click window --top Kestrel --id 1010
click menuitem --id 1136
wait_top "About" || fail "no About box"
no_web_view || fail "a web page showed without an address"
where window --top About --id 1002 --text "9.0.5" >/dev/null || fail "the About box does not say the version"
click window --top About --id 1
wait_gone "About" || fail "the About box did not close"

step "exit"
exit_program
