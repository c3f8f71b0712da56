#include "platform/blockstack.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Device numbers no block device has (major 0, as FUSE, tmpfs and overlay get them), listed in
// a mount table of the test's own in front of the system's, so the files the test makes are
// followed down as the system keeps them.
dev_t Fake(unsigned n) { return makedev(0, 990000 + n); }

std::string Line(unsigned n, const std::string& mountPoint, const std::string& type, const std::string& source) {
  return std::to_string(500 + n) + " 1 0:" + std::to_string(990000 + n) + " / " + mountPoint +
         " rw,relatime shared:7 - " + type + " " + source + " rw\n";
}

class BlockStack : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/kestrel-blockstack-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    image_ = dir_ + "/card one.img";
    std::ofstream(image_) << std::string(4096, 'x');
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_, image_;
};

TEST_F(BlockStack, MountEntriesAreFoundByDeviceWithTheirFieldsUnescaped) {
  const std::string table = Line(1, "/mnt/a\\040b", "fuse", "/home/u/card\\040one.img") +
                            "600 1 0:990002 / /mnt/c rw,relatime - ext4 /dev/sdz1 rw\n" +
                            "garbage without fields\n" + Line(3, "/mnt/d", "tmpfs", "tmpfs");
  MountEntry m;
  ASSERT_TRUE(FindMountEntry(table, Fake(1), &m));
  EXPECT_EQ(m.type, "fuse");
  EXPECT_EQ(m.source, "/home/u/card one.img");
  ASSERT_TRUE(FindMountEntry(table, Fake(2), &m)) << "a line with no optional fields";
  EXPECT_EQ(m.source, "/dev/sdz1");
  ASSERT_TRUE(FindMountEntry(table, Fake(3), &m));
  EXPECT_EQ(m.type, "tmpfs");
  EXPECT_FALSE(FindMountEntry(table, Fake(4), &m));
  EXPECT_FALSE(FindMountEntry(std::string(), Fake(1), &m));
}

// What a folder's file system writes into, by the mount table: a file system in memory or on
// another machine has no storage here, a FUSE driver over an image file writes into that file
// (and so into what holds it), and one whose storage cannot be told is untraced.
TEST_F(BlockStack, StorageOfAFileSystemByItsMount) {
  std::string escaped = image_;
  escaped.replace(escaped.find(' '), 1, "\\040");
  const std::string table = Line(1, "/mnt/ram", "tmpfs", "tmpfs") + Line(2, "/mnt/ram2", "ramfs", "none") +
                            // tmpfs takes any text as its source, the image's path included
                            Line(3, "/mnt/ram3", "tmpfs", escaped) + Line(4, "/mnt/share", "nfs4", "host:/export") +
                            Line(5, "/mnt/ssh", "fuse.sshfs", "u@host:/home/u") +
                            Line(6, "/mnt/smb", "cifs", "//host/share") + Line(7, "/mnt/img", "fuse", escaped) +
                            Line(8, "/mnt/blk", "fuseblk", escaped) + Line(9, "/", "overlay", "overlay") +
                            Line(10, "/mnt/odd", "fuse", "card.img") + Line(11, "/mnt/null", "fuse", "/dev/null") +
                            Line(12, "/mnt/gone", "fuse", dir_ + "/gone.img") +
                            ReadMountInfo();
  struct Case {
    unsigned n;
    const char* what;
    bool file;      // the image is among its files
    bool untraced;  // else: nothing under it
    bool gone;      // its source names a file no longer there
  };
  const Case cases[] = {
      {1, "tmpfs", false, false, false},
      {2, "ramfs", false, false, false},
      {3, "tmpfs naming a file as its source", false, false, false},
      {4, "NFS share", false, false, false},
      {5, "SSH share", false, false, false},
      {6, "SMB share", false, false, false},
      {7, "FUSE over the image file", true, false, false},
      {8, "fuseblk over the image file", true, false, false},
      {9, "overlay", false, true, false},
      {10, "FUSE over a relative name", false, true, false},
      {11, "FUSE over a character device", false, true, false},
      {12, "FUSE over a file that is gone", false, true, true},
      {13, "a file system the table does not list", false, true, false},
  };
  struct stat img;
  ASSERT_EQ(::stat(image_.c_str(), &img), 0);
  // The folder holding the image, as the system keeps it.
  const FolderStorage holder = StorageOfFileSystem(img.st_dev, ReadMountInfo());
  for (const Case& c : cases) {
    const FolderStorage s = StorageOfFileSystem(Fake(c.n), table);
    bool hasImage = false;
    for (const struct stat& f : s.files) hasImage = hasImage || (f.st_dev == img.st_dev && f.st_ino == img.st_ino);
    EXPECT_EQ(hasImage, c.file) << c.what;
    EXPECT_EQ(s.sourceGone, c.gone) << c.what;
    if (c.file) {
      // Written through the image into the file system that holds it.
      EXPECT_EQ(s.untraced, holder.untraced) << c.what;
      EXPECT_EQ(s.blockDirs, holder.blockDirs) << c.what;
    } else {
      EXPECT_EQ(s.untraced, c.untraced) << c.what;
      EXPECT_TRUE(s.blockDirs.empty() && s.files.empty()) << c.what;
    }
  }
}

}  // namespace
