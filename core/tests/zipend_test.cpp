// Whether a zip archive's bytes close it at its size: archives as their writers make them (Zip64
// records, Zip64 sizes, data descriptors, comments, office packages) close; the same with one
// record or length wrong do not.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/formatend.h"
#include "tests/fixtures/zipbytes.h"

namespace fs = std::filesystem;

namespace {

using namespace zipbytes;

// Runs the same bytes through the two checkers: CheckFormatEnd reads through a callback, and
// CheckFormatEndInMemory reads the buffer directly. The test fails if they disagree, and the
// in-memory verdict is returned.
FormatEnd Judge(const Bytes& b) {
  // The source returns 0 at or past the end and clamps a read that runs over it. For a 100-byte
  // buffer, a read of 16 at offset 90 copies and reports 10.
  const FormatByteSource read = [&](uint64_t offset, uint8_t* dst, uint64_t count) -> uint64_t {
    if (offset >= b.size()) return 0;
    const uint64_t n = std::min<uint64_t>(count, b.size() - offset);
    std::memcpy(dst, b.data() + offset, n);
    return n;
  };
  const FormatEnd inMemory = CheckFormatEndInMemory(b);
  EXPECT_EQ(CheckFormatEnd(read, b.size()), inMemory) << "read through a source and in place alike";
  return inMemory;
}

TEST(ZipFormatEnd, ArchivesAsTheirWritersMadeThemClose) {
  const std::string dir = ArchiveDir();
  if (dir.empty()) GTEST_SKIP() << "the archives need zip";
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // The manifest and hidden entries in the directory are not archives.
    if (entry.path().filename() == "archives.json" || entry.path().filename().string()[0] == '.') continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes zip = ReadFile(entry.path());
    EXPECT_EQ(Judge(zip), FormatEnd::kCloses);
    Bytes longer = zip;
    longer.push_back(0);
    // The archive must end exactly at its comment, so one extra zero byte behind it turns the
    // verdict to broken.
    EXPECT_EQ(Judge(longer), FormatEnd::kBroken) << "a byte behind the comment";
    ++seen;
  }
  // Guards against an almost empty fixture directory passing without judging anything.
  EXPECT_GE(seen, 13u);
}

TEST(ZipFormatEnd, OneRecordOrLengthWrongBreaksTheArchive) {
  const std::string dir = ArchiveDir();
  if (dir.empty()) GTEST_SKIP() << "the archives need zip";
  // zip -fz: Zip64 end record, locator, and an end record that marks only its offset field.
  const Bytes zip64 = ReadFile(fs::path(dir) / "zip64.zip");
  const size_t record = FindLast(zip64, "PK\x06\x06"), locator = FindLast(zip64, "PK\x06\x07");
  const size_t end = FindLast(zip64, "PK\x05\x06");
  ASSERT_NE(record, SIZE_MAX);
  // The Zip64 locator is 20 bytes long and must sit directly before the end record.
  ASSERT_EQ(locator + 20, end);
  // The end record's 4-byte directory offset at +16 holds the all-ones mark that defers to the
  // Zip64 record.
  ASSERT_EQ(Get(zip64, end + 16, 4), 0xFFFFFFFFu) << "the fixture's end record marks its offset";
  ASSERT_NE(Get(zip64, end + 10, 2), 0xFFFFu) << "and gives its count";
  // Info-ZIP without Zip64: a plain end record.
  const Bytes zip = ReadFile(fs::path(dir) / "zip.zip");
  // Info-ZIP writes no comment here, so the end record is the last 22 bytes. Its field at +16
  // gives where the central directory starts.
  const size_t zipEnd = zip.size() - 22, central = Get(zip, zipEnd + 16, 4);
  ASSERT_EQ(Get(zip, zipEnd, 4), 0x06054B50u);
  // A digital signature closing the directory belongs to it.
  Bytes signedZip(zip.begin(), zip.begin() + long(zipEnd));
  // Appends a 10-byte digital signature record: the 4-byte signature, a 2-byte length of 4, and 4
  // bytes of data.
  for (const uint8_t c : std::initializer_list<uint8_t>{'P', 'K', 5, 5, 4, 0, 1, 2, 3, 4}) signedZip.push_back(c);
  signedZip.insert(signedZip.end(), zip.begin() + long(zipEnd), zip.end());
  // Adds those 10 bytes to the directory size at +12 of the moved end record, so the signature
  // counts as part of the directory.
  signedZip = Put(signedZip, signedZip.size() - 22 + 12, Get(zip, zipEnd + 12, 4) + 10, 4);

  const struct {
    const char* what;
    Bytes bytes;
    FormatEnd want;
  } cases[] = {
      {"a directory closed by a digital signature", signedZip, FormatEnd::kCloses},
      {"Zip64 count one more", Put(zip64, record + 32, Get(zip64, record + 32, 8) + 1, 8), FormatEnd::kBroken},
      {"Zip64 directory size one less", Put(zip64, record + 40, Get(zip64, record + 40, 8) - 1, 8),
       FormatEnd::kBroken},
      {"Zip64 record's own size 8 more", Put(zip64, record + 4, Get(zip64, record + 4, 8) + 8, 8), FormatEnd::kBroken},
      {"locator one byte off", Put(zip64, locator + 8, record + 1, 8), FormatEnd::kBroken},
      {"end record's count neither a mark nor the Zip64 count", Put(zip64, end + 10, 3, 2), FormatEnd::kBroken},
      {"a mark without Zip64 records", Put(zip, zipEnd + 16, 0xFFFFFFFF, 4), FormatEnd::kBroken},
      {"one member fewer counted", Put(Put(zip, zipEnd + 8, Get(zip, zipEnd + 8, 2) - 1, 2), zipEnd + 10,
                                       Get(zip, zipEnd + 10, 2) - 1, 2),
       FormatEnd::kBroken},
      {"the first central name 65535 long", Put(zip, central + 28, 0xFFFF, 2), FormatEnd::kBroken},
      {"the comment 16 longer than it is", Put(zip, zipEnd + 20, 16, 2), FormatEnd::kBroken},
      {"the directory placed 4 bytes later", Put(zip, zipEnd + 16, central + 4, 4), FormatEnd::kBroken},
  };
  // Each case changes one field of a fixture that closes, so a broken verdict can only come from
  // that field.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Judge(k.bytes), k.want);
  }
}

}  // namespace
