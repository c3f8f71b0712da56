#include "parsefilesystem/parsentfs/indxrecord.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/heap.h"
#include "base/lereader.h"
#include "base/log.h"
#include "platform/cstring.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"
#include "parsefilesystem/parsentfs/ntfsrecord.h"
#include "parsefilesystem/parsentfs/ntfsvolume.h"

std::atomic<uint32_t> ScanEndStageActive{0};

namespace {

constexpr unsigned kTagEntryName = 321;
constexpr unsigned kTagIndxBlob = 322;
constexpr uint32_t kDirectoryAttribute = 0x10000000;
// Runs of this many clusters or more are not recorded cluster by cluster.
constexpr uint64_t kMaxListedRunClusters = 16;
constexpr uint32_t kIndxUsaOffset = 0x28;
constexpr uint32_t kIndxUsaCount = 9;

bool KeepIfLargeEnough(FileRecord& rec);

// The fields of the index entry at e of a record; a field past the record reads as 0.
uint32_t NameLength(LeReader& r, uint32_t e) { return r.U8(e + 0x50); }
uint32_t NameSpace(LeReader& r, uint32_t e) { return r.U8(e + 0x51); }
uint32_t EntryFlags(LeReader& r, uint32_t e) { return r.U16(e + 0x0C); }
uint32_t EntryLength(LeReader& r, uint32_t e) { return r.U16(e + 0x08); }
uint32_t EntryParent(LeReader& r, uint32_t e) { return r.U32(e + 0x10); }
uint32_t EntryNumber(LeReader& r, uint32_t e) { return r.U32(e); }

// The entry at e as an index-entry record; the caller has checked that the name lies inside
// the bytes it was given.
FileRecord MakeEntryRecord(LeReader& r, uint32_t e) {
  FileRecord rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
  rec.id = EntryNumber(r, e);
  rec.parent = EntryParent(r, e);
  rec.ctime = FileTimeToPacked(r.U64(e + 0x18));
  rec.mtime = FileTimeToPacked(r.U64(e + 0x20));
  rec.flags = (r.U32(e + 0x48) & kDirectoryAttribute) ? uint16_t(kRecInUse | kRecDirectory) : uint16_t(kRecInUse);
  rec.size = r.U64(e + 0x40);
  const uint32_t chars = NameLength(r, e);
  auto* name = static_cast<char16_t*>(AllocMem((uint64_t(chars) + 1) * 2, kTagEntryName));
  for (uint32_t i = 0; i < chars; ++i) name[i] = char16_t(r.U16(e + kIndexEntryHead + 2 * i));
  name[chars] = 0;
  rec.name = name;
  rec.typeId = GetTypeIdByExtension(name);
  return rec;
}

// One stale entry at e, bytes of the record left from it; true when accepted.
bool AddStaleEntryAt(LeReader& r, uint32_t e, uint32_t bytes, uint32_t parent) {
  if (bytes <= kIndexEntryHead || EntryFlags(r, e) > 1) return false;
  const uint32_t ns = NameSpace(r, e), chars = NameLength(r, e);
  if (ns == 2 || ns > 3 || EntryParent(r, e) != parent || chars == 0) return false;
  if (kIndexEntryHead + 2 * chars > bytes) return false;
  FileRecord rec = MakeEntryRecord(r, e);
  if (rec.flags & kRecDirectory) {
    FreeFileRecord(rec);
    return true;
  }
  const uint32_t number = rec.id;
  const uint64_t size = rec.size;
  const CString name(rec.name);
  if (KeepIfLargeEnough(rec))
    WriteLogFmt(u"Indx find other: %u %u   FileSize: %llu   %s\t\t ", parent, number, (unsigned long long)size,
                name.GetString());
  return true;
}

// Keeps a file record whose size is above its type's minimum; frees anything else.
bool KeepIfLargeEnough(FileRecord& rec) {
  uint32_t minSize = 0;
  const uint64_t size = rec.size;
  if (!(rec.flags & kRecDirectory) && GetTypeMinimumSize(rec.typeId, minSize) && size > minSize) {
    std::lock_guard<std::mutex> g(IndxFileListLock());
    IndxFileList().push_back(rec);
    return true;
  }
  FreeFileRecord(rec);
  return false;
}

// Whether the record id is the lost folder the parse made for the folder of that number: a
// file of an earlier volume whose folder's number the present volume uses now, filed there, is
// the file an index entry of its old folder names.
bool IsLostFolderOf(const VolumeContext& vol, uint32_t id, uint32_t number) {
  const FileRecord* dir = GetFileRecord(vol, id, 0);
  if (!dir || !(dir->flags & kRecDirectory) || dir->parent != kLostFolderId || dir->lba != number || !dir->name)
    return false;
  const CString name = FormatCString(u"Dir%08u", number);
  return std::u16string_view(dir->name) == name.View();
}

}  // namespace

std::vector<ListedFileRecord>& IndxFileList() {
  static auto& v = *new std::vector<ListedFileRecord>;
  return v;
}

std::mutex& IndxFileListLock() {
  static auto& m = *new std::mutex;
  return m;
}

void ClearIndxFileList() {
  std::lock_guard<std::mutex> g(IndxFileListLock());
  for (FileRecord& r : IndxFileList()) FreeFileRecord(r);
  IndxFileList().clear();
}

bool RepairIndxRecord(IndxRecordView raw, IndxRecordBuffer repaired) {
  LeReader r(raw);
  if (!r.Matches(0, "INDX", 4)) return false;
  if (r.U16(4) != kIndxUsaOffset || r.U16(6) != kIndxUsaCount) return false;
  std::memcpy(repaired.data(), raw.data(), kIndxRecordBytes);
  const uint16_t usn = r.U16(kIndxUsaOffset);
  for (uint32_t i = 0; i < kIndxUsaCount - 1; ++i) {
    const uint32_t tail = 512 * (i + 1) - 2;
    if (r.U16(tail) != usn) return false;
    repaired[tail] = raw[kIndxUsaOffset + 2 + 2 * i];
    repaired[tail + 1] = raw[kIndxUsaOffset + 3 + 2 * i];
  }
  return true;
}

void AddIndexEntryRecords(IndxRecordView record, uint32_t& offset, uint32_t& left, uint32_t parent,
                          std::vector<uint32_t>* taken) {
  if (offset >= kIndxRecordBytes) return;
  left = std::min(left, kIndxRecordBytes - offset);
  if (left <= kIndexEntryHead) return;
  LeReader r(record);
  for (;;) {
    const uint32_t e = offset;
    if (EntryFlags(r, e) > 1) return;
    const uint32_t ns = NameSpace(r, e), chars = NameLength(r, e);
    if (ns == 0 || ns == 1 || ns == 3) {
      if (EntryParent(r, e) != parent || chars == 0) return;
      // The name must end inside the bytes left, or it would be read from beyond the record.
      if (kIndexEntryHead + 2 * chars > left) return;
      if (taken) taken->push_back(offset);
      FileRecord rec = MakeEntryRecord(r, e);
      KeepIfLargeEnough(rec);
    }
    const uint32_t length = EntryLength(r, e);
    if (length == 0 || length > left) return;
    left -= length;
    offset += length;
    // Too little is left for another entry; the cursor stays past the last one read, so the
    // slack walk never takes it a second time.
    if (left <= kIndexEntryHead) return;
  }
}

bool AddStaleIndexEntry(std::span<const uint8_t> entry, uint32_t parent) {
  LeReader r(entry);
  return AddStaleEntryAt(r, 0, uint32_t(std::min<size_t>(entry.size(), kIndxRecordBytes)), parent);
}

bool ParseIndxRecord(IndxRecordView record) {
  LeReader r(record);
  if (!r.Matches(0, "INDX", 4)) return false;
  // In 64 bits: a huge offset must not wrap past the bound.
  const uint64_t off = 0x18 + uint64_t(r.U32(0x18));
  if (off + kIndexEntryHead >= kIndxRecordBytes) return true;
  uint32_t left = kIndxRecordBytes - uint32_t(off);
  if (left <= kIndexEntryHead) return true;

  // Live walk: the entries must name distinct files of one parent.
  uint32_t pos = uint32_t(off), parent = 0, previous = 0;
  bool found = false;
  while (EntryFlags(r, pos) <= 1) {
    const uint32_t e = pos;
    const uint32_t chars = NameLength(r, e);
    if (NameSpace(r, e) <= 3 && chars > 0) {
      if (kIndexEntryHead + 2 * chars > left) break;
      const uint32_t number = EntryNumber(r, e);
      if (number == 0 || (found && number == previous)) return true;
      const uint32_t p = EntryParent(r, e);
      if (!found && p == 0) return true;
      if (found && p != parent) return true;
      parent = p;
      previous = number;
      found = true;
    }
    const uint32_t length = EntryLength(r, e);
    if (length == 0 || length > left) break;
    left -= length;
    if (left <= kIndexEntryHead) break;
    pos += length;
  }
  if (!found) return true;

  uint32_t cursor = uint32_t(off), count = kIndxRecordBytes - uint32_t(off);
  std::vector<uint32_t> taken;
  AddIndexEntryRecords(record, cursor, count, parent, &taken);
  if (cursor % 8) {
    const uint32_t step = 8 - cursor % 8;
    cursor += step;
    count = count > step ? count - step : 0;
  }
  count = std::min(count, kIndxRecordBytes - std::min(cursor, kIndxRecordBytes));
  for (uint32_t s = 0; s + kIndexEntryHead < count;) {
    const uint32_t e = cursor + s;
    const uint32_t chars = NameLength(r, e);
    const uint32_t length = EntryLength(r, e);
    if (std::find(taken.begin(), taken.end(), cursor + s) != taken.end()) {
      // A live entry already taken (the live walk ended on it): step over it.
      s += (length != 0 && length % 8 == 0) ? length : 8;
      continue;
    }
    const uint64_t real = r.U64(e + 0x40), allocated = r.U64(e + 0x38);
    const bool sizes = (real == 0 && allocated == 0) || (real <= allocated && allocated - real <= 8);
    const bool ok = EntryNumber(r, e) != 0 && EntryParent(r, e) == parent && kIndexEntryHead + 2 * chars <= count - s &&
                    length % 8 == 0 && length >= kIndexEntryHead + 2 * chars && EntryFlags(r, e) <= 1 &&
                    NameSpace(r, e) <= 3 && sizes && AddStaleEntryAt(r, e, count - s, parent);
    if (ok) {
      if (length == 0) break;
      s += length;
    } else {
      s += 8;
    }
  }
  return true;
}

bool ParseRawIndxRecord(IndxRecordView raw) {
  auto* copy = static_cast<uint8_t*>(AllocMem(kIndxRecordBytes, kTagIndxBlob));
  const bool ok = RepairIndxRecord(raw, IndxRecordAt(copy)) && ParseIndxRecord(IndxRecordAt(copy));
  FreeMem(copy);
  return ok;
}

void AddIndxOnlyFiles(VolumeContext& vol) {
  if (ScanEndStageActive.load() != 1) return;
  // A copy of the records (their names stay the list's).
  std::vector<FileRecord> items;
  {
    std::lock_guard<std::mutex> g(IndxFileListLock());
    items.assign(IndxFileList().begin(), IndxFileList().end());
  }
  std::vector<bool> consumed(items.size(), false);
  uint32_t added = 0, removed = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const FileRecord& item = items[i];
    const uint32_t id = item.id, parent = item.parent, ctime = item.ctime;
    const uint64_t size = item.size;
    const uint8_t typeId = item.typeId;
    const FileRecord* known = GetFileRecord(vol, id, 0);
    if (known) {
      const uint32_t kp = known->parent;
      const uint64_t ks = known->size;
      const uint8_t kt = known->typeId;
      if (ks == size && kt == typeId && (kp == parent || IsLostFolderOf(vol, kp, parent))) {
        consumed[i] = true;
        continue;
      }
    }
    if (ctime < vol.earliestTime || ctime > vol.latestTime) continue;
    const uint32_t newId = vol.idLimit;
    if (!item.name || newId == 0 || newId >= kRecordIdEnd) continue;
    FileRecord* slot = AllocFileRecordSlot(vol, newId);
    if (!slot) continue;
    if (PeekRecordSlot(vol, newId)) FreeFileRecord(*slot);
    CopyFileRecord(slot, &item);
    slot->id = newId;
    // The sectors the size occupies, without overflow for sizes near 2^64.
    const uint64_t pair[2] = {item.lba, size / 512 + (size % 512 != 0)};
    if (slot->blob) FreeMem(slot->blob);
    slot->blob = static_cast<uint8_t*>(AllocMem(16, kTagIndxBlob));
    std::memcpy(slot->blob, pair, 16);
    slot->blobLength = 16;
    slot->flags = uint16_t((slot->flags & ~(kRecInUse | kRecDirectory)) | kRecExtentList);
    if (vol.type != kVolTypeFindFile) slot->typeId = GetTypeIdByExtension(slot->name);
    vol.idLimit = newId + 1;
    consumed[i] = true;
    ++added;
  }
  if (added) WriteLogFmt(u"Add indx file now: %u ", added);
  for (bool c : consumed) removed += c ? 1 : 0;
  if (removed == 0) return;
  {
    std::lock_guard<std::mutex> g(IndxFileListLock());
    std::vector<ListedFileRecord>& list = IndxFileList();
    std::vector<ListedFileRecord> kept;
    for (size_t i = 0; i < list.size(); ++i) {
      // Items appended since the copy was taken stay.
      if (i < items.size() && consumed[i]) {
        FreeFileRecord(list[i]);
        continue;
      }
      kept.push_back(list[i]);
    }
    list.swap(kept);
  }
  WriteLogFmt(u"Clear indx file num: %u", removed);
}

bool CollectIndexAllocationLbas(const VolumeContext& vol, std::span<const uint8_t> attr) {
  LeReader a(attr);
  if (!a.Has(0, 0x40)) return false;
  if (a.U32(0) != kAttrIndexAllocation || a.U8(8) == 0) return false;
  const uint32_t length = a.U32(4);
  const uint32_t off = a.U16(0x20);
  // The run list must lie inside the attribute, and the attribute inside what can be read.
  if (length > attr.size() || off >= kMaxMftRecordBytes || off >= length) return false;
  const uint32_t len = length - off;
  if (len < 3 || len > kMaxMftRecordBytes) return false;
  DataExtentList runs;
  if (!DataRunsToSectors(vol, attr.subspan(off, len), runs) || runs.empty()) return false;
  const uint64_t spc = VolumeSectorsPerCluster(vol);
  if (spc == 0) return true;
  for (const DataExtent& e : runs) {
    // Sparse or impossible runs lie nowhere on the disk.
    if (e.startLba >= uint64_t(kSparseRunMark)) continue;
    if (e.sectorCount >= kMaxListedRunClusters * spc) continue;
    for (uint64_t k = 0; k < e.sectorCount / spc; ++k) KnownIndxLbas().push_back(e.startLba + k * spc);
  }
  return true;
}
