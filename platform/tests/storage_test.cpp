#include "platform/storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace {

// Byte i of the image holds (i * 7 + i / 4096) & 0xFF: any misplaced byte shows.
uint8_t PatternByte(uint64_t i) { return uint8_t((i * 7 + i / 4096) & 0xFF); }

class StorageDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/kestrel-storage-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    std::vector<uint8_t> data(kImageBytes);
    for (uint64_t i = 0; i < data.size(); ++i) data[i] = PatternByte(i);
    std::ofstream(dir_ + "/disk.img", std::ios::binary).write(reinterpret_cast<char*>(data.data()), data.size());
    mkdir((dir_ + "/mnt").c_str(), 0755);
  }
  void TearDown() override {
    unsetenv("KESTREL_MACHINE");
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void Describe(const std::string& json) {
    std::ofstream(dir_ + "/machine.json") << json;
    setenv("KESTREL_MACHINE", (dir_ + "/machine.json").c_str(), 1);
  }
  bool ReadsPattern(StorageHandle h, uint64_t offset, uint32_t count, uint64_t imageOffset) {
    std::vector<uint8_t> buf(count, 0xEE);
    DWORD err = 1;
    if (!StorageRead(h, buf.data(), offset, count, 4000, &err) || err != 0) return false;
    for (uint32_t i = 0; i < count; ++i)
      if (buf[i] != PatternByte(imageOffset + offset + i)) return false;
    return true;
  }

  static constexpr size_t kImageBytes = 3 * 1024 * 1024;
  std::string dir_;
};

TEST(StorageErrors, ErrnoMapsToTheCodesTheProgramTests) {
  struct Case {
    int err;
    bool vanished;
    DWORD code;
    bool gone;
  } cases[] = {
      {ENOENT, false, 2, true},      {ENODEV, false, 433, true},   {ENXIO, false, 433, true},
      {ENOMEDIUM, false, 433, true}, {EBADF, false, 1006, true},   {ESTALE, false, 1006, true},
      {EIO, false, 1117, false},     {EIO, true, 433, true},       {EACCES, false, 5, false},
      {EINVAL, false, 87, false},    {ENOSPC, false, 31, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapErrnoToWinError(c.err, c.vanished), c.code) << c.err;
    EXPECT_EQ(IsDeviceGoneError(c.code), c.gone) << c.err;
  }
  EXPECT_EQ(BusTypeFromName("USB"), kBusUsb);
  EXPECT_EQ(BusTypeFromName("nvme"), kBusNvme);
  EXPECT_EQ(BusTypeFromName("11"), 11u);
  EXPECT_EQ(BusTypeFromName("floppy"), 0u);
}

TEST(StoragePaths, ProgramDevicePaths) {
  int n = -1;
  char16_t l = 0;
  EXPECT_TRUE(ParsePhysicalDrivePath(u"\\\\.\\PhysicalDrive0", &n));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(ParsePhysicalDrivePath(u"\\\\.\\PHYSICALDRIVE63", &n));
  EXPECT_EQ(n, 63);
  for (const char16_t* bad : {u"\\\\.\\PhysicalDrive64", u"\\\\.\\PhysicalDrive", u"\\\\.\\PhysicalDrive1x",
                              u"\\\\.\\PhysicalDrive123", u"PhysicalDrive1", u"\\\\.\\C:"})
    EXPECT_FALSE(ParsePhysicalDrivePath(bad, &n)) << CString(bad).ToUtf8();
  EXPECT_TRUE(ParseDriveLetterPath(u"\\\\.\\e:", &l));
  EXPECT_EQ(l, u'E');
  EXPECT_TRUE(ParseDriveLetterPath(u"\\\\.\\Z:\\", &l));
  for (const char16_t* bad : {u"\\\\.\\1:", u"\\\\.\\EE:", u"E:\\", u"\\\\.\\E:\\x", u"\\\\?\\E:"})
    EXPECT_FALSE(ParseDriveLetterPath(bad, &l)) << CString(bad).ToUtf8();
}

TEST(StorageMachine, DescriptionsThatAreRefused) {
  MachineDescription md;
  std::string err;
  std::string many = "{\"disks\": [";
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + "{\"image\": \"x\"}";
  many += "]}";
  for (const std::string& text : {std::string("not json"), std::string("[1, 2]"), many,
                                  std::string(R"({"disks": [ {"image": "a", "offset": -1} ]})"),
                                  std::string(R"({"disks": [ {"image": "a", "sector_size": 520} ]})"),
                                  std::string(R"({"disks": [ {"image": "a", "offset": 18446744073709551615, "length": 2} ]})"),
                                  std::string(R"({"drives": [ {"image": "a"} ]})"),
                                  std::string(R"({"drives": [ {"letter": "EF", "image": "a"} ]})")}) {
    EXPECT_FALSE(ParseMachineDescription(text, "/base", &md, &err)) << text;
    EXPECT_FALSE(err.empty());
  }
  ASSERT_TRUE(ParseMachineDescription(R"({"disks": [ {"image": "a.img", "bus": "usb"}, {"image": "/abs.img"} ],
                                          "drives": [ {"letter": "d", "mount": "m"} ]})",
                                      "/base", &md, &err));
  ASSERT_EQ(md.disks.size(), 2u);
  EXPECT_EQ(md.disks[0].image, "/base/a.img");
  EXPECT_EQ(md.disks[0].info.busType, kBusUsb);
  EXPECT_TRUE(md.disks[0].hasInfo);
  EXPECT_EQ(md.disks[1].image, "/abs.img");
  EXPECT_FALSE(md.disks[1].hasInfo);
  EXPECT_EQ(md.drives.at(u'D').mount, "/base/m");
}

TEST_F(StorageDir, DescribedDisksDrivesAndWindows) {
  Describe(R"({ "disks": [ { "image": "disk.img", "model": "M", "vendor": "V", "serial": "SN1", "bus": "usb",
                             "removable": true },
                           { "image": "disk.img", "offset": 1048576, "length": 1048576 } ],
                "drives": [ { "letter": "E", "image": "disk.img", "offset": 4608, "length": 10000, "mount": "mnt" },
                            { "letter": "F", "mount": "mnt" } ] })");
  std::vector<StorageDiskEntry> disks = ListStorageDisks();
  ASSERT_EQ(disks.size(), 2u);
  EXPECT_EQ(disks[0].path, CString(u"\\\\.\\PhysicalDrive0"));
  EXPECT_EQ(disks[0].sizeBytes, kImageBytes);
  EXPECT_TRUE(disks[0].info.removable);
  // The serial tells the disk apart from another one of the same size and contents.
  EXPECT_EQ(disks[0].info.serial, "SN1");
  EXPECT_EQ(disks[1].sizeBytes, 1048576u);

  DWORD err = 0;
  StorageHandle d1 = StorageOpen(u"\\\\.\\PhysicalDrive1", &err);
  ASSERT_TRUE(IsOpenStorageHandle(d1));
  EXPECT_TRUE(ReadsPattern(d1, 0, 4096, 1048576));
  uint64_t len = 0;
  EXPECT_TRUE(StorageDeviceOf(d1)->DiskLength(&len));
  EXPECT_EQ(len, 1048576u);
  StorageDeviceInfo info;
  EXPECT_FALSE(StorageDeviceOf(d1)->QueryInfo(&info));  // nothing described for it
  // Reading across the end of a window is cut there.
  std::vector<uint8_t> buf(8192);
  EXPECT_FALSE(StorageRead(d1, buf.data(), 1048576 - 4096, 8192, 4000, &err));
  EXPECT_EQ(err, ERROR_HANDLE_EOF);
  StorageClose(d1);

  // A drive window at an offset that is no multiple of 4096.
  StorageHandle e = StorageOpen(u"\\\\.\\E:", &err);
  ASSERT_TRUE(IsOpenStorageHandle(e));
  EXPECT_TRUE(ReadsPattern(e, 512, 9000, 4608));
  StorageClose(e);

  EXPECT_GT(StorageFreeBytes(u"E:\\Recovered"), 0u);
  uint64_t total = 0;
  EXPECT_TRUE(StorageDriveTotalBytes(u'F', &total));
  EXPECT_GT(total, 0u);
  EXPECT_EQ(StorageFreeBytes(u"G:\\"), 0u);

  for (const char16_t* absent : {u"\\\\.\\PhysicalDrive2", u"\\\\.\\F:", u"\\\\.\\G:"}) {
    EXPECT_EQ(StorageOpen(absent, &err), kInvalidStorageHandle);
    EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  }
}

// A test pulls a described disk by renaming a description without it into place: reads of a
// handle opened before then fail as a vanished device does, and come back with the disk.
TEST_F(StorageDir, ADiskDroppedFromTheDescriptionIsPulled) {
  const std::string with = R"({ "disks": [ { "image": "disk.img", "model": "M" } ] })";
  Describe(with);
  DWORD err = 0;
  StorageHandle h = StorageOpen(u"\\\\.\\PhysicalDrive0", &err);
  ASSERT_TRUE(IsOpenStorageHandle(h));
  EXPECT_TRUE(ReadsPattern(h, 0, 4096, 0));
  auto replace = [&](const std::string& json) {
    std::ofstream(dir_ + "/machine.part") << json;
    ASSERT_EQ(rename((dir_ + "/machine.part").c_str(), (dir_ + "/machine.json").c_str()), 0);
  };
  replace(R"({ "disks": [] })");
  std::vector<uint8_t> buf(4096);
  err = 0;
  EXPECT_FALSE(StorageRead(h, buf.data(), 0, 4096, 4000, &err));
  EXPECT_TRUE(IsDeviceGoneError(err)) << err;
  EXPECT_FALSE(StorageDeviceOf(h)->StillPresent());
  EXPECT_EQ(StorageOpen(u"\\\\.\\PhysicalDrive0", &err), kInvalidStorageHandle);
  replace(with);
  EXPECT_TRUE(ReadsPattern(h, 4096, 4096, 0));
  StorageClose(h);
}

// The same reads of a described image past the page cache (through the helper threads) and
// through it (on the caller's thread, straight into the caller's buffer).
TEST_F(StorageDir, ReadsOfAnImageAtAnyOffsetDirectAndCached) {
  for (bool direct : {true, false}) {
    SCOPED_TRACE(direct ? "direct" : "cached");
    Describe(std::string(R"({ "disks": [ { "image": "disk.img", "direct": )") + (direct ? "true" : "false") + " } ] }");
    DWORD err = 0;
    StorageHandle h = StorageOpen(u"\\\\.\\PhysicalDrive0", &err);
    ASSERT_TRUE(IsOpenStorageHandle(h));
    EXPECT_EQ(StorageDeviceOf(h)->ReadsOnCaller(), !direct);
    struct Case {
      uint64_t offset;
      uint32_t count;
    } cases[] = {{0, 512}, {512 * 3, 512 * 5}, {4096, 1048576}, {1, 3}, {kImageBytes - 512, 512}, {777, 2 * 1048576}};
    for (const Case& c : cases) EXPECT_TRUE(ReadsPattern(h, c.offset, c.count, 0)) << c.offset << "+" << c.count;
    // A read across the end keeps what lies before it and reports the end; nothing is written
    // behind the requested bytes.
    std::vector<uint8_t> buf(1024 + 64, 0xEE);
    EXPECT_FALSE(StorageRead(h, buf.data(), kImageBytes - 512, 1024, 4000, &err));
    EXPECT_EQ(err, ERROR_HANDLE_EOF);
    EXPECT_EQ(buf[511], PatternByte(kImageBytes - 1));
    for (size_t i = 1024; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << i;
    EXPECT_FALSE(StorageRead(h, buf.data(), kImageBytes, 512, 4000, &err));
    EXPECT_EQ(err, ERROR_HANDLE_EOF);
    EXPECT_TRUE(StorageRead(h, buf.data(), 0, 0, 4000, &err));
    StorageClose(h);
  }
  std::vector<uint8_t> buf(16);
  DWORD err = 0;
  EXPECT_FALSE(StorageRead(kInvalidStorageHandle, buf.data(), 0, 1, 4000, &err));
  EXPECT_EQ(err, ERROR_FILE_INVALID);
}

TEST_F(StorageDir, PlainFilesAndBrokenDescriptions) {
  DWORD err = 0;
  CString path = CString((dir_ + "/disk.img").c_str());
  StorageHandle h = StorageOpen(path, &err);
  ASSERT_TRUE(IsOpenStorageHandle(h));
  uint64_t size = 0;
  EXPECT_FALSE(StorageDeviceOf(h)->DiskLength(&size));
  EXPECT_TRUE(StorageDeviceOf(h)->FileSize(&size));
  EXPECT_EQ(size, kImageBytes);
  EXPECT_TRUE(ReadsPattern(h, 12345, 70000, 0));
  StorageClose(h);

  // A backslash is an ordinary character of a host file name: an image named with one opens as
  // named, while a name that is only there with the backslashes as separators still opens.
  ASSERT_EQ(::link((dir_ + "/disk.img").c_str(), (dir_ + "/a\\b.img").c_str()), 0);
  for (const std::string& name : {dir_ + "/a\\b.img", dir_ + "\\disk.img"}) {
    h = StorageOpen(CString(name.c_str()), &err);
    ASSERT_TRUE(IsOpenStorageHandle(h)) << name;
    EXPECT_TRUE(ReadsPattern(h, 12345, 70000, 0)) << name;
    StorageClose(h);
  }
  EXPECT_EQ(StorageOpen(CString((dir_ + "/a\\none.img").c_str()), &err), kInvalidStorageHandle);

  EXPECT_EQ(StorageOpen(CString((dir_ + "/none.img").c_str()), &err), kInvalidStorageHandle);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(StorageOpen(CString(dir_.c_str()), &err), kInvalidStorageHandle);
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  // A folder that does not exist yet answers with its nearest existing ancestor.
  EXPECT_GT(StorageFreeBytes(CString((dir_ + "/out/not/yet").c_str())), 0u);

  // A broken description shows no disks at all, never the machine's real ones.
  Describe("{ broken");
  EXPECT_TRUE(ListStorageDisks().empty());
  EXPECT_EQ(StorageOpen(u"\\\\.\\PhysicalDrive0", &err), kInvalidStorageHandle);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
}

// The machine's disks as sysfs lists them, in a tree of our own: a loop device is a disk while
// a file is attached to it, named by that file; RAM disks, optical drives, device-mapper and
// the like are not disks to recover from.
TEST_F(StorageDir, SysfsDisksIncludeAttachedLoopDevices) {
  unsetenv("KESTREL_MACHINE");
  const std::string block = dir_ + "/sysroot/sys/block";
  auto disk = [&](const std::string& name, const std::string& sectors) {
    ASSERT_EQ(system(("mkdir -p '" + block + "/" + name + "/queue'").c_str()), 0);
    std::ofstream(block + "/" + name + "/size") << sectors << "\n";
  };
  disk("sda", "2048");
  ASSERT_EQ(system(("mkdir -p '" + block + "/sda/device'").c_str()), 0);
  std::ofstream(block + "/sda/device/model") << "Fixture Disk    \n";
  disk("loop0", "0");       // nothing attached
  disk("loop1", "32768");   // a stick image attached
  ASSERT_EQ(system(("mkdir -p '" + block + "/loop1/loop'").c_str()), 0);
  std::ofstream(block + "/loop1/loop/backing_file") << "/srv/images/stick.img\n";
  disk("loop2", "100");     // detached, a size left behind
  disk("nvme0n1", "4096");
  for (const char* virt : {"ram0", "zram0", "dm-0", "md127", "sr0", "fd0", "nbd0"}) disk(virt, "64");

  SetSysfsRootForTest(dir_ + "/sysroot");
  const std::vector<StorageDiskEntry> disks = ListStorageDisks();
  SetSysfsRootForTest(std::string());
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].hostPath, "/dev/sda");
  EXPECT_EQ(disks[0].info.model, "Fixture Disk");
  EXPECT_EQ(disks[1].hostPath, "/dev/loop1");
  EXPECT_EQ(disks[1].path, CString(u"\\\\.\\PhysicalDrive1"));
  EXPECT_EQ(disks[1].sizeBytes, 32768u * 512);
  EXPECT_EQ(disks[1].info.vendor + " " + disks[1].info.model, "Loop stick.img");
  EXPECT_FALSE(disks[1].info.removable);
  EXPECT_EQ(disks[2].hostPath, "/dev/nvme0n1");
}

// A disk keeps its number while it stays: one that goes (an image detached from its loop device)
// leaves its number empty, so that the program's path of it opens nothing rather than the disk
// listed after it, and it gets its number back when it comes again; a new disk, and another
// image on the loop device of one that went, take numbers nobody held.
TEST_F(StorageDir, DiskNumbersStayWhenADiskGoes) {
  unsetenv("KESTREL_MACHINE");
  const std::string block = dir_ + "/sysroot/sys/block";
  auto disk = [&](const std::string& name) {
    ASSERT_EQ(system(("mkdir -p '" + block + "/" + name + "/loop'").c_str()), 0);
    std::ofstream(block + "/" + name + "/size") << "2048\n";
  };
  auto attach = [&](const std::string& name, bool on, const std::string& file = "") {
    std::ofstream(block + "/" + name + "/loop/backing_file") << (on ? "/srv/" + (file.empty() ? name : file) + ".img\n" : "");
  };
  auto listed = [] {
    std::vector<std::string> out;
    for (const StorageDiskEntry& d : ListStorageDisks()) out.push_back(std::to_string(d.index) + " " + d.hostPath);
    return out;
  };
  for (const char* n : {"loop0", "loop1", "loop2", "loop3"}) disk(n);
  for (const char* n : {"loop0", "loop1", "loop2"}) attach(n, true);
  SetSysfsRootForTest(dir_ + "/sysroot");
  using V = std::vector<std::string>;
  EXPECT_EQ(listed(), (V{"0 /dev/loop0", "1 /dev/loop1", "2 /dev/loop2"}));
  attach("loop1", false);
  EXPECT_EQ(listed(), (V{"0 /dev/loop0", "2 /dev/loop2"}));
  DWORD err = 0;
  EXPECT_EQ(StorageOpen(u"\\\\.\\PhysicalDrive1", &err), kInvalidStorageHandle);
  EXPECT_EQ(err, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(IsDeviceGoneError(err));
  attach("loop1", true);
  EXPECT_EQ(listed(), (V{"0 /dev/loop0", "1 /dev/loop1", "2 /dev/loop2"}));
  attach("loop0", false);
  attach("loop3", true);
  EXPECT_EQ(listed(), (V{"1 /dev/loop1", "2 /dev/loop2", "3 /dev/loop3"}));
  EXPECT_EQ(StorageOpen(u"\\\\.\\PhysicalDrive0", &err), kInvalidStorageHandle);
  attach("loop0", true);
  EXPECT_EQ(listed(), (V{"0 /dev/loop0", "1 /dev/loop1", "2 /dev/loop2", "3 /dev/loop3"}));
  // The system gives a freed loop device to the next image: that is another disk.
  attach("loop2", false);
  EXPECT_EQ(listed(), (V{"0 /dev/loop0", "1 /dev/loop1", "3 /dev/loop3"}));
  attach("loop2", true, "other");
  EXPECT_EQ(listed(), (V{"0 /dev/loop0", "1 /dev/loop1", "3 /dev/loop3", "4 /dev/loop2"}));
  SetSysfsRootForTest(std::string());
}

// A real loop device with an image attached, where the system lets this test attach one: it is
// listed, named by its file and read like any disk.
TEST_F(StorageDir, AnAttachedLoopDeviceIsReadLikeAnyDisk) {
  unsetenv("KESTREL_MACHINE");
  if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no loop devices to attach here";
  const std::string image = dir_ + "/stick.img";
  std::filesystem::copy_file(dir_ + "/disk.img", image);
  FILE* p = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
  char dev[64] = {};
  const bool attached = p && fgets(dev, sizeof dev, p) != nullptr;
  if (p) pclose(p);
  std::string loop = attached ? std::string(dev, strcspn(dev, "\n")) : std::string();
  if (loop.rfind("/dev/loop", 0) != 0) GTEST_SKIP() << "losetup could not attach the image";
  const std::vector<StorageDiskEntry> disks = ListStorageDisks();
  int found = -1;
  for (const StorageDiskEntry& d : disks)
    if (d.hostPath == loop) found = d.index;
  EXPECT_GE(found, 0) << loop << " is not listed";
  if (found >= 0) {
    const StorageDiskEntry& d = disks[size_t(found)];
    EXPECT_EQ(d.sizeBytes, kImageBytes);
    EXPECT_EQ(d.info.model, "stick.img");
    DWORD err = 0;
    StorageHandle h = StorageOpen(d.path, &err);
    EXPECT_TRUE(IsOpenStorageHandle(h)) << err;
    if (IsOpenStorageHandle(h)) {
      EXPECT_TRUE(ReadsPattern(h, 0, 65536, 0));
      StorageDeviceInfo info;
      EXPECT_TRUE(StorageDeviceOf(h)->QueryInfo(&info));
      EXPECT_EQ(info.model, "stick.img");
      EXPECT_TRUE(StorageDeviceOf(h)->StillPresent());
      // Detached while open: the system keeps it readable until it is closed, but it is going.
      EXPECT_EQ(system(("losetup -d '" + loop + "'").c_str()), 0);
      EXPECT_TRUE(ReadsPattern(h, 65536, 65536, 0));
      EXPECT_FALSE(StorageDeviceOf(h)->StillPresent());
      StorageClose(h);
      return;
    }
  }
  EXPECT_EQ(system(("losetup -d '" + loop + "'").c_str()), 0);
}

}  // namespace
