// The folder picker and the file-open dialog: scripted answers (relative ones taken from the
// folder shown, refused ones ending the dialog instead of waiting), and the dialog driven by
// input like a user: going into a folder by a double click, making a new folder, OK. The
// folder picker's picture is picker_folder.png next to the test program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <cstring>

#include "platform/comobj.h"
#include "platform/fileio.h"
#include "platform/wnd/commctrl.h"
#include "platform/wnd/commdlg.h"
#include "platform/wnd/dialog.h"
#include "platform/wnd/shellapi.h"
#include "platform/wnd/tests/wnd_test_util.h"

#ifndef KESTREL_WND_SHOT_DIR
#define KESTREL_WND_SHOT_DIR "."
#endif

namespace {

// The file and folder dialogs are modal: the test posts msg to an owner window and drive(dlg)
// acts on the dialog that is open when it arrives.
HWND DrivePickerOn(UINT msg, int width, int height, std::function<void(HWND)> drive) {
  return MakeWindow(WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, 0,
                    [msg, drive = std::move(drive)](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
                      if (m != msg) return false;
                      HWND dlg = OpenPickerForTest();
                      EXPECT_NE(dlg, nullptr);
                      if (dlg) drive(dlg);
                      return true;
                    });
}

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWindowLayer();
    if (const char* h = std::getenv("HOME")) home_ = h;
    base_ = ::testing::TempDir() + "pickerhome_" + std::to_string(getpid());
    std::filesystem::remove_all(base_);
    for (const char* d : {"/Alpha/inner", "/beta", "/with space", "/.hidden"}) std::filesystem::create_directories(base_ + d);
    std::ofstream(base_ + "/beta/disk.img") << "image";
    std::ofstream(base_ + "/notes.txt") << "x";
    setenv("HOME", base_.c_str(), 1);
    ForgetFileDialogFolderForTest(true);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
    if (home_) setenv("HOME", home_->c_str(), 1);
    else unsetenv("HOME");
  }
  // The folder picker with one scripted answer (null: Cancel); the chosen path or nothing.
  std::optional<CString> PickFolder(const CString* answer, CString* displayName = nullptr) {
    PushPickerAnswerForTest(answer);
    char16_t name[MAX_PATH] = u"untouched";
    BROWSEINFOW bi{};
    bi.lpszTitle = u"Choose the folder to scan";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    bi.pszDisplayName = name;
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi);
    EXPECT_EQ(OpenPickerForTest(), nullptr);
    if (!item) return std::nullopt;
    char16_t path[MAX_PATH];
    EXPECT_TRUE(SHGetPathFromIDListW(item, path));
    CoTaskMemFree(item);
    if (displayName) *displayName = name;
    return CString(path);
  }
  CString Base(const std::string& rest = "") { return FromHostPath(base_ + rest); }

  std::optional<std::string> home_;
  std::string base_;
};

TEST_F(PickerTest, ScriptedFolderAnswers) {
  struct Case {
    const char16_t* answer;  // null: Cancel
    std::string chosen;      // empty: nothing chosen
    const char16_t* refusal;
  };
  // A folder whose path is longer than MAX_PATH characters (names are at most 255 bytes).
  const std::string deep = "/" + std::string(200, 'n') + "/" + std::string(200, 'm');
  const CString tooLong = Base(deep);
  std::filesystem::create_directories(base_ + deep);
  const Case cases[] = {
      {u"Alpha", "/Alpha", nullptr},  // relative to the home folder, where it starts
      {u"beta/../with space/", "/with space", nullptr},
      {u"./Alpha//inner", "/Alpha/inner", nullptr},
      {nullptr, "", nullptr},
      {u"missing", "", u"The folder does not exist."},
      {u"notes.txt", "", u"The folder does not exist."},
      {u"", "", u"Type or choose a folder."},
      {tooLong.GetString(), "", u"The path is too long."},
  };
  for (const Case& c : cases) {
    const CString answer = c.answer ? CString(c.answer) : CString();
    CString name;
    const std::optional<CString> got = PickFolder(c.answer ? &answer : nullptr, &name);
    const std::string label = c.answer ? CString(c.answer).ToUtf8() : "(cancel)";
    if (c.chosen.empty()) {
      EXPECT_FALSE(got) << label;
    } else {
      ASSERT_TRUE(got) << label;
      EXPECT_EQ(*got, Base(c.chosen)) << label;
      EXPECT_EQ(name, FromHostPath(c.chosen.substr(c.chosen.rfind('/') + 1))) << label;
    }
    if (c.refusal) {
      EXPECT_EQ(LastPickerRefusalForTest(), CString(c.refusal)) << label;
    }
  }
  const CString absolute = Base("/beta");
  EXPECT_EQ(PickFolder(&absolute).value_or(u""), absolute);
  EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, nullptr));
}

TEST_F(PickerTest, ScriptedFileAnswers) {
  auto open = [&](const CString* answer, DWORD flags, DWORD maxFile, OPENFILENAMEW* out) {
    PushPickerAnswerForTest(answer);
    static char16_t file[MAX_PATH];
    static char16_t title[MAX_PATH];
    file[0] = title[0] = 0;
    *out = OPENFILENAMEW{};
    out->lStructSize = sizeof(OPENFILENAMEW);
    out->lpstrFile = file;
    out->nMaxFile = maxFile;
    out->lpstrFileTitle = title;
    out->nMaxFileTitle = MAX_PATH;
    const CString dir = Base("/beta");
    out->lpstrInitialDir = dir.GetString();
    out->Flags = flags;
    return GetOpenFileNameW(out);
  };
  OPENFILENAMEW ofn{};
  const CString rel = u"disk.img";
  ASSERT_TRUE(open(&rel, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, MAX_PATH, &ofn));
  const CString chosen(ofn.lpstrFile);
  EXPECT_EQ(chosen, Base("/beta/disk.img"));
  EXPECT_EQ(chosen.Mid(ofn.nFileOffset), CString(u"disk.img"));
  EXPECT_EQ(chosen.Mid(ofn.nFileExtension), CString(u"img"));
  EXPECT_EQ(CString(ofn.lpstrFileTitle), CString(u"disk.img"));
  // A file that is not there is the caller's to refuse, unless it must exist; its folder must.
  const CString missing = u"../Alpha/new.img";
  ASSERT_TRUE(open(&missing, OFN_HIDEREADONLY, MAX_PATH, &ofn));
  EXPECT_EQ(CString(ofn.lpstrFile), Base("/Alpha/new.img"));
  EXPECT_FALSE(open(&missing, OFN_FILEMUSTEXIST, MAX_PATH, &ofn));
  EXPECT_EQ(LastPickerRefusalForTest(), CString(u"The file does not exist."));
  const CString noFolder = u"nowhere/x.img";
  EXPECT_FALSE(open(&noFolder, 0, MAX_PATH, &ofn));
  EXPECT_EQ(LastPickerRefusalForTest(), CString(u"The folder does not exist."));
  EXPECT_FALSE(open(&rel, 0, 8, &ofn));  // the caller's buffer is too small for the path
  EXPECT_EQ(LastPickerRefusalForTest(), CString(u"The path is too long."));
  // A file to write: it need not exist, and a name without extension gets the default one.
  auto save = [&](const CString* answer, const char16_t* start, OPENFILENAMEW* out) {
    PushPickerAnswerForTest(answer);
    static char16_t file[MAX_PATH];
    file[0] = 0;
    for (int i = 0; start && start[i] && i < MAX_PATH - 1; ++i) file[i] = start[i], file[i + 1] = 0;
    *out = OPENFILENAMEW{};
    out->lStructSize = sizeof(OPENFILENAMEW);
    out->lpstrFile = file;
    out->nMaxFile = MAX_PATH;
    out->lpstrDefExt = u"QZD";
    out->Flags = OFN_FILEMUSTEXIST;  // not for a file to write
    return GetSaveFileNameW(out);
  };
  // It opens in the folder of the file chosen last.
  const CString card = u"card", cardImg = u"card.img";
  ASSERT_TRUE(save(&card, nullptr, &ofn));
  EXPECT_EQ(CString(ofn.lpstrFile), Base("/Alpha/card.QZD"));
  ASSERT_TRUE(save(&cardImg, nullptr, &ofn));
  EXPECT_EQ(CString(ofn.lpstrFile), Base("/Alpha/card.img"));
  // A starting path: its folder is the one shown, relative answers are taken from it.
  const CString startPath = Base("/beta/old.QZD");
  ASSERT_TRUE(save(&card, startPath.GetString(), &ofn));
  EXPECT_EQ(CString(ofn.lpstrFile), Base("/beta/card.QZD"));
  // A folder's name goes into the folder; with no second answer the dialog ends cancelled.
  const CString folder = u"..";
  EXPECT_FALSE(open(&folder, 0, MAX_PATH, &ofn));
  EXPECT_FALSE(open(nullptr, 0, MAX_PATH, &ofn));
  EXPECT_FALSE(GetOpenFileNameW(nullptr));
}

// The tree's children of an item, by their text.
std::vector<CString> TreeChildren(HWND tree, HTREEITEM parent) {
  std::vector<CString> out;
  for (auto c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(parent))); c;
       c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(c)))) {
    char16_t text[128] = {};
    TVITEMW it{};
    it.mask = TVIF_TEXT | TVIF_HANDLE;
    it.hItem = c;
    it.pszText = text;
    it.cchTextMax = 128;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    out.emplace_back(text);
  }
  return out;
}

HTREEITEM TreeChild(HWND tree, HTREEITEM parent, int index) {
  auto c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(parent)));
  for (int i = 0; c && i < index; ++i) c = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, LPARAM(c)));
  return c;
}

TEST_F(PickerTest, AUserChoosesAFolderInTheTreeMakesANewOneAndTakesIt) {
  constexpr UINT kDrive = WM_APP + 7;
  static std::string s_shot, s_base;
  s_shot = std::string(KESTREL_WND_SHOT_DIR) + "/picker_folder.png";
  s_base = base_;
  HWND owner = DrivePickerOn(kDrive, 800, 600, [](HWND dlg) {
    HWND tree = GetDlgItem(dlg, 102);
    // It starts at the home folder, selected, with its branch open: folders only, sorted without
    // case, hidden ones left out.
    auto home = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    EXPECT_NE(home, nullptr);
    EXPECT_EQ(GetWindowTextString(GetDlgItem(dlg, 104)), FromHostPath(s_base));
    EXPECT_EQ(TreeChildren(tree, home), (std::vector<CString>{u"Alpha", u"beta", u"with space"}));
    // A click on "Alpha" chooses it.
    HTREEITEM alpha = TreeChild(tree, home, 0);
    RECT r{};
    std::memcpy(&r, &alpha, sizeof(alpha));
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)));
    Click(tree, r.left + 3, (r.top + r.bottom) / 2);
    Pump();
    EXPECT_EQ(GetWindowTextString(GetDlgItem(dlg, 104)), FromHostPath(s_base + "/Alpha"));
    UpdateWindow(dlg);
    SaveWindowPng(dlg, s_shot);
    // Make New Folder puts it under "Alpha", selected; OK takes it.
    RECT b{};
    GetClientRect(GetDlgItem(dlg, 106), &b);
    Click(GetDlgItem(dlg, 106), b.right / 2, b.bottom / 2);
    Pump();
    EXPECT_EQ(TreeChildren(tree, alpha), (std::vector<CString>{u"inner", u"New Folder"}));
    RECT ok{};
    GetClientRect(GetDlgItem(dlg, IDOK), &ok);
    Click(GetDlgItem(dlg, IDOK), ok.right / 2, ok.bottom / 2);
  });
  PostMessageW(owner, kDrive, 0, 0);
  BROWSEINFOW bi{};
  bi.hwndOwner = owner;
  bi.lpszTitle = u"Choose the folder to save the recovered files in";
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&bi);
  ASSERT_NE(item, nullptr);
  char16_t path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListW(item, path));
  CoTaskMemFree(item);
  EXPECT_EQ(CString(path), Base("/Alpha/New Folder"));
  EXPECT_TRUE(std::filesystem::is_directory(base_ + "/Alpha/New Folder"));
  EXPECT_TRUE(IsWindowEnabled(owner));
  DestroyWindow(owner);
}

// A save dialog shows its starting name, and OK takes it with the default extension.
TEST_F(PickerTest, TheSaveDialogStartsWithItsName) {
  constexpr UINT kDrive = WM_APP + 9;
  HWND owner = DrivePickerOn(kDrive, 800, 600, [](HWND dlg) {
    EXPECT_EQ(GetWindowTextString(dlg), CString(u"Save As"));
    EXPECT_EQ(GetWindowTextString(GetDlgItem(dlg, 104)), CString(u"disk-2"));
    SendMessageW(dlg, WM_COMMAND, IDOK, 0);
  });
  PostMessageW(owner, kDrive, 0, 0);
  char16_t file[MAX_PATH] = u"disk-2";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrDefExt = u".QZD";
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(CString(file), Base("/disk-2.QZD"));
  EXPECT_FALSE(std::filesystem::exists(base_ + "/disk-2.QZD"));  // choosing writes nothing
  DestroyWindow(owner);
}

// The file dialog lists one folder at a time: a double click on a folder goes into it.
TEST_F(PickerTest, TheFileDialogGoesIntoAFolderByADoubleClick) {
  constexpr UINT kDrive = WM_APP + 8;
  HWND owner = DrivePickerOn(kDrive, 800, 600, [](HWND dlg) {
    HWND list = GetDlgItem(dlg, 102);
    // "..", the folders, then the file.
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 5);
    RECT r{LVIR_LABEL, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));  // "beta/"
    const POINT p = At(list, r.left + 5, (r.top + r.bottom) / 2);
    InjectMouseMove(p.x, p.y);
    for (int i = 0; i < 2; ++i) {
      InjectMouseButton(0, true, p.x, p.y);
      InjectMouseButton(0, false, p.x, p.y);
    }
    Pump();
    EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);  // "..", "disk.img"
    // A click on the file names it; OK takes it.
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    r.left = LVIR_LABEL;
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    Click(list, r.left + 5, (r.top + r.bottom) / 2);
    Pump();
    EXPECT_EQ(GetWindowTextString(GetDlgItem(dlg, 104)), CString(u"disk.img"));
    SendMessageW(dlg, WM_COMMAND, IDOK, 0);
  });
  PostMessageW(owner, kDrive, 0, 0);
  char16_t file[MAX_PATH] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = OFN_HIDEREADONLY;
  ASSERT_TRUE(GetOpenFileNameW(&ofn));  // it starts in the home folder
  EXPECT_EQ(CString(file), Base("/beta/disk.img"));
  DestroyWindow(owner);
}

// The file dialog opens in the folder of the file chosen last (in this run, else in an earlier
// one) and lists each file's size and modification time; picker_file.png shows it.
TEST_F(PickerTest, TheFileDialogOpensWhereTheLastFileWasChosenAndShowsSizesAndDates) {
  std::ofstream(base_ + "/beta/one.bin") << "1";
  std::ofstream(base_ + "/beta/empty.bin");
  std::ofstream(base_ + "/beta/half.bin") << std::string(1536, 'h');
  std::filesystem::resize_file(base_ + "/beta/disk.img", 5);
  {
    std::ofstream big(base_ + "/beta/big.img");
  }
  std::filesystem::resize_file(base_ + "/beta/big.img", 64ull << 30);  // sparse
  const time_t stamp = 1709647620;                                    // 2024-03-05 14:07 UTC
  const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (base_ + "/beta/disk.img").c_str(), times, 0), 0);
  char want[32];
  struct tm lt{};
  localtime_r(&stamp, &lt);
  strftime(want, sizeof want, "%Y-%m-%d %H:%M", &lt);
  static std::string s_want, s_shot;
  s_want = want;
  s_shot = std::string(KESTREL_WND_SHOT_DIR) + "/picker_file.png";

  auto open = [](HWND owner, const CString* answer) {
    PushPickerAnswerForTest(answer);
    static char16_t file[MAX_PATH];
    file[0] = 0;
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST;
    return GetOpenFileNameW(&ofn) ? CString(file) : CString();
  };
  // A first choice from the home folder, where a dialog starts with nothing to remember.
  const CString first = u"beta/disk.img";
  ASSERT_EQ(open(nullptr, &first), Base("/beta/disk.img"));

  constexpr UINT kDrive = WM_APP + 10;
  static int s_checked;
  s_checked = 0;
  HWND owner = DrivePickerOn(kDrive, 900, 700, [](HWND dlg) {
    HWND list = GetDlgItem(dlg, 102);
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    EXPECT_TRUE(header && IsWindowVisible(header)) << "the columns are titled";
    // The rows by name: the size and date columns.
    std::map<CString, std::pair<CString, CString>> rows;
    std::map<CString, int> at;
    const int n = int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      CString cells[3];
      for (int c = 0; c < 3; ++c) {
        char16_t text[128] = {};
        LVITEMW it{};
        it.iSubItem = c;
        it.pszText = text;
        it.cchTextMax = 128;
        SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(i), reinterpret_cast<LPARAM>(&it));
        cells[c] = text;
      }
      rows[cells[0]] = {cells[1], cells[2]};
      at[cells[0]] = i;
    }
    EXPECT_EQ(rows[u"disk.img"], std::make_pair(CString(u"5 B"), FromHostPath(s_want)));
    EXPECT_EQ(rows[u"one.bin"].first, CString(u"1 B"));
    EXPECT_EQ(rows[u"empty.bin"].first, CString(u"0 B")) << "the style of the other sizes";
    EXPECT_EQ(rows[u"half.bin"].first, CString(u"1.5 KB"));
    EXPECT_EQ(rows[u"big.img"].first, CString(u"64 GB"));
    EXPECT_EQ(rows[u".."].first, CString()) << "a folder has no size";
    EXPECT_EQ(rows[u"big.img"].second.GetLength(), 16) << "every file has its date";
    UpdateWindow(dlg);
    SaveWindowPng(dlg, s_shot);
    // The size is drawn at the right of its column: ink in the right part of big.img's cell, none
    // in the left part.
    RECT cell{LVIR_BOUNDS, 1, 0, 0};  // the code, then the column
    EXPECT_TRUE(SendMessageW(list, LVM_GETSUBITEMRECT, WPARAM(at[u"big.img"]), reinterpret_cast<LPARAM>(&cell)));
    auto ink = [&](int x0, int x1) {
      int dark = 0;
      for (int y = cell.top + 1; y < cell.bottom - 1; ++y)
        for (int x = x0; x < x1; ++x) {
          const COLORREF c = GetWindowPixel(list, x, y);
          dark += GetRValue(c) < 110 && GetGValue(c) < 110 && GetBValue(c) < 110;
        }
      return dark;
    };
    const int w = cell.right - cell.left;
    EXPECT_GT(ink(cell.left + w / 2, cell.right), 10);
    EXPECT_EQ(ink(cell.left + 2, cell.left + w / 4), 0);
    s_checked = 1;
    SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  });
  // It opens where the last file was chosen.
  PostMessageW(owner, kDrive, 0, 0);
  EXPECT_EQ(open(owner, nullptr), CString()) << "cancelled";
  EXPECT_EQ(s_checked, 1);
  DestroyWindow(owner);
  // A relative answer is taken from that folder, in this run and, kept in the user's state
  // folder, in the next one; a folder that is gone is no start.
  const CString relative = u"one.bin";
  EXPECT_EQ(open(nullptr, &relative), Base("/beta/one.bin"));
  ForgetFileDialogFolderForTest(false);
  EXPECT_EQ(open(nullptr, &relative), Base("/beta/one.bin")) << "a new run starts where the last one chose";
  std::filesystem::remove_all(base_ + "/beta");
  ForgetFileDialogFolderForTest(false);
  const CString notes = u"notes.txt";
  EXPECT_EQ(open(nullptr, &notes), Base("/notes.txt"));
}

}  // namespace
