#!/usr/bin/env python3
"""Seed corpora for the fuzz targets, cut from real volumes made by the same tools as the test
fixtures (mkntfs and the NTFS fixture builder, mkfs.vfat with mtools, the exFAT fixture builder,
sfdisk and sgdisk), and the real files of the carving tests (tests/fixtures/carvesamples).

    makeseeds.py OUTDIR TOOLDIR

TOOLDIR holds the fixture builders (ntfsfixture, ntfsjournalfixture, exfatfixture); a missing
builder or mkfs tool only means fewer seeds. OUTDIR/NAME/ gets the seeds of the target NAME.
"""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SECTOR = 512


def run(cmd, **kw):
    # The tools' clocks and random numbers fixed (mkfs.vfat --invariant, mkntfs -T, mtools'
    # SOURCE_DATE_EPOCH, the partition tables' identifiers), the seeds are the same in every run.
    env = dict(os.environ, PATH="/usr/sbin:/sbin:" + os.environ.get("PATH", "/usr/bin:/bin"),
               MTOOLS_SKIP_CHECK="1", TZ="UTC", ASAN_OPTIONS="detect_leaks=0", SOURCE_DATE_EPOCH="1577934245")
    return subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw).returncode == 0


def blank(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def is_filler(sector):
    """Sectors no parser reads are left out of image seeds: zeros, the 0xFF fill of a fresh
    journal, and the ascending words of an up-case table."""
    if sector == bytes(SECTOR) or sector == b"\xff" * SECTOR:
        return True
    words = struct.unpack("<256H", sector)
    return sum(1 for a, b in zip(words, words[1:]) if b == a + 1) > 200


def sparse_image(data, total_sectors=None):
    """The fuzz harness's image form: u32 sector count, then runs (u32 LBA, u16 count, sectors)."""
    sectors = len(data) // SECTOR
    keep = [i for i in range(sectors) if not is_filler(data[i * SECTOR:(i + 1) * SECTOR])]
    out = bytearray(struct.pack("<I", total_sectors if total_sectors is not None else sectors))
    i = 0
    while i < len(keep):
        j = i
        while j + 1 < len(keep) and keep[j + 1] == keep[j] + 1 and j + 1 - i < 0xFFFF:
            j += 1
        first, count = keep[i], j - i + 1
        out += struct.pack("<IH", first, count) + data[first * SECTOR:(first + count) * SECTOR]
        i = j + 1
    return bytes(out)


class Seeds:
    def __init__(self, root):
        self.root = root

    def add(self, target, data):
        d = os.path.join(self.root, target)
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)


def mft_records(data):
    """Every 1024-byte record that starts with "FILE" at a sector boundary."""
    seen = set()
    for off in range(0, len(data) - 1024 + 1, SECTOR):
        if data[off:off + 4] == b"FILE":
            rec = data[off:off + 1024]
            if rec not in seen:
                seen.add(rec)
                yield rec


def run_lists(record):
    """The run lists of the non-resident attributes of an MFT record."""
    pos = struct.unpack_from("<H", record, 0x14)[0]
    while 0x18 <= pos and pos + 16 <= len(record):
        kind, length = struct.unpack_from("<II", record, pos)
        if kind in (0, 0xFFFFFFFF) or length < 16 or pos + length > len(record):
            break
        if record[pos + 8] == 1 and length >= 0x40:
            off = struct.unpack_from("<H", record, pos + 0x20)[0]
            if off < length:
                yield record[pos + off:pos + length]
        pos += length


def ntfs_images(work, tools):
    small = os.path.join(work, "ntfs2m.img")
    blank(small, 2 << 20)
    if run(["mkntfs", "-T", "-F", "-Q", "-q", "-S", "63", "-H", "255", "-L", "Seed", small]):
        yield small
    builder = os.path.join(tools, "ntfsfixture")
    if os.access(builder, os.X_OK):
        img = os.path.join(work, "ntfs_small.img")
        if run([builder, "small", img, img + ".manifest"]):
            yield img


def fat_images(work):
    for bits, mib, spc in ((16, 16, 4), (32, 34, 1)):
        img = os.path.join(work, "fat%d.img" % bits)
        blank(img, mib << 20)
        if not run(["mkfs.vfat", "--invariant", "-F", str(bits), "-s", str(spc), "-n", "SEED", img]):
            continue
        src = os.path.join(work, "src%d" % bits)
        os.makedirs(src, exist_ok=True)
        for name, size in (("notes", 300), ("A long file name.txt", 5000), ("BIG.BIN", 70000)):
            with open(os.path.join(src, name), "wb") as f:
                f.write(bytes((i * 7 + len(name)) & 0xFF for i in range(size)))
        run(["mmd", "-i", img, "::/Docs"])
        for name in os.listdir(src):
            run(["mcopy", "-i", img, os.path.join(src, name), "::/" + name])
        run(["mcopy", "-i", img, os.path.join(src, "notes"), "::/Docs/gone.txt"])
        run(["mdel", "-i", img, "::/Docs/gone.txt"])
        yield img


def journal_images(work, tools):
    """The NTFS journal fixture: deleted files that only the $LogFile and the USN journal know,
    once with the journal's stream whole and once in pieces."""
    builder = os.path.join(tools, "ntfsjournalfixture")
    if not os.access(builder, os.X_OK):
        return
    for extra in ([], ["--fragmented"]):
        img = os.path.join(work, "ntfs_journal%d.img" % len(extra))
        if run([builder, img, img + ".manifest"] + extra):
            yield img


def log_pages(image):
    """The $LogFile pages of an NTFS image ("RSTR" and "RCRD" at 4096-byte steps), in order."""
    return [image[at:at + 4096] for at in range(0, len(image) - 4096 + 1, 4096) if image[at:at + 4] in (b"RSTR", b"RCRD")]


def usn_stream(image):
    """The change journal's records (version 2, found by their layout) outside the $LogFile's
    pages, with the rest of the pages they lie in."""
    found = []
    for at in range(0, len(image) - 64, 8):
        if image[at + 4:at + 8] != b"\x02\x00\x00\x00" or image[at + 58:at + 60] != b"\x3c\x00":
            continue
        page = at - at % 4096
        length = struct.unpack_from("<I", image, at)[0]
        if 60 < length <= 600 and length % 8 == 0 and image[page:page + 4] not in (b"RSTR", b"RCRD"):
            found.append((at, at + length))
    if not found:
        return b""
    first, last = found[0][0] - found[0][0] % 4096, found[-1][1]
    return image[first:min(first + (1 << 20), last + (-last) % 4096)]


def journal_seeds(seeds, images):
    for image in images:
        pages = log_pages(image)
        if pages:
            # The first byte picks the cluster size: 512 << 3 is the fixture's 4096.
            seeds.add("ntfs_logfile_fuzz", b"\x03" + b"".join(pages[:63]))
            seeds.add("ntfs_logfile_fuzz", b"\x03" + b"".join(p for p in pages if p[:4] == b"RCRD")[:63 * 4096])
        usn = usn_stream(image)
        if usn:
            seeds.add("usn_records_fuzz", usn)


def ext_superblocks(work):
    """The superblocks (1024 bytes at 1024) of ext volumes as mkfs makes them."""
    for n, (mkfs, opts) in enumerate((("mkfs.ext2", ["-b", "1024", "-L", "SEED"]), ("mkfs.ext3", []),
                                      ("mkfs.ext4", ["-L", "home"]))):
        img = os.path.join(work, "ext%d.img" % n)
        blank(img, 16 << 20)
        fixed = ["-U", "4b455354-0000-4000-8000-00000000001%d" % n, "-E", "hash_seed=4b455354-0000-4000-8000-000000000020"]
        if run([mkfs, "-q", "-F"] + fixed + opts + [img]):
            yield read(img)[1024:2048]


def exfat_images(work, tools):
    builder = os.path.join(tools, "exfatfixture")
    if os.access(builder, os.X_OK):
        img = os.path.join(work, "exfat.img")
        if run([builder, img, img + ".manifest"]):
            yield img


def pack_time(year, month, day, hour, minute, second):
    """A packed time as base/packedtime.cpp makes it (a year below 100 counts from 1980)."""
    if year < 1980:
        year = year + 1980 if year < 100 else 1980
    month = month if 1 <= month <= 12 else 1
    day = day if 1 <= day <= 31 else 1
    return ((year - 1980) % 64) << 26 | month << 22 | day << 17 | min(hour, 23) << 12 | min(minute, 59) << 6 | min(second, 59)


def fat_first_cluster(entry):
    return struct.unpack_from("<H", entry, 20)[0] << 16 | struct.unpack_from("<H", entry, 26)[0]


def fat_dir_summary(sector):
    """The 28-byte summary the scan keeps of a FAT directory sector (SummarizeFatDirSector), or
    None where it takes the sector for none."""
    kind, own, parent, lowest, highest, time, shorts, longs, dirs, label = 3, 0, 0, 0, 0, 0, 0, 0, 0, False
    seen = set()
    i = 0
    while i < 16:
        e = sector[i * 32:(i + 1) * 32]
        if e[0] == 0:
            break
        if i == 0 and sector[0:4] == b".   " and sector[32:36] == b"..  ":
            kind, own, parent = 2, fat_first_cluster(e), fat_first_cluster(sector[32:64])
            for c in (own, parent):
                if 2 <= c <= 0xFFFFFFEF:
                    if c in seen:
                        return None
                    seen.add(c)
            i = 2
            continue
        attr = e[11]
        i += 1
        if attr in (0x08, 0x28):
            if i == 1:
                kind = 1
            elif label or kind == 2:
                return None
            label = True
            continue
        if attr == 0x0F:
            longs += 1
            continue
        shorts += 1
        dirs += 1 if attr & 0x10 else 0
        date, clock = struct.unpack_from("<H", e, 16)[0], struct.unpack_from("<H", e, 14)[0]
        time = pack_time(date >> 9, (date >> 5) & 15, date & 31, clock >> 11, (clock >> 5) & 63, 2 * (clock & 31))
        if e[0] == 0xE5 or not (attr & 0x10 or struct.unpack_from("<I", e, 28)[0] != 0):
            continue
        c = fat_first_cluster(e)
        if c < 2 or c > 0x0FFFFFFF:
            return None
        if c > 0x0FFFFFEF:
            continue
        highest = max(highest, c)
        lowest = c if lowest == 0 else min(lowest, c)
        if c in seen:
            return None
        seen.add(c)
    if shorts == 0:
        return None
    return struct.pack("<IIIIIIBBBB", kind, time, own, parent, lowest, highest, shorts, longs, dirs, 0)


def fat_rebuild_seed(image):
    """A FAT32 volume of one sector per cluster laid out as fat_rebuild_fuzz's parsed volume has it
    (4 reserved sectors, one table of 4 sectors, cluster 2 at sector 8) in its 256 KiB disk: the
    first sectors of the volume's table and its first clusters. The input's head holds the
    summaries of its directory sectors as the scan keeps them, its last byte and middle byte a
    table hit at sector 4 of 4 sectors."""
    b = image[:SECTOR]
    reserved, fats, per_fat = struct.unpack_from("<H", b, 14)[0], b[16], struct.unpack_from("<I", b, 36)[0]
    if b[13] != 1 or struct.unpack_from("<H", b, 22)[0] != 0:
        return None
    data = (reserved + fats * per_fat) * SECTOR
    disk = bytearray(512 * SECTOR)
    disk[4 * SECTOR:8 * SECTOR] = image[reserved * SECTOR:(reserved + 4) * SECTOR]
    disk[8 * SECTOR:] = image[data:data + 504 * SECTOR].ljust(504 * SECTOR, b"\0")
    # The directories, from the root's cluster through the folders it names.
    todo, dirs = [struct.unpack_from("<I", b, 44)[0]], []
    while todo and len(dirs) < 48:
        c = todo.pop(0)
        if not 2 <= c < 506 or c in dirs:
            continue
        dirs.append(c)
        sector = disk[(c + 6) * SECTOR:(c + 7) * SECTOR]
        for i in range(16):
            e = sector[i * 32:(i + 1) * 32]
            if e[0] not in (0, 0xE5) and e[11] & 0x10 and e[11] != 0x0F and e[0:2] not in (b". ", b".."):
                todo.append(fat_first_cluster(e))
    records = b""
    for c in dirs:
        summary = fat_dir_summary(disk[(c + 6) * SECTOR:(c + 7) * SECTOR])
        if summary:
            records += struct.pack("<H", c + 6) + summary
    disk[0] = len(records) // 30
    disk[1:1 + len(records)] = records
    disk[len(disk) // 2] = 4
    disk[-1] = 4
    return bytes(disk)


def exfat_stamp(stamp):
    if stamp == 0:
        return 0
    time, date = stamp & 0xFFFF, stamp >> 16
    return pack_time((date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2)


# Extensions of the types whose carved starts place an exFAT volume's clusters (the others do not
# enter a summary's entries).
EXFAT_GEOMETRY_TYPES = {"jpg": 46, "zip": 61}


def exfat_dir_summary(window, lba):
    """The 352-byte summary the scan keeps of a run of exFAT directory entries
    (AnalyzeExfatDirSector)."""
    info = {"kind": 0, "earliest": 0, "lowest": 0, "highest": 0, "dirSize": 0, "dirCount": 0, "entries": []}
    if len(window) >= 96:
        t0, t1, t2 = window[0], window[32], window[64]
        if t0 in (0x03, 0x83) and t1 == 0x81 and t2 == 0x82:
            info["kind"] = 1
        elif t0 & 0x7F == 0x05 and t1 & 0x7F == 0x40 and t2 & 0x7F == 0x41:
            info["kind"] = 2
    state = {"open": False}
    time_taken = [False]

    def complete():
        state["open"] = False
        if state["time"] and (not time_taken[0] or state["time"] < info["earliest"]):
            info["earliest"], time_taken[0] = state["time"], True
        if info["lowest"] == 0 or info["lowest"] > state["cluster"]:
            info["lowest"] = state["cluster"]
        info["highest"] = max(info["highest"], state["cluster"])
        entry = None
        if state["dir"]:
            if state["size"] not in [512 << k for k in range(15)]:
                return
            if info["dirSize"] == 0 or info["dirSize"] > state["size"]:
                info["dirSize"], info["dirCount"] = state["size"], 1
            elif info["dirSize"] == state["size"]:
                info["dirCount"] += 1
            if len(info["entries"]) < 24:
                entry = 231
        elif len(info["entries"]) < (8 if state["deleted"] else 18):
            entry = EXFAT_GEOMETRY_TYPES.get(state["name"].rsplit(".", 1)[-1].lower())
        if entry:
            info["entries"].append((entry, state["cluster"], state["size"], state["time"]))

    walked = 0
    while walked < len(window) // 32:
        e = window[walked * 32:(walked + 1) * 32]
        t = e[0]
        if t not in (0x81, 0x82, 0x83, 0x03, 0x05, 0x85, 0x40, 0xC0, 0x41, 0xC1):
            break
        walked += 1
        if t in (0x85, 0x05):
            state = {"open": True, "deleted": t == 0x05, "remaining": e[1], "dir": bool(struct.unpack_from("<H", e, 4)[0] & 0x10),
                     "time": exfat_stamp(struct.unpack_from("<I", e, 8)[0]), "cluster": 0, "size": 0, "name": ""}
        elif t in (0xC0, 0x40) and state["open"]:
            state["size"] = struct.unpack_from("<Q", e, 8)[0] & 0xFFFFFFFF
            state["cluster"] = struct.unpack_from("<I", e, 20)[0]
            state["remaining"] = max(0, state["remaining"] - 1)
        elif t in (0xC1, 0x41) and state["open"]:
            units = []
            while len(units) < 15 and struct.unpack_from("<H", e, 2 + 2 * len(units))[0] != 0:
                units.append(struct.unpack_from("<H", e, 2 + 2 * len(units))[0])
            if len(state["name"]) + len(units) >= 260:
                complete()
                continue
            state["name"] += "".join(chr(u) for u in units)
            state["remaining"] = max(0, state["remaining"] - 1)
            if state["remaining"] == 0:
                complete()
    entries = info["entries"]
    packed = b"".join(struct.pack("<BIII", *x) for x in entries).ljust(24 * 13, b"\0")
    return (struct.pack("<IQIIIIII", info["kind"], lba, (walked + 15) // 16, info["earliest"], info["lowest"], info["highest"],
                        info["dirSize"], info["dirCount"]) + packed + struct.pack("<I", len(entries)))


def exfat_rebuild_seed(image):
    """An exFAT volume of 8-sector clusters laid out as exfat_rebuild_fuzz's parsed volume has it
    (its cluster heap at sector 64) in the 256 KiB disk: the volume's first clusters. The input's
    head holds the summaries of its directories as the scan keeps them."""
    heap, shift, root = struct.unpack_from("<I", image, 0x58)[0], image[0x6D], struct.unpack_from("<I", image, 0x60)[0]
    if shift != 3:
        return None
    disk = bytearray(512 * SECTOR)
    disk[64 * SECTOR:] = image[heap * SECTOR:(heap + 448) * SECTOR].ljust(448 * SECTOR, b"\0")
    at = lambda c: (64 + (c - 2) * 8) * SECTOR
    todo, dirs = [(root, 4096)], []
    while todo and len(dirs) < 32:
        c, size = todo.pop(0)
        if not 2 <= c < 58 or c in [d for d, _ in dirs]:
            continue
        dirs.append((c, size))
        window = disk[at(c):min(at(c) + size, len(disk))]
        for i in range(0, len(window) - 64, 32):
            if window[i] == 0x85 and struct.unpack_from("<H", window, i + 4)[0] & 0x10 and window[i + 32] == 0xC0:
                todo.append((struct.unpack_from("<I", window, i + 52)[0], struct.unpack_from("<Q", window, i + 40)[0]))
    summaries = [exfat_dir_summary(disk[at(c):min(at(c) + size, len(disk))], at(c) // SECTOR) for c, size in dirs]
    head = bytes([len(summaries)]) + b"".join(summaries)
    disk[:len(head)] = head
    return bytes(disk)


def lost_partition_disks(ntfs, fat):
    """Disks of the end-of-scan target: an NTFS and a FAT volume at their partitions, once with
    the partition table zeroed (both found from their boot sectors) and once with a table that
    names the first only."""
    if not ntfs or not fat:
        return
    first, second = ntfs[0], fat[0]
    at1 = 2048
    at2 = at1 + (len(first) + SECTOR * 2047) // SECTOR // 2048 * 2048
    disk = bytearray(at2 * SECTOR + len(second) + SECTOR * 2048)
    disk[at1 * SECTOR:at1 * SECTOR + len(first)] = first
    disk[at2 * SECTOR:at2 * SECTOR + len(second)] = second
    yield bytes(disk)
    entry = struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", 0x07, b"\xfe\xff\xff", at1, len(first) // SECTOR)
    disk[446:462] = entry
    disk[510:512] = b"\x55\xaa"
    yield bytes(disk)


# The end-detection targets start from the real samples of the carving tests; their first byte
# chooses the start sector, so each sample is seeded at sector 0 and at sector 1.
CARVE_SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "carvesamples")
CARVE_TARGETS = {".jpg": "jpeg_end_fuzz", ".tif": "camera_raw_end_fuzz", ".dwg": "dwg_end_fuzz",
                 ".flv": "flv_end_fuzz", ".vob": "mpegps_end_fuzz", ".rm": "rm_end_fuzz", ".mp3": "mp3_end_fuzz",
                 ".mp4": "qt_walk_end_fuzz", ".mov": "qt_walk_end_fuzz", ".3gp": "qt_walk_end_fuzz",
                 ".m4a": "qt_walk_end_fuzz", ".m4v": "qt_walk_end_fuzz"}


def moov_boxes(data):
    """The top-level "moov" boxes of a QuickTime-family file."""
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size < 8:
            return
        if kind == b"moov":
            yield data[at:at + size]
        at += size


def h264_decode_seed(data):
    """The decode check's input from a QuickTime-family file with an H.264 track: its avcC box's
    payload, then its first sample (the length-prefixed units at the start of the mdat)."""
    at = data.find(b"avcC")
    mdat = data.find(b"mdat")
    if at < 4 or mdat < 4:
        return None
    config = data[at + 4:at - 4 + struct.unpack(">I", data[at - 4:at])[0]]
    units, pos = b"", mdat + 4
    while pos + 5 <= len(data) and data[pos + 4] & 0x1F in (1, 5, 6):
        length = struct.unpack(">I", data[pos:pos + 4])[0]
        units += data[pos:pos + 4 + length]
        pos += 4 + length
        if data[pos - 4 - length + 4] & 0x1F in (1, 5):
            break
    return struct.pack(">H", len(config)) + config + struct.pack(">I", len(units))[1:] + units


def chunk_offsets(moov):
    """The chunk offsets of the first track of a moov box (its first "stco" box)."""
    at = moov.find(b"stco")
    if at < 4 or at + 12 > len(moov):
        return []
    count = struct.unpack_from(">I", moov, at + 8)[0]
    return list(struct.unpack_from(">%dI" % min(count, (len(moov) - at - 12) // 4), moov, at + 12))


def stored_tables(tables):
    """Chunk tables as a scan-state file stores them: u32 t, then each table's u32 count, its
    entries and the five tail bytes (the low bytes of its first five entries)."""
    out = struct.pack("<I", len(tables))
    for t in tables:
        tail = bytes(e & 0xFF for e in t[:5]).ljust(5, b"\0")
        out += struct.pack("<I%dI" % len(t), len(t), *t) + tail
    return out


# The moov-size edits of mov_rebuild_fuzz (what 4: size = size * 7 + value, from 1500) that end at
# 0xFA554A1C: a moov hit past the scan's 32 MiB limit, whose box was once sized by that before
# the limit was checked (4 GiB for 58 bytes of input).
MOOV_SIZE_EDITS = (84, 166, 224, 64, 249, 108, 61, 220, 209, 60, 151)


def video_seeds(seeds, name, data):
    """Seeds of the video rebuild targets from a QuickTime-family sample: its moov box and the file
    as the device the walk reads, its sample offsets as the stored tables of a saved scan, and
    tracks edited as the rebuild target reads them."""
    for moov in moov_boxes(data):
        if len(moov) <= 0xFFFF:
            seeds.add("moov_samples_fuzz", struct.pack(">H", len(moov)) + moov + data)
        offsets = chunk_offsets(moov)
        if len(offsets) < 5:
            continue
        moov_tables = stored_tables([offsets])
        # A chain hit's positions: the same offsets from a block of the device.
        chain_tables = stored_tables([[o + 0x200 for o in offsets], offsets[:5]])
        block_tables = stored_tables([[o % 0x7FFFFD for o in offsets]])
        seeds.add("chunk_tables_load_fuzz", moov_tables)
        seeds.add("chunk_tables_load_fuzz", chain_tables + block_tables)
        # u8 samples, u8 edition flag, u16 device sectors, 4 x u16 piece starts; no edits (what 0
        # drops a position that is not there), then the tables.
        head = bytes([len(offsets) % 128, len(name) % 2]) + struct.pack("<H5H", 2000, 0, 7, 300, 900, 40)
        seeds.add("mov_rebuild_fuzz", head + struct.pack("<HBB", 0, 0, 0) * 256 + moov_tables + chain_tables)
    seeds.add("mov_rebuild_fuzz", bytes(12) + b"".join(struct.pack("<HBB", 0, 4, v) for v in MOOV_SIZE_EDITS) + b"\0\0")


def mdat_payload(data):
    """The bytes of the top-level "mdat" box of a QuickTime-family file: the length-prefixed
    samples as the encoder wrote them."""
    at = 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"mdat":
            return data[at + 8:at + size if size >= 8 else len(data)]
        if size < 8:
            return b""
        at += size
    return b""


# The bytes of the scan's block (kScanBlockDataBytes) the video-block target places its input in.
SCAN_BLOCK_DATA = 8 << 20


def video_scan_seeds(seeds, data):
    """Seeds of the video mode's block scan and chain search from a clip ffmpeg made (H.264 and
    AAC): the clip in a block (at its start, and across the block's end, with every search on,
    and with the chains alone), and its samples as the window a chain is searched in (pieces of
    4 KiB and 64 KiB, the window whole or cut short)."""
    for switches, offset in ((0x0F, 0), (0x0F, SCAN_BLOCK_DATA - len(data) // 2), (0x01, 4096)):
        seeds.add("video_block_fuzz", bytes([switches]) + struct.pack("<I", offset)[:3] + data)
    samples = mdat_payload(data)
    if len(samples) >= 64:
        seeds.add("chain_window_fuzz", bytes([2, 0]) + samples[:256 * 1024])
        seeds.add("chain_window_fuzz", bytes([6, 0x81]) + samples[:256 * 1024])


def carve_samples(seeds):
    for name in sorted(os.listdir(CARVE_SAMPLES)):
        target = CARVE_TARGETS.get(os.path.splitext(name)[1])
        if target:
            data = read(os.path.join(CARVE_SAMPLES, name))
            seeds.add(target, b"\x00" + data)
            seeds.add(target, b"\x01" + data)
            for moov in moov_boxes(data) if target == "qt_walk_end_fuzz" else ():
                seeds.add("moov_parse_fuzz", moov)
            seed = h264_decode_seed(data) if target == "qt_walk_end_fuzz" else None
            if seed:
                seeds.add("h264_decode_fuzz", seed)
            if target == "qt_walk_end_fuzz":
                video_seeds(seeds, name, data)
            if name.endswith((".mp4", ".mov")):
                video_scan_seeds(seeds, data)


# Whole files of the formats whose end the format-end check reads: the carving samples, the
# sample pictures and documents.
FORMAT_END_SAMPLES = (("carvesamples", (".jpg", ".mp4", ".mov", ".3gp", ".m4a", ".m4v")),
                      ("pictures", (".jpg", ".png")), ("docsamples", (".zip", ".docx", ".xlsx", ".pptx")))


def format_end_samples(seeds):
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")
    for folder, kinds in FORMAT_END_SAMPLES:
        for name in sorted(os.listdir(os.path.join(fixtures, folder))):
            if os.path.splitext(name)[1] in kinds:
                data = read(os.path.join(fixtures, folder, name))
                if len(data) <= (1 << 20):
                    seeds.add("format_end_fuzz", data)


# The end rules without a target of their own, by the index file_end_fuzz gives each type.
FILE_END_BUILDERS = (("build_bmp", 0), ("build_wav", 1), ("build_avi", 1), ("build_mkv", 2), ("build_asf", 3),
                     ("build_rar", 4), ("build_chm", 5), ("build_hlp", 6), ("build_eps", 7), ("build_png", 10),
                     ("build_gif", 11), ("build_pdf", 12))


def file_end_samples(seeds):
    try:
        import carvefixture
    except ImportError:
        return
    import random
    for name, index in FILE_END_BUILDERS:
        build = getattr(carvefixture, name, None)
        if build:
            data = build(random.Random(7), 6000)
            seeds.add("file_end_fuzz", bytes([index, 0]) + data)
            seeds.add("file_end_fuzz", bytes([index, 1]) + data)


def ntfs_metadata(image):
    """The sectors a parse reads of an NTFS image, none of its files' data: the boot sector,
    MFT records and index records."""
    out = bytearray(len(image))
    out[:SECTOR] = image[:SECTOR]
    pos = 0
    while pos + 4 <= len(image):
        magic = image[pos:pos + 4]
        span = 1024 if magic == b"FILE" else 4096 if magic == b"INDX" else 0
        if span:
            out[pos:pos + span] = image[pos:pos + span]
            pos += span
        else:
            pos += SECTOR
    return bytes(out)


def attribute_list_seed():
    """A base record whose resident list names an extension record holding its name and the
    second piece of its data, as the attribute-list target reads it (record 70 first)."""
    def record(number, base, attrs):
        r = bytearray(1024)
        r[0:4] = b"FILE"
        struct.pack_into("<HHHH", r, 4, 0x30, 3, 0, 0)
        struct.pack_into("<HH", r, 0x14, 0x38, 1)
        struct.pack_into("<Q", r, 0x20, base)
        struct.pack_into("<I", r, 0x2C, number)
        pos = 0x38
        for a in attrs:
            r[pos:pos + len(a)] = a
            pos += len(a)
        struct.pack_into("<I", r, pos, 0xFFFFFFFF)
        return bytes(r)

    def resident(kind, value):
        length = (0x18 + len(value) + 7) & ~7
        a = bytearray(length)
        struct.pack_into("<IIBBHHH", a, 0, kind, length, 0, 0, 0, 0, 0)
        struct.pack_into("<IH", a, 0x10, len(value), 0x18)
        a[0x18:0x18 + len(value)] = value
        return bytes(a)

    def nonresident(start_vcn, size, runs):
        length = (0x40 + len(runs) + 7) & ~7
        a = bytearray(length)
        struct.pack_into("<IIB", a, 0, 0x80, length, 1)
        struct.pack_into("<Q", a, 0x10, start_vcn)
        struct.pack_into("<H", a, 0x20, 0x40)
        struct.pack_into("<Q", a, 0x30, size)
        a[0x40:0x40 + len(runs)] = runs
        return bytes(a)

    def entry(kind, vcn, number):
        e = bytearray(0x20)
        struct.pack_into("<IHBBQQ", e, 0, kind, 0x20, 0, 0x1A, vcn, number | (1 << 48))
        return bytes(e)

    name = "many runs.bin".encode("utf-16-le")
    fn = struct.pack("<Q", 64 | (1 << 48)) + bytes(0x38) + bytes([len(name) // 2, 1]) + name
    lst = entry(0x10, 0, 70) + entry(0x30, 0, 71) + entry(0x80, 0, 70) + entry(0x80, 2, 72)
    base = record(70, 0, [resident(0x20, lst), nonresident(0, 5 * 512, bytes([0x11, 2, 10]))])
    ext1 = record(71, 70, [resident(0x30, fn)])
    ext2 = record(72, 70, [nonresident(2, 0, bytes([0x11, 3, 20, 0x01, 1]))])
    return base + ext1 + ext2


def lznt1_seed():
    """A compression unit of a compressed chunk ("abc" and a back reference over it), a stored
    chunk and the end mark."""
    body = bytes([0x08]) + b"abc" + struct.pack("<H", (2 << 12) | (100 - 3))
    stored = bytes(range(256)) * 16
    return (struct.pack("<H", 0xB000 | (len(body) - 1)) + body +
            struct.pack("<H", 0x3000 | (len(stored) - 1)) + stored + b"\0\0")


def scan_state_seed(fingerprint=False, elapsed=None):
    """A small scan-state data file: a header with a five-block map, one item of each kind that
    carries a payload, and one stored record with its name; then, as newer files end, the disk's
    fingerprint and the scan's running time in seconds."""
    item = lambda kind, status, lba, size, payload=b"": struct.pack("<BBQQ", kind, status, lba, size) + payload
    table = lambda entries: struct.pack("<I", len(entries)) + b"".join(struct.pack("<I", e) for e in entries) + bytes(5)
    tables = lambda ts: struct.pack("<I", len(ts)) + b"".join(table(t) for t in ts)
    name = "doc.txt".encode("utf-16-le")
    mft = struct.pack("<IIIIQQHHQQB", 40, 5, 0, 0, 0, 0, len(name) // 2, 3, 100, 4096, 1) + name + b"\x31\x01\x10"
    exfat = bytearray(352)
    exfat[348] = 2
    items = [
        item(7, 5, 100, 5000, b"\x01" + bytes(range(256)) + bytes(24)),
        item(7, 3, 101, 0, b"\x00"),
        item(200, 0, 200, 32, struct.pack("<Q", 32)),
        item(201, 5, 300, 4096, bytes(52) + bytes(8) + tables([[10, 20, 30]])),
        item(201, 3, 301, 0),
        item(202, 5, 400, 1 << 20, bytes(16)),
        item(203, 5, 16384, 0, tables([[1, 2], [5, 6, 7]])),
        item(207, 0, 500, 188, bytes(68)),
        item(221, 0, 0, 512, bytes(510) + b"\x55\xaa"),
        item(224, 0, 6000, 1024, mft),
        item(225, 0, 7000, 4096, struct.pack("<I", 5)),
        item(229, 0, 8000, 512, bytes(28)),
        item(231, 0, 9000, 512, bytes(exfat)),
        item(234, 0, 9999, 0),
    ]
    record = bytearray(83)
    struct.pack_into("<II", record, 0, 30, 5)
    identity = "Kscan Image".encode("utf-16-le")
    return (b"QZD4" + struct.pack("<I", len(identity)) + identity + struct.pack("<I", 5) + bytes([2, 2, 1, 0, 2]) +
            struct.pack("<QQQ", 3 * 16384, 0, 5 * 16384) + struct.pack("<I", len(items)) + b"".join(items) +
            struct.pack("<I", 1) + bytes(record) + struct.pack("<I", len(name)) + name +
            (b"QZFP" + struct.pack("<IQII", 152, 5 * 16384, 13, 0x1FFF) +
             b"".join(struct.pack("<Q", 7 + i) for i in range(16)) if fingerprint else b"") +
            (b"QZET" + struct.pack("<IQ", 16, elapsed) if elapsed is not None else b""))


def settings_archive_seed():
    """A small "Recovery.dat": the edition configuration and the English texts, zipped and
    scrambled as the packing tool leaves them."""
    import io
    import zipfile
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        # Members of a fixed time (a bare name would take the time of the run).
        def member(name):
            return zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
        z.writestr(member("Tesmur/VerCfg.txt"), "\ufeffDefault-Key: 101\r\nDefault-ParseFileSys: 1\r\n".encode("utf-16-le"),
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(member("Lang/English.txt"), "\ufeffFileLost: FileLost\r\nRecover: Recover\r\n".encode("utf-16-le"),
                   compress_type=zipfile.ZIP_DEFLATED)
    data = bytearray(buf.getvalue())
    for i in range(0, len(data) - 1, 2):
        data[i] ^= 0x1E
        data[i + 1] ^= 0x3C
    return bytes(data)


def partition_images(work):
    """Disks partitioned by sfdisk (MBR with an extended chain) and sgdisk (GPT); only their
    tables are written."""
    mbr = os.path.join(work, "mbr.img")
    blank(mbr, 64 << 20)
    if run(["sfdisk", "-q", "--no-reread", "--no-tell-kernel", mbr],
           input=b"label: dos\nlabel-id: 0x4b455354\nstart=2048,size=20480,type=7\nstart=30000,size=60000,type=5\n"
                 b"start=32048,size=10000,type=c\nstart=44096,size=10000,type=83\n"):
        yield mbr
    # The second GPT disk has its primary entries overwritten: the walk reads the backup's.
    for name, damaged in (("gpt.img", False), ("gptbackup.img", True)):
        gpt = os.path.join(work, name)
        blank(gpt, 64 << 20)
        if run(["sgdisk", "-U", "4B455354-0000-4000-8000-000000000000", "-n", "1:2048:+10M", "-n", "2:0:+10M",
                "-u", "1:4B455354-0000-4000-8000-000000000001", "-u", "2:4B455354-0000-4000-8000-000000000002",
                gpt]):
            if damaged:
                with open(gpt, "r+b") as f:
                    f.seek(2 * 512)
                    f.write(bytes((i * 37 + 11) & 0xFF for i in range(512)))
            yield gpt


# The office targets start from the document samples (and the Word and workbook streams the
# fixture builder writes).
DOC_SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "docsamples")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures"))


def doc_samples(seeds):
    import gzip
    import cfbfile
    for name in sorted(os.listdir(DOC_SAMPLES)):
        path = os.path.join(DOC_SAMPLES, name)
        if name.endswith(".gz"):
            with gzip.open(path, "rb") as f:
                data = f.read()
        elif name.endswith((".doc", ".xls", ".vsd", ".mpp", ".docx", ".xlsx", ".pptx", ".zip", ".cdr")):
            data = read(path)
        else:
            continue
        if data[:4] == b"\xD0\xCF\x11\xE0":
            seeds.add("ole_end_fuzz", b"\x00" + data)
            seeds.add("ole_tables_fuzz", data)
        else:
            seeds.add("zip_end_fuzz", b"\x00\x00" + data)
            seeds.add("ooxml_text_fuzz", bytes([len(name) % 3]) + data)
            seeds.add("doc_listing_fuzz", data)
    word, table = (s for _, s in cfbfile.word_streams("Seed text\rwith two paragraphs\r"))
    seeds.add("word_pieces_fuzz", struct.pack("<H", (len(word) + 3) // 4) + word.ljust((len(word) + 3) // 4 * 4, b"\0") + table)
    seeds.add("biff_walk_fuzz", cfbfile.workbook_stream(["S1", "S2"], ["X", "longer text"], [(0, 0), (1, 1)]))
    seeds.add("doc_listing_fuzz", cfbfile.summary_stream("Ann", "Bo", (2020, 1, 2, 3, 4, 5), (2021, 1, 2, 3, 4, 5)))


def archive_seeds(seeds):
    """Archives as their writers make them (archivefixture.py: Zip64 records and sizes, data
    descriptors, comments, packages), for the zip end and the format-end check; and the
    carving samples' movies with a box size read wrong, for the movie walk."""
    import random
    try:
        import archivefixture
    except ImportError:
        return
    if shutil.which("zip"):
        make = archivefixture.Maker(random.Random(83))
        try:
            for _, _, data, _ in archivefixture.whole_archives(make):
                if len(data) <= (1 << 20):
                    # Held whole, and walked record by record past a span of 8 sectors.
                    seeds.add("zip_end_fuzz", b"\x00\x00" + data)
                    seeds.add("zip_end_fuzz", b"\x08\x00" + data)
                    seeds.add("format_end_fuzz", data)
        finally:
            shutil.rmtree(make.dir, ignore_errors=True)
    for name in sorted(os.listdir(CARVE_SAMPLES)):
        if os.path.splitext(name)[1] not in (".mp4", ".mov"):
            continue
        data = read(os.path.join(CARVE_SAMPLES, name))
        boxes = archivefixture.boxes(data)
        for size in (0, 7, 0xFFFFFFFF):
            seeds.add("qt_walk_end_fuzz", b"\x00" + archivefixture.with_u32(data, 0, size))
            seeds.add("qt_walk_end_fuzz", b"\x00" + archivefixture.with_u32(data, boxes[b"moov"], size))
        if b"mdat" in boxes:
            at = boxes[b"mdat"]
            claimed = struct.unpack(">I", data[at:at + 4])[0] + 4096
            seeds.add("format_end_fuzz", archivefixture.with_u32(data, at, claimed) + bytes(4096))


def mts_seeds(seeds):
    """The MTS target edits a stream of its own: block sizes, packet phases and an out-of-order
    block, and a few edits that break a sync byte or a continuity counter."""
    edits = struct.pack("<HBB", 100, 3, 0x1F) + struct.pack("<HBB", 2000, 0, 0x00) + struct.pack("<HBB", 5000, 1, 0x5F)
    for blocks, phase, flags, tail in ((4095, 0, 0, b""), (15, 64, 1, b""), (0, 128, 0, edits), (255, 0, 1, edits)):
        seeds.add("mts_packets_fuzz", struct.pack("<HBB", blocks, phase, flags) + tail)


VERSION_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "archive", "Tesmur",
                              "VerCfg.txt")


def online_config_seeds(seeds):
    """Downloaded online configurations as the server sends them (UTF-16LE behind a byte-order
    mark): the shipped edition configuration's lines as paragraphs, with links and update
    notices, and an options line of the maker's programs."""
    lines = [l.strip() for l in open(VERSION_CONFIG, encoding="utf-8") if l.strip() and not l.startswith("//")]
    extra = ["Default-Link2: Forum*http://127.0.0.1/forum", "Default-Link4: Mail us",
             "Default-NeedUpdate: 6700*Offered*http://127.0.0.1/need", "Pro-MustUpdate: 6701*Required*http://127.0.0.1/must"]
    bodies = ["<html>" + "".join("<p>%s</p>\r\n" % l for l in lines + extra) + "</html>",
              "<p>Default-Advert: one</p>",
              '/lang=English /path="C:\\Program Files\\Kestrel" /update=1']
    for body in bodies:
        seeds.add("onlinecfg_fuzz", b"\xff\xfe" + body.encode("utf-16-le"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, tools = sys.argv[1], sys.argv[2]
    seeds = Seeds(out)
    carve_samples(seeds)
    format_end_samples(seeds)
    file_end_samples(seeds)
    seeds.add("ntfs_attrlist_fuzz", attribute_list_seed())
    seeds.add("settings_archive_fuzz", settings_archive_seed())
    seeds.add("lznt1_fuzz", lznt1_seed())
    seeds.add("scan_state_load_fuzz", scan_state_seed())
    seeds.add("scan_state_load_fuzz", scan_state_seed(fingerprint=True, elapsed=7384))
    seeds.add("scan_state_load_fuzz", scan_state_seed(elapsed=600))
    mts_seeds(seeds)
    online_config_seeds(seeds)
    doc_samples(seeds)
    archive_seeds(seeds)
    work = tempfile.mkdtemp(prefix="kestrel-seeds-")
    try:
        ntfs = [read(p) for p in ntfs_images(work, tools)]
        fat = [read(p) for p in fat_images(work)]
        exfat = [read(p) for p in exfat_images(work, tools)]
        for image in ntfs + fat + exfat:
            seeds.add("boot_sector_fuzz", image[:SECTOR])
        for superblock in ext_superblocks(work):
            seeds.add("ext_superblock_fuzz", superblock)
        for image in ntfs:
            meta = ntfs_metadata(image)
            seeds.add("ntfs_volume_fuzz", sparse_image(meta))
            for off in range(0, len(meta) - 4096 + 1, SECTOR):
                if meta[off:off + 4] == b"INDX":
                    seeds.add("indx_record_fuzz", meta[off:off + 4096])
        for image in fat:
            seeds.add("fat_volume_fuzz", sparse_image(image))
            b = image[:SECTOR]
            reserved, fats, entries = struct.unpack_from("<H", b, 14)[0], b[16], struct.unpack_from("<H", b, 17)[0]
            per_fat = struct.unpack_from("<H", b, 22)[0] or struct.unpack_from("<I", b, 36)[0]
            root = (reserved + fats * per_fat) * SECTOR
            if entries:  # FAT16: the root region and the start of the table
                seeds.add("fat_dir_fuzz", image[root:root + 4 * SECTOR] + image[reserved * SECTOR:(reserved + 4) * SECTOR])
            else:  # FAT32: the data area from cluster 2, where the continuation target has it
                seeds.add("fat_continue_fuzz", image[root:root + 64 * 1024])
        for image in fat:
            seed = fat_rebuild_seed(image)
            if seed:
                seeds.add("fat_rebuild_fuzz", seed)
        for image in exfat:
            seed = exfat_rebuild_seed(image)
            if seed:
                seeds.add("exfat_rebuild_fuzz", seed)
        for image in exfat:
            seeds.add("exfat_volume_fuzz", sparse_image(image))
            heap, shift, root_cluster = struct.unpack_from("<I", image, 0x58)[0], image[0x6D], struct.unpack_from("<I", image, 0x60)[0]
            cluster = (512 << shift)
            at = heap * SECTOR + (root_cluster - 2) * cluster
            seeds.add("exfat_entries_fuzz", image[at:at + cluster])
        for path in partition_images(work):
            seeds.add("partitions_fuzz", sparse_image(read(path)))
        for image in ntfs:
            clusters = struct.pack("<I", min(struct.unpack_from("<Q", image, 0x28)[0] // image[0x0D], 0xFFFFFFFF))
            shift = bytes([image[0x0D].bit_length() - 1])
            for n, rec in enumerate(mft_records(image)):
                if n < 300:
                    seeds.add("ntfs_record_fuzz", rec)
                for runs in run_lists(rec):
                    seeds.add("ntfs_runlist_fuzz", shift + clusters + runs)
        # Volumes whose boot sector is gone: only their MFT and index records are left (one of
        # them keeps its MFT in pieces).
        builder = os.path.join(tools, "ntfsfixture")
        for kind in ("lost", "lostpieces"):
            lost = os.path.join(work, "ntfs_%s.img" % kind)
            if os.access(builder, os.X_OK) and run([builder, kind, lost, lost + ".manifest"]):
                meta = bytearray(ntfs_metadata(read(lost)))
                meta[:SECTOR] = bytes(SECTOR)
                seeds.add("ntfs_rebuild_fuzz", sparse_image(bytes(meta)))
        for disk in lost_partition_disks(ntfs, fat):
            seeds.add("scanend_fuzz", sparse_image(disk))
        journal_seeds(seeds, [read(p) for p in journal_images(work, tools)])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
