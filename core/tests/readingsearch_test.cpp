// The readings of a deleted file whose chain is gone: which of the placed files met on its way
// it is read through. A picture in three pieces around other files' sectors is found along the
// one reading its bytes close, taking no more files than it needs.
#include "core/readingsearch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/diskreader.h"
#include "core/tests/coretestenv.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

class ReadingSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCoreTestSettings();
    std::ifstream in(std::string(KESTREL_FIXTURE_SOURCE) + "/carvesamples/photo_exif.jpg", std::ios::binary);
    jpeg_ = Bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(jpeg_.size(), 32u * 512);
    ASSERT_LE(jpeg_.size(), 33u * 512);
    // The picture's sectors 0-10 at 10, 11-21 at 30 (inside the second placed file's span),
    // 22-32 at 60; the other placed files hold bytes no picture has (FF 01).
    Bytes image(80 * 512, 0);
    for (size_t i = 0; i + 1 < image.size(); i += 2) image[i] = 0xFF, image[i + 1] = 0x01;
    auto put = [&](size_t fromSector, size_t toLba, size_t sectors) {
      const size_t from = fromSector * 512, n = std::min(sectors * 512, jpeg_.size() - from);
      std::copy_n(jpeg_.begin() + long(from), n, image.begin() + long(toLba * 512));
    };
    put(0, 10, 11);
    put(11, 30, 11);
    put(22, 60, 11);
    path_ = (fs::temp_directory_path() / ("kestrel_readings_" + std::to_string(getpid()))).string();
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), long(image.size()));
    ASSERT_TRUE(OpenDeviceByPath(CString(std::u16string(path_.begin(), path_.end()).c_str()), reader_, 1));
  }
  void TearDown() override {
    reader_.Close();
    fs::remove(path_);
  }

  // The first piece, the placed files taken, the last piece.
  DataExtentList Walk(const std::vector<bool>& take) const {
    DataExtentList runs{DataExtent{0, 0, 10, 11}};
    for (size_t i = 0; i < take.size(); ++i)
      if (take[i]) runs.push_back(spans_[i]);
    runs.push_back(DataExtent{0, 0, 60, 11});
    return runs;
  }

  Bytes jpeg_;
  std::string path_;
  DiskReader reader_;
  std::vector<DataExtent> spans_{{0, 0, 21, 9}, {0, 0, 30, 11}, {0, 0, 45, 5}, {0, 0, 50, 11}};
};

TEST_F(ReadingSearchTest, TheReadingItsBytesCloseIsFound) {
  ReadingSearch search(reader_);
  search.NewFile();
  // Read through every placed file, the picture does not close.
  EXPECT_EQ(search.Check(Walk(std::vector<bool>(spans_.size(), true)), jpeg_.size()), FormatEnd::kBroken);
  DataExtentList found;
  ASSERT_TRUE(search.Search(spans_.size(), jpeg_.size(), 80, [&](const std::vector<bool>& t) { return Walk(t); }, found));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[1].startLba, 30u);
  EXPECT_EQ(search.Check(found, jpeg_.size()), FormatEnd::kCloses);
}

TEST_F(ReadingSearchTest, NothingToTryFindsNothing) {
  ReadingSearch search(reader_);
  DataExtentList found;
  auto walk = [&](const std::vector<bool>& t) { return Walk(t); };
  EXPECT_FALSE(search.Search(0, jpeg_.size(), 80, walk, found));
  EXPECT_FALSE(search.Search(spans_.size(), 0, 80, walk, found));
  // Readings that give no runs, or too few for the size, close nothing.
  EXPECT_FALSE(search.Search(spans_.size(), jpeg_.size(), 80, [](const std::vector<bool>&) { return DataExtentList{}; },
                             found));
  // A volume whose budget is spent judges no more readings.
  ReadingSearch spent(reader_, 0);
  EXPECT_FALSE(spent.Search(spans_.size(), jpeg_.size(), 80, walk, found));
  EXPECT_TRUE(found.empty());
}

}  // namespace
