// The web-view library as the program loads it by the name "node.dll": built into the program
// and registered under that name, it exports the functions the program looks up by name and
// shows pages in child windows of the program, laid out and drawn by litehtml through the
// program's raster. Pages come from files and from servers on the loopback interface only;
// any other address shows "This page is not available offline."
//
// A page's scripts run in an embedded JavaScript engine (pagescript.h): its inline scripts in
// document order once it has loaded, its onclick handlers and javascript: links when the user
// clicks the element or presses Return on it (Tab goes through the page's links and clickable
// elements). The functions the program bound are global functions of the page's scripts;
// links of the form kestrel-call:NAME?ARG&ARG reach them too. Other links load their page
// into the same view; the wheel, the keys and the scroll bar scroll it.
//
// A page "finishes loading" through a posted message, so the program hears of it from its
// own message loop, as with an outside library.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/cstring.h"
#include "platform/paint/gditypes.h"
#include "platform/webview.h"

constexpr char16_t kWebViewLibraryName[] = u"node.dll";

// Makes the library loadable under kWebViewLibraryName.
void RegisterWebViewStandIn();

// ---- For tests ----
// The content size every view reports from now on instead of its page's own (the reset goes
// back to the page's own size).
void SetWebViewContentSizeForTest(int width, int height);
// The address last loaded into the view, as the program handed it over (ANSI).
std::string WebViewUrlForTest(wkeWebView view);
// Every address loaded into any view since the last reset, in order (links followed too).
std::vector<std::string> WebViewLoadsForTest();
// How many views exist now.
int LiveWebViewsForTest();
// Calls the function bound under the name as a page of the view would in answer to a click of
// the user's; false when nothing is bound under it.
using WebViewArg = std::variant<int, CString>;
bool CallBoundWebFunctionForTest(wkeWebView view, const char* name, const std::vector<WebViewArg>& args);
// The window of a view (for pictures, sizes and input).
HWND__* WebViewWindowForTest(wkeWebView view);
// What the view shows: the page's title, its plain text (every text run in document order,
// separated by spaces), whether it is a message page in place of the asked one, and the
// vertical scroll position.
std::string WebViewTitleForTest(wkeWebView view);
std::string WebViewTextForTest(wkeWebView view);
bool WebViewShowsMessageForTest(wkeWebView view);
int WebViewScrollForTest(wkeWebView view);
// Where on the view (client coordinates) the first link or clickable element whose text
// contains `text` shows; false when no such element is in sight.
bool WebViewLinkPointForTest(wkeWebView view, const std::string& text, POINT* at);
// The links and clickable elements of the page a view window shows, with their text and
// where they show in the window (client coordinates), as far as they are in sight: for the
// program's window dump.
struct WebViewElement {
  std::string text;
  RECT place;
};
std::vector<WebViewElement> WebViewShownElements(HWND__* hwnd);
// The text of the element that has the keys (Tab), or empty.
std::string WebViewFocusForTest(wkeWebView view);
// How long one run of a page's scripts may take before it is stopped (0 restores the
// program's limit; the reset restores it too).
void SetWebViewScriptTimeLimitForTest(int ms);
void ResetWebViewStandInForTest();
