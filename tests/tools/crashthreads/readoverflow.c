// A test-only preloaded library: a read of the named file that touches the given byte range,
// made on any thread but the main one, recurses until that thread's stack runs out, as a parser
// of a hostile disk might. Everything else is read as usual.
//
//   READOVERFLOW_PATH=FILE READOVERFLOW_FROM=BYTE READOVERFLOW_TO=BYTE LD_PRELOAD=libreadoverflow.so
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*PreadFn)(int, void*, size_t, off_t);

static PreadFn RealPread(void) {
  static PreadFn real;
  if (!real) real = (PreadFn)dlsym(RTLD_NEXT, "pread64");
  return real;
}

static int IsTarget(int fd, off_t off, size_t n) {
  const char* want = getenv("READOVERFLOW_PATH");
  const char* from = getenv("READOVERFLOW_FROM");
  const char* to = getenv("READOVERFLOW_TO");
  if (!want || !from || !to || syscall(SYS_gettid) == getpid()) return 0;
  const long long lo = atoll(from), hi = atoll(to);
  if ((long long)off >= hi || (long long)off + (long long)n <= lo) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = readlink(link, path, sizeof path - 1);
  if (len <= 0) return 0;
  path[len] = 0;
  return strcmp(path, want) == 0;
}

__attribute__((noinline)) int ReadOverflowRecurses(int depth) {
  volatile char frame[1024];
  frame[0] = (char)depth;
  if (depth == INT_MAX) return 0;  // never: the stack runs out long before
  const int below = ReadOverflowRecurses(depth + 1);
  return below + frame[0];
}

static ssize_t Read(int fd, void* buf, size_t n, off_t off) {
  if (IsTarget(fd, off, n)) return ReadOverflowRecurses(0);
  return RealPread()(fd, buf, n, off);
}

ssize_t pread(int fd, void* buf, size_t n, off_t off) { return Read(fd, buf, n, off); }
ssize_t pread64(int fd, void* buf, size_t n, off_t off) { return Read(fd, buf, n, off); }
