#include "results/recoverdlg.h"

#include <algorithm>
#include <mutex>

#include "app/settings.h"
#include "base/pathutil.h"
#include "base/sizetext.h"
#include "core/copyouthooks.h"
#include "core/diskreader.h"
#include "core/volumecontext.h"
#include "deepscan/progressdlg.h"
#include "platform/afx/afxmsg.h"
#include "skin/langcaptions.h"
#include "platform/hooks.h"
#include "results/jobprogressdlg.h"
#include "skin/wndhelpers.h"

namespace {

CString T(const char16_t* key) { return GetLangStr(key); }

struct RememberedFolder {
  std::mutex lock;
  CString folder;
};
RememberedFolder& Remembered() {
  static RememberedFolder& r = *new RememberedFolder();
  return r;
}

// The folder lies on the lettered volume being recovered: the target's volume path reads
// "\\.\X:" and the folder starts with that letter. A volume path of another form (a host
// device path) names no letter: its fifth character says nothing about the folder.
bool OnTargetDriveLetter(const CString& folder, const VolumeContext& target) {
  const CString& v = target.volumePath;
  if (v.GetLength() <= 4 || folder.IsEmpty() || v.Left(4) != CString(u"\\\\.\\")) return false;
  const char16_t letter = ToUpperUnit(v[4]);
  return letter >= u'A' && letter <= u'Z' && letter == ToUpperUnit(folder[0]);
}

}  // namespace

CString GetRememberedRecoverFolder() {
  RememberedFolder& r = Remembered();
  std::lock_guard<std::mutex> g(r.lock);
  return r.folder;
}

void SetRememberedRecoverFolder(const CString& folder) {
  RememberedFolder& r = Remembered();
  std::lock_guard<std::mutex> g(r.lock);
  r.folder = folder;
}

uint64_t RequiredFreeBytes(uint64_t requiredBytes) { return (requiredBytes / 100) * 103; }

CString SaveDirRefusal(const CString& folder, uint64_t requiredBytes) {
  if (folder.IsEmpty()) return u"NeedSaveDir";
  // A path the copy job cannot hold is as unusable as one that does not exist.
  if (folder.GetLength() >= kRecoverFolderUnits || !FileExists(folder)) return u"SaveDirErr";
  // Writing onto the source could overwrite the very data being recovered. A lettered volume is
  // recognised by its letter; a whole disk or an image file by where the folder really lies.
  if (OnTargetDriveLetter(folder, CopyScanTarget()) || TargetLiesOnSource(folder)) return u"SaveDirInRecoverPart";
  const uint64_t free = GetDriveFreeBytes(folder);
  if (free != 0 && free < RequiredFreeBytes(requiredBytes)) return u"SavePartSmall";
  return CString();
}

BEGIN_MESSAGE_MAP(CSaveParamDlg, CSkinDialogEx)
ON_BN_CLICKED(IDC_SAVEPARAM_SELDIR, OnBnClickedSelDir)
ON_BN_CLICKED(IDC_SAVEPARAM_ADVANCED, OnBnClickedAdvanced)
ON_CONTROL(EN_SETFOCUS, IDC_SAVEPARAM_FOLDER, OnFolderFocus)
END_MESSAGE_MAP()

CSaveParamDlg::CSaveParamDlg(CWnd* parent) : CSkinDialogEx(IDD_SAVE_PARAM, parent) {}

void CSaveParamDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, IDC_SAVEPARAM_FOLDER, m_edit);
  DDX_Control(dx, IDC_SAVEPARAM_SELDIR, m_btnSelDir);
  DDX_Control(dx, IDC_SAVEPARAM_EXISTS_GROUP, m_existsGroup);
  DDX_Control(dx, IDC_SAVEPARAM_ERROR_GROUP, m_errorGroup);
  for (int i = 0; i < 3; ++i) {
    DDX_Control(dx, int(IDC_SAVEPARAM_EXISTS_FIRST) + i, m_radios[i]);
    DDX_Control(dx, int(IDC_SAVEPARAM_ERROR_FIRST) + i, m_radios[3 + i]);
  }
  DDX_Control(dx, IDC_SAVEPARAM_ADVANCED, m_btnAdvanced);
  DDX_Control(dx, IDOK, m_btnOk);
  DDX_Control(dx, IDCANCEL, m_btnCancel);
  DDX_Control(dx, IDC_SAVEPARAM_NOTE, m_note);
  DDX_Control(dx, IDC_SAVEPARAM_WARNING, m_warning);
  DDX_Text(dx, IDC_SAVEPARAM_FOLDER, m_folder);
}

BOOL CSaveParamDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  CheckRadioButton(m_hWnd, int(IDC_SAVEPARAM_EXISTS_FIRST), int(IDC_SAVEPARAM_EXISTS_FIRST) + 2,
                   int(IDC_SAVEPARAM_EXISTS_FIRST) + m_existsChoice);
  CheckRadioButton(m_hWnd, int(IDC_SAVEPARAM_ERROR_FIRST), int(IDC_SAVEPARAM_ERROR_FIRST) + 2,
                   int(IDC_SAVEPARAM_ERROR_FIRST) + m_errorChoice);
  m_edit.SetWindowText(GetRememberedRecoverFolder());
  SetAppIcon();
  SetTitle(T(u"RecoverToFolder"));
  m_warning.m_textColor = RGB(255, 0, 0);
  m_warning.m_bMemReady = 0;
  m_warning.Invalidate(FALSE);
  m_btnOk.m_captionColor = RGB(255, 255, 255);
  m_btnOk.m_disabledColor = RGB(0xAC, 0xA8, 0x99);
  m_btnOk.SetBitmaps(374, 373, 373, 374, 374);
  m_btnOk.Invalidate(TRUE);
  if (GetSoftCfg(u"ShowSaveSet") != CString(u"1")) m_btnAdvanced.ShowWindow(SW_HIDE);
  ShowAdvancedOptions();
  SetTexts();
  return TRUE;
}

void CSaveParamDlg::ShowAdvancedOptions() {
  // The policies lie below the dialog's edge until it is opened: hidden with it, so that Tab
  // never takes the focus to a choice nobody sees.
  const int show = m_advancedShown ? SW_SHOW : SW_HIDE;
  m_existsGroup.ShowWindow(show);
  m_errorGroup.ShowWindow(show);
  for (CSkinCRButton& r : m_radios) r.ShowWindow(show);
}

void CSaveParamDlg::SetTexts() {
  m_btnOk.SetWindowText(T(u"OK"));
  m_btnCancel.SetWindowText(T(u"Cancel"));
  m_note.SetText(T(u"SelSaveDir"));
  m_warning.SetText(T(u"SaveOtherPart"));
  m_btnSelDir.SetWindowText(T(u"SelDir"));
  SetLangCaptions(this, {{int(IDC_SAVEPARAM_ADVANCED), u"AdvSet"},
                         {int(IDC_SAVEPARAM_EXISTS_GROUP), u"WhenFileExists"},
                         {int(IDC_SAVEPARAM_EXISTS_FIRST), u"ExistsAsk"},
                         {int(IDC_SAVEPARAM_EXISTS_FIRST) + 1, u"ExistsOverwrite"},
                         {int(IDC_SAVEPARAM_EXISTS_FIRST) + 2, u"ExistsSkip"},
                         {int(IDC_SAVEPARAM_ERROR_GROUP), u"WhenReadFails"},
                         {int(IDC_SAVEPARAM_ERROR_FIRST), u"ErrorEmptyFile"},
                         {int(IDC_SAVEPARAM_ERROR_FIRST) + 1, u"ErrorKeepAndSkip"},
                         {int(IDC_SAVEPARAM_ERROR_FIRST) + 2, u"ErrorCopyAll"}});
}

void CSaveParamDlg::OnBnClickedAdvanced() {
  RECT r{};
  GetWindowRect(&r);
  if (m_advancedShown == 0) {
    ShowMessageBox(T(u"NormalDontFixAdvSet"));
    m_advancedShown = 1;
    r.bottom += kSaveParamAdvancedHeight;
    m_btnAdvanced.SetWindowText(T(u"GeneralSet"));
  } else {
    m_advancedShown = 0;
    r.bottom -= kSaveParamAdvancedHeight;
    m_btnAdvanced.SetWindowText(T(u"AdvSet"));
  }
  MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  ShowAdvancedOptions();
}

void CSaveParamDlg::OnFolderFocus() {
  // The box opens holding the last folder: what the user types then replaces it instead of
  // joining it. A click that gave the focus places the caret where it fell afterwards.
  m_edit.SetSel(0, -1);
}

void CSaveParamDlg::OnBnClickedSelDir() {
  // The picker opens at the folder the box holds, and asks for the folder the files go to (the
  // scan's own picker asks for one to scan).
  CString folder;
  m_edit.GetWindowText(folder);
  if (BrowseForFolder(&folder, T(u"SelRecoverPath"))) m_edit.SetWindowText(folder);
}

bool CSaveParamDlg::ValidateSaveDir() {
  const CString refusal = SaveDirRefusal(m_folder, m_requiredBytes);
  if (refusal.IsEmpty()) return true;
  if (refusal == CString(u"SavePartSmall")) {
    // The user needs the figures to choose a drive that takes the files: the sizes of the files
    // (what the selection summary gives) and the space they take on a drive, with the room the
    // file system needs beside them (what is checked).
    ShowMessageBox(FormatCString(T(u"SavePartSmall").View(), FormatByteSize(m_requiredBytes),
                                 FormatByteSize(RequiredFreeBytes(m_requiredBytes)),
                                 FormatByteSize(GetDriveFreeBytes(m_folder))));
  } else {
    ShowMessageBox(T(refusal.GetString()));
  }
  return false;
}

void CSaveParamDlg::OnBnClickedOk() {
  UpdateData(TRUE);
  if (!ValidateSaveDir()) return;
  auto chosen = [this](UINT first, int& value) {
    for (int i = 0; i < 3; ++i) {
      if (IsDlgButtonChecked(m_hWnd, int(first) + i)) {
        value = i;
        return;
      }
    }
  };
  chosen(IDC_SAVEPARAM_EXISTS_FIRST, m_existsChoice);
  chosen(IDC_SAVEPARAM_ERROR_FIRST, m_errorChoice);
  SetRememberedRecoverFolder(m_folder);
  EndDialog(IDOK);
}

RecoverOptions CSaveParamDlg::Options() const {
  RecoverOptions o;
  o.folder = m_folder;
  o.existsChoice = uint32_t(m_existsChoice);
  o.errorChoice = uint32_t(m_errorChoice);
  return o;
}

bool RunSaveParamDlg(void* owner, uint32_t files, uint64_t bytes, RecoverOptions& options) {
  (void)files;  // the dialog weighs the bytes only
  CSaveParamDlg dlg(static_cast<CWnd*>(owner));
  dlg.m_requiredBytes = bytes;
  if (dlg.DoModal() != IDOK) return false;
  options = dlg.Options();
  return true;
}

void RegisterSaveParamTemplate() {
  DlgTemplate t;
  t.style = WS_POPUP | WS_SYSMENU | DS_MODALFRAME;
  t.cx = 318;
  t.cy = 120;
  t.title = u"Recover";
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
  const DWORD radio = WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON;
  t.items = {
      {int(IDC_SAVEPARAM_NOTE), WC_STATIC, WS_VISIBLE, 0, u"", 16, 34, 285, 8},
      {int(IDC_SAVEPARAM_FOLDER), WC_EDIT, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, u"", 16, 49, 224, 14},
      {int(IDC_SAVEPARAM_SELDIR), WC_BUTTON, button, 0, u"", 250, 46, 53, 19},
      {int(IDC_SAVEPARAM_WARNING), WC_STATIC, WS_VISIBLE, 0, u"", 16, 71,
       288, 8},
      {int(IDC_SAVEPARAM_ADVANCED), WC_BUTTON, button, 0, u"", 16, 90, 53, 19},
      {IDOK, WC_BUTTON, button | BS_DEFPUSHBUTTON, 0, u"", 189, 90, 53, 19},
      {IDCANCEL, WC_BUTTON, button, 0, u"", 251, 90, 53, 19},
      {int(IDC_SAVEPARAM_EXISTS_GROUP), WC_BUTTON, WS_VISIBLE | WS_GROUP | BS_GROUPBOX, 0, u"", 16, 123, 285, 37},
      {int(IDC_SAVEPARAM_EXISTS_FIRST), WC_BUTTON, radio | WS_GROUP, 0, u"", 24, 137, 66, 10},
      {int(IDC_SAVEPARAM_EXISTS_FIRST) + 1, WC_BUTTON, radio, 0, u"", 94, 137, 66, 10},
      {int(IDC_SAVEPARAM_EXISTS_FIRST) + 2, WC_BUTTON, radio, 0, u"", 164, 137, 66, 10},
      {int(IDC_SAVEPARAM_ERROR_GROUP), WC_BUTTON, WS_VISIBLE | WS_GROUP | BS_GROUPBOX, 0, u"", 16, 168, 283, 55},
      {int(IDC_SAVEPARAM_ERROR_FIRST), WC_BUTTON, radio | WS_GROUP, 0, u"", 26, 181, 200, 10},
      {int(IDC_SAVEPARAM_ERROR_FIRST) + 1, WC_BUTTON, radio, 0, u"", 26, 194, 200, 10},
      {int(IDC_SAVEPARAM_ERROR_FIRST) + 2, WC_BUTTON, radio, 0, u"", 26, 207, 200, 10},
  };
  RegisterDialogTemplate(IDD_SAVE_PARAM, t);
}

uint32_t AskFileExists(const CString& path) {
  const int slash = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
  const CString name = slash >= 0 ? path.Mid(slash + 1) : path;
  const CString folder = slash > 0 ? path.Left(slash) : CString();
  bool everyFile = false;
  // Asked from the job's worker: the question lies over the job's progress dialog, never under it.
  AfxThreadDialogOwner owner(JobQuestionOwner());
  const int answer = ShowChoiceBox(FormatCString(T(u"FileExistsAsk").View(), name, folder),
                                   {T(u"ExistsReplace"), T(u"ExistsKeepBoth"), T(u"ExistsSkipIt")},
                                   T(u"ExistsForEveryFile"), everyFile);
  const uint32_t choice = answer == 0 ? kExistsOverwrite : answer == 2 ? kExistsSkip : kExistsKeepBoth;
  return everyFile ? choice | kExistsForEveryFile : choice;
}

void InstallRecoveryDialogs() {
  RegisterSaveParamTemplate();
  InstallJobProgressDlg();
  CopyOutServices sv = GetCopyOutServices();
  sv.createProgressDlg = &CreateProgressDlg;
  sv.runProgressDlg = &RunProgressDlg;
  sv.saveParamDlg = &RunSaveParamDlg;
  sv.askFileExists = &AskFileExists;
  SetCopyOutServices(sv);
}
