#include "deepscan/fsrecognize.h"

#include <cstring>
#include <vector>

#include "app/settings.h"
#include "base/lereader.h"
#include "parsefilesystem/exfat/exfatvolume.h"
#include "parsefilesystem/parsefat/fatformat.h"
#include "parsefilesystem/parsefat/fatsectorcheck.h"
#include "parsefilesystem/parsefat/fatvalidate.h"
#include "parsefilesystem/parsefat/fatvolume.h"
#include "parsefilesystem/parsentfs/mftrun.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"
#include "platform/wintime.h"

namespace {


std::atomic<NtfsBootHitCheck>& NtfsHitCheck() {
  static std::atomic<NtfsBootHitCheck>& c = *new std::atomic<NtfsBootHitCheck>(nullptr);
  return c;
}

bool IsNtfsRow(const uint8_t* s) { return IsNtfsBootSector(s); }

const FsProbeRow kRows[] = {
    {"NTFS", kVolTypeNtfs, &IsNtfsRow},
    {"FAT16", kVolTypeFat16, &IsFat16BootSector},
    {"FAT32", kVolTypeFat32, &IsFat32BootSector},
    {"exFAT", kVolTypeExfat, &IsExfatBootSector},
};

// Until the NTFS scan validator is linked: the sector at lba is an NTFS boot sector of the same
// size, and the first MFT record it names (from lba) starts with "FILE".
// The records where the boot sector puts the MFT must be that MFT's: a stray copy of a boot
// sector, or one whose volume was formatted over, names records of other numbers or none.
bool DefaultNtfsHit(DiskReader& reader, const uint8_t* boot, uint64_t lba) {
  return MftStartHoldsOwnRecords(reader, boot, lba);
}

// The checksum of an exFAT boot region (main at 0, backup at 12 of the volume's own sectors, of
// the size its boot sector states): over its first 11 sectors, without the volume-flags and
// percent-in-use bytes, held by every word of its twelfth.
bool ExfatBootRegionHolds(DiskReader& reader, uint64_t regionLba, uint32_t sectorBytes) {
  const uint32_t scale = sectorBytes / 512;
  std::vector<uint8_t> region(size_t(12) * sectorBytes, 0);
  if (!reader.ReadSectors(region.data(), regionLba, 12 * scale)) return false;
  // The region's own first sector says how large its sectors are.
  if (!IsExfatBootSector(region.data()) || BootSectorBytes(region.data()) != sectorBytes) return false;
  uint32_t check = 0;
  for (size_t i = 0; i < size_t(11) * sectorBytes; ++i) {
    if (i == 106 || i == 107 || i == 112) continue;
    check = ((check & 1) ? 0x80000000u : 0u) + (check >> 1) + region[i];
  }
  LeReader words(region);
  for (size_t w = size_t(11) * sectorBytes; words.Has(w, 4); w += 4)
    if (words.U32(w) != check) return false;
  return true;
}

// Whether an exFAT boot region at firstLba describes the volume as it lies on the disk: its
// checksum holds, and the root folder and the FAT it names are there. A region rewritten with
// a matching checksum but a wrong root cluster or FAT place is told only by the latter.
bool ExfatRegionProves(DiskReader& reader, const uint8_t* boot, uint64_t regionLba, uint64_t firstLba) {
  return ExfatBootRegionHolds(reader, regionLba, BootSectorBytes(boot)) &&
         ValidateExfatBootHit(reader, boot, firstLba);
}

// Whether a FAT32 table of this media byte begins at lba.
bool Fat32TableBeginsAt(DiskReader& reader, uint64_t lba, uint8_t media) {
  uint8_t s[512] = {};
  return reader.ReadSectors(s, lba, 1) && BeginsFat32Table(s, media);
}

// Whether a FAT32 boot sector describes the volume at firstLba as it lies on the disk: its own
// fields agree (FatBootFieldsHold), every table copy begins where it puts it, and its root
// folder's first sector holds directory entries. A FAT size or reserved count that is wrong
// but still fits the volume, or a root cluster inside it that is no folder, is told only here.
bool Fat32LayoutHolds(DiskReader& reader, const uint8_t* boot, uint64_t firstLba) {
  if (!FatBootFieldsHold(boot)) return false;
  LeReader b(boot, 512);
  // In 512-byte LBAs: the boot sector counts its volume's own sectors.
  const uint64_t scale = BootSectorScale(boot);
  const uint64_t reserved = b.U16(0x0E) * scale, spc = b.U8(0x0D) * scale, fats = b.U8(0x10);
  const uint64_t fatSize = (b.U16(0x16) ? b.U16(0x16) : b.U32(0x24)) * scale;
  const uint64_t rootCluster = b.U32(0x2C) & 0x0FFFFFFF;
  if (rootCluster < 2) return false;
  for (uint64_t k = 0; k < fats; ++k)
    if (!Fat32TableBeginsAt(reader, firstLba + reserved + k * fatSize, b.U8(0x15))) return false;
  // No wrap: each term is at most 43 bits wide.
  const uint64_t root = firstLba + reserved + fats * fatSize + (rootCluster - 2) * spc;
  uint8_t s[512] = {};
  return reader.ReadSectors(s, root, 1) && FatDirSectorVote(s);
}

// Reads the sector rel of the volume into spare; false (spare zeroed) outside the volume or
// when it cannot be read.
bool ReadVolumeSector(DiskReader& reader, uint64_t firstLba, uint64_t sectors, uint64_t rel, uint8_t* spare) {
  std::memset(spare, 0, 512);
  return rel < sectors && reader.ReadSectors(spare, firstLba + rel, 1);
}

// The sizes a volume's sectors may have, as 512-byte LBAs per sector: the main boot sector's
// when it is given, else each size a backup may have been written with.
std::vector<uint64_t> ScalesToTry(const uint8_t* main) {
  if (main != nullptr) return {BootSectorScale(main)};
  return {1, 2, 4, 8};
}

// The backup of a volume's boot sector (exFAT sector 12, FAT32 sector 6, NTFS the sector the
// main one's size names or the volume's last), read into spare when it proves the volume at
// firstLba: its boot region's checksum, its FAT layout, its MFT. main may be null; a backup is
// taken only where its own sector size puts it.
bool ReadIntactBackup(uint32_t type, DiskReader& reader, const uint8_t* main, uint64_t firstLba, uint64_t sectors,
                      uint8_t* spare) {
  for (uint64_t scale : ScalesToTry(main)) {
    switch (type) {
      case kVolTypeExfat:
        if (ReadVolumeSector(reader, firstLba, sectors, 12 * scale, spare) && IsExfatBootSector(spare) &&
            BootSectorScale(spare) == scale && ExfatRegionProves(reader, spare, firstLba + 12 * scale, firstLba))
          return true;
        break;
      case kVolTypeFat32:
        if (ReadVolumeSector(reader, firstLba, sectors, 6 * scale, spare) && IsFat32BootSector(spare) &&
            BootSectorScale(spare) == scale && Fat32LayoutHolds(reader, spare, firstLba))
          return true;
        break;
      case kVolTypeNtfs: {
        // The backup lies at the sector the main one's size names, or, when that size is damaged
        // too (or the main one is gone), in the last sector of the partition.
        const uint64_t total = main != nullptr ? LeReader(main, 512).U64(0x28) : 0;
        const uint64_t named = total <= UINT64_MAX / scale ? total * scale : 0;
        const uint64_t last = sectors >= scale ? sectors - scale : 0;
        for (uint64_t rel : {named, last}) {
          if (rel == 0 || sectors == 0) continue;
          if (ReadVolumeSector(reader, firstLba, sectors, rel, spare) && IsNtfsBootSector(spare) &&
              BootSectorScale(spare) == scale && MftStartHoldsOwnRecords(reader, spare, firstLba))
            return true;
        }
        break;
      }
      default: return false;
    }
  }
  std::memset(spare, 0, 512);
  return false;
}

}  // namespace

const uint8_t* PreferIntactBootSector(uint32_t type, DiskReader& reader, const uint8_t* boot, uint64_t firstLba,
                                      uint64_t sectors, uint8_t* spare) {
  bool holds = true;
  switch (type) {
    // A main region whose checksum holds may still name a root cluster that holds no folder
    // (or a FAT that is not there): it gives way to a backup region that proves the volume.
    // Where both prove it and disagree nothing tells which is wrong, and the main one, the one
    // the file system keeps up to date, is kept.
    case kVolTypeExfat: holds = ExfatRegionProves(reader, boot, firstLba, firstLba); break;
    case kVolTypeFat32: holds = Fat32LayoutHolds(reader, boot, firstLba); break;
    case kVolTypeNtfs: holds = MftStartHoldsOwnRecords(reader, boot, firstLba); break;
    default: break;
  }
  return !holds && ReadIntactBackup(type, reader, boot, firstLba, sectors, spare) ? spare : boot;
}

uint32_t ReadBackupBootSector(DiskReader& reader, uint64_t firstLba, uint64_t sectors, uint8_t* sector) {
  uint8_t spare[512];
  for (uint32_t type : {kVolTypeNtfs, kVolTypeFat32, kVolTypeExfat}) {
    if (!ReadIntactBackup(type, reader, nullptr, firstLba, sectors, spare)) continue;
    std::memcpy(sector, spare, sizeof spare);
    return type;
  }
  return kVolTypeNone;
}

bool HasBootSignature(const uint8_t* s) { return s[510] == 0x55 && s[511] == 0xAA; }

bool IsExfatBootSector(const uint8_t* s) {
  if (!HasBootSignature(s)) return false;
  if (s[0] != 0xEB && s[2] != 0x90) return false;
  // Sectors of 512 to 4096 bytes, clusters of at most 32 MiB.
  return std::memcmp(s + 3, "EXFAT", 5) == 0 && s[0x6C] >= 9 && s[0x6C] <= 12 && s[0x6C] + s[0x6D] <= 25;
}

bool IsBitLockerBootSector(const uint8_t* s) { return HasBootSignature(s) && std::memcmp(s + 3, "-FVE-FS-", 8) == 0; }

void SetNtfsBootHitCheck(NtfsBootHitCheck check) { NtfsHitCheck().store(check); }

const FsProbeRow* FsProbeTable(uint32_t* rows) {
  *rows = uint32_t(sizeof kRows / sizeof kRows[0]);
  return kRows;
}

uint32_t ProbeBootSector(const uint8_t* sector) {
  for (const FsProbeRow& r : kRows)
    if (r.probe(sector)) return r.type;
  return kVolTypeNone;
}

const char16_t* FsNameOfType(uint32_t type) {
  switch (type) {
    case kVolTypeNtfs: return u"NTFS";
    case kVolTypeFat16: return u"FAT16";
    case kVolTypeFat32: return u"FAT32";
    case kVolTypeExfat: return u"exFAT";
    default: return u"";
  }
}

bool DetectVolumeFileSystem(DiskReader& reader, VolumeContext& vol, uint32_t* type) {
  *type = kVolTypeNone;
  uint8_t s[512] = {};
  const uint64_t base = vol.firstLba;
  // How many sectors of the volume the reader can reach.
  auto readable = [&](uint64_t rel) { return reader.lastLba >= 0 && base + rel <= uint64_t(reader.lastLba) && rel < vol.sectorCount; };
  bool ok = readable(1) && reader.ReadSectors(s, base, 1);
  if (ok) *type = ProbeBootSector(s);
  // The backups lie at places counted in the volume's own sectors, whose size only they can
  // tell now: each place is tried for each size, and a backup counts only where its own size
  // puts it. A volume of no sectors has no last sector to try.
  constexpr uint64_t kScales[] = {1, 2, 4, 8};
  auto backupAt = [&](uint64_t rel, uint64_t scale) {
    std::memset(s, 0, sizeof s);
    return readable(rel) && reader.ReadSectors(s, base + rel, 1) && BootSectorScale(s) == scale;
  };
  for (uint64_t k : kScales)
    if (*type == kVolTypeNone && vol.sectorCount >= k && backupAt(vol.sectorCount - k, k) && IsNtfsBootSector(s))
      *type = kVolTypeNtfs;
  for (uint64_t k : kScales) {
    if (*type != kVolTypeNone || !backupAt(6 * k, k)) continue;
    if (IsFat16BootSector(s)) *type = kVolTypeFat16;
    if (IsFat32BootSector(s)) *type = kVolTypeFat32;
  }
  for (uint64_t k : kScales)
    if (*type == kVolTypeNone && backupAt(12 * k, k) && IsExfatBootSector(s)) *type = kVolTypeExfat;
  if (*type == kVolTypeNone) return false;
  uint8_t spare[512];
  std::memcpy(vol.bootSector, PreferIntactBootSector(*type, reader, s, base, vol.sectorCount, spare), sizeof s);
  return true;
}

bool SetupVolumeOfType(uint32_t type, const VolumeContext& source, DiskReader& reader, const uint8_t* boot,
                       uint64_t firstLba, uint64_t sectors, VolumeContext& out) {
  uint8_t spare[512];
  boot = PreferIntactBootSector(type, reader, boot, firstLba, sectors, spare);
  switch (type) {
    case kVolTypeNtfs: return SetupNtfsVolume(source, reader, boot, firstLba, sectors, out);
    case kVolTypeFat16:
    case kVolTypeFat32: return SetupFatVolume(source, reader, boot, firstLba, sectors, out);
    case kVolTypeExfat: return SetupExfatVolume(source, reader, boot, firstLba, sectors, out);
    default: return false;
  }
}

bool ReadVolumeLabelOfType(uint32_t type, DiskReader& reader, VolumeContext& vol) {
  switch (type) {
    case kVolTypeNtfs: return ReadNtfsVolumeLabel(reader, vol);
    case kVolTypeFat16:
    case kVolTypeFat32: return ReadFatVolumeLabel(reader, vol);
    case kVolTypeExfat: return ReadExfatVolumeLabel(reader, vol);
    default: return false;
  }
}

bool ValidateNtfsBootHit(DiskReader& reader, const uint8_t* boot, uint64_t lba) {
  NtfsBootHitCheck f = NtfsHitCheck().load();
  return f ? f(reader, boot, lba) : DefaultNtfsHit(reader, boot, lba);
}

int ParseVolumeFileSystem(FsStopWord* runState, VolumeContext& vol, bool freeSpaceFolders) {
  if (GetSoftCfg(u"ParseFileSys") != CString(u"1")) return 0;
  // Every file's times are turned into local time: the zone's offsets are looked up once a day.
  ZoneOffsetMemo zoneMemo;
  switch (vol.type) {
    case kVolTypeNtfs: return ParseNtfsVolume(runState, vol) ? 1 : 0;
    case kVolTypeFat16:
    case kVolTypeFat32: return ParseFatVolume(runState, vol, freeSpaceFolders) ? 1 : 0;
    case kVolTypeExfat: return ParseExfatVolume(runState, vol) ? 1 : 0;
    default: return 0;
  }
}
