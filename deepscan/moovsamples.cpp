#include "deepscan/moovsamples.h"

#include <algorithm>

#include "base/lereader.h"
#include "deepscan/qtbox.h"

namespace {

constexpr int kMaxDepth = 8;

struct TrackTables {
  uint8_t kind = 0;
  std::vector<uint64_t> chunks;
  struct Run {
    uint32_t firstChunk, perChunk;
  };
  std::vector<Run> stsc;
  uint32_t uniform = 0;
  uint64_t count = 0;
  std::span<const uint8_t> sizes;  // count big-endian sizes when uniform is 0
  bool hasSyncTable = false;
  std::vector<uint32_t> syncs;     // 1-based sample numbers, ascending
  QtVideoCoding coding;
};

// Each table reader is given the whole box (header included) as far as it lies in the data.
void ReadChunks(TrackTables& t, LeReader box, uint32_t width) {
  if (box.Size() < 16) return;
  const uint64_t n = std::min<uint64_t>(box.Be32(12), (box.Size() - 16) / width);
  t.chunks.clear();
  for (uint64_t i = 0; i < n; ++i) {
    const size_t e = size_t(16 + i * width);
    t.chunks.push_back(width == 8 ? box.Be64(e) : box.Be32(e));
  }
}

void ReadStsc(TrackTables& t, LeReader box) {
  if (box.Size() < 16) return;
  const uint64_t n = std::min<uint64_t>(box.Be32(12), (box.Size() - 16) / 12);
  t.stsc.clear();
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t first = box.Be32(size_t(16 + i * 12));
    // Runs are 1-based and go forward; a table that does not is no table.
    if (first == 0 || (!t.stsc.empty() && first <= t.stsc.back().firstChunk)) {
      t.stsc.clear();
      return;
    }
    t.stsc.push_back({first - 1, box.Be32(size_t(20 + i * 12))});
  }
}

void ReadStsz(TrackTables& t, LeReader box) {
  if (box.Size() < 20) return;
  t.uniform = box.Be32(12);
  t.count = box.Be32(16);
  if (t.uniform == 0) {
    t.count = std::min<uint64_t>(t.count, (box.Size() - 20) / 4);
    t.sizes = box.Span(20, size_t(t.count) * 4);
  }
}

void ReadStss(TrackTables& t, LeReader box) {
  if (box.Size() < 16) return;
  const uint64_t n = std::min<uint64_t>(box.Be32(12), (box.Size() - 16) / 4);
  t.hasSyncTable = true;
  t.syncs.clear();
  for (uint64_t i = 0; i < n; ++i) t.syncs.push_back(box.Be32(size_t(16 + i * 4)));
  // A damaged table may list them out of order; they are looked up in order.
  std::sort(t.syncs.begin(), t.syncs.end());
}

// The first sample description: its format and, for a visual entry, the avcC box among the
// boxes that follow the entry's fixed fields.
void ReadStsd(TrackTables& t, LeReader box) {
  constexpr size_t kEntry = 16, kVisualFields = 86;
  if (!box.Has(kEntry, 8)) return;
  const size_t entrySize = std::min<size_t>(box.Be32(kEntry), box.Size() - kEntry);
  t.coding.format = box.Be32(kEntry + 4);
  t.coding.avcC.clear();
  if (entrySize < kVisualFields) return;
  LeReader children = box.Sub(kEntry + kVisualFields, entrySize - kVisualFields);
  for (size_t at = 0; children.Has(at, 8);) {
    const uint32_t size = children.Be32(at);
    if (size < 8 || size > children.Size() - at) return;
    if (children.Be32(at + 4) == QtType("avcC")) {
      if (size - 8 <= kMaxAvcConfig) {
        const auto payload = children.Span(at + 8, size - 8);
        t.coding.avcC.assign(payload.begin(), payload.end());
      }
      return;
    }
    at += size;
  }
}

void PlaceSamples(const TrackTables& t, uint64_t limit, std::vector<QtSample>& out) {
  if (t.kind == 0 || t.chunks.empty() || t.stsc.empty() || t.count == 0) return;
  LeReader sizes(t.sizes);
  uint64_t sample = 0;
  size_t nextSync = 0;
  for (size_t r = 0; r < t.stsc.size() && sample < t.count; ++r) {
    const uint64_t stop = r + 1 < t.stsc.size() ? t.stsc[r + 1].firstChunk : t.chunks.size();
    for (uint64_t k = t.stsc[r].firstChunk; k < std::min<uint64_t>(stop, t.chunks.size()) && sample < t.count; ++k) {
      uint64_t at = t.chunks[size_t(k)];
      for (uint32_t j = 0; j < t.stsc[r].perChunk && sample < t.count; ++j, ++sample) {
        if (out.size() >= limit) return;
        const uint32_t size = t.uniform != 0 ? t.uniform : sizes.Be32(size_t(sample * 4));
        while (nextSync < t.syncs.size() && t.syncs[nextSync] <= sample) ++nextSync;
        const bool sync = !t.hasSyncTable || (nextSync < t.syncs.size() && t.syncs[nextSync] == sample + 1);
        out.push_back({at, size, t.kind, sync});
        at += size;
      }
    }
  }
}

void Walk(LeReader level, int depth, TrackTables* track, uint64_t limit, std::vector<QtSample>& out,
          QtVideoCoding* coding) {
  size_t at = 0;
  while (level.Has(at, 8)) {
    const uint32_t size = level.Be32(at);
    if (size < 8) return;
    const uint32_t type = level.Be32(at + 4);
    // A box that runs past its parent is read as far as the parent goes.
    const LeReader box = level.Sub(at, std::min<size_t>(size, level.Size() - at));
    const size_t bytes = box.Size();
    switch (type) {
      case QtType("trak"): {
        TrackTables t;
        if (depth < kMaxDepth) Walk(LeReader(box.Data().subspan(8)), depth + 1, &t, limit, out, coding);
        PlaceSamples(t, limit, out);
        if (coding && t.kind == kQtTrackVideo) {
          const uint32_t tracks = coding->videoTracks + 1;
          if (coding->format == 0) *coding = std::move(t.coding);
          coding->videoTracks = tracks;
        }
        break;
      }
      case QtType("moov"): case QtType("mdia"): case QtType("minf"): case QtType("stbl"):
        if (depth < kMaxDepth) Walk(LeReader(box.Data().subspan(8)), depth + 1, track, limit, out, coding);
        break;
      case QtType("hdlr"):
        if (track && bytes >= 20) {
          const uint32_t h = LeReader(box).Be32(16);
          if (h == QtType("vide")) track->kind = kQtTrackVideo;
          else if (h == QtType("soun")) track->kind = kQtTrackSound;
          else if (h != QtType("alis") && h != QtType("url ")) track->kind = 0;
        }
        break;
      case QtType("stco"): if (track) ReadChunks(*track, box, 4); break;
      case QtType("co64"): if (track) ReadChunks(*track, box, 8); break;
      case QtType("stsc"): if (track) ReadStsc(*track, box); break;
      case QtType("stsz"): if (track) ReadStsz(*track, box); break;
      case QtType("stss"): if (track) ReadStss(*track, box); break;
      case QtType("stsd"): if (track) ReadStsd(*track, box); break;
      default: break;
    }
    if (size >= level.Size() - at) return;
    at += size;
  }
}

}  // namespace

std::vector<QtSample> ParseMoovSamples(const uint8_t* box, size_t bytes, QtVideoCoding* coding) {
  std::vector<QtSample> out;
  if (coding) *coding = {};
  if (!box || bytes < 8) return out;
  // Each sample takes at least a few bytes of tables; the bound keeps a hostile uniform size
  // from placing more samples than the box could describe.
  const uint64_t limit = MoovSampleLimit(bytes);
  // An explicit size takes 4 bytes of the box: a movie of millions of samples gets its list in
  // one piece rather than grown by doubling.
  out.reserve(size_t(std::min<uint64_t>(limit, bytes / 4)));
  Walk(LeReader(box, bytes), 0, nullptr, limit, out, coding);
  std::sort(out.begin(), out.end(), [](const QtSample& a, const QtSample& b) { return a.offset < b.offset; });
  return out;
}
