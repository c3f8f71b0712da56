#include "deepscan/h264decodecheck.h"

#include <dlfcn.h>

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

// One decoder run over the samples: whether the last one's picture comes out clean.
bool DecodeOnce(std::span<const uint8_t> avcC, std::span<const std::span<const uint8_t>> samples) {
  const AvCalls* av = Av();
  if (av == nullptr) return false;
  const AVCodec* codec = av->findDecoder(AV_CODEC_ID_H264);
  if (!codec) return false;
  std::unique_ptr<AVCodecContext, ContextFree> ctx(av->allocContext(codec));
  std::unique_ptr<AVPacket, PacketFree> packet(av->packetAlloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av->frameAlloc());
  if (!ctx || !packet || !frame) return false;
  ctx->extradata = static_cast<uint8_t*>(av->mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!ctx->extradata) return false;
  std::memcpy(ctx->extradata, avcC.data(), avcC.size());
  ctx->extradata_size = int(avcC.size());
  ctx->thread_count = 1;
  ctx->max_pixels = kMaxDecodePixels;
  // Every check the decoder has, each failing the packet it finds an error in; damaged pictures
  // still come out (flagged), so the one judged is always seen.
  ctx->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CRCCHECK | AV_EF_COMPLIANT |
                         AV_EF_CAREFUL;
  ctx->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
  ctx->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
  ctx->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
  if (av->open(ctx.get(), codec, nullptr) < 0) return false;

  const int64_t last = int64_t(samples.size()) - 1;
  bool seen = false, clean = false;
  // Takes the pictures ready; false on a decoding error.
  auto drain = [&] {
    while (true) {
      const int r = av->receiveFrame(ctx.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      if (frame->pts == last) {
        seen = true;
        clean = frame->decode_error_flags == 0 && (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0;
      }
      av->frameUnref(frame.get());
    }
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    // Only the pictures the last one may refer to are decoded before it.
    ctx->skip_frame = int64_t(i) == last ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
    if (av->newPacket(packet.get(), int(samples[i].size())) < 0) return false;
    if (!samples[i].empty()) std::memcpy(packet->data, samples[i].data(), samples[i].size());
    packet->pts = packet->dts = int64_t(i);
    const int sent = av->sendPacket(ctx.get(), packet.get());
    av->packetUnref(packet.get());
    // The samples before the last are only its references: an error there is judged by what
    // it does to the last picture.
    const bool drained = drain();
    if (int64_t(i) == last && (sent < 0 || !drained)) return false;
  }
  av->sendPacket(ctx.get(), nullptr);
  drain();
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
