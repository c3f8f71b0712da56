// Top-level windows made and destroyed on the interface thread while key presses for them keep
// arriving: each X window has an input context, whose event filters the display thread runs
// for every event it reads. Destroying a context while that thread runs the filters freed what
// they read (a progress dialog closing as the next one opened crashed the program under load).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/wnd/tests/x11/x11_test_util.h"

namespace {

using x11test::PumpFor;

class X11InputContext : public x11test::ServerTest {};

TEST_P(X11InputContext, WindowsComeAndGoWhileKeysArrive) {
  std::vector<HWND> windows;
  auto make = [&](int i) {
    HWND h = MakeWindow(WS_POPUP | WS_VISIBLE, 10 + (i % 16) * 60, 10 + (i / 16 % 10) * 60, 50, 50);
    EXPECT_NE(h, nullptr);
    return h;
  };
  for (int i = 0; i < 120; ++i) windows.push_back(make(i));
  PumpFor(300);

  // Key presses sent to every top-level window on the screen, from a client of its own.
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread flood([&] {
    Display* d = XOpenDisplay(server_.name().c_str());
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    while (!stop.load()) {
      Window r = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(d, root, &r, &parent, &kids, &n)) break;
      for (unsigned i = 0; i < n; ++i) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.display = d;
        e.xkey.window = kids[i];
        e.xkey.root = root;
        e.xkey.keycode = 38;  // a letter key
        e.xkey.same_screen = True;
        XSendEvent(d, kids[i], False, KeyPressMask, &e);
        e.xkey.type = KeyRelease;
        XSendEvent(d, kids[i], False, KeyReleaseMask, &e);
        sent += 2;
      }
      if (kids) XFree(kids);
      // A destroyed window's error goes to the program's handler, which lets it pass. The
      // pause keeps the presses from piling up faster than the program reads them.
      XSync(d, False);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    XCloseDisplay(d);
  });

  for (int round = 0; round < 2000; ++round) {
    const size_t i = size_t(round) % windows.size();
    DestroyWindow(windows[i]);
    windows[i] = make(round);
    PumpFor(0);
  }
  stop.store(true);
  flood.join();
  EXPECT_GT(sent.load(), 0);
  for (HWND h : windows) {
    EXPECT_TRUE(IsWindow(h));
    DestroyWindow(h);
  }
  PumpFor(100);
}

INSTANTIATE_TEST_SUITE_P(X11, X11InputContext, ::testing::Values(""),
                         [](const ::testing::TestParamInfo<const char*>&) { return std::string("Bare"); });

}  // namespace
