// The formats closed by an end marker (JPEG, PNG, GIF, PDF, Ogg) or whose units state where they
// end (songs with an info frame, camcorder clips in aligned units, Photoshop documents): real
// files made by their tools end there with foreign bytes behind them, also when decided only once the next block
// came; files cut or overwritten are never taken as ended over bytes that break the format; and
// the edges of each walk on small built files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "deepscan/fileend.h"
#include "deepscan/tests/carvedetails.h"
#include "tests/fixtures/shellrun.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kBlockSectors = 16384;
constexpr uint64_t kBlockBytes = kBlockSectors * 512;

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Foreign data: pseudo-random bytes, the same on every run.
Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (uint8_t& x : b) {
    seed = seed * 1103515245u + 12345u;
    x = uint8_t(seed >> 16);
  }
  return b;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The bytes at the start of a block at LBA 0x10000, noise behind them up to the block's end.
Found InBlock(int32_t type, const Bytes& bytes) {
  Bytes buffer = Concat(bytes, Noise(kBlockBytes - bytes.size(), 99));
  CarveCandidate c;
  c.typeId = type;
  c.startLba = 0x10000;
  return Take(c, DetectFileEnd(c, 0x10000, buffer.data(), buffer.size()));
}

// The bytes starting in the last sector of a block, noise around them: the first look asks for
// the next block, the retry over both decides.
Found AcrossBlocks(int32_t type, const Bytes& bytes) {
  Bytes two = Noise(2 * kBlockBytes, 7);
  std::memcpy(two.data() + kBlockBytes - 512, bytes.data(), std::min<size_t>(bytes.size(), kBlockBytes + 512));
  CarveCandidate c;
  c.typeId = type;
  c.startLba = 3 * kBlockSectors - 1;
  EXPECT_EQ(DetectFileEnd(c, 2 * kBlockSectors, two.data(), kBlockBytes), kEndNeedsMore);
  return Take(c, DetectFileEnd(c, 2 * kBlockSectors, two.data(), two.size()));
}

// The bytes alone, the input ending a few sectors behind them.
Found AtInputEnd(int32_t type, const Bytes& bytes) {
  Bytes buffer = Concat(bytes, Noise((bytes.size() + 511) / 512 * 512 + 2048 - bytes.size(), 5));
  CarveCandidate c;
  c.typeId = type;
  c.startLba = 4000;
  int32_t r = DetectFileEnd(c, 4000, buffer.data(), buffer.size());
  if (r == kEndNeedsMore) r = DetectFileEndAtInputEnd(c, 4000, buffer.data(), buffer.size(), 4000 + buffer.size() / 512);
  return Take(c, r);
}

struct RealFile {
  const char* name;
  int32_t type;
  std::string command;  // writes the file to the path that follows it; @ stands for the folder
};

// Pictures as imagemagick writes them and documents as img2pdf and qpdf write them, made once
// per test binary run. The times these tools write and the IDs they draw are fixed, so the files
// are the same in every run (img2pdf's own writer: through pikepdf, where that is installed, it
// draws its document ID).
const std::vector<std::pair<RealFile, Bytes>>& RealFiles() {
  static const std::vector<std::pair<RealFile, Bytes>> files = [] {
    const std::string when = "2020-01-02T03:04:05";
    const std::string pngDates = " -set date:create " + when + "+00:00 -set date:modify " + when + "+00:00 ";
    const std::string img2pdf = "img2pdf --engine internal --creationdate " + when + " --moddate " + when + " ";
    // A folder of this process's own: ctest runs the tests of this program side by side, and
    // one process must not read a file another is still writing.
    const std::string dir = std::string(KESTREL_FIXTURE_DIR) + "/carve_trailer/" + std::to_string(getpid());
    std::system(("mkdir -p '" + dir + "'").c_str());
    const RealFile list[] = {
        {"plasma.png", 44, "convert -size 300x200 -seed 3 plasma:red-blue" + pngDates},
        // Noise does not compress: the picture data runs over several IDAT chunks. On more than
        // one thread the noise differs from run to run.
        {"noise.png", 44, "convert -limit thread 1 -size 400x300 -seed 4 xc: +noise Random" + pngDates},
        {"plasma.gif", 45, "convert -size 200x150 -seed 5 plasma:green-yellow"},
        {"anim.gif", 45, "convert -delay 20 -size 120x90 -seed 6 plasma: -seed 7 plasma: -loop 0"},
        {"photo.pdf", 40, "convert -size 200x150 -seed 8 plasma:orange-navy @/src.jpg && " + img2pdf + "@/src.jpg -o"},
        // A linearized file carries an end line after its first page's section as well.
        {"linear.pdf", 40, "convert -size 300x200 -seed 12 plasma:red-navy" + pngDates + "@/src2.png && " + img2pdf +
                           "@/src2.png -o @/plain2.pdf && qpdf --deterministic-id --linearize @/plain2.pdf"},
        // Objects packed in object streams, indexed by a cross-reference stream.
        {"objstm.pdf", 40, "convert -size 240x180 -seed 13 plasma:green-navy @/src3.jpg && " + img2pdf +
                           "@/src3.jpg -o @/plain3.pdf && qpdf --deterministic-id --object-streams=generate @/plain3.pdf"},
        {"baseline.jpg", 46, "convert -size 320x240 -seed 9 plasma:white-black -quality 90"},
        {"progressive.jpg", 46, "convert -size 320x240 -seed 10 plasma:navy-white -interlace Plane -quality 85"},
        // Ogg streams as ffmpeg writes them: one sound stream, and a film with sound (two).
        // Without -bitexact the muxer draws each stream's serial number.
        {"tone.ogg", 55,
         kFfmpeg + std::string("-f lavfi -i sine=frequency=500:duration=3 -c:a libvorbis -f ogg -bitexact") +
             kFfmpegOneThread},
        {"film.ogg", 55, kFfmpeg + std::string("-f lavfi -i testsrc=size=160x120:rate=10:duration=2 -f lavfi "
                                               "-i sine=duration=2 -c:v libtheora -c:a libopus -f ogg -bitexact") +
                             kFfmpegOneThread},
        // Songs as encoders write them: an info frame first that counts the frames' bytes, at a
        // constant and at a variable bitrate, with and without an ID3v1 tag behind the frames.
        {"cbr.mp3", 54, kFfmpeg + std::string("-f lavfi -i anoisesrc=d=4:c=pink:a=0.2:seed=1 -c:a libmp3lame -b:a 128k "
                                              "-metadata title=Noise -write_id3v1 1 -f mp3") + kFfmpegOneThread},
        {"vbr.mp3", 54, kFfmpeg + std::string("-f lavfi -i anoisesrc=d=4:c=brown:a=0.3:seed=2 -c:a libmp3lame -q:a 4 "
                                              "-metadata artist=Brook -f mp3") + kFfmpegOneThread},
        // A camcorder-style clip: 192-byte packets in aligned units of 32.
        {"clip.mts", 88, kFfmpeg + std::string("-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi "
                                               "-i sine=duration=2 -c:v mpeg2video -b:v 400k -c:a mp2 -f mpegts "
                                               "-mpegts_m2ts_mode 1") + kFfmpegOneThread},
    };
    std::vector<std::pair<RealFile, Bytes>> out;
    for (const RealFile& f : list) {
      const std::string path = dir + "/" + f.name;
      std::string command = f.command;
      for (size_t at; (at = command.find('@')) != std::string::npos;) command.replace(at, 1, "'" + dir + "'");
      EXPECT_EQ(std::system((command + " '" + path + "'").c_str()), 0) << f.name;
      out.push_back({f, ReadFile(path)});
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    // A camera photo whose Exif block holds a thumbnail with its own end marker.
    out.push_back({{"photo_exif.jpg", 46, ""}, ReadFile(std::string(KESTREL_CARVE_SAMPLES) + "/photo_exif.jpg")});
    return out;
  }();
  return files;
}

TEST(TrailerEnds, RealFilesEndAtTheirMarker) {
  for (const auto& [f, bytes] : RealFiles()) {
    SCOPED_TRACE(f.name);
    ASSERT_GT(bytes.size(), 100u);
    const Found whole = InBlock(f.type, bytes);
    EXPECT_EQ(whole.status, kEndKnown);
    EXPECT_EQ(whole.size, bytes.size());
    const Found across = AcrossBlocks(f.type, bytes);
    EXPECT_EQ(across.status, kEndKnown);
    EXPECT_EQ(across.size, bytes.size());
  }
}

// A file whose second half was overwritten (noise holding the format's end marker), and a
// fragment followed by the second half of another file of its type: never ended over the
// bytes that are not its own.
TEST(TrailerEnds, CutFilesAreNeverEndFound) {
  const auto& files = RealFiles();
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [f, bytes] = files[i];
    SCOPED_TRACE(f.name);
    // A clip cut where an aligned unit ends cannot be told from one that ends there: its cut
    // falls inside a unit, as two in three cuts at 4 KiB cluster boundaries do.
    const size_t cut = bytes.size() / 2 + (f.type == 88 ? 4096 : 0);
    const Bytes head(bytes.begin(), bytes.begin() + long(cut));
    Bytes noise = Noise(0x100000, uint32_t(i + 11));
    // The end markers of the picture formats, some way into the noise. (A document's end line
    // in foreign data cannot be told from its own.)
    const Bytes markers = {0xFF, 0xD9, 0x00, 0x3B, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    for (size_t at : {3000u, 20000u, 200000u}) std::memcpy(noise.data() + at, markers.data(), markers.size());
    const Found overwritten = AtInputEnd(f.type, Concat(head, noise));
    EXPECT_NE(overwritten.status, kEndKnown) << overwritten.size << " of " << bytes.size();
    // A damaged file keeps the bytes before the break: a JPEG's scan breaks within a few
    // hundred bytes of noise, an Ogg stream at the page the cut lies in, a song at the frame
    // and a clip at the packet the cut lies in, a PNG at the end of the chunk that failed its
    // CRC; a GIF's chain of data blocks may run on into the noise for a while.
    if (f.type == 46 || f.type == 55 || f.type == 54 || f.type == 88) {
      EXPECT_EQ(overwritten.status, kEndNotDetected);
      EXPECT_GT(overwritten.size, 0u);
      EXPECT_LE(overwritten.size, cut + 2000);
    } else if (f.type == 44) {
      EXPECT_EQ(overwritten.status, kEndNotDetected);
      EXPECT_GE(overwritten.size, cut);
      EXPECT_LE(overwritten.size, bytes.size());
    }
    // A document in two pieces with other bytes between: its own end line and tables lie
    // behind them, but its objects from the cut on are not where its tables put them.
    if (f.type == 40) {
      std::string text;
      while (text.size() < 12288) text += "minutes of the meeting, item " + std::to_string(text.size()) + "\n";
      const Bytes rest(bytes.begin() + long(cut), bytes.end());
      const Found joined = AtInputEnd(f.type, Concat(Concat(head, Bytes(text.begin(), text.end())), rest));
      EXPECT_EQ(joined.status, kEndNotDetected);
      EXPECT_LT(joined.size, bytes.size());
    }
    // Another file's second half: the picture formats of other tools' files break at once.
    if (f.type == 44) {
      const Bytes& other = files[i == 0 ? 1 : 0].second;
      const Found spliced = AtInputEnd(f.type, Concat(head, Bytes(other.begin() + long(other.size() / 2), other.end())));
      EXPECT_NE(spliced.status, kEndKnown);
    }
    // Another photo's coded data from a sector in its second half up to its end marker pass the
    // walk over the markers, but do not decode as this picture's: a damaged file that keeps
    // this one's first half, up to the sector where decoding failed (in a progressive scan,
    // whose codes skip over runs of blocks, that may be the last).
    if (f.type == 46) {
      for (const auto& [g, other] : files) {
        if (g.type != 46 || g.name == f.name) continue;
        SCOPED_TRACE(std::string("followed by ") + g.name);
        const size_t from = other.size() / 2 / 512 * 512;
        const Bytes joined = Concat(head, Bytes(other.begin() + long(from), other.end()));
        const Found spliced = AtInputEnd(f.type, joined);
        EXPECT_EQ(spliced.status, kEndNotDetected);
        EXPECT_GE(spliced.size + 2048, cut);
        EXPECT_LT(spliced.size, joined.size());
      }
    }
  }
}

// ---------------------------------------------------------------- JPEG scans

void Append(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }
Bytes Segment(uint8_t marker, const Bytes& payload) {
  Bytes s{0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}
// Entropy-coded bytes without FF.
Bytes ScanBytes(size_t n, uint32_t seed) {
  Bytes b = Noise(n, seed);
  for (uint8_t& x : b)
    if (x == 0xFF) x = 0xFE;
  return b;
}

TEST(TrailerEnds, JpegScanWalk) {
  Bytes head{0xFF, 0xD8};
  const Bytes app0 = Segment(0xE0, Bytes(14, 0x11));
  const Bytes dqt = Segment(0xDB, Bytes(65, 0x05));
  const Bytes sos1 = Segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  const Bytes sos3 = Segment(0xDA, {0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  const Bytes dht = Segment(0xC4, Bytes(30, 0x01));
  head.insert(head.end(), app0.begin(), app0.end());
  head.insert(head.end(), dqt.begin(), dqt.end());
  auto jpeg = [&](std::initializer_list<Bytes> parts) {
    Bytes j = head;
    for (const Bytes& p : parts) j.insert(j.end(), p.begin(), p.end());
    return j;
  };
  const Bytes data = ScanBytes(700, 1), more = ScanBytes(900, 2);
  const Bytes eoi{0xFF, 0xD9};
  auto marker = [](std::initializer_list<uint8_t> v) { return Bytes(v); };
  struct Case {
    const char* what;
    Bytes file;
    int32_t status;
    uint64_t size;  // for a damaged file: where the walk broke
  };
  const Bytes plain = jpeg({sos1, data, eoi});
  const Bytes restarts = jpeg({sos1, data, marker({0xFF, 0xD0}), more, marker({0xFF, 0xD1}), data,
                               marker({0xFF, 0x00}), more, eoi});
  const Bytes fill = jpeg({sos1, data, marker({0xFF, 0xFF, 0xFF, 0xD0}), more, eoi});
  const Bytes progressive = jpeg({sos3, data, dht, sos1, more, Segment(0xFE, Bytes(20, 'c')), sos1, data, eoi});
  const Bytes restartAgain = jpeg({sos1, data, marker({0xFF, 0xD0}), more, sos1, data, marker({0xFF, 0xD0}), eoi});
  const size_t brokenAt = head.size() + sos1.size() + data.size();
  const Case cases[] = {
      {"plain", plain, kEndKnown, plain.size()},
      {"restart markers in turn, a stuffed byte", restarts, kEndKnown, restarts.size()},
      {"fill bytes before a marker", fill, kEndKnown, fill.size()},
      {"scans with tables and a comment between them", progressive, kEndKnown, progressive.size()},
      {"a new scan counts restarts from 0", restartAgain, kEndKnown, restartAgain.size()},
      {"a restart marker out of turn", jpeg({sos1, data, marker({0xFF, 0xD3}), more, eoi}), kEndNotDetected, brokenAt},
      {"a marker no scan holds", jpeg({sos1, data, marker({0xFF, 0xC8}), more, eoi}), kEndNotDetected, brokenAt},
      {"a second start of image", jpeg({sos1, data, marker({0xFF, 0xD8}), more, eoi}), kEndNotDetected, brokenAt},
      {"a start of scan of a wrong length", jpeg({sos1, data, Segment(0xDA, {0x02, 1, 0, 0, 0x3F, 0}), more, eoi}),
       kEndNotDetected, brokenAt},
      {"fill bytes before a stuffed byte", jpeg({sos1, data, marker({0xFF, 0xFF, 0x00}), more, eoi}), kEndNotDetected,
       brokenAt},
      {"coded data behind a table segment", jpeg({sos1, data, dht, more, eoi}), kEndNotDetected, brokenAt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Found f = InBlock(46, k.file);
    EXPECT_EQ(f.status, k.status);
    EXPECT_EQ(f.size, k.size);
  }
}

// ---------------------------------------------------------------- PNG and GIF

uint32_t Crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}
void Be32(Bytes& b, uint32_t v) { Append(b, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
Bytes Chunk(const char* type, const Bytes& data) {
  Bytes c;
  Be32(c, uint32_t(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  c.insert(c.end(), body.begin(), body.end());
  Be32(c, Crc(body.data(), body.size()));
  return c;
}

TEST(TrailerEnds, PngChunkWalk) {
  const Bytes sig{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const Bytes ihdr = Chunk("IHDR", {0, 0, 0, 16, 0, 0, 0, 16, 8, 2, 0, 0, 0});
  // A chunk of more than one slice of the CRC check.
  const Bytes idat = Chunk("IDAT", Noise(0x180000, 3));
  const Bytes text = Chunk("tEXt", {'a', 0, 'b'});
  const Bytes iend = Chunk("IEND", {});
  auto png = [&](std::initializer_list<Bytes> parts) {
    Bytes p = sig;
    for (const Bytes& x : parts) p.insert(p.end(), x.begin(), x.end());
    return p;
  };
  Bytes badCrc = png({ihdr, text, idat, iend});
  badCrc[sig.size() + ihdr.size() + text.size() + 100] ^= 1;
  Bytes badType = png({ihdr, text, idat, iend});
  badType[sig.size() + ihdr.size() + 5] = '#';
  struct Case {
    const char* what;
    Bytes file;
    int32_t status;
    uint64_t size;
  } cases[] = {
      {"chunks up to IEND", png({ihdr, text, idat, iend}), kEndKnown, sig.size() + ihdr.size() + text.size() + idat.size() + iend.size()},
      {"a CRC that does not match", badCrc, kEndNotDetected, sig.size() + ihdr.size() + text.size() + idat.size() - 4},
      {"a chunk type of other bytes", badType, kEndNotDetected, sig.size() + ihdr.size()},
      {"no header chunk first", png({text, ihdr, iend}), kEndNotValid, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Found f = AtInputEnd(44, k.file);
    EXPECT_EQ(f.status, k.status);
    EXPECT_EQ(f.size, k.size);
  }
}

TEST(TrailerEnds, GifBlockWalk) {
  // Header, a screen of 16×16 with a global table of 4 colours.
  Bytes head{'G', 'I', 'F', '8', '9', 'a', 16, 0, 16, 0, 0x81, 0, 0};
  head.resize(head.size() + 12, 0x40);
  const Bytes gce{0x21, 0xF9, 4, 0, 10, 0, 0, 0};
  const Bytes image{0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0x80, 1, 2, 3, 4, 5, 6, 2, 3, 9, 9, 9, 2, 7, 7, 0};
  auto gif = [&](std::initializer_list<Bytes> parts) {
    Bytes g = head;
    for (const Bytes& x : parts) g.insert(g.end(), x.begin(), x.end());
    return g;
  };
  const Bytes trailer{0x3B};
  const Bytes good = gif({gce, image, gce, image, trailer});
  struct Case {
    const char* what;
    Bytes file;
    int32_t status;
    uint64_t size;
  } cases[] = {
      {"frames up to the trailer", good, kEndKnown, good.size()},
      {"a block of no known kind", gif({gce, image, {0x77}, trailer}), kEndNotDetected, head.size() + gce.size() + image.size()},
      {"an extension of no known label", gif({image, {0x21, 0x33, 1, 0, 0}, trailer}), kEndNotDetected, head.size() + image.size()},
      {"a code size outside 2-8", gif({{0x2C, 0, 0, 0, 0, 16, 0, 16, 0, 0, 12, 1, 0, 0}, trailer}), kEndNotDetected,
       head.size() + 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Found f = AtInputEnd(45, k.file);
    EXPECT_EQ(f.status, k.status);
    EXPECT_EQ(f.size, k.size);
  }
}

// ---------------------------------------------------------------- PDF

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A PDF of two objects whose table names both, as writers make it, up to its "startxref" line
// (its "%%EOF" is added by each case); pad blank bytes lie between the objects.
std::string PdfBody(size_t pad = 0) {
  std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n" + std::string(pad, ' ') + "\n";
  char entries[64];
  std::snprintf(entries, sizeof entries, "0000000009 00000 n \n%010zu 00000 n \n", s.size());
  s += "2 0 obj\n<< /Type /Pages /Count 0 >>\nendobj\n";
  const size_t xref = s.size();
  s += "xref\n0 3\n0000000000 65535 f \n" + std::string(entries) + "trailer\n<< /Root 1 0 R /Size 3 >>\nstartxref\n" +
       std::to_string(xref) + "\n";
  return s;
}

// An update appended behind before: object 3 and a table naming it, its trailer pointing back
// to the table before it.
std::string PdfUpdate(const std::string& before) {
  const size_t prev = before.rfind("\nxref\n") + 1;
  std::string u = "3 0 obj\n<< /Title (update) >>\nendobj\n";
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", before.size());
  const size_t xref = before.size() + u.size();
  return u + "xref\n3 1\n" + entry + "trailer\n<< /Size 4 /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF";
}

TEST(TrailerEnds, PdfEndsAtItsLastEofLine) {
  const std::string body = PdfBody();
  const std::string first = body + "%%EOF\n";
  const std::string update = PdfUpdate(first);
  struct Case {
    const char* what;
    Bytes file;
    int32_t status;
    uint64_t size;
  };
  Bytes beforeFile = Text(body);
  beforeFile.resize(1024, ' ');
  // The next sector holds a JPEG's start; an end marker behind it is not this file's.
  Append(beforeFile, {0xFF, 0xD8, 0xFF, 0xE0});
  beforeFile.resize(1536, 0x20);
  const Bytes tail = Text("%%EOF\n");
  beforeFile.insert(beforeFile.end(), tail.begin(), tail.end());
  const Case cases[] = {
      {"one end with CR LF", Text(body + "%%EOF\r\n"), kEndKnown, body.size() + 7},
      {"one end with LF, blanks behind", Text(body + "%%EOF\n\n\n  "), kEndKnown, body.size() + 6},
      {"an update appended", Text(first + update + "\n"), kEndKnown, first.size() + update.size() + 1},
      {"a cross-reference section behind the end", Text(body + "%%EOF\r\nxref\n0 1\n%%EOF\r"), kEndKnown,
       body.size() + 7 + 9 + 6},
      {"an end marker in foreign data behind", Text(body + "%%EOF\nnot pdf %%EOF\n"), kEndKnown, body.size() + 6},
      // Damaged: kept as the bytes before the other file.
      {"no end before the next file", beforeFile, kEndNotDetected, 1024},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Found f = AtInputEnd(40, k.file);
    EXPECT_EQ(f.status, k.status);
    EXPECT_EQ(f.size, k.size);
  }
  // An end line that reaches past the block: decided with the next one.
  size_t pad = kBlockBytes - 3 - PdfBody().size();
  while (PdfBody(pad).size() > kBlockBytes - 3) --pad;
  Bytes edge = Text(PdfBody(pad));
  ASSERT_EQ(edge.size(), kBlockBytes - 3);
  const Bytes eof = Text("%%EOF\r\n");
  edge.insert(edge.end(), eof.begin(), eof.end());
  Bytes two = Noise(3 * kBlockBytes, 8);
  std::memcpy(two.data(), edge.data(), edge.size());
  CarveCandidate c;
  c.typeId = 40;
  c.startLba = 0x20000;
  ASSERT_EQ(DetectFileEnd(c, 0x20000, two.data(), kBlockBytes), kEndNeedsMore);
  const Found f = Take(c, DetectFileEnd(c, 0x20000, two.data(), two.size()));
  EXPECT_EQ(f.status, kEndKnown);
  EXPECT_EQ(f.size, edge.size());
}

// A PDF whose "%%EOF" is its own but whose objects are not where its tables put them (a file
// cut in two with other bytes between its pieces, or its middle lost) is damaged: kept as the
// bytes before the first object that is not in its place, or up to its end line when no table
// says where it breaks.
TEST(TrailerEnds, PdfWhoseObjectsAreNotWhereItsTablesSayIsNotEnded) {
  const std::string whole = PdfBody(3000) + "%%EOF\n";
  const size_t second = whole.find("2 0 obj"), cut = 2048;
  std::string lorem;
  while (lorem.size() < 4096) lorem += "lorem ipsum dolor sit amet ";
  lorem.resize(4096);
  const std::string joined = whole.substr(0, cut) + lorem + whole.substr(cut);
  const std::string lost = whole.substr(0, cut) + whole.substr(cut + 1024);
  const std::string first = PdfBody() + "%%EOF\n";
  // The update's table written for an object 26 bytes further on.
  const std::string moved = first + PdfUpdate(first + "% a line that is not here\n") + "\n";
  const std::string updated = first + PdfUpdate(first) + "\n";
  // The digits of the number behind key (the last "startxref", or the first "/Prev") read as
  // zeros, as a bad read or a stray write leaves them.
  auto zeroed = [](std::string s, const char* key, bool last) {
    size_t at = (last ? s.rfind(key) : s.find(key)) + std::strlen(key);
    while (s[at] == ' ' || s[at] == '\n') ++at;
    for (; std::isdigit(static_cast<unsigned char>(s[at])); ++at) s[at] = '0';
    return s;
  };
  struct Case {
    const char* what;
    Bytes file;
    int32_t status;
    uint64_t size;
  };
  const Case cases[] = {
      {"the whole file", Text(whole), kEndKnown, whole.size()},
      {"other bytes between its pieces", Text(joined), kEndNotDetected, second},
      // Its table names places past the bytes there are: no place in them is known to break,
      // and it is kept to its end line, damaged.
      {"a piece of its middle missing", Text(lost), kEndNotDetected, lost.size()},
      {"an update whose object is not where its table says", Text(moved), kEndNotDetected, first.size() + 26},
      {"a pointer that misses its table and no table", Text("%PDF-1.4\n1 0 obj\n<<>>\nendobj\nstartxref\n12\n%%EOF\n"),
       kEndNotDetected, 48},
      // Tables that cannot be followed: never ended, and never sized up to whatever follows.
      {"its pointer's digits zeroed", Text(zeroed(whole, "startxref", true)), kEndNotDetected, whole.size()},
      {"its pointer's digits zeroed, other bytes between its pieces", Text(zeroed(joined, "startxref", true)),
       kEndNotDetected, second},
      {"an update whose /Prev digits are zeroed", Text(zeroed(updated, "/Prev", false)), kEndNotDetected,
       updated.size()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Found f = AtInputEnd(40, k.file);
    EXPECT_EQ(f.status, k.status);
    EXPECT_EQ(f.size, k.size);
  }
}

// A PDF that keeps a JPEG byte for byte in a stream whose data begins at a sector start, as
// img2pdf writes pictures (the length in the stream's dictionary) and as other writers do (the
// length an object of its own); the picture's signature at that sector is no other file.
std::string PdfWithPicture(bool lengthObject) {
  std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const size_t pages = s.size();
  s += "2 0 obj\n<< /Type /Pages /Count 0 >>\nendobj\n";
  Bytes picture = {0xFF, 0xD8, 0xFF, 0xE0};
  const Bytes noise = Noise(3000, 31);
  picture.insert(picture.end(), noise.begin(), noise.end());
  Append(picture, {0xFF, 0xD9});
  const std::string length = lengthObject ? "4 0 R" : std::to_string(picture.size());
  std::string head = "3 0 obj\n<< /Type /XObject /Subtype /Image /Filter /DCTDecode /Length " + length + " >>\nstream\n";
  s += std::string(1024 - s.size() - head.size(), '\n');
  const size_t image = s.size();
  s += head + std::string(picture.begin(), picture.end()) + "\nendstream\nendobj\n";
  const size_t lengthAt = s.size();
  if (lengthObject) s += "4 0 obj\n" + std::to_string(picture.size()) + "\nendobj\n";
  const size_t xref = s.size();
  char entries[96];
  std::snprintf(entries, sizeof entries, "0000000009 00000 n \n%010zu 00000 n \n%010zu 00000 n \n", pages, image);
  s += "xref\n0 " + std::to_string(lengthObject ? 5 : 4) + "\n0000000000 65535 f \n" + entries;
  if (lengthObject) {
    std::snprintf(entries, sizeof entries, "%010zu 00000 n \n", lengthAt);
    s += entries;
  }
  return s + "trailer\n<< /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

TEST(TrailerEnds, PdfHoldingAPictureAtASectorStart) {
  for (const bool lengthObject : {false, true}) {
    SCOPED_TRACE(lengthObject ? "length in an object" : "length in the dictionary");
    const std::string whole = PdfWithPicture(lengthObject);
    ASSERT_EQ(whole.substr(1024, 3), "\xFF\xD8\xFF");
    Found f = AtInputEnd(40, Text(whole));
    EXPECT_EQ(f.status, kEndKnown);
    EXPECT_EQ(f.size, whole.size());
    f = InBlock(40, Text(whole));
    EXPECT_EQ(f.status, kEndKnown);
    EXPECT_EQ(f.size, whole.size());
    // Cut inside the picture, a photo's first cluster between the pieces: never ended.
    Bytes photo = {0xFF, 0xD8, 0xFF, 0xE1};
    const Bytes rest = Noise(4092, 32);
    photo.insert(photo.end(), rest.begin(), rest.end());
    const std::string cut = whole.substr(0, 2048) + std::string(photo.begin(), photo.end()) + whole.substr(2048);
    f = AtInputEnd(40, Text(cut));
    EXPECT_NE(f.status, kEndKnown);
    EXPECT_LT(f.size, whole.size());
  }
}

// Photoshop documents as imagemagick writes them: the three sections that state their lengths,
// then the merged picture, raw (16-bit samples) or packed in rows behind their byte counts.
TEST(StatedLengthEnds, PhotoshopDocuments) {
  const std::string dir = std::string(KESTREL_FIXTURE_DIR) + "/carve_psd/" + std::to_string(getpid());
  std::system(("mkdir -p '" + dir + "'").c_str());
  auto make = [&](const char* name, const std::string& options) {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(std::system(("convert -size 160x120 -seed 3 plasma: " + options + " '" + path + "'").c_str()), 0);
    return ReadFile(path);
  };
  const Bytes raw = make("raw.psd", "-depth 16 -compress None");
  const Bytes packed = make("packed.psd", "-alpha on -depth 8 -compress RLE");
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_GT(raw.size(), 160u * 120 * 6);
  ASSERT_GT(packed.size(), 1000u);
  for (const Bytes* f : {&raw, &packed}) {
    const Found whole = InBlock(47, *f);
    EXPECT_EQ(whole.status, kEndKnown);
    EXPECT_EQ(whole.size, f->size());
    const Found across = AcrossBlocks(47, *f);
    EXPECT_EQ(across.status, kEndKnown);
    EXPECT_EQ(across.size, f->size());
  }
  // Where the packed picture's method and count table lie: behind the header and the three
  // sections.
  size_t method = 26;
  for (int i = 0; i < 3; ++i)
    method += 4 + (size_t(packed[method]) << 24 | size_t(packed[method + 1]) << 16 | size_t(packed[method + 2]) << 8 |
                   packed[method + 3]);
  ASSERT_EQ(packed[method + 1], 1);  // run-length rows
  Bytes zipped = packed;
  zipped[method + 1] = 2;
  // Noise from the middle of the count table on: the table breaks, and nothing states the end.
  Bytes overwritten(packed.begin(), packed.begin() + long(method + 2 + 4 * 120));
  const Bytes noise = Noise(packed.size(), 21);
  overwritten.insert(overwritten.end(), noise.begin(), noise.end());
  Bytes large = raw;
  large[5] = 2;  // the large document format
  const struct {
    const char* what;
    const Bytes& file;
    int32_t status;
  } cases[] = {
      {"a picture packed with zip", zipped, kEndNotDetected},
      {"a count table overwritten", overwritten, kEndNotDetected},
      {"version 2", large, kEndNotValid},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const Found f = InBlock(47, k.file);
    EXPECT_EQ(f.status, k.status);
    EXPECT_EQ(f.size, 0u);
  }
}

}  // namespace
