/*
 * Checks the scan-state file. Hits (a kind, an end status, an LBA, a size and a detail whose form
 * follows the kind) and file records are written by WriteScanStateFile, read back by
 * LoadScanStateFile and compared field by field. Byte counts are checked against the layout:
 * magic, identity, block map, items, records, then the optional closing records. Copies damaged by
 * hand check what the load refuses one hit at a time and what it refuses whole. The helpers build
 * details with AllocMem and set their packed fields by offset through memcpy. The fixture frees
 * whatever a test leaves in hits and records, so storing into them hands them over.
 */
#include "scansave/scanstatefile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/heap.h"
#include "base/heap_testing.h"
#include "core/filetypetable.h"
#include "core/volumecontext.h"
#include "scanbase/hitdetail.h"
#include "scanbase/mfthitinfo.h"
#include "scanbase/videodetail.h"
#include "scansave/tests/scansavetestutil.h"

namespace {

// Each byte is seed + i * 13, kept to 8 bits: seed 1 gives 1, 14, 27 and so on. A detail copied
// from another seed or at a shifted offset therefore compares unequal.
void* Block(uint32_t bytes, uint8_t seed) {
  auto* p = static_cast<uint8_t*>(AllocMem(bytes, 1));
  for (uint32_t i = 0; i < bytes; ++i) p[i] = uint8_t(seed + i * 13);
  return p;
}

// Every read and write goes through memcpy, because the details are packed and a field may not be
// aligned.
template <typename T>
T Field(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof v);
  return v;
}
template <typename T>
void SetField(void* base, size_t offset, T v) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &v, sizeof v);
}

// Each inner list becomes one chunk table, appended to a list that starts empty. No lists gives a
// null list.
ChunkTableList* Tables(std::vector<std::vector<uint32_t>> tables) {
  ChunkTableList* list = nullptr;
  for (const auto& t : tables) AppendChunkTable(list, MakeChunkTable(t, 1));
  return list;
}

// A block the size of MftHitInfo carries a name, allocated apart with room for one more character,
// and a run list, with both lengths set. The load must bring back new copies of both.
void* MftInfo(const std::u16string& name, std::vector<uint8_t> runs) {
  auto* info = static_cast<uint8_t*>(Block(sizeof(MftHitInfo), 5));
  auto* n = static_cast<char16_t*>(AllocMem((name.size() + 1) * 2, 1));
  if (!name.empty()) std::memcpy(n, name.data(), name.size() * 2);
  auto* r = static_cast<uint8_t*>(AllocMem(runs.size(), 1));
  if (!runs.empty()) std::memcpy(r, runs.data(), runs.size());
  SetField(info, offsetof(MftHitInfo, name), n);
  SetField(info, offsetof(MftHitInfo, runList), r);
  SetField(info, offsetof(MftHitInfo, nameLength), uint16_t(name.size()));
  SetField(info, offsetof(MftHitInfo, runListLength), uint16_t(runs.size()));
  return info;
}

// A parsed moov as the scan makes it: the box at position, one table of the sample offsets.
void* Moov(uint64_t position, uint32_t boxSize, std::vector<uint32_t> samples) {
  // position is a byte offset on the disk: callers pass lba * 512 plus an offset within the hit's
  // sector.
  void* moov = Block(sizeof(MoovInfo), 2);
  SetField(moov, offsetof(MoovInfo, position), position);
  SetField(moov, offsetof(MoovInfo, boxSize), boxSize);
  SetField(moov, offsetof(MoovInfo, tables), Tables({samples}));
  return moov;
}

void* Mdat(uint64_t position, uint64_t size) {
  void* mdat = Block(sizeof(MdatInfo), 3);
  SetField(mdat, offsetof(MdatInfo, position), position);
  SetField(mdat, offsetof(MdatInfo, size), size);
  return mdat;
}

// One hit of every kind that carries something, and a few that carry nothing.
std::vector<SectorHit> EveryKind() {
  std::vector<SectorHit> h;
  // Kind 46 is the type later tests call JPEG. This hit ended at 5000 bytes and carries its
  // metadata block.
  h.push_back({46, kHitEndFound, 100, 5000, Block(kFileHitMetadataBytes, 1)});
  h.push_back({46, kHitNeedsMoreData, 101, 0, nullptr});  // a file hit without detail
  h.push_back({kKindMp4Ftyp, 0, 200, 32, nullptr});
  // The first moov starts 16 bytes into sector 300 with one table of five sample offsets. The moov
  // after it waits for data and has no detail.
  h.push_back({kKindMp4Moov, kHitEndFound, 300, 4096, Moov(300 * 512 + 16, 4096, {10, 20, 30, 40, 50})});
  h.push_back({kKindMp4Moov, kHitNeedsMoreData, 301, 4096, nullptr});
  h.push_back({kKindMp4Mdat, kHitEndFound, 400, 1 << 20, Mdat(400 * 512 + 8, 1 << 20)});
  // The chain hit carries two tables and the pattern hit two places on carries one.
  h.push_back({kKindVideoSampleChain, kHitEndFound, 16384, 0, Tables({{1, 2}, {5, 6, 7, 8}})});
  h.push_back({kKindVideoSampleLen, kHitNotValid, 16385, 0, nullptr});
  h.push_back({kKindVideoSample001, kHitEndFound, 32768, 0, Tables({{512}})});
  void* mts = Block(kMtsDetailBytes, 4);  // a fragment from LBA 500 (phase 64) to 600
  SetField<uint64_t>(mts, 4, 500);
  SetField<uint32_t>(mts, 12, 64);
  SetField<uint64_t>(mts, 40, 600);
  h.push_back({kKindMtsStart, 0, 500, 188, mts});
  // Each partition or boot-sector hit carries a saved sector, seeded differently so that a mix-up
  // shows.
  h.push_back({kKindMbr, 0, 0, 512, Block(kSavedSectorBytes, 5)});
  h.push_back({kKindNtfsBoot, 0, 2048, 512, Block(kSavedSectorBytes, 6)});
  h.push_back({kKindExfatBoot, 0, 4096, 512, Block(kSavedSectorBytes, 7)});
  // There are two MFT summaries: one with a name and five run bytes, one with neither.
  h.push_back({kKindMftRecord, 0, 6000, 1024, MftInfo(u"report.docx", {0x31, 0x05, 0x10, 0x20, 0})});
  h.push_back({kKindMftRecord, 0, 6002, 1024, MftInfo(u"", {})});
  // This detail holds a number rather than a pointer, and it must come back unchanged.
  h.push_back({kKindIndexRecord, 0, 7000, 4096, reinterpret_cast<void*>(uintptr_t(123456))});
  h.push_back({kKindFatDirEntries, 0, 8000, 512, Block(kFatDirHitInfoBytes, 8)});
  void* exfat = Block(kExfatDirHitInfoBytes, 9);
  // The exFAT summary claims 12 entries, within what it holds.
  SetField<uint32_t>(exfat, kExfatDirHitEntryCountAt, 12);
  h.push_back({kKindExfatDirEntries, 0, 9000, 512, exfat});
  // The last hits carry no detail; 234 is a kind a later test counts among those a scan makes.
  h.push_back({kKindFat32Table, 0, 9500, 512, nullptr});
  h.push_back({234, 0, 9999, 0, nullptr});
  return h;
}

// The hits' fields are packed: details are read by value before they are compared.
void ExpectSameDetail(const SectorHit& a, const SectorHit& b, uint32_t bytes) {
  // The detail must come back as a separate copy with equal bytes. A failed ASSERT here leaves
  // only this helper.
  void* const ad = a.detail;
  void* const bd = b.detail;
  ASSERT_NE(bd, nullptr) << int(a.kind);
  EXPECT_NE(ad, bd);
  EXPECT_EQ(std::memcmp(ad, bd, bytes), 0) << int(a.kind);
}

void ExpectSameTables(const ChunkTableList* a, const ChunkTableList* b) {
  // The lists must have the same number of tables, and each pair is compared over the bytes
  // ChunkTableBytes gives for that table's count.
  const auto ta = ChunkTablesOf(a), tb = ChunkTablesOf(b);
  ASSERT_EQ(ta.size(), tb.size());
  for (size_t i = 0; i < ta.size(); ++i)
    EXPECT_EQ(std::memcmp(ta[i], tb[i], ChunkTableBytes(ta[i]->count)), 0);
}

ScanStateHeader Header() {
  // The map has five entries, one per 16384-sector block of the region. A load limited to 4 blocks
  // refuses it, while a limit of 6 admits it.
  ScanStateHeader h;
  h.identity = u"Kscan Image";
  h.blockMap = {2, 2, 0, 1, 2};
  h.nextLba = 3 * 16384;
  h.regionStart = 0;
  h.regionEnd = 5 * 16384;
  return h;
}

FileRecord Record(uint32_t id, const std::u16string& name) {
  // childIds and blob hold addresses no allocation returned. The load must clear them, and callers
  // clear them on the originals before TearDown frees the record.
  FileRecord r{};
  r.id = id;
  r.parent = 5;
  r.childCapacity = 8;
  r.childCount = 3;
  r.childIds = reinterpret_cast<uint32_t*>(uintptr_t(0xDEAD0000));
  r.firstCluster = 77;  // kept: it may be a first cluster
  r.lba = 1234;
  r.size = 4321;
  r.blob = reinterpret_cast<uint8_t*>(uintptr_t(0xBEEF0000));
  r.previewHandle = 0xFEED;
  r.typeId = 3;
  r.flags = kRecInUse | kRecPreviewReady;
  if (!name.empty()) {
    auto* n = static_cast<char16_t*>(AllocMem((name.size() + 1) * 2, 1));
    std::memcpy(n, name.data(), name.size() * 2);
    r.name = n;
  }
  return r;
}

class ScanStateFile : public ::testing::Test {
 protected:
  // Everything a test leaves in hits and records is freed here, including originals whose copies
  // were loaded.
  void TearDown() override {
    for (SectorHit& h : hits) FreeSectorInfo(h);
    for (FileRecord& r : records) FreeFileRecord(r);
  }
  std::vector<SectorHit> hits;
  std::vector<ListedFileRecord> records;
  TempFolder dir;
};

TEST_F(ScanStateFile, EveryPayloadKindComesBackWithFreshPointers) {
  hits = EveryKind();
  const CString path = dir.File("Save_1.dat");
  ASSERT_EQ(WriteScanStateFile(path, Header(), hits, records), ScanStateResult::kOk);
  // A finished save leaves no temporary file beside it.
  EXPECT_FALSE(PathExists(path + u".part"));

  LoadedScanState back;
  // A limit of 6 blocks admits the header's map of 5.
  ASSERT_EQ(LoadScanStateFile(path, 6, nullptr, back), ScanStateResult::kOk);
  EXPECT_EQ(back.header.identity, u"Kscan Image");
  EXPECT_EQ(back.header.blockMap, Header().blockMap);
  EXPECT_EQ(back.header.nextLba, 3u * 16384);
  EXPECT_EQ(back.header.regionEnd, 5u * 16384);
  ASSERT_EQ(back.hits.size(), hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    const SectorHit& a = hits[i];
    const SectorHit& b = back.hits[i];
    void* const ad = a.detail;
    void* const bd = b.detail;
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.endStatus, b.endStatus);
    EXPECT_EQ(uint64_t(a.lba), uint64_t(b.lba));
    EXPECT_EQ(uint64_t(a.size), uint64_t(b.size));
    switch (a.kind) {
      // The file hit with metadata comes back equal, and the one without any comes back with no
      // detail.
      case 46:
        if (ad) ExpectSameDetail(a, b, kFileHitMetadataBytes);
        else EXPECT_EQ(bd, nullptr) << "flag 0: no detail";
        break;
      case kKindMp4Moov:
        if (a.endStatus != kHitEndFound) {
          EXPECT_EQ(bd, nullptr);
          break;
        }
        // Bytes up to the tables pointer are compared directly. The tables are compared by
        // content, and they must sit at a new address.
        ExpectSameDetail(a, b, offsetof(MoovInfo, tables));
        ExpectSameTables(Field<ChunkTableList*>(ad, offsetof(MoovInfo, tables)),
                         Field<ChunkTableList*>(bd, offsetof(MoovInfo, tables)));
        EXPECT_NE(Field<ChunkTableList*>(ad, offsetof(MoovInfo, tables)),
                  Field<ChunkTableList*>(bd, offsetof(MoovInfo, tables)));
        break;
      case kKindMp4Mdat: ExpectSameDetail(a, b, sizeof(MdatInfo)); break;
      case kKindVideoSampleChain: case kKindVideoSample001:
        ExpectSameTables(static_cast<ChunkTableList*>(ad), static_cast<ChunkTableList*>(bd));
        break;
      case kKindMtsStart: ExpectSameDetail(a, b, kMtsDetailBytes); break;
      case kKindMbr: case kKindNtfsBoot: case kKindExfatBoot: ExpectSameDetail(a, b, kSavedSectorBytes); break;
      case kKindFatDirEntries: ExpectSameDetail(a, b, kFatDirHitInfoBytes); break;
      case kKindExfatDirEntries: ExpectSameDetail(a, b, kExfatDirHitInfoBytes); break;
      // The number held in this detail is kept as it is.
      case kKindIndexRecord: EXPECT_EQ(bd, ad) << "the parent number"; break;
      case kKindMftRecord: {
        ASSERT_NE(bd, nullptr);
        // The bytes before name, and those from nameLength to the end, are compared directly. The
        // two pointers between them are checked on their own.
        EXPECT_EQ(std::memcmp(ad, bd, offsetof(MftHitInfo, name)), 0);
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(ad) + offsetof(MftHitInfo, nameLength),
                              static_cast<uint8_t*>(bd) + offsetof(MftHitInfo, nameLength),
                              sizeof(MftHitInfo) - offsetof(MftHitInfo, nameLength)), 0);
        const uint16_t len = Field<uint16_t>(bd, offsetof(MftHitInfo, nameLength));
        const auto* name = Field<const char16_t*>(bd, offsetof(MftHitInfo, name));
        const auto* runs = Field<const uint8_t*>(bd, offsetof(MftHitInfo, runList));
        // An empty name comes back with neither a name nor a run list allocated.
        if (len == 0) {
          EXPECT_EQ(name, nullptr);
          EXPECT_EQ(runs, nullptr);
          break;
        }
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::u16string(name), u"report.docx") << "terminated";
        EXPECT_NE(name, Field<const char16_t*>(ad, offsetof(MftHitInfo, name)));
        ASSERT_NE(runs, nullptr);
        // All five run bytes are copied.
        EXPECT_EQ(std::memcmp(runs, Field<const uint8_t*>(ad, offsetof(MftHitInfo, runList)), 5), 0);
        break;
      }
      default: EXPECT_EQ(bd, nullptr) << int(a.kind); break;
    }
  }
}

TEST_F(ScanStateFile, PayloadSizesFollowKindAndStatus) {
  // Each case: one hit alone, and the bytes its item takes in the file.
  struct Case {
    SectorHit hit;
    uint32_t bytes;
  } cases[] = {
      {{46, kHitNeedsMoreData, 1, 0, nullptr}, 18 + 1},
      {{46, kHitEndFound, 1, 0, Block(kFileHitMetadataBytes, 1)}, 18 + 1 + 280},
      {{kKindMp4Ftyp, 0, 1, 40, nullptr}, 18 + 8},
      {{kKindMp4Moov, kHitNeedsMoreData, 1, 0, nullptr}, 18},
      {{kKindMp4Mdat, kHitNotValid, 1, 0, nullptr}, 18},
      {{kKindVideoSampleLen, kHitNotValid, 1, 0, nullptr}, 18},
      {{kKindVideoSampleLen, kHitEndFound, 1, 0, nullptr}, 18 + 4},
      {{kKindMtsFragment, 0, 1, 0, Block(kMtsDetailBytes, 1)}, 18 + 68},
      {{kKindEbr, 0, 1, 0, Block(512, 1)}, 18 + 512},
      {{kKindIndexRecord, 0, 1, 0, nullptr}, 18 + 4},
      {{kKindMftRecord, 0, 1, 0, nullptr}, 18 + 53},
      {{kKindFat32Table, 0, 1, 0, nullptr}, 18},
      {{kKindGptHeader, 0, 1, 0, nullptr}, 18},
  };
  // Each hit is written alone under the same name. For example, the ended file hit puts 18 + 1 +
  // 280 = 299 bytes between the header and the tail, while an unfinished moov adds nothing to the
  // 18.
  for (Case& c : cases) {
    const CString path = dir.File("one.dat");
    hits.assign(1, c.hit);
    ASSERT_EQ(WriteScanStateFile(path, Header(), hits, records), ScanStateResult::kOk);
    // After the item: the record count and the running time.
    const size_t headerBytes = 4 + 4 + 22 + 4 + 5 + 24 + 4, tail = 4 + sizeof(ScanElapsedRecord);
    // The header is 4 magic + 4 identity length + 22 for the 11 UTF-16 characters of "Kscan Image"
    // + 4 map length + 5 map bytes + 24 + 4 item count, which makes 67 bytes.
    EXPECT_EQ(FileBytes(path).size(), headerBytes + c.bytes + tail) << int(c.hit.kind);
    LoadedScanState back;
    EXPECT_EQ(LoadScanStateFile(path, 0, nullptr, back), ScanStateResult::kOk) << int(c.hit.kind);
    // The hit is freed at once, so the next write again holds a single hit.
    for (SectorHit& h : hits) FreeSectorInfo(h);
    hits.clear();
  }
}

TEST_F(ScanStateFile, RecordsKeepNamesUpTo259CharactersAndLoseTheirPointers) {
  // 259 characters fit a record's name. 260 do not, and that record must come back with no name
  // rather than a cut one. An empty name stays null.
  records.push_back(Record(20, std::u16string(259, u'a')));
  records.push_back(Record(21, std::u16string(260, u'b')));
  records.push_back(Record(22, u""));
  records.push_back(Record(23, u"x"));
  const CString path = dir.File("rec.dat");
  ASSERT_EQ(WriteScanStateFile(path, Header(), hits, records), ScanStateResult::kOk);
  LoadedScanState back;
  ASSERT_EQ(LoadScanStateFile(path, 0, nullptr, back), ScanStateResult::kOk);
  ASSERT_EQ(back.records.size(), 4u);
  ASSERT_NE(back.records[0].rec.name, nullptr);
  EXPECT_EQ(std::u16string(back.records[0].rec.name), std::u16string(259, u'a'));
  EXPECT_EQ(static_cast<const char16_t*>(back.records[1].rec.name), nullptr)
      << "260 characters do not fit: no name, never a cut one";
  EXPECT_EQ(static_cast<const char16_t*>(back.records[2].rec.name), nullptr);
  EXPECT_EQ(std::u16string(back.records[3].rec.name), u"x");
  // Every loaded record loses its children, blob, preview handle and preview flag, but keeps its
  // first cluster and LBA.
  for (const FileRecord& r : back.records) {
    EXPECT_EQ(static_cast<void*>(r.childIds), nullptr);
    EXPECT_EQ(uint32_t(r.childCount), 0u);
    EXPECT_EQ(uint32_t(r.childCapacity), 0u);
    EXPECT_EQ(static_cast<void*>(r.blob), nullptr);
    EXPECT_EQ(uint64_t(r.previewHandle), 0u);
    EXPECT_EQ(uint16_t(r.flags), uint16_t(kRecInUse));
    EXPECT_EQ(uint32_t(r.firstCluster), 77u);
    EXPECT_EQ(uint64_t(r.lba), 1234u);
  }
  // The loaded records free cleanly (no wild child array or blob).
  back.Release();
  // The originals' fake pointers are cleared so that TearDown's FreeFileRecord never touches them.
  for (FileRecord& r : records) {
    r.childIds = nullptr;
    r.blob = nullptr;
  }
}

// A file of the test's own hits and records, and where its sections start (the running time
// follows the records).
struct Sample {
  // Offsets into bytes: mapAt is the map's length field, itemsAt the item count, recordsAt the
  // record count and elapsedAt the running-time record.
  std::vector<uint8_t> bytes;
  size_t mapAt = 0, itemsAt = 0, recordsAt = 0, elapsedAt = 0;
};

Sample MakeSample(const CString& path, std::vector<SectorHit>& hits, std::vector<ListedFileRecord>& records) {
  hits = EveryKind();
  records = {Record(30, u"kept.txt")};
  // The fake pointers are cleared so that the record can be freed.
  records[0].rec.childIds = nullptr;
  records[0].rec.blob = nullptr;
  EXPECT_EQ(WriteScanStateFile(path, Header(), hits, records), ScanStateResult::kOk);
  Sample s;
  s.bytes = FileBytes(path);
  // 8 + 22 covers the magic and the identity length, then the 22-byte identity.
  s.mapAt = 8 + 22;
  // Next come the map's 4-byte length, its 5 bytes and the 24 bytes after it.
  s.itemsAt = s.mapAt + 4 + 5 + 24;
  s.elapsedAt = s.bytes.size() - sizeof(ScanElapsedRecord);
  // Counting back from the running time: the record count (4), one record (87 bytes) and its name
  // "kept.txt" as 8 UTF-16 characters (16).
  s.recordsAt = s.elapsedAt - (4 + 87 + 16);
  return s;
}

TEST_F(ScanStateFile, DamagedFilesAreRefusedWithoutCrashing) {
  const CString good = dir.File("good.dat"), bad = dir.File("bad.dat");
  const Sample s = MakeSample(good, hits, records);
  auto load = [&](const std::vector<uint8_t>& bytes, uint64_t maxBlocks = 0) {
    PutFileBytes(bad, bytes);
    LoadedScanState out;
    return LoadScanStateFile(bad, maxBlocks, nullptr, out);
  };
  // Cut at every length: nothing short of the records' end loads whole (the running time after
  // them is optional, see TheScansRunningTimeComesBackAfterTheFingerprint).
  for (size_t cut = 0; cut < s.elapsedAt; ++cut) {
    // No prefix that ends before the records' end may load. One that ends before the item count
    // must fail as a bad header, not as damage.
    const ScanStateResult r = load(std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + ptrdiff_t(cut)));
    EXPECT_NE(r, ScanStateResult::kOk) << cut;
    if (cut < s.itemsAt) {
      EXPECT_EQ(r, ScanStateResult::kBadHeader) << cut;
    }
  }
  // patched overwrites four bytes in a copy of the good file.
  auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = s.bytes;
    std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  // Header faults give kBadHeader and counts that run past the file's end give kDamaged. The cases
  // are the magic with its low bit flipped, identity lengths of 514 bytes or past the end, maps of
  // 0 or 0xFFFFFFFF bytes, a 5-block map under a limit of 4, and item, record and flag values the
  // file cannot hold.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t maxBlocks;
    ScanStateResult expect;
  } cases[] = {
      {"other magic", patched(0, 0x34445A51 ^ 0x01), 0, ScanStateResult::kBadHeader},
      {"identity over 512 bytes", patched(4, 514), 0, ScanStateResult::kBadHeader},
      {"identity past the end", patched(4, 0xFFFFFFF0), 0, ScanStateResult::kBadHeader},
      {"map of 0 bytes", patched(s.mapAt, 0), 0, ScanStateResult::kBadHeader},
      {"huge map", patched(s.mapAt, 0xFFFFFFFF), 0, ScanStateResult::kBadHeader},
      {"map longer than the device", s.bytes, 4, ScanStateResult::kBadHeader},
      {"more items than the file holds", patched(s.itemsAt, 0x10000000), 0, ScanStateResult::kDamaged},
      {"more records than the file holds", patched(s.recordsAt, 1000), 0, ScanStateResult::kDamaged},
      {"file-type flag other than 0 or 1", [&] {
         std::vector<uint8_t> b = s.bytes;
         // The first item is the ended file hit. Its flag byte follows the 4-byte count and the
         // item's own 18 bytes.
         b[s.itemsAt + 4 + 18] = 2;
         return b;
       }(), 0, ScanStateResult::kDamaged},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.bytes, c.maxBlocks), c.expect) << c.what;
  // The untouched file loads under a limit of 6 blocks.
  EXPECT_EQ(load(s.bytes, 6), ScanStateResult::kOk);
  // A fourth magic byte other than '4' still loads.
  std::vector<uint8_t> other = s.bytes;
  // Only the fourth magic byte differs.
  other[3] = '3';
  EXPECT_EQ(load(other, 6), ScanStateResult::kOk);
}

// What a save cut by a power loss can leave: the list of findings blanked, with or without its
// count, and a file that goes on past its lists. None loads as a clean scan.
TEST_F(ScanStateFile, BlankedListsAndBytesPastTheListsAreDamage) {
  const CString good = dir.File("good.dat"), bad = dir.File("bad.dat");
  const Sample s = MakeSample(good, hits, records);
  // blanked zeroes the bytes from one offset up to another in a copy. It starts at the item count
  // or just after it, and stops at the records or at the running time.
  auto blanked = [&](size_t from, size_t to) {
    std::vector<uint8_t> b = s.bytes;
    std::fill(b.begin() + ptrdiff_t(from), b.begin() + ptrdiff_t(to), uint8_t(0));
    return b;
  };
  std::vector<uint8_t> longer = s.bytes;
  // Forty zero bytes follow the running-time record.
  longer.insert(longer.end(), 40, uint8_t(0));
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"items blanked", blanked(s.itemsAt + 4, s.recordsAt)},
      {"items and their count blanked", blanked(s.itemsAt, s.recordsAt)},
      {"items, records and the counts blanked", blanked(s.itemsAt, s.elapsedAt)},
      {"zeros after the running time", longer},
  };
  for (const auto& c : cases) {
    PutFileBytes(bad, c.bytes);
    LoadedScanState out;
    // The disk is given as 1 << 20 sectors. Each case must either fail or load marked as damaged.
    const ScanStateResult r = LoadScanStateFile(bad, 0, nullptr, out, nullptr, 1 << 20);
    EXPECT_TRUE(r != ScanStateResult::kOk || out.Damaged()) << c.what;
  }
  LoadedScanState whole;
  ASSERT_EQ(LoadScanStateFile(good, 0, nullptr, whole, nullptr, 1 << 20), ScanStateResult::kOk);
  EXPECT_FALSE(whole.Damaged());
}

TEST_F(ScanStateFile, SummaryCountsAndNameLengthsAreBoundedOnLoad) {
  // An exFAT summary whose entry count runs past its 24 entries, and an MFT summary whose name
  // length claims more than the file holds.
  void* exfat = Block(kExfatDirHitInfoBytes, 1);
  // An entry count of 0x7FFFFFFF, far past the 24 entries the summary holds, must come back as 24.
  SetField<uint32_t>(exfat, kExfatDirHitEntryCountAt, 0x7FFFFFFF);
  hits = {{kKindExfatDirEntries, 0, 1, 512, exfat}};
  const CString path = dir.File("sum.dat");
  ASSERT_EQ(WriteScanStateFile(path, Header(), hits, records), ScanStateResult::kOk);
  LoadedScanState back;
  ASSERT_EQ(LoadScanStateFile(path, 0, nullptr, back), ScanStateResult::kOk);
  EXPECT_EQ(Field<uint32_t>(back.hits[0].detail, kExfatDirHitEntryCountAt), 24u);

  for (SectorHit& h : hits) FreeSectorInfo(h);
  hits = {{kKindMftRecord, 0, 1, 1024, MftInfo(u"ab", {1})}};
  ASSERT_EQ(WriteScanStateFile(path, Header(), hits, records), ScanStateResult::kOk);
  std::vector<uint8_t> b = FileBytes(path);
  // The only item's detail starts after the 67 header bytes and the item's own 18 bytes. Its
  // nameLength is set to 0xFFFF.
  const size_t info = 8 + 22 + 4 + 5 + 24 + 4 + 18;
  const uint16_t huge = 0xFFFF;
  std::memcpy(b.data() + info + offsetof(MftHitInfo, nameLength), &huge, 2);
  PutFileBytes(path, b);
  // The load fails as damage and keeps no hit.
  EXPECT_EQ(LoadScanStateFile(path, 0, nullptr, back), ScanStateResult::kDamaged);
  EXPECT_TRUE(back.hits.empty());
}

// Hits the scan could not have made: each is refused on its own (the rest of the state loads),
// whatever the size fields say, and the load holds no more memory than the file's own details.
// A moov's box is read whole by its size after a load, so no moov size may come through that the
// scan itself does not parse.
TEST_F(ScanStateFile, HitsBeyondTheScansLimitsAreRefusedOneByOne) {
  // The main load holds positions and sizes to a disk of 2^20 sectors.
  constexpr uint64_t kDisk = 1 << 20;  // sectors
  const std::vector<uint32_t> five = {0x20, 0x1000, 0x2000, 0x3000, 0x4000};
  // This is the most sample offsets that an 8-byte box may hold, by the scan's own limit.
  const uint64_t most8 = MoovSampleLimit(8);
  struct Case {
    const char* what;
    SectorHit hit;
    bool kept;
  };
  uint64_t lba = 1000;
  // Each moov takes the next sector, so every case has its own LBA. offset counts bytes into that
  // sector.
  auto moov = [&](uint64_t offset, uint32_t box, std::vector<uint32_t> samples) {
    ++lba;
    return SectorHit{kKindMp4Moov, kHitEndFound, lba, 0, Moov(lba * 512 + offset, box, std::move(samples))};
  };
  std::vector<Case> cases;
  // A box under 8 bytes, at the scan's limit or past it is refused. Sizes from 8 up to the limit
  // minus one are kept.
  for (const uint32_t box : {0u, 7u, kMoovBoxLimit, kMoovBoxLimit + 1, 0xFFFFFF00u, 0xFFFFFFFFu})
    cases.push_back({"moov box size outside the scan's", moov(16, box, five), false});
  for (const uint32_t box : {8u, 4096u, kMoovBoxLimit - 1})
    cases.push_back({"moov box size the scan parses", moov(16, box, five), true});
  // An offset of 512 puts the box in the next sector instead of the hit's own.
  cases.push_back({"moov position in another sector", moov(512, 4096, five), false});
  // Four samples are refused where five are kept.
  cases.push_back({"moov of 4 samples", moov(0, 4096, {1, 2, 3, 4}), false});
  cases.push_back({"moov of as many samples as its box allows", moov(0, 8, std::vector<uint32_t>(most8, 7)), true});
  cases.push_back({"moov of more samples than its box allows", moov(0, 8, std::vector<uint32_t>(most8 + 1, 7)), false});
  {
    // A second table is appended after the first.
    SectorHit two = moov(0, 4096, five);
    auto* list = Field<ChunkTableList*>(two.detail, offsetof(MoovInfo, tables));
    AppendChunkTable(list, MakeChunkTable(five, 1));
    SetField(two.detail, offsetof(MoovInfo, tables), list);
    cases.push_back({"moov of two sample tables", two, false});
    // A long movie leaves its offsets in its box: its hit carries no table.
    SectorHit none = moov(0, 4096, five);
    // The table list is freed and its pointer cleared. A moov with no table is kept.
    FreeChunkTableList(Field<ChunkTableList*>(none.detail, offsetof(MoovInfo, tables)));
    SetField(none.detail, offsetof(MoovInfo, tables), static_cast<ChunkTableList*>(nullptr));
    cases.push_back({"moov whose offsets stay in its box", none, true});
  }
  // A 4096-byte box starting in sector 2^20 - 1 runs past the disk.
  cases.push_back({"moov running past the disk",
                   {kKindMp4Moov, kHitEndFound, kDisk - 1, 0, Moov((kDisk - 1) * 512 + 16, 4096, five)}, false});
  // A hit at sector 2^20 has no disk left. 512 bytes on the last sector end exactly at the end.
  // 1025 bytes from 2^20 - 2 need three sectors, one too many, and 5000 bytes from 2^20 - 3 need
  // ten.
  cases.push_back({"file hit past the disk", {46, kHitEndFound, kDisk, 5000, nullptr}, false});
  cases.push_back({"file hit on the disk's last sector", {46, kHitEndFound, kDisk - 1, 512, nullptr}, true});
  cases.push_back({"file hit running past the disk's end", {46, kHitEndFound, kDisk - 2, 1025, nullptr}, false});
  cases.push_back({"file cut at a break past the disk's end", {46, 0, kDisk - 3, 5000, nullptr}, false});
  // A size of 2^64 - 1 is refused whatever the disk.
  cases.push_back({"file hit of 2^64-1 bytes", {46, kHitEndFound, 10, ~0ull, nullptr}, false});
  // A hit waiting for data or found invalid is never listed: its size is nothing to read.
  cases.push_back({"invalid file hit past the disk's end", {46, kHitNotValid, kDisk - 4, 5000, nullptr}, true});
  cases.push_back({"open-ended file hit near the disk's end", {46, 0, kDisk - 5, 0, nullptr}, true});
  // Kinds no scan makes: placeholder file types, the gaps between the sector kinds, past them.
  for (const uint8_t kind : {0, 7, 35, 177, 199, 209, 220, 233, 235, 255}) {
    // Each kind sits at its own LBA: 4000 plus the kind.
    SectorHit h{kind, kHitEndFound, 4000u + kind, 512, nullptr};
    cases.push_back({"a kind no scan makes", h, false});
  }
  for (const uint8_t kind : {36, 176, 228, 232, 234}) {
    SectorHit h{kind, 0, 4000u + kind, 0, nullptr};
    cases.push_back({"a kind a scan makes", h, true});
  }
  // End states: only those an end rule leaves; "ended" holds a length but for the drawing type,
  // whose rule leaves a drawing it cannot size open-ended that way.
  cases.push_back({"JPEG hit ended with no size", {46, kHitEndFound, 6001, 0, nullptr}, false});
  cases.push_back({"drawing hit ended with no size", {75, kHitEndFound, 6002, 0, nullptr}, true});
  cases.push_back({"JPEG hit waiting for data", {46, kHitNeedsMoreData, 6003, 0, nullptr}, true});
  for (const uint8_t status : {1, 2, 4, 7, 255}) {
    SectorHit h{46, status, 6010u + status, 4096, nullptr};
    cases.push_back({"file hit of an end status no scan writes", h, false});
  }
  cases.push_back({"moov of an end status no scan writes", {kKindMp4Moov, 255, 6300, 0, nullptr}, false});
  // An ftyp of 0 or 511 bytes is refused, while 510 bytes are kept.
  cases.push_back({"ftyp of 0 bytes", {kKindMp4Ftyp, 0, 2001, 0, nullptr}, false});
  cases.push_back({"ftyp of 511 bytes", {kKindMp4Ftyp, 0, 2002, 511, nullptr}, false});
  cases.push_back({"ftyp of 510 bytes", {kKindMp4Ftyp, 0, 2003, 510, nullptr}, true});
  // An mdat needs a size and a position within its hit's sector. A size of 2^63 is kept even
  // though it exceeds the disk.
  cases.push_back({"mdat without a size", {kKindMp4Mdat, kHitEndFound, 2004, 0, Mdat(2004 * 512, 0)}, false});
  cases.push_back({"mdat in another sector", {kKindMp4Mdat, kHitEndFound, 2005, 0, Mdat(9 * 512, 100)}, false});
  cases.push_back({"mdat of 2^63 bytes", {kKindMp4Mdat, kHitEndFound, 2006, 0, Mdat(2006 * 512 + 4, 1ull << 63)}, true});
  // A table offset equal to kChainWindowBytes, or a pattern offset equal to kVideoScanOffsets, is
  // refused.
  cases.push_back({"chain position past its window",
                   {kKindVideoSampleChain, kHitEndFound, 16384, 0, Tables({{1, 2}, {kChainWindowBytes}})}, false});
  cases.push_back({"pattern position past its block",
                   {kKindVideoSample02, kHitEndFound, 32768, 0, Tables({{kVideoScanOffsets}})}, false});
  // One offset more than kStoredSampleOffsetsPerBlock is refused, while exactly that many is kept.
  cases.push_back({"pattern table over the block's cap",
                   {kKindVideoSample02, kHitEndFound, 49152, 0,
                    Tables({std::vector<uint32_t>(kStoredSampleOffsetsPerBlock + 1, 9)})},
                   false});
  // A scan saved when a block kept more pattern offsets than a scan keeps now still loads.
  cases.push_back({"pattern table at the cap of saved scans",
                   {kKindVideoSample02, kHitEndFound, 65536, 0,
                    Tables({std::vector<uint32_t>(kStoredSampleOffsetsPerBlock, 9)})},
                   true});
  // An MFT name of 256 characters or a run list of 1024 bytes is refused, while 255 characters are
  // kept.
  cases.push_back({"MFT summary of a 256-character name",
                   {kKindMftRecord, 0, 3001, 1024, MftInfo(std::u16string(256, u'n'), {1})}, false});
  cases.push_back({"MFT summary of 1024 run-list bytes",
                   {kKindMftRecord, 0, 3002, 1024, MftInfo(u"a", std::vector<uint8_t>(1024, 0x11))}, false});
  cases.push_back({"MFT summary of a 255-character name",
                   {kKindMftRecord, 0, 3003, 1024, MftInfo(std::u16string(255, u'n'), {1})}, true});
  // MTS fragments: the tracker starts one at its hit's sector, at a packet phase of 0, 64 or 128,
  // and ends it after its start (a phase past a sector would give a size below zero).
  auto mts = [](uint64_t hitLba, uint64_t start, uint32_t phase, uint64_t end) {
    // Offsets 4, 12 and 40 hold the start LBA, the packet phase and the end LBA, as in EveryKind.
    // The rest of the detail is zeroed.
    auto* d = static_cast<uint8_t*>(AllocMem(kMtsDetailBytes, 1));
    std::memset(d, 0, kMtsDetailBytes);
    std::memcpy(d + 4, &start, 8);
    std::memcpy(d + 12, &phase, 4);
    std::memcpy(d + 40, &end, 8);
    return SectorHit{kKindMtsFragment, kHitNotValid, hitLba, 0, d};
  };
  cases.push_back({"MTS fragment of phase 128", mts(5001, 5001, 128, 6000), true});
  // Phase 192 and a phase far past a sector are refused, while phase 128 is kept.
  cases.push_back({"MTS fragment of phase 192", mts(5002, 5002, 192, 6000), false});
  cases.push_back({"MTS fragment of phase 0xFFFF0000", mts(5003, 5003, 0xFFFF0000u, 6000), false});
  // The start must be the hit's own sector, and the end must come after the start and lie on the
  // disk.
  cases.push_back({"MTS fragment starting off its hit's sector", mts(5004, 9, 0, 6000), false});
  cases.push_back({"MTS fragment ending before it starts", mts(5005, 5005, 0, 5005), false});
  cases.push_back({"MTS fragment ending past the disk", mts(5006, 5006, 0, kDisk + 1), false});
  for (const Case& c : cases) hits.push_back(c.hit);
  records = {Record(40, u"on.jpg"), Record(41, u"off.jpg")};
  // The second record starts at sector 2^20, past the disk, and is refused.
  records[1].rec.lba = kDisk;
  for (FileRecord& r : records) r.childIds = nullptr, r.blob = nullptr;
  const CString path = dir.File("hostile.dat");
  ASSERT_EQ(WriteScanStateFile(path, Header(), hits, records), ScanStateResult::kOk);

  // While loading, the heap may grow by less than twice the file's size, whatever sizes the
  // refused hits claim.
  const uint64_t before = GetHeapUsageTotal();
  LoadedScanState back;
  ASSERT_EQ(LoadScanStateFile(path, 0, nullptr, back, nullptr, kDisk), ScanStateResult::kOk);
  EXPECT_LT(GetHeapUsageTotal() - before, uint64_t(FileBytes(path).size()) * 2) << "no more than the file's details";
  size_t next = 0;
  uint32_t refused = 0;
  // The loaded hits keep the cases' order. A case counts as found when the next loaded hit has its
  // kind and LBA, so each kept case uses up one loaded hit.
  for (const Case& c : cases) {
    const bool found = next < back.hits.size() && back.hits[next].kind == c.hit.kind &&
                       uint64_t(back.hits[next].lba) == uint64_t(c.hit.lba);
    EXPECT_EQ(found, c.kept) << c.what;
    if (found) ++next;
    if (!c.kept) ++refused;
  }
  // No loaded hit may be left unmatched, and the refused counts must equal the cases'.
  EXPECT_EQ(next, back.hits.size());
  EXPECT_EQ(back.refusedHits, refused);
  ASSERT_EQ(back.records.size(), 1u);
  EXPECT_EQ(uint32_t(back.records[0].rec.id), 40u);
  EXPECT_EQ(back.refusedRecords, 1u);

  // Without the disk's size, positions are held to their own sectors and sizes to the scan's.
  LoadedScanState unbounded;
  // Without the disk's size, six hits refused above for reaching past the disk come through, and
  // so does the record at 2^20.
  ASSERT_EQ(LoadScanStateFile(path, 0, nullptr, unbounded), ScanStateResult::kOk);
  EXPECT_EQ(unbounded.hits.size(), back.hits.size() + 6) << "the hits past the disk";
  EXPECT_EQ(unbounded.records.size(), 2u);
}

TEST_F(ScanStateFile, AStopEndsTheLoad) {
  MakeSample(dir.File("s.dat"), hits, records);
  // The stop value is already set when the load begins, so the load ends with kStopped and its
  // hits unfinished.
  std::atomic<uint32_t> state{2};
  LoadedScanState back;
  EXPECT_EQ(LoadScanStateFile(dir.File("s.dat"), 0, &state, back), ScanStateResult::kStopped);
  EXPECT_FALSE(back.hitsComplete);
}

TEST_F(ScanStateFile, AFailedWriteLeavesNoFileThatLooksWhole) {
  // The state is larger than the file size allowed; the write fails part-way like a full disk.
  for (int i = 0; i < 3000; ++i) hits.push_back({kKindMbr, 0, uint64_t(i), 512, Block(512, uint8_t(i))});
  const CString path = dir.File("Save_full.dat");
  PutFileBytes(path, {1, 2, 3});  // an earlier file of the name stays as it was
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 512 * 1024;
  // SIGXFSZ is ignored so that a write past the limit fails with an error rather than ending the
  // process. Both the limit and the handler are put back right after the write.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ScanStateResult r = WriteScanStateFile(path, Header(), hits, records);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(r, ScanStateResult::kWriteFailed);
  // The earlier file keeps its three bytes and no temporary file remains.
  EXPECT_EQ(FileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(PathExists(path + u".part"));
  // A folder that does not exist gives kCannotOpen.
  EXPECT_EQ(WriteScanStateFile(dir.File("no/such/folder.dat"), Header(), hits, records), ScanStateResult::kCannotOpen);
}

// A save renames its finished file over the path, and a rename replaces whatever held the name:
// only a regular file that is not the scan's source may be replaced, and the temporary file
// beside it only ever takes a free name. Everything refused stays exactly as it was.
TEST_F(ScanStateFile, ASaveReplacesOnlyARegularFileThatIsNotTheScansSource) {
  const CString image = dir.File("disk.img");
  const std::vector<uint8_t> imageBytes(4096, 0x5A);
  PutFileBytes(image, imageBytes);
  const CString other = dir.File("other.txt");
  PutFileBytes(other, {7, 7, 7});
  const VolumeContext savedTarget = CopyScanTarget();
  // The image becomes the scan's source through the device path, so a save over it under any of
  // its names must be refused.
  ScanTarget().devicePath = image;
  auto host = [](const CString& p) { return p.ToUtf8(); };
  // kind gives the type bits of what stands at a name, without following a link, or 0 when nothing
  // does.
  auto kind = [&](const CString& p) {
    struct stat st;
    return ::lstat(host(p).c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  // Each case prepares the name or its ".part" name. Refused cases must leave both names as they
  // were, and accepted ones must leave a state that loads.
  struct Case {
    const char* what;
    std::function<void(const CString& path)> make;
    ScanStateResult result;
  } cases[] = {
      {"a FIFO", [&](const CString& p) { ASSERT_EQ(mkfifo(host(p).c_str(), 0600), 0); }, ScanStateResult::kRefusedTarget},
      {"a symbolic link", [&](const CString& p) { ASSERT_EQ(symlink(host(other).c_str(), host(p).c_str()), 0); },
       ScanStateResult::kRefusedTarget},
      {"a hard link to the scanned image", [&](const CString& p) { ASSERT_EQ(link(host(image).c_str(), host(p).c_str()), 0); },
       ScanStateResult::kRefusedTarget},
      {"a temporary name that is the scanned image",
       [&](const CString& p) { ASSERT_EQ(link(host(image).c_str(), host(p + u".part").c_str()), 0); },
       ScanStateResult::kRefusedTarget},
      {"a FIFO as the temporary name", [&](const CString& p) { ASSERT_EQ(mkfifo(host(p + u".part").c_str(), 0600), 0); },
       ScanStateResult::kRefusedTarget},
      {"a regular file", [&](const CString& p) { PutFileBytes(p, {1, 2, 3}); }, ScanStateResult::kOk},
      {"the temporary file of a save that failed", [&](const CString& p) { PutFileBytes(p + u".part", {9}); },
       ScanStateResult::kOk},
  };
  MakeSample(dir.File("src.dat"), hits, records);
  int n = 0;
  for (const Case& c : cases) {
    const CString path = dir.File(("state" + std::to_string(n++) + ".dat").c_str());
    c.make(path);
    // The kinds found before the write are what each name must still hold after a refusal.
    const unsigned before = kind(path), partBefore = kind(path + u".part");
    EXPECT_EQ(WriteScanStateFile(path, Header(), hits, records), c.result) << c.what;
    if (c.result == ScanStateResult::kOk) {
      LoadedScanState back;
      EXPECT_EQ(LoadScanStateFile(path, 0, nullptr, back), ScanStateResult::kOk) << c.what;
      // After a save, a regular temporary file left over is gone. Otherwise the temporary name
      // holds what it held before, which is nothing.
      EXPECT_EQ(partBefore == S_IFREG ? 0u : partBefore, kind(path + u".part")) << c.what;
    } else {
      EXPECT_EQ(kind(path), before) << c.what;
      EXPECT_EQ(kind(path + u".part"), partBefore) << c.what;
    }
    // The image and the link's target keep their bytes in every case.
    EXPECT_EQ(FileBytes(image), imageBytes) << c.what;
    EXPECT_EQ(FileBytes(other), (std::vector<uint8_t>{7, 7, 7})) << c.what;
  }
  // The image itself, and a copy of a saved scan for another device, are refused alike.
  EXPECT_EQ(WriteScanStateFile(image, Header(), hits, records), ScanStateResult::kRefusedTarget);
  EXPECT_EQ(FileBytes(image), imageBytes);
  EXPECT_FALSE(RetargetScanSaveFile(dir.File("src.dat"), image, u"Other Disk Model"));
  EXPECT_EQ(FileBytes(image), imageBytes);
  ASSERT_EQ(mkfifo(host(dir.File("fifo.dat")).c_str(), 0600), 0);
  EXPECT_FALSE(RetargetScanSaveFile(dir.File("src.dat"), dir.File("fifo.dat"), u"Other Disk Model"));
  EXPECT_EQ(kind(dir.File("fifo.dat")), unsigned(S_IFIFO));
  // The scan target is put back for later tests.
  ScanTarget() = savedTarget;
}

// A saved scan that is a FIFO (or a device) is refused at once: an open that waited for a
// writer would hold the scan's start for ever, and nothing could stop it.
TEST_F(ScanStateFile, AStateFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
  const CString fifo = dir.File("fifo.dat");
  ASSERT_EQ(mkfifo(fifo.ToUtf8().c_str(), 0600), 0);
  // The names are a FIFO and a device node. Both a load and a fingerprint read must return
  // kCannotOpen at once; EndsWithoutWaitingOn watches only the FIFO.
  for (const CString& path : {fifo, CString(u"/dev/null")}) {
    ScanStateResult load = ScanStateResult::kOk, print = ScanStateResult::kOk;
    EXPECT_TRUE(EndsWithoutWaitingOn(fifo.ToUtf8(), [&] {
      LoadedScanState back;
      load = LoadScanStateFile(path, 0, nullptr, back);
      bool present = false;
      DiskFingerprint fp;
      print = ReadScanStateFingerprint(path, present, fp);
    })) << path.ToUtf8();
    EXPECT_EQ(load, ScanStateResult::kCannotOpen) << path.ToUtf8();
    EXPECT_EQ(print, ScanStateResult::kCannotOpen) << path.ToUtf8();
  }
  BufferedScanFile f;
  // The buffered reader must refuse the FIFO in its own open.
  EXPECT_TRUE(EndsWithoutWaitingOn(fifo.ToUtf8(), [&] { EXPECT_FALSE(f.OpenRead(fifo)); }));
}

TEST_F(ScanStateFile, RetargetingRewritesTheIdentityOnly) {
  const CString src = dir.File("src.dat"), dst = dir.File("dst.dat");
  // Enough hits for the 512-byte minimum.
  const Sample s = MakeSample(src, hits, records);
  // The source must reach 512 bytes, as a shorter file is refused.
  ASSERT_GE(s.bytes.size(), 512u);
  ASSERT_TRUE(RetargetScanSaveFile(src, dst, u"Other Disk Model"));
  LoadedScanState a, b;
  ASSERT_EQ(LoadScanStateFile(src, 0, nullptr, a), ScanStateResult::kOk);
  ASSERT_EQ(LoadScanStateFile(dst, 0, nullptr, b), ScanStateResult::kOk);
  EXPECT_EQ(b.header.identity, u"Other Disk Model");
  const std::vector<uint8_t> x = FileBytes(src), y = FileBytes(dst);
  // After the identity the bytes are equal. The old identity ends at 8 + 22; the new one, "Other
  // Disk Model" as 16 UTF-16 characters, ends at 8 + 32.
  EXPECT_TRUE(std::equal(x.begin() + 8 + 22, x.end(), y.begin() + 8 + 32, y.end()));

  std::vector<uint8_t> three = s.bytes;
  // A file with fourth magic byte '3' still loads, but it is not re-targeted and no copy is made.
  three[3] = '3';
  PutFileBytes(src, three);
  EXPECT_FALSE(RetargetScanSaveFile(src, dir.File("r3.dat"), u"X")) << "only an exact QZD4 is re-targeted";
  EXPECT_FALSE(PathExists(dir.File("r3.dat")));
  std::vector<uint8_t> wild = s.bytes;
  // An identity length of 0x7FFFFFF0, plus the 8 bytes before the identity, lies beyond the file.
  const uint32_t len = 0x7FFFFFF0;
  std::memcpy(wild.data() + 4, &len, 4);
  PutFileBytes(src, wild);
  EXPECT_FALSE(RetargetScanSaveFile(src, dir.File("r4.dat"), u"X")) << "L + 8 beyond the file";
  // 511 bytes is one under the minimum.
  PutFileBytes(src, std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + 511));
  EXPECT_FALSE(RetargetScanSaveFile(src, dir.File("r5.dat"), u"X"));
  PutFileBytes(src, s.bytes);
  // 257 characters are 514 bytes, over the 512 that an identity may take.
  EXPECT_FALSE(RetargetScanSaveFile(src, dir.File("r6.dat"), std::u16string(257, u'm')));
}

}  // namespace

namespace {

// The fingerprint has 13 places, all read under mask 0x1FFF (13 bits). Place i hashes to seed + i,
// so two seeds differ at every place.
DiskFingerprint Print(uint64_t sectors, uint32_t readMask, uint64_t seed) {
  DiskFingerprint f;
  f.sectors = sectors;
  f.places = 13;
  f.readMask = readMask;
  for (uint32_t i = 0; i < f.places; ++i) f.hashes[i] = seed + i;
  return f;
}

TEST(DiskFingerprints, SectorsBothCouldReadDecide) {
  const DiskFingerprint a = Print(1 << 20, 0x1FFF, 100);
  DiskFingerprint oneSector = a;
  // Only place 9 differs. Once bit 9 is cleared in one mask, that place no longer counts.
  oneSector.hashes[9] ^= 1;
  DiskFingerprint unreadThere = oneSector;
  unreadThere.readMask &= ~(1u << 9);
  const struct {
    const char* name;
    DiskFingerprint b;
    bool match;
  } cases[] = {
      {"the same disk", a, true},
      {"another size", Print(1 << 21, 0x1FFF, 100), false},
      {"one sector differs", oneSector, false},
      {"the differing sector could not be read this time", unreadThere, true},
      {"another disk of the same size", Print(1 << 20, 0x1FFF, 900), false},
  };
  // Each pair is checked both ways, so the answer must not depend on which side comes first.
  for (const auto& c : cases) {
    EXPECT_EQ(FingerprintsMatch(a, c.b), c.match) << c.name;
    EXPECT_EQ(FingerprintsMatch(c.b, a), c.match) << c.name;
  }
}

// The fingerprint travels at the end of the file: it is read back with the state and alone, a
// file without one (written before they were kept) loads as before, and a re-targeted copy
// carries the new device's fingerprint or keeps the old one.
TEST_F(ScanStateFile, TheDisksFingerprintIsKeptWithTheState) {
  hits = EveryKind();
  records = {Record(30, u"kept.txt")};
  // The record's fake pointers are cleared so it can be freed.
  records[0].rec.childIds = nullptr;
  records[0].rec.blob = nullptr;
  const CString path = dir.File("fp.dat");
  ScanStateHeader h = Header();
  h.hasFingerprint = true;
  h.fingerprint = Print(5 * 16384, 0x1FFF, 7);
  ASSERT_EQ(WriteScanStateFile(path, h, hits, records), ScanStateResult::kOk);
  bool present = false;
  DiskFingerprint f;
  // The fingerprint is read alone first, then with the whole state.
  ASSERT_EQ(ReadScanStateFingerprint(path, present, f), ScanStateResult::kOk);
  EXPECT_TRUE(present);
  EXPECT_TRUE(FingerprintsMatch(f, h.fingerprint));
  LoadedScanState back;
  ASSERT_EQ(LoadScanStateFile(path, 6, nullptr, back), ScanStateResult::kOk);
  EXPECT_TRUE(back.header.hasFingerprint);
  EXPECT_EQ(back.header.fingerprint.hashes[12], 7u + 12);
  EXPECT_EQ(back.hits.size(), hits.size());

  const CString old = dir.File("old.dat");
  ASSERT_EQ(WriteScanStateFile(old, Header(), hits, records), ScanStateResult::kOk);
  // The two files differ by exactly one fingerprint record.
  EXPECT_EQ(FileBytes(path).size(), FileBytes(old).size() + sizeof(DiskFingerprintRecord));
  ASSERT_EQ(ReadScanStateFingerprint(old, present, f), ScanStateResult::kOk);
  EXPECT_FALSE(present);
  LoadedScanState older;
  ASSERT_EQ(LoadScanStateFile(old, 6, nullptr, older), ScanStateResult::kOk);
  EXPECT_FALSE(older.header.hasFingerprint);

  const DiskFingerprint other = Print(5 * 16384, 0x1FFF, 500);
  // A re-target given a fingerprint writes it, even into a file that had none. Without one, the
  // copy keeps the fingerprint it had.
  ASSERT_TRUE(RetargetScanSaveFile(path, dir.File("moved.dat"), u"New Model", &other));
  ASSERT_TRUE(RetargetScanSaveFile(path, dir.File("kept.dat"), u"New Model"));
  ASSERT_TRUE(RetargetScanSaveFile(old, dir.File("oldmoved.dat"), u"New Model", &other));
  // Each copy must load every hit, so the closing fingerprint is never taken for more data.
  for (const auto& [name, want] : {std::pair{"moved.dat", other}, std::pair{"kept.dat", h.fingerprint},
                                   std::pair{"oldmoved.dat", other}}) {
    LoadedScanState m;
    ASSERT_EQ(LoadScanStateFile(dir.File(name), 6, nullptr, m), ScanStateResult::kOk);
    EXPECT_EQ(m.header.identity, u"New Model");
    EXPECT_TRUE(m.header.hasFingerprint);
    EXPECT_EQ(m.header.fingerprint.hashes[0], want.hashes[0]);
    EXPECT_EQ(m.hits.size(), hits.size()) << "the fingerprint is not copied as data";
  }
}

// The scan's running time travels last, after the fingerprint when there is one: it comes back
// with the state, the fingerprint before it is still read alone, and a re-targeted copy keeps
// it. A file written before it was kept (with or without a fingerprint) loads with 0, and so
// does one whose record is cut short or does not fit; the fingerprint read alone and the one
// the load finds always agree.
TEST_F(ScanStateFile, TheScansRunningTimeComesBackAfterTheFingerprint) {
  hits = EveryKind();
  records = {Record(30, u"kept.txt")};
  records[0].rec.childIds = nullptr;
  records[0].rec.blob = nullptr;
  const CString path = dir.File("t.dat"), bad = dir.File("bad.dat"), moved = dir.File("moved.dat");
  // 2 hours, 3 minutes and 4 seconds make 7384 seconds.
  constexpr uint32_t kSeconds = 2 * 3600 + 3 * 60 + 4;
  constexpr size_t kTime = sizeof(ScanElapsedRecord), kPrint = sizeof(DiskFingerprintRecord);
  struct Loaded {
    ScanStateResult result;
    uint32_t seconds;
    bool fingerprint;       // found by the load
    bool fingerprintAlone;  // found by ReadScanStateFingerprint
    size_t hits;
  };
  // load reads a file both ways and keeps what each found. A fingerprint found alone must be the
  // one written, seed 7.
  auto load = [&](const CString& file) {
    LoadedScanState back;
    Loaded l{LoadScanStateFile(file, 6, nullptr, back), back.header.elapsedSeconds, back.header.hasFingerprint, false,
             back.hits.size()};
    DiskFingerprint f;
    EXPECT_EQ(ReadScanStateFingerprint(file, l.fingerprintAlone, f), ScanStateResult::kOk);
    if (l.fingerprintAlone) {
      EXPECT_EQ(f.hashes[12], 7u + 12);
    }
    return l;
  };
  for (const bool withPrint : {false, true}) {
    SCOPED_TRACE(withPrint ? "with a fingerprint" : "without a fingerprint");
    ScanStateHeader h = Header();
    h.hasFingerprint = withPrint;
    h.fingerprint = Print(5 * 16384, 0x1FFF, 7);
    h.elapsedSeconds = kSeconds;
    ASSERT_EQ(WriteScanStateFile(path, h, hits, records), ScanStateResult::kOk);
    const std::vector<uint8_t> bytes = FileBytes(path);
    // The running-time record is the file's last kTime bytes and starts with "QZET".
    const size_t timeAt = bytes.size() - kTime;
    ASSERT_EQ(std::memcmp(bytes.data() + timeAt, "QZET", 4), 0);

    Loaded l = load(path);
    EXPECT_EQ(l.result, ScanStateResult::kOk);
    EXPECT_EQ(l.seconds, kSeconds);
    EXPECT_EQ(l.fingerprint, withPrint);
    EXPECT_EQ(l.fingerprintAlone, withPrint);
    EXPECT_EQ(l.hits, hits.size());
    ASSERT_TRUE(RetargetScanSaveFile(path, moved, u"New Model"));
    l = load(moved);
    EXPECT_EQ(l.seconds, kSeconds) << "re-targeted";
    EXPECT_EQ(l.fingerprint, withPrint) << "re-targeted";
    EXPECT_EQ(l.hits, hits.size()) << "re-targeted: the records at the end are not copied as data";

    auto cut = [&](size_t keep) { return std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(keep)); };
    // patched writes width bytes at an offset within the running-time record: 3 is the magic's
    // last byte, 4 its byte count and 8 its seconds.
    auto patched = [&](size_t at, uint64_t value, size_t width) {
      std::vector<uint8_t> b = bytes;
      std::memcpy(b.data() + timeAt + at, &value, width);
      return b;
    };
    // This record claims 8 bytes more than its size and has 8 zero bytes after it. The fingerprint
    // is then found neither alone nor by the load.
    std::vector<uint8_t> longer = patched(4, kTime + 8, 4);
    longer.insert(longer.end(), 8, 0);
    // A record that is cut short, has another magic or byte count, or holds more than 32 bits of
    // seconds loads as 0 seconds. When the record is longer or cut inside it, the fingerprint
    // before it is not found either.
    const struct {
      const char* what;
      std::vector<uint8_t> file;
      uint32_t seconds;
      bool fingerprint;
    } cases[] = {
        {"written before the time was kept", cut(timeAt), 0, withPrint},
        {"written before the fingerprint was kept", cut(timeAt - (withPrint ? kPrint : 0)), 0, false},
        {"the clock's last second", patched(8, UINT32_MAX, 8), UINT32_MAX, withPrint},
        {"a time beyond the clock", patched(8, uint64_t(UINT32_MAX) + 1, 8), 0, withPrint},
        {"another magic", patched(3, 'X', 1), 0, withPrint},
        {"another byte count", patched(4, 8, 4), 0, withPrint},
        {"a longer record", longer, 0, false},
        {"cut in its seconds", cut(bytes.size() - 1), 0, false},
        {"cut after its magic", cut(timeAt + 4), 0, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      PutFileBytes(bad, c.file);
      l = load(bad);
      // Every case must load with all its hits, and both readings of the fingerprint must agree.
      EXPECT_EQ(l.result, ScanStateResult::kOk);
      EXPECT_EQ(l.seconds, c.seconds);
      EXPECT_EQ(l.fingerprint, c.fingerprint);
      EXPECT_EQ(l.fingerprintAlone, c.fingerprint);
      EXPECT_EQ(l.hits, hits.size());
    }
  }
}

// The video mode's sample starts travel before the closing records, only when there are any:
// they come back with the state, the fingerprint and running time behind them are still read
// (alone too), and a re-targeted copy keeps them. A record whose numbers do not hold is damage
// that leaves no start behind.
TEST_F(ScanStateFile, TheVideoModesSampleStartsComeBackBeforeTheClosingRecords) {
  hits = EveryKind();
  // plain holds the same state without starts, and its size shows where the starts record goes.
  const CString path = dir.File("starts.dat"), plain = dir.File("plain.dat"), bad = dir.File("bad.dat");
  constexpr uint64_t kSectors = 5 * 16384;
  ScanStateHeader h = Header();
  h.hasFingerprint = true;
  h.fingerprint = Print(kSectors, 0x1FFF, 7);
  h.elapsedSeconds = 77;
  ASSERT_EQ(WriteScanStateFile(plain, h, hits, records), ScanStateResult::kOk);
  // The starts run from 0 to the disk's last byte, kSectors * 512 - 1. A start at kSectors * 512
  // would be past the disk.
  h.videoSampleStarts = {0, 1, 200, 512 * 300 + 4, uint64_t(1) << 25, kSectors * 512 - 1};
  ASSERT_EQ(WriteScanStateFile(path, h, hits, records), ScanStateResult::kOk);
  const std::vector<uint8_t> bytes = FileBytes(path);
  // In the file with starts, the record stands where plain's closing records began: plain's size
  // less the fingerprint and running-time records.
  const size_t at = FileBytes(plain).size() - sizeof(DiskFingerprintRecord) - sizeof(ScanElapsedRecord);
  ASSERT_EQ(std::memcmp(bytes.data() + at, "QZVS", 4), 0) << "the record stands right after the records";

  auto load = [&](const CString& file, LoadedScanState& back) {
    // Loads are held to the disk's 5 * 16384 sectors and a map limit of 6 blocks.
    return LoadScanStateFile(file, 6, nullptr, back, nullptr, kSectors);
  };
  // Both the file and a re-targeted copy must bring back the starts, the fingerprint and the
  // running time.
  for (const CString& file : {path, dir.File("moved.dat")}) {
    if (file != path) {
      ASSERT_TRUE(RetargetScanSaveFile(path, file, u"New Model"));
    }
    LoadedScanState back;
    ASSERT_EQ(load(file, back), ScanStateResult::kOk);
    EXPECT_FALSE(back.Damaged());
    EXPECT_EQ(back.header.videoSampleStarts, h.videoSampleStarts);
    EXPECT_TRUE(back.header.hasFingerprint);
    EXPECT_EQ(back.header.elapsedSeconds, 77u);
    EXPECT_EQ(back.hits.size(), hits.size());
    bool present = false;
    DiskFingerprint f;
    ASSERT_EQ(ReadScanStateFingerprint(file, present, f), ScanStateResult::kOk);
    EXPECT_TRUE(present);
  }
  LoadedScanState none;
  ASSERT_EQ(load(plain, none), ScanStateResult::kOk);
  EXPECT_TRUE(none.header.videoSampleStarts.empty());
  EXPECT_FALSE(none.Damaged());

  // The numbers are the distances 0, 1, 199, ...: one byte each for the first three.
  const size_t numbers = at + sizeof(VideoSampleStartsHead);
  // patched overwrites bytes in a copy: at + 3 is the magic's last byte, at + 4 a field that must
  // be zero, at + 8 the byte count and at + 16 the 8-byte count of numbers.
  auto patched = [&](size_t offset, std::vector<uint8_t> with) {
    std::vector<uint8_t> b = bytes;
    std::memcpy(b.data() + offset, with.data(), with.size());
    return b;
  };
  auto count = [&](uint64_t n) {
    std::vector<uint8_t> v(8);
    std::memcpy(v.data(), &n, 8);
    return patched(at + 16, v);
  };
  // Each kind of damage still loads the rest of the state, but marks it damaged and keeps no
  // start. A second number of 0 repeats position 0, and 0x81 leaves the second number open.
  const struct {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"another magic", patched(at + 3, {'X'})},
      {"a field that is not zero", patched(at + 4, {1})},
      {"one number more than it holds", count(h.videoSampleStarts.size() + 1)},
      {"one number fewer than it holds", count(h.videoSampleStarts.size() - 1)},
      {"no numbers", count(0)},
      {"a position repeated", patched(numbers + 1, {0})},
      {"a number left open", patched(numbers + 1, {0x81})},
      {"a byte count past the file", patched(at + 8, {0xFF, 0xFF, 0xFF})},
      {"a position past the disk", [&] {
         // Written by the writer itself, this file is sound except for one position, one byte past
         // the disk's end.
         ScanStateHeader far = h;
         far.videoSampleStarts.back() = kSectors * 512;
         EXPECT_EQ(WriteScanStateFile(bad, far, hits, records), ScanStateResult::kOk);
         return FileBytes(bad);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutFileBytes(bad, c.file);
    LoadedScanState back;
    EXPECT_EQ(load(bad, back), ScanStateResult::kOk);
    EXPECT_TRUE(back.Damaged());
    EXPECT_TRUE(back.header.videoSampleStarts.empty());
  }
}

}  // namespace
