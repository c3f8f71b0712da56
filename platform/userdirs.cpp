/*
 * Works out where the program keeps its data, cache, config and state files. A test override root
 * comes first, then the XDG variable, then a default below the home folder. It then makes, clears
 * and diagnoses folders there. GetUserDir reads the override under its mutex before looking at the
 * environment, and UserHomeFolder falls back from HOME to the user database. MakeRunFolder clears
 * sibling folders named after processes that no longer exist through RemoveFolderTree.
 * RemoveFolderTree empties trees through directory descriptors, so links are unlinked, not
 * entered.
 */
#include "platform/userdirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/fileio.h"

namespace {

constexpr char kProgramFolder[] = "kestrel";

std::mutex& OverrideLock() {
  // Allocated and never freed, so the lock still exists for calls made while static objects are
  // being destroyed at exit.
  static std::mutex& m = *new std::mutex;
  return m;
}
std::string& OverrideRoot() {
  static std::string& s = *new std::string;
  return s;
}

struct Kind {
  const char* variable;
  const char* homeDefault;  // below the home folder
  const char* overrideName;
};
// The default branch sends kState and any other value to the state entry, so every UserDir gets a
// Kind.
Kind KindOf(UserDir which) {
  switch (which) {
    case UserDir::kData:
      return {"XDG_DATA_HOME", ".local/share", "data"};
    case UserDir::kCache:
      return {"XDG_CACHE_HOME", ".cache", "cache"};
    case UserDir::kConfig:
      return {"XDG_CONFIG_HOME", ".config", "config"};
    case UserDir::kState:
    default:
      return {"XDG_STATE_HOME", ".local/state", "state"};
  }
}

std::string WithoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // A lone "/" is kept: "/a//" becomes "/a", "/" stays "/".
  return s;
}

// Removes what the descriptor's folder holds, folder by folder; depth is bounded so that a
// tree deeper than any the program makes cannot exhaust the stack.
bool EmptyFolderAt(int dirFd, int depth) {
  DIR* d = fdopendir(dirFd);
  if (d == nullptr) {
    ::close(dirFd);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  bool ok = true;
  for (const std::string& n : names) {
    // Without AT_REMOVEDIR this removes files and symbolic links; a folder fails with EISDIR or
    // EPERM, and only those two lead to descending into it.
    if (::unlinkat(dirfd(d), n.c_str(), 0) == 0) continue;
    if (errno != EISDIR && errno != EPERM) {
      ok = false;
      continue;
    }
    // O_NOFOLLOW makes a link that replaced the folder since the unlink fail to open instead of
    // being entered.
    const int sub = ::openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0 || depth >= 64) {
      if (sub >= 0) ::close(sub);
      ok = false;
      continue;
    }
    // The recursion is written first so it runs even when ok is already false. fdopendir takes
    // over sub, which is then closed by closedir or the failure path.
    ok = EmptyFolderAt(sub, depth + 1) && ok;
    // The emptied folder is removed even if some of its entries stayed, and that failure also
    // makes ok false.
    ok = ::unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR) == 0 && ok;
  }
  closedir(d);
  return ok;
}

}  // namespace

std::string UserHomeFolder() {
  // A relative or empty HOME is ignored, as the XDG rules ignore relative variables.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return WithoutTrailingSlashes(home);
  // A program started without HOME (a service, a bare environment) still has a user entry.
  struct passwd pw{};
  struct passwd* found = nullptr;
  // If the entry needs more room, getpwuid_r fails and the result is empty.
  char buffer[4096];
  if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return WithoutTrailingSlashes(found->pw_dir);
  return std::string();
}

CString GetUserDir(UserDir which) {
  const Kind k = KindOf(which);
  std::string base;
  {
    std::lock_guard<std::mutex> g(OverrideLock());
    // The override replaces the environment entirely: root "/t" gives "/t/data" for kData.
    if (!OverrideRoot().empty()) base = OverrideRoot() + "/" + k.overrideName;
  }
  if (base.empty()) {
    if (const char* v = std::getenv(k.variable); v && v[0] == '/') {
      base = WithoutTrailingSlashes(v);
    } else {
      const std::string home = UserHomeFolder();
      if (home.empty()) return CString();
      // Home "/" gives "/.config", not "//.config". Home "/home/ann" with kData gives
      // "/home/ann/.local/share", then "/home/ann/.local/share/kestrel/".
      base = (home == "/" ? std::string() : home) + "/" + k.homeDefault;
    }
  }
  if (base != "/") base += "/";
  return FromHostPath(base + kProgramFolder + "/");
}

bool MakeUserFolder(const CString& folder) {
  const std::string path = WithoutTrailingSlashes(HostPath(folder));
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Starting after index 0 skips the leading slash. "/a/b" is checked as "/a", then "/a/b".
  size_t at = 1;
  for (;;) {
    const size_t slash = path.find('/', at);
    const std::string part = path.substr(0, slash);
    struct stat st{};
    // stat follows links, so a link to a folder counts as a folder. EEXIST covers another process
    // making the same folder between stat and mkdir.
    if (::stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
    } else if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

void SetUserDirsOverride(const CString& root) {
  std::lock_guard<std::mutex> g(OverrideLock());
  OverrideRoot() = WithoutTrailingSlashes(HostPath(root));
}

CString PathForUser(const CString& path) {
  const std::string home = UserHomeFolder();
  const std::string p = HostPath(path);
  // Home "/" is excluded, or every path would gain "~". The boundary test keeps "/home/anna" from
  // matching home "/home/ann".
  if (home.size() > 1 && p.compare(0, home.size(), home) == 0 && (p.size() == home.size() || p[home.size()] == '/'))
    return FromHostPath("~" + p.substr(home.size()));
  return path;
}

int FolderWriteProblem(const CString& folder, int failedErrno) {
  // ENOENT says only that a folder on the way is missing: what kept it from being made is
  // found below.
  if (failedErrno != 0 && failedErrno != ENOENT) return failedErrno;
  std::string p = WithoutTrailingSlashes(HostPath(folder));
  if (p.empty()) return failedErrno;
  struct stat st{};
  // Climbs to the nearest existing ancestor: "/a/b/c" to "/a/b" to "/a" to "/".
  while (::stat(p.c_str(), &st) != 0) {
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos || p == "/") return failedErrno;
    p = slash == 0 ? std::string("/") : p.substr(0, slash);
  }
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(p.c_str(), W_OK | X_OK) != 0) return errno;
  struct statvfs sv{};
  if (::statvfs(p.c_str(), &sv) == 0) {
    if (sv.f_flag & ST_RDONLY) return EROFS;
    if (sv.f_bavail == 0) return ENOSPC;
  }
  return failedErrno;
}

CString RunFolderIn(const CString& parent) {
  return FromHostPath(WithoutTrailingSlashes(HostPath(parent)) + "/" + std::to_string(getpid()) + "/");
}

bool MakeRunFolder(const CString& parent) {
  const std::string p = WithoutTrailingSlashes(HostPath(parent));
  if (DIR* d = ::opendir(p.c_str())) {
    std::vector<std::string> gone;
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // Only names of one to nine digits are taken, so stol cannot overflow and the value fits
      // pid_t.
      if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = pid_t(std::stol(n));
      // Signal 0 only probes; ESRCH means no such process. EPERM, a live process of another user,
      // keeps its folder. Process 1 and this process are never removed.
      if (pid > 1 && pid != getpid() && ::kill(pid, 0) != 0 && errno == ESRCH) gone.push_back(n);
    }
    closedir(d);
    // Removal waits until the listing is closed, so the folder is not changed while it is read.
    for (const std::string& n : gone) RemoveFolderTree(FromHostPath(p + "/" + n));
  }
  return MakeUserFolder(RunFolderIn(parent));
}

bool RemoveFolderTree(const CString& folder) {
  const std::string p = WithoutTrailingSlashes(HostPath(folder));
  struct stat st{};
  // lstat does not follow a link. A missing folder counts as success, since nothing of it is left.
  if (p.empty() || ::lstat(p.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(p.c_str()) == 0;
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool emptied = EmptyFolderAt(fd, 0);
  // rmdir is tried even after a partial emptying, and both must succeed.
  return ::rmdir(p.c_str()) == 0 && emptied;
}
