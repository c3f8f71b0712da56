#include "platform/crashhandler.h"
#include "platform/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kStopSlots = 64;

// Process-lifetime state shared by the handlers and the crash thread. Plain statics: a handler
// must not construct anything.
int g_wakePipe[2] = {-1, -1};
int g_replyPipe[2] = {-1, -1};
unsigned g_waitMs = 10000;
CrashCallback g_callback = nullptr;
const char* g_eventName = kCrashEventName;
std::atomic<int> g_crashThreadId{0};
std::atomic<int> g_faultingThreadId{0};
CrashInfo g_info;
alignas(16) char g_altStack[64 * 1024];

// Stopping the other threads: the crash thread names each in a slot and signals it; the
// thread's handler records its registers there and waits until it is let go.
enum StopPhase : int { kStopIdle, kStopCollecting, kStopReleased };
int g_stopSignal = 0;
std::atomic<int> g_stopPhase{kStopIdle};
std::atomic<size_t> g_stopSlotCount{0};
struct StopSlot {
  std::atomic<int> threadId;
  std::atomic<bool> ready;
  CrashThreadState state;
};
StopSlot g_stopSlots[kStopSlots];

int CurrentTid() { return int(syscall(SYS_gettid)); }

int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Lets the process die of the signal it got (so the parent sees the real cause).
[[noreturn]] void DieOf(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void SleepMs(int64_t ms) {
  int64_t end = MonotonicMs() + ms;
  for (int64_t left = ms; left > 0; left = end - MonotonicMs()) poll(nullptr, 0, int(left));
}

void RecordThreadState(CrashThreadState& state, int tid, void* context) {
  state.threadId = tid;
  state.hasFpState = false;
  memset(state.registers, 0, sizeof(state.registers));
#if defined(__x86_64__)
  if (!context) return;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  static_assert(NGREG == kCrashRegisterSlots);
  for (size_t i = 0; i < kCrashRegisterSlots; ++i) state.registers[i] = uint64_t(uc->uc_mcontext.gregs[i]);
  static_assert(sizeof(*uc->uc_mcontext.fpregs) == sizeof(state.fpState));
  if (uc->uc_mcontext.fpregs) {
    memcpy(state.fpState, uc->uc_mcontext.fpregs, sizeof(state.fpState));
    state.hasFpState = true;
  }
#else
  (void)context;
#endif
}

void CrashSignalHandler(int sig, siginfo_t* si, void* context) {
  const int saved = errno;
  const int tid = CurrentTid();
  int expected = 0;
  if (!g_faultingThreadId.compare_exchange_strong(expected, tid)) {
    // A fault in the crash thread itself, or again on the faulting thread: nobody is left to
    // finish the dump. Another thread faulting meanwhile waits for the first to end things.
    if (tid == g_crashThreadId.load() || expected == tid) DieOf(sig);
    SleepMs(int64_t(g_waitMs) + 1000);
    DieOf(sig);
  }
  g_info.signal = sig;
  g_info.code = si ? si->si_code : 0;
  // A signal sent by kill, raise or abort (si_code <= 0) carries a sender, not an address.
  g_info.faultAddress = si && si->si_code > 0 ? uint64_t(reinterpret_cast<uintptr_t>(si->si_addr)) : 0;
  g_info.processId = int(getpid());
  RecordThreadState(g_info.thread, tid, context);

  char byte = 1;
  bool woke = false;
  for (;;) {
    ssize_t w = write(g_wakePipe[1], &byte, 1);
    if (w == 1) woke = true;
    if (w == 1 || errno != EINTR) break;
  }
  if (woke) {
    const int64_t end = MonotonicMs() + g_waitMs;
    pollfd p{g_replyPipe[0], POLLIN, 0};
    for (int64_t left = g_waitMs; left > 0; left = end - MonotonicMs()) {
      int r = poll(&p, 1, int(left));
      if (r != 0 && !(r < 0 && errno == EINTR)) break;
    }
  }
  errno = saved;
  DieOf(sig);
}

// Another thread, stopped by the crash thread: records where it stands and waits, so that its
// stack does not change while it is copied. Signals that the crash thread did not send (from
// another process, or after the stop) are ignored.
void StopSignalHandler(int, siginfo_t* si, void* context) {
  const int saved = errno;
  if (!si || si->si_code != SI_TKILL || si->si_pid != getpid() || g_stopPhase.load() != kStopCollecting) return;
  const int tid = CurrentTid();
  const size_t count = g_stopSlotCount.load();
  for (size_t i = 0; i < count; ++i) {
    StopSlot& slot = g_stopSlots[i];
    if (slot.threadId.load() != tid || slot.ready.load()) continue;
    RecordThreadState(slot.state, tid, context);
    slot.ready.store(true);
    // Bounded: the process ends within the crash handler's wait in any case.
    const int64_t end = MonotonicMs() + int64_t(g_waitMs) + 1000;
    while (g_stopPhase.load() == kStopCollecting && MonotonicMs() < end) poll(nullptr, 0, 2);
    break;
  }
  errno = saved;
}

void RaiseCrashEvent() {
  // The event outlives the process: made under a umask of 022 by a run as root, no later run
  // as an ordinary user could post it. The umask is the whole process's, but only for this
  // moment of a process that is ending.
  const mode_t mask = umask(0);
  sem_t* event = sem_open(g_eventName, O_CREAT, 0666, 0);
  umask(mask);
  if (event == SEM_FAILED) return;
  sem_post(event);
  sem_close(event);
}

void CrashThreadMain() {
  g_crashThreadId = CurrentTid();
  for (;;) {
    char byte;
    ssize_t r = read(g_wakePipe[0], &byte, 1);
    if (r == 1) break;
    if (r < 0 && errno == EINTR) continue;
    return;  // the pipe is gone; nothing will ever wake us
  }
  RaiseCrashEvent();
  if (g_callback) g_callback(g_info);
  ResumeOtherThreads();
  char done = 1;
  while (write(g_replyPipe[1], &done, 1) < 0 && errno == EINTR) {
  }
}

bool InstallOnce(CrashCallback callback, unsigned waitMs) {
  if (pipe2(g_wakePipe, O_CLOEXEC) != 0) return false;
  if (pipe2(g_replyPipe, O_CLOEXEC) != 0) return false;
  g_callback = callback;
  g_waitMs = waitMs;

  stack_t ss{};
  ss.ss_sp = g_altStack;
  ss.ss_size = sizeof(g_altStack);
  sigaltstack(&ss, nullptr);

  LaunchThread(CrashThreadMain).detach();
  for (int i = 0; i < 2000 && g_crashThreadId.load() == 0; ++i) usleep(1000);

  // A real-time signal nothing else in the program uses; restarting keeps a stopped thread's
  // interrupted call going once it is let go.
  struct sigaction stop {};
  stop.sa_sigaction = StopSignalHandler;
  stop.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&stop.sa_mask);
  if (sigaction(SIGRTMIN + 4, &stop, nullptr) == 0) g_stopSignal = SIGRTMIN + 4;

  struct sigaction sa {};
  sa.sa_sigaction = CrashSignalHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  return true;
}

}  // namespace

bool InstallCrashHandler(CrashCallback callback, unsigned waitMs) {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [&] { installed = InstallOnce(callback, waitMs); });
  return installed;
}

void SetCrashEventName(const char* name) { g_eventName = name ? name : kCrashEventName; }

size_t StopOtherThreads(CrashThreadState* out, size_t max, unsigned waitMs) {
  const int faulting = g_faultingThreadId.load();
  const int self = CurrentTid();
  int idle = kStopIdle;
  if (g_stopSignal == 0 || faulting == 0 || !g_stopPhase.compare_exchange_strong(idle, kStopCollecting)) return 0;
  // The thread list, read without the C library's directory stream (which allocates).
  const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t count = 0;
  if (dir >= 0) {
    alignas(8) char buf[4096];
    for (;;) {
      const ssize_t n = getdents64(dir, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const dirent64* e = reinterpret_cast<const dirent64*>(buf + at);
        at += e->d_reclen;
        int tid = 0;
        bool number = e->d_name[0] != 0;
        for (const char* c = e->d_name; *c && number; ++c) {
          number = *c >= '0' && *c <= '9';
          tid = tid * 10 + (*c - '0');
        }
        if (!number || tid == faulting || tid == self || count == kStopSlots) continue;
        g_stopSlots[count].threadId.store(tid);
        g_stopSlots[count].ready.store(false);
        ++count;
      }
    }
    close(dir);
  }
  g_stopSlotCount.store(count);
  const int pid = int(getpid());
  size_t asked = 0;
  for (size_t i = 0; i < count; ++i) {
    if (syscall(SYS_tgkill, pid, g_stopSlots[i].threadId.load(), g_stopSignal) == 0) {
      ++asked;
    } else {
      g_stopSlots[i].threadId.store(0);  // gone meanwhile
    }
  }
  const int64_t end = MonotonicMs() + waitMs;
  for (;;) {
    size_t answered = 0;
    for (size_t i = 0; i < count; ++i) answered += g_stopSlots[i].ready.load();
    if (answered >= asked || MonotonicMs() >= end) break;
    poll(nullptr, 0, 2);
  }
  size_t taken = 0;
  for (size_t i = 0; i < count && taken < max; ++i) {
    if (g_stopSlots[i].ready.load()) out[taken++] = g_stopSlots[i].state;
  }
  return taken;
}

void ResumeOtherThreads() {
  int collecting = kStopCollecting;
  g_stopPhase.compare_exchange_strong(collecting, kStopReleased);
}

const char* CrashSignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "SIG?";
  }
}
