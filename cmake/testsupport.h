// Force-included into every test program: what all tests share about where they run.
#pragma once

#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

namespace kestrel_test {

// A test that cannot run because a tool is missing skips when a developer runs it by hand, but
// ./test.sh installs every tool, so there (and so in CI) KESTREL_NO_SKIP is set and the same skip
// fails: a skip must never pass for a test run.
inline ::testing::TestPartResult::Type SkipResultType() {
  const char* v = std::getenv("KESTREL_NO_SKIP");
  return (v != nullptr && *v != '\0' && *v != '0') ? ::testing::TestPartResult::kFatalFailure
                                                    : ::testing::TestPartResult::kSkip;
}

// The build and source folders. Tests get the places they use as paths relative to these, never
// as absolute paths compiled in: ccache can then reuse the objects of one checkout in a clone
// elsewhere. ctest names both folders in the environment; a test program started by hand finds
// its build folder above itself (the one with CMakeCache.txt) and the source folder in that cache.
inline std::string BuildDir() {
  static const std::string dir = [] {
    if (const char* env = std::getenv("KESTREL_BUILD_DIR"); env && *env) return std::string(env);
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string at = n > 0 ? std::string(exe, size_t(n)) : std::string();
    while (!at.empty()) {
      at = at.substr(0, at.find_last_of('/'));
      if (std::ifstream(at + "/CMakeCache.txt").good()) return at;
    }
    return std::string(".");
  }();
  return dir;
}
inline std::string SourceDir() {
  static const std::string dir = [] {
    if (const char* env = std::getenv("KESTREL_SOURCE_DIR"); env && *env) return std::string(env);
    std::ifstream cache(BuildDir() + "/CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
      if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    return std::string("..");
  }();
  return dir;
}
// The path as a string that lives as long as the program.
inline const char* JoinedPath(const std::string& base, const char* rel) {
  static std::mutex lock;
  static std::map<std::string, std::string> paths;
  std::lock_guard<std::mutex> g(lock);
  const std::string key = base + '\n' + rel;
  auto it = paths.find(key);
  if (it == paths.end()) it = paths.emplace(key, *rel ? base + "/" + rel : base).first;
  return it->second.c_str();
}
inline const char* BuildPath(const char* rel) { return JoinedPath(BuildDir(), rel); }
inline const char* SourcePath(const char* rel) { return JoinedPath(SourceDir(), rel); }

// Every test program gets user folders of its own (XDG data, cache, config and state), so that
// no test writes into the home folder of whoever runs it, and test programs running at once
// never see each other's saved scans, logs or temporary copies. Removed when the program ends
// (by the process that made them: a forked child's exit leaves them).
inline void RemoveOwnUserFolders();
inline std::string& OwnUserFolders() {
  static std::string root;
  return root;
}
inline pid_t& OwnUserFoldersMaker() {
  static pid_t pid = 0;
  return pid;
}
inline bool MakeOwnUserFolders() {
  const char* tmp = std::getenv("TMPDIR");
  std::string t = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kestrel-test-home-XXXXXX";
  if (mkdtemp(t.data()) == nullptr) return false;
  OwnUserFolders() = t;
  OwnUserFoldersMaker() = getpid();
  const char* const kinds[][2] = {
      {"XDG_DATA_HOME", "/data"}, {"XDG_CACHE_HOME", "/cache"}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_STATE_HOME", "/state"}};
  for (const auto& k : kinds) setenv(k[0], (t + k[1]).c_str(), 1);
  std::atexit(&RemoveOwnUserFolders);
  return true;
}
inline void RemoveOwnUserFolders() {
  if (OwnUserFolders().empty() || OwnUserFoldersMaker() != getpid()) return;
  std::error_code ec;
  std::filesystem::remove_all(OwnUserFolders(), ec);
}
inline const bool kOwnUserFoldersMade = MakeOwnUserFolders();

// A test program that crashes prints where, so that a rare crash on a CI machine can be traced
// from its log alone (addr2line -e PROGRAM OFFSET). The sanitizers print their own reports and
// keep their handlers.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline void PrintCrash(int sig) {
  static const char head[] = "\n*** test program crashed: signal ";
  (void)!write(2, head, sizeof head - 1);
  char num[4] = {char('0' + sig / 10 % 10), char('0' + sig % 10), '\n', 0};
  (void)!write(2, num, 3);
  void* frames[64];
  const int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, 2);
  raise(sig);  // the handler was reset: the program ends by the signal as before
}
inline bool InstallCrashPrinter() {
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder now, not inside the handler
  struct sigaction sa{};
  sa.sa_handler = PrintCrash;
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  return true;
}
inline const bool kCrashPrinterInstalled = InstallCrashPrinter();
#endif

}  // namespace kestrel_test

#undef GTEST_SKIP
#define GTEST_SKIP() \
  return GTEST_MESSAGE_AT_(__FILE__, __LINE__, "Skipped (a skip fails under ./test.sh)", ::kestrel_test::SkipResultType())
