// The scan-target panel's elements: construction, layout, mouse handling and drawing, and its
// host window. The choosers and the lookup of the selection are in scantargets.cpp.
#include "dialogs/devpanel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "app/settings.h"
#include "base/sizetext.h"
#include "platform/afx/afxmsg.h"
#include "platform/machine.h"
#include "platform/storage.h"
#include "skin/skinimages.h"
#include "skin/wndhelpers.h"

namespace {

constexpr COLORREF kFrameColor = RGB(0xCA, 0xCC, 0xCF);  // 0xCFCCCA as stored
constexpr COLORREF kAreaUseColor = RGB(0xDA, 0xDA, 0xDA);
constexpr COLORREF kUseKey = RGB(0, 255, 0);
constexpr COLORREF kMountColor = RGB(0x70, 0x70, 0x70);

// Ids come from one counter for the whole program and are never reused, so an id kept from
// before a rebuild names nothing afterwards.
std::atomic<uint32_t> g_nextId{1};
uint32_t NextId() { return g_nextId.fetch_add(1); }

void LoadBitmapDc(CBitmapDC& dc, const char16_t* name) {
  if (const SkinImageData* img = FindSkinImage(name)) dc.LoadFromImage(img);
}

void MakeArial(CFont& font, int height) {
  font.CreateFont(height, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"Arial");
}

void DrawAlpha(CDC* dc, CBitmap& image, int x, int y) {
  BITMAP bm{};
  if (!image.m_hObject || !image.GetBitmap(&bm)) return;
  CDC mem;
  if (!mem.CreateCompatibleDC(dc)) return;
  CBitmap* old = mem.SelectObject(&image);
  BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  dc->AlphaBlend(x, y, bm.bmWidth, bm.bmHeight, &mem, 0, 0, bm.bmWidth, bm.bmHeight, bf);
  mem.SelectObject(old);
}

void FrameLine(CDC* dc, int x0, int y0, int x1, int y1) {
  CPen pen(PS_SOLID, 1, kFrameColor);
  CPen* old = dc->SelectObject(&pen);
  dc->MoveTo(x0, y0);
  dc->LineTo(x1, y1);
  dc->SelectObject(old);
}

const char16_t* HeaderCaptionKey(uint32_t tag) {
  switch (tag) {
    case kTagDrives: return u"NormalPart";
    case kTagAreas:
    case kTagAreasAlt: return u"OtherPart";
    case kTagDisks: return u"Disk";
    default: return u"SelLocale";
  }
}

}  // namespace

// ---- CCtrlBase ----

CCtrlBase::CCtrlBase() : m_id(NextId()) {}
CCtrlBase::~CCtrlBase() = default;

void CCtrlBase::Attach(CWnd* owner) {
  m_id = NextId();
  m_owner = owner;
  m_dirty = 1;
}

SIZE CCtrlBase::GetSize() const {
  if (!m_visible) return SIZE{0, 0};
  return SIZE{m_width, m_height};
}

bool CCtrlBase::Inside(POINT pt) const {
  return pt.x >= m_rect.left && pt.x < m_rect.right && pt.y >= m_rect.top && pt.y < m_rect.bottom;
}

CCtrlBase* CCtrlBase::AddChild(std::unique_ptr<CCtrlBase> child) {
  child->m_parent = this;
  m_children.push_back(std::move(child));
  return m_children.back().get();
}

void CCtrlBase::DeleteChildren() { m_children.clear(); }

void CCtrlBase::Notify(UINT code, uint32_t id, uintptr_t param) {
  if (m_parent) m_parent->Notify(code, id, param);
}

void CCtrlBase::InvalidateArea(const RECT& rc) {
  if (m_parent) m_parent->InvalidateArea(rc);
}

void CCtrlBase::InvalidateItem(uint32_t id) {
  if (const CCtrlBase* e = FindById(id)) InvalidateArea(e->m_rect);
}

void CCtrlBase::SelectItem(uint32_t id) {
  if (m_id != id && m_selected) {
    m_selected = 0;
    InvalidateArea(m_rect);
  }
  for (auto& c : m_children) c->SelectItem(id);
}

const CCtrlBase* CCtrlBase::FindById(uint32_t id) const {
  if (m_id == id) return this;
  for (const auto& c : m_children) {
    if (const CCtrlBase* e = c->FindById(id)) return e;
  }
  return nullptr;
}

uint32_t CCtrlBase::FindTag(uint32_t id) const {
  const CCtrlBase* e = FindById(id);
  return e ? e->m_tag : 0;
}

int CCtrlBase::GetItemName(uint32_t id, CString& name) const {
  const CCtrlBase* e = FindById(id);
  if (!e) return 0;
  name = e->m_name;
  return 1;
}

int CCtrlBase::SetNameByTag(uint32_t tag, const CString& name) {
  if (m_tag == tag) {
    m_name = name;
    return 1;
  }
  for (auto& c : m_children) {
    if (c->SetNameByTag(tag, name)) return 1;
  }
  return 0;
}

void CCtrlBase::SetState(uint32_t state) {
  if (m_state == state) return;
  m_state = state;
  InvalidateArea(m_rect);
}

void CCtrlBase::OnMouse(UINT msg, POINT pt) { ItemMouse(msg, pt, true); }

void CCtrlBase::ItemMouse(UINT msg, POINT pt, bool reportClicks) {
  if (!m_visible) return;
  const bool inside = Inside(pt);
  switch (msg) {
    case WM_MOUSEMOVE:
      if (inside) {
        if (m_state == 0) SetState(1);
      } else {
        SetState(0);
      }
      break;
    case WM_LBUTTONDOWN:
      if (m_state == 1) SetState(2);
      break;
    case WM_LBUTTONUP:
      // The point is not tested again: leaving the item on the way dropped the state to 0.
      if (m_state == 2) {
        SetState(1);
        if (reportClicks) {
          m_selected = 1;
          Notify(DEVPANEL_CLICK, m_id, 0);
        }
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (inside && reportClicks) Notify(DEVPANEL_DBLCLK, m_id, 0);
      break;
    default:
      break;
  }
}

// ---- Items ----

CCtrlItemBase::CCtrlItemBase() {
  MakeArial(m_titleFont, 15);
  MakeArial(m_detailFont, 14);
  LoadBitmapDc(m_normal, u"Dev/DevNormal.bmp");
  LoadBitmapDc(m_over, u"Dev/DevOver.bmp");
  LoadBitmapDc(m_sel, u"Dev/DevSel.bmp");
}

void CCtrlItemBase::DrawBackground(CDC* dc) {
  CBitmapDC* pic = (m_state == 2 || m_selected) ? &m_sel : m_state == 1 ? &m_over : &m_normal;
  if (pic->m_bEmpty) {
    dc->FillSolidRect(&m_rect, (m_state == 2 || m_selected) ? RGB(0xD6, 0xE5, 0xF7)
                               : m_state == 1               ? RGB(0xEE, 0xF4, 0xFC)
                                                            : RGB(0xFF, 0xFF, 0xFF));
    return;
  }
  dc->BitBlt(m_rect.left, m_rect.top, m_rect.right - m_rect.left, m_rect.bottom - m_rect.top, pic, 0, 0, SRCCOPY);
}

void CCtrlItemBase::DrawItemText(CDC* dc, CFont& font, const CString& text, RECT rc) {
  ScopedSelect sel(dc->m_hDC, font.m_hObject);
  dc->SetBkMode(TRANSPARENT);
  dc->DrawText(text, &rc, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
}

CCtrlPartInfo::CCtrlPartInfo() {
  m_tag = kTagDrives;
  LoadBitmapDc(m_use, u"Dev/PartUse.bmp");
  LoadBitmapDc(m_size, u"Dev/PartSize.bmp");
  m_havePartIcon = LoadSkinImage(m_partIcon, u"Dev/PartIco.png");
  m_haveSpaceIcon = LoadSkinImage(m_spaceIcon, u"Dev/PartSpace.png");
}

namespace {

// The free count the bar is drawn with. An area is raw space outside any file system and is
// drawn as a band taken whole, so its (never measured) free space counts as none; for a drive
// or partition an unmeasured free space has no bar at all (see ShowsUsageBar).
uint64_t BarFreeSectors(const CCtrlPartInfo& p) {
  if (p.m_freeSectors != kUnknownFreeSectors) return p.m_freeSectors;
  return (p.m_lettered || p.m_bootSignature) ? p.m_sectorCount : 0;
}

}  // namespace

int CCtrlPartInfo::UsedBarRight() const {
  const int left = m_rect.left + 58;
  const uint64_t free = BarFreeSectors(*this);
  if (m_sectorCount == 0 || free >= m_sectorCount) return left;
  // The product stays in 64 bits: the count is at most 2^48 sectors, times 185.
  const uint64_t used = m_sectorCount - free;
  return left + int(used * 185 / m_sectorCount);
}

bool CCtrlPartInfo::ShowsUsageBar() const {
  // An empty frame would read as an empty drive just as a full one reads as a full drive, so
  // a drive whose free space is unknown gets neither: the place stays blank, as it does for a
  // drive with nothing used.
  return BarFreeSectors(*this) < m_sectorCount;
}

CString CCtrlPartInfo::DetailText() const {
  if (!m_lettered && !m_bootSignature) {
    return FormatCString(GetLangStr(u"LostPart").View(), FormatSectorSize(m_firstLba), FormatSectorSize(m_sectorCount));
  }
  if (m_freeSectors == kUnknownFreeSectors) return FormatSectorSize(m_sectorCount);
  return FormatCString(GetLangStr(u"PartCapacityInfo").View(), FormatSectorSize(m_freeSectors),
                       FormatSectorSize(m_sectorCount));
}

namespace {

bool TextFits(HDC dc, const CString& t, int width) {
  SIZE ext{};
  GetTextExtentPoint32W(dc, t.GetString(), t.GetLength(), &ext);
  return int(ext.cx) <= width;
}

int TextWidthOf(HDC dc, HGDIOBJ font, const CString& t) {
  ScopedSelect sel(dc, font);
  SIZE ext{};
  GetTextExtentPoint32W(dc, t.GetString(), t.GetLength(), &ext);
  return int(ext.cx);
}

}  // namespace

CString FitFolderText(HDC dc, const CString& folder, int width) {
  auto fits = [dc, width](const CString& t) { return TextFits(dc, t, width); };
  if (width <= 0) return CString();
  if (fits(folder)) return folder;
  const CString ellipsis(u"\u2026");
  // Given up in the middle first, whole folder names at a time: the first name stays with as
  // many of the last ones as fit ("/media/…/user/STICK", "/media/…/STICK"). The widths grow as
  // the end grows, so the first cut that fits keeps the most.
  const int firstEnd = folder.GetLength() > 1 ? folder.Find(u'/', 1) : -1;
  if (firstEnd > 0) {
    for (int i = firstEnd + 1; i < folder.GetLength(); ++i) {
      if (folder[i] != u'/') continue;
      const CString middle = folder.Left(firstEnd + 1) + ellipsis + folder.Mid(i);
      if (fits(middle)) return middle;
    }
  }
  // Then the start given up: the last names alone ("…/user/STICK", "…/STICK").
  for (int i = 1; i < folder.GetLength(); ++i) {
    if (folder[i] != u'/') continue;
    const CString end = ellipsis + folder.Mid(i);
    if (fits(end)) return end;
  }
  // Not even the last name fits: as much of its end as does.
  int lo = 0, hi = folder.GetLength() - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (fits(ellipsis + folder.Right(mid))) lo = mid;
    else hi = mid - 1;
  }
  return lo == 0 ? CString() : ellipsis + folder.Right(lo);
}

CString FitVolumeName(HDC dc, const CString& name, int width) {
  auto fits = [dc, width](const CString& t) { return TextFits(dc, t, width); };
  if (width <= 0) return CString();
  if (fits(name)) return name;
  const CString ellipsis(u"\u2026");
  // The label gives way, so that the letter and file system stay to be read.
  const int paren = name.ReverseFind(u'(');
  const CString tail = paren > 0 ? name.Mid(paren > 0 && name[paren - 1] == u' ' ? paren - 1 : paren) : CString();
  const CString label = name.Left(name.GetLength() - tail.GetLength());
  int lo = 0, hi = label.GetLength() - 1;
  if (!tail.IsEmpty() && fits(label.Left(1) + ellipsis + tail)) {
    while (lo < hi) {
      const int mid = (lo + hi + 1) / 2;
      if (fits(label.Left(mid) + ellipsis + tail)) lo = mid;
      else hi = mid - 1;
    }
    return label.Left(std::max(lo, 1)) + ellipsis + tail;
  }
  // Not even that: as much of the start as fits.
  lo = 0;
  hi = name.GetLength() - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (fits(name.Left(mid) + ellipsis)) lo = mid;
    else hi = mid - 1;
  }
  return lo == 0 ? CString() : name.Left(lo) + ellipsis;
}

NameLine FitNameLine(HDC dc, HGDIOBJ titleFont, HGDIOBJ folderFont, const CString& name, const CString& folder,
                     int width) {
  NameLine line;
  const int nameWidth = TextWidthOf(dc, titleFont, name);
  if (folder.IsEmpty() || width <= 0) {
    ScopedSelect sel(dc, titleFont);
    line.name = FitVolumeName(dc, name, width);
    return line;
  }
  const int folderWidth = TextWidthOf(dc, folderFont, folder);
  int folderRoom = width - kNameFolderGap - nameWidth;
  if (folderRoom < folderWidth) {
    // Too long together: the label gives way down to its first letter, so that the letter and
    // file system stay; the folder takes what that leaves, or two fifths of the line when that
    // is too little to read.
    const int paren = name.ReverseFind(u'(');
    const CString shortest = paren > 1 ? name.Left(1) + u"\u2026" + name.Mid(name[paren - 1] == u' ' ? paren - 1 : paren)
                                       : name.Left(1) + u"\u2026";
    const int left = width - kNameFolderGap - TextWidthOf(dc, titleFont, shortest);
    const int least = std::min(folderWidth, width * 2 / 5);
    folderRoom = std::max(folderRoom, std::min(folderWidth, left >= std::min(folderWidth, 30) ? left : least));
  }
  {
    ScopedSelect sel(dc, titleFont);
    line.name = FitVolumeName(dc, name, width - kNameFolderGap - folderRoom);
  }
  const int shownName = TextWidthOf(dc, titleFont, line.name);
  line.folderLeft = shownName + kNameFolderGap;
  ScopedSelect sel(dc, folderFont);
  line.folder = FitFolderText(dc, folder, width - line.folderLeft);
  return line;
}

CString CCtrlPartInfo::DiskTag() const {
  if (m_diskNumber == kNoDisk) return CString();
  return FormatCString(GetLangStr(u"PartOnDisk").View(), m_diskNumber);
}

CString CCtrlPartInfo::TipText() const {
  CString tip = m_text;
  if (m_diskNumber != kNoDisk) {
    const CString model = m_diskModel.IsEmpty() ? FormatCString(u"PhysicalDrive%u", m_diskNumber) : m_diskModel;
    tip += u"\n" + FormatCString(GetLangStr(u"PartOnDiskTip").View(), m_diskNumber, model,
                                 FormatSectorSize(m_diskStartLba));
  }
  tip += u"\n" + DetailText();
  if (!m_mountPoint.IsEmpty()) tip += u"\n" + FormatCString(GetLangStr(u"MountedAtTip").View(), m_mountPoint);
  return tip;
}

void CCtrlPartInfo::Draw(CDC* dc) {
  DrawBackground(dc);
  // The disk it lies on, in grey at the right of the name's line; the name gives way to it.
  const CString tag = DiskTag();
  int tagLeft = m_rect.right - 6;
  if (!tag.IsEmpty()) {
    SIZE ext{};
    {
      ScopedSelect sel(dc->m_hDC, m_detailFont.m_hObject);
      GetTextExtentPoint32W(dc->m_hDC, tag.GetString(), tag.GetLength(), &ext);
    }
    tagLeft = std::max<int>(m_rect.left + 56, m_rect.right - 6 - int(ext.cx));
    const COLORREF old = dc->SetTextColor(kMountColor);
    DrawItemText(dc, m_detailFont, tag, RECT{tagLeft, m_rect.top, m_rect.right - 6, m_rect.top + 21});
    dc->SetTextColor(old);
    tagLeft -= 8;
  }
  // The name, and where the system mounted it in grey after it: the place a Linux user knows it
  // by. A long name gives way so that some of the folder stays to be read.
  const NameLine line =
      FitNameLine(dc->m_hDC, m_titleFont.m_hObject, m_detailFont.m_hObject, m_text, m_mountPoint, tagLeft - (m_rect.left + 56));
  DrawItemText(dc, m_titleFont, line.name, RECT{m_rect.left + 56, m_rect.top, tagLeft, m_rect.top + 21});
  if (!line.folder.IsEmpty()) {
    const COLORREF old = dc->SetTextColor(kMountColor);
    DrawItemText(dc, m_detailFont, line.folder, RECT{m_rect.left + 56 + line.folderLeft, m_rect.top, tagLeft, m_rect.top + 21});
    dc->SetTextColor(old);
  }
  DrawItemText(dc, m_detailFont, DetailText(), RECT{m_rect.left + 56, m_rect.top + 36, m_rect.right, m_rect.bottom});
  if (ShowsUsageBar()) {
    if (!m_size.m_bEmpty) {
      dc->BitBlt(m_rect.left + 56, m_rect.top + 21, 189, 15, &m_size, 0, 0, SRCCOPY);
    } else {
      dc->FillSolidRect(m_rect.left + 56, m_rect.top + 21, 189, 15, RGB(0xF0, 0xF0, 0xF0));
    }
    const RECT used{m_rect.left + 58, m_rect.top + 23, UsedBarRight(), m_rect.top + 34};
    if (used.right > used.left) {
      if ((m_lettered || m_bootSignature) && !m_use.m_bEmpty) {
        dc->TransparentBlt(used.left, used.top, used.right - used.left, used.bottom - used.top, &m_use, 0, 0,
                           m_use.Width(), m_use.Height(), kUseKey);
      } else {
        dc->FillSolidRect(&used, kAreaUseColor);
      }
    }
  }
  if (m_lettered ? m_havePartIcon : m_haveSpaceIcon) {
    DrawAlpha(dc, m_lettered ? m_partIcon : m_spaceIcon, m_rect.left + 4, m_rect.top + 9);
  }
}

CCtrlDiskInfo::CCtrlDiskInfo() {
  m_tag = kTagDisks;
  m_haveIcon = LoadSkinImage(m_icon, u"Dev/DiskIco.png");
}

CString CCtrlDiskInfo::DetailText() const {
  // The whole number, as the partitions on the disk name it: disk 12 is not disk 2.
  int number = 0;
  if (ParsePhysicalDrivePath(m_name, &number))
    return FormatCString(u"%s %d     %s", GetLangStr(u"Disk"), number, FormatSectorSize(m_deviceSectors));
  const char16_t last = m_name.IsEmpty() ? u'0' : m_name[m_name.GetLength() - 1];
  return FormatCString(u"%s %c     %s", GetLangStr(u"Disk"), last, FormatSectorSize(m_deviceSectors));
}

void CCtrlDiskInfo::Draw(CDC* dc) {
  DrawBackground(dc);
  DrawItemText(dc, m_titleFont, m_model, RECT{m_rect.left + 56, m_rect.top + 12, m_rect.right, m_rect.top + 33});
  DrawItemText(dc, m_detailFont, DetailText(), RECT{m_rect.left + 56, m_rect.top + 31, m_rect.right, m_rect.bottom - 7});
  if (m_haveIcon) DrawAlpha(dc, m_icon, m_rect.left + 4, m_rect.top + 9);
}

CCtrlBtnInfo::CCtrlBtnInfo(uint32_t tag) {
  m_tag = tag;
  const char16_t* icon = u"Dev/SetScanDesktopIco.png";
  switch (tag) {
    case kTagSavedScan: icon = u"Dev/LoadScanSaveIco.png"; break;
    case kTagFolder: icon = u"Dev/SetScanLocalIco.png"; break;
    case kTagImage: icon = u"Dev/LoadImgIco.png"; break;
    case kTagRecycleBin: icon = u"Dev/SetScanRecycleIco.png"; break;
    default: break;
  }
  m_haveIcon = LoadSkinImage(m_icon, icon);
}

CString CCtrlBtnInfo::DetailText() const {
  if (m_tag == kTagRecycleBin || m_tag == kTagDesktop || m_name.IsEmpty()) return CString();
  int cut = -1;
  for (int i = 0; i < m_name.GetLength(); ++i) {
    if (m_name[i] == u'\\' || m_name[i] == u'/') cut = i;
  }
  return cut < 0 ? m_name : m_name.Mid(cut + 1);
}

void CCtrlBtnInfo::Draw(CDC* dc) {
  DrawBackground(dc);
  const char16_t* key = u"Desktop";
  switch (m_tag) {
    case kTagSavedScan: key = u"LoadScanSave"; break;
    case kTagFolder: key = u"SetScanLocal"; break;
    case kTagImage: key = u"LoadDevImg"; break;
    case kTagRecycleBin: key = u"RecycleBin"; break;
    default: break;
  }
  const CString detail = DetailText();
  const int titleBottom = detail.IsEmpty() ? m_rect.top + 43 : m_rect.top + 33;
  DrawItemText(dc, m_titleFont, GetLangStr(key), RECT{m_rect.left + 56, m_rect.top + 12, m_rect.right, titleBottom});
  if (!detail.IsEmpty()) {
    DrawItemText(dc, m_detailFont, detail, RECT{m_rect.left + 56, m_rect.top + 31, m_rect.right, m_rect.bottom - 7});
  }
  if (m_haveIcon) DrawAlpha(dc, m_icon, m_rect.left + 4, m_rect.top + 8);
}

// ---- Header ----

CCtrlShowDevBtn::CCtrlShowDevBtn() {
  MakeArial(m_font, 16);
  LoadBitmapDc(m_arrows, u"Dev/ShowDev.bmp");
  LoadBitmapDc(m_left, u"Dev/ShowDevBtnLeft.bmp");
  LoadBitmapDc(m_right, u"Dev/ShowDevBtnRight.bmp");
}

void CCtrlShowDevBtn::Measure(int width, int) {
  m_width = width;
  m_height = kDevHeaderHeight;
}

int CCtrlShowDevBtn::ArrowCell() const {
  const bool active = m_state == 1 || m_state == 2;
  if (m_expanded) return active ? 10 : 0;
  return active ? 30 : 20;
}

void CCtrlShowDevBtn::OnMouse(UINT msg, POINT pt) {
  if (!m_visible) return;
  if (msg == WM_LBUTTONUP) {
    if (m_state == 2) {
      SetState(1);
      m_expanded = m_expanded ? 0 : 1;
      Notify(DEVPANEL_TOGGLE, m_id, 0);
    }
    return;
  }
  if (msg == WM_LBUTTONDBLCLK) return;
  ItemMouse(msg, pt, false);
}

void CCtrlShowDevBtn::Draw(CDC* dc) {
  const RECT& r = m_rect;
  if (m_state == 1 || m_state == 2) {
    if (!m_left.m_bEmpty) dc->BitBlt(r.left, r.top, 91, 27, &m_left, 0, 0, SRCCOPY);
    if (!m_right.m_bEmpty) dc->BitBlt(r.right - 31, r.top, 31, 27, &m_right, 0, 0, SRCCOPY);
    FrameLine(dc, r.left + 10, r.top, r.right - 10, r.top);
    FrameLine(dc, r.left + 10, r.bottom - 1, r.right - 10, r.bottom - 1);
  }
  if (!m_arrows.m_bEmpty) dc->BitBlt(r.left + 10, r.top + 8, 10, 10, &m_arrows, ArrowCell(), 0, SRCCOPY);
  const CString caption = GetLangStr(HeaderCaptionKey(m_tag));
  ScopedSelect sel(dc->m_hDC, m_font.m_hObject);
  dc->SetBkMode(TRANSPARENT);
  // The heading's whole width, whatever its language: the line beside it starts after it.
  RECT tr{r.left + 30, r.top, r.right - 2, r.bottom};
  dc->DrawText(caption, &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
  SIZE ext{};
  GetTextExtentPoint32W(dc->m_hDC, caption.GetString(), caption.GetLength(), &ext);
  const int middle = r.top + (r.bottom - r.top) / 2;
  FrameLine(dc, r.left + ext.cx + 40, middle, r.right - 2, middle);
}

// ---- Group ----

CCtrlGroup::CCtrlGroup() { AddChild(std::make_unique<CCtrlShowDevBtn>()); }

CCtrlShowDevBtn* CCtrlGroup::Header() const { return static_cast<CCtrlShowDevBtn*>(m_children.front().get()); }

void CCtrlGroup::SetTag(uint32_t tag) {
  m_tag = tag;
  Header()->SetTag(tag);
  if (tag != kTagButtons) return;
  // Folder and desktop targets make no sense for the operations that need a whole partition.
  const bool wholeOnly = m_pageOperation == 3 || m_pageOperation == 6;
  for (uint32_t t : {uint32_t(kTagDesktop), uint32_t(kTagRecycleBin), uint32_t(kTagFolder), uint32_t(kTagSavedScan),
                     uint32_t(kTagImage)}) {
    if (wholeOnly && (t == kTagDesktop || t == kTagFolder)) continue;
    // Without a listed drive these could only answer that the folder is on no listed drive; a
    // folder lies on a mounted drive (one with a letter), never on a volume nobody mounted.
    if (!m_drivesListed && (t == kTagDesktop || t == kTagRecycleBin || t == kTagFolder)) continue;
    if (!m_mountedListed && (t == kTagDesktop || t == kTagFolder)) continue;
    AddChild(std::make_unique<CCtrlBtnInfo>(t));
  }
}

int CCtrlGroup::Columns(int width) { return std::max(1, (width - kDevItemIndent) / kDevItemWidth); }

void CCtrlGroup::Measure(int width, int) {
  m_width = width;
  const size_t n = ItemCount();
  // A group with nothing to offer keeps its heading's height, blank: the groups below stay
  // where the user knows them whatever a page has nothing for.
  if (!Header()->m_expanded || n == 0) {
    m_height = kDevGroupHeadingHeight;
    return;
  }
  const size_t cols = size_t(Columns(width));
  const size_t rows = (n + cols - 1) / cols;
  m_height = kDevGroupHeadingHeight + kDevItemHeight * int(rows);
}

void CCtrlGroup::SetRect(const RECT& rc) {
  m_rect = rc;
  Header()->SetRect(RECT{rc.left, rc.top, rc.right, rc.top + kDevHeaderHeight});
  const int cols = Columns(rc.right - rc.left);
  for (size_t k = 1; k < m_children.size(); ++k) {
    const int i = int(k - 1);
    const int x = rc.left + kDevItemIndent + (i % cols) * kDevItemWidth;
    const int y = rc.top + kDevGroupHeadingHeight + (i / cols) * kDevItemHeight;
    m_children[k]->SetRect(RECT{x, y, x + kDevItemWidth, y + kDevItemHeight});
  }
}

void CCtrlGroup::Draw(CDC* dc) {
  if (!m_visible || ItemCount() == 0) return;
  Header()->Draw(dc);
  if (!Header()->m_expanded) return;
  for (size_t k = 1; k < m_children.size(); ++k) m_children[k]->Draw(dc);
}

void CCtrlGroup::OnMouse(UINT msg, POINT pt) {
  if (!m_visible || ItemCount() == 0) return;
  // A chooser started by a click is posted, so nothing below frees the elements of this loop.
  Header()->OnMouse(msg, pt);
  if (!Header()->m_expanded) return;
  for (size_t k = 1; k < m_children.size(); ++k) m_children[k]->OnMouse(msg, pt);
}

void CCtrlGroup::AddVolume(const VolumeContext& e) {
  if (e.mark == 0) return;
  if (e.targetKind == kTargetDisk) {
    auto item = std::make_unique<CCtrlDiskInfo>();
    item->m_name = e.devicePath;
    item->m_model = e.name;
    item->m_deviceSectors = e.deviceSectors;
    AddChild(std::move(item));
    return;
  }
  auto item = std::make_unique<CCtrlPartInfo>();
  item->m_text = e.name;
  // A drive of a disk the lists do not hold has no number of one (nor a model).
  if (e.diskNumber < 64) {
    item->m_diskNumber = e.diskNumber;
    item->m_diskModel = e.diskModel;
  }
  // A drive counts from its own start; an area or a partition from the disk's.
  item->m_diskStartLba = e.targetKind == kTargetDrive ? e.diskStartLba : e.firstLba;
  item->m_firstLba = e.firstLba;
  item->m_sectorCount = e.sectorCount;
  item->m_freeSectors = e.freeSectors;
  if (e.targetKind == kTargetDrive) {
    item->m_name = e.volumePath;
    item->m_lettered = 1;
    if (e.driveLetter != 0) item->m_mountPoint = CString(std::string_view(StorageDriveMountPoint(e.driveLetter)));
  } else {
    const bool boot = e.targetKind == kTargetPartition;
    item->m_name = e.devicePath + FormatCString(boot ? u">%llu" : u"<%llu", (unsigned long long)e.firstLba);
    item->m_bootSignature = boot ? 1 : 0;
  }
  AddChild(std::move(item));
}

// ---- Root ----

CCtrlGroup* CCtrlDev::Group(uint32_t tag) const {
  for (const auto& c : m_children) {
    if (c->m_tag == tag) return static_cast<CCtrlGroup*>(c.get());
  }
  return nullptr;
}

void CCtrlDev::Build(const std::vector<VolumeContext>& targets) {
  if (m_chooserDepth > 0) {
    // The chooser's elements are on the call stack: the rebuild waits until it returns.
    if (&targets != &m_pendingTargets) m_pendingTargets = targets;
    m_buildPending = true;
    return;
  }
  if (&targets != &m_targets) m_targets = targets;
  DeleteChildren();
  ++m_layoutCount;
  const bool noButtons = GetBaseCfg(u"Version") == CString(u"VuzuDazuv");
  const bool drivesListed = std::any_of(m_targets.begin(), m_targets.end(),
                                        [](const VolumeContext& e) { return e.targetKind == kTargetDrive; });
  const bool mountedListed = std::any_of(m_targets.begin(), m_targets.end(), [](const VolumeContext& e) {
    return e.targetKind == kTargetDrive && e.driveLetter != 0;
  });
  for (uint32_t tag : {uint32_t(kTagDrives), uint32_t(kTagAreas), uint32_t(kTagDisks), uint32_t(kTagButtons)}) {
    if (tag == kTagButtons && noButtons) continue;
    auto group = std::make_unique<CCtrlGroup>();
    group->m_drivesListed = drivesListed;
    group->m_mountedListed = mountedListed;
    group->m_pageOperation = m_pageOperation;
    group->SetTag(tag);
    AddChild(std::move(group));
  }
  for (const VolumeContext& e : m_targets) {
    uint32_t tag = 0;
    switch (e.targetKind) {
      case kTargetDrive: tag = kTagDrives; break;
      case kTargetArea:
      case kTargetPartition: tag = kTagAreas; break;
      case kTargetDisk: tag = kTagDisks; break;
      default: break;
    }
    if (CCtrlGroup* g = tag ? Group(tag) : nullptr) g->AddVolume(e);
  }
  const int w = m_rect.right - m_rect.left;
  if (w >= 1 && w <= 999998) SetRect(m_rect);
  // The host's scroll range follows the new height.
  if (auto* host = dynamic_cast<CDevWnd*>(m_owner)) host->Relayout();
  if (m_owner && m_owner->m_hWnd) m_owner->Invalidate(TRUE);
}

int CCtrlDev::ContentHeight(int width) {
  int h = 6;
  for (auto& g : m_children) {
    g->Measure(width - 6, 0);
    h += g->GetSize().cy;
  }
  return h;
}

void CCtrlDev::SetRect(const RECT& rc) {
  m_rect = rc;
  ++m_layoutCount;
  const RECT inner{rc.left + 3, rc.top + 3, rc.right - 3, rc.bottom - 3};
  int top = inner.top;
  for (auto& g : m_children) {
    g->Measure(inner.right - inner.left, inner.bottom - inner.top);
    const SIZE s = g->GetSize();
    g->SetRect(RECT{inner.left, top, inner.left + s.cx, top + s.cy});
    top += s.cy;
  }
}

std::vector<const CCtrlPartInfo*> CCtrlDev::ShownPartitions() const {
  std::vector<const CCtrlPartInfo*> out;
  for (const auto& g : m_children) {
    const auto* group = static_cast<const CCtrlGroup*>(g.get());
    if (!group->m_visible || group->ItemCount() == 0 || !group->Header()->m_expanded) continue;
    for (size_t k = 1; k < group->m_children.size(); ++k) {
      const auto* item = dynamic_cast<const CCtrlPartInfo*>(group->m_children[k].get());
      if (item && item->m_visible) out.push_back(item);
    }
  }
  return out;
}

void CCtrlDev::Draw(CDC* dc) {
  if (!m_visible) return;
  for (auto& g : m_children) g->Draw(dc);
  if (!m_showFocus) return;
  if (const CCtrlBase* e = FindById(FocusedElement())) DrawSkinFocus(dc->m_hDC, e->m_rect);
}

// ---- Keys ----

namespace {

bool IsHeader(const CCtrlBase* e) { return dynamic_cast<const CCtrlShowDevBtn*>(e) != nullptr; }

// An item whose click opens a chooser (a folder, an image, a saved scan …) rather than naming a
// target.
bool IsChooserItem(const CCtrlBase* e) { return !IsHeader(e) && e->m_tag >= kTagSavedScan && e->m_tag <= kTagDesktop; }

}  // namespace

std::vector<const CCtrlBase*> CCtrlDev::KeyElements() const {
  std::vector<const CCtrlBase*> out;
  if (!m_visible) return out;
  for (const auto& g : m_children) {
    const auto* group = static_cast<const CCtrlGroup*>(g.get());
    if (!group->m_visible || group->ItemCount() == 0) continue;
    out.push_back(group->Header());
    if (!group->Header()->m_expanded) continue;
    for (size_t k = 1; k < group->m_children.size(); ++k) {
      if (group->m_children[k]->m_visible) out.push_back(group->m_children[k].get());
    }
  }
  return out;
}

uint32_t CCtrlDev::FocusedElement() const {
  const std::vector<const CCtrlBase*> elements = KeyElements();
  for (uint32_t id : {m_focusId, m_selectedId}) {
    if (id == 0) continue;
    for (const CCtrlBase* e : elements) {
      if (e->m_id == id) return id;
    }
  }
  // Nothing chosen yet: the first item rather than the heading above it.
  for (const CCtrlBase* e : elements) {
    if (!IsHeader(e)) return e->m_id;
  }
  return elements.empty() ? 0 : elements.front()->m_id;
}

uint32_t CCtrlDev::ElementAfterKey(uint32_t from, UINT key) const {
  const std::vector<const CCtrlBase*> el = KeyElements();
  if (el.empty()) return 0;
  size_t i = 0;
  while (i < el.size() && el[i]->m_id != from) ++i;
  if (i == el.size()) return FocusedElement();
  switch (key) {
    case VK_LEFT: return el[i > 0 ? i - 1 : 0]->m_id;
    case VK_RIGHT: return el[i + 1 < el.size() ? i + 1 : i]->m_id;
    case VK_HOME: return el.front()->m_id;
    case VK_END: return el.back()->m_id;
    case VK_UP:
    case VK_DOWN: {
      // The nearest row above or below, and in it the element whose left edge is nearest: the
      // same column of items, or a group's first item under its heading.
      const RECT cur = el[i]->m_rect;
      const CCtrlBase* best = nullptr;
      for (const CCtrlBase* e : el) {
        const RECT& r = e->m_rect;
        const bool beyond = key == VK_DOWN ? r.top >= cur.bottom : r.bottom <= cur.top;
        if (!beyond) continue;
        if (!best) {
          best = e;
          continue;
        }
        const RECT& b = best->m_rect;
        const bool nearerRow = key == VK_DOWN ? r.top < b.top : r.top > b.top;
        const bool sameRow = r.top == b.top;
        if (nearerRow || (sameRow && std::abs(r.left - cur.left) < std::abs(b.left - cur.left))) best = e;
      }
      return best ? best->m_id : from;
    }
    default: return from;
  }
}

const CCtrlBase* CCtrlDev::FocusElement(uint32_t id) {
  auto* e = const_cast<CCtrlBase*>(FindById(id));
  if (!e) return nullptr;
  const uint32_t old = FocusedElement();
  m_focusId = id;
  if (old != id) InvalidateItem(old);
  InvalidateArea(e->m_rect);
  if (!IsHeader(e) && !IsChooserItem(e) && m_selectedId != id) {
    e->m_selected = 1;
    OnSelect(id);
  }
  return e;
}

uint32_t CCtrlDev::ActivateFocused() {
  const uint32_t id = FocusedElement();
  auto* e = const_cast<CCtrlBase*>(FindById(id));
  if (!e) return 0;
  m_focusId = id;
  if (auto* header = dynamic_cast<CCtrlShowDevBtn*>(e)) {
    header->m_expanded = header->m_expanded ? 0 : 1;
    Notify(DEVPANEL_TOGGLE, id, 0);
    return id;
  }
  e->m_selected = 1;
  InvalidateArea(e->m_rect);
  OnSelect(id);
  if (const uint32_t pending = m_pendingChooser) {
    m_pendingChooser = 0;
    RunChooser(pending);
  }
  return id;
}

CString CCtrlDev::ItemKey(uint32_t id) const {
  const CCtrlBase* e = id ? FindById(id) : nullptr;
  if (!e || e == this || IsHeader(e) || dynamic_cast<const CCtrlGroup*>(e)) return CString();
  CString key = FormatCString(u"%u\t", e->m_tag) + e->m_name;
  if (const auto* p = dynamic_cast<const CCtrlPartInfo*>(e))
    key += FormatCString(u"\t%s\t%llu", p->m_text, (unsigned long long)p->m_sectorCount);
  else if (const auto* d = dynamic_cast<const CCtrlDiskInfo*>(e))
    key += FormatCString(u"\t%s\t%llu", d->m_model, (unsigned long long)d->m_deviceSectors);
  return key;
}

uint32_t CCtrlDev::ItemWithKey(const CString& key) const {
  if (key.IsEmpty()) return 0;
  for (const CCtrlBase* e : KeyElements()) {
    if (!IsHeader(e) && ItemKey(e->m_id) == key) return e->m_id;
  }
  return 0;
}

uint32_t CCtrlDev::ItemAt(POINT pt) const {
  for (const CCtrlBase* e : KeyElements()) {
    if (!IsHeader(e) && e->Inside(pt)) return e->m_id;
  }
  return 0;
}

void CCtrlDev::Rebuild(const std::vector<VolumeContext>& targets) {
  const CString selected = ItemKey(m_selectedId), focused = ItemKey(m_focusId);
  const uint32_t selectedTag = FindTag(m_selectedId);
  Build(targets);
  if (m_buildPending) return;
  // A place's choice (a folder, an image) went with the old list: only a disk or a volume stays
  // chosen.
  if (selectedTag != 0 && selectedTag < kTagSavedScan) {
    if (const uint32_t id = ItemWithKey(selected)) {
      m_selectedId = id;
      SelectItem(id);
      const_cast<CCtrlBase*>(FindById(id))->m_selected = 1;
    }
  }
  if (const uint32_t id = ItemWithKey(focused)) m_focusId = id;
}

void CCtrlDev::DoubleClickItem(uint32_t id) {
  auto* e = const_cast<CCtrlBase*>(FindById(id));
  if (!e || IsHeader(e)) return;
  const uint32_t old = FocusedElement();
  m_focusId = id;
  if (old != id) InvalidateItem(old);
  e->m_selected = 1;
  InvalidateArea(e->m_rect);
  Notify(DEVPANEL_DBLCLK, id, 0);
}

bool CCtrlDev::FocusedIsCommand() const {
  const CCtrlBase* e = FindById(FocusedElement());
  return e && (IsHeader(e) || IsChooserItem(e));
}

void CCtrlDev::OnMouse(UINT msg, POINT pt) {
  if (!m_visible) return;
  for (auto& g : m_children) g->OnMouse(msg, pt);
  // Without a window to post to, a chooser asked for by this message runs now that no element
  // is on the call stack any more.
  if (const uint32_t id = m_pendingChooser) {
    m_pendingChooser = 0;
    RunChooser(id);
  }
}

void CCtrlDev::InvalidateArea(const RECT& rc) {
  if (m_owner && m_owner->m_hWnd) m_owner->InvalidateRect(&rc, TRUE);
}

void CCtrlDev::Notify(UINT code, uint32_t id, uintptr_t) {
  switch (code) {
    case DEVPANEL_CLICK: {
      // The focus follows the click: the frame leaves the element that had it.
      const uint32_t old = FocusedElement();
      m_focusId = id;
      if (old != id) InvalidateItem(old);
      OnSelect(id);
      break;
    }
    case DEVPANEL_DBLCLK:
      OnSelect(id);
      if (m_owner && m_owner->m_hWnd) m_owner->PostMessage(WM_DEVPANEL_NOTIFY, DEVPANEL_DBLCLK, LPARAM(m_selectedId));
      break;
    case DEVPANEL_TOGGLE:
      m_focusId = id;
      SetRect(m_rect);
      if (auto* host = dynamic_cast<CDevWnd*>(m_owner)) host->Relayout();
      if (m_owner && m_owner->m_hWnd) m_owner->Invalidate(TRUE);
      break;
    default:
      break;
  }
}

void CCtrlDev::OnSelect(uint32_t id) {
  if (m_selectedId != id) {
    m_selectedId = id;
    SelectItem(id);
  }
  if (m_selectedId == 0) return;
  const uint32_t tag = FindTag(m_selectedId);
  if (tag < kTagSavedScan || tag > kTagDesktop) return;
  // The chooser runs once this click has been handled: posted to the host window, or, for a
  // tree without one, at the end of the root's mouse dispatch.
  if (m_owner && m_owner->m_hWnd) m_owner->PostMessage(WM_DEVPANEL_RUNCHOOSER, WPARAM(m_selectedId), 0);
  else m_pendingChooser = m_selectedId;
}

void CCtrlDev::RunChooser(uint32_t id) {
  // A rebuild in between removed the element: nothing to choose for.
  const uint32_t tag = FindTag(id);
  if (tag < kTagSavedScan || tag > kTagDesktop) return;
  ++m_chooserDepth;
  int chosen = 0;
  switch (tag) {
    case kTagSavedScan: chosen = ChooseSavedScan(); break;
    case kTagFolder: chosen = ChooseFolder(); break;
    case kTagImage: chosen = ChooseDiskImage(); break;
    case kTagRecycleBin: ChooseRecycleBin(); break;
    case kTagDesktop: ChooseDesktop(); break;
    default: break;
  }
  --m_chooserDepth;
  if (chosen && tag <= kTagImage && m_owner && m_owner->m_hWnd) {
    m_owner->PostMessage(WM_DEVPANEL_NOTIFY, DEVPANEL_CHOSEN, LPARAM(m_selectedId));
  }
  if (m_chooserDepth == 0 && m_buildPending) {
    m_buildPending = false;
    std::vector<VolumeContext> pending = std::move(m_pendingTargets);
    m_pendingTargets.clear();
    Build(pending);
  }
}

// ---- Host window ----

BEGIN_MESSAGE_MAP(CDevWnd, CWnd)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_SIZE()
ON_WM_KEYDOWN()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_MESSAGE(WM_GETDLGCODE, OnGetDlgCode)
ON_MESSAGE(WM_DEVPANEL_NOTIFY, OnPanelNotify)
ON_MESSAGE(WM_DEVPANEL_RUNCHOOSER, OnRunChooser)
ON_MESSAGE(WM_VSCROLL, OnVScroll)
END_MESSAGE_MAP()

CDevWnd::CDevWnd() = default;

const char16_t* DevPanelHostClass() {
  static const char16_t* name = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW));
  return name;
}

void CDevWnd::Relayout() {
  if (!m_hWnd || m_inRelayout) return;
  RECT rc{};
  GetClientRect(&rc);
  if (rc.right - rc.left < 400 || rc.bottom - rc.top < 300) return;
  m_inRelayout = true;
  // Showing or hiding the bar narrows or widens the client, which may change the rows: the
  // range is set again for the width the bar leaves. A bar shown stays shown (narrower is never
  // lower), and one hidden stays hidden, so two rounds settle it.
  for (int round = 0; round < 2; ++round) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = m_root.ContentHeight(rc.right - rc.left) - 1;
    si.nPage = UINT(rc.bottom - rc.top);
    si.nPos = m_scrollTop;
    ::SetScrollInfo(m_hWnd, SB_VERT, &si, TRUE);
    GetClientRect(&rc);
  }
  m_scrollTop = ::GetScrollPos(m_hWnd, SB_VERT);
  if (!(GetStyle() & WS_VSCROLL)) m_scrollTop = 0;
  m_root.SetRect(RECT{rc.left, rc.top - m_scrollTop, rc.right, rc.bottom - m_scrollTop});
  m_inRelayout = false;
  Invalidate(TRUE);
  // A tip that was up may name an item that has moved or gone.
  if (m_tips.m_hWnd) m_tips.Pop();
}

void CDevWnd::ScrollTo(int y) {
  if (!m_hWnd) return;
  // The bar keeps the position within its range; it answers with the old one.
  ::SetScrollPos(m_hWnd, SB_VERT, std::max(0, y), TRUE);
  const int pos = ::GetScrollPos(m_hWnd, SB_VERT);
  if (pos == m_scrollTop) return;
  m_scrollTop = pos;
  RECT rc{};
  GetClientRect(&rc);
  m_root.SetRect(RECT{rc.left, rc.top - m_scrollTop, rc.right, rc.bottom - m_scrollTop});
  Invalidate(TRUE);
  PointerMovedOver();
}

void CDevWnd::PointerMovedOver() {
  // A tip that was up named the item that was under the pointer: it goes, and the one of the
  // item there now comes after its delay, as if the pointer had moved onto it.
  if (m_tips.m_hWnd) m_tips.Pop();
  POINT screen{};
  if (!::GetCursorPos(&screen) || ::WindowFromPoint(screen) != m_hWnd) return;
  POINT pt = screen;
  ScreenToClient(&pt);
  RelayToTips(WM_MOUSEMOVE, pt);
  m_root.OnMouse(WM_MOUSEMOVE, pt);
}

LRESULT CDevWnd::OnVScroll(WPARAM wParam, LPARAM) {
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_ALL;
  if (!::GetScrollInfo(m_hWnd, SB_VERT, &si)) return 0;
  // A line is a third of an item row, so that a notch of the wheel (three lines) moves one row.
  constexpr int kLine = kDevItemHeight / 3;
  int y = m_scrollTop;
  switch (LOWORD(wParam)) {
    case SB_LINEUP: y -= kLine; break;
    case SB_LINEDOWN: y += kLine; break;
    case SB_PAGEUP: y -= std::max<int>(kLine, int(si.nPage) - kLine); break;
    case SB_PAGEDOWN: y += std::max<int>(kLine, int(si.nPage) - kLine); break;
    case SB_TOP: y = 0; break;
    case SB_BOTTOM: y = si.nMax; break;
    case SB_THUMBTRACK: y = si.nTrackPos; break;
    case SB_THUMBPOSITION: y = si.nTrackPos; break;
    default: return 0;
  }
  ScrollTo(y);
  return 0;
}

void CDevWnd::OnPaint() {
  CPaintDC pdc(this);
  RECT rc{};
  GetClientRect(&rc);
  if (rc.right <= 0 || rc.bottom <= 0) return;
  CBitmapDC mem;
  if (!mem.Create(rc.right, rc.bottom)) return;
  mem.FillSolidRect(&rc, RGB(255, 255, 255));
  {
    CPen pen(PS_SOLID, 1, kFrameColor);
    CPen* oldPen = mem.SelectObject(&pen);
    CGdiObject* oldBrush = mem.SelectStockObject(NULL_BRUSH);
    mem.Rectangle(&rc);
    mem.SelectObject(oldPen);
    if (oldBrush) ::SelectObject(mem.m_hDC, oldBrush->m_hObject);
  }
  m_root.Draw(&mem);
  pdc.BitBlt(0, 0, rc.right, rc.bottom, &mem, 0, 0, SRCCOPY);
}

void CDevWnd::SyncTips() {
  m_tipsLayout = m_root.m_layoutCount;
  for (uint32_t id : m_tipIds) m_tips.DelTool(this, id);
  m_tipIds.clear();
  for (const CCtrlPartInfo* item : m_root.ShownPartitions()) {
    if (m_tips.AddTool(this, item->TipText().GetString(), &item->m_rect, item->m_id)) m_tipIds.push_back(item->m_id);
  }
}

void CDevWnd::RelayToTips(UINT msg, POINT pt) {
  if (!m_hWnd) return;
  if (!m_tips.m_hWnd) {
    if (!m_tips.Create(this, TTS_ALWAYSTIP)) return;
    m_tips.SetMaxTipWidth(420);
  }
  // The items were laid out again or rebuilt since the tools were made: made anew.
  if (m_tipsLayout != m_root.m_layoutCount) SyncTips();
  MSG m{m_hWnd, msg, 0, MAKELPARAM(pt.x, pt.y), 0, pt};
  ClientToScreen(&m.pt);
  m_tips.RelayEvent(&m);
}

void CDevWnd::OnMouseMove(UINT, CPoint pt) {
  RelayToTips(WM_MOUSEMOVE, pt);
  m_root.OnMouse(WM_MOUSEMOVE, pt);
  Default();
}

void CDevWnd::OnLButtonDown(UINT, CPoint pt) {
  // With the focus the panel takes the wheel. The focus taken by a click goes where the click
  // lands: the panel is not scrolled back to the element that had it, under the pointer.
  if (::GetFocus() != m_hWnd) {
    m_focusByClick = true;
    SetFocus();
    m_focusByClick = false;
  }
  m_pressKey = m_root.ItemKey(m_root.ItemAt(pt));
  m_pressed = true;
  RelayToTips(WM_LBUTTONDOWN, pt);
  m_root.OnMouse(WM_LBUTTONDOWN, pt);
  Default();
}

void CDevWnd::OnLButtonUp(UINT, CPoint pt) {
  RelayToTips(WM_LBUTTONUP, pt);
  m_root.OnMouse(WM_LBUTTONUP, pt);
  Default();
}

void CDevWnd::OnLButtonDblClk(UINT, CPoint pt) {
  RelayToTips(WM_LBUTTONDBLCLK, pt);
  // The double click is meant for the item its first click came to: when the items moved under
  // the pointer in between (a disk came or went and the page was read again), it acts on that
  // item where it is now, or on nothing when it has gone.
  const CString now = m_root.ItemKey(m_root.ItemAt(pt));
  if (m_pressed && now != m_pressKey) {
    if (const uint32_t was = m_root.ItemWithKey(m_pressKey)) m_root.DoubleClickItem(was);
  } else {
    m_root.OnMouse(WM_LBUTTONDBLCLK, pt);
  }
  m_pressed = false;
  Default();
}

void CDevWnd::OnSize(UINT, int, int) {
  Default();
  Relayout();
}

LRESULT CDevWnd::OnGetDlgCode(WPARAM, LPARAM lParam) {
  LRESULT code = DLGC_WANTARROWS;
  const auto* m = reinterpret_cast<const MSG*>(lParam);
  if (m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) code |= DLGC_WANTALLKEYS;
  return code;
}

void CDevWnd::OnKeyDown(UINT key, UINT, UINT) {
  switch (key) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END: {
      const uint32_t to = m_root.ElementAfterKey(m_root.FocusedElement(), key);
      if (const CCtrlBase* e = to ? m_root.FocusElement(to) : nullptr) ScrollIntoView(e->m_rect);
      break;
    }
    case VK_SPACE: m_root.ActivateFocused(); break;
    case VK_RETURN:
      // A heading or a chooser item does what its click does; a target is scanned.
      if (m_root.FocusedIsCommand()) m_root.ActivateFocused();
      else if (m_root.ActivateFocused() && m_panelOwner) m_panelOwner->StartScan(0);
      break;
    default: Default(); break;
  }
}

void CDevWnd::OnSetFocus(CWnd*) {
  Default();
  m_root.m_showFocus = true;
  if (const CCtrlBase* e = m_root.FindById(m_root.FocusedElement())) {
    m_root.InvalidateArea(e->m_rect);
    if (!m_focusByClick) ScrollIntoView(e->m_rect);
  }
}

void CDevWnd::OnKillFocus(CWnd*) {
  Default();
  m_root.m_showFocus = false;
  m_root.InvalidateItem(m_root.FocusedElement());
}

void CDevWnd::ScrollIntoView(const RECT& r) {
  if (!m_hWnd) return;
  RECT rc{};
  GetClientRect(&rc);
  if (r.top < rc.top) ScrollTo(m_scrollTop - (rc.top - r.top) - 3);
  else if (r.bottom > rc.bottom) ScrollTo(m_scrollTop + (r.bottom - rc.bottom) + 3);
}

LRESULT CDevWnd::OnPanelNotify(WPARAM wParam, LPARAM) {
  if (!m_panelOwner) return 0;
  if (wParam == DEVPANEL_DBLCLK) m_panelOwner->StartScan(1);
  else if (wParam == DEVPANEL_CHOSEN) m_panelOwner->StartScan(0);
  return 0;
}

LRESULT CDevWnd::OnRunChooser(WPARAM wParam, LPARAM) {
  m_root.RunChooser(uint32_t(wParam));
  return 0;
}
