// QuickTime-family files (MOV, MP4, 3GP, M4A, M4V): a walk over the top-level boxes. The file
// ends before a box of size 0, a box smaller than its header, a type that the formats do not
// put at the top level, a size that type never has, a second "ftyp" or "moov", or a second
// "mdat" that no movie fragment ("moof") announced; it is a file when it held a moov and an mdat. Whatever follows a file on a disk (text, compressed
// data, another file) is therefore never walked as one box more: any four letters are not a box.
//
// A movie needs both: the moov indexes every sample of the mdat, and no player reads one
// without the other. A head that holds one of them but ended before the other (a video cut into
// pieces, its moov or the rest of its data in clusters elsewhere) is a damaged file of the bytes
// walked, never a whole one, and never one sized up to whatever hit follows. So is a movie whose
// last box runs past the end of the input.
//
// Boxes that close are not yet a whole movie: a movie whose index comes first states the size of
// its media data in the box header, so a file cut in two with other bytes behind its first piece
// walks to its true size over those bytes. The sample tables name every sample's place and size;
// where the samples read at the carved bytes do not hold (an H.264 sample's length-prefixed units
// do not parse, an AAC or MJPEG frame does not open as its codec writes it), the file is
// damaged: kept as the bytes before the first sample that does not. A movie whose index cannot
// be read as written (a box size inside the moov that does not fit, a moov without a track, one
// too large to read) shows nothing of its samples, and is damaged too: kept as the bytes walked.
// To judge that the walk keeps the window from the file's first sector while the file fits in it;
// a larger one is read once more from the scanned device when its boxes close.
#include <cstring>
#include <span>

#include "base/lereader.h"
#include "core/diskreader.h"
#include "core/formatend.h"
#include "core/volumecontext.h"
#include "deepscan/fileendrules.h"
#include "deepscan/pendingwindow.h"
#include "deepscan/qtbox.h"

namespace {

constexpr uint32_t kQtHeader = 16;  // read whole: the 64-bit size follows the type
// A real file has a handful of top-level boxes (a second mdat already ends the walk); more than
// this is a run of box-like bytes, and the walk stops there instead of crawling over it.
constexpr uint32_t kMaxTopLevelBoxes = 4096;

struct QtWalkState {
  uint32_t moovs;
  uint32_t mdats;
  uint32_t boxes;
  uint32_t fragmentOpen;  // a "moof" came after the last "mdat": its media data may follow
  uint32_t knownBrand;    // the first box is a brand box of a brand movie writers use
  uint32_t brandBroken;   // that box's size was not its own: the walk went on behind its brands
  uint32_t lastBroken;    // the last box's size led where no box can be looked for
  uint32_t checkable;     // a moov walked whole, brands whole: its samples say where it breaks
  uint64_t lastBoxAt;     // where the last box walked begins
};

// The largest top-level box of each kind the walk takes. Only the media data may be as large as
// the file; an index or a padding box beyond these sizes is data that merely looks like a box.
constexpr uint64_t kMaxFtypBytes = 4096;
constexpr uint64_t kMaxIndexBytes = uint64_t(1) << 30;   // moov, moof, mfra, meta, sidx, ...
constexpr uint64_t kMaxPaddingBytes = uint64_t(1) << 28; // free, skip, wide, uuid, ...

// The largest size a top-level box of this type may have, or 0 when the type is none the
// formats put at the top level of a file: the ISO base media boxes (brand, progressive download
// information, movie, movie fragment and its index, segment type and indexes, event messages,
// producer time, metadata, media data, free space) and QuickTime's own (wide, the preview's
// reference and its picture, user data at the top).
uint64_t TopLevelBoxLimit(uint32_t type) {
  switch (type) {
    case QtType("ftyp"): case QtType("styp"): case QtType("pdin"): return kMaxFtypBytes;
    case QtType("mdat"): return UINT64_MAX;
    case QtType("moov"): case QtType("moof"): case QtType("mfra"): case QtType("meta"): case QtType("meco"):
    case QtType("sidx"): case QtType("ssix"): case QtType("prft"): case QtType("emsg"): case QtType("udta"):
      return kMaxIndexBytes;
    case QtType("free"): case QtType("skip"): case QtType("wide"): case QtType("uuid"): case QtType("pnot"):
    case QtType("PICT"):
      return kMaxPaddingBytes;
    default: return 0;
  }
}

// Once the input has ended, nothing can follow a box that ends at or past its end.
bool PastInputEnd(const CarveCandidate& c, const FileEndBuffer& b) {
  if (b.inputEndLba == kNoInputEnd || c.startLba > (UINT64_MAX >> 9) || b.inputEndLba > (UINT64_MAX >> 9)) return false;
  uint64_t at = 0;
  return __builtin_add_overflow(c.startLba << 9, c.currentOffset, &at) || at >= (b.inputEndLba << 9);
}

// The bytes from the file's start to the end of the input, when the walk went past it (a box
// that the end of the disk cut); otherwise the walk's offset unchanged.
uint64_t WithinInput(const CarveCandidate& c, const FileEndBuffer& b, bool& cut) {
  cut = false;
  if (!PastInputEnd(c, b)) return c.currentOffset;
  const uint64_t start = c.startLba << 9, end = b.inputEndLba << 9;
  const uint64_t room = end > start ? end - start : 0;
  cut = c.currentOffset > room;
  return cut ? room : c.currentOffset;
}

// A file whose needed data lies less than this far past its first sector waits with the blocks
// from that sector on kept in the window, so its samples can be checked once its boxes close.
constexpr uint64_t kKeepFromStartSectors = (kCarveWindowBlocks - 1) * kCarveBlockSectors;

// The file's bytes from its first sector to size, when the buffer holds them all; else empty.
std::span<const uint8_t> FileBytesInBuffer(const CarveCandidate& c, const FileEndBuffer& b, uint64_t size) {
  if (c.startLba < b.lba || c.startLba - b.lba > b.length / 512) return {};
  const uint64_t from = (c.startLba - b.lba) * 512;
  if (size > b.length - from) return {};
  return {b.data + from, size_t(size)};
}

// The check of a file that the window cannot hold whole, over its sectors read from the scanned
// device: its boxes' headers and its movie box are read, and its samples' units too while the
// file is no larger than kMaxFormatEndScan (a larger one is judged by its sample places). A
// device that cannot be opened, as in a check without a scan, judges nothing.
FormatEnd CheckOnDevice(const CarveCandidate& c, uint64_t& breakAt) {
  breakAt = UINT64_MAX;
  DiskReader reader;
  if (!OpenVolumeDevice(CopyScanTarget(), reader)) return FormatEnd::kUnknown;
  const DataExtentList extents{DataExtent{0, 0, c.startLba, (c.size + 511) / 512}};
  const FormatEnd verdict = CheckExtentsFormatEnd(reader, extents, c.size, &breakAt);
  reader.Close();
  return verdict;
}

// The brands movie writers put in a brand box ("ftyp"): the ISO base media and MP4 ones, the
// iTunes, 3GPP, QuickTime, Flash and DASH ones, and some cameras' own. A box of another brand
// behind "ftyp" is not taken for a movie's head when nothing of a movie follows it.
bool IsMovieBrand(const uint8_t* b) {
  static constexpr char kBrands[][5] = {
      "isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso8", "iso9", "mp41", "mp42", "mp71", "avc1", "qt  ",
      "M4A ", "M4B ", "M4P ", "M4V ", "M4VH", "M4VP", "3gp4", "3gp5", "3gp6", "3gp7", "3gp8", "3gp9", "3g2a",
      "3g2b", "3g2c", "3ge6", "3ge7", "3gg6", "mmp4", "MSNV", "XAVC", "f4v ", "f4a ", "dash", "CAEP", "caqv",
      "mqt ", "NDAS", "NDSC", "NDXC", "JVC ", "mjp2"};
  for (const char* brand : kBrands)
    if (std::memcmp(b, brand, 4) == 0) return true;
  return false;
}

// Four bytes of a brand list: printable ASCII, or zeros (an empty slot some writers leave).
bool IsBrandSlot(const uint8_t* b) {
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return true;
  for (int i = 0; i < 4; ++i)
    if (b[i] < 0x20 || b[i] > 0x7E) return false;
  return true;
}

// Where the box behind a brand box whose size is not its own (0, 7, 0xFFFFFFFF) begins: the
// brand box holds its major brand, a minor version and compatible brands, so the first place
// behind them where a top-level box of a sound size stands is where the movie goes on. 0 when
// no such place follows the brands within the view.
uint64_t BoxBehindBrands(const uint8_t* p, uint32_t avail) {
  for (uint32_t q = 16; q + 8 <= avail && q < kMaxFtypBytes; q += 4) {
    LeReader box(p + q, 8);
    const uint64_t size = box.Be32(0);
    const uint32_t type = box.Be32(4);
    if (type != kQtFtyp && size >= 8 && size <= TopLevelBoxLimit(type)) return q;
    if (!IsBrandSlot(p + q)) return 0;
  }
  return 0;
}

// A file keeps the type its brand gave it (MP4, M4A, M4V, 3GP), so that it is named with its
// own extension; any other member of the family is shown as a QuickTime movie.
void SettleQtType(CarveCandidate& c) {
  if (c.typeId != 68 && c.typeId != 69 && c.typeId != 71 && c.typeId != 72) c.typeId = 67;
}

}  // namespace

int32_t WalkQtTopLevelBoxes(CarveCandidate& c, const FileEndBuffer& b) {
  HandlerState<QtWalkState> st(c);
  // Each box moves the offset by at least its header, and a header that is not in the buffer
  // returns; so the walk ends within the buffer's length.
  while (st->boxes < kMaxTopLevelBoxes && !PastInputEnd(c, b)) {
    uint8_t scratch[kQtHeader];
    const uint8_t* h = nullptr;
    const int32_t r = ViewUnit(c, b, kQtHeader, scratch, h);
    if (r == kEndNeedsMore && c.typeId <= 176 && c.endNeededLba >= c.startLba &&
        c.endNeededLba - c.startLba < kKeepFromStartSectors)
      c.firstNeededLba = c.startLba;
    if (r == kEndNotValid && st->boxes != 0) {
      // The last box's size leads further than any box can be looked for (a 64-bit size read
      // wrong): the movie breaks at that box.
      c.currentOffset = st->lastBoxAt;
      st->lastBroken = 1;
      break;
    }
    if (r != kEndCopied) return r;
    LeReader box(h, kQtHeader);
    uint64_t size = box.Be32(0);
    uint32_t header = 8;
    if (size == 1) {
      // The full 64-bit size: a file of 4 GiB or more, whose low half alone may be anything.
      size = box.Be64(8);
      header = 16;
    }
    const uint32_t type = box.Be32(4);
    if (c.currentOffset == 0 && type == kQtFtyp) st->knownBrand = IsMovieBrand(h + 8);
    if (c.currentOffset == 0 && type == kQtFtyp && st->knownBrand && (size < header || size > kMaxFtypBytes)) {
      // A movie's brand box whose size is not its own: the movie goes on behind its brands, and
      // whatever it holds is not a whole file.
      const uint8_t* p = nullptr;
      uint32_t avail = 0;
      const int32_t r = ViewWanted(c, b, kMaxFtypBytes, p, avail);
      if (r != kEndCopied) return r;
      const uint64_t next = BoxBehindBrands(p, avail);
      st->brandBroken = 1;
      ++st->boxes;
      if (next == 0) {
        SettleQtType(c);
        c.size = 16;
        return kEndNotDetected;
      }
      c.currentOffset = next;
      continue;
    }
    if (size < header) break;  // also size 0: the end of the file
    if (size > TopLevelBoxLimit(type)) break;  // also a type that is no top-level box
    if (type == kQtFtyp && c.currentOffset != 0) break;
    if (type == kQtMoov) {
      if (st->moovs != 0) break;
      ++st->moovs;
    } else if (type == kQtMdat) {
      // A fragmented movie has the media data of each fragment behind its "moof".
      if (st->mdats != 0 && st->fragmentOpen == 0) break;
      ++st->mdats;
      st->fragmentOpen = 0;
    } else if (type == QtType("moof")) {
      st->fragmentOpen = 1;
    }
    uint64_t next = 0;
    if (__builtin_add_overflow(c.currentOffset, size, &next)) break;
    st->lastBoxAt = c.currentOffset;
    c.currentOffset = next;
    ++st->boxes;
  }
  bool cut = false;
  c.size = WithinInput(c, b, cut);
  if (st->moovs == 0 && st->mdats == 0) {
    // A brand box with nothing of a movie behind it is no file, unless it is a movie writer's:
    // then the movie's head is there and its next box broke (a size of 0, 7 or 0xFFFFFFFF), and
    // the bytes before that box are kept as a damaged file.
    if (!st->knownBrand || c.size == 0) return kEndNotValid;
    SettleQtType(c);
    return kEndNotDetected;
  }
  if (c.size == 0) return kEndNotValid;
  SettleQtType(c);
  st->checkable = st->moovs != 0 && !cut && st->brandBroken == 0 ? 1 : 0;
  if (st->checkable == 0) return kEndNotDetected;
  return st->mdats == 0 || st->lastBroken ? kEndNotDetected : kEndKnown;
}

int32_t WalkQtAtoms(CarveCandidate& c, const FileEndBuffer& b) {
  const int32_t walked = WalkQtTopLevelBoxes(c, b);
  if (walked != kEndKnown && walked != kEndNotDetected) return walked;
  HandlerState<QtWalkState> st(c);
  if (st->checkable == 0) return walked;
  const std::span<const uint8_t> bytes = FileBytesInBuffer(c, b, c.size);
  uint64_t breakAt = UINT64_MAX;
  const FormatEnd verdict = bytes.empty() ? CheckOnDevice(c, breakAt) : CheckFormatEndInMemory(bytes, &breakAt);
  // Only tables read and found to hold make the movie whole: one whose index could not be
  // read or checked is the bytes walked, damaged, and one without media data, or whose last box
  // broke, is never whole. The check still says where such a movie breaks: a movie box whose
  // size was read too large runs over the bytes behind it, which are not the movie's.
  if (verdict != FormatEnd::kCloses || st->mdats == 0 || st->lastBroken) {
    if (verdict == FormatEnd::kBroken && breakAt != 0 && breakAt < c.size) c.size = breakAt;
    return kEndNotDetected;
  }
  return kEndKnown;
}
