// File-delete records of the USN journal ($UsnJrnl) and their merge into the $LogFile entries.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/heap.h"
#include "base/lereader.h"
#include "base/pathutil.h"
#include "core/dataextents.h"
#include "core/itemread.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsentfs/logfilesplit.h"
#include "parsefilesystem/parsentfs/logrecover.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"

namespace {

constexpr unsigned kTagUsnBuffer = 345;
constexpr uint32_t kUsnBlock = 4096;
constexpr uint32_t kUsnMinBytes = 63;
constexpr uint32_t kUsnMaxRecord = 580;
constexpr uint32_t kUsnMaxName = 520;
constexpr uint32_t kUsnReasonDelete = 0x200;
constexpr uint32_t kUsnAttributeDirectory = 0x10;
constexpr uint64_t kSparseLba = 0x1000000000000ull;

// A file reference as a plausible one: a record number the table can hold, nothing in bits
// 32-47, a small sequence number.
bool PlausibleReference(uint64_t ref) {
  return (ref & 0xFFFFFFFF) <= 0x800000 && ((ref >> 32) & 0xFFFF) == 0 && (ref >> 48) <= 0x20;
}

// The UTF-16 name in the bytes (an odd last byte is not part of it).
std::u16string LegalName(std::span<const uint8_t> bytes) {
  char16_t* legal = CopyUtf16Name(bytes.data(), uint32_t(bytes.size() / 2));
  std::u16string out(legal);
  FreeMem(legal);
  return out;
}

// The journal's records start at its first run that holds data: a long-lived volume's stream
// begins with a large sparse region that reads as zeros.
uint64_t FirstDataOffset(VolumeContext& vol, uint32_t id) {
  DataExtentList extents;
  if (GetRecordExtents(vol, id, extents) == 0) return 0;
  uint64_t offset = 0;
  for (const DataExtent& e : extents) {
    if (e.startLba < kSparseLba) return offset;
    offset += e.sectorCount * 512;
  }
  return 0;
}

}  // namespace

void UsnFolderMap::Note(uint32_t record, uint16_t sequence, UsnFolder folder) {
  const uint64_t key = Key(record, sequence);
  const auto it = lives_.find(key);
  if (it != lives_.end() ? int64_t(folder.usn) < int64_t(it->second.usn) : lives_.size() >= kMaxReplayEntries) return;
  const int64_t usn = int64_t(folder.usn);
  lives_[key] = std::move(folder);
  const auto last = last_.find(record);
  if (last == last_.end() || usn >= int64_t(lives_.at(last->second).usn)) last_[record] = key;
}

UsnFolder* UsnFolderMap::Find(uint32_t record, uint16_t sequence) {
  uint64_t key = Key(record, sequence);
  if (sequence == 0) {
    const auto last = last_.find(record);
    if (last == last_.end()) return nullptr;
    key = last->second;
  }
  const auto it = lives_.find(key);
  return it == lives_.end() ? nullptr : &it->second;
}

bool ScanUsnRecords(const uint8_t* buffer, uint32_t length, std::vector<UsnDeleteItem>& items,
                    UsnFolderMap* folders) {
  bool added = false;
  uint64_t a = 0;
  auto nextBlock = [&] { a = (a / kUsnBlock + 1) * kUsnBlock; };
  while (a < length) {
    if (length - a < kUsnMinBytes) break;
    if (a % kUsnBlock + kUsnMinBytes > kUsnBlock) {
      nextBlock();
      continue;
    }
    LeReader r(buffer + a, length - a);
    const uint32_t recordLength = r.U32(0);
    const uint32_t nameBytes = r.U16(0x38);
    const bool plausible = r.U16(4) == 2 && recordLength >= nameBytes + 60 && recordLength <= kUsnMaxRecord &&
                           (nameBytes & ~1u) <= kUsnMaxName && r.U16(0x3A) == 60 &&
                           PlausibleReference(r.U64(0x08)) && PlausibleReference(r.U64(0x10)) &&
                           r.Has(0, recordLength) && r.Ok();
    if (!plausible) {
      nextBlock();
      continue;
    }
    // Every record of a folder names it, whatever it says happened.
    if (folders && (r.U32(0x34) & kUsnAttributeDirectory) && nameBytes >= 2) {
      UsnFolder f;
      f.name = LegalName(r.Span(0x3C, nameBytes));
      f.parent = r.U32(0x10);
      f.parentSequence = uint16_t(r.U64(0x10) >> 48);
      f.usn = r.U64(0x18);
      folders->Note(r.U32(0x08), uint16_t(r.U64(0x08) >> 48), std::move(f));
    }
    if (r.U32(0x28) & kUsnReasonDelete) {
      UsnDeleteItem item;
      item.record = r.U32(0x08);
      item.parent = r.U32(0x10);
      item.usn = r.U64(0x18);
      item.name = LegalName(r.Span(0x3C, nameBytes));
      items.push_back(std::move(item));
      added = true;
    }
    a += recordLength;  // at least 60: always forward
  }
  return added;
}

bool LoadUsnDeleteRecords(VolumeContext& vol, std::vector<UsnDeleteItem>& items, UsnFolderMap* folders) {
  FileRecord* journal = nullptr;
  uint32_t journalId = 0;
  for (uint32_t id = 0; id < vol.idLimit && !journal; ++id) {
    FileRecord* rec = GetFileRecord(vol, id, 0);
    if (rec && rec->name && std::u16string_view(rec->name) == kUsnJournalName && rec->size > 1024) {
      journal = rec;
      journalId = id;
    }
  }
  if (!journal) return false;
  const uint64_t size = journal->size;
  const uint64_t start = std::min(FirstDataOffset(vol, journalId), size);
  auto* buffer = static_cast<uint8_t*>(AllocMem(kUsnPieceBytes, kTagUsnBuffer));
  for (uint64_t offset = start; offset < size; offset += kUsnPieceBytes) {
    const uint64_t got = ReadRecordData(vol, *journal, offset, buffer);
    if (got < kUsnBlock) break;
    if (!ScanUsnRecords(buffer, uint32_t(got), items, folders)) break;
  }
  FreeMem(buffer);
  if (items.empty()) return false;
  if (items.size() > kMaxReplayEntries) items.resize(kMaxReplayEntries);
  std::stable_sort(items.begin(), items.end(), [](const UsnDeleteItem& x, const UsnDeleteItem& y) {
    return int64_t(x.usn) < int64_t(y.usn);
  });
  std::vector<UsnDeleteItem> kept;
  kept.reserve(items.size());
  for (UsnDeleteItem& item : items)
    if (kept.empty() || int64_t(item.usn) > int64_t(kept.back().usn)) kept.push_back(std::move(item));
  items.swap(kept);
  return true;
}

void MarkUsnDirectories(std::vector<UsnDeleteItem>& items) {
  // A folder is deleted after its contents: an item whose record was named as the parent of
  // an earlier deletion is a folder.
  std::unordered_set<uint32_t> parents;
  for (UsnDeleteItem& item : items) {
    parents.insert(item.parent);
    if (parents.erase(item.record)) item.isDirectory = 1;
    else item.isDirectory = item.name.find(u'.') == std::u16string::npos ? 1 : 0;
  }
}

void MergeUsnWithLogEntries(std::vector<UsnDeleteItem>& items, LogEntryList& entries) {
  if (items.empty()) return;
  MarkUsnDirectories(items);
  LogEntryList merged;
  merged.reserve(entries.size() + items.size());
  size_t a = 0;
  for (LogFileEntry& e : entries) {
    if (e.kind == kLogUsnRecord) {
      // The deletions the journal recorded up to this USN happened before this log record. The
      // log holds the journal's own writes too: a deletion whose USN is this record's is the
      // one this record wrote, and is placed before it like the others.
      const int64_t u = int64_t(e.usn);
      const size_t first = a;
      while (a < items.size() && int64_t(items[a].usn) <= u) ++a;
      const uint64_t consumed = a - first;
      if (consumed > 0 && e.lsn > consumed - 1) {
        for (uint64_t k = 0; k < consumed; ++k) {
          const UsnDeleteItem& item = items[first + k];
          LogFileEntry d;
          d.kind = kLogUsnDeleted;
          d.recordNumber = item.record;
          d.parent = item.parent;
          d.lsn = e.lsn - consumed + k;
          d.usn = item.usn;
          d.rec.id = item.record;
          d.rec.parent = item.parent;
          CopyLegalName(d.rec.name, item.name.c_str(), item.name.size());
          d.rec.flags = item.isDirectory ? kRecDirectory : 0;
          merged.push_back(std::move(d));
        }
      }
    }
    merged.push_back(std::move(e));
  }
  entries.swap(merged);
}
