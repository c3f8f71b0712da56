// The lowest NTFS layer: one MFT record read and repaired, its attributes walked,
// run lists (mapping pairs) decoded into cluster runs and then into absolute sectors, and the
// $DATA runs of files whose attribute list spreads them over extension records joined into
// one explicit extent list kept in the file's record.
//
// Records come from the disk and are hostile: every offset and length is checked against the
// bytes of the record and against the attribute that holds it before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/dataextent.h"

#include "core/diskreader.h"
#include "core/filerecord.h"
#include "core/volumecontext.h"

// A volume's records are as large as its boot sector says: 1024 bytes where its sectors are 512
// bytes, 4096 where they are 4096 bytes (its update sequence still protects every 512 bytes).
constexpr uint32_t kMftRecordBytes = 1024;
constexpr uint32_t kMftRecordSectors = 2;
constexpr uint32_t kMaxMftRecordBytes = 4096;
// Records 0 to 15 belong to the system files, under the same numbers on every volume.
constexpr uint32_t kFirstUserMftRecord = 16;
// One MFT record in memory, with its size: no parser reads past it.
using MftRecordView = std::span<const uint8_t>;
using MftRecordBuffer = std::span<uint8_t>;
// The record at a pointer the caller knows to hold bytes (its own buffer).
inline MftRecordView MftRecordAt(const uint8_t* p, uint32_t bytes = kMftRecordBytes) { return MftRecordView(p, bytes); }
inline MftRecordBuffer MftRecordAt(uint8_t* p, uint32_t bytes = kMftRecordBytes) { return MftRecordBuffer(p, bytes); }
// The record size a boot sector names at 0x40 (a count of clusters, or 2^-n bytes when the
// byte is negative): 1024, 2048 or 4096; 0 for any other size.
uint32_t NtfsBootRecordBytes(const uint8_t* boot);
// A volume's record size: its boot sector's, or 1024 where the copy names none (a rebuilt
// volume's), and its record size in 512-byte LBAs.
uint32_t NtfsRecordBytes(const VolumeContext& vol);
inline uint32_t NtfsRecordSectors(const VolumeContext& vol) { return NtfsRecordBytes(vol) / kSectorBytes; }
// The boot sector's total sectors in 512-byte LBAs (0 for a count that does not fit).
uint64_t NtfsBootTotalLbas(const uint8_t* boot);
// The delta of a sparse run; its extent is a hole (kHoleLbaBase).
constexpr int64_t kSparseRunMark = 0x1000000000000;
// A run that moves the LCN by more than this cannot be real (no volume has 2^48 clusters).
constexpr int64_t kMaxRunDelta = 0x1000000000000;

enum NtfsAttrType : uint32_t {
  kAttrStandardInfo = 0x10,
  kAttrList = 0x20,
  kAttrFileName = 0x30,
  kAttrVolumeName = 0x60,
  kAttrData = 0x80,
  kAttrIndexAllocation = 0xA0,
};


struct DataRunNode {
  int64_t delta;
  uint32_t clusters;
  DataRunNode* next;
};

// The update-sequence repair: the words from 0x32 on go to the tails of the record's 512-byte
// strides, one each. Always done, before any check, also on a record that failed to read or is
// not "FILE".
void RepairMftRecord(MftRecordBuffer record);
bool HasFileMagic(MftRecordView record);

// What a record as read from the disk, before its repair, is to a walk.
enum class MftRecordCheck {
  kEmpty,    // never written: no signature at all
  kOk,       // "FILE", its update sequence where a record of its size has it, its stride tails intact
  kCorrupt,  // another signature ("BAAD", damage), an impossible header, or a torn write: a
             // sector tail that does not carry the update sequence number
};
[[nodiscard]] MftRecordCheck CheckMftRecord(MftRecordView record);

// The change journal, "$Extend/$UsnJrnl", has no unnamed data: its records are in the stream
// "$J". True when the attribute whose bytes are given is named "$J" (its name inside them).
constexpr char16_t kUsnJournalName[] = u"$UsnJrnl";
bool IsJournalStreamName(std::span<const uint8_t> attr);

// Offset in the record of the first attribute of the type at or after position from (0: the
// first attribute), or -1. Every attribute passed over lies wholly inside the record.
int32_t FindAttributeOffset(MftRecordView record, uint32_t type, uint32_t from = 0);
// The resident value of the attribute at offset: its position in the record and its length,
// both inside the attribute and the record. False for a non-resident or damaged attribute.
bool GetResidentValue(MftRecordView record, int32_t attrOffset, uint32_t& valueOffset, uint32_t& valueLength);
// The run list of the non-resident attribute at offset, inside the attribute and the record.
bool GetRunList(MftRecordView record, int32_t attrOffset, uint32_t& runOffset, uint32_t& runLength);

// Bytes past the end of the list read as zeros: the last run is never read beyond the list.
DataRunNode* DecodeMappingPairs(std::span<const uint8_t> runs);
void FreeDataRunNodes(DataRunNode* head);
// False (out untouched) for an empty list, or when it decodes to no run.
bool DecodeDataRuns(std::span<const uint8_t> runs, DataExtentList& out);
// Runs in absolute sectors: a sparse run becomes a hole; a run whose LCN leaves the volume (or
// goes below 0) or that overlaps an earlier run of the list becomes unreadable. Either keeps
// the offsets of the runs after it.
bool DataRunsToSectors(const VolumeContext& vol, std::span<const uint8_t> runs, DataExtentList& out);
// The same for clusters of spc sectors (an earlier volume's, at the same start), not the volume's.
bool DataRunsToSectors(const VolumeContext& vol, std::span<const uint8_t> runs, uint64_t spc, DataExtentList& out);
// The cluster size, in 512-byte LBAs, that allocated bytes over clusters (VCN 0 to the last
// VCN) say: 0 where that is no sound size (a power of two from 512 bytes to 2 MiB).
uint64_t SectorsPerClusterOf(uint64_t allocated, uint64_t clusters);
// The cluster size, in 512-byte LBAs, that the volume which wrote the non-resident attribute at
// attrOffset used: its allocated bytes over the clusters from VCN 0 to its last VCN, which its
// runs must map exactly. 0 where the header says no sound size. A record of an earlier volume
// formatted over keeps runs in that volume's clusters.
uint64_t WrittenSectorsPerCluster(MftRecordView record, int32_t attrOffset, std::span<const uint8_t> runs);
// Marks every run that shares sectors with an earlier run of the list unreadable: one file's
// data never lies twice in one place.
void MarkOverlappingRuns(DataExtentList& runs);
// In 512-byte LBAs: the boot sector's count of the volume's own sectors, scaled.
uint32_t VolumeSectorsPerCluster(const VolumeContext& vol);

// The runs of the $MFT from its own record at lba (record 0, or its mirror's copy, of the
// volume's record size), joined through its attribute list when the MFT has grown past one
// record's runs. With records, also how many records the MFT holds: its initialized length
// over the record size. Its runs may reach further (clusters kept for its growth, or those of
// an earlier MFT of a volume formatted again), and what lies there is not part of it. 0 when
// record 0 does not say: sizes that contradict each other or its runs, or fewer records than
// the system files every volume has.
bool ReadMftDataRuns(DiskReader& reader, const VolumeContext& vol, uint64_t lba, DataExtentList& out,
                     uint64_t* records = nullptr);
// Reads and repairs the record at lba into buffer (kMaxMftRecordBytes), as large as its header
// says it is (its allocated size: 2048 or 4096, else 1024): for a record read where its
// volume's geometry is not at hand. A read that fails leaves zeros.
MftRecordBuffer ReadSelfSizedMftRecord(DiskReader& reader, uint64_t lba, uint8_t* buffer);
void StoreExtentPairs(FileRecord& rec, const DataExtentList& extents);
