#!/usr/bin/env bash
# Peak memory and time of "kscan fs" and "kscan deep" on FAT32 volumes (512-byte clusters) whose
# free clusters are all made to look like folders (bench/hostilefat_image.py):
#   chain  every free cluster a folder of deleted long names, a deleted file and a deleted folder
#          entry naming the next cluster: folders nested as deep as there are free clusters
#   files  every free cluster a folder of its own with fourteen files
# The aim: time and memory in proportion to what is listed, and memory within a bound whatever
# the volume's size (the records folders from free space may add are bounded, found folders
# nest at most 128 deep). "kscan deep" sorts its listing before it prints it, so its peak holds
# the whole listing's text as well (some 1.3 KB an item where paths run 128 folders deep); "fs"
# prints as it goes. Never part of ctest.
#
#   bench/hostilefat_bench.sh [--kscan PATH] [--sizes "40 64"] [--shapes "chain files"]
#                             [--work DIR] [--limit-mib N]
#
# Each run is measured by /usr/bin/time -v (maximum resident set size, elapsed time) under a
# virtual memory limit (--limit-mib, 8192 by default) and a 600 s timeout, so a regression ends
# as a failed row instead of taking the machine. Use a Release build of kscan for times that
# mean something: cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel
# --target kscan. The images are made once in WORK (a few seconds each) and kept.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kscan="$here/build/tests/tools/kscan"
sizes="40 64"
shapes="chain files"
work=/tmp/kestrel-hostilefat-bench
limit=8192
while [ $# -gt 0 ]; do
  case "$1" in
    --kscan) kscan="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --shapes) shapes="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --limit-mib) limit="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$kscan" ] || { echo "kscan not found at $kscan (build first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time (GNU time) is needed" >&2; exit 2; }
mkdir -p "$work"

printf '%-7s %5s %-5s %10s %12s %9s %6s\n' shape MiB mode seconds "peak RSS MB" items status
for shape in $shapes; do
  for size in $sizes; do
    img="$work/$shape-$size.img"
    [ -f "$img" ] || python3 "$here/bench/hostilefat_image.py" "$img" --size-mib "$size" --shape "$shape" >/dev/null
    for mode in fs deep; do
      out="$work/$shape-$size.$mode.out"
      err="$work/$shape-$size.$mode.time"
      status=0
      (ulimit -v $((limit * 1024)); /usr/bin/time -v timeout 600 "$kscan" "$mode" "$img" >"$out" 2>"$err") || status=$?
      secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s}' "$err")
      rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$err")
      printf '%-7s %5s %-5s %10s %12s %9s %6s\n' "$shape" "$size" "$mode" "$secs" "$rss" "$(wc -l <"$out")" "$status"
    done
  done
done
