// The message box: its layout by text extent, and which result each way of closing it gives,
// shown from a worker thread while the user-interface thread keeps pumping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/settings.h"
#include "dialogs/messagedlg.h"
#include "platform/hooks.h"
#include "skin/tests/skin_art.h"
#include "skin/tests/skin_test_util.h"

namespace {

TEST(MessageBoxLayout, WidthLinesAndButtonsFollowTheTextExtent) {
  const struct {
    int widest, lines, width, shownLines;
    SIZE area;
  } cases[] = {
      {0, 1, 300, 2, {0, 0}},     {270, 1, 300, 2, {0, 0}},   {271, 1, 301, 2, {0, 0}},
      {570, 3, 600, 3, {0, 0}},   {571, 3, 600, 3, {0, 0}},   {5000, 12, 600, 12, {0, 0}},
      // A screen narrower or lower than the box bounds it; the buttons stay on the screen.
      {571, 3, 500, 3, {500, 400}}, {400, 40, 430, 24, {800, 600}},
  };
  for (const auto& c : cases) {
    const MessageBoxLayout l = ComputeMessageBoxLayout(c.widest, 19, c.lines, 1, c.area);
    EXPECT_EQ(l.width, c.width) << c.widest;
    EXPECT_EQ(l.lines, c.shownLines) << c.widest;
    EXPECT_EQ(l.height, c.shownLines * 19 + 108) << c.widest;
    EXPECT_EQ(l.text.bottom, 50 + c.shownLines * 19);
    EXPECT_EQ(l.text.right, c.width - 15);
    if (c.area.cy > 0) {
      EXPECT_LE(l.height + kMessageCheckRowHeight, c.area.cy);
    }
  }
  // One button in the middle; two buttons 30 pixels apart around it; three around the middle.
  MessageBoxLayout one = ComputeMessageBoxLayout(100, 19, 1, 1);
  EXPECT_EQ(one.second.left, 150 - 41);
  EXPECT_EQ(one.second.right, 150 + 41);
  EXPECT_EQ(one.second.top, one.text.bottom + 15);
  EXPECT_EQ(one.second.bottom - one.second.top, 28);
  MessageBoxLayout two = ComputeMessageBoxLayout(301, 19, 1, 2);
  EXPECT_EQ(two.first.left, 165 - 97);
  EXPECT_EQ(two.first.right, 165 - 15);
  EXPECT_EQ(two.second.left, 165 + 15);
  EXPECT_EQ(two.second.right, 165 + 97);
  MessageBoxLayout three = ComputeMessageBoxLayout(100, 19, 1, 3);
  EXPECT_EQ(three.width, kMessageThreeButtonWidth);
  EXPECT_EQ(three.first.left + three.second.right, kMessageThreeButtonWidth);
}

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWindowLayer();
    LoadSettingsForTest(u"Tesmur", u"Pro", u"", u"Message: Message\r\nOK: OK\r\nYes: Yes\r\nNo: No\r\n");
    LoadSkinArt();
    InstallMessageBox();
    ASSERT_TRUE(main.CreateEx(0, nullptr, u"Main", WS_POPUP | WS_VISIBLE, RECT{100, 100, 700, 500}, nullptr, 0));
    app.m_pMainWnd = &main;
    PumpAll();
  }
  void TearDown() override {
    app.m_pMainWnd = nullptr;
    main.DestroyWindow();
    SetMessageBoxHandler(nullptr);
    SetChoiceBoxHandler(nullptr);
    SetCheckedChoiceBoxHandler(nullptr);
  }

  // Shows the box on a worker thread, waits for it while pumping, acts, and returns the
  // result; the main window is disabled while the box is up and enabled afterwards.
  bool Run(const CString& text, const CString& first, const CString& second, const std::function<void(HWND)>& act) {
    std::atomic<int> result{-1};
    std::thread worker([&] { result = ShowMessageBox(text, first, second) ? 1 : 0; });
    HWND box = WaitForBox(main.m_hWnd);
    EXPECT_NE(box, nullptr);
    EXPECT_FALSE(IsWindowEnabled(main.m_hWnd));
    if (box) {
      LetTheBoxPaint();
      shown = box;
      act(box);
    }
    for (int i = 0; i < 5000 && result < 0; ++i) PumpAll(), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.join();
    PumpAll();
    EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));
    return result == 1;
  }
  // The visible box a worker thread raised over owner, pumping while it comes up; null if none
  // comes within about five seconds.
  static HWND WaitForBox(HWND owner) {
    for (int i = 0; i < 5000; ++i) {
      PumpAll();
      HWND p = GetLastActivePopup(owner);
      if (p != owner && IsWindowVisible(p)) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }
  // Gives the box's thread time to paint before the test looks at it or acts.
  static void LetTheBoxPaint() {
    for (int i = 0; i < 50; ++i) PumpAll(), std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  static void ClickItem(HWND box, int id) {
    HWND b = GetDlgItem(box, id);
    ASSERT_NE(b, nullptr);
    RECT r{};
    GetClientRect(b, &r);
    POINT p = ScreenAt(b, r.right / 2, r.bottom / 2);
    InjectMouseMove(p.x, p.y);
    InjectMouseButton(0, true, p.x, p.y);
    InjectMouseButton(0, false, p.x, p.y);
  }

  CWinApp app;
  CWnd main;
  HWND shown = nullptr;
};

TEST_F(MessageBoxTest, OnlyTheLeftButtonOfATwoButtonBoxAnswersYes) {
  const struct {
    bool two;
    const char* how;
    bool want;
  } cases[] = {
      {false, "ok", false},   {false, "close", false}, {false, "esc", false}, {false, "enter", false},
      {true, "left", true},   {true, "right", false},  {true, "esc", false},   {true, "close", false},
      {true, "enter", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.two ? " two" : " one"));
    const bool got = Run(u"Save the scan results?", c.two ? u"Save" : u"", c.two ? u"Leave" : u"", [&](HWND box) {
      const std::string how = c.how;
      if (how == "ok" || how == "right") ClickItem(box, IDCANCEL);
      else if (how == "left") ClickItem(box, IDOK);
      else if (how == "close") ClickItem(box, 10024);
      else if (how == "esc") InjectKeyPress(VK_ESCAPE);
      else if (how == "enter") InjectKeyPress(VK_RETURN);
    });
    EXPECT_EQ(got, c.want);
  }
}

// A question with three answers: each button gives its own index, and Esc and the title bar's
// close give the last (the caller's cancel).
TEST_F(MessageBoxTest, AThreeAnswerQuestionGivesTheIndexOfTheButton) {
  const struct {
    const char* how;
    int want;
  } cases[] = {{"left", 0}, {"middle", 1}, {"right", 2}, {"esc", 2}, {"close", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::atomic<int> result{-2};
    std::thread worker([&] {
      result = ShowChoiceBox(u"The results of this scan are not saved. Save the scan before you leave?",
                             {u"Save the scan", u"Leave", u"Cancel"});
    });
    HWND box = WaitForBox(main.m_hWnd);
    ASSERT_NE(box, nullptr);
    LetTheBoxPaint();
    // Three buttons side by side, none cut: each as wide as its caption needs.
    RECT l{}, m{}, r{};
    GetWindowRect(GetDlgItem(box, IDOK), &l);
    GetWindowRect(GetDlgItem(box, IDC_MESSAGE_MIDDLE), &m);
    GetWindowRect(GetDlgItem(box, IDCANCEL), &r);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, IDC_MESSAGE_MIDDLE)));
    EXPECT_LT(l.right, m.left);
    EXPECT_LT(m.right, r.left);
    EXPECT_EQ(GetWindowTextString(GetDlgItem(box, IDC_MESSAGE_MIDDLE)), CString(u"Leave"));
    if (std::string(c.how) == "left") SaveWindowPng(box, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/message_box_three.png");
    const std::string how = c.how;
    if (how == "left") ClickItem(box, IDOK);
    else if (how == "middle") ClickItem(box, IDC_MESSAGE_MIDDLE);
    else if (how == "right") ClickItem(box, IDCANCEL);
    else if (how == "close") ClickItem(box, 10024);
    else InjectKeyPress(VK_ESCAPE);
    for (int i = 0; i < 5000 && result == -2; ++i) PumpAll(), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.join();
    EXPECT_EQ(result.load(), c.want);
  }
  // No box for a single answer or more than three.
  EXPECT_EQ(RunChoiceBox(u"x", {u"OK"}), -1);
}

// A question with a check box ("Do this for every file"): it stands between the text and the
// buttons, starts unticked, and the answer says whether it was ticked; without a caption there is
// none.
TEST_F(MessageBoxTest, ACheckBoxUnderTheQuestionSaysWhetherItWasTicked) {
  const struct {
    bool tick;
    const char* how;
    int want;
  } cases[] = {{true, "middle", 1}, {false, "middle", 1}, {true, "right", 2}, {false, "left", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.tick ? " ticked" : ""));
    std::atomic<int> result{-2};
    bool checked = !c.tick;
    std::thread worker([&] {
      result = ShowChoiceBox(u"\"photo.jpg\" is already in /home/ann/out.\nReplace it, keep both, or skip it?",
                             {u"Replace", u"Keep both", u"Skip"}, u"Do this for every file", checked);
    });
    HWND box = WaitForBox(main.m_hWnd);
    ASSERT_NE(box, nullptr);
    LetTheBoxPaint();
    HWND check = GetDlgItem(box, IDC_MESSAGE_CHECK);
    ASSERT_TRUE(check && IsWindowVisible(check));
    EXPECT_EQ(GetWindowTextString(check), CString(u"Do this for every file"));
    EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    RECT cr{}, br{};
    GetWindowRect(check, &cr);
    GetWindowRect(GetDlgItem(box, IDOK), &br);
    EXPECT_LE(cr.bottom, br.top) << "above the buttons";
    if (c.tick) {
      ClickItem(box, IDC_MESSAGE_CHECK);
      LetTheBoxPaint();
      EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);
      SaveWindowPng(box, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/message_box_check.png");
    }
    const std::string how = c.how;
    ClickItem(box, how == "left" ? IDOK : how == "middle" ? int(IDC_MESSAGE_MIDDLE) : IDCANCEL);
    for (int i = 0; i < 5000 && result == -2; ++i) PumpAll(), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.join();
    EXPECT_EQ(result.load(), c.want);
    EXPECT_EQ(checked, c.tick);
  }
  // The plain question has no check box.
  std::atomic<int> result{-2};
  std::thread worker([&] { result = ShowChoiceBox(u"Leave?", {u"Save", u"Leave", u"Cancel"}); });
  HWND box = WaitForBox(main.m_hWnd);
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, IDC_MESSAGE_CHECK)));
  ClickItem(box, IDCANCEL);
  for (int i = 0; i < 5000 && result == -2; ++i) PumpAll(), std::this_thread::sleep_for(std::chrono::milliseconds(1));
  worker.join();
}

TEST_F(MessageBoxTest, TheBoxGrowsWithItsTextAndShowsTheCallersCaptions) {
  Run(u"The scan found 1,024 files on the disk.\\nSave the results before you leave, so a later session can "
      u"pick them up again without scanning the whole disk once more?",
      u"Save", u"Leave", [&](HWND box) {
        RECT r{};
        GetWindowRect(box, &r);
        EXPECT_EQ(r.right - r.left, 600);
        HWND left = GetDlgItem(box, IDOK), right = GetDlgItem(box, IDCANCEL);
        EXPECT_TRUE(IsWindowVisible(left));
        EXPECT_EQ(GetWindowTextString(left), CString(u"Save"));
        EXPECT_EQ(GetWindowTextString(right), CString(u"Leave"));
        // The text never runs under the buttons: no dark ink below the text rectangle.
        RECT br{};
        GetWindowRect(left, &br);
        const int buttonsTop = br.top - r.top;
        int inkBelow = 0;
        for (int y = buttonsTop - 12; y < buttonsTop; ++y) {
          for (int x = 15; x < 585; ++x) inkBelow += GetWindowPixel(box, x, y) == RGB(48, 48, 48);
        }
        EXPECT_EQ(inkBelow, 0);
        SaveWindowPng(box, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/message_box.png");
        ClickItem(box, IDCANCEL);
      });
  Run(u"Nothing was found.", u"", u"", [&](HWND box) {
    RECT r{};
    GetWindowRect(box, &r);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, IDOK)));
    EXPECT_EQ(GetWindowTextString(GetDlgItem(box, IDCANCEL)), CString(u"OK"));
    SaveWindowPng(box, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/message_box_notice.png");
    ClickItem(box, IDCANCEL);
  });
}

// A box raised while the preview is in front (its Open failing) belongs to the preview: it lies
// above it, the preview takes no input meanwhile, and the screen shows the box over it.
TEST_F(MessageBoxTest, ABoxRaisedWhileThePreviewIsInFrontIsAboveThePreview) {
  CWnd preview;
  ASSERT_TRUE(preview.CreateEx(0, nullptr, u"Preview", WS_POPUP | WS_VISIBLE, RECT{200, 150, 800, 550}, nullptr, 0));
  ::SetActiveWindow(preview.m_hWnd);
  PumpAll();
  std::atomic<int> result{-1};
  std::thread worker([&] { result = ShowMessageBox(u"The file could not be opened.") ? 1 : 0; });
  HWND box = WaitForBox(preview.m_hWnd);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(GetOwner(box), preview.m_hWnd);
  EXPECT_FALSE(preview.IsWindowEnabled());
  EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));
  int boxAt = -1, previewAt = -1, i = 0;
  for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT), ++i) {
    if (w == box) boxAt = i;
    if (w == preview.m_hWnd) previewAt = i;
  }
  EXPECT_LT(boxAt, previewAt);
  // On the screen the box's middle is the box's, not the preview's.
  LetTheBoxPaint();
  RECT br{};
  GetWindowRect(box, &br);
  // It shows over the preview's middle, where the user is looking.
  EXPECT_EQ((br.left + br.right) / 2, 500);
  EXPECT_EQ((br.top + br.bottom) / 2, 350);
  HDC screen = GetDC(nullptr);
  const POINT mid{(br.left + br.right) / 2, br.top + 60};
  EXPECT_EQ(GetPixel(screen, mid.x, mid.y), GetWindowPixel(box, mid.x - br.left, mid.y - br.top));
  // The screen as the user sees it: the main window, the preview over it, the box over both.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP shot = CreateCompatibleBitmap(screen, 900, 650);
  HGDIOBJ old = SelectObject(mem, shot);
  BitBlt(mem, 0, 0, 900, 650, screen, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  WriteBitmapPng(shot, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/message_box_over_preview.png");
  DeleteObject(shot);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  ClickItem(box, IDCANCEL);
  for (int k = 0; k < 5000 && result < 0; ++k) PumpAll(), std::this_thread::sleep_for(std::chrono::milliseconds(1));
  worker.join();
  EXPECT_TRUE(preview.IsWindowEnabled());
  preview.DestroyWindow();
}

// A list of lines (the files a recovery could not write) is as wide as its widest line, so the
// buttons stand centred under the text; a name too long for the widest box breaks inside it and
// a list taller than an 800 by 600 screen keeps the box and its buttons on the screen. Nothing
// of the text is drawn outside the text's place.
TEST_F(MessageBoxTest, AListOfLinesFitsTheBoxAndTheButtonsStandUnderIt) {
  auto list = [](const CString& name, int count) {
    CString text = u"12 files could not be recovered in full.";
    for (int i = 0; i < count; ++i) text += u"\n    " + name + CString(std::to_string(i).c_str()) + u".JPG";
    return text + u"\nand 4 more files.";
  };
  const struct {
    const char* shot;
    CString text;
    std::vector<CString> captions;
    bool fillsTheWidth;  // the widest line is wider than the narrowest box
  } cases[] = {
      {"message_box_failed_files.png", list(u"DCIM/100CANON/Birthday party at the lake IMG_", 8), {u"OK"}, true},
      {"message_box_long_name.png",
       list(u"\u2026/Holidays/IMG_2026_07_14_coast_and_back_again_with_the_whole_family_and_the_dog_", 8), {u"OK"}, true},
      {"message_box_short_lines.png", list(u"a", 3), {u"Retry", u"Skip", u"Stop"}, false},
      {"message_box_tall.png", list(u"DCIM/100CANON/IMG_", 40), {u"Yes", u"No"}, false},
  };
  // An 800 by 600 screen, the previous one back however the test ends.
  struct ScreenBack {
    SIZE was;
    ~ScreenBack() { SetScreenSize(was.cx, was.cy); }
  } back{{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}};
  SetScreenSize(800, 600);
  // The box on the screen, its buttons centred, the text's ink between the margins above them.
  auto Check = [](HWND box, const char* shot, bool fillsTheWidth) {
    LetTheBoxPaint();
    SaveWindowPng(box, std::string(KESTREL_DIALOGS_SHOT_DIR) + "/" + shot);
    RECT client{}, window{};
    GetClientRect(box, &client);
    GetWindowRect(box, &window);
    EXPECT_LE(window.right - window.left, 800) << shot;
    EXPECT_LE(window.bottom - window.top, 600) << shot;
    EXPECT_GE(window.left, 0) << shot;
    EXPECT_GE(window.top, 0) << shot;
    EXPECT_LE(window.bottom, 600) << shot;
    // The row of buttons, from the left edge of the first to the right edge of the last.
    int rowLeft = INT32_MAX, rowRight = INT32_MIN, rowTop = INT32_MAX;
    for (int id : {IDOK, int(IDC_MESSAGE_MIDDLE), IDCANCEL}) {
      HWND b = GetDlgItem(box, id);
      if (!b || !IsWindowVisible(b)) continue;
      RECT r{};
      GetWindowRect(b, &r);
      MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
      rowLeft = std::min(rowLeft, int(r.left));
      rowRight = std::max(rowRight, int(r.right));
      rowTop = std::min(rowTop, int(r.top));
      EXPECT_LE(r.right, client.right) << shot;
      EXPECT_LE(r.bottom, client.bottom) << shot;
    }
    EXPECT_LT(rowLeft, rowRight) << shot;
    EXPECT_LE(std::abs(rowLeft + rowRight - int(client.right)), 1) << shot;
    // Where the text's ink lies: between the margins, above the buttons.
    int inkLeft = INT32_MAX, inkRight = INT32_MIN, inkBottom = INT32_MIN;
    for (int y = 45; y < rowTop; ++y) {
      for (int x = 0; x < client.right; ++x) {
        if (GetRValue(GetWindowPixel(box, x, y)) >= 128) continue;
        inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x), inkBottom = std::max(inkBottom, y);
      }
    }
    if (inkLeft > inkRight) {
      ADD_FAILURE() << "no text drawn: " << shot;
      return;
    }
    EXPECT_GE(inkLeft, 15) << shot;
    EXPECT_LT(inkRight, client.right - 15) << shot;
    EXPECT_LT(inkBottom, rowTop - 4) << shot;
    // A box as wide as its text has the buttons under the text's middle.
    if (fillsTheWidth) {
      EXPECT_LE(std::abs(inkLeft + inkRight - rowLeft - rowRight), 40) << shot;
    }
  };
  for (const auto& c : cases) {
    std::atomic<int> result{-2};
    std::thread worker([&] {
      result = c.captions.size() == 1 ? int(ShowMessageBox(c.text)) : ShowChoiceBox(c.text, c.captions);
    });
    HWND box = WaitForBox(main.m_hWnd);
    EXPECT_NE(box, nullptr) << c.shot;
    if (box) {
      Check(box, c.shot, c.fillsTheWidth);
      ClickItem(box, IDCANCEL);
    }
    for (int i = 0; i < 5000 && result == -2; ++i) PumpAll(), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.join();
    PumpAll();
  }
}

}  // namespace
