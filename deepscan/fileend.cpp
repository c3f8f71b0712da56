/*
 * Gives each file type its end rule and the buffer helpers those rules share. A rule states the
 * bytes it needs through the candidate's currentOffset and wanted fields. It then receives a view
 * or copy when they lie wholly in the buffer, or kEndNeedsMore with the missing sector range
 * stored in the candidate. DetectFileEnd and DetectFileEndAtInputEnd cut the buffer to whole
 * sectors, call the rule and store its result in the candidate's status.
 */
#include "deepscan/fileend.h"

#include <array>
#include <cstring>

#include "base/heap.h"
#include "core/filetypetable.h"

#include "deepscan/fileendrules.h"

namespace {

// Where the wanted bytes of a candidate lie: the sectors first..last, and the LBA just after
// the wanted bytes. False when the arithmetic would leave 64 bits (a hostile offset).
struct WantedRange {
  // LBA of the sector that holds the first wanted byte.
  uint64_t first = 0;
  // LBA of the sector that holds the byte just after the wanted bytes.
  uint64_t end = 0;
  // LBA of the sector that holds the last wanted byte.
  uint64_t last = 0;
};

bool LocateWanted(const CarveCandidate& c, WantedRange& r) {
  uint64_t stop = 0;
  if (__builtin_add_overflow(c.currentOffset, uint64_t(c.wanted), &stop)) return false;
  if (__builtin_add_overflow(c.startLba, c.currentOffset >> 9, &r.first)) return false;
  if (__builtin_add_overflow(c.startLba, stop >> 9, &r.end)) return false;
  // E.g. startLba 100, offset 0 and wanted 512 give stop 512, end 101 and last 100; wanted 513
  // gives last 101.
  r.last = (stop % 512 == 0) ? r.end - 1 : r.end;
  return true;
}

}  // namespace

int32_t LocateCandidateWindow(CarveCandidate& c, uint64_t bufferLba, uint64_t length, uint64_t& from) {
  // Requests that are empty or larger than kMaxWantedBytes are refused before any arithmetic.
  if (c.wanted == 0 || c.wanted > kMaxWantedBytes) return kEndNotValid;
  WantedRange r;
  if (!LocateWanted(c, r)) return kEndNotValid;
  if (r.last < bufferLba) return kEndNotValid;
  // The sector just after the buffer; a range may begin at most kMaxNeededSectors beyond the
  // buffer's last sector.
  uint64_t bufferStop = 0;
  if (__builtin_add_overflow(bufferLba, length / 512, &bufferStop)) return kEndNotValid;
  if (r.first >= bufferStop && r.first - bufferStop >= kMaxNeededSectors) return kEndNotValid;
  // A range partly outside the buffer stores first and end for the caller's next read, without
  // copying.
  if (r.first < bufferLba || r.last >= bufferStop) {
    c.firstNeededLba = r.first;
    c.endNeededLba = r.end;
    return kEndNeedsMore;
  }
  // E.g. bufferLba 96, startLba 100 and offset 700 give first 101 and from 5·512+188 = 2748.
  from = (r.first - bufferLba) * 512 + (c.currentOffset % 512);
  return kEndCopied;
}

int32_t CopyCandidateWindow(CarveCandidate& c, uint64_t bufferLba, const uint8_t* buffer, uint64_t length,
                            uint8_t* dest) {
  if (!dest || !buffer) return kEndNotValid;
  uint64_t from = 0;
  const int32_t r = LocateCandidateWindow(c, bufferLba, length, from);
  if (r != kEndCopied) return r;
  std::memcpy(dest, buffer + from, c.wanted);
  return kEndCopied;
}

// Sets c.wanted before any test, so the stored request is kept even when this returns
// kEndNeedsMore. avail can be smaller than wanted only when the input has ended.
int32_t ViewWanted(CarveCandidate& c, const FileEndBuffer& b, uint32_t wanted, const uint8_t*& view,
                   uint32_t& avail) {
  c.wanted = wanted;
  if (!b.data) return kEndNotValid;
  if (b.inputEndLba != kNoInputEnd) {
    // The input ended: only the bytes before its end can ever come.
    uint64_t at = 0;
    // The shift by 9 would overflow for LBAs above UINT64_MAX >> 9, so those are refused.
    if (c.startLba > (UINT64_MAX >> 9) || b.inputEndLba > (UINT64_MAX >> 9) ||
        __builtin_add_overflow(c.startLba << 9, c.currentOffset, &at))
      return kEndNotValid;
    const uint64_t inputEnd = b.inputEndLba << 9;
    // Nothing of the request lies before the input's end, so the candidate stays at kEndNeedsMore.
    if (at >= inputEnd) return kEndNeedsMore;
    if (inputEnd - at < wanted) c.wanted = uint32_t(inputEnd - at);
  }
  uint64_t from = 0;
  const int32_t r = LocateCandidateWindow(c, b.lba, b.length, from);
  if (r != kEndCopied) return r;
  view = b.data + from;
  avail = c.wanted;
  return kEndCopied;
}

// Zero-fills the bytes past the input's end, so callers can parse a fixed-size header without
// checking avail.
int32_t CopyWanted(CarveCandidate& c, const FileEndBuffer& b, uint32_t wanted, uint8_t* dest) {
  if (!dest) return kEndNotValid;
  const uint8_t* view = nullptr;
  uint32_t avail = 0;
  const int32_t r = ViewWanted(c, b, wanted, view, avail);
  if (r != kEndCopied) return r;
  std::memcpy(dest, view, avail);
  if (avail < wanted) std::memset(dest + avail, 0, wanted - avail);
  return kEndCopied;
}

// scratch must hold n bytes; it is used only when the input's end cut the unit short.
int32_t ViewUnit(CarveCandidate& c, const FileEndBuffer& b, uint32_t n, uint8_t* scratch, const uint8_t*& unit) {
  uint32_t avail = 0;
  const int32_t r = ViewWanted(c, b, n, unit, avail);
  if (r != kEndCopied || avail == n) return r;
  std::memcpy(scratch, unit, avail);
  std::memset(scratch + avail, 0, n - avail);
  unit = scratch;
  return kEndCopied;
}

// The block is freed only when a different one replaces it, so passing the current pointer again
// keeps it.
void ReplaceCandidateDetails(CarveCandidate& c, void* details) {
  if (c.details && c.details != details) FreeMem(c.details);
  c.details = details;
}

namespace {

// The end rule of each type; a type without a row has no end detection and is sized by the
// distance to the next hit (0).
struct FileEndRow {
  uint8_t type;
  FileEndRule rule;
};
constexpr FileEndRow kFileEndRows[] = {
    {36, DetectOleEnd},          {37, DetectZipEnd},     {38, DetectZipEnd},    {39, DetectChmEnd},
    {41, DetectHlpEnd},          {46, DetectJpegEnd},    {48, DetectBmpEnd},    {51, DetectCameraRawEnd},
    {54, DetectMp3End},          {61, DetectZipEnd},     {62, DetectRarEnd},    {64, DetectFlvEnd},
    {66, DetectRmEnd},           {75, DetectDwgEnd},     {82, DetectMpegPsEnd}, {86, DetectMkvEnd},
    {89, DetectZipEnd},          {108, DetectAsfEnd},    {118, DetectZipEnd},   {146, DetectEpsEnd},
    {147, DetectRiffEnd},        {228, DetectFat32TableEnd}, {231, DetectExfatDirRunEnd},
    {67, WalkQtAtoms},           {68, WalkQtAtoms},      {69, WalkQtAtoms},     {71, WalkQtAtoms},
    {72, WalkQtAtoms},           {150, WalkQtAtoms},     {202, WalkQtAtoms},    {201, ParseMoovAtom},
    {203, FindSampleChains},     {40, DetectPdfEnd},     {44, DetectPngEnd},    {45, DetectGifEnd},
    {84, DetectCabEnd},          {60, DetectSevenZipEnd}, {57, DetectMidiEnd},  {55, DetectOggEnd},
    {88, DetectMtsEnd},          {143, DetectMtsEnd},    {47, DetectPsdEnd},
};

// The types the rules above give besides the signature's: DetectRiffEnd by the RIFF form,
// DetectZipEnd by the package's members, OleGetSubtype by the document's streams,
// DetectCameraRawEnd by the camera's maker (GetRawMaker; 51 itself never stays).
struct RetypeRow {
  uint8_t signatureType;
  uint8_t type;
};
constexpr RetypeRow kRetypeRows[] = {
    {kKindRiff, 53}, {kKindRiff, 73}, {kKindRiff, 85}, {kKindRiff, 118},
    {61, 37},        {61, 38},        {61, 89},        {61, 118},
    {36, 87},        {36, 90},        {36, 91},        {36, 96},
    {51, 49},        {51, 50},        {51, 52},        {51, 92},  {51, 98}, {51, 101}, {51, 102}, {51, 104},
};

// A type without a rule yields kEndNotDetected, which is stored in its status like any result.
int32_t Dispatch(CarveCandidate& c, const FileEndBuffer& b) {
  const FileEndRule rule = FileEndRuleOf(c.typeId);
  const int32_t result = rule ? rule(c, b) : kEndNotDetected;
  c.status = result;
  return result;
}

}  // namespace

// The lookup table is built once, on the first call; if a type had two rows, the later one would
// win. Types outside 0…255 have no rule.
FileEndRule FileEndRuleOf(int32_t type) {
  static const auto table = [] {
    std::array<FileEndRule, 256> t{};
    for (const FileEndRow& row : kFileEndRows) t[row.type] = row.rule;
    return t;
  }();
  return (type >= 0 && type < 256) ? table[size_t(type)] : nullptr;
}

// A linear search of kRetypeRows.
bool EndRuleMayRetype(int32_t signatureType, int32_t type) {
  for (const RetypeRow& row : kRetypeRows)
    if (row.signatureType == signatureType && row.type == type) return true;
  return false;
}

// Bytes past the last whole sector are dropped; e.g. length 1300 is passed on as 1024.
int32_t DetectFileEnd(CarveCandidate& c, uint64_t bufferLba, const uint8_t* buffer, uint64_t length) {
  return Dispatch(c, FileEndBuffer{bufferLba, buffer, length - length % 512});
}

int32_t DetectFileEndAtInputEnd(CarveCandidate& c, uint64_t bufferLba, const uint8_t* buffer, uint64_t length,
                                uint64_t inputEndLba) {
  return Dispatch(c, FileEndBuffer{bufferLba, buffer, length - length % 512, inputEndLba});
}
