// The whole road on a real NTFS image: files whose MFT records are gone come back from the
// $LogFile, under a folder that only the USN journal still knew, with their bytes; a file the
// log knows by name and size only is listed without a place and never copied from a guess. The
// journal's stream is in the journal's record on one image, moved out by an attribute list on
// the other. On three more only the change journal's records still name the folder, whose MFT
// record holds another file now.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/sha256hex.h"

namespace {

class NtfsJournal : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    image_ = std::string(KESTREL_FIXTURE_DIR) + "/" + GetParam() + ".img";
    manifest_ = std::string(KESTREL_FIXTURE_DIR) + "/" + GetParam() + ".manifest";
    if (!std::filesystem::exists(manifest_)) GTEST_SKIP() << "no NTFS journal fixture image (ntfs-3g missing?)";
  }
  std::string image_, manifest_;
};

std::string Field(const std::string& line, const std::string& key) {
  const std::string k = "\"" + key + "\":";
  const size_t at = line.find(k);
  if (at == std::string::npos) return "";
  size_t from = at + k.size();
  if (line[from] == '"') {
    const size_t end = line.find('"', from + 1);
    return line.substr(from + 1, end - from - 1);
  }
  const size_t end = line.find_first_of(",}", from);
  return line.substr(from, end - from);
}

std::vector<std::string> KscanLines(const std::string& args) {
  std::vector<std::string> lines;
  const std::string cmd = std::string(KSCAN_TOOL) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) lines.push_back(buf);
  pclose(p);
  return lines;
}

std::map<std::string, std::string> KscanDeleted(const std::string& image) {
  std::map<std::string, std::string> byPath;
  for (const std::string& line : KscanLines("fs '" + image + "' --deleted")) byPath[Field(line, "path")] = line;
  return byPath;
}

std::string FileSha256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Sha256 sha;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) sha.Update(buf, size_t(in.gcount()));
  return sha.HexDigest();
}

}  // namespace

TEST_P(NtfsJournal, KscanListsFilesKnownOnlyFromTheJournalsWithTheirBytes) {
  const std::map<std::string, std::string> found = KscanDeleted(image_);
  std::ifstream manifest(manifest_);
  int checked = 0;
  for (std::string want; std::getline(manifest, want);) {
    const std::string path = Field(want, "path");
    SCOPED_TRACE(path);
    ASSERT_TRUE(found.count(path));
    const std::string& line = found.at(path);
    EXPECT_EQ(Field(line, "size"), Field(want, "size"));
    EXPECT_EQ(Field(line, "deleted"), "true");
    EXPECT_EQ(Field(line, "journal"), "true");
    // A file known from its index entry alone has no place to read: no bytes at all, rather
    // than a neighbour's presented as its own.
    const bool unplaced = Field(want, "location") == "unknown";
    EXPECT_EQ(Field(line, "location"), unplaced ? "unknown" : "");
    EXPECT_EQ(Field(line, "sha256"), unplaced ? "" : Field(want, "sha256"));
    ++checked;
  }
  EXPECT_EQ(checked, 3);
  // The folder of the second file was known only from its USN delete record.
  ASSERT_TRUE(found.count("/Old"));
  EXPECT_EQ(Field(found.at("/Old"), "dir"), "true");
  EXPECT_EQ(Field(found.at("/Old"), "journal"), "true");
  // The live file beside the lost one is not a journal item.
  ASSERT_TRUE(found.count("/Docs"));
  EXPECT_EQ(Field(found.at("/Docs"), "journal"), "");
}

TEST_P(NtfsJournal, KscanCopyWritesNoGuessedBytesAndCountsTheUnplacedFileFailed) {
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("kjournalcopy_" + std::string(GetParam()) + std::to_string(getpid()));
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  const std::vector<std::string> result = KscanLines("copy '" + image_ + "' '" + out.string() + "' --deleted");
  ASSERT_EQ(result.size(), 1u);
  // Every recovered file of the job, by its path inside the volume's folder.
  std::map<std::string, std::string> copied;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().string().substr(out.string().size() + 1);
    copied["/" + rel.substr(rel.find('/') + 1)] = FileSha256(e.path());
  }
  std::ifstream manifest(manifest_);
  uint32_t placed = 0, unplaced = 0;
  for (std::string want; std::getline(manifest, want);) {
    const std::string path = Field(want, "path");
    SCOPED_TRACE(path);
    if (Field(want, "location") == "unknown") {
      ++unplaced;
      // Nothing may stand for it: no file of its name holds other bytes than its own.
      const std::string stem = path.substr(0, path.rfind('.'));
      for (const auto& [name, sha] : copied) {
        if (name.rfind(stem, 0) == 0) {
          EXPECT_EQ(sha, Field(want, "sha256")) << name;
        }
      }
      continue;
    }
    ++placed;
    ASSERT_TRUE(copied.count(path));
    EXPECT_EQ(copied.at(path), Field(want, "sha256"));
  }
  ASSERT_EQ(unplaced, 1u);
  EXPECT_EQ(Field(result[0], "recovered"), std::to_string(placed));
  EXPECT_EQ(Field(result[0], "failed"), std::to_string(unplaced));
  std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NtfsJournal, testing::Values("ntfs_journal", "ntfs_journal_list"));

// A folder made and removed with a file in it, known now only from the change journal. On one
// image both MFT records were since reused by new files, and the file's record image is in the
// $LogFile. On the second the file's record is still in the MFT, deleted, and the folder's record
// holds the live journal itself: the folder is the journal's record of that number with the
// sequence number the file's parent reference carries, not what holds the number now. On the
// third the journal's record carries the folder's sequence number as well, so the file's parent
// reference names it exactly: a file's record is no folder all the same. On the fourth that
// folder lay in another removed folder, whose record a new folder holds now: the
// journal names the outer folder by number and sequence number too. Either way the file comes
// back in its folders, listed and copied with its bytes, neither among the lost files nor in
// the folder that took a number since.
class NtfsJournalFolder : public NtfsJournal {};

TEST_P(NtfsJournalFolder, AFolderKnownOnlyFromTheChangeJournalHoldsItsFile) {
  const std::string& image = image_;
  const std::string& manifest = manifest_;
  std::string want;
  std::getline(std::ifstream(manifest), want);
  const std::string wanted = Field(want, "path");
  ASSERT_TRUE(wanted.ends_with("/Old/inner.bin")) << wanted;
  const std::map<std::string, std::string> found = KscanDeleted(image);
  ASSERT_TRUE(found.count(wanted));
  EXPECT_EQ(Field(found.at(wanted), "sha256"), Field(want, "sha256"));
  // Every folder on the way is the journal's.
  for (size_t cut = wanted.find('/', 1); cut != std::string::npos; cut = wanted.find('/', cut + 1)) {
    const std::string folder = wanted.substr(0, cut);
    SCOPED_TRACE(folder);
    ASSERT_TRUE(found.count(folder));
    EXPECT_EQ(Field(found.at(folder), "dir"), "true");
    EXPECT_EQ(Field(found.at(folder), "journal"), "true");
  }
  EXPECT_FALSE(found.count("/FileLost/inner.bin"));

  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("kjournalfolder_" + std::string(GetParam()) + std::to_string(getpid()));
  std::filesystem::remove_all(out);
  const std::vector<std::string> result = KscanLines("copy '" + image + "' '" + out.string() + "' --deleted");
  ASSERT_EQ(result.size(), 1u);
  // Only a file whose clusters another file took is not recovered whole (the journal's stream
  // took those of a file deleted with the folder).
  EXPECT_EQ(Field(found.at(wanted), "damaged"), "");
  int damaged = 0;
  for (const auto& [path, line] : found) damaged += Field(line, "damaged") == "true";
  EXPECT_EQ(Field(result[0], "failed"), std::to_string(damaged));
  bool copied = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out))
    if (e.is_regular_file() && e.path().generic_string().ends_with(wanted))
      copied = FileSha256(e.path()) == Field(want, "sha256");
  EXPECT_TRUE(copied);
  std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Records, NtfsJournalFolder,
                         testing::Values("ntfs_journal_reused", "ntfs_journal_taken", "ntfs_journal_takensame",
                                         "ntfs_journal_nested"));
