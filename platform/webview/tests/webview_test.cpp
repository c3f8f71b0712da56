// The web view as the program uses it, through the functions it looks up by name: a local page
// and a loopback page rendered (pictures of both go next to the test program), refused and
// missing pages, links that load the next page or call the program, scrolling by wheel, keys
// and scroll bar, and the page's scripts: inline ones, click handlers and javascript: links,
// reached by the mouse and by Tab and Return, their errors and a script that does not end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/loopback_http.h"
#include "platform/hooks.h"
#include "platform/process.h"
#include "platform/textconv.h"
#include "platform/webview/webviewlib.h"
#include "platform/wnd/dialog.h"
#include "platform/wnd/tests/wnd_test_util.h"

#ifndef KESTREL_WEBVIEW_SHOT_DIR
#define KESTREL_WEBVIEW_SHOT_DIR "."
#endif

namespace {

struct Finished {
  int count = 0;
  std::string url;
};
void OnFinished(wkeWebView, void* param, const void* url, int, const void*) {
  auto* f = static_cast<Finished*>(param);
  ++f->count;
  f->url = static_cast<const char*>(url);
}

std::vector<std::vector<std::string>> g_calls;
std::vector<std::pair<int, int>> g_numbers;  // the first two arguments of each call as integers
jsValue (*g_undefined)() = nullptr;
jsArgFn g_arg = nullptr;
jsToStringWFn g_toString = nullptr;
jsToIntFn g_toInt = nullptr;
jsGetWebViewFn g_getWebView = nullptr;
wkeDestroyWebWindowFn g_destroy = nullptr;
jsValue RecordCall(jsExecState es, void* param) {
  std::vector<std::string> call{static_cast<const char*>(param)};
  for (int i = 0; i < 3; ++i) call.push_back(Utf16ToUtf8(g_toString(es, g_arg(es, i))));
  g_calls.push_back(call);
  g_numbers.emplace_back(g_toInt(es, g_arg(es, 0)), g_toInt(es, g_arg(es, 1)));
  return g_undefined();
}
// The calls as "name first-argument".
std::vector<std::string> CallsSoFar() {
  std::vector<std::string> out;
  for (const auto& c : g_calls) out.push_back(c[0] + " " + c[1]);
  return out;
}
// A program function that destroys the view whose page calls it.
jsValue DestroyCaller(jsExecState es, void*) {
  g_destroy(g_getWebView(es));
  return g_undefined();
}
// A program function that waits for the user (a dialog the user answers, say).
jsValue SlowCall(jsExecState, void*) {
  const UserWaitScope waiting;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return g_undefined();
}
// A program function that takes a moment without waiting for the user (starting a browser,
// say). Should a loop of them never be stopped, the view goes after 2000 calls, so that the
// test fails instead of hanging.
int g_busyCalls = 0;
jsValue BusyCall(jsExecState es, void*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (++g_busyCalls == 2000) g_destroy(g_getWebView(es));
  return g_undefined();
}
// Whether each call came with a user's action the program may take.
jsTakeUserActionFn g_takeUserAction = nullptr;
std::vector<bool> g_actions;
jsValue TakeAction(jsExecState es, void*) {
  g_actions.push_back(g_takeUserAction(es));
  return g_undefined();
}

std::vector<std::string> g_log;
void RecordLog(const CString& line) { g_log.push_back(line.ToUtf8()); }
// The log lines that contain `text`.
std::vector<std::string> LogWith(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& l : g_log) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWindowLayer();
    RegisterWebViewStandIn();
    ResetWebViewStandInForTest();
    module_ = LoadLibraryW(kWebViewLibraryName);
    ASSERT_NE(module_, nullptr);
    Get("wkeInitializeEx", init_);
    Get("wkeCreateWebWindow", create_);
    Get("wkeDestroyWebWindow", destroy_);
    Get("wkeShowWindow", show_);
    Get("wkeMoveWindow", move_);
    Get("wkeLoadURL", load_);
    Get("wkeOnLoadingFinish", onFinish_);
    Get("wkeGetContentWidth", width_);
    Get("wkeGetContentHeight", height_);
    Get("wkeJsBindFunction", bind_);
    Get("jsArg", g_arg);
    Get("jsToTempStringW", g_toString);
    Get("jsUndefined", g_undefined);
    Get("jsToInt", g_toInt);
    Get("jsGetWebView", g_getWebView);
    Get("jsTakeUserAction", g_takeUserAction);
    g_destroy = destroy_;
    init_(nullptr);
    parent_ = MakeWindow(WS_POPUP | WS_VISIBLE, 40, 30, 640, 420);
    view_ = create_(WKE_WINDOW_TYPE_CONTROL, parent_, 0, 0, 640, 420);
    ASSERT_NE(view_, nullptr);
    onFinish_(view_, &OnFinished, &finished_);
    show_(view_, true);
    dir_ = ::testing::TempDir() + "webview_pages_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    g_calls.clear();
    g_numbers.clear();
    g_busyCalls = 0;
    g_actions.clear();
    g_log.clear();
    SetProgramLogHandler(&RecordLog);
  }
  void TearDown() override {
    destroy_(view_);
    EXPECT_EQ(LiveWebViewsForTest(), 0);
    DestroyWindow(parent_);
    Pump();
    SetProgramLogHandler(nullptr);
    ResetWebViewStandInForTest();
  }
  template <typename Fn>
  void Get(const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(GetProcAddress(module_, name));
    ASSERT_NE(fn, nullptr) << name;
  }
  std::string WritePage(const std::string& name, const std::string& html) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << html;
    return "file://" + path;
  }
  // Loads the address and waits for its finish.
  void LoadAndWait(const std::string& url) {
    const int before = finished_.count;
    load_(view_, url.c_str());
    Pump();
    ASSERT_EQ(finished_.count, before + 1) << url;
  }
  HWND ViewWnd() { return WebViewWindowForTest(view_); }
  void ClickOn(const char* text) {
    POINT p{};
    ASSERT_TRUE(WebViewLinkPointForTest(view_, text, &p)) << text;
    Click(ViewWnd(), p.x, p.y);
    Pump();
  }
  void Shot(const char* name) {
    UpdateWindow(parent_);
    SaveWindowPng(parent_, std::string(KESTREL_WEBVIEW_SHOT_DIR) + "/" + name);
  }

  HMODULE module_ = nullptr;
  wkeInitializeExFn init_ = nullptr;
  wkeCreateWebWindowFn create_ = nullptr;
  wkeDestroyWebWindowFn destroy_ = nullptr;
  wkeShowWindowFn show_ = nullptr;
  wkeMoveWindowFn move_ = nullptr;
  wkeLoadURLFn load_ = nullptr;
  wkeOnLoadingFinishFn onFinish_ = nullptr;
  wkeGetContentSizeFn width_ = nullptr;
  wkeGetContentSizeFn height_ = nullptr;
  wkeJsBindFunctionFn bind_ = nullptr;
  HWND parent_ = nullptr;
  wkeWebView view_ = nullptr;
  Finished finished_;
  std::string dir_;
};

constexpr char kLocalPage[] = R"(<html><head><title>Recovery help</title>
<style>
  body { font-family: sans-serif; }
  h1 { color: #1a4f8b; border-bottom: 3px solid #1a4f8b; }
  .box { background-color: #ffe08a; padding: 8px; border: 2px solid #c08000; width: 200px; }
  td { border: 1px solid #888888; padding: 4px; }
</style></head>
<body>
<h1>Finding lost files</h1>
<p>Choose a <b>drive</b>, then start the <i>deep scan</i>. Read <a href="next.html">the next page</a>.</p>
<ul><li>Photos</li><li>Documents</li></ul>
<ol><li>First</li><li>Second</li></ol>
<div class="box">A boxed note</div>
<table><tr><td>Name</td><td>Size</td></tr><tr><td>a.jpg</td><td>12 KB</td></tr></table>
</body></html>)";

TEST_F(WebViewTest, ALocalPageIsLaidOutAndDrawn) {
  WritePage("next.html", "<html><head><title>Next</title></head><body><p>Second page</p></body></html>");
  const std::string url = WritePage("help.html", kLocalPage);
  load_(view_, url.c_str());
  EXPECT_EQ(WebViewUrlForTest(view_), url);
  EXPECT_EQ(finished_.count, 0);  // finishing is heard from the message loop
  Pump();
  ASSERT_EQ(finished_.count, 1);
  EXPECT_EQ(finished_.url, url);
  EXPECT_FALSE(WebViewShowsMessageForTest(view_));
  EXPECT_EQ(WebViewTitleForTest(view_), "Recovery help");
  const std::string text = WebViewTextForTest(view_);
  EXPECT_NE(text.find("Finding lost files"), std::string::npos) << text;
  EXPECT_NE(text.find("12 KB"), std::string::npos) << text;
  // The page's own size: as wide as the view, as tall as its content.
  EXPECT_EQ(width_(view_), 640);
  EXPECT_GT(height_(view_), 200);
  EXPECT_LT(height_(view_), 420);
  Shot("webview_local.png");
  // The box's background and border where the layout put them, the heading's rule under it.
  POINT link{};
  ASSERT_TRUE(WebViewLinkPointForTest(view_, "next page", &link));
  int yellow = 0, blue = 0, linkBlue = 0;
  for (int y = 0; y < 420; ++y) {
    for (int x = 0; x < 640; ++x) {
      const COLORREF c = GetWindowPixel(ViewWnd(), x, y);
      yellow += c == RGB(0xff, 0xe0, 0x8a);
      blue += c == RGB(0x1a, 0x4f, 0x8b);
    }
  }
  for (int x = link.x; x < link.x + 40; ++x) {
    for (int y = link.y - 8; y < link.y + 8; ++y) linkBlue += GetWindowPixel(ViewWnd(), x, y) != RGB(255, 255, 255);
  }
  EXPECT_GT(yellow, 200 * 10);
  EXPECT_GT(blue, 300 * 3);  // the rule at least
  EXPECT_GT(linkBlue, 20);
}

TEST_F(WebViewTest, OtherAddressesAreNotAvailableOffline) {
  SetWebViewContentSizeForTest(0, 0);
  ResetWebViewStandInForTest();  // back to the page's own size
  for (const char* url : {"http://www.example.com/about", "https://127.0.0.1/", "ftp://127.0.0.1/x",
                          "javascript:alert(1)", "http://10.1.2.3/", "kestrel-call:wc_close"}) {
    LoadAndWait(url);
    EXPECT_TRUE(WebViewShowsMessageForTest(view_)) << url;
    EXPECT_NE(WebViewTextForTest(view_).find("This page is not available offline."), std::string::npos) << url;
    // A message has no size of its own: the program keeps the size it asked for.
    EXPECT_EQ(width_(view_), 0) << url;
    EXPECT_EQ(height_(view_), 0) << url;
  }
  Shot("webview_offline.png");
  LoadAndWait("file://" + dir_ + "/no-such-page.html");
  EXPECT_NE(WebViewTextForTest(view_).find("This page could not be loaded."), std::string::npos);
  LoadAndWait("http://127.0.0.1:1/nobody-listens");
  EXPECT_NE(WebViewTextForTest(view_).find("This page could not be loaded."), std::string::npos);
  // The page's markup never comes from the address itself.
  LoadAndWait("http://www.example.com/<b>bold</b>");
  EXPECT_NE(WebViewTextForTest(view_).find("<b>bold</b>"), std::string::npos);
}

TEST_F(WebViewTest, LinksLoadTheNextPageOrCallTheProgram) {
  bind_("wc_OpenUrl", &RecordCall, const_cast<char*>("wc_OpenUrl"), 1);
  bind_("wc_close", &RecordCall, const_cast<char*>("wc_close"), 1);
  WritePage("b.html", "<html><head><title>B</title></head><body><p>Page B</p>"
                      "<p><a href=\"kestrel-call:wc_OpenUrl?http%3A%2F%2F127.0.0.1%2Fbuy%3Fa%3D1&second\">Buy</a></p>"
                      "<p><a href=\"kestrel-call:wc_close?-1\">Close</a></p>"
                      "<p><a href=\"kestrel-call:unbound?x\">Nothing</a></p>"
                      "<p><a href=\"http://www.example.com/\">Outside</a></p></body></html>");
  const std::string a = WritePage("a.html", "<html><head><title>A</title></head><body>"
                                            "<p><a href=\"b.html\">to page B</a></p></body></html>");
  LoadAndWait(a);
  auto click = [&](const char* text) {
    POINT p{};
    ASSERT_TRUE(WebViewLinkPointForTest(view_, text, &p)) << text;
    Click(ViewWnd(), p.x, p.y);
    Pump();
  };
  click("to page B");
  ASSERT_EQ(finished_.count, 2);
  EXPECT_EQ(WebViewTitleForTest(view_), "B");
  EXPECT_EQ(WebViewLoadsForTest().back(), "file://" + dir_ + "/b.html");
  click("Buy");
  click("Close");
  click("Nothing");  // unbound: nothing happens
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0], (std::vector<std::string>{"wc_OpenUrl", "http://127.0.0.1/buy?a=1", "second", "undefined"}));
  EXPECT_EQ(g_calls[1][0], "wc_close");
  EXPECT_EQ(g_numbers[1].first, -1);  // a link's argument counts as a number too
  EXPECT_EQ(WebViewTitleForTest(view_), "B");  // calls load nothing
  EXPECT_EQ(finished_.count, 2);
  click("Outside");
  EXPECT_EQ(finished_.count, 3);
  EXPECT_TRUE(WebViewShowsMessageForTest(view_));
  // The test entry point reaches the same bindings.
  EXPECT_TRUE(CallBoundWebFunctionForTest(view_, "wc_close", {7}));
  EXPECT_EQ(g_calls.back(), (std::vector<std::string>{"wc_close", "7", "undefined", "undefined"}));
  EXPECT_FALSE(CallBoundWebFunctionForTest(view_, "unbound", {}));
}

TEST_F(WebViewTest, ALongPageScrolls) {
  std::string html = "<html><body>";
  for (int i = 0; i < 120; ++i) html += "<p>Paragraph " + std::to_string(i) + " of the long page.</p>";
  html += "</body></html>";
  LoadAndWait(WritePage("long.html", html));
  const int content = height_(view_);
  ASSERT_GT(content, 3000);
  EXPECT_NE(GetWindowLongPtrW(ViewWnd(), GWL_STYLE) & WS_VSCROLL, 0);  // the bar came
  RECT rc{};
  GetClientRect(ViewWnd(), &rc);
  EXPECT_LT(rc.right, 640);
  EXPECT_EQ(WebViewScrollForTest(view_), 0);
  const POINT mid = At(ViewWnd(), 100, 100);
  InjectMouseMove(mid.x, mid.y);
  InjectMouseWheel(-WHEEL_DELTA, mid.x, mid.y);
  Pump();
  EXPECT_EQ(WebViewScrollForTest(view_), 120);
  SetFocus(ViewWnd());
  InjectKeyPress(VK_END);
  Pump();
  EXPECT_EQ(WebViewScrollForTest(view_), content - rc.bottom);
  Shot("webview_scrolled.png");
  int ink = 0;
  for (int y = rc.bottom - 60; y < rc.bottom; ++y) {
    for (int x = 0; x < 200; ++x) ink += GetWindowPixel(ViewWnd(), x, y) != RGB(255, 255, 255);
  }
  EXPECT_GT(ink, 50);  // the last paragraphs show at the bottom
  EXPECT_NE(WebViewTextForTest(view_).find("Paragraph 119"), std::string::npos);
  InjectKeyPress(VK_PRIOR);
  Pump();
  EXPECT_EQ(WebViewScrollForTest(view_), content - rc.bottom - (rc.bottom - 40));
  SendMessageW(ViewWnd(), WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(WebViewScrollForTest(view_), 0);
  SendMessageW(ViewWnd(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(WebViewScrollForTest(view_), 40);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(ViewWnd(), SB_VERT, &si));
  EXPECT_EQ(si.nPos, 40);
  EXPECT_EQ(si.nMax, content - 1);
  // A taller view shows more and needs less scrolling; a new page starts at the top.
  move_(view_, 0, 0, 640, 420);
  LoadAndWait(WritePage("short.html", "<p>short</p>"));
  EXPECT_EQ(WebViewScrollForTest(view_), 0);
  EXPECT_EQ(GetWindowLongPtrW(ViewWnd(), GWL_STYLE) & WS_VSCROLL, 0);
}

TEST_F(WebViewTest, ALoopbackPageBringsItsStyleAndPicture) {
  // A 20 x 10 red picture.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP red = CreateCompatibleBitmap(dc, 20, 10);
  HGDIOBJ old = SelectObject(dc, red);
  RECT all{0, 0, 20, 10};
  FillSolidRectDc(dc, &all, RGB(230, 20, 20));
  SelectObject(dc, old);
  DeleteDC(dc);
  const std::string png = dir_ + "/red.png";
  ASSERT_TRUE(WriteBitmapPng(red, png));
  DeleteObject(red);
  std::ifstream in(png, std::ios::binary);
  const std::string pngBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // The same picture declaring 30000 by 30000 pixels: refused before it is decoded.
  std::string huge = pngBytes;
  for (size_t at : {16u, 20u}) huge.replace(at, 4, std::string("\x00\x00\x75\x30", 4));
  LoopbackHttpServer server;
  server.Script({Reply(200, "<html><head><title>Served</title><link rel=\"stylesheet\" href=\"/s.css\"></head>"
                            "<body><p class=\"x\">From the loopback server</p><img src=\"pic/red.png\"><img src=\"huge.png\"></body></html>"),
                 Reply(200, "body { background-color: #d0f0d0; } .x { color: #800080; }"), Reply(200, pngBytes),
                 Reply(200, huge)});
  LoadAndWait(server.Url("/doc/page.html"));
  ASSERT_FALSE(WebViewShowsMessageForTest(view_));
  EXPECT_EQ(WebViewTitleForTest(view_), "Served");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(LoopbackHttpServer::PathOf(requests[1]), "/s.css");
  EXPECT_EQ(LoopbackHttpServer::PathOf(requests[2]), "/doc/pic/red.png");
  Shot("webview_loopback.png");
  int green = 0, redPixels = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 640; ++x) {
      const COLORREF c = GetWindowPixel(ViewWnd(), x, y);
      green += c == RGB(0xd0, 0xf0, 0xd0);
      redPixels += c == RGB(230, 20, 20);
    }
  }
  EXPECT_GT(green, 640 * 100);
  EXPECT_EQ(redPixels, 200);
}

// ---- The page's scripts ----

// Inline scripts run once the page has loaded, in document order, in one world: a script of
// another type and one that names a file do not run. The bound functions are globals with the
// declared length that take every argument given, which the program reads as text and as
// integer the way the language converts them. A function bound later reaches the shown page.
TEST_F(WebViewTest, InlineScriptsRunInOrderAndCallTheProgram) {
  bind_("wc_close", &RecordCall, const_cast<char*>("wc_close"), 1);
  bind_("jsCopyTextData", &RecordCall, const_cast<char*>("jsCopyTextData"), 2);
  const std::string url = WritePage("scripts.html", R"PAGE(<html><head><title>Scripts</title>
<script>var order = ['head'];</script>
<script type="application/json">{"not": "a script"}</script>
<script src="lib.js">wc_close('src');</script>
</head><body><p>Text</p>
<script>
  order.push('body');
  wc_close(order.join('+'), wc_close.length, jsCopyTextData.length);
  jsCopyTextData('\u20ac \ud83d\ude00 \u5e8f', 2.9, {toString: function () { return 'obj'; }});
  wc_close(-1, '7', undefined);
  wc_close('0x10', -2147483649);
</script>
<p><a href="javascript:late('later', typeof window, typeof document, typeof console.log)">Late</a></p>
</body></html>)PAGE");
  LoadAndWait(url);
  ASSERT_EQ(g_calls.size(), 4u) << ::testing::PrintToString(g_log);
  EXPECT_EQ(g_calls[0], (std::vector<std::string>{"wc_close", "head+body", "1", "2"}));
  EXPECT_EQ(g_calls[1], (std::vector<std::string>{"jsCopyTextData", "\u20ac \U0001F600 \u5e8f", "2.9", "obj"}));
  EXPECT_EQ(g_calls[2], (std::vector<std::string>{"wc_close", "-1", "7", "undefined"}));
  EXPECT_EQ(g_numbers[1], std::make_pair(0, 2));
  EXPECT_EQ(g_numbers[2], std::make_pair(-1, 7));
  EXPECT_EQ(g_numbers[3], std::make_pair(16, 2147483647));
  EXPECT_TRUE(LogWith("error").empty()) << ::testing::PrintToString(g_log);
  ASSERT_EQ(LogWith("lib.js").size(), 1u) << ::testing::PrintToString(g_log);
  EXPECT_NE(LogWith("lib.js")[0].find("file://" + dir_ + "/lib.js"), std::string::npos);
  // The page keeps its world: a function bound now is there for its link.
  bind_("late", &RecordCall, const_cast<char*>("late"), 1);
  ClickOn("Late");
  ASSERT_EQ(g_calls.size(), 5u);
  EXPECT_EQ(g_calls[4], (std::vector<std::string>{"late", "later", "object", "object"}));
}

// Every way of activating a page's element, by the mouse and by Tab and Return: a click
// handler on any element, a javascript: link (its escapes decoded), handlers that keep a link
// from loading (return false, preventDefault, also when the handler fails afterwards), a
// click that goes up to the handlers around the element unless one stops it, and a handler
// whose link then loads.
TEST_F(WebViewTest, ClicksAndReturnRunHandlersAndScriptLinks) {
  bind_("wc_close", &RecordCall, const_cast<char*>("wc_close"), 1);
  bind_("wc_OpenUrl", &RecordCall, const_cast<char*>("wc_OpenUrl"), 1);
  WritePage("b.html", "<html><head><title>B</title></head><body><p>Page B</p></body></html>");
  const std::string url = WritePage("clicks.html", R"PAGE(<html><head><title>Clicks</title></head><body>
<p><span onclick="wc_close('span')">Close span</span></p>
<p><a href="javascript:wc_OpenUrl('http://127.0.0.1/%41%20b')">Script link</a></p>
<p><a href="b.html" onclick="wc_close('kept'); return false">Kept link</a></p>
<p><a href="b.html" onclick="event.preventDefault(); wc_close('prevented')">Prevented link</a></p>
<p><a href="b.html" onclick="event.preventDefault(); wc_close('failing'); noSuchFunction()">Failing handler</a></p>
<div onclick="wc_close('outer')"><p><span onclick="wc_close(this === window ? 'inner' : 'this?')">Bubbling</span></p></div>
<div onclick="wc_close('outer')"><p><a href="#" onclick="event.stopPropagation(); wc_close('stopped')">Stopped</a></p></div>
<p><a href="b.html" onclick="wc_close('then load')">Handler then load</a></p>
</body></html>)PAGE");
  struct Row {
    const char* text;
    std::vector<std::string> calls;
    bool byMouse;  // the mouse reaches the innermost element; the keys reach the outer too
  };
  const Row rows[] = {
      {"Close span", {"wc_close span"}, true},
      {"Script link", {"wc_OpenUrl http://127.0.0.1/A b"}, true},
      {"Kept link", {"wc_close kept"}, true},
      {"Prevented link", {"wc_close prevented"}, true},
      {"Failing handler", {"wc_close failing"}, true},
      {"Bubbling", {"wc_close outer"}, false},
      {"Bubbling", {"wc_close inner", "wc_close outer"}, true},
      {"Stopped", {"wc_close outer"}, false},
      {"Stopped", {"wc_close stopped"}, true},
      {"Handler then load", {"wc_close then load"}, true},
  };
  for (const bool keys : {false, true}) {
    SCOPED_TRACE(keys ? "keys" : "mouse");
    LoadAndWait(url);
    SetFocus(ViewWnd());
    if (keys) {
      // Shift+Tab starts at the last stop; Tab goes round to the first.
      InjectKey(VK_SHIFT, true);
      InjectKeyPress(VK_TAB);
      InjectKey(VK_SHIFT, false);
      Pump();
      EXPECT_EQ(WebViewFocusForTest(view_), "Handler then load");
    }
    for (const Row& r : rows) {
      if (!keys && !r.byMouse) continue;
      g_calls.clear();
      const int finished = finished_.count;
      if (keys) {
        InjectKeyPress(VK_TAB);
        Pump();
        EXPECT_NE(WebViewFocusForTest(view_).find(r.text), std::string::npos) << WebViewFocusForTest(view_);
        InjectKeyPress(VK_RETURN);
        Pump();
      } else {
        ClickOn(r.text);
      }
      EXPECT_EQ(CallsSoFar(), r.calls) << r.text;
      const bool loads = std::string(r.text) == "Handler then load";
      EXPECT_EQ(finished_.count, finished + (loads ? 1 : 0)) << r.text;
      EXPECT_EQ(WebViewTitleForTest(view_), loads ? "B" : "Clicks") << r.text;
    }
  }
  EXPECT_EQ(LogWith("error").size(), 2u) << ::testing::PrintToString(g_log);  // the failing handler's
}

// A failing script is logged with what failed and where, and the page goes on: the scripts
// after it run and its links work. An unknown global, a syntax error, a missing DOM function,
// nesting deeper than the engine allows and a script that takes all the memory it may have
// are all errors, not crashes.
TEST_F(WebViewTest, ScriptErrorsAreLoggedAndThePageStaysUsable) {
  // Errors, not time, are what this page is about, also on a slow or busy machine.
  SetWebViewScriptTimeLimitForTest(20000);
  bind_("wc_close", &RecordCall, const_cast<char*>("wc_close"), 1);
  const std::string url = WritePage("errors.html", R"PAGE(<html><head><title>Errors</title></head><body>
<script>noSuchFunction();</script>
<script>var x = ;</script>
<script>
  document.getElementById('a').innerHTML = 'x';
</script>
<script>eval('['.repeat(100000));</script>
<script>var deepCall = function (n) { return 1 + deepCall(n + 1); }; deepCall(0);</script>
<script>var big = []; for (;;) big.push('x'.repeat(65536) + big.length);</script>
<script>throw {toString: function () { return 'thrown ' + 'x'.repeat(5000); }};</script>
<script>wc_close('still runs');</script>
<p><a href="javascript:alsoMissing()">Broken link</a></p>
<p><span onclick="wc_close('works')">Working</span></p>
</body></html>)PAGE");
  LoadAndWait(url);
  EXPECT_EQ(CallsSoFar(), (std::vector<std::string>{"wc_close still runs"}));
  const std::vector<std::string> errors = LogWith("Page script error");
  ASSERT_EQ(errors.size(), 7u) << ::testing::PrintToString(g_log);
  const struct {
    const char* where;
    const char* what;
  } expected[] = {{"inline script 1 ", "ReferenceError"}, {"inline script 2 ", "SyntaxError"},
                  {"inline script 3 ", "TypeError"},      {"inline script 4 ", "RangeError"},
                  {"inline script 5 ", "RangeError"},     {"inline script 6 ", "Error"},
                  {"inline script 7 ", "thrown xxx"}};
  for (size_t i = 0; i < errors.size(); ++i) {
    EXPECT_NE(errors[i].find(expected[i].where), std::string::npos) << errors[i];
    EXPECT_NE(errors[i].find(expected[i].what), std::string::npos) << errors[i];
    EXPECT_NE(errors[i].find(url), std::string::npos) << errors[i];
    EXPECT_LT(errors[i].size(), 1000u);  // a page's long text is cut
  }
  EXPECT_NE(errors[0].find("(line 1)"), std::string::npos) << errors[0];
  EXPECT_NE(errors[2].find("(line 2)"), std::string::npos) << errors[2];
  ClickOn("Broken link");
  ASSERT_EQ(LogWith("Page script error").size(), 8u);
  EXPECT_NE(LogWith("Page script error")[7].find("javascript: link"), std::string::npos);
  ClickOn("Working");
  EXPECT_EQ(CallsSoFar(), (std::vector<std::string>{"wc_close still runs", "wc_close works"}));
}

// A script that does not end is stopped at the time limit (a catch in it cannot hold it up),
// the log says so, the page's later inline scripts are not run, and the page stays usable.
// A script that spends its time inside built-in functions is stopped as well. The time the
// program takes inside a call does not count against the page.
TEST_F(WebViewTest, AScriptThatNeverEndsIsStopped) {
  bind_("wc_close", &RecordCall, const_cast<char*>("wc_close"), 1);
  bind_("slow", &SlowCall, nullptr, 0);
  bind_("busy", &BusyCall, nullptr, 0);
  const std::string url = WritePage("runaway.html", R"PAGE(<html><head><title>Runaway</title></head><body>
<script>wc_close('before');</script>
<script>for (;;) { try { while (true) {} } catch (e) {} }</script>
<script>wc_close('not run');</script>
<p><span onclick="while (true) {}">Spin</span></p>
<p><span onclick="for (;;) { try { /(a+)+b/.test('a'.repeat(40)); } catch (e) {} }">Backtrack</span></p>
<p><span onclick="var o = {length: 4294967295}; for (;;) { try { Array.prototype.join.call(o, ''); } catch (e) {} }">Join</span></p>
<p><span onclick="var keep = []; try { for (;;) keep.push({n: keep.length}); } catch (e) {} for (;;) { try { 'x'.repeat(100000); } catch (e) {} }">Full heap</span></p>
<p><span onclick="for (;;) { try { busy(); } catch (e) {} }">Busy calls</span></p>
<p><span onclick="slow(); wc_close('after a slow call')">Slow</span></p>
</body></html>)PAGE");
  // The program's own limit, once.
  auto start = std::chrono::steady_clock::now();
  LoadAndWait(url);
  auto took = std::chrono::steady_clock::now() - start;
  // Not a measure of speed: the loop ran until the limit and no longer than a busy machine
  // makes a few seconds.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(CallsSoFar(), (std::vector<std::string>{"wc_close before"}));
  ASSERT_EQ(LogWith("stopped").size(), 1u) << ::testing::PrintToString(g_log);
  EXPECT_NE(LogWith("stopped")[0].find("inline script 2 "), std::string::npos);
  EXPECT_NE(LogWith("stopped")[0].find("2000 ms"), std::string::npos);
  EXPECT_EQ(LogWith("1 further scripts").size(), 1u) << ::testing::PrintToString(g_log);
  EXPECT_EQ(WebViewTitleForTest(view_), "Runaway");

  SetWebViewScriptTimeLimitForTest(300);
  size_t stops = 1;
  // The time inside the program's functions counts too, unless they wait for the user.
  for (const char* text : {"Spin", "Backtrack", "Join", "Full heap", "Busy calls"}) {
    start = std::chrono::steady_clock::now();
    ClickOn(text);
    took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10)) << text;
    EXPECT_EQ(LogWith("stopped").size(), ++stops) << text << ::testing::PrintToString(g_log);
  }
  EXPECT_GT(g_busyCalls, 0);
  EXPECT_LT(g_busyCalls, 2000);
  ClickOn("Slow");
  EXPECT_EQ(CallsSoFar(), (std::vector<std::string>{"wc_close before", "wc_close after a slow call"}));
  EXPECT_EQ(LogWith("stopped").size(), stops) << ::testing::PrintToString(g_log);
}

// A page's scripts have a user's action to give only while they answer one: a click or Return
// gives one, taken by the first call that asks; the scripts a page runs as it loads have none.
TEST_F(WebViewTest, AUserActionIsTakenOnceAndNeverWhileThePageLoads) {
  bind_("take", &TakeAction, nullptr, 0);
  const std::string url = WritePage("actions.html", R"PAGE(<html><body>
<script>take(); take();</script>
<p><span onclick="take(); take()">Twice</span></p>
<p><a href="javascript:take()">Script link</a></p>
<p><a href="kestrel-call:take">Program link</a></p>
</body></html>)PAGE");
  LoadAndWait(url);
  EXPECT_EQ(g_actions, (std::vector<bool>{false, false}));
  for (const char* text : {"Twice", "Script link", "Program link"}) ClickOn(text);
  EXPECT_EQ(g_actions, (std::vector<bool>{false, false, true, false, true, true}));
  SetFocus(ViewWnd());
  InjectKeyPress(VK_TAB);
  Pump();
  ASSERT_EQ(WebViewFocusForTest(view_), "Twice");
  InjectKeyPress(VK_RETURN);
  Pump();
  EXPECT_EQ(g_actions, (std::vector<bool>{false, false, true, false, true, true, true, false}));
}

// A call into the program that destroys the view ends the page's scripts there: the rest of
// the script cannot reach the program, later scripts do not run, and the loading-finish
// callback of the gone view is not called.
TEST_F(WebViewTest, AViewItsOwnScriptDestroysEndsItsScripts) {
  bind_("wc_close", &RecordCall, const_cast<char*>("wc_close"), 1);
  bind_("destroy", &DestroyCaller, nullptr, 0);
  const std::string url = WritePage("destroy.html", "<html><body><script>wc_close('first'); destroy(); wc_close('after');"
                                                    "</script><script>wc_close('next');</script></body></html>");
  load_(view_, url.c_str());
  Pump();
  EXPECT_EQ(CallsSoFar(), (std::vector<std::string>{"wc_close first"}));
  EXPECT_EQ(finished_.count, 0);
  EXPECT_EQ(LiveWebViewsForTest(), 0);
  EXPECT_EQ(LogWith("gone").size(), 1u) << ::testing::PrintToString(g_log);
}

}  // namespace
