#include "platform/minidump.h"

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/uio.h>
#include <sys/ucontext.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "platform/minidumpformat.h"

namespace {

using namespace minidump;

constexpr size_t kMapsBytes = 1 << 20;  // the maps text of a large process
constexpr size_t kMaxMapLines = 8192;
constexpr size_t kMaxModules = 1024;
// The faulting thread and up to 47 others: their registers alone take 1232 bytes each.
constexpr size_t kMaxThreads = 48;
constexpr unsigned kStopWaitMs = 1000;
constexpr uint64_t kFaultingStackBytes = 64 * 1024;
constexpr uint64_t kOtherStackBytes = 16 * 1024;
constexpr uint64_t kRedZone = 128;  // below rsp, where a leaf function keeps its locals
constexpr uint64_t kCodeBytes = 256;  // around the faulting instruction
constexpr uint64_t kPageBytes = 4096;
constexpr size_t kMaxBuildIdBytes = 64;
constexpr size_t kMaxProgramHeaders = 64;
constexpr size_t kMaxNoteBytes = 4096;
constexpr size_t kMaxStreams = 7;

struct MapLine {
  uint64_t start, end, offset, inode;
  bool readable;
  const char* text;  // the whole line, without its '\n'
  size_t textLen;
  const char* path;  // empty for an anonymous mapping
  size_t pathLen;
};

struct ModuleSpan {
  uint64_t base, end;
  size_t line;  // its first mapping
};

struct Range {
  uint64_t start = 0;
  uint32_t size = 0;
  uint32_t rva = 0;
};

// All of the writer's state is static: it runs once per process, on the crash thread, and
// must not allocate.
char g_maps[kMapsBytes];
size_t g_mapsLen = 0;
MapLine g_lines[kMaxMapLines];
size_t g_lineCount = 0;
ModuleSpan g_modules[kMaxModules];
size_t g_moduleCount = 0;
CrashThreadState g_threads[kMaxThreads];
uint8_t g_out[kCrashDumpMaxBytes];
size_t g_used = 0;
int g_mem = -1;

// Copies n bytes of this process's memory at addr; what cannot be read is left as zeros.
bool ReadMemory(uint64_t addr, void* dst, size_t n) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n && addr + done >= addr && addr + done < (uint64_t(1) << 62)) {
    ssize_t r;
    if (g_mem >= 0) {
      r = pread(g_mem, d + done, n - done, off_t(addr + done));
    } else {
      iovec local{d + done, n - done};
      iovec remote{reinterpret_cast<void*>(uintptr_t(addr + done)), n - done};
      r = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    }
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += size_t(r);
  }
  if (done < n) memset(d + done, 0, n - done);
  return done == n;
}

bool ParseNumber(const char*& p, const char* end, unsigned base, uint64_t& v) {
  v = 0;
  const char* first = p;
  for (; p < end; ++p) {
    unsigned digit;
    if (*p >= '0' && *p <= '9') {
      digit = unsigned(*p - '0');
    } else if (base == 16 && *p >= 'a' && *p <= 'f') {
      digit = unsigned(*p - 'a' + 10);
    } else {
      break;
    }
    v = v * base + digit;
  }
  return p > first;
}

// "start-end perms offset dev inode   path"
bool ParseMapLine(const char* text, size_t len, MapLine& out) {
  const char* p = text;
  const char* end = text + len;
  uint64_t skip;
  out.text = text;
  out.textLen = len;
  if (!ParseNumber(p, end, 16, out.start) || p == end || *p++ != '-') return false;
  if (!ParseNumber(p, end, 16, out.end) || p == end || *p++ != ' ' || end - p < 5) return false;
  out.readable = p[0] == 'r';
  p += 4;
  if (*p++ != ' ' || !ParseNumber(p, end, 16, out.offset) || p == end || *p++ != ' ') return false;
  if (!ParseNumber(p, end, 16, skip) || p == end || *p++ != ':' || !ParseNumber(p, end, 16, skip)) return false;
  if (p == end || *p++ != ' ' || !ParseNumber(p, end, 10, out.inode)) return false;
  while (p < end && *p == ' ') ++p;
  out.path = p;
  out.pathLen = size_t(end - p);
  return out.end > out.start;
}

void ReadMaps() {
  g_mapsLen = 0;
  g_lineCount = 0;
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  while (g_mapsLen < kMapsBytes) {
    const ssize_t r = read(fd, g_maps + g_mapsLen, kMapsBytes - g_mapsLen);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    g_mapsLen += size_t(r);
  }
  close(fd);
  // A text the buffer cut ends at its last whole line.
  while (g_mapsLen > 0 && g_maps[g_mapsLen - 1] != '\n') --g_mapsLen;
  for (size_t at = 0; at < g_mapsLen && g_lineCount < kMaxMapLines;) {
    const char* nl = static_cast<const char*>(memchr(g_maps + at, '\n', g_mapsLen - at));
    const size_t len = size_t(nl - (g_maps + at));
    if (ParseMapLine(g_maps + at, len, g_lines[g_lineCount])) ++g_lineCount;
    at += len + 1;
  }
}

bool SameFile(const MapLine& a, const MapLine& b) {
  return a.inode == b.inode && a.pathLen == b.pathLen && memcmp(a.path, b.path, a.pathLen) == 0;
}

// Every mapped file is a module from its first mapping to the end of its last one; the
// mappings of a library (text, data, read-only data) follow one another, with at most its
// zero-filled data between. A mapping of a file at offset 0 after others of it starts another
// module: the file is mapped a second time.
void FindModules() {
  g_moduleCount = 0;
  for (size_t i = 0; i < g_lineCount; ++i) {
    const MapLine& l = g_lines[i];
    if (l.pathLen == 0 || l.path[0] != '/') continue;
    if (g_moduleCount > 0) {
      ModuleSpan& last = g_modules[g_moduleCount - 1];
      if (l.offset != 0 && l.start >= last.end && SameFile(g_lines[last.line], l)) {
        last.end = l.end;
        continue;
      }
    }
    if (g_moduleCount == kMaxModules) break;
    g_modules[g_moduleCount++] = {l.start, l.end, i};
  }
}

const MapLine* MappingAt(uint64_t addr) {
  for (size_t i = 0; i < g_lineCount; ++i)
    if (g_lines[i].start <= addr && addr < g_lines[i].end) return &g_lines[i];
  return nullptr;
}

// The GNU build id of the ELF image mapped at base, read from its program headers and notes
// in memory; 0 when it has none.
size_t ReadBuildId(uint64_t base, uint8_t* id) {
  Elf64_Ehdr eh;
  if (!ReadMemory(base, &eh, sizeof eh)) return 0;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum > kMaxProgramHeaders)
    return 0;
  Elf64_Phdr ph[kMaxProgramHeaders];
  if (eh.e_phoff >= kPageBytes * 16 || !ReadMemory(base + eh.e_phoff, ph, eh.e_phnum * sizeof(Elf64_Phdr))) return 0;
  // The mapping at base is the file's start, which the first loaded segment holds.
  uint64_t bias = 0;
  bool loaded = false;
  for (size_t i = 0; i < eh.e_phnum && !loaded; ++i) {
    if (ph[i].p_type != PT_LOAD) continue;
    bias = base - (ph[i].p_vaddr - ph[i].p_offset);
    loaded = true;
  }
  if (!loaded) return 0;
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    if (ph[i].p_type != PT_NOTE) continue;
    uint8_t notes[kMaxNoteBytes];
    const size_t size = ph[i].p_filesz < kMaxNoteBytes ? size_t(ph[i].p_filesz) : kMaxNoteBytes;
    if (!ReadMemory(bias + ph[i].p_vaddr, notes, size)) continue;
    // Notes of a 64-bit image are padded to 4 bytes, those of a segment aligned to 8 to 8.
    const uint64_t align = ph[i].p_align == 8 ? 8 : 4;
    auto padded = [align](uint64_t n) { return (n + align - 1) & ~(align - 1); };
    for (uint64_t at = 0; at + sizeof(Elf64_Nhdr) <= size;) {
      Elf64_Nhdr nh;
      memcpy(&nh, notes + at, sizeof nh);
      const uint64_t name = at + sizeof nh;
      const uint64_t desc = name + padded(nh.n_namesz);
      const uint64_t next = desc + padded(nh.n_descsz);
      if (next > size) break;
      if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && memcmp(notes + name, "GNU", 4) == 0 &&
          nh.n_descsz > 0) {
        const size_t n = nh.n_descsz < kMaxBuildIdBytes ? nh.n_descsz : kMaxBuildIdBytes;
        memcpy(id, notes + desc, n);
        return n;
      }
      at = next;
    }
  }
  return 0;
}

size_t Left() { return sizeof g_out - g_used; }

// Takes n zeroed bytes of the dump, aligned; false when the dump has no room for them.
bool Take(size_t n, uint32_t& rva, size_t align = 4) {
  const size_t at = (g_used + align - 1) & ~(align - 1);
  if (at > sizeof g_out || n > sizeof g_out - at) return false;
  memset(g_out + at, 0, n);
  rva = uint32_t(at);
  g_used = at + n;
  return true;
}

template <typename T>
void Put(uint32_t rva, const T& value) {
  memcpy(g_out + rva, &value, sizeof value);
}

// Calls emit with each UTF-16 unit of the UTF-8 text; a byte that starts no valid sequence
// stands for U+FFFD.
template <typename F>
void Utf8ToUtf16(const char* text, size_t len, F emit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  for (size_t i = 0; i < len;) {
    const uint8_t b = s[i];
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    uint32_t cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    bool ok = n > 0 && i + n <= len;
    for (size_t k = 1; ok && k < n; ++k) {
      ok = (s[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      emit(uint16_t(0xFFFD));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      emit(uint16_t(0xD800 + ((cp - 0x10000) >> 10)));
      emit(uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      emit(uint16_t(cp));
    }
    i += n;
  }
}

bool PutString(const char* text, size_t len, uint32_t& rva) {
  size_t units = 0;
  Utf8ToUtf16(text, len, [&](uint16_t) { ++units; });
  if (!Take(4 + units * 2 + 2, rva)) return false;
  Put(rva, uint32_t(units * 2));
  size_t at = rva + 4;
  Utf8ToUtf16(text, len, [&](uint16_t u) {
    g_out[at++] = uint8_t(u);
    g_out[at++] = uint8_t(u >> 8);
  });
  return true;
}

ContextAmd64 ContextOf(const CrashThreadState& t) {
  ContextAmd64 c{};
  const uint64_t* g = t.registers;
  c.contextFlags = kContextControl | kContextInteger | kContextSegments | (t.hasFpState ? kContextFloatingPoint : 0);
  c.rax = g[REG_RAX];
  c.rcx = g[REG_RCX];
  c.rdx = g[REG_RDX];
  c.rbx = g[REG_RBX];
  c.rsp = g[REG_RSP];
  c.rbp = g[REG_RBP];
  c.rsi = g[REG_RSI];
  c.rdi = g[REG_RDI];
  c.r8 = g[REG_R8];
  c.r9 = g[REG_R9];
  c.r10 = g[REG_R10];
  c.r11 = g[REG_R11];
  c.r12 = g[REG_R12];
  c.r13 = g[REG_R13];
  c.r14 = g[REG_R14];
  c.r15 = g[REG_R15];
  c.rip = g[REG_RIP];
  c.eFlags = uint32_t(g[REG_EFL]);
  // cs, gs and fs in the low three 16-bit parts; ss in the fourth where the kernel saves it.
  const uint64_t segs = g[REG_CSGSFS];
  c.segCs = uint16_t(segs);
  c.segGs = uint16_t(segs >> 16);
  c.segFs = uint16_t(segs >> 32);
  c.segSs = uint16_t(segs >> 48);
  if (t.hasFpState) {
    memcpy(c.fltSave, t.fpState, sizeof c.fltSave);
    memcpy(&c.mxCsr, t.fpState + 24, sizeof c.mxCsr);  // MXCSR's place in the fxsave image
  }
  return c;
}

// Copies up to cap bytes of the stack at sp, from just below it (its red zone) upwards within
// the readable mapping that holds it; the mapping just above a guard page counts, for a thread
// that overflowed its stack.
Range CopyStack(uint64_t sp, uint64_t cap) {
  Range r;
  const uint64_t low = sp > kRedZone ? sp - kRedZone : 0;
  const uint64_t high = sp < UINT64_MAX - kPageBytes ? sp + kPageBytes : UINT64_MAX;
  for (size_t i = 0; i < g_lineCount && g_lines[i].start <= high; ++i) {
    const MapLine& l = g_lines[i];
    if (l.end <= low || !l.readable) continue;
    const uint64_t start = low > l.start ? low : l.start;
    uint64_t size = l.end - start;
    if (size > cap) size = cap;
    if (size > Left()) size = Left() & ~uint64_t(15);
    if (size == 0 || !Take(size_t(size), r.rva, 16)) return Range{};
    (void)ReadMemory(start, g_out + r.rva, size_t(size));
    r.start = start;
    r.size = uint32_t(size);
    return r;
  }
  return r;
}

Range CopyAround(uint64_t addr, uint64_t bytes) {
  Range r;
  const MapLine* l = MappingAt(addr);
  if (!l || !l->readable) return r;
  uint64_t start = addr - l->start > bytes / 2 ? addr - bytes / 2 : l->start;
  uint64_t end = l->end - start > bytes ? start + bytes : l->end;
  if (end - start > Left() || !Take(size_t(end - start), r.rva)) return r;
  (void)ReadMemory(start, g_out + r.rva, size_t(end - start));
  r.start = start;
  r.size = uint32_t(end - start);
  return r;
}

SystemInfo SystemOf(uint32_t& csdRva) {
  SystemInfo s{};
  s.processorArchitecture = kArchitectureAmd64;
  s.platformId = kPlatformLinux;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    s.vendorId[0] = b;
    s.vendorId[1] = d;
    s.vendorId[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    s.versionInformation = a;
    s.featureInformation = d;
    unsigned family = (a >> 8) & 0xF;
    unsigned model = (a >> 4) & 0xF;
    if (family == 0xF) family += (a >> 20) & 0xFF;
    if (family == 6 || family >= 0xF) model |= ((a >> 16) & 0xF) << 4;
    s.processorLevel = uint16_t(family);
    s.processorRevision = uint16_t(model << 8 | (a & 0xF));
  }
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    const int n = CPU_COUNT(&cpus);
    s.numberOfProcessors = uint8_t(n > 255 ? 255 : n);
  }
  utsname u{};
  char csd[sizeof u.sysname + sizeof u.release + sizeof u.version + sizeof u.machine + 4] = {};
  if (uname(&u) == 0) {
    const char* p = u.release;
    const char* end = p + strnlen(u.release, sizeof u.release);
    uint64_t v = 0;
    if (ParseNumber(p, end, 10, v)) s.majorVersion = uint32_t(v);
    if (p < end && *p == '.' && ParseNumber(++p, end, 10, v)) s.minorVersion = uint32_t(v);
    if (p < end && *p == '.' && ParseNumber(++p, end, 10, v)) s.buildNumber = uint32_t(v);
    size_t at = 0;
    for (const char* part : {u.sysname, u.release, u.version, u.machine}) {
      if (at) csd[at++] = ' ';
      const size_t n = strnlen(part, sizeof u.release);
      memcpy(csd + at, part, n);
      at += n;
    }
  }
  if (!PutString(csd, strlen(csd), csdRva)) csdRva = 0;
  s.csdVersionRva = csdRva;
  return s;
}

// Lays the dump out in g_out, most needed first, so that what does not fit is what matters
// least: the fault, the threads' registers and the faulting stack, then the modules, then the
// other stacks, then the maps text.
void BuildDump(const CrashInfo& info, size_t others) {
  g_used = 0;
  uint32_t headerRva = 0, dirRva = 0;
  (void)Take(sizeof(Header), headerRva);
  (void)Take(sizeof(Directory) * kMaxStreams, dirRva);
  Directory dir[kMaxStreams] = {};
  size_t streams = 0;

  uint32_t rva = 0, csdRva = 0;
  if (Take(sizeof(SystemInfo), rva)) {
    const uint32_t at = rva;
    Put(at, SystemOf(csdRva));
    dir[streams++] = {kSystemInfoStream, {sizeof(SystemInfo), at}};
  }
  if (Take(sizeof(MiscInfo), rva)) {
    MiscInfo misc{};
    misc.sizeOfInfo = sizeof misc;
    misc.flags1 = kMiscInfoProcessId;
    misc.processId = uint32_t(info.processId);
    Put(rva, misc);
    dir[streams++] = {kMiscInfoStream, {sizeof misc, rva}};
  }

  // The faulting thread comes first; its context is also the exception's.
  const CrashThreadState* threads[kMaxThreads];
  size_t threadCount = 0;
  threads[threadCount++] = &info.thread;
  for (size_t i = 0; i < others && threadCount < kMaxThreads; ++i) threads[threadCount++] = &g_threads[i];
  uint32_t contexts[kMaxThreads] = {};
  uint32_t threadListRva = 0;
  const bool haveThreadList = Take(4 + sizeof(Thread) * threadCount, threadListRva);
  size_t taken = 0;
  for (; haveThreadList && taken < threadCount; ++taken) {
    if (!Take(sizeof(ContextAmd64), contexts[taken], 16)) break;
    Put(contexts[taken], ContextOf(*threads[taken]));
  }
  threadCount = taken;

  if (threadCount > 0 && Take(sizeof(ExceptionStream), rva)) {
    ExceptionStream ex{};
    ex.threadId = uint32_t(info.thread.threadId);
    ex.exceptionRecord.exceptionCode = uint32_t(info.signal);
    ex.exceptionRecord.exceptionFlags = uint32_t(info.code);
    ex.exceptionRecord.exceptionAddress = info.faultAddress;
    ex.threadContext = {sizeof(ContextAmd64), contexts[0]};
    Put(rva, ex);
    dir[streams++] = {kExceptionStream, {sizeof ex, rva}};
  }

  // Memory: every stack and the code around the faulting instruction.
  uint32_t memListRva = 0;
  const size_t memSlots = threadCount + 1;
  const bool haveMemList = Take(4 + sizeof(MemoryDescriptor) * memSlots, memListRva);
  Range stacks[kMaxThreads];
  Range code;
  if (haveMemList && threadCount > 0) {
    stacks[0] = CopyStack(info.thread.registers[REG_RSP], kFaultingStackBytes);
    code = CopyAround(info.thread.registers[REG_RIP], kCodeBytes);
  }

  // Modules: name and build id of each mapped file.
  uint32_t moduleListRva = 0;
  size_t moduleCount = g_moduleCount;
  while (moduleCount > 0 && !Take(4 + sizeof(Module) * moduleCount, moduleListRva)) moduleCount /= 2;
  size_t modulesWritten = 0;
  for (; modulesWritten < moduleCount; ++modulesWritten) {
    const ModuleSpan& span = g_modules[modulesWritten];
    const MapLine& first = g_lines[span.line];
    Module m{};
    m.baseOfImage = span.base;
    m.sizeOfImage = span.end - span.base > UINT32_MAX ? UINT32_MAX : uint32_t(span.end - span.base);
    if (!PutString(first.path, first.pathLen, m.moduleNameRva)) break;
    uint8_t id[kMaxBuildIdBytes];
    const size_t idLen = first.offset == 0 && first.readable ? ReadBuildId(span.base, id) : 0;
    uint32_t cvRva = 0;
    if (idLen > 0 && Take(4 + idLen, cvRva)) {
      Put(cvRva, kCvSignatureElf);
      memcpy(g_out + cvRva + 4, id, idLen);
      m.cvRecord = {uint32_t(4 + idLen), cvRva};
    }
    Put(moduleListRva + 4 + uint32_t(sizeof(Module) * modulesWritten), m);
  }
  if (moduleCount > 0) {
    Put(moduleListRva, uint32_t(modulesWritten));
    dir[streams++] = {kModuleListStream, {uint32_t(4 + sizeof(Module) * modulesWritten), moduleListRva}};
  }

  // The other threads share half of what is left; the maps text may take the rest.
  if (haveMemList && threadCount > 1) {
    const uint64_t share = Left() / 2 / (threadCount - 1);
    const uint64_t cap = share < kOtherStackBytes ? share & ~uint64_t(15) : kOtherStackBytes;
    for (size_t i = 1; i < threadCount && cap > 0; ++i) stacks[i] = CopyStack(threads[i]->registers[REG_RSP], cap);
  }

  if (haveThreadList) {
    Put(threadListRva, uint32_t(threadCount));
    for (size_t i = 0; i < threadCount; ++i) {
      Thread t{};
      t.threadId = uint32_t(threads[i]->threadId);
      t.stack = {stacks[i].start, {stacks[i].size, stacks[i].rva}};
      t.threadContext = {sizeof(ContextAmd64), contexts[i]};
      Put(threadListRva + 4 + uint32_t(sizeof(Thread) * i), t);
    }
    dir[streams++] = {kThreadListStream, {uint32_t(4 + sizeof(Thread) * threadCount), threadListRva}};
  }

  if (haveMemList) {
    uint32_t ranges = 0;
    auto add = [&](const Range& r) {
      if (r.size == 0) return;
      Put(memListRva + 4 + uint32_t(sizeof(MemoryDescriptor) * ranges), MemoryDescriptor{r.start, {r.size, r.rva}});
      ++ranges;
    };
    for (size_t i = 0; i < threadCount; ++i) add(stacks[i]);
    add(code);
    Put(memListRva, ranges);
    dir[streams++] = {kMemoryListStream, {uint32_t(4 + sizeof(MemoryDescriptor) * ranges), memListRva}};
  }

  size_t mapsLen = g_mapsLen < Left() ? g_mapsLen : Left();
  while (mapsLen > 0 && g_maps[mapsLen - 1] != '\n') --mapsLen;
  if (mapsLen > 0 && Take(mapsLen, rva, 1)) {
    memcpy(g_out + rva, g_maps, mapsLen);
    dir[streams++] = {kLinuxMapsStream, {uint32_t(mapsLen), rva}};
  }

  for (size_t i = 0; i < streams; ++i) Put(dirRva + uint32_t(sizeof(Directory) * i), dir[i]);
  Header h{};
  h.signature = kSignature;
  h.version = kVersion;
  h.streamCount = uint32_t(streams);
  h.streamDirectoryRva = dirRva;
  h.timeDateStamp = uint32_t(time(nullptr));
  Put(headerRva, h);
}

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t w = write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

}  // namespace

bool WriteMinidump(const char* hostPath, const CrashInfo& info) {
  g_mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  const size_t others = StopOtherThreads(g_threads, kMaxThreads - 1, kStopWaitMs);
  ReadMaps();
  FindModules();
  BuildDump(info, others);
  ResumeOtherThreads();
  if (g_mem >= 0) close(g_mem);
  g_mem = -1;

  const int fd = open(hostPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, g_out, g_used);
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}
