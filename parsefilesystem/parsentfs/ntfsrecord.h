// The lowest NTFS layer: one 1024-byte MFT record read and repaired, its attributes walked,
// run lists (mapping pairs) decoded into cluster runs and then into absolute sectors, and the
// $DATA runs of files whose attribute list spreads them over extension records joined into
// one explicit extent list kept in the file's record.
//
// Records come from the disk and are hostile: every offset and length is checked against the
// 1024 bytes of the record and against the attribute that holds it before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/dataextent.h"

#include "core/diskreader.h"
#include "core/filerecord.h"
#include "core/volumecontext.h"

constexpr uint32_t kMftRecordBytes = 1024;
constexpr uint32_t kMftRecordSectors = 2;
// One MFT record in memory: the size is part of the type, so no parser takes it on trust.
using MftRecordView = std::span<const uint8_t, kMftRecordBytes>;
using MftRecordBuffer = std::span<uint8_t, kMftRecordBytes>;
// The record at a pointer the caller knows to hold kMftRecordBytes (its own buffer).
inline MftRecordView MftRecordAt(const uint8_t* p) { return MftRecordView(p, kMftRecordBytes); }
inline MftRecordBuffer MftRecordAt(uint8_t* p) { return MftRecordBuffer(p, kMftRecordBytes); }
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

// The update-sequence repair: the words at 0x32 and 0x34 go to the tails of the two sectors.
// Always done, before any check, also on a record that failed to read or is not "FILE".
void RepairMftRecord(MftRecordBuffer record);
bool HasFileMagic(MftRecordView record);

// What a record as read from the disk, before its repair, is to a walk.
enum class MftRecordCheck {
  kEmpty,    // never written: no signature at all
  kOk,       // "FILE", its update sequence where a 1024-byte record has it, its sector tails intact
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
// Marks every run that shares sectors with an earlier run of the list unreadable: one file's
// data never lies twice in one place.
void MarkOverlappingRuns(DataExtentList& runs);
uint32_t VolumeSectorsPerCluster(const VolumeContext& vol);

// The runs of the $MFT from its own record at lba (record 0, or its mirror's copy), joined
// through its attribute list when the MFT has grown past one record's runs.
bool ReadMftDataRuns(DiskReader& reader, const VolumeContext& vol, uint64_t lba, DataExtentList& out);
void StoreExtentPairs(FileRecord& rec, const DataExtentList& extents);
