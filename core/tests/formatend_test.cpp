// Whether a file's own bytes close its format exactly at its size: real files as their tools
// wrote them, the same files cut, lengthened or with another file's bytes in their middle (as a
// guessed reading of a deleted file gives them), and reads that fail part-way.
#include "core/formatend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/diskreader.h"
#include "core/tests/coretestenv.h"
#include "core/volumecontext.h"

#include <zlib.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sample(const std::string& rel) {
  std::ifstream in(std::string(KESTREL_FIXTURE_SOURCE) + "/" + rel, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

FormatEnd Judge(const Bytes& b, uint64_t failFrom = UINT64_MAX) {
  const FormatByteSource read = [&](uint64_t offset, uint8_t* dst, uint64_t count) -> uint64_t {
    if (offset >= b.size() || offset >= failFrom) return 0;
    const uint64_t n = std::min<uint64_t>({count, b.size() - offset, failFrom - offset});
    std::memcpy(dst, b.data() + offset, n);
    return n;
  };
  return CheckFormatEnd(read, b.size());
}

Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}
Bytes Plus(Bytes b, const Bytes& tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}
// The bytes at offset (a 4 KiB cluster, or fewer, up to the end) replaced by bytes of another
// file: a cluster a guess took from a file that was not this one.
Bytes Foreign(Bytes b, const Bytes& other, size_t offset, size_t length = 4096) {
  length = std::min({length, b.size() - offset, other.size()});
  std::copy_n(other.begin(), length, b.begin() + long(offset));
  return b;
}
Bytes With(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
  return b;
}

// The size field of the first box of the given type inside the movie box read as another
// number, as one bad bit or a stray write leaves it.
Bytes WithBoxSize(Bytes b, const char* type, uint32_t size) {
  const std::string text(b.begin(), b.end());
  const size_t at = text.find(type, text.find("moov")) - 4;
  return With(b, at, {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
}

// The movie's last box, its media data, stating `more` bytes more than it holds.
Bytes WithMdatSize(Bytes b, uint32_t more) {
  const std::string text(b.begin(), b.end());
  const size_t at = text.rfind("mdat") - 4;
  const uint32_t size = (uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]) + more;
  return With(b, at, {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
}

// A small PDF whose cross-reference pointer names its table.
Bytes Pdf(const std::string& pointer, const std::string& tail) {
  std::string body = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const std::string xref = std::to_string(body.size());
  body += "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Root 1 0 R /Size 2 >>\n";
  return Text(body + "startxref\n" + (pointer.empty() ? xref : pointer) + "\n" + tail);
}

// A JPEG of one scan: stuffed bytes, a restart marker and fill bytes before the end marker.
Bytes Jpeg() {
  return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00,
               0x00, 0x3F, 0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD9};
}

TEST(FormatEnd, FilesWholeAtTheirSizeCloseAndOthersDoNot) {
  const Bytes jpeg = Sample("carvesamples/photo_exif.jpg"), other = Sample("pictures/quad_large.jpg");
  const Bytes mp4 = Sample("carvesamples/qt_moovlast.mp4"), mov = Sample("carvesamples/qt_moovfirst.mov");
  const Bytes png = Sample("pictures/quad.png"), docx = Sample("docsamples/letter.docx");
  const Bytes zip = Sample("docsamples/stored.zip");
  ASSERT_GT(jpeg.size(), 12000u);
  ASSERT_GT(mp4.size(), 100000u);
  ASSERT_GT(png.size(), 100u);
  ASSERT_GT(docx.size(), 1000u);
  Bytes random(200000);
  for (size_t i = 0; i < random.size(); ++i) random[i] = uint8_t(i * 2654435761u >> 13);
  auto sizeOf = [](const Bytes& b, const char* type) {
    const std::string text(b.begin(), b.end());
    const size_t at = text.find(type, text.find("moov")) - 4;
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  const uint32_t trakSize = sizeOf(mov, "trak"), stblSize = sizeOf(mp4, "stbl");
  ASSERT_LT(trakSize, 0x20000u);
  struct Case {
    const char* what;
    Bytes bytes;
    FormatEnd want;
  };
  const Case cases[] = {
      {"a camera's JPEG", jpeg, FormatEnd::kCloses},
      {"a JPEG of stuffed bytes, restarts and fill", Jpeg(), FormatEnd::kCloses},
      {"a JPEG followed by a second whole one", Plus(Jpeg(), Jpeg()), FormatEnd::kCloses},
      {"a JPEG one byte short", Cut(jpeg, 1), FormatEnd::kBroken},
      {"a JPEG with a byte after its end", Plus(jpeg, {0}), FormatEnd::kBroken},
      {"a JPEG with another picture's bytes inside its scan", Foreign(jpeg, other, 8192), FormatEnd::kBroken},
      {"a JPEG whose scan holds a marker no scan holds", With(Jpeg(), 19, {0xFF, 0xC8}), FormatEnd::kBroken},
      {"a JPEG whose segment runs past the size", With(Jpeg(), 4, {0x00, 0xFF}), FormatEnd::kBroken},
      {"an MP4 whose movie box comes last", mp4, FormatEnd::kCloses},
      {"a MOV whose movie box comes first", mov, FormatEnd::kCloses},
      {"an MP4 one byte short", Cut(mp4, 1), FormatEnd::kBroken},
      {"an MP4 with a byte after its last box", Plus(mp4, {0}), FormatEnd::kBroken},
      {"an MP4 whose movie box lies in a foreign cluster", Foreign(mp4, random, 155648), FormatEnd::kBroken},
      // Its boxes still close: its sample tables show that its media data is not its own from a
      // cluster on, as where a guess went astray (one stray cluster inside a frame shows not).
      {"a MOV whose media data is another file's from a cluster on", Foreign(mov, random, 32768, SIZE_MAX),
       FormatEnd::kBroken},
      {"a MOV whose media data is zeros from a cluster on", Foreign(mov, Bytes(mov.size(), 0), 32768, SIZE_MAX),
       FormatEnd::kBroken},
      // Its boxes close, but its index cannot be read: nothing shows its media data its own.
      {"a MOV whose first track's size has a bit more", WithBoxSize(mov, "trak", 0x20000 | trakSize),
       FormatEnd::kBroken},
      {"a MOV whose movie header's size reads 2,048", WithBoxSize(mov, "mvhd", 2048), FormatEnd::kBroken},
      {"an MP4 whose sample table's size is 8 too small", WithBoxSize(mp4, "stbl", stblSize - 8), FormatEnd::kBroken},
      // The last media data claims a cluster more than its samples fill, over another file's
      // bytes: where the movie ends is not known beyond its last sample.
      {"a MOV whose last media data claims a cluster more", Plus(WithMdatSize(mov, 4096), Bytes(random.begin(),
                                                                                          random.begin() + 4096)),
       FormatEnd::kBroken},
      {"an MP4 whose movie box holds no track",
       Text(std::string("\0\0\0\x10" "ftypisom\0\0\0\0" "\0\0\0\x10" "moov\0\0\0\x08" "free"
                        "\0\0\0\x0c" "mdat\1\2\3\4", 44)),
       FormatEnd::kBroken},
      {"an MP4 of boxes without a movie", Text(std::string("\0\0\0\x10" "ftypisom\0\0\0\0", 16)), FormatEnd::kBroken},
      {"a box whose 64-bit size is too small",
       Text(std::string("\0\0\0\x01" "ftyp\0\0\0\0\0\0\0\x08", 16)), FormatEnd::kBroken},
      {"a PNG", png, FormatEnd::kCloses},
      {"a PNG with a chunk whose CRC fails", With(png, 40, {uint8_t(png[40] ^ 1)}), FormatEnd::kBroken},
      {"a PNG with a byte after IEND", Plus(png, {0}), FormatEnd::kBroken},
      {"a PDF", Pdf("", "%%EOF\r\n"), FormatEnd::kCloses},
      {"a PDF whose pointer misses its table", Pdf("12", "%%EOF\n"), FormatEnd::kBroken},
      {"a PDF without its end line", Pdf("", "%%EO"), FormatEnd::kBroken},
      {"an office package", docx, FormatEnd::kCloses},
      {"a zip of stored members", zip, FormatEnd::kCloses},
      {"a zip one byte short", Cut(zip, 1), FormatEnd::kBroken},
      {"a zip whose member lies in a foreign sector", Foreign(docx, random, 1024, 512), FormatEnd::kBroken},
      {"a zip with a byte after its comment", Plus(docx, {0}), FormatEnd::kBroken},
      {"bytes of no known format", random, FormatEnd::kUnknown},
      {"text", Text("Dear Jürgen, the minutes of the meeting follow.\n"), FormatEnd::kUnknown},
      {"fewer bytes than any format", Bytes{0xFF, 0xD8, 0xFF}, FormatEnd::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Judge(c.bytes), c.want);
  }
}

// A PDF of two objects, as Pdf() but with an update appended: object 2 and its own table, whose
// trailer names the first table (/Prev). prev overrides that pointer and entry the place the
// update's table gives object 2 (empty: where it stands).
Bytes PdfWithUpdate(const std::string& prev = "", const std::string& entry = "") {
  const Bytes first = Pdf("", "%%EOF\n");
  std::string s(first.begin(), first.end());
  const size_t firstTable = s.find("xref\n"), object = s.size();
  s += "2 0 obj\n<< /Type /Pages >>\nendobj\n";
  const size_t table = s.size();
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", object);
  s += "xref\n2 1\n" + (entry.empty() ? std::string(line) : entry) + "trailer\n<< /Size 3 /Prev " +
       (prev.empty() ? std::to_string(firstTable) : prev) + " >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
  return Text(s);
}

// A PDF whose table is a cross-reference stream, as writers of PDF 1.5 on make it: rows of
// 1 + 2 + 1 bytes (type, place, generation), each after a PNG "up" filter byte, packed with
// Flate. place1 is the place its row gives object 1; filter the stream's filter.
Bytes PdfWithXrefStream(uint32_t place1 = 9, const std::string& filter = "/FlateDecode", bool packed = true) {
  std::string s = "%PDF-1.5\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  const uint32_t self = uint32_t(s.size());
  const uint8_t rows[3][4] = {{0, 0, 0, 255}, {1, uint8_t(place1 >> 8), uint8_t(place1), 0},
                              {1, uint8_t(self >> 8), uint8_t(self), 0}};
  Bytes filtered;
  for (int r = 0; r < 3; ++r) {
    filtered.push_back(2);
    for (int k = 0; k < 4; ++k) filtered.push_back(uint8_t(rows[r][k] - (r ? rows[r - 1][k] : 0)));
  }
  Bytes data(compressBound(uLong(filtered.size())));
  uLongf length = uLongf(data.size());
  EXPECT_EQ(compress(data.data(), &length, filtered.data(), uLong(filtered.size())), Z_OK);
  data.resize(packed ? length : 0);
  s += "2 0 obj\n<< /Type /XRef /Size 3 /W [1 2 1] /Filter " + filter +
       " /DecodeParms << /Columns 4 /Predictor 12 >> /Length " + std::to_string(data.size()) + " >>\nstream\n";
  s.append(data.begin(), data.end());
  s += "\nendstream\nendobj\nstartxref\n" + std::to_string(self) + "\n%%EOF\n";
  return Text(s);
}

// Where a broken file breaks: the first sample, or object, that is not where the tables put it.
// Read in place or through a source, the answer is the same.
TEST(FormatEnd, BrokenFilesSayWhereTheyBreak) {
  const Bytes mov = Sample("carvesamples/qt_moovfirst.mov");
  ASSERT_GT(mov.size(), 100000u);
  Bytes random(mov.size());
  for (size_t i = 0; i < random.size(); ++i) random[i] = uint8_t(i * 2654435761u >> 13);
  auto both = [](const Bytes& b, uint64_t& at) {
    uint64_t inMemory = 0;
    const FormatEnd verdict = CheckFormatEndInMemory(b, &inMemory);
    const FormatByteSource read = [&](uint64_t offset, uint8_t* dst, uint64_t count) -> uint64_t {
      const uint64_t n = offset < b.size() ? std::min<uint64_t>(count, b.size() - offset) : 0;
      if (n) std::memcpy(dst, b.data() + offset, n);
      return n;
    };
    EXPECT_EQ(CheckFormatEnd(read, b.size(), &at), verdict);
    EXPECT_EQ(at, inMemory);
    return verdict;
  };
  uint64_t at = 0;
  EXPECT_EQ(both(mov, at), FormatEnd::kCloses);
  EXPECT_EQ(at, UINT64_MAX);
  // Another file's bytes from a cluster on: the break is the first frame read there, which
  // starts at most one frame before the cluster (a frame of this small movie is well below
  // 32 KiB) and never past the next.
  for (size_t cut : {size_t(49152), size_t(81920)}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(both(Foreign(mov, random, cut, SIZE_MAX), at), FormatEnd::kBroken);
    EXPECT_GT(at + 32768, cut);
    EXPECT_LT(at, cut + 32768);
  }
  // Media data that claims more than its samples fill breaks where the last sample ends.
  EXPECT_EQ(both(Plus(WithMdatSize(mov, 4096), Bytes(4096, 0)), at), FormatEnd::kBroken);
  EXPECT_EQ(at, mov.size());

  const Bytes pdf = Pdf("", "%%EOF\n");
  EXPECT_EQ(both(pdf, at), FormatEnd::kCloses);
  EXPECT_EQ(both(PdfWithUpdate(), at), FormatEnd::kCloses);
  Bytes shifted = pdf;
  const Bytes comment = Text("% a comment line\n");
  shifted.insert(shifted.begin() + 9, comment.begin(), comment.end());
  const Bytes update = PdfWithUpdate();
  const size_t updateTable = std::string(update.begin(), update.end()).rfind("\nxref\n") + 1;
  struct Case {
    const char* what;
    Bytes bytes;
    uint64_t breakAt;  // UINT64_MAX: the check cannot say where
  };
  const Case broken[] = {
      // Its table still found before its end line: its object is not at the place named.
      {"a PDF whose object moved with its table", shifted, 9},
      {"a PDF whose table names another object's place",
       Text(std::string(pdf.begin(), pdf.end()).replace(9, 7, "7 0 obj")), 9},
      {"an update whose object is not where its table says", PdfWithUpdate("", "0000000050 00000 n \n"), 50},
      {"an update whose /Prev misses the table before", PdfWithUpdate("20"), 20},
      {"an update whose /Prev names itself",
       PdfWithUpdate(std::to_string(updateTable)),
       UINT64_MAX},
      {"a PDF whose pointer misses and that holds no table", Text("%PDF-1.4\n1 0 obj\n<<>>\nendobj\nstartxref\n12\n%%EOF\n"),
       UINT64_MAX},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(both(c.bytes, at), FormatEnd::kBroken);
    EXPECT_EQ(at, c.breakAt);
  }
  // Cut behind its last table, other bytes joined between its trailer and its pointer: the
  // table and every object stand where they should, but the trailer does not run on to the
  // pointer. A trailer whose strings hold brackets, or a comment before the pointer, does.
  const std::string text(pdf.begin(), pdf.end());
  const size_t trailer = text.find("trailer");
  std::string foreign(4096, 'x');
  for (size_t i = 0; i < foreign.size(); i += 7) foreign[i] = ">< /\n(%"[i % 8];
  for (const size_t cut : {trailer + 12, text.find(">>", trailer) + 2, text.find("startxref")}) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(both(Text(text.substr(0, cut) + foreign + text.substr(cut)), at), FormatEnd::kBroken);
    EXPECT_EQ(at, trailer);
  }
  std::string odd = text;
  odd.insert(odd.find("/Size"), "/Info << /Title (a >> b \\) <<) /ID [<0A3F> <0a3f>] >> ");
  odd.insert(odd.find("startxref"), "% written by hand\n");
  const size_t pointerAt = odd.rfind("startxref\n") + 10;
  odd.replace(pointerAt, odd.find('\n', pointerAt) - pointerAt, std::to_string(text.find("xref\n0")));
  EXPECT_EQ(both(Text(odd), at), FormatEnd::kCloses);
  const Bytes streamTable = PdfWithXrefStream();
  std::string joined(streamTable.begin(), streamTable.end());
  const size_t objectEnd = joined.find("endobj\nstartxref") + 6;
  joined.insert(objectEnd + 1, foreign);
  EXPECT_EQ(both(Text(joined), at), FormatEnd::kBroken);
  EXPECT_EQ(at, objectEnd);
  // Joined inside the stream's packed rows behind their last byte: its stated length does not
  // end at "endstream".
  joined.assign(streamTable.begin(), streamTable.end());
  const size_t rowsEnd = joined.find("\nendstream");
  joined.insert(rowsEnd, foreign);
  EXPECT_EQ(both(Text(joined), at), FormatEnd::kBroken);
  EXPECT_EQ(at, joined.find("2 0 obj"));
  // Joined inside its dictionary: the object at the pointer reads as no table, and the file
  // holds up to it.
  const size_t streamObject = joined.find("2 0 obj");
  joined.assign(streamTable.begin(), streamTable.end());
  joined.insert(joined.find("/Filter"), foreign);
  EXPECT_EQ(both(Text(joined), at), FormatEnd::kBroken);
  EXPECT_EQ(at, streamObject);
  // Joined before it: the pointer misses, and the stream found before the end names the place
  // it was written for.
  joined.assign(streamTable.begin(), streamTable.end());
  joined.insert(streamObject, foreign);
  EXPECT_EQ(both(Text(joined), at), FormatEnd::kBroken);
  EXPECT_EQ(at, streamObject);
  // A cross-reference stream is unpacked and its rows read as a table's entries; one packed in
  // a way not read here is judged by its place alone.
  EXPECT_EQ(both(PdfWithXrefStream(), at), FormatEnd::kCloses);
  EXPECT_EQ(both(PdfWithXrefStream(30), at), FormatEnd::kBroken);
  EXPECT_EQ(at, 30u);
  EXPECT_EQ(both(PdfWithXrefStream(30, "/LZWDecode"), at), FormatEnd::kCloses);
  // A writer that counted a line end more or less still names its objects.
  EXPECT_EQ(both(PdfWithXrefStream(11), at), FormatEnd::kCloses);
  EXPECT_EQ(both(PdfWithXrefStream(9, "/FlateDecode", false), at), FormatEnd::kBroken);
  EXPECT_EQ(at, streamObject);
}

// Movies whose index comes first cut in two with another file's cluster between the pieces,
// carved to the size their mdat header states: the sound-only M4A has no H.264 frames to walk,
// its AAC frames are read where the tables put them; the 3GP and the MOV break at their first
// sample behind the cut, whichever track it belongs to.
// One box inside a whole movie's moov stated 8 bytes long or short, or one table entry read
// wrong: its index does not read or its samples do not all hold, but its boxes are where they
// were written and the samples hold again behind a misplaced chunk, so the movie is broken
// without a place where other bytes start. Only a moov whose own size runs over bytes that are
// not its boxes, or samples that never hold again, say where it breaks.
TEST(FormatEnd, AMovieWithOneInnerSizeOrEntryWrongBreaksWithoutACut) {
  const Bytes mov = Sample("carvesamples/qt_moovfirst.mov"), mp4 = Sample("carvesamples/qt_moovlast.mp4");
  const std::string movText(mov.begin(), mov.end()), mp4Text(mp4.begin(), mp4.end());
  auto sizeAt = [](const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  // The size of the n-th box of that type inside the moov changed by delta.
  auto resized = [&](const Bytes& b, const char* type, int delta, int n = 1) {
    const std::string text(b.begin(), b.end());
    size_t at = text.find("moov");
    for (int i = 0; i < n; ++i) at = text.find(type, at + 1);
    return With(b, at - 4, {uint8_t((sizeAt(b, at - 4) + delta) >> 24), uint8_t((sizeAt(b, at - 4) + delta) >> 16),
                            uint8_t((sizeAt(b, at - 4) + delta) >> 8), uint8_t(sizeAt(b, at - 4) + delta)});
  };
  // The n-th chunk offset of the last track (the video, of several chunks) moved by a cluster.
  auto chunkMoved = [&](const Bytes& b, uint32_t n) {
    const size_t at = std::string(b.begin(), b.end()).rfind("stco") + 12 + 4 * n;
    const uint32_t v = sizeAt(b, at) + 4096;
    return With(b, at, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  };
  const uint64_t mp4Moov = mp4Text.find("moov") - 4, kNoCut = UINT64_MAX;
  struct Case {
    const char* what;
    Bytes bytes;
    uint64_t breakAt;
  };
  const Case cases[] = {
      {"a track header 8 short", resized(mov, "tkhd", -8), kNoCut},
      {"the second track's media box 8 short", resized(mov, "mdia", -8, 2), kNoCut},
      {"a sample table 8 long", resized(mov, "stbl", 8), kNoCut},
      {"an edit list box 8 short", resized(mov, "edts", -8), kNoCut},
      {"the moov's last box, its user data, 8 short", resized(mov, "udta", -8), kNoCut},
      {"the user data closing a moov-last MP4 8 long", resized(mp4, "udta", 8), kNoCut},
      {"the movie header of a moov-last MP4 8 short", resized(mp4, "mvhd", -8), kNoCut},
      {"a video chunk a cluster off, the chunks behind it in place", chunkMoved(mov, 1), kNoCut},
      // The moov of a moov-last MP4 stating 8 bytes more, over bytes of another file.
      {"a moov-last MP4's moov 8 long", Plus(resized(mp4, "moov", 8, 0), Text("\x89PNG\r\n\x1a\n")), mp4Moov},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t at = 0;
    EXPECT_EQ(CheckFormatEndInMemory(c.bytes, &at), FormatEnd::kBroken);
    EXPECT_EQ(at, c.breakAt);
  }
}

TEST(FormatEnd, MoviesCutBeforeTheirSoundBreakAtTheCut) {
  for (const char* name : {"carvesamples/qt_moovfirst.m4a", "carvesamples/qt_moovfirst.3gp",
                           "carvesamples/qt_moovfirst.mov"}) {
    SCOPED_TRACE(name);
    const Bytes whole = Sample(name);
    ASSERT_GT(whole.size(), 4096u);
    uint64_t at = 0;
    EXPECT_EQ(CheckFormatEndInMemory(whole, &at), FormatEnd::kCloses);
    // Cuts with samples behind them (the inside of a movie's last frame has nothing to check).
    for (size_t cut = 2048; cut + std::min<size_t>(whole.size() / 4, 20000) < whole.size(); cut += 1536) {
      SCOPED_TRACE(cut);
      Bytes joined(whole.begin(), whole.begin() + long(cut));
      for (size_t i = 0; i < 4096; ++i) joined.push_back(uint8_t((i + cut) * 2654435761u >> 13));
      joined.insert(joined.end(), whole.begin() + long(cut), whole.end());
      joined.resize(whole.size());
      EXPECT_EQ(CheckFormatEndInMemory(joined, &at), FormatEnd::kBroken);
      EXPECT_LT(at, whole.size());
    }
  }
}

TEST(FormatEnd, AReadThatFailsPartWayClosesNothing) {
  const Bytes jpeg = Sample("carvesamples/photo_exif.jpg"), mp4 = Sample("carvesamples/qt_moovlast.mp4");
  EXPECT_EQ(Judge(jpeg, 6000), FormatEnd::kBroken);
  EXPECT_EQ(Judge(mp4, 150000), FormatEnd::kBroken);
  EXPECT_EQ(Judge(jpeg, 0), FormatEnd::kUnknown);
}

// A picture on a device in two runs, as a fragmented file's clusters lie: read in its order it
// closes; read in the other order, or through runs shorter than its size, it does not.
TEST(FormatEnd, ThroughRunsOnADevice) {
  LoadCoreTestSettings();
  const Bytes jpeg = Sample("carvesamples/photo_exif.jpg");
  const size_t half = 16 * 512;
  ASSERT_GT(jpeg.size(), half);
  Bytes image(96 * 512, 0xEE);
  std::copy(jpeg.begin(), jpeg.begin() + long(half), image.begin() + 64 * 512);    // first piece at 64
  std::copy(jpeg.begin() + long(half), jpeg.end(), image.begin() + 8 * 512);       // the rest at 8
  const std::string path = (fs::temp_directory_path() / ("kestrel_formatend_" + std::to_string(getpid()))).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
  DiskReader reader;
  ASSERT_TRUE(OpenDeviceByPath(CString(std::u16string(path.begin(), path.end()).c_str()), reader, 1));
  const uint64_t rest = (jpeg.size() - half + 511) / 512;
  const DataExtent first{0, 0, 64, 16}, second{0, 0, 8, rest};
  EXPECT_EQ(CheckExtentsFormatEnd(reader, {first, second}, jpeg.size()), FormatEnd::kCloses);
  // Read from its second piece on, the file starts as no picture does.
  EXPECT_EQ(CheckExtentsFormatEnd(reader, {second, first}, jpeg.size()), FormatEnd::kUnknown);
  // Its rest taken from other sectors, from too few, or from sectors past the device's end.
  EXPECT_EQ(CheckExtentsFormatEnd(reader, {first, DataExtent{0, 0, 40, rest}}, jpeg.size()), FormatEnd::kBroken);
  EXPECT_EQ(CheckExtentsFormatEnd(reader, {first, DataExtent{0, 0, 8, rest - 1}}, jpeg.size()), FormatEnd::kBroken);
  EXPECT_EQ(CheckExtentsFormatEnd(reader, {first, DataExtent{0, 0, 90, rest}}, jpeg.size()), FormatEnd::kBroken);
  EXPECT_EQ(CheckExtentsFormatEnd(reader, {}, jpeg.size()), FormatEnd::kBroken);
  // Its name says JPEG: the second piece's first sector is no JPEG's start, the first's is.
  EXPECT_TRUE(ExtentsHeadDeniesName(reader, {second, first}, jpeg.size(), u"IMG_0001.JPG"));
  EXPECT_FALSE(ExtentsHeadDeniesName(reader, {first, second}, jpeg.size(), u"IMG_0001.JPG"));
  EXPECT_FALSE(ExtentsHeadDeniesName(reader, {second, first}, jpeg.size(), u"notes.txt"));
  EXPECT_FALSE(ExtentsHeadDeniesName(reader, {DataExtent{0, 0, 200, 1}}, jpeg.size(), u"IMG_0001.JPG"));
  reader.Close();
  fs::remove(path);
}

// Names whose format always begins with the same bytes, against the bytes a file begins with.
TEST(FormatEnd, AHeadTheNameDenies) {
  const Bytes text = Text("Notes of the day, written in the evening.");
  const Bytes png = Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  const Bytes zip = Text("PK\x03\x04\x14\x00\x00\x00"), empty = Text("PK\x05\x06\x00\x00\x00\x00");
  struct Case {
    const char16_t* name;
    const Bytes* head;
    bool denies;
  };
  const Bytes jpeg = Jpeg();
  const Case cases[] = {
      {u"IMG_0001.JPG", &jpeg, false}, {u"photo.jpeg", &jpeg, false}, {u"IMG_0001.JPG", &text, true},
      {u"Shot.Jpe", &png, true},       {u"a.png", &png, false},       {u"a.png", &jpeg, true},
      {u"report.docx", &zip, false},   {u"empty.zip", &empty, false}, {u"report.xlsx", &text, true},
      {u"notes.txt", &jpeg, false},    {u"raw.bin", &text, false},    {u"photo.jpg.bak", &text, false},
      {u"JPG", &text, false},          {u"clip.mp4", &text, false},   {u"a.jpgx", &text, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    EXPECT_EQ(HeadDeniesName(c.name, c.head->data(), c.head->size()), c.denies);
  }
  // Fewer than 8 bytes say nothing.
  EXPECT_FALSE(HeadDeniesName(u"a.jpg", text.data(), 7));
}

}  // namespace
