/*
 * Builds the main window's two start menus and hands the chosen recovery mode to the main dialog's
 * device selection. The new-style CVorMenuDlg keeps its selection as the m_bSelected flag of one
 * of six tab buttons, and its background draws the feature pane of that tab. The classic
 * CMainMenuDlg swaps its five help lines as the mouse enters and leaves its four picture buttons.
 * The free layout and mode functions hold the arithmetic apart from the windows, and
 * RegisterStartMenuTemplates builds in code the templates registered under the ids the two
 * constructors pass.
 */
#include "dialogs/startmenus.h"

#include <algorithm>

#include "app/edition.h"
#include "app/settings.h"
#include "app/weblink.h"
#include "dialogs/mainwnd.h"
#include "platform/afx/afxmsg.h"
#include "platform/hooks.h"
#include "skin/langcaptions.h"
#include "skin/skinfonts.h"
#include "skin/skinimages.h"

namespace {

// The classic menu's help lines: the first texts, the texts once the mouse has left a button,
// and the texts of each button.
void InitialLines(CString (&l)[5]) {
  // The first texts the classic menu shows, one language key per line.
  l[0] = GetLangStr(u"ClassicHelp1");
  l[1] = GetLangStr(u"ClassicHelp2");
  l[2] = GetLangStr(u"ClassicHelp3");
  l[3] = GetLangStr(u"ClassicHelp4");
  l[4] = GetLangStr(u"ClassicHelp5");
}
// The same lines as at start, except that the fifth becomes ClassicLeave5.
void LeaveLines(CString (&l)[5]) {
  InitialLines(l);
  l[4] = GetLangStr(u"ClassicLeave5");
}
// True and the button's lines for a listed id; false with all five lines empty for any other id.
bool ButtonLines(UINT id, CString (&l)[5]) {
  // Each button's help lines by their language keys; the support button has only a second line.
  static const struct {
    UINT id;
    const char16_t* keys[5];
  } kLines[] = {
      {IDC_CLASSIC_DELETED, {u"ClassicDeleted1", u"ClassicDeleted2", u"ClassicDeleted3", u"ClassicDeleted4"}},
      {IDC_CLASSIC_PARTITION, {u"ClassicPartition1", u"ClassicPartition2", u"ClassicPartition3",
                               u"ClassicPartition4", u"ClassicPartition5"}},
      {IDC_CLASSIC_DEVICE, {u"ClassicDevice1", u"ClassicDevice2", u"ClassicDevice3", u"ClassicDevice4",
                            u"ClassicDevice5"}},
      {IDC_CLASSIC_SUPPORT, {nullptr, u"ClassicSupport2"}},
  };
  // Clearing first means an entry with fewer keys leaves its other lines empty; for example, the
  // support button shows only its second line.
  for (CString& t : l) t.Empty();
  for (const auto& row : kLines) {
    if (row.id != id) continue;
    // Keys left out of an initializer are null, so the deleted button's fifth line stays empty.
    for (int n = 0; n < 5; ++n)
      if (row.keys[n] != nullptr) l[n] = GetLangStr(row.keys[n]);
    return true;
  }
  return false;
}

// Does nothing when main is null or is not the main dialog.
void ShowDeviceSelectionOn(CWnd* main, uint32_t mode) {
  if (auto* dlg = dynamic_cast<CKestrelDlg*>(main)) dlg->ShowDeviceSelection(mode);
}

// Image pair i belongs to tab IDC_MENU_TAB_FIRST + i: normal and down states.
constexpr UINT kTabImages = 6;
const char16_t* const kTabNormal[kTabImages] = {
    u"NewMainBtn/NewAllRecoveryN.bmp", u"NewMainBtn/NewDelRecoveryN.bmp",     u"NewMainBtn/NewFormatRecoveryN.bmp",
    u"NewMainBtn/NewUsbRecoveryN.bmp", u"NewMainBtn/NewRecycleRecoveryN.bmp", u"NewMainBtn/NewDiskRecoveryN.bmp"};
const char16_t* const kTabDown[kTabImages] = {
    u"NewMainBtn/NewAllRecoveryD.bmp", u"NewMainBtn/NewDelRecoveryD.bmp",     u"NewMainBtn/NewFormatRecoveryD.bmp",
    u"NewMainBtn/NewUsbRecoveryD.bmp", u"NewMainBtn/NewRecycleRecoveryD.bmp", u"NewMainBtn/NewDiskRecoveryD.bmp"};

}  // namespace

// For example, 1120 gives mode 1 and 1125 gives mode 6; ids outside the range give 0.
uint32_t ModeOfTab(UINT tabId) {
  if (tabId < IDC_MENU_TAB_FIRST || tabId > IDC_MENU_TAB_LAST) return 0;
  return tabId - IDC_MENU_TAB_FIRST + 1;
}

bool ClassicHelpTexts(UINT controlId, CString (&lines)[5]) {
  if (controlId == 0) {
    LeaveLines(lines);
    return true;
  }
  return ButtonLines(controlId, lines);
}

// Centers a 620 by 300 block, 30 pixels above the middle, with buttons 187 apart. For example, cx
// 900 and cy 600 give c 140 and d 120, button x 98, 285, 472 and 659, and lines at (133, 340). A
// panel smaller than the block gives negative offsets.
ClassicLayout ClassicMenuLayout(int cx, int cy) {
  const int c = (cx - 620) / 2, d = (cy - 300) / 2 - 30;
  return ClassicLayout{{c - 42, c + 145, c + 332, c + 519}, d, c - 7, d + 220};
}

// For example, (1000, 600) keeps (370, 440). (700, 450) gives y max(367, 390) = 390 and x max(222,
// 328) = 328, so the tutorial button ends at 688, 12 short of the edge. On smaller panels the
// floors 367 and 222 win, and the buttons may reach past the panel.
MenuButtonsLayout NewMenuButtonsLayout(int cx, int cy) {
  constexpr int kW = 160, kH = 48, kGap = 40, kMargin = 12;
  // The description's last line ends at 355; the tab column is 210 wide.
  constexpr int kPaneBottom = 355, kTabColumn = 210;
  const int y = std::max(kPaneBottom + kMargin, std::min(440, cy - kH - kMargin));
  const int x = std::max(kTabColumn + kMargin, std::min(370, cx - kMargin - 2 * kW - kGap));
  return MenuButtonsLayout{RECT{x, y, x + kW, y + kH}, RECT{x + kW + kGap, y, x + 2 * kW + kGap, y + kH}};
}

// ---- The new-style menu ----

BEGIN_MESSAGE_MAP(CVorMenuDlg, CSkinChildDialog)
ON_COMMAND_RANGE(IDC_MENU_TAB_FIRST, IDC_MENU_TAB_LAST, OnTab)
ON_BN_CLICKED(IDC_MENU_START, OnBnClickedStartRecovery)
ON_BN_CLICKED(IDC_MENU_TUTORIAL, OnBnClickedTutorial)
END_MESSAGE_MAP()

CVorMenuDlg::CVorMenuDlg() : CSkinChildDialog(IDD_NEW_MENU) {}

// Tab i is bound to id IDC_MENU_TAB_FIRST + i, which is the order SelectedTab and ModeOfTab rely
// on.
void CVorMenuDlg::DoDataExchange(CDataExchange* dx) {
  for (UINT i = 0; i < 6; ++i) DDX_Control(dx, int(IDC_MENU_TAB_FIRST + i), m_tabs[i]);
  DDX_Control(dx, IDC_MENU_START, m_btnStart);
  DDX_Control(dx, IDC_MENU_TUTORIAL, m_btnTutorial);
}

BOOL CVorMenuDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  // Kept so that the start button can reach the main dialog later.
  m_mainWnd = GetParent();
  SetLangCaptions(this, {{int(IDC_MENU_TAB_FIRST), u"MenuTabDeep"},
                         {int(IDC_MENU_TAB_FIRST + 1), u"MenuTabDeleted"},
                         {int(IDC_MENU_TAB_FIRST + 2), u"MenuTabFormat"},
                         {int(IDC_MENU_TAB_FIRST + 3), u"MenuTabUsb"},
                         {int(IDC_MENU_TAB_FIRST + 4), u"MenuTabRecycle"},
                         {int(IDC_MENU_TAB_FIRST + 5), u"MenuTabPartition"},
                         {int(IDC_MENU_START), u"StartRecovery"}});
  LoadButtonImages();
  FillFeatureTexts();
  m_bullet.LoadFromResource(336);
  CreateSkinFont(u"MenuBig", &m_bigFont);
  CreateSkinFont(u"MenuNom", &m_nomFont);
  return TRUE;
}

// Selects the first tab, skins the tabs and buttons, places the buttons, stacks the tabs and sets
// the tab stops.
void CVorMenuDlg::LoadButtonImages() {
  // Set before UpdateTabStops, so the menu opens on the first tab and that tab holds the tab stop.
  m_tabs[0].m_bSelected = 1;
  for (UINT i = 0; i < kTabImages; ++i) {
    const SkinImageData* down = FindSkinImage(kTabDown[i]);
    // The down image serves both pressed states.
    m_tabs[i].SetSkinImages(FindSkinImage(kTabNormal[i]), down, down);
  }
  CreateSkinFont(u"BigBtn", &m_btnFont);
  m_btnStart.SetBitmaps(374, 373, 373, 374, 374);
  m_btnStart.SendMessage(WM_SETFONT, WPARAM(m_btnFont.m_hObject), TRUE);
  m_btnStart.m_captionColor = RGB(255, 255, 255);
  m_btnStart.m_disabledColor = RGB(0xAC, 0xA8, 0x99);
  m_btnStart.SetIcon(379, 24);
  m_btnTutorial.SendMessage(WM_SETFONT, WPARAM(m_btnFont.m_hObject), TRUE);
  m_btnTutorial.m_captionColor = RGB(0x30, 0x30, 0x30);
  m_btnTutorial.m_disabledColor = RGB(0xAC, 0xA8, 0x99);
  m_btnTutorial.SetIcon(378, 24);
  RECT rc{};
  GetClientRect(&rc);
  // OnSkinSize returns early until both buttons have windows, so it is called here once they do.
  OnSkinSize(rc.right, rc.bottom);
  // The caption follows the same VideoHelp test as OnBnClickedTutorial: with an address the button
  // plays the video, otherwise it shows the steps.
  m_btnTutorial.SetWindowText(GetLangStr(GetSoftCfg(u"VideoHelp").IsEmpty() ? u"Tutorial" : u"VideoHelp"));
  for (int i = 0; i < 6; ++i) {
    // With the defaults, tab i is 210 by 60 at y 3 + 60i; the last tab, for example, sits at 303.
    m_tabs[i].MoveWindow(m_tabLeft, m_tabTop + m_tabHeight * i, m_tabWidth, m_tabHeight, TRUE);
  }
  UpdateTabStops();
}

// Builds one pane per tab, in tab order. Each row holds a title and six lines, padded with empty
// strings, so the preview line lands at a different position for each tab.
void CVorMenuDlg::FillFeatureTexts() {
  const CString heading = GetLangStr(u"MenuFeatures");
  const CString preview = GetLangStr(u"MenuPreview");
  const CString texts[6][7] = {
      {GetLangStr(u"MenuDeepTitle"), GetLangStr(u"MenuDeep1"), GetLangStr(u"MenuDeep2"), GetLangStr(u"MenuDeep3"),
       GetLangStr(u"MenuDeep4"), GetLangStr(u"MenuDeep5"), CString()},
      {GetLangStr(u"MenuDeletedTitle"), GetLangStr(u"MenuDeleted1"), GetLangStr(u"MenuDeleted2"), preview, CString(),
       CString(), CString()},
      {GetLangStr(u"MenuFormatTitle"), GetLangStr(u"MenuFormat1"), GetLangStr(u"MenuFormat2"), GetLangStr(u"MenuFormat3"),
       GetLangStr(u"MenuFormat4"), GetLangStr(u"MenuFormat5"), preview},
      {GetLangStr(u"MenuUsbTitle"), GetLangStr(u"MenuUsb1"), GetLangStr(u"MenuUsb2"), GetLangStr(u"MenuUsb3"),
       GetLangStr(u"MenuUsb4"), GetLangStr(u"MenuUsb5"), preview},
      {GetLangStr(u"MenuRecycleTitle"), GetLangStr(u"MenuRecycle1"), GetLangStr(u"MenuRecycle2"), preview, CString(),
       CString(), CString()},
      {GetLangStr(u"MenuPartitionTitle"), GetLangStr(u"MenuPartition1"), GetLangStr(u"MenuPartition2"),
       GetLangStr(u"MenuPartition3"), GetLangStr(u"MenuPartition4"), preview, CString()},
  };
  // Cleared so that a second call does not append a second set of panes.
  m_features.clear();
  for (const auto& t : texts) {
    MenuFeatureText f;
    f.title = t[0];
    f.heading = heading;
    for (int i = 0; i < 6; ++i) f.lines[i] = t[1 + i];
    m_features.push_back(f);
  }
}

// Scans the flags in order and returns the first tab that is set.
UINT CVorMenuDlg::SelectedTab() const {
  for (UINT i = 0; i < 6; ++i) {
    if (m_tabs[i].m_bSelected) return IDC_MENU_TAB_FIRST + i;
  }
  return 0;
}

void CVorMenuDlg::OnTab(UINT id) { SelectTab(id); }

// Ignores ids outside the tab range and the tab already selected. Otherwise it moves the flag,
// repaints both tabs, moves the tab stop, shows both buttons and repaints the panel without
// erasing it.
void CVorMenuDlg::SelectTab(UINT tabId) {
  if (tabId < IDC_MENU_TAB_FIRST || tabId > IDC_MENU_TAB_LAST) return;
  const UINT old = SelectedTab();
  if (old == tabId) return;
  if (old) {
    m_tabs[old - IDC_MENU_TAB_FIRST].m_bSelected = 0;
    m_tabs[old - IDC_MENU_TAB_FIRST].Invalidate(TRUE);
  }
  m_tabs[tabId - IDC_MENU_TAB_FIRST].m_bSelected = 1;
  m_tabs[tabId - IDC_MENU_TAB_FIRST].Invalidate(TRUE);
  UpdateTabStops();
  m_btnStart.ShowWindow(SW_SHOW);
  m_btnTutorial.ShowWindow(SW_SHOW);
  ++m_tabSwitches;
  m_bBackReady = 0;
  Invalidate(FALSE);
}

// Only the selected tab is a tab stop, or the first tab when none is selected. Tabs that have no
// window yet are skipped.
void CVorMenuDlg::UpdateTabStops() {
  const UINT selected = SelectedTab();
  for (UINT i = 0; i < 6; ++i) {
    if (!m_tabs[i].m_hWnd) continue;
    const bool stop = selected ? IDC_MENU_TAB_FIRST + i == selected : i == 0;
    // ModifyStyle takes the style bits to remove first and then the bits to add.
    m_tabs[i].ModifyStyle(stop ? 0 : WS_TABSTOP, stop ? WS_TABSTOP : 0);
  }
}

void CVorMenuDlg::OnSkinSize(int cx, int cy) {
  // Layout requests can arrive before the controls are created.
  if (!m_btnStart.m_hWnd || !m_btnTutorial.m_hWnd) return;
  const MenuButtonsLayout l = NewMenuButtonsLayout(cx, cy);
  m_btnStart.MoveWindow(&l.start);
  m_btnTutorial.MoveWindow(&l.tutorial);
}

void CVorMenuDlg::OnDrawBackground(CDC* dc) {
  RECT rc{};
  GetClientRect(&rc);
  // The tab column is m_tabWidth wide and light blue; the rest of the panel is white.
  dc->FillSolidRect(0, 0, m_tabWidth, rc.bottom, RGB(0xFB, 0xFD, 0xFF));
  dc->FillSolidRect(m_tabWidth, 0, rc.right - m_tabWidth, rc.bottom, RGB(255, 255, 255));
  const UINT tab = SelectedTab();
  // The size check also covers a paint that comes before FillFeatureTexts.
  if (tab && size_t(tab - IDC_MENU_TAB_FIRST) < m_features.size()) {
    DrawFeaturePane(dc, m_features[tab - IDC_MENU_TAB_FIRST]);
  }
}

// With the default m_pane {310, 50, 970, 90}, the title fills 50 to 90. The pane then shifts down
// 20, putting the heading band at 110 to 145. Six 35-pixel lines follow from 145, indented 30,
// with a 6 by 6 bullet 15 in and 14 down; the first bullet sits at (325, 159).
void CVorMenuDlg::DrawFeaturePane(CDC* dc, const MenuFeatureText& text) {
  const UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(m_paneColor);
  RECT r = m_pane;
  // On a narrow panel the pane moves left (not into the tab column) so that its widest text
  // ends inside the panel; what is wider still ends in "...".
  RECT client{};
  GetClientRect(&client);
  const int right = int(client.right) - 12;
  // For example, client.right 800 gives right 788, which is less than 970; with the widest text at
  // 500, left is max(222, min(310, 288)) = 288.
  if (right > m_tabWidth + 12 && right < r.right) {
    int widest = 0;
    {
      ScopedSelect sel(dc->m_hDC, m_bigFont.m_hObject);
      widest = int(dc->GetTextExtent(text.title).cx);
    }
    {
      ScopedSelect sel(dc->m_hDC, m_nomFont.m_hObject);
      widest = std::max(widest, int(dc->GetTextExtent(text.heading).cx));
      // The 30 is the indent of the lines past their bullets.
      for (const CString& l : text.lines) widest = std::max(widest, 30 + int(dc->GetTextExtent(l).cx));
    }
    const int left = std::max(m_tabWidth + 12, std::min(int(r.left), right - widest));
    r.left = left;
    r.right = right;
  }
  {
    ScopedSelect sel(dc->m_hDC, m_bigFont.m_hObject);
    dc->DrawText(text.title, &r, format);
  }
  ScopedSelect sel(dc->m_hDC, m_nomFont.m_hObject);
  // Moves the band down by 20 from where the title ended.
  r.top += 20;
  r.bottom += 20;
  RECT band{r.left, r.bottom, r.right, r.bottom + 35};
  dc->DrawText(text.heading, &band, format);
  const int bulletX = r.left + 15;
  RECT line{r.left + 30, band.bottom, r.right, band.bottom + 35};
  int bulletY = band.bottom + 14;
  for (int i = 0; i < 6; ++i) {
    // The first line's bullet is always drawn; the others only beside a text.
    if ((i == 0 || !text.lines[i].IsEmpty()) && !m_bullet.m_bEmpty) {
      dc->BitBlt(bulletX, bulletY, 6, 6, &m_bullet, 0, 0, SRCCOPY);
    }
    if (!text.lines[i].IsEmpty()) dc->DrawText(text.lines[i], &line, format);
    line.top += 35;
    line.bottom += 35;
    bulletY += 35;
  }
}

// Does nothing while no tab is selected.
void CVorMenuDlg::OnBnClickedStartRecovery() {
  const uint32_t mode = ModeOfTab(SelectedTab());
  if (mode) ShowDeviceSelectionOn(m_mainWnd, mode);
}

void CVorMenuDlg::OnBnClickedTutorial() {
  const CString address = GetSoftCfg(u"VideoHelp");
  // Without a tutorial page the steps of a recovery are told here, so the button always helps.
  if (address.IsEmpty()) ShowMessageBox(GetLangStr(u"TutorialSteps"));
  else OpenUrl(address);
}

// ---- The classic menu ----

BEGIN_MESSAGE_MAP(CMainMenuDlg, CSkinChildDialog)
ON_BN_CLICKED(IDC_CLASSIC_DELETED, OnBnClickedDeletedFiles)
ON_BN_CLICKED(IDC_CLASSIC_PARTITION, OnBnClickedPartitionFiles)
ON_BN_CLICKED(IDC_CLASSIC_DEVICE, OnBnClickedDeviceFiles)
ON_BN_CLICKED(IDC_CLASSIC_SUPPORT, OnBnClickedSupport)
ON_MESSAGE(WM_SKIN_BUTTON_HOVER, OnSkinButtonHover)
END_MESSAGE_MAP()

CMainMenuDlg::CMainMenuDlg() : CSkinChildDialog(IDD_CLASSIC_MENU) {}

// Line i is bound to IDC_CLASSIC_LINE_FIRST + i, which runs from 1011 to 1015.
void CMainMenuDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_CLASSIC_DELETED, m_btnDeleted);
  DDX_Control(dx, IDC_CLASSIC_PARTITION, m_btnPartition);
  DDX_Control(dx, IDC_CLASSIC_DEVICE, m_btnDevice);
  DDX_Control(dx, IDC_CLASSIC_SUPPORT, m_btnSupport);
  for (UINT i = 0; i < 5; ++i) DDX_Control(dx, int(IDC_CLASSIC_LINE_FIRST + i), m_lines[i]);
}

BOOL CMainMenuDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  // This explicit focus is why the method returns FALSE, which tells the dialog not to move the
  // focus to its first control.
  m_btnPartition.SetFocus();
  m_mainWnd = GetParent();
  CreateSkinFont(u"MenuNom", &m_lineFont);
  for (CTransparentStatic& l : m_lines) {
    CopyFontObject(&m_lineFont, &l.m_pFont);
    l.m_bMemReady = 0;
    l.Invalidate(FALSE);
  }
  // Only the first help line is red.
  m_lines[0].m_textColor = RGB(255, 0, 0);
  CString initial[5];
  InitialLines(initial);
  for (int i = 0; i < 5; ++i) m_lines[i].SetText(initial[i]);
  SetLangCaptions(this, {{int(IDC_CLASSIC_DELETED), u"ClassicDeleted"},
                         {int(IDC_CLASSIC_PARTITION), u"ClassicPartition"},
                         {int(IDC_CLASSIC_DEVICE), u"ClassicDevice"},
                         {int(IDC_CLASSIC_SUPPORT), u"ClassicSupport"}});
  m_btnDeleted.SetSkinImages(FindSkinImage(u"OldMianBtn/DelFileRecoveryNormal.bmp"),
                             FindSkinImage(u"OldMianBtn/DelFileRecoveryUp.bmp"));
  m_btnPartition.SetSkinImages(FindSkinImage(u"OldMianBtn/PartFileRecoveryNormal.bmp"),
                               FindSkinImage(u"OldMianBtn/PartFileRecoveryUp.bmp"));
  m_btnDevice.SetSkinImages(FindSkinImage(u"OldMianBtn/DiskFileRecoveryNormal.bmp"),
                            FindSkinImage(u"OldMianBtn/DiskFileRecoveryUp.bmp"));
  m_btnSupport.SetSkinImages(FindSkinImage(u"OldMianBtn/SoftHelpNormal.bmp"), FindSkinImage(u"OldMianBtn/SoftHelpUp.bmp"));
  // For one brand value the support button is captioned Tutorial, yet its click still opens the
  // HelpSoft address.
  if (GetBaseCfg(u"Brand") == CString(u"Virelmo")) m_btnSupport.SetWindowText(GetLangStr(u"Tutorial"));
  return FALSE;
}

void CMainMenuDlg::OnSkinSize(int cx, int cy) {
  if (!m_btnDeleted.m_hWnd) return;
  const ClassicLayout l = ClassicMenuLayout(cx, cy);
  CBmpButton* buttons[4] = {&m_btnDeleted, &m_btnPartition, &m_btnDevice, &m_btnSupport};
  // Buttons are 139 by 184; the lines are 550 by 22 and 28 apart. For example, the layout for
  // (900, 600) puts the lines at y 340, 368 and so on.
  for (int i = 0; i < 4; ++i) buttons[i]->MoveWindow(l.buttonX[i], l.buttonY, 139, 184, TRUE);
  for (int i = 0; i < 5; ++i) m_lines[i].MoveWindow(l.lineX, l.lineY + 28 * i, 550, 22, TRUE);
}

// When IsPelmarCorvinthBrand holds, this button and the partition button both start mode 1.
void CMainMenuDlg::OnBnClickedDeletedFiles() { ShowDeviceSelectionOn(m_mainWnd, IsPelmarCorvinthBrand() ? 1 : 2); }

void CMainMenuDlg::OnBnClickedPartitionFiles() { ShowDeviceSelectionOn(m_mainWnd, IsPelmarCorvinthBrand() ? 1 : 3); }

void CMainMenuDlg::OnBnClickedDeviceFiles() { ShowDeviceSelectionOn(m_mainWnd, 6); }

void CMainMenuDlg::OnBnClickedSupport() { OpenUrl(GetSoftCfg(u"HelpSoft")); }

// State 1 shows the hovered button's lines; any other state passes 0 and restores the leave lines.
// For an id without texts, the lines keep what they showed.
LRESULT CMainMenuDlg::OnSkinButtonHover(WPARAM id, LPARAM state) {
  CString lines[5];
  if (!ClassicHelpTexts(state == 1 ? UINT(id) : 0, lines)) return 0;
  for (int i = 0; i < 5; ++i) m_lines[i].SetText(lines[i]);
  return 0;
}

void RegisterStartMenuTemplates() {
  // Both templates are 600 by 330. OnSkinSize and LoadButtonImages move the controls to their
  // final places afterwards.
  DlgTemplate n;
  n.style = WS_CHILD;
  n.cx = 600;
  n.cy = 330;
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
  // The captions are the language texts, set when the menus open.
  // The tabs are one group (the arrows move the choice over them) with one tab stop, the chosen
  // tab's (UpdateTabStops); the buttons after them are the next group.
  for (int i = 0; i < 6; ++i) {
    // Only the first tab starts the group and holds the tab stop; UpdateTabStops moves that stop
    // later.
    const DWORD style = (button & ~WS_TABSTOP) | (i == 0 ? WS_GROUP | WS_TABSTOP : 0);
    n.items.push_back({int(IDC_MENU_TAB_FIRST + i), WC_BUTTON, style, 0, u"", 0, 2 + 40 * i, 140, 40});
  }
  // WS_GROUP here ends the group of tabs, so the arrow keys stop at the last tab.
  n.items.push_back({int(IDC_MENU_START), WC_BUTTON, button | WS_GROUP, 0, u"", 247, 293, 107, 32});
  n.items.push_back({int(IDC_MENU_TUTORIAL), WC_BUTTON, button, 0, u"", 380, 293, 107, 32});
  RegisterDialogTemplate(IDD_NEW_MENU, n);

  DlgTemplate c;
  c.style = WS_CHILD;
  c.cx = 600;
  c.cy = 330;
  c.items = {
      {int(IDC_CLASSIC_DELETED), WC_BUTTON, button, 0, u"", 20, 20, 93, 123},
      {int(IDC_CLASSIC_PARTITION), WC_BUTTON, button, 0, u"", 140, 20, 93, 123},
      {int(IDC_CLASSIC_DEVICE), WC_BUTTON, button, 0, u"", 260, 20, 93, 123},
      {int(IDC_CLASSIC_SUPPORT), WC_BUTTON, button, 0, u"", 380, 20, 93, 123},
  };
  // The lines are placed 18 apart here; OnSkinSize sets them 28 apart.
  for (int i = 0; i < 5; ++i) c.items.push_back({int(IDC_CLASSIC_LINE_FIRST + i), WC_STATIC, WS_VISIBLE, 0, u"", 20, 160 + 18 * i, 366, 14});
  RegisterDialogTemplate(IDD_CLASSIC_MENU, c);
}
