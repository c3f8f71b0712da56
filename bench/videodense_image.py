#!/usr/bin/env python3
"""A carving image dense with camera clips, for timing the video mode where the videos are.

    videodense_image.py IMAGE MANIFEST [--size-mib 2048] [--clips 66] [--seed 3]

Clips of 2 to 20 MB as cameras and phones write them, made by ffmpeg (libx264 with AAC sound,
single-threaded, so the bytes are the same on every machine): MP4 with the moov last and first,
MOV, and MTS (H.264 in 192-byte packets). Every third clip is cut at cluster boundaries (32 KiB)
into 2 or 3 pieces written at other places. Between them lie photos (JPEG of 1 to 4 MP), zip
archives of text and random filler (what compressed files leave in free space). Every piece
starts on a cluster. The manifest has one JSON line per planted file with its pieces as
[lba, bytes] in file order. The image takes a few minutes to make and is meant to be kept.
"""
import argparse
import hashlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))
from toolrun import FFMPEG, ONE_THREAD  # noqa: E402

SECTOR = 512
CLUSTER = 32768
KINDS = ["mp4-last", "mp4-first", "mov", "mts"]


def run(cmd, out):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def clip(work, n, kind, target, seed):
    """A clip of about target bytes: 640x360 at 25 frames a second, its bit rate fixed, so its
    length gives the size."""
    kbps = 6000
    seconds = max(2.0, target * 8 / (kbps + 128) / 1000)
    src = "testsrc2=size=640x360:rate=25:duration=%.2f,noise=alls=30:allf=t+u:all_seed=%d" % (seconds, seed)
    tone = "sine=frequency=%d:duration=%.2f" % (300 + seed % 900, seconds)
    ext = {"mp4-last": "mp4", "mp4-first": "mp4", "mov": "mov", "mts": "mts"}[kind]
    out = os.path.join(work, "c%03d.%s" % (n, ext))
    cmd = FFMPEG + ["-f", "lavfi", "-i", src, "-f", "lavfi", "-i", tone, "-c:v", "libx264", "-preset", "veryfast",
                    "-b:v", "%dk" % kbps, "-maxrate", "%dk" % kbps, "-bufsize", "%dk" % (2 * kbps),
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest"]
    if kind == "mp4-first":
        cmd += ["-movflags", "+faststart"]
    if kind == "mts":
        cmd += ["-f", "mpegts", "-mpegts_m2ts_mode", "1"]
    return run(cmd + ONE_THREAD + [out], out)


def photo(work, n, rng):
    w, h = rng.choice([(1280, 960), (1600, 1200), (2048, 1536), (2304, 1728)])
    out = os.path.join(work, "p%03d.jpg" % n)
    src = "testsrc2=size=%dx%d:rate=1:duration=1,noise=alls=%d:allf=u:all_seed=%d" % (
        w, h, rng.randrange(10, 50), rng.randrange(1 << 30))
    return run(FFMPEG + ["-f", "lavfi", "-i", src, "-frames:v", "1", "-q:v", "3"] + ONE_THREAD + [out], out)


def archive(rng):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(rng.randrange(3, 12)):
            words = [rng.choice(["report", "card", "holiday", "invoice", "camera", "notes", "draft", "total"])
                     for _ in range(rng.randrange(2000, 40000))]
            info = zipfile.ZipInfo("doc%02d.txt" % i, date_time=(2020, 1, 2, 3, 4, 5))
            z.writestr(info, " ".join(words), compress_type=zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("image")
    p.add_argument("manifest")
    p.add_argument("--size-mib", type=int, default=2048)
    p.add_argument("--clips", type=int, default=66)
    p.add_argument("--seed", type=int, default=3)
    args = p.parse_args()
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="videodense-")
    total = args.size_mib << 20
    clusters = total // CLUSTER
    taken = bytearray(clusters)  # 1 where a cluster holds a planted piece

    def room(n, lo=1):
        for _ in range(2000):
            at = rng.randrange(lo, clusters - n)
            if not any(taken[at - 1:at + n + 1]):
                taken[at:at + n] = b"\x01" * n
                return at
        raise SystemExit("the image is too small for what is planted in it")

    planted = []  # (name, data, cut offsets)
    for i in range(args.clips):
        kind = KINDS[i % len(KINDS)]
        data = clip(work, i, kind, rng.randrange(2 << 20, 20 << 20), args.seed * 1000 + i)
        cuts = []
        if i % 3 == 2:
            n = (len(data) + CLUSTER - 1) // CLUSTER
            pieces = 2 + rng.randrange(2)
            cuts = sorted(rng.sample(range(1, n), pieces - 1))
        planted.append((kind, data, cuts))
    for i in range(args.clips * 2):
        planted.append(("jpg", photo(work, i, rng), []))
    for i in range(args.clips // 2):
        planted.append(("zip", archive(rng), []))
    rng.shuffle(planted)

    with open(args.image, "wb") as img:
        img.truncate(total)
    records = []
    with open(args.image, "r+b") as img:
        for kind, data, cuts in planted:
            bounds = [0] + [c * CLUSTER for c in cuts] + [len(data)]
            parts = []
            for k in range(len(bounds) - 1):
                piece = data[bounds[k]:bounds[k + 1]]
                at = room((len(piece) + CLUSTER - 1) // CLUSTER)
                img.seek(at * CLUSTER)
                img.write(piece)
                parts.append([at * CLUSTER // SECTOR, len(piece)])
            records.append({"kind": kind, "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                            "parts": parts})
        # Random filler in every cluster nothing was planted in, and behind each piece's end.
        for c in range(clusters):
            if not taken[c]:
                img.seek(c * CLUSTER)
                img.write(rng.randbytes(CLUSTER))
        for r in records:
            for lba, n in r["parts"]:
                if n % CLUSTER:
                    img.seek(lba * SECTOR + n)
                    img.write(rng.randbytes(CLUSTER - n % CLUSTER))
    records.sort(key=lambda r: r["parts"][0][0])
    with open(args.manifest, "w") as man:
        for r in records:
            man.write(json.dumps(r) + "\n")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
