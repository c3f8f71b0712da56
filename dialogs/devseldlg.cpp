// The device selection panel: its controls and layout, the device discovery, and the scan start.
#include "dialogs/devseldlg.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/settings.h"
#include "app/weblink.h"
#include "base/heap.h"
#include "base/log.h"
#include "base/packedtime.h"
#include "base/pathutil.h"
#include "base/sizetext.h"
#include "base/wholefile.h"
#include "core/copyout.h"
#include "core/devicelists.h"
#include "core/diskimage.h"
#include "core/diskreader.h"
#include "core/volumelist.h"
#include "deepscan/deepscansettings.h"
#include "deepscan/devicediscovery.h"
#include "deepscan/fsonlyscan.h"
#include "deepscan/fsrecognize.h"
#include "deepscan/progressdlg.h"
#include "deepscan/scanthread.h"
#include "dialogs/mainwnd.h"
#include "dialogs/scanmapdlg.h"
#include "dialogs/scantargets.h"
#include "platform/afx/afxmsg.h"
#include "platform/hooks.h"
#include "platform/thread.h"
#include "scanbase/scanrun.h"
#include "skin/skinfonts.h"
#include "skin/skinimages.h"
#include "skin/wndhelpers.h"

namespace {

std::atomic<MemoryProbe> g_memoryProbe{nullptr};

// Status words of discoveries that did not come to their end. The thread may still write the
// word after the dialog has gone, so it is never freed; it stays listed here.
std::vector<std::atomic<uint32_t>*>& KeptJobWords() {
  static std::vector<std::atomic<uint32_t>*>& words = *new std::vector<std::atomic<uint32_t>*>();
  return words;
}

bool ReadMemAvailable(uint64_t* mib) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb) {
    std::getline(in, unit);
    if (key == "MemAvailable:") {
      *mib = kb / 1024;
      return true;
    }
  }
  return false;
}

bool IsBrand(const char16_t* b) { return GetBaseCfg(u"Brand") == CString(b); }

}  // namespace

// ---- Rules ----

int DeviceFilterFor(uint32_t mode) {
  int filter = 1;
  switch (mode) {
    case 6: filter = 2; break;
    case 4: filter = 3; break;
    case 7: filter = 0; break;
    case 1: filter = 4; break;
    default: break;
  }
  if (IsBrand(u"Pelmar") || IsBrand(u"Corvinth") || IsBrand(u"Virelmo")) filter = 0;
  if (IsSoftCfgOn(u"ShowUsbDev")) filter = 3;
  return filter;
}

uint32_t ScanOperationFor(const VolumeContext& t, uint32_t mode) {
  switch (t.targetKind) {
    case kTargetSavedScan: return t.operation;
    case kTargetImage: return 1;
    case kTargetDrive:
      if (mode == 2 || mode == 5) {
        // The deleted-files operations read the file system: without one the whole range is read.
        const uint8_t* b = t.bootSector;
        const bool usable = ((t.type == kVolTypeFat16 || t.type == kVolTypeFat32 || t.type == kVolTypeNtfs) && b[0x0D] != 0) ||
                            (t.type == kVolTypeExfat && b[0x6D] != 0);
        return usable ? mode : 1;
      }
      return mode;
    default: return mode;
  }
}

uint32_t PageOperationFor(uint32_t mode) {
  if (mode == 6) return 7;
  return mode;
}

uint32_t ComputeClassifyAllowed(uint64_t availableMiB, uint64_t sectors) {
  const uint64_t gib = sectors >> 21;
  if ((availableMiB <= 500 && gib >= 520) || (availableMiB <= 1000 && gib >= 1200)) return 0;
  return 1;
}

void SetMemoryProbe(MemoryProbe probe) { g_memoryProbe.store(probe); }

bool AvailableMemoryMiB(uint64_t* mib) {
  if (MemoryProbe p = g_memoryProbe.load()) return p(mib);
  return ReadMemAvailable(mib);
}

DeviceFit FitForDevices(int drives, int areas, int disks, int W, int H, int workW, int workH) {
  DeviceFit f;
  f.columns = 3 + (W >= 1130 ? 1 : 0) + (W >= 1312 ? 1 : 0);
  for (int n : {drives, areas, disks}) f.rows += (n + f.columns - 1) / f.columns;
  if (f.rows > 10) {
    f.maximize = true;
    return f;
  }
  const int limit = H >= 820 ? 6 : 5;
  // Grown at most to the work area (a window the user made larger than it is not shrunk): on a
  // small screen the panel scrolls instead.
  const int w = std::max(W, std::min(1312, workW)), h = std::max(H, std::min(820, workH));
  if (f.rows > limit && (w != W || h != H)) {
    f.resize = true;
    f.width = w;
    f.height = h;
  }
  return f;
}

HelpLines ChooseHelpLines(int key, bool movMode, bool mtsMode, const CString& p) {
  HelpLines h;
  // The three lines of an edition or mode; the third names the program to use for the rest.
  auto set = [&](const char16_t* a, const char16_t* b, const CString& c) {
    h.line[0] = GetLangStr(a);
    h.line[1] = GetLangStr(b);
    h.line[2] = FormatCString(GetLangStr(c).View(), p);
    h.show[1] = h.show[2] = true;
  };
  const int m = key % 100;
  if (m == 91) {
    set(u"UsbHelp1", u"UsbHelp2", u"UsbHelp3");
  } else if (m == 5) {
    set(u"PhotoHelp1", u"PhotoHelp2", u"PhotoHelp3");
  } else if (m == 6) {
    set(u"VideoEditionHelp1", u"VideoEditionHelp2", u"VideoEditionHelp3");
  } else if (m == 96) {
    h.line[0] = GetLangStr(u"ClickToClone");
    h.line[1] = FormatCString(GetLangStr(u"CloneUsb").View(), p);
    h.line[2] = GetLangStr(u"Reflush");
    h.show[1] = h.show[2] = true;
    h.link = true;
  } else if (movMode) {
    set(u"MovHelp1", u"MovHelp2", u"MovHelp3");
  } else if (mtsMode) {
    set(u"MtsHelp1", u"MtsHelp2", u"MtsHelp3");
  } else {
    h.line[0] = GetLangStr(u"ClickScanData");
  }
  return h;
}

int IsLockedBitLockerVolume(const VolumeContext& t) {
  // A drive, partition, area or image whose first sector is an encrypted volume's boot sector:
  // whatever unlocks it for the system, its raw sectors hold no file system we can read.
  // (Where the system reports the locked state itself, a read of a drive's volume device is
  // refused with the locked-volume code.)
  const bool volumeKind = t.targetKind == kTargetDrive || t.targetKind == kTargetPartition ||
                          t.targetKind == kTargetArea || t.targetKind == kTargetImage;
  if (!volumeKind) return 0;
  const bool driveDevice =
      t.logicalDrive && t.devicePath.GetLength() == 6 && t.devicePath[2] == u'.' && t.devicePath[5] == u':';
  DiskReader reader;
  if (!OpenVolumeDevice(t, reader)) return 0;
  uint8_t sector[512] = {};
  int locked = 0;
  {
    CSectionLock lock(SectorReadLock());
    DWORD error = 0;
    if (reader.ReadSectors(sector, t.firstLba, 1, &error)) locked = IsBitLockerBootSector(sector) ? 1 : 0;
    else if (driveDevice && error == 0x80310000u) locked = 1;
  }
  reader.Close();
  return locked;
}

// ---- The panel ----

BEGIN_MESSAGE_MAP(CDevSelDlg, CSkinChildDialog)
ON_BN_CLICKED(IDC_DEVSEL_SCAN, OnBnClickedScan)
ON_BN_CLICKED(IDC_DEVSEL_BACK, OnBnClickedBack)
ON_BN_CLICKED(IDC_DEVSEL_REFRESH, OnBnClickedRefresh)
ON_BN_CLICKED(IDC_DEVSEL_PARAM, OnBnClickedScanParam)
ON_BN_CLICKED(IDC_DEVSEL_LINK, OnBnClickedProDownload)
ON_WM_RBUTTONDOWN()
ON_WM_TIMER()
ON_WM_MOUSEWHEEL()
ON_MESSAGE(WM_DEVSEL_DISCOVERED, OnDiscovered)
END_MESSAGE_MAP()

CDevSelDlg::CDevSelDlg() : CSkinChildDialog(IDD_DEVICE_SELECTION) {}

CDevSelDlg::~CDevSelDlg() {
  // A discovery started without a box may still write its word: it is kept, never freed.
  if (m_quietStatus) KeptJobWords().push_back(m_quietStatus);
  m_quietStatus = nullptr;
}

void CDevSelDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_DEVSEL_REFRESH, m_btnRefresh);
  DDX_Control(dx, IDC_DEVSEL_SCAN, m_btnScan);
  DDX_Control(dx, IDC_DEVSEL_BACK, m_btnBack);
  DDX_Control(dx, IDC_DEVSEL_LOADIMG, m_btnLoadImg);
  DDX_Control(dx, IDC_DEVSEL_PARAM, m_chkParam);
  DDX_Control(dx, IDC_DEVSEL_LINE1, m_lines[0]);
  DDX_Control(dx, IDC_DEVSEL_LINE2, m_lines[1]);
  DDX_Control(dx, IDC_DEVSEL_LINE3, m_lines[2]);
  DDX_Control(dx, IDC_DEVSEL_LINK, m_link);
  DDX_Control(dx, IDC_DEVICE_PANEL_HOST, m_devWnd);
}

BOOL CDevSelDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  CopyFontObject(&SkinGuideBtnFont(), &m_btnScan.m_pFont);
  CopyFontObject(&SkinGuideBtnFont(), &m_btnBack.m_pFont);
  CopyFontObject(&SkinGuideBtnFont(), &m_btnRefresh.m_pFont);
  m_btnRefresh.SetIcon(384, 16);
  m_btnBack.SetIcon(380, 16);
  m_btnScan.SetIcon(385, 16);
  m_btnScan.m_captionColor = RGB(255, 255, 255);
  m_btnScan.m_disabledColor = RGB(0xAC, 0xA8, 0x99);
  m_btnScan.SetBitmaps(374, 373, 373, 374, 374);
  for (CTransparentStatic& l : m_lines) {
    l.m_textColor = RGB(255, 0, 0);
    l.m_bMemReady = 0;
    l.Invalidate(FALSE);
  }
  SetHelpLines();
  m_devWnd.m_panelOwner = this;
  m_devWnd.ShowWindow(SW_SHOW);
  m_devWnd.m_root.Attach(&m_devWnd);
  m_devWnd.Relayout();
  m_btnLoadImg.ShowWindow(SW_HIDE);
  SetCaptions();
  SetTimer(kDeviceWatchTimer, 1000, nullptr);
  return TRUE;
}

CWnd* CDevSelDlg::MainWindow() const { return GetParent(); }

void CDevSelDlg::SetCaptions() {
  const bool clone = GetBaseCfg(u"Version") == CString(u"VuzuDazuv");
  m_btnScan.SetWindowText(GetLangStr(clone ? u"CloneNow" : u"Scan"));
  m_btnRefresh.SetWindowText(GetLangStr(u"Refresh"));
  m_btnBack.SetWindowText(GetLangStr(u"Back"));
  m_chkParam.SetWindowText(GetLangStr(u"EnableScanParamSet"));
  m_btnLoadImg.SetWindowText(GetLangStr(u"LoadImg"));
}

bool LastImagePathFromBytes(const uint8_t* bytes, uint32_t length, CString& path) {
  if (!bytes || length < 3 || length > 518) return false;
  std::u16string text;
  for (uint32_t i = 0; i + 1 < length; i += 2) {
    const char16_t c = char16_t(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  // The chooser stores the path as the user chose it: on this system an absolute path starts
  // with "/"; a drive-letter path ("X:...") is taken as well.
  const bool absolute = (!text.empty() && text[0] == u'/') || (text.size() >= 2 && text[1] == u':');
  if (!absolute) return false;
  path = CString(text);
  return true;
}

void CDevSelDlg::SetHelpLines() {
  const CString p = GetSoftCfg(u"ProName");
  m_link.SetWindowText(FormatCString(GetLangStr(u"ClickDownSoft").View(), p));
  HelpLines h = ChooseHelpLines(GetSoftCfgKey(), MovFragmentMode != 0, MtsFragmentMode != 0, p);
  if (GetSoftCfgKey() % 100 == 96) {
    // The last image path, a UTF-16 text the cloning edition keeps.
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (ReadClonePathFile(bytes, length)) {
      CString path;
      if (LastImagePathFromBytes(bytes, length, path)) h.line[2] = FormatCString(GetLangStr(u"LastImagePath").View(), path);
      FreeMem(bytes);
    }
  }
  for (int i = 0; i < 3; ++i) {
    m_lines[i].SetText(h.line[i]);
    m_lines[i].ShowWindow(h.show[i] ? SW_SHOW : SW_HIDE);
  }
  m_paramNoteShown = false;
  m_link.ShowWindow(h.link ? SW_SHOW : SW_HIDE);
}

void CDevSelDlg::ApplyEditionOptions() {
  if (!m_hWnd) return;
  if (IsSoftCfgOn(u"ShowDev")) m_btnBack.ShowWindow(SW_HIDE);
  if (!IsSoftCfgOn(u"SetParam")) m_chkParam.ShowWindow(SW_HIDE);
}

void CDevSelDlg::AttachTargetPanel() {
  ++m_layoutCount;
  m_devWnd.m_root.Attach(&m_devWnd);
  m_devWnd.Relayout();
}

void CDevSelDlg::OnSkinSize(int w, int h) {
  if (!m_devWnd.m_hWnd) return;
  m_devWnd.MoveWindow(5, 5, w - 10, h - 51, TRUE);
  RECT last{w - 96, h - 40, w - 8, h - 8};
  m_btnScan.MoveWindow(&last);
  for (CSkinButton* b : {&m_btnBack, &m_btnRefresh}) {
    if (!b->IsWindowVisible() && !(b->GetStyle() & WS_VISIBLE)) continue;
    last = RECT{last.left - 10 - 88, last.top, last.left - 10, last.bottom};
    b->MoveWindow(&last);
  }
  if (m_chkParam.GetStyle() & WS_VISIBLE) {
    const int top = last.top + ((last.bottom - last.top) - 20) / 2;
    m_chkParam.MoveWindow(last.left - 135, top, 120, 20, TRUE);
  }
  LayoutHelpLines(w, h);
}

namespace {

int TextWidth(CTransparentStatic& line) {
  CClientDC dc(&line);
  CFont* font = line.m_pFont ? line.m_pFont : line.GetFont();
  CGdiObject* old = font ? dc.SelectObject(font) : nullptr;
  const int width = int(dc.GetTextExtent(line.m_text).cx);
  if (old) ::SelectObject(dc.m_hDC, old->m_hObject);
  return width;
}

}  // namespace

void CDevSelDlg::LayoutHelpLines(int w, int h) {
  // The lines and the link stack under the panel at their places (20 pixels apart); the panel
  // ends above the last one shown. The editions that show their product lines (the third line
  // or the link) keep their deeper band. A single line that fits left of the button row goes into that row, and the
  // panel takes the band it would have had.
  std::vector<CWnd*> shown;
  int last = -1;
  for (int i = 0; i < 3; ++i) {
    if (!(m_lines[i].GetStyle() & WS_VISIBLE)) continue;
    shown.push_back(&m_lines[i]);
    last = i;
  }
  if (m_link.GetStyle() & WS_VISIBLE) {
    shown.push_back(&m_link);
    last = 3;
  }
  int m = std::max(70, 20 * (last + 1) + 50);
  if (IsSoftCfgOn(u"ShowProInfo") && last >= 2) m = std::max(m, 150);
  int rowLeft = w;
  for (CWnd* c : {static_cast<CWnd*>(&m_btnScan), static_cast<CWnd*>(&m_btnBack), static_cast<CWnd*>(&m_btnRefresh),
                  static_cast<CWnd*>(&m_chkParam)}) {
    if (!c->m_hWnd || !(c->GetStyle() & WS_VISIBLE)) continue;
    RECT r{};
    c->GetWindowRect(&r);
    ScreenToClient(&r);
    rowLeft = std::min(rowLeft, int(r.left));
  }
  const int rowTop = h - 40;
  const bool inRow = shown.empty() || (shown.size() == 1 && shown[0] != &m_link &&
                                       TextWidth(*static_cast<CTransparentStatic*>(shown[0])) <= rowLeft - 15 - 10);
  if (inRow) {
    m_devWnd.MoveWindow(5, 5, w - 10, rowTop - 8 - 5, TRUE);
    for (CTransparentStatic& l : m_lines) l.MoveWindow(15, rowTop + 8, std::max(0, rowLeft - 25), 16, TRUE);
    m_link.MoveWindow(35, rowTop + 8, std::max(0, rowLeft - 45), 16, TRUE);
    return;
  }
  m_devWnd.MoveWindow(5, 5, w - 10, h - m - 5, TRUE);
  int y = h - m + 8;
  for (CTransparentStatic& l : m_lines) {
    l.MoveWindow(15, y, w - 20, 16, TRUE);
    y += 16 + 4;
  }
  m_link.MoveWindow(35, y, w - 40, 16, TRUE);
}

void CDevSelDlg::OnDrawBackground(CDC* dc) {
  if (const SkinImageData* corner = FindSkinImage(u"Dlg/DlgCorner.bmp")) {
    RECT rc{};
    GetClientRect(&rc);
    DrawPic(dc->m_hDC, corner, rc.right - 536, rc.bottom - 100);
  }
}

void CDevSelDlg::RefreshQuietly() {
  if (!m_hWnd || m_quietStatus || DeviceDiscoveryRunning() || m_devWnd.m_root.ChooserOpen()) return;
  m_quietStatus = new (AllocMem(sizeof(std::atomic<uint32_t>), 619)) std::atomic<uint32_t>(kJobRunning);
  const HWND self = m_hWnd;
  StartDeviceDiscovery(m_quietStatus, [self] { ::PostMessageW(self, WM_DEVSEL_DISCOVERED, 0, 0); });
}

LRESULT CDevSelDlg::OnDiscovered(WPARAM, LPARAM) {
  ApplyQuietRefresh(false);
  return 0;
}

bool CDevSelDlg::ApplyQuietRefresh(bool wait) {
  if (!m_quietStatus) return false;
  if (DeviceDiscoveryRunning()) {
    if (!wait) return true;
    WaitForDeviceDiscovery();
  }
  const bool done = m_quietStatus->load() == kJobDone;
  FreeMem(m_quietStatus);
  m_quietStatus = nullptr;
  // A page that is not shown reads the machine again when it is shown. A discovery that found
  // no disk to read leaves the other places, as a refresh asked for does.
  if (!m_shown || !IsWindowVisible()) return true;
  ++m_refreshCount;
  WriteLog(u"Device list refreshed");
  m_targets.clear();
  if (done) CollectScanTargets(m_targets, DeviceFilterFor(RecoveryMode));
  m_devWnd.m_root.m_pageOperation = PageOperationFor(RecoveryMode);
  m_devWnd.m_root.Rebuild(m_targets);
  return true;
}

void CDevSelDlg::RefreshDeviceList() {
  // Never two discoveries at once, and never a rebuild under an open chooser: the refresh is
  // made again once both are over.
  if (DeviceDiscoveryRunning() || m_devWnd.m_root.ChooserOpen()) {
    if (!m_refreshDeferred && m_hWnd) SetTimer(kDeferredRefreshTimer, 200, nullptr);
    m_refreshDeferred = 1;
    return;
  }
  m_refreshDeferred = 0;
  // What a discovery without a box found and nobody took yet is read again here.
  if (m_quietStatus) {
    FreeMem(m_quietStatus);
    m_quietStatus = nullptr;
  }
  ++m_refreshCount;
  WriteLog(u"Device list refreshed");
  m_targets.clear();
  const int filter = DeviceFilterFor(RecoveryMode);
  // The job word outlives a stopped dialog: the discovery may still write it, so it is freed
  // only when the job came to its end.
  auto* status = new (AllocMem(sizeof(std::atomic<uint32_t>), 619)) std::atomic<uint32_t>(kJobRunning);
  bool done = false;
  if (CreateProgressDlg(status, this)) {
    StartDeviceDiscovery(status);
    RunProgressDlg();
    done = status->load() == kJobDone;
  }
  if (!done) KeptJobWords().push_back(status);
  bool any = false;
  if (done) {
    FreeMem(status);
    CollectScanTargets(m_targets, filter);
    for (const VolumeContext& e : m_targets) any = any || e.mark != 0;
    if (any) FitWindowToDevices();
  }
  // The other places (an image file, a folder, a saved scan, the desktop, the Recycle Bin) are
  // the way in when no disk can be read: the panel is built with them in every case, those of
  // the mode chosen whatever the last scan was.
  m_devWnd.m_root.m_pageOperation = PageOperationFor(RecoveryMode);
  m_devWnd.m_root.Build(m_targets);
  if (any) return;
  uint32_t readable = 0;
  for (const VolumeContext& e : m_targets) readable += e.targetKind == kTargetDisk ? 1 : 0;
  ShowMessageBox(GetLangStr(NoDeviceTextKey(RecoveryMode, readable, RefusedDiskCount(), ::geteuid() == 0)));
}

const char16_t* NoDeviceTextKey(uint32_t mode, uint32_t readableDisks, uint32_t refusedDisks, bool asRoot) {
  // Disks this user may not read: more rights would show them. For root, a refusal is the
  // system's (a container or a virtual machine's sandbox) and the reason only when no disk
  // could be read at all.
  if (refusedDisks != 0 && (!asRoot || readableDisks == 0)) return asRoot ? u"DiskRefusedToRoot" : u"DiskNoRights";
  if (IsSoftCfgOn(u"ShowUsbDev") || mode == 4) return u"UsbErr";
  // Disks that were read but that this mode does not offer: it offers their NTFS, FAT and
  // exFAT volumes only, and none holds one.
  return readableDisks == 0 ? u"NoDiskFound" : u"NoDriveFound";
}

void CDevSelDlg::FitWindowToDevices() {
  int drives = 0, areas = 0, disks = 0;
  for (const VolumeContext& e : m_targets) {
    if (!e.mark) continue;
    if (e.targetKind == kTargetDrive) ++drives;
    else if (e.targetKind == kTargetArea || e.targetKind == kTargetPartition) ++areas;
    else if (e.targetKind == kTargetDisk) ++disks;
  }
  CWnd* main = MainWindow();
  if (!main || !main->m_hWnd) return;
  RECT wr{}, work{};
  main->GetWindowRect(&wr);
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) work = wr;
  const DeviceFit f = FitForDevices(drives, areas, disks, wr.right - wr.left, wr.bottom - wr.top,
                                    work.right - work.left, work.bottom - work.top);
  if (f.maximize) main->ShowWindow(SW_MAXIMIZE);
  else if (f.resize) CenterOnMainWnd(main, f.width, f.height);
}

void CDevSelDlg::OnUsbArrived() {
  if (m_shown) RefreshQuietly();
  else m_refreshNeeded = 1;
  auto* main = dynamic_cast<CKestrelDlg*>(MainWindow());
  if (!main || CopyOutRunning.load() != 0) return;
  CScanProgressDlg& progress = main->m_resultView.m_scanProgress;
  if (progress.m_waitingForDevice && ScanRunState.load() == kScanPaused) {
    const VolumeContext target = CopyScanTarget();
    DiskReader reader;
    if (OpenVolumeDevice(target, reader)) {
      reader.Close();
      progress.ResumeScan();
      progress.m_waitingForDevice = 0;
    }
  }
}

int CDevSelDlg::BuildScanTarget(VolumeContext& out, int confirm) {
  if (!m_devWnd.m_root.GetSelectedTarget(out)) return 0;
  if (out.deviceSectors == 0 || out.sectorCount == 0 || (out.deviceSectors & ~0x3FFFFFFFull) > 0x2000000000000ull) {
    ShowMessageBox(GetLangStr(u"DevSizeZero"));
    return 0;
  }
  // The page may show a disk that has since gone or another one under its number: a scan must
  // never read a disk with another disk's size.
  if (!TargetStillAsShown(out)) {
    if (ShowMessageBox(GetLangStr(u"DevChangedSinceShown"), GetLangStr(u"Refresh"), GetLangStr(u"Cancel")))
      RefreshDeviceList();
    return 0;
  }
  if (GetBaseCfg(u"Version") != CString(u"VuzuDazuv")) {
    const CString question = FormatCString(GetLangStr(u"ScanDevNow").View(), TargetNameWithDisk(out));
    if (confirm == 1 && !ShowMessageBox(question, GetLangStr(u"Yes"), GetLangStr(u"No"))) {
      return 0;
    }
  } else {
    ShowMessageBox(FormatCString(GetLangStr(u"ImageNeedsFreeSpace").View(), FormatSectorSize(out.sectorCount)));
    // The chosen device is not the ScanTarget yet: the chooser must keep the image off it.
    const uint64_t bytes = out.sectorCount > (UINT64_MAX >> 9) ? UINT64_MAX : out.sectorCount << 9;
    if (!ChooseDiskImagePath(bytes, u"VuzuDazuv", out)) return 0;
  }
  CString device = out.devicePath;
  while (device.Find(u'\\') >= 0) device = device.Mid(1);
  SendEventReport(12,
                  FormatCString(u"%s  Begin: %llu GB  Size: %llu GB  %s", device,
                                (unsigned long long)((out.diskStartLba + out.firstLba) >> 21),
                                (unsigned long long)(out.sectorCount >> 21), out.fsName),
                  true);
  return 1;
}

void CDevSelDlg::StartScan(int confirm) {
  if (WorkerThreadCount() != 0) {
    ShowMessageBox(GetLangStr(u"WaitHandLastData"));
    return;
  }
  // The lists are read again while a discovery without a box runs: the scan starts from the
  // page as it reads once it is over.
  ApplyQuietRefresh(true);
  VolumeContext target;
  if (!BuildScanTarget(target, confirm)) return;
  if (IsLockedBitLockerVolume(target)) {
    ShowMessageBox(GetLangStr(u"ScanBitlockerPart"));
    return;
  }
  target.operation = ScanOperationFor(target, RecoveryMode);
  const VolumeContext previous = CopyScanTarget();
  const uint32_t previousClassify = ClassifyAllowed.load();
  SetScanTarget(target);
  UpdateSmallChunkReads(target);
  uint32_t classify = 1;
  uint64_t mib = 0;
  if (AvailableMemoryMiB(&mib)) classify = ComputeClassifyAllowed(mib, target.sectorCount);
  ClassifyAllowed.store(classify);
  if (!PrepareDeepScanSettings()) {
    // The settings were closed: no scan, and what the last scan left stays as it was.
    SetScanTarget(previous);
    UpdateSmallChunkReads(previous);
    ClassifyAllowed.store(previousClassify);
    return;
  }
  WriteLog(FormatCString(u"%s  Oper: %u  %s  %s  %s  Lba: %s   Size: %s", GetNowText(), target.operation, target.name,
                         target.devicePath, target.volumePath, FormatSectorSize(target.firstLba),
                         FormatSectorSize(target.sectorCount)));
  ScanRunState.store(kScanRunning);
  AfxBeginThread(target.targetKind == kTargetRecycleBin ? &ParseFileSystemsThread : &DiskScanAndViewThread,
                 &ScanRunState);
  if (auto* main = dynamic_cast<CKestrelDlg*>(MainWindow())) {
    main->m_resultView.SetLayoutState(1);
    main->m_resultView.SetClassifyMode(-2);
    main->m_resultView.ShowResultView(1);
  }
  ShowWindow(SW_HIDE);
  m_shown = 0;
}

void CDevSelDlg::OnBnClickedScan() { StartScan(0); }

void CDevSelDlg::OnBnClickedRefresh() { RefreshDeviceList(); }

void CDevSelDlg::OnBnClickedBack() {
  if (auto* main = dynamic_cast<CKestrelDlg*>(MainWindow())) {
    if (GetSoftCfg(u"NewMenu") == CString(u"1")) main->m_newMenu.ShowWindow(SW_SHOW);
    else main->m_classicMenu.ShowWindow(SW_SHOW);
  }
  ShowWindow(SW_HIDE);
  m_shown = 0;
  if (!m_devWnd.m_root.ChooserOpen()) m_devWnd.m_root.DeleteChildren();
}

void CDevSelDlg::OnBnClickedScanParam() {
  const int checked = m_chkParam.GetCheck() ? 1 : 0;
  AskScanSettings.store(uint32_t(checked));
  // What the box now means is said in the help lines, not in a box that would take the next
  // click: on the second line, unless the edition's own help uses it.
  CTransparentStatic& note = m_lines[1];
  if ((note.GetStyle() & WS_VISIBLE) && !m_paramNoteShown) return;
  note.SetText(GetLangStr(checked ? u"ClickScanSetParam" : u"DisableScanParam"));
  note.ShowWindow(SW_SHOW);
  m_paramNoteShown = true;
  // A second line no longer fits in the button row.
  RECT rc{};
  GetClientRect(&rc);
  LayoutHelpLines(rc.right, rc.bottom);
}

void CDevSelDlg::OnBnClickedProDownload() { OpenUrl(GetSoftCfg(u"ProDown")); }

BOOL CDevSelDlg::OnMouseWheel(UINT flags, short delta, CPoint pt) {
  // The wheel comes to the window with the focus (one of the buttons passes it up here): the
  // panel is what there is to scroll.
  if (m_devWnd.m_hWnd && (m_devWnd.GetStyle() & WS_VSCROLL)) {
    m_devWnd.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(flags, WORD(delta)), MAKELPARAM(pt.x, pt.y));
    return TRUE;
  }
  return BOOL(Default());
}

void CDevSelDlg::OnRButtonDown(UINT flags, CPoint pt) {
  if ((flags & MK_CONTROL) && pt.x < 20 && pt.y < 20) {
    RunScanStateMap(this);
  }
  Default();
}

void CDevSelDlg::OnTimer(UINT_PTR id) {
  if (id == kDeviceWatchTimer) {
    // A discovery without a box that is over is taken here too, should its message be lost.
    if (m_quietStatus && !DeviceDiscoveryRunning()) ApplyQuietRefresh(false);
    CWnd* main = MainWindow();
    // Not under a question or a chooser (the answer would be to a page that changed), and not
    // while a discovery runs.
    if (m_shown && IsWindowVisible() && m_refreshDeferred == 0 && !DeviceDiscoveryRunning() &&
        !m_devWnd.m_root.ChooserOpen() && main != nullptr && main->IsWindowEnabled() && DevicesChangedSinceDiscovery())
      RefreshQuietly();
    return;
  }
  if (id == kDeferredRefreshTimer) {
    if (DeviceDiscoveryRunning() || m_devWnd.m_root.ChooserOpen()) return;
    KillTimer(kDeferredRefreshTimer);
    if (m_refreshDeferred) {
      m_refreshDeferred = 0;
      RefreshDeviceList();
    }
    return;
  }
  Default();
}

void RegisterDeviceSelectionTemplate() {
  DlgTemplate t;
  t.style = WS_CHILD;
  t.cx = 600;
  t.cy = 200;
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
  t.items = {
      // The tiles are a group of their own: the arrows move over them, Tab leaves them.
      {int(IDC_DEVICE_PANEL_HOST), DevPanelHostClass(), WS_VISIBLE | WS_CHILD | WS_TABSTOP | WS_GROUP, 0, u"", 3, 3, 594, 150},
      {int(IDC_DEVSEL_REFRESH), WC_BUTTON, button | WS_GROUP, 0, u"Refresh", 380, 180, 60, 16},
      {int(IDC_DEVSEL_BACK), WC_BUTTON, button, 0, u"Back", 450, 180, 60, 16},
      {int(IDC_DEVSEL_SCAN), WC_BUTTON, button, 0, u"Scan", 520, 180, 60, 16},
      {int(IDC_DEVSEL_LOADIMG), WC_BUTTON, WS_TABSTOP | BS_OWNERDRAW, 0, u"LoadImg", 300, 180, 60, 16},
      {int(IDC_DEVSEL_PARAM), WC_BUTTON, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, u"", 240, 182, 80, 12},
      {int(IDC_DEVSEL_LINE1), WC_STATIC, WS_VISIBLE, 0, u"", 7, 156, 400, 10},
      {int(IDC_DEVSEL_LINE2), WC_STATIC, WS_VISIBLE, 0, u"", 7, 166, 400, 10},
      {int(IDC_DEVSEL_LINE3), WC_STATIC, WS_VISIBLE, 0, u"", 7, 176, 400, 10},
      {int(IDC_DEVSEL_LINK), WC_BUTTON, WS_TABSTOP | BS_OWNERDRAW, 0, u"", 20, 186, 200, 10},
  };
  RegisterDialogTemplate(IDD_DEVICE_SELECTION, t);
  RegisterScanMapTemplate();
}
