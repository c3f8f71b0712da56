// Kept apart from the volume set-up: the NTFS parser's and the record model's stop-word
// names differ, so their headers do not meet in one file.
#include <algorithm>
#include <cstdio>

#include "base/heap.h"
#include "base/packedtime.h"
#include "core/itemread.h"
#include "core/recordtable.h"
#include "platform/wintime.h"
#include "tests/fixtures/sha256evp.h"
#include "tests/tools/kscan/kscanvolume.h"

bool KscanReadItem(VolumeContext& vol, uint32_t id, void (*sink)(const uint8_t*, uint64_t, void*), void* ctx) {
  const FileRecord* rec = GetFileRecord(vol, id);
  if (!rec) return false;
  const uint64_t size = rec->size;
  if (size == 0) return true;
  // One buffer for every item of the run, grown when a larger piece comes: listing 100,000
  // small files must not cost 100,000 allocations. It comes from the program's heap, whose
  // block sizes the item reads use to bound what they write.
  static void* block = nullptr;
  const uint64_t piece = std::min<uint64_t>(size, kMaxItemRead);
  if (!block || GetMemSize(block) < piece) {
    if (block) FreeMem(block);
    block = AllocMem(piece, 1);
  }
  auto* bytes = static_cast<uint8_t*>(block);
  uint64_t done = 0;
  while (done < size) {
    const uint64_t n = ReadRecordDataMax(vol, *rec, done, bytes, std::min(piece, size - done));
    if (n == 0) break;
    sink(bytes, n, ctx);
    done += n;
  }
  return done == size;
}

namespace {
void HashPiece(const uint8_t* data, uint64_t n, void* ctx) { static_cast<EvpSha256*>(ctx)->Update(data, size_t(n)); }
}  // namespace

std::string KscanItemSha256(VolumeContext& vol, uint32_t id) {
  // A damaged deleted file's bytes are not known to be its own, even where they are all at hand
  // (one read on a guess): no hash vouches for them.
  if (const FileRecord* rec = GetFileRecord(vol, id); rec && (rec->flags & (kRecDamaged | kRecInUse)) == kRecDamaged)
    return std::string();
  EvpSha256 sha;
  const bool whole = KscanReadItem(vol, id, &HashPiece, &sha);
  const std::string hex = sha.HexDigest();
  return whole ? hex : std::string();
}

std::string KscanItemPath(const VolumeContext& vol, const FileRecord* rec) {
  std::string path;
  for (uint32_t depth = 0; rec && rec->id != kRootId && depth < kMaxTreeDepth; ++depth) {
    path = "/" + CString(rec->name).ToUtf8() + path;
    if (rec->parent == rec->id) break;
    rec = GetFileRecord(vol, rec->parent, 0);
  }
  return path;
}

std::string KscanPackedTime(uint32_t p) {
  // The packed time is local time; the instant it stands for is printed in UTC, so a listing
  // reads the same in every zone where the volume's own times (NTFS, exFAT with its offsets) are
  // concerned.
  FILETIME ft;
  SYSTEMTIME st;
  if (p == 0 || !PackedTimeToFileTime(p, ft) || !FileTimeToSystemTime(&ft, &st)) return "";
  // "%04u-%02u-%02u %02u:%02u:%02u" without the formatter, which a listing calls twice a file.
  char b[20];
  auto put = [&b](int at, unsigned v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v /= 10) b[at + i] = char('0' + v % 10);
  };
  if (st.wYear > 9999) {
    char wide[48];
    snprintf(wide, sizeof wide, "%u-%02u-%02u %02u:%02u:%02u", unsigned(st.wYear), unsigned(st.wMonth),
             unsigned(st.wDay), unsigned(st.wHour), unsigned(st.wMinute), unsigned(st.wSecond));
    return wide;
  }
  put(0, st.wYear, 4);
  b[4] = '-';
  put(5, st.wMonth, 2);
  b[7] = '-';
  put(8, st.wDay, 2);
  b[10] = ' ';
  put(11, st.wHour, 2);
  b[13] = ':';
  put(14, st.wMinute, 2);
  b[16] = ':';
  put(17, st.wSecond, 2);
  return std::string(b, 19);
}
