// The rules of the device selection and its scan start: the list filter, the operation code of
// a target, the classified views by memory, the window fit, the help lines, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/settings.h"
#include "deepscan/devicediscovery.h"
#include "dialogs/devseldlg.h"
#include "dialogs/scantargets.h"
#include "dialogs/startmenus.h"
#include "dialogs/tests/mainwnd_fixture.h"
#include "dialogs/tests/visible_texts.h"
#include "scanbase/scanrun.h"

namespace mainwnd_test {
namespace {

TEST(DevSelRules, FilterByModeBrandAndUsbEdition) {
  const struct {
    const char16_t* brand;
    const char16_t* cfg;
    uint32_t mode;
    int filter;
  } cases[] = {
      {u"Tesmur", u"", 6, 2},         {u"Tesmur", u"", 4, 3},        {u"Tesmur", u"", 7, 0},
      {u"Tesmur", u"", 1, 4},         {u"Tesmur", u"", 2, 1},        {u"Tesmur", u"", 5, 1},
      {u"Pelmar", u"", 1, 0},         {u"Corvinth", u"", 6, 0},      {u"Virelmo", u"", 2, 0},
      {u"Pelmar", u"Default-ShowUsbDev: 1\r\n", 1, 3},
      {u"Tesmur", u"Default-ShowUsbDev: 1\r\n", 7, 3},
      {u"Tesmur", u"Default-ShowUsbDev: 11\r\n", 1, 4},
  };
  for (const auto& c : cases) {
    LoadSettingsForTest(c.brand, u"Pro", c.cfg, u"");
    EXPECT_EQ(DeviceFilterFor(c.mode), c.filter) << CString(c.brand).ToUtf8() << " mode " << c.mode;
  }
}

TEST(DevSelRules, OperationCodeByTargetKind) {
  auto drive = [](uint32_t type, uint8_t spc, uint8_t shift) {
    VolumeContext t;
    t.targetKind = kTargetDrive;
    t.type = type;
    t.bootSector[0x0D] = spc;
    t.bootSector[0x6D] = shift;
    return t;
  };
  VolumeContext saved;
  saved.targetKind = kTargetSavedScan;
  saved.operation = 6;
  VolumeContext image;
  image.targetKind = kTargetImage;
  VolumeContext disk;
  disk.targetKind = kTargetDisk;
  const struct {
    VolumeContext t;
    uint32_t mode;
    uint32_t op;
  } cases[] = {
      {drive(kVolTypeFat32, 0, 0), 2, 1},  {drive(kVolTypeFat32, 8, 0), 2, 2}, {drive(kVolTypeNtfs, 8, 0), 5, 5},
      {drive(kVolTypeNtfs, 0, 0), 5, 1},   {drive(kVolTypeExfat, 0, 9), 2, 2}, {drive(kVolTypeExfat, 8, 0), 2, 1},
      {drive(kVolTypeNone, 8, 9), 2, 1},   {drive(kVolTypeFat32, 0, 0), 3, 3}, {image, 2, 1},
      {image, 6, 1},                       {saved, 2, 6},                      {disk, 6, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanOperationFor(c.t, c.mode), c.op) << c.t.type << " mode " << c.mode;
}

TEST(DevSelRules, ClassifiedViewsByMemoryAndSize) {
  const uint64_t tib = 1ull << 31;  // sectors
  const struct {
    uint64_t mib, sectors;
    uint32_t on;
  } cases[] = {
      {900, tib, 1},  {450, tib, 0}, {500, 520ull << 21, 0}, {501, 520ull << 21, 1},
      {1000, 1200ull << 21, 0}, {1001, 1200ull << 21, 1}, {100, (520ull << 21) - 1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ComputeClassifyAllowed(c.mib, c.sectors), c.on) << c.mib << " " << c.sectors;
}

TEST(DevSelRules, WindowFitByDeviceCount) {
  const struct {
    int drives, areas, disks, W, H, workW, workH;
    int columns, rows;
    bool maximize, resize;
    int w, h;
  } cases[] = {
      {4, 1, 1, 1130, 820, 1920, 1040, 4, 3, false, false, 0, 0},
      {13, 4, 4, 1130, 780, 1920, 1040, 4, 6, false, true, 1312, 820},  // 6 rows > 5 below 820
      {13, 4, 4, 1130, 820, 1920, 1040, 4, 6, false, false, 0, 0},      // 6 rows allowed from 820
      {20, 4, 4, 1130, 820, 1920, 1040, 4, 7, false, true, 1312, 820},
      {30, 0, 0, 1312, 900, 1920, 1040, 5, 6, false, false, 0, 0},
      {33, 3, 3, 1024, 700, 1920, 1040, 3, 13, true, false, 0, 0},
      // Eight volumes on eight disks on an 800 x 600 screen: the window fills the work area
      // already and stays (the panel scrolls); a larger screen lets it grow as far as it goes.
      {8, 0, 8, 800, 560, 800, 560, 3, 6, false, false, 0, 0},
      {8, 0, 8, 800, 560, 1024, 728, 3, 6, false, true, 1024, 728},
      // A window the user made larger than the work area in one direction is not shrunk.
      {20, 4, 4, 1130, 780, 1100, 1040, 4, 7, false, true, 1130, 820},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drives << "+" << c.areas << "+" << c.disks << " in " << c.W << "x" << c.H
                                    << " on " << c.workW << "x" << c.workH);
    const DeviceFit f = FitForDevices(c.drives, c.areas, c.disks, c.W, c.H, c.workW, c.workH);
    EXPECT_EQ(f.columns, c.columns);
    EXPECT_EQ(f.rows, c.rows);
    EXPECT_EQ(f.maximize, c.maximize);
    EXPECT_EQ(f.resize, c.resize);
    if (c.resize) {
      EXPECT_EQ(f.width, c.w);
      EXPECT_EQ(f.height, c.h);
    }
  }
}

TEST(DevSelRules, HelpLinesByEdition) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"", ShippedEnglishTable() + u"ClickScanData: Double-click what to scan.\r\n"
                                             u"ClickToClone: Clone\r\nCloneUsb: Clone with %s\r\nReflush: Refresh first\r\n");
  HelpLines plain = ChooseHelpLines(101, false, false, u"Pro");
  EXPECT_EQ(plain.line[0], CString(u"Double-click what to scan."));
  EXPECT_FALSE(plain.show[1]);
  EXPECT_FALSE(plain.show[2]);
  EXPECT_FALSE(plain.link);
  HelpLines usb = ChooseHelpLines(191, true, false, u"Kestrel Pro");
  EXPECT_TRUE(usb.line[0].Find(u"USB") >= 0);
  EXPECT_TRUE(usb.line[2].Find(u"Kestrel Pro") >= 0);
  // The edition key wins over the video modes; the MOV mode wins over MTS.
  EXPECT_TRUE(ChooseHelpLines(5, true, true, u"P").line[1].Find(u"JPG") >= 0);
  EXPECT_TRUE(ChooseHelpLines(101, true, true, u"P").line[0].Find(u"MOV/MP4") >= 0);
  EXPECT_TRUE(ChooseHelpLines(101, false, true, u"P").line[0].Find(u"MTS") >= 0);
  HelpLines clone = ChooseHelpLines(196, false, false, u"P");
  EXPECT_EQ(clone.line[1], CString(u"Clone with P"));
  EXPECT_TRUE(clone.link);
  // Every edition's lines are texts of the English table, each shown line filled.
  struct Case {
    int key;
    bool mov, mts;
  } cases[] = {{191, false, false}, {105, false, false}, {106, false, false}, {101, true, false}, {101, false, true}};
  for (const Case& c : cases) {
    const HelpLines h = ChooseHelpLines(c.key, c.mov, c.mts, u"Kestrel Pro");
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(h.line[i].IsEmpty()) << c.key << " line " << i;
      EXPECT_FALSE(visible_texts::HasCjk(h.line[i])) << c.key << ": " << h.line[i].ToUtf8();
    }
    EXPECT_TRUE(h.line[2].Find(u"Kestrel Pro") >= 0) << c.key;
  }
}

TEST(DevSelRules, LastImagePathFromTheCloneFile) {
  const auto utf16 = [](std::u16string_view t) {
    std::vector<uint8_t> b;
    for (char16_t c : t) b.insert(b.end(), {uint8_t(c & 0xFF), uint8_t(c >> 8)});
    return b;
  };
  const std::u16string longest = u"/" + std::u16string(258, u'x');  // 518 bytes
  const struct {
    std::vector<uint8_t> bytes;
    bool shown;
    std::u16string path;
  } cases[] = {
      {utf16(u"/media/backup/Copy.QZD"), true, u"/media/backup/Copy.QZD"},
      {utf16(u"D:\\Copy.QZD"), true, u"D:\\Copy.QZD"},
      {utf16(std::u16string(u"/a.QZD") + u'\0' + u"junk"), true, u"/a.QZD"},
      {{'/', 0, 'a'}, true, u"/"},  // an odd last byte is no character
      {utf16(longest), true, longest},
      {utf16(longest + u"x"), false, u""},  // 520 bytes: too long
      {utf16(u"Copy.QZD"), false, u""},     // not an absolute path
      {utf16(u"/"), false, u""},            // 2 bytes: too short
  };
  for (const auto& c : cases) {
    CString path;
    EXPECT_EQ(LastImagePathFromBytes(c.bytes.data(), uint32_t(c.bytes.size()), path), c.shown) << c.bytes.size();
    if (c.shown) {
      EXPECT_EQ(path, CString(c.path));
    }
  }
}

// A volume encrypted with the system's volume encryption is locked to raw reads: its first
// sector says so whatever the system unlocked. Only volume targets are tested, at their own
// first sector.
TEST(DevSelRules, EncryptedVolumesAreLocked) {
  const std::string img = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "kbitlocker_" +
                          std::to_string(getpid()) + ".img";
  auto sector = [](const char* oem) {
    std::string s(512, '\0');
    s[0] = '\xEB', s[1] = 0x58, s[2] = '\x90';
    s.replace(3, 8, oem);
    s[510] = 0x55, s[511] = '\xAA';
    return s;
  };
  {
    // sector 0: an encrypted volume; sector 8: an NTFS volume; sector 16: an encrypted one
    std::ofstream f(img, std::ios::binary);
    f << sector("-FVE-FS-") << std::string(7 * 512, '\0') << sector("NTFS    ") << std::string(7 * 512, '\0')
      << sector("-FVE-FS-") << std::string(15 * 512, '\0');
    std::string unsigned_(sector("-FVE-FS-"));
    unsigned_[510] = 0;
    f << unsigned_ << std::string(7 * 512, '\0');
  }
  const struct {
    uint32_t kind;
    uint64_t first;
    int locked;
  } cases[] = {
      {kTargetImage, 0, 1},     {kTargetDrive, 0, 1},     {kTargetPartition, 16, 1}, {kTargetArea, 16, 1},
      {kTargetPartition, 8, 0}, {kTargetPartition, 32, 0},  // no boot signature
      {kTargetDisk, 0, 0},      {kTargetSavedScan, 0, 0},  // not a volume
      {kTargetPartition, 4096, 0},                          // past the image's end
  };
  for (const auto& c : cases) {
    VolumeContext t;
    t.devicePath = CString(std::u16string(img.begin(), img.end()).c_str());
    t.targetKind = c.kind;
    t.firstLba = c.first;
    t.sectorCount = 8;
    EXPECT_EQ(IsLockedBitLockerVolume(t), c.locked) << c.kind << " at " << c.first;
  }
  std::remove(img.c_str());
}

TEST_F(MainWindowTest, ScanWhileWorkersRunIsRefusedAndChangesNothing) {
  UseSettings(u"Tesmur", CString(DefaultVerCfg()) + u"Default-ShowDev: 0\r\n");
  LoadSettingsForTest(u"Tesmur", u"Pro", DefaultVerCfg(), u"WaitHandLastData: Wait for the last scan\r\n");
  Open();
  ScanTarget().name = u"before";
  ScanRunState.store(kScanStopped);
  OnThreadBegin(u"test worker");
  dlg_->m_devSel.StartScan(1);
  OnThreadEnd(u"test worker");
  ASSERT_EQ(Rec().boxes.size(), 1u);
  EXPECT_EQ(Rec().boxes[0], CString(u"Wait for the last scan"));
  EXPECT_EQ(ScanTarget().name, CString(u"before"));
  EXPECT_EQ(ScanRunState.load(), uint32_t(kScanStopped));
}

TEST_F(MainWindowTest, NothingSelectedAsksForADevice) {
  LoadSettingsForTest(u"Tesmur", u"Pro", DefaultVerCfg(), u"PleaseSelScanDev: Select a device\r\n");
  Open();
  std::vector<CString> shown;
  static std::vector<CString>* sink;
  sink = &shown;
  TargetChooserHooks hooks;
  hooks.plainMessage = [](const CString& t) { sink->push_back(t); };
  SetTargetChooserHooks(hooks);
  dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_SCAN, BN_CLICKED),
                             LPARAM(dlg_->m_devSel.m_btnScan.m_hWnd));
  EXPECT_EQ(shown, std::vector<CString>{CString(u"Select a device")});
  EXPECT_TRUE(Rec().boxes.empty());
  SetTargetChooserHooks(TargetChooserHooks());
}

TEST(DevSelRules, TheNoDeviceNoticeSaysTheRealReason) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"", u"");
  const struct {
    uint32_t mode, readable, refused;
    bool root;
    const char16_t* key;
  } cases[] = {
      {2, 0, 0, false, u"NoDiskFound"},        // no disk at all
      {2, 0, 0, true, u"NoDiskFound"},
      {4, 0, 0, false, u"UsbErr"},
      {2, 0, 1, false, u"DiskNoRights"},       // a user without the rights
      {4, 0, 2, false, u"DiskNoRights"},
      {2, 1, 1, false, u"DiskNoRights"},       // the refused one may be the one wanted
      {2, 0, 1, true, u"DiskRefusedToRoot"},   // the system refused even root
      // Root read a disk (a loop device with an image) while the system refused the others:
      // the refusal is not why nothing is listed.
      {2, 1, 1, true, u"NoDriveFound"},        // this mode offers volumes, and it holds none
      {4, 1, 1, true, u"UsbErr"},              // no removable disk among them
      {2, 2, 0, false, u"NoDriveFound"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CString(NoDeviceTextKey(c.mode, c.readable, c.refused, c.root)), CString(c.key))
        << c.mode << " " << c.readable << " " << c.refused << " " << c.root;
}

TEST_F(MainWindowTest, WithoutAReadableDiskTheOtherPlacesAreOfferedWithTheReason) {
  // A folder named as a disk opens as a disk the user may not read.
  const std::string refused = regRoot_ + "/not-a-disk";
  ASSERT_EQ(system(("mkdir -p '" + refused + "'").c_str()), 0);
  // A disk that reads (a stick image attached as a loop device, say) but holds no volume.
  const std::string stick = regRoot_ + "/stick.img";
  std::ofstream(stick).close();
  ASSERT_EQ(truncate(stick.c_str(), 16 << 20), 0);
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    std::string machine;
    uint32_t mode;
    const char16_t* notice;
  } cases[] = {
      {"no disk at all", R"({"disks":[],"drives":[]})", 2, u"No disk at all."},
      {"no USB disk", R"({"disks":[],"drives":[]})", 4, u"No USB disk."},
      {"a disk refused", R"({"disks":[{"image":")" + refused + R"("}],"drives":[]})", 7,
       root ? u"Refused even to root." : u"Run with the rights."},
      {"a disk without a drive", R"({"disks":[{"image":")" + stick + R"("}],"drives":[]})", 2, u"No mounted drive."},
      {"a disk without a drive beside a refused one",
       R"({"disks":[{"image":")" + refused + R"("},{"image":")" + stick + R"("}],"drives":[]})", 2,
       root ? u"No mounted drive." : u"Run with the rights."},
  };
  const std::string machine = regRoot_ + "/machine.json";
  setenv("KESTREL_MACHINE", machine.c_str(), 1);
  SetDiscoveryDiskDelay(0);
  LoadSettingsForTest(u"Tesmur", u"Pro", DefaultVerCfg(),
                      CString(DefaultLang()) + u"NoDiskFound: No disk at all.\r\nUsbErr: No USB disk.\r\n"
                                               u"NoDriveFound: No mounted drive.\r\n"
                                               u"DiskNoRights: Run with the rights.\r\nDiskRefusedToRoot: Refused even to root.\r\n");
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(machine) << c.machine;
    Rec().boxes.clear();
    ScanTarget().operation = 0;
    dlg_->ShowDeviceSelection(c.mode);
    PumpAll();
    EXPECT_EQ(Rec().boxes, std::vector<CString>{CString(c.notice)});
    // An image file and a saved scan are there to choose; a folder, the desktop and the Recycle
    // Bin, which can only lie on a listed drive, are not offered.
    const CCtrlGroup* places = dlg_->m_devSel.m_devWnd.m_root.Group(5);
    ASSERT_NE(places, nullptr);
    std::vector<uint32_t> tags;
    for (size_t k = 1; k < places->m_children.size(); ++k) tags.push_back(places->m_children[k]->m_tag);
    EXPECT_EQ(tags, (std::vector<uint32_t>{kTagSavedScan, kTagImage}));
    if (&c == &cases[0]) {
      UpdateAllWindows();
      EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/no_disk_places.png"));
    }
    EXPECT_TRUE(dlg_->m_devSel.IsWindowVisible());
    for (uint32_t tag : {1u, 2u, 4u}) {
      const CCtrlGroup* g = dlg_->m_devSel.m_devWnd.m_root.Group(tag);
      EXPECT_TRUE(g == nullptr || g->ItemCount() == 0) << tag;
    }
  }
  unsetenv("KESTREL_MACHINE");
  SetDiscoveryDiskDelay(0);
}

TEST_F(MainWindowTest, BackFromTheDevicePanelShowsTheStartMenuAsItWas) {
  const std::string machine = regRoot_ + "/machine.json";
  std::ofstream(machine) << R"({"disks":[],"drives":[]})";
  setenv("KESTREL_MACHINE", machine.c_str(), 1);
  SetDiscoveryDiskDelay(0);
  Open();
  UpdateAllWindows();
  const std::string dir = KESTREL_DIALOGS_SHOT_DIR;
  ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, dir + "/start_menu.png"));
  RECT wr{};
  ::GetWindowRect(dlg_->m_hWnd, &wr);
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  std::vector<COLORREF> before;
  for (int y = 0; y < h; y += 4)
    for (int x = 0; x < w; x += 4) before.push_back(GetWindowPixel(dlg_->m_hWnd, x, y));
  for (int round = 0; round < 2; ++round) {
    dlg_->ShowDeviceSelection(2);
    UpdateAllWindows();
    dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_BACK, BN_CLICKED),
                               LPARAM(dlg_->m_devSel.m_btnBack.m_hWnd));
    PumpAll();
    UpdateAllWindows();
    ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, dir + "/start_menu_after_back.png"));
    size_t i = 0, differ = 0;
    for (int y = 0; y < h; y += 4)
      for (int x = 0; x < w; x += 4) differ += GetWindowPixel(dlg_->m_hWnd, x, y) != before[i++];
    EXPECT_EQ(differ, 0u) << "round " << round << ": of " << before.size() << " sampled pixels";
  }
  unsetenv("KESTREL_MACHINE");
  SetDiscoveryDiskDelay(0);
}

// The smallest main window the program allows, with four partitions and four disks: the start
// menu's buttons are whole above the footer, and the device panel takes the room down to the
// button row, with a bar (and the wheel, from the panel's buttons too) to bring the last places
// whole into view.
TEST_F(MainWindowTest, AtEightHundredBySixHundredEveryControlIsWholeAndReachable) {
  const std::string machine = regRoot_ + "/machine.json";
  std::ofstream(machine) << R"({"disks":[],"drives":[]})";
  setenv("KESTREL_MACHINE", machine.c_str(), 1);
  SetDiscoveryDiskDelay(0);
  // The shipped texts: the widths checked are those of what a user reads; and the shipped
  // edition's band for product lines, which this edition leaves at one line.
  LoadSettingsForTest(u"Tesmur", u"Pro", CString(DefaultVerCfg()) + u"Default-ShowProInfo: 1\r\n", ShippedEnglishTable());
  BaseCfgTable().Set(u"language:", u"English");
  Open();
  dlg_->MoveWindow(0, 0, 800, 600, TRUE);
  PumpAll();
  UpdateAllWindows();
  const std::string dir = KESTREL_DIALOGS_SHOT_DIR;
  ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, dir + "/start_menu_800x600.png"));
  RECT client{};
  dlg_->GetClientRect(&client);
  const RECT menu = ChildRect(dlg_->m_newMenu);
  ASSERT_TRUE(dlg_->m_newMenu.IsWindowVisible());
  const RECT footer = ChildRect(dlg_->m_version);
  EXPECT_LE(menu.bottom, footer.top);
  for (CWnd* b : {static_cast<CWnd*>(&dlg_->m_newMenu.m_btnStart), static_cast<CWnd*>(&dlg_->m_newMenu.m_btnTutorial)}) {
    const RECT r = ChildRect(*b);
    EXPECT_GE(r.left, menu.left);
    EXPECT_LE(r.right, menu.right);
    EXPECT_LE(r.bottom, menu.bottom) << "a start-menu button reaches under the footer";
  }

  dlg_->ShowDeviceSelection(1);
  PumpAll();
  std::vector<VolumeContext> eight;
  for (int i = 0; i < 8; ++i) {
    VolumeContext e;
    e.mark = 1;
    e.targetKind = i < 4 ? kTargetDrive : kTargetDisk;
    e.sectorCount = e.deviceSectors = 2048000;
    if (i < 4) {
      e.name = FormatCString(u"STICK (%c: FAT32)", char16_t(u'E' + i));
      e.volumePath = e.devicePath = FormatCString(u"\\\\.\\%c:", char16_t(u'E' + i));
      e.driveLetter = char16_t(u'E' + i);
    } else {
      e.name = u"Disk";
      e.devicePath = FormatCString(u"\\\\.\\PhysicalDrive%d", i - 4);
    }
    eight.push_back(e);
  }
  CDevWnd& panel = dlg_->m_devSel.m_devWnd;
  panel.m_root.Build(eight);
  PumpAll();
  UpdateAllWindows();
  ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, dir + "/device_page_800x600.png"));
  ASSERT_TRUE(panel.GetStyle() & WS_VSCROLL);
  // The panel reaches down to the button row; the buttons are whole inside the page.
  const RECT page = ChildRect(dlg_->m_devSel);
  const RECT scan = ChildRect(dlg_->m_devSel.m_btnScan);
  EXPECT_LE(scan.bottom, page.bottom);
  EXPECT_LE(page.bottom, footer.top);
  EXPECT_LE(ChildRect(panel).bottom, scan.top);
  EXPECT_GE(ChildRect(panel).bottom, scan.top - 12) << "room left unused below the panel";
  // The wheel given to the main window (the focus may stay on the start menu's button) or to a
  // button of the page scrolls the panel, to the end and no further.
  dlg_->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), MAKELPARAM(400, 300));
  PumpAll();
  EXPECT_EQ(panel.ScrollTop(), kDevItemHeight);
  for (int i = 0; i < 10; ++i)
    dlg_->m_devSel.m_btnScan.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), MAKELPARAM(400, 300));
  PumpAll();
  UpdateAllWindows();
  ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, dir + "/device_page_800x600_scrolled.png"));
  RECT inner{};
  panel.GetClientRect(&inner);
  const CCtrlGroup* places = panel.m_root.Group(kTagButtons);
  ASSERT_NE(places, nullptr);
  ASSERT_GE(places->ItemCount(), 3u);
  for (size_t k = 1; k < places->m_children.size(); ++k) {
    const RECT& r = places->m_children[k]->m_rect;
    EXPECT_GE(r.top, inner.top) << k;
    EXPECT_LE(r.bottom, inner.bottom) << k;
  }
  unsetenv("KESTREL_MACHINE");
  SetDiscoveryDiskDelay(0);
}

// A fresh start on an 800 x 600 screen with eight disks, each holding an NTFS volume of one
// label: Deep recovery and Start recovery list more rows of tiles than fit, and the main window
// stays where it was placed, inside the work area (it grew to 1312 x 820 about its centre, its
// title bar and buttons off the screen); the panel scrolls down to the last place instead. The
// scan question names the chosen volume's disk, as its tile does.
TEST_F(MainWindowTest, EightDisksOnAnEightHundredBySixHundredScreen) {
  const std::string ntfs = std::string(KESTREL_FIXTURE_DIR) + "/ntfs_small.img";
  if (!std::filesystem::exists(ntfs)) GTEST_SKIP() << "fixture image missing";
  SetScreenSize(800, 600);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  std::string disks, drives;
  for (int i = 0; i < 8; ++i) {
    const std::string img = regRoot_ + "/disk" + std::to_string(i) + ".img";
    ASSERT_EQ(system(("cp --sparse=always '" + ntfs + "' '" + img + "'").c_str()), 0);
    std::filesystem::resize_file(img, 96ull << 20);
    disks += std::string(i ? "," : "") + "{\"image\":\"" + img + "\",\"model\":\"Disk " + std::to_string(i) + "\"}";
    drives += std::string(i ? "," : "") + "{\"letter\":\"" + char('E' + i) + "\",\"image\":\"" + img + "\"}";
  }
  const std::string machine = regRoot_ + "/machine.json";
  std::ofstream(machine) << "{\"disks\":[" << disks << "],\"drives\":[" << drives << "]}";
  setenv("KESTREL_MACHINE", machine.c_str(), 1);
  SetDiscoveryDiskDelay(0);
  LoadSettingsForTest(u"Tesmur", u"Pro", DefaultVerCfg(), ShippedEnglishTable());
  BaseCfgTable().Set(u"language:", u"English");
  Open();
  const RECT placed = WindowRect();
  const auto inside = [&work](const RECT& r) {
    return r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom;
  };
  ASSERT_TRUE(inside(placed)) << placed.left << "," << placed.top << " " << placed.right << "," << placed.bottom;

  dlg_->m_newMenu.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MENU_TAB_FIRST, BN_CLICKED), 0);
  dlg_->m_newMenu.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MENU_START, BN_CLICKED), 0);
  PumpAll();
  ASSERT_TRUE(dlg_->m_devSel.IsWindowVisible());
  CDevWnd& panel = dlg_->m_devSel.m_devWnd;
  ASSERT_NE(panel.m_root.Group(kTagDrives), nullptr);
  ASSERT_NE(panel.m_root.Group(kTagDisks), nullptr);
  EXPECT_EQ(panel.m_root.Group(kTagDrives)->ItemCount(), 8u);
  EXPECT_EQ(panel.m_root.Group(kTagDisks)->ItemCount(), 8u);
  UpdateAllWindows();
  const std::string dir = KESTREL_DIALOGS_SHOT_DIR;
  ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, dir + "/eight_disks_800x600.png"));
  const RECT now = WindowRect();
  EXPECT_TRUE(inside(now)) << now.left << "," << now.top << " " << now.right << "," << now.bottom;
  EXPECT_EQ(now.right - now.left, placed.right - placed.left);
  EXPECT_EQ(now.bottom - now.top, placed.bottom - placed.top);
  // The page's buttons are whole on the screen; the panel scrolls to its last place.
  for (CWnd* b : {static_cast<CWnd*>(&dlg_->m_devSel.m_btnScan), static_cast<CWnd*>(&dlg_->m_devSel.m_btnBack),
                  static_cast<CWnd*>(&dlg_->m_devSel.m_btnRefresh)}) {
    RECT r{};
    b->GetWindowRect(&r);
    EXPECT_TRUE(b->IsWindowVisible());
    EXPECT_TRUE(inside(r)) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
  }
  ASSERT_TRUE(panel.GetStyle() & WS_VSCROLL);
  for (int i = 0; i < 40; ++i)
    panel.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), MAKELPARAM(400, 300));
  PumpAll();
  UpdateAllWindows();
  ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, dir + "/eight_disks_800x600_scrolled.png"));
  RECT inner{};
  panel.GetClientRect(&inner);
  const CCtrlGroup* places = panel.m_root.Group(kTagButtons);
  ASSERT_NE(places, nullptr);
  const RECT& last = places->m_children.back()->m_rect;
  EXPECT_GE(last.top, inner.top);
  EXPECT_LE(last.bottom, inner.bottom);

  // The fourth volume chosen: the question says which of the eight of one label it is.
  const CCtrlGroup* volumes = panel.m_root.Group(kTagDrives);
  panel.m_root.OnSelect(volumes->m_children[4]->m_id);
  VolumeContext chosen;
  ASSERT_EQ(panel.m_root.GetSelectedTarget(chosen), 1);
  Rec().answer = 0;
  Rec().boxes.clear();
  EXPECT_EQ(dlg_->m_devSel.BuildScanTarget(chosen, 1), 0);
  ASSERT_EQ(Rec().boxes.size(), 1u);
  EXPECT_EQ(Rec().boxes[0], FormatCString(u"Scan %s on Disk %u now?", chosen.name, chosen.diskNumber));
  EXPECT_EQ(chosen.diskNumber, 3u);
  unsetenv("KESTREL_MACHINE");
  SetDiscoveryDiskDelay(0);
}

}  // namespace
}  // namespace mainwnd_test
