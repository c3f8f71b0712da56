// Volumes of the Linux ext file systems (ext2, ext3, ext4): their files are not read, but a
// mounted one is named on its tile as the other volumes are, by its own superblock: "SMALL
// (D: ext2)" rather than a bare "(D:)".
#pragma once

#include <cstdint>
#include <span>

#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "platform/cstring.h"

// The superblock lies 1024 bytes into the volume and is 1024 bytes long.
constexpr uint64_t kExtSuperblockLba = 2;
constexpr uint32_t kExtSuperblockBytes = 1024;

struct ExtVolumeName {
  const char16_t* fsName = nullptr;  // "ext2", "ext3", "ext4"
  CString label;                     // empty when the volume has none
};

// Names the file system of a superblock: ext2 without a journal, ext3 with one, ext4 once a
// feature neither of those has is on (as the mount tools tell them apart). False for bytes that
// are no ext superblock, or the superblock of an external journal (no volume of files).
bool NameExtSuperblock(std::span<const uint8_t> superblock, ExtVolumeName* out);

// Reads the superblock of the volume at vol.firstLba and names it; false when it cannot be read
// or is no ext superblock.
bool ReadExtVolumeName(DiskReader& reader, const VolumeContext& vol, ExtVolumeName* out);
