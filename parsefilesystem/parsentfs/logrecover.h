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
#include "parsefilesystem/parsentfs/mftorphan.h"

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

// A folder the USN journal names: one life of a record number that the journal's records show
// as a folder (attribute 0x10), whatever their reason, as its last record of that life names it.
// A folder that neither the MFT nor the $LogFile knows any more is still named here, with its
// parent.
struct UsnFolder {
  std::u16string name;  // made legal
  uint32_t parent = 0;
  uint64_t usn = 0;
  uint32_t createdId = 0;        // replay: the directory record made from it
  uint16_t parentSequence = 0;   // the parent reference's sequence number
};

// The journal's folders by life: a record number with the sequence number it had then (a number
// freed and given to a new file or folder gets a new sequence number), and per number its last
// life seen. Bounded as the delete items are.
class UsnFolderMap {
 public:
  // What one record of the journal says of a folder's life; a later USN replaces what an
  // earlier one said (a rename).
  void Note(uint32_t record, uint16_t sequence, UsnFolder folder);
  // The life with this sequence number; with sequence 0 (not known), the number's last life.
  UsnFolder* Find(uint32_t record, uint16_t sequence = 0);
  size_t size() const { return lives_.size(); }

 private:
  static uint64_t Key(uint32_t record, uint16_t sequence) { return uint64_t(sequence) << 32 | record; }
  std::unordered_map<uint64_t, UsnFolder> lives_;
  std::unordered_map<uint32_t, uint64_t> last_;  // number -> key of its life with the latest USN
};

// Where the items of each record number begin in the replayed-record list, and the journal's
// folders for the parents the log and the MFT cannot name.
struct ReplayWorkArea {
  std::vector<uint32_t> index = std::vector<uint32_t>(kReplayIndexSize, 0);
  std::vector<uint8_t> present = std::vector<uint8_t>(kReplayIndexSize, 0);
  UsnFolderMap usnFolders;
  bool Has(uint32_t record) const { return record < kReplayIndexSize && present[record]; }
};

// The orphans of the MFT walk are placed in the folders the change journal names for their
// parent references, where it knows that life of the folder's record.
void RecoverFilesFromLogFile(VolumeContext& vol, LogEntryList& entries, const MftOrphanList& orphans = {});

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
// The sequence number, when known, picks the life of the record that the journal's folders are
// looked up under.
uint32_t FindLogDirectoryEntry(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work, uint32_t record,
                               uint64_t lsn, uint32_t depth = 0, uint16_t sequence = 0);
// A directory record for the folder the USN journal names under this record number (made once,
// its own parent resolved the same way); the lost-files folder when the journal names none. With
// a sequence number, only that life of the record is taken.
uint32_t ResolveUsnFolder(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work, uint32_t record,
                          uint32_t depth = 0, uint16_t sequence = 0);
// Each orphan still among the lost files goes into the folder the journal names for its parent
// reference, record number and sequence number alike: the record may hold another file or
// folder now, even the journal itself.
void PlaceOrphansByJournal(VolumeContext& vol, LogEntryList& list, ReplayWorkArea& work, const MftOrphanList& orphans);

bool IsInDollarFolder(const VolumeContext& vol, const FileRecord& rec);
bool HasSameNamedSibling(const VolumeContext& vol, const FileRecord& rec);
// A file the log knows without a run list (or whose data lived in its lost MFT record) keeps
// its name and size and gets no data location.
void ForgetUnknownDataLocation(FileRecord& rec);
