#!/usr/bin/env bash
# How many cut camera-like videos the video mode rebuilds byte-exactly: the cut images of
# tests/fixtures/camvideos.py (H.264 with AAC, MP4 and MOV, moov first and last, cut at 4, 32 and
# 64 KiB cluster boundaries into 2 to 4 pieces), five videos per seed, among random filler (other
# compressed files) and among zeroed clusters (a new card). A video counts when one rebuilt video
# starts at its head ("from head") and when that one's SHA-256 is the video's ("exact"); each
# miss is listed with its pieces and the fragments given. Never part of ctest.
#
#   bench/videorebuild_counts.sh [--kscan PATH] [--work DIR] [--seeds 11,12,13,14]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kscan="$here/build/tests/tools/kscan"
work=/tmp/kestrel-videorebuild-counts
seeds=11,12,13,14
while [ $# -gt 0 ]; do
  case "$1" in
    --kscan) kscan="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --seeds) seeds="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$kscan" ] || { echo "kscan not found at $kscan (build first)" >&2; exit 2; }

python3 - "$here/tests/fixtures" "$kscan" "$work" "$seeds" <<'PY'
import json, os, subprocess, sys
sys.path.insert(0, sys.argv[1])
import camvideos
kscan, work, seeds = sys.argv[2], sys.argv[3], [int(s) for s in sys.argv[4].split(",")]
for filler in ("random", "zeros"):
    total = exact = head = 0
    for seed in seeds:
        folder = os.path.join(work, f"{filler}{seed}")
        truth_file = os.path.join(folder, "truth.json")
        if os.path.exists(truth_file):
            with open(truth_file) as f:
                cut = json.load(f)
        else:
            cut = camvideos.build_cut(folder, seed=seed, filler=filler)
            with open(truth_file, "w") as f:
                json.dump(cut, f)
        out = subprocess.run([kscan, "--answer=no", "carve", "--mode", "video", os.path.join(folder, "cut.img")],
                             capture_output=True, text=True)
        lines = [json.loads(l) for l in out.stdout.splitlines() if l.startswith("{")]
        rebuilt = [l for l in lines if isinstance(l.get("rebuilt"), str)]
        for t in cut:
            total += 1
            got = [l for l in rebuilt if l["fragments"] and l["fragments"][0][0] == t["pieces"][0][0]]
            ok = len(got) == 1 and got[0]["sha256"] == t["sha256"]
            exact += ok
            head += len(got) == 1
            if not ok:
                print(f"  {filler} seed {seed} {t['name']} {t['layout']} cluster {t['cluster']}: "
                      f"pieces {t['pieces']}, rebuilt {[g['fragments'] for g in got]}")
    print(json.dumps({"filler": filler, "videos": total, "from_head": head, "exact": exact}))
PY
