/*
 * Builds the names and file-tree records of carved files. MakeCarvedFileName forms the start LBA
 * in hex, a dot and the type's extension. For metadata-bearing types it puts the non-empty
 * metadata slots in front, each followed by "__" and sanitized. PackDocumentMetadata fills those
 * fixed UTF-16 slots from trimmed texts, and ReadOleSummaryMetadata hands head bytes to whichever
 * reader hook is installed. AddCarvedFileRecord suppresses a repeated movie-family start through a
 * process-wide, mutex-guarded memory of the last start, which ResetCarvedMovMemory clears. It then
 * files the record under a category folder.
 */
#include "core/carvedname.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/heap.h"
#include "core/filerecord.h"
#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"

namespace {

// Allocation tags passed to AllocMem for metadata blocks and record names.
constexpr unsigned kTagMetadata = 49;
constexpr unsigned kTagName = 255;
// Type ids at or above this get no extension from GetSectorKindName and are never added as
// records.
constexpr uint32_t kTypeLimit = 177;

std::atomic<OleSummaryReader>& SummaryReader() {
  // Heap-allocated and never deleted, so the hook stays reachable even while other statics are
  // being destroyed.
  static auto& r = *new std::atomic<OleSummaryReader>(nullptr);
  return r;
}

// have tells "no movie seen yet" apart from a movie that starts at LBA 0.
struct MovMemory {
  std::mutex lock;
  bool have = false;
  uint64_t lba = 0;
};
MovMemory& LastMov() {
  static auto& m = *new MovMemory;
  return m;
}

// Only spaces and tabs at either end are removed; inner blanks stay, so "\t a b " becomes "a b".
CString Trimmed(const CString& s) {
  std::u16string t(s.GetString());
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  size_t b = 0, e = t.size();
  while (b < e && blank(t[b])) ++b;
  while (e > b && blank(t[e - 1])) --e;
  return CString(t.substr(b, e - b).c_str());
}

void CopySlot(char16_t* slot, size_t capacity, const CString& text, size_t maxChars) {
  std::u16string t(text.GetString());
  // The copy is capped by the text length, by the room left for the NUL and by maxChars. For the
  // date slot (capacity 12, maxChars 10) a 13-character text keeps 10 units.
  size_t n = std::min({t.size(), capacity - 1, maxChars});
  std::memcpy(slot, t.data(), n * 2);
  slot[n] = 0;
}

CString SlotText(const char16_t* slot, size_t capacity) {
  size_t n = 0;
  while (n < capacity && slot[n]) ++n;
  return CString(std::u16string(slot, n).c_str());
}

}  // namespace

bool HasDocumentMetadata(uint32_t t) {
  switch (t) {
    case 36: case 37: case 38: case 87: case 89: case 90: case 54:
      return true;
    default:
      return IsPhotoType(int32_t(t));
  }
}

CarvedFileMetadata* PackDocumentMetadata(const CString& person, const CString& other, const CString& excerpt,
                                         const CString& date) {
  CString t1 = Trimmed(person), t2 = Trimmed(other), t3 = Trimmed(excerpt), t4 = Trimmed(date);
  // No block at all when every text trims to empty, so callers must accept null.
  if (t1.IsEmpty() && t2.IsEmpty() && t3.IsEmpty() && t4.IsEmpty()) return nullptr;
  if (t1.IsEmpty()) t1 = t2;
  auto* m = static_cast<CarvedFileMetadata*>(AllocMem(sizeof(CarvedFileMetadata), kTagMetadata));
  // The slots are built in a zeroed local, so every unused byte of the heap block ends up zero
  // after the single copy.
  CarvedFileMetadata local{};
  CopySlot(local.person, 32, t1, 31);
  CopySlot(local.other, 32, t2, 31);
  CopySlot(local.excerpt, 64, t3, 63);
  CopySlot(local.date, 12, t4, 10);
  std::memcpy(static_cast<void*>(m), &local, sizeof local);
  return m;
}

CString SanitizeCarvedNameText(const CString& text) {
  std::u16string t(text.GetString());
  for (char16_t& c : t) {
    const bool bad = c < 32 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
                     c == u'<' || c == u'>' || c == u'|' || (c > 126 && (c < 0x4E00 || c > 0x9FA5));
    if (bad) c = u'_';
  }
  return CString(t.c_str());
}

int MakeCarvedFileName(uint32_t typeId, uint64_t startLba, const CarvedFileMetadata* meta, CString& name) {
  if (typeId == kTypeExe) return 0;
  CString base;
  // For example, start LBA 0x1a2b gives "1a2b." before the extension. A type id of 177 or more
  // leaves the trailing dot alone.
  base.Format(u"%llx.", (unsigned long long)startLba);
  if (typeId < kTypeLimit) base += GetSectorKindName(typeId);
  if (meta && HasDocumentMetadata(typeId)) {
    CarvedFileMetadata m;
    std::memcpy(&m, meta, sizeof m);
    // Slot order in the name is person, other, date, then the excerpt, which is trimmed again.
    // Empty slots add nothing, so person "A" with date "X" gives "A__X__" before the base.
    const CString slots[4] = {SlotText(m.person, 32), SlotText(m.other, 32), SlotText(m.date, 12),
                              Trimmed(SlotText(m.excerpt, 64))};
    CString prefix;
    for (const CString& s : slots)
      if (!s.IsEmpty()) prefix += s + CString(u"__");
    // Only the metadata prefix is sanitized; the base is hex digits plus the type's own extension.
    name = SanitizeCarvedNameText(prefix) + base;
  } else {
    name = base;
  }
  return 1;
}

void SetOleSummaryReader(OleSummaryReader reader) { SummaryReader().store(reader); }

CarvedFileMetadata* ReadOleSummaryMetadata(uint32_t typeId, const uint8_t* head, uint64_t bytes) {
  // Photos and MP3 files get their texts from their own handlers.
  if (!HasDocumentMetadata(typeId) || typeId == 54 || IsPhotoType(int32_t(typeId))) return nullptr;
  OleSummaryReader r = SummaryReader().load();
  // Null when no hook has been installed or when there are no head bytes.
  return r && head ? r(typeId, head, bytes) : nullptr;
}

void ResetCarvedMovMemory() {
  MovMemory& m = LastMov();
  std::lock_guard<std::mutex> g(m.lock);
  m.have = false;
  m.lba = 0;
}

int AddCarvedFileRecord(VolumeContext& view, uint64_t startLba, uint64_t size, uint32_t typeId,
                        const CarvedFileMetadata* meta, bool cut) {
  if (typeId >= kTypeLimit) return 0;
  // The movie family (MOV, 3GP, M4A, M4V, MP4) is ended by one walk: a second file of it at the
  // same start is the same file.
  if (typeId == kTypeQuickTimeMov || typeId == 68 || typeId == 69 || typeId == 71 || typeId == 72) {
    MovMemory& m = LastMov();
    std::lock_guard<std::mutex> g(m.lock);
    // The check and the update run under one lock, so two threads reporting the same start cannot
    // both pass. Only the last start is compared: the same start after a different movie start is
    // added again. The start is remembered even when the add below fails.
    if (m.have && m.lba == startLba) return 0;
    m.have = true;
    m.lba = startLba;
  }
  CString name;
  if (!MakeCarvedFileName(typeId, startLba, meta, name)) return 0;
  // Word, Excel and PowerPoint type pairs share a group folder; every other type is its own parent
  // folder.
  uint32_t parent = typeId;
  if (typeId == 36 || typeId == 37) parent = kTypeWordGroup;
  if (typeId == 38 || typeId == 87) parent = kTypeExcelGroup;
  if (typeId == 89 || typeId == 90) parent = kTypePptGroup;
  FileRecord rec;
  // Zeroed first, so every field not set below starts at zero.
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
  rec.typeId = uint8_t(typeId);
  rec.parent = parent;
  rec.lba = startLba;
  rec.size = size;
  rec.flags = uint16_t(cut ? kRecInUse | kRecDamaged : kRecInUse);
  const std::u16string text(name.GetString());
  // The record holds its own NUL-terminated copy of the name. If the add fails, the record (and
  // with it this copy) goes to FreeFileRecord.
  auto* copy = static_cast<char16_t*>(AllocMem((uint64_t(text.size()) + 1) * 2, kTagName));
  std::memcpy(copy, text.c_str(), (text.size() + 1) * 2);
  rec.name = copy;
  // The category folder is made before the record that goes into it.
  EnsureCategoryFolder(view, parent);
  if (AddFileRecord(view, rec, 1) == 0) {
    FreeFileRecord(rec);
    return 0;
  }
  return 1;
}
