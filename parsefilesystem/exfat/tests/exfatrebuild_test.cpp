/*
 * These tests check that the exFAT rebuild brings back volumes from the directory runs a deep scan
 * would keep. A fixture tool builds images in a "lost" mode and writes a manifest of their items.
 * ScanDirRuns replays the scan over the image bytes, and PlantCarvedPictures fills block hit list
 * 0 with carved file starts. The fixture's Rebuild passes both to RebuildExfatFromDirHits, and
 * ExpectTreeOf and RecordAt compare the rebuilt records with the manifest. Hit details, volumes,
 * the block hit lists, the known directory LBAs and the fixture files are shared state that
 * TearDown frees, so a test that loops over cases calls TearDown and SetUp between them.
 */
#include "parsefilesystem/exfat/exfatrebuild.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "base/heap.h"
#include "core/dataextents.h"
#include "parsefilesystem/exfat/exfatdirhitinfo.h"
#include "parsefilesystem/exfat/exfatsectorcheck.h"
#include "parsefilesystem/exfat/exfatvotes.h"
#include "parsefilesystem/exfat/tests/exfattestenv.h"
#include "scanbase/knowndirlbas.h"
#include "scanbase/scanhitstore.h"
#include "tests/fixtures/extenthash.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that fails to open gives an empty vector, not an error.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Accepts each listed type byte both with its high bit set and with it cleared, so sectors of
// in-use and of deleted entries both count.
bool IsEntryStart(uint8_t b) {
  switch (b) {
    case 0x03: case 0x05: case 0x40: case 0x41: case 0x83: case 0x85: case 0xC0: case 0xC1: return true;
    default: return false;
  }
}

// The directory runs a deep scan keeps of an image: a sector of directory entries that does not
// directly follow another, with a window grown by 4 KiB while the step's last sector still holds
// entries, summarised as the scan summarises it.
std::vector<SectorHit> ScanDirRuns(const Bytes& img) {
  std::vector<SectorHit> hits;
  const uint64_t sectors = img.size() / 512;
  // Starting at UINT64_MAX - 1 makes last + 1 equal UINT64_MAX, which no LBA reaches, so sector 0
  // always opens a run.
  uint64_t last = UINT64_MAX - 1;
  for (uint64_t lba = 0; lba < sectors; ++lba) {
    const uint8_t* s = img.data() + lba * 512;
    if (!IsExfatRootDirSector(s) && !(IsEntryStart(s[0]) && CheckExfatDirEntries(s, 0))) continue;
    // last is updated even for a following sector, so sectors 10 to 30 in a row yield one hit at
    // LBA 10, not one per sector.
    const bool follows = lba == last + 1;
    last = lba;
    if (follows) continue;
    uint64_t wanted = 4096;
    for (;;) {
      // A window that would pass the image end is cut to what is left. For example, LBA 8 of a
      // 10-sector image, with wanted grown to 8192, ends at 1024 bytes.
      if ((lba * 512) + wanted > img.size()) {
        wanted = img.size() - lba * 512;
        break;
      }
      const uint8_t* end = s + wanted - 512;
      // The window grows while its last sector passes the entry check and its last 32-byte slot
      // has a nonzero type byte. For LBA 0, sector 7 is checked first, then sector 15.
      if (!CheckExfatDirEntries(end, 0) || end[480] == 0) break;
      wanted += 4096;
    }
    CarveCandidate c{};
    c.typeId = 231;
    c.startLba = lba;
    // The summary AnalyzeExfatDirSector leaves in c.details passes to the hit and is freed later
    // by FreeHitDetails.
    AnalyzeExfatDirSector(s, uint32_t(wanted), c);
    hits.push_back(SectorHit{231, kHitEndFound, lba, wanted, c.details});
  }
  return hits;
}

// Clearing after freeing means a second call finds nothing left to free twice.
void FreeHitDetails(std::vector<SectorHit>& hits) {
  for (SectorHit& h : hits)
    if (h.detail) FreeMem(h.detail);
  hits.clear();
}

// items and lbas are parallel by index.
struct LostVolume {
  std::string image;
  std::vector<ManifestItem> items;
  std::vector<uint64_t> lbas;  // of the items' first clusters
};

// Returns false when the tool fails or the manifest lists nothing. An item with no "lba" field
// gets LBA 0.
bool BuildLost(const std::string& name, const std::string& cluster, const std::string& wipe, uint64_t offset,
               LostVolume& out) {
  const std::string tool = BuildDir() + "/tests/tools/exfatfixture";
  out.image = FixturePath(name);
  const std::string manifest = out.image + ".manifest";
  const std::string cmd = "mkdir -p '" + BuildDir() + "/fixtures' && '" + tool + "' '" + out.image + "' '" + manifest +
                          "' --offset " + std::to_string(offset) + " --cluster " + cluster + " --lost '" +
                          KESTREL_FIXTURE_SOURCE + "' " + wipe + " >/dev/null";
  const int rc = system(cmd.c_str());
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return false;
  std::ifstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    ManifestItem it;
    it.path = JsonField(line, "path");
    it.sha256 = JsonField(line, "sha256");
    it.size = std::stoull(JsonField(line, "size"));
    it.dir = JsonField(line, "dir") == "true";
    it.deleted = JsonField(line, "deleted") == "true";
    it.chained = JsonField(line, "chained") == "true";
    const std::string lba = JsonField(line, "lba");
    out.items.push_back(it);
    out.lbas.push_back(lba.empty() ? 0 : std::stoull(lba));
  }
  remove(manifest.c_str());
  return !out.items.empty();
}

// The carved starts a deep scan would have found: the pictures at their places.
void PlantCarvedPictures(const std::vector<LostVolume>& vols) {
  // Only list 0 is allocated and filled; it stands in for the whole disk's carved starts.
  AllocBlockHitListsFor(1);
  for (const LostVolume& v : vols) {
    for (size_t i = 0; i < v.items.size(); ++i) {
      const ManifestItem& it = v.items[i];
      const uint8_t type = GetTypeIdByExtension(CString(Utf8ToUtf16(it.path)));
      // Folders, and files whose type IsExfatGeometryType rejects, are not planted.
      if (it.dir || !IsExfatGeometryType(type)) continue;
      BlockHitLists()[0].push_back(SectorHit{type, kHitEndFound, v.lbas[i], it.size, nullptr});
    }
  }
}

// Every item of the manifest at its path with its size, a deleted one not in use, and the data
// of every contiguous file byte for byte.
void ExpectTreeOf(const LostVolume& lost, VolumeContext& vol) {
  const std::map<std::string, const FileRecord*> byPath = RecordsByPath(vol);
  for (const ManifestItem& it : lost.items) {
    auto found = byPath.find(it.path);
    ASSERT_NE(found, byPath.end()) << it.path;
    const FileRecord& rec = *found->second;
    EXPECT_EQ(bool(rec.flags & kRecDirectory), it.dir) << it.path;
    EXPECT_EQ(!(rec.flags & kRecInUse), it.deleted) << it.path;
    if (it.dir) continue;
    EXPECT_EQ(uint64_t(rec.size), it.size) << it.path;
    // Chained and empty files are checked only by flags and size.
    if (!it.chained && it.size != 0) {
      EXPECT_EQ(ExtentDataHash(vol, rec), it.sha256) << it.path;
    }
  }
}

const FileRecord* RecordAt(const VolumeContext& vol, const std::string& path) {
  // The whole path map is rebuilt on every call; a path not present gives nullptr.
  const auto byPath = RecordsByPath(vol);
  auto it = byPath.find(path);
  return it == byPath.end() ? nullptr : it->second;
}

class ExfatRebuildTest : public ::testing::Test {
 protected:
  // Clearing the known directory LBAs matters: CollectExfatDirHits leaves out runs at known LBAs,
  // so entries left by an earlier test would hide runs.
  void SetUp() override {
    LoadExfatTestSettings();
    ClearKnownExfatDirLbas();
  }
  void TearDown() override {
    FreeHitDetails(hits);
    for (VolumeContext& v : volumes) FreeAllFileRecords(v);
    volumes.clear();
    FreeBlockHitLists();
    ClearKnownExfatDirLbas();
    for (const std::string& f : files) remove(f.c_str());
    files.clear();
  }
  bool Rebuild(const std::string& image) {
    // The image is recorded before opening, so TearDown deletes it even when the open fails.
    files.push_back(image);
    DiskReader reader;
    if (!OpenDeviceByPath(CString(Utf8ToUtf16(image)), reader, 1)) return false;
    // Only the directory runs come from the image; carved starts must already be planted for a
    // volume to be built.
    hits = ScanDirRuns(ReadAll(image));
    ScanProgress progress = MakeScanProgress(kProgressParse);
    return RebuildExfatFromDirHits(nullptr, progress, reader, hits, volumes);
  }
  std::vector<SectorHit> hits;
  std::vector<VolumeContext> volumes;
  std::vector<std::string> files;
};

TEST_F(ExfatRebuildTest, LostVolumesComeBackWithTheirTrees) {
  struct Case {
    const char* cluster;
    const char* wipe;
    uint64_t offset;
  };
  // Three cases: 4K clusters with the "boot" wipe at sector offset 2048, 4K with "all" at 0, and
  // 512-byte clusters with "all" at offset 63.
  for (const Case& c : {Case{"4K", "boot", 2048}, Case{"4K", "all", 0}, Case{"512", "all", 63}}) {
    SCOPED_TRACE(std::string(c.cluster) + " " + c.wipe);
    LostVolume lost;
    ASSERT_TRUE(BuildLost("exfat_lost", c.cluster, c.wipe, c.offset, lost));
    PlantCarvedPictures({lost});
    ASSERT_TRUE(Rebuild(lost.image));
    ASSERT_EQ(volumes.size(), 1u);
    VolumeContext& vol = volumes[0];
    EXPECT_EQ(vol.type, uint32_t(kVolTypeExfatRebuilt));
    // Sized by its bitmap or not, it lies inside the disk.
    EXPECT_LE(vol.firstLba + vol.sectorCount, ReadAll(lost.image).size() / 512);
    ExpectTreeOf(lost, vol);
    // Records carry the absolute LBAs of their first clusters.
    const FileRecord* photo = RecordAt(vol, "/photo.jpg");
    ASSERT_NE(photo, nullptr);
    // The check uses lbas[0], so the manifest must list /photo.jpg first.
    EXPECT_EQ(uint64_t(photo->lba), lost.lbas[0]);
    // Resetting here gives each case empty volumes, hit lists and known LBAs. An ASSERT that fails
    // returns from the test, and the fixture's own TearDown then cleans up.
    TearDown();
    SetUp();
  }
}

TEST_F(ExfatRebuildTest, TwoLostVolumesOfDifferentClusterSizesOnOneDisk) {
  LostVolume a, b;
  ASSERT_TRUE(BuildLost("exfat_lost_a", "4K", "boot", 2048, a));
  ASSERT_TRUE(BuildLost("exfat_lost_b", "512", "all", 0, b));
  Bytes disk = ReadAll(a.image);
  // b's items move by a's sector count. If a has 20480 sectors, an LBA of 100 becomes 20580;
  // entries of 0, with no LBA, stay 0.
  const uint64_t bStart = disk.size() / 512;
  const Bytes second = ReadAll(b.image);
  disk.insert(disk.end(), second.begin(), second.end());
  for (uint64_t& lba : b.lbas)
    if (lba) lba += bStart;
  const std::string image = FixturePath("exfat_lost_two");
  WriteAll(image, disk);
  // Both source images go on the delete list; Rebuild adds the joined one.
  files = {a.image, b.image};
  PlantCarvedPictures({a, b});
  ASSERT_TRUE(Rebuild(image));
  ASSERT_EQ(volumes.size(), 2u);
  for (const LostVolume* lost : {&a, &b}) {
    // The volume whose picture lies where this volume's picture lies.
    VolumeContext* vol = nullptr;
    for (VolumeContext& v : volumes) {
      const FileRecord* photo = RecordAt(v, "/photo.jpg");
      // The volume is matched by its picture's LBA because the test does not rely on the order of
      // volumes.
      if (photo && uint64_t(photo->lba) == lost->lbas[0]) vol = &v;
    }
    ASSERT_NE(vol, nullptr);
    ExpectTreeOf(*lost, *vol);
  }
}

TEST_F(ExfatRebuildTest, NothingIsBuiltFromVotesWithoutCarvedStarts) {
  LostVolume lost;
  ASSERT_TRUE(BuildLost("exfat_lost_nopics", "4K", "all", 0, lost));
  // The rebuild still succeeds; it just builds no volume when no carved start backs the runs.
  ASSERT_TRUE(Rebuild(lost.image));  // runs were there to rebuild
  EXPECT_TRUE(volumes.empty());
}

// A parsed volume that lost the entry of one of its folders gets that folder back as a lost
// directory; of the existing/deleted pair only the deleted-files copy receives it.
TEST_F(ExfatRebuildTest, LostFoldersOfAParsedVolume) {
  std::string image;
  std::vector<ManifestItem> items;
  ASSERT_TRUE(BuildExfatFixture("exfat_lostdir", 0, image, items));
  VolumeContext parsed;
  ASSERT_TRUE(SetupImageVolume(image, 0, parsed));
  // Wipe the set of "docs" in the root directory.
  Bytes img = ReadAll(image);
  ExfatGeometry geo;
  ASSERT_TRUE(ReadExfatGeometry(parsed.bootSector, 0, geo));
  uint8_t* root = img.data() + ExfatClusterLba(geo, geo.rootCluster) * 512;
  uint32_t docsCluster = 0;
  // The bound keeps entry i + 2, which holds the name checked at offset 66, inside the cluster.
  for (uint32_t i = 0; i + 2 < geo.clusterBytes / 32; ++i) {
    uint8_t* e = root + i * 32;
    // This looks for a file entry whose name entry, two slots on, starts with the UTF-16 "docs",
    // which is 8 bytes.
    if (e[0] != 0x85 || e[64] != 0xC1 || std::memcmp(e + 66, u"docs", 8) != 0) continue;
    // The first cluster is read little-endian from bytes 20 to 23 of the stream entry that
    // follows.
    docsCluster = uint32_t(e[32 + 20] | e[32 + 21] << 8 | e[32 + 22] << 16 | uint32_t(e[32 + 23]) << 24);
    // The sets behind it move up, so the walk still reaches them.
    const uint32_t setBytes = (uint32_t(e[1]) + 1) * 32;
    std::memmove(e, e + setBytes, geo.clusterBytes - (i * 32 + setBytes));
    std::memset(root + geo.clusterBytes - setBytes, 0, setBytes);
    break;
  }
  ASSERT_NE(docsCluster, 0u);
  WriteAll(image, img);
  files.push_back(image);

  DiskReader reader;
  ASSERT_TRUE(OpenVolumeDevice(parsed, reader));
  CreateRootAndLostFolders(parsed);
  WalkExfatVolume(nullptr, reader, parsed);
  LinkFileTree(parsed, 1);
  // Once its entry is gone, the walk no longer reaches anything under /docs.
  ASSERT_EQ(RecordAt(parsed, "/docs/report.doc"), nullptr);
  // The pair the deleted/existing split leaves: the existing-files copy first.
  parsed.splitKind = kSplitDeleted;
  VolumeContext existing;
  ASSERT_TRUE(SetupImageVolume(image, 0, existing));
  CreateRootAndLostFolders(existing);
  existing.splitKind = kSplitExisting;
  // volumes[0] is the existing-files copy and volumes[1] the deleted-files copy, which the checks
  // below rely on.
  volumes = {existing, parsed};

  hits = ScanDirRuns(ReadAll(image));
  std::vector<ExfatDirHitInfo> runs;
  ASSERT_TRUE(CollectExfatDirHits(hits, runs));  // the parse knew nothing of the "docs" runs
  AddLostDirsToExfatVolumes(nullptr, reader, runs, volumes);
  // The lost folder is named from the cluster padded to 8 digits, so cluster 5 gives
  // "/Dir00000005".
  const std::string lost = "/Dir" + [&] {
    char b[16];
    snprintf(b, sizeof b, "%08u", docsCluster);
    return std::string(b);
  }();
  EXPECT_EQ(RecordAt(volumes[0], lost + "/report.doc"), nullptr);
  const FileRecord* report = RecordAt(volumes[1], lost + "/report.doc");
  ASSERT_NE(report, nullptr);
  EXPECT_NE(RecordAt(volumes[1], lost + "/sub/deep.txt"), nullptr);
  for (const ManifestItem& it : items)
    if (it.path == "/docs/report.doc") {
      EXPECT_EQ(RecordDataHash(volumes[1], *report), it.sha256);
    }
}

TEST_F(ExfatRebuildTest, SummariesAreBoundedWhenCollected) {
  ExfatDirHitInfo info;
  std::memset(&info, 0, sizeof info);
  info.lba = 1;  // the hit's LBA counts, not the summary's
  info.sectors = 0xFFFFFFFF;
  info.entryCount = 999;
  // Each call copies info into a new allocation that the hit owns; TearDown frees it through
  // FreeHitDetails.
  auto block = [&] { return CopyToMem(AllocMem(sizeof info, 1), &info, sizeof info, 1); };
  hits = {SectorHit{231, kHitEndFound, 100, 0, block()}, SectorHit{231, kHitEndFound, 200, 0, nullptr},
          SectorHit{231, kHitEndFound, 300, 0, AllocMem(40, 1)}, SectorHit{231, kHitEndFound, 400, 0, block()},
          SectorHit{46, kHitEndFound, 500, 0, nullptr}};
  // This marks the run at LBA 400 as known, so collection skips it.
  AddKnownExfatDirLba(400);
  std::vector<ExfatDirHitInfo> runs;
  ASSERT_TRUE(CollectExfatDirHits(hits, runs));
  ASSERT_EQ(runs.size(), 1u);  // no summary, one too small for a summary, a known run: left out
  EXPECT_EQ(uint64_t(runs[0].lba), 100u);
  // The summary's 999 entries come back bounded to 24, and its 0xFFFFFFFF sectors are bounded to
  // kExfatMaxDirSectors.
  EXPECT_EQ(uint32_t(runs[0].entryCount), 24u);
  EXPECT_EQ(uint32_t(runs[0].sectors), kExfatMaxDirSectors);
}

}  // namespace
