// The end rules built into the detection core, one small file per format family, and what they
// share. Internal to deepscan; their numbers are read through LeReader (base/lereader.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "scanbase/carvecandidate.h"

// CRC-32 (the zip and PNG polynomial) carried on over n more bytes: start with 0xFFFFFFFF and
// invert the result.
uint32_t FeCrc32(uint32_t crc, const uint8_t* p, uint64_t n);

// No end of input known: the data may go on past the buffer.
constexpr uint64_t kNoInputEnd = UINT64_MAX;

// The data a rule looks at: the buffer's first LBA, its bytes and its length; and, once the
// scan has read its whole input, the sector just past it.
struct FileEndBuffer {
  uint64_t lba;
  const uint8_t* data;
  uint64_t length;
  uint64_t inputEndLba = kNoInputEnd;
};

// Where the wanted bytes at the current offset lie in the buffer, read in place: 1 with view
// pointing at them and avail their count, else 3 (the missing range stored) or 6. Once the
// input has ended, a request that runs past its end is cut there (avail < wanted); nothing
// left before the end gives 3, which leaves the candidate undecided.
int32_t ViewWanted(CarveCandidate& c, const FileEndBuffer& b, uint32_t wanted, const uint8_t*& view,
                   uint32_t& avail);

// ViewWanted for a unit of n bytes that is always whole: past the end of the input it reads
// as zeros, from scratch (n bytes), which holds a copy then.
int32_t ViewUnit(CarveCandidate& c, const FileEndBuffer& b, uint32_t n, uint8_t* scratch, const uint8_t*& unit);

// Sets the wanted count and copies it from the current offset into dest; returns the copy's
// result (1, 3 or 6). Bytes past the end of the input read as zeros.
int32_t CopyWanted(CarveCandidate& c, const FileEndBuffer& b, uint32_t wanted, uint8_t* dest);

// The handler state of a format, loaded from the candidate and stored back when the handler
// returns, so that a pending candidate resumes at the unit where it stopped.
template <typename T>
class HandlerState {
 public:
  explicit HandlerState(CarveCandidate& c) : c_(c) {
    static_assert(sizeof(T) <= sizeof(c.handlerState));
    std::memcpy(&v_, c.handlerState, sizeof v_);
  }
  ~HandlerState() { std::memcpy(c_.handlerState, &v_, sizeof v_); }
  HandlerState(const HandlerState&) = delete;
  HandlerState& operator=(const HandlerState&) = delete;
  T* operator->() { return &v_; }
  T& operator*() { return v_; }

 private:
  CarveCandidate& c_;
  T v_{};
};

using FileEndRule = int32_t (*)(CarveCandidate&, const FileEndBuffer&);
// The end rule of a type (DetectFileEnd dispatches through it); null for a type without one,
// whose files are sized by the distance to the next hit.
FileEndRule FileEndRuleOf(int32_t type);
// Whether the end rule of a file whose signature gave signatureType may type it otherwise, as
// type: a RIFF by its form, a zip package by its members, an OLE document by its streams, a
// camera RAW by its maker.
bool EndRuleMayRetype(int32_t signatureType, int32_t type);

// Replaces the candidate's details (a guarded-heap block or null), freeing the old ones.
void ReplaceCandidateDetails(CarveCandidate& c, void* details);

int32_t DetectRarEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectBmpEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectChmEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectHlpEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectEpsEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectRiffEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectMkvEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectAsfEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectFat32TableEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectExfatDirRunEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectJpegEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectPngEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectGifEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectPdfEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectCabEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectSevenZipEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectMidiEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectPsdEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectOggEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectCameraRawEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectDwgEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectFlvEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectMpegPsEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectRmEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectMp3End(CarveCandidate& c, const FileEndBuffer& b);
// Where DetectMp3End ends a file of the MP3 at startLba when its walk is taken up at the frame
// at offset `at` inside it, over the bytes of b; 0 when it does not end there. Once the walk
// reaches b's input end it ends there.
uint64_t Mp3FramesEndFrom(uint64_t startLba, uint64_t at, const FileEndBuffer& b);
// MTS and plain transport streams (types 88, 143): up to the first packet without its sync
// byte, where the table's continuity counter breaks (a clip written after another), or, once
// the program map was read, the first packet of an id the stream never announced, unless the
// packet right behind it is the stream's again (a lone odd packet belongs to the recording).
int32_t DetectMtsEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t WalkQtAtoms(CarveCandidate& c, const FileEndBuffer& b);
// The walk over the top-level boxes that WalkQtAtoms starts with, without its look at the
// samples: 5 with the size where boxes that hold a moov and an mdat end, 0 (the bytes walked)
// for boxes that hold one of them or whose last one runs past the end of the input, 6 for
// neither; 3 for more data. The type is settled as WalkQtAtoms settles it.
int32_t WalkQtTopLevelBoxes(CarveCandidate& c, const FileEndBuffer& b);
// Kind 201: the moov box at the candidate's offset parsed into a MoovInfo (its details).
int32_t ParseMoovAtom(CarveCandidate& c, const FileEndBuffer& b);
// Kind 203: the chains of length-prefixed samples that start in the first 16 MiB of the
// candidate's window (a ChunkTableList as its details).
int32_t FindSampleChains(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectOleEnd(CarveCandidate& c, const FileEndBuffer& b);
int32_t DetectZipEnd(CarveCandidate& c, const FileEndBuffer& b);
// Where the record walk of a waiting zip candidate stands, as a byte position on the device,
// while it passes the archive's members (false otherwise). Two walks that stand at one place
// walk one chain of records from there on: the later start is a member of the earlier archive.
bool ZipWalkStandsAt(const CarveCandidate& c, uint64_t& at);
// How far from its start a zip archive is held whole in the window (SetZipHeldBytes).
uint64_t ZipHeldBytes();
