// The rebuild of fragmented MP4/MOV videos after a video-mode scan. Every parsed moov lists the
// file offset of each sample of its video track; where the distances between a run of those
// offsets recur among the candidate sample positions found in the raw data, the samples are
// anchored on the disk. Runs of samples that keep the same distance to their file offsets are
// the video's fragments; the file's head (its "ftyp" with the moov or the mdat header) and end
// come from the box hits. Each rebuilt video becomes a carved file with an explicit list of
// (start LBA, sector count) fragments.
//
// All of it works on copies of the hits' details: a damaged saved scan can give any offsets,
// positions and sizes, so every fragment is checked against the device before a record is made.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/filerecord.h"
#include "core/sectorhit.h"
#include "core/volumecontext.h"
#include "scanbase/videodetail.h"

struct MovFtypHit {
  uint64_t lba = 0;
  uint32_t size = 0;  // box bytes
};
struct MovMdatHit {
  uint64_t lba = 0;
  uint64_t position = 0;  // device byte position of the box
  uint64_t size = 0;      // box bytes, cut to 32 bits as the sample offsets are
};
struct MovMoovHit {
  uint64_t lba = 0;
  uint64_t position = 0;  // device byte position of the box
  uint32_t size = 0;
  uint32_t createTime = 0;         // packed time
  // File offsets of the samples, in table order. The rebuild fills them while it matches this
  // moov (from the hit's table, or from its box on the device) and empties them after, so it
  // holds the table of one movie at a time.
  std::vector<uint32_t> offsets;
  uint32_t lastOffset = 0;                 // the last of the offsets, while they are not held
  uint32_t boxSamples = 0;                 // how many offsets the box gave, when they are in it
  const ChunkTableList* table = nullptr;   // the hit's table; null: the offsets are in the box
};

// Candidate sample positions of one kind: absolute device byte positions, unique, held by their
// offset inside a sector (the anchoring search goes through one such offset's positions at a
// time, ascending), each as its LBA: 4 bytes where every LBA fits in 32 bits (a device of up to
// 2 TiB), 8 otherwise. All the positions found stay; those that a rebuilt video used are marked
// taken, which later moovs no longer find, while the evidence where a fragment starts stays
// whole. A video made marks its own positions without going over the others.
class MovCandidates {
 public:
  // The positions (in any order, repeats allowed) become the candidates, none of them taken.
  void Assign(const std::vector<uint64_t>& positions);
  // The same from a source of positions that each(emit) gives, by emit(position) for each, in the
  // same order both times it is called: the positions are counted first and then placed, so no
  // list of them is held besides the candidates.
  void Build(const std::function<void(const std::function<void(uint64_t)>&)>& each);
  size_t Size() const { return size_t(sectorStart_.empty() ? 0 : sectorStart_.back()); }
  size_t Left() const { return left_; }
  // The indexes of the positions at sector offset r: [first, end), ascending by position.
  std::pair<size_t, size_t> AtSectorOffset(uint32_t r) const;
  // The position at index i, which lies among those at sector offset r.
  uint64_t PositionAt(size_t i, uint32_t r) const { return Lba(i) << 9 | r; }
  // The index of the position p, taken or not; SIZE_MAX when it is none.
  size_t Find(uint64_t p) const;
  // Whether p is a position not taken.
  bool Free(uint64_t p) const {
    const size_t i = Find(p);
    return i != SIZE_MAX && !Taken(i);
  }
  bool Taken(size_t i) const { return (takenBits_[i / 64] >> (i % 64)) & 1; }
  // Marks the position at index i taken.
  void Take(size_t i);
  // The bytes the candidates hold.
  size_t HeldBytes() const {
    return lba32_.capacity() * 4 + lba64_.capacity() * 8 + takenBits_.capacity() * 8 + sectorStart_.capacity() * 8;
  }

 private:
  uint64_t Lba(size_t i) const { return wide_ ? lba64_[i] : lba32_[i]; }
  // The index of the first LBA at or after lba among [first, end).
  size_t LowerBound(size_t first, size_t end, uint64_t lba) const;
  bool wide_ = false;
  std::vector<uint32_t> lba32_;
  std::vector<uint64_t> lba64_;
  // The positions at sector offset r from sectorStart_[r] to sectorStart_[r + 1].
  std::vector<uint64_t> sectorStart_;
  std::vector<uint64_t> takenBits_;
  size_t left_ = 0;
};

// One piece of a rebuilt video, in file order.
struct VideoFragment {
  uint64_t start;   // LBA
  uint64_t count;   // sectors
  bool operator==(const VideoFragment&) const = default;
};
static_assert(sizeof(VideoFragment) == 16);

// The anchoring search gives up after this many failed attempts in a row; a walk along one
// placement after this many samples in a row that are not found.
constexpr uint32_t kMaxAnchorFailures = 50;
constexpr uint32_t kMaxWalkMisses = 15;
// A track is taken only when its first anchored sample is at most this one.
constexpr uint32_t kMaxFirstAnchored = 50;
// The edition mode (Key mod 100) whose cameras may put the moov apart from the data that follows.
constexpr int32_t kEditionLooseHead = 16;
// A rebuilt video's file type and category folder: QuickTime movie.
constexpr uint8_t kRebuiltVideoType = 67;
// The QuickTime-family video types the video mode also carves whole: MOV, 3GP, M4V, MP4.
inline bool IsQtVideoType(int32_t type) { return type == 67 || type == 68 || type == 71 || type == 72; }

// anch[0 … n-1] = 0, then sample positions found for offs in P (0: not found), among those not
// taken. False when the search failed more than kMaxAnchorFailures times in a row, or found
// no sample up to kMaxFirstAnchored (AcceptTrackAnchors takes no track anchored later); a track
// of 5 samples always fails, one of 6 or 7 returns true with nothing anchored.
bool AnchorTrackChunks(const std::vector<uint32_t>& offs, const MovCandidates& P, std::vector<uint64_t>& anch);
// Takes the anchors when at least n/4 samples were found and the first of them is at most
// kMaxFirstAnchored; then the samples before the first and after the last get that sample's
// placement.
bool AcceptTrackAnchors(const std::vector<uint32_t>& offs, std::vector<uint64_t>& anch);
// Places the samples still without a position. Where the placement changes between two
// anchored samples, the run of samples just before the later one that P found (taken or not)
// at the later placement takes it (the anchoring search steps over the first samples of a
// fragment); every other sample follows the one before it.
void FillAnchorGaps(const std::vector<uint32_t>& offs, const MovCandidates& P, std::vector<uint64_t>& anch);
// Marks every value of anch that is a position taken.
void RemoveUsedCandidates(MovCandidates& P, const std::vector<uint64_t>& anch);
// Orders the moovs by their last sample offset (the last of offsets, or lastOffset while they
// are not held), ascending (an exchange sort: position i is swapped with each later position
// whose value is strictly smaller).
void SortMoovsByLastSample(std::vector<MovMoovHit>& moovs);

// The ftyp and mdat of a moov whose first sample was anchored at p (a = its file offset):
// moov-first (ftyp and moov in one sector: the mdat right after the moov; in the loose-head
// edition mode any mdat less than 1 MiB before p), moov-last (ftyp and mdat in the sector where
// the file starts) or, failing both, the mdat whose size is closest above the last sample
// offset with an ftyp in its sector. Indexes into the lists; false when none fits.
bool FindMdatForMoov(const std::vector<MovFtypHit>& ftyps, const std::vector<MovMdatHit>& mdats, const MovMoovHit& M,
                     uint64_t a, uint64_t p, int32_t editionMode, size_t& ftypIndex, size_t& mdatIndex);
// The fragments of the video in file order. Each cut between two placements lies at the first
// sector boundary after the start of the last sample of the earlier placement; the file ends
// after its last box; a moov-last video whose moov lies apart from its data gets the moov's
// sectors as its last fragment. fileBytesOut, when given, takes the video's length in bytes (the
// end of its last box).
std::vector<VideoFragment> BuildFragmentList(const MovFtypHit& F, const MovMoovHit& M, const MovMdatHit& T,
                                             const std::vector<uint32_t>& offs, const std::vector<uint64_t>& anch,
                                             int32_t editionMode, uint64_t* fileBytesOut = nullptr);
// Where the boxes that begin at byte from of a file's last sector end: each box (a size of at
// least 8 that ends inside the sector, a type of letters, digits or spaces) is stepped over; the
// offset of the first byte that is none. Writers end a file with a padding box there. Only the
// sector's first 512 bytes are read; a shorter span ends the boxes at its end.
uint32_t TrailingBoxesEnd(std::span<const uint8_t> sector, uint32_t from);
// The LBA that holds byte offset of the file the fragments make up; UINT64_MAX past their end.
uint64_t FileSectorLba(const std::vector<VideoFragment>& fragments, uint64_t offset);
// Whether two of the fragments share a sector.
bool FragmentsOverlap(const std::vector<VideoFragment>& fragments);
// Every fragment holds sectors and lies within a device of deviceSectors sectors.
bool ValidVideoFragments(const std::vector<VideoFragment>& fragments, uint64_t deviceSectors);
// Fills rec (which then owns its name and blob): the fragments as (start LBA, sector count)
// pairs, as size fileBytes when it ends in the last sector (else the fragments' sectors), the
// moov's creation time, the video name of the first LBA.
void MakeRebuiltVideoRecord(FileRecord& rec, const std::vector<VideoFragment>& fragments, const MovMoovHit& M,
                            uint64_t fileBytes = 0);

// What the rebuild reads of the scan's hits.
struct MovHitLists {
  std::vector<MovFtypHit> ftyps;
  std::vector<MovMoovHit> moovs;
  std::vector<MovMdatHit> mdats;
  MovCandidates candidates[4];  // kinds 203, 204, 205, 206
  // Device positions where video samples may begin (IsSampleStartAt), ascending: the places the
  // rebuild by sample tables tests a cut video's continuation at.
  std::vector<uint64_t> sampleStarts;
};
// Sorts the hits of every block into the lists (logging each box hit).
MovHitLists SortMoovHits(const std::vector<SectorHit>& hits);
// The positions of the candidate hits of one kind, absolute, ascending and unique; true when
// there is any.
bool FlattenCandidateTables(const std::vector<SectorHit>& hits, uint8_t kind, MovCandidates& out);

class VideoByteSource;
class UnreadableSectors;
// Sectors that could not be read this close to a cut between two of a rebuilt video's fragments
// may hold the file: it may have run on through them, or its next piece begun before them.
constexpr uint64_t kCutUnreadableReach = 256;
// Whether the fragments hold a sector of bad, or one lies within kCutUnreadableReach sectors
// after a fragment that ends at a cut or before one that begins at a cut.
bool FragmentsMeetUnreadable(const std::vector<VideoFragment>& fragments, const UnreadableSectors& bad);
// True unless the moov, read again from the device, lists a video sample that does not check out
// where the fragments put it (a moov that cannot be read again is not checked).
bool AnchoredVideoChecksOut(VideoByteSource& src, const MovMoovHit& M, const std::vector<VideoFragment>& fragments);

// Matches every moov of the lists and adds each rebuilt video to the volume: by the anchoring of
// candidate positions, each checked through the moov's sample tables, then by the walk through
// them for the moovs still without a video; returns the number of videos added.
uint32_t MatchMoovsToCandidates(MovHitLists& lists, VolumeContext& volume, uint64_t deviceSectors,
                                int32_t editionMode);
// The whole match over the scan's hits; returns the number of records in the volume.
uint32_t MatchMoovToMdat(VolumeContext& volume);
// Adds the photos carved in video mode, and the videos carved with their end found that no
// rebuilt video starts at; returns the number of records in the volume.
uint32_t FinishRebuiltVideos(VolumeContext& volume);
// The rebuild after the input ended: the "VideoFile" volume is appended when it holds records.
bool RebuildMovFiles(std::atomic<uint32_t>* state, std::vector<VolumeContext>& volumes);
