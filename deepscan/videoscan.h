// The consumer of the MP4/MOV fragment mode: instead of carving files by their signatures it
// collects, block by block, what the fragment rebuild needs (scanbase/videodetail.h says what
// each hit carries):
//
//   - photos (JPEG, TIFF-like raw) at sector starts, carved with their normal end detection;
//   - "ftyp" (200), "moov" (201) and "mdat" (202) boxes at any byte offset; every moov is parsed
//     at once (or when the blocks it spans have arrived) into the sample offsets of its first
//     video track;
//   - positions where video samples may start: per block one candidate of chains of
//     length-prefixed samples (203), searched once the 32 MiB from the block's start were read,
//     and three byte patterns (204, 205, 206), each behind its edition switch.
//
// When the input has been read to its end, the same thread runs the rebuild (installed through
// SetVideoRebuild) between WM_SCAN_FINISHING and WM_SCAN_FINISHED and publishes what it made.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "core/sectorhit.h"
#include "core/volumecontext.h"
#include "platform/thread.h"
#include "scanbase/scanprogress.h"
#include "scanbase/videodetail.h"

// The scan's consumer when the edition's MP4/MOV fragment mode is on, with the MP4/MOV fragment
// rebuild at its end. The program calls it once at start; kscan and tests too.
void InstallVideoScanConsumer();

// The rebuild of videos from the hits after the input ended; true with the volumes to publish.
// InstallVideoScanConsumer installs the MP4/MOV rebuild; tests may put another in its place.
using VideoRebuild = bool (*)(std::atomic<uint32_t>* state, std::vector<VolumeContext>& volumes);
void SetVideoRebuild(VideoRebuild rebuild);

// The thread procedure; param is the std::atomic<uint32_t>* of the scan state.
UINT VideoFragmentScanHandThread(LPVOID param);

// One block (kScanBlockBytes with its trailer, examined in place): its hits are stored, its
// pending candidates advanced, its progress posted. Returns 1. Its sample chains are searched
// by a pending candidate over the window of blocks; or, given chains, by the caller, which
// holds the block and those after it: chains then takes the offsets where they may start.
struct VideoChainStarts {
  bool wanted = false;       // the block's chains are to be searched
  bool everyOffset = false;  // too many offsets to keep: every offset of the block is tried
  std::vector<uint32_t> offsets;
};
int ScanVideoBlock(const uint8_t* block, ScanProgress& progress);
int ScanVideoBlock(const uint8_t* block, ScanProgress& progress, VideoChainStarts* chains);

// The limits on what the hits carry (kMaxFtypBox, kMoovBoxLimit, kVideoScanOffsets,
// kSampleOffsetsPerBlock) are in scanbase/videodetail.h, which a scan-state load checks against.

// The device positions where video samples may begin (IsSampleStartAt), gathered by the
// video-mode scan for the rebuild at its end. Only reading every block finds them, so a saved
// scan stores them and its load adds them back (Copy and Add). Take hands them over sorted and
// empties the list; Clear empties it (at a scan's start, before a saved scan is loaded).
std::vector<uint64_t> TakeVideoSampleStarts();
std::vector<uint64_t> CopyVideoSampleStarts();
void AddVideoSampleStarts(std::span<const uint64_t> starts);
// A block gives at most this many, its first (binary data full of small lengths would grow the
// list unbounded).
constexpr uint32_t kSampleStartsPerBlock = 0x1000;
void ClearVideoSampleStarts();

// Tests one offset of the block (kScanBlockBytes with its trailer) for an ftyp, moov or mdat box
// and appends its hit; a box header that does not lie wholly in the block is none.
void MatchQtAtomAt(uint64_t base, std::span<const uint8_t> block, uint32_t offset, std::vector<SectorHit>& hits,
                   ScanProgress& progress);
// Turns the offset lists of kinds 204, 205 and 206 (lists[0..2]) into one hit each.
void AddSampleCandidateHits(uint64_t base, std::vector<SectorHit>& hits, const std::vector<uint32_t> (&lists)[3]);
