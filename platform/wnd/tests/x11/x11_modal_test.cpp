// A modal dialog on the X display, once with the openbox window manager and once bare: the
// window manager is told that it belongs to its owner and is modal (WM_TRANSIENT_FOR,
// _NET_WM_STATE_MODAL), a real click on the owner brings the dialog to the top of the screen
// and gives it the keyboard while the owner takes nothing, and the first real click on the
// dialog's button, while another window is active, presses it. Real input comes from xdotool.
#include <gtest/gtest.h>

#include <functional>

#include "platform/wnd/controls.h"
#include "platform/wnd/dialog.h"
#include "platform/wnd/tests/x11/x11_test_util.h"

namespace {

using x11test::PumpUntil;

std::function<void(HWND)> g_script;

LRESULT ModalProc(HWND dlg, UINT msg, WPARAM w, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: PostMessageW(dlg, WM_APP, 0, 0); return TRUE;
    case WM_APP:
      if (g_script) {
        auto script = std::move(g_script);
        g_script = nullptr;
        script(dlg);
      }
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL) EndDialog(dlg, LOWORD(w));
      return TRUE;
    case WM_TIMER:
      if (w == 1) EndDialog(dlg, 99);
      return TRUE;
    default: return FALSE;
  }
}

class X11Modal : public x11test::ServerTest {
 protected:
  X11Modal() : ServerTest({"xdotool"}) {}
  HWND Show(const char16_t* title, int x, int y, int cx, int cy, COLORREF colour) {
    HWND w = MakeWindow(WS_POPUP | WS_VISIBLE, x, y, cx, cy, nullptr, 0, FillOnPaint(colour));
    SetWindowTextW(w, title);
    made_.push_back(w);
    UpdateWindow(w);
    return w;
  }
  // The child of the root that holds the window (the window manager's frame, or itself bare).
  Window TopOf(Window w) {
    Display* d = server_.dpy();
    for (int i = 0; i < 16; ++i) {
      Window root = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
      if (kids) XFree(kids);
      if (parent == root) return w;
      w = parent;
    }
    return 0;
  }
  // Whether `upper` lies above `lower` on the screen (the root's children run bottom to top).
  bool Over(Window upper, Window lower) {
    Display* d = server_.dpy();
    XSync(d, False);
    const Window a = TopOf(upper), b = TopOf(lower);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    int ia = -1, ib = -1;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        if (kids[i] == a) ia = int(i);
        if (kids[i] == b) ib = int(i);
      }
    }
    if (kids) XFree(kids);
    return ia >= 0 && ib >= 0 && ia > ib;
  }
  void ClickAt(int x, int y) {
    x11test::Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "click", "1"});
  }
};

TEST_P(X11Modal, TheWindowManagerKnowsTheDialogAndAClickOnTheOwnerBringsItForward) {
  HWND owner = Show(u"Owner", 100, 100, 500, 350, RGB(200, 40, 40));
  const Window ownerX = XOf(u"Owner");
  ASSERT_NE(ownerX, 0u);
  DlgTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
  t.cx = 140;
  t.cy = 70;
  t.title = u"Modal";
  t.items = {{IDOK, u"Button", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, u"OK", 20, 45, 45, 15},
             {IDCANCEL, u"Button", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, u"Cancel", 75, 45, 45, 15}};
  bool checked = false;
  g_script = [&](HWND dlg) {
    const Window dlgX = XOf(u"Modal");
    ASSERT_NE(dlgX, 0u);
    Window transientFor = 0;
    EXPECT_TRUE(XGetTransientForHint(server_.dpy(), dlgX, &transientFor));
    EXPECT_EQ(transientFor, ownerX);
    std::vector<std::string> state = server_.AtomNames(dlgX, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_MODAL"), state.end());
    std::vector<std::string> type = server_.AtomNames(dlgX, "_NET_WM_WINDOW_TYPE");
    EXPECT_NE(std::find(type.begin(), type.end(), "_NET_WM_WINDOW_TYPE_DIALOG"), type.end());
    RECT dr{};
    GetWindowRect(dlg, &dr);
    // Another window of the program comes in front, over the dialog.
    HWND other = Show(u"Other", dr.left - 20, dr.top - 20, 300, 250, RGB(40, 160, 40));
    SetActiveWindow(other);
    const Window otherX = XOf(u"Other");
    ASSERT_NE(otherX, 0u);
    EXPECT_TRUE(PumpUntil([&] { return Over(otherX, dlgX); })) << "the other window did not come in front";
    // A real click on the owner, away from both: the dialog comes to the top and takes the
    // keyboard; the owner takes no press.
    TestWindows::Get().log.clear();
    ClickAt(120, 420);
    EXPECT_TRUE(PumpUntil([&] { return Over(dlgX, otherX) && Over(dlgX, ownerX); }))
        << "the dialog did not come forward";
    EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == dlg; }));
    if (std::string(GetParam()) == "openbox") {
      EXPECT_TRUE(PumpUntil([&] { return server_.Focus() == dlgX; }));
    }
    EXPECT_EQ(TestWindows::Get().Count(owner, WM_LBUTTONDOWN), 0);
    const POINT mid{(dr.left + dr.right) / 2, dr.top + 30};
    EXPECT_TRUE(PumpUntil([&] { return server_.PixelAt(mid.x, mid.y) != RGB(40, 160, 40); }));
    server_.SaveScreen(std::string(KESTREL_WND_SHOT_DIR) + "/modal_x11_" +
                       (std::string(GetParam()).empty() ? "bare" : GetParam()) + ".png");
    // The other window, moved off the dialog, active again; the first real click on the
    // dialog's OK presses it.
    SetWindowPos(other, nullptr, 700, 500, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetActiveWindow(other);
    EXPECT_TRUE(PumpUntil([&] { return server_.Geometry(otherX).left == 700 && GetForegroundWindow() == other; }));
    if (std::string(GetParam()) == "openbox") {
      EXPECT_TRUE(PumpUntil([&] { return server_.Focus() == otherX; }));
    }
    RECT ok{};
    GetWindowRect(GetDlgItem(dlg, IDOK), &ok);
    checked = true;
    // A dialog whose click was lost would stay: it ends by itself much later, as 99.
    SetTimer(dlg, 1, 30000, nullptr);
    ClickAt((ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2);
  };
  const LRESULT r = DialogBoxIndirectParamW(nullptr, &t, owner, &ModalProc, 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(r, IDOK) << "the first click on the dialog's button was lost";
  EXPECT_TRUE(IsWindowEnabled(owner));
}

// The program makes its main window active again just after the user clicked another of its
// windows, then shows a window of no owner over it (made hidden and shown later, as a preview
// is). The last window shown comes on top of the screen and stays active there: the late
// answers to the earlier focus requests do not make an earlier window active again.
TEST_P(X11Modal, AWindowShownJustAfterAnotherIsActivatedEndsOnTop) {
  HWND main = Show(u"Main", 100, 100, 500, 350, RGB(200, 40, 40));
  HWND other = Show(u"Other", 650, 100, 150, 100, RGB(40, 160, 40));
  HWND viewer = MakeWindow(WS_POPUP, 200, 150, 300, 200, nullptr, 0, FillOnPaint(RGB(40, 40, 200)));
  SetWindowTextW(viewer, u"Viewer");
  made_.push_back(viewer);
  const Window mainX = XOf(u"Main"), otherX = XOf(u"Other");
  ASSERT_NE(mainX, 0u);
  ASSERT_NE(otherX, 0u);
  auto name = [&](HWND h) { return h == main ? "main" : h == other ? "other" : h == viewer ? "viewer" : "none"; };
  // A window manager gives the focus to each window it puts on the screen, the last one shown
  // last: that is its own choice, which the program takes as the user's. Each round starts once
  // it has made it, so that the program's own requests below do not race it.
  if (!std::string(GetParam()).empty()) {
    ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == other && server_.Focus() == otherX; }, 20000))
        << name(GetForegroundWindow()) << " is active";
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The main window active first, so that the other one's activation below comes from the
    // click and not from before it.
    SetActiveWindow(main);
    ASSERT_TRUE(PumpUntil([&] {
      return GetForegroundWindow() == main && (std::string(GetParam()).empty() || server_.Focus() == mainX);
    }));
    ClickAt(700, 150);
    ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == other; }))
        << "the click did not make the other window active: " << name(GetForegroundWindow());
    SetActiveWindow(main);
    ShowWindow(viewer, SW_SHOWNORMAL);
    SetWindowPos(viewer, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    const Window viewerX = XOf(u"Viewer");
    ASSERT_NE(viewerX, 0u);
    EXPECT_TRUE(PumpUntil([&] { return Over(viewerX, mainX); })) << "the viewer is under the main window";
    x11test::PumpFor(700);
    EXPECT_TRUE(Over(viewerX, mainX)) << "the viewer went under the main window";
    EXPECT_EQ(GetForegroundWindow(), viewer) << name(GetForegroundWindow()) << " is active";
    EXPECT_EQ(GetTopWindow(nullptr), viewer) << name(GetTopWindow(nullptr)) << " is on top";
    EXPECT_TRUE(PumpUntil([&] { return server_.PixelAt(350, 250) == RGB(40, 40, 200); }))
        << "the screen does not show the viewer";
    ShowWindow(viewer, SW_HIDE);
    x11test::PumpFor(300);
  }
}

INSTANTIATE_TEST_SUITE_P(X11, X11Modal, ::testing::Values("openbox", ""),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param).empty() ? std::string("Bare") : std::string("Openbox");
                         });

}  // namespace
