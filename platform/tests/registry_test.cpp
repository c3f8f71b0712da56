/*
 * Tests a registry kept on disk: each key is a folder named in lower case under a root, and its
 * values sit in a values.txt file inside that folder. The fixture points the root override at a
 * fresh temporary folder before each test and clears it afterwards, so tests touch no other store.
 * RegOpenKeyExW only opens keys, and RegSetupCreateKey is what makes them. The handles it returns
 * carry read or write rights and stop working after RegCloseKey. The last test clears the override
 * to check how the user's store is layered over the store beside the program.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fileio.h"
#include "platform/userdirs.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrel-reg-XXXXXX";
    root_ = mkdtemp(tmpl);
    SetRegistryRootOverride(CString(root_.c_str()));
  }
  void TearDown() override {
    SetRegistryRootOverride(CString());
    std::string cmd = "rm -rf '" + root_ + "'";
    // Clearing the override first means no registry call made afterwards in this process reaches
    // the deleted folder.
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // The size is in bytes, two per UTF-16 unit, and no terminating zero is written.
  static LONG SetText(HKEY key, const char16_t* name, std::u16string_view text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          DWORD(text.size() * 2));
  }
  static std::u16string QueryText(HKEY key, const char16_t* name, LONG* result = nullptr) {
    // 64 units make 128 bytes, and a longer value makes the query fail, which returns "<fail>".
    char16_t buf[64] = {};
    DWORD bytes = sizeof(buf);
    DWORD type = 0;
    LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes);
    if (result) *result = r;
    if (r != ERROR_SUCCESS) return u"<fail>";
    EXPECT_EQ(type, REG_SZ);
    // Exactly the units returned are kept, so a stored terminator would show up in the comparison.
    return std::u16string(buf, bytes / 2);
  }
  std::string root_;
};

TEST_F(RegistryTest, KeysAreOpenedNeverCreated) {
  // The handle starts non-null so the test can see that a failed open resets it to nullptr.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool", 0, KEY_READ | KEY_WRITE, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  struct stat st;
  // The hive's folder would be its name in lower case; it must not exist after a failed open.
  EXPECT_NE(stat((root_ + "/hkey_local_machine").c_str(), &st), 0) << "opening must not create anything";

  ASSERT_EQ(RegSetupCreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool"), ERROR_SUCCESS);
  // Key names are case-insensitive.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\MAKER\\tool", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle is only valid until its first close.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, PathsThatLeaveTheStoreAreRefused) {
  HKEY key = nullptr;
  // Refused: climbing out with "..", an empty part from a doubled backslash, a forward slash and a
  // lone ".".
  for (const char16_t* bad : {u"SOFTWARE\\..\\..\\etc", u"SOFTWARE\\\\Tool", u"a/b", u"."}) {
    SCOPED_TRACE(CString(bad).ToUtf8());
    EXPECT_EQ(RegSetupCreateKey(HKEY_LOCAL_MACHINE, bad), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, bad, 0, KEY_READ, &key), ERROR_INVALID_PARAMETER);
  }
  // A handle value that names no known hive is refused as a parameter rather than reported as
  // missing.
  EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(uintptr_t(0x80000099)), u"SOFTWARE", 0, KEY_READ, &key),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, ValuesRoundTripByteForByte) {
  ASSERT_EQ(RegSetupCreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool"), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool", 0, KEY_READ | KEY_WRITE, &key),
            ERROR_SUCCESS);
  // Written without a terminating zero, read back with exactly the bytes written.
  ASSERT_EQ(SetText(key, u"RunNum", u"5"), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key, u"RunNum"), u"5");
  // Texts that collide with the file's own syntax, and a value replaced in place.
  const std::u16string tricky = u"a=b\\c\nd\re\u00e9\u4e2d";
  ASSERT_EQ(SetText(key, u"Odd=Name", tricky), ERROR_SUCCESS);
  // Names match without regard to case, so this replaces RunNum, and the file keeps the name as
  // first written and its place.
  ASSERT_EQ(SetText(key, u"runnum", u"~"), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key, u"Odd=Name"), tricky);
  EXPECT_EQ(QueryText(key, u"RUNNUM"), u"~");
  std::ifstream f(root_ + "/hkey_local_machine/software/maker/tool/values.txt");
  std::stringstream all;
  all << f.rdbuf();
  // In the file, an equals sign becomes \=, a backslash becomes \\, a line feed becomes \n, a
  // carriage return becomes \r, and non-ASCII text is written as UTF-8.
  EXPECT_EQ(all.str(), "RunNum=~\nOdd\\=Name=a\\=b\\\\c\\nd\\re\xc3\xa9\xe4\xb8\xad\n");

  // Size queries and a buffer too small.
  DWORD bytes = 0;
  // A null data pointer asks only for the size: the 11 units of tricky give 22 bytes.
  EXPECT_EQ(RegQueryValueExW(key, u"Odd=Name", nullptr, nullptr, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, tricky.size() * 2);
  BYTE small[4];
  bytes = sizeof(small);
  // Four bytes are too few, so the call fails with ERROR_MORE_DATA and still reports the 22 bytes
  // needed.
  EXPECT_EQ(RegQueryValueExW(key, u"Odd=Name", nullptr, nullptr, small, &bytes), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, tricky.size() * 2);
  LONG r = 0;
  QueryText(key, u"Missing", &r);
  EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
  // Only REG_SZ, only whole UTF-16 units.
  const BYTE three[3] = {'a', 0, 'b'};
  // Three bytes would leave half a UTF-16 unit.
  EXPECT_EQ(RegSetValueExW(key, u"X", 0, REG_SZ, three, 3), ERROR_INVALID_PARAMETER);
  // Type 4 is not REG_SZ, the only type accepted.
  EXPECT_EQ(RegSetValueExW(key, u"X", 0, 4, three, 2), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(RegistryTest, AReadOnlyHandleCannotWrite) {
  ASSERT_EQ(RegSetupCreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker"), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker", 0, KEY_READ, &key), ERROR_SUCCESS);
  // A handle opened with KEY_READ alone is refused writes, and after it is closed it is not a
  // handle at all.
  EXPECT_EQ(SetText(key, u"A", u"1"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  EXPECT_EQ(SetText(key, u"A", u"1"), ERROR_INVALID_HANDLE);
}

// Without a store named for tests: the user's store in the config folder, and the store beside
// the program read where the user's lacks a key or a value, never written.
TEST_F(RegistryTest, TheUsersStoreFirstThenThatBesideTheProgramForReadingOnly) {
  // The override and the environment variable are both cleared so the root is worked out from the
  // program and user folders; the variable's value is kept to be restored at the end.
  SetRegistryRootOverride(CString());
  const char* named = getenv("KESTREL_REGISTRY_DIR");
  const std::string keptNamed = named ? named : "";
  unsetenv("KESTREL_REGISTRY_DIR");
  // The store beside the program lives in a Registry folder inside the program folder.
  ASSERT_EQ(system(("mkdir -p '" + root_ + "/prog/Registry/hkey_local_machine/software/maker/tool'").c_str()), 0);
  std::ofstream(root_ + "/prog/Registry/hkey_local_machine/software/maker/tool/values.txt") << "Detail=Ab1\nRunNum=5\n";
  SetProgramDirOverride(CString((root_ + "/prog").c_str()));
  SetUserDirsOverride(CString((root_ + "/home").c_str()));
  // With no override and no environment variable, the root is the user's config folder, kestrel,
  // Registry.
  EXPECT_EQ(GetRegistryRoot(), CString((root_ + "/home/config/kestrel/Registry/").c_str()));

  // A user with no store of their own reads the machine's values and writes nothing.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key, u"Detail"), u"Ab1");
  RegCloseKey(key);
  // Write access is refused while only the program's store has the key, and the handle comes back
  // null.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool", 0, KEY_READ | KEY_WRITE, &key),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(key, nullptr);

  // Once the set-up made the user's key: its values first, the machine's for what it lacks;
  // writes go to the user's store only.
  ASSERT_EQ(RegSetupCreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool"), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\Tool", 0, KEY_READ | KEY_WRITE, &key),
            ERROR_SUCCESS);
  // The user's key has no RunNum yet, so the value comes from the program's store.
  EXPECT_EQ(QueryText(key, u"RunNum"), u"5");
  EXPECT_EQ(SetText(key, u"RunNum", u"6"), ERROR_SUCCESS);
  EXPECT_EQ(QueryText(key, u"RunNum"), u"6");
  EXPECT_EQ(QueryText(key, u"Detail"), u"Ab1");
  RegCloseKey(key);
  std::ifstream machine(root_ + "/prog/Registry/hkey_local_machine/software/maker/tool/values.txt");
  std::stringstream text;
  text << machine.rdbuf();
  EXPECT_EQ(text.str(), "Detail=Ab1\nRunNum=5\n") << "the store beside the program is never written";
  std::ifstream own(root_ + "/home/config/kestrel/Registry/hkey_local_machine/software/maker/tool/values.txt");
  std::stringstream ownText;
  ownText << own.rdbuf();
  // The user's file holds only the value written through it, not the ones read from the program's
  // store.
  EXPECT_EQ(ownText.str(), "RunNum=6\n");

  // The overrides and the variable are restored, and the root override is set back, so TearDown
  // removes this test's folder and later tests see the usual set-up.
  SetProgramDirOverride(CString());
  SetUserDirsOverride(CString());
  if (!keptNamed.empty()) setenv("KESTREL_REGISTRY_DIR", keptNamed.c_str(), 1);
  SetRegistryRootOverride(CString(root_.c_str()));
}

}  // namespace
