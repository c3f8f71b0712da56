// The program's run: the shutdown order with fakes, the command line's splash switch, the
// splash keys the application object eats, and the services the program installs.
#include "program/kestrelapp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/heap.h"
#include "base/heap_testing.h"
#include "core/diskimage.h"
#include "core/volumelist.h"
#include "platform/afx/afxfiledlg.h"
#include "platform/fileio.h"
#include "platform/hooks.h"
#include "platform/sync.h"
#include "skin/splash.h"

namespace {

// The fakes append their names here, so a test can compare the order in which RunShutdownSteps
// called them.
std::vector<std::string> g_steps;
std::atomic<int32_t> g_workers{0};
int g_countCalls = 0;

void StopPreview() { g_steps.push_back("stop preview"); }
void StopScan() { g_steps.push_back("stop scan"); }
// The test sets two workers; the first two polls return 2 and the third returns 0, so with a 20 ms
// sleep between polls the wait ends after about 40 ms, far inside the default 10000 ms limit.
int32_t Workers() {
  // A worker leaves a few polls after it was told to stop.
  if (++g_countCalls == 3) g_workers = 0;
  return g_workers.load();
}
// Always one worker, so the wait can only end by reaching its limit.
int32_t StuckWorker() { return 1; }
// Records the worker count at the moment of freeing, which proves the hit lists were freed only
// after the count reached 0.
void FreeHits() { g_steps.push_back("free hits workers=" + std::to_string(g_workers.load())); }
void ClearVolumes() { g_steps.push_back("clear volumes"); }
void ClearCache() { g_steps.push_back("clear cache"); }

// removeTempCopies stays null, so RunShutdownSteps skips it and no expected list names it.
ShutdownSteps Fakes() {
  ShutdownSteps s;
  s.stopPreviewWorker = &StopPreview;
  s.stopScan = &StopScan;
  s.workerCount = &Workers;
  s.freeHitLists = &FreeHits;
  s.clearVolumeList = &ClearVolumes;
  s.clearPreviewCache = &ClearCache;
  return s;
}

TEST(Shutdown, WorkersAreStoppedAndAwaitedBeforeAnythingIsFreed) {
  g_steps.clear();
  g_workers = 2;
  g_countCalls = 0;
  EXPECT_TRUE(RunShutdownSteps(Fakes()));
  EXPECT_EQ(g_steps, (std::vector<std::string>{"stop preview", "stop scan", "free hits workers=0", "clear volumes",
                                               "clear cache"}));
  // At least three polls are needed, because the third poll is the first to return 0.
  EXPECT_GE(g_countCalls, 3);
}

TEST(Shutdown, AWorkerThatNeverEndsIsWaitedForBoundedAndNothingIsFreedUnderIt) {
  g_steps.clear();
  ShutdownSteps s = Fakes();
  s.workerCount = &StuckWorker;
  // A 200 ms limit polled every 20 ms gives up after about ten polls; the 2000 ms bound below
  // leaves room for a slow machine.
  s.waitLimitMs = 200;
  const DWORD start = GetTickCount();
  EXPECT_FALSE(RunShutdownSteps(s));
  EXPECT_LT(GetTickCount() - start, 2000u);
  // A failed wait skips every freeing step, so only the two stop calls were recorded.
  EXPECT_EQ(g_steps, (std::vector<std::string>{"stop preview", "stop scan"}));
}

// With every pointer null, each step is skipped; a null workerCount also means no wait, so the
// result stays true.
TEST(Shutdown, MissingStepsAreSkipped) {
  ShutdownSteps none;
  EXPECT_TRUE(RunShutdownSteps(none));
}

TEST(CommandLine, AutomationEmbeddingAndRegistrationSwitchOffTheSplash) {
  const struct {
    std::vector<const char*> args;
    bool splash;
  } cases[] = {
      {{"kestrel"}, true},
      {{"kestrel", "/Automation"}, false},
      {{"kestrel", "-embedding"}, false},
      {{"kestrel", "/REGSERVER"}, false},
      {{"kestrel", "/Unregister"}, false},
      {{"kestrel", "/unregserver"}, false},
      {{"kestrel", "Automation"}, true},
      {{"kestrel", "/Automations"}, true},
      {{"kestrel", "image.img", "/register"}, false},
  };
  // A switch must start with '/' or '-' and match a whole name in any case: "Automation" without a
  // prefix and "/Automations" keep the splash, while "/register" after a file name still turns it
  // off.
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // CommandLineShowsSplash takes char**, but it only reads the strings.
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(CommandLineShowsSplash(int(argv.size()), argv.data()), c.splash) << c.args.back();
  }
}

TEST(SplashKeys, KeysAreEatenOnlyWhileASplashExists) {
  MSG esc{nullptr, WM_KEYDOWN, VK_ESCAPE, 0, 0, {0, 0}};
  MSG space{nullptr, WM_KEYDOWN, VK_SPACE, 0, 0, {0, 0}};
  // With no splash window, the message is not eaten and is passed on to the class library.
  SplashWindow = nullptr;
  EXPECT_FALSE(theApp.PreTranslateMessage(&esc));
  alignas(CSplashWnd) static unsigned char fake[sizeof(CSplashWnd)];
  SplashWindow = reinterpret_cast<CSplashWnd*>(fake);  // only its presence counts
  SplashCountdown = 25;
  SplashPaused = 0;
  // Space toggles the pause, 0 to 1 and back to 0, and each press is eaten.
  EXPECT_TRUE(theApp.PreTranslateMessage(&space));
  EXPECT_EQ(SplashPaused, 1);
  EXPECT_TRUE(theApp.PreTranslateMessage(&space));
  EXPECT_EQ(SplashPaused, 0);
  // Esc ends the countdown at once, taking it from 25 to 0.
  EXPECT_TRUE(theApp.PreTranslateMessage(&esc));
  EXPECT_EQ(SplashCountdown, 0u);
  // Cleared so that no later test sees a pointer to the unconstructed buffer.
  SplashWindow = nullptr;
}

}  // namespace

namespace {

// The disk-image edition's chooser asks through the program's save dialog: the path comes back
// as chosen, a cancel chooses nothing.
TEST(ProgramServices, TheImageChooserUsesTheSaveDialog) {
  // The process id keeps the folders of parallel test runs apart.
  const std::string dir = ::testing::TempDir() + "kestrel_image_choice_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  SetProgramDirOverride(FromHostPath(dir));
  LoadSettingsForTest(u"Tesmur", u"VuzuDazuv", u"Default-Key: 101\r\n", u"Yes: Yes\r\nNo: No\r\nOK: OK\r\n");
  InstallProgramServices();
  VolumeContext& t = ScanTarget();
  ResetVolumeContext(t);
  t.devicePath = t.sourcePath = FromHostPath(dir + "/source.img");
  const CString answer = FromHostPath(dir + "/Copy.QZD");
  // The queued answer stands in for the dialog's chosen path; the null below stands in for a
  // cancel, so DoModal does not return IDOK.
  PushPickerAnswerForTest(&answer);
  EXPECT_TRUE(ChooseDiskImagePath(4096, u"VuzuDazuv"));
  EXPECT_EQ(GetDiskImagePath(), answer);
  PushPickerAnswerForTest(nullptr);
  EXPECT_FALSE(ChooseDiskImagePath(4096, u"VuzuDazuv"));
  // The default services are restored so that later tests do not reach the installed chooser.
  SetDiskImageServices(DiskImageServices());
  ResetVolumeContext(t);
  SetProgramDirOverride(CString());
  std::filesystem::remove_all(dir);
}

std::vector<std::string> g_reports;
void RecordReport(unsigned code, const CString& text, bool) {
  g_reports.push_back(std::to_string(code) + " " + text.ToUtf8());
}

// The high memory-use report the running program sends names the volumes its results hold:
// the count past the three fixed slots and each one's id limit.
TEST(ProgramServices, HighMemoryReportNamesTheResultsVolumes) {
  InstallProgramServices();
  VolumeList& list = AppVolumeList();
  const uint32_t slotsBefore = list.slotCount;
  const uint32_t limits[2] = {list.slots[3].idLimit, list.slots[4].idLimit};
  {
    // Written as the list's writers write it: the summary is what they publish.
    VolumeListWriteGuard writer(list);
    // Five slots are the three fixed ones plus two, which the report gives as "RealPartNum: 2".
    list.slotCount = 5;
    list.slots[3].idLimit = 77;
    list.slots[4].idLimit = 1200;
  }
  g_reports.clear();
  ResetHeapReportsForTest();
  SetEventReportHandler(&RecordReport);
  const uint64_t totalBefore = GetHeapUsageTotal();
  const uint64_t GiB = 1ull << 30;
  // 7.9 GiB plus the added 0.2 GiB makes about 8.1 GiB, 8294.4 MB, shown as 8294; 0.2 GiB alone is
  // 204.80 MB, and 88 is the line passed in.
  SetHeapUsageTotal(GiB * 79 / 10);
  AddMemUseForTest(GiB / 5, 88, uint32_t(GiB / 5));
  // The total and the report handler are put back before any check, so a failed expectation cannot
  // leave them changed.
  SetHeapUsageTotal(totalBefore);
  SetEventReportHandler(nullptr);
  ResetHeapReportsForTest();
  {
    VolumeListWriteGuard writer(list);
    list.slotCount = slotsBefore;
    list.slots[3].idLimit = limits[0];
    list.slots[4].idLimit = limits[1];
  }
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "20 Mem big: 8294(MB)   RealPartNum: 2  [0,77] [1,1200]    Line: 88  Size: 204.80 MB  ");
}

}  // namespace
