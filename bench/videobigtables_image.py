#!/usr/bin/env python3
"""An image of MP4 movies whose sample tables are as long as real ones get, for measuring what
the video mode holds per movie.

    videobigtables_image.py IMAGE MANIFEST [--movies 6] [--samples 4000000] [--seed 7]

Each movie is an ftyp, a moov with one H.264 video track (tkhd, mdhd, hdlr, vmhd, dinf, an
avc1 sample entry with its avcC, stts, stss, stsc, a stsz that lists every sample's size, stco)
and an mdat whose samples are length-prefixed units of the sizes the table gives (5 to 8
bytes: a picture unit's header and up to three bytes, so that a movie of 4,000,000 samples takes
about 42 MB). Half the movies have their moov first, half
last. Between the movies lie a few clusters of random filler. The manifest has one JSON line
per movie: its LBA, size, sample count and SHA-256. The movies are made on a few processes side by
side (each from a seed of its own), so that images of a hundred such movies take minutes.
"""
import argparse
import hashlib
import itertools
import json
import multiprocessing
import os
import random
import struct

SECTOR = 512
CLUSTER = 32768


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full(kind, version, payload):
    return box(kind, bytes([version, 0, 0, 0]) + payload)


# The sample sizes repeat every PERIOD samples (each movie draws its own), so that the units'
# headers are written a column at a time: making a movie of millions of samples one unit at a
# time takes minutes. The bytes inside the units are random throughout.
PERIOD = 4000


def movie(rng, samples, moov_first):
    period = [5 + (b & 3) for b in rng.randbytes(min(PERIOD, samples))]
    sizes = (period * (samples // len(period) + 1))[:samples]
    span = sum(period)
    # Every sample one unit: its 4-byte length, then a coded slice's header (a key frame every
    # 250 samples) and its bytes.
    data = bytearray(rng.randbytes(sum(sizes)))
    starts = []  # of the samples of one period
    at = 0
    for j, n in enumerate(period):
        starts.append(at)
        count = (samples - j + len(period) - 1) // len(period)
        for k, b in enumerate(struct.pack(">IB", n - 4, 0x41)):
            data[at + k:at + k + span * (count - 1) + 1:span] = bytes([b]) * count
        at += n
    for i in range(0, samples, 250):
        data[i // len(period) * span + starts[i % len(period)] + 4] = 0x65
    per_chunk = 25
    chunks = (samples + per_chunk - 1) // per_chunk
    ftyp = box(b"ftyp", b"isom" + struct.pack(">I", 512) + b"isomiso2avc1mp41")
    chunk_starts = list(itertools.accumulate((sum(sizes[c:c + per_chunk]) for c in range(0, samples, per_chunk)),
                                             initial=0))[:chunks]
    stsz = full(b"stsz", 0, struct.pack(">II", 0, samples) + struct.pack(">%dI" % samples, *sizes))

    def moov(mdat_payload_at):
        offsets = [mdat_payload_at + c for c in chunk_starts]
        sps = bytes([0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9, 0x40, 0xA0, 0x2F, 0xF9, 0x70, 0x11, 0x00, 0x00, 0x03, 0x00, 0x01])
        pps = bytes([0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0])
        avcc = box(b"avcC", bytes([1, 0x64, 0x00, 0x1E, 0xFF, 0xE1]) + struct.pack(">H", len(sps)) + sps +
                   bytes([1]) + struct.pack(">H", len(pps)) + pps)
        avc1 = box(b"avc1", bytes(6) + struct.pack(">H", 1) + bytes(16) + struct.pack(">HH", 320, 240) +
                   struct.pack(">II", 0x480000, 0x480000) + bytes(4) + struct.pack(">H", 1) + bytes(32) +
                   struct.pack(">Hh", 0x18, -1) + avcc)
        stsd = full(b"stsd", 0, struct.pack(">I", 1) + avc1)
        stts = full(b"stts", 0, struct.pack(">III", 1, samples, 512))
        syncs = list(range(1, samples + 1, 250))
        stss = full(b"stss", 0, struct.pack(">I", len(syncs)) + b"".join(struct.pack(">I", s) for s in syncs))
        last = samples - (chunks - 1) * per_chunk
        runs = [(1, per_chunk)] + ([(chunks, last)] if last != per_chunk else [])
        stsc = full(b"stsc", 0, struct.pack(">I", len(runs)) + b"".join(struct.pack(">III", f, n, 1) for f, n in runs))
        stco = full(b"stco", 0, struct.pack(">I", chunks) + struct.pack(">%dI" % chunks, *offsets))
        stbl = box(b"stbl", stsd + stts + stss + stsc + stsz + stco)
        dinf = box(b"dinf", full(b"dref", 0, struct.pack(">I", 1) + box(b"url ", bytes([0, 0, 0, 1]))))
        minf = box(b"minf", full(b"vmhd", 0, bytes(8)) + dinf + stbl)
        duration = samples * 512
        mdhd = full(b"mdhd", 0, struct.pack(">IIII", 0xE0000000, 0xE0000000, 12800, duration) + bytes(4))
        hdlr = full(b"hdlr", 0, bytes(4) + b"vide" + bytes(12) + b"VideoHandler\0")
        mdia = box(b"mdia", mdhd + hdlr + minf)
        tkhd = full(b"tkhd", 0, struct.pack(">IIII", 0xE0000000, 0xE0000000, 1, 0) + struct.pack(">I", duration // 25) +
                    bytes(52) + struct.pack(">II", 320 << 16, 240 << 16))
        mvhd = full(b"mvhd", 0, struct.pack(">IIII", 0xE0000000, 0xE0000000, 1000, samples * 40) + bytes(80))
        return box(b"moov", mvhd + box(b"trak", tkhd + mdia))

    mdat_header = struct.pack(">I", 8 + len(data)) + b"mdat"
    if moov_first:
        size = len(moov(0))  # the offsets do not change its size
        head = ftyp + moov(len(ftyp) + size + 8)
        return head + mdat_header + data
    return ftyp + mdat_header + data + moov(len(ftyp) + 8)


def made(job):
    seed, index, samples = job
    return movie(random.Random(seed * 1000003 + index), samples, index % 2 == 0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("image")
    p.add_argument("manifest")
    p.add_argument("--movies", type=int, default=6)
    p.add_argument("--samples", type=int, default=4000000)
    p.add_argument("--seed", type=int, default=7)
    args = p.parse_args()
    rng = random.Random(args.seed)
    with open(args.image, "wb") as img, open(args.manifest, "w") as man:
        at = 0

        def pad(n):
            nonlocal at
            n += -(at + n) % CLUSTER
            img.write(rng.randbytes(n))
            at += n

        jobs = [(args.seed, i, args.samples) for i in range(args.movies)]
        with multiprocessing.Pool(min(4, os.cpu_count() or 1)) as pool:
            for data in pool.imap(made, jobs):
                pad(CLUSTER * (1 + rng.randrange(4)))
                img.write(data)
                man.write(json.dumps({"lba": at // SECTOR, "size": len(data), "samples": args.samples,
                                      "sha256": hashlib.sha256(data).hexdigest()}) + "\n")
                at += len(data)
        pad(CLUSTER * 4)


if __name__ == "__main__":
    main()
