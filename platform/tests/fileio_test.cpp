/*
 * Exercises the host file layer in a fresh temporary folder per test: CFile open, read, write,
 * seek and length, the open flags that refuse FIFOs and existing names, Win32-style directory,
 * attribute and time calls, CFileFind wildcards and the program folder override. Paths are
 * CStrings; HostPath and FromHostPath convert between them and host paths for direct POSIX calls.
 * SetUp must succeed before Path can be used, and TearDown removes the whole folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/fileio.h"
#include "platform/wintime.h"

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // literal.
    char tmpl[] = "/tmp/kestrel-fileio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = FromHostPath(tmpl);
  }
  // The exit status of rm is not checked, so a failed removal does not fail the test.
  void TearDown() override { std::system(("rm -rf '" + HostPath(dir_) + "'").c_str()); }
  // Joins with a forward slash; an empty name gives the folder itself followed by a slash.
  CString Path(const char16_t* name) const { return dir_ + u"/" + name; }
  CString dir_;
};

TEST_F(TempDir, WriteReadSeekAndLength) {
  CFile f;
  ASSERT_TRUE(f.Open(Path(u"a.bin"), CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite));
  ASSERT_TRUE(f.Write("hello world", 11));
  f.Close();

  ASSERT_TRUE(f.Open(Path(u"a.bin"), CFile::modeRead));
  EXPECT_EQ(f.GetLength(), 11u);
  EXPECT_EQ(f.Seek(6, CFile::begin), 6);
  char buf[16] = {};
  // The read starts at offset 6 of 11 bytes, so 5 come back; buf was zeroed, so it is terminated
  // for EXPECT_STREQ, and the next read at the end returns 0.
  EXPECT_EQ(f.Read(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
  // A position before the start is refused with -1.
  EXPECT_EQ(f.Seek(-1, CFile::begin), -1);
  EXPECT_FALSE(f.Write("x", 1));  // opened for reading only
}

TEST_F(TempDir, OpenFailsForMissingFilesAndFolders) {
  CFile f;
  EXPECT_FALSE(f.Open(Path(u"missing"), CFile::modeRead));
  // A folder does not open as a file, and a failed open leaves the CFile closed.
  EXPECT_FALSE(f.Open(dir_, CFile::modeRead));
  EXPECT_FALSE(f.IsOpen());
}

// The flags of state files: a FIFO is refused at once rather than holding the open (a FIFO
// without a writer would never let it return), and a new file never takes a name that is in use.
TEST_F(TempDir, RegularOnlyNeverWaitsAndCreateNewNeverReplaces) {
  // Nothing ever opens this FIFO for writing, so a blocking open of it would never return.
  ASSERT_EQ(mkfifo(HostPath(Path(u"fifo")).c_str(), 0600), 0);
  CFile f;
  ASSERT_TRUE(f.Open(Path(u"plain"), CFile::modeCreate | CFile::modeWrite));
  ASSERT_TRUE(f.Write("abc", 3));
  f.Close();
  ASSERT_EQ(symlink(HostPath(Path(u"plain")).c_str(), HostPath(Path(u"link")).c_str()), 0);
  struct Case {
    const char16_t* name;
    UINT flags;
    bool opens;
  } cases[] = {
      {u"fifo", CFile::modeRead | CFile::osRegularOnly, false},
      {u"fifo", CFile::modeWrite | CFile::osRegularOnly, false},
      {u"/dev/null", CFile::modeRead | CFile::osRegularOnly, false},
      {u"", CFile::modeRead | CFile::osRegularOnly, false},  // the folder itself
      {u"plain", CFile::modeRead | CFile::osRegularOnly, true},
      {u"link", CFile::modeRead | CFile::osRegularOnly, true},  // read through a link
      {u"plain", CFile::modeCreate | CFile::modeCreateNew | CFile::modeWrite, false},
      {u"link", CFile::modeCreate | CFile::modeCreateNew | CFile::modeWrite, false},
      {u"fifo", CFile::modeCreate | CFile::modeCreateNew | CFile::modeWrite | CFile::osRegularOnly, false},
      {u"new", CFile::modeCreate | CFile::modeCreateNew | CFile::modeWrite | CFile::osRegularOnly, true},
  };
  for (const Case& c : cases) {
    // Names starting with a slash, such as /dev/null, are used as they stand rather than inside
    // the folder.
    const CString path = c.name[0] == u'/' ? CString(c.name) : Path(c.name);
    EXPECT_EQ(bool(f.Open(path, c.flags)), c.opens) << HostPath(path) << " flags " << std::hex << c.flags;
    if (f.IsOpen()) {
      // Reads and writes block again once the file is known to be a regular one.
      EXPECT_EQ(fcntl(f.Handle(), F_GETFL) & O_NONBLOCK, 0);
      f.Close();
    }
  }
  // Nothing a refused open met was changed.
  ASSERT_TRUE(f.Open(Path(u"plain"), CFile::modeRead));
  EXPECT_EQ(f.GetLength(), 3u);
  f.Close();
  struct stat st;
  ASSERT_EQ(lstat(HostPath(Path(u"fifo")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(HostPath(Path(u"link")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(TempDir, BackslashesAreSeparatorsAndNamesAreUtf8OnTheHost) {
  ASSERT_TRUE(CreateDirectoryW(Path(u"sub")));
  EXPECT_FALSE(CreateDirectoryW(Path(u"sub")));  // exists already
  CFile f;
  // Backslashes act as separators, and the non-ASCII name must survive conversion to a host name.
  ASSERT_TRUE(f.Open(dir_ + u"\\sub\\Übung.txt", CFile::modeCreate | CFile::modeWrite));
  f.Close();
  // The file made with backslashes is found again through forward slashes.
  EXPECT_EQ(GetFileAttributesW(Path(u"sub/Übung.txt")), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(Path(u"sub")), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(Path(u"nothing")), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileW(Path(u"sub/Übung.txt")));
  EXPECT_TRUE(RemoveDirectoryW(Path(u"sub")));
}

TEST_F(TempDir, FindFileEnumeratesWithWildcards) {
  for (const char16_t* n : {u"Save_1.dat", u"Save_2.dat", u"ScanSave.idx"}) {
    CFile f;
    ASSERT_TRUE(f.Open(Path(n), CFile::modeCreate | CFile::modeWrite));
    f.Write("12345", 5);
  }
  CFileFind ff;
  std::set<std::string> names;
  BOOL more = ff.FindFile(Path(u"*.dat"));
  ASSERT_TRUE(more);
  // FindNextFile moves to the next entry before it is read and returns whether another follows, so
  // the last entry is still read on the pass where more becomes false; ScanSave.idx does not match
  // *.dat.
  while (more) {
    more = ff.FindNextFile();
    names.insert(ff.GetFileName().ToUtf8());
    EXPECT_EQ(ff.GetLength(), 5u);
    EXPECT_FALSE(ff.IsDirectory());
  }
  EXPECT_EQ(names, (std::set<std::string>{"Save_1.dat", "Save_2.dat"}));
  EXPECT_FALSE(ff.FindFile(Path(u"*.none")));
}

TEST_F(TempDir, FileTimesAreSetAndReadBack) {
  CFile f;
  ASSERT_TRUE(f.Open(Path(u"t"), CFile::modeCreate | CFile::modeWrite));
  f.Close();
  FILETIME write = UnixToFileTime(1000000000), access = UnixToFileTime(1100000000);
  // A null creation time leaves that time alone; only access and write times are set.
  ASSERT_TRUE(SetFileTimesW(Path(u"t"), nullptr, &access, &write));
  FILETIME c, a, w;
  ASSERT_TRUE(GetFileTimesW(Path(u"t"), &c, &a, &w));
  EXPECT_EQ(FileTimeToU64(w), FileTimeToU64(write));
  EXPECT_EQ(FileTimeToU64(a), FileTimeToU64(access));
  // The creation time is only checked for being set.
  EXPECT_NE(FileTimeToU64(c), 0u);
  // Only the write time changes when the access time is left out.
  FILETIME write2 = UnixToFileTime(1200000000);
  ASSERT_TRUE(SetFileTimesW(Path(u"t"), nullptr, nullptr, &write2));
  ASSERT_TRUE(GetFileTimesW(Path(u"t"), nullptr, &a, &w));
  EXPECT_EQ(FileTimeToU64(w), FileTimeToU64(write2));
  EXPECT_EQ(FileTimeToU64(a), FileTimeToU64(access));
}

TEST(ProgramDir, OverrideWinsAndAlwaysEndsInASlash) {
  CString real = GetProgramDir();
  ASSERT_FALSE(real.IsEmpty());
  EXPECT_EQ(real[real.GetLength() - 1], u'/');
  SetProgramDirOverride(u"/tmp/kestrel-prog");
  // An override given without a trailing slash comes back with one.
  EXPECT_EQ(GetProgramDir(), CString(u"/tmp/kestrel-prog/"));
  // An empty CString clears the override, and the real folder is returned again.
  SetProgramDirOverride(CString());
  EXPECT_EQ(GetProgramDir(), real);
}

}  // namespace
