/*
 * Tests the start-up and end-of-run code: the one-instance lock kept as a lock file in
 * XDG_RUNTIME_DIR, asking the running instance forward, reading a lock's holder number, lock file
 * names, the end-of-run and start reports, the interface language, and two ways a run stops. Each
 * test gets a fresh temporary folder as runtime folder and registry root, settings loaded from
 * kVerCfg and kLang, and handlers that record message boxes and event reports instead of showing
 * or sending them. TearDown puts every override back. Tests needing a second process fork and wait
 * on a pipe until the child holds the lock.
 */
#include "app/appstart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/edition.h"
#include "app/reports.h"
#include "app/runvalues.h"
#include "app/settings.h"
#include "cstring_print.h"
#include "loopback_listener.h"
#include "platform/fileio.h"
#include "platform/hooks.h"
#include "platform/registry.h"

namespace {

// Only "Default-" entries, so the "Pro" and "Home" versions both fall back to them. SetUp creates
// the registry key under the same Company and LocalName words.
const char16_t kVerCfg[] =
    u"Default-Company: Maker\r\nDefault-LocalName: Tool\r\nDefault-SingleRunStr: KestrelStartTest\r\n"
    u"Default-NormalName: Kestrel Tool\r\n";
// The single-instance test expects "%s" filled with the NormalName value.
const char16_t kLang[] = u"SoftRunning: %s is already running.\r\n";

// Collects each message box text in order; SetUp empties it.
std::vector<CString> g_boxes;
void RecordBox(const CString& text) { g_boxes.push_back(text); }

struct Report {
  unsigned code;
  CString text;
  bool queued;
};
std::vector<Report> g_reports;
void RecordReport(unsigned code, const CString& text, bool queued) { g_reports.push_back({code, text, queued}); }

// Both pause handlers count their calls and differ only in the answer. True stands for a scan that
// was paused, and the wait test shows that this is what makes ReportAppExit wait.
std::atomic<int> g_pauseCalls{0};
bool PauseRunningScan() {
  ++g_pauseCalls;
  return true;
}
bool NothingToPause() {
  ++g_pauseCalls;
  return false;
}

// Reads the text from offset 79 up to its first zero byte; packets of 79 bytes or fewer give an
// empty string.
std::string PacketText(const std::vector<uint8_t>& p) {
  return p.size() > 79 ? std::string(reinterpret_cast<const char*>(p.data() + 79)) : std::string();
}

class AppStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's and creates the folder, so each test has its own.
    char tmpl[] = "/tmp/kestrel-appstart-XXXXXX";
    root_ = mkdtemp(tmpl);
    // Lock files go here too, so runs of the suite never meet each other's instances.
    setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    // The test's registry values are written under the temporary folder.
    SetRegistryRootOverride(CString(root_.c_str()));
    LoadSettingsForTest(u"Tesmur", u"Pro", kVerCfg, kLang);
    ASSERT_EQ(RegSetupCreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool"), ERROR_SUCCESS);
    g_boxes.clear();
    g_reports.clear();
    g_pauseCalls = 0;
    SetPlainMessageBoxHandler(&RecordBox);
    SetEventReportHandler(&RecordReport);
    // ReportAppExit sets this flag; clearing it keeps one test's end of run out of the next.
    SetAppExiting(false);
  }
  void TearDown() override {
    SetPlainMessageBoxHandler(nullptr);
    SetEventReportHandler(nullptr);
    SetPauseScanForExitHandler(nullptr);
    // Tests change the wait; it is returned to 300 so the next test starts from the same value.
    SetExitPauseWaitForTest(300);
    SetRegistryRootOverride(CString());
    SetAppExiting(false);
    SetRunIdText(CString());
    unsetenv("XDG_RUNTIME_DIR");
    // Removes the folder with its lock files and registry values.
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  std::string root_;
};

TEST_F(AppStartTest, ASecondInstanceOfTheSameEditionIsToldAndTheFirstKeepsRunning) {
  NamedMutex first, second;
  // False means no other instance: this one holds the lock and shows nothing.
  ASSERT_FALSE(CheckSingleInstance(first));
  EXPECT_TRUE(first.Held());
  EXPECT_TRUE(g_boxes.empty());

  // True means another instance holds the lock; the second start gets no lock and one box naming
  // the edition.
  EXPECT_TRUE(CheckSingleInstance(second));
  EXPECT_FALSE(second.Held());
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], CString(u"Kestrel Tool is already running."));
  EXPECT_TRUE(first.Held());

  // Another version, or another edition's name, runs beside it.
  LoadSettingsForTest(u"Tesmur", u"Home", kVerCfg, kLang);
  NamedMutex otherVersion;
  EXPECT_FALSE(CheckSingleInstance(otherVersion));
  // The same version with another SingleRunStr also gives another lock name.
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-SingleRunStr: Other\r\n", kLang);
  NamedMutex otherEdition;
  EXPECT_FALSE(CheckSingleInstance(otherEdition));
  EXPECT_EQ(g_boxes.size(), 1u);

  // Once the first lets go, the next start runs.
  first.Close();
  LoadSettingsForTest(u"Tesmur", u"Pro", kVerCfg, kLang);
  NamedMutex third;
  EXPECT_FALSE(CheckSingleInstance(third));
}

TEST_F(AppStartTest, TheLockOfAnInstanceThatDiedIsFreeAtOnce) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  // The child takes the lock and reports through the pipe whether it did; its 30 s sleep keeps it
  // holding the lock until the kill below.
  if (child == 0) {
    NamedMutex m;
    const bool taken = m.Create(SingleInstanceName()) == NamedMutex::kTaken;
    char c = taken ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    sleep(30);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  NamedMutex whileAlive;
  // While the child lives, the parent sees the lock as held by another process.
  EXPECT_EQ(whileAlive.Create(SingleInstanceName()), NamedMutex::kHeldElsewhere);
  // Killed without any chance to clean up: the kernel drops the lock with the process.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  NamedMutex after;
  EXPECT_EQ(after.Create(SingleInstanceName()), NamedMutex::kTaken);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(AppStartTest, ASecondStartBringsTheRunningInstanceForward) {
  TakeForwardRequest();  // an earlier test's request in this process is not the child's
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The running instance: holds the lock and waits to be asked forward.
    NamedMutex m;
    const bool taken = m.Create(SingleInstanceName()) == NamedMutex::kTaken;
    // Listening starts before the pipe write, so the parent's request cannot come before the child
    // listens.
    ListenForForwardRequests();
    char c = taken ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // Polls 500 times at 10 ms, about 5 s; exit 0 means the request arrived, exit 3 that it did
    // not.
    for (int i = 0; i < 500; ++i) {
      if (TakeForwardRequest()) _exit(0);
      usleep(10000);
    }
    _exit(3);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The lock file names the child's process as holder.
  EXPECT_EQ(NamedMutexHolder(SingleInstanceName()), int(child));
  NamedMutex second;
  // The second start finds the running instance and asks it forward, besides showing its box once.
  EXPECT_TRUE(CheckSingleInstance(second));
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the running instance was not asked forward";
  EXPECT_EQ(g_boxes.size(), 1u);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(AppStartTest, TheHolderNumberIsTakenOnlyWhenItIsOne) {
  const std::string path = NamedMutexPath(u"holder");
  // Only a positive decimal with an optional final line break counts; empty text, letters, "1", a
  // sign, trailing characters and a number too large all give 0, as does a missing file.
  const struct {
    const char* text;
    int pid;
  } cases[] = {{"4242\n", 4242}, {"4242", 4242}, {"", 0}, {"abc\n", 0}, {"1\n", 0}, {"-5\n", 0},
               {"12x\n", 0},     {"99999999999\n", 0}};
  for (const auto& c : cases) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(c.text, f);
    fclose(f);
    EXPECT_EQ(NamedMutexHolder(u"holder"), c.pid) << c.text;
  }
  unlink(path.c_str());
  EXPECT_EQ(NamedMutexHolder(u"holder"), 0);
}

TEST_F(AppStartTest, LockFileNamesStayInTheRuntimeFolder) {
  // '/' and the blank become '_', dots and '-' stay, and ".lock" is added inside the runtime
  // folder: "../../etc/x y-1.0" becomes ".._.._etc_x_y-1.0.lock".
  EXPECT_EQ(NamedMutexPath(u"../../etc/x y-1.0"), root_ + "/.._.._etc_x_y-1.0.lock");
  // A runtime folder that does not exist makes the lock file impossible to create.
  setenv("XDG_RUNTIME_DIR", (root_ + "/missing").c_str(), 1);
  NamedMutex m;
  EXPECT_EQ(m.Create(u"a"), NamedMutex::kFailed);
  // Without a lock file the program runs rather than claiming another instance.
  EXPECT_FALSE(CheckSingleInstance(m));
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(AppStartTest, EndOfRunReportsAtOnceResetsRunInfoAndPausesARunningScan) {
  // A RunInfo of "3" must be back at "0" after the end of run.
  ASSERT_TRUE(WriteRegValue(u"RunInfo", u"3"));
  // No wait, so the test does not sleep after the pause handler answers true.
  SetExitPauseWaitForTest(0);
  SetPauseScanForExitHandler(&PauseRunningScan);
  ReportAppExit(u"ID: 17 ");
  EXPECT_TRUE(IsAppExiting());
  CString runInfo;
  ASSERT_TRUE(ReadRegValue(u"RunInfo", runInfo));
  EXPECT_EQ(runInfo, CString(u"0"));
  ASSERT_EQ(g_reports.size(), 1u);
  // Code 1, sent at once rather than queued, with the given text unchanged.
  EXPECT_EQ(g_reports[0].code, 1u);
  EXPECT_EQ(g_reports[0].text, CString(u"ID: 17 "));
  EXPECT_FALSE(g_reports[0].queued);
  EXPECT_EQ(g_pauseCalls.load(), 1);
}

TEST_F(AppStartTest, EndOfRunWaitsOnlyWhenItPausedAScan) {
  // A 2000 ms wait that must not happen: the handler reports nothing paused, so the call returns
  // in under a second.
  SetExitPauseWaitForTest(2000);
  SetPauseScanForExitHandler(&NothingToPause);
  const DWORD start = GetTickCount();
  ReportAppExit(u"x");
  EXPECT_LT(GetTickCount() - start, 1000u);
  EXPECT_EQ(g_pauseCalls.load(), 1);

  SetExitPauseWaitForTest(300);
  SetPauseScanForExitHandler(&PauseRunningScan);
  const DWORD start2 = GetTickCount();
  ReportAppExit(u"x");
  // With a scan paused, the 300 ms wait is taken; 290 leaves room for the tick counter's step.
  EXPECT_GE(GetTickCount() - start2, 290u);
}

TEST_F(AppStartTest, TheStartReportNamesTheRunAndKeepsItsIdentifier) {
  SetAppOsText(u"6.1.64");
  ReportStartInfo();
  const CString id = GetRunIdText();
  // The identifier is "ID: ", at least one more character, and a closing blank.
  ASSERT_GE(id.GetLength(), 6);
  EXPECT_TRUE(id.Left(4) == CString(u"ID: "));
  EXPECT_EQ(id[id.GetLength() - 1], u' ');
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].code, 0u);
  // Code 0 and queued, unlike the end-of-run report.
  EXPECT_TRUE(g_reports[0].queued);
  // Run number, edition tag, version, Svn number, OS text and run identifier lead the text,
  // followed by "   AllMem: ".
  const CString expectedHead = CString(u"1 ") + GetEditionTag() + u" ver: 9.0.5   Svn: 6648   OS: 6.1.64   " + id;
  EXPECT_EQ(g_reports[0].text.Left(expectedHead.GetLength()), expectedHead);
  EXPECT_EQ(g_reports[0].text.Mid(expectedHead.GetLength()).Left(11), CString(u"   AllMem: "));
  // The run number counts on.
  ReportStartInfo();
  EXPECT_TRUE(g_reports[1].text.Left(2) == CString(u"2 "));
}

TEST_F(AppStartTest, TheInterfaceLanguageIsChineseOnlyForZh) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    bool zh;
  } cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", true}, {nullptr, nullptr, "zh_TW", true}, {nullptr, nullptr, "en_US", false},
      {nullptr, "zh_CN", "en_US", true},       {"en_GB", "zh_CN", "zh_CN", false}, {nullptr, nullptr, nullptr, false},
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG; zh_CN and zh_TW both count as Chinese, and
  // no variable set means not Chinese.
  for (const Case& c : cases) {
    // Null unsets the variable, so each case starts from exactly the three values shown.
    const auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    put("LC_ALL", c.all);
    put("LC_MESSAGES", c.messages);
    put("LANG", c.lang);
    EXPECT_EQ(IsChineseUiLanguage(), c.zh) << (c.lang ? c.lang : "-");
  }
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
}

// The name ends in DeathTest, which makes googletest run these tests before the others.
class AppStartDeathTest : public AppStartTest {};

TEST_F(AppStartDeathTest, AFatalStopFromAWorkerSendsItsReportAndEndsWithItsCode) {
  LoopbackListener listener;
  // Cleared so the real handler, installed inside the child, sends the report to the loopback
  // listener.
  SetEventReportHandler(nullptr);
  SetAppMachineId(u"0123456789ABCDEF-_-WD");
  SetReportServerOverride("127.0.0.1", listener.Port());
  ReportSentOnce = true;  // the start report of this run reached the server
  // The block runs in a child process: ExitOnException in a worker thread must end the whole
  // process with code 7 and write the exception text to stderr.
  EXPECT_EXIT(
      {
        InstallEventReportHandler();
        InstallFatalStopReport();
        SetRunIdText(u"ID: 4711 ");
        std::thread([] { ExitOnException(7, u"Dev size failed!"); }).join();
      },
      ::testing::ExitedWithCode(7), "Exception: Dev size failed!");
  // One packet carries the run identifier, the message and " --9.0.5".
  const auto got = listener.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(PacketText(got[0]), "ID: 4711 Exception: Dev size failed! --9.0.5");
  SetReportServerOverride("", 0);
  SetAppMachineId(CString());
  ReportSentOnce = false;
}

TEST_F(AppStartDeathTest, ABrokenInstallationIsShownAndStopsBeforeAnyWindow) {
  // A program folder without Base.dat and Recovery.dat makes configuration loading fail.
  SetProgramDirOverride(CString(root_.c_str()));  // no Base.dat, no Recovery.dat
  // An English locale, so the box text is the English one.
  setenv("LANG", "en_US.UTF-8", 1);
  SetPlainMessageBoxHandler(nullptr);  // the box text goes to stderr
  // InitAppEnv shows the configuration error and an exception line with version, Svn and OS, then
  // exits with code 0; "(.|\n)*" lets the match span the lines between them.
  EXPECT_EXIT(InitAppEnv(), ::testing::ExitedWithCode(0),
              "Get software configuration failed. Please setup software again!(.|\n)*Exception: Get config "
              "failed! Ver: 9.0.5 Svn: 6648 OS: ");
  SetProgramDirOverride(CString());
  unsetenv("LANG");
}

}  // namespace
