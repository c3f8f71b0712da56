#include "deepscan/moovsamples.h"

#include <algorithm>

#include "deepscan/fileendrules.h"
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
  const uint8_t* sizes = nullptr;  // count big-endian sizes when uniform is 0
};

void ReadChunks(TrackTables& t, const uint8_t* p, uint64_t bytes, uint32_t width) {
  if (bytes < 16) return;
  const uint64_t n = std::min<uint64_t>(FeBe32(p + 12), (bytes - 16) / width);
  t.chunks.clear();
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = p + 16 + i * width;
    t.chunks.push_back(width == 8 ? uint64_t(FeBe32(e)) << 32 | FeBe32(e + 4) : FeBe32(e));
  }
}

void ReadStsc(TrackTables& t, const uint8_t* p, uint64_t bytes) {
  if (bytes < 16) return;
  const uint64_t n = std::min<uint64_t>(FeBe32(p + 12), (bytes - 16) / 12);
  t.stsc.clear();
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t first = FeBe32(p + 16 + i * 12);
    // Runs are 1-based and go forward; a table that does not is no table.
    if (first == 0 || (!t.stsc.empty() && first <= t.stsc.back().firstChunk)) {
      t.stsc.clear();
      return;
    }
    t.stsc.push_back({first - 1, FeBe32(p + 20 + i * 12)});
  }
}

void ReadStsz(TrackTables& t, const uint8_t* p, uint64_t bytes) {
  if (bytes < 20) return;
  t.uniform = FeBe32(p + 12);
  t.count = FeBe32(p + 16);
  if (t.uniform == 0) {
    t.count = std::min<uint64_t>(t.count, (bytes - 20) / 4);
    t.sizes = p + 20;
  }
}

void PlaceSamples(const TrackTables& t, uint64_t limit, std::vector<QtSample>& out) {
  if (t.kind == 0 || t.chunks.empty() || t.stsc.empty() || t.count == 0) return;
  uint64_t sample = 0;
  for (size_t r = 0; r < t.stsc.size() && sample < t.count; ++r) {
    const uint64_t stop = r + 1 < t.stsc.size() ? t.stsc[r + 1].firstChunk : t.chunks.size();
    for (uint64_t k = t.stsc[r].firstChunk; k < std::min<uint64_t>(stop, t.chunks.size()) && sample < t.count; ++k) {
      uint64_t at = t.chunks[size_t(k)];
      for (uint32_t j = 0; j < t.stsc[r].perChunk && sample < t.count; ++j, ++sample) {
        if (out.size() >= limit) return;
        const uint32_t size = t.uniform != 0 ? t.uniform : FeBe32(t.sizes + sample * 4);
        out.push_back({at, size, t.kind});
        at += size;
      }
    }
  }
}

void Walk(const uint8_t* p, const uint8_t* end, int depth, TrackTables* track, uint64_t limit,
          std::vector<QtSample>& out) {
  while (end - p >= 8) {
    const uint32_t size = FeBe32(p);
    if (size < 8) return;
    const uint32_t type = FeBe32(p + 4);
    const uint64_t bytes = std::min<uint64_t>(size, uint64_t(end - p));
    switch (type) {
      case QtType("trak"): {
        TrackTables t;
        if (depth < kMaxDepth) Walk(p + 8, p + bytes, depth + 1, &t, limit, out);
        PlaceSamples(t, limit, out);
        break;
      }
      case QtType("moov"): case QtType("mdia"): case QtType("minf"): case QtType("stbl"):
        if (depth < kMaxDepth) Walk(p + 8, p + bytes, depth + 1, track, limit, out);
        break;
      case QtType("hdlr"):
        if (track && bytes >= 20) {
          const uint32_t h = FeBe32(p + 16);
          if (h == QtType("vide")) track->kind = kQtTrackVideo;
          else if (h == QtType("soun")) track->kind = kQtTrackSound;
          else if (h != QtType("alis") && h != QtType("url ")) track->kind = 0;
        }
        break;
      case QtType("stco"): if (track) ReadChunks(*track, p, bytes, 4); break;
      case QtType("co64"): if (track) ReadChunks(*track, p, bytes, 8); break;
      case QtType("stsc"): if (track) ReadStsc(*track, p, bytes); break;
      case QtType("stsz"): if (track) ReadStsz(*track, p, bytes); break;
      default: break;
    }
    if (size >= uint64_t(end - p)) return;
    p += size;
  }
}

}  // namespace

std::vector<QtSample> ParseMoovSamples(const uint8_t* box, size_t bytes) {
  std::vector<QtSample> out;
  if (!box || bytes < 8) return out;
  // Each sample takes at least a few bytes of tables; the bound keeps a hostile uniform size
  // from placing more samples than the box could describe.
  const uint64_t limit = std::min<uint64_t>(kMaxMoovSamples, kMoovSamplesFloor + uint64_t(kMoovSamplesPerByte) * bytes);
  Walk(box, box + bytes, 0, nullptr, limit, out);
  std::sort(out.begin(), out.end(), [](const QtSample& a, const QtSample& b) { return a.offset < b.offset; });
  return out;
}
