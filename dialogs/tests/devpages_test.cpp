// The device pages as a user meets them, over machine descriptions of real volumes: a group a
// page has nothing for keeps its blank band and draws no heading, a
// mounted ext volume's tile names its file system and label as the other tiles do, and an exFAT
// volume nobody mounted shows its measured free space and its bar. Screenshots at 1600 x 1000
// and 800 x 600 land in the build folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/sizetext.h"
#include "deepscan/devicediscovery.h"
#include "dialogs/devseldlg.h"
#include "dialogs/tests/mainwnd_fixture.h"

namespace mainwnd_test {
namespace {

class DevicePages : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    machine_ = regRoot_ + "/machine.json";
    setenv("KESTREL_MACHINE", machine_.c_str(), 1);
    SetDiscoveryDiskDelay(0);
    LoadSettingsForTest(u"Tesmur", u"Pro", DefaultVerCfg(), ShippedEnglishTable());
    BaseCfgTable().Set(u"language:", u"English");
  }
  void TearDown() override {
    unsetenv("KESTREL_MACHINE");
    MainWindowTest::TearDown();
  }
  // Runs a shell line in the test's folder; false when it fails.
  bool Sh(const std::string& line) { return system(("cd '" + regRoot_ + "' && " + line).c_str()) == 0; }
  void Size(int w, int h) {
    SetScreenSize(w, h);
    dlg_->MoveWindow(0, 0, w, h, TRUE);
    PumpAll();
  }
  CDevWnd& Panel() { return dlg_->m_devSel.m_devWnd; }
  // The first group with something to offer, and how many empty groups lie above it.
  const CCtrlGroup* FirstShownGroup(int* emptyAbove) {
    *emptyAbove = 0;
    for (const auto& g : Panel().m_root.m_children) {
      const auto* group = static_cast<const CCtrlGroup*>(g.get());
      if (group->m_visible && group->ItemCount() != 0) return group;
      ++*emptyAbove;
    }
    return nullptr;
  }
  std::string machine_;
};

// The pages with groups they have nothing for: the USB page (the stick's disk is the only
// removable one), the lost-partition page (it offers areas and disks, never a lettered drive)
// and the page of a user who may read no disk (only the other places). Each empty group keeps a
// heading's height and draws nothing in it, so the groups below stay in their places; the first
// group with tiles draws its heading's line.
TEST_F(DevicePages, EmptyGroupsKeepTheirPlaceAndDrawNoHeading) {
  // fixed.img: a disk with a 32 MiB volume at its start (mounted as E:) and 32 MiB unallocated.
  ASSERT_TRUE(Sh("mkdir -p refused && truncate -s 64M stick.img && truncate -s 32M fixed.img && "
                 "mkfs.vfat -F 32 -n WORK fixed.img >/dev/null && truncate -s 64M fixed.img"));
  const std::string fixed = regRoot_ + "/fixed.img", stick = regRoot_ + "/stick.img", refused = regRoot_ + "/refused";
  const struct {
    const char* page;
    uint32_t mode;
    std::string machine;
  } cases[] = {
      {"usb", 4,
       R"({"disks":[{"image":")" + fixed + R"(","model":"Fixed"},{"image":")" + stick +
           R"(","model":"Stick","bus":"usb","removable":true}],"drives":[{"letter":"E","image":")" + fixed + R"("}]})"},
      {"lost_partition", 6,
       R"({"disks":[{"image":")" + fixed + R"(","model":"Fixed"}],"drives":[{"letter":"E","image":")" + fixed +
           R"(","length":33554432}]})"},
      {"ordinary_user", 2, R"({"disks":[{"image":")" + refused + R"("}],"drives":[]})"},
  };
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    std::ofstream(machine_) << c.machine;
    for (const auto& [w, h] : {std::pair{1600, 1000}, std::pair{800, 600}}) {
      SCOPED_TRACE(w);
      Size(w, h);
      Rec().boxes.clear();
      ScanTarget().operation = 0;
      dlg_->ShowDeviceSelection(c.mode);
      PumpAll();
      UpdateAllWindows();
      int emptyAbove = 0;
      const CCtrlGroup* first = FirstShownGroup(&emptyAbove);
      ASSERT_NE(first, nullptr);
      const int top = 3 + kDevGroupHeadingHeight * emptyAbove;
      EXPECT_EQ(first->m_rect.top, top) << "the first group shown, tag " << first->m_tag;
      // Its heading's line, at the heading's middle near the panel's right edge; the rows above
      // it are the panel's white.
      RECT client{};
      Panel().GetClientRect(&client);
      const int x = client.right - 30;
      EXPECT_EQ(GetWindowPixel(Panel().m_hWnd, x, top + kDevHeaderHeight / 2), COLORREF(0xCFCCCA));
      for (int y = 1; y < top + kDevHeaderHeight / 2 - 1; ++y)
        EXPECT_EQ(GetWindowPixel(Panel().m_hWnd, x, y), COLORREF(0xFFFFFF)) << y;
      ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/page_" + c.page + "_" +
                                                   std::to_string(w) + "x" + std::to_string(h) + ".png"));
      dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_BACK, BN_CLICKED),
                                 LPARAM(dlg_->m_devSel.m_btnBack.m_hWnd));
      PumpAll();
    }
  }
}

// A mounted ext4 volume, an exFAT volume and an NTFS volume nobody mounted, as their tools make
// them, on the deleted-files page: the ext tile says "SMALL (D: ext4)" as the others say their
// file system; the exFAT tile's free space is what dump.exfat reads from its bitmap, and its bar
// is drawn as the NTFS tile's is (the ext tile, whose free space the description does not give,
// draws none).
TEST_F(DevicePages, TilesNameTheirFileSystemAndShowTheirFreeSpace) {
  ASSERT_TRUE(Sh("truncate -s 32M ext.img ex.img ntfs.img && mkfs.ext4 -q -F -L SMALL ext.img >/dev/null 2>&1 && "
                 "mkfs.exfat -L CARD ex.img >/dev/null && mkntfs -F -Q -q -L WIN ntfs.img >/dev/null 2>&1"));
  FILE* p = popen(("dump.exfat '" + regRoot_ + "/ex.img' 2>/dev/null | sed -n 's/^Free Clusters:[[:space:]]*//p'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[64] = {};
  const uint64_t dumpedFree = fgets(line, sizeof line, p) ? strtoull(line, nullptr, 10) : 0;
  pclose(p);
  ASSERT_GT(dumpedFree, 0u);
  std::ofstream(machine_) << R"({"disks":[{"image":"ext.img","model":"Ext"},{"image":"ex.img","model":"Card"},)"
                          << R"({"image":"ntfs.img","model":"Win"}],"drives":[{"letter":"D","image":"ext.img"}]})";
  Open();
  for (const auto& [w, h] : {std::pair{1600, 1000}, std::pair{800, 600}}) {
    SCOPED_TRACE(w);
    Size(w, h);
    dlg_->ShowDeviceSelection(2);
    PumpAll();
    UpdateAllWindows();
    const CCtrlGroup* drives = Panel().m_root.Group(kTagDrives);
    ASSERT_NE(drives, nullptr);
    const CCtrlPartInfo *ext = nullptr, *exfat = nullptr, *ntfs = nullptr;
    for (size_t k = 1; k < drives->m_children.size(); ++k) {
      const auto* t = static_cast<const CCtrlPartInfo*>(drives->m_children[k].get());
      if (t->m_text.Find(u"ext4") >= 0) ext = t;
      if (t->m_text.Find(u"exFAT") >= 0) exfat = t;
      if (t->m_text.Find(u"NTFS") >= 0) ntfs = t;
    }
    ASSERT_TRUE(ext && exfat && ntfs) << drives->ItemCount() << " tiles";
    EXPECT_EQ(ext->m_text, CString(u"SMALL (D: ext4)"));
    EXPECT_EQ(exfat->m_text, CString(u"CARD (exFAT)"));
    const uint64_t clusterSectors = 8;  // mkfs.exfat's 4 KiB clusters on a volume of 32 MiB
    EXPECT_EQ(exfat->m_freeSectors, dumpedFree * clusterSectors);
    EXPECT_EQ(exfat->DetailText().ToUtf8(), FormatCString(u"%s free of %s", FormatSectorSize(exfat->m_freeSectors),
                                                          FormatSectorSize(exfat->m_sectorCount))
                                                .ToUtf8());
    EXPECT_TRUE(exfat->ShowsUsageBar());
    auto at = [&](const CCtrlPartInfo* t, int dx, int dy) {
      return GetWindowPixel(Panel().m_hWnd, t->m_rect.left + dx, t->m_rect.top + dy);
    };
    // The bar's free part, right of both used parts: exFAT's is NTFS's, where the ext tile has
    // the tile's own background.
    EXPECT_EQ(at(exfat, 240, 28), at(ntfs, 240, 28));
    EXPECT_NE(at(exfat, 240, 28), at(ext, 240, 28));
    // Its used part, as small as the volume's used clusters, is drawn at the bar's left.
    EXPECT_NE(at(exfat, 58, 28), at(exfat, 240, 28));
    ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/page_tiles_" +
                                                 std::to_string(w) + "x" + std::to_string(h) + ".png"));
    dlg_->m_devSel.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_DEVSEL_BACK, BN_CLICKED),
                               LPARAM(dlg_->m_devSel.m_btnBack.m_hWnd));
    PumpAll();
  }
}

// A mounted volume whose long label fills the name's line beside its disk's tag still shows
// where it is mounted, in grey after its name, and keeps its letter and file system: the label
// gives way, and the folder is shortened in the middle. A short name keeps its folder whole.
TEST_F(DevicePages, ALongLabelStillShowsItsMountFolder) {
  ASSERT_TRUE(Sh("truncate -s 32M long.img short.img && mkfs.exfat -L EXSTICKLONG long.img >/dev/null && "
                 "mkfs.exfat -L CARD short.img >/dev/null"));
  std::ofstream(machine_) << R"({"disks":[{"image":"long.img","model":"Stick"},{"image":"short.img","model":"Card"}],)"
                          << R"("drives":[{"letter":"D","image":"long.img","mount":"/media/user/EXSTICKLONG"},)"
                          << R"({"letter":"E","image":"short.img","mount":"/mnt/c"}]})";
  Open();
  Size(800, 600);
  dlg_->ShowDeviceSelection(2);
  PumpAll();
  UpdateAllWindows();
  const CCtrlGroup* drives = Panel().m_root.Group(kTagDrives);
  ASSERT_NE(drives, nullptr);
  ASSERT_EQ(drives->ItemCount(), 2u);
  const auto* longTile = static_cast<const CCtrlPartInfo*>(drives->m_children[1].get());
  const auto* shortTile = static_cast<const CCtrlPartInfo*>(drives->m_children[2].get());
  ASSERT_EQ(longTile->m_text, CString(u"EXSTICKLONG (D: exFAT)"));
  ASSERT_EQ(longTile->m_mountPoint, CString(u"/media/user/EXSTICKLONG"));
  // Grey ink (the folder's and the disk tag's) on the name's line, by column from the tile's left.
  auto greyColumns = [&](const CCtrlPartInfo* t) {
    std::vector<int> columns;
    for (int x = 56; x < kDevItemWidth - 4; ++x) {
      bool grey = false;
      for (int y = 3; y < 19 && !grey; ++y) {
        const COLORREF p = GetWindowPixel(Panel().m_hWnd, t->m_rect.left + x, t->m_rect.top + y);
        grey = GetRValue(p) < 200 && GetRValue(p) > 40 && GetRValue(p) == GetGValue(p) && GetGValue(p) == GetBValue(p);
      }
      if (grey) columns.push_back(x);
    }
    return columns;
  };
  for (const CCtrlPartInfo* t : {longTile, shortTile}) {
    SCOPED_TRACE(CString(t->m_text).ToUtf8());
    // The grey ink left of the disk's tag: the folder, at least 20 columns of it.
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, t->m_detailFont.m_hObject);
    SIZE tag{};
    GetTextExtentPoint32W(dc, t->DiskTag().GetString(), t->DiskTag().GetLength(), &tag);
    DeleteDC(dc);
    const int tagLeft = kDevItemWidth - 6 - int(tag.cx);
    int folderInk = 0;
    for (int x : greyColumns(t)) folderInk += x < tagLeft - 4 ? 1 : 0;
    EXPECT_GE(folderInk, 20) << "no mount folder on the tile";
  }
  ASSERT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/page_long_label_800x600.png"));
}

}  // namespace
}  // namespace mainwnd_test
