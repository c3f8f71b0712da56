// A saved scan's findings held to the disk. The hits are made as the carver makes them (its
// signature match and end rules) over an image of real files: pictures, office documents,
// movies and streams made by Debian's tools and ffmpeg, and a few built here. On that image every hit
// holds; one changed bit of a hit's LBA or size fails it, as does a disk written over since
// the save: a hit whose start is gone is left out, one that does not end as saved is kept
// damaged (end status 0, its size kept). Sectors that cannot be read mark a file damaged without
// counting against the state, the reads are joined in LBA order, and the movie boxes of the
// video mode are held to their type and size.
#include "deepscan/savedhitdisk.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/heap.h"
#include "core/filetypetable.h"
#include "deepscan/fileend.h"
#include "deepscan/sectorsignature.h"
#include "deepscan/tests/officebuild.h"
#include "scanbase/hitdetail.h"
#include "scanbase/videodetail.h"
#include "tests/fixtures/shellrun.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint64_t kSector = 512;

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
Bytes Sample(const char* name) { return ReadFile(std::string(KESTREL_CARVE_SAMPLES) + "/" + name); }
Bytes Source(const char* path) { return ReadFile(kestrel_test::SourceDir() + "/" + path); }

// A PDF of two objects whose cross-reference table names both, closed by its end line.
Bytes Pdf() {
  std::string s = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  char entries[64];
  std::snprintf(entries, sizeof entries, "0000000009 00000 n \n%010zu 00000 n \n", s.size());
  s += "2 0 obj\n<< /Type /Pages /Count 0 >>\nendobj\n";
  const size_t xref = s.size();
  s += "xref\n0 3\n0000000000 65535 f \n" + std::string(entries) + "trailer\n<< /Root 1 0 R /Size 3 >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  return Bytes(s.begin(), s.end());
}

// A Photoshop document of 1,500 bytes: one channel of 20 rows of 73 bytes, stored raw behind
// three empty sections.
Bytes Psd() {
  Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 20, 0, 0, 0, 73, 0, 8, 0, 1};
  b.resize(b.size() + 12 + 2, 0);
  for (int i = 0; i < 20 * 73; ++i) b.push_back(uint8_t(i * 13));
  return b;
}

// A zip archive whose end record carries a comment of 3,000 bytes: its end lies six sectors
// before the archive's end.
Bytes ZipWithComment() {
  using namespace officebuild;
  return BuildZip({{"notes.txt", TextBytes(std::string(4000, 'n')), false}}, std::string(3000, 'c'));
}

// A MIDI file of two tracks with a chunk of another kind between them.
Bytes Midi() {
  Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
  for (const char* chunk : {"MTrk", "XFIH", "MTrk"}) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(chunk[i]));
    for (const uint8_t v : {0, 0, 0, 40}) b.push_back(v);
    b.resize(b.size() + 40, 0x11);
  }
  return b;
}

// Files as ffmpeg writes them: Ogg sound, an Ogg film of two streams, a camcorder clip in
// 192-byte packets, a Matroska film, a Windows Media film and a WAV sound. Made once per test
// program run, into a folder of this process.
const std::vector<std::pair<std::string, Bytes>>& FfmpegFiles() {
  static const std::vector<std::pair<std::string, Bytes>> files = [] {
    const std::string dir = std::string(KESTREL_FIXTURE_DIR) + "/savedhitdisk/" + std::to_string(getpid());
    std::system(("mkdir -p '" + dir + "'").c_str());
    const std::string film = "-f lavfi -i testsrc=size=160x120:rate=10:duration=2 -f lavfi -i sine=duration=2 ";
    const std::pair<const char*, std::string> list[] = {
        {"tone.ogg", "-f lavfi -i sine=frequency=500:duration=3 -c:a libvorbis -f ogg -bitexact"},
        {"film.ogg", film + "-c:v libtheora -c:a libopus -f ogg -bitexact"},
        {"clip.mts", film + "-c:v mpeg2video -b:v 400k -c:a mp2 -f mpegts -mpegts_m2ts_mode 1"},
        {"film.mkv", film + "-c:v mpeg4 -c:a mp2 -f matroska -bitexact"},
        {"film.wmv", film + "-c:v wmv2 -c:a wmav2 -f asf -bitexact"},
        {"tone.wav", "-f lavfi -i sine=duration=1 -c:a pcm_s16le -f wav -bitexact"},
    };
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& [name, args] : list) {
      const std::string path = dir + "/" + name;
      EXPECT_EQ(std::system((kFfmpeg + args + kFfmpegOneThread + " '" + path + "'").c_str()), 0) << name;
      out.push_back({name, ReadFile(path)});
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return out;
  }();
  return files;
}

struct Placed {
  std::string name;
  uint64_t lba;
  Bytes bytes;
};

// The files laid one after another at sector starts with a few sectors of filler that holds no
// signature between them, and the hits the carver makes of them.
struct Disk {
  Bytes bytes;
  std::vector<Placed> files;
  std::vector<SectorHit> hits;
  ~Disk() {
    for (SectorHit& h : hits) FreeSectorInfo(h);
  }
  uint64_t Sectors() const { return bytes.size() / kSector; }
  SectorSource Reader(std::vector<std::pair<uint64_t, uint32_t>>* reads = nullptr, uint64_t badLba = UINT64_MAX) const {
    return [this, reads, badLba](uint8_t* dst, uint64_t lba, uint32_t count) {
      if (reads != nullptr) reads->push_back({lba, count});
      if (lba > Sectors() || count > Sectors() - lba) return false;
      std::memcpy(dst, bytes.data() + lba * kSector, size_t(count) * kSector);
      return !(badLba >= lba && badLba < lba + count);
    };
  }
  // The carver's hit of the file at lba, its details dropped.
  void Carve(const std::string& name, uint64_t lba) {
    uint32_t type = 0;
    ASSERT_TRUE(MatchSectorSignature(bytes.data() + lba * kSector, type, lba)) << name;
    CarveCandidate c;
    c.typeId = int32_t(type);
    c.startLba = lba;
    const int32_t status = DetectFileEndAtInputEnd(c, 0, bytes.data(), bytes.size(), Sectors());
    if (c.details != nullptr) FreeMem(c.details);
    ASSERT_EQ(status, kEndKnown) << name << " is not ended by the carver";
    hits.push_back({uint8_t(c.typeId), kHitEndFound, lba, c.size, nullptr});
  }
};

std::vector<std::pair<std::string, Bytes>> Files() {
  return {
      {"photo_exif.jpg", Sample("photo_exif.jpg")},     {"quad.png", Source("tests/fixtures/pictures/quad.png")},
      {"quad.gif", Source("tests/fixtures/pictures/quad.gif")}, {"quad.bmp", Source("tests/fixtures/pictures/quad.bmp")},
      {"quad.ani", Source("tests/fixtures/pictures/quad.ani")}, {"document.pdf", Pdf()},
      {"picture.psd", Psd()},                            {"letter.docx", Source("tests/fixtures/docsamples/letter.docx")},
      {"ledger.xls", Source("tests/fixtures/docsamples/ledger.xls")},
      {"letter.doc", Source("tests/fixtures/docsamples/letter.doc")},
      {"commented.zip", ZipWithComment()},               {"qt_moovfirst.mp4", Sample("qt_moovfirst.mp4")},
      {"qt_moovlast.mov", Sample("qt_moovlast.mov")},    {"qt_moovfirst.m4a", Sample("qt_moovfirst.m4a")},
      {"stream.flv", Sample("stream.flv")},              {"stream.rm", Sample("stream.rm")},
      {"stream.vob", Sample("stream.vob")},              {"drawing_r15.dwg", Sample("drawing_r15.dwg")},
      {"song_v4.mp3", Sample("song_v4.mp3")},            {"tracks.mid", Midi()},
  };
}

void BuildDisk(Disk& d) {
  uint64_t at = 8;
  std::vector<std::pair<std::string, Bytes>> files = Files();
  files.insert(files.end(), FfmpegFiles().begin(), FfmpegFiles().end());
  for (auto& [name, bytes] : files) {
    ASSERT_FALSE(bytes.empty()) << name;
    d.files.push_back({name, at, bytes});
    at += (bytes.size() + kSector - 1) / kSector + 3 + at % 5;
  }
  d.bytes.assign(size_t((at + 8) * kSector), 0x5A);
  for (const Placed& f : d.files) std::memcpy(d.bytes.data() + f.lba * kSector, f.bytes.data(), f.bytes.size());
  for (const Placed& f : d.files) d.Carve(f.name, f.lba);
}

TEST(SavedHitDisk, EveryFileTheCarverEndedHoldsOnTheDiskItWasFoundOn) {
  Disk d;
  BuildDisk(d);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<SectorHit> before = d.hits;
  const SavedHitDiskCheck check = CheckSavedHitsOnDisk(d.hits, d.Reader(), d.Sectors());
  EXPECT_EQ(check.checked, d.files.size());
  EXPECT_EQ(check.Mismatched(), 0u);
  EXPECT_EQ(check.unreadable, 0u);
  ASSERT_EQ(d.hits.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(d.hits[i].endStatus, kHitEndFound) << d.files[i].name;
}

// One changed bit: the LBA one sector on (inside the file, or onto the filler behind its
// start) leaves the start behind; a size 16 bytes short or long, or twice as long, no longer
// meets the end the format has there.
TEST(SavedHitDisk, AChangedLbaOrSizeFailsEveryFileItNamesWrongly) {
  struct Change {
    const char* what;
    int64_t lbaBy;
    int64_t sizeBy;  // bytes; INT64_MAX: twice the size
  };
  const Change changes[] = {{"LBA + 1", 1, 0}, {"size - 16", 0, -16}, {"size + 16", 0, 16}, {"size × 2", 0, INT64_MAX}};
  for (const Change& change : changes) {
    for (size_t i = 0;; ++i) {
      Disk d;
      BuildDisk(d);
      ASSERT_FALSE(HasFatalFailure());
      if (i == d.hits.size()) break;
      const std::string name = d.files[i].name;
      SectorHit& h = d.hits[i];
      const uint64_t size = h.size;
      h.lba = h.lba + uint64_t(change.lbaBy);
      h.size = change.sizeBy == INT64_MAX ? 2 * size : uint64_t(int64_t(size) + change.sizeBy);
      const SavedHitDiskCheck check = CheckSavedHitsOnDisk(d.hits, d.Reader(), d.Sectors());
      SCOPED_TRACE(std::string(change.what) + " of " + name);
      if (change.lbaBy != 0) {
        EXPECT_EQ(check.startGone, 1u);
        EXPECT_EQ(d.hits.size(), d.files.size() - 1) << "left out";
        continue;
      }
      EXPECT_EQ(check.endGone, 1u);
      EXPECT_EQ(check.startGone, 0u);
      ASSERT_EQ(d.hits.size(), d.files.size());
      EXPECT_EQ(d.hits[i].endStatus, 0) << "kept damaged";
      EXPECT_EQ(uint64_t(d.hits[i].size), uint64_t(h.size)) << "with its saved size";
    }
  }
}

// The cases the state file's reports name: a movie moved one sector on is another movie's
// bytes; a PDF 16 bytes short has lost its "%%EOF"; a Photoshop document of 1,500 bytes said
// to be 384,000.
TEST(SavedHitDisk, AMovieMovedOnAPdfCutAndAPictureStretchedAreNotListedWhole) {
  Disk d;
  BuildDisk(d);
  ASSERT_FALSE(HasFatalFailure());
  auto find = [&](const char* name) {
    for (size_t i = 0; i < d.files.size(); ++i)
      if (d.files[i].name == name) return i;
    return size_t(0);
  };
  const size_t movie = find("qt_moovlast.mov"), pdf = find("document.pdf"), psd = find("picture.psd");
  ASSERT_EQ(uint64_t(d.hits[psd].size), 1500u);
  d.hits[movie].lba = d.hits[movie].lba + 1;
  d.hits[pdf].size = d.hits[pdf].size - 16;
  d.hits[psd].size = 384000;
  const SavedHitDiskCheck check = CheckSavedHitsOnDisk(d.hits, d.Reader(), d.Sectors());
  EXPECT_EQ(check.startGone, 1u);
  EXPECT_EQ(check.endGone, 2u);
  for (const SectorHit& h : d.hits) {
    const uint64_t lba = h.lba;
    EXPECT_NE(lba, d.files[movie].lba + 1);
    if (lba == d.files[pdf].lba || lba == d.files[psd].lba) {
      EXPECT_EQ(h.endStatus, 0);
    }
  }
}

// The disk written over since the save: a file whose first sector now holds other bytes is
// gone, one whose last sector does (its end marker, its end record) is damaged.
TEST(SavedHitDisk, ADiskWrittenOverSinceTheSaveFailsTheFilesItTook) {
  Disk d;
  BuildDisk(d);
  ASSERT_FALSE(HasFatalFailure());
  auto place = [&](const char* name) {
    for (const Placed& f : d.files)
      if (f.name == name) return f;
    return Placed{};
  };
  const Placed gif = place("quad.gif"), zip = place("letter.docx"), jpeg = place("photo_exif.jpg");
  std::memset(d.bytes.data() + gif.lba * kSector, 0x33, kSector);
  for (const Placed& f : {zip, jpeg}) {
    ASSERT_GT(f.bytes.size(), kSector) << f.name;
    std::memset(d.bytes.data() + (f.lba + (f.bytes.size() - 1) / kSector) * kSector, 0x33, kSector);
  }
  const SavedHitDiskCheck check = CheckSavedHitsOnDisk(d.hits, d.Reader(), d.Sectors());
  EXPECT_EQ(check.startGone, 1u);
  EXPECT_EQ(check.endGone, 2u);
  EXPECT_EQ(d.hits.size(), d.files.size() - 1);
  EXPECT_FALSE(TooManyMismatched(check));
}

// A sector that cannot be read says nothing of the file: it is kept damaged, as the scan keeps
// a file over sectors it could not read, and not counted against the state. The other hits of
// the joined read are read alone and hold.
TEST(SavedHitDisk, UnreadableSectorsMarkTheirFileDamagedAndCountApart) {
  Disk d;
  BuildDisk(d);
  ASSERT_FALSE(HasFatalFailure());
  const Placed& gif = d.files[2];
  ASSERT_EQ(gif.name, "quad.gif");
  const SavedHitDiskCheck check = CheckSavedHitsOnDisk(d.hits, d.Reader(nullptr, gif.lba), d.Sectors());
  EXPECT_EQ(check.unreadable, 1u);
  EXPECT_EQ(check.Mismatched(), 0u);
  ASSERT_EQ(d.hits.size(), d.files.size());
  for (size_t i = 0; i < d.hits.size(); ++i) EXPECT_EQ(d.hits[i].endStatus, i == 2 ? 0 : kHitEndFound) << d.files[i].name;
}

// Small files that lie close together are read with few requests, in LBA order.
TEST(SavedHitDisk, NeighbouringReadsAreJoinedInLbaOrder) {
  Disk d;
  const Bytes jpeg = Sample("photo_plain.jpg");
  uint64_t at = 0;
  std::vector<uint64_t> starts;
  for (int i = 0; i < 200; ++i) {
    starts.push_back(at);
    at += (jpeg.size() + kSector - 1) / kSector + 1;
  }
  d.bytes.assign(size_t(at * kSector), 0x5A);
  // The hits in another order than the disk's.
  std::reverse(starts.begin(), starts.end());
  for (uint64_t lba : starts) std::memcpy(d.bytes.data() + lba * kSector, jpeg.data(), jpeg.size());
  for (uint64_t lba : starts) d.Carve("photo_plain.jpg", lba);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::pair<uint64_t, uint32_t>> reads;
  const SavedHitDiskCheck check = CheckSavedHitsOnDisk(d.hits, d.Reader(&reads), d.Sectors());
  EXPECT_EQ(check.checked, 200u);
  EXPECT_EQ(check.Mismatched(), 0u);
  EXPECT_LE(reads.size(), at / 2048 + 2);
  EXPECT_TRUE(std::is_sorted(reads.begin(), reads.end()));
}

// The video mode's boxes: an ftyp, moov or mdat holds where its type and size stand at its
// position; one whose position or size was changed is left out.
TEST(SavedHitDisk, MovieBoxesHoldByTheirTypeAndSize) {
  Disk d;
  d.bytes.assign(64 * kSector, 0x5A);
  auto put = [&](uint64_t at, const char* type, uint32_t size) {
    const uint8_t head[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                             uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
    std::memcpy(d.bytes.data() + at, head, 8);
  };
  put(4 * kSector, "ftyp", 24);
  put(4 * kSector + 24, "mdat", 5000);
  put(20 * kSector + 508, "moov", 900);  // its header runs into the next sector
  auto moov = [&](uint64_t position, uint32_t size) {
    auto* info = static_cast<MoovInfo*>(AllocMem(sizeof(MoovInfo), 1));
    std::memset(static_cast<void*>(info), 0, sizeof *info);
    info->position = position;
    info->boxSize = size;
    return SectorHit{kKindMp4Moov, kHitEndFound, position / kSector, 0, info};
  };
  auto mdat = [&](uint64_t position, uint64_t size) {
    auto* info = static_cast<MdatInfo*>(AllocMem(sizeof(MdatInfo), 1));
    info->position = position;
    info->size = size;
    return SectorHit{kKindMp4Mdat, kHitEndFound, position / kSector, 0, info};
  };
  d.hits = {{kKindMp4Ftyp, 0, 4, 24, nullptr},
            mdat(4 * kSector + 24, 5000),
            moov(20 * kSector + 508, 900),
            {kKindMp4Ftyp, 0, 4, 32, nullptr},
            mdat(4 * kSector + 16, 5000),
            moov(20 * kSector + 508, 1900)};
  const SavedHitDiskCheck check = CheckSavedHitsOnDisk(d.hits, d.Reader(), d.Sectors());
  EXPECT_EQ(check.checked, 6u);
  EXPECT_EQ(check.startGone, 3u);
  ASSERT_EQ(d.hits.size(), 3u);
  EXPECT_EQ(d.hits[0].kind, kKindMp4Ftyp);
  EXPECT_EQ(uint64_t(d.hits[0].size), 24u);
  EXPECT_EQ(d.hits[2].kind, kKindMp4Moov);
}

// A RAW-like TIFF of `directories` directories, each kSpacing past the one before, the last
// naming the maker and a strip that ends the file at `end`.
Bytes RawTiff(uint32_t directories, uint32_t end) {
  constexpr uint32_t kSpacing = 0x11000;
  Bytes b(end, 0);
  auto put16 = [&](uint32_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](uint32_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  std::memcpy(b.data(), "II*\0", 4);
  put32(4, 8);
  for (uint32_t i = 0, at = 8; i < directories; ++i, at += kSpacing) {
    const bool last = i + 1 == directories;
    const std::vector<std::array<uint32_t, 4>> entries =
        last ? std::vector<std::array<uint32_t, 4>>{{271, 2, 6, at + 50}, {273, 4, 1, 0x1000}, {279, 4, 1, end - 0x1000}}
             : std::vector<std::array<uint32_t, 4>>{{254, 4, 1, 1}};
    put16(at, uint32_t(entries.size()));
    for (size_t k = 0; k < entries.size(); ++k)
      for (int f = 0; f < 4; ++f)
        f < 2 ? put16(at + 2 + 12 * uint32_t(k) + 2 * f, entries[k][f]) : put32(at + 2 + 12 * uint32_t(k) + 4 * (f - 1), entries[k][f]);
    put32(at + 2 + 12 * uint32_t(entries.size()), last ? 0 : at + kSpacing);
    if (last) std::memcpy(b.data() + at + 50, "NIKON", 6);
  }
  return b;
}

// The ends of an MP3 song and of a camera RAW file are held as the carver found them: one bit
// of the saved size changed (a few bytes, a few clusters, or tens of MiB past the disk) is not
// listed whole. A RAW whose directories lie further apart than the check reads, and a type with
// no end check saved as ended, are listed damaged without counting against the state. A file
// of one sector at LBA 0 keeps its end read.
TEST(SavedHitDisk, SongAndRawEndsAreHeldAndAnEndNotCheckedIsDamaged) {
  Disk d;
  const std::string rtf = "{\\rtf1 a note}";
  const uint64_t chainLba = 40 + 0x201000 / kSector + 8, rtfLba = chainLba + 40 * 0x11000 / kSector + 8;
  d.files = {{"quad.png", 0, Source("tests/fixtures/pictures/quad.png")},
             {"song_v4.mp3", 4, Sample("song_v4.mp3")},
             {"raw.nef", 40, RawTiff(1, 0x201000)},
             {"chain.nef", chainLba, RawTiff(40, 40 * 0x11000)},
             {"note.rtf", rtfLba, Bytes(rtf.begin(), rtf.end())}};
  d.bytes.assign(size_t((rtfLba + 8) * kSector), 0x5A);
  for (const Placed& f : d.files) std::memcpy(d.bytes.data() + f.lba * kSector, f.bytes.data(), f.bytes.size());
  for (size_t i = 0; i < 4; ++i) d.Carve(d.files[i].name, d.files[i].lba);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(d.hits[2].kind, 92);  // the maker's type
  // A type the carver never ends, saved as ended.
  d.hits.push_back({164, kHitEndFound, rtfLba, rtf.size(), nullptr});
  const std::vector<SectorHit> saved = d.hits;
  struct Case {
    const char* what;
    size_t file;
    uint64_t sizeBits;  // flipped in the saved size
    uint32_t endGone;
  };
  const Case cases[] = {
      {"as carved", 0, 0, 0},
      {"a song's size, its lowest bit", 1, 1, 1},
      {"a song's size, 4 KiB", 1, 0x1000, 1},
      {"a song's size, 64 MiB", 1, 0x4000000, 1},
      {"a RAW's size, its lowest bit", 2, 1, 1},
      {"a RAW's size, 1 MiB", 2, 0x100000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.hits = saved;
    d.hits[c.file].size = d.hits[c.file].size ^ c.sizeBits;
    const SavedHitDiskCheck check = CheckSavedHitsOnDisk(d.hits, d.Reader(), d.Sectors());
    EXPECT_EQ(check.startGone, 0u);
    EXPECT_EQ(check.endGone, c.endGone);
    EXPECT_EQ(check.unchecked, 2u) << "the RAW whose directories lie far apart, and the RTF";
    ASSERT_EQ(d.hits.size(), d.files.size());
    for (size_t i = 0; i < d.hits.size(); ++i)
      EXPECT_EQ(d.hits[i].endStatus, i < 3 && (i != c.file || c.endGone == 0) ? kHitEndFound : 0) << d.files[i].name;
  }
  d.hits.clear();
}

TEST(SavedHitDisk, ManyMismatchesAreAStateNotOfThisDisk) {
  struct Case {
    uint32_t checked, startGone, endGone;
    bool many;
  };
  const Case cases[] = {{1000, 1, 0, false}, {1000, 150, 100, false}, {1000, 200, 51, true},
                        {3, 2, 1, false},    {12, 2, 2, true},        {0, 0, 0, false}};
  for (const Case& c : cases) {
    SavedHitDiskCheck check;
    check.checked = c.checked;
    check.startGone = c.startGone;
    check.endGone = c.endGone;
    EXPECT_EQ(TooManyMismatched(check), c.many) << c.startGone << " + " << c.endGone << " of " << c.checked;
  }
}

}  // namespace
