// A page's text through the web view, as a page of a loopback server or a file reaches it:
// laid out by litehtml, its inline scripts run, then every link and clickable element
// activated with Tab and Return, so that its click handlers and javascript: links run too.
// The functions the web-page dialog binds are bound to stand-ins that only count; a script
// that does not end is stopped after 50 ms. A click that would load another page ends the
// input before that page is fetched, so that an input reaches nothing but itself.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/hooks.h"
#include "platform/process.h"
#include "platform/webview/webviewlib.h"
#include "platform/wnd/wnd.h"

namespace {

int g_calls = 0;
jsValue CountWke(jsExecState, void*) {
  ++g_calls;
  return 0;
}
jsValue CountJs(jsExecState) {
  ++g_calls;
  return 0;
}
void Quiet(const CString&) {}

LRESULT ParentProc(HWND h, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcW(h, msg, w, l); }

struct Library {
  wkeCreateWebWindowFn create = nullptr;
  wkeDestroyWebWindowFn destroy = nullptr;
  wkeLoadURLFn load = nullptr;
  wkeJsBindFunctionFn wkeBind = nullptr;
  jsBindFunctionFn jsBind = nullptr;
  HWND parent = nullptr;
  std::string page;
};

Library& Setup() {
  static Library& lib = *[] {
    auto* l = new Library;
    InitWindowLayer();
    RegisterWebViewStandIn();
    HMODULE m = LoadLibraryW(kWebViewLibraryName);
    l->create = reinterpret_cast<wkeCreateWebWindowFn>(GetProcAddress(m, "wkeCreateWebWindow"));
    l->destroy = reinterpret_cast<wkeDestroyWebWindowFn>(GetProcAddress(m, "wkeDestroyWebWindow"));
    l->load = reinterpret_cast<wkeLoadURLFn>(GetProcAddress(m, "wkeLoadURL"));
    l->wkeBind = reinterpret_cast<wkeJsBindFunctionFn>(GetProcAddress(m, "wkeJsBindFunction"));
    l->jsBind = reinterpret_cast<jsBindFunctionFn>(GetProcAddress(m, "jsBindFunction"));
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ParentProc;
    wc.lpszClassName = u"KestrelFuzzPageParent";
    RegisterClassW(&wc);
    l->parent = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, 480, 320, nullptr, nullptr,
                                nullptr, nullptr);
    l->page = "/tmp/kestrel_web_page_fuzz_" + std::to_string(getpid()) + ".html";
    SetProgramLogHandler(&Quiet);
    return l;
  }();
  return lib;
}

// Handles the waiting messages one at a time; false as soon as the page asked for another
// page (its load message is then never handled).
bool Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    if (WebViewLoadsForTest().size() > 1) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Library& lib = Setup();
  ResetWebViewStandInForTest();
  SetWebViewScriptTimeLimitForTest(50);
  lib.jsBind("jsCopyTextData", &CountJs, 2);
  lib.wkeBind("jsAboutDlgNotify", &CountWke, nullptr, 1);
  lib.wkeBind("wc_OpenUrl", &CountWke, nullptr, 1);
  lib.wkeBind("wc_close", &CountWke, nullptr, 1);
  std::ofstream(lib.page, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  wkeWebView view = lib.create(WKE_WINDOW_TYPE_CONTROL, lib.parent, 0, 0, 480, 320);
  lib.load(view, ("file://" + lib.page).c_str());
  bool same = Pump();
  HWND hwnd = WebViewWindowForTest(view);
  for (int i = 0; same && hwnd && i < 16; ++i) {
    SendMessageW(hwnd, WM_KEYDOWN, VK_TAB, 0);
    SendMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);
    same = Pump();
    hwnd = WebViewWindowForTest(view);
  }
  lib.destroy(view);
  Pump();
  return 0;
}
