/*
 * Implements the message core on plain threads: one registry, guarded by one mutex, maps handles
 * to window objects, thread ids to per-thread queues, and lowercased class names to classes. Each
 * queue has its own mutex and condition variable. A cross-thread SendMessageW puts a shared
 * SentMessage record on the target's queue, then waits on its own queue until FinishSent marks the
 * record done. The loops (GetMessageW, PeekMessageW, WaitMessage) first answer sent messages, then
 * let TakePosted choose posted messages, quit, paint and due timers in that order. A thread_local
 * holder retires a thread's queue and windows when the thread ends.
 */
#include "platform/wndcore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/sync.h"

namespace {

// A SendMessageW call in flight, shared by the sender and the owner's queue; result and done are
// written under the sender's queue lock so the sender's wait predicate sees them.
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  DWORD senderThread = 0;
};

// due is an absolute time on the MessageClockNow scale; a timer is identified by its (hwnd, id)
// pair.
struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  TIMERPROC proc;
  uint64_t due;
};

// One per thread that owns a window or runs a message loop.
struct ThreadQueue {
  DWORD threadId = 0;
  std::mutex m;
  std::condition_variable cv;
  // Kept in arrival order, except that PostMessageFront inserts at the head.
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  // A flag rather than a queued MSG, so WM_QUIT comes out only once no matching posted message is
  // left; a second PostQuitMessage just replaces quitCode.
  bool quit = false;
  int quitCode = 0;
  // Cleared by RetireQueue under the lock; posts and sends check it, so nothing more is queued for
  // a thread that is ending.
  bool alive = true;
  int handlingSent = 0;  // depth of sent messages being handled on this thread
};

// Class fields are copied in at creation, so GetClassLongPtrW reads the window itself. The
// accessors read and write text, style, exStyle, id, userData, children and data under the
// registry lock.
struct WindowObject {
  HWND handle = nullptr;
  DWORD thread = 0;
  WNDPROC proc = nullptr;
  CString className;
  UINT classStyle = 0;
  void* classBackground = nullptr;
  void* classCursor = nullptr;
  void* classIcon = nullptr;
  CString text;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  HWND parent = nullptr;
  LONG_PTR userData = 0;
  std::vector<HWND> children;
  std::shared_ptr<WindowData> data;  // the class procedure's state, dropped after WM_NCDESTROY
};

// name keeps the registered spelling; the key in Registry::classes is the lowercased form.
struct ClassEntry {
  UINT style;
  WNDPROC proc;
  CString name;
  void* background = nullptr;
  void* cursor = nullptr;
  void* icon = nullptr;
};

// Process-wide tables; never destroyed, since detached threads may still send at exit.
struct Registry {
  std::mutex m;
  std::map<HWND, std::shared_ptr<WindowObject>> windows;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  std::map<std::u16string, ClassEntry> classes;
  // First handle value; CreateWindowExW adds 4 for each window, so handles are non-null and are
  // not reused.
  uintptr_t nextHandle = 0x10000;
};
Registry& Reg() {
  static Registry& r = *new Registry;
  return r;
}

// When set, MessageClockNow returns g_virtualNow and WaitForWork waits without a timeout.
std::atomic<bool> g_virtualClock{false};

// Value-initialised, so every hook starts null until InstallWindowLayer copies a set over it.
WindowLayerHooks& Hooks() {
  static WindowLayerHooks& h = *new WindowLayerHooks{};
  return h;
}
std::atomic<uint64_t> g_virtualNow{0};

// A null name becomes the empty key; lowercasing makes "Button" and "BUTTON" name one class.
std::u16string ClassKey(const char16_t* name) {
  CString k(name ? name : u"");
  k.MakeLower();
  return k.Str();
}

// Returns a shared_ptr so the object stays usable after the lock is released, even if another
// thread erases it from the table meanwhile.
std::shared_ptr<WindowObject> FindWindowObject(HWND h) {
  std::lock_guard<std::mutex> g(Reg().m);
  auto it = Reg().windows.find(h);
  return it == Reg().windows.end() ? nullptr : it->second;
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD tid) {
  std::lock_guard<std::mutex> g(Reg().m);
  auto it = Reg().queues.find(tid);
  return it == Reg().queues.end() ? nullptr : it->second;
}

void RetireQueue(const std::shared_ptr<ThreadQueue>& q);

// Ties a queue to its thread: when the thread ends its windows go and waiting senders are
// released with 0.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (q) RetireQueue(q);
  }
};
// Its destructor runs when the owning thread ends, which is what retires the queue.
thread_local QueueHolder t_queue;

// Creates and registers the calling thread's queue on first use. Until that happens, other
// threads' sends and posts to this thread fail.
ThreadQueue& MyQueue() {
  if (!t_queue.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> g(Reg().m);
    Reg().queues[q->threadId] = q;
    t_queue.q = q;
  }
  return *t_queue.q;
}

// Notifying under the sender's lock means the sender cannot check done and then start waiting
// after the notify. When the sender's queue is gone, no thread is waiting, so the fields are just
// set.
void FinishSent(const std::shared_ptr<SentMessage>& s, LRESULT result) {
  auto sender = QueueOfThread(s->senderThread);
  if (sender) {
    std::lock_guard<std::mutex> g(sender->m);
    s->result = result;
    s->done = true;
    sender->cv.notify_all();
  } else {
    s->result = result;
    s->done = true;
  }
}

// Marks the queue dead and takes its pending sends in one locked step, so no new send can slip in.
// It then releases those senders with 0. Next it erases the thread's windows without sending
// WM_DESTROY and removes the queue. The WindowData objects are released when dropped goes out of
// scope, after the registry lock is gone.
void RetireQueue(const std::shared_ptr<ThreadQueue>& q) {
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard<std::mutex> g(q->m);
    q->alive = false;
    pending.swap(q->sent);
  }
  for (auto& s : pending) FinishSent(s, 0);
  std::vector<HWND> gone;
  std::vector<std::shared_ptr<WindowData>> dropped;  // freed outside the registry lock
  {
    std::lock_guard<std::mutex> g(Reg().m);
    for (auto it = Reg().windows.begin(); it != Reg().windows.end();) {
      if (it->second->thread == q->threadId) {
        gone.push_back(it->first);
        dropped.push_back(std::move(it->second->data));
        it = Reg().windows.erase(it);
      } else {
        ++it;
      }
    }
    Reg().queues.erase(q->threadId);
  }
  // The visible-window layer forgets them too, so nothing of theirs is painted or hit again.
  if (Hooks().destroyed) {
    for (HWND h : gone) Hooks().destroyed(h);
  }
}

// Looks up the procedure on every call, so a procedure replaced through SetWindowLongPtrW applies
// to the next message; a window that is gone yields 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  auto win = FindWindowObject(hwnd);
  if (!win || !win->proc) return 0;
  return win->proc(hwnd, msg, w, l);
}

// Handles one waiting sent message of the calling thread; false when there is none.
bool HandleOneSent(ThreadQueue& q) {
  std::shared_ptr<SentMessage> s;
  {
    std::lock_guard<std::mutex> g(q.m);
    if (q.sent.empty()) return false;
    s = q.sent.front();
    q.sent.pop_front();
    ++q.handlingSent;
  }
  LRESULT r = CallProc(s->hwnd, s->msg, s->wParam, s->lParam);
  {
    std::lock_guard<std::mutex> g(q.m);
    --q.handlingSent;
  }
  FinishSent(s, r);
  return true;
}

// A null filter matches any window, thread messages (null hwnd) included; a non-null filter
// excludes thread messages. lo = hi = 0 means every message, while lo = hi = WM_TIMER matches
// timers only.
bool Matches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter && m.hwnd != filter) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Takes (or peeks at) the next posted or timer message; the queue's lock must be held.
bool TakePosted(ThreadQueue& q, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, filter, lo, hi)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit) {  // WM_QUIT ignores the filter
    *out = MSG{nullptr, WM_QUIT, WPARAM(q.quitCode), 0, DWORD(MessageClockNow()), {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  // Timers rank below posted messages, and one due timer yields one WM_TIMER however many
  // periods went by.
  if (Hooks().pendingPaint) {
    MSG probe{nullptr, WM_PAINT_CORE, 0, 0, 0, {0, 0}};
    if (Matches(probe, nullptr, lo, hi)) {
      if (HWND h = Hooks().pendingPaint(q.threadId, filter)) {
        *out = MSG{h, WM_PAINT_CORE, 0, 0, DWORD(MessageClockNow()), {0, 0}};
        return true;  // stays pending until the window is validated
      }
    }
  }
  const uint64_t now = MessageClockNow();
  Timer* best = nullptr;
  for (auto& t : q.timers) {
    MSG probe{t.hwnd, WM_TIMER, t.id, 0, 0, {0, 0}};
    // Takes the due timer whose due time is earliest. Example: period 100, due 1000, now 1350
    // gives one WM_TIMER and the new due time is 1450, not 1100.
    if (t.due <= now && Matches(probe, filter, lo, hi) && (!best || t.due < best->due)) best = &t;
  }
  if (!best) return false;
  *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), DWORD(now), {0, 0}};
  if (remove) best->due = now + best->period;
  return true;
}

// Waits for something to arrive in the queue, up to the due time of the next timer that the
// loop's filter lets through.
void WaitForWork(ThreadQueue& q, std::unique_lock<std::mutex>& lk, HWND filter, UINT lo, UINT hi) {
  if (!q.sent.empty() || q.quit) return;
  if (Hooks().pendingPaint && Hooks().pendingPaint(q.threadId, filter)) return;
  uint64_t next = UINT64_MAX;
  for (const auto& t : q.timers) {
    MSG probe{t.hwnd, WM_TIMER, t.id, 0, 0, {0, 0}};
    if (Matches(probe, filter, lo, hi)) next = std::min(next, t.due);
  }
  // With the virtual clock the deadline is on a clock that does not move on its own, so the wait
  // has no timeout; AdvanceVirtualMessageClock wakes it instead.
  if (next == UINT64_MAX || g_virtualClock) {
    q.cv.wait(lk);
    return;
  }
  const uint64_t now = MessageClockNow();
  // A matching timer fell due after TakePosted read the clock; return so the caller takes it.
  if (next <= now) return;
  q.cv.wait_for(lk, std::chrono::milliseconds(next - now));
}

// Taking the lock before notifying keeps a waiter from missing the wake between its check and its
// wait.
void Notify(const std::shared_ptr<ThreadQueue>& q) {
  std::lock_guard<std::mutex> g(q->m);
  q->cv.notify_all();
}

// Order: destroying hook, then WM_DESTROY to this window before its children, then the children,
// then WM_NCDESTROY. After that the window leaves the table and its parent's list, and its timers
// and raw input are purged. The children are copied first because handlers may change the list.
// Other posted messages for the handle stay queued and reach CallProc, which returns 0.
void DestroyTree(HWND hwnd, int depth) {
  auto win = FindWindowObject(hwnd);
  if (!win || depth > 256) return;
  if (Hooks().destroying) Hooks().destroying(hwnd);
  CallProc(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> kids;
  {
    std::lock_guard<std::mutex> g(Reg().m);
    kids = win->children;
  }
  for (HWND k : kids) DestroyTree(k, depth + 1);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  std::shared_ptr<WindowData> data;  // freed below, outside the registry lock
  {
    std::lock_guard<std::mutex> g(Reg().m);
    data = std::move(win->data);
    Reg().windows.erase(hwnd);
    if (win->parent) {
      auto p = Reg().windows.find(win->parent);
      if (p != Reg().windows.end()) {
        auto& c = p->second->children;
        c.erase(std::remove(c.begin(), c.end(), hwnd), c.end());
      }
    }
  }
  auto q = QueueOfThread(win->thread);
  if (q) {
    std::lock_guard<std::mutex> g(q->m);
    auto& t = q->timers;
    t.erase(std::remove_if(t.begin(), t.end(), [hwnd](const Timer& x) { return x.hwnd == hwnd; }), t.end());
    auto& p = q->posted;
    p.erase(std::remove_if(p.begin(), p.end(),
                           [hwnd](const MSG& m) { return m.hwnd == hwnd && m.message == WM_KESTREL_RAWINPUT; }),
            p.end());
  }
  if (Hooks().destroyed) Hooks().destroyed(hwnd);
}

// Cooks raw input that a loop took; false when it was dropped.
bool Cook(MSG* msg) {
  // Only raw input is cooked; without a cookInput hook, raw input is dropped.
  if (msg->message != WM_KESTREL_RAWINPUT) return true;
  return Hooks().cookInput && Hooks().cookInput(msg);
}

}  // namespace

BOOL RegisterClassW(const WNDCLASSW* wc) {
  // Requires a name and a procedure; a second registration of the same name in any case fails.
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return FALSE;
  std::lock_guard<std::mutex> g(Reg().m);
  auto key = ClassKey(wc->lpszClassName);
  if (Reg().classes.count(key)) return FALSE;
  Reg().classes[key] =
      ClassEntry{wc->style, wc->lpfnWndProc, CString(wc->lpszClassName), wc->hbrBackground, wc->hCursor, wc->hIcon};
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, const char16_t* className, const char16_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, void* menuOrId, void* instance, LPVOID param) {
  // Registers the creating thread's queue before the window can be seen by other threads.
  MyQueue();
  auto win = std::make_shared<WindowObject>();
  {
    std::lock_guard<std::mutex> g(Reg().m);
    auto c = Reg().classes.find(ClassKey(className));
    if (c == Reg().classes.end()) return nullptr;
    win->proc = c->second.proc;
    win->className = c->second.name;
    win->classStyle = c->second.style;
    win->classBackground = c->second.background;
    win->classCursor = c->second.cursor;
    win->classIcon = c->second.icon;
    win->handle = reinterpret_cast<HWND>(Reg().nextHandle);
    Reg().nextHandle += 4;  // handles are never reused
    win->thread = GetCurrentThreadId();
    win->text = CString(windowName ? windowName : u"");
    win->style = style;
    win->exStyle = exStyle;
    win->id = int(reinterpret_cast<intptr_t>(menuOrId));
    // HWND_MESSAGE records no parent; an unknown parent fails before the window enters the table.
    if (parent && parent != HWND_MESSAGE) {
      auto p = Reg().windows.find(parent);
      if (p == Reg().windows.end()) return nullptr;
      win->parent = parent;
      p->second->children.push_back(win->handle);
    }
    // The window is in the table before the hooks and WM_NCCREATE run, so the procedure can
    // already use its handle.
    Reg().windows[win->handle] = win;
  }
  // Position and size reach the procedure and hooks only through this struct; the window object
  // does not store them.
  CREATESTRUCTW cs{param,          instance,        menuOrId, win->parent, height, width, y, x, LONG(style),
                   windowName,     className,       exStyle};
  HWND h = win->handle;
  if (Hooks().created) Hooks().created(h, &cs);
  if (!CallProc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      CallProc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // A refused creation still gets WM_DESTROY and WM_NCDESTROY, and the caller sees null.
    DestroyTree(h, 0);
    return nullptr;
  }
  // WM_CREATE may have destroyed the window, so IsWindow is checked again before it is shown.
  if (IsWindow(h) && Hooks().createdVisible) Hooks().createdVisible(h);
  return h;
}

BOOL DestroyWindow(HWND hwnd) {
  auto win = FindWindowObject(hwnd);
  if (!win || win->thread != GetCurrentThreadId()) return FALSE;
  DestroyTree(hwnd, 0);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return FindWindowObject(hwnd) != nullptr; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  auto win = FindWindowObject(hwnd);
  // Every live window belongs to this process, so any handle found reports the current process id.
  if (processId) *processId = win ? GetCurrentProcessId() : 0;
  return win ? win->thread : 0;
}

HWND GetParent(HWND hwnd) {
  auto win = FindWindowObject(hwnd);
  return win ? win->parent : nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  auto win = FindWindowObject(hwnd);
  return win ? win->id : 0;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  auto win = FindWindowObject(hwnd);
  if (!win) return 0;
  std::lock_guard<std::mutex> g(Reg().m);
  // An unknown index reads as 0.
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(win->proc);
    case GWLP_ID: return win->id;
    case GWL_STYLE: return LONG_PTR(win->style);
    case GWL_EXSTYLE: return LONG_PTR(win->exStyle);
    case GWLP_USERDATA: return win->userData;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  auto win = FindWindowObject(hwnd);
  if (!win) return 0;
  std::lock_guard<std::mutex> g(Reg().m);
  LONG_PTR old = 0;
  // An unknown index changes nothing and returns 0; the others return the previous value.
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(win->proc);
      win->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_ID: old = win->id, win->id = int(value); break;
    case GWL_STYLE: old = LONG_PTR(win->style), win->style = DWORD(value); break;
    case GWL_EXSTYLE: old = LONG_PTR(win->exStyle), win->exStyle = DWORD(value); break;
    case GWLP_USERDATA: old = win->userData, win->userData = value; break;
    default: break;
  }
  return old;
}

void SetWindowData(HWND hwnd, std::shared_ptr<WindowData> data) {
  auto win = FindWindowObject(hwnd);
  if (!win) return;
  std::shared_ptr<WindowData> old;
  {
    std::lock_guard<std::mutex> g(Reg().m);
    // A window past WM_NCDESTROY takes nothing new: it is already out of the table.
    if (Reg().windows.count(hwnd) == 0) return;
    // old is declared outside the locked block, so the previous object is released only when the
    // function returns.
    old = std::move(win->data);
    win->data = std::move(data);
  }
}

// The caller's copy keeps the data alive even if the window is destroyed while it works.
std::shared_ptr<WindowData> GetWindowData(HWND hwnd) {
  std::lock_guard<std::mutex> g(Reg().m);
  auto it = Reg().windows.find(hwnd);
  return it == Reg().windows.end() ? nullptr : it->second->data;
}

BOOL SetWindowTextW(HWND hwnd, const CString& text) {
  if (!IsWindow(hwnd)) return FALSE;
  // The text is stored only if the procedure passes WM_SETTEXT on to DefWindowProcW. The pointer
  // stays valid because the send is synchronous.
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.GetString())) ? TRUE : FALSE;
}

CString GetWindowTextString(HWND hwnd) {
  auto win = FindWindowObject(hwnd);
  if (!win) return CString();
  std::lock_guard<std::mutex> g(Reg().m);
  return win->text;
}

CString GetWindowClassName(HWND hwnd) {
  auto win = FindWindowObject(hwnd);
  return win ? win->className : CString();
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  auto win = FindWindowObject(hwnd);
  if (!win) return 0;
  switch (index) {
    // Class fields are set only at creation, so they are read without the lock.
    case GCL_STYLE: return win->classStyle;
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(win->classBackground);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(win->classCursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(win->classIcon);
    default: return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto win = FindWindowObject(hwnd);
  if (!win) return 0;
  const DWORD me = GetCurrentThreadId();
  // On the owning thread the procedure is called directly, with no queue involved.
  if (win->thread == me) return win->proc ? win->proc(hwnd, msg, wParam, lParam) : 0;

  auto target = QueueOfThread(win->thread);
  if (!target) return 0;
  ThreadQueue& mine = MyQueue();
  auto s = std::make_shared<SentMessage>();
  *s = SentMessage{hwnd, msg, wParam, lParam, 0, false, me};
  {
    std::lock_guard<std::mutex> g(target->m);
    // A queue found just before its thread retired is refused here; a send queued earlier is
    // released with 0 by RetireQueue.
    if (!target->alive) return 0;
    target->sent.push_back(s);
    target->cv.notify_all();
  }
  // Wait for the answer, handling what other threads send to us meanwhile.
  for (;;) {
    while (HandleOneSent(mine)) {
    }
    std::unique_lock<std::mutex> lk(mine.m);
    if (s->done) return s->result;
    if (!mine.sent.empty()) continue;
    // Wakes for either the answer or a new message sent to this thread, which it handles before
    // waiting again; this is what keeps two threads sending to each other from deadlocking.
    mine.cv.wait(lk, [&] { return s->done || !mine.sent.empty(); });
    if (s->done) return s->result;
  }
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A null window posts a thread message to the calling thread.
  if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), msg, wParam, lParam);
  auto win = FindWindowObject(hwnd);
  if (!win) return FALSE;
  auto q = QueueOfThread(win->thread);
  if (!q) return FALSE;
  std::lock_guard<std::mutex> g(q->m);
  if (!q->alive) return FALSE;
  q->posted.push_back(MSG{hwnd, msg, wParam, lParam, DWORD(MessageClockNow()), {0, 0}});
  q->cv.notify_all();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto q = threadId == GetCurrentThreadId() ? t_queue.q : QueueOfThread(threadId);
  // The calling thread gets a queue created so it can post to itself before running any loop;
  // another thread without a queue gets FALSE.
  if (!q && threadId == GetCurrentThreadId()) {
    MyQueue();
    q = t_queue.q;
  }
  if (!q) return FALSE;
  std::lock_guard<std::mutex> g(q->m);
  if (!q->alive) return FALSE;
  q->posted.push_back(MSG{nullptr, msg, wParam, lParam, DWORD(MessageClockNow()), {0, 0}});
  q->cv.notify_all();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  ThreadQueue& q = MyQueue();
  std::lock_guard<std::mutex> g(q.m);
  q.quit = true;
  q.quitCode = exitCode;
  q.cv.notify_all();
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The text is stored before the hook runs, so the layer already sees the new text.
  if (msg == WM_SETTEXT) {
    auto win = FindWindowObject(hwnd);
    if (!win) return FALSE;
    const auto* text = reinterpret_cast<const char16_t*>(lParam);
    std::lock_guard<std::mutex> g(Reg().m);
    win->text = CString(text ? text : u"");
  }
  LRESULT r = 0;
  // The layer's defProc gets the first chance at every message, WM_SETTEXT included.
  if (Hooks().defProc && Hooks().defProc(hwnd, msg, wParam, lParam, &r)) return r;
  switch (msg) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: return TRUE;
    // DestroyWindow refuses unless this is the owner thread.
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    default: return 0;
  }
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) return -1;
  // A filter window that no longer exists returns -1 instead of blocking forever.
  if (hwnd && !IsWindow(hwnd)) return -1;
  ThreadQueue& q = MyQueue();
  for (;;) {
    while (HandleOneSent(q)) {
    }
    std::unique_lock<std::mutex> lk(q.m);
    if (!q.sent.empty()) continue;
    if (TakePosted(q, msg, hwnd, lo, hi, true)) {
      lk.unlock();
      // Cook runs without the queue lock so the hook may post. Dropped raw input sends the loop
      // round again.
      if (!Cook(msg)) continue;
      return msg->message == WM_QUIT ? 0 : 1;
    }
    WaitForWork(q, lk, hwnd, lo, hi);
  }
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT removeFlags) {
  if (!msg) return FALSE;
  ThreadQueue& q = MyQueue();
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  for (;;) {
    while (HandleOneSent(q)) {
    }
    std::unique_lock<std::mutex> lk(q.m);
    if (!TakePosted(q, msg, hwnd, lo, hi, remove)) return FALSE;
    if (msg->message != WM_KESTREL_RAWINPUT) return TRUE;
    // Raw input is cooked once; a peek that keeps the message keeps the cooked one.
    if (!remove) TakePosted(q, msg, hwnd, lo, hi, true);
    lk.unlock();
    if (!Cook(msg)) continue;
    if (!remove) PostMessageFront(*msg);
    return TRUE;
  }
}

// No translation happens; the message passes through unchanged.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  // Thread messages have no window and are not dispatched.
  if (!msg || !msg->hwnd) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, UINT_PTR(msg->wParam), msg->time);
    return 0;
  }
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL WaitMessage() {
  ThreadQueue& q = MyQueue();
  for (;;) {
    while (HandleOneSent(q)) {
    }
    std::unique_lock<std::mutex> lk(q.m);
    if (!q.sent.empty()) continue;
    MSG probe;
    // Peeks without removing and without a filter, so quit, paint or a due timer also ends the
    // wait; nothing is consumed.
    if (TakePosted(q, &probe, nullptr, 0, 0, false)) return TRUE;
    WaitForWork(q, lk, nullptr, 0, 0);
  }
}

int PumpSentMessages() {
  ThreadQueue& q = MyQueue();
  int n = 0;
  while (HandleOneSent(q)) ++n;
  return n;
}

BOOL InSendMessage() {
  // A thread without a queue has handled no sends, and none is created just to ask.
  if (!t_queue.q) return FALSE;
  std::lock_guard<std::mutex> g(t_queue.q->m);
  return t_queue.q->handlingSent > 0;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  auto win = FindWindowObject(hwnd);
  if (!win) return 0;
  auto q = QueueOfThread(win->thread);
  if (!q) return 0;
  // Example: elapseMs 5 becomes 10, so the first WM_TIMER falls due 10 ms from now.
  if (elapseMs < 10) elapseMs = 10;  // the shortest period Windows grants
  std::lock_guard<std::mutex> g(q->m);
  const uint64_t due = MessageClockNow() + elapseMs;
  for (auto& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.period = elapseMs, t.proc = proc, t.due = due;
      // The notify makes a waiting loop recompute its deadline for the new due time.
      q->cv.notify_all();
      return id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, elapseMs, proc, due});
  q->cv.notify_all();
  return id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto win = FindWindowObject(hwnd);
  if (!win) return FALSE;
  auto q = QueueOfThread(win->thread);
  if (!q) return FALSE;
  std::lock_guard<std::mutex> g(q->m);
  auto& t = q->timers;
  // WM_TIMER is produced only when taken, never queued, so killing the timer stops it at once.
  auto it = std::remove_if(t.begin(), t.end(), [&](const Timer& x) { return x.hwnd == hwnd && x.id == id; });
  bool found = it != t.end();
  t.erase(it, t.end());
  return found;
}

uint64_t MessageClockNow() { return g_virtualClock ? g_virtualNow.load() : GetTickCount64(); }

void UseVirtualMessageClock(bool on) {
  // Seeds virtual time from the real tick count, so message times go on from where they were.
  if (on && !g_virtualClock) g_virtualNow = GetTickCount64();
  g_virtualClock = on;
}

void AdvanceVirtualMessageClock(uint64_t ms) {
  // Every queue is woken because virtual-clock waits have no timeout and nothing else would make
  // loops re-check their timers.
  g_virtualNow += ms;
  std::vector<std::shared_ptr<ThreadQueue>> all;
  {
    std::lock_guard<std::mutex> g(Reg().m);
    for (auto& kv : Reg().queues) all.push_back(kv.second);
  }
  for (auto& q : all) Notify(q);
}

void InstallWindowLayer(const WindowLayerHooks& hooks) { Hooks() = hooks; }

void WakeMessageThread(DWORD threadId) {
  // Unknown threads are ignored.
  if (auto q = QueueOfThread(threadId)) Notify(q);
}

// Works only on the calling thread's queue; PeekMessageW uses it to put cooked input back.
void PostMessageFront(const MSG& msg) {
  ThreadQueue& q = MyQueue();
  std::lock_guard<std::mutex> g(q.m);
  q.posted.push_front(msg);
  q.cv.notify_all();
}
