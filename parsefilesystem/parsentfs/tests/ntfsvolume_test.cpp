// The volume parser on real NTFS images from the fixture builder, compared with its manifest.
#include "parsefilesystem/parsentfs/ntfsvolume.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/lereader.h"
#include "app/settings.h"
#include "base/heap.h"
#include "base/packedtime.h"
#include "core/dataextents.h"
#include "core/filetree.h"
#include "core/itemread.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsentfs/indxrecord.h"
#include "parsefilesystem/parsentfs/ntfsclaims.h"
#include "parsefilesystem/parsentfs/ntfsextents.h"
#include "parsefilesystem/parsentfs/tests/ntfstestrecords.h"
#include "platform/textconv.h"
#include "scanbase/ntfsscanregistry.h"
#include "scanbase/scanrun.h"

#ifdef KESTREL_HAVE_SHA256
#include "tests/fixtures/sha256evp.h"
#endif

namespace {

namespace fs = std::filesystem;

const std::string kImage = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_small.img";
const std::string kManifest = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_small.manifest";

struct Entry {
  std::string path;
  uint64_t size = 0;
  bool dir = false;
  bool deleted = false;
  bool intact = false;
  bool damaged = false;
  uint32_t id = 0;
  std::string sha256, ctime, mtime;
};

// Values of the flat JSON lines the fixture builder and kscan write.
std::string Field(const std::string& line, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  size_t at = line.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  if (line[at] == '"') {
    std::string out;
    for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\') ++i;
      out += line[i];
    }
    return out;
  }
  return line.substr(at, line.find_first_of(",}", at) - at);
}

Entry ParseLine(const std::string& line) {
  Entry e;
  e.path = Field(line, "path");
  e.size = std::stoull(Field(line, "size"));
  e.dir = Field(line, "dir") == "true";
  e.deleted = Field(line, "deleted") == "true";
  e.sha256 = Field(line, "sha256");
  e.ctime = Field(line, "ctime");
  e.mtime = Field(line, "mtime");
  e.intact = Field(line, "intact") == "true";
  e.damaged = Field(line, "damaged") == "true";
  const std::string id = Field(line, "id");
  e.id = id.empty() ? 0 : uint32_t(std::stoul(id));
  return e;
}

std::vector<Entry> ReadManifest(const std::string& manifest = kManifest) {
  std::vector<Entry> out;
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(ParseLine(line));
  return out;
}

// Deleted and live items may share a path: a deleted one is keyed with a trailing " (deleted)".
std::string KeyOf(const Entry& e) { return e.deleted ? e.path + " (deleted)" : e.path; }

std::map<std::string, Entry> RunKscanAll(const std::string& image) {
  std::map<std::string, Entry> out;
  const std::string cmd = std::string(KSCAN_TOOL) + " fs '" + image + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) {
    Entry e = ParseLine(buf);
    out[KeyOf(e)] = e;
  }
  pclose(p);
  return out;
}

// The bytes "kscan cat" writes for an item, and its exit code.
std::string RunKscanCat(const std::string& image, uint32_t id, int& code) {
  const std::string cmd = std::string(KSCAN_TOOL) + " cat '" + image + "' " + std::to_string(id);
  std::string out;
  code = -1;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  code = WEXITSTATUS(pclose(p));
  return out;
}

std::map<std::string, Entry> RunKscan(const std::string& image, const std::string& extra) {
  std::map<std::string, Entry> out;
  const std::string cmd = std::string(KSCAN_TOOL) + " fs '" + image + "'" + extra;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) {
    Entry e = ParseLine(buf);
    out[e.path] = e;
  }
  pclose(p);
  return out;
}

std::string Sha256(const uint8_t* data, size_t size) {
#ifdef KESTREL_HAVE_SHA256
  return EvpSha256::Of(data, size);
#else
  (void)data;
  (void)size;
  return "";
#endif
}

std::string ItemPath(const VolumeContext& vol, const FileRecord* rec) {
  std::string path;
  for (uint32_t depth = 0; rec && rec->id != kRootId && depth < kMaxTreeDepth; ++depth) {
    path = "/" + CString(rec->name).ToUtf8() + path;
    rec = rec->parent == rec->id ? nullptr : GetFileRecord(vol, rec->parent, 0);
  }
  return path;
}

// Reads a live file's data through the parser, as large as its manifest entry says, and
// compares it with the entry's hash.
void ExpectDataOf(const VolumeContext& vol, const FileRecord& rec, const Entry& m) {
  auto* block = static_cast<uint8_t*>(AllocMem(m.size, 1));
  EXPECT_TRUE(ReadNtfsFileData(&ScanRunState, vol, rec, uint32_t(m.size), block)) << m.path;
#ifdef KESTREL_HAVE_SHA256
  EXPECT_EQ(Sha256(block, m.size), m.sha256) << m.path;
#endif
  FreeMem(block);
}

class NtfsVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kManifest)) GTEST_SKIP() << "no NTFS fixture image (ntfs-3g missing?)";
    setenv("TZ", "UTC", 1);
    tzset();
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\nDefault-ParseFileSys: 1\r\n",
                        u"FileLost: FileLost\r\nLocalDisk: Local Disk\r\n");
    ScanRunState = kScanRunning;
  }
  void TearDown() override {
    SetReadTimeoutHook(nullptr);
    FreeAllFileRecords(vol);
    ResetVolumeContext(ScanTarget());
    ReleaseFreeSpaceMap();
    ScanRunState = kScanStopped;
    if (!scratch.empty()) fs::remove(scratch);
  }
  // The image as ScanTarget, its boot sector at firstLba, and the volume set up from it.
  void Setup(const std::string& image, uint64_t firstLba = 0) {
    VolumeContext& target = ScanTarget();
    ResetVolumeContext(target);
    target.devicePath = CString(Utf8ToUtf16(image));
    target.sectorCount = fs::file_size(image) / 512;
    DiskReader reader;
    ASSERT_TRUE(OpenVolumeDevice(target, reader));
    uint8_t boot[512];
    ASSERT_TRUE(reader.ReadSectors(boot, firstLba, 1));
    ASSERT_TRUE(IsNtfsBootSector(boot));
    SetupNtfsVolume(target, reader, boot, firstLba, target.sectorCount - firstLba, vol);
  }
  std::string Scratch(const char* name) {
    scratch = (fs::temp_directory_path() / (std::string(name) + std::to_string(getpid()) + ".img")).string();
    return scratch;
  }
  VolumeContext vol;
  std::string scratch;
};

TEST_F(NtfsVolume, KscanListsEveryManifestEntry) {
  const std::vector<Entry> manifest = ReadManifest();
  ASSERT_GT(manifest.size(), 90u);
  const std::map<std::string, Entry> listed = RunKscan(kImage, "");
  for (const Entry& m : manifest) {
    auto it = listed.find(m.path);
    ASSERT_NE(it, listed.end()) << m.path;
    const Entry& l = it->second;
    EXPECT_EQ(l.dir, m.dir) << m.path;
    EXPECT_EQ(l.deleted, m.deleted) << m.path;
    if (!m.dir) {
      EXPECT_EQ(l.size, m.size) << m.path;
    }
    EXPECT_EQ(l.ctime, m.ctime) << m.path;
    EXPECT_EQ(l.mtime, m.mtime) << m.path;
  }
  // Nothing else but the file system's own files and the lost-files folder.
  std::map<std::string, bool> known;
  for (const Entry& m : manifest) known[m.path] = true;
  for (const auto& [path, e] : listed)
    if (!known.count(path)) {
      EXPECT_TRUE(path.rfind("/$", 0) == 0 || path == "/FileLost") << path;
    }
}

TEST_F(NtfsVolume, VolumeAtAnOffsetWithFirstLba) {
  const std::string image = Scratch("ntfs_offset");
  {
    std::ifstream in(kImage, std::ios::binary);
    std::ofstream out(image, std::ios::binary);
    std::vector<char> zeros(2048 * 512);
    out.write(zeros.data(), std::streamsize(zeros.size()));
    out << in.rdbuf();
  }
  const std::map<std::string, Entry> plain = RunKscan(kImage, "");
  const std::map<std::string, Entry> shifted = RunKscan(image, " --first-lba 2048");
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(shifted.size(), plain.size());
  for (const auto& [path, e] : plain) {
    auto it = shifted.find(path);
    ASSERT_NE(it, shifted.end()) << path;
    EXPECT_EQ(it->second.size, e.size) << path;
    EXPECT_EQ(it->second.deleted, e.deleted) << path;
  }
}

TEST_F(NtfsVolume, DataOfLiveFilesMatchesTheManifest) {
  Setup(kImage);
  ASSERT_TRUE(ParseNtfsVolume(&ScanRunState, vol));
  std::map<std::string, const FileRecord*> byPath;
  for (uint32_t id = 1; id < vol.idLimit; ++id)
    if (const FileRecord* rec = GetFileRecord(vol, id)) byPath[ItemPath(vol, rec)] = rec;
  int checked = 0;
  for (const Entry& m : ReadManifest()) {
    if (m.dir || m.deleted || m.size == 0) continue;
    const FileRecord* rec = byPath[m.path];
    ASSERT_NE(rec, nullptr) << m.path;
    ExpectDataOf(vol, *rec, m);
    ++checked;
  }
  EXPECT_GT(checked, 90);
}

TEST_F(NtfsVolume, LabelFreeSpaceAndIds) {
  Setup(kImage);
  EXPECT_EQ(vol.label, CString(u"KestrelFix"));
  EXPECT_EQ(vol.type, uint32_t(kVolTypeNtfs));
  EXPECT_GT(vol.freeSectors, 0u);
  EXPECT_LT(vol.freeSectors, vol.sectorCount);
  ASSERT_TRUE(ParseNtfsVolume(&ScanRunState, vol));
  EXPECT_EQ(GetFileRecord(vol, 3), nullptr);
  const FileRecord* lost = GetFileRecord(vol, kLostFolderId);
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(std::u16string(lost->name), u"FileLost");
  // $MFT, $Volume and $AttrDef come after every other record.
  uint32_t lastOther = 0, firstSystem = UINT32_MAX;
  for (uint32_t id = 6; id < vol.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(vol, id);
    if (!rec) continue;
    const std::u16string name(rec->name);
    if (name == u"$MFT" || name == u"$Volume" || name == u"$AttrDef")
      firstSystem = std::min(firstSystem, id);
    else
      lastOther = std::max(lastOther, id);
  }
  EXPECT_LT(lastOther, firstSystem);
  ASSERT_GT(vol.mftExtentCount, 0u);
  EXPECT_EQ(vol.mftExtents[0], 8 * LeReader(vol.bootSector).U64(0x30));
  EXPECT_FALSE(KnownMftExtents().empty());
  EXPECT_NE(vol.earliestTime, 0u);
  EXPECT_GE(vol.latestTime, vol.earliestTime);
}

TEST_F(NtfsVolume, MirrorServesWhenTheMftRecordIsDamaged) {
  const std::string image = Scratch("ntfs_mirror");
  fs::copy_file(kImage, image, fs::copy_options::overwrite_existing);
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t boot[512];
    f.read(reinterpret_cast<char*>(boot), 512);
    f.seekp(std::streamoff(LeReader(boot).U64(0x30) * boot[0x0D] * 512));
    f.write("XXXX", 4);
  }
  Setup(image);
  ASSERT_TRUE(ParseNtfsVolume(&ScanRunState, vol));
  size_t found = 0;
  for (const Entry& m : ReadManifest()) {
    for (uint32_t id = 6; id < vol.idLimit; ++id) {
      const FileRecord* rec = GetFileRecord(vol, id);
      if (rec && ItemPath(vol, rec) == m.path) {
        ++found;
        break;
      }
    }
  }
  EXPECT_EQ(found, ReadManifest().size());
  // The damaged record is counted, and kscan fs says so in its summary.
  EXPECT_EQ(vol.recordsCorrupt, 1u);
  EXPECT_EQ(vol.recordsUnreadable, 0u);
  std::string summary;
  if (FILE* p = popen((std::string(KSCAN_TOOL) + " fs '" + image + "' --no-hash 2>&1 >/dev/null").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) summary += buf;
    pclose(p);
  }
  EXPECT_EQ(summary, "kscan fs: volume at LBA 0: 0 MFT records unreadable, 1 corrupt\n");
}

// A volume of 4096-byte sectors as mkntfs -s 4096 makes it and libntfs-3g writes it: records
// of 4096 bytes, clusters of one such sector, counts in them. With the MFT's own record damaged
// its runs come from the mirror's copy, a record of 4096 bytes where the mirror's cluster lies:
// every item of the manifest is found, the damaged record counted, and the data of every live
// file reads whole, that of files held in their records past what a 1024-byte record holds too.
TEST_F(NtfsVolume, VolumeOf4096ByteSectorsReadsThroughItsMirror) {
  const std::string image4k = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_sect4k.img";
  const std::string manifest4k = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_sect4k.manifest";
  if (!fs::exists(manifest4k)) GTEST_SKIP() << "no NTFS image of 4096-byte sectors";
  const std::string image = Scratch("ntfs_4k");
  fs::copy_file(image4k, image, fs::copy_options::overwrite_existing);
  uint64_t totalSectors = 0;
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t boot[512];
    f.read(reinterpret_cast<char*>(boot), 512);
    ASSERT_EQ(LeReader(boot).U16(0x0B), 4096u);
    totalSectors = LeReader(boot).U64(0x28);
    f.seekp(std::streamoff(LeReader(boot).U64(0x30) * boot[0x0D] * 4096));
    f.write("XXXX", 4);
  }
  Setup(image);
  EXPECT_EQ(vol.sectorCount, totalSectors * 8);
  ASSERT_TRUE(ParseNtfsVolume(&ScanRunState, vol));
  EXPECT_EQ(vol.recordsCorrupt, 1u);
  EXPECT_EQ(vol.recordsUnreadable, 0u);
  std::map<std::string, const FileRecord*> live, deleted;
  for (uint32_t id = 1; id < vol.idLimit; ++id)
    if (const FileRecord* rec = GetFileRecord(vol, id))
      ((rec->flags & kRecInUse) ? live : deleted)[ItemPath(vol, rec)] = rec;
  int files = 0, residentPastOneKiB = 0;
  for (const Entry& m : ReadManifest(manifest4k)) {
    const auto& side = m.deleted ? deleted : live;
    const auto it = side.find(m.path);
    ASSERT_NE(it, side.end()) << m.path;
    const FileRecord* rec = it->second;
    EXPECT_EQ(bool(rec->flags & kRecDirectory), m.dir) << m.path;
    if (m.dir || m.deleted) continue;
    EXPECT_EQ(uint64_t(rec->size), m.size) << m.path;
    if (m.size == 0) continue;
    if ((rec->flags & kRecResident) && m.size > 1024) ++residentPastOneKiB;
    ExpectDataOf(vol, *rec, m);
    ++files;
  }
  EXPECT_GE(files, 30);
  EXPECT_GE(residentPastOneKiB, 5);
}

DWORD StopOnLargeRead(DWORD timeoutMs, DWORD byteCount) {
  if (byteCount >= 64 * 1024) ScanRunState = kScanStopped;
  return timeoutMs;
}

TEST_F(NtfsVolume, StopLeavesNoRootAndNoTree) {
  Setup(kImage);
  ScanRunState = kScanStopped;
  EXPECT_FALSE(ParseNtfsVolume(&ScanRunState, vol));
  EXPECT_EQ(GetFileRecord(vol, kRootId), nullptr);

  // A stop raised while the MFT is being read.
  FreeAllFileRecords(vol);
  ResetVolumeContext(vol);
  Setup(kImage);
  ScanRunState = kScanRunning;
  SetReadTimeoutHook(&StopOnLargeRead);
  EXPECT_FALSE(ParseNtfsVolume(&ScanRunState, vol));
  SetReadTimeoutHook(nullptr);
  // The records read stay stored, but no tree is built: no lost-files folder, nothing linked.
  EXPECT_GT(vol.idLimit, 0u);
  EXPECT_EQ(GetFileRecord(vol, kLostFolderId), nullptr);
  const FileRecord* root = GetFileRecord(vol, kRootId);
  if (root) {
    EXPECT_EQ(Val(root->childCount), 0u);
  }
}

TEST_F(NtfsVolume, ParsingSwitchedOff) {
  Setup(kImage);
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\nDefault-ParseFileSys: 0\r\n", u"FileLost: FileLost\r\n");
  EXPECT_FALSE(ParseNtfsVolume(&ScanRunState, vol));
  EXPECT_EQ(vol.idLimit, 0u);
}

TEST_F(NtfsVolume, BitmapOfTheScanTarget) {
  Setup(kImage);
  ScanTarget() = vol;
  ASSERT_TRUE(LoadNtfsBitmap(&ScanRunState));
  const uint64_t clusters = vol.sectorCount / 8;
  ASSERT_NE(FreeSpaceMap(), nullptr);
  EXPECT_GE(uint64_t(FreeSpaceMapBytes()) * 8, clusters);
  EXPECT_LE(FreeSpaceMapBytes(), (clusters / 8 + 8) / 8 * 8);
  uint64_t used = 0;
  for (uint32_t i = 0; i < FreeSpaceMapBytes(); ++i) used += std::popcount(FreeSpaceMap()[i]);
  EXPECT_EQ(vol.sectorCount - used * 8, vol.freeSectors);
  // Eight clusters of a full map byte are allocated, eight of an empty one free.
  EXPECT_FALSE(HasFreeNtfsClusters(vol, FreeSpaceMap(), FreeSpaceMapBytes(), 0, 7));
  int64_t full = -1, empty = -1;
  for (uint32_t i = 0; i < FreeSpaceMapBytes() && uint64_t(i) * 8 + 8 <= clusters; ++i) {
    if (FreeSpaceMap()[i] == 0xFF && full < 0) full = i;
    if (FreeSpaceMap()[i] == 0 && empty < 0) empty = i;
  }
  ASSERT_GE(full, 0);
  ASSERT_GE(empty, 0);
  EXPECT_FALSE(HasFreeNtfsClusters(vol, FreeSpaceMap(), FreeSpaceMapBytes(), full * 64, full * 64 + 63));
  EXPECT_TRUE(HasFreeNtfsClusters(vol, FreeSpaceMap(), FreeSpaceMapBytes(), empty * 64, empty * 64 + 63));
  EXPECT_TRUE(HasFreeNtfsClusters(vol, FreeSpaceMap(), FreeSpaceMapBytes(), 0, vol.sectorCount - 1));
  EXPECT_FALSE(HasFreeNtfsClusters(vol, FreeSpaceMap(), FreeSpaceMapBytes(), vol.sectorCount, vol.sectorCount + 0x3FFF));
}

}  // namespace

TEST_F(NtfsVolume, KscanHashesMatchTheManifestForLiveAndIntactDeletedFiles) {
#ifndef KESTREL_HAVE_SHA256
  GTEST_SKIP() << "no SHA-256 here";
#endif
  const std::map<std::string, Entry> listed = RunKscanAll(kImage);
  int live = 0, deleted = 0;
  for (const Entry& m : ReadManifest()) {
    if (m.dir || (m.deleted && !m.intact)) continue;
    auto it = listed.find(KeyOf(m));
    ASSERT_NE(it, listed.end()) << KeyOf(m);
    EXPECT_EQ(it->second.sha256, m.sha256) << KeyOf(m);
    ++(m.deleted ? deleted : live);
  }
  EXPECT_GT(live, 90);
  EXPECT_GE(deleted, 3);  // a large one, a resident one and one from a full folder at least
  // Directories carry no hash; the file system's own files hash whatever they hold.
  for (const auto& [key, e] : listed)
    if (e.dir) {
      EXPECT_EQ(e.sha256, "") << key;
    }
}

TEST_F(NtfsVolume, KscanCatWritesTheItemsData) {
#ifndef KESTREL_HAVE_SHA256
  GTEST_SKIP() << "no SHA-256 here";
#endif
  const std::map<std::string, Entry> listed = RunKscanAll(kImage);
  std::map<std::string, Entry> manifest;
  for (const Entry& m : ReadManifest()) manifest[KeyOf(m)] = m;
  for (const char* path : {"/resident.txt", "/sparse.bin", "/frag.bin", "/empty.txt", "/deleted_small.txt (deleted)"}) {
    ASSERT_TRUE(listed.count(path)) << path;
    int code = 0;
    const std::string data = RunKscanCat(kImage, listed.at(path).id, code);
    EXPECT_EQ(code, 0) << path;
    EXPECT_EQ(data.size(), manifest[path].size) << path;
    EXPECT_EQ(Sha256(reinterpret_cast<const uint8_t*>(data.data()), data.size()), manifest[path].sha256) << path;
  }
  int code = 0;
  EXPECT_EQ(RunKscanCat(kImage, 3999999, code), "");
  EXPECT_EQ(code, 1);
}

TEST_F(NtfsVolume, ExtentsOfResidentSparseAndUnjoinedRecords) {
  InitNtfsExtentProvider();
  Setup(kImage);
  ASSERT_TRUE(ParseNtfsVolume(&ScanRunState, vol));
  std::map<std::string, uint32_t> ids;
  for (uint32_t id = 1; id < vol.idLimit; ++id)
    if (const FileRecord* rec = GetFileRecord(vol, id)) ids[ItemPath(vol, rec)] = id;
  DataExtentList runs;
  const FileRecord* resident = GetFileRecord(vol, ids["/resident.txt"]);
  ASSERT_NE(resident, nullptr);
  ASSERT_EQ(GetRecordExtents(vol, ids["/resident.txt"], runs), 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].startLba, uint64_t(resident->lba));
  EXPECT_EQ(runs[0].sectorCount, 2u);

  ASSERT_EQ(GetRecordExtents(vol, ids["/sparse.bin"], runs), 1);
  bool sparse = false;
  for (const DataExtent& e : runs) sparse = sparse || e.startLba >= uint64_t(kUnknownSizeLba);
  EXPECT_TRUE(sparse);
  auto* block = static_cast<uint8_t*>(AllocMem(kMaxItemRead, 1));
  const FileRecord* sp = GetFileRecord(vol, ids["/sparse.bin"]);
  ASSERT_EQ(ReadRecordData(vol, *sp, 0, block), 4u << 20);
  bool zeros = true;
  for (uint32_t i = 0; i < (4u << 20) - 8192; ++i) zeros = zeros && block[i] == 0;
  EXPECT_TRUE(zeros);
  // A piece from an offset: the last 100 bytes.
  ASSERT_EQ(ReadRecordData(vol, *sp, (4u << 20) - 100, block), 100u);
  FreeMem(block);

  // An attribute list that was never joined is not a run list.
  FileRecord* frag = GetFileRecord(vol, ids["/frag.bin"]);
  ASSERT_NE(frag, nullptr);
  const uint16_t flags = frag->flags;
  frag->flags = uint16_t(flags | kRecAttrList);
  EXPECT_EQ(GetRecordExtents(vol, ids["/frag.bin"], runs), 0);
  frag->flags = flags;
}

TEST_F(NtfsVolume, IndexRecordsOfParsedFoldersAreKnownAndParse) {
  ClearKnownIndxLbas();
  ClearIndxFileList();
  Setup(kImage);
  ASSERT_TRUE(ParseNtfsVolume(&ScanRunState, vol));
  // The root and /docs/many hold index allocations of a few clusters each.
  ASSERT_GE(KnownIndxLbas().size(), 2u);
  DiskReader reader;
  ASSERT_TRUE(OpenVolumeDevice(ScanTarget(), reader));
  int parsed = 0;
  for (uint64_t lba : KnownIndxLbas()) {
    uint8_t raw[kIndxRecordBytes];
    ASSERT_TRUE(reader.ReadSectors(raw, lba, 8));
    if (std::memcmp(raw, "INDX", 4) != 0) continue;  // a cluster inside a longer record
    const std::vector<uint8_t> before(raw, raw + sizeof raw);
    EXPECT_TRUE(ParseRawIndxRecord(raw)) << lba;
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof raw), before);  // the fix-ups went to a copy
    ++parsed;
  }
  EXPECT_GE(parsed, 2);
  // Their files are text files, which have no minimum size and are never kept.
  std::lock_guard<std::mutex> g(IndxFileListLock());
  EXPECT_TRUE(IndxFileList().empty());
  KnownIndxLbas().clear();
}

// Files of many runs (their names and runs in extension records), compressed files and a file
// whose folder's record was reused, live and deleted, as the NTFS library writes them.
TEST_F(NtfsVolume, ListedCompressedAndOrphanedFilesReadWhole) {
#ifndef KESTREL_HAVE_SHA256
  GTEST_SKIP() << "no SHA-256 here";
#endif
  const std::string image = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_quirks.img";
  const std::string manifest = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_quirks.manifest";
  if (!fs::exists(manifest)) GTEST_SKIP() << "no NTFS quirks image";
  const std::map<std::string, Entry> listed = RunKscanAll(image);
  int checked = 0;
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    Entry m = ParseLine(line);
    const std::string found = Field(line, "found");
    if (!found.empty()) m.path = found;
    auto it = listed.find(KeyOf(m));
    ASSERT_NE(it, listed.end()) << KeyOf(m);
    EXPECT_EQ(it->second.size, m.size) << m.path;
    EXPECT_EQ(it->second.mtime, m.mtime) << m.path;
    if (m.dir || (m.deleted && !m.intact)) continue;
    EXPECT_EQ(it->second.sha256, m.sha256) << m.path;
    ++checked;
  }
  EXPECT_GE(checked, 10);
  // Nothing lands in the folder that took the orphan's folder's record.
  for (const auto& [key, e] : listed) EXPECT_NE(key.rfind("/new/", 0), 0u) << key;
}

// A used stick formatted again with mkntfs -Q and given two new files by the driver: the old
// files' records lie past the new MFT's end, inside its runs, their flags still saying in use.
// They are files of the earlier volume: listed deleted (lost where their folders' numbers hold
// the new files now), with their own bytes where their clusters are free, damaged and without a
// hash where the new files took them. A copy of everything recovers the rest whole, counts the
// damaged ones as not recovered and writes no old file with the new files' bytes.
namespace {
// Every file listed whole (a hash, not damaged) that the manifest names by its leaf, with the
// size the manifest gives, hashes to the manifest's bytes: deleted files of the earlier volume
// included, which the manifest's own checks leave out. Leaves must be unique in the manifest.
void ExpectNoForeignBytes(const std::map<std::string, Entry>& listed, const std::string& manifest) {
  std::map<std::string, Entry> byLeaf;
  for (const Entry& m : ReadManifest(manifest))
    if (!m.dir) byLeaf[m.path.substr(m.path.rfind('/') + 1)] = m;
  size_t checked = 0;
  for (const auto& [key, e] : listed) {
    if (e.dir || e.damaged || e.sha256.empty()) continue;
    const auto it = byLeaf.find(e.path.substr(e.path.rfind('/') + 1));
    if (it == byLeaf.end() || it->second.size != e.size) continue;
    EXPECT_EQ(e.sha256, it->second.sha256) << key;
    ++checked;
  }
  EXPECT_GT(checked, 100u);
}

// fresh: the new volume's files; taken: whether some old file lost clusters to the new volume.
void CheckEarlierVolumesFiles(const std::string& name, uint32_t freshFiles = 2, bool someTaken = true) {
  const std::string image = std::string(KESTREL_FIXTURE_DIR) + "/" + name + ".img";
  const std::string manifest = std::string(KESTREL_FIXTURE_DIR) + "/" + name + ".manifest";
  if (!fs::exists(manifest)) GTEST_SKIP() << "no NTFS fixture of a volume formatted again";
  const std::map<std::string, Entry> listed = RunKscanAll(image);
  std::map<std::string, std::string> own;  // where a file is listed: its own bytes' hash
  uint32_t intact = 0, taken = 0, fresh = 0;
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    Entry m = ParseLine(line);
    const std::string found = Field(line, "found");
    // Items whose records the new volume wrote over (the old top folders' hold the new files
    // now): nothing is left to list them by.
    if (found == "-") continue;
    if (!found.empty()) m.path = found;
    SCOPED_TRACE(m.path);
    const auto it = listed.find(KeyOf(m));
    ASSERT_NE(it, listed.end());
    const Entry& l = it->second;
    EXPECT_EQ(l.deleted, m.deleted);
    if (m.dir) continue;
    EXPECT_EQ(l.size, m.size);
    EXPECT_EQ(l.mtime, m.mtime);
    own[m.path] = m.sha256;
    if (!m.deleted || m.intact) {
      EXPECT_EQ(l.sha256, m.sha256);
      EXPECT_FALSE(l.damaged);
      (m.deleted ? intact : fresh)++;
    } else {
      EXPECT_TRUE(l.damaged);
      EXPECT_EQ(l.sha256, "");
      ++taken;
    }
  }
  EXPECT_EQ(fresh, freshFiles);
  EXPECT_GE(intact, 5u);
  if (someTaken) EXPECT_GE(taken, 1u);
  // Nothing of the earlier volume is listed as a live file.
  for (const auto& [key, e] : listed)
    if (!e.deleted && !e.dir) {
      EXPECT_TRUE(key.rfind("/$", 0) == 0 || own.count(key)) << key;
    }

  const fs::path out = fs::temp_directory_path() / ("krequick_" + std::to_string(getpid()));
  fs::remove_all(out);
  std::string result;
  const std::string copy = std::string(KSCAN_TOOL) + " copy '" + image + "' '" + out.string() + "' --all 2>/dev/null";
  if (FILE* p = popen(copy.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) result += buf;
    pclose(p);
  }
  // Every damaged file is copied as not recovered in full: the checked ones and any other (old
  // files deleted before the format whose clusters later files took).
  size_t damaged = 0;
  for (const auto& [key, e] : listed) damaged += e.damaged;
  EXPECT_GE(damaged, taken);
  EXPECT_EQ(Field(result, "failed"), std::to_string(damaged));
#ifdef KESTREL_HAVE_SHA256
  uint32_t whole = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    // Inside the volume's folder, as the listing names it.
    const std::string rel = e.path().string().substr(out.string().size() + 1);
    const std::string path = "/" + rel.substr(rel.find('/') + 1);
    if (!own.count(path)) continue;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const Entry& l = listed.count(path) ? listed.at(path) : listed.at(path + " (deleted)");
    if (l.damaged) {
      EXPECT_LT(bytes.size(), l.size) << path;
    } else {
      EXPECT_EQ(Sha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), own.at(path)) << path;
      ++whole;
    }
  }
  EXPECT_EQ(whole, intact + fresh);
#endif
  fs::remove_all(out);
}
}  // namespace

TEST_F(NtfsVolume, AnEarlierVolumesRecordsPastTheMftsEndAreDeletedFiles) { CheckEarlierVolumesFiles("ntfs_requick"); }

// The same where the old volume had 1 KiB clusters and the new one has 4 KiB: the old records'
// runs count the old clusters, and read in the new ones they would give other bytes.
TEST_F(NtfsVolume, AnEarlierVolumesFilesAreReadInItsOwnClusterSize) { CheckEarlierVolumesFiles("ntfs_requick1k"); }

// Photos formatted over with the same cluster size, more of them than the new MFT's first
// clusters reach over: the last old records lie past the new MFT's runs, where the earlier MFT
// went on, and are listed like those inside them.
TEST_F(NtfsVolume, AnEarlierVolumesRecordsPastTheNewMftsRunsAreDeletedFiles) {
  CheckEarlierVolumesFiles("ntfs_requickpast");
}

// 16 KiB clusters formatted over with 2 KiB ones: the earlier MFT began 16 KiB after the new one,
// so its records lie past the new MFT, 16 places from their numbers, three of which the new
// volume uses for its own files now.
TEST_F(NtfsVolume, AnEarlierVolumesRecordsAwayFromTheirNumbersAreDeletedFiles) {
  CheckEarlierVolumesFiles("ntfs_requick16k", 3, false);
}

// 1 KiB clusters full of small files, every other one deleted and a photo and a text written into
// the holes, formatted over with 4 KiB clusters: the old MFT lies in pieces among the old files,
// and the photo and the text are spread over extension records by attribute lists, their runs in
// 1 KiB clusters. Every old file whose records survive is listed, read through its own records.
TEST_F(NtfsVolume, AnEarlierVolumesFilesWithAttributeListsAreReadThroughItsOwnRecords) {
  CheckEarlierVolumesFiles("ntfs_requickfrag");
  const std::string manifest = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_requickfrag.manifest";
  if (!fs::exists(manifest)) return;
  // At least one of the two spread files is whole and checked above.
  bool spreadChecked = false;
  for (const Entry& m : ReadManifest(manifest))
    spreadChecked = spreadChecked || ((m.path == "/photo.jpg" || m.path == "/notes.txt") && m.intact);
  EXPECT_TRUE(spreadChecked);
  // The spread files' attribute lists took clusters of small files deleted before them: no small
  // file is listed whole with a list's bytes for its own.
  ExpectNoForeignBytes(RunKscanAll(std::string(KESTREL_FIXTURE_DIR) + "/ntfs_requickfrag.img"), manifest);
}

// 2 KiB clusters filled with small files formatted over with 512-byte ones: the earlier MFT
// outgrew its zone and went on in pieces placed after its files' data, megabytes past its first
// piece, further than that piece holds records. Its records there are found and listed too.
TEST_F(NtfsVolume, AnEarlierMftsPiecesFarPastItsFirstAreRead) {
  CheckEarlierVolumesFiles("ntfs_requickpieces", 1, false);
}

// The same with 512-byte clusters formatted over with 2 KiB ones: a record takes two clusters, so
// a piece of the earlier MFT may begin at any sector, and its records are read where they begin.
TEST_F(NtfsVolume, AnEarlierMftsPiecesAtOddSectorsAreRead) { CheckEarlierVolumesFiles("ntfs_requickodd", 1, false); }

// The same stick where the small files and the spread files were all written within one second,
// as a script writes them: their packed times tie, and the files' own records, read where the
// walk found them past the new MFT, order them (the spread files' finer times are later). The
// spread files keep the clusters they took from the small files deleted before them. Every
// record's $STANDARD_INFORMATION times are set so in a copy (they lie in the record's first
// sector, away from the words the update sequence puts back).
TEST_F(NtfsVolume, AnEarlierVolumesFilesOfOneSecondAreOrderedByTheirOwnRecords) {
  const std::string image = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_requickfrag.img";
  const std::string manifest = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_requickfrag.manifest";
  if (!fs::exists(image) || !fs::exists(manifest)) GTEST_SKIP() << "no NTFS fixture of a volume formatted again";
  std::ifstream in(image, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto utf16 = [](const std::string& s) {
    std::string o;
    for (char c : s) o += {c, '\0'};
    return o;
  };
  // An even second, so that both times fall in one packed two-second step.
  const uint64_t second = 10000000, base = (13300000000ull * second) / (2 * second) * (2 * second);
  size_t small = 0, spread = 0;
  for (size_t rec = 0; rec + 1024 <= bytes.size(); rec += 1024) {
    if (bytes.compare(rec, 4, "FILE") != 0) continue;
    const std::string r = bytes.substr(rec, 1024);
    LeReader h(reinterpret_cast<const uint8_t*>(r.data()), 1024);
    // The spread files' base records hold their attribute lists (their names may lie in
    // extension records).
    bool listed = false;
    for (uint32_t pos = h.U16(0x14); pos >= 0x18 && h.Has(pos, 8) && h.U32(pos) != 0xFFFFFFFF && h.U32(pos + 4) != 0;
         pos += h.U32(pos + 4))
      listed = listed || h.U32(pos) == 0x20;
    const bool isSpread = listed;
    const bool isSmall = r.find(utf16(".dat")) != std::string::npos;
    if (!isSpread && !isSmall) continue;
    const uint32_t at = h.U16(0x14);
    if (at < 0x18 || at + 0x18 > 1024 || h.U32(at) != 0x10 || h.U8(at + 8) != 0) continue;
    const size_t value = rec + at + h.U16(at + 0x14);
    ASSERT_LT(value % 512 + 16, 510u);
    const uint64_t t = base + (isSpread ? second / 2 : 0);
    std::memcpy(bytes.data() + value, &t, 8);
    std::memcpy(bytes.data() + value + 8, &t, 8);
    (isSpread ? spread : small)++;
  }
  ASSERT_GE(spread, 2u);
  ASSERT_GT(small, 100u);
  const fs::path copy = fs::temp_directory_path() / ("krequickfrag_" + std::to_string(getpid()) + ".img");
  std::ofstream(copy, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  const std::map<std::string, Entry> listed = RunKscanAll(copy.string());
  fs::remove(copy);
  ExpectNoForeignBytes(listed, manifest);
  size_t whole = 0;
  for (const Entry& m : ReadManifest(manifest)) {
    if ((m.path != "/photo.jpg" && m.path != "/notes.txt") || !m.intact) continue;
    SCOPED_TRACE(m.path);
    bool found = false;
    for (const auto& [key, e] : listed)
      if (!e.dir && e.path.size() >= m.path.size() &&
          e.path.compare(e.path.size() - m.path.size(), m.path.size(), m.path) == 0) {
        found = true;
        EXPECT_FALSE(e.damaged);
        EXPECT_EQ(e.sha256, m.sha256);
      }
    EXPECT_TRUE(found);
    ++whole;
  }
  EXPECT_GE(whole, 1u);
}

// 4 KiB clusters filled to the end: the earlier MFT outgrew the clusters after it and grew by a
// few records at a time wherever clusters were left, among its files' data, tens of megabytes
// from its first piece. Every old record that survives is found wherever its piece lies, in one
// pass over the free clusters.
TEST_F(NtfsVolume, AnEarlierMftsPiecesAnywhereInAFullVolumeAreRead) {
  CheckEarlierVolumesFiles("ntfs_requickfull", 3, false);
}

// A deep scan lists the earlier volume's files as the file-system scan does: the same bytes, the
// same damage, and each file once (no earlier volume is rebuilt a second time from the records
// the parse has read).
TEST_F(NtfsVolume, ADeepScanListsAnEarlierVolumesFilesAsTheParseDoes) {
  for (const char* name : {"ntfs_requick", "ntfs_requickpast", "ntfs_requick16k", "ntfs_requickfrag",
                           "ntfs_requickpieces", "ntfs_requickodd", "ntfs_requickfull"}) {
    SCOPED_TRACE(name);
    const std::string image = std::string(KESTREL_FIXTURE_DIR) + "/" + name + ".img";
    if (!fs::exists(image)) GTEST_SKIP() << "no NTFS fixture of a volume formatted again";
    const std::map<std::string, Entry> parsed = RunKscanAll(image);
    std::map<std::string, Entry> deep;
    size_t twice = 0;
    const std::string cmd = std::string(KSCAN_TOOL) + " deep '" + image + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    for (char buf[4096]; fgets(buf, sizeof buf, p);) {
      const std::string line(buf);
      // The scanned volumes' items (slots 4 on), not the carved files.
      const std::string slot = Field(line, "slot");
      if (Field(line, "path").empty() || slot.empty() || std::stoul(slot) < 4) continue;
      const Entry e = ParseLine(line);
      if (e.dir) continue;
      twice += deep.count(KeyOf(e));
      deep[KeyOf(e)] = e;
    }
    pclose(p);
    EXPECT_EQ(twice, 0u);
    size_t both = 0;
    for (const auto& [key, e] : parsed) {
      if (e.dir || !e.deleted) continue;
      const auto it = deep.find(key);
      ASSERT_NE(it, deep.end()) << key;
      EXPECT_EQ(it->second.sha256, e.sha256) << key;
      EXPECT_EQ(it->second.damaged, e.damaged) << key;
      ++both;
    }
    EXPECT_GT(both, 5u);
  }
}

// Old records whose data headers say no sound cluster size, or one their runs leave the volume
// in, keep no data and are damaged: nothing else is listed as their bytes. The old records of
// the 1 KiB stick are patched in a copy (their $DATA headers lie in their first sector, away from
// the words the update sequence puts back); the files left alone still read whole.
TEST_F(NtfsVolume, AnEarlierVolumesFileWithoutASoundClusterSizeKeepsNoData) {
  const std::string image = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_requick1k.img";
  if (!fs::exists(image)) GTEST_SKIP() << "no NTFS fixture of a volume formatted again";
  std::ifstream in(image, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto dataHeader = [&](const std::u16string& name) -> size_t {
    const std::string utf16(reinterpret_cast<const char*>(name.data()), name.size() * 2);
    for (size_t rec = 0; rec + 1024 <= bytes.size(); rec += 1024) {
      if (bytes.compare(rec, 4, "FILE") != 0 || bytes.substr(rec, 1024).find(utf16) == std::string::npos) continue;
      LeReader r(reinterpret_cast<const uint8_t*>(bytes.data()) + rec, 1024);
      for (uint32_t pos = r.U16(0x14); pos >= 0x18 && r.Has(pos, 0x40) && r.U32(pos) != 0xFFFFFFFF;
           pos += r.U32(pos + 4)) {
        if (r.U32(pos) == 0x80 && r.U8(pos + 8) == 1 && r.U8(pos + 9) == 0) return rec + pos;
        if (r.U32(pos + 4) == 0) break;
      }
    }
    return 0;
  };
  auto put64 = [&](size_t at, uint64_t v) { std::memcpy(bytes.data() + at, &v, 8); };
  auto get64 = [&](size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  struct Case {
    const char* name;
    const char16_t* file;
    int change;  // 0: allocated size of 3 KiB clusters, 1: a last VCN its runs do not map, 2: 2 MiB clusters
  };
  const Case cases[] = {
      {"no power of two", u"IMG_0002.JPG", 0},
      {"runs that do not map the VCNs", u"IMG_0003.JPG", 1},
      {"runs past the volume", u"IMG_0005.JPG", 2},
  };
  for (const Case& c : cases) {
    const size_t at = dataHeader(c.file);
    ASSERT_NE(at, 0u) << c.name;
    ASSERT_LT(at % 512 + 0x30, 510u) << c.name;
    const uint64_t clusters = get64(at + 0x18) + 1;
    if (c.change == 0) put64(at + 0x28, clusters * 3072);
    if (c.change == 1) put64(at + 0x18, clusters);
    if (c.change == 2) put64(at + 0x28, clusters * (2u << 20));
  }
  const fs::path copy = fs::temp_directory_path() / ("krequick1k_" + std::to_string(getpid()) + ".img");
  std::ofstream(copy, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  const std::map<std::string, Entry> listed = RunKscanAll(copy.string());
  fs::remove(copy);
  // Listed under a lost folder named by the old folder's number.
  auto find = [&](const std::string& leaf) {
    const std::string tail = "/" + leaf + " (deleted)";
    for (const auto& [key, e] : listed)
      if (key.size() > tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0) return &e;
    return static_cast<const Entry*>(nullptr);
  };
  for (const Case& c : cases) {
    const Entry* e = find(Utf16ToUtf8(c.file));
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_TRUE(e->damaged) << c.name;
    EXPECT_EQ(e->sha256, "") << c.name;
  }
  const Entry* kept = find("IMG_0006.JPG");
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(kept->damaged);
  EXPECT_NE(kept->sha256, "");
}

// The same stick seen by a deep scan: the earlier volume is rebuilt from its old records (those
// past the new MFT's runs), at the start of the present volume. Its files, live there or
// deleted, are cut where the present $Bitmap shows a cluster in use (the new files' clusters are
// the new files'), whatever the old records say; a file whose clusters are all free, or lie
// past the present volume, stays whole.
TEST_F(NtfsVolume, AnEarlierVolumesFilesAreCutWhereThePresentVolumeHoldsTheirClusters) {
  const std::string image = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_requick.img";
  if (!fs::exists(image)) GTEST_SKIP() << "no NTFS fixture of a volume formatted again";
  InitNtfsExtentProvider();
  Setup(image);
  ASSERT_TRUE(ParseNtfsVolume(&ScanRunState, vol));
  DataExtentList taken, free;  // a new file's runs; an old file's whose clusters no new file took
  for (uint32_t id = 1; id < vol.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(vol, id);
    if (!rec || !rec->name) continue;
    const std::u16string name(rec->name);
    if (name == u"holiday.mp4") {
      ASSERT_TRUE(GetRecordExtents(vol, id, taken));
    } else if (name == u"IMG_0003.JPG") {
      ASSERT_TRUE(GetRecordExtents(vol, id, free));
    }
  }
  ASSERT_FALSE(taken.empty());
  ASSERT_FALSE(free.empty());
  auto sectorsOf = [](const DataExtentList& list) {
    uint64_t n = 0;
    for (const DataExtent& e : list) n += e.sectorCount;
    return n;
  };
  const uint64_t freeSectors = sectorsOf(free);
  DataExtentList freeThenTaken = free, pastTheVolume = free;
  freeThenTaken.insert(freeThenTaken.end(), taken.begin(), taken.end());
  pastTheVolume.push_back(DataExtent{0, 0, vol.firstLba + vol.sectorCount + 64, 16});
  struct Case {
    const char* name;
    uint16_t flags;
    DataExtentList runs;
    bool damaged;
    uint64_t keptSectors;
  };
  const std::vector<Case> cases = {
      {"live, free then taken.jpg", kRecInUse, freeThenTaken, true, freeSectors},
      {"deleted, taken from its start.jpg", 0, taken, true, 0},
      {"live, all free.jpg", kRecInUse, free, false, freeSectors},
      {"deleted, free and past the volume.jpg", 0, pastTheVolume, false, freeSectors + 16},
      {"a folder over taken clusters", kRecInUse | kRecDirectory, taken, false, sectorsOf(taken)},
  };
  VolumeContext earlier;
  earlier.type = kVolTypeNtfs;
  earlier.devicePath = vol.devicePath;
  earlier.firstLba = vol.firstLba;
  earlier.foundBy = kFoundByRebuild;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    FileRecord rec{};
    rec.id = uint32_t(100 + i);
    rec.parent = kRootId;
    rec.size = sectorsOf(c.runs) * 512;
    rec.flags = uint16_t(c.flags | kRecExtentList);
    rec.blobLength = uint32_t(c.runs.size() * 16);
    rec.blob = static_cast<uint8_t*>(AllocMem(rec.blobLength, 1));
    for (size_t k = 0; k < c.runs.size(); ++k) {
      std::memcpy(rec.blob + 16 * k, &c.runs[k].startLba, 8);
      std::memcpy(rec.blob + 16 * k + 8, &c.runs[k].sectorCount, 8);
    }
    SetRecordName(rec, Utf8ToUtf16(c.name).c_str());
    ASSERT_EQ(AddFileRecord(earlier, rec, 0), rec.id);
  }
  EXPECT_TRUE(SettleEarlierNtfsVolume(earlier, vol));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const FileRecord* rec = GetFileRecord(earlier, uint32_t(100 + i));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ((rec->flags & kRecDamaged) != 0, c.damaged);
    DataExtentList kept;
    GetRecordExtents(earlier, uint32_t(100 + i), kept);
    EXPECT_EQ(sectorsOf(kept), c.keptSectors);
  }
  FreeAllFileRecords(earlier);
}

// At the end of a deep scan, files only the scan's index records still name join the volume.
TEST_F(NtfsVolume, IndexOnlyFilesJoinTheParsedVolumeAtTheScanEnd) {
  ClearIndxFileList();
  FileRecord item{};
  item.id = 3999000;
  item.parent = kRootId;
  item.size = 12345;
  item.lba = 4000;
  item.ctime = item.mtime = PackTime(2021, 3, 7, 12, 0, 0);
  SetRecordName(item, u"only in an index.jpg");
  {
    std::lock_guard<std::mutex> g(IndxFileListLock());
    IndxFileList().push_back(item);
  }
  ScanEndStageActive = 1;
  Setup(kImage);
  const bool parsed = ParseNtfsVolume(&ScanRunState, vol);
  ScanEndStageActive = 0;
  ASSERT_TRUE(parsed);
  bool found = false;
  for (uint32_t id = 1; id < vol.idLimit; ++id) {
    const FileRecord* rec = GetFileRecord(vol, id);
    found = found || (rec && rec->name && std::u16string(rec->name) == u"only in an index.jpg");
  }
  EXPECT_TRUE(found);
  ClearIndxFileList();
}
