// Helpers of the x11 tests: a private Xvfb server, optionally with the openbox window manager,
// the X window of a top-level window, running the desktop tools (xdotool, wmctrl) on it, and a
// fixture that runs a test once under a window manager and once bare.
#pragma once

#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wnd/backend.h"
#include "platform/wnd/tests/wnd_test_util.h"

#undef None

namespace x11test {

// The program's full path when it is on PATH, else empty.
inline std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string cand = p.substr(start, end - start) + "/" + name;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return {};
}

// Starts a program with its output thrown away; its process id, or -1. `passFd`, when given,
// reaches the program as its descriptor 3.
inline pid_t Spawn(const std::vector<std::string>& argv, int passFd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (passFd == 3) fcntl(3, F_SETFD, 0);
    else if (passFd >= 0) dup2(passFd, 3);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline void StopProcess(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// Runs a desktop tool to its end on the test's display; its exit status.
inline int Run(const std::vector<std::string>& argv) {
  std::vector<std::string> full = argv;
  full[0] = FindProgram(argv[0].c_str());
  if (full[0].empty()) return -1;
  pid_t pid = Spawn(full);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Pumps the calling (user-interface) thread for a while.
inline void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Pumps until the condition holds or the time is up; whether it held.
inline bool PumpUntil(const std::function<bool()>& cond, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    Pump();
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Pump();
  return cond();
}

// The process id a server's lock file for display `n` names, or -1.
inline pid_t DisplayLockOwner(int n) {
  const std::string path = "/tmp/.X" + std::to_string(n) + "-lock";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[32] = {};
  const ssize_t got = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0) return -1;
  return pid_t(std::strtol(buf, nullptr, 10));
}

class XServer {
 public:
  // A server of its own with `wm` ("" for none, "openbox") running on it.
  bool Start(const std::string& wm = "") {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) return false;
    // Servers started side by side with -displayfd all probe the same low numbers at once, and
    // one that lost such a race could report a number whose sockets another server held. So
    // each test takes a number of its own from a high range (tests/e2e/xdesktop.sh does the
    // same) and the server counts as started once it answers there and the number's lock file
    // names it; one that lost the number to another server exits, and the next is tried. A
    // server may take many seconds to come up on a loaded machine (it compiles its keyboard
    // map first): wait long.
    unsigned seed = unsigned(getpid()) * 2654435761u ^ unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 40 && !dpy_; ++attempt) {
      seed = seed * 1103515245u + 12345u;
      const int n = 100 + int((seed >> 8) % 800);
      const std::string number = std::to_string(n);
      if (access(("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0 ||
          access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0)
        continue;
      pid_ = Spawn({xvfb, ":" + number, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-br", "-noreset"});
      if (pid_ <= 0) return false;
      display_ = ":" + number;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      bool gone = false;
      while (!dpy_ && !gone && std::chrono::steady_clock::now() < end) {
        gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (gone) {
          pid_ = -1;
          break;
        }
        if (DisplayLockOwner(n) == pid_) dpy_ = XOpenDisplay(display_.c_str());
        if (!dpy_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      if (!dpy_) {
        Stop();
        if (!gone) return false;  // it neither came up nor ended: the machine is stuck
      }
    }
    if (!dpy_) return false;
    setenv("DISPLAY", display_.c_str(), 1);
    if (wm.empty()) return true;
    const std::string prog = FindProgram(wm.c_str());
    if (prog.empty()) return false;
    wmPid_ = Spawn({prog, "--sm-disable"});
    // The window manager names its check window on the root early; it is ready once it has
    // taken a window of ours into its care (mapped it, in a frame of its own).
    Window probe = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 10, 10, 0, 0, 0);
    bool ready = false;
    for (int i = 0; i < 2400 && !ready; ++i) {
      if (WindowManagerRunning()) {
        XMapWindow(dpy_, probe);
        XSync(dpy_, False);
        XWindowAttributes a{};
        ready = XGetWindowAttributes(dpy_, probe, &a) && a.map_state == IsViewable;
      }
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    XDestroyWindow(dpy_, probe);
    XSync(dpy_, False);
    return ready;
  }
  void Stop() {
    StopProcess(wmPid_);
    if (dpy_) XCloseDisplay(dpy_), dpy_ = nullptr;
    StopProcess(pid_);
  }
  ~XServer() { Stop(); }
  Display* dpy() const { return dpy_; }
  const std::string& name() const { return display_; }

  bool WindowManagerRunning() {
    Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    return !Property(DefaultRootWindow(dpy_), check, XA_WINDOW).empty();
  }

  // A 32-bit property as longs, or 8-bit text as bytes in the same vector.
  std::vector<long> Property(Window w, Atom prop, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy_, w, prop, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data) == Success &&
        data) {
      if (format == 32) out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
      else if (format == 8) out.assign(data, data + n);
    }
    if (data) XFree(data);
    return out;
  }
  std::string TextProperty(Window w, const char* prop, const char* type) {
    std::vector<long> v = Property(w, XInternAtom(dpy_, prop, False), XInternAtom(dpy_, type, False));
    return std::string(v.begin(), v.end());
  }
  std::vector<long> Cardinals(Window w, const char* prop) {
    return Property(w, XInternAtom(dpy_, prop, False), XA_CARDINAL);
  }
  std::vector<std::string> AtomNames(Window w, const char* prop) {
    std::vector<std::string> out;
    for (long a : Property(w, XInternAtom(dpy_, prop, False), XA_ATOM)) {
      char* n = XGetAtomName(dpy_, Atom(a));
      if (n) out.push_back(n), XFree(n);
    }
    return out;
  }

  // The X window whose _NET_WM_NAME is `title` (searched through the whole tree, since a
  // window manager puts clients into frames of its own), or 0.
  Window FindByTitle(const std::string& title) {
    XSync(dpy_, False);
    return Search(DefaultRootWindow(dpy_), title, 0);
  }

  // Where the window's top-left corner is on the screen, and its size.
  RECT Geometry(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a)) return RECT{};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return RECT{x, y, x + a.width, y + a.height};
  }

  Window Focus() {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &f, &revert);
    return f;
  }

  // Binds each keysym to a key that has none, as a keyboard whose layout has these characters
  // would; false when there are too few free keys.
  bool BindKeysyms(const std::vector<KeySym>& syms) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(dpy_, &lo, &hi);
    KeySym* map = XGetKeyboardMapping(dpy_, KeyCode(lo), hi - lo + 1, &per);
    if (!map) return false;
    size_t next = 0;
    for (int kc = hi; kc >= lo && next < syms.size(); --kc) {
      bool free = true;
      for (int i = 0; i < per; ++i) free &= map[(kc - lo) * per + i] == NoSymbol;
      if (!free) continue;
      KeySym both[2] = {syms[next], syms[next]};
      XChangeKeyboardMapping(dpy_, kc, 2, both, 1);
      ++next;
    }
    XFree(map);
    XSync(dpy_, False);
    return next == syms.size();
  }

  // Sends a client message as a window manager would to its client.
  void SendProtocol(Window w, const char* protocol) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(dpy_, protocol, False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &e);
    XFlush(dpy_);
  }

  // The screen's colour at a point.
  COLORREF PixelAt(int x, int y) {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return CLR_INVALID;
    const unsigned long px = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
  }

  // Writes the screen as a PNG file.
  bool SaveScreen(const std::string& path) {
    const int w = DisplayWidth(dpy_, DefaultScreen(dpy_)), h = DisplayHeight(dpy_, DefaultScreen(dpy_));
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return false;
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(mem, w, h);
    HGDIOBJ old = SelectObject(mem, bm);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned long px = XGetPixel(img, x, y);
        SetPixel(mem, x, y, RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF));
      }
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    XDestroyImage(img);
    const bool ok = WriteBitmapPng(bm, path);
    DeleteObject(bm);
    return ok;
  }

 private:
  Window Search(Window w, const std::string& title, int depth) {
    if (depth > 8) return 0;
    if (TextProperty(w, "_NET_WM_NAME", "UTF8_STRING") == title) return w;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(dpy_, w, &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) found = Search(kids[i], title, depth + 1);
    }
    if (kids) XFree(kids);
    return found;
  }

  pid_t pid_ = -1;
  pid_t wmPid_ = -1;
  Display* dpy_ = nullptr;
  std::string display_;
};

// A test run once per window manager its parameter names ("openbox", or "" for none), on a
// server of its own with the x11 backend chosen; skipped where Xvfb, the window manager or one
// of `tools` is missing. The windows in made_ are destroyed at the end.
class ServerTest : public ::testing::TestWithParam<const char*> {
 protected:
  explicit ServerTest(std::vector<std::string> tools = {}) : tools_(std::move(tools)) {}
  void SetUp() override {
    const std::string wm = GetParam();
    if (FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    for (const std::string& tool : tools_) {
      if (FindProgram(tool.c_str()).empty()) GTEST_SKIP() << tool << " is not installed";
    }
    if (!wm.empty() && FindProgram(wm.c_str()).empty()) GTEST_SKIP() << wm << " is not installed";
    ASSERT_TRUE(server_.Start(wm));
    BeforeBackend();
    ASSERT_TRUE(SelectBackend("x11"));
    TestWindows::Register();
    TestWindows::Get().log.clear();
  }
  void TearDown() override {
    for (HWND h : made_) {
      if (IsWindow(h)) DestroyWindow(h);
    }
    Pump();
    SelectBackend("headless");
    server_.Stop();
  }
  // Runs on the started server before the program connects to it.
  virtual void BeforeBackend() {}
  // The X window of a shown window, once the server has it.
  Window XOf(const char16_t* title) {
    Window xw = 0;
    PumpUntil([&] { return (xw = server_.FindByTitle(CString(title).ToUtf8())) != 0; });
    return xw;
  }

  XServer server_;
  std::vector<HWND> made_;

 private:
  std::vector<std::string> tools_;
};

}  // namespace x11test
