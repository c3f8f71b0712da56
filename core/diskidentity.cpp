/*
 * Builds a fingerprint of a whole disk so it can be found again after it comes back under another
 * device name. ReadDiskIdentity records the disk's size, serial and hashes of a few fixed sectors.
 * CompareDiskIdentity decides whether two such fingerprints are the same disk. RememberScannedDisk
 * stores a fingerprint per physical-drive path in a map guarded by its own lock.
 * FindScannedDiskAgain reads the disks attached now and returns the single one that matches.
 */
#include "core/diskidentity.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/diskreader.h"
#include "platform/machine.h"
#include "platform/storage.h"

namespace {

constexpr uint64_t kPlaces[kDiskIdentityPlaces] = {0, 1, 2, 6, 32, 63, 2048, 16384};

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

std::mutex& KeptLock() {
  // Allocated and never destroyed, so the lock stays usable for calls made while the program
  // exits.
  static std::mutex& m = *new std::mutex();
  return m;
}
std::map<std::u16string, DiskIdentity>& Kept() {
  static auto& kept = *new std::map<std::u16string, DiskIdentity>();
  return kept;
}

// Null means the attached disks come from ListStorageDisks.
std::atomic<DiskPathListFn> g_diskPaths{nullptr};

std::vector<CString> AttachedDiskPaths() {
  if (DiskPathListFn fn = g_diskPaths.load()) return fn();
  std::vector<CString> out;
  for (const StorageDiskEntry& d : ListStorageDisks()) out.push_back(d.path);
  return out;
}

bool IdentityOf(const CString& path, DiskIdentity& out) {
  DiskReader reader;
  // False when the path cannot be opened or reports no size.
  return OpenDeviceByPath(path, reader, 1) && ReadDiskIdentity(reader, out);
}

}  // namespace

bool ReadDiskIdentity(DiskReader& reader, DiskIdentity& out) {
  // Reset first, so no field of an earlier identity survives a failed or shorter read.
  out = DiskIdentity();
  out.sectors = reader.GetSizeBytes(reader.devicePath) / kSectorBytes;
  if (out.sectors == 0) return false;
  if (StorageDevice* dev = StorageDeviceOf(reader.handle)) {
    StorageDeviceInfo info;
    if (dev->QueryInfo(&info)) out.serial = info.serial;
  }
  uint8_t sector[kSectorBytes];
  // kPlaces is ascending, so the first place past the end ends the loop. On a 100-sector disk,
  // places 0, 1, 2, 6, 32 and 63 are read (places = 6).
  for (uint64_t at : kPlaces) {
    if (at >= out.sectors) break;
    // The index advances even when the read fails, so hash i always belongs to kPlaces[i] in both
    // identities being compared.
    const uint32_t i = out.places++;
    if (reader.ReadSectors(sector, at, 1)) {
      out.readMask |= 1u << i;
      out.hashes[i] = Fnv1a(sector, sizeof sector);
    }
  }
  return true;
}

DiskMatch CompareDiskIdentity(const DiskIdentity& a, const DiskIdentity& b) {
  if (a.sectors != b.sectors || a.places != b.places) return DiskMatch::kOther;
  if (!a.serial.empty() && !b.serial.empty() && a.serial != b.serial) return DiskMatch::kOther;
  // Only places both identities could read are compared. For masks 0b101 and 0b011 only place 0
  // counts.
  const uint32_t both = a.readMask & b.readMask;
  for (uint32_t i = 0; i < a.places && i < kDiskIdentityPlaces; ++i)
    if ((both >> i & 1) != 0 && a.hashes[i] != b.hashes[i]) return DiskMatch::kOther;
  // Reached only when no shared sector differed. A matching serial is then enough, even with no
  // sector read by both.
  if (!a.serial.empty() && a.serial == b.serial) return DiskMatch::kSame;
  return both != 0 ? DiskMatch::kSame : DiskMatch::kUnknown;
}

void RememberScannedDisk(const CString& devicePath) {
  int index = -1;
  if (!ParsePhysicalDrivePath(devicePath, &index)) return;
  DiskIdentity id;
  const bool read = IdentityOf(devicePath, id);
  // The disk is read before the lock is taken, so slow I/O never holds it.
  std::lock_guard<std::mutex> g(KeptLock());
  // A disk that cannot be read now keeps no identity of another disk that had its name.
  if (read) Kept()[devicePath.Str()] = id;
  else Kept().erase(devicePath.Str());
}

bool ScannedDiskIdentity(const CString& devicePath, DiskIdentity& out) {
  std::lock_guard<std::mutex> g(KeptLock());
  const auto it = Kept().find(devicePath.Str());
  if (it == Kept().end()) return false;
  out = it->second;
  return true;
}

void ForgetScannedDisks() {
  std::lock_guard<std::mutex> g(KeptLock());
  Kept().clear();
}

bool FindScannedDiskAgain(const CString& devicePath, CString& found) {
  DiskIdentity scanned;
  if (!ScannedDiskIdentity(devicePath, scanned)) return false;
  CString match;
  int matches = 0;
  for (const CString& path : AttachedDiskPaths()) {
    // The old name may now belong to another disk, so it is never its own match.
    if (path == devicePath) continue;
    DiskReader reader;
    // Disks of another size are not read at all.
    if (!OpenDeviceByPath(path, reader, 1) || reader.GetSizeBytes(path) / kSectorBytes != scanned.sectors) continue;
    DiskIdentity now;
    // Only a positive match counts: a disk of the same size with nothing to compare may be any.
    if (!ReadDiskIdentity(reader, now) || CompareDiskIdentity(scanned, now) != DiskMatch::kSame) continue;
    match = path;
    ++matches;
  }
  // No match and several identical matches both give false.
  if (matches != 1) return false;
  found = match;
  return true;
}

void SetDiskPathListForTest(DiskPathListFn fn) { g_diskPaths.store(fn); }
