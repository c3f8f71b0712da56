// The reader and the thread frame against a fake device, with a test consumer that records
// every block and a message-only main window that answers WM_DEVICE_LOST by script.
#include "deepscan/scanreader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "base/heap.h"
#include "core/tests/fakestorage.h"
#include "core/volumelist.h"
#include "core/diskimage.h"
#include "deepscan/deepscanstate.h"
#include "deepscan/diskimagescan.h"
#include "deepscan/scanblockring.h"
#include "deepscan/scanthread.h"
#include "platform/hooks.h"
#include "platform/wndcore.h"
#include "scanbase/scanrun.h"

namespace {

using namespace std::chrono_literals;
// Sectors per scan block; the image test's expected message shows kBlock + 900 as 17284, so it is
// 16384.
constexpr uint64_t kBlock = kScanBlockSectors;
// The path the fake backend holds devices under and the target opens; each AddDevice registers
// under it again.
const char kPath[] = "fakedisk0";

// A fake device whose reads from a given LBA on wait at a gate the test opens.
class GateDevice : public FakeDevice {
 public:
  explicit GateDevice(uint64_t sectors) : FakeDevice(sectors) {}
  // Notes the highest LBA any read starts at, then holds reads at or past the gate LBA until the
  // gate opens; the wait releases the lock so OpenGate can take it, and the device read runs after
  // the lock is dropped.
  int64_t Pread(void* buf, uint32_t count, uint64_t offset) override {
    {
      std::unique_lock<std::mutex> lk(m_);
      // UINT64_MAX means no read yet, so the first read's LBA is taken even though it compares
      // lower.
      if (offset / 512 > maxLba_ || maxLba_ == UINT64_MAX) maxLba_ = offset / 512;
      if (gateClosed_ && offset / 512 >= gateLba_) {
        // arrived_ stays true after the first held read, so any later WaitArrived returns at once.
        arrived_ = true;
        cv_.notify_all();
        cv_.wait(lk, [this] { return !gateClosed_; });
      }
    }
    return FakeDevice::Pread(buf, count, offset);
  }
  void CloseGateAt(uint64_t lba) {
    std::lock_guard<std::mutex> g(m_);
    gateClosed_ = true;
    gateLba_ = lba;
  }
  bool WaitArrived() {
    std::unique_lock<std::mutex> lk(m_);
    // Gives up after 60 seconds and returns false, so a reader that never reaches the gate fails
    // the assertion instead of hanging.
    return cv_.wait_for(lk, 60s, [this] { return arrived_; });
  }
  void OpenGate() {
    std::lock_guard<std::mutex> g(m_);
    gateClosed_ = false;
    cv_.notify_all();
  }
  uint64_t MaxLba() {
    std::lock_guard<std::mutex> g(m_);
    return maxLba_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool gateClosed_ = false;
  bool arrived_ = false;
  uint64_t gateLba_ = 0;
  // Stays UINT64_MAX until the first read.
  uint64_t maxLba_ = UINT64_MAX;
};

// One entry per block the test consumer took, with the read result and sector-loss count that came
// with it.
struct SeenBlock {
  uint64_t lba;
  int32_t result;
  bool dataOk;
  uint32_t unreadable;
  std::vector<uint64_t> zeroSectors;  // sectors of a partly read block that hold zeros
};

// What the test consumer saw; shared with its thread.
struct ConsumerLog {
  std::mutex m;
  std::vector<SeenBlock> blocks;
  // While hold is set the consumer takes nothing, which lets the ring fill.
  std::atomic<bool> hold{false};
  // Set only after the consumer has ended the deep scan, so a test waiting on it may check what
  // that end left behind.
  std::atomic<bool> ended{false};
  // Device size for the data check: sectors at or past it must read as zeros.
  uint64_t deviceSectors = 0;
};
// The consumer's thread parameter carries only the run state, so it reaches the fixture's log
// through this global.
ConsumerLog* g_log = nullptr;

// Samples sectors 0, 1, kBlock / 2 and kBlock - 1: each inside the device with a nonzero result
// must carry its own LBA's pattern, any other must be zeros. On 5 * kBlock + 100 sectors, block
// 5's first two samples hold patterns and the last two zeros.
bool BlockDataOk(const uint8_t* data, uint64_t lba, int32_t result, uint64_t deviceSectors) {
  for (uint64_t i : {uint64_t(0), uint64_t(1), kBlock / 2, kBlock - 1}) {
    const uint8_t* s = data + i * 512;
    bool inside = result != 0 && lba + i < deviceSectors;
    if (inside ? !IsLbaSector(s, lba + i) : !IsZero(s, 512)) return false;
  }
  return true;
}

// Drains the ring: leaves at once on kScanStopped, idles while held, otherwise takes a block,
// checks and logs it, and leaves on kScanInputDone only after a take finds nothing.
UINT TestConsumer(LPVOID param) {
  auto* state = static_cast<std::atomic<uint32_t>*>(param);
  ConsumerLog* log = g_log;
  OnThreadBegin(u"TestConsumer");
  uint8_t* staging = static_cast<uint8_t*>(AllocMem(kScanBlockBytes, 1));
  for (;;) {
    uint32_t s = state->load();
    // A stop leaves any blocks still in the ring untaken.
    if (s == kScanStopped) break;
    if (log->hold.load()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (TakeScanBlock(staging)) {
      uint64_t lba = ScanBlockLba(staging);
      int32_t result = ScanBlockReadResult(staging);
      bool ok = BlockDataOk(staging, lba, result, log->deviceSectors);
      std::vector<uint64_t> zeros;
      // In a partly read block every sector is checked: zero sectors are listed as lost and any
      // other must carry its own LBA's pattern.
      if (result == kBlockReadPartly) {
        for (uint64_t i = 0; i < kBlock; ++i) {
          if (IsZero(staging + i * 512, 512)) zeros.push_back(lba + i);
          else if (!IsLbaSector(staging + i * 512, lba + i)) ok = false;
        }
      }
      {
        std::lock_guard<std::mutex> g(log->m);
        log->blocks.push_back({lba, result, ok, ScanBlockUnreadableSectors(staging), zeros});
      }
      // Reports the block, by its index, as handled once it is logged.
      SetBlockState(lba / kBlock, kBlockHandled);
      continue;
    }
    // Checked only after a failed take, so blocks queued before the done mark are all taken first.
    if (s == kScanInputDone) break;
    WaitForScanBlock(20);
  }
  FreeMem(staging);
  // The deep scan is ended before ended is set; the first test expects the ring gone once it sees
  // the flag.
  EndDeepScan();
  OnThreadEnd(u"TestConsumer");
  log->ended.store(true);
  return 0;
}

// The main window: answers WM_DEVICE_LOST with the test's script.
std::function<void()>* g_onDeviceLost = nullptr;
std::atomic<int> g_deviceLostCount{0};

// Counts each WM_DEVICE_LOST and runs the test's script on the thread that pumps this window, the
// test's own.
LRESULT MainWndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_DEVICE_LOST) {
    ++g_deviceLostCount;
    // With no pointer or an empty script the message is only counted.
    if (g_onDeviceLost && *g_onDeviceLost) (*g_onDeviceLost)();
    return 0;
  }
  return DefWindowProcW(h, msg, w, l);
}

std::vector<CString>* g_boxes = nullptr;
std::mutex g_boxLock;
// Keeps every message box text for comparison and answers false to each box.
bool RecordBox(const CString& text, const CString&, const CString&) {
  std::lock_guard<std::mutex> g(g_boxLock);
  if (g_boxes) g_boxes->push_back(text);
  return false;
}
std::vector<CString>* g_events = nullptr;
// Keeps each reported event as code and text, such as "23 Disk scan error: 1 / 6", under the same
// lock as RecordBox.
void RecordEvent(unsigned code, const CString& text, bool) {
  std::lock_guard<std::mutex> g(g_boxLock);
  if (g_events) g_events->push_back(FormatCString(u"%u %s", code, text));
}

// Message strings by key; the expected texts below are these with their fields filled, e.g.
// ScanEncountErr with 1 and "1.00 KB".
const char16_t kLang[] =
    u"ScanEncountErr: %u failed (%s)\r\n"
    u"MaybeUsbPoorContact: poor contact\r\n"
    u"ScanDevOpenFailed: cannot open %s\r\n"
    u"ScanModeUnavailable: mode unavailable\r\n";

// Each test gets fake devices behind one backend, a consumer that logs what it takes, recorders
// for boxes and events, and a message-only main window; TearDown detaches them all and leaves the
// run state stopped.
class ScanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fresh settings and language strings per test, since some tests load their own.
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", kLang);
    // One backend for the process: a helper read may still hold a device after a test.
    static FakeBackend& backend = *new FakeBackend();
    backend_ = &backend;
    SetStorageBackend(backend_);
    SetScanPauseStepMs(5);
    SetMessageBoxHandler(&RecordBox);
    SetEventReportHandler(&RecordEvent);
    g_boxes = &boxes_;
    g_events = &events_;
    g_log = &log_;
    g_onDeviceLost = &onLost_;
    g_deviceLostCount = 0;
    // The carving slot runs TestConsumer, and the fixture's settings choose carving, so ordinary
    // scans feed the log.
    SetScanConsumer(ScanConsumerKind::kCarving, &TestConsumer);
    SetAddRealPartInfoHook(nullptr);
    // Default scan settings each time, so a priority range or display flag set by one test does
    // not carry into the next.
    DeepScanSettingsRecord() = DeepScanSettings();
    DeepScanSettingsRecord().showWhileScanning = 0;
    ProbeReading.store(0);
    // The window class is registered once per process; later tests reuse it.
    static bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &MainWndProc;
      wc.lpszClassName = u"KestrelScanTestMain";
      return RegisterClassW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    // A message-only window, never shown; the scan's WM_DEVICE_LOST reaches it through
    // AppVolumeList().mainWindow.
    mainWnd_ = CreateWindowExW(0, u"KestrelScanTestMain", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    AppVolumeList().mainWindow = mainWnd_;
  }
  void TearDown() override {
    AppVolumeList().mainWindow = nullptr;
    DestroyWindow(mainWnd_);
    SetScanConsumer(ScanConsumerKind::kCarving, nullptr);
    SetMessageBoxHandler(nullptr);
    SetEventReportHandler(nullptr);
    SetStorageBackend(nullptr);
    SetScanPauseStepMs(0);
    // With these nulled the recorders and the window procedure write into nothing that outlives
    // this test.
    g_boxes = nullptr;
    g_events = nullptr;
    g_onDeviceLost = nullptr;
    // Leaves the shared run state stopped for the next test.
    ScanRunState.store(kScanStopped);
  }

  // Each call registers a new device under kPath; the loss tests call it again, from the script or
  // the test, for the device coming back.
  std::shared_ptr<GateDevice> AddDevice(uint64_t sectors) {
    auto dev = std::make_shared<GateDevice>(sectors);
    backend_->Add(kPath, dev);
    return dev;
  }
  // Points the scan target at kPath with the given size, operation and removable flag, and gives
  // the consumer's data check the same size.
  void Target(uint64_t sectors, uint32_t operation = 1, bool removable = false) {
    VolumeContext& t = ScanTarget();
    ResetVolumeContext(t);
    t.name = u"Fake disk";
    t.devicePath = CString(kPath);
    t.sectorCount = sectors;
    t.deviceSectors = sectors;
    t.operation = operation;
    t.removable = removable ? 1 : 0;
    t.targetKind = kTargetDisk;
    log_.deviceSectors = sectors;
  }
  // Runs the scan thread on the shared run state; done_ is set when it returns.
  void Start(uint32_t state = kScanRunning) {
    ScanRunState.store(state);
    done_ = false;
    thread_ = std::thread([this] {
      DiskScanAndViewThread(&ScanRunState);
      done_ = true;
    });
  }
  // Serves the main window until the pred holds; false after the time-out.
  bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Messages sent to the main window are dispatched only while this thread pumps, so a wait
      // that merely slept could leave the scan stuck.
      PumpSentMessages();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // The scan is over only when the scan thread has returned and the consumer has ended.
  bool WaitScanEnd() {
    bool ok = PumpUntil([this] { return done_.load() && log_.ended.load(); }, 120s);
    if (thread_.joinable()) thread_.join();
    return ok;
  }
  std::vector<uint64_t> SeenLbas() {
    std::lock_guard<std::mutex> g(log_.m);
    std::vector<uint64_t> v;
    for (const SeenBlock& b : log_.blocks) v.push_back(b.lba);
    return v;
  }
  size_t SeenCount() {
    std::lock_guard<std::mutex> g(log_.m);
    return log_.blocks.size();
  }
  void ExpectAllGood() {
    std::lock_guard<std::mutex> g(log_.m);
    for (const SeenBlock& b : log_.blocks) {
      EXPECT_EQ(b.result, 1) << b.lba;
      EXPECT_TRUE(b.dataOk) << b.lba;
    }
  }
  // Turns block numbers into their first LBAs for comparing with SeenLbas.
  static std::vector<uint64_t> Lbas(std::initializer_list<uint64_t> blocks) {
    std::vector<uint64_t> v;
    for (uint64_t b : blocks) v.push_back(b * kBlock);
    return v;
  }

  FakeBackend* backend_ = nullptr;
  HWND mainWnd_ = nullptr;
  ConsumerLog log_;
  std::vector<CString> boxes_, events_;
  std::function<void()> onLost_;
  std::thread thread_;
  std::atomic<bool> done_{false};
};

TEST_F(ScanFixture, EveryBlockArrivesInOrderWithItsData) {
  const uint64_t sectors = 5 * kBlock + 100;  // the last block is mostly past the end
  AddDevice(sectors);
  Target(sectors);
  Start();
  ASSERT_TRUE(WaitScanEnd());
  // Six blocks, the sixth holding 100 sectors; the data check wants zeros past the end.
  EXPECT_EQ(SeenLbas(), Lbas({0, 1, 2, 3, 4, 5}));
  ExpectAllGood();
  EXPECT_EQ(ScanRunState.load(), kScanInputDone);
  EXPECT_EQ(ReaderDone.load(), 1u);
  // The ring never held more blocks than it has slots.
  EXPECT_LE(ScanRingHighWater(), kScanRingSlots);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(ScanBlockRingExists()) << "the end of the scan frees the ring";
  EXPECT_FALSE(ScanDeviceWentAway());
}

// A device taken away while the reader holds it (an image detached from its loop device) can
// still be read to its end; the reader notes that nothing will open it again.
TEST_F(ScanFixture, ADeviceThatWentAwayWhileHeldIsReadToItsEndAndNoted) {
  const uint64_t sectors = 3 * kBlock;
  // The device is marked not present from the start.
  AddDevice(sectors)->present_ = false;
  Target(sectors);
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(SeenLbas(), Lbas({0, 1, 2}));
  ExpectAllGood();
  EXPECT_EQ(ScanRunState.load(), kScanInputDone);
  EXPECT_TRUE(ScanDeviceWentAway());
}

TEST_F(ScanFixture, QueuedBlocksComeFirstAndUnfitOnesAreDropped) {
  AddDevice(8 * kBlock);
  Target(8 * kBlock);
  // Starts 5 sectors into block 3; kBlock sectors on, it ends at 4 * kBlock + 4, inside block 4.
  DeepScanSettingsRecord().priorityStart = 3 * kBlock + 5;
  DeepScanSettingsRecord().priorityCount = kBlock;  // blocks 3 and 4
  DeepScanSettingsRecord().showWhileScanning = 1;
  // The hook queues three blocks while the scan runs.
  SetAddRealPartInfoHook([](std::atomic<uint32_t>*) {
    std::lock_guard<std::mutex> g(PriorityQueueLock());
    PriorityBlockQueue().push_back(100 * kBlock);  // outside the range
    PriorityBlockQueue().push_back(3 * kBlock);    // already taken by then
    PriorityBlockQueue().push_back(6 * kBlock);
  });
  Start();
  ASSERT_TRUE(WaitScanEnd());
  // Priority blocks 3 and 4 first, then queued block 6, then the rest in order; block 3 is not
  // read twice and block 100 is dropped.
  EXPECT_EQ(SeenLbas(), Lbas({3, 4, 6, 0, 1, 2, 5, 7}));
  ExpectAllGood();
}

TEST_F(ScanFixture, DeletedFilesOperationsReadOnlyQueuedBlocks) {
  // Both operations read only the queued blocks, not the rest of the disk.
  for (uint32_t op : {kOperationDeletedFiles, kOperationEmptiedRecycleBin}) {
    // Log and ended flag are reset so each pass sees only its own blocks.
    log_.blocks.clear();
    log_.ended = false;
    AddDevice(6 * kBlock);
    Target(6 * kBlock, op);
    DeepScanSettingsRecord().priorityStart = 2 * kBlock;
    // One sector at 2 * kBlock selects block 2 alone.
    DeepScanSettingsRecord().priorityCount = 1;
    Start();
    ASSERT_TRUE(WaitScanEnd()) << op;
    EXPECT_EQ(SeenLbas(), Lbas({2})) << op;
    EXPECT_EQ(ScanRunState.load(), kScanInputDone);
  }
}

TEST_F(ScanFixture, PauseBeforeTheFirstBlockHoldsTheReader) {
  auto dev = AddDevice(3 * kBlock);
  Target(3 * kBlock);
  Start(kScanPaused);
  // The ring existing shows the scan has started; the reader then gets 60 ms in which it must read
  // nothing.
  ASSERT_TRUE(PumpUntil([] { return ScanBlockRingExists(); }));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(dev->Reads(), 0);
  EXPECT_EQ(ReaderDone.load(), 0u);
  ScanRunState.store(kScanRunning);
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(SeenLbas(), Lbas({0, 1, 2}));
}

TEST_F(ScanFixture, PauseInTheMiddleHoldsTheNextRead) {
  auto dev = AddDevice(4 * kBlock);
  Target(4 * kBlock);
  // The read of block 1 waits at the gate; the pause is set while it waits.
  dev->CloseGateAt(1 * kBlock);
  Start();
  ASSERT_TRUE(dev->WaitArrived());
  ScanRunState.store(kScanPaused);
  dev->OpenGate();  // the block in hand is finished first
  ASSERT_TRUE(PumpUntil([this] { return SeenCount() == 2; }));
  std::this_thread::sleep_for(60ms);
  // Only blocks 0 and 1 were read during the pause.
  EXPECT_LT(dev->MaxLba(), 2 * kBlock) << "nothing read while paused";
  EXPECT_EQ(SeenCount(), 2u);
  ScanRunState.store(kScanRunning);
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(SeenLbas(), Lbas({0, 1, 2, 3}));
  EXPECT_EQ(ScanRunState.load(), kScanInputDone);
}

TEST_F(ScanFixture, PauseWhenTheReadingCompletesIsWaitedOut) {
  auto dev = AddDevice(3 * kBlock);
  Target(3 * kBlock);
  dev->CloseGateAt(2 * kBlock);
  Start();
  ASSERT_TRUE(dev->WaitArrived());
  ScanRunState.store(kScanPaused);
  dev->OpenGate();
  ASSERT_TRUE(PumpUntil([this] { return SeenCount() == 3; }));
  // All three blocks are in while the state is still paused.
  std::this_thread::sleep_for(60ms);
  // Still paused, and the reader has not given up: a resume must lead to the end.
  EXPECT_EQ(ScanRunState.load(), kScanPaused);
  EXPECT_EQ(ReaderDone.load(), 0u);
  EXPECT_FALSE(log_.ended.load());
  ScanRunState.store(kScanRunning);
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(ScanRunState.load(), kScanInputDone);
  EXPECT_EQ(ReaderDone.load(), 1u);
}

TEST_F(ScanFixture, StopInTheMiddleEndsWithoutTheInputMark) {
  auto dev = AddDevice(6 * kBlock);
  Target(6 * kBlock);
  dev->CloseGateAt(1 * kBlock);
  Start();
  ASSERT_TRUE(dev->WaitArrived());
  // The stop lands while block 1's read is held.
  ScanRunState.store(kScanStopped);
  dev->OpenGate();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(ScanRunState.load(), kScanStopped);
  EXPECT_EQ(ReaderDone.load(), 1u);
  EXPECT_LT(dev->MaxLba(), 2 * kBlock);
  // The consumer may stop before taking the blocks read, so at most two.
  EXPECT_LE(SeenCount(), 2u);
}

TEST_F(ScanFixture, StopWhilePausedReadsNothingMore) {
  auto dev = AddDevice(3 * kBlock);
  Target(3 * kBlock);
  Start(kScanPaused);
  std::this_thread::sleep_for(30ms);
  ScanRunState.store(kScanStopped);
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(dev->Reads(), 0);
  EXPECT_EQ(ScanRunState.load(), kScanStopped);
}

TEST_F(ScanFixture, StopWhileTheRingIsFullAbandonsTheBlockInHand) {
  auto dev = AddDevice(12 * kBlock);
  Target(12 * kBlock);
  log_.hold = true;
  Start();
  // Waits until every ring slot holds an untaken block.
  ASSERT_TRUE(PumpUntil([] { return ScanBlockRingExists() && GetScanRingState().count == kScanRingSlots; }));
  // The ninth block is chosen and waits for a slot to be read into.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(GetScanRingState().count, kScanRingSlots);
  // With the eight slots full only blocks 0 to 7 have been read.
  EXPECT_LT(dev->MaxLba(), 8 * kBlock) << "no ninth block is read while the ring is full";
  ScanRunState.store(kScanStopped);
  log_.hold = false;
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(ScanRunState.load(), kScanStopped);
  EXPECT_EQ(ScanRingHighWater(), kScanRingSlots);
  // Released after the stop, the consumer sees kScanStopped first and leaves the full ring
  // untaken.
  EXPECT_EQ(SeenCount(), 0u) << "a stopped consumer takes nothing more";
}

// A bad sector costs that sector only: its block goes on to the consumer with every other
// sector's data, marked as read in part, and the summary counts the sectors lost.
TEST_F(ScanFixture, ReadErrorInOneBlockCostsOnlyItsBadSectors) {
  auto dev = AddDevice(6 * kBlock);
  Target(6 * kBlock, 1, /*removable=*/true);
  // Two sectors of block 2 fail.
  dev->FailAt(2 * kBlock + 7, EIO);
  dev->FailAt(2 * kBlock + 3000, EIO);
  Start();
  ASSERT_TRUE(WaitScanEnd());
  ASSERT_EQ(SeenLbas(), Lbas({0, 1, 2, 3, 4, 5}));
  {
    std::lock_guard<std::mutex> g(log_.m);
    for (const SeenBlock& b : log_.blocks) {
      const bool bad = b.lba == 2 * kBlock;
      EXPECT_EQ(b.result, bad ? kBlockReadPartly : kBlockReadWhole) << b.lba;
      EXPECT_TRUE(b.dataOk) << "every readable sector keeps its data: " << b.lba;
      // Two unreadable sectors in block 2, none elsewhere.
      EXPECT_EQ(b.unreadable, bad ? 2u : 0u);
      if (bad) {
        EXPECT_EQ(b.zeroSectors, (std::vector<uint64_t>{2 * kBlock + 7, 2 * kBlock + 3000}));
      }
    }
  }
  EXPECT_EQ(BlockUnreadableSectors.load(), 2u);
  ASSERT_EQ(boxes_.size(), 1u);
  // One failure counted, and the two lost sectors of 512 bytes make 1.00 KB; the poor-contact line
  // follows in the same box.
  EXPECT_EQ(boxes_[0], CString(u"1 failed (1.00 KB)\npoor contact"));
  ASSERT_EQ(events_.size(), 1u);
  // Event 23 with one failed read out of six.
  EXPECT_EQ(events_[0], CString(u"23 Disk scan error: 1 / 6"));
  EXPECT_EQ(g_deviceLostCount.load(), 0) << "a plain read error is not a lost device";
}

TEST_F(ScanFixture, ReadErrorSummaryNeedsOneFailureInTwenty) {
  Target(kBlock);
  // The summary shows once failures reach one in twenty reads: 5 of 100 is exactly that, 4 of 100
  // falls short, 1 of 1 passes, 1 of 21 falls short, and none of none shows nothing.
  struct Case {
    uint32_t reads, failed;
    bool shown;
  } const cases[] = {{100, 5, true}, {100, 4, false}, {0, 0, false}, {1, 1, true}, {21, 1, false}};
  for (const Case& c : cases) {
    boxes_.clear();
    BlockReads.store(c.reads);
    BlockReadFailures.store(c.failed);
    ReportScanReadErrors();
    EXPECT_EQ(boxes_.size(), c.shown ? 1u : 0u) << c.failed << "/" << c.reads;
  }
  // The counters are process-wide; zeroing them keeps them out of later tests.
  BlockReads.store(0);
  BlockReadFailures.store(0);
}

TEST_F(ScanFixture, DeviceLossAnsweredWithRetryReadsTheSameBlockAgain) {
  auto lost = AddDevice(4 * kBlock);
  Target(4 * kBlock);
  // Block 1's read waits at the gate so the device can vanish under it.
  lost->CloseGateAt(1 * kBlock);
  onLost_ = [this] { AddDevice(4 * kBlock); };  // the device is back; the state stays 0
  Start();
  ASSERT_TRUE(lost->WaitArrived());
  // The held read now fails as a lost device, which reaches the main window once.
  lost->Vanish();
  lost->OpenGate();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(g_deviceLostCount.load(), 1);
  // Block 1 is read again from the device the script added, and all four blocks arrive good.
  EXPECT_EQ(SeenLbas(), Lbas({0, 1, 2, 3}));
  ExpectAllGood();
  EXPECT_TRUE(boxes_.empty()) << "a lost device is not a read error";
}

TEST_F(ScanFixture, DeviceLossAnsweredWithCancelKeepsTheBlockUntilTheDeviceReturns) {
  auto lost = AddDevice(4 * kBlock);
  Target(4 * kBlock);
  lost->CloseGateAt(2 * kBlock);
  // This script answers the loss by pausing the scan.
  onLost_ = [] { ScanRunState.store(kScanPaused); };
  Start();
  ASSERT_TRUE(lost->WaitArrived());
  lost->Vanish();
  lost->OpenGate();
  ASSERT_TRUE(PumpUntil([] { return g_deviceLostCount.load() == 1; }));
  ASSERT_TRUE(PumpUntil([this] { return SeenCount() == 2; }));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(SeenCount(), 2u) << "the block in hand is not sent on as failed";
  AddDevice(4 * kBlock);  // the device arrives again and the scan resumes
  ScanRunState.store(kScanRunning);
  ASSERT_TRUE(WaitScanEnd());
  // After the resume, block 2 is read from the returned device without a second loss message.
  EXPECT_EQ(g_deviceLostCount.load(), 1);
  EXPECT_EQ(SeenLbas(), Lbas({0, 1, 2, 3}));
  ExpectAllGood();
  EXPECT_EQ(ScanRunState.load(), kScanInputDone);
}

TEST_F(ScanFixture, DeviceThatCannotBeOpenedEndsTheScan) {
  Target(4 * kBlock);
  ScanTarget().devicePath = u"nodevice";  // nothing behind this path
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(SeenCount(), 0u);
  EXPECT_EQ(ScanRunState.load(), kScanInputDone);
  EXPECT_EQ(ReaderDone.load(), 1u);
  ASSERT_EQ(boxes_.size(), 1u);
  // The message names the target, not its path.
  EXPECT_EQ(boxes_[0], CString(u"cannot open Fake disk"));
}

TEST_F(ScanFixture, DeviceThatCannotBeOpenedWhilePausedEndsTheScanOnResume) {
  Target(4 * kBlock);
  ScanTarget().devicePath = u"nodevice";
  Start(kScanPaused);
  // The reader has tried and given up; the scan resumes after that.
  ASSERT_TRUE(PumpUntil([this] { return boxes_.size() == 1; }));
  std::this_thread::sleep_for(50ms);
  // A resume after the reader gave up ends the scan as done, not stopped.
  ScanRunState.store(kScanRunning);
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(ScanRunState.load(), kScanInputDone);
  EXPECT_EQ(ReaderDone.load(), 1u);
}

// A fragment mode or the image writer whose consumer is not built cannot do what was asked:
// the scan is refused with a message and ends stopped, where the matching-only fallback would
// read everything, keep nothing and end as done.
TEST_F(ScanFixture, ModeWithoutItsConsumerIsRefused) {
  // Cases: the MOV mode, the MTS mode, and the version string that chooses the disk image, each
  // with its consumer unset.
  struct Case {
    uint32_t mov, mts;
    const char16_t* version;
  } const cases[] = {{1, 0, u"Pro"}, {0, 1, u"Pro"}, {0, 0, u"VuzuDazuv"}};
  for (const Case& c : cases) {
    LoadSettingsForTest(u"Tesmur", c.version, u"Default-Key: 101\r\n", kLang);
    MovFragmentMode = c.mov;
    MtsFragmentMode = c.mts;
    // All three consumers are unset, so whichever one a case picks is missing.
    SetScanConsumer(ScanConsumerKind::kVideoFragments, nullptr);
    SetScanConsumer(ScanConsumerKind::kMtsFragments, nullptr);
    SetScanConsumer(ScanConsumerKind::kDiskImage, nullptr);
    boxes_.clear();
    AddDevice(4 * kBlock);
    Target(4 * kBlock);
    Start();
    ASSERT_TRUE(PumpUntil([this] { return done_.load(); }));
    thread_.join();
    EXPECT_EQ(ScanRunState.load(), kScanStopped) << c.mov << c.mts;
    // The reader still counts as done although it read nothing.
    EXPECT_EQ(ReaderDone.load(), 1u);
    EXPECT_EQ(SeenCount(), 0u);
    EXPECT_FALSE(ScanBlockRingExists());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], CString(u"mode unavailable"));
  }
  // The mode flags are globals; reset for later tests.
  MovFragmentMode = 0;
  MtsFragmentMode = 0;
}

// The disk-image edition over the same reader: the image of a disk with bad sectors has every
// other sector's data, zeros exactly at the bad ones, and the closing message says partial and
// where.
TEST_F(ScanFixture, ImageOfADiskWithBadSectorsLosesExactlyThoseAndSaysSo) {
  // The image strings; the test checks the partial line and the zeroed list of the closing box.
  LoadSettingsForTest(u"Tesmur", u"VuzuDazuv", u"Default-Key: 101\r\nDefault-ProName: Kestrel Test\r\n",
                      u"ImageComplete: Complete.\r\nImagePartial: Partial.\r\nImageStopped: Stopped.\r\n"
                      u"ImageNothingRead: Nothing read.\r\nImageSummary: all %s read %s zeros %s rate %u%%\r\n"
                      u"ImageZeroedSectors: %llu zeroed at %s\r\nImageHowToScan: Load it in %s.\r\n"
                      u"ScanEncountErr: %u failed (%s)\r\n");
  // Installs the disk-image consumer, which this version string chooses.
  InstallDiskImageConsumer();
  // A fresh temporary directory holds the image file.
  char dir[] = "/tmp/imagescan-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/disk.qzd";
  SetDiskImagePath(CString(out.c_str()));
  // Three blocks plus 100 sectors, so the last block is short and the image must end at the device
  // end.
  const uint64_t sectors = 3 * kBlock + 100;
  auto dev = AddDevice(sectors);
  Target(sectors);
  // kBlock + 900 alone, then 2 * kBlock + 5 and + 6 side by side.
  const uint64_t bad[] = {kBlock + 900, 2 * kBlock + 5, 2 * kBlock + 6};
  for (uint64_t l : bad) dev->FailAt(l, EIO);
  Start();
  auto closing = [this]() -> CString {
    std::lock_guard<std::mutex> g(g_boxLock);
    for (const CString& b : boxes_)
      if (b.Find(u"Load it in") >= 0) return b;
    return CString();
  };
  // Waits for both the scan thread's return and the closing box, the one containing "Load it in".
  ASSERT_TRUE(PumpUntil([&] { return done_.load() && !closing().IsEmpty(); }, 120s));
  if (thread_.joinable()) thread_.join();
  // Unset again before later tests.
  SetScanConsumer(ScanConsumerKind::kDiskImage, nullptr);
  const CString msg = closing();
  EXPECT_EQ(msg.Find(u"Partial.\n"), 0) << msg.ToUtf8();
  // Adjacent bad sectors merge into one range: 16384 + 900 is 17284, and 32768 + 5 and + 6 give
  // 32773-32774.
  EXPECT_GE(msg.Find(u"3 zeroed at 17284, 32773-32774"), 0) << msg.ToUtf8();

  std::ifstream f(out, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), {});
  // File and directory are removed before the checks, so a failed assertion leaves nothing behind.
  std::remove(out.c_str());
  ::rmdir(dir);
  // The image holds every device sector and no more: 3 * kBlock + 100 sectors of 512 bytes, not a
  // whole last block.
  ASSERT_EQ(image.size(), sectors * 512);
  for (uint64_t l = 0; l < sectors; ++l) {
    const bool isBad = l == bad[0] || l == bad[1] || l == bad[2];
    // Bad sectors must be zeros and every other one its own LBA's pattern; the first mismatch is
    // reported and the loop stops.
    if (isBad ? !IsZero(&image[l * 512], 512) : !IsLbaSector(&image[l * 512], l)) {
      ADD_FAILURE() << "sector " << l << (isBad ? " is not zero" : " lost its data");
      break;
    }
  }
}

TEST(ScanConsumerChoice, FirstMatchWins) {
  // Checked in order: the MOV mode wins over MTS, MTS over the version, and only the exact version
  // string, case and length included, chooses the disk image; anything else gets carving.
  struct Case {
    uint32_t mov, mts;
    const char16_t* version;
    ScanConsumerKind kind;
  } const cases[] = {
      {1, 1, u"VuzuDazuv", ScanConsumerKind::kVideoFragments},
      {0, 1, u"VuzuDazuv", ScanConsumerKind::kMtsFragments},
      {0, 0, u"VuzuDazuv", ScanConsumerKind::kDiskImage},
      {0, 0, u"VuzuDazuvX", ScanConsumerKind::kCarving},
      {0, 0, u"vuzudazuv", ScanConsumerKind::kCarving},
      {0, 0, u"Pro", ScanConsumerKind::kCarving},
  };
  for (const Case& c : cases) {
    // An empty language table; the choice needs no strings.
    LoadSettingsForTest(u"Tesmur", c.version, u"Default-Key: 101\r\n", u"");
    MovFragmentMode = c.mov;
    MtsFragmentMode = c.mts;
    EXPECT_EQ(ChooseScanConsumer(), c.kind) << c.mov << c.mts;
  }
  MovFragmentMode = 0;
  MtsFragmentMode = 0;
}

}  // namespace
