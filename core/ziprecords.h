// ZIP records as this system reads them (all numbers little-endian): the signatures, fixed sizes
// and field offsets of the local header, data descriptor, central header, digital signature,
// Zip64 end record and its locator, and the end record; and the judgements of them that both the
// carver's walk (deepscan/fileend_zip.cpp) and the check of a file's end (core/zipend.cpp) make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint32_t kZipLocalSig = 0x04034B50;        // "PK" 03 04
constexpr uint32_t kZipDescriptorSig = 0x08074B50;   // "PK" 07 08
constexpr uint32_t kZipCentralSig = 0x02014B50;      // "PK" 01 02
constexpr uint32_t kZipSignatureSig = 0x05054B50;    // "PK" 05 05
constexpr uint32_t kZip64EndSig = 0x06064B50;        // "PK" 06 06
constexpr uint32_t kZip64LocatorSig = 0x07064B50;    // "PK" 06 07
constexpr uint32_t kZipEndSig = 0x06054B50;          // "PK" 05 06

// Local header: 30 bytes, then the name and the extra field; the member's data follows.
constexpr uint32_t kZipLocalBytes = 30;
constexpr uint32_t kZipLocalVersion = 4, kZipLocalFlags = 6, kZipLocalMethod = 8, kZipLocalPacked = 18,
                   kZipLocalSize = 22, kZipLocalNameLength = 26, kZipLocalExtraLength = 28;
// General-purpose flag bit 3: the sizes (and CRC) follow the data in a data descriptor.
constexpr uint16_t kZipFlagDescriptor = 0x0008;
// Data descriptor: an optional signature, the CRC, then the packed and plain sizes (32-bit, or
// 64-bit for a member with Zip64 sizes).
constexpr uint32_t kZipDescriptorBytes = 16, kZip64DescriptorBytes = 24;

// Central header: 46 bytes, then the name, the extra field and the comment.
constexpr uint32_t kZipCentralBytes = 46;
constexpr uint32_t kZipCentralVersion = 6, kZipCentralMethod = 10, kZipCentralPacked = 20, kZipCentralSize = 24,
                   kZipCentralNameLength = 28, kZipCentralExtraLength = 30, kZipCentralCommentLength = 32,
                   kZipCentralLocalOffset = 42;
// Digital signature at the central directory's end: its data's length at 4, the data from 6.
constexpr uint32_t kZipSignatureBytes = 6, kZipSignatureLength = 4;

// Zip64 end record: what follows its first 12 bytes is sized at 4 (at least 44 bytes).
constexpr uint32_t kZip64EndBytes = 56, kZip64EndSize = 4, kZip64EndDisk = 16, kZip64EndCentralDisk = 20,
                   kZip64EndDiskEntries = 24, kZip64EndEntries = 32, kZip64EndCentralSize = 40,
                   kZip64EndCentralOffset = 48;
// Zip64 locator, right before the end record: where the Zip64 end record is.
constexpr uint32_t kZip64LocatorBytes = 20, kZip64LocatorDisk = 4, kZip64LocatorOffset = 8, kZip64LocatorDisks = 16;

// End record: 22 bytes, then the archive's comment, which ends the file.
constexpr uint32_t kZipEndBytes = 22;
constexpr uint32_t kZipEndDisk = 4, kZipEndCentralDisk = 6, kZipEndDiskEntries = 8, kZipEndEntries = 10,
                   kZipEndCentralSize = 12, kZipEndCentralOffset = 16, kZipEndCommentLength = 20;

// A 16- or 32-bit field of all ones says that its value lies in the Zip64 records.
constexpr uint16_t kZipMark16 = 0xFFFF;
constexpr uint32_t kZipMark32 = 0xFFFFFFFF;

// Whether a local or central header's version needed, method and name length are ones archivers
// write: a version number up to 10.0, a compression method the format names, a name of 1 to
// 4096 bytes. Bytes that merely begin with "PK" 03 04 rarely pass.
bool ZipHeaderFieldsAreSane(uint16_t versionNeeded, uint16_t method, uint16_t nameLength);

// The values a Zip64 extended-information field (id 1) holds for the header fields that were
// marked, in their fixed order: plain size, packed size, local header offset.
struct Zip64Values {
  uint64_t size = 0;
  uint64_t packed = 0;
  uint64_t localOffset = 0;
};
// Reads them from a header's extra fields; false when no such field holds every marked value
// (or the extra fields do not fill their span as a list).
bool ReadZip64Extra(std::span<const uint8_t> extra, bool sizeMarked, bool packedMarked, bool offsetMarked,
                    Zip64Values& out);

// How many bytes from the start of an archive comment read as text: printable ASCII, tab, line
// ends, form feed, the DOS end-of-file and escape bytes, and bytes from 0x80 up (UTF-8 or an old
// code page). A comment length that was written too large runs over the archive's end into
// whatever follows it on the disk: zeros or other data, which rarely read as text throughout.
size_t ZipCommentTextBytes(std::span<const uint8_t> comment);
