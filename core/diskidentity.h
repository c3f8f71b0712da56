// What tells the scanned disk from another one once its name has changed: a disk detached and
// attached again (a loop device, a stick in another port) comes back under another name, and
// another disk may take its old one. Its size, a few of its first sectors and its serial (where
// it has one) identify it; nothing on it changes between the scan and the recovery, as nothing
// writes to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"

struct DiskReader;

constexpr uint32_t kDiskIdentityPlaces = 8;

struct DiskIdentity {
  uint64_t sectors = 0;
  uint32_t places = 0;    // places inside the disk
  uint32_t readMask = 0;  // bit i: the sector of place i could be read
  uint64_t hashes[kDiskIdentityPlaces] = {};
  std::string serial;     // empty when the device tells none
};

// Reads the identity of the whole disk open in the reader: its size, hashes of the sectors at
// 0, 1, 2, 6, 32, 63, 2048 and 16384 that lie inside it, its serial. False when it tells no size.
bool ReadDiskIdentity(DiskReader& reader, DiskIdentity& out);

enum class DiskMatch : uint8_t {
  kOther,    // another size, another serial, or a sector both could read differs
  kSame,     // the same size with the same serial, or with every sector both could read alike
  kUnknown,  // nothing to compare beyond the size: no serial, no sector both could read
};
DiskMatch CompareDiskIdentity(const DiskIdentity& scanned, const DiskIdentity& now);

// At a scan's start: the identity of the disk behind a "\\.\PhysicalDriveN" path is read and
// kept for the recoveries from it. Other paths (drives by letter, image files) keep their names.
void RememberScannedDisk(const CString& devicePath);
// The identity kept for the path; false when none was.
bool ScannedDiskIdentity(const CString& devicePath, DiskIdentity& out);
void ForgetScannedDisks();

// The one attached disk, under a name other than devicePath, whose identity is the one kept for
// devicePath. False when none is, or when more than one is (identical copies are not guessed
// between), or when nothing was kept for the path.
bool FindScannedDiskAgain(const CString& devicePath, CString& found);

// The names of the disks attached now ("\\.\PhysicalDriveN"): ListStorageDisks unless a test
// gives its own list (null restores).
using DiskPathListFn = std::vector<CString> (*)();
void SetDiskPathListForTest(DiskPathListFn fn);
