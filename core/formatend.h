// Whether a file's own format says it ends exactly at a given size.
//
// A deleted file's data is sometimes found by a guess: its chain is gone, and its clusters are
// taken from the free ones that follow its first. Only the bytes themselves can then say that
// the guess holds the whole file: a JPEG whose markers run without a break to its end marker
// right at the size, a QuickTime-family file (MP4, MOV, 3GP, M4A) whose top-level boxes close
// exactly at the size around a movie box whose tables read as written and place every sample,
// a PNG whose CRC-checked chunks end with IEND there, a PDF whose last cross-reference pointer
// leads to its table and whose "%%EOF" ends it, a zip whose end record closes it and whose
// central directory points at every member's header.
//
// The bytes are hostile: every length is checked against the size before it is followed, every
// walk moves forward, and files larger than kMaxFormatEndScan that would have to be read whole
// are not judged.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/dataextent.h"
#include "core/diskreader.h"

enum class FormatEnd : uint8_t {
  kUnknown,  // no format this check knows, or too large to judge
  kCloses,   // the format is whole and ends exactly at the size
  kBroken,   // the format's structure fails, or ends elsewhere
};

// Bytes of the file from offset: fills dst with up to count bytes and returns how many it gave
// (fewer only at a failed read).
using FormatByteSource = std::function<uint64_t(uint64_t offset, uint8_t* dst, uint64_t count)>;

constexpr uint64_t kMaxFormatEndScan = uint64_t(256) << 20;

// breakAt, when given, receives the lowest offset at which a broken file was seen not to hold
// (a sample that does not lie where the movie's tables put it, an object that is not where the
// PDF's cross-reference names it), or UINT64_MAX when the check found no such place.
FormatEnd CheckFormatEnd(const FormatByteSource& read, uint64_t size, uint64_t* breakAt = nullptr);
// The same over bytes held in memory (a carved file inside the scan's window), read in place.
FormatEnd CheckFormatEndInMemory(std::span<const uint8_t> bytes, uint64_t* breakAt = nullptr);
// The same over a file's runs, their sectors read through readSectors (a device, or a cache of
// its sectors); the last run is trimmed to the size.
using SectorSource = std::function<bool(uint8_t* dst, uint64_t lba, uint32_t count)>;
FormatEnd CheckRunsFormatEnd(const SectorSource& readSectors, const DataExtentList& extents, uint64_t size,
                             uint64_t* breakAt = nullptr);
// The same over a file's runs on a device.
FormatEnd CheckExtentsFormatEnd(DiskReader& reader, const DataExtentList& extents, uint64_t size,
                                uint64_t* breakAt = nullptr);

// Whether a file's name gives it a format that always begins with the same bytes (a JPEG's
// FF D8 FF, a PNG's signature, a zip's or an office package's "PK" record) while the first
// bytes of its data, head (n bytes), do not: its start is not its own. False for other names
// and for fewer than 8 bytes.
bool HeadDeniesName(const char16_t* name, const uint8_t* head, uint64_t n);
// The same for the first sector of a file's runs on a device; false when it cannot be read or
// the file is smaller than 8 bytes.
bool ExtentsHeadDeniesName(DiskReader& reader, const DataExtentList& extents, uint64_t size, const char16_t* name);
