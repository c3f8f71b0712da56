#!/usr/bin/env bash
# Throughput of the MP4/MOV video mode against the normal carving scan, in the same run, on the
# carving image of tests/fixtures/carvefixture.py (2 GiB by default), or with --dense on an
# image dense with camera clips (bench/videodense_image.py: 66 clips of 2 to 20 MB, MP4, MOV
# and MTS, a third of them cut into 2 or 3 pieces, among photos, archives and random filler;
# made once, in a few minutes, and kept), or on --image FILE. The video mode tests every byte
# offset of every block and rebuilds the cut videos at the end, so it is expected to be slower;
# the ratio is what this reports: of the scans themselves (kscan's "seconds", reading and
# rebuild included) and of the whole kscan runs (which also hash every file they list). Never
# part of ctest.
#
#   bench/videomode_bench.sh [--kscan PATH] [--size-mib N] [--dense | --image FILE] [--work DIR]
#                            [--runs N] [--switches LIST]
#
# Use a Release build of kscan for figures that mean something: cmake -S . -B build-rel
# -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel --target kscan. The image is read once
# first (warm cache); the two modes run in turn --runs times and the best time of each counts.
# --switches is the video mode's sample switches (all by default; none leaves only the box and
# photo tests).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kscan="$here/build/tests/tools/kscan"
size=2048
work=/tmp/kestrel-video-bench
runs=2
switches=all
dense=0
img=""
while [ $# -gt 0 ]; do
  case "$1" in
    --kscan) kscan="$2"; shift 2 ;;
    --size-mib) size="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --switches) switches="$2"; shift 2 ;;
    --dense) dense=1; shift ;;
    --image) img="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$kscan" ] || { echo "kscan not found at $kscan (build first)" >&2; exit 2; }
mkdir -p "$work"
if [ -z "$img" ] && [ "$dense" = 1 ]; then
  img="$work/videodense-$size.img"
  [ -f "$img" ] || python3 "$here/bench/videodense_image.py" "$img" "$work/videodense-$size.manifest" --size-mib "$size"
elif [ -z "$img" ]; then
  img="$work/carve-$size.img"
  [ -f "$img" ] || python3 "$here/tests/fixtures/carvefixture.py" "$img" "$work/carve-$size.manifest" \
    --size-mib "$size" --files 300
fi
cat "$img" >/dev/null

python3 - "$kscan" "$img" "$runs" "$switches" <<'EOF'
import json, os, subprocess, sys, time
kscan, img, runs, switches = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
mib = os.path.getsize(img) / (1 << 20)
modes = {"normal": [], "video": ["--mode", "video", "--video-switches", switches]}
best = {m: [None, None, None] for m in modes}  # process seconds, scan seconds, summary
for _ in range(runs):
    for m, args in modes.items():
        start = time.monotonic()
        out = subprocess.run([kscan, "--answer=no", "carve"] + args + [img], capture_output=True, text=True, check=True)
        took = time.monotonic() - start
        summary = json.loads(out.stdout.splitlines()[-1])
        b = best[m]
        b[0] = took if b[0] is None else min(b[0], took)
        b[1] = summary["seconds"] if b[1] is None else min(b[1], summary["seconds"])
        b[2] = summary
(np, ns, s1), (vp, vs, s2) = best["normal"], best["video"]
print("%-22s scan %6.2f s %8.1f MiB/s, kscan run %6.2f s  files %s" % ("normal carving", ns, mib / ns, np, s1.get("files")))
print("%-22s scan %6.2f s %8.1f MiB/s, kscan run %6.2f s  video hits %s, rebuilt %s" % (
    "video mode (%s)" % switches, vs, mib / vs, vp, s2.get("videohits"), s2.get("rebuilt")))
print("video mode takes %.2f times as long as the normal scan (%.2f times the kscan run)" % (vs / ns, vp / np))
EOF
