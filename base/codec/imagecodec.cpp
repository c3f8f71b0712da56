// The picture itself: storage, palette, depth, format detection and the choice of decoder.
#include "base/codec/imagecodec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/codec/codecinternal.h"
#include "platform/comobj.h"

namespace {

// The largest stream DecodeFromStream reads, as the preview reads at most that much of a file.
constexpr uint64_t kMaxStreamBytes = 64ull << 20;

// True only when every byte of magic sits at offset at. The length test runs before the compare,
// so an offset past n, or a pattern longer than what is left, returns false without reading past
// n.
bool Starts(const uint8_t* d, size_t n, size_t at, std::initializer_list<uint8_t> magic) {
  if (at > n || magic.size() > n - at) return false;
  return std::equal(magic.begin(), magic.end(), d + at);
}

}  // namespace

// The tests run in order and the first match wins. A null pointer, or a buffer shorter than every
// signature, gives kImageUnknown.
uint32_t DetectImageFormat(const uint8_t* d, size_t n) {
  if (!d) return kImageUnknown;
  if (Starts(d, n, 0, {0xFF, 0xD8})) return kImageJpeg;
  if (Starts(d, n, 0, {'B', 'M'})) return kImageBmp;
  if (Starts(d, n, 0, {0x89, 0x50, 0x4E, 0x47})) return kImagePng;
  if (Starts(d, n, 0, {'G', 'I', 'F', '8'})) return kImageGif;
  if (Starts(d, n, 0, {0x49, 0x49, 0x2A, 0x00}) || Starts(d, n, 0, {0x4D, 0x4D, 0x00, 0x2A})) return kImageTiff;
  // The icon header match also needs a zero at offset 5, so at least 6 bytes.
  if (Starts(d, n, 0, {0x00, 0x00, 0x01, 0x00}) && n > 5 && d[5] == 0) return kImageIco;
  // A looser icon test that ignores bytes 0 to 2 and only asks that bytes 3 to 6 read 0, 0, 1, 0.
  if (n > 6 && d[3] == 0 && d[4] == 0 && d[5] == 1 && d[6] == 0) return kImageIco;
  if (Starts(d, n, 0, {'8', 'B', 'P', 'S'})) return kImagePsd;
  if (Starts(d, n, 0, {0xD7, 0xCD, 0xC6, 0x9A}) || Starts(d, n, 0, {0x01, 0x00, 0x09, 0x00}) ||
      Starts(d, n, 0, {0x02, 0x00, 0x09, 0x00}))
    return kImageMetafile;
  // A match this far in needs at least 44 bytes (41 plus the three letters).
  if (Starts(d, n, 41, {'E', 'M', 'F'})) return kImageMetafile;
  return kImageUnknown;
}

// Each side is capped at 0xFFFFFF before the product, so width * height cannot overflow 64 bits.
// For example, 10000 x 6000 = 60,000,000 passes the side caps but is above kMaxImagePixels and is
// refused.
bool ImageSizeAllowed(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > 0xFFFFFFu || height > 0xFFFFFFu) return false;
  return width * height <= kMaxImagePixels;
}

// Worked example: 400 x 200 into box 100 gives r = 0.5, so the result is 100 x 50. For 1000 x 2,
// the short side would be 100 * 0.002 = 0.2, which truncates to 0 and is raised to 1. A zero side,
// or a picture already inside the box, comes back unchanged.
void FitIntoBox(uint32_t width, uint32_t height, uint32_t box, uint32_t& outWidth, uint32_t& outHeight) {
  outWidth = width;
  outHeight = height;
  if (width == 0 || height == 0 || (width <= box && height <= box)) return;
  const float r = float(height) / float(width);
  if (r > 1) {
    outWidth = uint32_t(float(box) / r);
    outHeight = box;
  } else {
    outWidth = box;
    outHeight = uint32_t(float(box) * r);
  }
  // A sliver of a picture still gets one row or column, not an empty thumbnail.
  outWidth = std::max(outWidth, 1u);
  outHeight = std::max(outHeight, 1u);
}

// The min keeps the product from overflowing. A 100,000-byte file allows 6,400,000 pixels; a
// 10,000-byte file would allow 640,000, which the floor lifts to 4,194,304.
uint64_t FullDecodePixels(uint64_t fileBytes) {
  return std::max(kFullDecodeFloorPixels, std::min(fileBytes, kMaxImagePixels) * kPixelsPerFileByte);
}

// Returns the sampling divisor 1, 2, 4 or 8. A full decode takes the smallest divisor whose
// rounded-up size fits maxPixels. A box decode takes the largest divisor whose rounded-up size
// still covers the fitted size.
uint32_t ShrinkForBox(uint32_t width, uint32_t height, const DecodeBox& box) {
  if (box.Full()) {
    // A maxPixels of 0 means no cap, so the picture is decoded whole.
    if (box.maxPixels == 0 || uint64_t(width) * height <= box.maxPixels) return 1;
    for (uint32_t shrink : {2u, 4u}) {
      // For 4000 x 3000 (12,000,000 pixels) against 4,194,304, a divisor of 2 gives 2000 x 1500 =
      // 3,000,000, which fits, so 2 is returned.
      if (uint64_t((width + shrink - 1) / shrink) * ((height + shrink - 1) / shrink) <= box.maxPixels) return shrink;
    }
    return 8;
  }
  uint32_t fitW = 0, fitH = 0;
  FitIntoBox(width, height, std::min(box.width, box.height), fitW, fitH);
  // Example: 4000 x 3000 into a 200 x 100 box gives s = min(0.05, 0.0333), so the fit is 133 x
  // 100. The loop then returns 8, because 500 x 375 still covers that fit.
  if (box.width != box.height) {
    // A box that is not square: fit each side on its own.
    const double s = std::min(double(box.width) / width, double(box.height) / height);
    fitW = s >= 1 ? width : std::max(1u, uint32_t(width * s));
    fitH = s >= 1 ? height : std::max(1u, uint32_t(height * s));
  }
  for (uint32_t shrink : {8u, 4u, 2u}) {
    // Scaled decoding rounds up.
    if ((width + shrink - 1) / shrink >= fitW && (height + shrink - 1) / shrink >= fitH) return shrink;
  }
  return 1;
}

// Destroy comes first, so a failed Create leaves no picture and only the status set. Rows are
// padded to 4 bytes: a width of 5 at 24 bits needs 15 bytes and is stored in 16.
ImageStatus ImageCodec::Create(uint32_t width, uint32_t height, uint32_t bpp) {
  Destroy();
  if (bpp != 8 && bpp != 24) return status_ = ImageStatus::kCorrupt;
  if (!ImageSizeAllowed(width, height)) return status_ = ImageStatus::kTooLarge;
  const uint64_t stride = ((uint64_t(width) * (bpp / 8)) + 3) & ~uint64_t(3);
  // The trailing () zero-fills the rows. nothrow turns a failed allocation into kNoMemory rather
  // than an exception.
  bits_.reset(new (std::nothrow) uint8_t[size_t(stride * height)]());
  if (!bits_) return status_ = ImageStatus::kNoMemory;
  width_ = width;
  height_ = height;
  bpp_ = bpp;
  stride_ = uint32_t(stride);
  // An 8-bit picture whose decoder never sets a palette therefore reads as greyscale, and
  // IsGreyRamp holds for it.
  for (uint32_t i = 0; i < 256; ++i) palette_[i] = ImageColor{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  return status_ = ImageStatus::kOk;
}

void ImageCodec::SetPaletteColor(uint32_t index, uint8_t r, uint8_t g, uint8_t b) {
  // The arguments come in red, green, blue order and are stored in ImageColor's blue, green, red
  // order. Indexes past 255 are ignored.
  if (index < 256) palette_[index] = ImageColor{b, g, r, 0};
}

void ImageCodec::Destroy() {
  bits_.reset();
  width_ = height_ = bpp_ = stride_ = type_ = 0;
  status_ = ImageStatus::kNone;
}

bool ImageCodec::IsGreyRamp() const {
  if (bpp_ != 8) return false;
  for (uint32_t i = 0; i < 256; ++i)
    if (palette_[i].r != i || palette_[i].g != i || palette_[i].b != i) return false;
  return true;
}

// The 24-bit row bytes are blue, green, red, the same order as ImageColor's fields, so they map
// across directly.
ImageColor ImageCodec::GetPixelColor(uint32_t x, uint32_t y) const {
  if (!bits_ || x >= width_ || y >= height_) return ImageColor{0, 0, 0, 0};
  const uint8_t* p = GetRow(y);
  if (bpp_ == 8) return palette_[p[x]];
  return ImageColor{p[3 * x], p[3 * x + 1], p[3 * x + 2], 0};
}

// Builds a separate 24-bit picture and moves it in only once it is complete. If that Create fails,
// the 8-bit picture is left as it was.
bool ImageCodec::IncreaseBpp24() {
  if (!bits_) return false;
  if (bpp_ == 24) return true;
  ImageCodec wide;
  if (wide.Create(width_, height_, 24) != ImageStatus::kOk) return false;
  for (uint32_t y = 0; y < height_; ++y) {
    const uint8_t* s = GetRow(y);
    uint8_t* d = wide.GetRow(y);
    for (uint32_t x = 0; x < width_; ++x, d += 3) {
      const ImageColor c = palette_[s[x]];
      d[0] = c.b;
      d[1] = c.g;
      d[2] = c.r;
    }
  }
  // The move brings along the new picture's type of 0, so the decoded format is saved and put
  // back.
  const uint32_t type = type_;
  *this = std::move(wide);
  type_ = type;
  return true;
}

bool ImageCodec::DecodeFromMemory(const void* data, uint32_t size, uint32_t format) {
  return Decode(static_cast<const uint8_t*>(data), size, format, 0, 0);
}

bool ImageCodec::DecodeForBox(const void* data, uint32_t size, uint32_t format, uint32_t boxWidth, uint32_t boxHeight) {
  return Decode(static_cast<const uint8_t*>(data), size, format, boxWidth, boxHeight);
}

// Destroy comes first, so the previous picture is gone on every path. A full decode is given a
// pixel cap taken from the file size.
bool ImageCodec::Decode(const uint8_t* data, uint32_t size, uint32_t format, uint32_t boxWidth, uint32_t boxHeight) {
  Destroy();
  if (!data || size == 0) {
    status_ = ImageStatus::kCorrupt;
    return false;
  }
  const Bytes bytes(data, size);
  DecodeBox box{boxWidth, boxHeight};
  if (box.Full()) box.maxPixels = FullDecodePixels(size);
  // Only the JPEG, TIFF, camera raw and metafile decoders receive the box.
  auto run = [&](uint32_t f) -> ImageStatus {
    switch (f) {
      case kImageBmp: return DecodeBmp(*this, bytes);
      case kImageGif: return DecodeGif(*this, bytes);
      case kImageJpeg: return DecodeJpeg(*this, bytes, box);
      case kImagePng: return DecodePng(*this, bytes);
      case kImageIco: return DecodeIco(*this, bytes);
      case kImageTiff: return DecodeTiff(*this, bytes, box);
      case kImageRaw: return DecodeRaw(*this, bytes, box);
      case kImagePsd: return DecodePsd(*this, bytes);
      case kImageMetafile: return DecodeMetafile(*this, bytes, box);
      default: return ImageStatus::kUnsupported;
    }
  };
  // On failure the partial picture is dropped, so IsValid is false and GetType is 0, while
  // LastStatus keeps the reason.
  auto finish = [&](uint32_t f, ImageStatus s) {
    if (s != ImageStatus::kOk) {
      Destroy();
      status_ = s;
      return false;
    }
    type_ = f;
    status_ = s;
    return true;
  };
  // With an explicit format, only that one decoder runs, with no fallback.
  if (format != kImageUnknown) return finish(format, run(format));
  // The format the bytes announce first. When its decoder cannot read them (a camera raw file
  // is a TIFF whose first directory may hold no picture; an animated cursor announces nothing),
  // every other decoder gets its turn, camera raw last as it takes the widest range of layouts.
  // A picture past the caps stays refused.
  const uint32_t sniffed = DetectImageFormat(data, size);
  ImageStatus last = ImageStatus::kUnsupported;
  if (sniffed != kImageUnknown) {
    last = run(sniffed);
    // Only kCorrupt or kUnsupported from the sniffed decoder moves on to the other decoders.
    if (last == ImageStatus::kOk || last == ImageStatus::kTooLarge || last == ImageStatus::kNoMemory)
      return finish(sniffed, last);
    // Clears whatever the failed decoder left before the next one runs.
    Destroy();
  }
  // Metafiles are not in this list. They are decoded only when sniffed or asked for by format.
  for (uint32_t f : {kImageJpeg, kImagePng, kImageGif, kImageBmp, kImageIco, kImageTiff, kImagePsd, kImageRaw}) {
    if (f == sniffed) continue;
    const ImageStatus s = run(f);
    if (s == ImageStatus::kOk) return finish(f, s);
    Destroy();
    // last holds the latest cap or memory failure, so the caller learns why nothing decoded rather
    // than only getting kUnsupported.
    if (s == ImageStatus::kTooLarge || s == ImageStatus::kNoMemory) last = s;
  }
  // last is never kOk at this point, so this path always returns false.
  return finish(kImageUnknown, last);
}

bool ImageCodec::DecodeFromStream(IStream* stream, uint32_t format) {
  Destroy();
  // Set up front so that every early return below reports kCorrupt, except the failed allocation.
  status_ = ImageStatus::kCorrupt;
  if (!stream) return false;
  STATSTG st{};
  // Refusing a size of 0 or above 64 MiB before allocating also makes the 32-bit cast below
  // lossless.
  if (FAILED(stream->Stat(&st, STATFLAG_NONAME)) || st.cbSize.QuadPart == 0 ||
      st.cbSize.QuadPart > kMaxStreamBytes)
    return false;
  const uint32_t size = uint32_t(st.cbSize.QuadPart);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
  if (!bytes) {
    status_ = ImageStatus::kNoMemory;
    return false;
  }
  // The stream's position on entry is not relied on. A read that returns fewer bytes than Stat
  // reported fails.
  if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) return false;
  ULONG got = 0;
  if (FAILED(stream->Read(bytes.get(), size, &got)) || got != size) return false;
  return DecodeFromMemory(bytes.get(), size, format);
}
