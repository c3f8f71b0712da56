/*
 * Tests the per-user folder helpers. The first test covers how each kind of folder is chosen from
 * its XDG variable, the home folder or a shared override, and how paths are shown with a tilde.
 * The second covers how folders are made with owner-only permissions and how the reason for a
 * failed write is found. The third covers per-process run folders: how they are named, how those
 * of ended processes are removed, and how trees are deleted. Each test works under a fresh
 * temporary root made by the fixture.
 */
#include "platform/userdirs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/fileio.h"
#include "tests/fixtures/scopedenv.h"

namespace {

namespace fs = std::filesystem;

class UserDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place and creates the folder, so the pattern must sit in a
    // writable array, not a string literal.
    char t[] = "/tmp/kestrel-userdirs-XXXXXX";
    root_ = mkdtemp(t);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overloads keep teardown from throwing; the owner's permissions on the root
    // are restored before the tree is removed.
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  std::string root_;
};

TEST_F(UserDirs, EachKindFromItsVariableElseBelowTheHomeFolder) {
  ScopedEnv home("HOME", "/home/ann/");
  const struct {
    UserDir which;
    const char* variable;
    const char* value;  // null: unset
    const char* want;
  } cases[] = {
      {UserDir::kData, "XDG_DATA_HOME", nullptr, "/home/ann/.local/share/kestrel/"},
      {UserDir::kData, "XDG_DATA_HOME", "/srv/data//", "/srv/data/kestrel/"},
      {UserDir::kData, "XDG_DATA_HOME", "relative/data", "/home/ann/.local/share/kestrel/"},  // ignored
      {UserDir::kData, "XDG_DATA_HOME", "", "/home/ann/.local/share/kestrel/"},
      {UserDir::kCache, "XDG_CACHE_HOME", nullptr, "/home/ann/.cache/kestrel/"},
      {UserDir::kCache, "XDG_CACHE_HOME", "/var/cache/ann", "/var/cache/ann/kestrel/"},
      {UserDir::kConfig, "XDG_CONFIG_HOME", nullptr, "/home/ann/.config/kestrel/"},
      {UserDir::kState, "XDG_STATE_HOME", nullptr, "/home/ann/.local/state/kestrel/"},
      {UserDir::kState, "XDG_STATE_HOME", "/", "/kestrel/"},
  };
  for (const auto& c : cases) {
    // A null value in the table becomes nullopt, which unsets the variable for this case.
    ScopedEnv v(c.variable, c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(GetUserDir(c.which), CString(c.want)) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
  // Without HOME the user database answers; tests set every kind under one root.
  {
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
    const CString data = GetUserDir(UserDir::kData);
    // The user database differs per machine, so only the shape is checked: either nothing, or an
    // absolute path ending in the data suffix.
    EXPECT_TRUE(data.IsEmpty() || (data[0] == u'/' && data.Find(u"/.local/share/kestrel/") >= 0)) << data.ToUtf8();
  }
  // With an override, each kind is placed under the root: the cache kind becomes
  // root/cache/kestrel/.
  SetUserDirsOverride(CString(root_.c_str()));
  EXPECT_EQ(GetUserDir(UserDir::kCache), CString((root_ + "/cache/kestrel/").c_str()));
  // An empty override clears it, so later lookups read the variables again.
  SetUserDirsOverride(CString());
  // HOME is still "/home/ann/" from the start of the test; the tilde replaces the prefix only at a
  // folder boundary, which is why "/home/annette" keeps its full path.
  EXPECT_EQ(PathForUser(u"/home/ann/.local/share/kestrel/ScanSave"), CString(u"~/.local/share/kestrel/ScanSave"));
  EXPECT_EQ(PathForUser(u"/home/annette/x"), CString(u"/home/annette/x")) << "not inside the home folder";
  EXPECT_EQ(PathForUser(u"/home/ann"), CString(u"~"));
}

TEST_F(UserDirs, FoldersAreMadeForTheUserAloneAndProblemsNamed) {
  const std::string made = root_ + "/a/b/kestrel";
  // The trailing slash is accepted, and the missing parents a and b are made too.
  ASSERT_TRUE(MakeUserFolder(CString((made + "/").c_str())));
  struct stat st{};
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(MakeUserFolder(CString(made.c_str()))) << "already there";

  std::ofstream(root_ + "/file") << "x";
  // errno is cleared so the check below sees only what this call set.
  errno = 0;
  EXPECT_FALSE(MakeUserFolder(CString((root_ + "/file/kestrel").c_str())));
  EXPECT_EQ(errno, ENOTDIR);
  // The error a failed call left says why; where it says nothing, the folder is looked at.
  EXPECT_EQ(FolderWriteProblem(CString((root_ + "/file/kestrel/ScanSave").c_str()), 0), ENOTDIR);
  // ENOENT is not taken as the reason: the path is examined and the file standing in it gives
  // ENOTDIR. Another error, such as ENOSPC, is returned as it is.
  EXPECT_EQ(FolderWriteProblem(CString((root_ + "/file/kestrel/ScanSave").c_str()), ENOENT), ENOTDIR);
  EXPECT_EQ(FolderWriteProblem(CString(made.c_str()), ENOSPC), ENOSPC);
  EXPECT_EQ(FolderWriteProblem(CString((made + "/missing/deeper").c_str()), 0), 0) << "writable: no reason seen";
  if (geteuid() != 0) {
    // Root may write anywhere; for a user a folder without write permission is the reason.
    fs::permissions(root_ + "/a", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(FolderWriteProblem(CString((root_ + "/a/new/kestrel").c_str()), 0), EACCES);
    fs::permissions(root_ + "/a", fs::perms::owner_all);
  }

  // A write that finds the device full leaves ENOSPC as the thread's last file error.
  ClearLastFileError();
  CFile full;
  // Opening /dev/full succeeds, but every write to it fails with ENOSPC.
  ASSERT_TRUE(full.Open(u"/dev/full", CFile::modeWrite));
  const char byte = 1;
  EXPECT_FALSE(full.Write(&byte, 1));
  EXPECT_EQ(LastFileError(), ENOSPC);
  EXPECT_FALSE(CreateDirectoryW(CString((root_ + "/file/x").c_str())));
  EXPECT_EQ(LastFileError(), ENOTDIR);
}

TEST_F(UserDirs, RunFoldersAreOwnedByTheirProcessAndLeftoversOfGoneOnesRemoved) {
  const CString parent((root_ + "/DataRecoveryTemp").c_str());
  // A run folder is named by its process id.
  const std::string mine = root_ + "/DataRecoveryTemp/" + std::to_string(getpid());
  EXPECT_EQ(RunFolderIn(parent), CString((mine + "/").c_str()));
  // A process number no system hands out, and one that runs (the parent of this test).
  const std::string gone = root_ + "/DataRecoveryTemp/999999999";
  const std::string running = root_ + "/DataRecoveryTemp/" + std::to_string(getppid());
  fs::create_directories(gone + "/Volume/sub");
  std::ofstream(gone + "/Volume/sub/copy.jpg") << "jpeg";
  fs::create_directories(running);
  // A name that is not a number is never treated as a run folder.
  fs::create_directories(root_ + "/DataRecoveryTemp/notes");
  // A link inside a removed tree is removed, not followed.
  fs::create_directories(root_ + "/outside");
  std::ofstream(root_ + "/outside/keep.txt") << "keep";
  fs::create_directory_symlink(root_ + "/outside", gone + "/Volume/link");

  ASSERT_TRUE(MakeRunFolder(parent));
  EXPECT_TRUE(fs::is_directory(mine));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(running)) << "a running program's copies stay";
  EXPECT_TRUE(fs::exists(root_ + "/DataRecoveryTemp/notes")) << "not a run folder";
  EXPECT_TRUE(fs::exists(root_ + "/outside/keep.txt"));

  std::ofstream(mine + "/a.txt") << "a";
  fs::create_directories(mine + "/Vol/deep");
  std::ofstream(mine + "/Vol/deep/b.txt") << "b";
  EXPECT_TRUE(RemoveFolderTree(RunFolderIn(parent)));
  EXPECT_FALSE(fs::exists(mine));
  // Removing a tree that is already gone still counts as success.
  EXPECT_TRUE(RemoveFolderTree(RunFolderIn(parent))) << "nothing left to remove";
}

}  // namespace
