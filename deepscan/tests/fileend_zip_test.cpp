// The carver's end of zip archives over archives as their writers make them (Zip64 records and
// sizes, data descriptors, comments, office packages): each ends exactly; the same cut in two or
// with one length read wrong is a damaged file of its own bytes before the break; bytes that
// merely begin like a local header, or a member's header inside an archive, are no file.
#include <gtest/gtest.h>

#include <algorithm>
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

// Where the central directory places each member's local header (archives without Zip64
// offsets).
std::vector<size_t> LocalHeaders(const Bytes& zip) {
  const size_t end = FindLast(zip, "PK\x05\x06");
  std::vector<size_t> out;
  size_t p = Get(zip, end + 16, 4);
  for (uint64_t n = Get(zip, end + 10, 2); n-- > 0;) {
    out.push_back(Get(zip, p + 42, 4));
    p += 46 + Get(zip, p + 28, 2) + Get(zip, p + 30, 2) + Get(zip, p + 32, 2);
  }
  return out;
}

// The archive with both sizes of every local header set to value.
Bytes WithLocalSizes(Bytes zip, uint32_t value) {
  for (const size_t at : LocalHeaders(zip)) zip = Put(Put(zip, at + 18, value, 4), at + 22, value, 4);
  return zip;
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
  // Python's zipfile writes a streamed force_zip64 member with a Zip64 field in its local header
  // and, depending on its version, the header's sizes marked or left 0; the 64-bit descriptor
  // behind the data is the same. Both shapes, whichever Python made the fixture.
  const Bytes streamed = ReadFile(fs::path(dir) / "pystreamed64.zip");
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked ? "local sizes marked" : "local sizes 0");
    const Bytes zip = WithLocalSizes(streamed, marked ? 0xFFFFFFFF : 0);
    const Result r = Detect(zip);
    EXPECT_EQ(r.status, kEndKnown);
    EXPECT_EQ(r.size, zip.size());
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
      // The first member's size wrong: the walk breaks at once, but the end record still
      // places the archive here.
      {"first member's size one more", Put(zip, 18, Get(zip, 18, 4) + 1, 4), zip.size()},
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

// A first local header whose name length was damaged: the walk cannot pass it, but the central
// directory and end records are whole, so the archive is a damaged file that ends with its end
// record. Without an end record that places the archive at that start, a header whose fields no
// archiver writes is no file, and one that merely leads nowhere is of unknown end.
TEST(ZipEnd, AnArchiveWhoseFirstHeaderIsDamagedEndsWhereItsDirectoryPlacesIt) {
  const std::string dir = ArchiveDir();
  if (dir.empty()) GTEST_SKIP() << "the archives need zip";
  const Bytes zip = ReadFile(fs::path(dir) / "zip.zip"), zip64 = ReadFile(fs::path(dir) / "zip64.zip");
  const Bytes commented = ReadFile(fs::path(dir) / "comment.zip");
  const uint64_t name = Get(zip, 26, 2);
  // The end record gone (the archive cut before it), and the directory moved by one byte.
  const Bytes noEnd(zip.begin(), zip.end() - 22);
  const size_t end = FindLast(zip, "PK\x05\x06");
  const Bytes moved = Put(zip, end + 16, Get(zip, end + 16, 4) + 1, 4);
  const struct {
    const char* what;
    Bytes file;
    int32_t status;
    uint64_t size;
  } cases[] = {
      {"name length 0", Put(zip, 26, 0, 2), kEndNotDetected, zip.size()},
      {"name length 65535", Put(zip, 26, 0xFFFF, 2), kEndNotDetected, zip.size()},
      {"name length one more", Put(zip, 26, name + 1, 2), kEndNotDetected, zip.size()},
      {"name length one less", Put(zip, 26, name - 1, 2), kEndNotDetected, zip.size()},
      {"Zip64 end records, name length 0", Put(zip64, 26, 0, 2), kEndNotDetected, zip64.size()},
      {"with a comment, name length 9999", Put(commented, 26, 9999, 2), kEndNotDetected, commented.size()},
      {"no end record, name length 0", Put(noEnd, 26, 0, 2), kEndNotValid, 0},
      {"no end record, name length one more", Put(noEnd, 26, name + 1, 2), kEndNotDetected, 0},
      {"directory offset one more, name length 0", Put(moved, 26, 0, 2), kEndNotValid, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const Result r = Detect(k.file);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.size, k.size);
  }
}

// The scan as the carving window gives it bytes: the first block, then only the blocks of the
// range the candidate waits for, then the rest of the input at its end. Every range asked for
// past the held span must be the bytes of the next record alone.
struct Fed {
  int32_t status;
  uint64_t size;
  uint64_t largest;  // the most bytes any one retry needed in the window
};
Fed FeedInBlocks(const Bytes& file, uint64_t block) {
  Bytes input = Cat({file, Noise(3 * block, 5)});
  input.resize((input.size() + block - 1) / block * block);
  const uint64_t blockSectors = block / 512, inputEnd = kLba + input.size() / 512;
  CarveCandidate c;
  c.typeId = 61;
  c.startLba = kLba;
  int32_t r = DetectFileEnd(c, kLba, input.data(), block);
  uint64_t largest = 0;
  for (int retries = 0; r == kEndNeedsMore && retries < 100000; ++retries) {
    const uint64_t first = (c.firstNeededLba - kLba) / blockSectors * blockSectors + kLba;
    const uint64_t stop = c.endNeededLba + 1;
    if (c.firstNeededLba >= inputEnd || stop > inputEnd) {
      const uint64_t from = std::min(first, inputEnd);
      r = DetectFileEndAtInputEnd(c, from, input.data() + (from - kLba) * 512, (inputEnd - from) * 512, inputEnd);
      if (r == kEndNeedsMore) break;
      continue;
    }
    const uint64_t last = (stop - kLba + blockSectors - 1) / blockSectors * blockSectors + kLba;
    largest = std::max(largest, (last - first) * 512);
    if (c.firstNeededLba != c.startLba) {
      EXPECT_LE(c.endNeededLba - c.firstNeededLba, 0x21000u / 512);
    }
    r = DetectFileEnd(c, first, input.data() + (first - kLba) * 512, (last - first) * 512);
  }
  if (c.details) FreeMem(c.details);
  return {r, c.size, largest};
}

// Archives larger than the span held whole (shrunk here to 16 KiB) end exactly, each walk
// waiting past that span for the bytes of its next record alone: stored and deflated members,
// Zip64 records, data descriptors searched for, 70,000 members.
TEST(ZipEnd, ArchivesLargerThanTheHeldSpanEndExactlyFromTheirRecordsAlone) {
  const std::string dir = ArchiveDir();
  if (dir.empty()) GTEST_SKIP() << "the archives need zip";
  constexpr uint64_t kHeld = 16 * 1024, kBlockBytes = 8 * 1024;
  SetZipHeldBytes(kHeld);
  for (const char* name : {"zip.zip", "zip64.zip", "streamed.zip", "pystreamed64.zip", "pymany.zip"}) {
    SCOPED_TRACE(name);
    const Bytes zip = ReadFile(fs::path(dir) / name);
    ASSERT_GT(zip.size(), kHeld);
    std::vector<Bytes> shapes = {zip};
    if (std::string(name) == "pystreamed64.zip") shapes.push_back(WithLocalSizes(zip, 0));
    for (const Bytes& shape : shapes) {
      const Fed f = FeedInBlocks(shape, kBlockBytes);
      EXPECT_EQ(f.status, kEndKnown);
      EXPECT_EQ(f.size, shape.size());
      // Never more than the span held or a search step, with the blocks around it.
      EXPECT_LE(f.largest, 0x10000 + 4 * kBlockBytes);
    }
  }
  // One cut in two with other data between breaks where it broke, as when held whole.
  const Bytes zip = ReadFile(fs::path(dir) / "zip.zip");
  const size_t cut = zip.size() / 2 / kCluster * kCluster;
  const Fed f = FeedInBlocks(Cat({Bytes(zip.begin(), zip.begin() + long(cut)), Noise(3 * kCluster, 3),
                                  Bytes(zip.begin() + long(cut), zip.end())}),
                             kBlockBytes);
  EXPECT_EQ(f.status, kEndNotDetected);
  EXPECT_GT(f.size, 0u);
  EXPECT_LE(f.size, cut);
  SetZipHeldBytes(0);
}

}  // namespace
