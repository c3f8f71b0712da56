#!/usr/bin/env bash
# "kscan fs" over NTFS volumes (1 KiB clusters) whose free space holds, every third sector, a
# sector that begins "FILE" with 1024 at 0x1C, against the same volume with empty free space.
# The search for an earlier volume's MFT records reads the free clusters after the MFT: the aim
# is one pass over them whatever they hold, so the time grows with the volume's size and stays
# within a small factor of the empty volume's. Wall time and peak memory (from /usr/bin/time when
# present), best of --runs. Never part of ctest.
#
#   bench/ntfs_hostile_free.sh [--kscan PATH] [--sizes "16 256 1024"] [--work DIR] [--runs N]
#
# Rows per size (MiB):
#   empty  the volume as mkntfs -Q leaves a zeroed image
#   bare   every third sector "FILE" with 1024 at 0x1C, nothing else (a torn record each)
#   sound  the same with an update sequence that holds, so each is a whole record with no
#          attributes: the search never runs out of records and reads every free cluster
# The images are made by writing the pattern over the whole image file and formatting it with
# mkntfs -Q, which writes its own structures and leaves the rest as it was.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
kscan="$here/build/tests/tools/kscan"
sizes="16 256 1024"
work=/tmp/kestrel-ntfs-hostile-bench
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --kscan) kscan="$2"; shift 2 ;;
    --sizes) sizes="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: $0 [--kscan PATH] [--sizes \"16 256 1024\"] [--work DIR] [--runs N]" >&2; exit 2 ;;
  esac
done
[ -x "$kscan" ] || { echo "build kscan first ($kscan)" >&2; exit 1; }
command -v mkntfs >/dev/null || PATH="$PATH:/usr/sbin:/sbin"
command -v mkntfs >/dev/null || { echo "mkntfs is missing (apt-get install ntfs-3g)" >&2; exit 1; }
mkdir -p "$work"

# make IMAGE MIB KIND: the pattern of KIND over MIB MiB, then a quick format with 1 KiB clusters.
make_image() {
  python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
path, mib, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
unit = bytearray(3 * 512)
if kind != "empty":
    unit[0:4] = b"FILE"
    struct.pack_into("<I", unit, 0x1C, 1024)
    if kind == "sound":
        # Update sequence at 0x30: its number, then the two words it stands for; the number ends
        # both sectors of the record. No attribute: the end marker first.
        struct.pack_into("<HH", unit, 0x04, 0x30, 3)
        struct.pack_into("<HHH", unit, 0x30, 1, 0, 0)
        struct.pack_into("<H", unit, 0x14, 0x38)
        struct.pack_into("<H", unit, 0x16, 1)
        struct.pack_into("<I", unit, 0x18, 0x40)
        struct.pack_into("<I", unit, 0x38, 0xFFFFFFFF)
        struct.pack_into("<H", unit, 510, 1)
        struct.pack_into("<H", unit, 1022, 1)
block = bytes(unit) * 2048  # 3 MiB
total = mib << 20
with open(path, "wb") as f:
    left = total
    while left > 0:
        n = min(left, len(block))
        f.write(block[:n])
        left -= n
EOF
  mkntfs -F -Q -q -T -s 512 -c 1024 -p 0 -S 63 -H 255 -L Hostile "$1" >/dev/null 2>&1
}

# Best wall seconds and the peak resident KiB of that run: "SECONDS KIB".
measure() {
  local best="" mem=0 t0 t1 t
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>&1 || true
    else
      "$@" >/dev/null 2>&1 || true
      echo 0 >"$work/mem"
    fi
    t1=$(date +%s%N)
    t=$((t1 - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then
      best=$t
      mem=$(cat "$work/mem")
    fi
  done
  printf '%d.%03d %s' $((best / 1000000000)) $((best / 1000000 % 1000)) "$mem"
}

printf '%-8s %-6s %10s %12s\n' "MiB" "kind" "seconds" "peak KiB"
for mib in $sizes; do
  for kind in empty bare sound; do
    img="$work/hostile_${mib}_$kind.img"
    [ -f "$img" ] || make_image "$img" "$mib" "$kind"
    cat "$img" >/dev/null
    read -r secs kib <<<"$(measure "$kscan" fs "$img")"
    printf '%-8s %-6s %10s %12s\n' "$mib" "$kind" "$secs" "$kib"
  done
done
