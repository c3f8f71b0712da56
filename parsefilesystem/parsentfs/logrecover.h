// Deleted files of an NTFS volume brought back from its journals: the $LogFile history
// (LogFileEntry items) replayed per MFT record number, merged with the file-delete records of
// the USN journal. Deleted MFT records get back the size, run list and parent directory the
// log still knows; files and directories the MFT no longer describes are added as new records.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/filerecord.h"
#include "core/volumecontext.h"
#include "parsefilesystem/parsentfs/logfileentry.h"

// Record numbers from this one up are replayed but not indexed.
constexpr uint32_t kReplayIndexSize = 0x100000;
// Entries and USN items beyond these counts are not looked at.
constexpr uint32_t kMaxReplayEntries = 0x3C0000;
constexpr uint64_t kUsnPieceBytes = 0x4000000;

struct UsnDeleteItem {
  uint32_t record = 0;
  uint32_t parent = 0;
  uint64_t usn = 0;
  uint32_t isDirectory = 0;  // guessed
  std::u16string name;       // made legal
};

// The folders the USN journal names, by record number: the last life of each number that the
// journal's records show as a folder (attribute 0x10), whatever their reason. A folder that
// neither the MFT nor the $LogFile knows any more is still named here, with its parent.
struct UsnFolder {
  std::u16string name;  // made legal
  uint32_t parent = 0;
  uint64_t usn = 0;
  uint32_t createdId = 0;  // replay: the directory record made from it
};
using UsnFolderMap = std::unordered_map<uint32_t, UsnFolder>;

// Where the items of each record number begin in the replayed-record list, and the journal's
// folders for the parents the log and the MFT cannot name.
struct ReplayWorkArea {
  std::vector<uint32_t> index = std::vector<uint32_t>(kReplayIndexSize, 0);
  std::vector<uint8_t> present = std::vector<uint8_t>(kReplayIndexSize, 0);
  UsnFolderMap usnFolders;
  bool Has(uint32_t record) const { return record < kReplayIndexSize && present[record]; }
};

void RecoverFilesFromLogFile(VolumeContext& vol, LogEntryList& entries);

// The journal's delete records, and, with folders, the folders its records name.
bool LoadUsnDeleteRecords(VolumeContext& vol, std::vector<UsnDeleteItem>& items, UsnFolderMap* folders = nullptr);
bool ScanUsnRecords(const uint8_t* buffer, uint32_t length, std::vector<UsnDeleteItem>& items,
                    UsnFolderMap* folders = nullptr);
void MarkUsnDirectories(std::vector<UsnDeleteItem>& items);
void MergeUsnWithLogEntries(std::vector<UsnDeleteItem>& items, LogEntryList& entries);

void SortLogEntries(LogEntryList& entries);
void ReplayLogEntries(VolumeContext& vol, LogEntryList& entries, LogEntryList& list, ReplayWorkArea& work);
// One record number's entries [begin, end) in LSN order.
void ReplayRecordEntries(VolumeContext& vol, LogFileEntry* begin, LogFileEntry* end, LogEntryList& list);
void EmitReplayedRecord(VolumeContext& vol, LogEntryList& list, LogFileEntry& state);

void RestoreRunsFromLog(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work);
void RepairParentsFromLog(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work);
void AddRecordsFromLog(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work);

uint32_t FindLogParent(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work, uint32_t parent, size_t item);
uint32_t ResolveLogDirectory(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work, uint32_t record,
                             size_t item, uint32_t depth = 0);
uint32_t FindLogDirectoryEntry(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work, uint32_t record,
                               uint64_t lsn, uint32_t depth = 0);
// A directory record for the folder the USN journal names under this record number (made once,
// its own parent resolved the same way); the lost-files folder when the journal names none.
uint32_t ResolveUsnFolder(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work, uint32_t record,
                          uint32_t depth = 0);

bool IsInDollarFolder(const VolumeContext& vol, const FileRecord& rec);
bool HasSameNamedSibling(const VolumeContext& vol, const FileRecord& rec);
// A file the log knows without a run list (or whose data lived in its lost MFT record) keeps
// its name and size and gets no data location.
void ForgetUnknownDataLocation(FileRecord& rec);
