// Modal dialogs and their owners: the owner takes no input while its dialog is up, the dialog
// stays above it (also when the owner is raised), a press on the owner brings the dialog forward
// and cannot open a second one, and an owner that ends (or is closed by the display) takes the
// dialogs over it along. Then drags: a press and release that arrive together never leave a
// window on the pointer, and a release that another loop takes still ends the drag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "platform/wnd/backend.h"
#include "platform/wnd/controls.h"
#include "platform/wnd/dialog.h"
#include "platform/wnd/tests/wm_standin.h"
#include "platform/wnd/tests/wnd_test_util.h"

namespace {

constexpr COLORREF kOwnerColour = RGB(200, 40, 40);
constexpr int kOpenButton = 7;

// The position of a top-level window in the Z-order, 0 for the topmost.
int ZIndex(HWND h) {
  int i = 0;
  for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT), ++i) {
    if (w == h) return i;
  }
  return -1;
}

COLORREF ScreenPixel(int x, int y) {
  HDC dc = GetDC(nullptr);
  const COLORREF c = GetPixel(dc, x, y);
  ReleaseDC(nullptr, dc);
  return c;
}

void SaveScreenPng(const std::string& path, int w, int h) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bm);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  WriteBitmapPng(bm, path);
  DeleteObject(bm);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

// A small modal dialog whose procedure runs a script once the modal loop has shown it. Each
// dialog made here (on any thread) takes the next script of the list.
std::mutex g_scriptsLock;
std::vector<std::function<void(HWND)>> g_scripts;
std::atomic<int> g_dialogsOpen{0};

void AddScript(std::function<void(HWND)> script) {
  std::lock_guard<std::mutex> g(g_scriptsLock);
  g_scripts.push_back(std::move(script));
}

size_t ScriptsLeft() {
  std::lock_guard<std::mutex> g(g_scriptsLock);
  return g_scripts.size();
}

DlgTemplate SmallDialog() {
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.cx = 120;
  t.cy = 60;
  t.title = u"Choose";
  t.items = {{IDOK, u"Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, u"OK", 10, 40, 45, 14},
             {IDCANCEL, u"Button", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, u"Cancel", 65, 40, 45, 14}};
  return t;
}

LRESULT ScriptedProc(HWND dlg, UINT msg, WPARAM w, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      ++g_dialogsOpen;
      PostMessageW(dlg, WM_APP, 0, 0);
      // A dialog that should have ended and did not ends after a long while, as 99, so that the
      // test says so rather than waiting for ever.
      SetTimer(dlg, 1, 20000, nullptr);
      return TRUE;
    case WM_TIMER:
      if (w == 1) EndDialog(dlg, 99);
      return TRUE;
    case WM_APP: {
      std::function<void(HWND)> script;
      {
        std::lock_guard<std::mutex> g(g_scriptsLock);
        if (g_scripts.empty()) return TRUE;
        script = g_scripts.front();
        g_scripts.erase(g_scripts.begin());
      }
      script(dlg);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) EndDialog(dlg, LOWORD(w));
      return TRUE;
    case WM_DESTROY: --g_dialogsOpen; return FALSE;
    default: return FALSE;
  }
}

LRESULT RunSmallDialog(HWND owner) {
  const DlgTemplate t = SmallDialog();
  return DialogBoxIndirectParamW(nullptr, &t, owner, &ScriptedProc, 0);
}

class ModalOwner : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWindowLayer();
    SetScreenSize(1000, 700);
    {
      std::lock_guard<std::mutex> g(g_scriptsLock);
      g_scripts.clear();
    }
    g_dialogsOpen = 0;
    TestWindows::Get().log.clear();
    // The owner opens a dialog from its button, as the device panel opens the file dialog.
    owner_ = MakeWindow(WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 100, 100, 600, 400, nullptr, 0,
                        [this](HWND h, UINT msg, WPARAM w, LPARAM l, LRESULT* r) {
                          if (msg == WM_COMMAND && LOWORD(w) == kOpenButton) {
                            ++opened_;
                            results_.push_back(RunSmallDialog(h));
                            return true;
                          }
                          return FillOnPaint(kOwnerColour)(h, msg, w, l, r);
                        });
    button_ = CreateWindowExW(0, WC_BUTTON, u"Open", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 120, 30, owner_,
                              reinterpret_cast<void*>(intptr_t(kOpenButton)), nullptr, nullptr);
    SetActiveWindow(owner_);
    UpdateAllWindows();
    Pump();
  }
  void TearDown() override {
    if (IsWindow(owner_)) DestroyWindow(owner_);
    Pump();
  }
  // Clicks the owner's button, as a user does.
  void ClickOpen() { Click(button_, 60, 15); }

  HWND owner_ = nullptr, button_ = nullptr;
  int opened_ = 0;
  std::vector<LRESULT> results_;
};

TEST_F(ModalOwner, TheOwnerIsDisabledTheDialogStaysAboveAndAClickOnTheOwnerBringsItForward) {
  HWND shown = nullptr;
  int ownerPresses = -1;
  AddScript([&](HWND dlg) {
    shown = dlg;
    EXPECT_FALSE(IsWindowEnabled(owner_));
    EXPECT_EQ(GetOwner(dlg), owner_);
    EXPECT_LT(ZIndex(dlg), ZIndex(owner_));
    EXPECT_EQ(GetForegroundWindow(), dlg);
    // Raised (as a window manager raises a clicked window), the owner stays below its dialog.
    SetWindowPos(owner_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_LT(ZIndex(dlg), ZIndex(owner_));
    // Another window made active takes the front; a press on the owner brings the dialog back.
    HWND other = MakeWindow(WS_POPUP | WS_VISIBLE, 650, 450, 200, 100);
    SetActiveWindow(other);
    Pump();
    EXPECT_EQ(GetForegroundWindow(), other);
    TestWindows::Get().log.clear();
    // A second click on the owner's button opens nothing: the owner is disabled.
    ClickOpen();
    Pump();
    ownerPresses = TestWindows::Get().Count(owner_, WM_LBUTTONDOWN) + TestWindows::Get().Count(button_, WM_LBUTTONDOWN);
    EXPECT_EQ(GetForegroundWindow(), dlg);
    EXPECT_LT(ZIndex(dlg), ZIndex(owner_));
    EXPECT_LT(ZIndex(dlg), ZIndex(other));
    EXPECT_EQ(g_dialogsOpen.load(), 1);
    DestroyWindow(other);
    // On the screen the dialog covers its owner where they overlap; the owner shows elsewhere.
    UpdateAllWindows();
    Pump();
    RECT dr{};
    GetWindowRect(dlg, &dr);
    EXPECT_NE(ScreenPixel((dr.left + dr.right) / 2, dr.top + 40), kOwnerColour);
    EXPECT_EQ(ScreenPixel(110 + 300, 100 + 380), kOwnerColour);
    SaveScreenPng(std::string(KESTREL_WND_SHOT_DIR) + "/modal_owner.png", 1000, 700);
    EndDialog(dlg, IDOK);
  });
  ClickOpen();
  Pump();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(ownerPresses, 0);
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0], IDOK);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_EQ(GetForegroundWindow(), owner_);
  EXPECT_EQ(g_dialogsOpen.load(), 0);
}

// The user's way out with a dialog open: the owner (a modal dialog itself, as the main window
// is) ends from within a dialog over it, and both the dialog over it and a box that a worker
// thread shows over it end as cancelled, so that the owner's own loop can end.
TEST_F(ModalOwner, AnOwnerThatEndsTakesTheDialogsOverItAlong) {
  std::atomic<LRESULT> workerResult{-2};
  std::thread worker;
  LRESULT nested = -2;
  AddScript([&](HWND main) {
    // The main dialog: a worker shows a box over it (whose script does nothing), then a dialog
    // of its own thread opens.
    AddScript([](HWND) {});
    worker = std::thread([&workerResult, main] {
      const DlgTemplate t = SmallDialog();
      workerResult = DialogBoxIndirectParamW(nullptr, &t, main, &ScriptedProc, 0);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((g_dialogsOpen.load() < 2 || ScriptsLeft() > 0) && std::chrono::steady_clock::now() < deadline) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AddScript([main](HWND) {
      // The quit question answered with Exit: the main dialog ends.
      EndDialog(main, 5);
    });
    nested = RunSmallDialog(main);
  });
  const LRESULT r = RunSmallDialog(owner_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (workerResult.load() == -2 && std::chrono::steady_clock::now() < deadline) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(r, 5);
  EXPECT_EQ(nested, IDCANCEL);
  EXPECT_EQ(workerResult.load(), IDCANCEL);
  if (workerResult.load() == -2) {
    // Never leave the thread hanging: end its box by hand.
    for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
      if (GetWindowThreadProcessId(w, nullptr) != GetCurrentThreadId()) EndDialog(w, IDCANCEL);
    }
  }
  worker.join();
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

// A box over another window of the program (the preview, which belongs to no dialog) opened
// while the main dialog's loop runs: when the main dialog ends, the box ends too, or the main
// loop could never return.
TEST_F(ModalOwner, ADialogEndsWhenTheLoopAroundItsLoopEnds) {
  LRESULT nested = -2;
  bool previewBack = false;
  AddScript([&](HWND main) {
    HWND preview = MakeWindow(WS_POPUP | WS_VISIBLE, 650, 100, 300, 300);
    AddScript([main](HWND) { EndDialog(main, 5); });
    nested = RunSmallDialog(preview);
    previewBack = IsWindowEnabled(preview) != FALSE;
    DestroyWindow(preview);
  });
  EXPECT_EQ(RunSmallDialog(owner_), 5);
  EXPECT_EQ(nested, IDCANCEL);
  EXPECT_TRUE(previewBack);
}

// The display's close of a window that a dialog disables reaches the window (the program asks
// whether to quit, above the dialog) and brings the dialog forward; the window closing ends it.
TEST_F(ModalOwner, TheDisplaysCloseOfADisabledOwnerReachesItAndEndsTheDialog) {
  static std::vector<std::string> seen;
  seen.clear();
  DlgTemplate t = SmallDialog();
  t.title = u"Main";
  AddScript([](HWND main) {
    AddScript([main](HWND dlg) {
      HWND other = MakeWindow(WS_POPUP | WS_VISIBLE, 650, 450, 200, 100);
      SetActiveWindow(other);
      DisplayCloseRequest(main);
      Pump();
      seen.push_back(GetForegroundWindow() == dlg ? "dialog in front" : "dialog behind");
      DestroyWindow(other);
    });
    seen.push_back(RunSmallDialog(main) == IDCANCEL ? "dialog cancelled" : "dialog answered");
  });
  // The main dialog closes on the display's request, as the main window does after its
  // question.
  auto mainProc = [](HWND dlg, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_SYSCOMMAND && (w & 0xFFF0) == SC_CLOSE) seen.push_back("close asked");
    return ScriptedProc(dlg, msg, w, l);
  };
  const LRESULT r = DialogBoxIndirectParamW(nullptr, &t, owner_, mainProc, 0);
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(seen, (std::vector<std::string>{"close asked", "dialog in front", "dialog cancelled"}));
}

// ---- Drags ----

class Drag : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWindowLayer();
    SetScreenSize(1000, 700);
    TestWindows::Get().log.clear();
    // As a skinned box does: any press on its body starts the move loop.
    box_ = MakeWindow(WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, 0,
                      [this](HWND h, UINT msg, WPARAM, LPARAM l, LRESULT*) {
                        if (msg == WM_LBUTTONDOWN) {
                          POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
                          ClientToScreen(h, &p);
                          SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
                          return true;
                        }
                        if (msg == WM_APP && onApp_) onApp_();
                        return false;
                      },
                      0, u"TestWndNoDbl");  // each press a press, however quick the next
    Pump();
  }
  void TearDown() override {
    UseBackendForTest(nullptr);
    DestroyWindow(box_);
    Pump();
  }
  RECT Place() const {
    RECT r{};
    GetWindowRect(box_, &r);
    return r;
  }
  // The pointer moves on after the click: a box still on the pointer would follow.
  void MoveOnAndCheckItStays() {
    const RECT before = Place();
    InjectMouseMove(300, 250);
    InjectMouseMove(320, 260);
    Pump();
    const RECT after = Place();
    EXPECT_TRUE(EqualRect(&before, &after)) << "the box followed the pointer to " << after.left << "," << after.top;
    EXPECT_EQ(GetCapture(), nullptr);
  }
  HWND box_ = nullptr;
  std::function<void()> onApp_;
};

TEST_F(Drag, APressAndReleaseTogetherLeaveNoDragBehind) {
  for (bool windowManager : {false, true}) {
    SCOPED_TRACE(windowManager ? "with a window manager" : "bare");
    WindowManagerStandIn wm;
    UseBackendForTest(windowManager ? &wm : nullptr);
    SetWindowPos(box_, nullptr, 100, 100, 300, 200, SWP_NOZORDER);
    Pump();
    // A touchpad tap: press and release reach the program before it takes either.
    TestWindows::Get().log.clear();
    InjectMouseMove(200, 150);
    InjectMouseButton(0, true, 200, 150);
    InjectMouseButton(0, false, 200, 150);
    Pump();
    EXPECT_EQ(TestWindows::Get().Count(box_, WM_ENTERSIZEMOVE), 1) << "the press started no drag";
    EXPECT_EQ(TestWindows::Get().Count(box_, WM_EXITSIZEMOVE), 1);
    // The window manager is never handed a loop whose release it cannot see.
    EXPECT_EQ(wm.begun, 0);
    EXPECT_EQ(Place().left, 100);
    MoveOnAndCheckItStays();
    UseBackendForTest(nullptr);
  }
}

TEST_F(Drag, AReleaseTheWindowManagerNeverSawEndsItsLoop) {
  WindowManagerStandIn wm;
  UseBackendForTest(&wm);
  // The press is taken while the button is still down: the window manager gets the loop. The
  // release then reaches the program (the window manager had not taken the pointer yet).
  onApp_ = [] { InjectMouseButton(0, false, 200, 150); };
  InjectMouseMove(200, 150);
  InjectMouseButton(0, true, 200, 150);
  PostMessageW(box_, WM_APP, 0, 0);
  Pump();
  EXPECT_EQ(wm.begun, 1);
  EXPECT_EQ(wm.ended, 1) << "the window manager was not told to stop";
  EXPECT_EQ(wm.gaveUp, 0);
  EXPECT_EQ(TestWindows::Get().Count(box_, WM_EXITSIZEMOVE), 1);
}

TEST_F(Drag, AReleaseThatAnotherLoopTakesStillEndsTheDrag) {
  // While the box is dragged something runs a loop of its own (a box shown from a timer) that
  // takes the release: the drag is over all the same.
  onApp_ = [] {
    MSG m;
    for (int guard = 0; guard < 1000; ++guard) {
      if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) continue;
      DispatchMessageW(&m);
      if (m.message == WM_LBUTTONUP) break;
    }
  };
  InjectMouseMove(200, 150);
  InjectMouseButton(0, true, 200, 150);
  PostMessageW(box_, WM_APP, 0, 0);
  InjectMouseMove(210, 160);
  InjectMouseButton(0, false, 210, 160);
  // A moment later the pointer is elsewhere on the box (and let go again, which ends a loop
  // still running).
  InjectMouseMove(250, 190);
  InjectMouseButton(0, false, 250, 190);
  Pump();
  EXPECT_EQ(Place().left, 100) << "the box followed the pointer after its release";
  MoveOnAndCheckItStays();
}

}  // namespace
