// The sector reader: every byte taken from a disk, volume or image passes through a DiskReader.
//
// Requests are split into chunks (2048 sectors, 256 for removable targets), each chunk bounded
// by a time-out (4000 ms below 128 KiB, else 8000 ms; an image file read through the page
// cache is read on the calling thread without one). One process-wide lock serialises every
// request of every thread. A chunk that times out is abandoned on its helper I/O thread: the
// call fails and nothing is written into the caller's buffer afterwards, but the stuck read
// itself cannot be cancelled on Linux and stays in flight until the device answers, so at such
// moments more than one read may be outstanding in the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/volumecontext.h"
#include "platform/cstring.h"
#include "platform/storage.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

// The last-LBA value that means "size unknown": every LBA below it counts as readable; a read at
// or above it fails (with zeros in the buffer) whatever the device.
constexpr int64_t kUnknownSizeLba = 0x1000000000000;
constexpr uint32_t kSectorBytes = 512;
// A deep-scan block: requests of exactly this many sectors count as block reads.
constexpr uint32_t kScanBlockSectors = 16384;

// A stretch of sectors a request could not read (zeros in the caller's buffer).
struct UnreadableRun {
  uint64_t lba = 0;
  uint32_t count = 0;
};
// How many runs a reader keeps of its last request; the count of sectors is always whole.
constexpr uint32_t kMaxUnreadableRuns = 16;
// A failed chunk is read again in pieces of this many sectors, a failed piece sector by sector.
// After kSalvageGiveUp unreadable sectors in a row the rest of that piece is taken as
// unreadable and a later piece that fails is not read sector by sector, so a dead stretch does
// not cost one read per sector, while the pieces after it are still read; a read that times
// out ends the second pass of its chunk at once.
constexpr uint32_t kSalvagePieceSectors = 128;
constexpr uint32_t kSalvageGiveUp = 64;

// The sectors a reader read ahead for one stream of small requests (see SetReadAhead).
struct ReadAheadWindow {
  std::vector<uint8_t> bytes;
  uint64_t lba = 0;      // the first sector held
  uint32_t count = 0;    // sectors held; 0: none
  bool following = false;  // it follows a stream of requests
  uint64_t nextLba = 0;  // where the stream of requests it follows went on to
  uint32_t ahead = 0;    // sectors the stream's next miss reads
  uint64_t used = 0;     // when it last served or missed, for the choice of the one to reuse
};

struct DiskReader {
  StorageHandle handle = nullptr;  // kInvalidStorageHandle after a failed open
  CString name;
  CString devicePath;
  int64_t lastLba = 0;  // inclusive; kUnknownSizeLba: unknown size
  uint64_t sizeBytes = 0;
  uint32_t aborted = 0;
  // The sectors the last request could not read, and where the first runs of them lie. Only
  // a request that failed without the device going away has any.
  uint32_t unreadableSectors = 0;
  uint32_t unreadableRunCount = 0;
  UnreadableRun unreadableRuns[kMaxUnreadableRuns];

  DiskReader() = default;
  ~DiskReader() { Close(); }
  DiskReader(const DiskReader&) = delete;
  DiskReader& operator=(const DiskReader&) = delete;

  // One read of count bytes at the byte offset, bounded by its time-out. The caller holds
  // SectorReadLock(). 1 when every byte was read.
  BOOL ReadAt(void* buf, uint64_t byteOffset, uint32_t count);
  // Fills count * 512 bytes from lba onward; see the .cpp for the rules at the device end. A
  // chunk that fails is read again in smaller pieces, so the request still fails but only the
  // sectors that cannot be read are zeros (unreadableSectors says how many).
  BOOL ReadSectors(void* buf, uint64_t lba, uint32_t count);
  // The same, with the error of this very request (0 on success), which another thread cannot
  // overwrite as it can LastReadError.
  BOOL ReadSectors(void* buf, uint64_t lba, uint32_t count, DWORD* error);
  // ReadSectors, asking Retry/Cancel when the device is gone; after Cancel every later call
  // fails at once until a successful re-open.
  BOOL ReadSectorsWithRetry(void* buf, uint64_t lba, uint32_t count);
  // The size in bytes of the opened device or file, 0 when nothing answers.
  uint64_t GetSizeBytes(const CString& path);
  // Vendor and product text of the device.
  BOOL GetModelName(CString& model);
  BOOL IsUsbBus();
  // The logical sector size the device reports (512 to 4096), 0 when it tells none (an image
  // file).
  uint32_t LogicalSectorBytes();
  // Closes an open handle and sets it to null.
  void Close();
  // A copy of many small files asks for each one's few sectors, mostly in the order they lie in;
  // a request to the source costs far more than the sectors it moves. With read-ahead on
  // (sectors > 0, at most 1024), a request of at most 64 sectors that goes on where an earlier
  // one ended (two such streams are followed, as a file's data and its records lie apart) reads
  // up to that many sectors from its start, doubling from 32 as the stream goes on, and later
  // requests inside them are served from memory. Only a source read through the page cache (an
  // image file) is read ahead: a disk is only ever asked for what a caller asks. Should the
  // read-ahead not be read whole (a bad sector in it, the end of the source), nothing of it is
  // kept or counted and the request is read as if there were none. 0 turns it off (the default).
  void SetReadAhead(uint32_t sectors);
  // After a request of count sectors from lba that failed: how many of its sectors, from lba
  // on, were read before the first one that could not be (0 when none is known inside it).
  uint32_t SectorsReadBefore(uint64_t lba, uint32_t count) const {
    if (unreadableRunCount == 0 || unreadableRuns[0].lba < lba || unreadableRuns[0].lba - lba >= count) return 0;
    return uint32_t(unreadableRuns[0].lba - lba);
  }

 private:
  BOOL ReadSectorsImpl(void* buf, uint64_t lba, uint32_t count, DWORD* error);
  // Reads a failed chunk again piece by piece; false when the device went away meanwhile.
  bool SalvageChunk(uint8_t* buf, uint64_t lba, uint32_t count, DWORD* error);
  void NoteUnreadable(uint64_t lba);
  // The request from the read-ahead, reading ahead when its stream goes on; false when it is to
  // be read as asked. The caller holds SectorReadLock().
  bool ServeFromReadAhead(uint8_t* out, uint64_t lba, uint32_t count);

  uint32_t aheadMax_ = 0;
  uint64_t aheadClock_ = 0;
  ReadAheadWindow ahead_[2];
};

BOOL OpenVolumeDevice(const VolumeContext& ctx, DiskReader& out);
BOOL OpenVolumeDeviceWithRetry(const VolumeContext& ctx, DiskReader& out);
// The read-only flag is accepted as callers pass it, but a source is never opened for
// writing: a read-write request opens read-only as well.
BOOL OpenDeviceByPath(const CString& path, DiskReader& out, uint32_t readOnly);
// Free bytes of the drive or folder the path names, 0 when the query fails.
uint64_t GetDriveFreeBytes(const CString& path);

// Process-wide reader state.
CCriticalSection& SectorReadLock();
extern std::atomic<uint32_t> SmallChunkReads;
extern std::atomic<uint32_t> LastReadError;
extern std::atomic<uint32_t> DeviceReadErrorSeen;  // raised by every failed read, never cleared
extern std::atomic<uint32_t> BlockReads;
extern std::atomic<uint32_t> BlockReadFailures;
// Sectors of block reads that could not be read, a last block cut at the device's end included
// (reset with BlockReads).
extern std::atomic<uint64_t> BlockUnreadableSectors;
extern std::atomic<uint32_t> OtherReads;
extern std::atomic<uint32_t> OtherReadFailures;
// Every request that failed, and the sectors they could not read (zeros in the callers'
// buffers, a lost device's rest of a request included), since the start; never reset. A sector
// asked for again counts again. Reads beyond the end of the device count in neither.
extern std::atomic<uint64_t> FailedReadsSeen;
extern std::atomic<uint64_t> UnreadSectorsSeen;

// Clears SmallChunkReads, then sets it for a removable target below 0x1400000000 sectors (the
// count rounded down to a multiple of 2^30): in practice every removable target.
void UpdateSmallChunkReads(const VolumeContext& target);

// Sees the time-out of every chunk (4000 or 8000 ms) and the chunk's byte count, and returns
// the time-out to use. Tests record chunking with it and shorten the wait; null restores the
// plain time-outs.
using ReadTimeoutHook = DWORD (*)(DWORD timeoutMs, DWORD byteCount);
void SetReadTimeoutHook(ReadTimeoutHook hook);
