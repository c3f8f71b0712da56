// One MFT record as the volume walk meets it: the update-sequence repair, the attribute walk
// into a FileRecord, its run list turned into sectors, and the resident-data read the preview
// and copy-out use, with the record lying at LBA 0 of an image. An input of 4096 bytes or more
// is a record of a volume of 4096-byte sectors.
#include <cstddef>
#include <cstdint>

#include "core/dataextents.h"
#include "core/filetree.h"
#include "fuzz/fuzzimage.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzEngineInit();
  FuzzResetScanState();
  const uint32_t bytes = size >= kMaxMftRecordBytes ? kMaxMftRecordBytes : kMftRecordBytes;
  std::vector<uint8_t> record = FuzzFixedBytes(data, size, bytes);
  const MftRecordBuffer r = MftRecordAt(record.data(), bytes);
  (void)CheckMftRecord(r);
  RepairMftRecord(r);

  VolumeContext vol;
  vol.type = kVolTypeNtfs;
  vol.bootSector[0x0D] = 8;
  vol.firstLba = 2048;
  vol.sectorCount = 1u << 20;
  FileRecord rec;
  if (ParseMftRecord(vol, r, rec)) {
    DataExtentList runs;
    if (rec.blob && !(rec.flags & (kRecAttrList | kRecAttrListOnDisk)))
      DataRunsToSectors(vol, std::span<const uint8_t>(rec.blob, rec.blobLength), runs);
    FreeFileRecord(rec);
  }
  for (uint32_t type : {kAttrStandardInfo, kAttrList, kAttrFileName, kAttrVolumeName, kAttrData}) {
    const int32_t at = FindAttributeOffset(r, type);
    uint32_t off = 0, len = 0;
    (void)GetResidentValue(r, at, off, len);
    (void)GetRunList(r, at, off, len);
  }

  FuzzLoadFlatImage(data, size < bytes ? size : bytes);
  DiskReader reader;
  if (FuzzOpenImage(reader)) {
    uint8_t value[kMaxMftRecordBytes];
    (void)ReadResidentData(reader, 0, 0, value, sizeof value);
    (void)ReadResidentData(reader, 0, 100, value, 8);
  }
  return 0;
}
