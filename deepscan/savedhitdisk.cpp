#include "deepscan/savedhitdisk.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/heap.h"
#include "base/lereader.h"
#include "core/filetypetable.h"
#include "deepscan/fileendrules.h"
#include "deepscan/mp3frames.h"
#include "deepscan/olereader.h"
#include "deepscan/sectorsignature.h"
#include "deepscan/tiffwalk.h"
#include "scanbase/carvecandidate.h"
#include "scanbase/hitdetail.h"
#include "scanbase/videodetail.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint8_t kLastFileKind = 176;
// Reads of neighbouring sectors are joined across gaps of up to this many sectors (reading
// 32 KiB more costs less than asking the device once more), into reads of at most kSpanSectors.
constexpr uint64_t kGapSectors = 64;
constexpr uint64_t kSpanSectors = 2048;
// A file of up to this many sectors whose end rule is run again is read whole with its head.
constexpr uint64_t kSmallFileSectors = 16;
// An end rule run again may ask this many times, for at most kReplayReadSectors each; one that
// asks for more is not judged at its end.
constexpr uint32_t kReplayReads = 64;
constexpr uint64_t kReplayReadSectors = 256;
// The most bytes before a format's end that its last record may take: a zip end record with
// the longest comment, an Ogg page of 255 full segments.
constexpr uint64_t kZipEndMost = 22 + 0xFFFF;
constexpr uint64_t kOggPageMost = 27 + 255 + 255 * 255;
// Hits between two looks at the stop and the progress.
constexpr uint32_t kProgressStep = 4096;

// The reads a RAW file's directory walk may make, of kTiffReadSectors each; one that asks for
// more is not judged at its end.
constexpr uint32_t kTiffReads = 32;
constexpr uint64_t kTiffReadSectors = 128;
// An OLE document's allocation table sectors read back from its last for one in use, and the
// sectors of its table list read, at most.
constexpr uint32_t kOleReads = 32;
// How far before an MP3's end its frames are looked for, first and when none walks there.
constexpr uint64_t kMp3TailBytes = 8192;
constexpr uint64_t kMp3TailMost = 61440;

// kUnchecked: the end cannot be looked at within the reads allowed, so the hit is not listed whole.
enum class Verdict : uint8_t { kOpen, kHolds, kStartGone, kEndGone, kUnreadable, kUnchecked };

// What tells a format's end, by the type the file's signature gives.
enum class EndCheck : uint8_t {
  kStartOnly,
  kReplay,   // the end rule again, from the start
  kQtBoxes,  // the top-level boxes of a QuickTime-family movie
  kOle,
  kTiff,     // a camera RAW's directories, read as the walk asks for them
  // The end's own bytes, read with the last sectors of the file.
  kJpeg, kPng, kGif, kPdf, kZip, kRar, kMpegPs, kMts, kFlv, kOgg, kMp3,
};

bool IsTailCheck(EndCheck e) { return e >= EndCheck::kJpeg; }

EndCheck EndCheckOf(uint32_t signatureType) {
  switch (signatureType) {
    case 46: return EndCheck::kJpeg;
    case 44: return EndCheck::kPng;
    case 45: return EndCheck::kGif;
    case 40: return EndCheck::kPdf;
    case 61: return EndCheck::kZip;
    case 62: return EndCheck::kRar;
    case 82: return EndCheck::kMpegPs;
    case 88: case 143: return EndCheck::kMts;
    case 64: return EndCheck::kFlv;
    case 55: return EndCheck::kOgg;
    case 36: return EndCheck::kOle;
    case 51: return EndCheck::kTiff;
    case 54: return EndCheck::kMp3;
    case 67: case 68: case 69: case 71: case 72: return EndCheck::kQtBoxes;
    // Rules that size a file from its header, or walk a few headers from its start.
    case 39: case 41: case 47: case 48: case 57: case 60: case 66: case 75: case 84: case 86: case 108: case 146:
    case kKindRiff:
      return EndCheck::kReplay;
    default: return EndCheck::kStartOnly;
  }
}

// Kinds whose end is read with their last sectors: those a tail check is made for, by the type
// they were saved as (a vector drawing may be a zip package or a RIFF; the start tells).
bool WantsTail(uint8_t kind) {
  switch (kind) {
    case 37: case 38: case 89: case 118: return true;
    default: return IsTailCheck(EndCheckOf(kind));
  }
}

// The sectors an end rule reads first, when it is run again (the rest are asked for).
uint64_t HeadSectorsFor(uint8_t kind, uint64_t size) {
  const uint64_t sectors = size / kSector + (size % kSector != 0);
  const EndCheck e = EndCheckOf(kind == 53 || kind == 73 || kind == 85 ? kKindRiff : kind);
  if ((e == EndCheck::kReplay || e == EndCheck::kQtBoxes) && sectors <= kSmallFileSectors) return sectors + 1;
  if (kind == 86) return 4;     // Matroska: the EBML header and the Segment's size, 2 KiB
  if (kind == 75) return 128;   // drawings: the section locators, 64 KiB
  return 1;
}

// The sectors before a file's last one read with it for its end: an MP3's last frames.
uint64_t TailSectorsBefore(uint8_t kind) { return kind == 54 ? kMp3TailBytes / kSector : 1; }

struct Request {
  uint64_t lba;
  uint32_t count;
  uint32_t hit;
  uint8_t tail;  // 0: the head, 1: the last sectors
};

struct HitCheck {
  Verdict verdict = Verdict::kOpen;
  EndCheck waits = EndCheck::kStartOnly;  // the tail check the head chose
  uint16_t packetBytes = 0;               // a transport stream's layout, from its head
};

// Bytes of a file from its offset from on.
struct FileBytes {
  uint64_t from = 0;
  std::span<const uint8_t> bytes;
  bool Has(uint64_t at, uint64_t n) const {
    return at >= from && at - from <= bytes.size() && n <= bytes.size() - (at - from);
  }
  const uint8_t* At(uint64_t at) const { return bytes.data() + (at - from); }
  uint32_t Be32(uint64_t at) const { return LeReader(At(at), 4).Be32(0); }
};

// The sectors of a RAW file, read as its directory walk asks for them: kTiffReadSectors from
// the sector of the bytes asked for, a few such reads kept. Past kTiffReads reads, or at one
// that fails, nothing more is given.
class SectorTiffFetch : public TiffFetch {
 public:
  SectorTiffFetch(const SectorSource& read, uint64_t lba, uint64_t endLba, std::span<const uint8_t> head)
      : read_(read), lba_(lba), end_(endLba) {
    held_[0].from = 0;
    held_[0].bytes.assign(head.begin(), head.end());
  }
  const uint8_t* Get(uint64_t at, uint32_t n) override {
    for (const Held& w : held_)
      if (at >= w.from && at - w.from <= w.bytes.size() && n <= w.bytes.size() - (at - w.from))
        return w.bytes.data() + (at - w.from);
    if (over || unreadable) return nullptr;
    if (reads_ == kTiffReads) {
      over = true;
      return nullptr;
    }
    uint64_t first = 0;
    if (__builtin_add_overflow(lba_, at / kSector, &first) || first >= end_) return nullptr;
    const uint64_t stop = std::min(end_, first + kTiffReadSectors);
    ++reads_;
    Held& w = held_[1 + next_++ % (kHeld - 1)];
    w.from = (first - lba_) * kSector;
    w.bytes.resize(size_t((stop - first) * kSector));
    if (!read_(w.bytes.data(), first, uint32_t(stop - first))) {
      w.bytes.clear();
      unreadable = true;
      return nullptr;
    }
    if (n > w.bytes.size() - at % kSector) return nullptr;
    return w.bytes.data() + at % kSector;
  }
  bool over = false, unreadable = false;

 private:
  struct Held {
    uint64_t from = 0;
    std::vector<uint8_t> bytes;
  };
  static constexpr uint32_t kHeld = 5;
  const SectorSource& read_;
  const uint64_t lba_, end_;
  Held held_[kHeld];
  uint32_t reads_ = 0, next_ = 0;
};

class Checker {
 public:
  Checker(const SectorSource& read, uint64_t inputEndLba) : read_(read), end_(inputEndLba) {}

  // Reads the sectors that hold the file's bytes [at, at + n), as far as the input goes.
  // Unreadable: false with unreadable set; nothing there (past the input): false.
  bool ReadFile(uint64_t lba, uint64_t at, uint64_t n, std::vector<uint8_t>& buf, FileBytes& out, bool& unreadable) {
    unreadable = false;
    uint64_t first = 0, stop = 0;
    if (n == 0 || __builtin_add_overflow(lba, at / kSector, &first) ||
        __builtin_add_overflow(lba, (at + n + kSector - 1) / kSector, &stop))
      return false;
    stop = std::min(stop, end_);
    if (first >= stop || stop - first > (kZipEndMost / kSector) + 2) return false;
    buf.resize(size_t((stop - first) * kSector));
    if (!read_(buf.data(), first, uint32_t(stop - first))) {
      unreadable = true;
      return false;
    }
    out.from = (first - lba) * kSector;
    out.bytes = std::span<const uint8_t>(buf);
    return true;
  }

  // The end rule run from the file's start over head and the sectors it asks for after.
  Verdict Replay(FileEndRule rule, uint32_t type, const SectorHit& h, std::span<const uint8_t> head) {
    const uint64_t lba = h.lba, size = h.size;
    CarveCandidate c{};
    c.typeId = int32_t(type);
    c.startLba = lba;
    std::vector<uint8_t> more;
    uint64_t bufferLba = lba;
    std::span<const uint8_t> buffer = head;
    for (uint32_t reads = 0;; ++reads) {
      const int32_t r = rule(c, FileEndBuffer{bufferLba, buffer.data(), buffer.size(), end_});
      if (r != kEndNeedsMore) {
        ReplaceCandidateDetails(c, nullptr);
        if (r != kEndKnown || c.size != size) return Verdict::kEndGone;
        // The same rule gives a RIFF of another form, a movie of another brand: another file.
        return c.typeId == int32_t(h.kind) ? Verdict::kHolds : Verdict::kStartGone;
      }
      // The sectors of the bytes it wants at its offset: more than a few reads is not judged here.
      uint64_t first = 0, stop = 0, upTo = 0;
      if (__builtin_add_overflow(c.currentOffset, uint64_t(c.wanted), &upTo) ||
          __builtin_add_overflow(lba, c.currentOffset / kSector, &first) ||
          __builtin_add_overflow(lba, upTo / kSector + (upTo % kSector != 0), &stop))
        return Verdict::kEndGone;
      // Data past the input: a rule that still waits never ended the file there.
      if (first >= end_) return Verdict::kEndGone;
      stop = std::min(std::max(stop, first + 1), end_);
      if (reads == kReplayReads || stop - first > kReplayReadSectors) return Verdict::kUnchecked;
      more.resize(size_t((stop - first) * kSector));
      if (!read_(more.data(), first, uint32_t(stop - first))) return Verdict::kUnreadable;
      bufferLba = first;
      buffer = std::span<const uint8_t>(more);
    }
  }

  // An OLE document ends behind the last sector its allocation table uses: its table sectors
  // are listed by its header and, past the first 109, by the chain of list sectors it names;
  // the table sectors are read back from the last for the last entry in use, which must end the
  // file. Past kOleReads reads the document is not judged.
  Verdict Ole(const SectorHit& h, std::span<const uint8_t> head) {
    constexpr uint32_t kEntries = kOleSectorBytes / 4;
    constexpr uint32_t kHeaderListed = 109;
    const uint64_t lba = h.lba, size = h.size;
    if (head.size() < kOleSectorBytes || size % kOleSectorBytes != 0) return Verdict::kEndGone;
    LeReader header(head);
    const uint32_t tableSectors = header.U32(44);
    uint32_t listSectors = header.U32(72), next = header.U32(68);
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < kHeaderListed && list.size() < tableSectors; ++i) list.push_back(header.U32(76 + 4 * i));
    uint32_t reads = 0;
    uint8_t sector[kOleSectorBytes];
    // Sector n lies at LBA lba + n + 1: the header takes the first 512 bytes.
    auto readSector = [&](uint32_t n, Verdict& failed) {
      uint64_t at = 0;
      if (int32_t(n) < 0 || __builtin_add_overflow(lba, uint64_t(n) + 1, &at) || at >= end_) {
        failed = Verdict::kEndGone;
        return false;
      }
      if (++reads > kOleReads) {
        failed = Verdict::kUnchecked;
        return false;
      }
      if (!read_(sector, at, 1)) {
        failed = Verdict::kUnreadable;
        return false;
      }
      return true;
    };
    Verdict failed = Verdict::kEndGone;
    for (; list.size() < tableSectors && listSectors != 0; --listSectors) {
      if (!readSector(next, failed)) return failed;
      LeReader s(sector, sizeof sector);
      for (uint32_t i = 0; i + 1 < kEntries && list.size() < tableSectors; ++i) list.push_back(s.U32(4 * i));
      next = s.U32(4 * (kEntries - 1));
    }
    // The header counts the table sectors it lists, as the rule holds it to.
    if (tableSectors == 0 || list.size() != tableSectors) return Verdict::kEndGone;
    for (size_t k = list.size(); k-- > 0;) {
      if (!readSector(list[k], failed)) return failed;
      LeReader t(sector, sizeof sector);
      uint32_t used = kEntries;
      while (used > 0 && t.U32(4 * (used - 1)) == 0xFFFFFFFFu) --used;
      if (used == 0) continue;
      // Sector n ends at (n + 2) × 512.
      const uint64_t ends = (uint64_t(k) * kEntries + used + 1) * kOleSectorBytes;
      return ends == size ? Verdict::kHolds : Verdict::kEndGone;
    }
    return Verdict::kEndGone;
  }

  // A camera RAW file ends where its directory walk, the carver's, puts its end, and its maker
  // gives its type; its directories are read as the walk asks for them.
  Verdict Raw(const SectorHit& h, std::span<const uint8_t> head) {
    const uint64_t lba = h.lba;
    if (lba >= end_ || head.size() < 8) return Verdict::kEndGone;
    const uint64_t room = end_ - lba > kCameraRawWindow / kSector ? kCameraRawWindow : (end_ - lba) * kSector;
    SectorTiffFetch fetch(read_, lba, end_, head);
    const CameraRawWalk w = WalkCameraRaw(TiffBytes{nullptr, room, head[0] == 'M' && head[1] == 'M', &fetch});
    if (fetch.unreadable) return Verdict::kUnreadable;
    if (fetch.over) return Verdict::kUnchecked;
    if (w.end == 0 || w.end != h.size) return Verdict::kEndGone;
    return GetRawMaker(w.maker) == int32_t(h.kind) ? Verdict::kHolds : Verdict::kStartGone;
  }

  Verdict Tail(EndCheck check, const HitCheck& state, const SectorHit& h, const FileBytes& v) {
    const uint64_t lba = h.lba, size = h.size;
    auto is = [&](uint64_t at, const char* text, uint64_t n) {
      return at <= size && v.Has(at, n) && std::memcmp(v.At(at), text, n) == 0;
    };
    switch (check) {
      case EndCheck::kJpeg: return Judge(size >= 2 && is(size - 2, "\xFF\xD9", 2));
      case EndCheck::kPng: return Judge(size >= 12 && is(size - 12, "\0\0\0\0IEND\xAE\x42\x60\x82", 12));
      case EndCheck::kGif: return Judge(size >= 1 && is(size - 1, "\x3B", 1));
      case EndCheck::kPdf: {
        // "%%EOF" and its line end, as the rule ends the file: CR LF, LF, CR or none.
        uint64_t end = size;
        if (end > 0 && is(end - 1, "\n", 1)) --end;
        if (end > 0 && is(end - 1, "\r", 1)) --end;
        return Judge(end >= 5 && is(end - 5, "%%EOF", 5));
      }
      case EndCheck::kRar:
        // The end-of-archive block: type 0x7B, a header of 7 bytes.
        return Judge(size >= 7 && v.Has(size - 7, 7) && v.At(size - 7)[2] == 0x7B &&
                     LeReader(v.At(size - 7), 7).U16(5) == 7);
      case EndCheck::kMpegPs:
        // The program end code closes the stream; without it the file ends where the packet
        // the walk left out starts.
        return Judge((size >= 4 && is(size - 4, "\0\0\x01\xB9", 4)) ||
                     (v.Has(size, 4) && is(size, "\0\0\x01", 3) && v.At(size)[3] >= 0xB0));
      case EndCheck::kMts: {
        const uint64_t p = state.packetBytes;
        const uint64_t sync = p == 192 ? 4 : 0;
        return Judge(p != 0 && size >= p && size % p == 0 && v.Has(size - p + sync, 1) &&
                     v.At(size - p + sync)[0] == 0x47);
      }
      case EndCheck::kZip: return ZipEnds(h, v);
      case EndCheck::kOgg: return OggEnds(h, v);
      case EndCheck::kMp3: return Mp3Ends(h, v);
      case EndCheck::kFlv: {
        // The last four bytes give the size of the tag before them, whose header must say the
        // same.
        if (size < 4 + 9 + 11 || !v.Has(size - 4, 4)) return Verdict::kEndGone;
        const uint64_t tag = v.Be32(size - 4);
        if (tag < 11 || tag > size - 4 - 9) return Verdict::kEndGone;
        const uint64_t at = size - 4 - tag;
        FileBytes w = v;
        std::vector<uint8_t> buf;
        bool unreadable = false;
        if (!w.Has(at, 4) && !ReadFile(lba, at, 4, buf, w, unreadable))
          return unreadable ? Verdict::kUnreadable : Verdict::kEndGone;
        if (!w.Has(at, 4)) return Verdict::kEndGone;
        const uint8_t* t = w.At(at);
        return Judge((t[0] == 8 || t[0] == 9 || t[0] == 18) && LeReader(t, 4).Be24(1) == tag - 11);
      }
      default: return Verdict::kUnchecked;
    }
  }

 private:
  static Verdict Judge(bool ends) { return ends ? Verdict::kHolds : Verdict::kEndGone; }

  // A record that ends the file exactly, in its last most bytes: searched back from the last
  // place where one of minBytes fits, in the sectors read, then in those bytes read on demand
  // (a record longer than the sectors read). endsAt(w, q) tells whether the one at q ends the
  // file; it may read the bytes from q to the size.
  template <typename EndsAt>
  Verdict LastRecordEnds(const SectorHit& h, const FileBytes& v, uint64_t minBytes, uint64_t most, EndsAt endsAt) {
    const uint64_t lba = h.lba, size = h.size;
    if (size < minBytes) return Verdict::kEndGone;
    const uint64_t lowest = size > most ? size - most : 0;
    auto search = [&](const FileBytes& w) {
      for (uint64_t q = size - minBytes;; --q) {
        if (!w.Has(q, size - q)) return false;
        if (endsAt(w, q)) return true;
        if (q == lowest) return false;
      }
    };
    if (search(v)) return Verdict::kHolds;
    if (v.from <= lowest) return Verdict::kEndGone;
    std::vector<uint8_t> buf;
    FileBytes w;
    bool unreadable = false;
    if (!ReadFile(lba, lowest, size - lowest, buf, w, unreadable))
      return unreadable ? Verdict::kUnreadable : Verdict::kEndGone;
    return Judge(search(w));
  }

  // The MP3's frames, walked by the carver's rule from one in its last kMp3TailBytes (or, when
  // none walks there, kMp3TailMost), end exactly at the size: nothing that the walk takes up
  // follows there. With no frame in those bytes the end is not judged.
  Verdict Mp3Ends(const SectorHit& h, const FileBytes& v) {
    const uint64_t lba = h.lba, size = h.size;
    bool framesSeen = false;
    for (const uint64_t tail : {kMp3TailBytes, kMp3TailMost}) {
      const uint64_t from = size > tail ? size - tail : 0;
      FileBytes w = v;
      std::vector<uint8_t> buf;
      bool unreadable = false;
      // The bytes from there to the sector after the file's last.
      if (!w.Has(from, size - from) && !ReadFile(lba, from, size - from + 1, buf, w, unreadable))
        return unreadable ? Verdict::kUnreadable : Verdict::kEndGone;
      if (!w.Has(from, size - from) || w.from % kSector != 0) return Verdict::kEndGone;
      const uint64_t bufferLba = lba + w.from / kSector, sectors = w.bytes.size() / kSector;
      const FileEndBuffer b{bufferLba, w.bytes.data(), sectors * kSector, bufferLba + sectors};
      for (uint64_t q = from; q + 4 <= size; ++q) {
        uint32_t length = 0;
        if (!ReadMp3FrameHeader(std::span<const uint8_t>(w.At(q), size_t(size - q)), length) || length == 0) continue;
        framesSeen = true;
        if (Mp3FramesEndFrom(lba, q, b) == size) return Verdict::kHolds;
      }
      if (from == 0) break;
    }
    return framesSeen ? Verdict::kEndGone : Verdict::kUnchecked;
  }

  // The end record "PK 5 6" that closes the archive: its comment runs exactly to the size.
  Verdict ZipEnds(const SectorHit& h, const FileBytes& v) {
    const uint64_t size = h.size;
    return LastRecordEnds(h, v, 22, kZipEndMost, [size](const FileBytes& w, uint64_t q) {
      return std::memcmp(w.At(q), "PK\x05\x06", 4) == 0 && q + 22 + LeReader(w.At(q), 22).U16(20) == size;
    });
  }

  // The last Ogg page: it ends a stream, and its segments end exactly at the size.
  Verdict OggEnds(const SectorHit& h, const FileBytes& v) {
    const uint64_t size = h.size;
    return LastRecordEnds(h, v, 27, kOggPageMost, [size](const FileBytes& w, uint64_t q) {
      const uint8_t* p = w.At(q);
      if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0 || (p[5] & ~0x07) != 0 || (p[5] & 0x04) == 0) return false;
      uint64_t page = 27 + uint64_t(p[26]);
      if (page > size - q) return false;
      for (uint32_t i = 0; i < p[26]; ++i) page += p[27 + i];
      return q + page == size;
    });
  }

  const SectorSource& read_;
  uint64_t end_;
};

bool IsCheckedHit(const SectorHit& h) {
  if (h.kind <= kLastFileKind) return h.endStatus == kHitEndFound && h.size != 0;
  if (h.kind == kKindMp4Ftyp) return h.size != 0;
  return (h.kind == kKindMp4Moov || h.kind == kKindMp4Mdat) && h.endStatus == kHitEndFound && h.detail != nullptr;
}

// The box of a video-mode hit where it says: its type and size.
Verdict BoxHolds(const SectorHit& h, std::span<const uint8_t> sectors) {
  const uint64_t lba = h.lba;
  uint64_t position = lba * kSector, size = h.size;
  const char* type = "ftyp";
  if (h.kind == kKindMp4Moov) {
    MoovInfo info;
    std::memcpy(&info, h.detail, sizeof info);
    position = info.position;
    size = info.boxSize;
    type = "moov";
  } else if (h.kind == kKindMp4Mdat) {
    MdatInfo info;
    std::memcpy(&info, h.detail, sizeof info);
    position = info.position;
    size = info.size;
    type = "mdat";
  }
  if (position / kSector != lba) return Verdict::kStartGone;
  LeReader box(sectors);
  const uint64_t at = position % kSector;
  const uint64_t stated = box.Be32(at);
  if (!box.Matches(at + 4, type, 4)) return Verdict::kStartGone;
  const bool large = h.kind == kKindMp4Mdat && stated == 1;
  if (!box.Ok()) return Verdict::kStartGone;
  if (large) {
    const uint64_t full = box.Be64(at + 8);
    return box.Ok() && full == size ? Verdict::kHolds : Verdict::kStartGone;
  }
  return stated == size ? Verdict::kHolds : Verdict::kStartGone;
}

}  // namespace

bool TooManyMismatched(const SavedHitDiskCheck& check) {
  const uint64_t bad = check.Mismatched();
  return bad >= kManyMismatched && bad * 4 > check.checked;
}

SavedHitDiskCheck CheckSavedHitsOnDisk(std::vector<SectorHit>& hits, const SectorSource& read, uint64_t inputEndLba,
                                       const std::atomic<uint32_t>* state,
                                       void (*progress)(uint32_t done, uint32_t total)) {
  SavedHitDiskCheck out;
  std::vector<Request> requests;
  std::vector<HitCheck> checks(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    const SectorHit& h = hits[i];
    if (!IsCheckedHit(h)) continue;
    ++out.checked;
    const uint64_t lba = h.lba, size = h.size;
    uint64_t head = 1;
    if (h.kind == kKindMp4Moov || h.kind == kKindMp4Mdat) {
      // The box header, 16 bytes from its position, may run into the next sector.
      uint64_t position = 0;
      std::memcpy(&position, h.detail, sizeof position);
      head = position % kSector + 16 > kSector ? 2 : 1;
    } else if (h.kind <= kLastFileKind) {
      head = HeadSectorsFor(h.kind, size);
    }
    if (lba >= inputEndLba) {
      checks[i].verdict = Verdict::kStartGone;
      continue;
    }
    head = std::min(head, inputEndLba - lba);
    requests.push_back({lba, uint32_t(head), uint32_t(i), 0});
    if (h.kind <= kLastFileKind && WantsTail(h.kind)) {
      // The last two sectors of the file and the one after it: an end record, marker or last
      // page, and what follows a stream whose last packet was left out.
      const uint64_t last = lba + (size - 1) / kSector;
      const uint64_t first = last - std::min(last - lba, TailSectorsBefore(h.kind));
      const uint64_t stop = std::min(last + 2, inputEndLba);
      if (first < stop) requests.push_back({first, uint32_t(stop - first), uint32_t(i), 1});
    }
  }
  std::sort(requests.begin(), requests.end(), [](const Request& a, const Request& b) {
    return a.lba != b.lba ? a.lba < b.lba : a.tail < b.tail;
  });

  Checker checker(read, inputEndLba);
  std::vector<uint8_t> span, single;
  uint32_t sinceLook = 0;
  for (size_t i = 0; i < requests.size();) {
    if (sinceLook >= kProgressStep) {
      sinceLook = 0;
      if (state != nullptr && state->load() == 2) {
        out.stopped = true;
        return out;
      }
      if (progress != nullptr) progress(uint32_t(i), uint32_t(requests.size()));
    }
    const uint64_t first = requests[i].lba;
    uint64_t stop = first + requests[i].count;
    size_t j = i + 1;
    while (j < requests.size() && requests[j].lba <= stop + kGapSectors &&
           std::max(stop, requests[j].lba + requests[j].count) - first <= kSpanSectors) {
      stop = std::max(stop, requests[j].lba + requests[j].count);
      ++j;
    }
    span.resize(size_t((stop - first) * kSector));
    const bool spanRead = read(span.data(), first, uint32_t(stop - first));
    for (; i < j; ++i, ++sinceLook) {
      const Request& q = requests[i];
      HitCheck& hc = checks[q.hit];
      const SectorHit& h = hits[q.hit];
      if (q.tail ? hc.verdict != Verdict::kOpen || !IsTailCheck(hc.waits) : hc.verdict != Verdict::kOpen) continue;
      std::span<const uint8_t> bytes;
      if (spanRead) {
        bytes = std::span<const uint8_t>(span).subspan(size_t((q.lba - first) * kSector), size_t(q.count) * kSector);
      } else {
        // A sector of the joined read failed: each request is read alone, so only the hits
        // on sectors that cannot be read are taken as such.
        single.resize(size_t(q.count) * kSector);
        if (!read(single.data(), q.lba, q.count)) {
          hc.verdict = Verdict::kUnreadable;
          continue;
        }
        bytes = std::span<const uint8_t>(single);
      }
      const uint64_t lba = h.lba;
      if (q.tail) {
        hc.verdict = checker.Tail(hc.waits, hc, h, FileBytes{(q.lba - lba) * kSector, bytes});
        continue;
      }
      if (h.kind > kLastFileKind) {
        hc.verdict = BoxHolds(h, bytes);
        continue;
      }
      const uint32_t type = SectorFileType(bytes.data());
      if (type != h.kind && !EndRuleMayRetype(int32_t(type), h.kind)) {
        hc.verdict = Verdict::kStartGone;
        continue;
      }
      const EndCheck check = EndCheckOf(type);
      switch (check) {
        // A format with no end the check can look at is not listed whole.
        case EndCheck::kStartOnly: hc.verdict = Verdict::kUnchecked; break;
        case EndCheck::kReplay: hc.verdict = checker.Replay(FileEndRuleOf(int32_t(type)), type, h, bytes); break;
        case EndCheck::kQtBoxes: hc.verdict = checker.Replay(&WalkQtTopLevelBoxes, type, h, bytes); break;
        case EndCheck::kOle: hc.verdict = checker.Ole(h, bytes); break;
        case EndCheck::kTiff: hc.verdict = checker.Raw(h, bytes); break;
        default:
          hc.waits = check;
          if (check == EndCheck::kMts) {
            // The layout the end rule reads at the stream's first byte.
            hc.packetBytes = bytes[4] == 0x47 && bytes[196] == 0x47 ? 192 : bytes[0] == 0x47 && bytes[188] == 0x47 ? 188 : 0;
          }
          // A file without its last sectors (they lie past the input) never ended as saved.
          if (!WantsTail(h.kind)) hc.verdict = Verdict::kEndGone;
          break;
      }
    }
  }

  size_t kept = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    SectorHit& h = hits[i];
    Verdict v = checks[i].verdict;
    // A tail check whose sectors were never read: the file's end lies past the input.
    if (v == Verdict::kOpen && IsCheckedHit(h) && IsTailCheck(checks[i].waits)) v = Verdict::kEndGone;
    switch (v) {
      case Verdict::kStartGone:
        ++out.startGone;
        FreeSectorInfo(h);
        continue;
      case Verdict::kEndGone:
        ++out.endGone;
        h.endStatus = 0;
        break;
      case Verdict::kUnchecked:
        ++out.unchecked;
        h.endStatus = 0;
        break;
      case Verdict::kUnreadable:
        ++out.unreadable;
        // A movie box that cannot be read is left to the rebuild, which reads it again.
        if (h.kind <= kLastFileKind) h.endStatus = 0;
        break;
      default:
        break;
    }
    hits[kept++] = h;
  }
  hits.resize(kept);
  if (progress != nullptr) progress(out.checked, out.checked);
  return out;
}
