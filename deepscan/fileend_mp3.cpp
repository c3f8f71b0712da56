// MP3: an ID3v2 tag (with the artist and title kept as details), then a walk over the audio
// frames and the APE and ID3v1 tags behind them. Every unit is read in place and must have
// 64 KiB of data behind it, so a file near a block's end waits for the next block.
// Encoders that write an info frame first (a "Xing" or "Info" header in the first frame's data)
// state there how many bytes the frames take: the frames end exactly there, and a walk that
// breaks before has met bytes that are not the song's (a cut or overwritten file), which is kept
// as a damaged file of the bytes before the break, never as one whose end was found.
#include <algorithm>

#include "base/lereader.h"
#include "core/carvedname.h"
#include "deepscan/fileendrules.h"
#include "deepscan/mp3frames.h"

namespace {

constexpr uint32_t kMp3Step = 0x10000;
constexpr uint32_t kMaxTagSize = 0xA00000;
constexpr uint32_t kMinUnits = 11;
constexpr uint64_t kFrameRoom = 1034;  // a text frame is read only this far before the data's end

enum : uint32_t { kPhaseTag = 0, kPhaseFrames = 1, kPhaseApeSeen = 2 };

struct Mp3State {
  uint32_t phase;
  uint32_t units;
  uint64_t framesEnd;  // where the info frame says the frames end; 0 when none said so
  uint64_t fileEnd;    // the same count read as the file's whole size, as some writers count it
  uint8_t framesDone;  // the walk reached framesEnd: only tags may follow
};

// The frames' byte count that an info frame at p (a frame of `length` bytes) states, or 0. The
// header sits behind the frame header and the side information, whose size depends on the
// version and the channel mode; its flags say which counts follow it (bit 0 the frames, bit 1
// the bytes).
uint32_t InfoFrameBytes(const uint8_t* p, uint32_t avail, uint32_t length) {
  LeReader r(p, std::min(avail, length));
  const bool mpeg1 = ((p[1] >> 3) & 3) == 3;
  const bool mono = (p[3] >> 6) == 3;
  const size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  if (!r.Matches(at, "Xing", 4) && !r.Matches(at, "Info", 4)) return 0;
  const uint32_t flags = r.Be32(at + 4);
  if ((flags & 2) == 0) return 0;
  const uint32_t bytes = r.Be32(at + 8 + ((flags & 1) ? 4 : 0));
  // A count that does not even hold the info frame was never filled in (a writer that could
  // not go back to it).
  return r.Ok() && bytes > length ? bytes : 0;
}

// The ID3v2 tag at p: 6 unless it is one of versions 2 to 4 with a synchsafe size of at most
// 10 MiB; otherwise the artist and title from its text frames and the tag's size.
bool ReadId3Tag(const uint8_t* p, uint32_t avail, uint64_t& tagSize, CString& artist, CString& title) {
  if (avail < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4) return false;
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return false;
  const uint32_t size = (uint32_t(p[6]) << 21) | (uint32_t(p[7]) << 14) | (uint32_t(p[8]) << 7) | p[9];
  if (size > kMaxTagSize) return false;
  tagSize = size;
  // Frame sizes come from the file: the walk moves forward in 64 bits, so a huge size ends it
  // instead of wrapping around to a frame already read.
  LeReader tag(p, avail);
  for (uint64_t at = 10; at + kFrameRoom <= avail && at < 10 + uint64_t(size);) {
    const uint32_t length = tag.Be32(at + 4);
    if (length == 0) break;
    if (std::memcmp(p + at, "TPE1", 4) == 0) DecodeId3Text(p + at + 10, length, artist);
    if (std::memcmp(p + at, "TIT2", 4) == 0) DecodeId3Text(p + at + 10, length, title);
    const uint64_t next = at + uint64_t(length) + 10;
    if (next <= at) break;
    at = next;
  }
  return true;
}

}  // namespace

int32_t DetectMp3End(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<Mp3State> st(c);
  // Every unit but an APE tag header moves the offset forward (a zero-length frame ends the
  // walk), and the header comes once; a unit without its 64 KiB returns. So the walk ends
  // within the buffer's length.
  for (;;) {
    const uint8_t* p = nullptr;
    uint32_t avail = 0;
    const int32_t got = ViewWanted(c, b, kMp3Step, p, avail);
    if (got != kEndCopied) return got;
    if (st->phase == kPhaseTag) {
      uint64_t tagSize = 0;
      CString artist, title;
      if (!ReadId3Tag(p, avail, tagSize, artist, title)) return kEndNotValid;
      if (!artist.IsEmpty() || !title.IsEmpty())
        ReplaceCandidateDetails(c, PackDocumentMetadata(artist, CString(), title, CString()));
      st->phase = kPhaseFrames;
      c.currentOffset += tagSize + 10;
      continue;
    }
    uint64_t step = 0;
    if (st->framesEnd != 0 && !st->framesDone && c.currentOffset >= st->framesEnd) {
      // The walk stepped over the stated end: the count was wrong, the frames are walked as
      // they come.
      if (c.currentOffset > st->framesEnd) st->framesEnd = 0;
      else st->framesDone = 1;
    }
    if (avail >= 16 && std::memcmp(p, "APETAGEX", 8) == 0) {
      // The header's size reaches the footer; the footer is then stepped over whole.
      if (st->phase == kPhaseFrames) {
        step = LeReader(p, avail).U32(12);
        st->phase = kPhaseApeSeen;
      } else {
        step = 32;
      }
    } else if (avail >= 3 && std::memcmp(p, "TAG", 3) == 0) {
      step = 128;
    } else {
      uint32_t length = 0;
      if (st->framesDone || !ReadMp3FrameHeader({p, avail}, length) || length == 0) break;
      if (st->units == 0) {
        const uint32_t stated = InfoFrameBytes(p, avail, length);
        if (stated != 0) {
          st->framesEnd = c.currentOffset + stated;
          st->fileEnd = stated;
        }
      }
      step = length;
    }
    ++st->units;
    c.currentOffset += step;
  }
  c.size = c.currentOffset;
  if (st->framesEnd != 0) return st->framesDone || c.currentOffset == st->fileEnd ? kEndKnown : kEndNotDetected;
  if (st->units < kMinUnits) {
    c.size = 0;
    return kEndNotValid;
  }
  return kEndKnown;
}

uint64_t Mp3FramesEndFrom(uint64_t startLba, uint64_t at, const FileEndBuffer& b) {
  CarveCandidate c{};
  c.typeId = 54;
  c.startLba = startLba;
  c.currentOffset = at;
  {
    // Past the frame that could be an info frame, with the frames that make a file behind it.
    HandlerState<Mp3State> st(c);
    st->phase = kPhaseFrames;
    st->units = kMinUnits;
  }
  const int32_t r = DetectMp3End(c, b);
  ReplaceCandidateDetails(c, nullptr);
  if (r == kEndKnown) return c.size;
  // A walk that reached the input's end stops there.
  if (r == kEndNeedsMore && b.inputEndLba != kNoInputEnd && startLba <= b.inputEndLba &&
      c.currentOffset == (b.inputEndLba - startLba) * 512)
    return c.currentOffset;
  return 0;
}
