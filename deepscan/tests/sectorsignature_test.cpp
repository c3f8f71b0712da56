#include "deepscan/sectorsignature.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "parsefilesystem/exfat/exfatsectorcheck.h"
#include "tests/fixtures/shellrun.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A sector whose first bytes are the given ones (written at an offset), the rest filler.
Bytes SectorWith(std::initializer_list<std::pair<size_t, std::string>> parts, uint8_t filler = 0x11) {
  Bytes s(512, filler);
  for (const auto& [off, text] : parts) std::memcpy(s.data() + off, text.data(), text.size());
  return s;
}
Bytes Head(const std::string& text, uint8_t filler = 0x11) { return SectorWith({{0, text}}, filler); }

uint32_t Match(const Bytes& s, uint64_t lba = 1000) {
  uint32_t type = 0;
  bool found = MatchSectorSignature(s.data(), type, lba);
  EXPECT_EQ(found, type != 234);
  return type;
}

std::string S(const char* p, size_t n) { return std::string(p, n); }

// Every row of the table and its near misses, each a sector built by hand.
TEST(SectorSignature, EveryRowAndItsNearMisses) {
  struct Case {
    const char* what;
    Bytes sector;
    uint32_t type;
  };
  const Case cases[] = {
      {"OLE", Head(S("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), 36},
      {"Jet DB", SectorWith({{0, S("\x00\x01\x00\x00", 4)}, {4, "Standard Jet DB"}}), 77},
      {"ACE DB", SectorWith({{0, S("\x00\x01\x00\x00", 4)}, {4, "Standard ACE DB"}}), 78},
      {"ACE misspelt", SectorWith({{0, S("\x00\x01\x00\x00", 4)}, {4, "Standard ACE Dx"}}), 234},
      {"CHM", SectorWith({{0, "ITSF"}, {8, "\x60"}}), 39},
      {"CHM wrong version byte", SectorWith({{0, "ITSF"}, {8, "\x61"}}), 234},
      {"PDF 1.7", Head("%PDF-1.7\n"), 40},
      {"PDF 2.0", Head("%PDF-2.0\n"), 234},
      {"HLP", Head(S("\x3F\x5F\x03\x00", 4)), 41},
      {"HLP 2", Head(S("\x4C\x4E\x02\x00", 4)), 41},
      {"PUB", Head(S("\x01\xC3\x5B\x50", 4)), 42},
      {"MHT with BOM", Head("\xEF\xBB\xBFMIME-Version: 1.0"), 43},
      {"MHT", Head("MIME-Version: 1.0"), 43},
      {"MHT From", Head("From: someone"), 43},
      {"PNG", Head(S("\x89PNG\r\n\x1A\n", 8)), 44},
      {"GIF89a", Head("GIF89a"), 45},
      {"GIF87a", Head("GIF87a"), 45},
      {"GIF88a", Head("GIF88a"), 234},
      {"EBML", Head(S("\x1A\x45\xDF\xA3", 4)), 86},
      {"CAB", Head(S("MSCF\0\0\0\0", 8)), 84},
      {"CAB with a non-zero reserved word", Head(S("MSCF\0\0\0\1", 8)), 234},
      {"InstallShield CAB", Head("ISc("), 84},
      {"MCVL", Head("MCVL"), 145},
      {"RTF", Head("{\\rtf1\\ansi"), 164},
      {"RTF after a BOM", Head("\xEF\xBB\xBF{\\rtf1"), 164},
      {"JPEG JFIF", Head(S("\xFF\xD8\xFF\xE0", 4)), 46},
      {"JPEG Exif", Head(S("\xFF\xD8\xFF\xE1", 4)), 46},
      {"JPEG DQT", Head(S("\xFF\xD8\xFF\xDB", 4)), 46},
      {"JPEG other markers", Head(S("\xFF\xD8\xFF\xEB", 4)), 46},
      {"JPEG EE", Head(S("\xFF\xD8\xFF\xEE", 4)), 46},
      {"JPEG FE", Head(S("\xFF\xD8\xFF\xFE", 4)), 46},
      {"JPEG C4", Head(S("\xFF\xD8\xFF\xC4", 4)), 46},
      {"JPEG E9", Head(S("\xFF\xD8\xFF\xE9", 4)), 46},
      {"JPEG unknown marker", Head(S("\xFF\xD8\xFF\xE2", 4)), 234},
      {"M2TS", SectorWith({{0, S("\x00\x11\x22\x33", 4)}, {4, S("\x47\x40\x00\x10", 4)}}), 88},
      {"M2TS wrong first byte", SectorWith({{0, S("\x02\x11\x22\x33", 4)}, {4, S("\x47\x40\x00\x10", 4)}}), 234},
      {"M2T", Head(S("\x47\x48\x10\x11\x00\x00\x01", 7)), 143},
      {"PSD", Head(S("8BPS\0\1\0\0", 8)), 47},
      {"BMP", Head(S("BM\x36\x00\x0C\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00", 16)), 48},
      {"BMP bad header size", Head(S("BM\x36\x00\x0C\x00\x00\x00\x00\x00\x36\x00\x00\x00\x29\x00", 16)), 234},
      {"TIFF II", Head(S("II*\0", 4)), 51},
      {"TIFF MM", Head(S("MM\0*", 4)), 51},
      {"ORF", Head("IIRO"), 51},
      {"RW2", Head(S("IIU\0", 4)), 51},
      {"ID3 v2.4", Head(S("ID3\x04", 4)), 54},
      {"ID3 v2.5", Head(S("ID3\x05", 4)), 234},
      {"MIDI", Head("MThd"), 57},
      {"ASF", Head(S("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8)), 108},
      {"MPEG audio", Head(S("\xFF\xFA\x90\x40", 4)), 59},
      {"MPEG audio 2", Head(S("\xFF\xE3\x20\xC0", 4)), 59},
      {"OGG", Head("OggS"), 55},
      {"APE", Head("MAC "), 56},
      {"7z", Head(S("7z\xBC\xAF\x27\x1C", 6)), 60},
      {"ZIP", Head(S("PK\3\4", 4)), 61},
      {"RAR4", Head(S("Rar!\x1A\x07\x00", 7)), 62},
      {"RAR5 is not RAR4", Head(S("Rar!\x1A\x07\x01", 7)), 234},
      {"JAR", Head(S("\x5F\x27\xA8\x89", 4)), 63},
      {"FLV", Head(S("FLV\1", 4)), 64},
      {"RA", Head(".ra\xFD"), 234},
      {"RA", Head(".ra?"), 65},
      {"RM", Head(".RMF"), 66},
      {"RIFF", Head("RIFF"), 147},
      {"ftyp M4A", SectorWith({{0, S("\0\0\0\x20", 4)}, {4, "ftypM4A "}}), 69},
      {"ftyp 3gp", SectorWith({{0, S("\0\0\0\x20", 4)}, {4, "ftyp3gp4"}}), 68},
      {"ftyp M4V", SectorWith({{0, S("\0\0\0\x20", 4)}, {4, "ftypM4V "}}), 71},
      {"ftyp isom", SectorWith({{0, S("\0\0\0\x20", 4)}, {4, "ftypisom"}}), 72},
      {"ftyp mmp4", SectorWith({{0, S("\0\0\0\x20", 4)}, {4, "ftypmmp4"}}), 72},
      {"ftyp qt", SectorWith({{0, S("\0\0\0\x14", 4)}, {4, "ftypqt  "}}), 67},
      {"MPEG-PS", Head(S("\x00\x00\x01\xBA\x21\x00\x01\x00", 8)), 82},
      {"MPEG-PS 2", Head(S("\x00\x00\x01\xBA\x44\x00\x04\x00", 8)), 82},
      {"MPEG-PS other", Head(S("\x00\x00\x01\xBA\x45\x00\x04\x00", 8)), 234},
      {"MZ", Head(S("MZ\x90\x00\x03\x00", 6)), 74},
      {"MZ byte 5 too big", Head(S("MZ\x90\x00\x03\x03", 6)), 234},
      {"DWG AC1018", Head(S("AC1018\0\0", 8)), 75},
      {"DWG AC1027", Head(S("AC1027\0\0", 8)), 75},
      {"DWG AC1032", Head(S("AC1032\0\0", 8)), 234},
      {"DWG without zeros", Head(S("AC1018\0\1", 8)), 234},
      {"DOS EPS", Head(S("\xC5\xD0\xD3\xC6\x20\0\0\0", 8)), 146},
      {"DSW", SectorWith({{0, "Microsoft Developer Studio Workspace"}}), 80},
      {"SLN", SectorWith({{0, "Microsoft Visual Studio Solution File"}}), 81},
      {"SLN with BOM", SectorWith({{0, "\xEF\xBB\xBF\r\nMicrosoft Visual Studio Solution File"}}), 81},
      {"Micr without a known tail", SectorWith({{0, "Microscope notes, nothing more to see here"}}), 234},
      {"XML UI", Head("<Ui xmlns=\"x\">"), 163},
      {"XML decl", Head("<?xml version=\"1.0\"?>"), 79},
      {"XML tail", Head("l version"), 79},
      {"HEAD", Head("<HEAD><title>"), 79},
      {"script", Head("<script>"), 79},
      {"UTF-16 markup", Head(S("\xFF\xFE<\0h\0", 6)), 79},
      {"UTF-8 BOM markup", Head("\xEF\xBB\xBF<html>"), 79},
      {"Java class", Head(S("\xCA\xFE\xBA\xBE", 4)), 148},
      {"html", Head("<html><body>"), 79},
      {"HTML", Head("<HTML>"), 79},
      {"doctype", Head("<!doctype html>"), 79},
      {"DOCTYPE", Head("<!DOCTYPE html>"), 79},
      {"comment", Head("<!-- x -->"), 79},
      {"schema", Head("<xs:schema xmlns"), 79},
      {"ten line feeds", Head(std::string(10, '\n') + "<html>"), 79},
      {"eleven line feeds", Head(std::string(11, '\n') + "<html>"), 234},
      {"CR LF before markup", Head("\r\n\r\n<!DOCTYPE html>"), 79},
      {"xml with a zero after it", Head(S("\r\n<?xml\0", 8)), 79},
      {"xml with a blank after it, after line breaks", Head("\r\n<?xml version"), 234},
      {"other markup", Head("<div>"), 234},
      {"zeros", Bytes(512, 0), 234},
      {"zero head, text later", SectorWith({{4, "Standard Jet DB"}}, 0), 234},
      // A movie whose brand box's size reads 0 is still a movie's start.
      {"zero head, ftyp later", SectorWith({{0, S("\0\0\0\0", 4)}, {4, "ftypisom"}}), 72},
      {"zero head, ftp later", SectorWith({{0, S("\0\0\0\0", 4)}, {4, "ftpyisom"}}), 234},
      {"7F fill", Bytes(512, 0x7F), 234},
      {"plain text", Head("Dear reader, this is text."), 234},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(c.sector), c.type) << c.what;
}

// Rows are tried in order: a sector that fits two rows gets the earlier one.
TEST(SectorSignature, EarlierRowsWin) {
  // PUB (row 7) before M2TS (row 19) when both fit.
  EXPECT_EQ(Match(SectorWith({{0, S("\x01\xC3\x5B\x50", 4)}, {4, S("\x47\x40\x00\x10", 4)}})), 42u);
  // RIFF (row 37) before ftyp (rows 38-42).
  EXPECT_EQ(Match(SectorWith({{0, "RIFF"}, {4, "ftypisom"}})), 147u);
  // ftyp (row 42) before MZ (row 44).
  EXPECT_EQ(Match(SectorWith({{0, S("MZ\x00\x00", 4)}, {4, "ftypqt  "}})), 67u);
  // DSW (row 47) before SLN (row 48) when both tails are present.
  EXPECT_EQ(Match(SectorWith({{0, "Micr"}, {24, "Soluorks"}})), 80u);
}

// First sectors of real files, written the way the formats' writers lay them out.
TEST(SectorSignature, RealFileStarts) {
  struct Case {
    const char* what;
    Bytes sector;
    uint32_t type;
  };
  Bytes jpeg = Head(S("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x01\x00\x48\x00\x48\x00\x00\xFF\xDB\x00\x43\x00", 25));
  Bytes exif = Head(S("\xFF\xD8\xFF\xE1\x1C\x45\x45xif\x00\x00MM\x00*\x00\x00\x00\x08", 20));
  Bytes png = Head(S("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x01\x00\x00\x00\x01\x00\x08\x06\x00\x00\x00", 29));
  Bytes pdf = Head("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  Bytes zip = Head(S("PK\x03\x04\x14\x00\x00\x00\x08\x00\x00\x00\x21\x00\xAA\xBB\xCC\xDD\x10\x00\x00\x00\x20\x00\x00\x00"
                     "\x09\x00\x00\x00hello.txt",
                     39));
  Bytes docx = Head(S("PK\x03\x04\x14\x00\x06\x00\x08\x00\x00\x00\x21\x00", 14) + std::string("[Content_Types].xml"));
  Bytes mp3id3 = Head(S("ID3\x03\x00\x00\x00\x00\x0F\x76TIT2\x00\x00\x00\x06\x00\x00\x00Song", 26));
  Bytes mp4 = Head(S("\x00\x00\x00\x20" "ftypisom\x00\x00\x02\x00isomiso2avc1mp41\x00\x00\x00\x08" "free", 40));
  Bytes mov = Head(S("\x00\x00\x00\x14" "ftypqt  \x20\x05\x03\x00qt  \x00\x00\x00\x08wide", 28));
  Bytes m4a = Head(S("\x00\x00\x00\x1C" "ftypM4A \x00\x00\x00\x00M4A mp42isom", 28));
  Bytes gif = Head(S("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13));
  Bytes bmp = Head(S("BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x02\x00\x00\x00", 22));
  Bytes wav = Head(S("RIFF\x24\x08\x00\x00WAVEfmt \x10\x00\x00\x00", 20));
  Bytes ogg = Head(S("OggS\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00", 14));
  Bytes sevenZ = Head(S("7z\xBC\xAF\x27\x1C\x00\x04", 8));
  Bytes doc = Head(S("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00\x00\x00\x00\x00\x00\x00\x00", 16));
  Bytes exe = Head(S("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF", 14));
  Bytes flac = Head("fLaC\x00\x00\x00\x22");  // not in the table
  const Case cases[] = {
      {"jpeg jfif", jpeg, 46}, {"jpeg exif", exif, 46}, {"png", png, 44},  {"pdf", pdf, 40},
      {"zip", zip, 61},        {"docx", docx, 61},      {"mp3", mp3id3, 54}, {"mp4", mp4, 72},
      {"mov", mov, 67},        {"m4a", m4a, 69},        {"gif", gif, 45},  {"bmp", bmp, 48},
      {"wav", wav, 147},       {"ogg", ogg, 55},        {"7z", sevenZ, 60}, {"doc", doc, 36},
      {"exe", exe, 74},        {"flac", flac, 234},
  };
  for (const Case& c : cases) EXPECT_EQ(Match(c.sector), c.type) << c.what;
}

// Transport streams as ffmpeg writes them: 192-byte packets (a time code before each, as
// camcorders record) and plain 188-byte packets. Both open with the service description table,
// not with the association table, and a camcorder-style time code may start with any byte.
Bytes FirstSectorOfStream(const std::string& name, const std::string& format) {
  const std::string dir = std::string(KESTREL_FIXTURE_DIR) + "/sigmatch_ts/" + std::to_string(getpid());
  const std::string path = dir + "/" + name;
  const std::string cmd = "mkdir -p '" + dir + "' && " + kFfmpeg + "-f lavfi -i "
                          "testsrc=duration=1:size=160x120:rate=25 -f lavfi -i sine=duration=1 -c:v mpeg2video "
                          "-c:a mp2 -f mpegts " + format + kFfmpegOneThread + "'" + path + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream f(path, std::ios::binary);
  Bytes b(std::istreambuf_iterator<char>(f), {});
  std::system(("rm -rf '" + dir + "'").c_str());
  b.resize(512, 0);
  return b;
}

TEST(SectorSignature, TransportStreamStartsAsMuxersWriteThem) {
  const Bytes m2ts = FirstSectorOfStream("clip.m2ts", "-mpegts_m2ts_mode 1");
  const Bytes ts = FirstSectorOfStream("clip.ts", "");
  ASSERT_EQ(m2ts[4], 0x47);
  ASSERT_EQ(ts[0], 0x47);
  EXPECT_EQ(Match(m2ts), 88u);
  EXPECT_EQ(Match(ts), 143u);

  // A camcorder clip opening with the association table, behind a time code whose first byte
  // is neither 0 nor 1.
  Bytes pat = SectorWith({{0, S("\x3A\x11\x22\x33", 4)}, {4, S("\x47\x40\x00\x10\x00\x00\xB0\x0D", 8)},
                          {196, "\x47"}, {388, "\x47"}});
  EXPECT_EQ(Match(pat), 88u);

  struct Miss {
    const char* what;
    size_t at;  // packet byte (from the first packet's sync byte) changed
    uint8_t value;
  };
  const Miss misses[] = {
      {"error flag set", 1, 0xC0},           {"no payload start", 1, 0x00},
      {"another packet id", 2, 0x12},        {"scrambled", 3, 0x90},
      {"adaptation field only", 3, 0x20},    {"pointer field not 0", 4, 0x01},
      {"a table repeated inside a stream (counter not 0)", 3, 0x17},
      {"not the table of its PID", 5, 0x02}, {"no section syntax bit", 6, 0x30},
  };
  for (const Miss& m : misses) {
    Bytes s = m2ts;
    s[4 + m.at] = m.value;
    EXPECT_EQ(Match(s), 234u) << "192-byte packets: " << m.what;
    Bytes t = ts;
    t[m.at] = m.value;
    EXPECT_EQ(Match(t), 234u) << "188-byte packets: " << m.what;
  }
  // The next two packets must begin where the packet length puts them.
  for (int packet = 1; packet <= 2; ++packet) {
    Bytes s = m2ts;
    s[4 + 192 * packet] = 0x46;
    EXPECT_EQ(Match(s), 234u) << "192-byte packets: no sync byte in packet " << packet;
    Bytes t = ts;
    t[188 * packet] = 0x46;
    EXPECT_EQ(Match(t), 234u) << "188-byte packets: no sync byte in packet " << packet;
  }
}

Bytes FatStart() {
  Bytes s(512, 0);
  const uint32_t e[] = {0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF, 4, 0x0FFFFFFF};
  std::memcpy(s.data(), e, sizeof e);
  return s;
}

Bytes ExfatFileSector(bool root) {
  Bytes s(512, 0);
  int at = 0;
  if (root) {
    s[0] = kExfatLabel;
    s[1] = 2;
    s[2] = 'K';
    s[4] = 'S';
    s[32] = kExfatBitmap;
    s[64] = kExfatUpcase;
    at = 3;
  }
  s[32 * at] = kExfatFile;
  s[32 * at + 1] = 2;
  s[32 * (at + 1)] = kExfatStream;
  s[32 * (at + 2)] = kExfatName;
  return s;
}

TEST(SectorSignature, MetadataSectors) {
  EXPECT_EQ(Match(FatStart()), 228u);
  Bytes repeated = FatStart();
  const uint32_t four = 4;
  std::memcpy(repeated.data() + 20, &four, 4);
  EXPECT_EQ(Match(repeated), 234u) << "a cluster used twice";

  LastExfatDirLba.store(0);
  EXPECT_EQ(Match(ExfatFileSector(true), 5000), 231u);
  EXPECT_EQ(LastExfatDirLba.load(), 5000u);
  // The sector right after the root is the same run.
  EXPECT_EQ(Match(ExfatFileSector(false), 5001), 234u);
  EXPECT_EQ(LastExfatDirLba.load(), 5001u);
  EXPECT_EQ(Match(ExfatFileSector(false), 5002), 234u);
  // After a gap a new run begins.
  EXPECT_EQ(Match(ExfatFileSector(false), 5004), 231u);
  EXPECT_EQ(LastExfatDirLba.load(), 5004u);
  // A root sector always starts a run, even right after another one.
  EXPECT_EQ(Match(ExfatFileSector(true), 5005), 231u);
  // A deleted file set counts as directory entries too.
  Bytes deleted = ExfatFileSector(false);
  deleted[0] = kExfatFileDeleted;
  deleted[32] = kExfatStreamDeleted;
  deleted[64] = kExfatNameDeleted;
  EXPECT_EQ(Match(deleted, 9000), 231u);
}

// Random sectors: hardly any start a file. The rows of one or two bytes (BM, MZ) and the
// entry-type tests can fit by chance; everything else must stay silent.
TEST(SectorSignature, RandomSectorsGiveAlmostNoStarts) {
  std::mt19937_64 rng(12345);
  Bytes s(512);
  const int kSectors = 200000;
  int found[256] = {};
  for (int i = 0; i < kSectors; ++i) {
    for (size_t k = 0; k < 512; k += 8) {
      uint64_t v = rng();
      std::memcpy(s.data() + k, &v, 8);
    }
    uint32_t type = 0;
    MatchSectorSignature(s.data(), type, uint64_t(i) * 3);
    ++found[type & 0xFF];
  }
  int total = 0;
  for (int t = 0; t < 256; ++t)
    if (t != 234) total += found[t];
  EXPECT_LT(total, kSectors / 1000) << "false starts";
  for (int t = 0; t < 256; ++t) {
    if (t == 234 || t == 48 || t == 74) continue;
    EXPECT_LE(found[t], 2) << "type " << t;
  }
}

// Sectors built from the table's byte strings with random tails: every answer is one the
// matcher can give, and nothing reads outside the sector (the sanitizer build checks that).
TEST(SectorSignature, PlantedPrefixesWithRandomTails) {
  const std::vector<std::string> prefixes = {
      "PK\3\4", "RIFF", "\xFF\xD8\xFF", "<", "\r\n<", "\x03", "\x83", "\x85", "\xF8\xFF\xFF\x0F", "Micr",
      "AC10", "MZ", "BM", "GIF8", "ID3", std::string("\0\0\0\x18" "ftyp", 8), std::string("\0\1\0\0", 4)};
  std::mt19937_64 rng(7);
  Bytes s(512);
  for (int i = 0; i < 20000; ++i) {
    for (auto& b : s) b = uint8_t(rng());
    const std::string& p = prefixes[size_t(i) % prefixes.size()];
    std::memcpy(s.data(), p.data(), p.size());
    uint32_t type = 0;
    bool found = MatchSectorSignature(s.data(), type, uint64_t(i));
    EXPECT_EQ(found, type != 234);
    EXPECT_TRUE(type <= 176 || type == 228 || type == 231 || type == 234) << type;
  }
}

}  // namespace
