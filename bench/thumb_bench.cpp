// Thumbnails of JPEG photos of 3 to 12 megapixels, one thread: the preview worker's path
// (decoded scaled in the DCT for the 118 x 118 box, area-averaged, encoded) against a plain full
// decode plus the same resample and encoding with the same libraries. Prints thumbnails per
// second of this thread's processor time for each (per core, whatever else the machine runs),
// their ratio (target >= 4) and the peak resident memory of each pass.
// KESTREL_THUMB_BENCH_PHOTOS sets how many thumbnails a pass makes (default 1000); the photos
// are a few distinct ones made at start, with gradients and grain so they decode like photos.
// Then TIFFs written by libtiff as one deflate strip: a few hundred bytes declaring a canvas of
// 63559 x 576 or 576 x 63559 pixels (the strip cut short, as in a damaged file) and a whole
// 7000 x 7000 picture, each thumbnailed once: milliseconds each and the peak resident memory
// (target: well under a second and far below the 110 to 200 MB their canvases would take).
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/codec/imagecodec.h"
#include "base/heap.h"
#include "core/preview/previewworker.h"

namespace {

struct Photo {
  std::vector<uint8_t> jpeg;
  uint32_t width, height;
};

std::vector<Photo>& Photos() {
  static std::vector<Photo> photos;
  return photos;
}

uint32_t PhotoCount() {
  const char* v = getenv("KESTREL_THUMB_BENCH_PHOTOS");
  const long n = v ? strtol(v, nullptr, 10) : 0;
  return n > 0 ? uint32_t(n) : 1000;
}

void MakePhotos() {
  const uint32_t sizes[][2] = {{2000, 1500}, {2592, 1944}, {3264, 2448}, {4000, 3000},
                               {2048, 1536}, {3000, 2000}, {3456, 2304}, {4032, 3024}};
  uint32_t seed = 12345;
  for (const auto& s : sizes) {
    ImageCodec img;
    if (img.Create(s[0], s[1], 24) != ImageStatus::kOk) continue;
    for (uint32_t y = 0; y < s[1]; ++y) {
      uint8_t* p = img.GetRow(y);
      for (uint32_t x = 0; x < s[0]; ++x, p += 3) {
        seed = seed * 1103515245u + 12345u;
        const int grain = int((seed >> 16) & 31) - 16;
        p[0] = uint8_t(std::clamp(int(x * 255 / s[0]) + grain, 0, 255));
        p[1] = uint8_t(std::clamp(int(y * 255 / s[1]) + grain, 0, 255));
        p[2] = uint8_t(std::clamp(int((x + y) * 127 / (s[0] + s[1]) + 64) + grain, 0, 255));
      }
    }
    Photo photo{{}, s[0], s[1]};
    if (img.EncodeJpeg(photo.jpeg, 90)) Photos().push_back(std::move(photo));
  }
}

uint64_t PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}
// The kernel forgets the peak so the next pass measures its own.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Result {
  double perSecond = 0;
  uint64_t peakKb = 0;
};
Result g_scaled, g_full;

bool ScaledThumbnail(const Photo& p) {
  PreviewRequest q;
  q.type = 46;
  q.size = p.jpeg.size();
  uint8_t* jpeg = nullptr;
  uint32_t length = 0;
  if (!MakeImageThumbnail(q, p.jpeg.data(), jpeg, length)) return false;
  FreeMem(jpeg);
  return true;
}

bool FullThumbnail(const Photo& p) {
  ImageCodec img;
  if (!img.DecodeFromMemory(p.jpeg.data(), uint32_t(p.jpeg.size()), kImageJpeg)) return false;
  uint32_t w = 0, h = 0;
  FitIntoBox(img.GetWidth(), img.GetHeight(), kThumbnailBox, w, h);
  if (!img.Resample(w, h)) return false;
  uint8_t* jpeg = nullptr;
  uint32_t length = 0;
  if (!EncodeThumbnailImage(img, jpeg, length)) return false;
  FreeMem(jpeg);
  return true;
}

void Pass(benchmark::State& state, bool (*make)(const Photo&), Result& out) {
  const uint32_t count = PhotoCount();
  for (auto _ : state) {
    ResetPeakRss();
    const double t0 = ThreadSeconds();
    for (uint32_t i = 0; i < count; ++i)
      if (!make(Photos()[i % Photos().size()])) state.SkipWithError("thumbnail failed");
    const double secs = ThreadSeconds() - t0;
    out.perSecond = std::max(out.perSecond, count / secs);
    out.peakKb = std::max(out.peakKb, PeakRssKb());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

struct TiffCase {
  const char* name;
  uint32_t width, height;
  bool whole;
  std::vector<uint8_t> bytes;
  double ms = 0;
  uint64_t peakKb = 0;
};
std::vector<TiffCase> g_tiffs = {{"63559 x 576, cut short", 63559, 576, false, {}},
                                 {"576 x 63559, cut short", 576, 63559, false, {}},
                                 {"7000 x 7000, whole", 7000, 7000, true, {}}};

std::vector<uint8_t> OneStripTiff(uint32_t w, uint32_t h, bool whole) {
  char path[] = "/tmp/kestrel_thumb_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  TIFF* t = TIFFOpen(path, "w");
  if (t != nullptr) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    if (whole) {
      std::vector<uint8_t> px(size_t(w) * h * 3);
      for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i / 3 % w) * 255 / w + i % 3 * 40);
      TIFFWriteEncodedStrip(t, 0, px.data(), tmsize_t(px.size()));
    } else {
      std::vector<uint8_t> cut(400, 0x5A);
      cut[0] = 0x78, cut[1] = 0x9C;
      TIFFWriteRawStrip(t, 0, cut.data(), tmsize_t(cut.size()));
    }
    TIFFClose(t);
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return bytes;
}

void BM_ThumbnailTiffCanvases(benchmark::State& state) {
  for (auto _ : state) {
    for (TiffCase& c : g_tiffs) {
      PreviewRequest q;
      q.type = 51;
      q.size = c.bytes.size();
      uint8_t* jpeg = nullptr;
      uint32_t length = 0;
      ResetPeakRss();
      const double t0 = ThreadSeconds();
      const bool made = MakeImageThumbnail(q, c.bytes.data(), jpeg, length);
      c.ms = (ThreadSeconds() - t0) * 1000;
      c.peakKb = PeakRssKb();
      if (!made) state.SkipWithError("thumbnail failed");
      FreeMem(jpeg);
    }
  }
}

void BM_ThumbnailScaledDecode(benchmark::State& state) { Pass(state, &ScaledThumbnail, g_scaled); }
void BM_ThumbnailFullDecode(benchmark::State& state) { Pass(state, &FullThumbnail, g_full); }

BENCHMARK(BM_ThumbnailScaledDecode)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ThumbnailFullDecode)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ThumbnailTiffCanvases)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  MakePhotos();
  if (Photos().empty()) return 1;
  for (TiffCase& c : g_tiffs) {
    c.bytes = OneStripTiff(c.width, c.height, c.whole);
    if (c.bytes.empty()) return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_scaled.perSecond > 0 && g_full.perSecond > 0) {
    std::printf("thumbnails per second on one core: scaled decode %.1f, full decode %.1f: ratio %.2f (target >= 4)\n",
                g_scaled.perSecond, g_full.perSecond, g_scaled.perSecond / g_full.perSecond);
    std::printf("peak resident memory: scaled decode %.0f MiB, full decode %.0f MiB\n", g_scaled.peakKb / 1024.0,
                g_full.peakKb / 1024.0);
  }
  for (const TiffCase& c : g_tiffs)
    std::printf("TIFF thumbnail, one deflate strip, %s (%zu bytes): %.0f ms, peak resident memory %.0f MiB\n", c.name,
                c.bytes.size(), c.ms, c.peakKb / 1024.0);
  return 0;
}
