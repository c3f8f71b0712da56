/*
 * Settles the claims of an exFAT volume's deleted files by building a DeletedClaimRules from the
 * volume's geometry, its allocation bitmap and the guesses for chain-less deleted files, then
 * handing it to SettleDeletedClaims. ExfatPresentFreeSectors builds the same bitmap rule for a
 * parsed volume and wraps it in FreeOutsideSpan over that volume's sectors.
 */
#include "parsefilesystem/exfat/exfatclaims.h"

#include <algorithm>
#include <functional>

#include "core/deletedclaims.h"
#include "core/formatend.h"
#include "parsefilesystem/exfat/exfatguess.h"
#include "parsefilesystem/exfat/exfatvolume.h"

void SettleExfatDeletedClaims(DiskReader& reader, VolumeContext& vol) {
  ExfatGeometry geo;
  if (!ReadExfatGeometry(vol, geo)) return;
  ExfatGuesses guesses;
  ResolveExfatGuesses(reader, vol, guesses);
  const uint64_t heap = geo.firstLba + geo.heapOffset;
  DeletedClaimRules rules;
  // A cluster past the loaded bitmap counts as in use, as every reader of the bitmap takes it.
  if (vol.bitmapBuffer && vol.bitmapBufferSize != 0)
    rules.freeSectors = [&](uint64_t lba, uint64_t count) -> uint64_t {
      // Counts leading free sectors cluster by cluster. With 8 sectors per cluster, heap 1000, lba
      // 1004 and count 20, three free clusters move pos to 1008, 1016, then 1024, and the result
      // is 20; the min clips any overshoot of the last cluster.
      if (lba < heap) return 0;
      uint64_t pos = lba;
      for (const uint64_t end = lba + count; pos < end;) {
        const uint64_t bit = (pos - heap) >> geo.shift;
        if (bit >= geo.clusterCount || bit / 8 >= vol.bitmapBufferSize || ((vol.bitmapBuffer[bit / 8] >> (bit % 8)) & 1))
          break;
        pos = heap + ((bit + 1) << geo.shift);
      }
      return std::min(pos - lba, count);
    };
  else
    rules.liveHold = true;
  // A confirmed guess reads whole; a guess with a certain or unsure limit never does; any other
  // file is judged by its own format end.
  rules.readsWhole = [&](uint32_t id, const FileRecord& rec, const DataExtentList& runs) {
    if (guesses.confirmed.count(id)) return true;
    if (guesses.certainSectors.count(id) || guesses.unsure.count(id)) return false;
    return CheckExtentsFormatEnd(reader, runs, rec.size) == FormatEnd::kCloses;
  };
  rules.certainSectors = [&](uint32_t id, const FileRecord&) {
    // UINT64_MAX means no limit; with both a certain and an unsure entry, the smaller one holds.
    uint64_t certain = UINT64_MAX;
    if (auto it = guesses.certainSectors.find(id); it != guesses.certainSectors.end()) certain = it->second;
    if (auto it = guesses.unsure.find(id); it != guesses.unsure.end()) certain = std::min(certain, it->second);
    return certain;
  };
  rules.headForeign = [&](uint32_t, const FileRecord& rec, const DataExtentList& runs) {
    return ExtentsHeadDeniesName(reader, runs, rec.size, rec.name);
  };
  SettleDeletedClaims(vol, rules);
}

std::function<uint64_t(uint64_t, uint64_t)> ExfatPresentFreeSectors(const VolumeContext& present) {
  ExfatGeometry geo;
  const uint64_t sectors = present.sectorCount;
  if (!present.bitmapBuffer || present.bitmapBufferSize == 0 || sectors == 0 || sectors == kUnknownSectorCount ||
      !ReadExfatGeometry(present, geo))
    return {};
  // The returned function keeps a pointer to present, which must outlive it.
  const VolumeContext* vol = &present;
  return FreeOutsideSpan(present.firstLba, sectors, [vol, geo](uint64_t lba, uint64_t count) -> uint64_t {
    const uint64_t heap = geo.firstLba + geo.heapOffset;
    if (lba < heap) return 0;
    uint64_t pos = lba;
    for (const uint64_t end = lba + count; pos < end;) {
      const uint64_t bit = (pos - heap) >> geo.shift;
      // Past the cluster heap the volume keeps nothing; past the loaded bitmap is in use.
      if (bit >= geo.clusterCount) return count;
      if (bit / 8 >= vol->bitmapBufferSize || ((vol->bitmapBuffer[bit / 8] >> (bit % 8)) & 1)) break;
      pos = heap + ((bit + 1) << geo.shift);
    }
    return std::min(pos - lba, count);
  });
}
