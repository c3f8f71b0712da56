#include "parsefilesystem/parsentfs/ntfsclaims.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "base/heap.h"
#include "base/lereader.h"
#include "core/deletedclaims.h"
#include "core/formatend.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsentfs/ntfsattrlist.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"

namespace {

constexpr unsigned kTagClaimBitmap = 319;
constexpr uint32_t kBitmapRecord = 6;
// A rebuilt volume's size is not known: its $Bitmap is read up to this (8 TiB of 4 KiB clusters
// need 256 MiB).
constexpr uint64_t kMaxRebuiltBitmapBytes = uint64_t(512) << 20;
constexpr uint32_t kUnitClusters = 16;  // a compression unit

struct OwnedMap {
  uint8_t* bytes = nullptr;
  uint64_t size = 0;
  ~OwnedMap() {
    if (bytes) FreeMem(bytes);
  }
};

// The $Bitmap's data through the record the walk stored for it (number 6), when it is the live,
// non-resident $Bitmap and no larger than maxBytes; with cutToMax, a larger one's first maxBytes
// (the bytes for the clusters of a volume cut short that lie on the disk).
void ReadBitmapRecordData(const VolumeContext& vol, uint64_t maxBytes, OwnedMap& out, bool cutToMax = false) {
  const FileRecord* rec = GetFileRecord(vol, kBitmapRecord, 1);
  if (!rec || !rec->name) return;
  const uint16_t flags = rec->flags;
  // Copied out first: the record is packed, and std::min binds references to its field.
  const uint64_t recSize = rec->size;
  const uint64_t size = cutToMax ? std::min(recSize, maxBytes) : recSize;
  if (std::u16string_view(rec->name) != u"$Bitmap" || !(flags & kRecInUse) || (flags & (kRecResident | kRecDamaged)) ||
      size == 0 || size > maxBytes || size > UINT32_MAX)
    return;
  auto* map = static_cast<uint8_t*>(AllocMem(size, kTagClaimBitmap));
  std::fill(map, map + size, uint8_t(0xFF));  // what cannot be read counts as in use
  if (!ReadNtfsFileData(nullptr, vol, *rec, uint32_t(size), map)) {
    FreeMem(map);
    return;
  }
  ClearBitsPastLastCluster(vol, map, size);
  out.bytes = map;
  out.size = size;
}

// The creation or modification time, whichever is later, the creation alone, the driver's own
// stamps (last change, earliest creation) and the log sequence number of a deleted file's
// record, read through the MFT's runs. Nothing for a file
// whose record now holds another file or is not this file's (a file known from the journals).
// An earlier volume's file (a quick format left its record past the new MFT) is read where its
// record was found: its number is not where the MFT's runs put it, and its in-use flag is the
// earlier volume's; its log sequence number counted another log's writes and orders nothing here.
ClaimTieKey RecordTieKey(DiskReader& reader, const DataExtentList& mft, uint32_t recordBytes, uint32_t id,
                         const FileRecord& rec, const MftWalkNotes* notes) {
  ClaimTieKey key;
  if (rec.flags & kRecFromJournal) return key;
  std::array<uint8_t, kMaxMftRecordBytes> bytes{};
  const MftRecordBuffer record = MftRecordAt(bytes.data(), recordBytes);
  const auto place = notes ? notes->earlierPlaces.find(id) : std::unordered_map<uint32_t, uint64_t>::const_iterator{};
  const bool earlier = notes && place != notes->earlierPlaces.end();
  if (earlier) {
    if (!reader.ReadSectors(record.data(), place->second, recordBytes / kSectorBytes)) return key;
    RepairMftRecord(record);
    if (!HasFileMagic(record)) return key;
  } else {
    if (!ReadMftRecordByNumber(reader, mft, id, record)) return key;
    if (LeReader(record).U16(0x16) & 1) return key;  // in use again: another file's
  }
  LeReader header(record);
  if (!earlier) key.sequence = header.U64(8);
  uint32_t at = 0, length = 0;
  if (GetResidentValue(record, FindAttributeOffset(record, kAttrStandardInfo), at, length) && length >= 16) {
    LeReader times(std::span<const uint8_t>(record).subspan(at, length));
    key.fine = std::max(times.U64(0), times.U64(8));
    key.created = times.U64(0);
    // The record's last change and its creations are the driver's own: a copy or a touch sets
    // the modification time, never these. The earliest creation the record holds is taken (a
    // tool may set the standard one, the name's stay as the driver wrote them).
    if (length >= 24) {
      key.changed = times.U64(16);
      key.born = times.U64(0);
    }
  }
  // A record holds a few names (long and short): bounded by what fits in it.
  for (int32_t name = FindAttributeOffset(record, kAttrFileName); name >= 0 && key.changed != 0;
       name = FindAttributeOffset(record, kAttrFileName, uint32_t(name) + 16)) {
    if (!GetResidentValue(record, name, at, length) || length < 16) continue;
    const uint64_t created = LeReader(std::span<const uint8_t>(record).subspan(at, length)).U64(8);
    if (created != 0 && (key.born == 0 || created < key.born)) key.born = created;
  }
  return key;
}

// Deleted files are judged by their own bytes first: runs that close their format at their size,
// a first sector their name's format never begins with. A compressed file's runs hold
// compression units, not its bytes: they say nothing of its format.
void JudgeByBytes(DiskReader& reader, DeletedClaimRules& rules) {
  rules.readsWhole = [&reader](uint32_t, const FileRecord& rec, const DataExtentList& runs) {
    return !(rec.flags & kRecCompressed) && CheckExtentsFormatEnd(reader, runs, rec.size) == FormatEnd::kCloses;
  };
  rules.headForeign = [&reader](uint32_t, const FileRecord& rec, const DataExtentList& runs) {
    return !(rec.flags & kRecCompressed) && ExtentsHeadDeniesName(reader, runs, rec.size, rec.name);
  };
}

uint64_t UnitSectors(const VolumeContext& vol) { return uint64_t(VolumeSectorsPerCluster(vol)) * kUnitClusters; }

// The sectors the boot sector gives the volume, within what it was found to span; 0 where it gives
// none (a rebuilt volume).
uint64_t BootVolumeSectors(const VolumeContext& vol) {
  const uint64_t total = NtfsBootTotalLbas(vol.bootSector);
  const bool sized = vol.sectorCount != 0 && vol.sectorCount != kUnknownSectorCount;
  return sized ? std::min(total, vol.sectorCount) : total;
}

}  // namespace

uint64_t NtfsFreeSectors(const uint8_t* map, uint64_t mapBytes, uint64_t firstLba, uint64_t sectorsPerCluster,
                         uint64_t lba, uint64_t count, uint64_t volumeSectors) {
  if (!map || sectorsPerCluster == 0 || lba < firstLba || count > UINT64_MAX - lba) return 0;
  if (volumeSectors > UINT64_MAX - firstLba) volumeSectors = 0;
  const uint64_t clusters = volumeSectors ? volumeSectors / sectorsPerCluster : UINT64_MAX;
  const uint64_t volumeEnd = firstLba + volumeSectors;
  const uint64_t end = lba + count;
  uint64_t pos = lba;
  while (pos < end) {
    const uint64_t cluster = (pos - firstLba) / sectorsPerCluster;
    if (cluster >= clusters) {
      if (pos < volumeEnd) pos = std::min(end, volumeEnd);
      break;
    }
    if (cluster / 8 >= mapBytes) break;
    const uint8_t bits = map[cluster / 8];
    // A byte of free clusters is passed over whole.
    const uint64_t step = bits == 0 && cluster % 8 == 0 ? 8 : 1;
    if (step == 1 && ((bits >> (cluster % 8)) & 1)) break;
    pos = firstLba + (cluster + step) * sectorsPerCluster;
  }
  return std::min(pos, end) - lba;
}

void ClearBitsPastLastCluster(const VolumeContext& vol, uint8_t* map, uint64_t mapBytes) {
  const uint64_t spc = VolumeSectorsPerCluster(vol);
  const uint64_t total = NtfsBootTotalLbas(vol.bootSector);
  // A volume whose boot sector gives no size (a rebuilt one) says nothing of where it ends.
  if (!map || spc == 0 || total == 0) return;
  const uint64_t clusters = total / spc;
  if (clusters / 8 >= mapBytes) return;
  if (clusters % 8) map[clusters / 8] &= uint8_t((1u << (clusters % 8)) - 1);
  const uint64_t whole = (clusters + 7) / 8;
  if (whole < mapBytes) std::fill(map + whole, map + mapBytes, uint8_t(0));
}

void SettleNtfsDeletedClaims(DiskReader& reader, VolumeContext& vol, const MftWalkNotes* notes) {
  const uint64_t spc = VolumeSectorsPerCluster(vol);
  if (spc == 0) return;
  OwnedMap map;
  const bool sized = vol.sectorCount != 0 && vol.sectorCount != kUnknownSectorCount;
  if (sized) ReadBitmapRecordData(vol, (vol.sectorCount / spc + 7) / 8 + 8, map, true);
  DataExtentList mft;
  for (uint32_t i = 0; vol.mftExtents && i < vol.mftExtentCount; ++i)
    mft.push_back(DataExtent{0, 0, vol.mftExtents[2 * i], vol.mftExtents[2 * i + 1]});
  DeletedClaimRules rules;
  if (map.bytes)
    rules.freeSectors = [&](uint64_t lba, uint64_t count) {
      return NtfsFreeSectors(map.bytes, map.size, vol.firstLba, spc, lba, count, BootVolumeSectors(vol));
    };
  // Without its map the volume's live files say what is held.
  rules.liveHold = !map.bytes;
  if (!mft.empty()) {
    rules.tieKey = [&](uint32_t id, const FileRecord& rec) {
      return RecordTieKey(reader, mft, NtfsRecordBytes(vol), id, rec, notes);
    };
    rules.sequenceFirst = true;
  }
  JudgeByBytes(reader, rules);
  if (notes && !notes->listSectors.empty())
    rules.ownSectors = [&](uint32_t id, const FileRecord&, DataExtentList& out) {
      const auto it = notes->listSectors.find(id);
      if (it != notes->listSectors.end()) out = it->second;
    };
  rules.compressionUnitSectors = UnitSectors(vol);
  SettleDeletedClaims(vol, rules);
}

std::function<uint64_t(uint64_t, uint64_t)> NtfsPresentFreeSectors(const VolumeContext& present) {
  const uint64_t spc = VolumeSectorsPerCluster(present);
  const uint64_t first = present.firstLba, sectors = present.sectorCount, volumeSectors = BootVolumeSectors(present);
  if (spc == 0 || sectors == 0 || sectors == kUnknownSectorCount || sectors > UINT64_MAX - first) return {};
  auto map = std::make_shared<OwnedMap>();
  ReadBitmapRecordData(present, (sectors / spc + 7) / 8 + 8, *map, true);
  if (!map->bytes) return {};
  // Only the present volume's own sectors are its: what lies before or after it is not.
  return FreeOutsideSpan(first, sectors, [map, first, spc, volumeSectors](uint64_t lba, uint64_t count) {
    return NtfsFreeSectors(map->bytes, map->size, first, spc, lba, count, volumeSectors);
  });
}

bool SettleEarlierNtfsVolume(VolumeContext& earlier, const VolumeContext& present) {
  const std::function<uint64_t(uint64_t, uint64_t)> freeSectors = NtfsPresentFreeSectors(present);
  if (!freeSectors) return false;
  CutFilesAtSectorsInUse(earlier, freeSectors, UnitSectors(earlier));
  return true;
}

void SettleRebuiltNtfsDeletedClaims(VolumeContext& vol) {
  const uint64_t spc = VolumeSectorsPerCluster(vol);
  if (spc == 0) return;
  OwnedMap map;
  ReadBitmapRecordData(vol, kMaxRebuiltBitmapBytes, map);
  DeletedClaimRules rules;
  if (map.bytes)
    rules.freeSectors = [&](uint64_t lba, uint64_t count) {
      return NtfsFreeSectors(map.bytes, map.size, vol.firstLba, spc, lba, count);
    };
  rules.liveHold = true;
  rules.compressionUnitSectors = UnitSectors(vol);
  DiskReader reader;
  if (OpenVolumeDevice(vol, reader)) JudgeByBytes(reader, rules);
  SettleDeletedClaims(vol, rules);
}
