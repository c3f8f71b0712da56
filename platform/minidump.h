// The crash dump: a minidump (records in platform/minidumpformat.h) that a standard debugger
// opens with the program beside it and shows the faulting thread's stack by function name.
//
// It holds the system (processor, kernel), the process id, the fault (signal, si_code,
// faulting address, the faulting thread), every thread the crash thread could stop with its
// registers and the top of its stack, every mapped file as a module with its base, size and
// ELF build id, a few bytes around the faulting instruction, and the text of /proc/self/maps.
// The stacks are cut (the faulting thread's least) so that the file stays below
// kCrashDumpMaxBytes; the maps text gets what room is left.
#pragma once

#include "platform/crashhandler.h"

// Writes the dump of the fault to a new file (mode 0600) at the host path; false when it
// cannot be created or written. Runs on the crash thread: it takes no lock and allocates
// nothing, so a fault inside the allocator does not stop it, and it reads memory through
// /proc/self/mem, so a region unmapped meanwhile reads as zeros instead of faulting again. The
// other threads are held still while their stacks are copied and let go before it returns.
bool WriteMinidump(const char* hostPath, const CrashInfo& info);
