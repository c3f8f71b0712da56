/*
 * Screens addresses that came from outside the program and hands those that pass to the desktop's
 * xdg-open. IsWebAddress is the gate for opening; IsOfferedAddress and IsOfferedMailAddress add a
 * loopback-host test, through HostOf and IsLoopbackHost, for what is shown to the user. OpenUrl
 * and OpenWebAddress pass accepted addresses to ShellOpen, which reaches DesktopOpen once
 * InstallDesktopOpener has registered it as the handler. DesktopOpen walks PATH for a runnable
 * xdg-open and starts it through the runner held in g_runner; the default runner waits on the
 * child from a detached thread.
 */
#include "app/weblink.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/settings.h"
#include "base/log.h"
#include "platform/fileio.h"
#include "platform/process.h"
#include "platform/hooks.h"
#include "platform/thread.h"

bool IsWebAddress(const CString& address) {
  for (int i = 0; i < address.GetLength(); ++i)
    if (address[i] < 0x20 || address[i] == 0x7F) return false;
  CString lower = address;
  lower.MakeLower();
  for (const char16_t* scheme : {u"http://", u"https://"}) {
    const int n = int(std::u16string_view(scheme).size());
    if (lower.Left(n) == scheme && lower.GetLength() > n) return true;
  }
  return false;
}

namespace {

bool IsLoopbackHost(std::u16string_view host) {
  CString h{std::u16string(host)};
  h.MakeLower();
  if (h == CString(u"localhost") || h == CString(u"[::1]") || h == CString(u"0.0.0.0")) return true;
  return h.Left(4) == CString(u"127.");
}

// The host of "scheme://[user@]host[:port][/...]".
std::u16string_view HostOf(std::u16string_view address) {
  const size_t scheme = address.find(u"://");
  if (scheme == std::u16string_view::npos) return {};
  std::u16string_view rest = address.substr(scheme + 3);
  rest = rest.substr(0, std::min(rest.find_first_of(u"/?#"), rest.size()));
  if (const size_t at = rest.rfind(u'@'); at != std::u16string_view::npos) rest = rest.substr(at + 1);
  // A bracketed host keeps its brackets, so colons inside "[::1]" are not taken as a port; with no
  // ']' the npos + 1 wraps to 0 and the host comes back empty.
  if (!rest.empty() && rest[0] == u'[') return rest.substr(0, std::min(rest.find(u']') + 1, rest.size()));
  return rest.substr(0, std::min(rest.find(u':'), rest.size()));
}

}  // namespace

bool IsOfferedAddress(const CString& address) {
  if (!IsWebAddress(address)) return false;
  const std::u16string_view host = HostOf(address.View());
  return !host.empty() && !IsLoopbackHost(host);
}

bool IsOfferedMailAddress(const CString& address) {
  const std::u16string_view a = address.View();
  // The last '@' splits the address, which needs at least one character on each side; a space or
  // control character anywhere rejects it.
  const size_t at = a.rfind(u'@');
  if (at == std::u16string_view::npos || at == 0 || at + 1 >= a.size()) return false;
  for (char16_t c : a)
    if (c <= 0x20 || c == 0x7F) return false;
  return !IsLoopbackHost(a.substr(at + 1));
}

bool OpenWebAddress(const CString& address) {
  if (!IsWebAddress(address)) {
    WriteLog(CString(u"Refused to open an address that is not a web address: ") + address);
    return false;
  }
  return ShellOpen(address);
}

int OpenUrl(const CString& address) {
  if (address.IsEmpty()) return 0;
  return OpenWebAddress(address) ? 1 : 0;
}

void TellCannotOpen(const CString& target) {
  WriteLog(CString(u"Could not open: ") + target);
  ShowMessageBox(GetLangStr(u"CannotOpen") + u"\n" + target);
}

namespace {

bool StartOpener(const CString& opener, const CString& target) {
  pid_t pid = 0;
  if (ShellOpenProgram(opener, target, &pid) <= 32 || pid <= 0) return false;
  // The opener says by its exit status whether anything took the target. It is waited for on
  // a thread of its own: it never stays behind as a zombie, and a failure is told to the user
  // (a box may be shown from any thread).
  LaunchThread([pid, target] {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    // Only a reaped child is judged: an end by signal or a non-zero status (3 and 4 in the tests)
    // shows the box, and status 0 shows nothing.
    if (r == pid && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) TellCannotOpen(target);
  }).detach();
  return true;
}
std::atomic<DesktopOpenRunner> g_runner{&StartOpener};

}  // namespace

void SetDesktopOpenRunner(DesktopOpenRunner runner) { g_runner = runner ? runner : &StartOpener; }

bool DesktopOpen(const CString& target) {
  if (target.IsEmpty()) return false;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Empty entries, as in "a::b", are skipped. The first directory with an executable xdg-open
  // decides, and a runner failure there ends the search instead of trying the next directory.
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const std::string opener = dir + "/xdg-open";
    if (access(opener.c_str(), X_OK) != 0) continue;
    if (g_runner.load()(FromHostPath(opener), target)) return true;
    TellCannotOpen(target);
    return false;
  }
  WriteLog(u"No xdg-open on the PATH");
  TellCannotOpen(target);
  return false;
}

void InstallDesktopOpener() { SetShellOpenHandler(&DesktopOpen); }
