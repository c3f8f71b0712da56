// TIFF through libtiff, opened on the bytes in memory: the first directory, read as RGBA with
// its origin at the top left (libtiff converts every photometric it knows), over white where
// it has alpha. For a picture shown in a box smaller than it, or a whole one that declares more
// pixels than its file's bytes can fill (FullDecodePixels), only the rows and columns kept are
// read (in bands of rows, each once, and sampled), so a few hundred bytes declaring a huge canvas
// never cost that canvas. Each open carries its own limit on a single
// allocation and its own silent error handlers, so damaged files neither print nor allocate
// what they merely declare.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <tiffio.h>

#include "base/codec/codecinternal.h"

namespace {

struct Source {
  Bytes data;
  uint64_t pos = 0;
};

tmsize_t ReadProc(thandle_t h, void* out, tmsize_t n) {
  auto* s = static_cast<Source*>(h);
  if (n <= 0 || s->pos >= s->data.size()) return 0;
  const size_t take = size_t(std::min<uint64_t>(uint64_t(n), s->data.size() - s->pos));
  std::memcpy(out, s->data.data() + s->pos, take);
  s->pos += take;
  return tmsize_t(take);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekProc(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<Source*>(h);
  uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
  s->pos = base + off;  // past the end reads give nothing
  return s->pos;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<Source*>(h)->data.size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

namespace {

// A libtiff pixel, premultiplied by alpha, laid over white.
inline void PutOverWhite(uint32_t p, uint8_t* d) {
  // libtiff hands back colours premultiplied by alpha (what shows over black) for both kinds
  // of alpha: adding white's share lays them over white.
  const unsigned a = TIFFGetA(p);
  d[0] = uint8_t(std::min(255u, TIFFGetB(p) + (255 - a)));
  d[1] = uint8_t(std::min(255u, TIFFGetG(p) + (255 - a)));
  d[2] = uint8_t(std::min(255u, TIFFGetR(p) + (255 - a)));
}

// Rows of the source read at once while a picture is sampled down to a box.
constexpr uint64_t kSampleBandBytes = 32ull << 20;
constexpr uint64_t kMostBytesPerPixel = 32;

// Where each pixel of a picture sampled down to outW x outH comes from: the source pixel at its
// centre, in the picture's own orientation (libtiff's turns to put the origin at the top left).
struct Sampling {
  uint32_t w, h, outW, outH;
  bool flipH, flipV;
  uint32_t Row(uint32_t oy) const { return uint32_t((uint64_t(oy) * 2 + 1) * h / (uint64_t(outH) * 2)); }
  uint32_t Column(uint32_t ox) const {
    const uint32_t x = uint32_t((uint64_t(ox) * 2 + 1) * w / (uint64_t(outW) * 2));
    return flipH ? w - 1 - x : x;
  }
};

// One output row from a row of libtiff pixels.
void SampleRow(const Sampling& s, const uint32_t* src, uint8_t* d) {
  for (uint32_t ox = 0; ox < s.outW; ++ox, d += 3) PutOverWhite(src[s.Column(ox)], d);
}

// A strip picture whose samples lie together, read once from its first row to the last one the
// box shows, one row at a time through a single row of memory; only the rows shown are
// converted. A row that cannot be read ends its strip (no decoder goes on past broken data), and
// the rows shown from it stay white.
void SampleRowByRow(ImageCodec& img, TIFF* tif, TIFFRGBAImage& rgba, const Sampling& s, uint32_t* pixels,
                    uint8_t* line) {
  uint32_t rowsPerStrip = s.h;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  rowsPerStrip = std::clamp(rowsPerStrip, 1u, s.h);
  uint32_t next = 0, have = UINT32_MAX;
  for (uint32_t i = 0; i < s.outH; ++i) {
    // File rows only go forward: a picture stored bottom up is filled from its last row.
    const uint32_t oy = s.flipV ? s.outH - 1 - i : i;
    const uint32_t row = s.flipV ? s.h - 1 - s.Row(oy) : s.Row(oy);
    while (next <= row) {
      if (TIFFReadScanline(tif, line, next, 0) == 1) {
        have = next++;
      } else {
        have = UINT32_MAX;
        next = uint32_t(std::min<uint64_t>(s.h, (uint64_t(next) / rowsPerStrip + 1) * rowsPerStrip));
      }
    }
    if (have != row) continue;
    rgba.put.contig(&rgba, pixels, 0, 0, s.w, 1, 0, 0, line);
    SampleRow(s, pixels, img.GetRow(oy));
  }
}

// Any other picture (tiles, separate planes, subsampled colour) in bands of rows, each band read
// once and only when it holds a row the box shows. libtiff decodes a compressed strip or tile
// from its start up to the rows asked for, so the bands are as tall as memory allows.
ImageStatus SampleByBands(ImageCodec& img, TIFFRGBAImage& rgba, const Sampling& s) {
  const uint32_t bandRows = uint32_t(std::clamp<uint64_t>(kSampleBandBytes / (uint64_t(s.w) * 4), 1, s.h));
  std::unique_ptr<uint32_t[]> band(new (std::nothrow) uint32_t[size_t(s.w) * bandRows]);
  if (!band) return ImageStatus::kNoMemory;
  Sampling turned = s;
  turned.flipH = false;  // libtiff turns the bands it reads
  uint32_t oy = 0;
  while (oy < s.outH) {
    const uint32_t top = s.Row(oy);
    const uint32_t rows = std::min(bandRows, s.h - top);
    std::memset(band.get(), 0, size_t(s.w) * rows * 4);
    // A picture stored bottom up has the band that many rows before its end.
    rgba.row_offset = int(s.flipV ? s.h - top - rows : top);
    rgba.col_offset = 0;
    (void)TIFFRGBAImageGet(&rgba, band.get(), s.w, rows);
    for (; oy < s.outH && s.Row(oy) < top + rows; ++oy)
      SampleRow(turned, band.get() + size_t(s.Row(oy) - top) * s.w, img.GetRow(oy));
  }
  return ImageStatus::kOk;
}

// The picture at outW x outH, read only as far as the box shows, so a few hundred bytes
// declaring a huge canvas cost neither that canvas nor one decode of it per row of the box.
// Rows that cannot be read stay white, as the whole-picture read leaves them.
ImageStatus DecodeTiffSampled(ImageCodec& img, TIFF* tif, uint32_t w, uint32_t h, uint32_t outW, uint32_t outH) {
  char why[1024];
  TIFFRGBAImage rgba;
  if (!TIFFRGBAImageBegin(&rgba, tif, 0, why)) return ImageStatus::kCorrupt;
  struct End {
    TIFFRGBAImage* r;
    ~End() { TIFFRGBAImageEnd(r); }
  } end{&rgba};
  rgba.req_orientation = ORIENTATION_TOPLEFT;
  const uint16_t o = rgba.orientation;
  const Sampling s{w, h, outW, outH,
                   o == ORIENTATION_TOPRIGHT || o == ORIENTATION_BOTRIGHT || o == ORIENTATION_RIGHTTOP || o == ORIENTATION_RIGHTBOT,
                   o == ORIENTATION_BOTRIGHT || o == ORIENTATION_BOTLEFT || o == ORIENTATION_RIGHTBOT || o == ORIENTATION_LEFTBOT};
  const ImageStatus made = img.Create(outW, outH, 24);
  if (made != ImageStatus::kOk) return made;
  for (uint32_t y = 0; y < outH; ++y) std::memset(img.GetRow(y), 0xFF, size_t(outW) * 3);
  // Subsampled colour (other than JPEG's, which libtiff hands over as RGB) is stored in blocks
  // of rows, not row by row.
  const tmsize_t lineBytes = TIFFScanlineSize(tif);
  if (!TIFFIsTiled(tif) && rgba.isContig && rgba.photometric != PHOTOMETRIC_YCBCR && rgba.put.contig != nullptr &&
      lineBytes > 0) {
    std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[w]);
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[size_t(lineBytes)]);
    if (!pixels || !line) return ImageStatus::kNoMemory;
    SampleRowByRow(img, tif, rgba, s, pixels.get(), line.get());
    return ImageStatus::kOk;
  }
  return SampleByBands(img, rgba, s);
}

}  // namespace

ImageStatus DecodeTiff(ImageCodec& img, Bytes data, const DecodeBox& box) {
  if (data.size() < 8 || (std::memcmp(data.data(), "II*\0", 4) != 0 && std::memcmp(data.data(), "MM\0*", 4) != 0))
    return ImageStatus::kCorrupt;
  std::unique_ptr<TIFFOpenOptions, OptionsFree> opts(TIFFOpenOptionsAlloc());
  if (!opts) return ImageStatus::kNoMemory;
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(kMaxDecoderMemory));
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), Quiet, nullptr);
  Source src{data};
  // "m": no memory mapping; "h": the header only, the first directory is read below.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("memory", "rm", &src, ReadProc, WriteProc, SeekProc,
                                                          CloseProc, SizeProc, MapProc, UnmapProc, opts.get()));
  if (!tif) return ImageStatus::kCorrupt;
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
    return ImageStatus::kCorrupt;
  if (!ImageSizeAllowed(w, h)) return ImageStatus::kTooLarge;
  char why[1024];
  if (!TIFFRGBAImageOK(tif.get(), why)) return ImageStatus::kCorrupt;
  // A row is read whole before it is sampled, so its size is what a row costs: a few bytes
  // declaring thousands of samples per pixel would ask for gigabytes for one row. No picture
  // this decoder draws has more than 32 bytes a pixel (eight samples of 32 bits).
  if (TIFFScanlineSize64(tif.get()) > uint64_t(w) * kMostBytesPerPixel) return ImageStatus::kCorrupt;
  if (!box.Full()) {
    const double scale = std::min({double(box.width) / w, double(box.height) / h, 1.0});
    if (scale < 1.0) {
      uint32_t outW = std::max(1u, uint32_t(w * scale)), outH = std::max(1u, uint32_t(h * scale));
      // A square box gives exactly the size the thumbnail fits the picture to.
      if (box.width == box.height) FitIntoBox(w, h, box.width, outW, outH);
      return DecodeTiffSampled(img, tif.get(), w, h, std::max(1u, outW), std::max(1u, outH));
    }
  } else if (box.maxPixels != 0 && uint64_t(w) * h > box.maxPixels) {
    // More pixels than the file's bytes can fill: the whole picture, sampled down to them.
    const double scale = std::sqrt(double(box.maxPixels) / (double(w) * h));
    const uint32_t outH = std::max(1u, uint32_t(h * scale));
    const uint32_t outW = uint32_t(std::clamp<uint64_t>(box.maxPixels / outH, 1, w));
    return DecodeTiffSampled(img, tif.get(), w, h, outW, outH);
  }
  std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[size_t(w) * h]);
  if (!raster) return ImageStatus::kNoMemory;
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.get(), ORIENTATION_TOPLEFT, 0)) return ImageStatus::kCorrupt;
  const ImageStatus made = img.Create(w, h, 24);
  if (made != ImageStatus::kOk) return made;
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t* s = raster.get() + size_t(y) * w;
    uint8_t* d = img.GetRow(y);
    for (uint32_t x = 0; x < w; ++x, d += 3) PutOverWhite(s[x], d);
  }
  return ImageStatus::kOk;
}
