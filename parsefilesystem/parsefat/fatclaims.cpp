#include "parsefilesystem/parsefat/fatclaims.h"

#include <algorithm>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dataextents.h"
#include "core/deletedclaims.h"
#include "core/formatend.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsefat/fatextents.h"
#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatreadings.h"

namespace {

// A folder holds at most 65536 entries.
constexpr uint64_t kMaxDirBytes = uint64_t(65536) * kFatEntryBytes;

// The first cluster of a record: its field, or, for one whose field an earlier settle replaced
// with its cut runs, the cluster of its LBA.
uint64_t RecordFirstCluster(const FatGeometry& g, const FileRecord& rec) {
  if (!(rec.flags & kRecExtentList)) return rec.firstCluster;
  const uint64_t lba = rec.lba;
  if (g.sectorsPerCluster == 0 || lba < g.dataStart || (lba - g.dataStart) % g.sectorsPerCluster) return 0;
  return (lba - g.dataStart) / g.sectorsPerCluster + 2;
}

// The bytes of the folders whose entries the tie key looks up. Files of one folder are asked
// for together, so the folders read last are kept, up to a bound: a volume of many folders
// (a hostile one names a folder in every free cluster) costs no more memory than that.
class FolderBytes {
 public:
  static constexpr uint64_t kKeptBytes = uint64_t(16) << 20;

  FolderBytes(DiskReader& reader, VolumeContext& vol, const FatGeometry& g) : reader_(reader), vol_(vol), g_(g) {}

  const std::vector<uint8_t>& Of(uint32_t parent) {
    if (auto it = cache_.find(parent); it != cache_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    std::vector<uint8_t> bytes;
    Read(parent, bytes);
    while (!order_.empty() && kept_ + bytes.size() > kKeptBytes) {
      kept_ -= order_.back().second.size();
      cache_.erase(order_.back().first);
      order_.pop_back();
    }
    kept_ += bytes.size();
    order_.emplace_front(parent, std::move(bytes));
    cache_[parent] = order_.begin();
    return order_.front().second;
  }

 private:
  void Read(uint32_t parent, std::vector<uint8_t>& out) {
    DataExtentList runs;
    if (parent == kRootId && g_.type == kVolTypeFat16) {
      runs.push_back(DataExtent{0, 0, g_.rootDirLba, g_.rootDirSectors});
    } else if (parent == kRootId) {
      FileRecord root{};
      root.flags = kRecInUse | kRecDirectory;
      root.firstCluster = g_.rootCluster;
      if (!GetFatFileExtents(vol_, root, runs)) return;
    } else {
      const FileRecord* dir = GetFileRecord(vol_, parent, 0);
      if (!dir || !(dir->flags & kRecDirectory)) return;
      if (dir->flags & kRecInUse) {
        if (!GetFatFileExtents(vol_, *dir, runs)) return;
      } else {
        // A deleted folder's chain was cleared with it: its walk read its first cluster only.
        // (Its size field holds the total of the files below it, no length of its own.)
        const uint64_t lba = FatClusterLba(g_, dir->firstCluster);
        if (lba == 0) return;
        runs.push_back(DataExtent{0, 0, lba, g_.sectorsPerCluster});
      }
    }
    for (const DataExtent& e : runs) {
      const uint64_t bytes = std::min(e.sectorCount, kMaxDirBytes / kSectorBytes) * kSectorBytes;
      if (out.size() + bytes > kMaxDirBytes) break;
      const size_t at = out.size();
      out.resize(at + bytes);
      if (!reader_.ReadSectors(out.data() + at, e.startLba, uint32_t(bytes / kSectorBytes))) {
        out.resize(at);
        break;
      }
    }
  }

  DiskReader& reader_;
  VolumeContext& vol_;
  const FatGeometry& g_;
  using Entry = std::pair<uint32_t, std::vector<uint8_t>>;
  std::list<Entry> order_;  // most recently asked first
  std::unordered_map<uint32_t, std::list<Entry>::iterator> cache_;
  uint64_t kept_ = 0;
};

// The creation time's 10 ms count (0 to 199) of the record's short entry in its folder: the
// entry whose deletion mark, first cluster, size and times are the record's. 0 when none is.
uint8_t CreationTenMs(FolderBytes& folders, const FatGeometry& g, const FileRecord& rec) {
  const std::vector<uint8_t>& dir = folders.Of(rec.parent);
  const uint64_t first = RecordFirstCluster(g, rec);
  const bool deleted = !(rec.flags & kRecInUse);
  for (size_t at = 0; at + kFatEntryBytes <= dir.size(); at += kFatEntryBytes) {
    const uint8_t* e = dir.data() + at;
    if (e[0] == 0) break;
    if (FatEntryAttr(e) == kFatAttrLongName || (e[0] == kFatDeletedByte) != deleted) continue;
    LeReader r = FatEntry(e);
    // The high half of a deleted FAT32 entry's first cluster may have been wiped: the low one
    // and the rest tell the entry.
    if (r.U16(26) != (first & 0xFFFF) || FatEntrySize(e) != rec.size ||
        FatPackedTime(r.U16(16), r.U16(14)) != rec.ctime || FatPackedTime(r.U16(24), r.U16(22)) != rec.mtime)
      continue;
    const uint8_t tenMs = r.U8(13);
    return tenMs < 200 ? tenMs : 0;
  }
  return 0;
}

}  // namespace

void SettleFatDeletedClaims(DiskReader& reader, VolumeContext& vol) {
  const FatGeometry g = ReadFatGeometry(vol);
  if (g.sectorsPerCluster == 0) return;
  // Files whose walk runs into files deleted since are read along the other ways first.
  FatReadings readings;
  ResolveFatReadings(reader, vol, readings);
  DeletedClaimRules rules;
  // A table loaded only in part says nothing of the clusters past it: they count as free, as
  // the deleted files' runs take them.
  if (vol.fatBuffer && vol.fatBufferSize != 0) {
    rules.freeSectors = [&](uint64_t lba, uint64_t count) -> uint64_t {
      if (lba < g.dataStart) return 0;
      const uint64_t spc = g.sectorsPerCluster;
      uint64_t pos = lba;
      for (const uint64_t end = lba + count; pos < end;) {
        const uint64_t cluster = (pos - g.dataStart) / spc + 2;
        if (!IsFatClusterInRange(g, cluster) || FatLookup(vol, cluster) != 0) break;
        pos = g.dataStart + (cluster - 1) * spc;
      }
      return std::min(pos - lba, count);
    };
    // A deleted file whose first cluster is in use again wrote the free clusters after it all
    // the same. Without a table no walk says where a file went on.
    rules.claimReach = [&](uint32_t, const FileRecord& rec, DataExtentList& reach) {
      return GetFatDeletedReach(vol, RecordFirstCluster(g, rec), rec.size, reach);
    };
  }
  rules.readsWhole = [&](uint32_t id, const FileRecord& rec, const DataExtentList& runs) {
    if (readings.confirmed.count(id)) return true;
    return CheckExtentsFormatEnd(reader, runs, rec.size) == FormatEnd::kCloses;
  };
  // Entries written in one two-second step: the creation time's 10 ms count orders them.
  FolderBytes folders(reader, vol, g);
  rules.tieKey = [&](uint32_t, const FileRecord& rec) {
    const uint32_t created = rec.ctime;
    const uint64_t fine = uint64_t(created) << 8 | CreationTenMs(folders, g, rec);
    return ClaimTieKey{0, fine, created != 0 ? fine : 0};
  };
  rules.headForeign = [&](uint32_t, const FileRecord& rec, const DataExtentList& runs) {
    return ExtentsHeadDeniesName(reader, runs, rec.size, rec.name);
  };
  SettleDeletedClaims(vol, rules);
}
