// The recovery options dialog: the folder checks in their order (the source volume, disk or
// image included), the policies it returns, the advanced part, refusals keeping it open, the
// folder picker and the folder remembered from one recovery to the next.
#include <unistd.h>

#include <algorithm>

#include "core/volumecontext.h"
#include "platform/fileio.h"
#include "platform/storage.h"
#include "platform/wnd/backend.h"
#include "platform/wnd/commdlg.h"
#include "results/recoverdlg.h"
#include "results/tests/recovery_test_util.h"
#include "dialogs/tests/visible_texts.h"

namespace recovery_test {
namespace {

namespace fs = std::filesystem;

// Devices as on the machine; the free space of every folder is what the test says.
class SpaceBackend : public StorageBackend {
 public:
  std::shared_ptr<StorageDevice> Open(const CString& path, DWORD* err) override {
    return LinuxStorageBackend().Open(path, err);
  }
  bool VolumeSpace(const CString&, uint64_t* freeBytes, uint64_t* totalBytes) override {
    *freeBytes = free;
    *totalBytes = free * 2;
    return free != 0;
  }
  uint64_t free = 0;
};

CString Host(const fs::path& p) { return CString(FromHostPath(p.string())); }

class RecoverOptionsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    RegisterSaveParamTemplate();
    char tmpl[] = "/tmp/kestrel-recoverdlg-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "dout");
    std::ofstream(root_ / "disk.img") << std::string(4096, 'x');
    SetStorageBackend(&space_);
    SetScanTarget(VolumeContext());
    SetRememberedRecoverFolder(CString());
  }
  void TearDown() override {
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_.reset();
    SetStorageBackend(nullptr);
    SetScanTarget(VolumeContext());
    SetRememberedRecoverFolder(CString());
    fs::remove_all(root_);
    DialogTest::TearDown();
  }
  CSaveParamDlg& Open(uint64_t required = 0) {
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_ = std::make_unique<CSaveParamDlg>(&main_);
    dlg_->m_requiredBytes = required;
    EXPECT_TRUE(dlg_->Create(IDD_SAVE_PARAM, &main_));
    dlg_->ShowWindow(SW_SHOW);
    PumpAll();
    return *dlg_;
  }
  void Click(UINT id) {
    dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(::GetDlgItem(dlg_->m_hWnd, int(id))));
    PumpAll();
  }
  void ClickRadio(UINT id) {
    HWND b = ::GetDlgItem(dlg_->m_hWnd, int(id));
    ASSERT_NE(b, nullptr);
    SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    PumpAll();
  }
  void Type(const CString& folder) { dlg_->m_edit.SetWindowText(folder); }
  static CString Text(const CWnd& w) {
    CString t;
    w.GetWindowText(t);
    return t;
  }
  bool Checked(UINT id) const { return IsDlgButtonChecked(dlg_->m_hWnd, int(id)) != 0; }
  bool Ended() const { return IsDialogEnded(dlg_->m_hWnd); }
  int Height() const {
    RECT r{};
    dlg_->GetWindowRect(&r);
    return r.bottom - r.top;
  }
  // The height of the window's shape (its region), 0 without one.
  int RegionHeight() const {
    std::vector<RECT> rects;
    if (!GetWindowRegionRects(dlg_->m_hWnd, &rects) || rects.empty()) return 0;
    LONG top = rects[0].top, bottom = rects[0].bottom;
    for (const RECT& r : rects) top = std::min(top, r.top), bottom = std::max(bottom, r.bottom);
    return int(bottom - top);
  }

  fs::path root_;
  SpaceBackend space_;
  std::unique_ptr<CSaveParamDlg> dlg_;
};

// The English edition: the dialog with its advanced options shown holds only English texts,
// each caption fits its control, and the folder picker asks for the folder to recover into.
TEST_F(RecoverOptionsTest, EnglishEditionShowsEnglishCaptionsThatFit) {
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-LocalName: Kestrel\r\nDefault-ShowSaveSet: 1\r\n",
                      ProgramEnglishTexts());
  CSaveParamDlg& dlg = Open();
  CString caption;
  dlg.m_btnAdvanced.GetWindowText(caption);
  EXPECT_EQ(caption, CString(u"Advanced"));
  dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_SAVEPARAM_ADVANCED, BN_CLICKED), 0);
  PumpAll();
  std::string cjk, cut;
  visible_texts::CollectCjk(dlg.m_hWnd, cjk);
  visible_texts::CollectCutCaptions(dlg.m_hWnd, dlg.m_hWnd, cut);
  EXPECT_EQ(cjk, "");
  EXPECT_EQ(cut, "");
  for (int id = int(IDC_SAVEPARAM_EXISTS_FIRST); id <= int(IDC_SAVEPARAM_ERROR_FIRST) + 2; ++id) {
    dlg.GetDlgItem(id)->GetWindowText(caption);
    EXPECT_FALSE(caption.IsEmpty()) << id;
  }
  EXPECT_NE(GetLangStr(u"SelRecoverPath"), GetLangStr(u"SelPath"));
  EXPECT_TRUE(SaveWindowPng(dlg.m_hWnd, ShotPath("english_recover_options.png")));
}

TEST_F(RecoverOptionsTest, FolderChecksInTheirOrder) {
  // A relative folder whose first letter names a drive, for the lettered-volume test.
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  const CString imageTarget = Host(root_ / "disk.img");
  const struct {
    const char* what;
    const char16_t* volumePath;  // the scan target's volume path
    bool imageSource;            // the scan target is the image file disk.img
    CString folder;
    uint64_t required, free;
    const char16_t* want;
  } cases[] = {
      {"empty", u"\\\\.\\D:", true, u"", 1ull << 40, 1, u"NeedSaveDir"},
      {"missing", u"\\\\.\\D:", true, Host(root_ / "missing"), 1ull << 40, 1, u"SaveDirErr"},
      {"too long for the job", nullptr, false, Host(root_ / std::string(300, 'a')), 0, 0, u"SaveDirErr"},
      // Letters compare upper-cased; another letter is another volume.
      {"on drive D", u"\\\\.\\D:", false, u"dout", 1ull << 40, 1, u"SaveDirInRecoverPart"},
      {"not on drive E", u"\\\\.\\E:", false, u"dout", 0, 0, u""},
      {"short volume path", u"\\\\.\\", false, u"dout", 0, 0, u""},
      // A host device path as the volume path names no letter; nor does a lettered path
      // whose "letter" is not one.
      {"host volume path", u"/dev/sdb1", false, Host(root_ / "out"), 0, 0, u""},
      {"no letter", u"\\\\.\\/:", false, Host(root_ / "out"), 0, 0, u""},
      // A whole disk or an image has no letter: where the folder lies decides.
      {"the image itself", nullptr, true, imageTarget, 1ull << 40, 1, u"SaveDirInRecoverPart"},
      {"beside the image", nullptr, true, Host(root_ / "out"), 0, 0, u""},
      // Free space: below (required / 100) * 103 fails; unknown (0) passes.
      {"too small", nullptr, false, Host(root_ / "out"), 10000, 10299, u"SavePartSmall"},
      {"just enough", nullptr, false, Host(root_ / "out"), 10000, 10300, u""},
      {"space unknown", nullptr, false, Host(root_ / "out"), 1ull << 40, 0, u""},
      {"under 100 bytes", nullptr, false, Host(root_ / "out"), 99, 1, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeContext t;
    if (c.volumePath) t.volumePath = c.volumePath;
    if (c.imageSource) {
      t.devicePath = imageTarget;
      t.sourcePath = imageTarget;
      t.targetKind = kTargetImage;
      t.diskNumber = kImageDiskNumber;
    }
    SetScanTarget(t);
    space_.free = c.free;
    EXPECT_EQ(SaveDirRefusal(c.folder, c.required), CString(c.want));
  }
  fs::current_path(cwd);
}

TEST_F(RecoverOptionsTest, OpensWithTheRememberedFolderAndReturnsEveryPolicy) {
  SetRememberedRecoverFolder(Host(root_ / "out"));
  Open();
  // The title says what the dialog asks for, not a preparation step.
  EXPECT_EQ(dlg_->m_title, GetLangStr(u"RecoverToFolder"));
  EXPECT_FALSE(dlg_->m_title.IsEmpty());
  EXPECT_NE(dlg_->m_title, GetLangStr(u"PrepairRecoverFile"));
  CString text;
  dlg_->m_edit.GetWindowText(text);
  EXPECT_EQ(text, Host(root_ / "out"));
  EXPECT_EQ(dlg_->m_note.m_text, CString(u"Choose the folder to recover the files into:"));
  EXPECT_EQ(Text(dlg_->m_btnSelDir), CString(u"Browse..."));
  // Both policies start at 1; the advanced button is hidden in this edition.
  EXPECT_TRUE(Checked(IDC_SAVEPARAM_EXISTS_FIRST + 1));
  EXPECT_TRUE(Checked(IDC_SAVEPARAM_ERROR_FIRST + 1));
  EXPECT_FALSE(dlg_->m_btnAdvanced.IsWindowVisible());
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, ShotPath("recover_options.png")));
  Click(IDOK);
  ASSERT_TRUE(Ended());
  RecoverOptions o = dlg_->Options();
  EXPECT_EQ(o.folder, Host(root_ / "out"));
  EXPECT_EQ(o.existsChoice, uint32_t(kExistsOverwrite));
  EXPECT_EQ(o.errorChoice, uint32_t(kErrorKeepPart));

  // Every pair of choices comes back as picked.
  for (uint32_t exists = 0; exists < 3; ++exists) {
    for (uint32_t error = 0; error < 3; ++error) {
      SCOPED_TRACE(testing::Message() << exists << "/" << error);
      Open();
      // Opened to the policies as the advanced button does, without its advice.
      dlg_->m_advancedShown = 1;
      dlg_->ShowAdvancedOptions();
      ClickRadio(IDC_SAVEPARAM_EXISTS_FIRST + exists);
      ClickRadio(IDC_SAVEPARAM_ERROR_FIRST + error);
      // One choice per group.
      for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Checked(IDC_SAVEPARAM_EXISTS_FIRST + i), i == exists);
        EXPECT_EQ(Checked(IDC_SAVEPARAM_ERROR_FIRST + i), i == error);
      }
      Click(IDOK);
      ASSERT_TRUE(Ended());
      o = dlg_->Options();
      EXPECT_EQ(o.existsChoice, exists);
      EXPECT_EQ(o.errorChoice, error);
    }
  }
}

// The box opens holding the remembered folder with the focus: typed keys replace the folder
// (they used to go before it, "NEW/OLD"). Each time the box takes the focus its text is
// selected; a click in it places the caret where it falls.
TEST_F(RecoverOptionsTest, TypingReplacesTheRememberedFolder) {
  SetRememberedRecoverFolder(Host(root_ / "out"));
  Open();
  ASSERT_EQ(::GetFocus(), dlg_->m_edit.m_hWnd);
  const auto selection = [this] {
    int a = -1, b = -1;
    dlg_->m_edit.GetSel(a, b);
    return std::pair<int, int>(a, b);
  };
  const int length = Host(root_ / "out").GetLength();
  EXPECT_EQ(selection(), std::make_pair(0, length));
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, ShotPath("recover_options_folder_selected.png")));
  InjectText(Host(root_ / "dout"));
  PumpAll();
  EXPECT_EQ(Text(dlg_->m_edit), Host(root_ / "dout"));

  dlg_->m_btnOk.SetFocus();
  dlg_->m_edit.SetFocus();
  EXPECT_EQ(selection(), std::make_pair(0, Host(root_ / "dout").GetLength()));
  dlg_->m_btnOk.SetFocus();
  dlg_->m_edit.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 5));
  dlg_->m_edit.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(2, 5));
  EXPECT_EQ(::GetFocus(), dlg_->m_edit.m_hWnd);
  EXPECT_EQ(selection().first, selection().second);
  Click(IDOK);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(dlg_->Options().folder, Host(root_ / "dout"));
}

TEST_F(RecoverOptionsTest, RefusalsKeepItOpenAndOnlyOkRemembersTheFolder) {
  Open(1000);
  Type(u"");
  Click(IDOK);
  EXPECT_FALSE(Ended());
  Type(Host(root_ / "missing"));
  Click(IDOK);
  EXPECT_FALSE(Ended());
  EXPECT_EQ(TheBoxes().Take(), (std::vector<CString>{u"Please choose a folder to recover the files into.",
                                                      u"The folder does not exist. Please choose another folder."}));
  EXPECT_EQ(GetRememberedRecoverFolder(), CString());
  Type(Host(root_ / "out"));
  Click(IDOK);
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(TheBoxes().Take().empty());
  EXPECT_EQ(GetRememberedRecoverFolder(), Host(root_ / "out"));

  // The next dialog offers it; Cancel keeps it as it was.
  Open();
  Type(Host(root_ / "dout"));
  Click(IDCANCEL);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(GetRememberedRecoverFolder(), Host(root_ / "out"));
}

TEST_F(RecoverOptionsTest, ThePickerFillsTheFolder) {
  Open();
  const CString chosen = Host(root_ / "dout");
  PushPickerAnswerForTest(&chosen);
  Click(IDC_SAVEPARAM_SELDIR);
  CString text;
  dlg_->m_edit.GetWindowText(text);
  EXPECT_EQ(text, chosen);
  // Cancelled: the text stays.
  PushPickerAnswerForTest(nullptr);
  Click(IDC_SAVEPARAM_SELDIR);
  dlg_->m_edit.GetWindowText(text);
  EXPECT_EQ(text, chosen);
}

// The picker opens at the folder the box holds (a relative answer is taken from there); a box
// that names no folder leaves it at the home folder.
TEST_F(RecoverOptionsTest, ThePickerOpensAtTheFolderTheBoxHolds) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const struct {
    CString box;
    CString opensAt;
  } cases[] = {
      {Host(root_ / "dout"), Host(root_ / "dout")},
      {Host(root_ / "dout") + u"/", Host(root_ / "dout")},
      {Host(root_ / "missing"), Host(fs::weakly_canonical(home))},
      {u"", Host(fs::weakly_canonical(home))},
  };
  Open();
  const CString here = u".";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box.ToUtf8());
    Type(c.box);
    PushPickerAnswerForTest(&here);
    Click(IDC_SAVEPARAM_SELDIR);
    EXPECT_EQ(Text(dlg_->m_edit), c.opensAt);
  }
}

// Too little room: the refusal gives the files' sizes (as the selection summary does), the space
// they take on a drive (what is checked) and the space there is, each named.
TEST_F(RecoverOptionsTest, TooLittleSpaceSaysWhatIsNeededAndWhatIsFree) {
  space_.free = 300u << 20;
  Open(1ull << 30);
  Type(Host(root_ / "out"));
  Click(IDOK);
  EXPECT_FALSE(Ended());
  EXPECT_EQ(TheBoxes().Take(),
            (std::vector<CString>{u"The recovered files (1.00 GB in file sizes) take 1.03 GB of space on a drive, but "
                                  u"the drive of this folder has only 300.00 MB free. Please choose a folder on a "
                                  u"larger drive."}));
}

class RecoverOptionsAdvanced : public RecoverOptionsTest {
 protected:
  CString EditionValues() const override { return u"Default-ShowSaveSet: 1\r\n"; }
};

TEST_F(RecoverOptionsAdvanced, TheAdvancedPartOpensAndClosesWithItsMessageEachTime) {
  Open();
  ASSERT_TRUE(dlg_->m_btnAdvanced.IsWindowVisible());
  const int collapsed = Height();
  const CString advice = u"These settings are for experienced users; most recoveries need no change here.";
  for (int round = 0; round < 2; ++round) {
    Click(IDC_SAVEPARAM_ADVANCED);
    EXPECT_EQ(Height(), collapsed + kSaveParamAdvancedHeight);
    // The window's shape grows with it: a shape of the old size would cut the options off.
    EXPECT_EQ(RegionHeight(), collapsed + kSaveParamAdvancedHeight);
    EXPECT_EQ(Text(dlg_->m_btnAdvanced), CString(u"Basic"));
    EXPECT_EQ(TheBoxes().Take(), std::vector<CString>{advice});
    if (round == 0) {
      PumpAll();
      EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, ShotPath("recover_options_advanced.png")));
    }
    Click(IDC_SAVEPARAM_ADVANCED);
    EXPECT_EQ(Height(), collapsed);
    EXPECT_EQ(RegionHeight(), collapsed);
    EXPECT_EQ(Text(dlg_->m_btnAdvanced), CString(u"Advanced"));
    EXPECT_TRUE(TheBoxes().Take().empty());
  }
}

// The policies lie below the closed dialog's edge: the tab order reaches them only while the
// dialog is opened to show them.
TEST_F(RecoverOptionsAdvanced, TabReachesThePoliciesOnlyWhileTheyShow) {
  Open();
  const auto tabStops = [this] {
    std::vector<int> ids;
    const HWND start = ::GetNextDlgTabItem(dlg_->m_hWnd, nullptr, FALSE);
    for (HWND c = start; c && ids.size() < 40;) {
      ids.push_back(::GetDlgCtrlID(c));
      c = ::GetNextDlgTabItem(dlg_->m_hWnd, c, FALSE);
      if (c == start) break;
    }
    return ids;
  };
  const auto reachesPolicy = [](const std::vector<int>& ids) {
    for (int id : ids) {
      if (id >= int(IDC_SAVEPARAM_EXISTS_FIRST) && id <= int(IDC_SAVEPARAM_ERROR_FIRST) + 2) return true;
    }
    return false;
  };
  std::vector<int> closed = tabStops();
  EXPECT_FALSE(reachesPolicy(closed));
  EXPECT_NE(std::find(closed.begin(), closed.end(), int(IDC_SAVEPARAM_ADVANCED)), closed.end());
  Click(IDC_SAVEPARAM_ADVANCED);
  TheBoxes().Take();
  std::vector<int> open = tabStops();
  for (int id = int(IDC_SAVEPARAM_EXISTS_FIRST); id <= int(IDC_SAVEPARAM_ERROR_FIRST) + 2; ++id) {
    EXPECT_NE(std::find(open.begin(), open.end(), id), open.end()) << id;
  }
  Click(IDC_SAVEPARAM_ADVANCED);
  EXPECT_FALSE(reachesPolicy(tabStops()));
  // A choice made while they were shown is still returned after they are hidden.
  Click(IDC_SAVEPARAM_ADVANCED);
  TheBoxes().Take();
  ClickRadio(IDC_SAVEPARAM_ERROR_FIRST + 2);
  Click(IDC_SAVEPARAM_ADVANCED);
  Type(Host(root_ / "out"));
  Click(IDOK);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(dlg_->Options().errorChoice, uint32_t(kErrorWriteZeros));
}

}  // namespace
}  // namespace recovery_test
