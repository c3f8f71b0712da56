// A window's state (above the others, maximised, modal) changed while the window is on its way
// to the screen: the window manager reads the state property once, when it takes the window into
// its care, and hears only requests after that. Here the test's own connection is that window
// manager, so that it can take the window at the moment a real one may on a loaded machine:
// after the program asked for the map and before the program heard that it was mapped.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/wnd/tests/x11/x11_test_util.h"

namespace {

using x11test::PumpUntil;

class X11StateInFlight : public x11test::ServerTest {
 protected:
  // A window manager as far as the program can tell: the test's connection redirects the root's
  // children, names a check window, and says it takes state requests.
  void BeforeBackend() override {
    Display* d = server_.dpy();
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    const Window check = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(d, root, checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
    XChangeProperty(d, check, checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
    netState_ = XInternAtom(d, "_NET_WM_STATE", False);
    above_ = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    const Atom supported[2] = {netState_, above_};
    XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 2);
    XSync(d, False);
  }

  // The window manager's side: the next event of `type` for a client window, pumping the
  // program meanwhile; false when none came in time.
  bool NextEvent(int type, XEvent* out, int ms = 5000) {
    Display* d = server_.dpy();
    return PumpUntil(
        [&] {
          while (XPending(d)) {
            XNextEvent(d, out);
            if (out->type == type) return true;
          }
          return false;
        },
        ms);
  }

  bool AboveInProperty(Window w) {
    std::vector<long> atoms = server_.Property(w, netState_, XA_ATOM);
    return std::find(atoms.begin(), atoms.end(), long(above_)) != atoms.end();
  }

  Atom netState_ = 0, above_ = 0;
};

// The main window comes up raised above everything for a moment (above, then ordinary again).
// The window manager takes it between the two: it read "above" from the property, so the change
// back must reach it as a request, or the window stays above every other window all session
// (and a window the program shows later, of no owner, comes up under it).
TEST_P(X11StateInFlight, AStateChangedWhileTheWindowIsMappedReachesTheWindowManager) {
  HWND main = MakeWindow(WS_POPUP, 100, 100, 400, 300, nullptr, 0, FillOnPaint(RGB(200, 40, 40)));
  SetWindowTextW(main, u"Main");
  made_.push_back(main);
  SetWindowPos(main, HWND_TOPMOST, 100, 100, 400, 300, SWP_SHOWWINDOW);
  XEvent e{};
  ASSERT_TRUE(NextEvent(MapRequest, &e)) << "the program never asked to map its window";
  const Window client = e.xmaprequest.window;
  bool above = AboveInProperty(client);
  ASSERT_TRUE(above) << "the window was to come up above the others";

  // Taken into the window manager's care, not yet mapped: an ordinary window again.
  SetWindowPos(main, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  const bool told = PumpUntil([&] {
    Display* d = server_.dpy();
    while (XPending(d)) {
      XEvent m{};
      XNextEvent(d, &m);
      if (m.type != ClientMessage || m.xclient.window != client || m.xclient.message_type != netState_) continue;
      if (Atom(m.xclient.data.l[1]) != above_ && Atom(m.xclient.data.l[2]) != above_) continue;
      above = m.xclient.data.l[0] == 1 || (m.xclient.data.l[0] == 2 && !above);
      return true;
    }
    return false;
  });
  EXPECT_TRUE(told) << "the window manager was not told that the window is above no longer";
  EXPECT_FALSE(above);
  EXPECT_EQ(GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

// The test's own connection is the window manager: the server runs bare.
INSTANTIATE_TEST_SUITE_P(X11, X11StateInFlight, ::testing::Values(""));

}  // namespace
