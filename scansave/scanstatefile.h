// The scan-state data file: everything a deep scan needs to resume later. Little-endian:
//
//   "QZD4", u32 L, L bytes of identity (the target's disk model, UTF-16, no terminator, <= 512)
//   u32 M, M bytes of block map (one byte per 16384-sector block of the device: 0, 1 or 2)
//   u64 next sequential read LBA, u64 region start LBA, u64 region end LBA
//   u32 N, N found items: kind, end status, u64 LBA, u64 size, then a payload by kind
//   u32 K, K stored records: the 83-byte FileRecord, u32 name bytes (2 … 518, else 0), the name
//   the video mode's sample starts (VideoSampleStartsHead and its positions), only when there
//   are any; files written before they were kept lack it
//   the disk's fingerprint (DiskFingerprintRecord); files written before it lack it
//   the scan's running time (ScanElapsedRecord), last; files written before it lack it
//
// Payload by kind: file types 0 … 176 a flag byte and, when it is 1, the 280-byte document
// metadata; 200 the size once more; 201 (end found) the 60-byte MoovInfo and its chunk-table
// list; 202 (end found) 16 bytes; 203 … 206 (end found) a chunk-table list; 207, 208 68 bytes;
// 221, 222, 223, 226, 227, 230 the 512 saved sector bytes; 224 the 53-byte MftHitInfo, its name
// and its run list; 225 the u32 parent record number; 229 the 28-byte FatDirHitInfo; 231 the
// 352-byte ExfatDirHitInfo; every other kind nothing.
//
// A saved file is hostile input like a disk: every count and length is checked against the
// bytes the file still holds before anything is allocated, every pointer-sized field read back
// is cleared or replaced by what was read after it, and every hit and record is held to the
// limits the scan keeps on what it makes (scansave/savedhitcheck.h) before anything uses it.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/filerecord.h"
#include "core/sectorhit.h"
#include "platform/cstring.h"
#include "scansave/bufferedscanfile.h"

constexpr uint32_t kScanStateIdentityMax = 512;  // bytes
constexpr uint32_t kScanStateItemHead = 18;      // kind, status, LBA, size
constexpr uint32_t kScanStateRecordHead = 87;    // FileRecord and the name length
constexpr uint32_t kScanStateNameMax = 518;      // bytes written (259 characters)
constexpr uint32_t kScanStateNameReadMax = 519;  // bytes accepted when reading
constexpr uint32_t kFileHitMetadataBytes = 280;
constexpr uint32_t kMtsDetailBytes = 68;
constexpr uint32_t kSavedSectorBytes = 512;
constexpr uint32_t kFatDirHitInfoBytes = 28;
constexpr uint32_t kExfatDirHitInfoBytes = 352;
constexpr uint32_t kExfatDirHitEntryCountAt = 348;  // u32 entries used, at most 24
constexpr uint32_t kExfatDirHitEntriesMax = 24;

// What tells one disk from another of the same size: hashes of a few sectors at fixed places
// of the scanned target (from its start and relative to its end) and its size in sectors.
constexpr uint32_t kFingerprintPlaces = 16;
struct DiskFingerprint {
  uint64_t sectors = 0;
  uint32_t places = 0;    // places used (those inside the target)
  uint32_t readMask = 0;  // bit i: the sector of place i could be read
  uint64_t hashes[kFingerprintPlaces] = {};
};
// False when both were taken and a sector both could read differs, or the sizes differ. Places
// that either could not read are not compared.
bool FingerprintsMatch(const DiskFingerprint& a, const DiskFingerprint& b);

#pragma pack(push, 1)
struct DiskFingerprintRecord {
  char magic[4];       // "QZFP"
  uint32_t bytes;      // sizeof(DiskFingerprintRecord)
  uint64_t sectors;
  uint32_t places;
  uint32_t readMask;
  uint64_t hashes[kFingerprintPlaces];
};
#pragma pack(pop)
static_assert(sizeof(DiskFingerprintRecord) == 152);

// The net seconds the scan had run when it was saved, every earlier session of a resumed scan
// included. A record whose magic, byte count or seconds (above UINT32_MAX) do not fit is
// ignored: the scan then resumes its clock at 0.
#pragma pack(push, 1)
struct ScanElapsedRecord {
  char magic[4];     // "QZET"
  uint32_t bytes;    // sizeof(ScanElapsedRecord)
  uint64_t seconds;
};
#pragma pack(pop)
static_assert(sizeof(ScanElapsedRecord) == 16);

// The device byte positions where the video mode found that a video sample may begin: the
// rebuild of cut videos looks for their pieces there, and only a read of every block finds them
// again. "QZVS", the record's bytes (this head included), the number of positions, then the
// positions in ascending order, each as its distance from the one before (the first from 0) in
// 7-bit groups, low first, the high bit set on all but the last group of a number. A record whose
// numbers do not fill its bytes exactly, or that repeats a position or names one past the disk,
// is damaged.
#pragma pack(push, 1)
struct VideoSampleStartsHead {
  char magic[4];   // "QZVS"
  uint32_t zero;
  uint64_t bytes;
  uint64_t count;
};
#pragma pack(pop)
static_assert(sizeof(VideoSampleStartsHead) == 24);

struct ScanStateHeader {
  std::u16string identity;
  // The disk the scan was made of; absent in files written before fingerprints were kept.
  bool hasFingerprint = false;
  DiskFingerprint fingerprint;
  // Net seconds the scan had run when saved; 0 in files written before the time was kept.
  uint32_t elapsedSeconds = 0;
  // The video mode's sample starts, ascending and unique; empty in files written before they
  // were kept, and for scans of another mode.
  std::vector<uint64_t> videoSampleStarts;
  std::vector<uint8_t> blockMap;
  uint64_t nextLba = 0;
  uint64_t regionStart = 0;
  uint64_t regionEnd = 0;
};

// Progress of a save or a load: items or records done and their total.
using ScanStateProgressFn = void (*)(uint32_t done, uint32_t total);

// What a load gives back. The hits own their details and the records their names until
// Release (or the caller takes them over and clears the vectors).
struct LoadedScanState {
  ScanStateHeader header;
  std::vector<SectorHit> hits;
  std::vector<ListedFileRecord> records;
  bool hitsComplete = false;     // every item was read
  bool recordsComplete = false;  // every record was read
  // Items and records read whole but refused: the scan could not have made them (each is
  // logged with the field that does not fit; scansave/savedhitcheck.h lists the limits).
  uint32_t refusedHits = 0;
  uint32_t refusedRecords = 0;
  // Bytes after the records that are neither the sample starts, the fingerprint nor the running
  // time, or sample starts that do not hold: the counts before them do not describe the file (a
  // list blanked or cut and written over).
  bool unexplainedTail = false;
  // Whether what was read whole cannot be taken as the scan saved it: a hit or record was
  // refused, or the file goes on where its lists say it ends.
  bool Damaged() const { return refusedHits != 0 || refusedRecords != 0 || unexplainedTail; }
  void Release();
  ~LoadedScanState() { Release(); }
};

enum class ScanStateResult : uint8_t {
  kOk,
  kCannotOpen,  // the file cannot be opened or created
  kBadHeader,   // not a scan-state file, or a header that does not fit the file or the device
  kDamaged,     // an item or record that does not fit the file
  kStopped,     // the run state became 2 while loading
  kWriteFailed, // a write failed (full disk, read-only folder) or a path that cannot be used
  kRefusedTarget,  // the path (or its temporary name) holds what a save never replaces: not a
                   // regular file, or the scan's source (scansave/statefiletarget.h)
};

// The parts of the file, for the writer and reader below and for tests.
bool WriteScanStateHeader(BufferedScanFile& f, const ScanStateHeader& h);
bool WriteFoundItem(BufferedScanFile& f, const SectorHit& hit);
bool WriteStoredRecord(BufferedScanFile& f, const FileRecord& rec);
// maxBlocks bounds the block map: the device's block count + 1 (0: no bound but the file).
ScanStateResult ReadScanStateHeader(BufferedScanFile& f, uint64_t maxBlocks, ScanStateHeader& h);
// The item with its detail in new guarded-heap blocks; false (nothing allocated) when it does
// not fit the file.
bool ReadFoundItem(BufferedScanFile& f, SectorHit& hit);
// The record with its own name (or none) and every other pointer field cleared.
bool ReadStoredRecord(BufferedScanFile& f, FileRecord& rec);

// Writes the whole file under a temporary name beside it and renames it into place only when
// every byte was written, so a failed save never leaves a file that looks whole (the temporary
// file is removed). Only a regular file that is not the scan's source is replaced: anything
// else at the path or at its temporary name gives kRefusedTarget, with nothing written.
ScanStateResult WriteScanStateFile(const CString& path, const ScanStateHeader& h, std::span<const SectorHit> hits,
                                   std::span<const ListedFileRecord> records, ScanStateProgressFn progress = nullptr);

// Reads a whole file. state (may be null) is looked at before each item and record: at 2 the
// load ends as kStopped with what was read so far. Items that cannot be read end the load as
// kDamaged (the hits read so far are kept, hitsComplete false). An item or record that is read
// whole but fails the scan's own limits (SavedHitRefusal, SavedRecordRefusal, against a disk of
// deviceSectors sectors; 0: not known) is refused and counted, and the load goes on; bytes after
// the records that are not its closing records are noted (unexplainedTail). What to make of a
// load with refusals or such bytes is the caller's (LoadedScanState::Damaged).
ScanStateResult LoadScanStateFile(const CString& path, uint64_t maxBlocks, const std::atomic<uint32_t>* state,
                                  LoadedScanState& out, ScanStateProgressFn progress = nullptr,
                                  uint64_t deviceSectors = 0);

// The fingerprint near the end of a data file (before the running time, when the file has it),
// read without reading the rest: kOk with present false for a file written before fingerprints
// were kept; kCannotOpen when it cannot be opened.
ScanStateResult ReadScanStateFingerprint(const CString& path, bool& present, DiskFingerprint& fingerprint);

// Copies a data file for another device: "QZD4", the new identity, then the rest of the source
// from its block map on, in 8 MiB pieces, under a temporary name renamed into place (replacing
// only what WriteScanStateFile replaces). False when
// the source is shorter than 512 bytes, its magic is not exactly "QZD4", its identity does not
// fit it or the new identity is longer than 512 bytes, or any read or write failed.
// With a fingerprint, the copy carries that one (of the new device) in place of the source's.
// The source's running time goes with the copy.
bool RetargetScanSaveFile(const CString& source, const CString& target, const std::u16string& identity,
                          const DiskFingerprint* fingerprint = nullptr);
