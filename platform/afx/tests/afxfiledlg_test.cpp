// The class library's file dialog: the chosen path and its parts, or IDCANCEL; and the window
// it is modal to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/afx/afxfiledlg.h"
#include "platform/fileio.h"
#include "platform/wnd/wnd.h"

namespace {

TEST(FileDialog, AChosenFileAndACancel) {
  const std::string dir = ::testing::TempDir() + "afx_file_dialog_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/card.IMG") << "image";
  const CString answer = FromHostPath(dir + "/card.IMG");
  PushPickerAnswerForTest(&answer);
  CFileDialog open(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr, nullptr);
  ASSERT_EQ(open.DoModal(), IDOK);
  EXPECT_EQ(open.GetPathName(), answer);
  EXPECT_EQ(open.GetFileName(), CString(u"card.IMG"));
  EXPECT_EQ(open.GetFileExt(), CString(u"IMG"));
  // A save dialog: a new file, named with the default extension.
  const CString newName = FromHostPath(dir + "/new");
  PushPickerAnswerForTest(&newName);
  CFileDialog save(FALSE, u"QZD", u"start", OFN_HIDEREADONLY, u"Images(*.QZD)|*.QZD||");
  ASSERT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(save.GetPathName(), FromHostPath(dir + "/new.QZD"));
  EXPECT_EQ(save.GetFileExt(), CString(u"QZD"));
  PushPickerAnswerForTest(nullptr);
  CFileDialog cancelled(TRUE);
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  EXPECT_TRUE(cancelled.GetPathName().IsEmpty());
}

// Opened without a parent, the dialog belongs to the window the user has in front: the main
// window (or the dialog over it), or a window of the program's own outside its family (the
// preview). That window is disabled while the dialog is up, and the dialog lies above it.
TEST(FileDialog, IsModalToTheWindowInFront) {
  CWinApp app;
  CWnd main, preview;
  ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, RECT{0, 0, 600, 400}, nullptr, 0));
  ASSERT_TRUE(preview.CreateEx(0, nullptr, u"Preview", WS_POPUP | WS_VISIBLE, RECT{300, 100, 700, 500}, nullptr, 0));
  app.m_pMainWnd = &main;
  EXPECT_EQ(AfxDialogOwner(nullptr), main.m_hWnd) << "the main window is in front";
  EXPECT_EQ(AfxDialogOwner(preview.m_hWnd), preview.m_hWnd) << "a parent given is the owner";
  {
    // A worker's question under a job's dialog belongs to that dialog, on that thread only.
    AfxThreadDialogOwner owned(preview.m_hWnd);
    EXPECT_EQ(AfxDialogOwner(nullptr), preview.m_hWnd);
    HWND elsewhere = nullptr;
    std::thread([&] { elsewhere = AfxDialogOwner(nullptr); }).join();
    EXPECT_EQ(elsewhere, main.m_hWnd);
  }
  EXPECT_EQ(AfxDialogOwner(nullptr), main.m_hWnd) << "the thread's owner ends with its scope";
  for (CWnd* front : {&main, &preview}) {
    SCOPED_TRACE(front == &main ? "main in front" : "preview in front");
    ::SetActiveWindow(front->m_hWnd);
    static HWND s_front, s_other, s_seenOwner;
    static bool s_frontEnabled, s_otherEnabled, s_above;
    s_front = front->m_hWnd;
    s_other = front == &main ? preview.m_hWnd : main.m_hWnd;
    s_seenOwner = nullptr;
    UseVirtualMessageClock(false);
    ::SetTimer(s_front, 31, 5, [](HWND, UINT, UINT_PTR, DWORD) {
      HWND picker = OpenPickerForTest();
      if (!picker || !IsWindowVisible(picker) || s_seenOwner) return;
      s_seenOwner = GetOwner(picker);
      s_frontEnabled = IsWindowEnabled(s_front) != FALSE;
      s_otherEnabled = IsWindowEnabled(s_other) != FALSE;
      s_above = false;
      for (HWND w = GetTopWindow(nullptr); w && w != s_front; w = GetWindow(w, GW_HWNDNEXT)) s_above |= w == picker;
      EndDialog(picker, IDCANCEL);
    });
    CFileDialog open(TRUE);
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    ::KillTimer(s_front, 31);
    EXPECT_EQ(s_seenOwner, s_front);
    EXPECT_FALSE(s_frontEnabled);
    EXPECT_TRUE(s_otherEnabled);
    EXPECT_TRUE(s_above);
    EXPECT_TRUE(front->IsWindowEnabled());
  }
  app.m_pMainWnd = nullptr;
  preview.DestroyWindow();
  main.DestroyWindow();
}

}  // namespace
