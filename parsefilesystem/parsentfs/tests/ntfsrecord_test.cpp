/*
 * Table-driven tests of the NTFS record layer on hand-built bytes. They cover run-list decoding
 * and its conversion to sector extents on a made-up volume, the update-sequence fix-up,
 * boot-sector checks, MFT record parsing and the cluster-bitmap query. Each run list is handed to
 * the decoder in a heap buffer of exactly its length. The NtfsParseRecord fixture pins TZ to UTC
 * before each test. It frees the previous FileRecord before every parse, so one record can be
 * parsed again inside a loop.
 */
#include "parsefilesystem/parsentfs/ntfsrecord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "base/lereader.h"
#include "app/settings.h"
#include "base/heap.h"
#include "base/packedtime.h"
#include "core/filetree.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"
#include "parsefilesystem/parsentfs/tests/ntfstestrecords.h"

namespace {

// Sectors per cluster go in boot-sector byte 0x0D, where the volume keeps its cluster size; the
// defaults give 80000 / 8 = 10000 clusters starting at LBA 100.
VolumeContext TestVolume(uint64_t firstLba = 100, uint8_t spc = 8, uint64_t sectors = 80000) {
  VolumeContext vol;
  vol.firstLba = firstLba;
  vol.sectorCount = sectors;
  vol.bootSector[0x0D] = spc;
  vol.type = kVolTypeNtfs;
  return vol;
}

// The run list on the heap at its exact length, so a read past it is caught by the sanitizer.
DataExtentList Decode(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  DataExtentList out;
  DecodeDataRuns(std::span<const uint8_t>(exact.get(), bytes.size()), out);
  return out;
}

// A run's header byte holds two counts: its low nibble counts the length bytes and its high nibble
// counts the signed offset bytes. The expected pairs are (cluster delta, cluster count). In
// "nibble above 8 capped" a nibble of 9 is read as 8: the eight bytes from 0x10 give a delta of
// 16, and the next header is the 0x11 right after them. A header whose bytes are cut off still
// yields a run from what is there, as {0,0} and {0,1} show.
TEST(NtfsRunList, DecodesRunsTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<int64_t, uint32_t>> runs;
  };
  const Case cases[] = {
      {"negative delta", {0x11, 0x05, 0xFE, 0x00}, {{-2, 5}}},
      {"two runs", {0x21, 0x10, 0x40, 0x00, 0x11, 0x08, 0x10, 0x00}, {{0x40, 16}, {0x10, 8}}},
      {"sparse run between", {0x11, 4, 10, 0x01, 3, 0x11, 2, 5}, {{10, 4}, {kSparseRunMark, 3}, {5, 2}}},
      {"nibble above 8 capped", {0x91, 3, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x11, 2, 1}, {{16, 3}, {1, 2}}},
      {"last header at byte 8, its bytes missing", {0x21, 0x10, 0x05, 0x00, 0x21, 0x10, 0x05, 0x00, 0x22},
       {{5, 16}, {5, 16}, {0, 0}}},
      {"header with length bytes cut off", {0x31, 0x01}, {{0, 1}}},
      {"empty", {0x00}, {}},
  };
  for (const Case& c : cases) {
    DataExtentList out = Decode(c.bytes);
    ASSERT_EQ(out.size(), c.runs.size()) << c.what;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].clusterDelta, c.runs[i].first) << c.what << " run " << i;
      EXPECT_EQ(out[i].clusterCount, c.runs[i].second) << c.what << " run " << i;
    }
  }
  // A decode of an empty span returns false and leaves an existing list as it was, one entry here,
  // instead of clearing it.
  DataExtentList untouched(1);
  EXPECT_FALSE(DecodeDataRuns({}, untouched));
  EXPECT_EQ(untouched.size(), 1u);
}

// The start LBA is firstLba + LCN * 8, where the LCN is the running sum of deltas: "plain" gives
// 100 + 4 * 8 = 132 for 5 * 8 = 40 sectors. A sparse run leaves the LCN where it was, so the third
// run of "sparse keeps the LCN" lands at 10 + 5 = 15, LBA 220. After "LCN below 0" the sum goes on
// from -5, so +10 reaches LCN 5, LBA 140. After the wrapping delta the next run counts from LCN 0,
// so 3 gives 124.
TEST(NtfsRunList, SectorsFromClustersAndBadRuns) {
  const VolumeContext vol = TestVolume(100, 8, 80000);  // 10000 clusters
  const uint64_t sparse = kHoleLbaBase, bad = kUnreadableLba;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // start LBA, sectors
  };
  const Case cases[] = {
      {"plain", {0x11, 5, 4, 0}, {{132, 40}}},
      {"sparse keeps the LCN", {0x11, 4, 10, 0x01, 3, 0x11, 2, 5}, {{180, 32}, {sparse, 24}, {220, 16}}},
      // Runs the volume cannot hold are unreadable, never holes that read as zeros.
      {"LCN below 0", {0x11, 5, 0xFB, 0x11, 1, 0x0A}, {{bad, 40}, {140, 8}}},
      {"beyond the volume", {0x21, 5, 0x20, 0x4E}, {{bad, 40}}},
      {"wrapping delta", {0x81, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x11, 1, 3},
       {{bad, 8}, {124, 8}}},
      {"most negative delta", {0x81, 1, 0, 0, 0, 0, 0, 0, 0, 0x80}, {{bad, 8}}},
      // One place given twice (a damaged $MFT of one-cluster runs over the same cluster): only
      // the first run keeps it.
      {"runs over the same place", {0x11, 1, 5, 0x01, 1, 0x11, 1, 0, 0x11, 2, 0xFF}, {{140, 8}, {sparse, 8}, {bad, 8}, {bad, 16}}},
      {"a run inside an earlier one", {0x11, 8, 5, 0x11, 2, 2}, {{140, 64}, {bad, 16}}},
      {"touching runs", {0x11, 2, 5, 0x11, 2, 2}, {{140, 16}, {156, 16}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    DataExtentList out;
    // Conversion returns true in every case here, bad runs included; they show only as
    // kUnreadableLba extents. A run over clusters an earlier run holds is unreadable, while one
    // that only touches, clusters 7-8 after 5-6, is kept.
    ASSERT_TRUE(DataRunsToSectors(vol, std::span<const uint8_t>(exact.get(), c.bytes.size()), out)) << c.what;
    ASSERT_EQ(out.size(), c.extents.size()) << c.what;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].startLba, c.extents[i].first) << c.what << " extent " << i;
      EXPECT_EQ(out[i].sectorCount, c.extents[i].second) << c.what << " extent " << i;
    }
  }
}

// The update sequence at 0x30 holds sequence number 7 and then one saved word per 512-byte stride.
// Repair writes 0x1234 and 0xABCD back over the tails at 0x1FE and 0x3FE, even though the first
// tail holds 9, not 7.
TEST(NtfsRecord, FixupReplacesSectorTailsEvenWhenTheyDiffer) {
  RecordBuilder r(40);
  Put16(r.b + 0x30, 0x0007);
  Put16(r.b + 0x32, 0x1234);
  Put16(r.b + 0x34, 0xABCD);
  Put16(r.b + 0x1FE, 0x0009);  // not the sequence number: a torn write
  Put16(r.b + 0x3FE, 0x0007);
  RepairMftRecord(r.b);
  EXPECT_EQ(LeReader(r.b).U16(0x1FE), 0x1234);
  EXPECT_EQ(LeReader(r.b).U16(0x3FE), 0xABCD);
}

// A volume of 4096-byte sectors keeps records of 4096 bytes: eight 512-byte strides, each with
// its word in the update sequence (at 0x30, nine words), the first attribute at 0x48.
TEST(NtfsRecord, RecordsOf4096BytesKeepAWordPerStride) {
  std::vector<uint8_t> r(4096, 0);
  std::memcpy(r.data(), "FILE", 4);
  Put16(r.data() + 0x04, 0x30);
  Put16(r.data() + 0x06, 9);
  Put16(r.data() + 0x14, 0x48);
  // The allocated size at 0x1C says 4096, matching the length given to MftRecordAt in the kOk
  // check below.
  Put32(r.data() + 0x1C, 4096);
  Put16(r.data() + 0x30, 0x0007);
  // Word k (1 to 8) is 0x1100 * k, and the tail of stride k at k * 512 - 2 carries the sequence
  // number 7. So the check passes and repair restores 0x1100 * k at each tail.
  for (uint32_t k = 1; k <= 8; ++k) {
    Put16(r.data() + 0x30 + 2 * k, uint16_t(0x1100 * k));
    Put16(r.data() + k * 512 - 2, 0x0007);
  }
  EXPECT_EQ(CheckMftRecord(MftRecordAt(r.data(), 4096)), MftRecordCheck::kOk);
  // Read as a record of 1024 bytes its update sequence is too long for it.
  EXPECT_EQ(CheckMftRecord(MftRecordAt(r.data())), MftRecordCheck::kCorrupt);
  // Only stride 7's tail differs from the sequence number, which is enough for the 4096-byte check
  // to report kCorrupt.
  std::vector<uint8_t> torn = r;
  Put16(torn.data() + 7 * 512 - 2, 0x0009);  // the seventh stride was not written with the rest
  EXPECT_EQ(CheckMftRecord(MftRecordAt(torn.data(), 4096)), MftRecordCheck::kCorrupt);
  RepairMftRecord(MftRecordAt(r.data(), 4096));
  for (uint32_t k = 1; k <= 8; ++k) EXPECT_EQ(LeReader(r).U16(k * 512 - 2), 0x1100 * k) << "stride " << k;
}

// Byte 0x40 is read as signed: a negative n gives 2^-n bytes (0xF6 is -10, so 1024), a positive
// one that many clusters (0x02 * 1024-byte clusters = 2048). Sizes of 512, 8192 and 65536 bytes
// come back as 0, and IsNtfsBootSector accepts a sector just when the size is nonzero. The total
// at 0x28 counts the volume's own sectors and is turned into 512-byte LBAs, times 8 for 4096-byte
// sectors.
TEST(NtfsBoot, RecordSizeAndTotalInTheVolumesOwnSectors) {
  const struct {
    const char* what;
    uint16_t bytesPerSector;
    uint8_t sectorsPerCluster, recordByte;
    uint32_t recordBytes;
  } cases[] = {
      {"2^10 bytes", 512, 8, 0xF6, 1024},
      {"2^12 bytes", 512, 8, 0xF4, 4096},
      {"2^13 bytes", 4096, 1, 0xF3, 0},
      {"one cluster of 4096 bytes (mkntfs -s 4096)", 4096, 1, 0x01, 4096},
      {"two clusters of 1024 bytes", 1024, 1, 0x02, 2048},
      {"one cluster of 512 bytes", 512, 1, 0x01, 0},
      {"one cluster of 64 KiB", 4096, 16, 0x01, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> s = TestBootSector();
    Put16(s.data() + 0x0B, c.bytesPerSector);
    s[0x0D] = c.sectorsPerCluster;
    s[0x40] = c.recordByte;
    EXPECT_EQ(NtfsBootRecordBytes(s.data()), c.recordBytes) << c.what;
    EXPECT_EQ(IsNtfsBootSector(s.data()), c.recordBytes != 0) << c.what;
    EXPECT_EQ(NtfsBootTotalLbas(s.data()), LeReader(s).U64(0x28) * (c.bytesPerSector / 512)) << c.what;
  }
}

class NtfsParseRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { FreeFileRecord(rec); }
  // The record left by the previous parse is released first, so each parse starts from an empty
  // rec.
  bool Parse(RecordBuilder& r) {
    FreeFileRecord(rec);
    return ParseMftRecord(vol, r.b, rec);
  }
  // A record without a name reads as an empty string, so Name() can be compared even after a
  // dropped parse.
  std::u16string Name() const { return rec.name ? std::u16string(rec.name) : std::u16string(); }
  VolumeContext vol = TestVolume();
  FileRecord rec{};
};

TEST_F(NtfsParseRecord, FileWithTimesNameAndRuns) {
  RecordBuilder r(70);
  // The second time is 86400 seconds, one day, after the first, which is why ctime below falls on
  // the 6th and mtime on the 7th.
  r.StandardInfo(TestFileTime(), TestFileTime(86400));
  r.FileName(64, u"report.doc", 1);
  r.NonResident(kAttrData, 12345, {0x11, 4, 10, 0});
  ASSERT_TRUE(Parse(r));
  EXPECT_EQ(rec.id, 70u);
  EXPECT_EQ(rec.parent, 64u);
  EXPECT_EQ(Name(), u"report.doc");
  EXPECT_EQ(rec.size, 12345u);
  // Of the three flags only kRecInUse is set: a live file, not a directory, its data in runs
  // outside the record.
  EXPECT_EQ(rec.flags & (kRecInUse | kRecDirectory | kRecResident), kRecInUse);
  EXPECT_EQ(rec.ctime, PackTime(2021, 3, 6, 5, 6, 7));
  EXPECT_EQ(rec.mtime, PackTime(2021, 3, 7, 5, 6, 7));
  ASSERT_NE(rec.blob, nullptr);
  EXPECT_EQ(rec.blobLength, 8u);  // the attribute's bytes after the run offset
}

TEST_F(NtfsParseRecord, NamespaceChoice) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, uint8_t>> names;
    const char16_t* kept;  // null: the record is dropped
  };
  // Namespace bytes are 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS. A Win32 name wins over a DOS one
  // in either order and over a later POSIX one. A POSIX name alone is kept, and a record with only
  // a DOS name, or none, is not.
  const Case cases[] = {
      {"Win32 then DOS", {{u"Long Name.txt", 1}, {u"LONGNA~1.TXT", 2}}, u"Long Name.txt"},
      {"DOS then Win32", {{u"LONGNA~1.TXT", 2}, {u"Long Name.txt", 1}}, u"Long Name.txt"},
      {"Win32 and DOS", {{u"short.txt", 3}}, u"short.txt"},
      {"POSIX only", {{u"posix:name", 0}}, u"posix:name"},
      {"POSIX after Win32", {{u"win.txt", 1}, {u"posix", 0}}, u"win.txt"},
      {"DOS only", {{u"DOSONLY.TXT", 2}}, nullptr},
      {"no name at all", {}, nullptr},
  };
  for (const Case& c : cases) {
    RecordBuilder r(80);
    r.StandardInfo(TestFileTime(), TestFileTime());
    for (const auto& [name, ns] : c.names) r.FileName(64, name, ns);
    r.Resident(kAttrData, {1, 2, 3});
    const bool kept = Parse(r);
    EXPECT_EQ(kept, c.kept != nullptr) << c.what;
    if (kept && c.kept) {
      EXPECT_EQ(Name(), c.kept) << c.what;
    }
  }
}

TEST_F(NtfsParseRecord, SystemRecordsAndReservedNumbers) {
  struct Case {
    uint32_t number;
    const char16_t* name;
    uint32_t id;
  };
  // Records 0, 3 and 4 that carry $MFT, $Volume or $AttrDef all come back with id 3. The same
  // numbers under other names come back with id 0, and records 1 and 5 keep their own numbers.
  const Case cases[] = {
      {0, u"$MFT", 3}, {3, u"$Volume", 3}, {4, u"$AttrDef", 3}, {4, u"notes.txt", 0},
      {3, u"plain", 0}, {0, u"plain", 0},  {1, u"$MFTMirr", 1}, {5, u".", 5},
  };
  for (const Case& c : cases) {
    RecordBuilder r(c.number);
    r.FileName(5, c.name, 3);
    ASSERT_TRUE(Parse(r)) << c.number;
    EXPECT_EQ(rec.id, c.id) << c.number << " " << CString(c.name).ToUtf8();
  }
}

TEST_F(NtfsParseRecord, HostileOffsetsAndLengths) {
  {  // first attribute beyond the header area or inside the header
    for (uint16_t first : {0x00, 0x10, 0x200, 0x3F0}) {
      RecordBuilder r(70);
      r.FileName(64, u"a.txt", 1);
      Put16(r.b + 0x14, first);
      EXPECT_FALSE(Parse(r)) << first;
    }
  }
  {  // an attribute length reaching past the record ends the walk
    RecordBuilder r(70);
    const uint32_t at = r.FileName(64, u"a.txt", 1);
    // Byte 4 of an attribute is its length. Here the bad length is on the name attribute itself,
    // so the record keeps no name and Parse returns false.
    Put32(r.b + at + 4, 0x1000);
    EXPECT_FALSE(Parse(r));
  }
  {  // a name length byte larger than its attribute: the name is cut at the attribute end
    RecordBuilder r(70);
    const uint32_t at = r.FileName(64, u"abc", 1);
    // Byte 0x40 of the $FILE_NAME value, which starts 0x18 into this resident attribute, is the
    // name length in characters. A value of 255 asks for 510 bytes, far past the attribute.
    r.b[at + 0x18 + 0x40] = 255;
    ASSERT_TRUE(Parse(r));
    EXPECT_LE(rec.name ? std::u16string(rec.name).size() : 0, (0x18 + 0x42 + 6 + 7) / 2u);
    EXPECT_EQ(Name().substr(0, 3), u"abc");
  }
  {  // a value offset past the attribute: no times are read
    RecordBuilder r(70);
    const uint32_t si = r.StandardInfo(TestFileTime(), TestFileTime());
    // Offset 0x14 of a resident attribute is its value offset. With 0x3F0, ctime stays 0 while the
    // record is still kept by its name.
    Put16(r.b + si + 0x14, 0x3F0);
    r.FileName(64, u"a.txt", 1);
    ASSERT_TRUE(Parse(r));
    EXPECT_EQ(rec.ctime, 0u);
  }
  {  // a run-list offset past the attribute: the file has no run list
    RecordBuilder r(70);
    r.FileName(64, u"a.txt", 1);
    const uint32_t at = r.NonResident(kAttrData, 4096, {0x11, 1, 1});
    // Offset 0x20 of a non-resident attribute is its run-list offset. With 0x300 the size of 4096
    // is still read, but no blob is made.
    Put16(r.b + at + 0x20, 0x300);
    ASSERT_TRUE(Parse(r));
    EXPECT_EQ(rec.blob, nullptr);
    EXPECT_EQ(rec.size, 4096u);
  }
  {  // a non-resident header cut by the record end is never read
    RecordBuilder r(70);
    r.FileName(64, u"a.txt", 1);
    // The attribute sits in the record's last 0x20 bytes with a length of 0x20 and the
    // non-resident flag set at byte 8. Its header, whose run-list offset alone lies at 0x20, is
    // cut by the record end, and GetRunList at that offset refuses it.
    r.pos = kMftRecordBytes - 0x20;
    Put32(r.b + r.pos, kAttrData);
    Put32(r.b + r.pos + 4, 0x20);
    r.b[r.pos + 8] = 1;
    ASSERT_TRUE(Parse(r));
    EXPECT_EQ(rec.size, 0u);
    uint32_t off = 0, len = 0;
    EXPECT_FALSE(GetRunList(r.b, int32_t(kMftRecordBytes - 0x20), off, len));
  }
  {  // not a record
    RecordBuilder r(70);
    r.FileName(64, u"a.txt", 1);
    r.b[0] = 'B';
    EXPECT_FALSE(Parse(r));
  }
  {  // a record number past the id range
    // 4000000 is past the id range the parser takes, so the record is dropped though it is
    // otherwise well formed.
    RecordBuilder r(4000000);
    r.FileName(64, u"a.txt", 1);
    EXPECT_FALSE(Parse(r));
  }
}

TEST_F(NtfsParseRecord, ExtensionRecordsAndAttributeLists) {
  // An extension record is never a file of its own, whatever its first attribute.
  RecordBuilder ext(90, 1, 70);
  ext.FileName(64, u"big.bin", 1);
  ext.NonResident(kAttrData, 9999, {0x11, 2, 7});
  EXPECT_FALSE(Parse(ext));

  // A base record with a list keeps nothing of its data (the walk joins it), and is kept even
  // without a name of its own.
  RecordBuilder base(70);
  base.Resident(kAttrList, std::vector<uint8_t>(0x20));
  base.NonResident(kAttrData, 50000, {0x11, 2, 7});
  // Passing an MftRecordInfo returns what the parse saw in the record; hasList comes from the
  // attribute list.
  MftRecordInfo info;
  FreeFileRecord(rec);
  ASSERT_TRUE(ParseMftRecord(vol, base.b, rec, &info));
  EXPECT_TRUE(info.hasList);
  EXPECT_EQ(rec.flags & (kRecAttrList | kRecResident), kRecAttrList);
  EXPECT_EQ(rec.blob, nullptr);
  EXPECT_EQ(rec.size, 0u);

  // Only the unnamed stream is data: a named one before it is passed over.
  RecordBuilder named(71);
  named.FileName(64, u"a.txt", 1);
  const uint32_t ads = named.Resident(kAttrData, std::vector<uint8_t>(100, 7));
  // Byte 9 of an attribute header is its name length in characters, so 4 turns this resident
  // stream into a named one.
  named.b[ads + 9] = 4;
  named.NonResident(kAttrData, 300, {0x11, 1, 9});
  ASSERT_TRUE(Parse(named));
  // The size of 300 and the cleared kRecResident come from the later unnamed non-resident stream,
  // not the 100-byte resident one.
  EXPECT_EQ(rec.size, 300u);
  EXPECT_EQ(rec.flags & kRecResident, 0);
}

TEST(NtfsBoot, BootSectorTable) {
  struct Case {
    const char* what;
    void (*patch)(std::vector<uint8_t>&);
    bool ntfs;
  };
  // Each patch alters the sector from TestBootSector, and some lambdas use the comma operator to
  // make two writes in one expression. Cluster 131071 / 8 = 16383 is rejected as the MFT's place
  // while 16382, one less, is accepted. Sectors per cluster of 3 and 0 are rejected. With 128
  // sectors per cluster the default mirror is refused, which is why the accepted "spc 128" case
  // also moves the mirror to cluster 1000.
  const Case cases[] = {
      {"mkntfs with geometry", [](std::vector<uint8_t>&) {}, true},
      // mkntfs on an image file writes 0/0, on NVMe disks 32 sectors per track and 64 heads.
      {"geometry 0/0", [](std::vector<uint8_t>& s) { Put16(s.data() + 0x18, 0), Put16(s.data() + 0x1A, 0); }, true},
      {"geometry 32/64", [](std::vector<uint8_t>& s) { Put16(s.data() + 0x18, 32), Put16(s.data() + 0x1A, 64); }, true},
      {"heads 255 only", [](std::vector<uint8_t>& s) { Put16(s.data() + 0x18, 0); }, true},
      {"reserved sectors", [](std::vector<uint8_t>& s) { Put16(s.data() + 0x0E, 1); }, false},
      {"a FAT count", [](std::vector<uint8_t>& s) { s[0x10] = 2; }, false},
      {"no size", [](std::vector<uint8_t>& s) { Put64(s.data() + 0x28, 0); }, false},
      {"MFT at cluster 0", [](std::vector<uint8_t>& s) { Put64(s.data() + 0x30, 0); }, false},
      {"MFT past the end", [](std::vector<uint8_t>& s) { Put64(s.data() + 0x30, 131071 / 8); }, false},
      {"MFT last cluster", [](std::vector<uint8_t>& s) { Put64(s.data() + 0x30, 131071 / 8 - 1); }, true},
      {"mirror past the end", [](std::vector<uint8_t>& s) { Put64(s.data() + 0x38, uint64_t(1) << 61); }, false},
      {"spc 3", [](std::vector<uint8_t>& s) { s[0x0D] = 3; }, false},
      {"spc 0", [](std::vector<uint8_t>& s) { s[0x0D] = 0; }, false},
      {"spc 128", [](std::vector<uint8_t>& s) { s[0x0D] = 128, Put64(s.data() + 0x38, 1000); }, true},
      {"spc 128, mirror past the end", [](std::vector<uint8_t>& s) { s[0x0D] = 128; }, false},
      {"bytes per sector 600", [](std::vector<uint8_t>& s) { Put16(s.data() + 0x0B, 600); }, false},
      {"other OEM", [](std::vector<uint8_t>& s) { std::memcpy(s.data() + 3, "MSDOS5.0", 8); }, false},
      {"media F0", [](std::vector<uint8_t>& s) { s[0x15] = 0xF0; }, false},
      {"record size byte", [](std::vector<uint8_t>& s) { s[0x40] = 0x02; }, false},
      {"no signature", [](std::vector<uint8_t>& s) { s[0x1FF] = 0; }, false},
      {"no jump", [](std::vector<uint8_t>& s) { s[0] = 0, s[2] = 0; }, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = TestBootSector();
    c.patch(s);
    EXPECT_EQ(IsNtfsBootSector(s.data()), c.ntfs) << c.what;
  }
}

TEST(NtfsBitmap, HasFreeClustersTable) {
  // 64 clusters of 8 sectors from LBA 1000; clusters 0-31 used, 32 free, 33-62 used, 63 free.
  VolumeContext vol = TestVolume(1000, 8, 512);
  // Bit i % 8 of byte i / 8 is cluster i, and a set bit means in use. So 0xFE clears bit 0 of byte
  // 4, cluster 32, and 0x7F clears bit 7 of byte 7, cluster 63.
  uint8_t map[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x7F};
  struct Case {
    const char* what;
    uint64_t start, end;
    bool free;
  };
  // Ranges are inclusive LBAs. "range across the free cluster" spans clusters 30 to 40 and so
  // meets cluster 32. Sectors before LBA 1000 or from 1000 + 512 on lie outside the volume and
  // never count as free. So "starts before" sees only the used clusters 0-15, while "runs past the
  // end" still finds cluster 63.
  const Case cases[] = {
      {"all used, whole bytes", 1000, 1000 + 32 * 8 - 1, false},
      {"one free cluster", 1000 + 32 * 8, 1000 + 32 * 8 + 7, true},
      {"range across the free cluster", 1000 + 30 * 8, 1000 + 40 * 8, true},
      {"partial bytes, all used", 1000 + 33 * 8, 1000 + 62 * 8 + 7, false},
      {"last cluster free", 1000 + 63 * 8, 1000 + 63 * 8 + 7, true},
      {"starts before the volume", 0, 1000 + 16 * 8 - 1, false},
      {"entirely before the volume", 0, 999, false},
      {"after the volume", 1000 + 512, 1000 + 512 + 0x3FFF, false},
      {"runs past the end", 1000 + 40 * 8, 1000 + 0x3FFF, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasFreeNtfsClusters(vol, map, sizeof map, c.start, c.end), c.free) << c.what;
  // Without a map, or on a volume with 0 sectors per cluster, the query answers true for any
  // range.
  EXPECT_TRUE(HasFreeNtfsClusters(vol, nullptr, 0, 1000, 1100));
  VolumeContext noSpc = TestVolume(1000, 0, 512);
  EXPECT_TRUE(HasFreeNtfsClusters(noSpc, map, sizeof map, 1000, 1100));
}

}  // namespace
