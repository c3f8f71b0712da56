#include "core/formatend.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kWindow = 64 * 1024;
// No format here has more boxes, chunks or members than this before its end; a file that does
// is not judged.
constexpr uint32_t kMaxSteps = 1u << 20;

// Reads the file through a window of kWindow bytes, so byte-by-byte scans cost one source read
// per window. A read past the size or one the source cannot give fails; Ok() then reads false.
class Bytes {
 public:
  Bytes(const FormatByteSource& read, uint64_t size) : read_(read), size_(size), buf_(kWindow) {}

  uint64_t size() const { return size_; }
  bool Ok() const { return ok_; }

  // The byte at pos; 0 with Ok() false past the size or at a failed read.
  uint8_t At(uint64_t pos) {
    if (pos >= size_ || !Load(pos)) {
      ok_ = false;
      return 0;
    }
    return buf_[pos - start_];
  }
  uint32_t Be16(uint64_t pos) { return uint32_t(At(pos)) << 8 | At(pos + 1); }
  uint32_t Be32(uint64_t pos) { return Be16(pos) << 16 | Be16(pos + 2); }
  uint64_t Be64(uint64_t pos) { return uint64_t(Be32(pos)) << 32 | Be32(pos + 4); }
  uint32_t Le16(uint64_t pos) { return uint32_t(At(pos)) | uint32_t(At(pos + 1)) << 8; }
  uint32_t Le32(uint64_t pos) { return Le16(pos) | Le16(pos + 2) << 16; }
  uint64_t Le64(uint64_t pos) { return uint64_t(Le32(pos)) | uint64_t(Le32(pos + 4)) << 32; }
  // Copies n bytes from pos into out; false past the size or at a failed read.
  bool Copy(uint64_t pos, uint64_t n, std::vector<uint8_t>& out) {
    if (pos > size_ || size_ - pos < n) return false;
    out.resize(size_t(n));
    if (n != 0 && read_(pos, out.data(), n) != n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  // True when the n bytes at pos equal text.
  bool Is(uint64_t pos, const char* text, uint32_t n) {
    if (pos > size_ || size_ - pos < n) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (At(pos + i) != uint8_t(text[i])) return false;
    return ok_;
  }

 private:
  bool Load(uint64_t pos) {
    if (have_ != 0 && pos >= start_ && pos - start_ < have_) return true;
    start_ = pos - pos % kWindow;
    const uint64_t want = std::min<uint64_t>(kWindow, size_ - start_);
    have_ = read_(start_, buf_.data(), want);
    if (have_ > want) have_ = 0;
    return pos - start_ < have_;
  }

  const FormatByteSource& read_;
  const uint64_t size_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0, have_ = 0;
  bool ok_ = true;
};

bool IsJpegStandalone(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

// One image from its SOI on: segments up to each scan, the scan's entropy-coded bytes (where a
// 0xFF is followed only by a stuffed 0x00, a restart marker or fill) to the next marker, and so
// on to the end marker. Returns the position right after the end marker, or 0 when the
// structure breaks.
uint64_t WalkJpegImage(Bytes& b, uint64_t pos) {
  pos += 2;  // SOI
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    if (b.At(pos) != 0xFF) return 0;
    uint8_t m = b.At(pos + 1);
    while (m == 0xFF && b.Ok()) m = b.At(++pos + 1);  // fill bytes before a marker
    if (!b.Ok() || m == 0x00 || m == 0xD8) return 0;
    if (m == 0xD9) return pos + 2;
    if (IsJpegStandalone(m)) {
      pos += 2;
      continue;
    }
    const uint32_t length = b.Be16(pos + 2);
    if (!b.Ok() || length < 2 || pos + 2 + length > b.size()) return 0;
    pos += 2 + length;
    if (m != 0xDA) continue;
    // Entropy-coded data to the next marker.
    for (;; ++pos) {
      if (b.At(pos) != 0xFF) {
        if (!b.Ok()) return 0;
        continue;
      }
      const uint8_t next = b.At(pos + 1);
      if (!b.Ok()) return 0;
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        ++pos;
        continue;
      }
      break;
    }
  }
  return 0;
}

FormatEnd CheckJpeg(Bytes& b) {
  if (b.size() > kMaxFormatEndScan) return FormatEnd::kUnknown;
  uint64_t pos = 0;
  // Some cameras follow the main picture with further whole pictures (a preview, the other
  // half of a stereo pair): each starts right where the one before ends.
  for (uint32_t images = 0; images < 64; ++images) {
    const uint64_t end = WalkJpegImage(b, pos);
    if (end == 0) return FormatEnd::kBroken;
    if (end == b.size()) return FormatEnd::kCloses;
    if (b.At(end) != 0xFF || b.At(end + 1) != 0xD8) return FormatEnd::kBroken;
    pos = end;
  }
  return FormatEnd::kBroken;
}

bool IsBoxTypeChar(uint8_t c) { return c >= 0x20 && c <= 0x7E; }

// A movie box held in memory, read box by box.
class MovieBytes {
 public:
  explicit MovieBytes(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
  uint64_t size() const { return b_.size(); }
  bool Has(uint64_t pos, uint64_t n) const { return pos <= b_.size() && b_.size() - pos >= n; }
  uint32_t Be32(uint64_t pos) const {
    return Has(pos, 4) ? uint32_t(b_[pos]) << 24 | uint32_t(b_[pos + 1]) << 16 | uint32_t(b_[pos + 2]) << 8 | b_[pos + 3]
                       : 0;
  }
  uint64_t Be64(uint64_t pos) const { return uint64_t(Be32(pos)) << 32 | Be32(pos + 4); }
  uint8_t U8(uint64_t pos) const { return Has(pos, 1) ? b_[pos] : 0; }
  bool Is(uint64_t pos, const char* type) const { return Has(pos, 4) && std::memcmp(&b_[pos], type, 4) == 0; }

  // The payload [start, end) of the first child of [from, to) of the given type (a 32-bit or
  // 64-bit sized box); false when there is none or a box on the way does not fit.
  bool Child(uint64_t from, uint64_t to, const char* type, uint64_t& start, uint64_t& end) const {
    for (uint64_t pos = from; to - pos >= 8 && pos < to;) {
      uint64_t length = Be32(pos), header = 8;
      if (length == 1) {
        if (to - pos < 16) return false;
        length = Be64(pos + 8);
        header = 16;
      }
      if (length < header || length > to - pos) return false;
      if (Is(pos + 4, type)) {
        start = pos + header;
        end = pos + length;
        return true;
      }
      pos += length;
    }
    return false;
  }
  bool Path(uint64_t from, uint64_t to, std::initializer_list<const char*> types, uint64_t& start, uint64_t& end) const {
    start = from;
    end = to;
    for (const char* type : types)
      if (!Child(start, end, type, start, end)) return false;
    return true;
  }

 private:
  std::vector<uint8_t> b_;
};

// Where a movie's samples lie: every sample of every track inside a media-data box, and the
// samples of an H.264 or H.265 track made of length-prefixed units that fill them exactly. A
// cluster of another file inside the media data breaks them where a sample or unit starts.
bool SamplesHold(Bytes& b, const MovieBytes& m, const std::vector<std::pair<uint64_t, uint64_t>>& mdats) {
  const bool walkUnits = b.size() <= kMaxFormatEndScan;
  auto inMdat = [&](uint64_t at, uint64_t n) {
    for (const auto& [start, end] : mdats)
      if (at >= start && at <= end && end - at >= n) return true;
    return false;
  };
  uint64_t samplesSeen = 0;
  for (uint64_t pos = 0, start = 0, end = 0; m.Child(pos, m.size(), "trak", start, end); pos = end) {
    uint64_t s = 0, e = 0, stbl = 0, stblEnd = 0;
    if (!m.Path(start, end, {"mdia", "minf", "stbl"}, stbl, stblEnd)) return false;
    // The unit length's bytes, from the track's first sample description; 0: not walked.
    uint32_t lengthBytes = 0;
    if (m.Child(stbl, stblEnd, "stsd", s, e) && s + 16 <= e) {
      const uint64_t entry = s + 8, entryEnd = std::min<uint64_t>(e, entry + m.Be32(entry));
      uint64_t c = 0, ce = 0;
      if ((m.Is(entry + 4, "avc1") || m.Is(entry + 4, "avc3")) && m.Child(entry + 86, entryEnd, "avcC", c, ce))
        lengthBytes = (m.U8(c + 4) & 3) + 1;
      else if ((m.Is(entry + 4, "hvc1") || m.Is(entry + 4, "hev1")) && m.Child(entry + 86, entryEnd, "hvcC", c, ce))
        lengthBytes = (m.U8(c + 21) & 3) + 1;
      if (lengthBytes == 3) return false;  // no such length size
    }
    uint64_t sz = 0, szEnd = 0, sc = 0, scEnd = 0, co = 0, coEnd = 0;
    if (!m.Child(stbl, stblEnd, "stsz", sz, szEnd) || !m.Child(stbl, stblEnd, "stsc", sc, scEnd)) return false;
    const bool wide = !m.Child(stbl, stblEnd, "stco", co, coEnd);
    if (wide && !m.Child(stbl, stblEnd, "co64", co, coEnd)) return false;
    const uint32_t uniform = m.Be32(sz + 4), samples = m.Be32(sz + 8);
    const uint32_t chunks = m.Be32(co + 4), runs = m.Be32(sc + 4);
    if ((uniform == 0 && !m.Has(sz + 12, uint64_t(samples) * 4)) || !m.Has(co + 8, uint64_t(chunks) * (wide ? 8 : 4)) ||
        !m.Has(sc + 8, uint64_t(runs) * 12) || samples > kMaxSteps || chunks > kMaxSteps)
      return false;
    uint32_t sample = 0, run = 0;
    for (uint32_t chunk = 1; chunk <= chunks && sample < samples; ++chunk) {
      while (run + 1 < runs && m.Be32(sc + 8 + uint64_t(run + 1) * 12) <= chunk) ++run;
      const uint32_t perChunk = runs ? m.Be32(sc + 8 + uint64_t(run) * 12 + 4) : 0;
      uint64_t at = wide ? m.Be64(co + 8 + uint64_t(chunk - 1) * 8) : m.Be32(co + 8 + uint64_t(chunk - 1) * 4);
      for (uint32_t k = 0; k < perChunk && sample < samples; ++k, ++sample) {
        const uint64_t n = uniform ? uniform : m.Be32(sz + 12 + uint64_t(sample) * 4);
        if (!inMdat(at, n)) return false;
        if (lengthBytes != 0 && walkUnits) {
          uint64_t unit = at;
          while (unit < at + n) {
            if (at + n - unit < lengthBytes + 1u) return false;
            uint64_t length = 0;
            for (uint32_t i = 0; i < lengthBytes; ++i) length = length << 8 | b.At(unit + i);
            unit += lengthBytes;
            // An empty unit, one that runs past its sample, or one whose forbidden bit is set.
            if (!b.Ok() || length == 0 || length > at + n - unit || (b.At(unit) & 0x80)) return false;
            unit += length;
          }
        }
        at += n;
        if (++samplesSeen > kMaxSteps) return true;  // judged on what was looked at
      }
    }
    if (sample != samples) return false;
  }
  return b.Ok();
}

// The largest movie box read for its sample tables.
constexpr uint64_t kMaxMovieBox = uint64_t(64) << 20;

FormatEnd CheckQuickTime(Bytes& b) {
  uint64_t movie = 0, movieEnd = 0;
  std::vector<std::pair<uint64_t, uint64_t>> mdats;
  uint64_t pos = 0;
  for (uint32_t steps = 0; steps < kMaxSteps && pos < b.size(); ++steps) {
    if (b.size() - pos < 8) return FormatEnd::kBroken;
    uint64_t length = b.Be32(pos), header = 8;
    for (int i = 4; i < 8; ++i)
      if (!IsBoxTypeChar(b.At(pos + i))) return FormatEnd::kBroken;
    if (!b.Ok()) return FormatEnd::kBroken;
    if (length == 1) {
      if (b.size() - pos < 16) return FormatEnd::kBroken;
      length = b.Be64(pos + 8);
      header = 16;
      if (!b.Ok() || length < 16) return FormatEnd::kBroken;
    } else if (length == 0) {
      length = b.size() - pos;  // the last box runs to the end of the file
    } else if (length < 8) {
      return FormatEnd::kBroken;
    }
    if (length > b.size() - pos) return FormatEnd::kBroken;
    if (b.Is(pos + 4, "moov", 4) && movieEnd == 0) {
      movie = pos + header;
      movieEnd = pos + length;
    }
    if (b.Is(pos + 4, "mdat", 4)) mdats.push_back({pos + header, pos + length});
    pos += length;
  }
  if (pos != b.size() || movieEnd == 0) return FormatEnd::kBroken;
  if (movieEnd - movie > kMaxMovieBox) return FormatEnd::kCloses;  // its boxes close; no more is judged
  std::vector<uint8_t> bytes;
  if (!b.Copy(movie, movieEnd - movie, bytes)) return FormatEnd::kBroken;
  return SamplesHold(b, MovieBytes(std::move(bytes)), mdats) ? FormatEnd::kCloses : FormatEnd::kBroken;
}

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

bool IsPngTypeChar(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

FormatEnd CheckPng(Bytes& b) {
  if (b.size() > kMaxFormatEndScan) return FormatEnd::kUnknown;
  const auto& crcTable = CrcTable();
  uint64_t pos = 8;
  for (uint32_t steps = 0; steps < kMaxSteps; ++steps) {
    if (b.size() - pos < 12) return FormatEnd::kBroken;
    const uint64_t length = b.Be32(pos);
    if (!b.Ok() || length > 0x7FFFFFFFu || length > b.size() - pos - 12) return FormatEnd::kBroken;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < 4 + length; ++i) {
      const uint8_t c = b.At(pos + 4 + i);
      if (i < 4 && !IsPngTypeChar(c)) return FormatEnd::kBroken;
      crc = crcTable[(crc ^ c) & 0xFF] ^ (crc >> 8);
    }
    if (!b.Ok() || (crc ^ 0xFFFFFFFFu) != b.Be32(pos + 8 + length)) return FormatEnd::kBroken;
    const bool end = b.Is(pos + 4, "IEND", 4);
    pos += 12 + length;
    if (end) return pos == b.size() ? FormatEnd::kCloses : FormatEnd::kBroken;
  }
  return FormatEnd::kBroken;
}

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }

// "%%EOF" at the end (blanks after it allowed), and the "startxref" before it naming a place
// that holds a cross-reference table ("xref") or stream ("N G obj").
FormatEnd CheckPdf(Bytes& b) {
  const uint64_t tail = std::min<uint64_t>(b.size(), 1024);
  const uint64_t from = b.size() - tail;
  uint64_t end = b.size();
  while (end > from && IsPdfSpace(b.At(end - 1))) --end;
  if (!b.Ok() || end - from < 5 || !b.Is(end - 5, "%%EOF", 5)) return FormatEnd::kBroken;
  uint64_t at = UINT64_MAX;
  for (uint64_t p = end - 5; p >= from + 9 && p > from; --p)
    if (b.Is(p - 9, "startxref", 9)) {
      at = p;
      break;
    }
  if (at == UINT64_MAX) return FormatEnd::kBroken;
  while (at < end && IsPdfSpace(b.At(at))) ++at;
  uint64_t offset = 0;
  uint32_t digits = 0;
  for (; at < end && b.At(at) >= '0' && b.At(at) <= '9' && digits < 19; ++at, ++digits)
    offset = offset * 10 + (b.At(at) - '0');
  if (!b.Ok() || digits == 0 || offset >= b.size()) return FormatEnd::kBroken;
  if (b.Is(offset, "xref", 4)) return FormatEnd::kCloses;
  // "N G obj": two numbers and the keyword.
  uint64_t p = offset;
  for (int number = 0; number < 2; ++number) {
    const uint64_t start = p;
    while (p < b.size() && p - start < 12 && b.At(p) >= '0' && b.At(p) <= '9') ++p;
    if (p == start || p >= b.size() || b.At(p) != ' ') return FormatEnd::kBroken;
    ++p;
  }
  return b.Ok() && b.Is(p, "obj", 3) ? FormatEnd::kCloses : FormatEnd::kBroken;
}

// The end-of-central-directory record whose comment ends exactly at the size, the central
// directory right before it, and every member it lists starting with a local header.
FormatEnd CheckZip(Bytes& b) {
  if (b.size() < 22) return FormatEnd::kBroken;
  uint64_t eocd = UINT64_MAX;
  const uint64_t lowest = b.size() - 22 > 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
  for (uint64_t p = b.size() - 22;; --p) {
    if (b.Is(p, "PK\x05\x06", 4) && p + 22 + b.Le16(p + 20) == b.size()) {
      eocd = p;
      break;
    }
    if (p == lowest || !b.Ok()) break;
  }
  if (eocd == UINT64_MAX) return FormatEnd::kBroken;
  uint64_t entries = b.Le16(eocd + 10), cdSize = b.Le32(eocd + 12), cdOffset = b.Le32(eocd + 16);
  uint64_t cdEnd = eocd;
  if (cdOffset == 0xFFFFFFFFu || cdSize == 0xFFFFFFFFu || entries == 0xFFFF) {
    // Zip64: the locator right before the record names the larger record.
    if (eocd < 20 || !b.Is(eocd - 20, "PK\x06\x07", 4)) return FormatEnd::kBroken;
    const uint64_t record = b.Le64(eocd - 12);
    if (record >= eocd - 20 || !b.Is(record, "PK\x06\x06", 4)) return FormatEnd::kBroken;
    entries = b.Le64(record + 32);
    cdSize = b.Le64(record + 40);
    cdOffset = b.Le64(record + 48);
    cdEnd = record;
  }
  if (!b.Ok() || cdOffset > cdEnd || cdEnd - cdOffset != cdSize || entries > kMaxSteps) return FormatEnd::kBroken;
  uint64_t p = cdOffset;
  for (uint64_t i = 0; i < entries; ++i) {
    if (cdEnd - p < 46 || !b.Is(p, "PK\x01\x02", 4)) return FormatEnd::kBroken;
    uint64_t local = b.Le32(p + 42);
    const uint64_t nameLength = b.Le16(p + 28), extraLength = b.Le16(p + 30), commentLength = b.Le16(p + 32);
    if (local == 0xFFFFFFFFu) {
      // The member's offset lies in its zip64 extra field, after the sizes that overflowed.
      uint64_t e = p + 46 + nameLength, eEnd = e + extraLength;
      local = UINT64_MAX;
      while (e + 4 <= eEnd && eEnd <= cdEnd) {
        const uint32_t id = b.Le16(e), length = b.Le16(e + 2);
        if (id == 1) {
          uint64_t q = e + 4;
          if (b.Le32(p + 24) == 0xFFFFFFFFu) q += 8;
          if (b.Le32(p + 20) == 0xFFFFFFFFu) q += 8;
          if (q + 8 <= e + 4 + length) local = b.Le64(q);
          break;
        }
        e += 4 + length;
      }
    }
    if (!b.Ok() || local >= cdOffset || !b.Is(local, "PK\x03\x04", 4)) return FormatEnd::kBroken;
    p += 46 + nameLength + extraLength + commentLength;
    if (p > cdEnd) return FormatEnd::kBroken;
  }
  return p == cdEnd && b.Ok() ? FormatEnd::kCloses : FormatEnd::kBroken;
}

bool IsQuickTimeStart(Bytes& b) {
  static const char* const kFirst[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"};
  for (const char* type : kFirst)
    if (b.Is(4, type, 4)) return true;
  return false;
}

}  // namespace

FormatEnd CheckFormatEnd(const FormatByteSource& read, uint64_t size) {
  if (size < 8) return FormatEnd::kUnknown;
  Bytes b(read, size);
  FormatEnd verdict = FormatEnd::kUnknown;
  if (b.At(0) == 0xFF && b.At(1) == 0xD8 && b.At(2) == 0xFF)
    verdict = CheckJpeg(b);
  else if (b.Is(0, "\x89PNG\r\n\x1a\n", 8))
    verdict = CheckPng(b);
  else if (b.Is(0, "%PDF-", 5))
    verdict = CheckPdf(b);
  else if (b.Is(0, "PK\x03\x04", 4))
    verdict = CheckZip(b);
  else if (IsQuickTimeStart(b))
    verdict = CheckQuickTime(b);
  // A read that failed part-way judges nothing.
  return b.Ok() || verdict == FormatEnd::kUnknown ? verdict : FormatEnd::kBroken;
}

FormatEnd CheckExtentsFormatEnd(DiskReader& reader, const DataExtentList& extents, uint64_t size) {
  // Where each run begins in the file.
  std::vector<uint64_t> starts;
  uint64_t at = 0;
  for (const DataExtent& e : extents) {
    starts.push_back(at);
    at += std::min(e.sectorCount, (UINT64_MAX - at) / kSectorBytes) * kSectorBytes;
  }
  if (extents.empty() || at < size) return FormatEnd::kBroken;
  std::vector<uint8_t> sectors;
  const FormatByteSource read = [&](uint64_t offset, uint8_t* dst, uint64_t count) -> uint64_t {
    uint64_t done = 0;
    auto it = std::upper_bound(starts.begin(), starts.end(), offset);
    for (size_t i = size_t(it - starts.begin()) - 1; i < extents.size() && done < count; ++i) {
      const DataExtent& e = extents[i];
      if (IsHoleExtent(e) || IsUnreadableExtent(e)) return done;
      const uint64_t within = offset + done - starts[i];
      const uint64_t runBytes = i + 1 < starts.size() ? starts[i + 1] - starts[i] : at - starts[i];
      if (within >= runBytes) continue;
      const uint64_t n = std::min(runBytes - within, count - done);
      const uint64_t first = within / kSectorBytes, last = (within + n + kSectorBytes - 1) / kSectorBytes;
      sectors.resize(size_t(last - first) * kSectorBytes);
      if (!reader.ReadSectors(sectors.data(), e.startLba + first, uint32_t(last - first))) return done;
      std::memcpy(dst + done, sectors.data() + within % kSectorBytes, n);
      done += n;
    }
    return done;
  };
  return CheckFormatEnd(read, size);
}

namespace {

enum class NamedStart : uint8_t { kNone, kJpeg, kPng, kZip };

// The format a name's extension gives, among those whose first bytes are fixed.
NamedStart StartOfName(const char16_t* name) {
  if (name == nullptr) return NamedStart::kNone;
  const char16_t* dot = nullptr;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'.') dot = p;
  if (dot == nullptr) return NamedStart::kNone;
  char ext[6] = {};
  for (int i = 0; i < 5; ++i) {
    const char16_t c = dot[1 + i];
    if (c == 0) break;
    if (c > 0x7F) return NamedStart::kNone;
    ext[i] = char(c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c);
    if (i == 4 && dot[6] != 0) return NamedStart::kNone;
  }
  static const std::pair<const char*, NamedStart> kNames[] = {
      {"jpg", NamedStart::kJpeg},  {"jpeg", NamedStart::kJpeg}, {"jpe", NamedStart::kJpeg},
      {"png", NamedStart::kPng},   {"zip", NamedStart::kZip},   {"docx", NamedStart::kZip},
      {"xlsx", NamedStart::kZip},  {"pptx", NamedStart::kZip},  {"odt", NamedStart::kZip},
      {"ods", NamedStart::kZip},   {"odp", NamedStart::kZip},   {"epub", NamedStart::kZip}};
  for (const auto& [text, kind] : kNames)
    if (std::strcmp(ext, text) == 0) return kind;
  return NamedStart::kNone;
}

}  // namespace

bool HeadDeniesName(const char16_t* name, const uint8_t* head, uint64_t n) {
  if (head == nullptr || n < 8) return false;
  switch (StartOfName(name)) {
    case NamedStart::kJpeg:
      return !(head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF);
    case NamedStart::kPng:
      return std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0;
    case NamedStart::kZip:
      // A local header, or the end record of an empty archive, or a spanned archive's mark.
      return !(head[0] == 'P' && head[1] == 'K' &&
               ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) || (head[2] == 7 && head[3] == 8)));
    case NamedStart::kNone:
      break;
  }
  return false;
}

bool ExtentsHeadDeniesName(DiskReader& reader, const DataExtentList& extents, uint64_t size, const char16_t* name) {
  if (size < 8 || extents.empty() || StartOfName(name) == NamedStart::kNone) return false;
  const DataExtent& first = extents.front();
  if (first.sectorCount == 0 || IsHoleExtent(first) || IsUnreadableExtent(first)) return false;
  uint8_t sector[kSectorBytes];
  if (!reader.ReadSectors(sector, first.startLba, 1)) return false;
  return HeadDeniesName(name, sector, std::min<uint64_t>(size, kSectorBytes));
}
