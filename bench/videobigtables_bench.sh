#!/usr/bin/env bash
# Memory and time of the MP4/MOV video mode over movies whose sample tables list millions of
# samples, against the normal carving scan of the same image: one image per count of --movies
# (bench/videobigtables_image.py: --samples entries in each stsz, half of them with the moov
# first, among random filler; made once and kept). Reported per run: the peak resident memory
# (GNU time's maximum resident set size), the wall time, the time per movie, and how many movies
# came back whole (their SHA-256 in the manifest). What the video mode holds per movie should
# not add up over the movies, and its time should grow as the movies do: the figures to watch
# are the memory per further movie and the seconds per movie. Never part of ctest.
#
#   bench/videobigtables_bench.sh [--kscan PATH] [--movies "6 24 96"] [--samples 4000000]
#                                 [--modes "normal video"] [--work DIR]
#
# Use a Release build of kscan for times that mean something: cmake -S . -B build-rel
# -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel --target kscan. A movie of 4,000,000
# samples takes about 42 MB: the images of 6, 24 and 96 take 5.3 GB and some minutes to make.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kscan="$here/build/tests/tools/kscan"
movies="6 24 96"
modes="normal video"
samples=4000000
work=/tmp/kestrel-videobigtables-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --kscan) kscan="$2"; shift 2 ;;
    --movies) movies="$2"; shift 2 ;;
    --samples) samples="$2"; shift 2 ;;
    --modes) modes="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$kscan" ] || { echo "kscan not found at $kscan (build first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed for the peak memory" >&2; exit 2; }
mkdir -p "$work"
for n in $movies; do
  img="$work/big-$n-$samples.img"
  [ -f "$img" ] || python3 "$here/bench/videobigtables_image.py" "$img" "$work/big-$n-$samples.manifest" \
    --movies "$n" --samples "$samples"
done

python3 - "$kscan" "$work" "$movies" "$samples" "$modes" <<'EOF'
import json, os, subprocess, sys
kscan, work, samples = sys.argv[1], sys.argv[2], sys.argv[4]
counts, modes = sorted(int(n) for n in sys.argv[3].split()), sys.argv[5].split()


def run(img, args):
    out = os.path.join(work, "run.out")
    with open(out, "w") as f:
        r = subprocess.run(["/usr/bin/time", "-f", "%M %e", kscan, "--answer=no", "carve"] + args + [img],
                           stdout=f, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("kscan failed: %s" % r.stderr[-500:])
    kib, seconds = r.stderr.strip().splitlines()[-1].split()
    hashes = set()
    with open(out) as f:
        for line in f:
            if '"sha256"' in line:
                d = json.loads(line)
                if d.get("sha256") and not d.get("damaged"):
                    hashes.add(d["sha256"])
    os.remove(out)
    return int(kib) / 1024, float(seconds), hashes


peak = {}
for n in counts:
    img = os.path.join(work, "big-%d-%s.img" % (n, samples))
    want = {json.loads(l)["sha256"] for l in open(os.path.join(work, "big-%d-%s.manifest" % (n, samples)))}
    for mode in modes:
        mib, seconds, got = run(img, ["--mode", "video"] if mode == "video" else [])
        peak[(n, mode)] = mib
        print("%3d movies of %s samples, %-6s carve: peak %7.1f MiB, %7.2f s (%.2f s a movie), %d of %d byte-exact" % (
            n, samples, mode, mib, seconds, seconds / n, len(want & got), len(want)), flush=True)
for mode in modes:
    for a, b in zip(counts, counts[1:]):
        print("%-6s carve, %d to %d movies: %.1f MiB more per further movie" % (
            mode, a, b, (peak[(b, mode)] - peak[(a, mode)]) / (b - a)))
EOF
