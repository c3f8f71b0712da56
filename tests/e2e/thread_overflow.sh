#!/usr/bin/env bash
# A scan thread that dies of a stack overflow: a blank disk is deep-scanned while a preloaded
# test library makes the read of the middle of the disk recurse on the thread that reads it
# until its stack runs out. The program still writes its crash dump (sent to a report server on
# loopback, which keeps it), the dump opens in lldb at the thread that faulted (not the main
# one) and the crash event's count rose by one.
# Usage: thread_overflow.sh KESTREL FIXTURE_DIR OUT_DIR READOVERFLOW_LIBRARY
SCENARIO=thread_overflow
KESTREL=$1
FIXTURES=$2
OUT=$3
PRELOAD=$(realpath "$4")
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin
command -v lldb >/dev/null || { echo "e2e $SCENARIO: skipped: lldb is not installed"; exit 77; }

# The crash event's count now (0 when it was never made).
event_count() {
  python3 - <<'PY'
import ctypes, os
libc = ctypes.CDLL(None, use_errno=True)
libc.sem_open.restype = ctypes.c_void_p
sem = libc.sem_open(b"/RVK_Crash_{7E3D5A10-B4C2-4F89-A6D1-2C9E0B5F8A37}", 0)
if not sem or sem == ctypes.c_void_p(-1).value:
    print(0)
else:
    v = ctypes.c_int(-1)
    libc.sem_getvalue(ctypes.c_void_p(sem), ctypes.byref(v))
    libc.sem_close(ctypes.c_void_p(sem))
    print(v.value)
PY
}

step "describe the machine"
truncate -s 64M "$WORK/blank.img"
machine '{"disks":[{"image":"'$WORK/blank.img'","model":"Fixture blank","bus":"sata"}]}'
# A report server on loopback that keeps every packet it is sent (one per connection, its
# length in its header).
mkdir -p "$WORK/reports"
python3 - "$WORK/reports" >"$WORK/port" 2>"$WORK/listener.err" <<'PY' &
import os, socket, struct, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1], flush=True)
n = 0
while True:
    c, _ = s.accept()
    c.settimeout(20)
    data = b""
    try:
        while len(data) < 8 or len(data) < struct.unpack_from("<I", data, 4)[0]:
            got = c.recv(1 << 16)
            if not got:
                break
            data += got
    except OSError:
        pass
    c.close()
    n += 1
    with open(os.path.join(sys.argv[1], "%03d.part" % n), "wb") as f:
        f.write(data)
    os.rename(os.path.join(sys.argv[1], "%03d.part" % n), os.path.join(sys.argv[1], "%03d.bin" % n))
PY
E2E_PIDS+=($!)
wait_until 10 test -s "$WORK/port" || fail "the report server did not start: $(cat "$WORK/listener.err")"
export KESTREL_REPORT_SERVER=127.0.0.1:$(cat "$WORK/port")
before=$(event_count)

step "start the program"
# Reads of the disk's middle, on any thread but the main one, overflow that thread's stack.
E2E_RUN_AS=(env LD_PRELOAD="$PRELOAD" READOVERFLOW_PATH="$(realpath "$WORK/blank.img")"
            READOVERFLOW_FROM=$((24 << 20)) READOVERFLOW_TO=$((40 << 20))
            ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
e2e_start_program

step "deep-scan the disk"
click window --top Kestrel --cls Button --id 1120
click window --top Kestrel --cls Button --id 1127
double_click element --tag 4 --text PhysicalDrive0
where message --text "Scan Fixture blank" >/dev/null || fail "no question before the scan"
shot "scan_question"
click window --top Message --id 1
wait_log "Oper: 1 +Fixture blank" || fail "the deep scan did not start"

step "the program dies of the overflow"
wait_until 120 ended || fail "the program did not end while its scan read the disk's middle"
wait "$KPID"
status=$?
pid=$KPID
KPID=""
((status == 128 + 11)) || fail "the program ended with status $status, not of SIGSEGV"
grep -q "DiskFileScanHandEnd end" "$LOG" && fail "the scan ended: the overflow never happened"

step "the dump reached the report server"
dump=""
for f in "$WORK"/reports/*.bin; do
  [[ -f $f ]] || continue
  kind=$(od -An -tu2 -j8 -N2 "$f" | tr -d ' ')
  [[ $kind == 258 ]] && dump=$f
done
[[ -n $dump ]] || fail "no dump was sent ($(ls "$WORK/reports"))"
tail -c +75 "$dump" >"$OUT/overflow.dmp"
[[ $(head -c 4 "$OUT/overflow.dmp") == MDMP ]] || fail "what was sent is no minidump"
after=$(event_count)
((after == before + 1)) || fail "the crash event's count went from $before to $after"

step "lldb opens the dump at the faulting thread"
timeout 120 lldb --batch --no-lldbinit --core "$OUT/overflow.dmp" "$KESTREL" -o "thread list" -o "bt 3" \
  >"$OUT/lldb.txt" 2>&1
# The selected thread is the one that stopped with the signal; its id is not the process's own
# (the main thread's).
faulting=$(sed -nE 's/^\* thread #[0-9]+: tid = ([0-9]+).*stop reason = signal SIGSEGV.*/\1/p' "$OUT/lldb.txt" | head -1)
[[ -n $faulting ]] || fail "lldb shows no thread stopped by SIGSEGV: $(head -20 "$OUT/lldb.txt")"
((faulting != pid)) || fail "the faulting thread is the main thread"
grep -q "frame #0.*ReadOverflowRecurses" "$OUT/lldb.txt" ||
  fail "the faulting thread is not in the overflowing read: $(grep -m3 'frame #' "$OUT/lldb.txt")"
echo "e2e $SCENARIO: thread $faulting of process $pid overflowed; dump of $(stat -c %s "$OUT/overflow.dmp") bytes, event $before -> $after"
