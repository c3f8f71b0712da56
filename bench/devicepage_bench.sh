#!/usr/bin/env bash
# How long the device page takes to read the machine with 16 disks: 16 loop disks of 64 MiB
# (four each of NTFS, FAT32, exFAT and ext4, made by their own mkfs; the ext4 ones and one NTFS
# and one exFAT volume mounted, through ntfs-3g and exfat-fuse as users mount them; the FAT32
# ones stay unmounted, as sticks nobody mounted, which also spares a kernel without vfat) are
# attached, devicediscovery_bench runs over them, and everything is detached again.
# Run as root, on a build made with -DKESTREL_BUILD_BENCH=ON. Never part of ctest.
#
#   sudo bench/devicepage_bench.sh [--bench PATH] [--work DIR]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
bench="$here/build/bench/devicediscovery_bench"
work=/tmp/kestrel-devicepage-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --bench) bench="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" = 0 ] || { echo "run as root: loop devices and mounts need it" >&2; exit 2; }
[ -x "$bench" ] || { echo "devicediscovery_bench not found at $bench (build with -DKESTREL_BUILD_BENCH=ON)" >&2; exit 2; }
for t in mkntfs mkfs.vfat mkfs.exfat mkfs.ext4 ntfs-3g mount.exfat-fuse; do
  command -v "$t" >/dev/null || { echo "$t is needed (ntfs-3g, dosfstools, exfatprogs, e2fsprogs, exfat-fuse)" >&2; exit 2; }
done
mkdir -p "$work"
loops=()
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
i=0
for kind in ntfs fat32 exfat ext4; do
  for n in 1 2 3 4; do
    img="$work/$kind-$n.img"
    truncate -s 64M "$img"
    case "$kind" in
      ntfs) mkntfs -q -F -f -L "N$n" "$img" >/dev/null 2>&1 ;;
      fat32) mkfs.vfat -F 32 -n "F$n" "$img" >/dev/null ;;
      exfat) mkfs.exfat -L "E$n" "$img" >/dev/null ;;
      ext4) mkfs.ext4 -q -F -L "X$n" "$img" ;;
    esac
    dev=$(losetup -f --show "$img")
    loops+=("$dev")
    if [ "$kind" = ext4 ] || { [ "$n" = 1 ] && [ "$kind" != fat32 ]; }; then
      dir="$work/mnt-$kind-$n"
      mkdir -p "$dir"
      case "$kind" in
        ntfs) ntfs-3g "$dev" "$dir" ;;
        exfat) mount.exfat-fuse "$dev" "$dir" >/dev/null 2>&1 ;;
        *) mount "$dev" "$dir" ;;
      esac
      mounts+=("$dir")
    fi
    i=$((i + 1))
  done
done
echo "attached $i loop disks, ${#mounts[@]} of them mounted"
"$bench" --benchmark_counters_tabular=true
