#!/usr/bin/env bash
# Large zip archives carved from one image: whether each ends exactly, the scan's peak memory
# and its time. Never part of ctest (it writes several GB).
#
#   bench/bigzip_bench.sh [--kscan PATH] [--work DIR] [--big-mib N] [--keep]
#
# Defaults: build/tests/tools/kscan, /tmp/kestrel-bigzip, a big archive of 4700 MiB. The image
# holds, among random data:
# - "zip -0" of N MiB (Zip64 end records once it passes 4 GiB): a few large members and 20,000
#   small ones, so that many member headers fall at sector starts;
# - "zip -0" of 150 MiB with other data right behind it;
# - the same 150 MiB streamed to a pipe (every member closed by a data descriptor);
# - Python's zipfile streaming with force_zip64 (a Zip64 field in each local header).
# Each must be listed ended (status 5) at exactly its size with its SHA-256, and nothing else
# listed may start inside an archive at one of its member headers. Use a Release kscan for
# figures that mean something (see bench/carve_vs_photorec.sh).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kscan="$here/build/tests/tools/kscan"
work=/tmp/kestrel-bigzip
big=4700
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --kscan) kscan="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --big-mib) big="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$kscan" ] || { echo "kscan not found at $kscan (build first)" >&2; exit 2; }
command -v zip >/dev/null || { echo "zip is needed" >&2; exit 2; }
mkdir -p "$work"
work=$(cd "$work" && pwd)
trap '[ "$keep" = 1 ] || rm -rf "$work/src" "$work"/*.zip "$work/image.img"' EXIT

echo "== building the archives in $work"
rm -rf "$work/src" && mkdir -p "$work/src/big" "$work/src/small" "$work/src/mid"
# Large members: one random file, linked under several names (zip stores each one).
chunk=512
head -c $((chunk << 20)) /dev/urandom >"$work/src/big/data0.bin"
n=$(( (big + chunk - 1) / chunk ))
for i in $(seq 1 $((n - 1))); do ln "$work/src/big/data0.bin" "$work/src/big/data$i.bin"; done
python3 - "$work/src/small" <<'EOF'
import os, random, sys
rng = random.Random(7)
for i in range(20000):
    with open(os.path.join(sys.argv[1], "s%05d.txt" % i), "wb") as f:
        f.write(rng.randbytes(rng.randrange(0, 1500)))
EOF
head -c $((150 << 20)) /dev/urandom >"$work/src/mid/mid.bin"
(cd "$work/src" && rm -f ../big.zip && zip -q -0 -r ../big.zip big small)
(cd "$work/src" && rm -f ../mid.zip && zip -q -0 -r ../mid.zip mid small)
(cd "$work/src" && zip -q -0 -r - mid small | cat >../streamed.zip)
python3 - "$work/src/mid/mid.bin" "$work/pystreamed64.zip" <<'EOF'
import sys, zipfile
class Out:  # a stream that cannot seek, as a pipe
    def __init__(self, f): self.f, self.n = f, 0
    def write(self, b): self.f.write(b); self.n += len(b); return len(b)
    def tell(self): return self.n
    def flush(self): pass
with open(sys.argv[2], "wb") as f, zipfile.ZipFile(Out(f), "w", zipfile.ZIP_DEFLATED) as z:
    for k in range(3):
        with open(sys.argv[1], "rb") as src, z.open("part%d.bin" % k, "w", force_zip64=True) as dst:
            dst.write(src.read(40 << 20))
EOF

echo "== building the image"
python3 - "$work" <<'EOF'
import hashlib, json, os, random, sys
work = sys.argv[1]
rng = random.Random(11)
plan = [("big", "big.zip"), ("mid, data behind", "mid.zip"), ("streamed", "streamed.zip"),
        ("python streamed force_zip64", "pystreamed64.zip")]
out = open(os.path.join(work, "image.img"), "wb")
manifest = []
pos = 0
def put(b):
    global pos
    out.write(b)
    pos += len(b)
put(rng.randbytes(1 << 20))
for note, name in plan:
    path = os.path.join(work, name)
    h = hashlib.sha256()
    lba = pos // 512
    with open(path, "rb") as f:
        while True:
            b = f.read(64 << 20)
            if not b:
                break
            h.update(b)
            put(b)
    manifest.append({"note": note, "lba": lba, "size": os.path.getsize(path), "sha256": h.hexdigest()})
    put(bytes(-pos % 512))
    put(rng.randbytes(64 << 20))
out.close()
json.dump(manifest, open(os.path.join(work, "manifest.json"), "w"))
print("image of %.2f GB" % (pos / 1e9))
EOF
[ "$keep" = 1 ] || rm -rf "$work/src" "$work"/*.zip

echo "== kscan carve"
/usr/bin/time -v "$kscan" --answer=no carve "$work/image.img" >"$work/carve.jsonl" 2>"$work/time.txt" || true
python3 - "$work" <<'EOF'
import json, os, re, sys
work = sys.argv[1]
manifest = json.load(open(os.path.join(work, "manifest.json")))
lines = [json.loads(l) for l in open(os.path.join(work, "carve.jsonl")) if l.strip()]
files = {l["lba"]: l for l in lines if "lba" in l}
summary = [l for l in lines if "lba" not in l][-1]
timing = open(os.path.join(work, "time.txt")).read()
def field(name):
    m = re.search(r"%s: *([\d.:]+)" % re.escape(name), timing)
    return m.group(1) if m else "?"
bad = 0
for m in manifest:
    c = files.get(m["lba"])
    ok = c is not None and c["status"] == 5 and c["size"] == m["size"] and c["sha256"] == m["sha256"]
    bad += not ok
    got = "not listed" if c is None else "status %d size %d%s" % (c["status"], c["size"], "" if c["sha256"] == m["sha256"] else " hash differs")
    print("%-30s %12d bytes: %s" % (m["note"], m["size"], "exact" if ok else "NOT EXACT (" + got + ")"))
inside = [l for l in files.values() if l["type"] in ("ZIP", "zip") or l["kind"] in (37, 38, 61, 89, 118)]
inside = [l for l in inside if l["lba"] not in {m["lba"] for m in manifest}]
print("other zip files listed: %d" % len(inside))
image = os.path.getsize(os.path.join(work, "image.img"))
user, system = float(field("User time (seconds)")), float(field("System time (seconds)"))
print("scan %.1f s, %.0f MB/s; wall %s (hashing included); CPU %.1f s/GB; peak memory %.0f MB" % (
    summary["seconds"], summary["mbps"], field("Elapsed (wall clock) time (h:mm:ss or m:ss)"),
    (user + system) / (image / 1e9), int(field("Maximum resident set size (kbytes)")) / 1024))
sys.exit(1 if bad or inside else 0)
EOF
