// The scan-target panel's element tree: building from a target list, layout, the mouse rules,
// the choosers run after the click, rebuilds held back while a chooser is open, and pixels of
// the drawn items.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/settings.h"
#include "dialogs/devpanel.h"
#include "dialogs/scantargets.h"
#include "platform/hooks.h"
#include "platform/paint/gdi.h"
#include "skin/tests/skin_test_util.h"

namespace {

VolumeContext Entry(uint32_t kind, const char16_t* name, const char16_t* path, uint64_t first = 0,
                    uint64_t count = 2048000, uint32_t mark = 1) {
  VolumeContext e;
  e.mark = mark;
  e.targetKind = kind;
  e.name = name;
  e.firstLba = first;
  e.sectorCount = count;
  e.deviceSectors = count;
  if (kind == kTargetDrive) {
    e.volumePath = path;
    e.devicePath = path;
    e.driveLetter = path[4];
  } else {
    e.devicePath = path;
  }
  return e;
}

std::vector<VolumeContext> SampleTargets() {
  return {Entry(kTargetDrive, u"System (C: NTFS)", u"\\\\.\\C:"),
          Entry(kTargetDrive, u"Data (E: FAT32)", u"\\\\.\\E:"),
          Entry(kTargetArea, u"Free space", u"\\\\.\\PhysicalDrive0", 4096000, 1000),
          Entry(kTargetPartition, u"Lost", u"\\\\.\\PhysicalDrive0", 5000000, 1000),
          Entry(kTargetDisk, u"Disk Zero", u"\\\\.\\PhysicalDrive0"),
          Entry(kTargetDisk, u"Hidden", u"\\\\.\\PhysicalDrive1", 0, 100, 0)};
}

class DevPanelTree : public testing::Test {
 protected:
  void SetUp() override {
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n",
                        u"Disk: Disk\r\nPleaseSelScanDev: Select a device\r\nRecycleBin: Recycle Bin\r\n");
    ScanTarget().operation = 1;
    root_.Build(SampleTargets());
    root_.SetRect(RECT{0, 0, 800, 600});
  }
  CCtrlDev root_;
};

TEST_F(DevPanelTree, GroupsHoldTheirKindsAndUnmarkedEntriesStayOut) {
  ASSERT_EQ(root_.m_children.size(), 4u);
  EXPECT_EQ(root_.Group(kTagDrives)->ItemCount(), 2u);
  EXPECT_EQ(root_.Group(kTagAreas)->ItemCount(), 2u);
  EXPECT_EQ(root_.Group(kTagDisks)->ItemCount(), 1u);
  EXPECT_EQ(root_.Group(kTagButtons)->ItemCount(), 5u);
  // The area names carry their kind and first LBA.
  EXPECT_EQ(root_.Group(kTagAreas)->m_children[1]->m_name, CString(u"\\\\.\\PhysicalDrive0<4096000"));
  EXPECT_EQ(root_.Group(kTagAreas)->m_children[2]->m_name, CString(u"\\\\.\\PhysicalDrive0>5000000"));
  EXPECT_EQ(root_.Group(kTagDrives)->m_children[1]->m_name, CString(u"\\\\.\\C:"));
}

TEST_F(DevPanelTree, ButtonGroupByEditionAndOperation) {
  // Without a listed drive the desktop, the Recycle Bin and a folder lie on nothing the program
  // can read: they are not offered; an image file and a saved scan still are. A drive nobody
  // mounted holds the Recycle Bin of its file system but no folder of the system's.
  enum Drives { kNone, kMounted, kUnmounted };
  std::vector<VolumeContext> noDrive;
  for (const VolumeContext& e : SampleTargets())
    if (e.targetKind != kTargetDrive) noDrive.push_back(e);
  std::vector<VolumeContext> unmounted = noDrive;
  VolumeContext stick = Entry(kTargetDrive, u"STICK (FAT32)", u"\\\\?\\Volume{PhysicalDrive1@2048}");
  stick.driveLetter = 0;
  unmounted.push_back(stick);
  const struct {
    const char16_t* version;
    uint32_t operation;
    Drives drives;
    std::vector<uint32_t> tags;  // empty: no button group at all
  } cases[] = {
      {u"Pro", 1, kMounted, {kTagDesktop, kTagRecycleBin, kTagFolder, kTagSavedScan, kTagImage}},
      {u"Pro", 3, kMounted, {kTagRecycleBin, kTagSavedScan, kTagImage}},
      {u"Pro", 6, kMounted, {kTagRecycleBin, kTagSavedScan, kTagImage}},
      {u"VuzuDazuv", 1, kMounted, {}},
      {u"Pro", 1, kNone, {kTagSavedScan, kTagImage}},
      {u"Pro", 3, kNone, {kTagSavedScan, kTagImage}},
      {u"Pro", 1, kUnmounted, {kTagRecycleBin, kTagSavedScan, kTagImage}},
  };
  for (const auto& c : cases) {
    LoadSettingsForTest(u"Tesmur", c.version, u"Default-Key: 101\r\n", u"");
    // What the last scan left does not count: the page's own operation does.
    ScanTarget().operation = c.operation == 1 ? 3 : 1;
    CCtrlDev root;
    root.m_pageOperation = c.operation;
    root.Build(c.drives == kMounted ? SampleTargets() : c.drives == kNone ? noDrive : unmounted);
    CCtrlGroup* g = root.Group(kTagButtons);
    if (c.tags.empty()) {
      EXPECT_EQ(g, nullptr) << CString(c.version).ToUtf8();
      continue;
    }
    ASSERT_NE(g, nullptr);
    std::vector<uint32_t> tags;
    for (size_t k = 1; k < g->m_children.size(); ++k) tags.push_back(g->m_children[k]->m_tag);
    EXPECT_EQ(tags, c.tags) << "operation " << c.operation << ", drives " << c.drives;
  }
}

TEST_F(DevPanelTree, LayoutStacksGroupsAndCollapses) {
  // Inner width 794: (794 - 18) / 253 = 3 columns.
  CCtrlGroup* drives = root_.Group(kTagDrives);
  CCtrlGroup* areas = root_.Group(kTagAreas);
  EXPECT_EQ(drives->m_rect.top, 3);
  EXPECT_EQ(drives->m_rect.bottom - drives->m_rect.top, 90);
  EXPECT_EQ(areas->m_rect.top, 93);
  // Item 1 of a group sits one column to the right.
  EXPECT_EQ(drives->m_children[2]->m_rect.left, 3 + 18 + 253);
  EXPECT_EQ(drives->m_children[2]->m_rect.top, 3 + 30);
  // Five buttons in three columns make two rows.
  CCtrlGroup* buttons = root_.Group(kTagButtons);
  EXPECT_EQ(buttons->m_rect.bottom - buttons->m_rect.top, 30 + 120);
  EXPECT_EQ(buttons->m_children[4]->m_rect.top, buttons->m_rect.top + 30 + 60);

  // Collapsing the first group makes the next start 30 pixels below it; its items stop
  // answering the mouse.
  CCtrlShowDevBtn* header = drives->Header();
  const POINT hp{header->m_rect.left + 50, header->m_rect.top + 10};
  root_.OnMouse(WM_MOUSEMOVE, hp);
  root_.OnMouse(WM_LBUTTONDOWN, hp);
  root_.OnMouse(WM_LBUTTONUP, hp);
  EXPECT_EQ(header->m_expanded, 0u);
  EXPECT_EQ(areas->m_rect.top, 3 + 30);
  CCtrlBase* c = drives->m_children[1].get();
  const POINT ip{c->m_rect.left + 5, c->m_rect.top + 5};
  root_.OnMouse(WM_MOUSEMOVE, ip);
  EXPECT_EQ(c->m_state, 0u);

  // An empty group takes 30 pixels and its header cannot be toggled.
  root_.Build({Entry(kTargetDisk, u"Only", u"\\\\.\\PhysicalDrive3")});
  root_.SetRect(RECT{0, 0, 800, 600});
  CCtrlGroup* empty = root_.Group(kTagDrives);
  EXPECT_EQ(empty->m_rect.bottom - empty->m_rect.top, 30);
  EXPECT_EQ(root_.Group(kTagAreas)->m_rect.top, 33);
  const POINT ep{empty->Header()->m_rect.left + 50, empty->Header()->m_rect.top + 10};
  root_.OnMouse(WM_MOUSEMOVE, ep);
  root_.OnMouse(WM_LBUTTONDOWN, ep);
  root_.OnMouse(WM_LBUTTONUP, ep);
  EXPECT_EQ(empty->Header()->m_expanded, 1u);
  // A width too small for one item still lays out one column.
  EXPECT_EQ(CCtrlGroup::Columns(100), 1);
}

TEST_F(DevPanelTree, DraggingOutAndBackDoesNotSelect) {
  CCtrlBase* item = root_.Group(kTagDisks)->m_children[1].get();
  const POINT in{item->m_rect.left + 10, item->m_rect.top + 10};
  const POINT out{item->m_rect.right + 300, item->m_rect.bottom + 300};
  root_.OnMouse(WM_MOUSEMOVE, in);
  root_.OnMouse(WM_LBUTTONDOWN, in);
  EXPECT_EQ(item->m_state, 2u);
  root_.OnMouse(WM_MOUSEMOVE, out);
  root_.OnMouse(WM_MOUSEMOVE, in);
  EXPECT_EQ(item->m_state, 1u);
  root_.OnMouse(WM_LBUTTONUP, in);
  EXPECT_EQ(item->m_selected, 0u);
  EXPECT_EQ(root_.m_selectedId, 0u);
  // A plain click selects it and clears any other selection.
  root_.OnMouse(WM_LBUTTONDOWN, in);
  root_.OnMouse(WM_LBUTTONUP, in);
  EXPECT_EQ(root_.m_selectedId, item->m_id);
  CCtrlBase* other = root_.Group(kTagDrives)->m_children[1].get();
  const POINT op{other->m_rect.left + 10, other->m_rect.top + 10};
  root_.OnMouse(WM_MOUSEMOVE, op);
  root_.OnMouse(WM_LBUTTONDOWN, op);
  root_.OnMouse(WM_LBUTTONUP, op);
  EXPECT_EQ(item->m_selected, 0u);
  EXPECT_EQ(other->m_selected, 1u);
}

TEST_F(DevPanelTree, IdsAreNeverReusedAcrossRebuilds) {
  CCtrlBase* item = root_.Group(kTagDisks)->m_children[1].get();
  const uint32_t old = item->m_id;
  root_.OnSelect(old);
  root_.Build(SampleTargets());
  EXPECT_EQ(root_.FindTag(old), 0u);
  CString name;
  EXPECT_EQ(root_.GetItemName(old, name), 0);
  // The kept id now names nothing, so the lookup asks for a device.
  std::vector<CString> shown;
  static std::vector<CString>* sink;
  sink = &shown;
  TargetChooserHooks hooks;
  hooks.plainMessage = [](const CString& t) { sink->push_back(t); };
  SetTargetChooserHooks(hooks);
  VolumeContext out;
  EXPECT_EQ(root_.GetSelectedTarget(out), 0);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], CString(u"Select a device"));
  SetTargetChooserHooks(TargetChooserHooks());
}

TEST_F(DevPanelTree, ItemTexts) {
  CCtrlDiskInfo disk;
  disk.m_name = u"\\\\.\\PhysicalDrive12";
  disk.m_deviceSectors = 2048;
  EXPECT_EQ(disk.DetailText().Left(8), CString(u"Disk 12 "));
  disk.m_name = CString();
  EXPECT_EQ(disk.DetailText().Left(7), CString(u"Disk 0 "));
  CCtrlBtnInfo folder(kTagFolder), bin(kTagRecycleBin);
  folder.m_name = u"/home/user/Photos";
  bin.m_name = u"AllRecycleBin";
  EXPECT_EQ(folder.DetailText(), CString(u"Photos"));
  EXPECT_EQ(bin.DetailText(), CString());
  folder.m_name = u"E:\\Work";
  EXPECT_EQ(folder.DetailText(), CString(u"Work"));
}

// A mount point too long for the space after a drive's name is shortened in the middle, whole
// folder names first, so that its first name and the names at its end (the volume's own) stay
// to be read; then it gives up its start.
TEST_F(DevPanelTree, MountPointsAreShortenedInTheMiddle) {
  CCtrlPartInfo item;
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, item.m_detailFont.m_hObject);
  auto width = [dc](const CString& t) {
    SIZE z{};
    GetTextExtentPoint32W(dc, t.GetString(), t.GetLength(), &z);
    return int(z.cx);
  };
  const struct {
    const char16_t* folder;
    int width;
    const char16_t* shown;
  } cases[] = {
      {u"/media/user/STICK", width(u"/media/user/STICK"), u"/media/user/STICK"},
      {u"/media/user/STICK", width(u"/media/\u2026/STICK"), u"/media/\u2026/STICK"},
      {u"/media/user/a/b/STICK", width(u"/media/\u2026/b/STICK"), u"/media/\u2026/b/STICK"},
      {u"/media/user/STICK", width(u"\u2026/STICK"), u"\u2026/STICK"},
      {u"/media/user/STICK", width(u"\u2026/STICK") - 1, u"\u2026STICK"},  // not even the last name whole
      {u"/media/user/STICK", width(u"\u2026K"), u"\u2026K"},
      {u"/media/user/STICK", width(u"\u2026K") - 1, u""},
      {u"/media/user/STICK", 0, u""},
      {u"/", width(u"/"), u"/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FitFolderText(dc, c.folder, c.width), CString(c.shown)) << CString(c.folder).ToUtf8() << " " << c.width;
  DeleteDC(dc);
}

// A volume with a long label on a narrow tile still shows where it is mounted: the folder keeps
// the room of its last name and the label gives way, keeping the letter and file system; a short
// name and folder stay whole.
TEST_F(DevPanelTree, ALongLabelLeavesRoomForTheMountFolder) {
  CCtrlPartInfo item;
  HDC dc = CreateCompatibleDC(nullptr);
  auto width = [dc](HGDIOBJ font, const CString& t) {
    SelectObject(dc, font);
    SIZE z{};
    GetTextExtentPoint32W(dc, t.GetString(), t.GetLength(), &z);
    return int(z.cx);
  };
  HGDIOBJ title = item.m_titleFont.m_hObject, detail = item.m_detailFont.m_hObject;
  const CString shortName = u"WORK (E: NTFS)", shortFolder = u"/mnt/w";
  const int room = width(title, shortName) + kNameFolderGap + width(detail, shortFolder);
  NameLine line = FitNameLine(dc, title, detail, shortName, shortFolder, room);
  EXPECT_EQ(line.name, shortName);
  EXPECT_EQ(line.folder, shortFolder);
  EXPECT_EQ(line.folderLeft, width(title, shortName) + kNameFolderGap);

  // The tile's name line beside "Disk 16": about 135 pixels.
  const CString name = u"EXSTICK (D: exFAT)", folder = u"/media/user/EXSTICK";
  line = FitNameLine(dc, title, detail, name, folder, 135);
  EXPECT_EQ(line.name.Right(12), CString(u"\u2026 (D: exFAT)")) << line.name.ToUtf8();
  EXPECT_EQ(line.name.Left(1), CString(u"E"));
  EXPECT_GE(line.folder.GetLength(), 3) << line.folder.ToUtf8();
  EXPECT_EQ(line.folder.Right(2), CString(u"CK")) << line.folder.ToUtf8();
  EXPECT_LE(line.folderLeft + width(detail, line.folder), 135);
  EXPECT_EQ(line.folderLeft, width(title, line.name) + kNameFolderGap);
  // Without a folder the name has the whole line, and gives way the same way.
  EXPECT_EQ(FitNameLine(dc, title, detail, name, CString(), 500).name, name);
  line = FitNameLine(dc, title, detail, name, CString(), width(title, u"EXS\u2026 (D: exFAT)"));
  EXPECT_EQ(line.name, CString(u"EXS\u2026 (D: exFAT)"));
  EXPECT_TRUE(line.folder.IsEmpty());
  DeleteDC(dc);
}

TEST_F(DevPanelTree, UsageBarAndHeaderArrow) {
  const struct {
    uint64_t count, free;
    int width;
  } bars[] = {{1000, 500, 92}, {1000, 0, 185}, {1000, 1000, 0}, {0, 0, 0}, {0x1000000000000ull, 1, 184}};
  for (const auto& b : bars) {
    CCtrlPartInfo p;
    p.SetRect(RECT{100, 0, 353, 60});
    p.m_sectorCount = b.count;
    p.m_freeSectors = b.free;
    EXPECT_EQ(p.UsedBarRight() - 158, b.width) << b.count << " " << b.free;
  }
  CCtrlShowDevBtn h;
  const struct {
    uint32_t expanded, state;
    int cell;
  } arrows[] = {{1, 0, 0}, {1, 1, 10}, {1, 2, 10}, {0, 0, 20}, {0, 1, 30}, {0, 2, 30}};
  for (const auto& a : arrows) {
    h.m_expanded = a.expanded;
    h.m_state = a.state;
    EXPECT_EQ(h.ArrowCell(), a.cell);
  }
}

// A drive or partition whose free space nobody measured shows its size alone and no bar; one
// whose free space is known, a full one included, keeps "free of" and its bar; an area keeps
// its first LBA and its whole grey band.
TEST_F(DevPanelTree, UnknownFreeSpaceIsNotShownAsFull) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n",
                      u"PartCapacityInfo: %s free of %s\r\nLostPart: At %s, %s\r\n");
  const uint64_t size = 196608;  // 96 MiB
  const struct {
    uint32_t lettered, boot;
    uint64_t free;
    const char16_t* text;
    bool bar;
    int used;  // width of the used part
  } cases[] = {
      {1, 0, kUnknownFreeSectors, u"96.00 MB", false, 0},
      {0, 1, kUnknownFreeSectors, u"96.00 MB", false, 0},
      {1, 0, size / 4, u"24.00 MB free of 96.00 MB", true, 138},
      {0, 1, size / 4, u"24.00 MB free of 96.00 MB", true, 138},
      // A drive that is really full still says so.
      {1, 0, 0, u"0.00 MB free of 96.00 MB", true, 185},
      {0, 0, kUnknownFreeSectors, u"At 1.00 MB, 96.00 MB", true, 185},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.text).ToUtf8());
    CCtrlPartInfo p;
    p.SetRect(RECT{100, 0, 353, 60});
    p.m_lettered = c.lettered;
    p.m_bootSignature = c.boot;
    p.m_firstLba = 2048;
    p.m_sectorCount = size;
    p.m_freeSectors = c.free;
    EXPECT_EQ(p.DetailText(), CString(c.text));
    EXPECT_EQ(p.ShowsUsageBar(), c.bar);
    EXPECT_EQ(p.UsedBarRight() - 158, c.used);
  }
  // What the device lists hand over unmeasured arrives in the panel as unknown.
  CCtrlDev root;
  root.Build({Entry(kTargetDrive, u"(E:)", u"\\\\.\\E:", 0, size)});
  auto* drive = static_cast<CCtrlPartInfo*>(root.Group(kTagDrives)->m_children[1].get());
  EXPECT_EQ(drive->DetailText(), CString(u"96.00 MB"));
  EXPECT_FALSE(drive->ShowsUsageBar());
}

// A chooser opened from a click: the tree must not be rebuilt under it.
CCtrlDev* g_root = nullptr;
bool RebuildingFolderPicker(const CString&, CString& path) {
  g_root->Build({Entry(kTargetDisk, u"Arrived", u"\\\\.\\PhysicalDrive5")});
  path = u"E:\\Photos";
  return true;
}

TEST_F(DevPanelTree, RebuildWhileChooserIsOpenWaitsUntilItCloses) {
  g_root = &root_;
  TargetChooserHooks hooks;
  hooks.browseForFolder = &RebuildingFolderPicker;
  SetTargetChooserHooks(hooks);
  CCtrlGroup* buttons = root_.Group(kTagButtons);
  CCtrlBase* folder = nullptr;
  for (auto& c : buttons->m_children)
    if (c->m_tag == kTagFolder) folder = c.get();
  ASSERT_NE(folder, nullptr);
  const POINT p{folder->m_rect.left + 10, folder->m_rect.top + 10};
  root_.OnMouse(WM_MOUSEMOVE, p);
  root_.OnMouse(WM_LBUTTONDOWN, p);
  root_.OnMouse(WM_LBUTTONUP, p);  // runs the chooser at once: the tree has no window
  // The rebuild came after the chooser: the arrived disk is listed, the old items are gone.
  EXPECT_FALSE(root_.ChooserOpen());
  ASSERT_NE(root_.Group(kTagDisks), nullptr);
  EXPECT_EQ(root_.Group(kTagDisks)->ItemCount(), 1u);
  EXPECT_EQ(root_.Group(kTagDrives)->ItemCount(), 0u);
  SetTargetChooserHooks(TargetChooserHooks());
}

class DevPanelHost : public testing::Test {
 protected:
  void SetUp() override {
    InitWindowLayer();
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n",
                        u"NormalPart: Partitions\r\nOtherPart: Other areas\r\nDisk: Disk\r\nSelLocale: Other places\r\n"
                        u"PartCapacityInfo: %s free of %s\r\nLostPart: At %s, %s\r\n");
    ScanTarget().operation = 1;
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, u"", WS_POPUP | WS_VISIBLE, RECT{0, 0, 820, 620}, nullptr, 0));
    ASSERT_TRUE(host_.Create(DevPanelHostClass(), u"", WS_CHILD | WS_VISIBLE, RECT{10, 10, 810, 610}, &parent_, 1112));
    host_.m_panelOwner = &owner_;
    host_.m_root.Attach(&host_);
    host_.m_root.Build(SampleTargets());
    host_.Relayout();
    PumpAll();
  }
  void TearDown() override {
    host_.DestroyWindow();
    parent_.DestroyWindow();
  }
  struct Owner : DevPanelOwner {
    std::vector<int> starts;
    void StartScan(int confirm) override { starts.push_back(confirm); }
  };
  void Click(POINT p, bool dbl = false) {
    host_.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    host_.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    host_.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    if (dbl) {
      host_.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(p.x, p.y));
      host_.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    }
  }
  CWnd parent_;
  CDevWnd host_;
  Owner owner_;
};

TEST_F(DevPanelHost, DoubleClickSelectsThenStartsWithTheQuestion) {
  CCtrlBase* disk = host_.m_root.Group(kTagDisks)->m_children[1].get();
  Click(POINT{disk->m_rect.left + 20, disk->m_rect.top + 20}, true);
  // The start is posted: nothing happened while the mouse was being handled.
  EXPECT_TRUE(owner_.starts.empty());
  EXPECT_EQ(host_.m_root.m_selectedId, disk->m_id);
  PumpAll();
  EXPECT_EQ(owner_.starts, std::vector<int>{1});
}

// The page read again between the two clicks of a double click (a disk came): the items moved
// under the pointer, and the double click acts on the item its first click came to, where it is
// now; when that item has gone, on nothing.
TEST_F(DevPanelHost, ADoubleClickActsOnTheItemItsFirstClickCameTo) {
  std::vector<VolumeContext> before = SampleTargets();
  std::vector<VolumeContext> after = before;
  after.insert(after.begin(), Entry(kTargetDrive, u"Arrived (D: FAT32)", u"\\\\.\\D:"));
  const struct {
    const char* what;
    std::vector<VolumeContext> rebuilt;
    bool starts;
  } cases[] = {
      {"nothing changed", before, true},
      {"a drive came before it", after, true},
      {"it went", {before[0], before[2], before[3], before[4]}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host_.m_root.Build(before);
    PumpAll();
    owner_.starts.clear();
    const CCtrlBase* data = host_.m_root.Group(kTagDrives)->m_children[2].get();
    ASSERT_EQ(data->m_name, CString(u"\\\\.\\E:"));
    const POINT p{data->m_rect.left + 20, data->m_rect.top + 20};
    host_.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    host_.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    host_.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    host_.m_root.Rebuild(c.rebuilt);
    host_.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    host_.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    PumpAll();
    VolumeContext chosen;
    if (c.starts) {
      EXPECT_EQ(owner_.starts, std::vector<int>{1});
      ASSERT_EQ(host_.m_root.GetSelectedTarget(chosen), 1);
      EXPECT_EQ(chosen.volumePath, CString(u"\\\\.\\E:"));
    } else {
      EXPECT_TRUE(owner_.starts.empty());
    }
  }
}

// The panel scrolled by the wheel under a pointer that rests on a tile: the tip that named the
// tile that was there goes, and the tile now under the pointer gets its own after the delay.
TEST_F(DevPanelHost, TheWheelRenewsTheTipOfTheTileUnderThePointer) {
  std::vector<VolumeContext> many;
  for (int i = 0; i < 12; ++i) {
    VolumeContext e = Entry(kTargetDrive, u"", u"\\\\.\\E:");
    e.name = FormatCString(u"VOLUME%d (%c: FAT32)", i, char16_t(u'E' + i));
    e.volumePath = FormatCString(u"\\\\.\\%c:", char16_t(u'E' + i));
    e.driveLetter = char16_t(u'E' + i);
    many.push_back(e);
  }
  host_.m_root.Build(many);
  host_.MoveWindow(5, 5, 784, 409, TRUE);
  PumpAll();
  ASSERT_TRUE(host_.GetStyle() & WS_VSCROLL);
  UseVirtualMessageClock(true);
  const CCtrlBase* first = host_.m_root.Group(kTagDrives)->m_children[1].get();
  const POINT p{first->m_rect.left + 30, first->m_rect.top + 30};
  POINT s = p;
  ClientToScreen(host_.m_hWnd, &s);
  SetCursorPos(s.x, s.y);
  host_.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
  AdvanceVirtualMessageClock(1000);
  PumpAll();
  ASSERT_TRUE(host_.m_tips.IsWindowVisible());
  EXPECT_EQ(GetWindowTextString(host_.m_tips.m_hWnd).Left(8), CString(u"VOLUME0 "));
  host_.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), MAKELPARAM(s.x, s.y));
  EXPECT_FALSE(host_.m_tips.IsWindowVisible()) << "the tip still names the tile that scrolled away";
  const uint32_t under = host_.m_root.ItemAt(p);
  ASSERT_NE(under, first->m_id);
  CString name;
  ASSERT_EQ(host_.m_root.GetItemName(under, name), 1);
  AdvanceVirtualMessageClock(1000);
  PumpAll();
  ASSERT_TRUE(host_.m_tips.IsWindowVisible());
  const CString tip = GetWindowTextString(host_.m_tips.m_hWnd);
  const auto* item = static_cast<const CCtrlPartInfo*>(host_.m_root.FindById(under));
  EXPECT_EQ(tip, item->TipText());
  EXPECT_EQ(item->m_state, 1u) << "the tile under the pointer is drawn hovered";
  UseVirtualMessageClock(false);
}

// A group's heading is written whole in every language, however long: ink stands past the
// 120 pixels that used to cut "Other disk areas", and the line beside it starts after the text.
TEST_F(DevPanelHost, GroupHeadingsAreWrittenWhole) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n",
                      u"NormalPart: Partitions\r\nOtherPart: Other disk areas beyond the partitions\r\n"
                      u"Disk: Disk\r\nSelLocale: Other places\r\n"
                      u"PartCapacityInfo: %s free of %s\r\nLostPart: At %s, %s\r\n");
  host_.m_root.Build(SampleTargets());
  host_.Relayout();
  host_.Invalidate(TRUE);
  PumpAll();
  const RECT r = host_.m_root.Group(kTagAreas)->Header()->m_rect;
  const int middle = r.top + (r.bottom - r.top) / 2;
  int lineStart = -1;
  for (int x = r.left + 30; x < r.right && lineStart < 0; ++x) {
    bool line = true;
    for (int k = 0; k < 8 && line; ++k) line = GetWindowPixel(host_.m_hWnd, x + k, middle) == COLORREF(0xCFCCCA);
    if (line) lineStart = x;
  }
  ASSERT_GT(lineStart, r.left + 200) << "the line starts after a long heading";
  int ink = 0;
  for (int x = r.left + 121; x < lineStart - 8; ++x)
    for (int y = r.top; y < r.bottom; ++y) ink += GetRValue(GetWindowPixel(host_.m_hWnd, x, y)) < 128;
  EXPECT_GT(ink, 50);
  SaveWindowPng(host_.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/devpanel_long_heading.png");
}

TEST_F(DevPanelHost, SmallClientKeepsTheLayoutAndThePaintShowsTheItems) {
  const RECT before = host_.m_root.Group(kTagDisks)->m_rect;
  host_.MoveWindow(10, 10, 390, 500, TRUE);
  PumpAll();
  EXPECT_EQ(host_.m_root.Group(kTagDisks)->m_rect.top, before.top);
  EXPECT_EQ(host_.m_root.Group(kTagDisks)->m_rect.right, before.right);
  host_.MoveWindow(10, 10, 800, 600, TRUE);
  PumpAll();
  // White inside, the 0xCFCCCA frame at the edge.
  EXPECT_EQ(GetWindowPixel(host_.m_hWnd, 0, 100), COLORREF(0xCFCCCA));
  EXPECT_EQ(GetWindowPixel(host_.m_hWnd, 790, 590), COLORREF(0xFFFFFF));
  // The used part of a partition's bar: drawn inside, not past it.
  CCtrlPartInfo* area = static_cast<CCtrlPartInfo*>(host_.m_root.Group(kTagAreas)->m_children[1].get());
  area->m_freeSectors = area->m_sectorCount / 2;
  host_.Invalidate(TRUE);
  PumpAll();
  const int y = area->m_rect.top + 28;
  EXPECT_EQ(GetWindowPixel(host_.m_hWnd, area->m_rect.left + 60, y), COLORREF(0xDADADA));
  EXPECT_NE(GetWindowPixel(host_.m_hWnd, area->UsedBarRight() + 2, y), COLORREF(0xDADADA));
}

// Painted: the drive whose free space is unknown has no bar at all (its place looks like that
// of a wholly free drive, which draws none), the one whose free space was measured has its bar.
// Colours are compared, not named: the skin's bar pictures may be loaded by then.
TEST_F(DevPanelHost, OnlyAMeasuredDriveGetsAUsageBar) {
  std::vector<VolumeContext> targets = SampleTargets();
  ASSERT_EQ(targets[1].driveLetter, u'E');
  targets[1].freeSectors = targets[1].sectorCount / 2;  // C: keeps what discovery leaves unmeasured
  VolumeContext wholeFree = Entry(kTargetDrive, u"Empty (F: FAT32)", u"\\\\.\\F:");
  wholeFree.freeSectors = wholeFree.sectorCount;
  targets.insert(targets.begin() + 2, wholeFree);
  host_.m_root.Build(targets);
  host_.Relayout();
  PumpAll();
  CCtrlGroup* drives = host_.m_root.Group(kTagDrives);
  ASSERT_EQ(drives->ItemCount(), 3u);
  const CCtrlBase* c = drives->m_children[1].get();
  const CCtrlBase* e = drives->m_children[2].get();
  const CCtrlBase* f = drives->m_children[3].get();
  ASSERT_EQ(c->m_rect.top, f->m_rect.top);  // one row: the same part of the item background
  auto at = [&](const CCtrlBase* item, int dx, int dy) {
    return GetWindowPixel(host_.m_hWnd, item->m_rect.left + dx, item->m_rect.top + dy);
  };
  for (int dx : {57, 60, 120, 240}) {
    for (int dy : {22, 28, 33}) EXPECT_EQ(at(c, dx, dy), at(f, dx, dy)) << dx << "," << dy;
  }
  EXPECT_NE(at(e, 60, 28), at(f, 60, 28));
  EXPECT_NE(at(e, 120, 28), at(f, 120, 28));
}

bool PickE(const CString&, CString& path) {
  path = u"E:\\Photos";
  return true;
}

TEST_F(DevPanelHost, FolderChoiceRunsAfterTheClickAndStartsWithoutQuestion) {
  TargetChooserHooks hooks;
  hooks.browseForFolder = &PickE;
  SetTargetChooserHooks(hooks);
  CCtrlBase* folder = nullptr;
  for (auto& c : host_.m_root.Group(kTagButtons)->m_children)
    if (c->m_tag == kTagFolder) folder = c.get();
  Click(POINT{folder->m_rect.left + 20, folder->m_rect.top + 20});
  EXPECT_EQ(folder->m_name, CString());  // not yet: the chooser is posted
  PumpAll();
  EXPECT_EQ(folder->m_name, CString(u"E:\\Photos"));
  EXPECT_EQ(owner_.starts, std::vector<int>{0});
  VolumeContext t;
  ASSERT_EQ(host_.m_root.GetSelectedTarget(t), 1);
  EXPECT_EQ(t.targetKind, uint32_t(kTargetFolder));
  EXPECT_EQ(t.driveLetter, u'E');
  EXPECT_EQ(t.sourcePath, CString(u"E:\\Photos"));
  SetTargetChooserHooks(TargetChooserHooks());
}

// Two disks that each hold a volume of one label, nobody mounted: each tile says which disk it
// is on, in grey at the right of the name's line, as the disks' own tiles number them, and its
// tooltip names the disk, its model and the place on it.
TEST_F(DevPanelHost, VolumesOfOneLabelSayWhichDiskTheyAreOn) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-Key: 101\r\n",
                      u"NormalPart: Partitions\r\nOtherPart: Other areas\r\nDisk: Disk\r\nSelLocale: Other places\r\n"
                      u"PartCapacityInfo: %s free of %s\r\nLostPart: At %s, %s\r\nPartOnDisk: Disk %u\r\n"
                      u"PartOnDiskTip: On disk %u (%s), from %s\r\nMountedAtTip: Mounted at %s\r\n");
  auto stick = [](uint32_t disk, const char16_t* model) {
    VolumeContext e = Entry(kTargetArea, u"STICK (FAT32)", u"", 2048, 524288 - 2048);
    e.targetKind = kTargetDrive;
    e.volumePath = FormatCString(u"Volume{PhysicalDrive%u@2048}", disk);
    e.devicePath = FormatCString(u"\\\\.\\PhysicalDrive%u", disk);
    e.driveLetter = 0;
    e.diskNumber = disk;
    e.diskModel = model;
    e.diskStartLba = 2048;
    e.freeSectors = 512000;
    return e;
  };
  std::vector<VolumeContext> targets = {stick(1, u"USB DISK A"), stick(12, u"USB DISK B"),
                                        Entry(kTargetDisk, u"USB DISK A", u"\\\\.\\PhysicalDrive1", 0, 524288),
                                        Entry(kTargetDisk, u"USB DISK B", u"\\\\.\\PhysicalDrive12", 0, 524288)};
  VolumeContext onNoDisk = stick(1, u"");
  onNoDisk.diskNumber = UINT32_MAX;
  onNoDisk.name = u"Other (G: NTFS)";
  targets.push_back(onNoDisk);
  host_.m_root.Build(targets);
  host_.Relayout();
  host_.Invalidate(TRUE);
  PumpAll();
  CCtrlGroup* drives = host_.m_root.Group(kTagDrives);
  ASSERT_EQ(drives->ItemCount(), 3u);
  auto item = [&](size_t k) { return static_cast<CCtrlPartInfo*>(drives->m_children[k + 1].get()); };
  EXPECT_EQ(item(0)->DiskTag(), CString(u"Disk 1"));
  EXPECT_EQ(item(1)->DiskTag(), CString(u"Disk 12"));
  EXPECT_EQ(item(2)->DiskTag(), CString());
  EXPECT_EQ(item(0)->TipText(), CString(u"STICK (FAT32)\nOn disk 1 (USB DISK A), from 1.00 MB\n250.00 MB free of 255.00 MB"));
  EXPECT_EQ(item(1)->TipText(), CString(u"STICK (FAT32)\nOn disk 12 (USB DISK B), from 1.00 MB\n250.00 MB free of 255.00 MB"));
  EXPECT_EQ(item(2)->TipText(), CString(u"Other (G: NTFS)\n250.00 MB free of 255.00 MB"));
  // The disks' tiles number them the same way.
  const auto* diskB = static_cast<CCtrlDiskInfo*>(host_.m_root.Group(kTagDisks)->m_children[2].get());
  EXPECT_EQ(diskB->DetailText().Left(8), CString(u"Disk 12 "));

  // Grey ink at the right of the name's line of the tiles on a disk, none on the other; the two
  // tiles of one label differ there.
  auto greyInk = [&](const RECT& r) {
    std::vector<int> columns;
    for (int x = r.right - 60; x < r.right - 4; ++x)
      for (int y = r.top + 3; y < r.top + 19; ++y) {
        const COLORREF p = GetWindowPixel(host_.m_hWnd, x, y);
        if (GetRValue(p) < 200 && GetRValue(p) == GetGValue(p) && GetGValue(p) == GetBValue(p)) columns.push_back(x - r.left);
      }
    return columns;
  };
  const std::vector<int> ink0 = greyInk(item(0)->m_rect), ink1 = greyInk(item(1)->m_rect);
  EXPECT_GT(ink0.size(), 20u);
  EXPECT_GT(ink1.size(), ink0.size()) << "\"Disk 12\" is wider than \"Disk 1\"";
  EXPECT_TRUE(greyInk(item(2)->m_rect).empty());
  SaveWindowPng(host_.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/devpanel_same_labels.png");

  // The tooltip of the tile under the pointer, after its delay; another tile's after moving on.
  UseVirtualMessageClock(true);
  auto rest = [&](const CCtrlBase* on) {
    const POINT p{on->m_rect.left + 30, on->m_rect.top + 30};
    POINT s = p;
    ClientToScreen(host_.m_hWnd, &s);
    SetCursorPos(s.x, s.y);
    host_.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    AdvanceVirtualMessageClock(1000);
    PumpAll();
  };
  rest(item(0));
  ASSERT_TRUE(host_.m_tips.m_hWnd && host_.m_tips.IsWindowVisible());
  EXPECT_EQ(GetWindowTextString(host_.m_tips.m_hWnd), item(0)->TipText());
  rest(item(1));
  ASSERT_TRUE(host_.m_tips.IsWindowVisible());
  EXPECT_EQ(GetWindowTextString(host_.m_tips.m_hWnd), item(1)->TipText());
  // A rebuild makes the tools anew: the old items' tips are gone with them.
  host_.m_root.Build({stick(3, u"USB DISK C")});
  host_.Relayout();
  rest(host_.m_root.Group(kTagDrives)->m_children[1].get());
  ASSERT_TRUE(host_.m_tips.IsWindowVisible());
  EXPECT_NE(GetWindowTextString(host_.m_tips.m_hWnd).Find(u"On disk 3 (USB DISK C)"), -1);
  UseVirtualMessageClock(false);
}

}  // namespace

// Four partitions and four disks in a panel as low as an 800 x 600 main window leaves it: the
// groups are taller than the window, so a vertical bar comes, and the bar and the wheel bring
// the last row of places whole into view, where a click still finds the element under it. With
// few targets again the bar goes and the groups start at the top.
TEST_F(DevPanelHost, TallGroupsScrollByTheBarAndTheWheel) {
  std::vector<VolumeContext> eight;
  const char16_t* drives[] = {u"\\\\.\\E:", u"\\\\.\\F:", u"\\\\.\\G:", u"\\\\.\\H:"};
  const char16_t* disks[] = {u"\\\\.\\PhysicalDrive0", u"\\\\.\\PhysicalDrive1", u"\\\\.\\PhysicalDrive2",
                             u"\\\\.\\PhysicalDrive3"};
  for (const char16_t* d : drives) eight.push_back(Entry(kTargetDrive, u"STICK (FAT32)", d));
  for (const char16_t* d : disks) eight.push_back(Entry(kTargetDisk, u"Disk", d));
  host_.m_root.Build(eight);
  host_.MoveWindow(5, 5, 784, 409, TRUE);
  PumpAll();
  ASSERT_TRUE(host_.GetStyle() & WS_VSCROLL);
  RECT client{};
  host_.GetClientRect(&client);
  EXPECT_LT(client.right, 784);
  CCtrlGroup* places = host_.m_root.Group(kTagButtons);
  ASSERT_GE(places->ItemCount(), 3u);
  const CCtrlBase* last = places->m_children.back().get();
  EXPECT_GT(last->m_rect.bottom, client.bottom) << "the last places lie below the window at first";
  const int content = host_.m_root.ContentHeight(client.right);
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_ALL;
  ASSERT_TRUE(::GetScrollInfo(host_.m_hWnd, SB_VERT, &si));
  EXPECT_EQ(si.nMax + 1, content);
  EXPECT_EQ(int(si.nPage), client.bottom);

  // A notch of the wheel moves one item row.
  const int firstTop = host_.m_root.Group(kTagDrives)->m_rect.top;
  host_.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), MAKELPARAM(100, 100));
  PumpAll();
  EXPECT_EQ(host_.ScrollTop(), kDevItemHeight);
  EXPECT_EQ(host_.m_root.Group(kTagDrives)->m_rect.top, firstTop - kDevItemHeight);
  // Turned on, the wheel stops at the end, with every place whole above the window's bottom.
  for (int i = 0; i < 5; ++i) host_.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-WHEEL_DELTA)), MAKELPARAM(100, 100));
  PumpAll();
  EXPECT_EQ(host_.ScrollTop(), content - client.bottom);
  for (size_t k = 1; k < places->m_children.size(); ++k) {
    const RECT& r = places->m_children[k]->m_rect;
    EXPECT_GE(r.top, 0) << k;
    EXPECT_LE(r.bottom, client.bottom) << k;
  }
  // The disk under the mouse is the one shown there.
  const CCtrlBase* disk = host_.m_root.Group(kTagDisks)->m_children.back().get();
  ASSERT_GE(disk->m_rect.top, 0);
  Click(POINT{disk->m_rect.left + 20, disk->m_rect.top + 20});
  EXPECT_EQ(host_.m_root.m_selectedId, disk->m_id);
  host_.Invalidate(TRUE);
  PumpAll();
  SaveWindowPng(parent_.m_hWnd, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/devpanel_scrolled.png");
  // The bar's own commands: to the top, a page down, to the bottom.
  host_.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_TOP, 0), 0);
  EXPECT_EQ(host_.ScrollTop(), 0);
  host_.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), 0);
  EXPECT_GT(host_.ScrollTop(), 0);
  host_.SendMessage(WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
  EXPECT_EQ(host_.ScrollTop(), content - client.bottom);

  // Few targets in a taller window: no bar, the groups from the top.
  host_.MoveWindow(10, 10, 800, 600, TRUE);
  host_.m_root.Build(SampleTargets());
  PumpAll();
  EXPECT_FALSE(host_.GetStyle() & WS_VSCROLL);
  EXPECT_EQ(host_.ScrollTop(), 0);
  EXPECT_EQ(host_.m_root.Group(kTagDrives)->m_rect.top, 3);
}
