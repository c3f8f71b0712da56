// An NTFS volume turned into found files: the boot-sector test, the set-up of a partition's
// context (label, free space), the walk of the whole MFT into FileRecords with live and
// deleted files, the tree, and the cluster bitmap the deep scan uses to skip allocated space.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "core/diskreader.h"
#include "core/stopword.h"
#include "core/filerecord.h"
#include "core/volumecontext.h"
#include "parsefilesystem/parsentfs/mftorphan.h"
#include "parsefilesystem/parsentfs/ntfsattrlist.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"

// What the walk notes of the files it stored, for settling the deleted ones' claims.
struct MftWalkNotes {
  // Where each stored file of an earlier volume has its base record (stored id, LBA): its
  // number says nothing of that, and the MFT's runs do not reach it.
  std::unordered_map<uint32_t, uint64_t> earlierPlaces;
  // The sectors of each deleted file's attribute list kept in clusters (stored id): written
  // with the file, they are not the data of a file deleted before it.
  std::unordered_map<uint32_t, DataExtentList> listSectors;
};

// Records past this many are not walked: ids end at 3,999,999.
constexpr uint64_t kMaxMftRecordsWalked = 4000000;
// The MFT is read in requests of this many sectors.
constexpr uint32_t kMftChunkSectors = 8192;


bool IsNtfsBootSector(const uint8_t* sector);
// Copies 512 bytes, or zero-fills dst when src is null.
void CopyBootSector(uint8_t* dst, const uint8_t* src);
bool SetupNtfsVolume(const VolumeContext& source, DiskReader& reader, const uint8_t* boot, uint64_t firstLba,
                     uint64_t partitionSectors, VolumeContext& out);
bool ReadNtfsVolumeLabel(DiskReader& reader, VolumeContext& vol);

// Parses the volume (first LBA, sector count, boot copy, type 12, empty table) from the device
// of the ScanTarget. False when parsing is switched off, nothing can be read, or stopped.
bool ParseNtfsVolume(StopWord stop, VolumeContext& vol);
// Walks every record of the MFT into vol. The records it could not read (a sector of the record
// unreadable) and those whose structure fails the checks of CheckMftRecord are counted in
// vol.recordsUnreadable and vol.recordsCorrupt.
//
// mftRecords, when not 0, is where the MFT ends (ReadMftDataRuns): records its runs hold past
// that are files of an earlier volume (one formatted again over this one's place keeps its old
// records beyond the new MFT's end), listed as deleted whatever their own flags say, and put in
// a lost folder named by their folder's number where that number belongs to this volume now.
// Records of such an earlier volume that lie past the MFT's runs, in the free clusters that
// follow an extent's end, are read as well (into earlier, when given, the ranges they were found
// in), each under its own number unless this volume uses that number now. An earlier volume's
// file with an attribute list is joined from its own records, found by their numbers, and its
// runs are read in the cluster size its headers say.
// Files whose folder's record holds another file now go to the lost files, and into orphans
// when given. notes, when given, receives what the claims of the deleted files need.
bool WalkMftRecords(StopWord stop, DiskReader& reader, VolumeContext& vol, const DataExtentList& mft,
                    uint64_t mftRecords = 0, MftOrphanList* orphans = nullptr, DataExtentList* earlier = nullptr,
                    MftWalkNotes* notes = nullptr);
// One repaired base record read at recLba, parsed as the walk parses it: its attribute list
// joined through source, its data placed. False when it gives no file (the record is freed).
bool ParseMftRecordJoined(DiskReader& reader, const VolumeContext& vol, const MftRecordSource& source,
                          MftRecordView record, uint64_t recLba, FileRecord& out);
// What the walk needs of a record besides its FileRecord.
struct MftRecordInfo {
  uint16_t sequence = 0;        // the record's own sequence number
  uint16_t parentSequence = 0;  // the sequence number in the parent reference of the name taken
  bool hasList = false;         // an attribute list names more records of the file
};
// A repaired base record into a FileRecord (zeroed first); true when there is something to
// keep: a name, or an attribute list that may hold one. Extension records give false. A record
// with a list keeps flag 0x400 and nothing of its data; the walk joins it. The record's LBA is
// left to the caller.
bool ParseMftRecord(const VolumeContext& vol, MftRecordView record, FileRecord& out, MftRecordInfo* info = nullptr);

// The creation and modification times of a $STANDARD_INFORMATION value (16 bytes or more;
// a shorter one changes nothing).
void SetTimesFromStandardInformation(FileRecord& rec, std::span<const uint8_t> value);
// The $FILE_NAME value's name replaces the record's name.
void SetRecordNameFromFileName(FileRecord& rec, std::span<const uint8_t> value);
bool ParseDataAttribute(MftRecordView record, uint32_t attrOffset, FileRecord& rec);
// Stores a copy of the $FILE_NAME value's name when the slot is empty; false only for an
// empty name into an empty slot.
bool CopyFileNameAttrName(char16_t*& slot, std::span<const uint8_t> value);

// FILETIME (UTC) as packed local time, with the offset in force on its date; 0 for values the
// conversion refuses.
uint32_t FileTimeToPacked(uint64_t fileTime);

bool ReadNtfsFileData(StopWord stop, const VolumeContext& vol, const FileRecord& rec, uint32_t max,
                      uint8_t* block);
// The resident data of the record at rec.lba into buffer (kMaxMftRecordBytes); false when
// the record holds none.
bool LoadResidentData(const FileRecord& rec, uint8_t* buffer, uint32_t& length);

void RegisterMftExtents(const DataExtentList& extents);
void ComputeNtfsVolumeTimeBounds(VolumeContext& vol);

// Reads the $Bitmap of the ScanTarget into FreeSpaceMap / FreeSpaceMapBytes.
bool LoadNtfsBitmap(StopWord stop);
// True when [start, end] (inclusive) holds a cluster the map shows free, or there is no map.
bool HasFreeNtfsClusters(const VolumeContext& vol, const uint8_t* map, uint32_t bytes, uint64_t start, uint64_t end);
