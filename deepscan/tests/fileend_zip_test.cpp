// The carver's end of zip archives over archives as their writers make them (Zip64 records and
// sizes, data descriptors, comments, office packages): each ends exactly; the same cut in two or
// with one length read wrong is a damaged file of its own bytes before the break; bytes that
// merely begin like a local header, or a member's header inside an archive, are no file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/heap.h"
#include "deepscan/fileend.h"
#include "tests/fixtures/zipbytes.h"

namespace fs = std::filesystem;

namespace {

using namespace zipbytes;
constexpr uint64_t kLba = 0x20000;
constexpr size_t kCluster = 4096;

Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i + seed) * 2654435761u >> 15);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Up to the next sector start: zeros, as a file system leaves the rest of a file's last sector.
Bytes Padded(Bytes b) {
  b.resize((b.size() + 511) / 512 * 512, 0);
  return b;
}

struct Result {
  int32_t status;
  uint64_t size;
  int32_t type;
};

// The file at sector `at` of a buffer that holds `before` (from the buffer's first sector), the
// file and noise behind it, decided as the scan decides it: from the buffer, then at the input's
// end when it waits for more.
Result Detect(const Bytes& file, const Bytes& before = {}) {
  Bytes buffer = Cat({Padded(before), file, Noise(64 * 1024, 7)});
  buffer.resize((buffer.size() + 511) / 512 * 512);
  CarveCandidate c;
  c.typeId = 61;
  c.startLba = kLba + Padded(before).size() / 512;
  int32_t r = DetectFileEnd(c, kLba, buffer.data(), buffer.size());
  if (r == kEndNeedsMore) r = DetectFileEndAtInputEnd(c, kLba, buffer.data(), buffer.size(), kLba + buffer.size() / 512);
  if (c.details) FreeMem(c.details);
  return {r, c.size, c.typeId};
}

TEST(ZipEnd, ArchivesAsTheirWritersMadeThemEndExactly) {
  const std::string dir = ArchiveDir();
  if (dir.empty()) GTEST_SKIP() << "the archives need zip";
  const struct {
    const char* name;
    int32_t type;
  } archives[] = {{"zip.zip", 61},        {"zip64.zip", 61},        {"piped.zip", 61},    {"streamed.zip", 61},
                  {"comment.zip", 61},    {"pyzip64.zip", 61},      {"pymany.zip", 61},   {"pystreamed64.zip", 61},
                  {"py.docx", 37},        {"py.xlsx", 38},          {"py.pptx", 89},      {"book.epub", 61},
                  {"office.docx", 37},    {"classes.jar", 61}};
  for (const auto& a : archives) {
    SCOPED_TRACE(a.name);
    if (!fs::exists(fs::path(dir) / a.name)) continue;  // a jar only where the JDK is there
    const Bytes zip = ReadFile(fs::path(dir) / a.name);
    const Result r = Detect(zip);
    EXPECT_EQ(r.status, kEndKnown);
    EXPECT_EQ(r.size, zip.size());
    EXPECT_EQ(r.type, a.type);
  }
}

TEST(ZipEnd, ABrokenArchiveIsDamagedUpToItsBreak) {
  const std::string dir = ArchiveDir();
  if (dir.empty()) GTEST_SKIP() << "the archives need zip";
  const Bytes zip = ReadFile(fs::path(dir) / "zip.zip"), streamed = ReadFile(fs::path(dir) / "streamed.zip");
  const Bytes zip64 = ReadFile(fs::path(dir) / "zip64.zip"), commented = ReadFile(fs::path(dir) / "comment.zip");
  const size_t central = Get(zip, zip.size() - 6, 4);
  const size_t record = FindLast(zip64, "PK\x06\x06"), locator = FindLast(zip64, "PK\x06\x07");
  const size_t central64 = Get(zip64, record + 48, 8);
  ASSERT_EQ(Get(zip, central, 4), 0x02014B50u);
  ASSERT_NE(record, SIZE_MAX);
  ASSERT_EQ(Get(commented, commented.size() - 2 - 32, 2), 32u) << "zip -z wrote the 32-byte comment";
  ASSERT_NE(commented.size() % 512, 0u) << "zeros follow the archive in its last sector";
  // Where the member that the cut falls into begins: the kept bytes end before it.
  auto cutAt = [](const Bytes& b) { return b.size() / 2 / kCluster * kCluster; };
  auto memberBefore = [](const Bytes& b, size_t cut) {
    for (size_t p = cut; p-- > 0;)
      if (std::memcmp(b.data() + p, "PK\x03\x04", 4) == 0) return p;
    return size_t(0);
  };
  auto twoPieces = [&](const Bytes& b) {
    const size_t cut = cutAt(b);
    return Cat({Bytes(b.begin(), b.begin() + long(cut)), Noise(3 * kCluster, 3), Bytes(b.begin() + long(cut), b.end())});
  };
  const struct {
    const char* what;
    Bytes file;
    uint64_t size;  // of the damaged file: its bytes before the break
  } cases[] = {
      // The comment length 16 more: the comment would run into the zeros behind the archive.
      {"comment length 16 more", Put(commented, commented.size() - 34, 48, 2), commented.size()},
      // 16 less: the comment's rest goes on behind it, then the zeros behind the archive; the
      // archive is kept to that text's end.
      {"comment length 16 less", Padded(Put(commented, commented.size() - 34, 16, 2)), commented.size()},
      // The first central header's name 65535 long runs over the archive's end into the next one.
      {"first central name length 65535", Cat({Padded(Put(zip, central + 28, 0xFFFF, 2)), zip}), central},
      {"cut in two, other data between", twoPieces(zip), memberBefore(zip, cutAt(zip))},
      {"streamed, cut in two", twoPieces(streamed), memberBefore(streamed, cutAt(streamed))},
      {"Zip64, cut in two", twoPieces(zip64), memberBefore(zip64, cutAt(zip64))},
      {"Zip64 count one more", Put(zip64, record + 32, Get(zip64, record + 32, 8) + 1, 8), central64},
      {"Zip64 locator one byte off", Put(zip64, locator + 8, record + 1, 8), record},
      {"one member fewer counted", Put(Put(zip, zip.size() - 14, Get(zip, zip.size() - 14, 2) - 1, 2),
                                       zip.size() - 12, Get(zip, zip.size() - 12, 2) - 1, 2),
       central},
      // The first member's size wrong: nothing of the archive holds, its end is not known.
      {"first member's size one more", Put(zip, 18, Get(zip, 18, 4) + 1, 4), 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const Result r = Detect(k.file);
    EXPECT_EQ(r.status, kEndNotDetected);
    EXPECT_EQ(r.size, k.size);
  }
}

TEST(ZipEnd, BytesThatStartNoArchiveAreNoFile) {
  // A local header's signature with a method no archiver writes, or a name with a zero in it.
  const Bytes noMethod = Cat({Bytes{'P', 'K', 3, 4, 20, 0, 0, 0, 0x42, 0x42}, Noise(2000, 1)});
  Bytes zeroName = {'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0};
  zeroName.resize(26, 0);
  zeroName = Cat({zeroName, Bytes{4, 0, 0, 0, 'a', 0, 'b', 'c'}, Noise(2000, 2)});
  EXPECT_EQ(Detect(noMethod).status, kEndNotValid);
  EXPECT_EQ(Detect(zeroName).status, kEndNotValid);

  const std::string dir = ArchiveDir();
  if (dir.empty()) GTEST_SKIP() << "the archives need zip";
  // A member's header at a sector start inside an archive: no file where the archive's own start
  // stands before it; a damaged file of the members behind it where that start is lost.
  const Bytes many = ReadFile(fs::path(dir) / "pymany.zip");
  size_t inside = 0;
  for (size_t p = 512 * 8; p < many.size() && inside == 0; p += 512)
    if (std::memcmp(many.data() + p, "PK\x03\x04", 4) == 0) inside = p;
  ASSERT_NE(inside, 0u);
  const Bytes tail(many.begin() + long(inside), many.end());
  const Bytes head(many.begin(), many.begin() + long(inside));
  EXPECT_EQ(Detect(tail, head).status, kEndNotValid);
  const Result lost = Detect(tail, Noise(inside, 9));
  EXPECT_EQ(lost.status, kEndNotDetected);
  EXPECT_GT(lost.size, 0u);
  EXPECT_LT(lost.size, tail.size());
}

}  // namespace
