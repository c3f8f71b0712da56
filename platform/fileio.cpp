/*
 * Maps the program's Windows-style file calls onto POSIX. Paths given with backslashes become
 * slash-separated UTF-8 for the host, and names go back as UTF-16. CFile wraps one descriptor from
 * Open; its reads and writes retry after interrupts and loop until every byte has moved. CFileFind
 * lists a folder once in FindFile and then steps through the stored entries. Calls that fail
 * through Failed keep errno per thread for LastFileError, while some others only return FALSE. The
 * program folder comes from an override set in the process, then an environment variable, then the
 * running executable's path.
 */
#include "platform/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/textconv.h"
#include "platform/wintime.h"

// Every backslash becomes a slash, so a host name that truly holds a backslash is reached only
// through ExistingHostPath.
std::string HostPath(const CString& path) {
  std::u16string p = path.Str();
  for (auto& c : p) {
    if (c == u'\\') c = u'/';
  }
  return Utf16ToUtf8(p);
}

std::string ExistingHostPath(const CString& path) {
  std::string host = HostPath(path);
  // A path without backslashes converts to the same text either way, so no stat is needed.
  if (path.Find(u'\\') < 0) return host;
  const std::string literal = Utf16ToUtf8(path.Str());
  struct stat st;
  // The literal spelling wins only when a file of that exact name exists; otherwise the slash form
  // is used, even when that one does not exist either.
  return ::stat(literal.c_str(), &st) == 0 ? literal : host;
}

CString FromHostPath(const std::string& path) { return CString(Utf8ToUtf16(path)); }

namespace {
// Per thread, so one thread's failure never overwrites another thread's code.
thread_local int t_lastFileError = 0;
// Keeps the errno of a call that failed, for LastFileError; returns false for the caller.
BOOL Failed() {
  // Must run right after the failing call, before anything else can change errno.
  t_lastFileError = errno;
  return FALSE;
}
}  // namespace

int LastFileError() { return t_lastFileError; }
void ClearLastFileError() { t_lastFileError = 0; }

BOOL CFile::Open(const CString& path, UINT flags) {
  // Any descriptor already held is closed first, so a failed Open leaves the object closed.
  Close();
  int oflags = O_CLOEXEC;
  if (flags & modeReadWrite) oflags |= O_RDWR;
  else if (flags & modeWrite) oflags |= O_WRONLY;
  else oflags |= O_RDONLY;
  if (flags & modeCreate) {
    oflags |= O_CREAT;
    // O_EXCL makes an existing file fail the open, and O_NOFOLLOW does the same for a symlink at
    // the name. Without modeCreateNew, creating truncates unless modeNoTruncate is given; without
    // modeCreate, nothing is ever truncated.
    if (flags & modeCreateNew) oflags |= O_EXCL | O_NOFOLLOW;
    else if (!(flags & modeNoTruncate)) oflags |= O_TRUNC;
  }
  // Opened without blocking, so a FIFO never holds the open; the flag is cleared again once the
  // file is known to be a regular one.
  if (flags & osRegularOnly) {
    oflags |= O_NONBLOCK | O_NOCTTY;
    // A device is not even opened (opening one may act on it); the check after the open covers
    // a name that changes in between.
    struct stat before;
    // A name that does not exist passes this check and is left to open, which may create it.
    if (::stat(HostPath(path).c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
      errno = S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
      return Failed();
    }
  }
  int fd;
  do {
    // The mode 0644 applies only when the file is created, and the umask still narrows it.
    fd = ::open(HostPath(path).c_str(), oflags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed();
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  // Linux lets a directory be opened read-only, so one is refused here for every open, not only
  // under osRegularOnly.
  if (known && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return Failed();
  }
  if (flags & osRegularOnly) {
    // Checks again on the open descriptor, since the name may have been replaced after the stat,
    // then clears O_NONBLOCK so later reads block normally.
    if (!known || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      ::close(fd);
      errno = EINVAL;
      return Failed();
    }
  }
  fd_ = fd;
  path_ = path;
  return TRUE;
}

UINT CFile::Read(void* buf, UINT count) {
  if (fd_ < 0 || !buf) return 0;
  size_t done = 0;
  // Stops early at end of file or on an error and returns the bytes read so far, so a short count
  // can mean either one.
  while (done < count) {
    ssize_t r = ::read(fd_, static_cast<char*>(buf) + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += size_t(r);
  }
  return UINT(done);
}

BOOL CFile::Write(const void* buf, UINT count) {
  // A null buffer is accepted only with a count of zero, which writes nothing and succeeds.
  if (fd_ < 0 || (!buf && count)) return FALSE;
  size_t done = 0;
  while (done < count) {
    ssize_t r = ::write(fd_, static_cast<const char*>(buf) + done, count - done);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) errno = ENOSPC;  // a write that takes nothing: the device is full
    // A failure after a partial write leaves those bytes written and the position moved past them.
    if (r <= 0) return Failed();
    done += size_t(r);
  }
  return TRUE;
}

LONGLONG CFile::Seek(LONGLONG offset, UINT from) {
  if (fd_ < 0) return -1;
  // Any from other than end or current counts from the start.
  int whence = from == end ? SEEK_END : (from == current ? SEEK_CUR : SEEK_SET);
  off_t r = ::lseek(fd_, off_t(offset), whence);
  // Errors come back as -1 here, while GetPosition and GetLength return 0 on failure, so their 0
  // does not prove an empty file.
  return r < 0 ? -1 : LONGLONG(r);
}

ULONGLONG CFile::GetPosition() const {
  if (fd_ < 0) return 0;
  off_t r = ::lseek(fd_, 0, SEEK_CUR);
  return r < 0 ? 0 : ULONGLONG(r);
}

ULONGLONG CFile::GetLength() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
  return ULONGLONG(st.st_size);
}

BOOL CFile::SetLength(ULONGLONG length) {
  if (fd_ < 0) return FALSE;
  // ftruncate either cuts the file or extends it with zero bytes.
  return ftruncate(fd_, off_t(length)) == 0 ? TRUE : Failed();
}

BOOL CFile::Flush() {
  if (fd_ < 0) return FALSE;
  return fsync(fd_) == 0 ? TRUE : Failed();
}

void CFile::Close() {
  // fd_ is reset whatever close returns, so Close may be called any number of times.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

struct timespec ToTimespec(const FILETIME* ft) {
  struct timespec ts;
  if (!ft) {
    ts.tv_sec = 0;
    // UTIME_OMIT leaves that time as it is, so a null FILETIME changes nothing.
    ts.tv_nsec = UTIME_OMIT;
    return ts;
  }
  uint64_t ticks = FileTimeToU64(*ft);
  // FILETIME counts 100-nanosecond ticks. Dividing by ten million gives seconds since its epoch,
  // which kFileTimeEpochDelta shifts to Unix seconds. The remainder times 100 gives nanoseconds: a
  // remainder of 1234567 gives 123456700 ns.
  ts.tv_sec = time_t(int64_t(ticks / 10000000) - kFileTimeEpochDelta);
  ts.tv_nsec = long((ticks % 10000000) * 100);
  return ts;
}

}  // namespace

// The creation time is ignored, because futimens sets only the access and modification times, in
// that order.
BOOL CFile::SetFileTime(const FILETIME*, const FILETIME* access, const FILETIME* write) {
  if (fd_ < 0) return FALSE;
  struct timespec ts[2] = {ToTimespec(access), ToTimespec(write)};
  return futimens(fd_, ts) == 0;
}

BOOL CreateDirectoryW(const CString& path) { return ::mkdir(HostPath(path).c_str(), 0755) == 0 ? TRUE : Failed(); }
// These two return FALSE without Failed, so LastFileError keeps an older code after them.
BOOL RemoveDirectoryW(const CString& path) { return ::rmdir(HostPath(path).c_str()) == 0; }
BOOL DeleteFileW(const CString& path) { return ::unlink(HostPath(path).c_str()) == 0; }
BOOL MoveFileW(const CString& from, const CString& to) {
  std::string t = HostPath(to);
  struct stat st;
  // lstat also sees a dangling symlink at the target, which then blocks the move as well.
  if (::lstat(t.c_str(), &st) == 0) {  // Windows refuses to replace
    errno = EEXIST;
    return Failed();
  }
  return ::rename(HostPath(from).c_str(), t.c_str()) == 0 ? TRUE : Failed();
}

DWORD GetFileAttributesW(const CString& path) {
  struct stat st;
  if (::stat(HostPath(path).c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // Only the owner's write bit is checked, and anything that is not a directory is reported like a
  // file.
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

LONGLONG GetFileSizeOf(const CString& path) {
  struct stat st;
  if (::stat(HostPath(path).c_str(), &st) != 0) return -1;
  return LONGLONG(st.st_size);
}

BOOL GetFileTimesW(const CString& path, FILETIME* creation, FILETIME* access, FILETIME* write) {
  struct statx sx;
  // The birth time is only requested; the returned mask tells whether the file system supplied it.
  if (statx(AT_FDCWD, HostPath(path).c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return FALSE;
  if (creation) {
    if (sx.stx_mask & STATX_BTIME) *creation = UnixToFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    else *creation = UnixToFileTime(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  }
  if (access) *access = UnixToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  if (write) *write = UnixToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return TRUE;
}

BOOL SetFileTimesW(const CString& path, const FILETIME*, const FILETIME* access, const FILETIME* write) {
  struct timespec ts[2] = {ToTimespec(access), ToTimespec(write)};
  // With flags 0, symlinks are followed and the target's times are set.
  return utimensat(AT_FDCWD, HostPath(path).c_str(), ts, 0) == 0;
}

bool SetFileCreationTime(int fd, const FILETIME& creation) {
  // The attribute is written only where reading it gives a creation time back: a file system
  // that stores any attribute name would otherwise keep a stray one that sets nothing.
  constexpr char kName[] = "system.ntfs_crtime";
  uint8_t now[8];
  // Reading the current value first tests that the file system knows this name and returns exactly
  // eight bytes; XATTR_REPLACE then never creates the attribute.
  if (fd < 0 || ::fgetxattr(fd, kName, now, sizeof now) != ssize_t(sizeof now)) return false;
  const uint64_t ticks = FileTimeToU64(creation);
  uint8_t value[8];
  // For example, ticks 0x0102 give the bytes 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) value[i] = uint8_t(ticks >> (8 * i));  // little-endian, as NTFS keeps it
  return ::fsetxattr(fd, kName, value, sizeof value, XATTR_REPLACE) == 0;
}

BOOL CFileFind::FindFile(const CString& pattern) {
  Close();
  std::string p = HostPath(pattern.IsEmpty() ? CString(u"*") : pattern);
  std::string glob = "*";
  size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  // A pattern without a slash searches the current folder; one whose only slash is the first
  // character searches the root.
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  struct stat st;
  if (last.find_first_of("*?") != std::string::npos) {
    glob = last;
  } else if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !last.empty()) {
    // A plain folder name finds the folder itself, as on Windows.
    glob = last;
  } else {
    // A pattern ending in a slash leaves last empty and lists everything in that folder.
    glob = last.empty() ? "*" : last;
  }
  folder_ = folder;
  DIR* d = opendir(folder.c_str());
  if (!d) return FALSE;
  while (struct dirent* e = readdir(d)) {
    // With no flags, * also matches a leading dot, so "." and ".." are listed, and IsDots lets
    // callers skip them.
    if (fnmatch(glob.c_str(), e->d_name, 0) != 0) continue;
    std::string full = folder_ + (folder_ == "/" ? "" : "/") + e->d_name;
    struct stat es;
    // An entry that cannot be stat-ed, such as a dangling symlink, is left out. stat follows
    // links, so a link to a folder counts as a folder.
    if (::stat(full.c_str(), &es) != 0) continue;
    entries_.push_back(Entry{e->d_name, S_ISDIR(es.st_mode), uint64_t(es.st_size), int64_t(es.st_mtim.tv_sec),
                             int64_t(es.st_mtim.tv_nsec)});
  }
  closedir(d);
  // FALSE both for a folder that cannot be opened and for no matches.
  return !entries_.empty();
}

BOOL CFileFind::FindNextFile() {
  // Advances and returns FALSE when the entry now current is the last, so the entry reached by
  // that FALSE call must still be handled. With three entries and index_ at -1, the calls give
  // TRUE at 0, TRUE at 1 and FALSE at 2.
  if (index_ + 1 >= int(entries_.size())) return FALSE;
  ++index_;
  return index_ + 1 < int(entries_.size());
}

const CFileFind::Entry* CFileFind::Cur() const {
  // Outside the entries, each accessor returns its empty value.
  if (index_ < 0 || index_ >= int(entries_.size())) return nullptr;
  return &entries_[size_t(index_)];
}

CString CFileFind::GetFileName() const {
  const Entry* e = Cur();
  return e ? FromHostPath(e->name) : CString();
}

CString CFileFind::GetFilePath() const {
  const Entry* e = Cur();
  if (!e) return CString();
  return FromHostPath(folder_ + (folder_ == "/" ? "" : "/") + e->name);
}

BOOL CFileFind::IsDirectory() const {
  const Entry* e = Cur();
  return e && e->dir;
}

BOOL CFileFind::IsDots() const {
  const Entry* e = Cur();
  return e && (e->name == "." || e->name == "..");
}

ULONGLONG CFileFind::GetLength() const {
  const Entry* e = Cur();
  return e ? e->size : 0;
}

BOOL CFileFind::GetLastWriteTime(FILETIME* ft) const {
  const Entry* e = Cur();
  if (!e || !ft) return FALSE;
  *ft = UnixToFileTime(e->mtimeSec, e->mtimeNsec);
  return TRUE;
}

namespace {
std::mutex& ProgramDirLock() {
  // Allocated once and never freed, so the lock and the override stay usable during static
  // destruction.
  static std::mutex& m = *new std::mutex;
  return m;
}
CString& ProgramDirOverride() {
  static CString& s = *new CString;
  return s;
}
CString WithSlash(CString s) {
  // An empty string stays empty rather than becoming "/".
  if (!s.IsEmpty() && s[s.GetLength() - 1] != u'/') s += u'/';
  return s;
}
}  // namespace

void SetProgramDirOverride(const CString& dir) {
  std::lock_guard<std::mutex> g(ProgramDirLock());
  ProgramDirOverride() = dir;
}

CString GetProgramDir() {
  {
    std::lock_guard<std::mutex> g(ProgramDirLock());
    if (!ProgramDirOverride().IsEmpty()) return WithSlash(ProgramDirOverride());
  }
  // An empty variable counts as unset.
  if (const char* env = getenv("KESTREL_PROGRAM_DIR"); env && *env) return WithSlash(FromHostPath(env));
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return CString();
  std::string exe(buf, size_t(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return CString();
  // Keeps the trailing slash, matching the form WithSlash gives the other two sources.
  return FromHostPath(exe.substr(0, slash + 1));
}
