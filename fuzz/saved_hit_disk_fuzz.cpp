// A saved scan's hits held to the disk, both hostile: the input's first byte gives the number
// of hits (up to 15), each 18 bytes (kind, end status, LBA, size; a moov or mdat hit 16 more
// bytes of box position and size); the rest is the disk, whose sectors are read as asked. The
// check must neither crash nor read outside the disk, and must keep or drop hits consistently
// with what it counts.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/heap.h"
#include "core/filetypetable.h"
#include "deepscan/savedhitdisk.h"
#include "scanbase/hitdetail.h"
#include "scanbase/videodetail.h"

namespace {

template <typename T>
T Take(const uint8_t*& p, size_t& left) {
  T v{};
  if (left >= sizeof v) {
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    left -= sizeof v;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* p = data + 1;
  size_t left = size - 1;
  std::vector<uint8_t> disk;
  std::vector<SectorHit> hits;
  const uint32_t count = data[0] % 16;
  for (uint32_t i = 0; i < count && left >= 18; ++i) {
    SectorHit h{};
    h.kind = Take<uint8_t>(p, left);
    h.endStatus = Take<uint8_t>(p, left);
    // LBAs near the disk, sizes of any length: the check's own arithmetic is what is tried.
    h.lba = Take<uint64_t>(p, left) % 64;
    h.size = Take<uint64_t>(p, left);
    if (h.kind == kKindMp4Moov) {
      auto* info = static_cast<MoovInfo*>(AllocMem(sizeof(MoovInfo), 1));
      std::memset(static_cast<void*>(info), 0, sizeof *info);
      info->position = Take<uint64_t>(p, left) % (64 * 512);
      info->boxSize = Take<uint32_t>(p, left);
      h.detail = info;
    } else if (h.kind == kKindMp4Mdat) {
      auto* info = static_cast<MdatInfo*>(AllocMem(sizeof(MdatInfo), 1));
      info->position = Take<uint64_t>(p, left) % (64 * 512);
      info->size = Take<uint64_t>(p, left);
      h.detail = info;
    }
    hits.push_back(h);
  }
  disk.assign(p, p + left);
  disk.resize((disk.size() / 512 + 1) * 512, 0);
  const uint64_t sectors = disk.size() / 512;
  const SectorSource read = [&](uint8_t* dst, uint64_t lba, uint32_t n) {
    if (lba > sectors || n > sectors - lba) abort();  // the check reads inside its input end only
    std::memcpy(dst, disk.data() + lba * 512, size_t(n) * 512);
    return true;
  };
  const size_t before = hits.size();
  const SavedHitDiskCheck check = CheckSavedHitsOnDisk(hits, read, sectors);
  if (check.Mismatched() + check.unreadable + check.unchecked > check.checked) abort();
  if (hits.size() + check.startGone != before) abort();
  for (SectorHit& h : hits) FreeSectorInfo(h);
  return 0;
}
