#include "platform/crashhandler.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/minidump.h"
#include "platform/minidumpformat.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

namespace md = minidump;

std::string g_dumpPath;
// A page that may not be touched: writing to it is a real fault that no sanitizer reports
// first. Mapped before the fork, so the parent knows the faulting address.
void* g_faultPage = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

void WriteDumpCallback(const CrashInfo& info) { WriteMinidump(g_dumpPath.c_str(), info); }
void HangingCallback(const CrashInfo&) {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The crash event of these tests: the machine's watchers are not woken by them.
const std::string g_eventName = "/KestrelTestCrash-" + std::to_string(getpid());

class CrashHandler : public ::testing::Test {
 protected:
  void TearDown() override { sem_unlink(g_eventName.c_str()); }
};

// Runs body in a child process and returns its wait status.
template <typename F>
int InChild(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    // No core files from the crashes on purpose.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    SetCrashEventName(g_eventName.c_str());
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string DumpPath(const char* what) {
  return "/tmp/kestrel-crash-" + std::to_string(getpid()) + "-" + what + ".dmp";
}

// The functions the backtraces must name: kept out of line and apart.
__attribute__((noinline)) void KestrelCrashesHereOnPurpose() {
  *static_cast<volatile int*>(g_faultPage) = 1;
  asm volatile("");
}

int g_parkPipe[2] = {-1, -1};
__attribute__((noinline)) void KestrelWorkerParkedOnAPipe() {
  char byte;
  while (read(g_parkPipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  asm volatile("");
}

// Takes depth frames of 4 KiB each, then runs last.
__attribute__((noinline)) void DeepStack(int depth, void (*last)()) {
  volatile char frame[4096];
  frame[0] = char(depth);
  if (depth > 0) {
    DeepStack(depth - 1, last);
  } else {
    last();
  }
  frame[1] = frame[0];
}

void CrashBy(int sig) {
  if (sig == SIGSEGV) {
    KestrelCrashesHereOnPurpose();
  } else if (sig == SIGABRT) {
    abort();
  } else {
    raise(sig);
  }
}

// Reads back what the dump writer wrote, every offset checked against the file's size.
class Dump {
 public:
  explicit Dump(std::string bytes) : b_(std::move(bytes)) {}
  size_t Size() const { return b_.size(); }
  template <typename T>
  std::optional<T> At(uint64_t rva) const {
    T v;
    if (rva > b_.size() || sizeof(T) > b_.size() - rva) return std::nullopt;
    memcpy(&v, b_.data() + rva, sizeof v);
    return v;
  }
  std::optional<md::Header> Header() const {
    auto h = At<md::Header>(0);
    if (!h || h->signature != md::kSignature) return std::nullopt;
    return h;
  }
  std::optional<md::LocationDescriptor> Stream(uint32_t type) const {
    auto h = Header();
    for (uint32_t i = 0; h && i < h->streamCount; ++i) {
      auto d = At<md::Directory>(h->streamDirectoryRva + uint64_t(i) * sizeof(md::Directory));
      if (d && d->streamType == type) return d->location;
    }
    return std::nullopt;
  }
  template <typename T>
  std::vector<T> List(uint32_t type) const {
    std::vector<T> out;
    auto loc = Stream(type);
    auto n = loc ? At<uint32_t>(loc->rva) : std::nullopt;
    for (uint32_t i = 0; n && i < *n; ++i) {
      auto e = At<T>(loc->rva + 4 + uint64_t(i) * sizeof(T));
      if (!e) break;
      out.push_back(*e);
    }
    return out;
  }
  std::string String(uint32_t rva) const {
    auto len = At<uint32_t>(rva);
    std::string out;
    for (uint32_t i = 0; len && i + 1 < *len; i += 2) {
      auto u = At<uint16_t>(rva + 4 + uint64_t(i));
      if (!u) break;
      out += *u < 0x80 ? char(*u) : '?';
    }
    return out;
  }
  std::string Bytes(md::LocationDescriptor loc) const {
    if (loc.rva > b_.size() || loc.dataSize > b_.size() - loc.rva) return {};
    return b_.substr(loc.rva, loc.dataSize);
  }
  // Whether the memory list holds the address.
  bool HoldsMemory(uint64_t addr) const {
    for (const md::MemoryDescriptor& m : List<md::MemoryDescriptor>(md::kMemoryListStream))
      if (m.startOfMemoryRange <= addr && addr - m.startOfMemoryRange < m.memory.dataSize) return true;
    return false;
  }

 private:
  std::string b_;
};

// This program's own build id and where its image starts, from its program headers.
struct Image {
  uint64_t base = 0;
  std::string buildId;
};
Image OwnImage() {
  Image img;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Image& out = *static_cast<Image*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && out.base == 0) out.base = info->dlpi_addr + ph.p_vaddr - ph.p_offset;
          if (ph.p_type != PT_NOTE) continue;
          const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
          for (size_t at = 0; at + sizeof(ElfW(Nhdr)) <= ph.p_filesz;) {
            const auto* nh = reinterpret_cast<const ElfW(Nhdr)*>(p + at);
            const size_t align = ph.p_align == 8 ? 8 : 4;
            const size_t name = at + sizeof *nh, desc = name + ((nh->n_namesz + align - 1) & ~(align - 1));
            if (nh->n_type == NT_GNU_BUILD_ID) out.buildId.assign(p + desc, nh->n_descsz);
            at = desc + ((nh->n_descsz + align - 1) & ~(align - 1));
          }
        }
        return 1;  // the first entry is the program itself
      },
      &img);
  return img;
}

TEST_F(CrashHandler, FatalSignalsWriteAMinidumpAndTheProcessDiesOfThem) {
  const Image self = OwnImage();
  ASSERT_FALSE(self.buildId.empty()) << "the test program has no build id";
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    SCOPED_TRACE(CrashSignalName(sig));
    g_dumpPath = DumpPath(CrashSignalName(sig));
    unlink(g_dumpPath.c_str());
    int status = InChild([sig] {
      InstallCrashHandler(&WriteDumpCallback, 10000);
      CrashBy(sig);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    const Dump dump(ReadAll(g_dumpPath));
    unlink(g_dumpPath.c_str());
    ASSERT_TRUE(dump.Header()) << "no minidump header in " << dump.Size() << " bytes";
    EXPECT_LT(dump.Size(), kCrashDumpMaxBytes);

    auto sys = dump.Stream(md::kSystemInfoStream);
    ASSERT_TRUE(sys);
    auto info = dump.At<md::SystemInfo>(sys->rva);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->processorArchitecture, md::kArchitectureAmd64);
    EXPECT_EQ(info->platformId, md::kPlatformLinux);
    EXPECT_EQ(dump.String(info->csdVersionRva).rfind("Linux ", 0), 0u);

    // The fault names its thread, whose context is the exception's, the signal and, for a
    // fault on memory, the address touched.
    auto exLoc = dump.Stream(md::kExceptionStream);
    ASSERT_TRUE(exLoc);
    auto ex = dump.At<md::ExceptionStream>(exLoc->rva);
    ASSERT_TRUE(ex);
    EXPECT_EQ(ex->exceptionRecord.exceptionCode, uint32_t(sig));
    if (sig == SIGSEGV) {
      EXPECT_EQ(ex->exceptionRecord.exceptionAddress, uint64_t(reinterpret_cast<uintptr_t>(g_faultPage)));
      EXPECT_EQ(ex->exceptionRecord.exceptionFlags, uint32_t(SEGV_ACCERR));
    }
    const auto threads = dump.List<md::Thread>(md::kThreadListStream);
    ASSERT_FALSE(threads.empty());
    EXPECT_EQ(threads[0].threadId, ex->threadId);
    EXPECT_EQ(threads[0].threadContext.rva, ex->threadContext.rva);
    auto ctx = dump.At<md::ContextAmd64>(ex->threadContext.rva);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ex->threadContext.dataSize, sizeof(md::ContextAmd64));
    EXPECT_EQ(ctx->contextFlags & md::kContextControl, md::kContextControl);
    EXPECT_NE(ctx->rip, 0u);
    // The stack above the faulting rsp, and the code at rip, are in the memory list.
    EXPECT_GT(threads[0].stack.memory.dataSize, 1024u);
    EXPECT_LE(threads[0].stack.startOfMemoryRange, ctx->rsp);
    EXPECT_TRUE(dump.HoldsMemory(ctx->rsp));
    EXPECT_TRUE(dump.HoldsMemory(ctx->rip));

    // The program's own module: where it is mapped, with its build id.
    bool found = false;
    for (const md::Module& m : dump.List<md::Module>(md::kModuleListStream)) {
      if (m.baseOfImage != self.base) continue;
      found = true;
      EXPECT_EQ(dump.String(m.moduleNameRva)[0], '/');
      EXPECT_EQ(dump.Bytes(m.cvRecord).substr(0, 4), std::string("LEpB", 4));
      EXPECT_EQ(dump.Bytes(m.cvRecord).substr(4), self.buildId);
    }
    EXPECT_TRUE(found) << "no module at the program's base";
    auto maps = dump.Stream(md::kLinuxMapsStream);
    ASSERT_TRUE(maps);
    EXPECT_NE(dump.Bytes(*maps).find("[stack]"), std::string::npos);
  }
}

// Every other thread is in the dump with its registers and the top of its stack, but one that
// blocks every signal, which is left out without holding the dump up.
TEST_F(CrashHandler, OtherThreadsAreInTheDumpWithTheirStacks) {
  g_dumpPath = DumpPath("threads");
  unlink(g_dumpPath.c_str());
  // The workers tell the child's main thread their ids, which passes them on to this process.
  int tidPipe[2], outPipe[2];
  ASSERT_EQ(pipe(tidPipe), 0);
  ASSERT_EQ(pipe(outPipe), 0);
  const auto start = std::chrono::steady_clock::now();
  int status = InChild([&] {
    InstallCrashHandler(&WriteDumpCallback, 10000);
    if (pipe(g_parkPipe) != 0) _exit(3);
    for (int deaf : {0, 1}) {
      std::thread([deaf, tidPipe] {
        if (deaf) {
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_BLOCK, &all, nullptr);
        }
        const int said[2] = {deaf, int(syscall(SYS_gettid))};
        (void)!write(tidPipe[1], said, sizeof said);
        KestrelWorkerParkedOnAPipe();
      }).detach();
    }
    for (int i = 0; i < 2; ++i) {
      int said[2];
      if (read(tidPipe[0], said, sizeof said) != ssize_t(sizeof said)) _exit(4);
      (void)!write(outPipe[1], said, sizeof said);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // both parked in read()
    KestrelCrashesHereOnPurpose();
  });
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  int listening = -1;
  for (int i = 0; i < 2; ++i) {
    int said[2];
    ASSERT_EQ(read(outPipe[0], said, sizeof said), ssize_t(sizeof said));
    if (!said[0]) listening = said[1];
  }
  for (int fd : {tidPipe[0], tidPipe[1], outPipe[0], outPipe[1]}) close(fd);
  EXPECT_LT(ms, 8000);
  const Dump dump(ReadAll(g_dumpPath));
  unlink(g_dumpPath.c_str());
  const auto threads = dump.List<md::Thread>(md::kThreadListStream);
  // The faulting thread and the listening worker; neither the deaf one nor the crash thread.
  ASSERT_EQ(threads.size(), 2u);
  const md::Thread& worker = threads[1];
  EXPECT_EQ(worker.threadId, uint32_t(listening));
  auto ctx = dump.At<md::ContextAmd64>(worker.threadContext.rva);
  ASSERT_TRUE(ctx);
  EXPECT_NE(ctx->rip, 0u);
  EXPECT_LE(worker.stack.startOfMemoryRange, ctx->rsp);
  EXPECT_GT(worker.stack.memory.dataSize, 512u);
  EXPECT_TRUE(dump.HoldsMemory(ctx->rsp));
}

// Many threads, all deep in their stacks: the dump takes as many as it can and cuts their
// stacks, and still stays small enough to be uploaded.
TEST_F(CrashHandler, ADumpOfManyDeepThreadsStaysUnderTheLimit) {
  g_dumpPath = DumpPath("many");
  unlink(g_dumpPath.c_str());
  int status = InChild([] {
    InstallCrashHandler(&WriteDumpCallback, 10000);
    if (pipe(g_parkPipe) != 0) _exit(3);
    for (int i = 0; i < 60; ++i) std::thread([] { DeepStack(40, KestrelWorkerParkedOnAPipe); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    DeepStack(100, KestrelCrashesHereOnPurpose);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const Dump dump(ReadAll(g_dumpPath));
  unlink(g_dumpPath.c_str());
  ASSERT_TRUE(dump.Header());
  EXPECT_LT(dump.Size(), kCrashDumpMaxBytes);
  const auto threads = dump.List<md::Thread>(md::kThreadListStream);
  ASSERT_GT(threads.size(), 20u);
  EXPECT_LT(threads.size(), 61u);
  // The faulting thread's stack is cut at its cap, from just below its rsp; every other
  // thread keeps some of its own, and every range lies inside the file.
  auto ctx = dump.At<md::ContextAmd64>(threads[0].threadContext.rva);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(threads[0].stack.startOfMemoryRange, ctx->rsp - 128);
  EXPECT_EQ(threads[0].stack.memory.dataSize, 64u * 1024);
  for (const md::Thread& t : threads) {
    SCOPED_TRACE(t.threadId);
    EXPECT_GT(t.stack.memory.dataSize, 0u);
    EXPECT_EQ(dump.Bytes(t.stack.memory).size(), t.stack.memory.dataSize);
  }
  EXPECT_FALSE(dump.List<md::Module>(md::kModuleListStream).empty());
  EXPECT_TRUE(dump.Stream(md::kExceptionStream));
}

// A standard debugger opens the dump with the program and names the faulting function, and
// the function another thread waits in.
TEST_F(CrashHandler, LldbShowsTheFaultingFunctionByName) {
  if (system("command -v lldb >/dev/null 2>&1") != 0) GTEST_SKIP() << "lldb is not installed";
  g_dumpPath = DumpPath("lldb");
  unlink(g_dumpPath.c_str());
  int status = InChild([] {
    InstallCrashHandler(&WriteDumpCallback, 10000);
    if (pipe(g_parkPipe) != 0) _exit(3);
    std::thread(KestrelWorkerParkedOnAPipe).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    KestrelCrashesHereOnPurpose();
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  const std::string cmd = "timeout 300 lldb --batch --no-lldbinit --core '" + g_dumpPath + "' '" +
                          std::string(exe, size_t(n)) + "' -o 'bt all' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t got = fread(buf, 1, sizeof buf, p)) out.append(buf, got);
    pclose(p);
  }
  unlink(g_dumpPath.c_str());
  EXPECT_NE(out.find("stop reason = signal SIGSEGV"), std::string::npos) << out;
  const size_t frame0 = out.find("frame #0");
  ASSERT_NE(frame0, std::string::npos) << out;
  EXPECT_NE(out.find("KestrelCrashesHereOnPurpose", frame0), std::string::npos) << out;
  EXPECT_NE(out.find("KestrelWorkerParkedOnAPipe"), std::string::npos) << out;
}

// Recurses until the stack runs out; the frames and the work after the call keep the compiler
// from turning it into a loop.
__attribute__((noinline)) int KestrelOverflowsItsStack(int depth) {
  volatile char frame[1024];
  frame[0] = char(depth);
  if (depth == INT32_MAX) return 0;  // never: the stack runs out long before
  const int below = KestrelOverflowsItsStack(depth + 1);
  return below + frame[0];
}

// The likeliest death of a worker reading a hostile disk: it overflows its stack. The handler
// still runs on that thread (on its alternate stack), the dump names the worker as the
// faulting thread, and the crash event is posted.
TEST_F(CrashHandler, AStackOverflowOnAWorkerThreadLeavesItsDumpAndTheEvent) {
  g_dumpPath = DumpPath("overflow");
  unlink(g_dumpPath.c_str());
  sem_unlink(g_eventName.c_str());
  int tidPipe[2];
  ASSERT_EQ(pipe(tidPipe), 0);
  const auto start = std::chrono::steady_clock::now();
  int status = InChild([&] {
    InstallCrashHandler(&WriteDumpCallback, 10000);
    LaunchThread([&] {
      const int tid = int(syscall(SYS_gettid));
      (void)!write(tidPipe[1], &tid, sizeof tid);
      KestrelOverflowsItsStack(0);
    }).join();
  });
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  int worker = 0;
  ASSERT_EQ(read(tidPipe[0], &worker, sizeof worker), ssize_t(sizeof worker));
  close(tidPipe[0]);
  close(tidPipe[1]);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_LT(ms, 8000) << "the handler waited out its time: the crash thread never answered";

  const Dump dump(ReadAll(g_dumpPath));
  unlink(g_dumpPath.c_str());
  ASSERT_TRUE(dump.Header()) << "no dump after the overflow";
  auto exLoc = dump.Stream(md::kExceptionStream);
  ASSERT_TRUE(exLoc);
  auto ex = dump.At<md::ExceptionStream>(exLoc->rva);
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->threadId, uint32_t(worker));
  EXPECT_EQ(ex->exceptionRecord.exceptionCode, uint32_t(SIGSEGV));
  auto ctx = dump.At<md::ContextAmd64>(ex->threadContext.rva);
  ASSERT_TRUE(ctx);
  // rsp lies in the guard page the thread ran into; the dump holds the stack just above it.
  const auto threads = dump.List<md::Thread>(md::kThreadListStream);
  ASSERT_FALSE(threads.empty());
  EXPECT_EQ(threads[0].threadId, uint32_t(worker));
  EXPECT_GT(threads[0].stack.memory.dataSize, 1024u);
  EXPECT_LE(threads[0].stack.startOfMemoryRange, ctx->rsp + 4096) << "the overflowed stack is not in the dump";

  sem_t* event = sem_open(g_eventName.c_str(), 0);
  ASSERT_NE(event, SEM_FAILED) << "no crash event";
  int value = -1;
  EXPECT_EQ(sem_getvalue(event, &value), 0);
  EXPECT_EQ(value, 1);
  sem_close(event);
}

// Every way the program starts a thread gives it an alternate signal stack (a thread without
// one dies of an overflow with no dump and no event).
TEST_F(CrashHandler, EveryProgramThreadHasAnAlternateSignalStack) {
  std::atomic<int> launched{-1}, afx{-1}, started{-1};
  LaunchThread([&] { launched = ThreadSignalStack::InForce(); }).join();
  CWinThread* t = AfxBeginThread(
      [](LPVOID p) -> UINT {
        *static_cast<std::atomic<int>*>(p) = ThreadSignalStack::InForce();
        return 0;
      },
      &afx, 0, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  t->m_bAutoDelete = FALSE;
  t->ResumeThread();
  WaitForSingleObject(t->m_hThread, 10000);
  delete t;
  HANDLE h = StartThread(
      [](LPVOID p) -> UINT {
        *static_cast<std::atomic<int>*>(p) = ThreadSignalStack::InForce();
        return 0;
      },
      &started);
  WaitForSingleObject(h, 10000);
  CloseHandle(h);
  EXPECT_EQ(launched.load(), 1);
  EXPECT_EQ(afx.load(), 1);
  EXPECT_EQ(started.load(), 1);
}

// The crash event: made when missing and posted once, so that a watcher waiting on it wakes.
TEST_F(CrashHandler, TheCrashEventWakesAWaitingWatcher) {
  EXPECT_STREQ(kCrashEventName, "/RVK_Crash_{7E3D5A10-B4C2-4F89-A6D1-2C9E0B5F8A37}");
  const std::string& name = g_eventName;
  sem_unlink(name.c_str());

  // Missing: the crashing process makes it and leaves it posted.
  int status = InChild([] {
    InstallCrashHandler(nullptr, 10000);
    KestrelCrashesHereOnPurpose();
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  sem_t* made = sem_open(name.c_str(), 0);
  ASSERT_NE(made, SEM_FAILED) << "the crash made no event";
  int value = -1;
  EXPECT_EQ(sem_getvalue(made, &value), 0);
  EXPECT_EQ(value, 1);
  while (sem_trywait(made) == 0) {
  }
  sem_close(made);

  // A watcher waits on it before the crash and wakes once.
  sem_t* event = sem_open(name.c_str(), O_CREAT, 0600, 0);
  ASSERT_NE(event, SEM_FAILED);
  std::atomic<int> woke{-1};
  std::thread watcher([&] {
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 30;
    woke = sem_timedwait(event, &until) == 0 ? 1 : 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(woke.load(), -1) << "the watcher woke before any crash";
  status = InChild([] {
    InstallCrashHandler(nullptr, 10000);
    CrashBy(SIGABRT);
  });
  watcher.join();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(woke.load(), 1);
  EXPECT_EQ(sem_getvalue(event, &value), 0);
  EXPECT_EQ(value, 0) << "posted more than once";
  sem_close(event);
}

TEST_F(CrashHandler, AHangingCrashThreadIsGivenUpAfterTheWait) {
  auto start = std::chrono::steady_clock::now();
  int status = InChild([] {
    InstallCrashHandler(&HangingCallback, 300);
    raise(SIGSEGV);
  });
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_GE(ms, 290);
  EXPECT_LT(ms, 5000);
}

}  // namespace
