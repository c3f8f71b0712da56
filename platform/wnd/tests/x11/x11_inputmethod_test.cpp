// The x11 backend's input method under a private Xvfb server: Xlib's input method is not safe
// to share between threads (a key event reaches the focused context's filter after Xlib has let
// go of the display, and the local method keeps its focused context in the method), so every
// context must be focused, filtered and destroyed by the one thread that reads the events. The
// Xlib calls are wrapped here to see which thread makes them; the windows close themselves on
// Enter, so the program destroys a context while the key's release is still on its way.
// Skipped where Xvfb or xdotool is missing; the setup script installs them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wnd/tests/x11/x11_test_util.h"

namespace {

// Which thread made which call, and how often.
struct ImCalls {
  std::mutex m;
  std::map<std::string, std::map<std::thread::id, int>> calls;

  static ImCalls& Get() {
    static ImCalls& c = *new ImCalls;
    return c;
  }
  void Record(const char* what) {
    std::lock_guard<std::mutex> g(m);
    ++calls[what][std::this_thread::get_id()];
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m);
    calls.clear();
  }
  int Count(const char* what, std::thread::id t) {
    std::lock_guard<std::mutex> g(m);
    auto it = calls.find(what);
    if (it == calls.end()) return 0;
    auto at = it->second.find(t);
    return at == it->second.end() ? 0 : at->second;
  }
  std::vector<std::thread::id> Threads(const char* what) {
    std::lock_guard<std::mutex> g(m);
    std::vector<std::thread::id> out;
    for (auto& kv : calls[what]) out.push_back(kv.first);
    return out;
  }
};

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The backend links these in place of Xlib's; each records its thread and goes on to Xlib.
extern "C" {
Bool XFilterEvent(XEvent* e, Window w) {
  static auto real = Real<Bool (*)(XEvent*, Window)>("XFilterEvent");
  ImCalls::Get().Record("XFilterEvent");
  return real(e, w);
}
void XDestroyIC(XIC ic) {
  static auto real = Real<void (*)(XIC)>("XDestroyIC");
  ImCalls::Get().Record("XDestroyIC");
  real(ic);
}
void XSetICFocus(XIC ic) {
  static auto real = Real<void (*)(XIC)>("XSetICFocus");
  ImCalls::Get().Record("XSetICFocus");
  real(ic);
}
}

namespace {

using x11test::PumpUntil;

class X11InputMethod : public ::testing::Test {
 protected:
  void SetUp() override {
    if (x11test::FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (x11test::FindProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(SelectBackend("x11"));
    TestWindows::Register();
    ImCalls::Get().Clear();
  }
  void TearDown() override {
    for (HWND h : made_) {
      if (IsWindow(h)) DestroyWindow(h);
    }
    Pump();
    SelectBackend("headless");
    server_.Stop();
  }

  x11test::XServer server_;
  std::vector<HWND> made_;
};

TEST_F(X11InputMethod, AWindowClosedByAKeyLeavesItsContextToTheEventThread) {
  constexpr int kWindows = 3;
  for (int i = 0; i < kWindows; ++i) {
    const std::string title = "Closes on Enter " + std::to_string(i);
    HWND w = MakeWindow(WS_POPUP | WS_CAPTION | WS_SYSMENU, 150 + 20 * i, 120, 300, 120, nullptr, 0,
                        [](HWND h, UINT msg, WPARAM wp, LPARAM, LRESULT* r) {
                          if (msg != WM_KEYDOWN || wp != VK_RETURN) return false;
                          DestroyWindow(h);
                          *r = 0;
                          return true;
                        });
    made_.push_back(w);
    SetWindowTextW(w, std::u16string(title.begin(), title.end()).c_str());
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    Window xw = 0;
    ASSERT_TRUE(PumpUntil([&] { return (xw = server_.FindByTitle(title)) != 0; }));
    ASSERT_TRUE(PumpUntil([&] { return server_.Focus() == xw; })) << "the X focus never came to " << title;
    EXPECT_EQ(x11test::Run({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(w); })) << title << " did not close on Enter";
  }
  // The thread that filters the events is the backend's event thread; the contexts of the closed
  // windows are destroyed there, between events, and never by this (the windows') thread.
  const std::vector<std::thread::id> filtering = ImCalls::Get().Threads("XFilterEvent");
  ASSERT_EQ(filtering.size(), 1u);
  const std::thread::id events = filtering[0];
  EXPECT_NE(events, std::this_thread::get_id());
  EXPECT_GE(ImCalls::Get().Count("XSetICFocus", events), kWindows);
  EXPECT_TRUE(PumpUntil([&] { return ImCalls::Get().Count("XDestroyIC", events) == kWindows; }))
      << ImCalls::Get().Count("XDestroyIC", events) << " contexts destroyed by the event thread";
  EXPECT_EQ(ImCalls::Get().Count("XDestroyIC", std::this_thread::get_id()), 0);
  EXPECT_EQ(ImCalls::Get().Count("XSetICFocus", std::this_thread::get_id()), 0);
}

}  // namespace
