// The records of a minidump file, as debuggers read them: a header, a directory of streams, and
// the streams a crash of an x86-64 Linux process needs (threads with their registers, modules
// with their build ids, memory, the fault, the system). Every record is little-endian and
// packed; a file offset (RVA) is 32 bits, so a dump is smaller than 4 GiB by construction.
#pragma once

#include <cstdint>

namespace minidump {

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kVersion = 0xA793;

enum StreamType : uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
  kMiscInfoStream = 15,
  // The text of /proc/self/maps: readers place modules and memory regions by it.
  kLinuxMapsStream = 0x47670009,
};

constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;

// What the registers of an x86-64 context hold: the record is an AMD64 one, with the control
// (rip, rsp, flags, cs, ss), integer, segment and floating-point (fxsave image) parts filled.
constexpr uint32_t kContextAmd64 = 0x00100000;
constexpr uint32_t kContextControl = kContextAmd64 | 0x1;
constexpr uint32_t kContextInteger = kContextAmd64 | 0x2;
constexpr uint32_t kContextSegments = kContextAmd64 | 0x4;
constexpr uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;

// The code-view record of an ELF module: this signature ("BpEL") followed by the build id.
constexpr uint32_t kCvSignatureElf = 0x4270454C;

constexpr uint32_t kMiscInfoProcessId = 0x1;

#pragma pack(push, 1)

struct LocationDescriptor {
  uint32_t dataSize;
  uint32_t rva;
};
static_assert(sizeof(LocationDescriptor) == 8);

struct Header {
  uint32_t signature;
  uint32_t version;
  uint32_t streamCount;
  uint32_t streamDirectoryRva;
  uint32_t checkSum;
  uint32_t timeDateStamp;
  uint64_t flags;
};
static_assert(sizeof(Header) == 32);

struct Directory {
  uint32_t streamType;
  LocationDescriptor location;
};
static_assert(sizeof(Directory) == 12);

struct MemoryDescriptor {
  uint64_t startOfMemoryRange;
  LocationDescriptor memory;
};
static_assert(sizeof(MemoryDescriptor) == 16);

struct Thread {
  uint32_t threadId;
  uint32_t suspendCount;
  uint32_t priorityClass;
  uint32_t priority;
  uint64_t teb;
  MemoryDescriptor stack;
  LocationDescriptor threadContext;
};
static_assert(sizeof(Thread) == 48);

struct FixedFileInfo {
  uint32_t fields[13];
};
static_assert(sizeof(FixedFileInfo) == 52);

struct Module {
  uint64_t baseOfImage;
  uint32_t sizeOfImage;
  uint32_t checkSum;
  uint32_t timeDateStamp;
  uint32_t moduleNameRva;  // a String
  FixedFileInfo versionInfo;
  LocationDescriptor cvRecord;
  LocationDescriptor miscRecord;
  uint64_t reserved0;
  uint64_t reserved1;
};
static_assert(sizeof(Module) == 108);

// A String is a uint32_t byte length (without the terminator) followed by that many bytes of
// UTF-16LE text and a 16-bit zero.

struct Exception {
  uint32_t exceptionCode;   // on Linux: the signal number
  uint32_t exceptionFlags;  // on Linux: the signal's si_code
  uint64_t exceptionRecord;
  uint64_t exceptionAddress;  // on Linux: the faulting address (si_addr)
  uint32_t numberParameters;
  uint32_t unusedAlignment;
  uint64_t exceptionInformation[15];
};
static_assert(sizeof(Exception) == 152);

struct ExceptionStream {
  uint32_t threadId;
  uint32_t alignment;
  Exception exceptionRecord;
  LocationDescriptor threadContext;
};
static_assert(sizeof(ExceptionStream) == 168);

struct SystemInfo {
  uint16_t processorArchitecture;
  uint16_t processorLevel;     // the processor's family
  uint16_t processorRevision;  // model << 8 | stepping
  uint8_t numberOfProcessors;
  uint8_t productType;
  uint32_t majorVersion;  // of the kernel
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  uint32_t csdVersionRva;  // a String: the kernel's full description
  uint16_t suiteMask;
  uint16_t reserved2;
  uint32_t vendorId[3];  // cpuid leaf 0
  uint32_t versionInformation;  // cpuid leaf 1, eax
  uint32_t featureInformation;  // cpuid leaf 1, edx
  uint32_t amdExtendedCpuFeatures;  // left 0
};
static_assert(sizeof(SystemInfo) == 56);

struct MiscInfo {
  uint32_t sizeOfInfo;
  uint32_t flags1;
  uint32_t processId;
  uint32_t processCreateTime;
  uint32_t processUserTime;
  uint32_t processKernelTime;
};
static_assert(sizeof(MiscInfo) == 24);

struct M128 {
  uint64_t low;
  uint64_t high;
};
static_assert(sizeof(M128) == 16);

struct ContextAmd64 {
  uint64_t pHome[6];
  uint32_t contextFlags;
  uint32_t mxCsr;
  uint16_t segCs, segDs, segEs, segFs, segGs, segSs;
  uint32_t eFlags;
  uint64_t dr0, dr1, dr2, dr3, dr6, dr7;
  uint64_t rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip;
  uint8_t fltSave[512];  // the fxsave image: x87, MXCSR, XMM0-15
  M128 vectorRegister[26];
  uint64_t vectorControl;
  uint64_t debugControl;
  uint64_t lastBranchToRip;
  uint64_t lastBranchFromRip;
  uint64_t lastExceptionToRip;
  uint64_t lastExceptionFromRip;
};
static_assert(sizeof(ContextAmd64) == 1232);
static_assert(__builtin_offsetof(ContextAmd64, contextFlags) == 0x30);
static_assert(__builtin_offsetof(ContextAmd64, rax) == 0x78);
static_assert(__builtin_offsetof(ContextAmd64, rip) == 0xF8);
static_assert(__builtin_offsetof(ContextAmd64, fltSave) == 0x100);

#pragma pack(pop)

}  // namespace minidump
