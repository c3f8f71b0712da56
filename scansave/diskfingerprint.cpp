/*
 * Fingerprints a target by hashing one sector at each fixed place inside it. Each readable place
 * gets an FNV-1a hash and a bit in readMask.
 */
#include "scansave/diskfingerprint.h"

#include "core/diskreader.h"

namespace {

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace

bool TakeDiskFingerprint(const VolumeContext& target, DiskFingerprint& out) {
  out = DiskFingerprint();
  uint64_t n = target.sectorCount;
  if (n == 0 || n == kUnknownSectorCount) n = target.deviceSectors;
  // With no known count, n stays 0: nothing is read, yet true is returned.
  if (n == kUnknownSectorCount) n = 0;
  out.sectors = n;
  DiskReader reader;
  if (!OpenVolumeDevice(target, reader)) return false;
  const uint64_t places[] = {0, 1, 2, 6, 32, 63, 2048, 16384, n / 4, n / 2, n / 4 * 3, n - 2, n - 1};
  static_assert(sizeof places / sizeof places[0] <= kFingerprintPlaces);
  uint8_t sector[kSectorBytes];
  for (uint64_t at : places) {
    if (at >= n) continue;  // also n - 2 and n - 1 of a target of fewer sectors
    // i counts only places inside the target. A failed read leaves its bit clear and its hash zero
    // from the reset.
    const uint32_t i = out.places++;
    if (reader.ReadSectors(sector, target.firstLba + at, 1)) {
      out.readMask |= 1u << i;
      out.hashes[i] = Fnv1a(sector, sizeof sector);
    }
  }
  return true;
}
