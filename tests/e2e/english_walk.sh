#!/usr/bin/env bash
# The English edition walked through its windows with real input: the start menu with each of
# its six modes, the right-click and help menus, About, the support box (where the edition has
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
  sleep 0.6
  python3 - "$WORK/ui.txt" "$FIXTURES/ntfs_small.manifest" <<'PY' || fail "$1 shows Chinese, Japanese or Korean text"
import json, re, sys
cjk = re.compile("[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\ufe30-\ufe4f\uff00-\uffef]")
names = set()
for e in map(json.loads, open(sys.argv[2], encoding="utf-8")):
    names.update(p for p in e["path"].split("/") if cjk.search(p))
bad, lines = [], open(sys.argv[1], encoding="utf-8", errors="replace").read().splitlines()
for l in lines:
    text = l.split("\t")[-1]
    for n in names:
        text = text.replace(n, "")
        for k in range(len(n) - 1, 5, -1):
            text = text.replace(n[:k], "")
    if cjk.search(text):
        bad.append(l)
for l in bad:
    print("  " + l.split("\t")[0] + ": " + l.split("\t")[-1])
print(f"{len(lines)} dump lines, {len(bad)} with CJK text")
sys.exit(1 if bad else 0)
PY
}

# press_away TITLE ID: the button of a top-level window clicked, and the window waited out.
press_away() {
  click window --top "$1" --id "$2"
  wait_gone "$1" 10 || fail "'$1' did not close"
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
# The banner of the main window, left of its buttons. The window manager may have placed the
# window after the dump was written: the click is tried again at the dump's newer place.
opened=""
for _ in 1 2 3; do
  read -r mleft mtop _ _ < <(awk -F'\t' '$1 == "window" && $3 == "0" && index($11, "Kestrel") {print $7, $8; exit}' "$WORK/ui.txt")
  xdotool mousemove $((mleft + 500)) $((mtop + 40)) sleep 0.15 click 3
  for _ in $(seq 30); do
    $UI "$WORK/ui.txt" menuitem --id 1156 >/dev/null && { opened=1; break; }
    sleep 0.1
  done
  [[ -n $opened ]] && break
  xdotool key Escape
  sleep 0.5
done
[[ -n $opened ]] || fail "no right-click menu with its help entries"
no_cjk "the right-click menu"
shot "right-click menu"
xdotool key Escape
for _ in $(seq 50); do $UI "$WORK/ui.txt" menuitem --id 1156 >/dev/null || break; sleep 0.1; done

step "the help menu"
click window --top Kestrel --id 1010
where menuitem --id 1136 >/dev/null || fail "no help menu with About"
no_cjk "the help menu"
shot "help menu"

step "About"
click menuitem --id 1136
wait_top "About" 10 || fail "no About box"
no_cjk "the About box"
shot "about"
press_away About 1

# The support box opens from the service button where the edition shows one (the shipped
# edition does not; the headless walk opens the box itself).
if $UI "$WORK/ui.txt" window --top Kestrel --depth 1 --id 1011 >/dev/null; then
  step "the support box"
  click window --top Kestrel --depth 1 --id 1011
  wait_top "Free support" 10 || fail "no support box"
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
click window --top Kestrel --id 1103
wait_top "Message" 10 || fail "no notice about the scan settings"
no_cjk "the scan settings notice"
shot "settings notice"
click window --top Message --cls Button
wait_gone "Message" 10 || fail "the notice did not close"

step "the scan settings"
double_click element --tag 1 --text "E:"
for _ in $(seq 100); do
  $UI "$WORK/ui.txt" window --top "Scan settings" --id 1068 >/dev/null && break
  # The edition asks whether to scan the drive now: yes.
  if $UI "$WORK/ui.txt" message --text "" >/dev/null; then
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
for category in Documents Photos Images Audio Videos Archives "Other files"; do
  read -r left top _ bottom < <(awk -F'\t' -v t="$category" '$1 == "item" && index($8, t) == 1 {print $4, $5, $6, $7; exit}' "$WORK/ui.txt")
  [[ -n ${left:-} ]] || fail "no category '$category' in the tree"
  before=$($UI "$WORK/ui.txt" count item --top "Scan settings")
  # The expand button lies left of the item's check box.
  xdotool mousemove $((left - 27)) $(((top + bottom) / 2)) sleep 0.15 click 1
  for _ in $(seq 30); do
    (($($UI "$WORK/ui.txt" count item --top "Scan settings") > before)) && break
    sleep 0.2
  done
  (($($UI "$WORK/ui.txt" count item --top "Scan settings") > before)) || fail "the category '$category' did not open"
  no_cjk "the file types of '$category'"
  shot "types of $category"
  xdotool mousemove $((left - 27)) $(((top + bottom) / 2)) sleep 0.15 click 1
  sleep 0.6
done
click window --top "Scan settings" --id 1

step "scan to its end"
wait_log "DiskFileScanHandEnd end" 120 || fail "the scan did not end"
where item --text "Deleted files" >/dev/null || fail "the folder tree shows no deleted files"
no_cjk "the results"

step "the details list"
click window --top Kestrel --id 1113
click item --text "Existing files"
where row --top Kestrel --exact "frag.bin" >/dev/null || fail "frag.bin is not in the drive's root"
no_cjk "the details list"

step "the search dialog"
click window --top Kestrel --id 1109
wait_top "Search" 10 || fail "no search dialog"
no_cjk "the search dialog"
shot "search"
press_away Search 2

step "the row's menu and the rename dialog"
at=$(where row --top Kestrel --exact "frag.bin") || fail "no row frag.bin"
# shellcheck disable=SC2086
xdotool mousemove $at sleep 0.15 click 3
where menuitem --id 1232 >/dev/null || fail "no context menu"
no_cjk "the row's menu"
shot "row menu"
click menuitem --id 1232
wait_top "Rename" 10 || fail "no rename dialog"
no_cjk "the rename dialog"
shot "rename"
press_away Rename 2

step "the preview"
at=$(where row --top Kestrel --exact "frag.bin") || fail "no row frag.bin"
# shellcheck disable=SC2086
xdotool mousemove $at sleep 0.15 click 3
click menuitem --id 1238
wait_top "Preview" 10 || fail "no preview"
sleep 1.5
no_cjk "the preview"
shot "preview"
click window --top Preview --id 1116
wait_gone "Preview" 10 || fail "the preview did not close"

step "the recovery options"
check_tree_item "Deleted files" "$(grep '"deleted":true' "$FIXTURES/ntfs_small.manifest" | grep -c '"dir":false')"
click window --top Kestrel --id 1011
wait_top "Preparing" 10 || fail "no recovery options"
no_cjk "the recovery options"

step "the advanced options"
click window --top Preparing --id 3
if wait_top "Message" 5; then
  no_cjk "the advice on the advanced options"
  shot "advice"
  click window --top Message --id 2
  wait_gone "Message" 10 || fail "the advice did not close"
fi
no_cjk "the advanced recovery options"

step "recover"
mkdir -p "$WORK/out"
type_into window --top Preparing --id 1028 -- "$WORK/out"
click window --top Preparing --id 1
wait_top "Recovery finished" 60 || fail "the recovery did not finish"
no_cjk "the recovery's end"
shot "recovered"
step "done"
exit 0
