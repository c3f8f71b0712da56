/*
 * Holds the process-wide scan target, with copy and replace guarded by one mutex, and reads the
 * volume serial and sector size from a boot sector. The target and the mutex are never destroyed,
 * so they stay usable while the program shuts down.
 */
#include "core/volumecontext.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex& ScanTargetLock() {
  static auto& m = *new std::mutex;
  return m;
}
}  // namespace

void ResetVolumeContext(VolumeContext& ctx) { ctx = VolumeContext(); }

VolumeContext& ScanTarget() {
  static auto& target = *new VolumeContext();
  return target;
}

VolumeContext CopyScanTarget() {
  std::lock_guard<std::mutex> g(ScanTargetLock());
  return ScanTarget();
}

void SetScanTarget(const VolumeContext& target) {
  std::lock_guard<std::mutex> g(ScanTargetLock());
  ScanTarget() = target;
}

uint32_t ReadVolumeSerial(const VolumeContext& ctx) {
  size_t offset = 0;
  switch (ctx.type) {
    case kVolTypeNtfs: offset = 0x48; break;
    case kVolTypeFat16: offset = 0x27; break;
    case kVolTypeFat32: offset = 0x43; break;
    case kVolTypeExfat: offset = 0x64; break;
    default: return 0;
  }
  uint32_t serial = 0;
  // Reads four bytes at the serial offset of each volume type.
  std::memcpy(&serial, ctx.bootSector + offset, sizeof(serial));  // little-endian host
  return serial;
}

uint32_t BootSectorBytes(const uint8_t* boot) {
  if (std::memcmp(boot + 3, "EXFAT", 5) == 0) {
    const uint8_t shift = boot[0x6C];
    // exFAT stores the sector size as a power of two. A shift of 12 gives 4096, and a shift
    // outside 9 to 12 falls back to 512.
    return shift >= 9 && shift <= 12 ? 1u << shift : 512;
  }
  // The 16-bit little-endian field is accepted only as 512, 1024, 2048 or 4096. Any other value
  // gives 512.
  const uint32_t bytes = boot[0x0B] | uint32_t(boot[0x0C]) << 8;
  return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096 ? bytes : 512;
}
