/*
 * Keeps the saved-scan index. Each save builds a fixed-size entry from the scan's target, block
 * map and read counters. Every change reads the whole index, edits the entry vector in memory and
 * writes it back whole. A write goes to a temporary file, which replaces the index only after its
 * bytes were written and flushed, so a failed write keeps the old index. Listing skips entries
 * whose data file is gone, so listed positions differ from file positions; deletion can go by
 * either kind of position, and the file-position form checks the entry before removing it.
 */
#include "scansave/scansaveidx.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/heap.h"
#include "base/log.h"
#include "base/pathutil.h"
#include "base/wholefile.h"
#include "platform/textconv.h"
#include "platform/userdirs.h"
#include "scansave/statefiletarget.h"

namespace {

constexpr char kIndexMagic[7] = {'Q', 'Z', 'I', 'D', 'X', '5', 0};
// One block-map byte stands for this many sectors (8 MiB of 512-byte sectors), and a byte of 2
// marks the block handled in both percent functions.
constexpr uint64_t kBlockSectors = 16384;

// Copies the text into a fixed field with its terminator; false when it had to be cut.
template <size_t N>
bool PutText(char16_t (&field)[N], const CString& text) {
  const std::u16string_view v = text.View();
  // One unit is kept for the terminator: a 128-unit field holds at most 127 units of text, and a
  // 200-unit path is cut to 127 and reported as false.
  const size_t n = std::min(v.size(), N - 1);
  std::memcpy(field, v.data(), n * 2);
  field[n] = 0;
  return v.size() <= N - 1;
}

template <size_t N>
void PutAscii(char16_t (&field)[N], const char* text) {
  size_t i = 0;
  // Each byte is widened to one UTF-16 unit as it stands; the loop stops one short of the field so
  // the terminator always fits.
  for (; i + 1 < N && text[i] != 0; ++i) field[i] = char16_t(uint8_t(text[i]));
  field[i] = 0;
}

bool WriteIndexBytes(const std::vector<uint8_t>& bytes) {
  const CString path = GetScanSaveIndexPath();
  // The user's folder is made on demand, and with no data folder known nothing is written.
  if (GetScanSaveFolder().IsEmpty() || !MakeUserFolder(GetScanSaveFolder())) return false;
  CString temporary;
  // The index path and its temporary name must both be free of anything a state file may not
  // replace; modeCreateNew then fails rather than reuse a temporary that appeared meanwhile.
  if (CheckStateFileTarget(path) != StateFileTarget::kFree || FreeTemporaryFor(path, temporary) != StateFileTarget::kFree)
    return false;
  CFile f;
  if (!f.Open(temporary, CFile::modeCreate | CFile::modeCreateNew | CFile::modeWrite | CFile::osRegularOnly |
                             CFile::shareDenyWrite | CFile::typeBinary))
    return false;
  // The write's own outcome decides: a full disk must never leave an index that looks whole.
  bool ok = bytes.empty() || TryFileWrite(f, bytes.data(), uint32_t(bytes.size()));
  // Flush runs even after a failed write, and its own failure also counts, since buffered bytes
  // may only fail to reach the disk here.
  ok = f.Flush() && ok;
  f.Close();
  if (!ok) {
    (void)unlink(HostPath(temporary).c_str());
    return false;
  }
  return ReplaceStateFile(temporary, path);
}

std::vector<uint8_t> IndexBytes(const std::vector<ScanSaveEntry>& list) {
  // The vector starts zeroed, so the eighth header byte, after the magic's own terminator, is 0.
  std::vector<uint8_t> bytes(kScanSaveIndexHeader + list.size() * sizeof(ScanSaveEntry));
  std::memcpy(bytes.data(), kIndexMagic, sizeof kIndexMagic);
  if (!list.empty()) std::memcpy(bytes.data() + kScanSaveIndexHeader, list.data(), list.size() * sizeof(ScanSaveEntry));
  return bytes;
}

// Every entry of the index file (whole entries only when truncated is allowed); false when the
// file is missing, unreadable or has a bad header.
bool ReadAllEntries(std::vector<ScanSaveEntry>& out, bool allowPartial) {
  out.clear();
  const CString path = ReadScanSaveIndexPath();
  // A file whose first bytes do not match is rejected before the whole file is read.
  if (!CheckScanSaveIndexHeader(path)) return false;
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  if (!ReadWholeFile(path, buffer, length) || length < kScanSaveIndexHeader) {
    if (buffer) FreeMem(buffer);
    return false;
  }
  const uint32_t body = length - kScanSaveIndexHeader;
  // Example: a 4368-byte file has a 4360-byte body, two whole entries; a 4400-byte file leaves 32
  // extra bytes, which only allowPartial accepts, keeping the two whole entries.
  const bool whole = body % sizeof(ScanSaveEntry) == 0;
  if (whole || allowPartial) {
    out.resize(body / sizeof(ScanSaveEntry));
    if (!out.empty()) std::memcpy(out.data(), buffer + kScanSaveIndexHeader, out.size() * sizeof(ScanSaveEntry));
  }
  FreeMem(buffer);
  return whole || allowPartial;
}

bool DataFileExists(const ScanSaveEntry& e) {
  const CString path = EntryText(e.dataPath);
  return !path.IsEmpty() && FileExists(path);
}

}  // namespace

CString GetScanSaveFolder() {
  const CString data = GetUserDir(UserDir::kData);
  return data.IsEmpty() ? CString() : JoinPath(data, u"ScanSave");
}

CString GetScanSaveIndexPath() {
  const CString folder = GetScanSaveFolder();
  return folder.IsEmpty() ? CString() : JoinPath(folder, u"ScanSave.idx");
}

CString GetOldScanSaveIndexPath() { return JoinPath(JoinPath(GetExeDir(), u"ScanSave"), u"ScanSave.idx"); }

CString ReadScanSaveIndexPath() {
  const CString own = GetScanSaveIndexPath();
  if (!own.IsEmpty() && CheckScanSaveIndexHeader(own)) return own;
  const CString old = GetOldScanSaveIndexPath();
  // When neither index has a valid header the user's path is returned, so the next write creates
  // the index there and never beside the program.
  return CheckScanSaveIndexHeader(old) ? old : own;
}

bool MakeScanSaveFileName(CString& path) {
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  char base[64];
  snprintf(base, sizeof base, "Save_%04u%02u%02u_%02u%02u%02u", unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1),
           unsigned(t.tm_mday), unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec));
  // Two saves within one second must not share a file: the first entry would show the second
  // scan's data.
  if (GetScanSaveFolder().IsEmpty()) return false;
  // Tries the plain name, then the suffixes _2 up to _999; false when all are taken, with path
  // left at the last name tried.
  for (unsigned n = 1; n < 1000; ++n) {
    char name[80];
    if (n == 1) snprintf(name, sizeof name, "%s.dat", base);
    else snprintf(name, sizeof name, "%s_%u.dat", base, n);
    path = JoinPath(GetScanSaveFolder(), CString(Utf8ToUtf16(name)));
    if (!FileExists(path)) return true;
  }
  return false;
}

bool IsScanSaveFileName(const CString& path) {
  // "SAVE_" is searched for in the whole upper-cased path, not only in its file name; only the
  // extension must match exactly.
  if (path.GetLength() <= 7) return false;
  CString upper = path;
  upper.MakeUpper();
  if (upper.Find(u"SAVE_") < 0) return false;
  CString ext;
  return GetFileExtLower(path.GetString(), ext) && ext == u"dat";
}

uint32_t ComputeDonePercent(const uint8_t* map, uint64_t mapBytes, uint64_t regionStart, uint64_t regionEnd) {
  if (map == nullptr) {
    LogSrcLine(u"Pointer error ********************************", u"scansave/scansaveidx", 41);
    return 100;
  }
  // Both ends are rounded down to whole blocks, so a partial last block is not counted; example:
  // sectors 0 to 163840 give blocks 0 to 9, and three handled blocks among them yield 30.
  const uint64_t first = regionStart / kBlockSectors, end = regionEnd / kBlockSectors;
  if (end <= first) return 0;
  uint64_t handled = 0;
  // Blocks past the map's end count as not handled but stay in the divisor.
  for (uint64_t b = first; b < end && b < mapBytes; ++b)
    if (map[b] == 2) ++handled;
  return uint32_t(handled * 100 / (end - first));
}

uint32_t HandledRangePercent(const uint8_t* map, uint64_t mapBytes, uint64_t firstLba, uint64_t sectorCount,
                             uint64_t blockLimit) {
  uint64_t end = 0, limit = 0;
  // Overflowing sums and products saturate at UINT64_MAX instead of wrapping, so the range is cut
  // at the block limit and never lost.
  if (__builtin_add_overflow(firstLba, sectorCount, &end)) end = UINT64_MAX;
  if (__builtin_mul_overflow(blockLimit, kBlockSectors, &limit)) limit = UINT64_MAX;
  end = std::min(end, limit);
  if (end <= firstLba) return 100;
  // Sectors, not blocks: a range that starts or ends inside a block has only its own part of
  // that block, as the progress panel counts it.
  uint64_t scanned = 0;
  // Example: firstLba 8192 with 16384 sectors ends at 24576; block 0 adds sectors 8192 to 16384
  // and block 1 adds 16384 to 24576, so block 0 handled alone yields 8192 * 100 / 16384 = 50.
  for (uint64_t b = firstLba / kBlockSectors; b < mapBytes && map != nullptr && b * kBlockSectors < end; ++b) {
    if (map[b] != 2) continue;
    const uint64_t from = std::max(firstLba, b * kBlockSectors);
    const uint64_t to = std::min(end, b * kBlockSectors + kBlockSectors);
    scanned += to - from;
  }
  const uint64_t whole = end - firstLba;
  // A hundredfold of a range past 2^57 sectors would overflow; its share is the same in blocks.
  return whole > UINT64_MAX / 100 ? uint32_t(scanned / (whole / 100)) : uint32_t(scanned * 100 / whole);
}

uint32_t ComputeReadPercent(uint32_t reads, uint32_t failures) {
  // Example: 200 reads with 3 failures give 197 * 100 / 200 = 98, rounded down.
  if (reads == 0 || failures > reads) return 100;
  return uint32_t(uint64_t(reads - failures) * 100 / reads);
}

bool FillScanSaveEntry(ScanSaveEntry& e, const CString& dataPath, const ScanSaveSource& src) {
  std::memset(&e, 0, sizeof e);
  const VolumeContext& t = src.target;
  e.operation = t.operation;
  e.regionStart = src.regionStart;
  // A region whose end lies before its start is stored with length 0.
  e.regionLength = src.regionEnd >= src.regionStart ? src.regionEnd - src.regionStart : 0;
  e.deviceSectors = t.deviceSectors;
  char text[32];
  snprintf(text, sizeof text, "%u%%", ComputeReadPercent(src.blockReads, src.blockReadFailures));
  PutAscii(e.readPercent, text);
  // Of the target's own range, as the resumed scan counts it: a partition that starts inside a
  // block has that block in its share, where the region (rounded to blocks) would leave it out.
  const uint64_t deviceBlocks =
      t.deviceSectors == 0 ? UINT64_MAX : t.deviceSectors / kBlockSectors + (t.deviceSectors % kBlockSectors != 0);
  // The device size is rounded up to blocks (20000 sectors give 2), and an unknown size sets no
  // limit. A target range with a map gives the sector-exact share; otherwise the region's whole
  // blocks are counted, and a missing map makes ComputeDonePercent return 100.
  const uint32_t done =
      t.sectorCount != 0 && src.blockMap != nullptr
          ? HandledRangePercent(src.blockMap, src.blockMapBytes, t.firstLba, t.sectorCount, deviceBlocks)
          : ComputeDonePercent(src.blockMap, src.blockMapBytes, src.regionStart, src.regionEnd);
  snprintf(text, sizeof text, "%u%%", done);
  PutAscii(e.donePercent, text);
  const time_t now = time(nullptr);
  struct tm lt {};
  localtime_r(&now, &lt);
  char when[40];
  snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(lt.tm_year + 1900), unsigned(lt.tm_mon + 1),
           unsigned(lt.tm_mday), unsigned(lt.tm_hour), unsigned(lt.tm_min), unsigned(lt.tm_sec));
  PutAscii(e.savedAt, when);
  // The results for name and model are dropped: a cut display text does not make the entry point
  // elsewhere.
  PutText(e.name, t.name);
  PutText(e.model, t.diskModel);
  bool whole = PutText(e.devicePath, t.devicePath);
  // Empty volume and source paths stay zero from the memset and are not checked for fit.
  if (!t.volumePath.IsEmpty()) whole = PutText(e.volumePath, t.volumePath) && whole;
  e.targetKind = t.targetKind;
  if (!t.sourcePath.IsEmpty()) whole = PutText(e.sourcePath, t.sourcePath) && whole;
  whole = PutText(e.dataPath, dataPath) && whole;
  return whole;
}

bool CheckScanSaveIndexHeader(const CString& path) {
  CFile f;
  if (!f.Open(path, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary | CFile::osRegularOnly)) return false;
  uint8_t head[7] = {};
  // Only the first seven bytes are read and compared.
  return f.Read(head, 7) == 7 && std::memcmp(head, kIndexMagic, 7) == 0;
}

bool ReadScanSaveIndexFile(uint8_t*& buffer, uint32_t& length) {
  buffer = nullptr;
  length = 0;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!ReadWholeFile(ReadScanSaveIndexPath(), data, size)) return false;
  // The size must be the 8-byte header plus whole 2180-byte entries; on success the block passes
  // to the caller.
  if (size <= 7 || (size - kScanSaveIndexHeader) % sizeof(ScanSaveEntry) != 0) {
    if (data) FreeMem(data);
    return false;
  }
  buffer = data;
  length = size;
  return true;
}

bool LoadScanSaveIndex(std::vector<ScanSaveEntry>& list) {
  std::vector<uint32_t> positions;
  return LoadScanSaveIndex(list, positions);
}

bool LoadScanSaveIndex(std::vector<ScanSaveEntry>& list, std::vector<uint32_t>& positions) {
  std::vector<ScanSaveEntry> all;
  // A failed read returns before the lists are cleared, so the caller's lists stay as they were.
  if (!ReadAllEntries(all, false)) return false;
  list.clear();
  positions.clear();
  for (size_t i = 0; i < all.size(); ++i) {
    if (!DataFileExists(all[i])) continue;
    list.push_back(all[i]);
    // Positions index all entries of the file, so DeleteScanSaveAt finds the entry even when
    // entries with missing data files stand before it.
    positions.push_back(uint32_t(i));
  }
  return !list.empty();
}

bool WriteScanSaveIndex(const std::vector<ScanSaveEntry>& list) { return WriteIndexBytes(IndexBytes(list)); }

bool AppendScanSaveEntry(const CString& dataPath, const ScanSaveSource& src) {
  ScanSaveEntry e;
  if (!FillScanSaveEntry(e, dataPath, src)) {
    WriteLog(u"Scan save refused: a path does not fit its index field");
    return false;
  }
  std::vector<ScanSaveEntry> list;
  // A damaged index (a write cut short) keeps its whole entries instead of blocking every save.
  if (!ReadAllEntries(list, true)) list.clear();
  list.push_back(e);
  return WriteScanSaveIndex(list);
}

bool DeleteScanSave(uint32_t index) {
  std::vector<ScanSaveEntry> all;
  if (!ReadAllEntries(all, false)) return false;
  uint32_t seen = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!DataFileExists(all[i])) continue;
    // Counts only entries whose data file exists, in the order LoadScanSaveIndex lists them before
    // any sort.
    if (seen++ != index) continue;
    const CString path = EntryText(all[i].dataPath);
    if (!IsScanSaveFileName(path)) return false;
    // The data file goes before the index entry, and when its removal fails nothing changes.
    if (FileExists(path) && unlink(path.ToUtf8().c_str()) != 0) return false;
    all.erase(all.begin() + ptrdiff_t(i));
    return WriteScanSaveIndex(all);
  }
  return false;
}

bool DeleteScanSaveAt(uint32_t position, const ScanSaveEntry& listed) {
  std::vector<ScanSaveEntry> all;
  if (!ReadAllEntries(all, false) || position >= all.size()) return false;
  const ScanSaveEntry& e = all[position];
  // The raw fields are compared, so a list loaded before another save or delete shifted the
  // positions cannot remove a different entry.
  if (std::memcmp(e.dataPath, listed.dataPath, sizeof e.dataPath) != 0 ||
      std::memcmp(e.savedAt, listed.savedAt, sizeof e.savedAt) != 0)
    return false;
  const CString path = EntryText(e.dataPath);
  if (!IsScanSaveFileName(path)) return false;
  if (FileExists(path) && unlink(path.ToUtf8().c_str()) != 0) return false;
  all.erase(all.begin() + ptrdiff_t(position));
  return WriteScanSaveIndex(all);
}

void SortScanSaveEntries(std::vector<ScanSaveEntry>& list) {
  // Compared as unsigned 16-bit units: the time text sorts like the time.
  std::stable_sort(list.begin(), list.end(), [](const ScanSaveEntry& a, const ScanSaveEntry& b) {
    // With ">" the later times come first, and stable_sort keeps the file order among equal times.
    return std::u16string_view(a.savedAt, std::char_traits<char16_t>::length(a.savedAt)) >
           std::u16string_view(b.savedAt, std::char_traits<char16_t>::length(b.savedAt));
  });
}

bool FindSaveForTarget(const std::vector<ScanSaveEntry>& list, const VolumeContext& target, uint32_t& index) {
  for (size_t i = 0; i < list.size(); ++i) {
    const ScanSaveEntry& e = list[i];
    // The first match wins, so the list's order decides which save is found; after
    // SortScanSaveEntries it is the newest.
    if (EntryText(e.name).CompareNoCase(target.name.View()) == 0 &&
        EntryText(e.model).CompareNoCase(target.diskModel.View()) == 0 &&
        EntryText(e.devicePath).CompareNoCase(target.devicePath.View()) == 0) {
      index = uint32_t(i);
      return true;
    }
  }
  return false;
}
