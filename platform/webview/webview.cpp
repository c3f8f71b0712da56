#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/hooks.h"
#include "platform/paint/gdi.h"
#include "platform/process.h"
#include "platform/textconv.h"
#include "platform/webview/htmlcanvas.h"
#include "platform/webview/pagescript.h"
#include "platform/webview/pagesource.h"
#include "platform/webview/webviewlib.h"
#include "platform/wnd/wnd.h"

struct wkeWebViewObject {
  HWND hwnd = nullptr;
  std::string url;  // as the program handed it over (ANSI)
  wkeLoadingFinishCallback onFinish = nullptr;
  void* finishParam = nullptr;
  std::unique_ptr<HtmlCanvas> page;
  bool message = false;  // a message page shows in place of the asked one
  std::string failure;   // ... and why
  int scrollY = 0;
  unsigned loads = 0;      // loads started; a finish message of an older one does nothing
  bool relayout = false;   // inside a layout that shows or hides the scroll bar
  // The page's scripts; shared, since a script that runs keeps its world even when the page
  // goes meanwhile (a call into the program may load another page or destroy the view).
  std::shared_ptr<PageScript> script;
  unsigned pageSerial = 0;  // pages shown so far; a click posted for an older page does nothing
  std::shared_ptr<const litehtml::element> pressed;    // where the left button went down
  std::shared_ptr<const litehtml::element> activated;  // the click posted, waiting
  // What Tab goes through: links and clickable elements in document order; the one that has
  // the keys, or -1.
  std::vector<std::shared_ptr<const litehtml::element>> tabStops;
  int focus = -1;
  // Inside the handling of a user's click or Return; whether a call took that action already.
  bool inUserAction = false;
  bool userActionTaken = false;
};

struct jsExecStateObject {
  wkeWebView view = nullptr;
  std::vector<ScriptArg> args;
  std::vector<std::unique_ptr<CString>> texts;  // texts handed out during the call
};

namespace {

constexpr UINT kLoadFinished = WM_USER + 1;
constexpr UINT kActivate = WM_USER + 2;
constexpr char16_t kClassName[] = u"KestrelWebView";
constexpr size_t kMaxPage = size_t(8) << 20;
constexpr int kPageTimeoutMs = 5000;
constexpr int kLineStep = 40;

struct Binding {
  wkeJsNativeFunction wkeFn = nullptr;
  void* param = nullptr;
  jsNativeFunction jsFn = nullptr;
  unsigned argCount = 0;
};

// The library's state; the program uses it on its user-interface thread only, as the library
// demands, but the lock keeps tests that read it from elsewhere honest.
struct Library {
  std::mutex m;
  std::set<wkeWebView> views;
  std::map<std::string, Binding> bindings;
  std::vector<std::string> loads;
  std::optional<SIZE> contentForTest;
};
Library& State() {
  static Library& s = *new Library;
  return s;
}

bool Live(wkeWebView v) {
  std::lock_guard<std::mutex> g(State().m);
  return v && State().views.count(v) != 0;
}

wkeWebView ViewOf(HWND hwnd) {
  auto v = reinterpret_cast<wkeWebView>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return Live(v) ? v : nullptr;
}

std::string EscapeHtml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string MessagePage(const char* text, const std::string& url) {
  return "<html><head><title>" + std::string(text) +
         "</title></head><body style=\"margin:0\"><div style=\"padding:48px 16px 8px 16px;text-align:center;"
         "color:#404040;font-size:15px\">" +
         text + "</div><div style=\"text-align:center;color:#808080;font-size:12px\">" + EscapeHtml(url) +
         "</div></body></html>";
}

RECT Client(HWND hwnd) {
  RECT rc{};
  GetClientRect(hwnd, &rc);
  return rc;
}

// The scroll bar follows the page's height; showing or hiding it changes the width, which
// lays the page out again (once: the second layout keeps the bar as it is).
void UpdateScrollBar(wkeWebView v) {
  const RECT rc = Client(v->hwnd);
  const int height = v->page ? v->page->ContentHeight() : 0;
  v->scrollY = std::clamp(v->scrollY, 0, std::max(0, height - int(rc.bottom)));
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = std::max(0, height - 1);
  si.nPage = UINT(std::max<LONG>(0, rc.bottom));
  si.nPos = v->scrollY;
  SetScrollInfo(v->hwnd, SB_VERT, &si, TRUE);
}

void Layout(wkeWebView v) {
  if (!v->page || v->relayout) return;
  v->relayout = true;
  RECT rc = Client(v->hwnd);
  v->page->Relayout(rc.right, rc.bottom);
  UpdateScrollBar(v);
  const RECT now = Client(v->hwnd);
  if (now.right != rc.right) {
    v->page->Relayout(now.right, now.bottom);
    UpdateScrollBar(v);
  }
  v->relayout = false;
  InvalidateRect(v->hwnd, nullptr, FALSE);
}

void ScrollTo(wkeWebView v, int y) {
  const int before = v->scrollY;
  v->scrollY = y;
  UpdateScrollBar(v);
  if (v->scrollY != before) InvalidateRect(v->hwnd, nullptr, FALSE);
}

using ElementPtr = std::shared_ptr<const litehtml::element>;

bool IsTag(const ElementPtr& el, const char* tag) {
  const char* t = el->get_tagName();
  return t && std::strcmp(t, tag) == 0;
}

// Links, elements with a click handler, buttons and elements that ask for it (tabindex 0 or
// more; a negative one keeps even a link out).
bool IsTabStop(const ElementPtr& el) {
  if (const char* t = el->get_attr("tabindex")) {
    char* end = nullptr;
    const long n = std::strtol(t, &end, 10);
    if (end != t && *end == '\0') return n >= 0;  // one that is no number does not count
  }
  return (IsTag(el, "a") && el->get_attr("href")) || el->get_attr("onclick") || IsTag(el, "button");
}

std::vector<ElementPtr> TabStops(const std::shared_ptr<litehtml::document>& doc) {
  std::vector<ElementPtr> out;
  if (!doc || !doc->root()) return out;
  std::vector<ElementPtr> todo{doc->root()};
  while (!todo.empty()) {
    ElementPtr el = std::move(todo.back());
    todo.pop_back();
    if (!el || !el->is_visible()) continue;
    if (IsTabStop(el)) out.push_back(el);
    for (size_t i = el->get_children_count(); i-- > 0;) todo.push_back(el->get_child(int(i)));
  }
  return out;
}

// Where an element shows, in page coordinates: an inline element's boxes (one a line) lie
// relative to the block it flows in.
std::vector<RECT> ElementBoxes(const ElementPtr& el) {
  std::vector<RECT> out;
  ElementPtr block = el->get_display() == litehtml::display_inline ? el->parent() : nullptr;
  while (block && block->get_display() == litehtml::display_inline) block = block->parent();
  litehtml::position::vector boxes;
  if (block) const_cast<litehtml::element&>(*el).get_inline_boxes(boxes);
  if (!boxes.empty()) {
    const litehtml::position b0 = block->get_placement();
    for (const auto& b : boxes) out.push_back(RECT{b0.x + b.x, b0.y + b.y, b0.x + b.x + b.width, b0.y + b.y + b.height});
  } else {
    const litehtml::position p = el->get_placement();
    out.push_back(RECT{p.x, p.y, p.x + p.width, p.y + p.height});
  }
  return out;
}

// A text counts by its leading decimal number (0 without one), clamped to 32 bits.
int LeadingNumber(const CString& s) {
  long long n = 0;
  const bool neg = s.GetLength() > 0 && s[0] == u'-';
  for (int i = neg ? 1 : 0; i < s.GetLength() && s[i] >= u'0' && s[i] <= u'9' && n < (1LL << 31); ++i) {
    n = n * 10 + (s[i] - u'0');
  }
  n = std::min<long long>(n, neg ? (1LL << 31) : (1LL << 31) - 1);
  return int(neg ? -n : n);
}

// Calls the function bound under the name; false when none is.
bool CallBinding(wkeWebView view, const std::string& name, const std::vector<ScriptArg>& args) {
  Binding b;
  {
    std::lock_guard<std::mutex> g(State().m);
    auto it = State().bindings.find(name);
    if (it == State().bindings.end()) return false;
    b = it->second;
  }
  jsExecStateObject es;
  es.view = view;
  es.args = args;
  if (b.wkeFn) b.wkeFn(&es, b.param);
  else if (b.jsFn) b.jsFn(&es);
  return true;
}

void Load(wkeWebView v) {
  const std::string url = Utf16ToUtf8(AnsiToUtf16(v->url));
  std::string html, why;
  const PageAddress a = ClassifyAddress(url);
  v->message = true;
  if (a.scheme != PageScheme::kFile && a.scheme != PageScheme::kLoopbackHttp) {
    html = MessagePage("This page is not available offline.", url);
    v->failure = "not available offline";
  } else if (!FetchAddress(url, kMaxPage, kPageTimeoutMs, &html, &why)) {
    html = MessagePage("This page could not be loaded.", url);
    v->failure = why.empty() ? std::string("could not be loaded") : why;
  } else {
    v->message = false;
    v->failure.clear();
  }
  if (v->script) v->script->Abandon();
  v->script.reset();
  // A new page starts with no action of the user's, whatever was under way when it came.
  v->inUserAction = false;
  v->page = std::make_unique<HtmlCanvas>(url);
  const RECT rc = Client(v->hwnd);
  v->page->Load(html, rc.right, rc.bottom);
  ++v->pageSerial;
  v->pressed.reset();
  v->activated.reset();
  v->tabStops = TabStops(v->page->Document());
  v->focus = -1;
  v->scrollY = 0;
  Layout(v);
}

// The page's inline scripts, in document order, in a new script world that has every bound
// function. A script may destroy the view (through a call into the program): the caller
// checks that the view is still there.
void RunPageScripts(wkeWebView v) {
  if (!v->page || v->message) return;
  const std::string page = Utf16ToUtf8(AnsiToUtf16(v->url));
  auto script = std::make_shared<PageScript>(
      page, [v](const std::string& name, const std::vector<ScriptArg>& args) { return CallBinding(v, name, args); });
  v->script = script;
  std::vector<std::pair<std::string, unsigned>> names;
  {
    std::lock_guard<std::mutex> g(State().m);
    for (const auto& [name, b] : State().bindings) names.emplace_back(name, b.argCount);
  }
  for (const auto& [name, count] : names) script->Define(name, count);
  std::vector<PageScript::Source> sources;
  for (const HtmlCanvas::ScriptText& t : v->page->Scripts()) {
    if (!t.src.empty()) {
      WriteProgramLog(CString(std::string_view("Page script not run (the web view runs only a page's own scripts): " +
                                               v->page->ResolveLink(t.src))));
      continue;
    }
    sources.push_back(PageScript::Source{t.code, "inline script " + std::to_string(sources.size() + 1)});
  }
  script->RunScripts(sources);
}

void LoadURL(wkeWebView v, const char* url);

// What a link does once the click's handlers let it: run its javascript:, call the program,
// or load its page into this view.
void FollowLink(wkeWebView v, const std::string& href) {
  std::string code;
  if (ParseScriptLink(href, &code)) {
    std::shared_ptr<PageScript> script = v->script;
    if (script && !code.empty()) script->RunScripts({PageScript::Source{code, "javascript: link"}});
    return;
  }
  if (href.empty() || href[0] == '#') return;  // a place on this page: nothing to load
  const std::string target = v->page->ResolveLink(href);
  const PageAddress a = ClassifyAddress(target);
  if (a.scheme == PageScheme::kProgramCall) {
    std::string name;
    std::vector<std::string> texts;
    if (!ParseProgramCall(a.path, &name, &texts)) return;
    std::vector<ScriptArg> args;
    for (const std::string& t : texts) {
      const CString text(Utf8ToUtf16(t));
      args.push_back(ScriptArg{text, LeadingNumber(text)});
    }
    CallBinding(v, name, args);
    return;
  }
  LoadURL(v, Utf16ToAnsi(Utf8ToUtf16(target)).c_str());
}

// A click on an element, by the mouse or by Return: the click handlers from the element up,
// then, unless one of them prevented it, what the nearest link around it does.
void Activate(wkeWebView v, const ElementPtr& el) {
  const HWND hwnd = v->hwnd;
  const unsigned serial = v->pageSerial;
  std::vector<PageScript::Source> handlers;
  ElementPtr link;
  for (ElementPtr e = el; e; e = e->parent()) {
    if (const char* code = e->get_attr("onclick")) {
      const char* tag = e->get_tagName();
      handlers.push_back(PageScript::Source{code, std::string("onclick of <") + (tag ? tag : "") + ">"});
    }
    if (!link && IsTag(e, "a") && e->get_attr("href")) link = e;
  }
  // The user's action lets what it starts open one address in the browser, however many
  // handlers and calls it runs.
  v->inUserAction = true;
  v->userActionTaken = false;
  bool prevented = false;
  if (std::shared_ptr<PageScript> script = v->script; script && !handlers.empty()) {
    prevented = script->DispatchClick(handlers);
  }
  // A handler may have loaded another page or destroyed the view.
  if (ViewOf(hwnd) == v && v->pageSerial == serial && !prevented && link) FollowLink(v, link->get_attr("href"));
  if (ViewOf(hwnd) == v) v->inUserAction = false;
}

// Tab and Shift+Tab go through the page's tab stops and round again; the stop is scrolled
// into sight.
void MoveFocus(wkeWebView v, bool back) {
  const int n = int(v->tabStops.size());
  if (n == 0) return;
  v->focus = v->focus < 0 ? (back ? n - 1 : 0) : (v->focus + (back ? n - 1 : 1)) % n;
  const std::vector<RECT> boxes = ElementBoxes(v->tabStops[size_t(v->focus)]);
  const int height = Client(v->hwnd).bottom;
  if (!boxes.empty()) {
    if (boxes.front().top < v->scrollY) ScrollTo(v, boxes.front().top);
    else if (boxes.back().bottom > v->scrollY + height) ScrollTo(v, boxes.back().bottom - height);
  }
  InvalidateRect(v->hwnd, nullptr, FALSE);
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  const RECT rc = Client(hwnd);
  wkeWebView v = ViewOf(hwnd);
  if (v && v->page) v->page->Draw(dc, rc, 0, v->scrollY);
  else FillSolidRectDc(dc, &rc, RGB(255, 255, 255));
  if (v && v->focus >= 0) {
    for (RECT r : ElementBoxes(v->tabStops[size_t(v->focus)])) {
      OffsetRect(&r, 0, -v->scrollY);
      InflateRect(&r, 1, 1);
      DrawFocusRect(dc, &r);
    }
  }
  EndPaint(hwnd, &ps);
}

void Mouse(wkeWebView v, UINT msg, LPARAM lParam) {
  if (!v->page || !v->page->Document()) return;
  const int x = short(LOWORD(lParam)), y = short(HIWORD(lParam));
  litehtml::position::vector redraw;
  bool changed = false;
  const auto& doc = v->page->Document();
  if (msg == WM_MOUSEMOVE) changed = doc->on_mouse_over(x, y + v->scrollY, x, y, redraw);
  else if (msg == WM_LBUTTONDOWN) changed = doc->on_lbutton_down(x, y + v->scrollY, x, y, redraw);
  else if (msg == WM_LBUTTONUP) changed = doc->on_lbutton_up(x, y + v->scrollY, x, y, redraw);
  else if (msg == WM_MOUSELEAVE) changed = doc->on_mouse_leave(redraw);
  if (changed) InvalidateRect(v->hwnd, nullptr, FALSE);
  if (msg == WM_MOUSEMOVE) {
    SetCursor(LoadCursorW(nullptr, v->page->Cursor() == "pointer" ? IDC_HAND : IDC_ARROW));
    TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, v->hwnd, 0};
    TrackMouseEvent(&t);
  }
  if (msg == WM_LBUTTONDOWN) v->pressed = doc->get_over_element();
  if (msg == WM_LBUTTONUP) {
    const ElementPtr over = doc->get_over_element();
    if (over && v->pressed) {
      // The click acts after this message, not in the middle of the page's own handling.
      v->activated = over;
      PostMessageW(v->hwnd, kActivate, v->pageSerial, 0);
    }
    v->pressed.reset();
  }
}

LRESULT ViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  wkeWebView v = ViewOf(hwnd);
  switch (msg) {
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      if (v) Layout(v);
      return 0;
    case kLoadFinished:
      if (v && wParam == v->loads) {
        Load(v);
        RunPageScripts(v);
        // A script may have destroyed the view.
        if (ViewOf(hwnd) == v && v->onFinish) {
          const std::string failure = v->message ? v->failure : std::string();
          v->onFinish(v, v->finishParam, v->url.c_str(), v->message ? 1 : 0, v->message ? failure.c_str() : nullptr);
        }
      }
      return 0;
    case kActivate:
      if (v && wParam == v->pageSerial && v->activated) {
        const ElementPtr el = std::move(v->activated);
        v->activated.reset();
        Activate(v, el);
      }
      return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSELEAVE:
      if (v) {
        if (msg == WM_LBUTTONDOWN) SetFocus(hwnd);
        Mouse(v, msg, lParam);
      }
      return 0;
    case WM_SETCURSOR:
      return TRUE;  // set by the pointer's moves
    case WM_MOUSEWHEEL:
      if (v) ScrollTo(v, v->scrollY - short(HIWORD(wParam)) / WHEEL_DELTA * 3 * kLineStep);
      return 0;
    case WM_VSCROLL:
      if (v) {
        const int page = std::max<int>(kLineStep, Client(hwnd).bottom - kLineStep);
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_TRACKPOS;
        GetScrollInfo(hwnd, SB_VERT, &si);
        switch (LOWORD(wParam)) {
          case SB_LINEUP: ScrollTo(v, v->scrollY - kLineStep); break;
          case SB_LINEDOWN: ScrollTo(v, v->scrollY + kLineStep); break;
          case SB_PAGEUP: ScrollTo(v, v->scrollY - page); break;
          case SB_PAGEDOWN: ScrollTo(v, v->scrollY + page); break;
          case SB_THUMBTRACK:
          case SB_THUMBPOSITION: ScrollTo(v, si.nTrackPos); break;
          case SB_TOP: ScrollTo(v, 0); break;
          case SB_BOTTOM: ScrollTo(v, 1 << 30); break;
          default: break;
        }
      }
      return 0;
    case WM_GETDLGCODE: {
      // Tab goes through the page's links; Return clicks the one that has the keys (else it
      // is the dialog's).
      LRESULT code = DLGC_WANTARROWS;
      if (v && !v->tabStops.empty()) code |= DLGC_WANTTAB;
      const MSG* m = reinterpret_cast<const MSG*>(lParam);
      if (v && v->focus >= 0 && m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_KEYDOWN:
      if (v) {
        const int page = std::max<int>(kLineStep, Client(hwnd).bottom - kLineStep);
        switch (wParam) {
          case VK_UP: ScrollTo(v, v->scrollY - kLineStep); return 0;
          case VK_DOWN: ScrollTo(v, v->scrollY + kLineStep); return 0;
          case VK_PRIOR: ScrollTo(v, v->scrollY - page); return 0;
          case VK_NEXT:
          case VK_SPACE: ScrollTo(v, v->scrollY + page); return 0;
          case VK_HOME: ScrollTo(v, 0); return 0;
          case VK_END: ScrollTo(v, 1 << 30); return 0;
          case VK_TAB: MoveFocus(v, (GetKeyState(VK_SHIFT) & 0x8000) != 0); return 0;
          case VK_RETURN:
            if (v->focus >= 0) {
              v->activated = v->tabStops[size_t(v->focus)];
              PostMessageW(hwnd, kActivate, v->pageSerial, 0);
            }
            return 0;
          default: break;
        }
      }
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    default:
      return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- The library's functions ----

void InitializeEx(const void*) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ViewProc;
  wc.lpszClassName = kClassName;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  RegisterClassW(&wc);
}

void Finalize() {}

wkeWebView CreateWebWindow(int type, HWND__* parent, int x, int y, int width, int height) {
  if (type != WKE_WINDOW_TYPE_CONTROL || !parent) return nullptr;
  InitializeEx(nullptr);
  HWND h = CreateWindowExW(0, kClassName, u"", WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP, x, y, width, height, parent,
                           nullptr, nullptr, nullptr);
  if (!h) return nullptr;
  auto* v = new wkeWebViewObject;
  v->hwnd = h;
  {
    std::lock_guard<std::mutex> g(State().m);
    State().views.insert(v);
  }
  SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(v));
  return v;
}

void DestroyWebWindow(wkeWebView v) {
  if (!Live(v)) return;
  {
    std::lock_guard<std::mutex> g(State().m);
    State().views.erase(v);
  }
  if (v->script) v->script->Abandon();
  if (IsWindow(v->hwnd)) DestroyWindow(v->hwnd);
  delete v;
}

void ShowWebWindow(wkeWebView v, bool show) {
  if (Live(v)) ShowWindow(v->hwnd, show ? SW_SHOW : SW_HIDE);
}

void MoveWebWindow(wkeWebView v, int x, int y, int w, int h) {
  if (Live(v)) MoveWindow(v->hwnd, x, y, w, h, TRUE);
}

void LoadURL(wkeWebView v, const char* url) {
  if (!Live(v)) return;
  v->url = url ? url : "";
  {
    std::lock_guard<std::mutex> g(State().m);
    State().loads.push_back(v->url);
  }
  PostMessageW(v->hwnd, kLoadFinished, ++v->loads, 0);
}

void OnLoadingFinish(wkeWebView v, wkeLoadingFinishCallback cb, void* param) {
  if (!Live(v)) return;
  v->onFinish = cb;
  v->finishParam = param;
}

// A message page has no size of its own: the program keeps the size it asked for.
int ContentWidth(wkeWebView v) {
  if (!Live(v)) return 0;
  {
    std::lock_guard<std::mutex> g(State().m);
    if (State().contentForTest) return State().contentForTest->cx;
  }
  return v->page && !v->message ? v->page->ContentWidth() : 0;
}

int ContentHeight(wkeWebView v) {
  if (!Live(v)) return 0;
  {
    std::lock_guard<std::mutex> g(State().m);
    if (State().contentForTest) return State().contentForTest->cy;
  }
  return v->page && !v->message ? v->page->ContentHeight() : 0;
}

// A binding belongs to the library: pages shown now get it too, unless they have a global of
// that name of their own.
void Bind(const char* name, const Binding& b) {
  if (!name) return;
  std::vector<std::shared_ptr<PageScript>> scripts;
  {
    std::lock_guard<std::mutex> g(State().m);
    State().bindings[name] = b;
    for (wkeWebView v : State().views) {
      if (v->script) scripts.push_back(v->script);
    }
  }
  for (const auto& s : scripts) s->Define(name, b.argCount);
}

void WkeJsBindFunction(const char* name, wkeJsNativeFunction fn, void* param, unsigned argCount) {
  Bind(name, Binding{fn, param, nullptr, argCount});
}

void JsBindFunction(const char* name, jsNativeFunction fn, unsigned argCount) {
  Bind(name, Binding{nullptr, nullptr, fn, argCount});
}

// A script value is the argument's position + 1; 0 is undefined.
jsValue JsArg(jsExecState es, int index) {
  if (!es || index < 0 || size_t(index) >= es->args.size()) return 0;
  return jsValue(index) + 1;
}

const ScriptArg* ArgOf(jsExecState es, jsValue v) {
  if (!es || v <= 0 || size_t(v) > es->args.size()) return nullptr;
  return &es->args[size_t(v - 1)];
}

int JsToInt(jsExecState es, jsValue v) {
  const ScriptArg* a = ArgOf(es, v);
  return a ? a->number : 0;
}

const char16_t* JsToStringW(jsExecState es, jsValue v) {
  if (!es) return u"";
  const ScriptArg* a = ArgOf(es, v);
  es->texts.push_back(std::make_unique<CString>(a ? a->text : CString(u"undefined")));
  return es->texts.back()->GetString();
}

wkeWebView JsGetWebView(jsExecState es) { return es ? es->view : nullptr; }

bool JsTakeUserAction(jsExecState es) {
  wkeWebView v = es ? es->view : nullptr;
  if (!Live(v) || !v->inUserAction || v->userActionTaken) return false;
  v->userActionTaken = true;
  return true;
}
jsValue JsUndefined() { return 0; }

void* Lookup(const char* name) {
  static const std::map<std::string, void*> table = {
      {"wkeInitializeEx", reinterpret_cast<void*>(&InitializeEx)},
      {"wkeFinalize", reinterpret_cast<void*>(&Finalize)},
      {"wkeCreateWebWindow", reinterpret_cast<void*>(&CreateWebWindow)},
      {"wkeDestroyWebWindow", reinterpret_cast<void*>(&DestroyWebWindow)},
      {"wkeShowWindow", reinterpret_cast<void*>(&ShowWebWindow)},
      {"wkeMoveWindow", reinterpret_cast<void*>(&MoveWebWindow)},
      {"wkeLoadURL", reinterpret_cast<void*>(&LoadURL)},
      {"wkeOnLoadingFinish", reinterpret_cast<void*>(&OnLoadingFinish)},
      {"wkeGetContentWidth", reinterpret_cast<void*>(&ContentWidth)},
      {"wkeGetContentHeight", reinterpret_cast<void*>(&ContentHeight)},
      {"wkeJsBindFunction", reinterpret_cast<void*>(&WkeJsBindFunction)},
      {"jsBindFunction", reinterpret_cast<void*>(&JsBindFunction)},
      {"jsArg", reinterpret_cast<void*>(&JsArg)},
      {"jsToInt", reinterpret_cast<void*>(&JsToInt)},
      {"jsToStringW", reinterpret_cast<void*>(&JsToStringW)},
      {"jsToTempStringW", reinterpret_cast<void*>(&JsToStringW)},
      {"jsGetWebView", reinterpret_cast<void*>(&JsGetWebView)},
      {"jsUndefined", reinterpret_cast<void*>(&JsUndefined)},
      {"jsTakeUserAction", reinterpret_cast<void*>(&JsTakeUserAction)},
  };
  auto it = name ? table.find(name) : table.end();
  return it == table.end() ? nullptr : it->second;
}

void CollectText(const litehtml::element::ptr& el, std::string* out) {
  if (!el) return;
  litehtml::tstring t;
  el->get_text(t);
  *out += t;
}

}  // namespace

void RegisterWebViewStandIn() { RegisterBuiltinLibrary(kWebViewLibraryName, &Lookup); }

void SetWebViewContentSizeForTest(int width, int height) {
  std::lock_guard<std::mutex> g(State().m);
  State().contentForTest = SIZE{width, height};
}

std::string WebViewUrlForTest(wkeWebView view) { return Live(view) ? view->url : std::string(); }

std::vector<std::string> WebViewLoadsForTest() {
  std::lock_guard<std::mutex> g(State().m);
  return State().loads;
}

int LiveWebViewsForTest() {
  std::lock_guard<std::mutex> g(State().m);
  return int(State().views.size());
}


bool CallBoundWebFunctionForTest(wkeWebView view, const char* name, const std::vector<WebViewArg>& args) {
  std::vector<ScriptArg> values;
  for (const WebViewArg& a : args) {
    if (const int* i = std::get_if<int>(&a)) values.push_back(ScriptArg{CString(std::string_view(std::to_string(*i))), *i});
    else values.push_back(ScriptArg{std::get<CString>(a), LeadingNumber(std::get<CString>(a))});
  }
  if (!name) return false;
  // As in answer to a click of the user's.
  const bool live = Live(view);
  if (live) view->inUserAction = true, view->userActionTaken = false;
  const bool bound = CallBinding(view, name, values);
  if (live && Live(view)) view->inUserAction = false;
  return bound;
}

HWND__* WebViewWindowForTest(wkeWebView view) { return Live(view) ? view->hwnd : nullptr; }

std::string WebViewTitleForTest(wkeWebView view) {
  return Live(view) && view->page ? view->page->Title() : std::string();
}

std::string WebViewTextForTest(wkeWebView view) {
  std::string out;
  if (Live(view) && view->page && view->page->Document()) {
    for (const auto& body : view->page->Document()->root()->select_all("body")) CollectText(body, &out);
  }
  return out;
}

bool WebViewShowsMessageForTest(wkeWebView view) { return Live(view) && view->message; }

int WebViewScrollForTest(wkeWebView view) { return Live(view) ? view->scrollY : 0; }

bool WebViewLinkPointForTest(wkeWebView view, const std::string& text, POINT* at) {
  if (!Live(view) || !view->page || !view->page->Document()) return false;
  const RECT rc = Client(view->hwnd);
  for (const ElementPtr& el : view->tabStops) {
    litehtml::tstring t;
    const_cast<litehtml::element&>(*el).get_text(t);
    if (t.find(text) == std::string::npos) continue;
    // A little inside the left end of the element's first box.
    const std::vector<RECT> boxes = ElementBoxes(el);
    if (boxes.empty()) return false;
    const RECT& b = boxes.front();
    const POINT c{b.left + std::min<LONG>((b.right - b.left) / 2, 4), (b.top + b.bottom) / 2 - view->scrollY};
    if (c.x < rc.left || c.x >= rc.right || c.y < rc.top || c.y >= rc.bottom) return false;
    *at = c;
    return true;
  }
  return false;
}

std::vector<WebViewElement> WebViewShownElements(HWND__* hwnd) {
  std::vector<WebViewElement> out;
  wkeWebView v = hwnd ? ViewOf(hwnd) : nullptr;
  if (!v || !v->page || !v->page->Document()) return out;
  const RECT rc = Client(v->hwnd);
  for (const ElementPtr& el : v->tabStops) {
    const std::vector<RECT> boxes = ElementBoxes(el);
    if (boxes.empty()) continue;
    RECT r = boxes.front();
    OffsetRect(&r, 0, -v->scrollY);
    RECT shown{};
    if (!IntersectRect(&shown, &r, &rc)) continue;
    litehtml::tstring t;
    const_cast<litehtml::element&>(*el).get_text(t);
    out.push_back(WebViewElement{t, shown});
  }
  return out;
}

std::string WebViewFocusForTest(wkeWebView view) {
  if (!Live(view) || view->focus < 0) return std::string();
  litehtml::tstring t;
  const_cast<litehtml::element&>(*view->tabStops[size_t(view->focus)]).get_text(t);
  return t;
}

void SetWebViewScriptTimeLimitForTest(int ms) { PageScript::SetTimeLimitForTest(ms); }

void ResetWebViewStandInForTest() {
  PageScript::SetTimeLimitForTest(0);
  std::lock_guard<std::mutex> g(State().m);
  State().bindings.clear();
  State().loads.clear();
  State().contentForTest.reset();
}
