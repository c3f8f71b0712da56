// Addresses from outside go to the desktop only when they are web addresses, and the desktop's
// opener is found along PATH; a recorder stands in for starting it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "app/weblink.h"
#include "platform/fileio.h"
#include "platform/hooks.h"

namespace {

std::vector<std::pair<CString, CString>> g_started;
bool RecordStart(const CString& opener, const CString& target) {
  g_started.emplace_back(opener, target);
  return true;
}

std::mutex g_boxLock;
std::vector<CString> g_boxes;
bool RecordBox(const CString& text, const CString&, const CString&) {
  std::lock_guard<std::mutex> g(g_boxLock);
  g_boxes.push_back(text);
  return false;
}
std::vector<CString> Boxes() {
  std::lock_guard<std::mutex> g(g_boxLock);
  return g_boxes;
}

class DesktopOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) path_ = p;
    SetDesktopOpenRunner(&RecordStart);
    SetMessageBoxHandler(&RecordBox);
    g_started.clear();
    std::lock_guard<std::mutex> g(g_boxLock);
    g_boxes.clear();
  }
  void TearDown() override {
    setenv("PATH", path_.c_str(), 1);
    SetDesktopOpenRunner(nullptr);
    SetShellOpenHandler(nullptr);
    SetMessageBoxHandler(nullptr);
  }
  std::string path_;
};

TEST_F(DesktopOpenTest, TheOpenerIsTheFirstRunnableOneAlongPath) {
  const std::string base = ::testing::TempDir() + "weblink_path_" + std::to_string(getpid());
  std::filesystem::remove_all(base);
  for (const char* d : {"/a", "/b", "/c"}) std::filesystem::create_directories(base + d);
  std::ofstream(base + "/a/xdg-open") << "#!/bin/sh\n";  // not runnable: passed over
  std::ofstream(base + "/b/xdg-open") << "#!/bin/sh\n";
  chmod((base + "/b/xdg-open").c_str(), 0755);
  std::ofstream(base + "/c/xdg-open") << "#!/bin/sh\n";
  chmod((base + "/c/xdg-open").c_str(), 0755);
  setenv("PATH", (base + "/a::" + base + "/b:" + base + "/c").c_str(), 1);
  EXPECT_TRUE(DesktopOpen(u"/home/user/Recovered"));
  ASSERT_EQ(g_started.size(), 1u);
  EXPECT_EQ(g_started[0].first, FromHostPath(base + "/b/xdg-open"));
  EXPECT_EQ(g_started[0].second, CString(u"/home/user/Recovered"));
  // Nothing to open, or no opener anywhere: nothing starts.
  EXPECT_FALSE(DesktopOpen(u""));
  setenv("PATH", (base + "/a").c_str(), 1);
  EXPECT_FALSE(DesktopOpen(u"http://127.0.0.1/"));
  EXPECT_EQ(g_started.size(), 1u);
  // The user is told, with the address.
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_GE(Boxes()[0].Find(u"http://127.0.0.1/"), 0);
}

TEST_F(DesktopOpenTest, AnOpenerThatFindsNothingIsToldAndNeverLeftAZombie) {
  SetDesktopOpenRunner(nullptr);  // the real child process
  const std::string base = ::testing::TempDir() + "weblink_exit_" + std::to_string(getpid());
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  setenv("PATH", base.c_str(), 1);
  struct Case {
    int exitCode;
    size_t boxes;
  };
  for (const Case& c : {Case{0, 0}, Case{3, 1}, Case{4, 1}}) {
    SCOPED_TRACE(c.exitCode);
    {
      std::lock_guard<std::mutex> g(g_boxLock);
      g_boxes.clear();
    }
    // The opener notes its process number, then ends as xdg-open does when nothing took the
    // target (3: no program for it, 4: the program failed) or when something did (0).
    const std::string pidFile = base + "/pid";
    std::filesystem::remove(pidFile);
    std::ofstream(base + "/xdg-open") << "#!/bin/sh\necho $$ > '" << pidFile << "'\nexit " << c.exitCode << "\n";
    chmod((base + "/xdg-open").c_str(), 0755);
    EXPECT_TRUE(DesktopOpen(u"/home/user/Recovered files"));
    // Reaped: its entry in /proc goes (a zombie would keep it).
    std::string pid;
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (pid.empty()) std::ifstream(pidFile) >> pid;
      gone = !pid.empty() && !std::filesystem::exists("/proc/" + pid);
    }
    EXPECT_TRUE(gone) << "the opener " << pid << " was not reaped";
    for (int i = 0; i < 100 && Boxes().size() < c.boxes; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Boxes().size(), c.boxes);
    if (c.boxes) {
      EXPECT_GE(Boxes()[0].Find(u"/home/user/Recovered files"), 0);
    }
  }
  std::filesystem::remove_all(base);
}

TEST_F(DesktopOpenTest, OnlyWebAddressesAreOpenedForOthers) {
  InstallDesktopOpener();
  const std::string base = ::testing::TempDir() + "weblink_path2_" + std::to_string(getpid());
  std::filesystem::create_directories(base);
  std::ofstream(base + "/xdg-open") << "#!/bin/sh\n";
  chmod((base + "/xdg-open").c_str(), 0755);
  setenv("PATH", base.c_str(), 1);
  struct Case {
    const char16_t* address;
    int opened;
  };
  for (const Case& c : {Case{u"http://127.0.0.1/buy", 1}, Case{u"HTTPS://127.0.0.1/", 1}, Case{u"http://", 0},
                        Case{u"file:///etc/passwd", 0}, Case{u"/usr/bin/xterm", 0}, Case{u"javascript:alert(1)", 0},
                        Case{u"http://127.0.0.1/\nrm", 0}, Case{u"", 0}}) {
    g_started.clear();
    EXPECT_EQ(OpenUrl(c.address), c.opened) << CString(c.address).ToUtf8();
    EXPECT_EQ(int(g_started.size()), c.opened);
  }
}

}  // namespace

namespace {

// The program ships loopback placeholders where the maker's pages would be: a link to one, or
// to nothing, is not offered; a mail address is shown only with a host beyond this machine.
TEST(OfferedAddresses, LoopbackAndEmptyAddressesAreNotOffered) {
  const struct {
    const char16_t* address;
    bool offered;
  } web[] = {
      {u"https://www.example.org/help", true}, {u"http://user@example.org:8080/x", true},
      {u"http://127.0.0.1/", false},           {u"http://127.1.2.3:7000/page", false},
      {u"HTTP://LOCALHOST/help.html", false},  {u"http://[::1]/", false},
      {u"http://0.0.0.0/", false},             {u"http://me@127.0.0.1/", false},
      {u"", false},                            {u"http://", false},
      {u"ftp://example.org/", false},          {u"http://?q", false},
  };
  for (const auto& c : web) EXPECT_EQ(IsOfferedAddress(c.address), c.offered) << CString(c.address).ToUtf8();
  const struct {
    const char16_t* address;
    bool offered;
  } mail[] = {{u"help@example.org", true}, {u"help@127.0.0.1", false}, {u"help@localhost", false},
              {u"", false},                {u"-", false},               {u"@example.org", false},
              {u"help@", false},           {u"a b@example.org", false}};
  for (const auto& c : mail) EXPECT_EQ(IsOfferedMailAddress(c.address), c.offered) << CString(c.address).ToUtf8();
}

}  // namespace
