// Whether a JPEG's coded data decode: pictures as cameras and editors write them (every encoding
// the decoder knows) decode clean; the same pictures with another picture's data, text or a
// file system's block list behind a cut break within the cut's reach; pictures the decoder
// refuses before their data, or that would cost more than the bounds allow, are not judged.
#include "core/jpegdecodecheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fixtures/shellrun.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Picture {
  std::string name;
  Bytes bytes;
};

// Pictures made once per run by ImageMagick, jpegtran (restart markers, optimized tables,
// arithmetic coding, progressive scans) and exiftool (an Exif block with a thumbnail), and the
// committed samples. None of the tools writes a time into a JPEG: the same bytes every run.
const std::vector<Picture>& Pictures() {
  static const std::vector<Picture> pictures = [] {
    std::vector<Picture> out;
    const std::string dir = std::string(::testing::TempDir()) + "/jpegdecodecheck-" + std::to_string(getpid());
    std::system(("mkdir -p '" + dir + "'").c_str());
    struct Made {
      const char* name;
      std::string command;  // @ stands for the folder; the output path follows the command
    } made[] = {
        {"q85_420.jpg", "convert -size 400x300 -seed 1 plasma:red-blue -quality 85"},
        {"q92_422.jpg", "convert -size 400x300 -seed 2 plasma:green-yellow -quality 92 -sampling-factor 2x1"},
        {"q98_444.jpg", "convert -size 300x200 -seed 3 plasma:navy-white -quality 98 -sampling-factor 1x1"},
        {"odd_size.jpg", "convert -size 333x201 -seed 4 plasma:orange-black -quality 80"},
        {"progressive.jpg", "convert -size 400x300 -seed 5 plasma: -quality 85 -interlace Plane"},
        {"grey.jpg", "convert -size 320x240 -seed 6 plasma: -colorspace Gray -quality 90"},
        {"cmyk.jpg", "convert -size 320x240 -seed 7 plasma: -colorspace CMYK -quality 90"},
        {"restart_rows.jpg", "convert -size 400x300 -seed 8 plasma:red-blue -quality 92 @/r1.jpg && "
                             "jpegtran -restart 1 @/r1.jpg >"},
        {"restart_blocks.jpg", "convert -size 400x300 -seed 9 plasma:teal-pink -quality 90 @/r2.jpg && "
                               "jpegtran -optimize -restart 5B @/r2.jpg >"},
        {"arithmetic.jpg", "convert -size 400x300 -seed 10 plasma: -quality 88 @/a1.jpg && "
                           "jpegtran -arithmetic @/a1.jpg >"},
        {"arithmetic_restart.jpg", "convert -size 400x300 -seed 15 plasma:gray-red -quality 90 @/a3.jpg && "
                                   "jpegtran -arithmetic -restart 1 @/a3.jpg >"},
        {"progressive_arith.jpg", "convert -size 300x200 -seed 11 plasma: @/a2.jpg && "
                                  "jpegtran -progressive -arithmetic @/a2.jpg >"},
        {"progressive_restart.jpg", "convert -size 300x200 -seed 12 plasma: @/p1.jpg && "
                                    "jpegtran -progressive -restart 2 @/p1.jpg >"},
        {"exif_thumb.jpg", "convert -size 480x360 -seed 13 plasma:purple-gold -quality 92 @/e1.jpg && "
                           "convert @/e1.jpg -resize 160x120 @/t1.jpg && "
                           "exiftool -q -Make=Canon -Model='Canon EOS 80D' '-ThumbnailImage<=@/t1.jpg' "
                           "-o - @/e1.jpg >"},
    };
    for (const Made& m : made) {
      const std::string path = dir + "/" + m.name;
      std::string command = m.command;
      for (size_t at; (at = command.find('@')) != std::string::npos;) command.replace(at, 1, "'" + dir + "'");
      EXPECT_EQ(std::system((command + " '" + path + "'").c_str()), 0) << m.name;
      out.push_back({m.name, ReadFile(path)});
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    for (const char* sample : {"pictures/quad.jpg", "pictures/quad_cmyk.jpg", "pictures/quad_gray.jpg",
                               "pictures/quad_large.jpg", "pictures/quad_prog.jpg", "carvesamples/photo_exif.jpg",
                               "carvesamples/photo_plain.jpg"})
      out.push_back({sample, ReadFile(std::string(KESTREL_FIXTURE_SOURCE) + "/" + sample)});
    return out;
  }();
  return pictures;
}

bool HaveTools() { return HaveTool("convert") && HaveTool("jpegtran") && HaveTool("exiftool"); }

const Picture& Named(const std::string& name) {
  for (const Picture& p : Pictures())
    if (p.name == name) return p;
  static const Picture none;
  ADD_FAILURE() << "no picture " << name;
  return none;
}

// The offset of the first byte of entropy-coded data (just past the first start-of-scan
// segment), or 0.
size_t FirstScanData(const Bytes& b) {
  for (size_t at = 2; at + 4 <= b.size();) {
    if (b[at] != 0xFF) return 0;
    const size_t length = size_t(b[at + 2]) << 8 | b[at + 3];
    if (b[at + 1] == 0xDA) return at + 2 + length;
    at += 2 + length;
  }
  return 0;
}

// The offset of the frame header's marker byte (C0-CF but C4, C8, CC).
size_t FrameHeader(const Bytes& b) {
  for (size_t at = 2; at + 4 <= b.size();) {
    const uint8_t m = b[at + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return at + 1;
    at += 2 + (size_t(b[at + 2]) << 8 | b[at + 3]);
  }
  return 0;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

TEST(JpegDecodeCheck, EveryEncodingDecodesClean) {
  if (!HaveTools()) GTEST_SKIP() << "convert, jpegtran or exiftool missing";
  for (const Picture& p : Pictures()) {
    SCOPED_TRACE(p.name);
    ASSERT_GT(p.bytes.size(), 100u);
    EXPECT_EQ(CheckJpegDecodes(p.bytes).verdict, JpegDecodeVerdict::kClean);
    EXPECT_EQ(CheckJpegDecodesByLibrary(p.bytes).verdict, JpegDecodeVerdict::kClean);
  }
}

// A photo cut at a cluster boundary, with other data from there up to another picture's end:
// another photo's coded data from a sector inside its scan, text without a single 0xFF byte,
// zeros, and the block list an ext2 indirect block holds after a photo's first 12 KiB.
TEST(JpegDecodeCheck, ForeignDataBehindACutBreaks) {
  if (!HaveTools()) GTEST_SKIP() << "convert, jpegtran or exiftool missing";
  std::string text;
  while (text.size() < 6000) text += "minutes of the meeting, item " + std::to_string(text.size()) + "\n";
  Bytes blockList;
  for (uint32_t n = 0; n < 256; ++n)
    for (uint32_t v = 0x2A41 + n, i = 0; i < 4; ++i, v >>= 8) blockList.push_back(uint8_t(v));
  const char* names[] = {"q85_420.jpg", "q92_422.jpg", "q98_444.jpg", "progressive.jpg", "grey.jpg",
                         "cmyk.jpg", "restart_rows.jpg", "restart_blocks.jpg", "arithmetic.jpg",
                         "arithmetic_restart.jpg", "progressive_restart.jpg", "exif_thumb.jpg"};
  for (size_t i = 0; i < std::size(names); ++i) {
    const Bytes& a = Named(names[i]).bytes;
    // Another photo of the same kind where there is one (the same tables), else the first.
    const Bytes& b = Named(names[(i + 1) % std::size(names)]).bytes;
    const size_t cut = (FirstScanData(a) / 4096 + 1) * 4096;
    ASSERT_LT(cut + 8192, a.size()) << names[i];
    const size_t from = (FirstScanData(b) / 512 + 4) * 512;
    struct Case {
      const char* what;
      Bytes bytes;
    } cases[] = {
        {"another photo's data", Join({Slice(a, 0, cut), Slice(b, from, b.size())})},
        {"a text", Join({Slice(a, 0, cut), Bytes(text.begin(), text.end()), Slice(a, a.size() - 2, a.size())})},
        {"zeros", Join({Slice(a, 0, cut), Bytes(3072, 0), Slice(a, a.size() - 2, a.size())})},
        {"its own rest behind a block list", Join({Slice(a, 0, 12288), blockList, Slice(a, 12288, a.size())})},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(names[i]) + " with " + k.what);
      // Walked by our own walk where it can, and decoded by the library alone.
      for (const JpegDecodeResult& r : {CheckJpegDecodes(k.bytes), CheckJpegDecodesByLibrary(k.bytes)}) {
        EXPECT_EQ(r.verdict, JpegDecodeVerdict::kBroken);
        // The kept bytes hold the headers and end at a sector boundary before the data's end.
        EXPECT_GE(r.breakAt, FirstScanData(a));
        EXPECT_LT(r.breakAt, k.bytes.size());
        EXPECT_TRUE(r.breakAt % 512 == 0 || r.breakAt == FirstScanData(a)) << r.breakAt;
      }
      // A picture of one Huffman-coded scan is walked by our own walk, which notices another
      // picture's data or a block list within a few blocks (a run past a block's end, a DC
      // value no sample gives), not only at the next marker: the kept bytes end near the cut.
      // (Zeros, and some texts, decode as small steady coefficients: they are noticed at the
      // marker behind them.)
      const std::string what = k.what, name = names[i];
      if (!name.starts_with("progressive") && !name.starts_with("arithmetic") && what != "zeros" && what != "a text") {
        const size_t at = what == "its own rest behind a block list" ? 12288 : cut;
        EXPECT_LE(CheckJpegDecodes(k.bytes).breakAt, at + 1024);
      }
    }
  }
}

// Data that stop before the picture is full, or run on after it.
TEST(JpegDecodeCheck, DataThatStopEarlyOrRunOnBreak) {
  if (!HaveTools()) GTEST_SKIP() << "convert, jpegtran or exiftool missing";
  for (const char* name : {"q85_420.jpg", "progressive.jpg", "restart_rows.jpg", "arithmetic.jpg"}) {
    SCOPED_TRACE(name);
    const Bytes& a = Named(name).bytes;
    const Bytes eoi{0xFF, 0xD9};
    // Cut with no end marker: the bytes run out.
    const Bytes cut = Slice(a, 0, a.size() * 2 / 3);
    const JpegDecodeResult r = CheckJpegDecodes(cut);
    EXPECT_EQ(r.verdict, JpegDecodeVerdict::kBroken);
    EXPECT_EQ(r.breakAt, cut.size());
    // An end marker where the data stop short of the picture.
    EXPECT_EQ(CheckJpegDecodes(Join({cut, eoi})).verdict, JpegDecodeVerdict::kBroken);
    // Bytes between the last block and the end marker: a few are padding, more are not.
    const Bytes body = Slice(a, 0, a.size() - 2);
    EXPECT_EQ(CheckJpegDecodes(Join({body, Bytes(20, 0x5A), eoi})).verdict, JpegDecodeVerdict::kClean);
    EXPECT_EQ(CheckJpegDecodes(Join({body, Bytes(600, 0x5A), eoi})).verdict, JpegDecodeVerdict::kBroken);
  }
}

// Around restart markers and the end marker: what encoders may put there, and what they never do.
TEST(JpegDecodeCheck, RestartAndEndMarkers) {
  if (!HaveTools()) GTEST_SKIP() << "convert, jpegtran or exiftool missing";
  const Bytes& r = Named("restart_rows.jpg").bytes;
  size_t first = 0;  // the first restart marker's 0xFF
  for (size_t at = FirstScanData(r); at + 1 < r.size() && !first; ++at)
    if (r[at] == 0xFF && r[at + 1] == 0xD0) first = at;
  ASSERT_NE(first, 0u);
  const size_t end = r.size() - 2;
  Bytes swapped = r;
  swapped[first + 1] = 0xD3;
  struct Case {
    const char* what;
    Bytes bytes;
    JpegDecodeVerdict verdict;
  } cases[] = {
      {"fill bytes before a restart marker", Join({Slice(r, 0, first), Bytes(3, 0xFF), Slice(r, first, r.size())}),
       JpegDecodeVerdict::kClean},
      {"fill bytes before the end marker", Join({Slice(r, 0, end), Bytes(2, 0xFF), Slice(r, end, r.size())}),
       JpegDecodeVerdict::kClean},
      {"a restart marker after the last block", Join({Slice(r, 0, end), Bytes{0xFF, 0xD5}, Slice(r, end, r.size())}),
       JpegDecodeVerdict::kClean},
      {"a restart marker out of turn", swapped, JpegDecodeVerdict::kBroken},
      {"a byte left before a restart marker", Join({Slice(r, 0, first), Bytes{0x5A}, Slice(r, first, r.size())}),
       JpegDecodeVerdict::kBroken},
      {"a restart interval cut short", Join({Slice(r, 0, first - 40), Slice(r, first, r.size())}),
       JpegDecodeVerdict::kBroken},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(CheckJpegDecodes(k.bytes).verdict, k.verdict);
  }
}

// Encodings the decoder does not know, pictures it cannot decode for want of a table, and
// pictures that would cost more than the bounds allow: not judged, whatever follows.
TEST(JpegDecodeCheck, PicturesRefusedBeforeTheirDataAreNotJudged) {
  if (!HaveTools()) GTEST_SKIP() << "convert, jpegtran or exiftool missing";
  const Bytes& base = Named("q85_420.jpg").bytes;
  const size_t sof = FrameHeader(base);
  ASSERT_NE(sof, 0u);
  Bytes twelveBit = base;
  twelveBit[sof + 3] = 12;
  Bytes lossless = base;
  lossless[sof] = 0xC3;
  Bytes hierarchical = base;
  hierarchical[sof] = 0xC5;
  // A progressive picture claiming 60000 x 60000 pixels: its coefficients would need gigabytes.
  Bytes huge = Named("progressive.jpg").bytes;
  const size_t psof = FrameHeader(huge);
  ASSERT_NE(psof, 0u);
  for (size_t i : {4, 6}) {
    huge[psof + i] = 0xEA;
    huge[psof + i + 1] = 0x60;
  }
  // A quantization table referred to but never given.
  Bytes noTable = base;
  noTable[sof + 9 + 3 * 1 + 2] = 3;  // the second component's table
  // A Huffman table of three codes of one bit.
  Bytes badCodes = base;
  size_t dht = 0;
  for (size_t at = 2; at + 4 <= badCodes.size() && !dht; at += 2 + (size_t(badCodes[at + 2]) << 8 | badCodes[at + 3]))
    if (badCodes[at + 1] == 0xC4) dht = at;
  ASSERT_NE(dht, 0u);
  badCodes[dht + 5] = 3;
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"12-bit samples", twelveBit},
      {"lossless coding", lossless},
      {"hierarchical coding", hierarchical},
      {"too many pixels to gather", huge},
      {"a missing table", noTable},
      {"a Huffman table of more codes than bits", badCodes},
      {"no start-of-image marker", Slice(base, 2, base.size())},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(CheckJpegDecodes(k.bytes).verdict, JpegDecodeVerdict::kUndecided);
    EXPECT_EQ(CheckJpegDecodesByLibrary(k.bytes).verdict, JpegDecodeVerdict::kUndecided);
  }
}

// A progressive picture of more scans than encoders write (69: the DC coefficients in six
// passes, then every AC coefficient in one of its own, each scan a pass over every block) is
// not decoded to the end; a single-scan picture claiming 60000 x 60000 pixels breaks where its
// data stop, having decoded no more blocks than its bytes hold.
TEST(JpegDecodeCheck, WorkIsBounded) {
  if (!HaveTools()) GTEST_SKIP() << "convert, jpegtran or exiftool missing";
  const std::string dir = std::string(::testing::TempDir()) + "/jpegscans-" + std::to_string(getpid());
  std::string script = "0: 0-0, 0, 5;\n";
  for (int al = 5; al > 0; --al) script += "0: 0-0, " + std::to_string(al) + ", " + std::to_string(al - 1) + ";\n";
  for (int k = 1; k < 64; ++k) script += "0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 0;\n";
  std::system(("mkdir -p '" + dir + "'").c_str());
  std::ofstream(dir + "/scans.txt") << script;
  const std::string make = "convert -size 64x64 -seed 14 plasma: -colorspace Gray '" + dir + "/g.jpg' && " +
                           "jpegtran -scans '" + dir + "/scans.txt' '" + dir + "/g.jpg' > '" + dir + "/many.jpg'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const Bytes many = ReadFile(dir + "/many.jpg");
  std::system(("rm -rf '" + dir + "'").c_str());
  EXPECT_EQ(CheckJpegDecodes(many).verdict, JpegDecodeVerdict::kUndecided);

  Bytes wide = Named("q85_420.jpg").bytes;
  const size_t sof = FrameHeader(wide);
  for (size_t i : {4, 6}) {
    wide[sof + i] = 0xEA;
    wide[sof + i + 1] = 0x60;
  }
  const JpegDecodeResult r = CheckJpegDecodes(wide);
  EXPECT_EQ(r.verdict, JpegDecodeVerdict::kBroken);
  EXPECT_GE(r.breakAt, wide.size() - 2048);
}

}  // namespace
