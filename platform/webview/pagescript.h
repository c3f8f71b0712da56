// The scripts of one page, run in an embedded JavaScript engine (duktape). The page's inline
// scripts, its click handlers and its javascript: links share one small world whose globals
// are the language's own, the functions the program bound (by name), `window` (the global
// object itself), an empty `document` and a `console` whose methods do nothing. Nothing in it
// reaches a file, the network or the page's elements.
//
// A script error goes to the program's log and the page stays as it is. A script that runs
// longer than the time limit is stopped (an error no catch in the script can hold up), also
// inside a long built-in function, and that goes to the log too. The engine's memory is
// bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cstring.h"

struct duk_hthread;

// One argument of a call from the page, taken as the program's functions read it.
struct ScriptArg {
  CString text;        // String(value)
  int32_t number = 0;  // the value as a 32-bit integer (ToInt32)
};

class PageScript {
 public:
  // A call of a bound function: false when nothing is bound under the name now (the call is
  // then an error of the script).
  using CallFn = std::function<bool(const std::string& name, const std::vector<ScriptArg>& args)>;

  // `page` names the page in the log.
  PageScript(std::string page, CallFn call);
  ~PageScript();
  PageScript(const PageScript&) = delete;
  PageScript& operator=(const PageScript&) = delete;

  // False when the engine could not start; then nothing runs.
  bool Usable() const { return ctx_ != nullptr; }

  // Makes `name` a global function that calls the program, declared with `argCount`
  // arguments (it takes every argument given), unless the page has a global of that name.
  void Define(const std::string& name, unsigned argCount);

  struct Source {
    std::string code;
    std::string where;  // names it in the log: "inline script 2", "javascript: link"
  };
  // Runs the scripts in order as the page's own; together they get one time limit. A script
  // that was stopped ends the run: the rest are not started (and the log says how many).
  void RunScripts(const std::vector<Source>& scripts);
  // One click, with its own time limit: each handler's code runs as the body of
  // function (event), from the clicked element's own handler up through its ancestors' until
  // one calls event.stopPropagation(). True when one asked that the click's default action
  // not happen (it returned false or called event.preventDefault()).
  bool DispatchClick(const std::vector<Source>& handlers);

  // The view that owned the page is gone or shows another page: no script of this page runs
  // or reaches the program any more.
  void Abandon() { abandoned_ = true; }

  // How long one run may take (2000 ms unless a test changes it; 0 or less restores it).
  static void SetTimeLimitForTest(int ms);

  // ---- For the engine (pagescript.cpp and the engine's time check) ----
  bool OverTime();
  bool RefuseForTime();
  void* Allocate(size_t size);
  void* Reallocate(void* p, size_t size);
  void Release(void* p);
  int CallBound(duk_hthread* ctx);

 private:
  using Clock = std::chrono::steady_clock;
  // Runs `body` (a duktape safe call) with `deadline`; logs its failure. False on failure.
  bool Protected(int (*body)(duk_hthread*, void*), void* udata, const std::string& where, Clock::time_point deadline);
  void Log(const std::string& text);
  void LogError(const std::string& text);

  std::string page_;
  CallFn call_;
  duk_hthread* ctx_ = nullptr;
  Clock::time_point deadline_{};
  bool overTime_ = false;  // the run went over its time
  bool stopping_ = false;  // ... and the executor knows it
  int running_ = 0;        // runs in progress (nested ones inside a call of the program)
  bool abandoned_ = false;
  size_t used_ = 0;  // bytes the engine holds
  int errorsLogged_ = 0;
};
