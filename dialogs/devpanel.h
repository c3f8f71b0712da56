// The scan-target panel: a small retained tree of drawn elements in one host window. The root
// (CCtrlDev) holds up to four groups (lettered partitions, other disk areas, disks, buttons);
// each group is headed by a collapsible header and holds fixed-size items. The tree lays itself
// out, hit-tests the mouse, keeps one selection and paints into the host's double buffer.
//
// The choosers a button item starts (folder, image file, saved scan, desktop, Recycle Bin) run
// after the mouse dispatch has returned, and a rebuild asked for while a chooser is open waits
// until it has closed: no element is freed while it is on the call stack.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/volumecontext.h"
#include "platform/afx/afxctrls.h"
#include "platform/afx/afxwin.h"
#include "skin/skindraw.h"

constexpr UINT WM_DEVPANEL_NOTIFY = 0x478;
constexpr UINT DEVPANEL_CLICK = 0x479;
constexpr UINT DEVPANEL_DBLCLK = 0x47A;
constexpr UINT DEVPANEL_TOGGLE = 0x47B;
constexpr UINT DEVPANEL_CHOSEN = 0x47C;
// Posted to the host to run the chooser of a button element once the click has been handled
// (wParam the element id).
constexpr UINT WM_DEVPANEL_RUNCHOOSER = WM_APP + 0x27;

// Element tags.
enum DevPanelTag : uint32_t {
  kTagDrives = 1,
  kTagAreas = 2,
  kTagAreasAlt = 3,
  kTagDisks = 4,
  kTagButtons = 5,
  kTagSavedScan = 6,
  kTagFolder = 7,
  kTagImage = 8,
  kTagRecycleBin = 9,
  kTagDesktop = 10,
};

constexpr int kDevItemWidth = 253;
constexpr int kDevItemHeight = 60;
constexpr int kDevHeaderHeight = 27;
constexpr int kDevGroupHeadingHeight = 30;  // a group's heading band, above its rows
constexpr int kDevItemIndent = 18;

class CCtrlBase {
 public:
  CCtrlBase();
  virtual ~CCtrlBase();
  CCtrlBase(const CCtrlBase&) = delete;
  CCtrlBase& operator=(const CCtrlBase&) = delete;

  virtual void Attach(CWnd* owner);
  virtual void Draw(CDC* dc) { (void)dc; }
  virtual void OnMouse(UINT msg, POINT pt);
  virtual void Notify(UINT code, uint32_t id, uintptr_t param);
  virtual void SelectItem(uint32_t id);
  virtual void Measure(int width, int height) { (void)width, (void)height; }
  virtual void SetVisible(uint32_t visible) { m_visible = visible; }
  virtual SIZE GetSize() const;
  virtual void SetRect(const RECT& rc) { m_rect = rc; }
  virtual void InvalidateItem(uint32_t id);
  virtual void InvalidateArea(const RECT& rc);
  virtual void DeleteChildren();
  virtual void SetTag(uint32_t tag) { m_tag = tag; }

  // Searches over the tree, own element first, then the children in order, depth first.
  uint32_t FindTag(uint32_t id) const;
  int GetItemName(uint32_t id, CString& name) const;
  int SetNameByTag(uint32_t tag, const CString& name);
  const CCtrlBase* FindById(uint32_t id) const;

  CCtrlBase* AddChild(std::unique_ptr<CCtrlBase> child);
  bool Inside(POINT pt) const;

  uint32_t m_dirty = 1;
  uint32_t m_visible = 1;
  CWnd* m_owner = nullptr;
  CCtrlBase* m_parent = nullptr;
  uint32_t m_id = 0;
  RECT m_rect{};
  uint32_t m_state = 0;  // 0 normal, 1 hover, 2 pressed
  uint32_t m_selected = 0;
  int m_width = kDevItemWidth;
  int m_height = kDevItemHeight;
  std::vector<std::unique_ptr<CCtrlBase>> m_children;
  uint32_t m_tag = 0;
  CString m_name;

 protected:
  // The item mouse rule: hover, press, click (DEVPANEL_CLICK) and double click (DEVPANEL_DBLCLK).
  void ItemMouse(UINT msg, POINT pt, bool reportClicks);
  void SetState(uint32_t state);
};

// The three item backgrounds and the two fonts every item draws with.
class CCtrlItemBase : public CCtrlBase {
 public:
  CCtrlItemBase();
  void DrawBackground(CDC* dc);
  static void DrawItemText(CDC* dc, CFont& font, const CString& text, RECT rc);

  CFont m_titleFont;
  CFont m_detailFont;
  CBitmapDC m_normal, m_over, m_sel;
};

class CCtrlShowDevBtn : public CCtrlBase {
 public:
  CCtrlShowDevBtn();
  void Draw(CDC* dc) override;
  void OnMouse(UINT msg, POINT pt) override;
  void Measure(int width, int height) override;
  // The x offset of the arrow cell in the strip for the current state.
  int ArrowCell() const;

  CFont m_font;
  uint32_t m_expanded = 1;
  CBitmapDC m_arrows, m_left, m_right;
};

class CCtrlPartInfo : public CCtrlItemBase {
 public:
  CCtrlPartInfo();
  void Draw(CDC* dc) override;
  // The right edge of the used part of the usage bar.
  int UsedBarRight() const;
  // The line under the bar: free and total size ("PartCapacityInfo") for a drive or partition
  // whose free space was measured, the total size alone when it was not, and the first LBA and
  // size ("LostPart") for an area.
  CString DetailText() const;
  // Whether the usage bar is drawn at all: not for a drive or partition whose free space is
  // unknown, nor for one that is wholly free.
  bool ShowsUsageBar() const;
  // Which disk it lies on, as the disk's own tile names it ("Disk 1"); empty when it lies on
  // no listed disk. Volumes of one label on two disks are told apart by it.
  CString DiskTag() const;
  // The tooltip: the name, the disk with its model and the place on it, the sizes, and where
  // the system mounted it.
  CString TipText() const;

  uint32_t m_lettered = 0;
  uint32_t m_bootSignature = 0;
  // The folder where the system mounted the drive, shown after its name; empty for a volume
  // that is not mounted, a partition or an area.
  CString m_mountPoint;
  uint64_t m_freeSectors = kUnknownFreeSectors;
  // The disk it lies on (kNoDisk for none), that disk's model, and where on it it starts.
  static constexpr uint32_t kNoDisk = UINT32_MAX;
  uint32_t m_diskNumber = kNoDisk;
  CString m_diskModel;
  uint64_t m_diskStartLba = 0;
  uint64_t m_firstLba = 0;
  uint64_t m_sectorCount = 0;
  CString m_text;
  CBitmapDC m_use, m_size;
  CBitmap m_partIcon, m_spaceIcon;
  bool m_havePartIcon = false, m_haveSpaceIcon = false;
};

// The folder's text fitted into width pixels of the device context's font: whole when it fits,
// else shortened in the middle, whole folder names at a time ("/media/…/STICK"), so that its
// first name and its last (most often the volume's own) stay to be read; then its start given up
// ("…/STICK"); when not even the last name fits, as much of its end as does. Empty when not even
// "…" and one character fit.
CString FitFolderText(HDC dc, const CString& folder, int width);
// A volume's name fitted into width pixels of the device context's font: whole when it fits,
// else its label shortened ("EXST… (D: exFAT)") so that its letter and file system stay; when not
// even they fit, as much of its start as does.
CString FitVolumeName(HDC dc, const CString& name, int width);
// The name's line of a volume's tile, width pixels from the name's left: the name (title font)
// and the mount folder after it (folder font), kNameFolderGap apart. Both whole when they fit;
// else the label gives way (down to its first letter, keeping the letter and file system) and
// the folder takes what that leaves (two fifths of the line when that is too little to read),
// shortened in the middle. folderLeft is the folder's left from the name's.
constexpr int kNameFolderGap = 8;
struct NameLine {
  CString name;
  CString folder;
  int folderLeft = 0;
};
NameLine FitNameLine(HDC dc, HGDIOBJ titleFont, HGDIOBJ folderFont, const CString& name, const CString& folder, int width);

class CCtrlDiskInfo : public CCtrlItemBase {
 public:
  CCtrlDiskInfo();
  void Draw(CDC* dc) override;
  // "%ws %c     %ws": "Disk", the name's last character ('0' for none), the size text.
  CString DetailText() const;

  CString m_model;
  uint64_t m_deviceSectors = 0;
  CBitmap m_icon;
  bool m_haveIcon = false;
};

class CCtrlBtnInfo : public CCtrlItemBase {
 public:
  explicit CCtrlBtnInfo(uint32_t tag);
  void Draw(CDC* dc) override;
  // Empty for the desktop and the Recycle Bin, else the name after its last separator.
  CString DetailText() const;

  CBitmap m_icon;
  bool m_haveIcon = false;
};

class CCtrlGroup : public CCtrlBase {
 public:
  CCtrlGroup();
  void Draw(CDC* dc) override;
  void OnMouse(UINT msg, POINT pt) override;
  void Measure(int width, int height) override;
  void SetRect(const RECT& rc) override;
  void SetTag(uint32_t tag) override;
  void AddVolume(const VolumeContext& entry);
  CCtrlShowDevBtn* Header() const;
  size_t ItemCount() const { return m_children.empty() ? 0 : m_children.size() - 1; }
  // Items per row for a width; never less than 1.
  static int Columns(int width);
  // A drive is listed: the places that lie on one (the desktop, the Recycle Bin, a folder) can
  // lead somewhere; the desktop and a folder only on a mounted one. Set before SetTag.
  bool m_drivesListed = true;
  bool m_mountedListed = true;
  // The operation the page scans with (see CCtrlDev::m_pageOperation). Set before SetTag.
  uint32_t m_pageOperation = 0;
};

class CCtrlDev : public CCtrlBase {
 public:
  void Draw(CDC* dc) override;
  void OnMouse(UINT msg, POINT pt) override;
  void Notify(UINT code, uint32_t id, uintptr_t param) override;
  void SetRect(const RECT& rc) override;
  void InvalidateArea(const RECT& rc) override;
  // The height the groups take, with the margins, when laid out in the width.
  int ContentHeight(int width);
  // The partition items shown (their group expanded), in tree order.
  std::vector<const CCtrlPartInfo*> ShownPartitions() const;

  // The keyboard: the elements the keys move over, in reading order (each shown group's header,
  // then its items while it is expanded); the one the keys act on (the one chosen last by key
  // or click while it is shown, else the selected item, else the first element; 0 for none);
  // and the element an arrow, Home or End key leads to from it.
  std::vector<const CCtrlBase*> KeyElements() const;
  uint32_t FocusedElement() const;
  uint32_t ElementAfterKey(uint32_t from, UINT key) const;
  // The key focus moves to the element: an item that is a target is chosen with it (an item that
  // starts a chooser only waits for Space or Return). Returns the element.
  const CCtrlBase* FocusElement(uint32_t id);
  // Space or Return on the focused element: a header opens or closes its group, an item is
  // chosen as by a click (a chooser item starts its chooser). Returns its id, 0 for none.
  uint32_t ActivateFocused();
  // Whether the focused element is an item that starts a chooser (or a header): Return acts on
  // it instead of starting a scan.
  bool FocusedIsCommand() const;

  // Rebuilds the groups and items from the list (deferred while a chooser is open).
  void Build(const std::vector<VolumeContext>& targets);
  // Rebuilds in place, for a change the user did not ask for: the disk or volume chosen and the
  // one the keys act on stay so while the list still holds them.
  void Rebuild(const std::vector<VolumeContext>& targets);
  // What names an item across rebuilds: its kind, its name and what it shows; empty for no item
  // (a heading, a group, an id that names nothing).
  CString ItemKey(uint32_t id) const;
  // The item shown with that key now, or under the point; 0 for none.
  uint32_t ItemWithKey(const CString& key) const;
  uint32_t ItemAt(POINT pt) const;
  // A double click on the item: chosen, and the scan of it asked for (a chooser item starts its
  // chooser).
  void DoubleClickItem(uint32_t id);
  void OnSelect(uint32_t id);
  // Runs the chooser of the button element id (posted by OnSelect); true when it chose.
  void RunChooser(uint32_t id);
  bool ChooserOpen() const { return m_chooserDepth > 0; }
  CCtrlGroup* Group(uint32_t tag) const;

  // Choosers and lookup of the selection.
  int ChooseSavedScan();
  int ChooseFolder();
  int ChooseDiskImage();
  int ChooseRecycleBin();
  int ChooseDesktop();
  int GetSelectedTarget(VolumeContext& out);
  int FindTarget(uint32_t tag, CString name, VolumeContext& out);
  int LoadSavedScanTarget(const CString& timeText, VolumeContext& out);
  // A chooser's target replaces the first entry of its kind, or joins the list.
  void ReplaceOrAppend(const VolumeContext& target);

  // The operation the page scans with, from the mode chosen on the start menu: the places
  // offered follow it (a folder or the desktop makes no sense for the operations that need a
  // whole volume), never what the last scan left. 0 offers every place.
  uint32_t m_pageOperation = 0;
  uint32_t m_selectedId = 0;
  // The element the keys act on (see FocusedElement), and whether its frame is drawn: while the
  // host has the keyboard focus.
  uint32_t m_focusId = 0;
  bool m_showFocus = false;
  std::vector<VolumeContext> m_targets;
  // Counts the layouts and rebuilds: the host's tooltips follow the items by it.
  uint32_t m_layoutCount = 0;

 private:
  int m_chooserDepth = 0;
  uint32_t m_pendingChooser = 0;
  bool m_buildPending = false;
  std::vector<VolumeContext> m_pendingTargets;
};

// Whoever hosts the panel starts the scan it asks for.
class DevPanelOwner {
 public:
  virtual void StartScan(int confirm) = 0;

 protected:
  ~DevPanelOwner() = default;
};

// The host lays the tree out over its whole client width; when the groups are taller than the
// window, a vertical scroll bar (and the wheel) moves them: the tree is laid out from the
// scrolled top, so painting, hit-testing and repaint requests all stay in client coordinates.
class CDevWnd : public CWnd {
 public:
  CDevWnd();
  void Relayout();
  // Scrolls so that the content's row y is at the top (clamped to what there is to scroll).
  void ScrollTo(int y);
  int ScrollTop() const { return m_scrollTop; }

  CCtrlDev m_root;
  DevPanelOwner* m_panelOwner = nullptr;
  // One tool per partition item shown, its tooltip saying which disk the item is on.
  CToolTipCtrl m_tips;

 protected:
  // Hands the mouse message to the tooltip, its tools first made to match the items.
  void RelayToTips(UINT msg, POINT pt);
  void SyncTips();
  void OnPaint();
  BOOL OnEraseBkgnd(CDC*) { return TRUE; }
  void OnMouseMove(UINT flags, CPoint pt);
  void OnLButtonDown(UINT flags, CPoint pt);
  void OnLButtonUp(UINT flags, CPoint pt);
  void OnLButtonDblClk(UINT flags, CPoint pt);
  void OnSize(UINT type, int cx, int cy);
  // The keys: the arrows, Home and End move the focus over the elements, Space and Return act on
  // the focused one; Return on a target starts the scan, as the Scan button does.
  LRESULT OnGetDlgCode(WPARAM wParam, LPARAM lParam);
  void OnKeyDown(UINT key, UINT repeat, UINT flags);
  void OnSetFocus(CWnd* old);
  void OnKillFocus(CWnd* next);
  // Scrolls so that the element's rectangle is whole in the window where it can be.
  void ScrollIntoView(const RECT& r);
  LRESULT OnPanelNotify(WPARAM wParam, LPARAM lParam);
  LRESULT OnRunChooser(WPARAM wParam, LPARAM lParam);
  LRESULT OnVScroll(WPARAM wParam, LPARAM lParam);

 private:
  int m_scrollTop = 0;
  bool m_inRelayout = false;
  bool m_focusByClick = false;
  // The item the last press came to (ItemKey, empty for none): the double click that follows
  // acts on it even when the items moved under the pointer in between.
  CString m_pressKey;
  bool m_pressed = false;
  // The items moved under a pointer that did not: the tooltip and the hover follow the item now
  // under it.
  void PointerMovedOver();
  DECLARE_MESSAGE_MAP()

 private:
  uint32_t m_tipsLayout = UINT32_MAX;
  std::vector<uint32_t> m_tipIds;
};

// The window class of the panel host: it receives double clicks.
const char16_t* DevPanelHostClass();
