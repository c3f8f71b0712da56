// Deleted files whose sectors the allocation map, a live file or a later deleted file holds:
// cut before the first taken sector and marked damaged, the rest left as they are.
#include "core/deletedclaims.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "base/heap.h"
#include "core/dataextents.h"
#include "core/filetree.h"
#include "core/recordtable.h"

namespace {

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;  // (start LBA, sectors)

struct File {
  uint32_t id;
  bool live;
  uint32_t time;  // written as modification time
  uint64_t size;  // bytes
  Runs runs;
  uint16_t extra = 0;
  uint32_t created = 0;  // creation time; 0: half the modification time
};

struct Volume {
  VolumeContext ctx;
  Volume() { ctx.type = kVolTypeFindFile; }
  ~Volume() { FreeAllFileRecords(ctx); }
  void Add(const File& f) {
    FileRecord r;
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.id = f.id;
    r.parent = 5;
    r.flags = uint16_t((f.live ? kRecInUse : 0) | kRecExtentList | f.extra);
    r.size = f.size;
    r.mtime = f.time;
    r.ctime = f.created ? f.created : f.time / 2;
    r.lba = f.runs.empty() ? 0 : f.runs[0].first;
    const char16_t name[] = u"f.bin";
    r.name = static_cast<char16_t*>(AllocMem(sizeof name, 1));
    std::memcpy(r.name, name, sizeof name);
    if (!f.runs.empty()) {
      r.blob = static_cast<uint8_t*>(AllocMem(f.runs.size() * 16, 1));
      for (size_t i = 0; i < f.runs.size(); ++i) {
        std::memcpy(r.blob + 16 * i, &f.runs[i].first, 8);
        std::memcpy(r.blob + 16 * i + 8, &f.runs[i].second, 8);
      }
      r.blobLength = uint32_t(f.runs.size() * 16);
    }
    ASSERT_EQ(AddFileRecord(ctx, r, 0), f.id);
  }
  Runs Extents(uint32_t id) {
    DataExtentList e;
    Runs out;
    if (GetRecordExtents(ctx, id, e))
      for (const DataExtent& x : e) out.push_back({x.startLba, x.sectorCount});
    return out;
  }
  bool Damaged(uint32_t id) { return (GetFileRecord(ctx, id)->flags & kRecDamaged) != 0; }
};

// A map that shows the given sectors in use.
DeletedClaimRules MapRules(std::set<uint64_t> used) {
  DeletedClaimRules r;
  r.freeSectors = [used](uint64_t lba, uint64_t count) {
    auto it = used.lower_bound(lba);
    return it == used.end() || *it >= lba + count ? count : *it - lba;
  };
  return r;
}

TEST(DeletedClaims, SectorsTheMapShowsInUseEndTheFile) {
  struct Case {
    const char* what;
    File file;
    std::set<uint64_t> used;
    bool damaged;
    Runs kept;
  };
  const Case cases[] = {
      {"all free", {10, false, 100, 4096, {{1000, 8}}}, {}, false, {{1000, 8}}},
      {"taken in the middle", {10, false, 100, 4096, {{1000, 8}}}, {1004}, true, {{1000, 4}}},
      {"taken in the second run", {10, false, 100, 4096, {{1000, 4}, {2000, 4}}}, {2002}, true, {{1000, 4}, {2000, 2}}},
      {"first sector taken: nothing kept", {10, false, 100, 4096, {{1000, 8}}}, {1000}, true, {}},
      // The run goes on past the size (the allocation's slack): what lies there is no loss.
      {"taken past the size", {10, false, 100, 2048, {{1000, 8}}}, {1004, 1007}, false, {{1000, 8}}},
      {"holes are no clusters", {10, false, 100, 4096, {{kHoleLbaBase, 4}, {1000, 4}}}, {1002}, true,
       {{kHoleLbaBase, 4}, {1000, 2}}},
      // A FAT file's runs stop where the free clusters after its start run out.
      {"runs end before the size", {10, false, 100, 8192, {{1000, 8}}}, {}, true, {{1000, 8}}},
      // A live file's runs are its own, whatever a map says.
      {"live files are left alone", {10, true, 100, 4096, {{1000, 8}}}, {1000}, false, {{1000, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add(c.file);
    const uint32_t marked = SettleDeletedClaims(v.ctx, MapRules(c.used));
    EXPECT_EQ(marked, c.damaged ? 1u : 0u);
    EXPECT_EQ(v.Damaged(10), c.damaged);
    EXPECT_EQ(v.Extents(10), c.kept);
    // Settled again, nothing changes.
    EXPECT_EQ(SettleDeletedClaims(v.ctx, MapRules(c.used)), 0u);
    EXPECT_EQ(v.Extents(10), c.kept);
  }
}

TEST(DeletedClaims, TheLaterDeletedFileKeepsSharedSectors) {
  Volume v;
  v.Add({10, false, 100, 8192, {{1000, 16}}});  // a filler, deleted first
  v.Add({11, false, 300, 4096, {{1004, 8}}});   // written into its clusters, deleted later
  v.Add({12, false, 200, 4096, {{1008, 8}}});   // written between the two
  v.Add({13, false, 50, 4096, {{5000, 8}}});    // shares nothing
  EXPECT_EQ(SettleDeletedClaims(v.ctx, DeletedClaimRules{}), 2u);
  EXPECT_FALSE(v.Damaged(11));
  EXPECT_EQ(v.Extents(11), (Runs{{1004, 8}}));
  EXPECT_TRUE(v.Damaged(10));
  EXPECT_EQ(v.Extents(10), (Runs{{1000, 4}}));
  // File 12 lost its first half to file 11: it keeps nothing, as its start is taken.
  EXPECT_TRUE(v.Damaged(12));
  EXPECT_EQ(v.Extents(12), Runs{});
  EXPECT_FALSE(v.Damaged(13));
}

// Where nothing orders two files, neither is proven to have lost what they share: both are
// damaged, and both keep their runs.
TEST(DeletedClaims, TiesDamageBothFilesUnlessAFinerOrderSaysWho) {
  for (const bool keyed : {false, true}) {
    SCOPED_TRACE(keyed ? "tie key" : "no tie key");
    Volume v;
    v.Add({10, false, 100, 4096, {{1000, 8}}});
    v.Add({11, false, 100, 4096, {{1004, 8}}});
    v.Add({12, false, 100, 4096, {{3000, 8}}});  // ties, but shares nothing
    DeletedClaimRules rules;
    std::vector<uint32_t> asked;
    if (keyed)
      rules.tieKey = [&](uint32_t id, const FileRecord&) {
        asked.push_back(id);
        return ClaimTieKey{id == 10 ? 7u : 5u, 0};
      };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_FALSE(v.Damaged(12));
    if (keyed) {
      EXPECT_FALSE(v.Damaged(10));
      EXPECT_EQ(v.Extents(11), Runs{});
    } else {
      EXPECT_TRUE(v.Damaged(10));
      EXPECT_EQ(v.Extents(10), (Runs{{1000, 8}}));
      EXPECT_EQ(v.Extents(11), (Runs{{1004, 8}}));
    }
    EXPECT_TRUE(v.Damaged(11));
  }
}

// A file moved (to the trash) and then deleted leaves its old entry beside the new one: the same
// runs, size and times. They are one file, and neither makes the other damaged; an entry that
// differs in its size or its times over the same runs is another file, and still contests.
TEST(DeletedClaims, TheOldAndNewEntriesOfAMovedFileAreOneFile) {
  struct Case {
    const char* what;
    uint64_t size;
    uint32_t time;
    bool oneFile;
  } cases[] = {
      {"moved", 4096, 100, true},
      {"another size", 4000, 100, false},
      {"another time", 4096, 90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({10, false, 100, 4096, {{1000, 8}}});
    v.Add({11, false, c.time, c.size, {{1000, 8}}});
    SettleDeletedClaims(v.ctx, DeletedClaimRules{});
    if (c.oneFile) {
      EXPECT_FALSE(v.Damaged(10));
      EXPECT_FALSE(v.Damaged(11));
      EXPECT_EQ(v.Extents(10), (Runs{{1000, 8}}));
      EXPECT_EQ(v.Extents(11), (Runs{{1000, 8}}));
    } else {
      EXPECT_TRUE(v.Damaged(10) || v.Damaged(11));
    }
  }
}

// Files written in one second tie on every time. One whose own runs the map shows partly in
// use lost them to a write made after it was deleted; the other lost nothing, and keeps what
// they share. A finer order, where there is one, still comes first.
TEST(DeletedClaims, InATieAFileThatLostSectorsToALaterWriteYields) {
  struct Case {
    const char* what;
    std::set<uint64_t> used;
    bool keyed;  // the tie key says file 10 was written later
    Runs kept10, kept11;
    bool damaged10, damaged11;
  };
  const Case cases[] = {
      {"10 lost its last sector", {1015}, false, {{1000, 4}}, {{1004, 8}, {3000, 4}}, true, false},
      {"11 lost its last sector", {3003}, false, {{1000, 16}}, Runs{}, false, true},
      {"both lost one: each keeps what they share, up to its own loss", {1015, 3003}, false, {{1000, 15}},
       {{1004, 8}, {3000, 3}}, true, true},
      {"nothing lost: both keep what they share, damaged", {}, false, {{1000, 16}}, {{1004, 8}, {3000, 4}}, true,
       true},
      {"the tie key first", {1015}, true, {{1000, 15}}, Runs{}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({10, false, 100, 8192, {{1000, 16}}});
    v.Add({11, false, 100, 6144, {{1004, 8}, {3000, 4}}});
    DeletedClaimRules rules = MapRules(c.used);
    if (c.keyed) rules.tieKey = [](uint32_t id, const FileRecord&) { return ClaimTieKey{0, id == 10 ? 2u : 1u}; };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_EQ(v.Extents(10), c.kept10);
    EXPECT_EQ(v.Extents(11), c.kept11);
    EXPECT_EQ(v.Damaged(10), c.damaged10);
    EXPECT_EQ(v.Damaged(11), c.damaged11);
  }
}

TEST(DeletedClaims, LiveRunsHoldWhereNoMapIsLeft) {
  for (const bool hold : {false, true}) {
    Volume v;
    v.Add({10, true, 100, 4096, {{1004, 8}}});
    v.Add({11, false, 900, 8192, {{1000, 16}}});
    DeletedClaimRules rules;
    rules.liveHold = hold;
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_EQ(v.Damaged(11), hold);
    EXPECT_EQ(v.Extents(11), hold ? (Runs{{1000, 4}}) : (Runs{{1000, 16}}));
    EXPECT_FALSE(v.Damaged(10));
  }
}

TEST(DeletedClaims, CompressedFilesAreCutAtAUnitStart) {
  Volume v;
  v.Add({10, false, 100, 64 * 512, {{1000, 64}}, kRecCompressed});
  DeletedClaimRules rules = MapRules({1000 + 40});
  rules.compressionUnitSectors = 32;
  SettleDeletedClaims(v.ctx, rules);
  EXPECT_TRUE(v.Damaged(10));
  EXPECT_EQ(v.Extents(10), (Runs{{1000, 32}}));
}

TEST(DeletedClaims, AFileWhoseStartIsTakenWithoutRunsIsDamaged) {
  // A FAT file gives no runs when its first cluster is in use again (no provider here either).
  Volume v;
  v.ctx.type = kVolTypeFat16;
  File f{10, false, 100, 4096, {}};
  v.Add(f);
  GetFileRecord(v.ctx, 10)->flags = 0;
  GetFileRecord(v.ctx, 10)->lba = 1000;
  File g{11, false, 100, 4096, {}};
  v.Add(g);
  GetFileRecord(v.ctx, 11)->flags = 0;
  GetFileRecord(v.ctx, 11)->lba = 2000;
  EXPECT_EQ(SettleDeletedClaims(v.ctx, MapRules({1000})), 1u);
  EXPECT_TRUE(v.Damaged(10));
  EXPECT_FALSE(v.Damaged(11));
}

// What a file's own bytes say comes before what the times say: a copy keeps its source's
// time, so a file written later may carry an older one.
TEST(DeletedClaims, AFileItsBytesShowWholeHoldsItsSectorsWhateverTheTimes) {
  struct Case {
    const char* what;
    std::set<uint32_t> whole;  // files whose runs read them whole
    uint32_t time11;
    uint32_t keeps;  // the file left undamaged
    Runs kept10, kept11;
  };
  const Case cases[] = {
      {"the older file is whole", {10}, 300, 10, {{1000, 8}}, {}},
      {"the later file is whole", {11}, 300, 11, {{1000, 4}}, {{1004, 8}}},
      {"neither: the later keeps", {}, 300, 11, {{1000, 4}}, {{1004, 8}}},
      {"both: the later keeps", {10, 11}, 300, 11, {{1000, 4}}, {{1004, 8}}},
      {"times tie, the whole one keeps", {10}, 100, 10, {{1000, 8}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({10, false, 100, 4096, {{1000, 8}}});
    v.Add({11, false, c.time11, 4096, {{1004, 8}}});
    v.Add({12, false, 200, 4096, {{3000, 8}}});  // contests nothing
    v.Add({13, false, 50, 8192, {{1010, 8}}});   // runs end before its size
    DeletedClaimRules rules;
    std::vector<uint32_t> asked;
    rules.readsWhole = [&](uint32_t id, const FileRecord&, const DataExtentList&) {
      asked.push_back(id);
      return c.whole.count(id) != 0;
    };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_FALSE(v.Damaged(c.keeps));
    EXPECT_EQ(v.Extents(10), c.kept10);
    EXPECT_EQ(v.Extents(11), c.kept11);
    // Only files that contest sectors are judged, and never one whose runs fall short.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<uint32_t>{10, 11}));
  }
}

// A copy keeps its source's modification time, so a later one makes no file newer where its
// creation (which the driver stamps itself) says it is the older: neither then keeps what they
// share. Where creation and modification agree, or the bytes decide, the order holds.
TEST(DeletedClaims, AModificationTimeLaterThanTheOthersCreationProvesNothingAlone) {
  struct Case {
    const char* what;
    uint32_t created10, modified10;  // file 11 was created and written at 200
    ClaimTieKey key10, key11;         // fine creations within one second
    bool whole11;
    Runs kept10, kept11;
    bool damaged10, damaged11;
  };
  const ClaimTieKey none{};
  const Case cases[] = {
      {"made before, copied date after: neither", 100, 900, none, none, false, {{1000, 8}}, {{1004, 8}}, true, true},
      {"made and written after", 300, 900, none, none, false, {{1000, 8}}, {}, false, true},
      {"both older", 100, 150, none, none, false, {{1000, 4}}, {{1004, 8}}, true, false},
      {"made in the same second, earlier by the finer clock", 200, 900, {0, 0, 5}, {0, 0, 7}, false, {{1000, 8}},
       {{1004, 8}}, true, true},
      {"made in the same second, later by the finer clock", 200, 900, {0, 0, 9}, {0, 0, 7}, false, {{1000, 8}}, {},
       false, true},
      {"made in the same second, no finer clock", 200, 900, none, none, false, {{1000, 8}}, {}, false, true},
      {"the bytes decide first", 100, 900, none, none, true, {{1000, 4}}, {{1004, 8}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({10, false, c.modified10, 4096, {{1000, 8}}, 0, c.created10});
    v.Add({11, false, 200, 4096, {{1004, 8}}, 0, 200});
    DeletedClaimRules rules;
    rules.readsWhole = [&](uint32_t id, const FileRecord&, const DataExtentList&) { return id == 11 && c.whole11; };
    rules.tieKey = [&](uint32_t id, const FileRecord&) { return id == 10 ? c.key10 : c.key11; };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_EQ(v.Extents(10), c.kept10);
    EXPECT_EQ(v.Extents(11), c.kept11);
    EXPECT_EQ(v.Damaged(10), c.damaged10);
    EXPECT_EQ(v.Damaged(11), c.damaged11);
  }
}

// Where the volume numbers its writes (NTFS records' log sequence numbers), two files that
// both carry a number are ordered by it before their times; one without falls back on times.
// The bytes still come first. Three files the rules order in a ring leave their sectors to no one.
TEST(DeletedClaims, SequenceNumbersOrderWritesBeforeTimes) {
  struct Case {
    const char* what;
    bool sequenceFirst;
    uint64_t seq10, seq11;  // file 10 is the later by its times
    bool whole11;
    Runs kept10, kept11;
  };
  const Case cases[] = {
      {"the numbers say 11 is later", true, 5, 7, false, {{1000, 4}}, {{1004, 8}}},
      {"the numbers agree with the times", true, 7, 5, false, {{1000, 8}}, {}},
      {"10 carries none: the times", true, 0, 7, false, {{1000, 8}}, {}},
      {"numbers not taken first: the times", false, 5, 7, false, {{1000, 8}}, {}},
      {"the bytes before the numbers", true, 7, 5, true, {{1000, 4}}, {{1004, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({10, false, 900, 4096, {{1000, 8}}});
    v.Add({11, false, 200, 4096, {{1004, 8}}});
    DeletedClaimRules rules;
    rules.sequenceFirst = c.sequenceFirst;
    rules.readsWhole = [&](uint32_t id, const FileRecord&, const DataExtentList&) { return id == 11 && c.whole11; };
    rules.tieKey = [&](uint32_t id, const FileRecord&) { return ClaimTieKey{id == 10 ? c.seq10 : c.seq11, 0, 0}; };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_EQ(v.Extents(10), c.kept10);
    EXPECT_EQ(v.Extents(11), c.kept11);
  }
  // 12 beats 10 by its number, 10 beats 11 by its time, 11 beats 12 by its time.
  Volume v;
  v.Add({10, false, 900, 4096, {{1000, 8}}});
  v.Add({11, false, 500, 4096, {{1000, 8}}});
  v.Add({12, false, 100, 4096, {{1000, 8}}});
  DeletedClaimRules rules;
  rules.sequenceFirst = true;
  rules.tieKey = [](uint32_t id, const FileRecord&) { return ClaimTieKey{id == 10 ? 10u : id == 12 ? 20u : 0u, 0, 0}; };
  EXPECT_EQ(SettleDeletedClaims(v.ctx, rules), 3u);
  for (uint32_t id : {10u, 11u, 12u}) EXPECT_EQ(v.Extents(id), Runs{}) << id;
}

// A file whose first bytes are not what its format begins with was written over after it was
// deleted: it keeps nothing, yields in a tie, and a newer time wins it no sectors from older
// files (neither keeps them). A reading its bytes show whole still holds.
TEST(DeletedClaims, AFileWhoseStartIsNotItsOwnKeepsNothing) {
  struct Case {
    const char* what;
    std::set<uint32_t> foreign, whole;
    uint32_t time10;
    Runs kept10, kept11, kept12;
    bool damaged10, damaged11, damaged12;
  };
  const Case cases[] = {
      {"none: the later keeps", {}, {}, 100, {{1000, 4}}, {{1004, 8}}, {{3000, 8}}, true, false, false},
      {"the later one's start is not its own", {11}, {}, 100, {{1000, 4}}, {}, {{3000, 8}}, true, true, false},
      {"a tie: it yields", {11}, {}, 300, {{1000, 8}}, {}, {{3000, 8}}, false, true, false},
      {"read whole, it holds", {11}, {11}, 100, {{1000, 4}}, {{1004, 8}}, {{3000, 8}}, true, false, false},
      {"contesting nothing", {12}, {}, 100, {{1000, 4}}, {{1004, 8}}, {}, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({10, false, c.time10, 4096, {{1000, 8}}});
    v.Add({11, false, 300, 4096, {{1004, 8}}});
    v.Add({12, false, 200, 4096, {{3000, 8}}});
    DeletedClaimRules rules;
    rules.readsWhole = [&](uint32_t id, const FileRecord&, const DataExtentList&) { return c.whole.count(id) != 0; };
    rules.headForeign = [&](uint32_t id, const FileRecord&, const DataExtentList&) { return c.foreign.count(id) != 0; };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_EQ(v.Extents(10), c.kept10);
    EXPECT_EQ(v.Extents(11), c.kept11);
    EXPECT_EQ(v.Extents(12), c.kept12);
    EXPECT_EQ(v.Damaged(10), c.damaged10);
    EXPECT_EQ(v.Damaged(11), c.damaged11);
    EXPECT_EQ(v.Damaged(12), c.damaged12);
  }
}

// A file whose first cluster is in use again has no runs, and one an earlier settle cut keeps
// few: their claims still reach where they wrote, and a file written before them loses it.
TEST(DeletedClaims, AClaimReachesWhereItsFileWroteWhateverItKeeps) {
  for (const bool reach : {false, true}) {
    SCOPED_TRACE(reach ? "reach" : "runs only");
    Volume v;
    v.Add({10, false, 300, 8192, {}});           // its start (sector 1000) is in use again
    GetFileRecord(v.ctx, 10)->lba = 1000;
    v.Add({11, false, 100, 2048, {{1008, 4}}});  // written before it, in what it wrote
    DeletedClaimRules rules = MapRules({1000});
    if (reach)
      rules.claimReach = [](uint32_t id, const FileRecord&, DataExtentList& out) {
        out = {DataExtent{0, 0, id == 10 ? 1000u : 2000u, 16}};
        return true;
      };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_TRUE(v.Damaged(10));
    EXPECT_EQ(v.Extents(10), Runs{});
    EXPECT_EQ(v.Damaged(11), reach);
    EXPECT_EQ(v.Extents(11), reach ? Runs{} : (Runs{{1008, 4}}));
  }
  // Settled again after a file was added, a cut file's claim still reaches its whole runs.
  Volume v;
  v.Add({20, false, 300, 8192, {{1000, 16}}});
  v.Add({21, false, 400, 2048, {{1004, 4}}});  // takes the file's middle
  DeletedClaimRules rules;
  rules.claimReach = [](uint32_t, const FileRecord&, DataExtentList& out) {
    out = {DataExtent{0, 0, 1000, 16}};
    return true;
  };
  SettleDeletedClaims(v.ctx, rules);
  EXPECT_EQ(v.Extents(20), (Runs{{1000, 4}}));
  v.Add({22, false, 100, 2048, {{1010, 4}}});  // found later, written before file 20
  SettleDeletedClaims(v.ctx, rules);
  EXPECT_TRUE(v.Damaged(22));
  EXPECT_EQ(v.Extents(22), Runs{});
  EXPECT_EQ(v.Extents(20), (Runs{{1000, 4}}));
}

// A fragmented NTFS file keeps its attribute list in a cluster of its own: written with the
// file, that cluster is taken from a file deleted before it, as its data would be, but it is no
// part of the file's data, so the file itself is never cut there; a file deleted after it (and
// written over the list) keeps it. A file with no runs left still claims its list.
TEST(DeletedClaims, ASectorAFileWroteBesidesItsDataIsTakenFromOlderFiles) {
  struct Case {
    const char* what;
    uint32_t smallTime;
    uint64_t bigRuns;  // 0: the big file kept no runs
    bool smallDamaged;
  };
  const Case cases[] = {
      {"deleted before the list was written", 100, 16, true},
      {"written over the list later", 500, 16, false},
      {"the list's file kept no runs", 100, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({30, false, c.smallTime, 1536, {{1000, 3}}});
    v.Add({31, false, 300, 8192, c.bigRuns ? Runs{{2000, c.bigRuns}} : Runs{}});
    DeletedClaimRules rules;
    rules.ownSectors = [](uint32_t id, const FileRecord&, DataExtentList& out) {
      if (id == 31) out = {DataExtent{0, 0, 1000, 2}};
    };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_EQ(v.Damaged(30), c.smallDamaged);
    EXPECT_EQ(v.Extents(30), c.smallDamaged ? Runs{} : (Runs{{1000, 3}}));
    if (c.bigRuns) {
      EXPECT_FALSE(v.Damaged(31));
      EXPECT_EQ(v.Extents(31), (Runs{{2000, 16}}));
    }
  }
}

TEST(DeletedClaims, PastItsCertainSectorsAFileIsDamaged) {
  struct Case {
    const char* what;
    uint64_t certain;
    bool damaged;
    Runs kept;
  };
  const Case cases[] = {
      {"certain in part", 4, true, {{1000, 4}}},
      {"certain across runs", 10, true, {{1000, 8}, {2000, 2}}},
      {"certain to its size", 16, false, {{1000, 8}, {2000, 8}}},
      {"all certain", UINT64_MAX, false, {{1000, 8}, {2000, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({10, false, 100, 8192, {{1000, 8}, {2000, 8}}});
    DeletedClaimRules rules;
    rules.certainSectors = [&](uint32_t, const FileRecord&) { return c.certain; };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_EQ(v.Damaged(10), c.damaged);
    EXPECT_EQ(v.Extents(10), c.kept);
  }
}

// The stamps a driver sets itself (NTFS: a record's last change, its earliest creation) order
// two files whatever the dates a touch or a copy put on them: a file whose record last changed
// before the other was made was written first. Bytes and sequence numbers still come first.
// File 10 (touched ahead: modified 900) was made at 100, file 11 at 200; both share sectors.
TEST(DeletedClaims, TheDriversOwnStampsOrderFilesWhateverTheirDates) {
  struct Case {
    const char* what;
    ClaimTieKey key10, key11;  // {sequence, fine, created, changed, born}
    bool whole10, sequenceFirst;
    Runs kept10, kept11;
    bool damaged10, damaged11;
  };
  const Case cases[] = {
      {"10 last changed before 11 was born", {0, 0, 0, 150, 100}, {0, 0, 0, 210, 200}, false, false, {{1000, 4}},
       {{1004, 8}}, true, false},
      {"11 last changed before 10 was born", {0, 0, 0, 310, 300}, {0, 0, 0, 210, 200}, false, false, {{1000, 8}}, {},
       false, true},
      {"10 changed after 11 was born: the dates prove nothing", {0, 0, 0, 250, 100}, {0, 0, 0, 260, 200}, false,
       false, {{1000, 8}}, {{1004, 8}}, true, true},
      {"no stamps", {}, {}, false, false, {{1000, 8}}, {{1004, 8}}, true, true},
      {"stamps that say it both ways", {0, 0, 0, 150, 300}, {0, 0, 0, 250, 200}, false, false, {{1000, 8}},
       {{1004, 8}}, true, true},
      {"bytes first", {0, 0, 0, 150, 100}, {0, 0, 0, 210, 200}, true, false, {{1000, 8}}, {}, false, true},
      {"sequence numbers first", {9, 0, 0, 150, 100}, {5, 0, 0, 210, 200}, false, true, {{1000, 8}}, {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Volume v;
    v.Add({10, false, 900, 4096, {{1000, 8}}, 0, 100});
    v.Add({11, false, 200, 4096, {{1004, 8}}, 0, 200});
    DeletedClaimRules rules;
    rules.sequenceFirst = c.sequenceFirst;
    rules.readsWhole = [&](uint32_t id, const FileRecord&, const DataExtentList&) { return id == 10 && c.whole10; };
    rules.tieKey = [&](uint32_t id, const FileRecord&) { return id == 10 ? c.key10 : c.key11; };
    SettleDeletedClaims(v.ctx, rules);
    EXPECT_EQ(v.Extents(10), c.kept10);
    EXPECT_EQ(v.Extents(11), c.kept11);
    EXPECT_EQ(v.Damaged(10), c.damaged10);
    EXPECT_EQ(v.Damaged(11), c.damaged11);
  }
}

// A file that shares sectors of unproven order with one file keeps them, and is still cut where a
// file proven newer took its sectors; a file proven older than one of them loses them. Settled
// again, nothing changes.
TEST(DeletedClaims, UnprovenSectorsAreKeptUpToAProvenLoss) {
  Volume v;
  v.Add({10, false, 900, 8192, {{1000, 16}}, 0, 100});  // made at 100, its date copied ahead
  v.Add({11, false, 200, 2048, {{1004, 4}}, 0, 200});   // no order with 10
  v.Add({12, false, 950, 1024, {{1010, 2}}, 0, 950});   // newer than 10 by both times
  v.Add({13, false, 60, 1024, {{1005, 2}}, 0, 50});     // older than 10 and 11
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    SettleDeletedClaims(v.ctx, DeletedClaimRules{});
    EXPECT_EQ(v.Extents(10), (Runs{{1000, 10}}));
    EXPECT_TRUE(v.Damaged(10));
    EXPECT_EQ(v.Extents(11), (Runs{{1004, 4}}));
    EXPECT_TRUE(v.Damaged(11));
    EXPECT_FALSE(v.Damaged(12));
    EXPECT_EQ(v.Extents(13), Runs{});
    EXPECT_TRUE(v.Damaged(13));
  }
}

// Many files of one time over one stretch, and many small ones under a large one: each
// settles in one pass, whoever claims what.
TEST(DeletedClaims, ManyClaimsOnOneStretch) {
  Volume v;
  for (uint32_t i = 0; i < 2000; ++i) v.Add({10 + i, false, 100, 512 * 4000, {{100000, 4000}}});
  v.Add({3000, false, 50, 512 * 100000, {{0, 100000}}});
  v.Add({3001, false, 500, 512, {{99999, 1}}});
  EXPECT_EQ(SettleDeletedClaims(v.ctx, DeletedClaimRules{}), 2001u);
  EXPECT_EQ(v.Extents(3000), (Runs{{0, 99999}}));
  EXPECT_FALSE(v.Damaged(3001));
  // Too many to weigh: none is proven to have lost the stretch.
  EXPECT_TRUE(v.Damaged(10));
  EXPECT_EQ(v.Extents(10), (Runs{{100000, 4000}}));
}

}  // namespace
