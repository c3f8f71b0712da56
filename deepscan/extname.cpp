#include "deepscan/extname.h"

#include <string_view>

#include "base/lereader.h"
#include "platform/textconv.h"

namespace {

constexpr uint16_t kExtMagic = 0xEF53;
constexpr uint32_t kCompatHasJournal = 0x4;
constexpr uint32_t kIncompatJournalDevice = 0x8;
// What ext2 and ext3 know; any other feature bit is one of ext4's (extents, 64-bit, flex_bg,
// metadata checksums, huge files ...).
constexpr uint32_t kExt2Incompat = 0x2 | 0x10;        // file type in entries, meta block groups
constexpr uint32_t kExt3Incompat = kExt2Incompat | 0x4;  // needs journal recovery
constexpr uint32_t kExt23RoCompat = 0x1 | 0x2 | 0x4;  // sparse superblocks, large files, B-tree dirs

}  // namespace

bool NameExtSuperblock(std::span<const uint8_t> superblock, ExtVolumeName* out) {
  LeReader r(superblock.data(), superblock.size());
  const uint32_t inodes = r.U32(0x00), blocks = r.U32(0x04), logBlock = r.U32(0x18);
  const uint16_t magic = r.U16(0x38);
  const uint32_t revision = r.U32(0x4C);
  const uint32_t compat = r.U32(0x5C), incompat = r.U32(0x60), roCompat = r.U32(0x64);
  if (!r.Ok() || superblock.size() < kExtSuperblockBytes) return false;
  // Two bytes of magic are little proof alone: the counts and the block size (1 KiB to 64 KiB)
  // must be those of a volume too.
  if (magic != kExtMagic || inodes == 0 || blocks == 0 || logBlock > 6 || revision > 1) return false;
  // The first revision has no feature fields: it is ext2 whatever those bytes hold.
  const uint32_t c = revision == 0 ? 0 : compat, in = revision == 0 ? 0 : incompat, ro = revision == 0 ? 0 : roCompat;
  if (in & kIncompatJournalDevice) return false;
  const bool plain = (ro & ~kExt23RoCompat) == 0;
  if (!(c & kCompatHasJournal) && plain && (in & ~kExt2Incompat) == 0) out->fsName = u"ext2";
  else if ((c & kCompatHasJournal) && plain && (in & ~kExt3Incompat) == 0) out->fsName = u"ext3";
  else out->fsName = u"ext4";
  // The label: up to 16 bytes of UTF-8, padded with NULs; control characters end it.
  std::string_view name(reinterpret_cast<const char*>(superblock.data()) + 0x78, 16);
  size_t len = 0;
  while (len < name.size() && uint8_t(name[len]) >= 0x20 && name[len] != 0x7F) ++len;
  out->label = CString(Utf8ToUtf16(name.substr(0, len)));
  out->label.Trim(u" ");
  return true;
}

bool ReadExtVolumeName(DiskReader& reader, const VolumeContext& vol, ExtVolumeName* out) {
  if (vol.sectorCount < kExtSuperblockLba + kExtSuperblockBytes / 512) return false;
  uint8_t sb[kExtSuperblockBytes] = {};
  if (!reader.ReadSectors(sb, vol.firstLba + kExtSuperblockLba, kExtSuperblockBytes / 512)) return false;
  return NameExtSuperblock(sb, out);
}
