# The end-to-end scenarios' shared steps: a virtual desktop (xdesktop.sh), the program
# started in a folder of its own on a described machine, windows waited for by title, controls
# clicked where the program's window dump says they are, a screenshot after every step, and a
# failure that names its step.
#
# A scenario sources this file after setting SCENARIO, KESTREL (the program), FIXTURES (the
# fixture images) and OUT (its screenshot folder), then calls e2e_begin.
#
# Waiting: every step waits for the state the next one needs (the window dump, the program's
# log, the X server's windows), never for a fixed time. A wait gives up after E2E_WAIT seconds
# at the least (a loaded machine takes many seconds for what takes a moment on a quiet one).
# Input: a click goes only to a control that is shown, enabled and on top, both in the dump and
# on the X server; keys go only where the X server gives the keyboard to the window meant; and
# after input the dump is read again only once the program has written it anew.
set -uo pipefail

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$E2E_DIR/xdesktop.sh"
UI="python3 $E2E_DIR/ui.py"
E2E_WAIT=${E2E_WAIT:-60}
STEP="start"
STEP_NO=0
E2E_PIDS=()
KPID=""
# The program's log (in the user's state folder that e2e_begin sets).
LOG=""
# A scenario that runs the program as another user puts the command that does so here.
E2E_RUN_AS=()

e2e_cleanup() {
  e2e_stop_program
  for p in "${E2E_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [[ -n ${WORK:-} ]] && rm -rf "$WORK"
}

fail() {
  echo "e2e $SCENARIO: step $STEP_NO '$STEP' failed: $*"
  [[ -n ${WORK:-} && -n $(cat "$WORK/why" 2>/dev/null) ]] && echo "last wait: $(cat "$WORK/why")"
  shot "failed" || true
  show_x_windows
  show_program_end
  if [[ -f $LOG ]]; then
    echo "--- last lines of the program's log"
    tail -25 "$LOG"
  fi
  [[ -f $WORK/ui.txt ]] && cp "$WORK/ui.txt" "$OUT/last_ui_dump.txt"
  exit 1
}

# The program's windows as the X server and the window manager hold them when a step failed:
# whether each is mapped, its state, and the whole window tree in the scenario's folder.
show_x_windows() {
  local id title
  xwininfo -root -tree >"$OUT/x_windows.txt" 2>&1 || return 0
  echo "--- the program's windows on the X server (whole tree: x_windows.txt)"
  while read -r id title; do
    echo "$id $title: $(xwininfo -id "$id" 2>/dev/null | sed -n 's/^ *Map State: //p')," \
      "$(xprop -id "$id" WM_STATE _NET_WM_STATE 2>/dev/null | tr -s '\n\t' '  ')"
  done < <(awk '/\("kestrel" / {t = $0; sub(/^[^"]*/, "", t); sub(/:? \(.*$/, "", t); print $1, t}' "$OUT/x_windows.txt")
}

# What the program said last, and how it ended when it crashed: a sanitizer's report whole, and
# the stacks of every thread from the core file the crash left (where the system's core pattern
# puts one in the working folder and gdb is there to read it).
show_program_end() {
  local out=$WORK/kestrel.out core first
  if [[ -s $out ]]; then
    first=$(grep -m1 -nE "ERROR: (Address|Leak|Thread)Sanitizer|runtime error:" "$out" | cut -d: -f1)
    if [[ -n $first ]]; then
      tail -n "+$((first > 5 ? first - 5 : 1))" "$out" | head -80
    else
      tail -5 "$out"
    fi
  fi
  for core in core "core.$KPID"; do
    [[ -f $core && $core -nt $WORK/program_started ]] || continue
    if command -v gdb >/dev/null; then
      echo "--- the program crashed: the stacks of its threads"
      gdb -batch -nx -ex "thread apply all bt 25" "$KESTREL" "$core" 2>/dev/null | grep -E "^(Thread |#)" | head -200
    fi
    rm -f "$core"
  done
}

# start_program: the program started in the background (its process in KPID), its output
# appended to kestrel.out, allowed to leave a core file when it crashes. A sanitizer build turns
# core files off as it starts unless told otherwise; a segmentation fault goes to the program's
# own crash handler rather than to the sanitizer, and the minidump that handler writes is
# deleted once its upload was tried: without the core such a crash would leave no trace.
start_program() {
  : >"$WORK/program_started"
  (
    ulimit -c unlimited 2>/dev/null
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}disable_coredump=0
    exec "${E2E_RUN_AS[@]}" "$KESTREL" >>"$WORK/kestrel.out" 2>&1
  ) &
  KPID=$!
}

# A screenshot of the whole screen into the scenario's folder, named by the step.
shot() {
  local name=${1:-$STEP}
  import -window root "$OUT/$(printf %02d "$STEP_NO")_${name// /_}.png" 2>/dev/null
}

# Starts a step: the previous one is pictured as it ended.
step() {
  ((STEP_NO > 0)) && shot
  STEP_NO=$((STEP_NO + 1))
  STEP=$1
  echo "step $STEP_NO: $STEP"
}

e2e_begin() {
  for tool in Xvfb openbox xdotool xwininfo wmctrl import python3; do
    command -v "$tool" >/dev/null || { echo "e2e $SCENARIO: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
  done
  [[ -x $KESTREL ]] || { echo "e2e $SCENARIO: no program at $KESTREL"; exit 1; }
  KESTREL=$(realpath "$KESTREL")
  FIXTURES=$(realpath "$FIXTURES")
  WORK=$(mktemp -d)
  LOG=$WORK/state/kestrel/Kestrel.log
  trap e2e_cleanup EXIT
  rm -rf "$OUT"
  mkdir -p "$OUT" "$WORK/prog"
  # The program's folder: the built program's files (a log, saved scans or other files an older
  # build left beside it stay out, so that scenarios running side by side share none).
  local f
  for f in "$(dirname "$KESTREL")"/*; do
    case $(basename "$f") in *.log | ScanSave | DataRecoveryTemp | ClonePath.txt | Registry | ProgramData) continue ;; esac
    ln -s "$f" "$WORK/prog/$(basename "$f")"
  done
  x_desktop_start "$WORK" 2>"$WORK/desktop"
  local status=$?
  E2E_PIDS+=("${X_DESKTOP_PIDS[@]}")
  ((status == 0)) || fail "$(cat "$WORK/desktop")"
  export KESTREL_REGISTRY_DIR=$WORK/registry XDG_RUNTIME_DIR=$WORK KESTREL_PROGRAM_DIR=$WORK/prog
  export KESTREL_MACHINE=$WORK/machine.json KESTREL_UI_DUMP=$WORK/ui.txt
  # The user's own folders: the log, saved scans and temporary copies go there.
  export XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache XDG_CONFIG_HOME=$WORK/config XDG_STATE_HOME=$WORK/state
  ui_server_start
}

# wait_until SECONDS COMMAND [ARGS...]: the command is run until it succeeds (its output
# dropped), for at least E2E_WAIT seconds; status 1 when it never did.
wait_until() {
  local end=$((SECONDS + $(patience "$1")))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS >= end)) && return 1
    sleep 0.1
  done
}

# patience [SECONDS]: how long a wait lasts: the seconds asked for, and E2E_WAIT at the least.
patience() {
  local s=${1:-$E2E_WAIT}
  s=${s%.*}
  ((${s:-0} < E2E_WAIT)) && s=$E2E_WAIT
  echo "$s"
}

# ui [--wait SECONDS] COMMAND ...: ui.py's answer on the scenario's dump, its waits stopped
# when the program has ended; why a command did not hold goes to $WORK/why (which a failure
# shows). The questions go to one ui.py process that serves the whole scenario (starting Python
# takes seconds on a loaded machine); each carries a number that its answer repeats, so that an
# answer left over by a question given up on is never taken for another's.
E2E_ASKED=0
ui() {
  local IFS=$'\x1f' id reply="" status out why
  if [[ -n ${E2E_UI_TO:-} ]]; then
    id=$BASHPID.$((++E2E_ASKED))
    if printf '%s\n' "$id${IFS}$WORK/ui.txt${IFS}--pid${IFS}${KPID}${IFS}$*" >&"$E2E_UI_TO" 2>/dev/null; then
      while read -r reply <&"$E2E_UI_FROM"; do
        [[ ${reply%%$'\x1f'*} == "$id" ]] && break
        reply=""
      done
    fi
  fi
  if [[ -z $reply ]]; then
    # Without the server (it has not started, or it is gone) ui.py answers by itself.
    IFS=$' \t\n'
    $UI "$WORK/ui.txt" --pid "$KPID" "$@" 2>"$WORK/why"
    return
  fi
  read -r _ status out why <<<"$reply"
  [[ -n $out ]] && printf '%s\n' "${out//$'\x1e'/$'\n'}"
  printf '%s\n' "$why" >"$WORK/why"
  return "$status"
}

# The server of ui()'s questions; its pipes are kept on descriptors of their own, which
# subshells (command substitutions) inherit.
ui_server_start() {
  coproc E2E_UI_SERVER { exec python3 "$E2E_DIR/ui.py" --serve 2>>"$WORK/ui_server.err"; }
  E2E_PIDS+=("$E2E_UI_SERVER_PID")
  exec {E2E_UI_TO}>&"${E2E_UI_SERVER[1]}" {E2E_UI_FROM}<&"${E2E_UI_SERVER[0]}"
}

# taken: the program has taken the input just sent: its dump has been written twice since (the
# dump is written when the program has no input waiting). Nothing is waited for when the
# program has ended.
taken() {
  ui --wait "$E2E_WAIT" fresh 2 >/dev/null || true
}

# Writes the machine description in one step (a reader never sees half of it).
machine() {
  printf '%s\n' "$1" >"$WORK/machine.json.part" && mv "$WORK/machine.json.part" "$WORK/machine.json"
}

e2e_start_program() {
  rm -f "$WORK/ui.txt"
  start_program
  wait_top "Kestrel" || fail "the main window did not appear"
  # The splash shows first and then places the main window at its size; the window takes
  # input as soon as it is shown there.
  where window --top Kestrel --depth 0 --minw 1000 >/dev/null || fail "the main window did not take its size"
}

# main_window_size W H: the program's main window made W by H pixels through the window
# manager, as a user drags its edge, and waited for until the program's dump says it took that
# size.
main_window_size() {
  local want_w=$1 want_h=$2 xid="" id w
  for id in $(xdotool search --onlyvisible --pid "$KPID" 2>/dev/null); do
    w=$(xwininfo -id "$id" 2>/dev/null | awk '/^  Width:/ {print $2}')
    [[ -n $w ]] && ((w >= 1000)) && { xid=$id; break; }
  done
  [[ -n $xid ]] || fail "no main window on the X server"
  xdotool windowsize "$xid" "$want_w" "$want_h"
  main_window_sized() {
    awk -F'\t' -v w="$1" -v h="$2" '$1 == "window" && $3 == "0" && index($11, "Kestrel") && $9 - $7 == w && $10 - $8 == h {ok = 1}
                                      END {exit !ok}' "$WORK/ui.txt"
  }
  wait_until "$E2E_WAIT" main_window_sized "$want_w" "$want_h" || fail "the main window did not take $want_w x $want_h"
  taken
}

e2e_stop_program() {
  [[ -z $KPID ]] && return 0
  if kill -0 "$KPID" 2>/dev/null; then
    kill "$KPID" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$KPID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$KPID" 2>/dev/null
  fi
  wait "$KPID" 2>/dev/null
  KPID=""
}

alive() { [[ -n $KPID ]] && kill -0 "$KPID" 2>/dev/null; }

# wait_top TITLE [SECONDS]: a top-level window whose text contains TITLE is shown (status 1
# when the program ends first).
wait_top() {
  ui --wait "$(patience "${2:-}")" top "$1"
}

# wait_gone TITLE [SECONDS]
wait_gone() {
  ui --wait "$(patience "${2:-}")" gone "$1"
}

# where KIND OPTIONS...: the centre of the first match, once the dump has one.
where() {
  ui --wait "$E2E_WAIT" "$@"
}

# aim KIND OPTIONS... [--atx DX --aty DY]: the pointer put on the first match once a click
# there reaches it (see ui.py aim); its "x y".
aim() {
  ui --wait "$E2E_WAIT" aim "$@"
}

# click KIND OPTIONS...: a left click at the centre of the match (or at --atx/--aty from its
# left and top edges), once it can take one.
click() {
  aim "$@" >/dev/null || fail "nothing to click: $*"
  xdotool click 1
  taken
}

# click_still KIND OPTIONS...: a left click on a match that stands still. Disks and mounts that
# come and go beside the scenario have the device page read the machine again (a box over the
# page meanwhile) and its tiles laid out anew: the match is clicked only once two fresh dumps
# show it at one place, the pointer is on it, and a dump written after the pointer came there
# still shows it there; else it is looked for again (for E2E_WAIT seconds at the least, or
# SECONDS given first as "--for SECONDS"; status 1 when it never stood still).
click_still() {
  local limit=""
  [[ $1 == --for ]] && { limit=$2; shift 2; }
  local end=$((SECONDS + ${limit:-$(patience)})) at again left
  while ((SECONDS < end)); do
    alive || break
    left=$((end - SECONDS > 5 ? end - SECONDS : 5))
    ui --wait "$left" settled "$@" >/dev/null || continue
    at=$(ui --wait "$left" aim "$@") || continue
    ui --wait "$left" fresh 1 >/dev/null || continue
    again=$(ui aim "$@") || continue
    [[ $again == "$at" ]] || continue
    xdotool click 1
    taken
    return 0
  done
  return 1
}

double_click() {
  aim "$@" >/dev/null || fail "nothing to double-click: $*"
  xdotool click --repeat 2 --delay 80 1
  taken
}

right_click() {
  aim "$@" >/dev/null || fail "nothing to right-click: $*"
  xdotool click 3
  taken
}

# click_disabled KIND OPTIONS...: a left click on a control that the program is expected to
# refuse because its window is disabled (a modal dialog's owner): the control is shown and on
# top, in the dump and on the X server, and its window may be disabled.
click_disabled() {
  aim "$@" --enabled any >/dev/null || fail "nothing to click: $*"
  xdotool click 1
  taken
}

# press TITLE KEY...: the keys, once the X server gives the keyboard to the program's window
# titled TITLE (with "": the front one) and that window is enabled.
press() {
  local title=$1
  shift
  ui --wait "$E2E_WAIT" keys "$title" || fail "the keyboard is not with '$title' for $*"
  xdotool key "$@"
  taken
}

# type_into KIND OPTIONS... -- TEXT: clicks the control, selects what it holds and deletes it,
# types, and waits until the dump shows the control holding the text (all of it typed again
# when it does not).
type_into() {
  local args=() text title="" i
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  text=$2
  for ((i = 1; i < ${#args[@]}; i++)); do [[ ${args[i - 1]} == --top ]] && title=${args[i]}; done
  for _ in 1 2 3; do
    click "${args[@]}"
    press "$title" ctrl+a BackSpace
    [[ -n $text ]] && xdotool type --delay 40 "$text"
    taken
    ui --wait "$E2E_WAIT" holds "$text" "${args[@]:1}" && return 0
  done
  fail "the typed text did not arrive in $*: $(cat "$WORK/why")"
}

# wait_log PATTERN [SECONDS]: a line of the program's log matches the extended pattern.
wait_log() {
  local end=$((SECONDS + $(patience "${2:-}")))
  until grep -Eq "$1" "$LOG" 2>/dev/null; do
    if ((SECONDS >= end)) || ! alive; then
      grep -Eq "$1" "$LOG" 2>/dev/null
      return
    fi
    sleep 0.1
  done
}

# answer_until PATTERN [SECONDS]: the program's question (a message box) is answered with its
# first button whenever one shows, until a line of the log matches the extended pattern
# (status 1 when none comes).
answer_until() {
  local end=$((SECONDS + $(patience "${2:-}")))
  until grep -Eq "$1" "$LOG" 2>/dev/null; do
    ui message --text "" >/dev/null && click window --top Message --id 1
    ((SECONDS >= end)) && return 1
    alive || return 1
    sleep 0.1
  done
}

# ended: the program is no longer running.
ended() { ! alive; }

# exit_program: Exit from the main window, the exit question answered, the program waited for.
exit_program() {
  click window --top Kestrel --depth 1 --id 10024
  where message --text "quit" >/dev/null || fail "no exit question"
  click window --top Message --id 1
  wait_until "$E2E_WAIT" ended || fail "the program did not end"
  KPID=""
}

# scanned_mib: the MiB the progress panel says were scanned ("Scanned: N MB / M MB ...").
scanned_mib() {
  ui text --top Kestrel --cls Static --text " MB / " | sed -n 's/^[^0-9]*\([0-9][0-9]*\) MB \/ .*/\1/p'
}

# scanned_past MIB: the progress panel says the scan has read MIB MiB or more.
scanned_past() {
  local mib
  mib=$(scanned_mib)
  [[ -n $mib ]] && ((mib >= $1))
}

# pause_scan: the progress panel's pause button clicked until it says the scan is paused, and
# what the scan found before the pause shown once the folder tree stands still.
pause_scan() {
  local before
  before=$(ui text --top Kestrel --cls Button --id 1105)
  click window --top Kestrel --cls Button --id 1105
  pause_changed() { [[ $(ui text --top Kestrel --cls Button --id 1105) != "$before" ]]; }
  wait_until "$E2E_WAIT" pause_changed || fail "the pause button did not change"
  ui --wait "$E2E_WAIT" settled item >/dev/null || fail "the folder tree does not stand still"
}

# ntfs_drive_machine: the machine has one disk, the NTFS fixture, and its drive E:. File
# systems of 64 MiB and less are not named in the device list, so the image is grown (sparse).
ntfs_drive_machine() {
  [[ -f $FIXTURES/ntfs_small.img && -f $FIXTURES/ntfs_small.manifest ]] || fail "no NTFS fixture in $FIXTURES"
  cp --sparse=always "$FIXTURES/ntfs_small.img" "$WORK/ntfs.img"
  truncate -s 96M "$WORK/ntfs.img"
  machine '{"disks":[{"image":"'$WORK/ntfs.img'","model":"Fixture NTFS","bus":"sata"}],
            "drives":[{"letter":"E","image":"'$WORK/ntfs.img'"}]}'
}

# scan_drive_e MODE_BUTTON: the recovery mode chosen, drive E: started (its question answered
# when the edition asks one), and the scan waited for to its end.
scan_drive_e() {
  click window --top Kestrel --cls Button --id "$1"
  click window --top Kestrel --cls Button --id 1127
  double_click element --tag 1 --text "E:"
  answer_until "Oper: " || fail "the scan did not start"
  wait_log "DiskFileScanHandEnd end" 120 || fail "the scan did not end"
}

# show_details: the details view's button (1113) clicked until the details list (1003) shows.
# Just after a scan the results view may still be set up (a slow build takes seconds for it),
# and setting it up chooses its view again, which undoes a click that came before; the button is
# clicked again only while the list is not shown.
show_details() {
  for _ in 1 2 3; do
    ui --wait "$E2E_WAIT" settled item >/dev/null || fail "the tree's items do not stand still"
    click window --top Kestrel --id 1113
    ui --wait 20 window --top Kestrel --id 1003 >/dev/null && return 0
  done
  fail "no details list"
}

# summary_counts N: the selection summary (1050) reads "Files selected: N, ...".
summary_counts() { ui text --top Kestrel --id 1050 | grep -q "^Files selected: $1,"; }

# check_tree_item TEXT N: the box of the first tree item whose label contains TEXT is clicked
# until the summary counts N files. The tree may still be laid out again just after a scan
# (roots added, a branch opened): the box is clicked once the tree's items stand still, where
# the dump shows it, and again only while the summary shows that the last click did not take.
check_tree_item() {
  local text=$1 want=$2 before
  for _ in 1 2 3; do
    ui --wait "$E2E_WAIT" settled item >/dev/null || fail "the tree's items do not stand still"
    before=$(ui text --top Kestrel --id 1050)
    # The check box is the 16-pixel state picture just before the item's 16-pixel icon.
    click item --text "$text" --atx -24
    wait_until "$E2E_WAIT" summary_counts "$want" && return 0
    [[ $(ui text --top Kestrel --id 1050) == "$before" ]] ||
      fail "the summary counts other files than $want: $(ui text --top Kestrel --id 1050)"
  done
  fail "the summary does not count $want files: $(ui text --top Kestrel --id 1050)"
}

# recover_into FOLDER: the recovery options (already asked for) get the folder, and the copy is
# waited for to its finish box.
recover_into() {
  wait_top "Recover files" || fail "no recovery options"
  mkdir -p "$1"
  type_into window --top "Recover files" --id 1028 -- "$1"
  click window --top "Recover files" --id 1
  wait_top "Recovery finished" 120 || fail "the recovery did not finish"
}

# manifest_deleted_recovered MANIFEST DIR: every deleted file the manifest lists lies under DIR
# at its own path (below its volume's folder) with the manifest's SHA-256; prints a line a file.
manifest_deleted_recovered() {
  python3 - "$1" "$2" <<'PY'
import hashlib, json, os, sys
want = [e for e in map(json.loads, open(sys.argv[1])) if e["deleted"] and not e["dir"]]
got = {}
for root, _, files in os.walk(sys.argv[2]):
    for f in files:
        got.setdefault(f, []).append(os.path.join(root, f))
bad = 0
for e in want:
    places = [p for p in got.get(os.path.basename(e["path"]), []) if p.endswith(e["path"])]
    ok = any(hashlib.sha256(open(p, "rb").read()).hexdigest() == e["sha256"] for p in places)
    print(("ok   " if ok else "BAD  ") + e["path"])
    bad += not ok
sys.exit(1 if bad else 0)
PY
}

# recover_deleted_and_compare [FOLDER]: the NTFS fixture's deleted files, checked in the folder
# tree, recovered into FOLDER (default $WORK/out) and compared with the manifest byte for byte.
recover_deleted_and_compare() {
  local into=${1:-$WORK/out}
  step "check the deleted files"
  check_tree_item "Deleted files" "$(grep '"deleted":true' "$FIXTURES/ntfs_small.manifest" | grep -c '"dir":false')"

  step "recover into a folder"
  click window --top Kestrel --id 1011
  recover_into "$into"

  step "compare with the manifest"
  manifest_deleted_recovered "$FIXTURES/ntfs_small.manifest" "$into" || fail "recovered files differ from the manifest"
  # Each volume's folder is named as the tree names the volume, with no number before it.
  local numbered
  numbered=$(find "$into" -mindepth 2 -maxdepth 2 -type d -name '[0-9][0-9] *' -print -quit)
  [[ -z $numbered ]] || fail "a volume's folder begins with a number: $numbered"
}

# Scenarios on the machine as it is (no description): image files on loop devices, mounted
# through the real drivers. Such a scenario calls e2e_own_mounts "TOOL..." "$@" before anything
# else and e2e_begin_own_mounts in place of e2e_begin. It runs again in a mount namespace of
# its own, so that the program's mount table is the scenario's and nothing stays mounted; where
# a tool, root, loop devices, FUSE or mount namespaces are missing, it says so and passes.
e2e_own_mounts() {
  local tools=$1 tool
  shift
  PATH=$PATH:/sbin:/usr/sbin
  [[ -n ${E2E_OWN_MOUNTS:-} ]] && return 0
  for tool in unshare losetup $tools; do
    if ! command -v "$tool" >/dev/null; then
      echo "e2e $SCENARIO: $tool is missing; nothing to do"
      exit 0
    fi
  done
  if [[ $(id -u) != 0 || ! -e /dev/fuse || -z $(losetup -f 2>/dev/null) ]] ||
    ! unshare -m --propagation private true 2>/dev/null; then
    echo "e2e $SCENARIO: no root, loop devices, FUSE or mount namespace here; nothing to do"
    exit 0
  fi
  E2E_OWN_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
}

# The loop devices taken and the folders mounted (a mount made is added to MOUNTS).
LOOPS=()
MOUNTS=()
# release_mounts: every mount undone (lazily when it is still busy), every loop device freed.
release_mounts() {
  local m l
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  MOUNTS=()
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null; done
  LOOPS=()
}

e2e_begin_own_mounts() {
  e2e_begin
  trap 'e2e_stop_program; release_mounts; e2e_cleanup' EXIT
  # The machine as it is: its block devices and its mount table.
  unset KESTREL_MACHINE
}

# attach IMAGE VAR: the image on the next free loop device, whose name goes to VAR.
attach() {
  local l
  l=$(losetup -f --show "$1") || return 1
  LOOPS+=("$l")
  printf -v "$2" '%s' "$l"
}

# pixel X Y: the colour of the screen there, as "RRGGBB".
pixel() {
  import -window root "$WORK/pixel.png" 2>/dev/null && convert "$WORK/pixel.png" -format "%[hex:p{$1,$2}]" info: 2>/dev/null
}

