// The crash handler: fatal signals wake a crash thread that was started beforehand, which
// raises the crash event, writes a dump and whatever else the application asks for, while the
// faulting thread waits a bounded time and then lets the process die of its signal.
//
// Why a thread started in advance: a signal handler may only use async-signal-safe calls, so
// it merely records the fault (signal, address, the faulting thread's registers) in a static
// record and writes one byte into a pipe. The crash thread, blocked on that pipe, does the real
// work and answers through a second pipe. When it hangs (a lock held by the faulting thread,
// say) the handler stops waiting after the given time.
//
// The crash event is a POSIX named semaphore (kCrashEventName), made when missing and posted
// once per crash: an outside watcher waiting on it wakes. The dump itself is a minidump
// (platform/minidump.h).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kCrashRegisterSlots = 23;
// Every dump stays below this, so that it is small enough to be uploaded.
constexpr size_t kCrashDumpMaxBytes = 0x3C000;
constexpr char kCrashEventName[] = "/RVK_Crash_{7E3D5A10-B4C2-4F89-A6D1-2C9E0B5F8A37}";

// A thread's registers where a signal stopped it (x86-64): the general registers in the order
// of the signal context, and the fxsave image of the x87 and SSE state.
struct CrashThreadState {
  int threadId;
  bool hasFpState;
  uint64_t registers[kCrashRegisterSlots];
  alignas(16) uint8_t fpState[512];
};

struct CrashInfo {
  int signal;
  int code;
  uint64_t faultAddress;
  int processId;
  CrashThreadState thread;  // the faulting thread
};

// Runs on the crash thread once per process, for the first fault.
using CrashCallback = void (*)(const CrashInfo& info);

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate
// stack for the calling thread, so a stack overflow there still reaches it) and starts the
// crash thread. The handler waits at most waitMs for the callback. Only the first call
// installs; later calls change nothing and return the first call's result.
bool InstallCrashHandler(CrashCallback callback, unsigned waitMs = 10000);

// The crash event's name, for a test that must not wake the machine's watchers; set before
// InstallCrashHandler. The text is not copied.
void SetCrashEventName(const char* name);

// On the crash thread, after a fault: holds every other thread of the process (but the
// faulting one) in a signal handler and fills out with their registers, at most max of them;
// a thread that does not answer within waitMs (its signals blocked, or stuck in the kernel) is
// left out. Returns how many were taken. Does nothing before a fault or when called twice.
size_t StopOtherThreads(CrashThreadState* out, size_t max, unsigned waitMs);
// Lets the threads StopOtherThreads holds go on.
void ResumeOtherThreads();

// "SIGSEGV" and the like; "SIG?" for others.
const char* CrashSignalName(int signal);
