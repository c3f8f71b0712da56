// A stand-in for a window manager that runs move and size loops itself, for the tests of drags:
// chosen with UseBackendForTest, it shows nothing and records the loops it is handed.
#pragma once

#include "platform/wnd/backend.h"

// A display whose window manager runs move loops: it takes each loop it is asked for and keeps
// it until the program ends it (a release that only the program saw).
class WindowManagerStandIn : public DisplayBackend {
 public:
  void WindowShown(HWND, bool) override {}
  void WindowPlaced(HWND) override {}
  void WindowShaped(HWND) override {}
  void Present(HWND, const RECT&) override {}
  void WindowDestroyed(HWND) override {}
  bool BeginMoveSize(HWND top, int, POINT) override {
    ++begun;
    active = top;
    PostMessageW(top, WM_NULL, 0, 0);
    return true;
  }
  bool MoveSizeActive(HWND top) override {
    // A loop that nobody ends gives up after a while, so a failing test ends too.
    if (active == top && ++polls > 200) active = nullptr, ++gaveUp;
    if (active == top) PostMessageW(top, WM_NULL, 0, 0);
    return active == top;
  }
  void EndMoveSize(HWND top) override {
    if (active == top) active = nullptr, ++ended;
  }
  int begun = 0, ended = 0, gaveUp = 0, polls = 0;
  HWND active = nullptr;
};
