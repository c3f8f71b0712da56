# The end-to-end scenarios' shared steps: a virtual X server with a window manager, the program
# started in a folder of its own on a described machine, windows waited for by title, controls
# clicked where the program's window dump says they are, a screenshot after every step, and a
# failure that names its step.
#
# A scenario sources this file after setting SCENARIO, KESTREL (the program), FIXTURES (the
# fixture images) and OUT (its screenshot folder), then calls e2e_begin.
set -uo pipefail

E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
UI="python3 $E2E_DIR/ui.py"
STEP="start"
STEP_NO=0
E2E_PIDS=()
KPID=""

e2e_cleanup() {
  e2e_stop_program
  for p in "${E2E_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  [[ -n ${WORK:-} ]] && rm -rf "$WORK"
}

fail() {
  echo "e2e $SCENARIO: step $STEP_NO '$STEP' failed: $*"
  shot "failed" || true
  [[ -s $WORK/kestrel.out ]] && tail -5 "$WORK/kestrel.out"
  if [[ -f $WORK/prog/Kestrel.log ]]; then
    echo "--- last lines of the program's log"
    tail -25 "$WORK/prog/Kestrel.log"
  fi
  [[ -f $WORK/ui.txt ]] && cp "$WORK/ui.txt" "$OUT/last_ui_dump.txt"
  exit 1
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
  for tool in Xvfb openbox xdotool xwininfo import python3; do
    command -v "$tool" >/dev/null || { echo "e2e $SCENARIO: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
  done
  [[ -x $KESTREL ]] || { echo "e2e $SCENARIO: no program at $KESTREL"; exit 1; }
  KESTREL=$(realpath "$KESTREL")
  FIXTURES=$(realpath "$FIXTURES")
  WORK=$(mktemp -d)
  trap e2e_cleanup EXIT
  rm -rf "$OUT"
  mkdir -p "$OUT" "$WORK/prog"
  # The program's folder: the built program's files, and its own log and saved scans.
  local f
  for f in "$(dirname "$KESTREL")"/*; do
    case $(basename "$f") in *.log | ScanSave) continue ;; esac
    ln -s "$f" "$WORK/prog/$(basename "$f")"
  done
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
  E2E_PIDS+=($!)
  for _ in $(seq 600); do [[ -s $WORK/display ]] && break; sleep 0.1; done
  [[ -s $WORK/display ]] || fail "the X server did not start"
  export DISPLAY=:$(tr -d '[:space:]' <"$WORK/display")
  for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >"$WORK/openbox.log" 2>&1 &
  E2E_PIDS+=($!)
  sleep 0.5
  export KESTREL_REGISTRY_DIR=$WORK/registry XDG_RUNTIME_DIR=$WORK KESTREL_PROGRAM_DIR=$WORK/prog
  export KESTREL_MACHINE=$WORK/machine.json KESTREL_UI_DUMP=$WORK/ui.txt
}

# Writes the machine description in one step (a reader never sees half of it).
machine() {
  printf '%s\n' "$1" >"$WORK/machine.json.part" && mv "$WORK/machine.json.part" "$WORK/machine.json"
}

e2e_start_program() {
  rm -f "$WORK/ui.txt"
  "$KESTREL" >>"$WORK/kestrel.out" 2>&1 &
  KPID=$!
  wait_top "Kestrel" 30 || fail "the main window did not appear"
  # The splash shows first and then places the main window at its size; the window takes
  # input as soon as it is shown there.
  where window --top Kestrel --depth 0 --minw 1000 >/dev/null || fail "the main window did not take its size"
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

# wait_top TITLE [SECONDS]: a top-level window whose text contains TITLE is shown.
wait_top() {
  local n=$(( ${2:-20} * 10 ))
  for _ in $(seq "$n"); do
    $UI "$WORK/ui.txt" top "$1" && return 0
    alive || return 1
    sleep 0.1
  done
  return 1
}

# wait_gone TITLE [SECONDS]
wait_gone() {
  local n=$(( ${2:-20} * 10 ))
  for _ in $(seq "$n"); do
    $UI "$WORK/ui.txt" top "$1" || return 0
    sleep 0.1
  done
  return 1
}

# where KIND OPTIONS...: the centre of the first match, waited for up to 10 s.
where() {
  local at
  for _ in $(seq 100); do
    at=$($UI "$WORK/ui.txt" "$@") && { echo "$at"; return 0; }
    sleep 0.1
  done
  return 1
}

# click KIND OPTIONS...: a left click at the centre of the match.
click() {
  local at
  at=$(where "$@") || fail "nothing to click: $*"
  # shellcheck disable=SC2086
  xdotool mousemove $at sleep 0.15 click 1
  sleep 0.4
}

double_click() {
  local at
  at=$(where "$@") || fail "nothing to double-click: $*"
  # shellcheck disable=SC2086
  xdotool mousemove $at sleep 0.15 click --repeat 2 --delay 80 1
  sleep 0.4
}

# type_into KIND OPTIONS... -- TEXT: clicks the control, selects what it holds, types.
type_into() {
  local args=() text
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  text=$2
  click "${args[@]}"
  xdotool key ctrl+a
  xdotool type --delay 40 "$text"
  sleep 0.3
}

# wait_log PATTERN [SECONDS]: a line of the program's log matches the extended pattern.
wait_log() {
  local n=$(( ${2:-30} * 10 ))
  for _ in $(seq "$n"); do
    grep -Eq "$1" "$WORK/prog/Kestrel.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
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
  for _ in $(seq 30); do
    $UI "$WORK/ui.txt" message --text "" >/dev/null && { click window --top Message --id 1; break; }
    grep -q "Oper: " "$WORK/prog/Kestrel.log" 2>/dev/null && break
    sleep 0.1
  done
  wait_log "DiskFileScanHandEnd end" 60 || fail "the scan did not end"
}

# summary_counts N: the selection summary (1050) reads "Files selected: N, ...".
summary_counts() { $UI "$WORK/ui.txt" text --top Kestrel --id 1050 | grep -q "^Files selected: $1,"; }

# check_tree_item TEXT N: the box of the first tree item whose label contains TEXT is clicked
# until the summary counts N files. The tree may still be laid out again just after a scan
# (roots added, a branch opened): the box is clicked where the latest dump shows it, and again
# only while the summary shows that the last click did not take.
check_tree_item() {
  local text=$1 want=$2 left top bottom
  for _ in 1 2 3; do
    sleep 1
    # The check box is the 16-pixel state picture just before the item's 16-pixel icon.
    read -r left top _ bottom < <(awk -F'\t' -v t="$text" '$1 == "item" && index($8, t) {print $4, $5, $6, $7; exit}' "$WORK/ui.txt")
    [[ -n ${left:-} ]] || fail "no tree item '$text'"
    xdotool mousemove $((left - 24)) $(((top + bottom) / 2)) sleep 0.15 click 1
    for _ in $(seq 50); do summary_counts "$want" && break; sleep 0.1; done
    summary_counts "$want" && return 0
  done
  fail "the summary does not count $want files: $($UI "$WORK/ui.txt" text --top Kestrel --id 1050)"
}

# recover_into FOLDER: the recovery options (already asked for) get the folder, and the copy is
# waited for to its finish box.
recover_into() {
  wait_top "Preparing" 10 || fail "no recovery options"
  mkdir -p "$1"
  type_into window --top Preparing --id 1028 -- "$1"
  click window --top Preparing --id 1
  wait_top "Recovery finished" 60 || fail "the recovery did not finish"
}

# recover_deleted_and_compare: the NTFS fixture's deleted files, checked in the folder tree,
# recovered into $WORK/out and compared with the manifest byte for byte.
recover_deleted_and_compare() {
  step "check the deleted files"
  check_tree_item "Deleted files" "$(grep '"deleted":true' "$FIXTURES/ntfs_small.manifest" | grep -c '"dir":false')"

  step "recover into a folder"
  click window --top Kestrel --id 1011
  recover_into "$WORK/out"

  step "compare with the manifest"
  python3 - "$FIXTURES/ntfs_small.manifest" "$WORK/out" <<'PY' || fail "recovered files differ from the manifest"
import hashlib, json, os, sys
want = [e for e in map(json.loads, open(sys.argv[1])) if e["deleted"] and not e["dir"]]
got = {}
for root, _, files in os.walk(sys.argv[2]):
    for f in files:
        got.setdefault(f, []).append(os.path.join(root, f))
bad = 0
for e in want:
    # Under the recovery folder each file sits below its volume's folder, at its own path.
    places = [p for p in got.get(os.path.basename(e["path"]), []) if p.endswith(e["path"])]
    ok = any(hashlib.sha256(open(p, "rb").read()).hexdigest() == e["sha256"] for p in places)
    print(("ok   " if ok else "BAD  ") + e["path"])
    bad += not ok
sys.exit(1 if bad else 0)
PY
}
