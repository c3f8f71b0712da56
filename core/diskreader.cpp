#include "core/diskreader.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "app/settings.h"
#include "platform/hooks.h"
#include "platform/machine.h"
#include "platform/textconv.h"

std::atomic<uint32_t> SmallChunkReads{0};
std::atomic<uint32_t> LastReadError{0};
std::atomic<uint32_t> DeviceReadErrorSeen{0};
std::atomic<uint32_t> BlockReads{0};
std::atomic<uint32_t> BlockReadFailures{0};
std::atomic<uint64_t> BlockUnreadableSectors{0};
std::atomic<uint32_t> OtherReads{0};
std::atomic<uint32_t> OtherReadFailures{0};
std::atomic<uint64_t> FailedReadsSeen{0};
std::atomic<uint64_t> UnreadSectorsSeen{0};

namespace {

std::atomic<ReadTimeoutHook> g_timeoutHook{nullptr};

// The inclusive last LBA of a volume; hostile sums saturate instead of wrapping.
int64_t LastLbaOf(const VolumeContext& t) {
  if (t.sectorCount == kUnknownSectorCount) return kUnknownSizeLba;
  if (t.sectorCount > uint64_t(INT64_MAX) || t.firstLba > uint64_t(INT64_MAX)) return INT64_MAX;
  int64_t last = 0;
  if (__builtin_add_overflow(int64_t(t.firstLba), int64_t(t.sectorCount) - 1, &last)) return INT64_MAX;
  return last;
}

bool OpenTarget(const VolumeContext& ctx, DiskReader& out) {
  out.Close();
  DWORD err = 0;
  StorageHandle h = StorageOpen(ctx.devicePath, &err);
  out.handle = h;
  if (!IsOpenStorageHandle(h)) return false;
  out.name = ctx.name;
  out.lastLba = LastLbaOf(ctx);
  out.devicePath = ctx.devicePath;
  out.aborted = 0;
  return true;
}

bool AskRetry(const CString& name) {
  return ShowMessageBox(name + u" " + GetLangStr(u"UsbNeedRetry"), GetLangStr(u"Retry"), GetLangStr(u"Cancel"));
}

}  // namespace

CCriticalSection& SectorReadLock() {
  static CCriticalSection& cs = *new CCriticalSection();
  return cs;
}

void SetReadTimeoutHook(ReadTimeoutHook hook) { g_timeoutHook.store(hook); }

void UpdateSmallChunkReads(const VolumeContext& target) {
  SmallChunkReads.store(0);
  // The limit is in sectors (40 TiB), not bytes: in practice every removable target gets
  // small chunks, which is what slow and flaky USB readers need.
  uint64_t rounded = target.sectorCount & ~((uint64_t(1) << 30) - 1);
  if (target.removable != 0 && rounded < 0x1400000000ull) SmallChunkReads.store(1);
}

void DiskReader::Close() {
  if (IsOpenStorageHandle(handle)) StorageClose(handle);
  handle = nullptr;
  for (ReadAheadWindow& w : ahead_) w = ReadAheadWindow{std::move(w.bytes)};
}

namespace {
constexpr uint32_t kReadAheadServed = 64;     // sectors: larger requests are read as asked
constexpr uint32_t kReadAheadFirst = 32;      // sectors a stream reads ahead on its first miss
constexpr uint32_t kReadAheadMost = 1024;
constexpr uint64_t kReadAheadGap = 256;       // sectors a request may skip and still go on
}  // namespace

void DiskReader::SetReadAhead(uint32_t sectors) {
  aheadMax_ = std::min(sectors, kReadAheadMost);
  for (ReadAheadWindow& w : ahead_) w = ReadAheadWindow{};
}

bool DiskReader::ServeFromReadAhead(uint8_t* out, uint64_t lba, uint32_t count) {
  StorageDevice* dev = IsOpenStorageHandle(handle) ? StorageDeviceOf(handle) : nullptr;
  if (dev == nullptr || !dev->ReadsOnCaller()) return false;
  const uint64_t end = lba + count;
  ++aheadClock_;
  for (ReadAheadWindow& w : ahead_) {
    if (w.count == 0 || lba < w.lba || end > w.lba + w.count) continue;
    std::memcpy(out, w.bytes.data() + (lba - w.lba) * kSectorBytes, size_t(count) * kSectorBytes);
    w.nextLba = std::max(w.nextLba, end);
    w.used = aheadClock_;
    return true;
  }
  // A miss: it goes on with the stream it follows, or the window used longest ago starts a
  // new stream, which reads only what it was asked for.
  ReadAheadWindow* w = nullptr;
  for (ReadAheadWindow& c : ahead_)
    if (c.following && lba >= c.nextLba && lba - c.nextLba <= kReadAheadGap) w = &c;
  const bool goesOn = w != nullptr;
  if (!goesOn) w = ahead_[0].used <= ahead_[1].used ? &ahead_[0] : &ahead_[1];
  w->used = aheadClock_;
  w->count = 0;
  w->following = true;
  w->nextLba = end;
  w->ahead = goesOn ? std::min(aheadMax_, std::max(2 * w->ahead, kReadAheadFirst)) : 0;
  // Never past the source's end: lastLba is inclusive (and lba <= lastLba here).
  const uint64_t sectors = std::min<uint64_t>(w->ahead, uint64_t(lastLba) - lba + 1);
  if (sectors <= count) return false;
  if (w->bytes.size() < size_t(aheadMax_) * kSectorBytes) w->bytes.resize(size_t(aheadMax_) * kSectorBytes);
  DWORD err = 0;
  // The source's own read, not ReadAt: a read-ahead that fails is no failed request.
  if (!StorageRead(handle, w->bytes.data(), lba * kSectorBytes, uint32_t(sectors * kSectorBytes), 8000, &err)) {
    w->ahead = 0;
    return false;
  }
  w->lba = lba;
  w->count = uint32_t(sectors);
  std::memcpy(out, w->bytes.data(), size_t(count) * kSectorBytes);
  return true;
}

BOOL DiskReader::ReadAt(void* buf, uint64_t byteOffset, uint32_t count) {
  DWORD timeout = count < 0x20000 ? 4000 : 8000;
  if (ReadTimeoutHook hook = g_timeoutHook.load()) timeout = hook(timeout, count);
  DWORD err = 0;
  if (StorageRead(handle, buf, byteOffset, count, timeout, &err)) return 1;
  LastReadError.store(err);
  DeviceReadErrorSeen.store(1);
  return 0;
}

void DiskReader::NoteUnreadable(uint64_t lba) {
  ++unreadableSectors;
  if (unreadableRunCount != 0) {
    UnreadableRun& last = unreadableRuns[unreadableRunCount - 1];
    if (last.lba + last.count == lba) {
      ++last.count;
      return;
    }
  }
  if (unreadableRunCount < kMaxUnreadableRuns) unreadableRuns[unreadableRunCount++] = UnreadableRun{lba, 1};
}

namespace {
// A read that timed out, or found every I/O helper still stuck in one that did: the device does
// not answer, and asking again sector by sector would only cost one time-out each.
bool NotAnswering(DWORD err) { return err == ERROR_OPERATION_ABORTED || err == ERROR_BUSY; }
}  // namespace

bool DiskReader::SalvageChunk(uint8_t* buf, uint64_t lba, uint32_t count, DWORD* error) {
  // Unreadable sectors in a row: from kSalvageGiveUp on, a piece that fails is not read sector
  // by sector, but the next pieces are still tried whole, so a dead stretch costs one read per
  // piece and the readable data after it is kept.
  uint32_t failedInRow = 0;
  // A device that does not answer is not asked again for this chunk at all.
  bool silent = false;
  auto failed = [&](DWORD err) {
    *error = err;
    if (NotAnswering(err)) silent = true;
  };
  for (uint32_t p = 0; p < count; p += kSalvagePieceSectors) {
    const uint32_t n = std::min(kSalvagePieceSectors, count - p);
    uint8_t* piece = buf + uint64_t(p) * kSectorBytes;
    // A piece that is the whole chunk has just failed: straight to its sectors.
    if (!silent && n != count) {
      if (ReadAt(piece, (lba + p) * kSectorBytes, n * kSectorBytes)) {
        failedInRow = 0;
        continue;
      }
      failed(LastReadError.load());
      if (IsDeviceGoneError(*error)) return false;
    }
    for (uint32_t s = 0; s < n; ++s) {
      uint8_t* at = piece + uint64_t(s) * kSectorBytes;
      if (!silent && failedInRow < kSalvageGiveUp) {
        if (n > 1 && ReadAt(at, (lba + p + s) * kSectorBytes, kSectorBytes)) {
          failedInRow = 0;
          continue;
        }
        if (n > 1) failed(LastReadError.load());
        if (IsDeviceGoneError(*error)) return false;
      }
      // A failed read may have left part of its data: what was not read is zeros, never stale.
      std::memset(at, 0, kSectorBytes);
      NoteUnreadable(lba + p + s);
      ++failedInRow;
    }
  }
  return true;
}

BOOL DiskReader::ReadSectorsImpl(void* buf, uint64_t lba, uint32_t count, DWORD* error) {
  *error = 0;
  unreadableSectors = 0;
  unreadableRunCount = 0;
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t bytes = size_t(count) * kSectorBytes;
  // No device reaches this far: a read here is a failure, never zeros handed back as data.
  if (lba >= uint64_t(kUnknownSizeLba)) {
    if (bytes != 0) std::memset(out, 0, bytes);
    return 0;
  }
  CSectionLock lock(SectorReadLock());
  uint64_t chunk = SmallChunkReads.load() != 0 ? 256 : 2048;
  LastReadError.store(0);
  int64_t first = int64_t(lba);
  if (first > lastLba) {
    if (bytes != 0) std::memset(out, 0, bytes);
    return 0;
  }
  uint64_t n = count;
  if (first + int64_t(n) - 1 > lastLba) n = uint64_t(lastLba - first + 1);
  if (aheadMax_ != 0 && n == count && count != 0 && count <= kReadAheadServed && ServeFromReadAhead(out, lba, count)) {
    OtherReads.fetch_add(1);
    return 1;
  }
  // Every byte not read is zero: the part cut off at the device end now, and the sectors a
  // failed chunk could not give when read again in pieces. Bytes that are read are not zeroed
  // first.
  if (n < count) std::memset(out + n * kSectorBytes, 0, size_t(count - n) * kSectorBytes);

  bool gone = false;
  DWORD lastErr = 0;
  uint64_t lostRest = 0;  // sectors a lost device left unread
  for (uint64_t done = 0; done < n; done += chunk) {
    uint64_t sectors = std::min(chunk, n - done);
    uint8_t* dest = out + done * kSectorBytes;
    if (ReadAt(dest, (lba + done) * kSectorBytes, uint32_t(sectors * kSectorBytes))) continue;
    DWORD err = LastReadError.load();
    // One bad sector must not cost the rest of its chunk: the chunk is read again in pieces
    // and only what still fails becomes zeros. A lost device is not read around: the rest of
    // the request is zeros and the caller hears the device-gone code.
    DWORD salvageErr = err;
    if (IsDeviceGoneError(err) || !SalvageChunk(dest, lba + done, uint32_t(sectors), &salvageErr)) {
      std::memset(dest, 0, size_t(n - done) * kSectorBytes);
      lostRest = n - done;
      gone = true;
      lastErr = salvageErr;
      unreadableSectors = 0;
      unreadableRunCount = 0;
      break;
    }
    // The request's error is the chunk's own, the cause, not that of a later piece.
    if (unreadableSectors != 0 && lastErr == 0) lastErr = err;
  }
  // A chunk whose every sector came on the second attempt leaves the request whole.
  const bool ok = !gone && unreadableSectors == 0;
  *error = ok ? 0 : lastErr;
  LastReadError.store(*error);
  if (!ok) {
    FailedReadsSeen.fetch_add(1);
    UnreadSectorsSeen.fetch_add(gone ? lostRest : unreadableSectors);
  }
  // A lost device is not counted; the caller still sees the failure.
  if (ok || !IsDeviceGoneError(*error)) {
    if (n == kScanBlockSectors) {
      BlockReads.fetch_add(1);
      if (!ok) BlockReadFailures.fetch_add(1);
    } else {
      OtherReads.fetch_add(1);
      if (!ok) OtherReadFailures.fetch_add(1);
    }
    // A scan's last block is cut at the device's end and counts among the other reads, but the
    // sectors it could not read are lost to the scan all the same.
    if (count == kScanBlockSectors) BlockUnreadableSectors.fetch_add(unreadableSectors);
  }
  return ok ? 1 : 0;
}

BOOL DiskReader::ReadSectors(void* buf, uint64_t lba, uint32_t count) {
  DWORD err = 0;
  return ReadSectorsImpl(buf, lba, count, &err);
}

BOOL DiskReader::ReadSectors(void* buf, uint64_t lba, uint32_t count, DWORD* error) {
  return ReadSectorsImpl(buf, lba, count, error);
}

BOOL DiskReader::ReadSectorsWithRetry(void* buf, uint64_t lba, uint32_t count) {
  while (aborted == 0) {
    // The error of this request itself, not the process-wide LastReadError, which another
    // thread may already have overwritten once the lock was released.
    DWORD err = 0;
    if (ReadSectorsImpl(buf, lba, count, &err)) return 1;
    if (!IsDeviceGoneError(err)) return 0;
    // The reader comes back on its own device: a copy may read a volume other than the scan
    // target. Only a reader of the scan target's device takes the target's name and bounds.
    VolumeContext target = CopyScanTarget();
    const bool own = target.devicePath != devicePath;
    const int64_t ownLastLba = lastLba;
    if (own) {
      ResetVolumeContext(target);
      target.devicePath = devicePath;
      target.name = name;
    }
    for (;;) {
      if (!AskRetry(target.name)) {
        aborted = 1;
        return 0;
      }
      if (OpenTarget(target, *this)) {
        if (own) lastLba = ownLastLba;
        break;
      }
    }
  }
  return 0;
}

uint64_t DiskReader::GetSizeBytes(const CString& path) {
  StorageDevice* dev = StorageDeviceOf(handle);
  uint64_t bytes = 0;
  if (dev != nullptr && dev->DiskLength(&bytes)) return bytes;
  if (dev != nullptr && dev->FileSize(&bytes) && bytes != 0) return bytes;
  // The file system size of the drive, for a volume path "\\.\X:" only: any other path has no
  // drive letter at that place.
  char16_t letter = 0;
  if (ParseDriveLetterPath(path, &letter) && StorageDriveTotalBytes(letter, &bytes)) return bytes;
  if (dev != nullptr && dev->SeekEnd(&bytes)) return bytes;
  return 0;
}

BOOL DiskReader::GetModelName(CString& model) {
  StorageDevice* dev = StorageDeviceOf(handle);
  StorageDeviceInfo info;
  if (dev == nullptr || !dev->QueryInfo(&info)) return 0;
  switch (info.busType) {
    case kBusScsi: case kBusAta: case kBusUsb: case kBusIscsi:
    case kBusSas: case kBusSata: case kBusSd: case kBusNvme: break;
    default: return 0;
  }
  auto cText = [](const std::string& s, size_t limit) {
    std::string t = s.substr(0, std::min(s.find('\0'), limit));
    return t;
  };
  auto trimRight = [](std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
  };
  std::string text = cText(info.vendor, 4096);
  trimRight(text);
  if (!text.empty()) text += ' ';
  text += cText(info.model, 10240);
  trimRight(text);
  model = CString(AnsiToUtf16(text));
  return 1;
}

BOOL DiskReader::IsUsbBus() {
  StorageDevice* dev = StorageDeviceOf(handle);
  StorageDeviceInfo info;
  return dev != nullptr && dev->QueryInfo(&info) && info.busType == kBusUsb ? 1 : 0;
}

uint32_t DiskReader::LogicalSectorBytes() {
  StorageDevice* dev = StorageDeviceOf(handle);
  StorageDeviceInfo info;
  if (dev == nullptr || !dev->QueryInfo(&info)) return 0;
  const uint32_t s = info.logicalSectorSize;
  return s >= 512 && s <= 4096 && (s & (s - 1)) == 0 ? s : 0;
}

BOOL OpenVolumeDevice(const VolumeContext& ctx, DiskReader& out) { return OpenTarget(ctx, out) ? 1 : 0; }

BOOL OpenVolumeDeviceWithRetry(const VolumeContext& ctx, DiskReader& out) {
  for (;;) {
    if (OpenTarget(ctx, out)) return 1;
    if (ctx.removable == 0 || !AskRetry(ctx.name)) return 0;
  }
}

BOOL OpenDeviceByPath(const CString& path, DiskReader& out, uint32_t readOnly) {
  (void)readOnly;
  DWORD err = 0;
  StorageHandle h = StorageOpen(path, &err);
  if (IsOpenStorageHandle(out.handle)) StorageClose(out.handle);
  out.handle = h;
  if (!IsOpenStorageHandle(h)) return 0;
  out.devicePath = path;
  out.name = path;
  out.sizeBytes = out.GetSizeBytes(path);
  out.lastLba = int64_t(out.sizeBytes / kSectorBytes) - 1;
  return 1;
}

uint64_t GetDriveFreeBytes(const CString& path) { return StorageFreeBytes(path); }
