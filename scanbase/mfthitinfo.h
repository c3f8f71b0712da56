// MftHitInfo: the 53-byte summary the deep scan keeps with an MFT-record hit (kind 224), enough
// of the record to place it in a rebuilt volume later without reading the disk again. It is
// written byte for byte into scan-state files, followed by its name and run-list bytes, so its
// layout is a file format. The name and the run list are guarded-heap blocks of their own,
// owned by the summary and freed with it.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct MftHitInfo {
  uint32_t recordNumber;
  uint32_t parentRecord;    // low 32 bits of the parent reference of the chosen file name
  uint32_t ctime;           // packed local time
  uint32_t mtime;           // packed local time
  char16_t* name;           // nameLength + 1 characters, NUL-terminated, or null
  uint8_t* runList;         // runListLength bytes, or null
  uint16_t nameLength;      // characters (0: no name)
  uint16_t runListLength;   // bytes (0: none)
  uint64_t dataSize;        // real size of $DATA
  uint64_t allocatedSize;   // allocated size of a non-resident $DATA
  uint8_t flags;            // kMftHit* below
};
#pragma pack(pop)
static_assert(sizeof(MftHitInfo) == 53);

// What a summary holds at most, as the scan takes it from one 1024-byte record (a name's length
// is one byte of its attribute); a loaded scan state is held to the same.
constexpr uint32_t kMftHitMaxNameLength = 255;
constexpr uint32_t kMftHitMaxRunListBytes = 1023;

enum : uint8_t {
  kMftHitInUse = 0x01,
  kMftHitDirectory = 0x02,
  kMftHitResidentData = 0x04,
  kMftHitIndexAllocation = 0x08,
  kMftHitAttrList = 0x10,  // an attribute list names further records of the file
  // The record's size where it is not 1024 bytes (a volume of larger sectors): 2048 or 4096.
  kMftHitRecord2048 = 0x20,
  kMftHitRecord4096 = 0x40,
};

// The size of the record a summary was made of: 1024, 2048 or 4096 bytes.
inline uint32_t MftHitRecordBytes(const MftHitInfo& info) {
  return (info.flags & kMftHitRecord4096) ? 4096 : (info.flags & kMftHitRecord2048) ? 2048 : 1024;
}
// The record size flag of a record of bytes (0 for 1024).
inline uint8_t MftHitRecordFlag(uint32_t bytes) {
  return bytes == 4096 ? uint8_t(kMftHitRecord4096) : bytes == 2048 ? uint8_t(kMftHitRecord2048) : uint8_t(0);
}

// Frees the name, the run list and the summary (null is accepted). The hit store releases
// kind-224 details through it.
void FreeMftHitInfo(void* info);
