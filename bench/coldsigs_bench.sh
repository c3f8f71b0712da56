#!/usr/bin/env bash
# The signature pass (`kscan sigs`) against `cat` on a cold page cache: before every run the
# image's pages are dropped (posix_fadvise DONTNEED on the image alone: no root needed, nothing
# else on the machine loses its cache). The two are run in turn, so both see the same load on
# the disk; the best of --runs counts for each. The reader's pace is given without the tool's
# start, which is timed apart. Never part of ctest.
#
#   bench/coldsigs_bench.sh [--kscan PATH] [--image FILE | --size-mib N] [--work DIR] [--runs N]
#
# Without --image the carving image of tests/fixtures/carvefixture.py is made (2 GiB by default).
# Use a Release build of kscan for figures that mean something.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kscan="$here/build/tests/tools/kscan"
size=2048
work=/tmp/kestrel-coldsigs-bench
runs=4
img=
while [ $# -gt 0 ]; do
  case "$1" in
    --kscan) kscan="$2"; shift 2 ;;
    --image) img="$2"; shift 2 ;;
    --size-mib) size="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$kscan" ] || { echo "kscan not found at $kscan (build first)" >&2; exit 2; }
if [ -z "$img" ]; then
  mkdir -p "$work"
  img="$work/carve-$size.img"
  [ -f "$img" ] || python3 "$here/tests/fixtures/carvefixture.py" "$img" "$work/carve-$size.manifest" \
    --size-mib "$size" --files 300
fi

mkdir -p "$work"
python3 - "$kscan" "$img" "$runs" "$work" <<'EOF'
import os, subprocess, sys, time
kscan, img, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
mib = os.path.getsize(img) / (1 << 20)
def drop(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)
def timed(cmd, path=img):
    drop(path)
    start = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - start
# The tool's own start (its shared libraries, the signature tables) is paid once whatever the
# disk: it is timed on the image's first 16 MiB, read cold the same way, and taken off to give
# the reader's pace. On a fast or cached disk it is a large part of a short run.
head = os.path.join(work, "coldsigs-head-16.img")
with open(img, "rb") as src, open(head, "wb") as dst:
    dst.write(src.read(16 << 20))
cat_t, sigs_t, start_t = [], [], []
for _ in range(runs):
    cat_t.append(timed(["cat", img]))
    sigs_t.append(timed([kscan, "--answer=no", "sigs", img]))
    start_t.append(timed([kscan, "--answer=no", "sigs", head], head))
os.remove(head)
c, s, st = min(cat_t), min(sigs_t), min(start_t)
net = max(s - st, 1e-3)
print("cat (cold)         %7.2f s %8.1f MiB/s   runs %s" % (c, mib / c, " ".join("%.2f" % t for t in cat_t)))
print("kscan sigs (cold)  %7.2f s %8.1f MiB/s   runs %s" % (s, mib / s, " ".join("%.2f" % t for t in sigs_t)))
print("kscan start        %7.2f s (16 MiB, cold)     runs %s" % (st, " ".join("%.2f" % t for t in start_t)))
print("kscan sigs reads at %.2f times the pace of cat (%.2f counting the tool's start)" % (c / net, c / s))
EOF
