#!/usr/bin/env python3
"""A FAT32 volume whose free clusters are made to look like folders, for measuring what the
file-system and deep scans spend on folders found in free space.

    hostilefat_image.py IMAGE --size-mib 64 --shape chain|files

mkfs.vfat (512-byte clusters) with a few files written by mtools, then every cluster the table
calls free is overwritten:
  chain  fourteen deleted long-name entries of one checksum, the deleted file they name (4 KiB
         from the next cluster on) and a deleted folder entry naming the next cluster: each free
         cluster a folder holding the next, nested as deep as the volume has free clusters, and
         every file's clusters claimed by the files of the next few.
  files  a folder of its own: "." naming the cluster, "..", and fourteen short-name files.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from toolrun import MKFS_VFAT, MTOOLS_ENV  # noqa: E402

SECTOR = 512


def short_checksum(name11):
    s = 0
    for b in name11:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


def short_entry(name11, attr, cluster, size, first=None):
    raw = bytearray(name11)
    if first is not None:
        raw[0] = first
    # 2020-01-02 03:04:06 as packed FAT time and date.
    time, date = (3 << 11) | (4 << 5) | 3, ((2020 - 1980) << 9) | (1 << 5) | 2
    return struct.pack("<11sBBBHHHHHHHI", bytes(raw), attr, 0, 0, time, date, date, cluster >> 16, time, date,
                       cluster & 0xFFFF, size)


def deleted_lfn(checksum, k):
    chars = ("Hostile name %02d" % k).encode("utf-16-le")[:26].ljust(26, b"\xff")
    return b"\xe5" + chars[:10] + bytes([0x0F, 0, checksum]) + chars[10:22] + b"\0\0" + chars[22:26]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("--size-mib", type=int, default=64)
    ap.add_argument("--shape", choices=["chain", "files"], default="chain")
    a = ap.parse_args()
    if os.path.exists(a.image):
        os.remove(a.image)
    with open(a.image, "wb") as f:
        f.truncate(a.size_mib << 20)
    env = dict(MTOOLS_ENV, TZ="UTC", LC_ALL="C.UTF-8")
    subprocess.run(MKFS_VFAT + ["-F", "32", "-s", "1", a.image], check=True, env=env, stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as tmp:
        for i in range(3):
            p = os.path.join(tmp, "file%d.txt" % i)
            with open(p, "wb") as f:
                f.write(("live file %d\n" % i).encode() * 50)
            subprocess.run(["mcopy", "-i", a.image, p, "::"], check=True, env=env)
    with open(a.image, "r+b") as f:
        boot = f.read(SECTOR)
        reserved, fats = struct.unpack_from("<H", boot, 14)[0], boot[16]
        total = struct.unpack_from("<I", boot, 32)[0]
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        data_start = reserved + fats * fat_sectors
        clusters = (total - data_start) + 2
        f.seek(reserved * SECTOR)
        fat = f.read(fat_sectors * SECTOR)
        name, file_name = b"HOSTILE DIR", b"HOSTILE TXT"
        lfns = b"".join(deleted_lfn(short_checksum(file_name), k) for k in range(14))
        free = 0
        for c in range(3, clusters):
            if struct.unpack_from("<I", fat, 4 * c)[0] & 0x0FFFFFFF:
                continue
            if a.shape == "chain":
                after = c + 1 if c + 1 < clusters else 0
                body = lfns + short_entry(file_name, 0x20, after, 4096, first=0xE5)
                body += short_entry(name, 0x10, after, 0, first=0xE5)
            else:
                body = short_entry(b".          ", 0x10, c, 0) + short_entry(b"..         ", 0x10, 0, 0)
                body += b"".join(short_entry(b"F%07d TXT" % k, 0x20, 2 + (c * 14 + k) % (clusters - 2), 100 + k)
                                 for k in range(14))
            f.seek((data_start + c - 2) * SECTOR)
            f.write(body)
            free += 1
    print("%s: %d MiB, %d free clusters made %s" % (a.image, a.size_mib, free, a.shape))


if __name__ == "__main__":
    main()
