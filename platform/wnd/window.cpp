// Window records of the layer: creation and destruction, the window tree and Z-order,
// placement, coordinates, enabling, window regions and finding the window at a point.
#include <algorithm>

#include "platform/paint/gdi.h"
#include "platform/paint/gdiobj.h"
#include "platform/wnd/backend.h"
#include "platform/wnd/wndobj.h"

// The state lives on the heap behind a function-local static and is never deleted, so it is built
// once on first use and is still there for any call made while other statics are being destroyed
// at exit.
LayerState& Layer() {
  static LayerState& s = *new LayerState;
  return s;
}

namespace {

// Removes every copy of `h` with erase-remove; a handle that is not in the list leaves it
// unchanged.
void RemoveFrom(std::vector<HWND>& v, HWND h) { v.erase(std::remove(v.begin(), v.end(), h), v.end()); }

// Index 0 of the returned list is the top of the Z-order. A window without a parent, or whose
// parent has no record, is ranked among the top-level windows.
std::vector<HWND>& SiblingList(VisWindow* v) {
  if (v->parent) {
    if (VisWindow* p = Vis(v->parent)) return p->children;
  }
  return Layer().topLevels;
}

// Whether `h` is owned by `owner`, directly or through owners of owners.
bool OwnedBy(HWND h, HWND owner) {
  // The walk stops after 1000 owner steps, so an owner cycle ends with false instead of looping.
  const VisWindow* v = Vis(h);
  for (int i = 0; v && v->owner && i < 1000; ++i) {
    if (v->owner == owner) return true;
    v = Vis(v->owner);
  }
  return false;
}

// An owned window never lies below its owner (a dialog stays above the window it belongs to):
// after `h` took its place in the top-level list, the windows it owns come right above it in
// their order, and `h` itself rises to just above its owner when it went below it. `raised`
// gets the owned windows that were moved up, lowest first.
void KeepOwnedAbove(std::vector<HWND>& list, HWND h, std::vector<HWND>* raised) {
  // Yields list.size() for a window that is not in the list, so an owner that is missing never
  // counts as lying above `h`.
  auto at = [&](HWND w) { return size_t(std::find(list.begin(), list.end(), w) - list.begin()); };
  // The topmost band stays first: a plain window is never moved into it.
  auto topmost = [](HWND w) { return (ExStyleOf(w) & WS_EX_TOPMOST) != 0; };
  // Example: [O, X, H] with H owned by O becomes [H, O, X]. A plain window owned by a topmost one
  // is not moved, since that would lift it into the topmost band.
  if (const VisWindow* v = Vis(h); v && v->owner && at(v->owner) < at(h) && topmost(h) >= topmost(v->owner)) {
    RemoveFrom(list, h);
    list.insert(list.begin() + long(at(v->owner)), h);
  }
  std::vector<HWND> below;
  // Scans only the windows below `h`, top to bottom, keeping those owned by it directly or through
  // other owners, but not a plain owned window when `h` is topmost.
  for (size_t i = at(h) + 1; i < list.size(); ++i) {
    if (OwnedBy(list[i], h) && topmost(list[i]) >= topmost(h)) below.push_back(list[i]);
  }
  if (below.empty()) return;
  for (HWND w : below) RemoveFrom(list, w);
  // Those that were below go right above it, in the order they had among themselves.
  list.insert(list.begin() + long(at(h)), below.begin(), below.end());
  // Example: [H, A, B] with A and B owned by H becomes [A, B, H], and `raised` gets B then A.
  if (raised) raised->insert(raised->end(), below.rbegin(), below.rend());
}

// Inserts into the sibling list after `after` (HWND_TOP, HWND_BOTTOM, HWND_TOPMOST,
// HWND_NOTOPMOST or a sibling); topmost top-level windows stay above the others, and windows
// owned by a top-level one above it.
void PlaceInZOrder(VisWindow* v, HWND after, std::vector<HWND>* raised = nullptr) {
  // The window leaves its list first, so its own slot is not counted and an `after` equal to the
  // window itself is not found and places it at the top.
  auto& list = SiblingList(v);
  RemoveFrom(list, v->hwnd);
  const bool topLevel = !v->parent;
  auto isTopmost = [](HWND h) { return (ExStyleOf(h) & WS_EX_TOPMOST) != 0; };
  // Only a top-level window can change band. For a child, HWND_TOPMOST and HWND_NOTOPMOST match no
  // sibling and so put it at the top.
  if (topLevel && after == HWND_TOPMOST) {
    SetWindowLongPtrW(v->hwnd, GWL_EXSTYLE, LONG_PTR(ExStyleOf(v->hwnd) | WS_EX_TOPMOST));
    after = HWND_TOP;
  } else if (topLevel && after == HWND_NOTOPMOST) {
    SetWindowLongPtrW(v->hwnd, GWL_EXSTYLE, LONG_PTR(ExStyleOf(v->hwnd) & ~WS_EX_TOPMOST));
    after = HWND_TOP;
  }
  size_t pos = 0;
  if (after == HWND_TOP) {
    pos = 0;
  } else if (after == HWND_BOTTOM) {
    pos = list.size();
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    // An `after` that is not a sibling falls back to the top of the list.
    pos = it == list.end() ? 0 : size_t(it - list.begin()) + 1;
  }
  if (topLevel) {
    // Topmost windows first, then the rest.
    size_t firstPlain = 0;
    while (firstPlain < list.size() && isTopmost(list[firstPlain])) ++firstPlain;
    // Example: with [T1, T2, P1], where T1 and T2 are topmost, firstPlain is 2. A plain window
    // asked for HWND_TOP lands at index 2, and a topmost one asked for HWND_BOTTOM (pos 3) also
    // lands at index 2.
    if (isTopmost(v->hwnd)) pos = std::min(pos, firstPlain);
    else pos = std::max(pos, firstPlain);
  }
  list.insert(list.begin() + long(std::min(pos, list.size())), v->hwnd);
  if (topLevel) KeepOwnedAbove(list, v->hwnd, raised);
}

// Half-open test: a point on the right or bottom edge is outside. For {0,0,10,10}, (9,9) is inside
// and (10,9) is not.
bool RectContains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The region's rectangles are relative to the window's own top-left. A window with hasRegion set
// and no rectangles takes no points at all.
bool InRegion(const VisWindow* v, POINT windowPt) {
  if (!v->hasRegion) return true;
  for (const RECT& r : v->region) {
    if (RectContains(r, windowPt)) return true;
  }
  return false;
}

// The child of `v` under the point (client coordinates of v) that takes mouse input, or null.
VisWindow* ChildAt(VisWindow* v, POINT clientPt, bool skipDisabled) {
  // Children are scanned from the front, which is the top of their Z-order, so the first child hit
  // is the one shown over the others.
  for (HWND c : v->children) {
    VisWindow* cv = Vis(c);
    if (!cv || !(StyleOf(c) & WS_VISIBLE)) continue;
    if (!RectContains(cv->rect, clientPt)) continue;
    // A child's rect is in its parent's client coordinates, so subtracting its top-left gives the
    // point in the child's own window coordinates, which is the form InRegion expects.
    POINT wp{clientPt.x - cv->rect.left, clientPt.y - cv->rect.top};
    if (!InRegion(cv, wp)) continue;
    // A disabled child that is hit ends the search with null instead of letting the point fall
    // through to a sibling lying under it.
    if (skipDisabled && (StyleOf(c) & WS_DISABLED)) return nullptr;
    return cv;
  }
  return nullptr;
}

void ResizeSurface(VisWindow* v) {
  // Only top-level windows own a surface. Children have none and are placed inside their
  // top-level's surface through SurfaceOrigin.
  if (v->parent) return;
  const int w = v->rect.right - v->rect.left;
  const int h = v->rect.bottom - v->rect.top;
  GdiBitmap* old = v->surface;
  if (old && old->width == w && old->height == h) return;
  // A zero or negative size leaves the window with no surface at all.
  HBITMAP nb = w > 0 && h > 0 ? NewBitmap(w, h, 32, false, false) : nullptr;
  if (nb && old) {
    // Keep what was there, so that a window grows without flashing black.
    const int cw = std::min(w, old->width), ch = std::min(h, old->height);
    // Copies the overlapping top-left block at 4 bytes per pixel. Example: going from 100x80 to
    // 120x60 copies 100 columns of 60 rows.
    for (int y = 0; y < ch; ++y) std::copy(old->Row(y), old->Row(y) + size_t(cw) * 4, nb->Row(y));
  }
  if (old) DeleteObject(old);
  v->surface = nb;
}

}  // namespace

// ---- Helpers under the lock ----

VisWindow* Vis(HWND h) {
  auto& w = Layer().wins;
  auto it = w.find(h);
  // Returns null for a handle with no record, so every caller checks the result before using it.
  return it == w.end() ? nullptr : it->second.get();
}

DWORD StyleOf(HWND h) { return DWORD(GetWindowLongPtrW(h, GWL_STYLE)); }
DWORD ExStyleOf(HWND h) { return DWORD(GetWindowLongPtrW(h, GWL_EXSTYLE)); }
bool IsChildStyle(HWND h) { return (StyleOf(h) & WS_CHILD) != 0; }

HWND TopLevelOf(HWND h) {
  VisWindow* v = Vis(h);
  // If a parent on the way has no record the walk lands on null and the result is null. After 1000
  // steps it stops and returns the window it has reached.
  for (int i = 0; v && v->parent && i < 1000; ++i) v = Vis(v->parent);
  return v ? v->hwnd : nullptr;
}

// Gives screen coordinates. A top-level rect is already in screen coordinates, while a child rect
// is in its parent's client coordinates, so the parent's client origin is added recursively.
// Example: a top-level at (100,50) with client inset (4,24) has its client at (104,74), and a
// child at (10,10) inside it starts at (114,84).
POINT WindowOrigin(const VisWindow* v) {
  if (!v->parent) return POINT{v->rect.left, v->rect.top};
  const VisWindow* p = Vis(v->parent);
  POINT o = p ? ClientOrigin(p) : POINT{0, 0};
  return POINT{o.x + v->rect.left, o.y + v->rect.top};
}

POINT ClientOrigin(const VisWindow* v) {
  POINT o = WindowOrigin(v);
  // `client` is stored relative to the window's own top-left corner, not in screen coordinates.
  return POINT{o.x + v->client.left, o.y + v->client.top};
}

POINT SurfaceOrigin(const VisWindow* v) {
  // A top-level surface starts at that window's top-left, so the top-level itself sits at (0,0).
  // For the child in the example above the result is (4+10, 24+10) = (14,34).
  if (!v->parent) return POINT{0, 0};
  const VisWindow* p = Vis(v->parent);
  if (!p) return POINT{0, 0};
  POINT o = SurfaceOrigin(p);
  return POINT{o.x + p->client.left + v->rect.left, o.y + p->client.top + v->rect.top};
}

bool IsShownChain(const VisWindow* v) {
  // Counts as shown only when the window and every ancestor carry WS_VISIBLE. An ancestor with no
  // record, or a chain longer than 1000, counts as hidden.
  for (int i = 0; v && i < 1000; ++i) {
    if (!(StyleOf(v->hwnd) & WS_VISIBLE)) return false;
    if (!v->parent) return true;
    v = Vis(v->parent);
  }
  return false;
}

namespace {

// What a window covers, in surface coordinates: its rectangle, cut to its region when it has
// one. A region reaches only as far as the window does: one made for a larger size (a control
// shrunk before it shapes itself again) covers nothing past the window's edges.
std::vector<RECT> ShapeInSurface(const VisWindow* w) {
  const POINT o = SurfaceOrigin(w);
  // The box is the whole window rectangle moved to its place in the surface. The region is moved
  // the same way and then intersected with it.
  const RECT box{o.x, o.y, o.x + w->rect.right - w->rect.left, o.y + w->rect.bottom - w->rect.top};
  if (!w->hasRegion) return {box};
  std::vector<RECT> r = w->region;
  for (RECT& x : r) OffsetRect(&x, o.x, o.y);
  return RegionCombine(RegionFromRects(r), {box}, RGN_AND);
}

}  // namespace

std::vector<RECT> VisibleInSurface(const VisWindow* v, bool clientOnly) {
  // Starts from the window's own area, either its client area or the whole window, and cuts it
  // down step by step. The result is in surface coordinates and is empty when the window or any
  // ancestor is hidden.
  if (!IsShownChain(v)) return {};
  POINT o = SurfaceOrigin(v);
  RECT own = clientOnly ? v->client : RECT{0, 0, v->rect.right - v->rect.left, v->rect.bottom - v->rect.top};
  OffsetRect(&own, o.x, o.y);
  std::vector<RECT> vis = {own};
  auto clipToWindow = [&](const VisWindow* w) { vis = RegionCombine(vis, ShapeInSurface(w), RGN_AND); };
  auto excludeSiblingsAbove = [&](const VisWindow* w) {
    if (!w->parent) return;
    const VisWindow* p = Vis(w->parent);
    if (!p) return;
    for (HWND s : p->children) {
      // Siblings before `w` in the children list lie above it, so the scan stops at `w` itself.
      if (s == w->hwnd) break;
      const VisWindow* sv = Vis(s);
      if (!sv || !(StyleOf(s) & WS_VISIBLE)) continue;
      vis = RegionCombine(vis, ShapeInSurface(sv), RGN_DIFF);
    }
  };
  clipToWindow(v);
  excludeSiblingsAbove(v);
  // Each ancestor trims the area to its client area and its shape, and removes its own higher
  // siblings. The loop stops early as soon as nothing is left. At the top-level ancestor
  // excludeSiblingsAbove returns at once, because it has no parent.
  for (const VisWindow* a = v->parent ? Vis(v->parent) : nullptr; a && !vis.empty();
       a = a->parent ? Vis(a->parent) : nullptr) {
    POINT ao = SurfaceOrigin(a);
    RECT ac = a->client;
    OffsetRect(&ac, ao.x, ao.y);
    vis = RegionCombine(vis, {ac}, RGN_AND);
    clipToWindow(a);
    excludeSiblingsAbove(a);
  }
  // Children are cut out only for client painting and only when the window has WS_CLIPCHILDREN;
  // hidden children are never cut out.
  if (clientOnly && (StyleOf(v->hwnd) & WS_CLIPCHILDREN)) {
    for (HWND c : v->children) {
      const VisWindow* cv = Vis(c);
      if (!cv || !(StyleOf(c) & WS_VISIBLE)) continue;
      vis = RegionCombine(vis, ShapeInSurface(cv), RGN_DIFF);
    }
  }
  return vis;
}

RECT FrameInsets(DWORD style, DWORD exStyle) {
  int b = 0;
  // WS_CAPTION is WS_BORDER plus WS_DLGFRAME, so the equality test needs both bits. A thick frame
  // then sets the width to 4 whatever was chosen here. These widths match the SM_*BORDER,
  // DLGFRAME, FRAME, EDGE and CYCAPTION values that GetSystemMetrics reports.
  if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) b = 3;
  else if (style & WS_BORDER) b = 1;
  if (style & WS_THICKFRAME) b = 4;
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  if (exStyle & WS_EX_STATICEDGE) b += 1;
  int caption = (style & WS_CAPTION) == WS_CAPTION ? 20 : 0;
  // Example: caption and thick frame give {4,24,4,4}. Adding WS_EX_CLIENTEDGE makes it {6,26,6,6}.
  return RECT{b, b + caption, b, b};
}

RECT NonClientInsets(DWORD style, DWORD exStyle) {
  RECT in = FrameInsets(style, exStyle);
  // Scroll bars take their width from the right side and their height from the bottom, on top of
  // the frame.
  if (style & WS_VSCROLL) in.right += kScrollBarSize;
  if (style & WS_HSCROLL) in.bottom += kScrollBarSize;
  return in;
}

void WakeThreads(const std::vector<DWORD>& threads) {
  // Sorting and de-duplicating the ids makes each thread get exactly one wake, however many of its
  // windows were touched.
  std::vector<DWORD> t = threads;
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  for (DWORD id : t) WakeMessageThread(id);
}

// ---- Core hooks ----

namespace {
struct CreationHook {
  void (*fn)(HWND, void*) = nullptr;
  void* ctx = nullptr;
};
// The hook is per thread, so only the next window created on the thread that set it sees it.
thread_local CreationHook t_hook;
}  // namespace

void HookNextWindowCreation(void (*fn)(HWND, void*), void* ctx) { t_hook = CreationHook{fn, ctx}; }

void LayerWindowCreated(HWND hwnd, const CREATESTRUCTW* cs) {
  // The record is made before the hook runs, so the hook can already look the window up.
  RecordCreated(hwnd, cs);
  CreationHook h = t_hook;
  // The hook is cleared before it is called, so a window the hook itself creates does not fire it
  // a second time.
  t_hook = CreationHook{};
  if (h.fn) h.fn(hwnd, h.ctx);
}

void LayerWindowCreatedVisible(HWND hwnd) {
  // Created with WS_VISIBLE, it never went through a show: the display hears of it here.
  if ((StyleOf(hwnd) & (WS_VISIBLE | WS_CHILD)) == WS_VISIBLE) {
    if (auto* b = CurrentBackend()) b->WindowShown(hwnd, true);
  }
}

void RecordCreated(HWND hwnd, const CREATESTRUCTW* cs) {
  LayerLock g(Layer().m);
  auto v = std::make_unique<VisWindow>();
  v->hwnd = hwnd;
  v->thread = GetWindowThreadProcessId(hwnd, nullptr);
  const DWORD style = DWORD(cs->style);
  HWND parentArg = cs->hwndParent;
  // A child keeps its parent. A non-child created with a known parent gets that window's top-level
  // as its owner, so an owner is always a top-level window.
  if (style & WS_CHILD) {
    v->parent = parentArg;
  } else if (parentArg && Vis(parentArg)) {
    v->owner = TopLevelOf(parentArg);
  }
  int x = cs->x, y = cs->y, cx = cs->cx, cy = cs->cy;
  // A default x also sets y to 40, and a default cx also sets cy to 480, whatever y and cy held.
  if (x == CW_USEDEFAULT) x = 40, y = 40;
  if (cx == CW_USEDEFAULT) cx = 640, cy = 480;
  v->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
  RECT in = NonClientInsets(style, cs->dwExStyle);
  // The client area is clamped so it never turns inside out. Example: cx = cy = 200 with insets
  // {4,24,4,4} gives a client of {4,24,196,196}.
  v->client = RECT{in.left, in.top, std::max(in.left, cx - in.right), std::max(in.top, cy - in.bottom)};
  VisWindow* raw = v.get();
  Layer().wins[hwnd] = std::move(v);
  // A child whose parent has no record is turned into a top-level window here.
  if (raw->parent && Vis(raw->parent)) {
    Vis(raw->parent)->children.push_back(hwnd);  // children created later lie below
  } else {
    raw->parent = nullptr;
    PlaceInZOrder(raw, HWND_TOP);
    ResizeSurface(raw);
  }
  // The whole client area, the erase and the frame start out dirty, so the first paint draws
  // everything.
  raw->update = {RECT{0, 0, raw->client.right - raw->client.left, raw->client.bottom - raw->client.top}};
  raw->erase = true;
  raw->ncDirty = true;
}

// The record is only read under the lock. Focus, capture, invalidation of the parent and the
// display are then handled in separate steps outside it. `r` is in the parent's client
// coordinates, which is the form InvalidateRect on the parent expects.
void LayerWindowDestroying(HWND hwnd) {
  bool wasShown = false;
  HWND parent = nullptr;
  RECT r{};
  {
    LayerLock g(Layer().m);
    VisWindow* v = Vis(hwnd);
    if (!v) return;
    wasShown = (StyleOf(hwnd) & WS_VISIBLE) != 0;
    parent = v->parent;
    r = v->rect;
  }
  ForgetFocusAndActivation(hwnd);
  {
    LayerLock g(Layer().m);
    if (Layer().capture == hwnd) Layer().capture = nullptr;
  }
  if (wasShown && parent) InvalidateRect(parent, &r, TRUE);
  if (wasShown && !parent) {
    if (auto* b = CurrentBackend()) b->WindowShown(hwnd, false);
  }
}

// The display is told outside the lock, and the record is looked up again afterwards because the
// window may have gone in between.
void LayerWindowDestroyed(HWND hwnd) {
  bool topLevel = false;
  {
    LayerLock g(Layer().m);
    VisWindow* v = Vis(hwnd);
    if (!v) return;
    topLevel = !v->parent;
  }
  if (topLevel) {
    if (auto* b = CurrentBackend()) b->WindowDestroyed(hwnd);
  }
  std::vector<HWND> owned;
  {
    LayerLock g(Layer().m);
    VisWindow* v = Vis(hwnd);
    if (!v) return;
    RemoveFrom(SiblingList(v), hwnd);
    // Only a top-level window ever has a surface, so a child's record frees none here.
    if (v->surface) DeleteObject(v->surface);
    // The icons of WM_SETICON stay with whoever made them: a window never owned them.
    if (v->sysMenu) DestroyMenu(v->sysMenu);
    for (auto& kv : Layer().wins) {
      // Windows owned by the dying window become unowned and are collected, and any popup link
      // pointing to it is cleared, so no record keeps the handle.
      if (kv.second->owner == hwnd) kv.second->owner = nullptr, owned.push_back(kv.first);
      if (kv.second->lastActivePopup == hwnd) kv.second->lastActivePopup = nullptr;
    }
    if (Layer().lastClickWnd == hwnd) Layer().lastClickWnd = nullptr;
    if (Layer().keyFront == hwnd) Layer().keyFront = nullptr;
    if (Layer().pressWnd == hwnd) Layer().pressWnd = nullptr;
    Layer().wins.erase(hwnd);
  }
  // A modal dialog it owned (a box of another thread) sees its owner gone and ends.
  for (HWND h : owned) PostMessageW(h, WM_NULL, 0, 0);
}

// ---- Tree ----

BOOL IsWindowVisible(HWND hwnd) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  // True only when the whole chain of parents is shown, not just the window itself.
  return v && IsShownChain(v);
}

BOOL IsChild(HWND parent, HWND hwnd) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  // Matches any ancestor, not only the direct parent. A window is never its own child, and a
  // top-level window is nobody's child.
  for (int i = 0; v && v->parent && i < 1000; ++i) {
    if (v->parent == parent) return TRUE;
    v = Vis(v->parent);
  }
  return FALSE;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v) return nullptr;
  // GW_CHILD gives the topmost child. GW_OWNER is null for a child, since owners are only set on
  // top-level windows.
  if (cmd == GW_CHILD) return v->children.empty() ? nullptr : v->children.front();
  if (cmd == GW_OWNER) return v->owner;
  auto& list = SiblingList(v);
  auto it = std::find(list.begin(), list.end(), hwnd);
  if (it == list.end()) return nullptr;
  switch (cmd) {
    case GW_HWNDFIRST: return list.front();
    case GW_HWNDLAST: return list.back();
    // The list runs from top to bottom, so GW_HWNDNEXT gives the window just below and GW_HWNDPREV
    // the one just above.
    case GW_HWNDNEXT: return it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == list.begin() ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v) return nullptr;
  // GA_PARENT is null for a top-level window. Any other flag yields the top-level window, and
  // GA_ROOTOWNER then follows owners up to at most 1000 steps.
  if (flags == GA_PARENT) return v->parent;
  HWND top = TopLevelOf(hwnd);
  if (flags == GA_ROOTOWNER) {
    for (int i = 0; i < 1000; ++i) {
      VisWindow* t = Vis(top);
      if (!t || !t->owner) break;
      top = t->owner;
    }
  }
  return top;
}

HWND GetTopWindow(HWND hwnd) {
  LayerLock g(Layer().m);
  // A null handle asks for the topmost top-level window.
  if (!hwnd) return Layer().topLevels.empty() ? nullptr : Layer().topLevels.front();
  VisWindow* v = Vis(hwnd);
  return v && !v->children.empty() ? v->children.front() : nullptr;
}

HWND GetDesktopWindow() { return nullptr; }

HWND GetOwner(HWND hwnd) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  return v ? v->owner : nullptr;
}

HWND GetLastActivePopup(HWND hwnd) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v) return nullptr;
  // The remembered popup is returned only while it still has a record and shows. Otherwise the
  // window answers for itself.
  if (v->lastActivePopup && Vis(v->lastActivePopup) && IsShownChain(Vis(v->lastActivePopup)))
    return v->lastActivePopup;
  return hwnd;
}

HWND SetParent(HWND child, HWND newParent) {
  HWND old = nullptr;
  RECT r{};
  bool shown = false;
  {
    LayerLock g(Layer().m);
    VisWindow* v = Vis(child);
    // An unknown child, an unknown new parent, or parenting a window to itself all fail with null.
    if (!v || (newParent && !Vis(newParent)) || newParent == child) return nullptr;
    old = v->parent;
    r = v->rect;
    shown = (StyleOf(child) & WS_VISIBLE) != 0;
    // The rect is not converted, so after the move its coordinates are read in the new parent's
    // client space, or as screen coordinates when the new parent is null.
    RemoveFrom(SiblingList(v), child);
    v->parent = newParent;
    if (newParent) {
      // The child goes in front of its new siblings, which is the top of their Z-order. It drops
      // its surface, since children draw into their top-level's surface.
      Vis(newParent)->children.insert(Vis(newParent)->children.begin(), child);
      if (v->surface) DeleteObject(v->surface), v->surface = nullptr;
    } else {
      PlaceInZOrder(v, HWND_TOP);
      ResizeSurface(v);
    }
  }
  // The old place is repainted in the old parent and the whole child in its new place. A null
  // return also means the child used to be top-level.
  if (shown && old) InvalidateRect(old, &r, TRUE);
  if (shown) InvalidateRect(child, nullptr, TRUE);
  return old;
}

// ---- Placement ----

BOOL GetWindowRect(HWND hwnd, RECT* r) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v || !r) return FALSE;
  // Gives screen coordinates whatever the depth of the window.
  POINT o = WindowOrigin(v);
  *r = RECT{o.x, o.y, o.x + v->rect.right - v->rect.left, o.y + v->rect.bottom - v->rect.top};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* r) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v || !r) return FALSE;
  *r = RECT{0, 0, v->client.right - v->client.left, v->client.bottom - v->client.top};
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v || !pt) return FALSE;
  POINT o = ClientOrigin(v);
  pt->x -= o.x, pt->y -= o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v || !pt) return FALSE;
  POINT o = ClientOrigin(v);
  pt->x += o.x, pt->y += o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* pts, UINT count) {
  LayerLock g(Layer().m);
  // A null handle stands for the screen, whose origin is (0,0).
  POINT a{0, 0}, b{0, 0};
  if (from) {
    VisWindow* v = Vis(from);
    if (!v) return 0;
    a = ClientOrigin(v);
  }
  if (to) {
    VisWindow* v = Vis(to);
    if (!v) return 0;
    b = ClientOrigin(v);
  }
  const int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; pts && i < count; ++i) pts[i].x += dx, pts[i].y += dy;
  // Returns the shift with dx in the low word and dy in the high word. Example: from a client at
  // (104,74) to the screen, every point moves by (104,74). An unknown handle returns 0 and leaves
  // the points alone.
  return MAKELPARAM(dx, dy);
}

// Runs in phases. It snapshots the record under the lock, then sends WM_WINDOWPOSCHANGING and
// WM_NCCALCSIZE without the lock so window code can edit `wp` and the client area. It applies the
// result under the lock, and only after releasing it redraws the parent, wakes threads, tells the
// display, moves focus and sends WM_WINDOWPOSCHANGED.
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  InitWindowLayer();
  WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
  bool wasShown = false, isChild = false;
  RECT oldRect{};
  {
    LayerLock g(Layer().m);
    VisWindow* v = Vis(hwnd);
    if (!v) return FALSE;
    oldRect = v->rect;
    wasShown = (StyleOf(hwnd) & WS_VISIBLE) != 0;
    isChild = v->parent != nullptr;
    // With SWP_NOMOVE or SWP_NOSIZE the current values are filled in, so the handler and
    // everything later see real coordinates and never the caller's zeros.
    if (flags & SWP_NOMOVE) wp.x = v->rect.left, wp.y = v->rect.top;
    if (flags & SWP_NOSIZE) wp.cx = v->rect.right - v->rect.left, wp.cy = v->rect.bottom - v->rect.top;
  }
  if (!(flags & SWP_NOSENDCHANGING)) SendMessageW(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  // Negative sizes, whether from the caller or the handler, are clamped to 0 after the handler has
  // run.
  wp.cx = std::max(wp.cx, 0);
  wp.cy = std::max(wp.cy, 0);
  // The client area follows from the frame the window asks for.
  NCCALCSIZE_PARAMS nc{};
  nc.rgrc[0] = RECT{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
  nc.lppos = &wp;
  SendMessageW(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&nc));
  RECT newClient = nc.rgrc[0];
  // WM_NCCALCSIZE answers in the parent's coordinates. The result is made window-relative and kept
  // inside the window. Example: 200x100 at (50,30) answered with {54,54,246,126} becomes
  // {4,24,196,96}.
  OffsetRect(&newClient, -wp.x, -wp.y);
  newClient.right = std::max(newClient.left, std::min<LONG>(newClient.right, wp.cx));
  newClient.bottom = std::max(newClient.top, std::min<LONG>(newClient.bottom, wp.cy));

  bool moved = false, sized = false, shown = wasShown, topmostChanged = false;
  std::vector<DWORD> wake;
  std::vector<HWND> raisedOwned;
  {
    LayerLock g(Layer().m);
    VisWindow* v = Vis(hwnd);
    // The window procedure ran in between, so the window may have been destroyed; the record is
    // looked up again.
    if (!v) return FALSE;
    RECT nr{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    moved = nr.left != v->rect.left || nr.top != v->rect.top;
    sized = (nr.right - nr.left) != (v->rect.right - v->rect.left) ||
            (nr.bottom - nr.top) != (v->rect.bottom - v->rect.top) || !EqualRect(&newClient, &v->client);
    v->rect = nr;
    v->client = newClient;
    if (!(flags & SWP_NOZORDER)) {
      const DWORD topmostBefore = ExStyleOf(hwnd) & WS_EX_TOPMOST;
      PlaceInZOrder(v, wp.hwndInsertAfter, &raisedOwned);
      // HWND_TOPMOST and HWND_NOTOPMOST change the ex style inside PlaceInZOrder, which is caught
      // by comparing the bit before and after.
      topmostChanged = (ExStyleOf(hwnd) & WS_EX_TOPMOST) != topmostBefore;
    }
    DWORD style = StyleOf(hwnd);
    if (flags & SWP_SHOWWINDOW) style |= WS_VISIBLE, shown = true;
    if (flags & SWP_HIDEWINDOW) style &= ~WS_VISIBLE, shown = false;
    SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR(style));
    // Only a top-level window gets a new surface; ResizeSurface ignores children.
    if (sized) ResizeSurface(v);
    if (!(flags & SWP_NOREDRAW) && shown && (sized || (!wasShown && shown) || (flags & SWP_FRAMECHANGED) ||
                                             (moved && isChild))) {
      v->ncDirty = true;
      AddUpdate(v, {RECT{0, 0, v->client.right - v->client.left, v->client.bottom - v->client.top}}, true, true,
                &wake);
    }
  }
  if (isChild && !(flags & SWP_NOREDRAW) && (moved || sized || wasShown != shown) && (wasShown || shown)) {
    HWND parent = GetParent(hwnd);
    // What the child covered shows again: the parent and every sibling under the old place
    // are painted anew, also where the parent clips its children out of its own painting.
    UINT redraw = RDW_INVALIDATE | RDW_ERASE;
    if (wasShown) redraw |= RDW_ALLCHILDREN;
    RedrawWindow(parent, &oldRect, nullptr, redraw);
    RECT nr{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    // Both rects are in the parent's client coordinates. The new place is invalidated only when
    // the child now shows.
    if (shown) InvalidateRect(parent, &nr, TRUE);
  }
  WakeThreads(wake);
  // Only top-level windows are reported to the display.
  if (!isChild) {
    if (auto* b = CurrentBackend()) {
      if (moved || sized) b->WindowPlaced(hwnd);
      if (topmostChanged) b->WindowStateChanged(hwnd);
      // Only a move to the top restacks on the display. HWND_BOTTOM or a sibling as `after`
      // changes only this list.
      if (!(flags & SWP_NOZORDER) && (wp.hwndInsertAfter == HWND_TOP || wp.hwndInsertAfter == HWND_TOPMOST)) {
        b->WindowRestacked(hwnd);
      }
      // The dialogs it owns went up with it, and go up on the display after it.
      for (HWND o : raisedOwned) {
        if (IsWindowVisible(o)) b->WindowRestacked(o);
      }
      if (wasShown != shown) b->WindowShown(hwnd, shown);
    }
  }
  if (wasShown && !shown && isChild && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
    // The keys must not go on to a control nobody sees: a hidden child's focus goes to its
    // parent (a dialog hands it on to a control it still shows).
    HWND f = GetFocus();
    HWND parent = GetParent(hwnd);
    if (f && (f == hwnd || IsChild(hwnd, f)) && parent && IsWindowVisible(parent)) SetFocus(parent);
  }
  if (wasShown && !shown) ForgetFocusAndActivation(hwnd);
  // WM_WINDOWPOSCHANGED is told what did not change, even when the caller did not pass these
  // flags.
  if (!moved) wp.flags |= SWP_NOMOVE;
  if (!sized) wp.flags |= SWP_NOSIZE;
  SendMessageW(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
  // Keeps the Z-order. A FALSE `repaint` becomes SWP_NOREDRAW, which stops both the window's own
  // invalidation and the parent's.
  return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Keeps the window's place and size and only restacks it. SetWindowPos here reads no activation
// flag.
BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL IsZoomed(HWND hwnd) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  return v && v->zoomed;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp) {
  if (!wp) return FALSE;
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v) return FALSE;
  wp->flags = 0;
  // Minimized takes precedence over maximized when both are set. No minimized or maximized
  // position is kept, so both come back as (-1,-1).
  wp->showCmd = v->iconic ? SW_SHOWMINIMIZED : v->zoomed ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  wp->ptMinPosition = POINT{-1, -1};
  wp->ptMaxPosition = POINT{-1, -1};
  // While maximized or minimized, the normal position is the rect saved before the change.
  wp->rcNormalPosition = (v->zoomed || v->iconic) ? v->restore : v->rect;
  return TRUE;
}

BOOL IsIconic(HWND hwnd) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  return v && v->iconic;
}

// Returns whether the window was visible before, not whether the call succeeded. SWP_NOACTIVATE is
// passed to SetWindowPos, which does not read it; activation happens only through SetActiveWindow
// at the end.
BOOL ShowWindow(HWND hwnd, int cmd) {
  InitWindowLayer();
  bool wasVisible = false, child = false;
  RECT restore{};
  bool zoomed = false, iconic = false;
  {
    LayerLock g(Layer().m);
    VisWindow* v = Vis(hwnd);
    if (!v) return FALSE;
    wasVisible = (StyleOf(hwnd) & WS_VISIBLE) != 0;
    child = v->parent != nullptr;
    zoomed = v->zoomed;
    iconic = v->iconic;
    restore = v->restore;
  }
  const bool show = cmd != SW_HIDE;
  // WM_SHOWWINDOW is sent only when visibility actually changes.
  if (show != wasVisible) SendMessageW(hwnd, WM_SHOWWINDOW, show, 0);
  UINT flags = SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
  const bool activate = show && !child && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE;
  if (!activate) flags |= SWP_NOACTIVATE;
  // Uses the work area unless the window edits it through WM_GETMINMAXINFO. Example: with a
  // 1024x768 screen and no work area set, the window is placed at (0,0) with size 1024x728. A
  // window that is already maximized falls through to the plain show below.
  if (cmd == SW_MAXIMIZE && !zoomed) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    MINMAXINFO mmi{};
    mmi.ptMaxPosition = POINT{work.left, work.top};
    mmi.ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
    mmi.ptMaxTrackSize = mmi.ptMaxSize;
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    {
      LayerLock g(Layer().m);
      VisWindow* v = Vis(hwnd);
      if (!v) return FALSE;
      // When maximizing from minimized, the rect saved before minimizing is kept as the normal
      // position.
      if (!v->iconic) v->restore = v->rect;
      v->zoomed = true;
      v->iconic = false;
    }
    // The style bits are set before SetWindowPos, so the messages it sends already see
    // WS_MAXIMIZE.
    SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR((StyleOf(hwnd) | WS_MAXIMIZE) & ~WS_MINIMIZE));
    SetWindowPos(hwnd, nullptr, mmi.ptMaxPosition.x, mmi.ptMaxPosition.y, mmi.ptMaxSize.x, mmi.ptMaxSize.y, flags);
  } else if ((cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE) && !iconic) {
    {
      LayerLock g(Layer().m);
      VisWindow* v = Vis(hwnd);
      if (!v) return FALSE;
      if (!v->zoomed) v->restore = v->rect;
      v->iconic = true;
    }
    SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR(StyleOf(hwnd) | WS_MINIMIZE));
    // Minimizing changes neither place nor size here; it only sets the style and the flag.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_NOMOVE | SWP_NOSIZE);
    ForgetFocusAndActivation(hwnd);
  } else if (cmd == SW_RESTORE && (zoomed || iconic)) {
    {
      LayerLock g(Layer().m);
      VisWindow* v = Vis(hwnd);
      if (!v) return FALSE;
      v->zoomed = false;
      v->iconic = false;
    }
    SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR(StyleOf(hwnd) & ~(WS_MAXIMIZE | WS_MINIMIZE)));
    // Uses the normal rect taken in the snapshot at the start of the call.
    SetWindowPos(hwnd, nullptr, restore.left, restore.top, restore.right - restore.left, restore.bottom - restore.top,
                 flags);
  } else {
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_NOMOVE | SWP_NOSIZE);
  }
  // The messages sent above run window code, so the window is checked again before its state is
  // compared and reported.
  if (!child && IsWindow(hwnd)) {
    bool nowZoomed = false, nowIconic = false;
    {
      LayerLock g(Layer().m);
      if (VisWindow* v = Vis(hwnd)) nowZoomed = v->zoomed, nowIconic = v->iconic;
    }
    if (nowZoomed != zoomed || nowIconic != iconic) {
      if (auto* b = CurrentBackend()) b->WindowStateChanged(hwnd);
    }
  }
  if (activate && IsWindow(hwnd) && GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
    // A disabled window is not activated, and neither is one being minimized; SW_SHOWMINNOACTIVE
    // was already left out when `activate` was computed.
    if (!(StyleOf(hwnd) & WS_DISABLED) && cmd != SW_MINIMIZE && cmd != SW_SHOWMINIMIZED) SetActiveWindow(hwnd);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL CenterWindowOver(HWND hwnd, HWND over) {
  RECT area{};
  if (!over) over = GetOwner(hwnd);
  // Without a given window it centres over the owner, and without an owner over the work area.
  // Example: a 300x200 window in {0,0,1024,728} goes to (362,264). A window larger than the area
  // gets a negative offset.
  if (!over || !GetWindowRect(over, &area)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return FALSE;
  const int w = r.right - r.left, h = r.bottom - r.top;
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  if (IsChildStyle(hwnd)) {
    POINT p{x, y};
    // A child is positioned in its parent's client coordinates, so the screen point is converted
    // before it is used.
    ScreenToClient(GetParent(hwnd), &p);
    x = p.x, y = p.y;
  }
  return SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  if (!IsWindow(hwnd)) return FALSE;
  const DWORD style = StyleOf(hwnd);
  const bool wasDisabled = (style & WS_DISABLED) != 0;
  // Returns the earlier disabled state, nonzero meaning it was disabled. When nothing changes, no
  // message is sent and nothing is repainted.
  if (wasDisabled == !enable) return wasDisabled;
  SetWindowLongPtrW(hwnd, GWL_STYLE, LONG_PTR(enable ? style & ~WS_DISABLED : style | WS_DISABLED));
  if (!enable) {
    {
      LayerLock g(Layer().m);
      // A disabled window loses the mouse capture.
      if (Layer().capture == hwnd) Layer().capture = nullptr;
    }
    if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) {
      // As when it is hidden: a child's focus goes to its parent (a dialog hands it on to a
      // control that can take it), a window's focus is gone.
      HWND f = GetFocus();
      HWND parent = (StyleOf(hwnd) & WS_CHILD) ? GetParent(hwnd) : nullptr;
      // Focus moves to the parent only when the parent shows and is enabled. Otherwise
      // SetFocus(nullptr) leaves nothing focused, and this also applies to a top-level window.
      if (parent && (!IsWindowVisible(parent) || (StyleOf(parent) & WS_DISABLED))) parent = nullptr;
      if (f && (f == hwnd || IsChild(hwnd, f))) SetFocus(parent);
    }
  }
  // A window of another thread hears of it when that thread next looks at its queue.
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) SendMessageW(hwnd, WM_ENABLE, enable, 0);
  else PostMessageW(hwnd, WM_ENABLE, enable, 0);
  InvalidateRect(hwnd, nullptr, TRUE);
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) { return IsWindow(hwnd) && !(StyleOf(hwnd) & WS_DISABLED); }

int GetWindowTextLengthW(HWND hwnd) { return int(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

// `max` is passed on as the buffer size in UTF-16 units; the handler does the copying.
int GetWindowTextW(HWND hwnd, char16_t* buf, int max) {
  return int(SendMessageW(hwnd, WM_GETTEXT, WPARAM(max), reinterpret_cast<LPARAM>(buf)));
}

// ---- Regions and hit-testing ----

int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw) {
  std::vector<RECT> rects;
  bool has = false;
  if (rgn) {
    GdiRegion* r = LiveGdi(rgn, GdiKind::Region);
    // A handle that is not a live region fails with 0 and leaves the window unchanged. A null
    // handle removes the shape instead.
    if (!r) return 0;
    rects = r->rects;
    has = true;
    // The rectangles were copied first, so the window keeps its shape after the handle is freed.
    // They are kept in window coordinates.
    DeleteObject(rgn);  // the window owns it now
  }
  bool child = false;
  RECT wr{};
  {
    LayerLock g(Layer().m);
    VisWindow* v = Vis(hwnd);
    if (!v) return 0;
    v->hasRegion = has;
    v->region = std::move(rects);
    child = v->parent != nullptr;
    wr = v->rect;
  }
  if (!child) {
    // Only top-level windows tell the display their new shape.
    if (auto* b = CurrentBackend()) b->WindowShaped(hwnd);
  }
  if (redraw) {
    // A child's old area is repainted in its parent as well, since part of it may no longer be
    // covered.
    if (child) InvalidateRect(GetParent(hwnd), &wr, TRUE);
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  }
  return 1;
}

int GetWindowRgn(HWND hwnd, HRGN rgn) {
  GdiRegion* r = LiveGdi(rgn, GdiKind::Region);
  // Fails with ERROR when the output handle is not a live region or the window has no shape.
  // Otherwise the shape's rectangles are copied into the caller's region.
  if (!r) return ERROR;
  LayerLock g(Layer().m);
  VisWindow* v = Vis(hwnd);
  if (!v || !v->hasRegion) return ERROR;
  r->rects = v->region;
  // The kind follows the number of rectangles: none, one, or more.
  return r->rects.empty() ? NULLREGION : r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

HWND WindowFromPoint(POINT pt) {
  LayerLock g(Layer().m);
  // Top-level windows are tried from top to bottom. Hidden and minimized ones are skipped, and a
  // point outside a window's shape falls through to the one below.
  for (HWND t : Layer().topLevels) {
    VisWindow* v = Vis(t);
    if (!v || !(StyleOf(t) & WS_VISIBLE) || v->iconic) continue;
    if (!RectContains(v->rect, pt)) continue;
    if (!InRegion(v, POINT{pt.x - v->rect.left, pt.y - v->rect.top})) continue;
    if (StyleOf(t) & WS_DISABLED) return t;  // the caller sees a disabled window and drops input
    VisWindow* cur = v;
    for (int depth = 0; depth < 1000; ++depth) {
      POINT co = ClientOrigin(cur);
      POINT cp{pt.x - co.x, pt.y - co.y};
      RECT cr{0, 0, cur->client.right - cur->client.left, cur->client.bottom - cur->client.top};
      // A point in a window's frame, or one over no child that takes input, returns that window. A
      // disabled child on top makes ChildAt return null, so its parent gets the point.
      if (!RectContains(cr, cp)) break;
      VisWindow* c = ChildAt(cur, cp, true);
      if (!c) break;
      cur = c;
    }
    return cur->hwnd;
  }
  return nullptr;
}

HWND ChildWindowFromPoint(HWND parent, POINT clientPt) {
  LayerLock g(Layer().m);
  VisWindow* v = Vis(parent);
  if (!v) return nullptr;
  // Looks only at direct children, includes disabled ones, and falls back to the parent itself
  // when no child is hit.
  VisWindow* c = ChildAt(v, clientPt, false);
  return c ? c->hwnd : parent;
}

// ---- Screen ----

namespace {

// Without a display that says otherwise: a task bar of 40 pixels at the bottom, as on the
// systems the layout was made for.
RECT WorkAreaLocked() {
  // Reads the shared state without locking, so callers must already hold the lock.
  const LayerState& L = Layer();
  if (L.hasWorkArea) return L.workArea;
  // Example: a 1024x768 screen without a set work area gives {0,0,1024,728}. The height never
  // drops below 1.
  return RECT{0, 0, L.screenW, std::max(1, L.screenH - 40)};
}

}  // namespace

void SetScreenSize(int width, int height) {
  LayerLock g(Layer().m);
  // Sizes below 1 are raised to 1.
  Layer().screenW = std::max(width, 1);
  Layer().screenH = std::max(height, 1);
  SetDeviceScreenSize(Layer().screenW, Layer().screenH);
}

int GetSystemMetrics(int index) {
  LayerLock g(Layer().m);
  switch (index) {
    case SM_CXSCREEN: return Layer().screenW;
    // The maximized size is the work area's size, not the screen's.
    case SM_CXMAXIMIZED: return WorkAreaLocked().right - WorkAreaLocked().left;
    case SM_CYSCREEN: return Layer().screenH;
    case SM_CYMAXIMIZED: return WorkAreaLocked().bottom - WorkAreaLocked().top;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 20;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    // Any index not listed reports 0.
    default: return 0;
  }
}

BOOL SystemParametersInfoW(UINT action, UINT, void* out, UINT) {
  // Only SPI_GETWORKAREA is answered. Other actions and a null output fail, and the remaining
  // parameters are ignored.
  if (action != SPI_GETWORKAREA || !out) return FALSE;
  LayerLock g(Layer().m);
  *static_cast<RECT*>(out) = WorkAreaLocked();
  return TRUE;
}

void SetScreenWorkArea(const RECT* area) {
  LayerLock g(Layer().m);
  // A null area drops the override, so the default work area of the screen minus 40 rows applies
  // again.
  Layer().hasWorkArea = area != nullptr;
  if (area) Layer().workArea = *area;
}
