#include "deepscan/h264decodecheck.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "deepscan/moovsamples.h"

namespace {

// The decoder's libraries are loaded when the first check needs them, not when the program
// starts: they bring some eighty further libraries along, and mapping and relocating those on
// every start of the program (and of every run of a tool built on the engine) cost more than
// most of what the program then does (a volume's listing, a copy-out). The versions are those
// of the headers: another major version has another layout of the structures used here.
struct AvCalls {
  decltype(&avcodec_find_decoder) findDecoder = nullptr;
  decltype(&avcodec_alloc_context3) allocContext = nullptr;
  decltype(&avcodec_free_context) freeContext = nullptr;
  decltype(&avcodec_open2) open = nullptr;
  decltype(&avcodec_send_packet) sendPacket = nullptr;
  decltype(&avcodec_receive_frame) receiveFrame = nullptr;
  decltype(&av_packet_alloc) packetAlloc = nullptr;
  decltype(&av_packet_free) packetFree = nullptr;
  decltype(&av_new_packet) newPacket = nullptr;
  decltype(&av_packet_unref) packetUnref = nullptr;
  decltype(&av_frame_alloc) frameAlloc = nullptr;
  decltype(&av_frame_free) frameFree = nullptr;
  decltype(&av_frame_unref) frameUnref = nullptr;
  decltype(&av_mallocz) mallocz = nullptr;
  decltype(&av_log_set_level) logSetLevel = nullptr;
};

template <typename F>
bool Bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

AvCalls* LoadAvCalls() {
  void* util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* codec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  if (util == nullptr || codec == nullptr) return nullptr;
  static AvCalls calls;
  const bool bound =
      Bind(codec, "avcodec_find_decoder", calls.findDecoder) && Bind(codec, "avcodec_alloc_context3", calls.allocContext) &&
      Bind(codec, "avcodec_free_context", calls.freeContext) && Bind(codec, "avcodec_open2", calls.open) &&
      Bind(codec, "avcodec_send_packet", calls.sendPacket) && Bind(codec, "avcodec_receive_frame", calls.receiveFrame) &&
      Bind(codec, "av_packet_alloc", calls.packetAlloc) && Bind(codec, "av_packet_free", calls.packetFree) &&
      Bind(codec, "av_new_packet", calls.newPacket) && Bind(codec, "av_packet_unref", calls.packetUnref) &&
      Bind(util, "av_frame_alloc", calls.frameAlloc) && Bind(util, "av_frame_free", calls.frameFree) &&
      Bind(util, "av_frame_unref", calls.frameUnref) && Bind(util, "av_mallocz", calls.mallocz) &&
      Bind(util, "av_log_set_level", calls.logSetLevel);
  if (!bound) return nullptr;
  // The decoder reports every damaged slice it meets; none of that is the user's business.
  calls.logSetLevel(AV_LOG_QUIET);
  return &calls;
}

// Null when the libraries cannot be had: then no check passes, as with a decoder that refuses.
const AvCalls* Av() {
  static const AvCalls* calls = LoadAvCalls();
  return calls;
}

}  // namespace

void LoadH264Decoder() { (void)Av(); }

namespace {

struct ContextFree {
  void operator()(AVCodecContext* c) const { Av()->freeContext(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { Av()->packetFree(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { Av()->frameFree(&f); }
};

// Bytes cut off the end of a sample's last unit to see whether its picture needs them.
constexpr size_t kTrimmedTail = 64;

// One H.264 decoder set up for the checks: every error check on, damaged pictures still put
// out (flagged), one thread, no picture larger than the bound. With explode, a packet the
// decoder finds an error in is refused; without, the error is concealed and flags the picture,
// and the decoder goes on with the next packet as it would in a damaged stream.
class Decoder {
 public:
  bool Open(std::span<const uint8_t> avcC, bool explode) {
    av_ = Av();
    if (av_ == nullptr) return false;
    const AVCodec* codec = av_->findDecoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    ctx_.reset(av_->allocContext(codec));
    packet_.reset(av_->packetAlloc());
    frame_.reset(av_->frameAlloc());
    if (!ctx_ || !packet_ || !frame_) return false;
    ctx_->extradata = static_cast<uint8_t*>(av_->mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx_->extradata) return false;
    std::memcpy(ctx_->extradata, avcC.data(), avcC.size());
    ctx_->extradata_size = int(avcC.size());
    ctx_->thread_count = 1;
    ctx_->max_pixels = kMaxDecodePixels;
    ctx_->err_recognition =
        (explode ? AV_EF_EXPLODE : 0) | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CRCCHECK | AV_EF_COMPLIANT | AV_EF_CAREFUL;
    ctx_->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    ctx_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
    ctx_->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    return av_->open(ctx_.get(), codec, nullptr) >= 0;
  }
  // The pictures' pixels are never looked at: their reconstruction can be left out.
  void SkipPixels() {
    ctx_->skip_idct = AVDISCARD_ALL;
    ctx_->skip_loop_filter = AVDISCARD_ALL;
  }
  // Sends one sample as packet pts (with refsOnly, a picture no other refers to is not decoded);
  // false when the decoder refused it.
  bool Send(std::span<const uint8_t> sample, int64_t pts, bool refsOnly) {
    ctx_->skip_frame = refsOnly ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (av_->newPacket(packet_.get(), int(sample.size())) < 0) return false;
    if (!sample.empty()) std::memcpy(packet_->data, sample.data(), sample.size());
    packet_->pts = packet_->dts = pts;
    const int sent = av_->sendPacket(ctx_.get(), packet_.get());
    av_->packetUnref(packet_.get());
    return sent >= 0;
  }
  // Takes the pictures ready, telling seen(pts, clean) of each; false on a decoding error.
  template <typename Seen>
  bool Drain(Seen&& seen) {
    while (true) {
      const int r = av_->receiveFrame(ctx_.get(), frame_.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      seen(frame_->pts, frame_->decode_error_flags == 0 && (frame_->flags & AV_FRAME_FLAG_CORRUPT) == 0);
      av_->frameUnref(frame_.get());
    }
  }
  // No more packets: the pictures held back for reordering come out.
  template <typename Seen>
  void Finish(Seen&& seen) {
    av_->sendPacket(ctx_.get(), nullptr);
    Drain(seen);
  }

 private:
  std::unique_ptr<AVCodecContext, ContextFree> ctx_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  const AvCalls* av_ = nullptr;
};

// One decoder run over the samples: whether the last one's picture comes out clean.
bool DecodeOnce(std::span<const uint8_t> avcC, std::span<const std::span<const uint8_t>> samples) {
  Decoder d;
  if (!d.Open(avcC, true)) return false;
  const int64_t last = int64_t(samples.size()) - 1;
  bool seen = false, clean = false;
  auto take = [&](int64_t pts, bool ok) {
    if (pts != last) return;
    seen = true;
    clean = ok;
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    // Only the pictures the last one may refer to are decoded before it. The samples before the
    // last are only its references: an error there is judged by what it does to the last picture.
    const bool sent = d.Send(samples[i], int64_t(i), int64_t(i) != last);
    const bool drained = d.Drain(take);
    if (int64_t(i) == last && (!sent || !drained)) return false;
  }
  d.Finish(take);
  return seen && clean;
}

// The last sample with its last unit shortened by kTrimmedTail bytes (the unit's length field
// says so); empty when that unit is too short or the units do not fill the sample.
std::vector<uint8_t> WithoutTail(std::span<const uint8_t> avcC, std::span<const uint8_t> sample) {
  // The size of the units' length fields: the low two bits of the configuration's fifth byte, + 1.
  const uint32_t width = avcC.size() >= 5 ? (avcC[4] & 3u) + 1 : 4;
  size_t at = 0, lastUnit = SIZE_MAX;
  uint64_t lastLength = 0;
  while (at < sample.size()) {
    if (sample.size() - at < width) return {};
    uint64_t length = 0;
    for (uint32_t k = 0; k < width; ++k) length = length << 8 | sample[at + k];
    if (length > sample.size() - at - width) return {};
    lastUnit = at;
    lastLength = length;
    at += width + length;
  }
  if (lastUnit == SIZE_MAX || lastLength < 4 * kTrimmedTail) return {};
  std::vector<uint8_t> out(sample.begin(), sample.end() - kTrimmedTail);
  const uint64_t shorter = lastLength - kTrimmedTail;
  for (uint32_t k = 0; k < width; ++k) out[lastUnit + k] = uint8_t(shorter >> (8 * (width - 1 - k)));
  return out;
}

}  // namespace

bool H264LastSampleDecodesClean(std::span<const uint8_t> avcC, std::span<const std::span<const uint8_t>> samples) {
  if (avcC.empty() || avcC.size() > kMaxAvcConfig || samples.empty() || samples.size() > kMaxDecodeSamples)
    return false;
  uint64_t total = 0;
  for (const auto& s : samples) total += s.size();
  if (total > kMaxDecodeBytes) return false;
  if (!DecodeOnce(avcC, samples)) return false;
  // Foreign bytes inside a slice can still decode as a whole picture when the decoder happens to
  // reach the picture's end before the slice's: the bytes after that point are never read. The
  // slice's own bytes are all needed, so without its last few bytes the right picture breaks;
  // a picture that still comes out clean did not need them, and is not the slice's.
  std::vector<uint8_t> trimmed = WithoutTail(avcC, samples.back());
  if (trimmed.empty()) return true;
  std::vector<std::span<const uint8_t>> shorter(samples.begin(), samples.end());
  shorter.back() = trimmed;
  return !DecodeOnce(avcC, shorter);
}

namespace {

// Versions decoded shortened in the same run as whole, at most (more are shortened only where
// they come out clean, in a run of their own: a second decoding of the key frame costs less
// than theirs).
constexpr size_t kShortenedAlongside = 3;

// The width of the units' length fields: the low two bits of the configuration's fifth byte, + 1.
uint32_t UnitLengthWidth(std::span<const uint8_t> avcC) { return avcC.size() >= 5 ? (avcC[4] & 3u) + 1 : 4; }

// The units of a sample that is no key frame that may pass to a decoder shared with other
// versions: its slices and slice data partitions (unit types 1 to 4), each with its length
// field, up to the first unit that runs past the sample's end.
std::vector<uint8_t> SliceUnits(std::span<const uint8_t> avcC, std::span<const uint8_t> sample) {
  const uint32_t width = UnitLengthWidth(avcC);
  std::vector<uint8_t> out;
  out.reserve(sample.size());
  for (size_t at = 0; sample.size() - at > width;) {
    uint64_t length = 0;
    for (uint32_t k = 0; k < width; ++k) length = length << 8 | sample[at + k];
    if (length == 0 || length > sample.size() - at - width) break;
    const uint8_t type = sample[at + width] & 0x1F;
    if (type >= 1 && type <= 4) out.insert(out.end(), sample.begin() + long(at), sample.begin() + long(at + width + length));
    at += width + length;
  }
  return out;
}

// One decoder run over the key and then the samples (some may be empty, and are not sent): how
// each sample's picture came out, or false when the decoder could not be set up or failed.
enum class Picture : uint8_t { kUnseen, kClean, kFlawed };
bool DecodeAfterKey(std::span<const uint8_t> avcC, std::span<const uint8_t> key,
                    const std::vector<std::vector<uint8_t>>& samples, std::vector<Picture>& pictures) {
  // Pictures by pts: 0 the key, 1 … n the samples.
  std::vector<Picture> seen(samples.size() + 1, Picture::kUnseen);
  auto take = [&](int64_t pts, bool clean) {
    if (pts >= 0 && uint64_t(pts) < seen.size() && seen[size_t(pts)] == Picture::kUnseen)
      seen[size_t(pts)] = clean ? Picture::kClean : Picture::kFlawed;
  };
  Decoder d;
  if (!d.Open(avcC, false)) return false;
  d.SkipPixels();
  if (!d.Send(key, 0, false) || !d.Drain(take)) return false;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (!samples[i].empty() && !d.Send(samples[i], int64_t(1 + i), false)) seen[1 + i] = Picture::kFlawed;
    if (!d.Drain(take)) return false;
  }
  d.Finish(take);
  pictures.assign(seen.begin() + 1, seen.end());
  return true;
}

}  // namespace

std::vector<bool> H264VersionsDecodeClean(std::span<const uint8_t> avcC, std::span<const uint8_t> key,
                                          std::span<const std::span<const uint8_t>> versions) {
  std::vector<bool> out(versions.size(), false);
  if (avcC.empty() || avcC.size() > kMaxAvcConfig || versions.empty() || versions.size() > kMaxDecodeSamples)
    return out;
  uint64_t total = key.size();
  for (const auto& v : versions) total += v.size();
  if (total > kMaxVersionBytes) return out;
  // Versions of a key frame refer to nothing: each is judged on its own, as a last sample.
  if (key.empty()) {
    for (size_t i = 0; i < versions.size(); ++i) {
      const std::span<const uint8_t> one[1] = {versions[i]};
      out[i] = H264LastSampleDecodesClean(avcC, one);
    }
    return out;
  }
  const size_t n = versions.size();
  std::vector<std::vector<uint8_t>> whole(n), shortened(n);
  for (size_t i = 0; i < n; ++i) whole[i] = SliceUnits(avcC, versions[i]);
  auto shorten = [&](size_t i) {
    const std::vector<uint8_t> shorter = WithoutTail(avcC, versions[i]);
    if (!shorter.empty()) shortened[i] = SliceUnits(avcC, shorter);
  };
  std::vector<Picture> pictures, broken(n, Picture::kUnseen);
  // Without its last bytes a clean version's picture must break: one that still comes out clean
  // did not need them, and they are not its own. A few versions are decoded shortened in the
  // same run, behind all of them; of many, only the clean ones, in a second run after the key.
  if (n <= kShortenedAlongside) {
    std::vector<std::vector<uint8_t>> run = whole;
    for (size_t i = 0; i < n; ++i) {
      shorten(i);
      run.push_back(shortened[i]);
    }
    std::vector<Picture> all;
    if (!DecodeAfterKey(avcC, key, run, all)) return out;
    pictures.assign(all.begin(), all.begin() + long(n));
    broken.assign(all.begin() + long(n), all.end());
  } else {
    if (!DecodeAfterKey(avcC, key, whole, pictures)) return out;
    bool anyShortened = false;
    for (size_t i = 0; i < n; ++i) {
      if (pictures[i] != Picture::kClean) continue;
      shorten(i);
      anyShortened = anyShortened || !shortened[i].empty();
    }
    if (anyShortened && !DecodeAfterKey(avcC, key, shortened, broken)) return out;
  }
  for (size_t i = 0; i < n; ++i) {
    // A picture that did not come out at all (the decoder's reordering passed it over) is
    // judged on its own after the key.
    if (pictures[i] == Picture::kUnseen && !whole[i].empty()) {
      const std::span<const uint8_t> run[2] = {key, versions[i]};
      out[i] = H264LastSampleDecodesClean(avcC, run);
      continue;
    }
    out[i] = pictures[i] == Picture::kClean && (shortened[i].empty() || broken[i] != Picture::kClean);
  }
  return out;
}
