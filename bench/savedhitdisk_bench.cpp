// Holding the findings of a loaded scan state to its disk (deepscan/savedhitdisk.h): 500,000
// file hits whose end was found, a mix as a photo card or a user's disk gives it (JPEG photos
// of 1 to 6 MB, PNG pictures, PDF documents, zip archives and office packages, BMP pictures,
// MP4 movies with the moov last, MP3 songs), laid one after another with small gaps on a
// disk of about 5 TB. The disk is made on the fly from the layout (the bytes each format has
// at its start and its end, zeros between), so the figure is the check's own work: the sectors
// it asks for, joined and in LBA order, and the format checks. Reports the reads it asks for
// and the MB they take: on a device each read costs a seek (about 0.1 ms on a solid-state disk,
// 5 to 10 ms on a spinning one), which decides the time there.
//   build/bench/savedhitdisk_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/filetypetable.h"
#include "deepscan/savedhitdisk.h"

namespace {

constexpr uint32_t kHits = 500000;
constexpr uint64_t kSector = 512;
constexpr uint32_t kMoovBytes = 8192;

struct Planted {
  uint64_t lba;
  uint64_t size;
  uint8_t kind;
};

void Be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void Le32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

struct Layout {
  std::vector<Planted> files;
  uint64_t sectors = 0;

  Layout() {
    std::mt19937_64 rng(7);
    auto between = [&](uint64_t lo, uint64_t hi) { return lo + rng() % (hi - lo); };
    uint64_t lba = 2048;
    for (uint32_t i = 0; i < kHits; ++i) {
      Planted f{lba, 0, 46};
      switch (i % 20) {
        case 0: case 1: f = {lba, between(100000, 2000000), 44}; break;
        case 2: f = {lba, between(30000, 1000000), 40}; break;
        case 3: case 4: f = {lba, between(5000, 10000000), 61}; break;
        case 5: f = {lba, between(500000, 6000000), 48}; break;
        case 6: f = {lba, between(5000000, 300000000), 72}; break;
        case 7: f = {lba, between(3000000, 8000000), 54}; break;
        default: f.size = between(1000000, 6000000); break;
      }
      files.push_back(f);
      lba += (f.size + kSector - 1) / kSector + rng() % 8;
    }
    sectors = lba + 2048;
  }

  // The bytes of sector lba: each file's start and end as its format has them.
  void Sector(uint64_t lba, uint8_t* out) const {
    std::memset(out, 0, kSector);
    auto it = std::upper_bound(files.begin(), files.end(), lba, [](uint64_t l, const Planted& f) { return l < f.lba; });
    if (it == files.begin()) return;
    const Planted& f = *--it;
    const uint64_t from = (lba - f.lba) * kSector;
    if (from >= f.size) return;
    uint8_t file[kSector] = {};  // the file's bytes [from, from + 512)
    const uint64_t size = f.size;
    auto put = [&](uint64_t at, const void* bytes, size_t n) {
      for (size_t k = 0; k < n; ++k)
        if (at + k >= from && at + k < from + kSector) file[at + k - from] = static_cast<const uint8_t*>(bytes)[k];
    };
    uint8_t head[64] = {};
    switch (f.kind) {
      case 46:
        put(0, "\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
        put(size - 2, "\xFF\xD9", 2);
        break;
      case 44:
        put(0, "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
        put(size - 12, "\0\0\0\0IEND\xAE\x42\x60\x82", 12);
        break;
      case 40:
        put(0, "%PDF-1.4\n", 9);
        put(size - 6, "%%EOF\n", 6);
        break;
      case 61:
        put(0, "PK\x03\x04", 4);
        put(size - 22, "PK\x05\x06", 4);
        break;
      case 54: put(0, "ID3\x03\0\0\0\0\0\0", 10); break;
      case 48:
        head[0] = 'B';
        head[1] = 'M';
        Le32(head + 2, uint32_t(size));
        Le32(head + 10, 54);
        Le32(head + 14, 40);
        put(0, head, 54);
        break;
      case 72: {
        // ftyp, then the mdat, then the moov that closes the movie.
        Be32(head, 24);
        std::memcpy(head + 4, "ftypisom", 8);
        Be32(head + 24, uint32_t(size - 24 - kMoovBytes));
        std::memcpy(head + 28, "mdat", 4);
        put(0, head, 32);
        uint8_t moov[8];
        Be32(moov, kMoovBytes);
        std::memcpy(moov + 4, "moov", 4);
        put(size - kMoovBytes, moov, 8);
        break;
      }
    }
    std::memcpy(out, file, kSector);
  }
};

const Layout& TheLayout() {
  static const Layout* layout = new Layout();
  return *layout;
}

void BM_CheckSavedHitsOnDisk(benchmark::State& st) {
  const Layout& d = TheLayout();
  uint64_t reads = 0, sectors = 0;
  const SectorSource read = [&](uint8_t* dst, uint64_t lba, uint32_t count) {
    ++reads;
    sectors += count;
    for (uint32_t i = 0; i < count; ++i) d.Sector(lba + i, dst + size_t(i) * kSector);
    return true;
  };
  SavedHitDiskCheck check;
  for (auto _ : st) {
    st.PauseTiming();
    std::vector<SectorHit> hits;
    hits.reserve(d.files.size());
    for (const Planted& f : d.files) hits.push_back({f.kind, kHitEndFound, f.lba, f.size, nullptr});
    // A saved state lists its hits block by block, not in one LBA order: shuffled within.
    std::shuffle(hits.begin(), hits.end(), std::mt19937(3));
    reads = sectors = 0;
    st.ResumeTiming();
    check = CheckSavedHitsOnDisk(hits, read, d.sectors);
  }
  if (check.Mismatched() != 0 || check.checked != kHits) st.SkipWithError("a planted file did not hold");
  st.counters["hits"] = double(check.checked);
  st.counters["reads"] = double(reads);
  st.counters["read_MB"] = double(sectors) * kSector / 1e6;
  st.counters["disk_TB"] = double(d.sectors) * kSector / 1e12;
}
BENCHMARK(BM_CheckSavedHitsOnDisk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
