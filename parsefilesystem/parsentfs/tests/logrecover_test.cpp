// The journal recovery: USN delete records read and merged into the log entries, and the
// replay per record number that restores sizes, run lists, parents and lost files.
#include <gtest/gtest.h>

#include "core/dataextents.h"
#include "core/tests/recordfixture.h"
#include "parsefilesystem/parsentfs/logfiledecode.h"
#include "parsefilesystem/parsentfs/logrecover.h"
#include "parsefilesystem/parsentfs/ntfsextents.h"
#include "parsefilesystem/parsentfs/tests/logtestwriter.h"

using namespace logtest;

namespace {

// Records 0 to 5 of a volume with 4 KiB clusters starting at sector 2048, and a root.
struct LogVolume : OwnedVolume {
  LogVolume() {
    ctx.type = kVolTypeNtfs;
    ctx.firstLba = 2048;
    ctx.sectorCount = 1 << 20;
    ctx.bootSector[0x0D] = 8;
    AddRows(ctx, {{5, 5, u".", kDirInUse}});
  }
  FileRecord* Rec(uint32_t id) { return GetFileRecord(ctx, id, 0); }
};

LogFileEntry Entry(uint32_t kind, uint32_t record, uint64_t lsn, uint32_t parent = 0, const char16_t* name = nullptr,
                   uint16_t flags = 0, uint64_t size = 0) {
  LogFileEntry e;
  e.kind = kind;
  e.recordNumber = record;
  e.lsn = lsn;
  e.parent = parent;
  e.rec.id = record;
  e.rec.parent = parent;
  e.rec.flags = flags;
  e.rec.size = size;
  e.nameSpace = 1;
  if (name) e.rec.name = TestHeapName(name);
  return e;
}

void SetRuns(LogFileEntry& e, std::vector<uint8_t> runs) {
  e.rec.blob = static_cast<uint8_t*>(AllocMem(runs.size(), 1));
  std::memcpy(e.rec.blob, runs.data(), runs.size());
  e.rec.blobLength = uint32_t(runs.size());
}

// The records a recovery added past the given id limit, by name.
std::map<std::u16string, FileRecord*> Added(LogVolume& v, uint32_t from) {
  std::map<std::u16string, FileRecord*> out;
  for (uint32_t id = from; id < v.ctx.idLimit; ++id)
    if (FileRecord* r = v.Rec(id)) out[r->name] = r;
  return out;
}

std::vector<uint8_t> Block(std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> records, size_t bytes) {
  std::vector<uint8_t> b(bytes, 0);
  for (const auto& [at, rec] : records) std::memcpy(&b[at], rec.data(), std::min(rec.size(), bytes - at));
  return b;
}

}  // namespace

TEST(UsnJournal, RecordsAreReadOnlyWhereTheyAreWhole) {
  const auto del = [](uint32_t record, uint64_t usn, const char16_t* name) {
    return UsnRecord(record, 40, usn, 0x200, name);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    std::vector<uint64_t> usns;
  };
  std::vector<uint8_t> badOffset = del(60, 2, u"skip.txt");
  W16(&badOffset[0x3A], 62);
  std::vector<uint8_t> tooLong = del(61, 3, u"skip.txt");
  W32(&tooLong[0], 581);
  std::vector<uint8_t> hugeRef = del(62, 4, u"skip.txt");
  W64(&hugeRef[0x08], uint64_t(1) << 40);
  const std::vector<Case> cases = {
      {"two deletions and a rename between them",
       Block({{0, del(50, 10, u"a.txt")}, {72, UsnRecord(51, 40, 11, 0x1000, u"b.txt")}, {144, del(52, 12, u"c.txt")}},
             8192),
       {10, 12}},
      {"a record crossing a 4096-byte boundary in its first 63 bytes is skipped with its block",
       Block({{4096 - 40, del(53, 13, u"cross.txt")}, {4096, del(54, 14, u"next.txt")}}, 8192), {14}},
      {"a name offset other than 60 skips the rest of the block",
       Block({{0, badOffset}, {96, del(55, 15, u"lost.txt")}, {4096, del(56, 16, u"found.txt")}}, 8192), {16}},
      {"a record length of 581 skips the rest of the block",
       Block({{0, tooLong}, {96, del(55, 15, u"lost.txt")}, {4096, del(56, 16, u"found.txt")}}, 8192), {16}},
      {"implausible file references", Block({{0, hugeRef}, {4096, del(56, 16, u"found.txt")}}, 8192), {16}},
      {"a record running past the buffer", Block({{8192 - 72, del(57, 17, u"tail-name.txt")}}, 8192), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UsnDeleteItem> items;
    ScanUsnRecords(c.block.data(), uint32_t(c.block.size()), items);
    std::vector<uint64_t> usns;
    for (const UsnDeleteItem& item : items) usns.push_back(item.usn);
    EXPECT_EQ(usns, c.usns);
  }
  std::vector<UsnDeleteItem> items;
  const std::vector<uint8_t> one = Block({{0, del(50, 10, u"a.txt")}}, 4096);
  ASSERT_TRUE(ScanUsnRecords(one.data(), 4096, items));
  EXPECT_EQ(items[0].record, 50u);
  EXPECT_EQ(items[0].parent, 40u);
  EXPECT_EQ(items[0].name, u"a.txt");
}

TEST(UsnJournal, DirectoriesAreGuessedAndDeletionsMergedBeforeTheirUsnRecord) {
  std::vector<UsnDeleteItem> items(4);
  items[0] = {70, 60, 10, 0, u"photo.jpg"};
  items[1] = {71, 60, 20, 0, u"README"};         // no '.': taken for a folder
  items[2] = {60, 5, 30, 0, u"Holiday.2020"};    // named as a parent before: a folder
  items[3] = {72, 5, 40, 0, u"late.txt"};
  LogEntryList entries;
  entries.push_back(Entry(kLogTimes, 9, 50));
  LogFileEntry usn = Entry(kLogUsnRecord, 80, 100);
  usn.usn = 30;
  entries.push_back(std::move(usn));
  LogFileEntry later = Entry(kLogUsnRecord, 81, 200);
  later.usn = 45;
  entries.push_back(std::move(later));
  MergeUsnWithLogEntries(items, entries);
  EXPECT_EQ(items[0].isDirectory, 0u);
  EXPECT_EQ(items[1].isDirectory, 1u);
  EXPECT_EQ(items[2].isDirectory, 1u);
  std::vector<std::pair<uint32_t, uint64_t>> got;
  for (const LogFileEntry& e : entries) got.push_back({e.kind == kLogUsnDeleted ? e.recordNumber : 0, e.lsn});
  // USN 30 is the log's USN record itself (the log holds the journal's write of that deletion):
  // it is placed before the record like the deletions that came earlier.
  const std::vector<std::pair<uint32_t, uint64_t>> want = {{0, 50},  {70, 97},  {71, 98}, {60, 99},
                                                           {0, 100}, {72, 199}, {0, 200}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(Val(entries[2].rec.flags), kRecDirectory);
  EXPECT_EQ(Val(entries[3].rec.flags), kRecDirectory);
  EXPECT_EQ(Val(entries[1].rec.flags), 0u) << "never in use";
}

TEST(LogReplay, DeletedFilesComeBackUnderTheirFolders) {
  LogVolume v;
  AddRows(v.ctx, {{40, 5, u"Documents", kDirInUse}, {41, 40, u"kept.txt", kRecInUse, 4096, 0, 100}});
  // The MFT lost record 50 to a new file; the log remembers the old one.
  AddRows(v.ctx, {{50, 40, u"new.txt", kRecInUse, 8192, 0, 10}});
  LogEntryList entries;
  entries.push_back(Entry(kLogIndexAdded, 50, 10, 40, u"old.doc", 0, 6000));
  LogFileEntry runs = Entry(kLogRunList, 50, 11);
  SetRuns(runs, {0x11, 0x02, 0x64});
  entries.push_back(std::move(runs));
  entries.push_back(Entry(kLogRecordAllocated, 50, 12));
  entries.push_back(Entry(kLogIndexAdded, 50, 13, 40, u"new.txt", 0, 10));
  // Entries of the system records are never replayed.
  entries.push_back(Entry(kLogIndexAdded, 3, 14, 5, u"$Volume", 0, 1));
  // A file the MFT still holds under its number and name is not added again.
  entries.push_back(Entry(kLogIndexAdded, 41, 15, 40, u"kept.txt", 0, 100));
  const uint32_t before = v.ctx.idLimit;
  RecoverFilesFromLogFile(v.ctx, entries);
  const auto added = Added(v, before);
  ASSERT_EQ(added.size(), 1u);
  FileRecord* old = added.begin()->second;
  EXPECT_EQ(NameOf(old), u"old.doc");
  EXPECT_EQ(Val(old->parent), 40u);
  EXPECT_EQ(Val(old->size), 6000u);
  EXPECT_EQ(Val(old->flags) & (kRecInUse | kRecDirectory), 0);
  ASSERT_EQ(Val(old->blobLength), 3u);
  EXPECT_EQ(old->blob[2], 0x64);
}

TEST(LogReplay, AnEntryIntoADollarFolderReplaysTheFileTwice) {
  LogVolume v;
  AddRows(v.ctx, {{40, 5, u"Work", kDirInUse}, {45, 5, u"$Recycle.Bin", kDirInUse}});
  LogEntryList entries;
  LogFileEntry first = Entry(kLogIndexAdded, 60, 10, 40, u"plan.txt", 0, 300);
  LogFileEntry moved = Entry(kLogIndexAdded, 60, 11, 45, u"$RAB12.txt", 0, 300);
  moved.nameSpace = 1;
  LogFileEntry runs = Entry(kLogRunList, 60, 12);
  SetRuns(runs, {0x11, 0x01, 0x30});
  entries.push_back(std::move(first));
  entries.push_back(std::move(moved));
  entries.push_back(std::move(runs));
  const uint32_t before = v.ctx.idLimit;
  RecoverFilesFromLogFile(v.ctx, entries);
  std::vector<uint32_t> parents;
  for (uint32_t id = before; id < v.ctx.idLimit; ++id)
    if (FileRecord* r = v.Rec(id)) {
      EXPECT_EQ(NameOf(r), u"plan.txt");
      parents.push_back(Val(r->parent));
    }
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(parents, (std::vector<uint32_t>{40, 45}));
}

TEST(LogReplay, DeletedRecordsGetTheLastSizeAndRunListTheLogKnew) {
  LogVolume v;
  AddRows(v.ctx, {{40, 5, u"Docs", kDirInUse}, {61, 40, u"empty.bin", 0}});
  LogEntryList entries;
  // The log named the record by its short name.
  entries.push_back(Entry(kLogSize, 61, 10, 0, nullptr, 0, 100));
  LogFileEntry shortName = Entry(kLogIndexAdded, 61, 11, 40, u"EMPTY~1.BIN", 0, 0);
  shortName.nameSpace = 2;
  entries.push_back(std::move(shortName));
  entries.push_back(Entry(kLogSize, 61, 12, 0, nullptr, 0, 5000));
  LogFileEntry runs = Entry(kLogRunList, 61, 13);
  SetRuns(runs, {0x11, 0x02, 0x50});
  entries.push_back(std::move(runs));
  RecoverFilesFromLogFile(v.ctx, entries);
  FileRecord* r = v.Rec(61);
  ASSERT_TRUE(r);
  EXPECT_EQ(Val(r->size), 5000u);
  ASSERT_EQ(Val(r->blobLength), 3u);
  EXPECT_EQ(r->blob[2], 0x50);
}

TEST(LogReplay, FoldersKnownOnlyFromTheLogAreMadeAndLoopsEnd) {
  LogVolume v;
  // A deleted file whose folder record 90 is gone from the MFT; the log knew the folder.
  AddRows(v.ctx, {{62, 90, u"letter.txt", 0, 0, 0, 10}});
  LogEntryList entries;
  entries.push_back(Entry(kLogIndexAdded, 90, 10, 5, u"Letters", kRecDirectory));
  // Two deleted folders that name each other as parent, only in the USN journal.
  entries.push_back(Entry(kLogUsnDeleted, 91, 11, 92, u"A", kRecDirectory));
  entries.push_back(Entry(kLogUsnDeleted, 92, 11, 91, u"B", kRecDirectory));
  entries.push_back(Entry(kLogIndexAdded, 93, 9, 91, u"inside.txt", 0, 50));
  const uint32_t before = v.ctx.idLimit;
  RecoverFilesFromLogFile(v.ctx, entries);
  const auto added = Added(v, before);
  ASSERT_TRUE(added.count(u"Letters"));
  EXPECT_EQ(Val(v.Rec(62)->parent), Val(added.at(u"Letters")->id));
  EXPECT_EQ(Val(added.at(u"Letters")->parent), 5u);
  ASSERT_TRUE(added.count(u"inside.txt"));
  ASSERT_TRUE(added.count(u"A"));
  ASSERT_TRUE(added.count(u"B"));
  EXPECT_EQ(Val(added.at(u"inside.txt")->parent), Val(added.at(u"A")->id));
  EXPECT_EQ(Val(added.at(u"A")->parent), Val(added.at(u"B")->id));
}

TEST(UsnJournal, EveryRecordOfAFolderNamesItsLastLife) {
  // Record 70: a folder made and removed, its number then given to a file; record 71: a folder
  // made as "Draft" and renamed "Final"; record 72 only ever a file.
  const auto rec = [](uint32_t record, uint16_t seq, uint32_t parent, uint32_t reason, uint32_t attributes,
                      const char16_t* name, uint64_t usn) {
    return WindowsUsnRecord(UsnEntry{record, seq, parent, 5, reason, attributes, name}, usn, 0);
  };
  // Records lie back to back, each 8-byte aligned, as the journal writes them.
  const std::vector<uint8_t> block = Block({{0, rec(70, 3, 5, 0x100, 0x10, u"Old", 0)},
                                            {72, rec(71, 1, 70, 0x100, 0x10, u"Draft", 72)},
                                            {144, rec(71, 1, 70, 0x2000, 0x10, u"Final", 144)},
                                            {216, rec(70, 3, 5, 0x80000200, 0x10, u"Old", 216)},
                                            {288, rec(70, 4, 5, 0x100, 0x20, u"new.txt", 288)},
                                            {368, rec(72, 1, 5, 0x100, 0x20, u"file.txt", 368)}},
                                           8192);
  std::vector<UsnDeleteItem> items;
  UsnFolderMap folders;
  ASSERT_TRUE(ScanUsnRecords(block.data(), uint32_t(block.size()), items, &folders));
  ASSERT_EQ(folders.size(), 2u);
  ASSERT_NE(folders.Find(70), nullptr);
  EXPECT_EQ(folders.Find(70)->name, u"Old");
  EXPECT_EQ(folders.Find(70)->parent, 5u);
  EXPECT_EQ(folders.Find(70, 3), folders.Find(70));
  EXPECT_EQ(folders.Find(70, 4), nullptr);
  ASSERT_NE(folders.Find(71), nullptr);
  EXPECT_EQ(folders.Find(71)->name, u"Final");
  EXPECT_EQ(folders.Find(71)->parent, 70u);
}

TEST(LogReplay, FoldersNamedOnlyByTheUsnJournalHoldTheirFiles) {
  LogVolume v;
  // Records 70 and 71 were a folder and the file in it; both numbers hold new files now. The
  // log kept the file's whole record; only the journal names its folder, and that folder's.
  AddRows(v.ctx, {{70, 5, u"new1.txt", kRecInUse, 0, 0, 10}, {71, 5, u"new2.txt", kRecInUse, 0, 0, 10}});
  // A deleted file in the MFT whose folder only the journal names; two journal folders that
  // name each other.
  AddRows(v.ctx, {{73, 75, u"note.txt", 0, 0, 0, 10}, {74, 80, u"looped.txt", 0, 0, 0, 10}});
  LogEntryList entries;
  LogFileEntry whole = Entry(kLogMftRecord, 71, 10, 70, u"inner.bin", 0, 12000);
  SetRuns(whole, {0x11, 0x03, 0x40});
  entries.push_back(std::move(whole));
  entries.push_back(Entry(kLogMftRecord, 70, 11, 5, u"new1.txt", 0, 10));
  ReplayWorkArea work;
  work.usnFolders.Note(70, 2, UsnFolder{u"Old", 72, 100});
  work.usnFolders.Note(72, 1, UsnFolder{u"Outer", 5, 90});
  work.usnFolders.Note(75, 1, UsnFolder{u"Notes", 5, 95});
  work.usnFolders.Note(80, 1, UsnFolder{u"A", 81, 96});
  work.usnFolders.Note(81, 1, UsnFolder{u"B", 80, 97});
  const uint32_t before = v.ctx.idLimit;
  LogEntryList list;
  ReplayLogEntries(v.ctx, entries, list, work);
  RestoreRunsFromLog(v.ctx, list, work);
  RepairParentsFromLog(v.ctx, list, work);
  AddRecordsFromLog(v.ctx, list, work);
  const auto added = Added(v, before);
  ASSERT_TRUE(added.count(u"inner.bin"));
  ASSERT_TRUE(added.count(u"Old"));
  ASSERT_TRUE(added.count(u"Outer"));
  EXPECT_EQ(Val(added.at(u"inner.bin")->parent), Val(added.at(u"Old")->id));
  EXPECT_EQ(Val(added.at(u"Old")->parent), Val(added.at(u"Outer")->id));
  EXPECT_EQ(Val(added.at(u"Outer")->parent), 5u);
  EXPECT_TRUE(Val(added.at(u"Old")->flags) & kRecDirectory);
  EXPECT_TRUE(Val(added.at(u"Old")->flags) & kRecFromJournal);
  EXPECT_FALSE(Val(added.at(u"Old")->flags) & kRecInUse);
  ASSERT_TRUE(added.count(u"Notes"));
  EXPECT_EQ(Val(v.Rec(73)->parent), Val(added.at(u"Notes")->id));
  ASSERT_TRUE(added.count(u"A"));
  ASSERT_TRUE(added.count(u"B"));
  EXPECT_EQ(Val(v.Rec(74)->parent), Val(added.at(u"A")->id));
  EXPECT_EQ(Val(added.at(u"A")->parent), Val(added.at(u"B")->id));
  // Each folder is made once, however many files name it.
  EXPECT_EQ(added.size(), 6u);
}

TEST(LogReplay, AnOrphansFolderIsTheJournalsLifeOfItsRecordWithItsSequenceNumber) {
  // Record 65 was the folder of file 66 and holds the live change journal now; the walk put the
  // file among the lost files with the parent reference its name gave: 65, sequence 3. The
  // journal may know several lives of number 65; only the one of sequence 3 is the file's folder.
  struct Life {
    uint16_t sequence;
    const char16_t* name;
    uint32_t parent;
    uint16_t parentSequence;
    uint64_t usn;
  };
  struct Case {
    const char* what;
    std::vector<Life> lives;
    std::u16string folder;  // empty: stays among the lost files
    std::u16string grandparent;  // of the folder; empty: the root
  };
  const std::vector<Case> cases = {
      {"the journal knows that life", {{3, u"Old", 5, 5, 100}}, u"Old", u""},
      {"the journal knows only a later life", {{4, u"Other", 5, 5, 200}}, u"", u""},
      {"an earlier life among later ones", {{3, u"Old", 5, 5, 100}, {4, u"Other", 5, 5, 200}}, u"Old", u""},
      {"a folder whose own folder's number lived twice", {{3, u"Old", 70, 2, 100}}, u"Old", u"Outer"},
      {"no journal", {}, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogVolume v;
    AddRows(v.ctx, {{11, 5, u"$Extend", kDirInUse}, {65, 11, u"$UsnJrnl", kRecInUse, 0, 0, 4096},
                    {66, kLostFolderId, u"inner.bin", 0, 0, 0, 12000}});
    ReplayWorkArea work;
    for (const Life& l : c.lives)
      work.usnFolders.Note(65, l.sequence, UsnFolder{l.name, l.parent, l.usn, 0, l.parentSequence});
    if (!c.grandparent.empty()) {
      work.usnFolders.Note(70, 2, UsnFolder{u"Outer", 5, 90, 0, 5});
      work.usnFolders.Note(70, 6, UsnFolder{u"Later", 5, 300, 0, 5});
    }
    const uint32_t before = v.ctx.idLimit;
    LogEntryList list;
    PlaceOrphansByJournal(v.ctx, list, work, {MftOrphan{66, 65, 3}});
    const auto added = Added(v, before);
    if (c.folder.empty()) {
      EXPECT_EQ(Val(v.Rec(66)->parent), kLostFolderId);
      EXPECT_TRUE(added.empty());
      continue;
    }
    ASSERT_TRUE(added.count(c.folder));
    const FileRecord* folder = added.at(c.folder);
    EXPECT_EQ(Val(v.Rec(66)->parent), Val(folder->id));
    EXPECT_TRUE(Val(folder->flags) & kRecDirectory);
    EXPECT_TRUE(Val(folder->flags) & kRecFromJournal);
    if (c.grandparent.empty()) {
      EXPECT_EQ(Val(folder->parent), kRootId);
    } else {
      ASSERT_TRUE(added.count(c.grandparent));
      EXPECT_EQ(Val(folder->parent), Val(added.at(c.grandparent)->id));
      EXPECT_FALSE(added.count(u"Later"));
    }
    // The journal's own record is untouched.
    EXPECT_EQ(Val(v.Rec(65)->parent), 11u);
  }
}

TEST(LogReplay, FilesWithoutRunsKeepNameAndSizeButNoLocation) {
  // The log knows such a file from an index entry only: where its data lay it does not say. A
  // place worked out from a neighbour would hand back that neighbour's bytes as the file's.
  struct Case {
    const char* what;
    uint32_t record;
    bool neighbour;
    uint16_t flags;
  };
  const std::vector<Case> cases = {
      {"a low record number", 12, true, 0},
      {"right after a neighbour's data", 30, true, 0},
      {"no neighbour within reach", 30, false, 0},
      {"data that lived in the lost MFT record", 30, true, kRecResident},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogVolume v;
    AddRows(v.ctx, {{40, 5, u"Docs", kDirInUse}});
    if (c.neighbour) AddRows(v.ctx, {{uint32_t(c.record - 1), 40, u"before.bin", kRecInUse, 100000, 0, 5000}});
    LogEntryList entries;
    entries.push_back(Entry(kLogIndexAdded, c.record, 10, 40, u"guess.bin", c.flags, 6000));
    const uint32_t before = std::max<uint32_t>(v.ctx.idLimit, 41);
    RecoverFilesFromLogFile(v.ctx, entries);
    const auto added = Added(v, before);
    ASSERT_EQ(added.count(u"guess.bin"), 1u);
    const FileRecord* r = added.at(u"guess.bin");
    EXPECT_EQ(Val(r->size), 6000u);
    EXPECT_EQ(Val(r->parent), 40u);
    EXPECT_EQ(Val(r->blob), nullptr);
    EXPECT_EQ(Val(r->lba), 0u);
    EXPECT_EQ(r->flags & kRecResident, 0);
    InitNtfsExtentProvider();
    DataExtentList extents;
    EXPECT_FALSE(GetRecordExtents(v.ctx, r->id, extents));
  }
}

TEST(LogReplay, ASameNamedSiblingWithTheSameRunsIsNotAddedTwice) {
  LogVolume v;
  AddRows(v.ctx, {{40, 5, u"Docs", kDirInUse}});
  FileRecord live = MakeRecord({70, 40, u"copy.txt", kRecInUse, 0, 0, 10});
  live.blob = static_cast<uint8_t*>(AllocMem(3, 1));
  const uint8_t runs[3] = {0x11, 0x01, 0x40};
  std::memcpy(live.blob, runs, 3);
  live.blobLength = 3;
  AddFileRecord(v.ctx, live, 0);
  LogEntryList entries;
  LogFileEntry same = Entry(kLogIndexAdded, 80, 10, 40, u"copy.txt", 0, 10);
  LogFileEntry sameRuns = Entry(kLogRunList, 80, 11);
  SetRuns(sameRuns, {0x11, 0x01, 0x40});
  LogFileEntry other = Entry(kLogIndexAdded, 81, 12, 40, u"copy.txt", 0, 10);
  LogFileEntry otherRuns = Entry(kLogRunList, 81, 13);
  SetRuns(otherRuns, {0x11, 0x01, 0x41});
  entries.push_back(std::move(same));
  entries.push_back(std::move(sameRuns));
  entries.push_back(std::move(other));
  entries.push_back(std::move(otherRuns));
  const uint32_t before = v.ctx.idLimit;
  RecoverFilesFromLogFile(v.ctx, entries);
  uint32_t copies = 0;
  for (uint32_t id = before; id < v.ctx.idLimit; ++id)
    if (FileRecord* r = v.Rec(id)) {
      ++copies;
      EXPECT_EQ(r->blob[2], 0x41);
    }
  EXPECT_EQ(copies, 1u);
}
