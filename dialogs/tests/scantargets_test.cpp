// Targets named by the user: folders resolved to the drive that holds them, image files checked
// by size, area names parsed, one target per chooser kind, and the saved-scan lookup.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "dialogs/devpanel.h"
#include "dialogs/scantargets.h"
#include "platform/hooks.h"
#include "platform/wnd/commdlg.h"
#include "platform/wnd/wnd.h"

namespace {

std::vector<CString>& Plain() {
  static std::vector<CString> v;
  return v;
}
std::vector<CString>& Boxes() {
  static std::vector<CString> v;
  return v;
}

VolumeContext Drive(char16_t letter) {
  VolumeContext e;
  e.mark = 1;
  e.targetKind = kTargetDrive;
  e.driveLetter = letter;
  e.volumePath = FormatCString(u"\\\\.\\%c:", letter);
  e.devicePath = e.volumePath;
  e.sectorCount = e.deviceSectors = 4096;
  return e;
}

class ScanTargets : public testing::Test {
 protected:
  void SetUp() override {
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n",
                        u"SelInvalidScanDir: Not a folder of a listed drive\r\nImgTooSmall: Too small\r\n"
                        u"OpenFileFailed: Cannot open\r\nLoadScanSaveFailed: Saved scan gone\r\n"
                        u"PleaseSelScanDev: Select a device\r\nPleaseSelSchedule: Select a saved scan\r\n"
                        u"Desktop: Desktop\r\nRecycleBin: Recycle Bin\r\nDesktopNotListed: Desktop %s is on no listed drive\r\n");
    Plain().clear();
    Boxes().clear();
    TargetChooserHooks hooks;
    hooks.plainMessage = [](const CString& t) { Plain().push_back(t); };
    SetTargetChooserHooks(hooks);
    SetMessageBoxHandler([](const CString& t, const CString&, const CString&) {
      Boxes().push_back(t);
      return false;
    });
    char tmpl[] = "/tmp/kestrel-targets-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    SetTargetChooserHooks(TargetChooserHooks());
    SetMessageBoxHandler(nullptr);
    unsetenv("KESTREL_MACHINE");
    (void)!system(("rm -rf '" + dir_ + "'").c_str());
  }
  // A machine whose drives C, E and F are mounted at /, /media/e and /media/e/inner.
  void DescribeMounts() {
    const std::string img = dir_ + "/d.img";
    std::ofstream(img).close();
    (void)!truncate(img.c_str(), 1 << 20);
    std::ofstream(dir_ + "/m.json") << R"({"disks":[{"image":"d.img"}],"drives":[
        {"letter":"C","image":"d.img","mount":"/"},
        {"letter":"E","image":"d.img","mount":"/media/e"},
        {"letter":"F","image":"d.img","mount":"/media/e/inner/"}]})";
    setenv("KESTREL_MACHINE", (dir_ + "/m.json").c_str(), 1);
  }
  std::string dir_;
};

TEST_F(ScanTargets, FoldersResolveToTheDriveThatHoldsThem) {
  DescribeMounts();
  const std::vector<VolumeContext> list{Drive(u'C'), Drive(u'E'), Drive(u'F')};
  const struct {
    const char16_t* path;
    char16_t letter;  // 0: refused
    const char16_t* inVolume;
  } cases[] = {
      {u"/media/e/photos", u'E', u"photos"},
      {u"/media/e", u'E', u""},
      {u"/media/e/", u'E', u""},
      {u"/media/e//2025/June/", u'E', u"2025\\June"},
      {u"/media/e/inner/x", u'F', u"x"},
      {u"/media/ee/x", u'C', u"media\\ee\\x"},
      {u"/home/user", u'C', u"home\\user"},
      {u"e:\\Photos", u'E', u"Photos"},
      {u"E:\\Photos\\2025\\", u'E', u"Photos\\2025"},
      {u"E:\\", u'E', u""},
      {u"G:\\Photos", 0, u""},
      {u"\\\\server\\share", 0, u""},
      {u"C:", 0, u""},
      {u"relative/dir", 0, u""},
  };
  for (const auto& c : cases) {
    Plain().clear();
    VolumeContext out;
    const int r = ResolveFolderTarget(list, c.path, out);
    EXPECT_EQ(r, c.letter ? 1 : 0) << CString(c.path).ToUtf8();
    if (c.letter) {
      EXPECT_EQ(out.driveLetter, c.letter) << CString(c.path).ToUtf8();
      EXPECT_EQ(out.folderInVolume, CString(c.inVolume)) << CString(c.path).ToUtf8();
    } else {
      EXPECT_EQ(Plain(), std::vector<CString>{CString(u"Not a folder of a listed drive")});
    }
  }
}

// Where the folders exist, a folder is taken where the system has it: through a link to a
// mounted folder it lies on the drive mounted there, and a folder in another file system
// mounted below a drive's mount point (one no listed drive holds) is on no listed drive.
TEST_F(ScanTargets, FoldersAreTakenWhereTheSystemHasThem) {
  char* real = realpath(dir_.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string base = real;
  free(real);
  const std::string mount = base + "/media/SD card";
  ASSERT_EQ(system(("mkdir -p '" + mount + "/Docs/2025' && ln -s '" + mount + "' '" + base + "/card'").c_str()), 0);
  std::ofstream(dir_ + "/d.img").close();
  std::ofstream(dir_ + "/m.json") << R"({"disks":[{"image":"d.img"}],"drives":[
      {"letter":"C","image":"d.img","mount":"/"},
      {"letter":"E","image":"d.img","mount":")" + mount + R"("}]})";
  setenv("KESTREL_MACHINE", (dir_ + "/m.json").c_str(), 1);
  const std::vector<VolumeContext> list{Drive(u'C'), Drive(u'E')};
  VolumeContext out;
  ASSERT_EQ(ResolveFolderTarget(list, CString(std::string_view(base + "/card/Docs/2025")), out), 1);
  EXPECT_EQ(out.driveLetter, u'E');
  EXPECT_EQ(out.folderInVolume, CString(u"Docs\\2025"));
  ASSERT_EQ(ResolveFolderTarget(list, CString(std::string_view(base + "/media/SD card/Docs/../Docs")), out), 1);
  EXPECT_EQ(out.folderInVolume, CString(u"Docs"));
  Plain().clear();
  EXPECT_EQ(ResolveFolderTarget(list, u"/proc/self", out), 0);
  EXPECT_EQ(Plain(), std::vector<CString>{CString(u"Not a folder of a listed drive")});
}

TEST_F(ScanTargets, RecycleBinTakesDriveCElseTheFirstLetteredDrive) {
  VolumeContext out;
  ASSERT_EQ(MakeRecycleBinTarget({Drive(u'D'), Drive(u'C')}, out), 1);
  EXPECT_EQ(out.driveLetter, u'C');
  EXPECT_EQ(out.targetKind, uint32_t(kTargetRecycleBin));
  EXPECT_EQ(out.sourcePath, CString(u"AllRecycleBin"));
  EXPECT_EQ(out.name, CString(u"Recycle Bin"));
  ASSERT_EQ(MakeRecycleBinTarget({Drive(u'F'), Drive(u'E')}, out), 1);
  EXPECT_EQ(out.driveLetter, u'F');
  EXPECT_EQ(MakeRecycleBinTarget({}, out), 0);
}

TEST_F(ScanTargets, DesktopFromTheUserDirs) {
  DescribeMounts();
  const std::string home = dir_ + "/home";
  (void)!system(("mkdir -p '" + home + "/.config'").c_str());
  std::ofstream(home + "/.config/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  const char* oldHome = getenv("HOME");
  const std::string keep = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DESKTOP_DIR");
  EXPECT_EQ(DesktopFolderPath(), CString(std::string_view(home + "/Schreibtisch")));
  VolumeContext out;
  ASSERT_EQ(MakeDesktopTarget({Drive(u'C'), Drive(u'E')}, out), 1);
  EXPECT_EQ(out.targetKind, uint32_t(kTargetDesktop));
  EXPECT_EQ(out.driveLetter, u'C');
  EXPECT_EQ(out.name, CString(u"Desktop"));
  // A Desktop on no listed drive: the message says so of the Desktop, not of a folder the
  // user never chose.
  Plain().clear();
  EXPECT_EQ(MakeDesktopTarget({Drive(u'E')}, out), 0);
  EXPECT_EQ(Plain(), std::vector<CString>{CString(std::string_view("Desktop " + home + "/Schreibtisch is on no listed drive"))});
  setenv("HOME", keep.c_str(), 1);
}

TEST_F(ScanTargets, ImageFilesBySize) {
  const struct {
    uint64_t bytes;
    int result;
    uint32_t removable;
  } cases[] = {
      {(8ull << 20) - 1, 0, 0},
      {8ull << 20, 1, 1},
      {(8ull << 20) + 511, 1, 1},
      {0x21C0000000ull - 0x6666666ull, 1, 1},  // 134.9 GiB
      {0x21C0000000ull, 1, 0},                 // 135 GiB
  };
  for (const auto& c : cases) {
    Boxes().clear();
    const std::string p = dir_ + "/disk.img";
    std::ofstream(p).close();
    ASSERT_EQ(truncate(p.c_str(), off_t(c.bytes)), 0);
    VolumeContext out;
    const int r = CheckDiskImageFile(CString(std::string_view(p)), out);
    EXPECT_EQ(r, c.result) << c.bytes;
    if (!r) {
      EXPECT_EQ(Boxes(), std::vector<CString>{CString(u"Too small")});
      continue;
    }
    EXPECT_EQ(out.removable, c.removable) << c.bytes;
    EXPECT_EQ(out.targetKind, uint32_t(kTargetImage));
    EXPECT_EQ(out.diskNumber, kImageDiskNumber);
    EXPECT_EQ(out.sectorCount, c.bytes / 512);
    EXPECT_EQ(out.name, CString(u"disk.img"));
  }
  VolumeContext out;
  EXPECT_EQ(CheckDiskImageFile(CString(std::string_view(dir_ + "/missing.img")), out), 0);
  EXPECT_EQ(Boxes().back(), CString(u"Cannot open"));
  EXPECT_EQ(CheckDiskImageFile(CString(std::string_view(dir_)), out), 0);  // a folder is no image
}

TEST_F(ScanTargets, AreaNames) {
  const struct {
    const char16_t* in;
    uint32_t kind;
    const char16_t* name;
    uint64_t lba;
  } cases[] = {
      {u"\\\\.\\PhysicalDrive0<2048", 2, u"\\\\.\\PhysicalDrive0", 2048},
      {u"\\\\.\\PhysicalDrive0>18446744073709551615", 3, u"\\\\.\\PhysicalDrive0", 18446744073709551615ull},
      {u"<5", 9, u"<5", 7},  // a mark in the first place is no mark
      {u"\\\\.\\C:", 9, u"\\\\.\\C:", 7},
      {u"a<x", 2, u"a", 0},
  };
  for (const auto& c : cases) {
    uint32_t kind = 9;
    CString name = c.in;
    uint64_t lba = 7;
    ParseAreaName(kind, name, lba);
    EXPECT_EQ(kind, c.kind) << CString(c.in).ToUtf8();
    EXPECT_EQ(name, CString(c.name));
    EXPECT_EQ(lba, c.lba);
  }
}

// Two volumes of one label differ only by their disk: a volume of a listed disk is named with
// its disk as its tile numbers it; whole disks, images, folders and volumes of no listed disk
// keep their name.
TEST_F(ScanTargets, VolumesAreNamedWithTheirDisk) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n", u"PartOnDisk: Disk %u\r\nNameOnDisk: %s on %s\r\n");
  const struct {
    uint32_t kind, disk;
    const char16_t* name;
    const char16_t* shown;
  } cases[] = {
      {kTargetDrive, 1, u"Local Disk (FAT32)", u"Local Disk (FAT32) on Disk 1"},
      {kTargetDrive, 0, u"Local Disk (FAT32)", u"Local Disk (FAT32) on Disk 0"},
      {kTargetArea, 12, u"Lost partition", u"Lost partition on Disk 12"},
      {kTargetPartition, 63, u"EFI", u"EFI on Disk 63"},
      {kTargetDrive, 64, u"Local Disk (FAT32)", u"Local Disk (FAT32)"},
      {kTargetDrive, UINT32_MAX, u"Local Disk (FAT32)", u"Local Disk (FAT32)"},
      {kTargetDrive, kImageDiskNumber, u"card.img", u"card.img"},
      {kTargetDisk, 1, u"USB DISK", u"USB DISK"},
      {kTargetFolder, 1, u"E:\\Photos", u"E:\\Photos"},
      {kTargetDrive, 1, u"", u""},
  };
  for (const auto& c : cases) {
    VolumeContext t;
    t.targetKind = c.kind;
    t.diskNumber = c.disk;
    t.name = c.name;
    EXPECT_EQ(TargetNameWithDisk(t), CString(c.shown)) << c.kind << " " << c.disk;
  }
}

// With no picker hook set, the folder and image choosers ask the window layer's own folder
// picker and file-open dialog (answered here by their scripted answers); a cancel chooses
// nothing and keeps the earlier choice.
TEST_F(ScanTargets, WithoutHooksTheChoosersUseTheLayersPickers) {
  InitWindowLayer();
  DescribeMounts();
  CCtrlDev root;
  root.Build({Drive(u'C')});
  const CString folder{std::string_view(dir_)};
  PushPickerAnswerForTest(&folder);
  ASSERT_EQ(root.ChooseFolder(), 1);
  VolumeContext out;
  ASSERT_EQ(root.FindTarget(kTagFolder, folder, out), 1);
  EXPECT_EQ(out.driveLetter, u'C');
  PushPickerAnswerForTest(nullptr);
  EXPECT_EQ(root.ChooseFolder(), 0);
  EXPECT_EQ(root.FindTarget(kTagFolder, folder, out), 1);

  const std::string img = dir_ + "/card.img";
  std::ofstream(img).close();
  ASSERT_EQ(truncate(img.c_str(), off_t(8 << 20)), 0);
  const CString image{std::string_view(img)};
  PushPickerAnswerForTest(&image);
  ASSERT_EQ(root.ChooseDiskImage(), 1);
  ASSERT_EQ(root.FindTarget(kTagImage, image, out), 1);
  EXPECT_EQ(out.sectorCount, uint64_t(8 << 20) / 512);
  PushPickerAnswerForTest(nullptr);
  EXPECT_EQ(root.ChooseDiskImage(), 0);
  EXPECT_EQ(root.FindTarget(kTagImage, image, out), 1);
}

bool PickFolderOne(const CString&, CString& p) {
  p = u"C:\\One";
  return true;
}
bool PickFolderTwo(const CString&, CString& p) {
  p = u"C:\\Two";
  return true;
}

TEST_F(ScanTargets, ASecondFolderReplacesTheFirst) {
  CCtrlDev root;
  root.Build({Drive(u'C')});
  TargetChooserHooks hooks = GetTargetChooserHooks();
  hooks.browseForFolder = &PickFolderOne;
  SetTargetChooserHooks(hooks);
  EXPECT_EQ(root.ChooseFolder(), 1);
  hooks.browseForFolder = &PickFolderTwo;
  SetTargetChooserHooks(hooks);
  EXPECT_EQ(root.ChooseFolder(), 1);
  int folders = 0;
  for (const VolumeContext& e : root.m_targets) folders += e.targetKind == kTargetFolder ? 1 : 0;
  EXPECT_EQ(folders, 1);
  VolumeContext out;
  EXPECT_EQ(root.FindTarget(kTagFolder, u"c:\\two", out), 1);
  EXPECT_EQ(root.FindTarget(kTagFolder, u"C:\\One", out), 0);
}

bool SavedIndex(std::vector<SavedScanRef>& entries) {
  SavedScanRef gone;
  gone.timeText = u"2026-01-02 10:00:00";
  gone.targetKind = kTargetArea;
  gone.volumePath = u"\\\\.\\PhysicalDrive0";
  gone.regionStart = 999;
  gone.regionLength = 10;
  gone.scanKind = 2;
  SavedScanRef drive = gone;
  drive.timeText = u"2026-01-03 10:00:00";
  drive.targetKind = kTargetDrive;
  drive.volumePath = u"\\\\.\\c:";
  drive.dataFile = u"/tmp/scan.dat";
  entries = {gone, drive};
  return true;
}

TEST_F(ScanTargets, SavedScans) {
  CCtrlDev root;
  root.Build({Drive(u'C')});
  TargetChooserHooks hooks = GetTargetChooserHooks();
  hooks.loadScanSaveIndex = &SavedIndex;
  SetTargetChooserHooks(hooks);
  VolumeContext out;
  // The saved button selected without a saved scan chosen.
  const CCtrlGroup* buttons = root.Group(kTagButtons);
  uint32_t savedId = 0;
  for (const auto& c : buttons->m_children)
    if (c->m_tag == kTagSavedScan) savedId = c->m_id;
  root.m_selectedId = savedId;
  EXPECT_EQ(root.GetSelectedTarget(out), 0);
  EXPECT_EQ(Plain(), std::vector<CString>{CString(u"Select a saved scan")});
  // A saved scan of a partition that is no longer there: two messages.
  Plain().clear();
  root.SetNameByTag(kTagSavedScan, u"2026-01-02 10:00:00");
  EXPECT_EQ(root.GetSelectedTarget(out), 0);
  EXPECT_EQ(Boxes(), std::vector<CString>{CString(u"Saved scan gone")});
  EXPECT_EQ(Plain(), std::vector<CString>{CString(u"Select a device")});
  // One of a present drive carries its saved code and data file.
  root.SetNameByTag(kTagSavedScan, u"2026-01-03 10:00:00");
  ASSERT_EQ(root.GetSelectedTarget(out), 1);
  EXPECT_EQ(out.driveLetter, u'C');
  EXPECT_EQ(out.operation, 2u);
  EXPECT_EQ(out.scanStateFile, CString(u"/tmp/scan.dat"));
}

std::vector<SavedScanRef>& SavedRefs() {
  static std::vector<SavedScanRef> v;
  return v;
}

// Saved scans of a partition and of a whole disk as the scan saves them (its region rounded to
// the scan's 16384-sector blocks) or as a move to another device leaves them (the exact range):
// a partition at 1 MiB is found either way, and a disk scan narrowed by the settings goes on
// over the range it covered, never less.
TEST_F(ScanTargets, SavedScansGoOnOverTheRangeTheyCovered) {
  constexpr uint64_t B = 16384;
  VolumeContext disk;
  disk.mark = 1;
  disk.targetKind = kTargetDisk;
  disk.devicePath = u"/dev/sdz";
  disk.name = u"Disk";
  disk.sectorCount = disk.deviceSectors = 100 * B + 7;
  VolumeContext part = disk;
  part.targetKind = kTargetPartition;
  part.firstLba = 2048;
  part.sectorCount = 40 * B;
  const struct {
    const char* what;
    uint32_t kind;
    uint64_t regionStart, regionLength;
    bool found;
    uint64_t first, count;  // the target's range when found
  } cases[] = {
      {"partition as saved", kTargetPartition, 0, 40 * B, true, 2048, 40 * B},
      {"partition as moved", kTargetPartition, 2048, 40 * B, true, 2048, 40 * B},
      {"another partition", kTargetPartition, B, 40 * B, false, 0, 0},
      {"whole disk", kTargetDisk, 0, 100 * B, true, 0, 100 * B + 7},
      {"disk from block 5 to the end", kTargetDisk, 5 * B, 95 * B, true, 5 * B, 95 * B + 7},
      {"disk, blocks 5 to 15", kTargetDisk, 5 * B, 10 * B, true, 5 * B, 11 * B},
      {"disk region past its end", kTargetDisk, 90 * B, 20 * B, true, 0, 100 * B + 7},
      {"disk region that wraps", kTargetDisk, 5 * B, UINT64_MAX, true, 0, 100 * B + 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SavedScanRef ref;
    ref.timeText = u"2026-01-04 10:00:00";
    ref.targetKind = c.kind;
    ref.volumePath = u"/dev/sdz";
    ref.devicePath = u"/dev/sdz";
    ref.regionStart = c.regionStart;
    ref.regionLength = c.regionLength;
    ref.scanKind = 3;
    ref.dataFile = u"/tmp/scan.dat";
    SavedRefs() = {ref};
    CCtrlDev root;
    root.Build({disk, part});
    TargetChooserHooks hooks = GetTargetChooserHooks();
    hooks.loadScanSaveIndex = [](std::vector<SavedScanRef>& entries) {
      entries = SavedRefs();
      return true;
    };
    SetTargetChooserHooks(hooks);
    Boxes().clear();
    VolumeContext out;
    ASSERT_EQ(root.LoadSavedScanTarget(u"2026-01-04 10:00:00", out), c.found ? 1 : 0);
    if (!c.found) {
      EXPECT_EQ(Boxes(), std::vector<CString>{CString(u"Saved scan gone")});
      continue;
    }
    EXPECT_EQ(out.targetKind, c.kind);
    EXPECT_EQ(out.firstLba, c.first);
    EXPECT_EQ(out.sectorCount, c.count);
    EXPECT_EQ(out.deviceSectors, 100 * B + 7);
    EXPECT_EQ(out.scanStateFile, CString(u"/tmp/scan.dat"));
  }
}

// A saved scan of a folder, or of the Desktop, opens as the scan it was: of that folder of the
// volume that holds it, not of the whole volume, under the same name.
TEST_F(ScanTargets, SavedFolderScansOpenAsTheFolderTheyWereOf) {
  DescribeMounts();
  setenv("XDG_DESKTOP_DIR", "/media/e/home/ann/Desktop", 1);
  const std::vector<VolumeContext> drives{Drive(u'C'), Drive(u'E'), Drive(u'F')};
  for (const uint32_t kind : {uint32_t(kTargetFolder), uint32_t(kTargetDesktop)}) {
    SCOPED_TRACE(kind);
    VolumeContext chosen;
    if (kind == kTargetFolder) ASSERT_EQ(MakeFolderTarget(drives, kind, u"/media/e/Reports/2025", chosen), 1);
    else ASSERT_EQ(MakeDesktopTarget(drives, chosen), 1);
    chosen.operation = 2;
    // The index entry as the save writes it for this target.
    SavedScanRef ref;
    ref.timeText = u"2026-01-05 10:00:00";
    ref.scanKind = chosen.operation;
    ref.targetKind = chosen.targetKind;
    ref.sourcePath = chosen.sourcePath;
    ref.volumePath = chosen.volumePath;
    ref.devicePath = chosen.devicePath;
    ref.dataFile = u"/tmp/folder-scan.dat";
    SavedRefs() = {ref};
    CCtrlDev root;
    root.Build(drives);
    TargetChooserHooks hooks = GetTargetChooserHooks();
    hooks.loadScanSaveIndex = [](std::vector<SavedScanRef>& entries) {
      entries = SavedRefs();
      return true;
    };
    SetTargetChooserHooks(hooks);
    VolumeContext out;
    ASSERT_EQ(root.LoadSavedScanTarget(ref.timeText, out), 1);
    EXPECT_EQ(out.targetKind, kind);
    EXPECT_EQ(out.driveLetter, u'E');
    EXPECT_EQ(out.folderInVolume, kind == kTargetFolder ? CString(u"Reports\\2025") : CString(u"home\\ann\\Desktop"));
    EXPECT_EQ(out.sourcePath, chosen.sourcePath);
    EXPECT_EQ(out.name, chosen.name);
    EXPECT_EQ(TargetNameWithDisk(out), TargetNameWithDisk(chosen));
    EXPECT_EQ(out.firstLba, chosen.firstLba);
    EXPECT_EQ(out.sectorCount, chosen.sectorCount);
    EXPECT_EQ(out.operation, 2u);
    EXPECT_EQ(out.scanStateFile, ref.dataFile);
    EXPECT_TRUE(Boxes().empty());
  }
  unsetenv("XDG_DESKTOP_DIR");
}

}  // namespace
