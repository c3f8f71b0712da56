#include "platform/webview/pagescript.h"

#include <duktape.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/hooks.h"
#include "platform/wnd/dialog.h"

static_assert(std::is_same_v<duk_ret_t, int> && std::is_same_v<duk_context, duk_hthread>);

namespace {

constexpr int kDefaultTimeLimitMs = 2000;
std::atomic<int> g_timeLimitMs{kDefaultTimeLimitMs};

// A page's script world may hold this much; beyond it allocations fail and the script gets
// an out-of-memory error. Pages of the program need a fraction of it; a larger heap would
// make each garbage collection (and so stopping a script at its time limit) slower.
constexpr size_t kMaxEngineBytes = size_t(16) << 20;
// Log texts quote the page's own values; they are cut to this many bytes.
constexpr size_t kMaxLoggedText = 300;
// A page that keeps failing fills the log with this many error lines at most.
constexpr int kMaxLoggedErrors = 20;

// Every block carries its size in front, so that the limit can be kept (the engine frees
// without saying how much); 16 bytes keep the engine's blocks aligned as malloc's are.
constexpr size_t kHeader = 16;

const char kBoundName[] = DUK_HIDDEN_SYMBOL("bound");
const char kPrevented[] = DUK_HIDDEN_SYMBOL("prevented");
const char kStopped[] = DUK_HIDDEN_SYMBOL("stopped");
const char kEvent[] = "event";

PageScript* Self(duk_context* ctx) {
  duk_memory_functions f{};
  duk_get_memory_functions(ctx, &f);
  return static_cast<PageScript*>(f.udata);
}

void* AllocFn(void* udata, duk_size_t size) { return static_cast<PageScript*>(udata)->Allocate(size); }
void* ReallocFn(void* udata, void* p, duk_size_t size) { return static_cast<PageScript*>(udata)->Reallocate(p, size); }
void FreeFn(void* udata, void* p) { static_cast<PageScript*>(udata)->Release(p); }

// The engine calls this only for an error outside every protected call, which this file never
// makes; the engine cannot go on after it.
void FatalFn(void*, const char* msg) {
  WriteProgramLog(CString(u"Page script engine failed: ") + CString(std::string_view(msg ? msg : "")));
  std::abort();
}

// The engine's strings are UTF-8 in which a UTF-16 surrogate may also stand on its own, as
// three bytes (CESU-8); bytes that make no character become U+FFFD.
CString EngineText(const char* s, size_t n) {
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  std::u16string out;
  out.reserve(n);
  const auto* b = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < n) {
    const unsigned c = b[i];
    const int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    bool ok = more >= 0 && size_t(more) < n - i;
    char32_t cp = more == 0 ? c : more == 1 ? (c & 0x1F) : more == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; ok && k <= more; ++k) {
      const unsigned t = b[i + size_t(k)];
      ok = (t & 0xC0) == 0x80;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (!ok || cp < kMin[more] || cp > 0x10FFFF) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += size_t(more) + 1;
  }
  return CString(out);
}

// At most kMaxLoggedText bytes, not ending inside a character.
std::string Cut(std::string s) {
  if (s.size() <= kMaxLoggedText) return s;
  size_t n = kMaxLoggedText;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s + "...";
}

// ---- Bodies of protected calls: an error anywhere in them comes back as the call's result.
// They hold nothing that needs unwinding, since the engine's errors jump past C++ frames.

duk_ret_t Nothing(duk_context*) { return 0; }

duk_ret_t PreventDefault(duk_context* ctx) {
  duk_push_this(ctx);
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, kPrevented);
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "defaultPrevented");
  return 0;
}

duk_ret_t StopPropagation(duk_context* ctx) {
  duk_push_this(ctx);
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, kStopped);
  return 0;
}

duk_ret_t CallBoundFn(duk_context* ctx) { return Self(ctx)->CallBound(ctx); }

void PutGlobal(duk_context* ctx, const char* name) {
  // [... global value] -> [... global]
  duk_push_string(ctx, name);
  duk_swap_top(ctx, -2);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WEC);
}

duk_ret_t SetUpWorld(duk_context* ctx, void*) {
  duk_push_global_object(ctx);
  duk_push_global_object(ctx);
  PutGlobal(ctx, "window");
  duk_push_object(ctx);
  PutGlobal(ctx, "document");
  duk_push_object(ctx);
  for (const char* m : {"log", "info", "warn", "error", "debug"}) {
    duk_push_c_function(ctx, Nothing, DUK_VARARGS);
    duk_put_prop_string(ctx, -2, m);
  }
  PutGlobal(ctx, "console");
  // The engine's own object lets a script change how errors are made and reach the engine's
  // internals; a page has no use for it.
  duk_del_prop_string(ctx, -1, "Duktape");
  return 0;
}

struct DefineArgs {
  const char* name;
  unsigned argCount;
};

duk_ret_t DefineGlobal(duk_context* ctx, void* udata) {
  const auto* a = static_cast<const DefineArgs*>(udata);
  duk_push_global_object(ctx);
  if (duk_has_prop_string(ctx, -1, a->name)) return 0;
  duk_push_c_function(ctx, CallBoundFn, DUK_VARARGS);
  duk_push_string(ctx, a->name);
  duk_put_prop_string(ctx, -2, kBoundName);
  duk_push_string(ctx, "length");
  duk_push_uint(ctx, a->argCount);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  PutGlobal(ctx, a->name);
  return 0;
}

struct RunArgs {
  const char* code;
  size_t length;
  const char* where;
  bool handler;    // run as the body of function (event)
  bool prevented;  // out: the handler asked that the default action not happen
  bool stopped;    // out: the handler stopped the click going up
};

duk_ret_t CompileAndRun(duk_context* ctx, void* udata) {
  auto* a = static_cast<RunArgs*>(udata);
  duk_push_string(ctx, a->where);
  duk_compile_lstring_filename(ctx, a->handler ? DUK_COMPILE_FUNCTION : 0, a->code, a->length);
  if (!a->handler) {
    duk_call(ctx, 0);
    return 0;
  }
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kEvent);
  duk_remove(ctx, -2);
  duk_call(ctx, 1);
  a->prevented = duk_is_boolean(ctx, -1) && !duk_get_boolean(ctx, -1);
  return 0;
}

// What the click's handlers asked of it so far, also those that failed after asking. The
// marks are hidden from the page, so reading them runs none of its code.
duk_ret_t ReadClickEvent(duk_context* ctx, void* udata) {
  auto* a = static_cast<RunArgs*>(udata);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kEvent);
  duk_get_prop_string(ctx, -1, kPrevented);
  a->prevented = a->prevented || duk_get_boolean(ctx, -1);
  duk_get_prop_string(ctx, -2, kStopped);
  a->stopped = duk_get_boolean(ctx, -1);
  return 0;
}

duk_ret_t MakeClickEvent(duk_context* ctx, void*) {
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  duk_push_string(ctx, "click");
  duk_put_prop_string(ctx, -2, "type");
  duk_push_false(ctx);
  duk_put_prop_string(ctx, -2, "defaultPrevented");
  duk_push_c_function(ctx, PreventDefault, 0);
  duk_put_prop_string(ctx, -2, "preventDefault");
  duk_push_c_function(ctx, StopPropagation, 0);
  duk_put_prop_string(ctx, -2, "stopPropagation");
  duk_put_prop_string(ctx, -2, kEvent);
  return 0;
}

// [error] -> [text]: what failed and on which line.
duk_ret_t DescribeError(duk_context* ctx, void*) {
  int line = 0;
  if (duk_is_object(ctx, 0)) {
    duk_get_prop_string(ctx, 0, "lineNumber");
    line = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
    duk_pop(ctx);
  }
  const char* text = duk_safe_to_string(ctx, 0);
  // The compiler's messages name their line themselves.
  if (line > 0 && !std::strstr(text, "(line ")) {
    duk_push_sprintf(ctx, " (line %d)", line);
    duk_concat(ctx, 2);
  }
  return 1;
}

}  // namespace

extern "C" {
int KestrelScriptOverTime(void* udata) { return static_cast<PageScript*>(udata)->OverTime() ? 1 : 0; }
void KestrelScriptCheckSoon(void* ctx);
int KestrelScriptCollecting(void* ctx);
}

PageScript::PageScript(std::string page, CallFn call) : page_(std::move(page)), call_(std::move(call)) {
  ctx_ = duk_create_heap(AllocFn, ReallocFn, FreeFn, this, FatalFn);
  if (!ctx_) {
    Log("Page scripts do not run: the script engine could not start for " + page_);
    return;
  }
  if (!Protected(SetUpWorld, nullptr, "set-up", Clock::now() + std::chrono::milliseconds(g_timeLimitMs.load()))) {
    duk_destroy_heap(ctx_);
    ctx_ = nullptr;
  }
}

PageScript::~PageScript() {
  if (ctx_) duk_destroy_heap(ctx_);
}

void PageScript::SetTimeLimitForTest(int ms) { g_timeLimitMs = ms > 0 ? ms : kDefaultTimeLimitMs; }

// The executor's check: once it says yes, the executor throws at every instruction until the
// run has ended, whatever the script catches.
bool PageScript::OverTime() {
  if (Clock::now() < deadline_) return false;
  overTime_ = stopping_ = true;
  return true;
}

// A run over its time that has not reached the executor's check yet is inside a built-in
// function: its heap may not grow (the function fails), and the executor checks at its next
// instruction. Once the executor stops the run, allocations go through again, so that the
// error and the unwinding cost nothing more.
bool PageScript::RefuseForTime() {
  if (running_ == 0 || stopping_ || KestrelScriptCollecting(ctx_) || Clock::now() < deadline_) return false;
  overTime_ = true;
  KestrelScriptCheckSoon(ctx_);
  return true;
}

void* PageScript::Allocate(size_t size) {
  if (size > kMaxEngineBytes - used_ || RefuseForTime()) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &size, sizeof size);
  used_ += size;
  return p + kHeader;
}

void* PageScript::Reallocate(void* p, size_t size) {
  if (!p) return size ? Allocate(size) : nullptr;
  if (size == 0) {
    Release(p);
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (size > old && (size - old > kMaxEngineBytes - used_ || RefuseForTime())) return nullptr;
  auto* q = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (!q) return nullptr;
  std::memcpy(q, &size, sizeof size);
  used_ = used_ - old + size;
  return q + kHeader;
}

void PageScript::Release(void* p) {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  used_ -= size;
  std::free(block);
}

void PageScript::Log(const std::string& text) { WriteProgramLog(CString(std::string_view(text))); }

void PageScript::LogError(const std::string& text) {
  if (errorsLogged_ > kMaxLoggedErrors) return;
  if (++errorsLogged_ > kMaxLoggedErrors) {
    Log("Further page script errors of " + page_ + " are not logged");
    return;
  }
  Log(text);
}

bool PageScript::Protected(int (*body)(duk_context*, void*), void* udata, const std::string& where,
                           Clock::time_point deadline) {
  if (!ctx_) return false;
  // A run inside a call of the program (a nested one) keeps the outer run's deadline and
  // state for when it returns.
  const Clock::time_point outerDeadline = deadline_;
  const bool outerOverTime = overTime_, outerStopping = stopping_;
  deadline_ = deadline;
  overTime_ = stopping_ = false;
  ++running_;
  const bool ok = duk_safe_call(ctx_, body, udata, 0, 1) == DUK_EXEC_SUCCESS;
  if (!ok) {
    if (overTime_) {
      LogError("Page script stopped in " + where + " of " + page_ + ": it ran longer than " +
               std::to_string(g_timeLimitMs.load()) + " ms");
    } else {
      // The description runs in what is left of the deadline: a page's own toString that
      // does not end is stopped too.
      std::string text = "error";
      if (duk_safe_call(ctx_, DescribeError, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
        duk_size_t n = 0;
        const char* s = duk_get_lstring(ctx_, -1, &n);
        if (s) text.assign(s, n);
      }
      LogError("Page script error in " + where + " of " + page_ + ": " + Cut(text));
    }
  }
  duk_pop(ctx_);
  --running_;
  const bool stoppedHere = overTime_;
  deadline_ = outerDeadline;
  overTime_ = outerOverTime;
  stopping_ = outerStopping;
  return ok && !stoppedHere;
}

void PageScript::Define(const std::string& name, unsigned argCount) {
  if (!ctx_ || abandoned_) return;
  DefineArgs a{name.c_str(), argCount};
  Protected(DefineGlobal, &a, "binding " + name, Clock::now() + std::chrono::milliseconds(g_timeLimitMs.load()));
}

void PageScript::RunScripts(const std::vector<Source>& scripts) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_timeLimitMs.load());
  for (size_t i = 0; i < scripts.size() && ctx_ && !abandoned_; ++i) {
    RunArgs a{scripts[i].code.data(), scripts[i].code.size(), scripts[i].where.c_str(), false, false, false};
    Protected(CompileAndRun, &a, scripts[i].where, deadline);
    if (Clock::now() >= deadline && i + 1 < scripts.size()) {
      Log(std::to_string(scripts.size() - i - 1) + " further scripts of " + page_ +
          " were not run: the page's scripts used up their time");
      return;
    }
  }
}

bool PageScript::DispatchClick(const std::vector<Source>& handlers) {
  if (!ctx_ || abandoned_ || handlers.empty()) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_timeLimitMs.load());
  if (!Protected(MakeClickEvent, nullptr, "click", deadline)) return false;
  bool prevented = false;
  for (const Source& h : handlers) {
    if (abandoned_) break;
    const std::string code = "function (event) {\n" + h.code + "\n}";
    RunArgs a{code.data(), code.size(), h.where.c_str(), true, false, false};
    Protected(CompileAndRun, &a, h.where, deadline);
    Protected(ReadClickEvent, &a, "click", Clock::time_point::max());
    prevented = prevented || a.prevented;
    if (a.stopped || Clock::now() >= deadline) break;
  }
  return prevented;
}

// A call of a bound function from the page. The arguments are turned into text and number on
// the engine's stack first, where a failing toString or valueOf of the page's is the page's
// error; only then are C++ values made and the program called.
int PageScript::CallBound(duk_context* ctx) {
  const duk_idx_t argc = duk_get_top(ctx);
  duk_require_stack(ctx, 2 * argc + 4);
  for (duk_idx_t i = 0; i < argc; ++i) {
    duk_dup(ctx, i);
    duk_to_int32(ctx, -1);
    duk_dup(ctx, i);
    duk_to_string(ctx, -1);
  }
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kBoundName);
  const char* name = duk_get_string(ctx, -1);
  if (!name || abandoned_) return duk_error(ctx, DUK_ERR_ERROR, "the page that made this call is gone");
  bool bound = false;
  {
    std::vector<ScriptArg> args(static_cast<size_t>(argc));
    for (duk_idx_t i = 0; i < argc; ++i) {
      args[size_t(i)].number = duk_get_int(ctx, argc + 2 * i);
      duk_size_t n = 0;
      const char* s = duk_get_lstring(ctx, argc + 2 * i + 1, &n);
      args[size_t(i)].text = EngineText(s ? s : "", s ? n : 0);
    }
    // The run's clock goes on inside the program's function (a call that starts a browser
    // each turn would otherwise make a loop of them endless); only the time the function
    // waits for the user, in a dialog it shows, is not the script's.
    const auto waitedBefore = UserWaitTime();
    bound = call_ && call_(name, args);
    deadline_ += UserWaitTime() - waitedBefore;
  }
  // The executor looks at the clock only every so many instructions, which a loop of slow
  // calls takes very long to reach: a run whose time ran out in the call stops at once.
  if (Clock::now() >= deadline_) KestrelScriptCheckSoon(ctx_);
  if (!bound) return duk_error(ctx, DUK_ERR_REFERENCE_ERROR, "%s is not a function the program offers", name);
  return 0;
}
