// The parse of a "moov" box found in raw data: the file offset of every sample of the movie's
// first video track, its creation time and its duration, for the fragment rebuild to match
// against the disk.
//
// A moov found in raw data may be anything, so every read stays inside the box being read: a
// child box is cut at its parent's end, every count is checked in 64 bits against the bytes its
// box holds, and the work a box can cause is bounded by its own bytes.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/heap.h"
#include "base/lereader.h"
#include "base/packedtime.h"
#include "deepscan/fileendrules.h"
#include "deepscan/qtbox.h"

namespace {

constexpr unsigned kMoovInfoTag = 4118;
// Real movies nest their sample tables five boxes deep (moov, trak, mdia, minf, stbl).
constexpr int kMaxBoxDepth = 16;

bool IsContainer(uint32_t type) {
  switch (type) {
    case QtType("moov"): case QtType("trak"): case QtType("mdia"): case QtType("minf"):
    case QtType("udta"): case QtType("tref"): case QtType("gmhd"): case QtType("CNTH"):
      return true;
    default:
      return false;
  }
}

bool IsAlnum(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// Each reader gets the whole box, its header included.
void ReadHandler(MoovParseState& st, LeReader box) {
  if (!box.Has(0, 20)) return;
  switch (box.Be32(16)) {
    case QtType("vide"): st.trackKind = 1; break;
    case QtType("soun"): st.trackKind = 2; break;
    case QtType("subp"): st.trackKind = 3; break;
    // Data handlers inside a media information box describe where the data lives, not what it is.
    case QtType("alis"): case QtType("url "): break;
    default: st.trackKind = 0; break;
  }
}

// mvhd and mdhd of version 0; every one overwrites both values, so the last one walked wins.
void ReadMediaHeader(MoovParseState& st, LeReader box) {
  if (!box.Has(0, 28) || box.U8(8) != 0) return;
  st.createTime = uint32_t(box.Be32(12) - kQtEpochTo1970);
  const uint32_t scale = box.Be32(20);
  st.duration = scale != 0 ? box.Be32(24) / scale : 0;
}

// stco (4-byte entries) and co64 (8-byte entries, of which the low 32 bits count).
void ReadChunkOffsets(MoovParseState& st, LeReader box, uint32_t width) {
  const uint64_t bytes = box.Size();
  if (bytes < 16) return;
  const uint64_t n = box.Be32(12);
  if (n == 0 || bytes < n * width) return;
  const uint64_t fit = std::min(n, (bytes - 16) / width);
  for (uint64_t i = 0; i < fit; ++i) st.chunkOffsets.push_back(box.Be32(16 + i * width + (width - 4)));
}

void AddSizeRun(MoovParseState& st, uint32_t size, uint64_t count) {
  if (count == 0) return;
  if (!st.sizes.empty() && !st.sizes.back().table && st.sizes.back().size == size)
    st.sizes.back().count += count;
  else
    st.sizes.push_back({size, count});
  st.sizeCount += count;
}

}  // namespace

bool IsKnownQtAtom(uint32_t type) {
  return IsAlnum(uint8_t(type >> 24)) && IsAlnum(uint8_t(type >> 16)) && IsAlnum(uint8_t(type >> 8)) &&
         IsAlnum(uint8_t(type));
}

bool ParseStscAtom(MoovParseState& st, std::span<const uint8_t> bytesOfBox) {
  LeReader box(bytesOfBox);
  const uint64_t bytes = box.Size();
  if (bytes < 16) return false;
  const uint64_t n = box.Be32(12);
  if (n == 0 || bytes - 16 < n * 12) return false;
  // First chunks are numbered from 1 and may not go back: runs that went back would wrap their
  // lengths and visit the same chunks again and again. Checked before anything is kept.
  uint32_t previous = st.stsc.empty() ? 1 : st.stsc.back().firstChunk + 1;
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t first = box.Be32(16 + i * 12);
    if (first == 0 || first < previous) return false;
    previous = first;
  }
  const size_t from = st.stsc.size();
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t e = 16 + i * 12;
    st.stsc.push_back({box.Be32(e) - 1, box.Be32(e + 4), 0});
  }
  for (size_t i = from; i + 1 < st.stsc.size(); ++i) st.stsc[i].chunks = st.stsc[i + 1].firstChunk - st.stsc[i].firstChunk;
  return true;
}

bool ParseStszAtom(MoovParseState& st, std::span<const uint8_t> bytesOfBox) {
  LeReader box(bytesOfBox);
  const uint64_t bytes = box.Size();
  if (bytes < 20) return false;
  const uint32_t uniform = box.Be32(12);
  const uint64_t n = box.Be32(16);
  if (uniform != 0) {
    // One run, however many samples it claims: the samples are only placed where chunks and the
    // sample-to-chunk table put them, and never more than the moov's sample limit (qtbox.h).
    AddSizeRun(st, uniform, n);
    return true;
  }
  if (bytes < n * 4) return false;
  const uint64_t fit = std::min(n, (bytes - 20) / 4);
  // The table is read where it lies: the parse's box outlives the state's use of it.
  if (fit != 0) {
    st.sizes.push_back({0, fit, box.Span(20, size_t(fit) * 4).data()});
    st.sizeCount += fit;
  }
  return true;
}

bool BuildVideoSampleOffsets(MoovParseState& st) {
  if (st.trackKind != 1 || st.built || st.stsc.empty() || st.sizeCount == 0 || st.chunkOffsets.empty())
    return false;
  const uint64_t chunks = st.chunkOffsets.size();
  StscEntry& last = st.stsc.back();
  if (last.firstChunk >= chunks) return false;
  last.chunks = uint32_t(chunks - last.firstChunk);

  size_t run = 0;
  uint64_t usedInRun = 0;
  uint64_t sample = 0;
  const uint64_t limit = std::min<uint64_t>(st.sizeCount, std::min<uint64_t>(st.sampleLimit, kMaxMoovSamples));
  st.sampleOffsets.reserve(size_t(limit));
  for (const StscEntry& e : st.stsc) {
    // A run is clamped at the chunks that exist; runs never overlap (first chunks do not go back).
    const uint64_t stop = std::min<uint64_t>(uint64_t(e.firstChunk) + e.chunks, chunks);
    for (uint64_t k = e.firstChunk; k < stop && sample < limit; ++k) {
      uint32_t offset = st.chunkOffsets[size_t(k)];
      for (uint32_t j = 0; j < e.samplesPerChunk && sample < limit; ++j) {
        st.sampleOffsets.push_back(offset);
        offset += st.sizes[run].SizeAt(usedInRun);
        ++sample;
        if (++usedInRun == st.sizes[run].count) {
          ++run;
          usedInRun = 0;
        }
      }
    }
    if (sample >= limit) break;
  }
  st.built = true;
  return true;
}

void WalkMoovAtoms(MoovParseState& st, std::span<const uint8_t> boxes, int depth) {
  LeReader r(boxes);
  for (uint64_t at = 0; r.Has(at, 8);) {
    const uint32_t size = r.Be32(at);
    // A box smaller than its own header ends the walk: nothing after it can be trusted.
    if (size < 8) return;
    const uint32_t type = r.Be32(at + 4);
    if (!IsKnownQtAtom(type)) return;
    const uint64_t room = r.Size() - at;
    const LeReader box = r.Sub(at, std::min<uint64_t>(size, room));  // cut at the parent's end
    const std::span<const uint8_t> body = box.Data().subspan(8);
    if (IsContainer(type)) {
      if (depth < kMaxBoxDepth) WalkMoovAtoms(st, body, depth + 1);
    } else {
      switch (type) {
        case QtType("hdlr"): ReadHandler(st, box); break;
        case QtType("mvhd"): case QtType("mdhd"): ReadMediaHeader(st, box); break;
        case QtType("stbl"):
          if (!st.built) {
            st.stsc.clear();
            st.sizes.clear();
            st.sizeCount = 0;
            st.chunkOffsets.clear();
            if (depth < kMaxBoxDepth) WalkMoovAtoms(st, body, depth + 1);
          }
          BuildVideoSampleOffsets(st);
          break;
        case QtType("stco"): ReadChunkOffsets(st, box, 4); break;
        case QtType("co64"): ReadChunkOffsets(st, box, 8); break;
        case QtType("stsc"): ParseStscAtom(st, box.Data()); break;
        case QtType("stsz"): ParseStszAtom(st, box.Data()); break;
        default: break;
      }
    }
    if (size >= room) return;
    at += size;
  }
}

uint32_t PackMoovTime(uint64_t seconds) {
  const time_t when = time_t(seconds);
  struct tm t;
  if (uint64_t(when) != seconds || !localtime_r(&when, &t))
    // A time the conversion refuses is packed from nothing; PackTime clamps it.
    return PackTime(0, 0, 0, uint32_t(-1), uint32_t(-1), uint32_t(-1));
  return PackTime(uint32_t(t.tm_year + 1900), uint32_t(t.tm_mon + 1), uint32_t(t.tm_mday), uint32_t(t.tm_hour),
                  uint32_t(t.tm_min), uint32_t(t.tm_sec));
}

namespace {

// The walk of a moov box that ParseMoovBox and MoovSampleOffsets share; false when it yields no
// video track of at least kMinMoovSamples samples whose offsets and sizes agree.
bool ParseMoovState(std::span<const uint8_t> box, MoovParseState& st) {
  st.sampleLimit = MoovSampleLimit(box.size());
  WalkMoovAtoms(st, box);
  return st.built && st.sampleOffsets.size() == st.sizeCount && st.sampleOffsets.size() >= kMinMoovSamples;
}

}  // namespace

MoovInfo* ParseMoovBox(std::span<const uint8_t> box, uint64_t position) {
  MoovParseState st;
  if (!ParseMoovState(box, st)) return nullptr;
  auto* info = static_cast<MoovInfo*>(AllocMem(sizeof(MoovInfo), kMoovInfoTag));
  std::memset(static_cast<void*>(info), 0, sizeof *info);
  info->position = position;
  info->boxSize = uint32_t(box.size());
  info->createTime = PackMoovTime(st.createTime);
  info->durationSeconds = st.duration;
  info->lastSampleOffset = st.sampleOffsets.back();
  info->sampleCount = uint32_t(st.sampleOffsets.size());
  ChunkTableList* list = nullptr;
  // A table of more than a few minutes of samples stays on the disk, in the box it came from:
  // the scan would otherwise hold every such table of every movie it meets until its end. The
  // rebuild reads it again there, one movie at a time.
  if (st.sampleOffsets.size() < kKeptMoovSamples)
    AppendChunkTable(list, MakeChunkTable(st.sampleOffsets, kMinMoovSamples));
  info->tables = list;
  return info;
}

std::vector<uint32_t> MoovSampleOffsets(std::span<const uint8_t> box) {
  MoovParseState st;
  if (!ParseMoovState(box, st)) return {};
  return std::move(st.sampleOffsets);
}

namespace {

struct MoovState {
  uint32_t boxSize;  // 0 until the box's size field was read
};

}  // namespace

int32_t ParseMoovAtom(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<MoovState> st(c);
  const uint8_t* view = nullptr;
  uint32_t avail = 0;
  if (st->boxSize == 0) {
    // The size field lies in the block where the box was found, so this succeeds there.
    const int32_t r = ViewWanted(c, b, 4, view, avail);
    if (r != kEndCopied) return r;
    if (avail < 4) return kEndNotValid;
    const uint32_t size = LeReader(view, avail).Be32(0);
    if (size < 8 || size > kMaxWantedBytes) return kEndNotValid;
    st->boxSize = size;
  }
  const int32_t r = ViewWanted(c, b, st->boxSize, view, avail);
  if (r != kEndCopied) return r;
  // A box cut by the end of the input is no box.
  if (avail < st->boxSize) return kEndNotValid;
  uint64_t position = 0;
  if (c.startLba > (UINT64_MAX >> 9) || __builtin_add_overflow(c.startLba << 9, c.currentOffset, &position))
    return kEndNotValid;
  MoovInfo* info = ParseMoovBox({view, avail}, position);
  if (!info) return kEndNotValid;
  if (c.details) FreeMoovInfo(static_cast<MoovInfo*>(c.details));
  c.details = info;
  return kEndKnown;
}
