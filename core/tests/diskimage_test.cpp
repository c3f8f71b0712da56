// The disk-image writer fed by a stand-in for the scan's ring (synthetic blocks), and the image
// path chooser with scripted dialogs and free-space answers.
#include "core/diskimage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/pathutil.h"
#include "core/volumelist.h"
#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "platform/hooks.h"
#include "platform/textconv.h"

namespace fs = std::filesystem;

namespace {

// One synthetic block for the fake ring: its first sector, whether the read succeeded, the byte
// that fills each sector after its 8-byte LBA stamp, and the runs of sectors that could not be
// read in a block read only in part.
struct Block {
  uint64_t lba;
  bool readOk;
  uint8_t fill;
  std::vector<UnreadableRun> unreadable = {};  // sectors of a block read in part
};

// The ring stand-in: blocks waiting in order; the input ends (state 3) once they are taken.
struct FakeRing {
  std::deque<Block> blocks;
  // One buffer reused for every block; each Take overwrites it, so the pointer handed out holds
  // only until the next Take.
  std::vector<uint8_t> data = std::vector<uint8_t>(kImageBlockBytes);
  // Shared with the writer: Take stores 2 when the user stop is reached, and Wait stores 3 once
  // the queue is empty.
  std::atomic<uint32_t>* state = nullptr;
  uint32_t stopAfter = UINT32_MAX;  // the user stops after this many blocks
  uint32_t taken = 0;
  // Every progress report the writer sends, in order; tests read the last one.
  std::vector<ImageCounts> heard;
};

// Returns false when there is nothing to hand out. Only a reached stop limit changes the state
// here; an empty queue is left for Wait to mark as ended.
bool Take(void* c, const uint8_t** data, uint64_t* lba, ImageBlockRead* read) {
  auto* r = static_cast<FakeRing*>(c);
  if (r->blocks.empty() || r->taken >= r->stopAfter) {
    if (r->taken >= r->stopAfter) r->state->store(2);
    return false;
  }
  // Copied, not referenced, because pop_front would destroy the element a reference points to.
  const Block b = r->blocks.front();
  r->blocks.pop_front();
  // The fill byte survives after each sector's 8-byte stamp, so a test can tell blocks apart (byte
  // 100 of the failed block reads 2).
  std::memset(r->data.data(), b.fill, r->data.size());
  // Each sector starts with its LBA, so misplaced data shows.
  for (uint64_t s = 0; s < kImageBlockBytes / 512; ++s) {
    // With 16384-sector blocks, a block at LBA 16384 stamps its sectors 16384 through 32767.
    const uint64_t lbaOf = b.lba + s;
    std::memcpy(r->data.data() + s * 512, &lbaOf, 8);
  }
  *data = r->data.data();
  *lba = b.lba;
  // Counts are added to the caller's record, so it must arrive zeroed. Runs past
  // kMaxUnreadableRuns still add to the sector count but are not listed.
  read->readOk = b.readOk;
  for (const UnreadableRun& u : b.unreadable) {
    read->unreadableSectors += u.count;
    if (read->runCount < kMaxUnreadableRuns) read->runs[read->runCount++] = u;
  }
  // Counted only for blocks actually handed out, which is what stopAfter compares against.
  ++r->taken;
  return true;
}
// Nothing to free: the ring owns the one buffer.
void Release(void*) {}
// Marks the input as ended only when no blocks are left. Otherwise the state is unchanged and the
// writer can take again.
void Wait(void* c) {
  auto* r = static_cast<FakeRing*>(c);
  if (r->blocks.empty()) r->state->store(3);
}
void Hear(void* c, const ImageCounts& n) { static_cast<FakeRing*>(c)->heard.push_back(n); }

// The ring is passed as the context, so it must outlive the write. Every callback here casts the
// context back to FakeRing.
ImageBlockSource SourceOf(FakeRing& r) {
  ImageBlockSource s;
  s.take = &Take;
  s.release = &Release;
  s.wait = &Wait;
  s.progress = &Hear;
  s.context = &r;
  return s;
}

// A file that cannot be opened yields an empty vector, which the size checks then catch.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Reads the 8-byte stamp in host byte order, the same order Take used to write it.
uint64_t LbaAt(const std::vector<uint8_t>& b, uint64_t offset) {
  uint64_t v = 0;
  std::memcpy(&v, b.data() + offset, 8);
  return v;
}

// Each test runs in its own temporary folder, used as both the program folder and the user folder.
// The language table holds short English markers the tests search for.
class DiskImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place; dir keeps a copy before t leaves scope.
    char t[] = "/tmp/diskimage-XXXXXX";
    dir = mkdtemp(t);
    // The ImageHowToScan entry holds a backslash followed by n, as the shipped tables do, so the
    // message code must turn it into a line break itself.
    LoadSettingsForTest(u"Tesmur", u"VuzuDazuv", u"Default-ProName: Kestrel Test\r\n",
                        u"Yes: Yes\r\nNo: No\r\nOK: OK\r\nRecoverDirOnSource: on source\r\n"
                        u"ImageComplete: Complete.\r\nImagePartial: Partial.\r\nImageStopped: Stopped.\r\n"
                        u"ImageNothingRead: Nothing read.\r\nImageCreateFailed: Not created.\r\n"
                        u"ImageWriteFailed: Write failed.\r\nImageSummary: all %s read %s zeros %s rate %u%%\r\n"
                        u"ImageZeroedSectors: %llu zeroed at %s\r\nImageHowToScan: Load it in %s.\\nFile:\r\n"
                        u"ImageFileExists: Replace it?\r\nImageFileNotCreated: Cannot create.\r\n"
                        u"ImageNoSpace: Too little space.\r\n");
    SetProgramDirOverride(CString(Utf8ToUtf16(dir)));
    SetUserDirsOverride(CString(Utf8ToUtf16(dir)));
  }
  // Every global hook and override set by a test is reset here, so later tests start clean
  // whatever failed.
  void TearDown() override {
    SetProgramDirOverride(CString());
    SetUserDirsOverride(CString());
    SetDiskImageServices(DiskImageServices());
    SetMessageBoxHandler(nullptr);
    ResetVolumeContext(ScanTarget());
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  CString Path(const char* name) const { return CString(Utf8ToUtf16(dir + "/" + name)); }
  std::string dir;
};

TEST_F(DiskImage, BlocksLandAtTheirLbaFailedOnesAreWrittenAndCountedAndTheDeviceEndCutsTheLast) {
  FakeRing ring;
  std::atomic<uint32_t> state{0};
  ring.state = &state;
  const uint64_t block = kImageBlockBytes / 512;
  // A device of two and a half blocks, read out of order, the middle block failed.
  const uint64_t deviceBytes = kImageBlockBytes * 5 / 2;
  // Each entry is {first LBA, read ok, fill byte}. Blocks arrive out of order so that placement by
  // LBA, not by arrival, is what gets tested.
  ring.blocks = {{2 * block, true, 3}, {0, true, 1}, {block, false, 2}};
  const std::string out = dir + "/disk.qzd";
  const ImageWriteResult r = WriteImageBlocks(&state, CString(Utf8ToUtf16(out)), SourceOf(ring), deviceBytes);
  EXPECT_TRUE(r.created);
  EXPECT_FALSE(r.writeFailed);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.counts.blocksRead, 2u);
  EXPECT_EQ(r.counts.blocksFailed, 1u);
  EXPECT_EQ(r.counts.blocksExpected, 3u);
  const std::vector<uint8_t> b = Bytes(out);
  ASSERT_EQ(b.size(), deviceBytes) << "nothing past the device's end";
  // The first and eighth sectors, the first two sectors of the failed middle block (Take still
  // stamped them), the third block's start, and the device's last sector, 40959 when a block is
  // 16384 sectors.
  for (uint64_t lba : {uint64_t(0), uint64_t(7), block, block + 1, 2 * block, deviceBytes / 512 - 1})
    EXPECT_EQ(LbaAt(b, lba * 512), lba);
  EXPECT_EQ(b[block * 512 + 100], 2) << "a failed block is written as the reader left it";
  ASSERT_FALSE(ring.heard.empty());
  EXPECT_EQ(ring.heard.back().blocksRead, 2u);
  // The device here is 2.5 blocks, which rounds up to 3 expected blocks. Exactly 2 blocks stays at
  // 2.
  EXPECT_EQ(ExpectedImageBlocks(2 * block), 2u) << "an exact multiple takes no extra block";
  // The failed block's zeros are no copy of the source: the image is partial and says where.
  EXPECT_EQ(ImageResultOutcome(r), ImageOutcome::kPartial);
  // The whole failed middle block is zeroed, 16384 sectors, reported as 16384-32767.
  EXPECT_EQ(r.counts.sectorsZeroed, block);
  const CString msg = ImageClosingMessage(r, CString(u"/x/disk.qzd"));
  EXPECT_EQ(msg.Find(u"Partial.\n"), 0) << msg.ToUtf8();
  EXPECT_GE(msg.Find(u"16384 zeroed at 16384-32767"), 0) << msg.ToUtf8();
}

// What the closing message says for the reads the blocks had, and that its sizes are those of
// the source, not of whole 8 MiB blocks.
TEST_F(DiskImage, OutcomeAndSizesFollowWhatWasRead) {
  const uint64_t block = kImageBlockBytes / 512;
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    uint64_t deviceBytes;
    ImageOutcome outcome;
    uint64_t zeroed;
    const char16_t* start;
    const char16_t* detail;
  };
  // Zeroed counts for each case: two failed blocks give 32768 sectors (16 MiB); runs {900,1} and
  // {5000,2} give 3; a failed second block on a 9 MiB device gives only the 2048 sectors inside
  // the device.
  const Case cases[] = {
      {"whole 3 MiB source", {{0, true, 1}}, 3u << 20, ImageOutcome::kComplete, 0, u"Complete.", u"all 3.00 MB read 3.00 MB"},
      {"nothing read", {{0, false, 0}, {block, false, 0}}, 2 * kImageBlockBytes, ImageOutcome::kFailed, 2 * block,
       u"Nothing read.", u"zeros 16.00 MB"},
      {"three bad sectors in one block", {{0, true, 1, {{900, 1}, {5000, 2}}}}, 3u << 20, ImageOutcome::kPartial, 3,
       u"Partial.", u"3 zeroed at 900, 5000-5001"},
      {"a failed last block cut at the device end", {{0, true, 1}, {block, false, 0}}, kImageBlockBytes + (1u << 20),
       ImageOutcome::kPartial, 2048, u"Partial.", u"2048 zeroed at 16384-18431"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRing ring;
    std::atomic<uint32_t> state{0};
    ring.state = &state;
    ring.blocks.assign(c.blocks.begin(), c.blocks.end());
    const ImageWriteResult r = WriteImageBlocks(&state, Path("o.qzd"), SourceOf(ring), c.deviceBytes);
    EXPECT_EQ(ImageResultOutcome(r), c.outcome);
    EXPECT_EQ(r.counts.sectorsZeroed, c.zeroed);
    // For example, 3 MiB less 3 zeroed sectors is 3145728 - 1536 = 3144192 bytes read. A failed
    // image reports nothing read.
    EXPECT_EQ(r.counts.bytesRead, c.outcome == ImageOutcome::kFailed ? 0 : c.deviceBytes - c.zeroed * 512);
    const CString msg = ImageClosingMessage(r, CString(u"/x/o.qzd"));
    EXPECT_EQ(msg.Find(c.start), 0) << msg.ToUtf8();
    EXPECT_GE(msg.Find(c.detail), 0) << msg.ToUtf8();
    // The loaded table holds only English, so this word from another language must never appear.
    EXPECT_LT(msg.Find(u"镜像"), 0) << "the message is in the user's language";
  }
}

// What the tail read returns; empty stands for an unreadable tail.
std::vector<uint8_t> g_tail;
uint64_t g_tailAt = 0;
// Checks that the writer asks right after the last whole sector. Returning false leaves those
// bytes as zeros.
bool ReadTail(void*, uint8_t* buf, uint64_t offset, uint32_t bytes) {
  if (g_tail.empty()) return false;
  EXPECT_EQ(offset, g_tailAt);
  std::memcpy(buf, g_tail.data(), std::min<size_t>(bytes, g_tail.size()));
  return true;
}

// Sources of 3 MiB or of one whole block, and 100 bytes: the last part sector comes from the
// tail read, byte for byte; without it the image is partial, never complete.
TEST_F(DiskImage, ALastPartSectorIsImagedOrCountedAsUnread) {
  // Two 3 MiB sources (tail readable and not) and one whole-block source, each followed by a
  // 100-byte part sector.
  for (const auto& [whole, tailReadable] : {std::pair{uint64_t(3u << 20), true}, std::pair{uint64_t(3u << 20), false},
                                            std::pair{kImageBlockBytes, true}}) {
    SCOPED_TRACE(std::to_string(whole) + (tailReadable ? " readable" : " unreadable"));
    const uint64_t deviceBytes = whole + 100;
    g_tailAt = whole;
    g_tail = tailReadable ? std::vector<uint8_t>(100, 0x5A) : std::vector<uint8_t>();
    FakeRing ring;
    std::atomic<uint32_t> state{0};
    ring.state = &state;
    ring.blocks = {{0, true, 1}};
    ImageBlockSource source = SourceOf(ring);
    source.readTail = &ReadTail;
    const ImageWriteResult r = WriteImageBlocks(&state, Path("t.qzd"), source, deviceBytes);
    const std::vector<uint8_t> b = Bytes(dir + "/t.qzd");
    ASSERT_EQ(b.size(), deviceBytes);
    // The last whole sector still comes from the ring's block, stamped with its own LBA.
    EXPECT_EQ(LbaAt(b, whole - 512), whole / 512 - 1);
    EXPECT_EQ(b.back(), tailReadable ? 0x5A : 0);
    EXPECT_EQ(ImageResultOutcome(r), tailReadable ? ImageOutcome::kComplete : ImageOutcome::kPartial);
    // The 100 tail bytes count as read only when the tail read succeeded.
    EXPECT_EQ(r.counts.bytesRead, tailReadable ? deviceBytes : deviceBytes - 100);
  }
  // Cleared so that a later user of ReadTail sees an unreadable tail.
  g_tail.clear();
}

TEST_F(DiskImage, APartitionKeepsItsOffsetAndAStopSaysSo) {
  FakeRing ring;
  std::atomic<uint32_t> state{0};
  ring.state = &state;
  const uint64_t block = kImageBlockBytes / 512;
  // The blocks start one block in, as a partition does. With stopAfter at 2, the third block is
  // never taken, and Take stores state 2.
  ring.blocks = {{block, true, 1}, {2 * block, true, 2}, {3 * block, true, 3}};
  ring.stopAfter = 2;
  const std::string out = dir + "/part.qzd";
  const ImageWriteResult r = WriteImageBlocks(&state, CString(Utf8ToUtf16(out)), SourceOf(ring), 4 * kImageBlockBytes);
  EXPECT_TRUE(r.stopped);
  const std::vector<uint8_t> b = Bytes(out);
  // The file ends where the second block written ends, three blocks in, even though the device is
  // four blocks long.
  ASSERT_EQ(b.size(), 3 * kImageBlockBytes) << "two blocks written from the second on";
  EXPECT_EQ(LbaAt(b, block * 512), block);
  // The unwritten leading block reads back as zeros.
  EXPECT_EQ(LbaAt(b, 0), 0u) << "bytes before the first block are never written";
  const CString msg = ImageClosingMessage(r, CString(u"/x/part.qzd"));
  EXPECT_EQ(msg.Find(u"Stopped.\n"), 0);
  // The product name comes from the edition configuration's ProName. The path follows a space.
  EXPECT_GE(msg.Find(u"Kestrel Test"), 0);
  EXPECT_GE(msg.Find(u" /x/part.qzd"), 0);
}

TEST_F(DiskImage, CreateAndWriteFailuresAreFailuresAndStopTheScan) {
  FakeRing ring;
  std::atomic<uint32_t> state{0};
  ring.state = &state;
  ring.blocks = {{0, true, 1}};
  // The parent folders do not exist, so the create fails before any block is taken.
  ImageWriteResult r = WriteImageBlocks(&state, Path("no/such/folder/x.qzd"), SourceOf(ring), kImageBlockBytes);
  EXPECT_FALSE(r.created);
  EXPECT_EQ(state.load(), 2u) << "the scan stops";
  EXPECT_EQ(ImageClosingMessage(r, CString(u"x")).Find(u"Not created."), 0);

  // Writes to /dev/full open but fail for lack of space; the check is skipped where the device is
  // not writable.
  if (access("/dev/full", W_OK) == 0) {
    state.store(0);
    ring.blocks = {{0, true, 1}, {16384, true, 2}};
    r = WriteImageBlocks(&state, CString(u"/dev/full"), SourceOf(ring), 4 * kImageBlockBytes);
    EXPECT_TRUE(r.created);
    EXPECT_TRUE(r.writeFailed) << "a full disk is never a complete image";
    EXPECT_EQ(state.load(), 2u);
    // Only the first block was taken, so one block is still queued.
    EXPECT_EQ(ring.blocks.size(), 1u) << "imaging ends at the first failed write";
    const CString msg = ImageClosingMessage(r, CString(u"/dev/full"));
    EXPECT_EQ(msg.Find(u"Write failed."), 0);
    EXPECT_LT(msg.Find(u"Complete."), 0);
  }
  // A file size limit cuts a write part-way, as a full disk does.
  state.store(0);
  ring.blocks = {{0, true, 1}, {16384, true, 2}};
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // The limit allows the first block plus 4096 bytes, so the second block's write is cut part-way.
  small.rlim_cur = kImageBlockBytes + 4096;
  // Ignoring SIGXFSZ turns the over-limit write into a failed write instead of killing the test
  // process.
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  r = WriteImageBlocks(&state, Path("limited.qzd"), SourceOf(ring), 4 * kImageBlockBytes);
  // The limit and the signal handler are restored right after the write, before anything is
  // checked.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_TRUE(r.writeFailed);
  // Both blocks were taken before the cut write was seen.
  EXPECT_EQ(r.counts.blocksRead, 2u);
}

TEST_F(DiskImage, FormatOfTheSummary) {
  ImageCounts c;
  c.bytesExpected = 32u << 20;
  c.bytesRead = 24u << 20;
  c.sectorsZeroed = (8u << 20) / 512;
  // A rate of 24 MiB out of 32 MiB gives 75%.
  EXPECT_EQ(FormatImageProgress(c).ToUtf8(), "all 32.00 MB read 24.00 MB zeros 8.00 MB rate 75%");
  // With nothing expected, the rate shows 100%.
  EXPECT_GE(FormatImageProgress(ImageCounts()).Find(u"rate 100%"), 0);
}

// Scripted dialogs for the chooser.
CString g_chosen;
// The text of every message box shown, in order. Answer returns g_overwrite as the user's reply.
std::vector<std::string> g_boxes;
bool g_overwrite = false;
uint64_t g_free = 0;
bool g_system = false;
// An empty g_chosen stands for a cancelled dialog. The initial name must be the one passed to the
// chooser.
bool ChooseScripted(const CString& initial, CString& out) {
  EXPECT_EQ(initial, CString(u"VuzuDazuv"));
  out = g_chosen;
  return !g_chosen.IsEmpty();
}
bool Answer(const CString& text, const CString&, const CString&) {
  g_boxes.push_back(text.ToUtf8());
  return g_overwrite;
}
// Always reports success with whatever free-space figure the test scripted.
bool FreeScripted(const CString&, uint64_t& bytes) {
  bytes = g_free;
  return true;
}
bool SystemScripted(const CString&) { return g_system; }

TEST_F(DiskImage, ThePathChooserChecksOverwriteSpaceAndTheSourceAndKeepsThePathAsChosen) {
  DiskImageServices sv;
  sv.saveAsDialog = &ChooseScripted;
  sv.freeBytes = &FreeScripted;
  sv.onSystemDrive = &SystemScripted;
  SetDiskImageServices(sv);
  SetMessageBoxHandler(&Answer);
  const uint64_t size = 1ull << 30;
  // The source: an image file of the test.
  const std::string source = dir + "/Source.img";
  // The source holds 4 bytes, so its size shows whether it was written over.
  std::ofstream(source) << "disk";
  VolumeContext& t = ScanTarget();
  ResetVolumeContext(t);
  t.devicePath = t.sourcePath = CString(Utf8ToUtf16(source));
  t.targetKind = kTargetImage;

  g_chosen = CString();
  EXPECT_FALSE(ChooseDiskImagePath(size, u"VuzuDazuv")) << "cancelled";

  g_chosen = Path("Images/Disk1.QZD");
  fs::create_directories(dir + "/Images");
  // Free space of exactly the image size plus the margin is enough.
  g_free = size + kImageOtherDriveMargin;
  g_boxes.clear();
  ASSERT_TRUE(ChooseDiskImagePath(size, u"VuzuDazuv"));
  EXPECT_EQ(GetDiskImagePath(), g_chosen) << "no upper-casing on a case-sensitive file system";
  EXPECT_TRUE(g_boxes.empty());
  const std::vector<uint8_t> clone = Bytes(dir + "/state/kestrel/ClonePath.txt");
  // Two bytes per UTF-16 unit. The file sits under the user folder's state/kestrel.
  EXPECT_EQ(clone.size(), size_t(g_chosen.GetLength()) * 2) << "UTF-16, no mark, no terminator";
  EXPECT_FALSE(fs::exists(dir + "/ClonePath.txt")) << "nothing is written beside the program";
  // The chooser leaves 4 spaces in the chosen file.
  EXPECT_EQ(Bytes(dir + "/Images/Disk1.QZD"), std::vector<uint8_t>(4, ' ')) << "the test write";

  // Existing file: No leaves it untouched; Yes overwrites.
  std::ofstream(dir + "/Images/Disk1.QZD") << "keep me";
  g_boxes.clear();
  EXPECT_FALSE(ChooseDiskImagePath(size, u"VuzuDazuv"));
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Replace it?");
  EXPECT_EQ(Bytes(dir + "/Images/Disk1.QZD").size(), 7u);
  g_overwrite = true;
  EXPECT_TRUE(ChooseDiskImagePath(size, u"VuzuDazuv"));

  // Space: the system drive keeps 904 MiB, others 500 MiB.
  g_free = size + kImageOtherDriveMargin - 1;
  g_boxes.clear();
  EXPECT_FALSE(ChooseDiskImagePath(size, u"VuzuDazuv"));
  EXPECT_EQ(g_boxes.back(), "Too little space.");
  g_system = true;
  // The other-drive margin is not enough on the system drive.
  g_free = size + kImageOtherDriveMargin;
  EXPECT_FALSE(ChooseDiskImagePath(size, u"VuzuDazuv"));
  g_free = size + kImageSystemDriveMargin;
  EXPECT_TRUE(ChooseDiskImagePath(size, u"VuzuDazuv"));
  g_free = 100;
  // A tiny free space is also refused on the system drive.
  EXPECT_FALSE(ChooseDiskImagePath(size, u"VuzuDazuv")) << "less free than the image itself";

  // Never onto the source itself; never where it cannot be created.
  g_free = size + kImageSystemDriveMargin;
  // The chosen path is the source itself.
  g_chosen = t.devicePath;
  g_boxes.clear();
  EXPECT_FALSE(ChooseDiskImagePath(size, u"VuzuDazuv"));
  EXPECT_EQ(Bytes(source).size(), 4u) << "the source is untouched";
  // The chooser cannot create a file in a folder that does not exist.
  g_chosen = Path("missing/folder/x.QZD");
  EXPECT_FALSE(ChooseDiskImagePath(size, u"VuzuDazuv"));
  EXPECT_EQ(g_boxes.back(), "Cannot create.");

  // A source named by the caller is the one kept off, whatever the ScanTarget still holds.
  const VolumeContext chosen = t;
  // Cleared so that only the context passed in names the source.
  ResetVolumeContext(t);
  g_chosen = chosen.devicePath;
  EXPECT_FALSE(ChooseDiskImagePath(size, u"VuzuDazuv", chosen));
  EXPECT_EQ(Bytes(source).size(), 4u) << "the source is untouched";
}

}  // namespace

namespace {

// Reads a file from the source tree and turns each lone LF into CR LF. For example, "a\nb\r\n"
// becomes "a\r\nb\r\n". A missing file yields an empty string.
std::string ShippedText(const std::string& relative) {
  std::ifstream f(::kestrel_test::SourcePath(relative.c_str()), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), out;
  // The program's packed tables end their lines in CR LF.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

// The closing message in each shipped language with the shipped edition configuration: the
// product's name in its place, line breaks as line breaks, no conversion left unfilled, for
// every outcome.
TEST(DiskImageMessage, ReadsAsWrittenInEveryShippedLanguage) {
  // The edition configuration is loaded once and paired with each language table in turn.
  const CString config(Utf8ToUtf16(ShippedText("resources/archive/Tesmur/VerCfg.txt")));
  for (const char* language : {"English", "Chinese"}) {
    SCOPED_TRACE(language);
    const std::string table = ShippedText(std::string("resources/archive/Lang/") + language + ".txt");
    // Guards against a table that was not found, which would otherwise make every check pass on an
    // empty text.
    ASSERT_GT(table.size(), 1000u);
    LoadSettingsForTest(u"Tesmur", u"VuzuDazuv", config, CString(Utf8ToUtf16(table)));
    const CString name = GetSoftCfg(u"ProName");
    ASSERT_FALSE(name.IsEmpty());
    // r is a complete one-block 8 MiB image. From it come a partial copy with two zeroed sectors
    // at 100, a stopped copy, and a default result that was never created.
    ImageWriteResult r;
    r.created = true;
    r.counts.bytesExpected = r.counts.bytesRead = 8u << 20;
    r.counts.blocksRead = r.counts.blocksExpected = 1;
    ImageWriteResult partial = r;
    partial.counts.sectorsZeroed = 2;
    partial.zeroedRuns[0] = UnreadableRun{100, 2};
    partial.zeroedRunCount = 1;
    ImageWriteResult stopped = r;
    stopped.stopped = true;
    ImageWriteResult failed;
    for (const ImageWriteResult* result : {&r, &partial, &stopped, &failed}) {
      const std::string msg = ImageClosingMessage(*result, CString(u"/x/disk.qzd")).ToUtf8();
      SCOPED_TRACE(msg);
      EXPECT_EQ(msg.find("\\n"), std::string::npos);
      // The first percent sign must be the one that ends a line. An unfilled conversion earlier in
      // the text would fail this check. With no percent sign at all, both finds return npos and
      // the check holds.
      EXPECT_EQ(msg.find('%'), msg.find("%\n")) << "only the read rate's percent sign";
      EXPECT_NE(msg.find(name.ToUtf8()), std::string::npos);
      // The last 12 characters are a space followed by the 11-character path.
      EXPECT_EQ(msg.substr(msg.size() - 12), " /x/disk.qzd");
      EXPECT_GE(std::count(msg.begin(), msg.end(), '\n'), 3);
    }
  }
}
