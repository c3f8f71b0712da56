/*
 * Builds and fills the classified views of a volume list: one tree grouping files by category and
 * type, and two date trees of year, month and day folders, one by creation time and one by
 * modification time. BuildClassifiedTrees creates the three folder volumes first.
 * PlaceVolumeInViews then adds a node for each visible file of a scanned volume, creates missing
 * folder nodes on demand and keeps each parent's child ids sorted. Each node carries a slot and
 * record id naming the record behind it, which ComputeViewTotals reads to sum files and bytes.
 * ComputeSubtreeTotals separately prunes a volume's own tree to the files it shows and stores
 * per-folder totals.
 */
#include "core/viewtrees.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/settings.h"
#include "base/heap.h"
#include "core/filetree.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"

namespace {

// A view is root, year, month, day, file (or root, category, type, file): nothing lies deeper.
constexpr uint32_t kViewDepthLimit = 8;

void SortChildIds(ViewNode* n) {
  if (!n) return;
  uint32_t* ids = n->childIds;
  if (!ids) return;
  // Sorts only the ids that are both used and allocated, so a count above the capacity cannot run
  // past the array.
  const uint32_t used = n->childCount, capacity = n->childCapacity;
  const uint32_t count = used < capacity ? used : capacity;
  std::sort(ids, ids + count);
}

// A folder node stands for a folder record with the same id, held in the given slot.
uint32_t AddFolderNode(VolumeContext& view, uint32_t id, uint32_t parent, uint32_t slot) {
  ViewNode n{};
  n.id = id;
  n.parent = parent;
  n.slot = slot;
  n.recordId = id;
  return AddViewNode(view, n);
}

// Office documents are grouped by application rather than by format.
uint32_t TypeViewFolderOf(uint32_t typeId) {
  // Both ids of a pair map to one group folder. For example, 36 and 37 both land in
  // kTypeWordGroup, and any other type id is its own folder.
  switch (typeId) {
    case 36:
    case 37: return kTypeWordGroup;
    case 38:
    case 87: return kTypeExcelGroup;
    case 89:
    case 90: return kTypePptGroup;
    default: return typeId;
  }
}

void StoreTimeFolder(VolumeContext& ctx, uint32_t id, uint32_t parent, const CString& name) {
  // Time folders are written straight into the slot for their id. A slot already holding that id
  // is handed to FreeFileRecord before being zeroed, so rebuilding replaces the folder.
  FileRecord* slot = AllocFileRecordSlot(ctx, id);
  if (!slot) return;
  if (slot->id == id) FreeFileRecord(*slot);
  std::memset(static_cast<void*>(slot), 0, sizeof(FileRecord));
  slot->id = id;
  slot->parent = parent;
  slot->flags = kRecDirectory | kRecInUse;
  SetRecordName(*slot, name.GetString());
  // Raises idLimit so that id-bounded loops reach the new folder.
  if (id >= ctx.idLimit) ctx.idLimit = id + 1;
}

// Only search mode hides records, and there only those without kRecVisible.
bool Hidden(const VolumeList& list, const FileRecord* r) { return list.mode == kModeSearch && !(r->flags & kRecVisible); }

// Sums the files and bytes under a view node and stores them on the record behind it. It returns 0
// when stopped, for an invalid node, slot or record, or for a hidden record.
int ViewTotalsImpl(VolumeList& list, StopWord stop, VolumeContext& view, uint32_t nodeId, uint32_t& files,
                   uint64_t& bytes, uint32_t depth) {
  if (StopRequested(stop)) return 0;
  files = 0;
  bytes = 0;
  if (nodeId == 0 || nodeId >= view.idLimit) return 0;
  ViewNode* node = GetViewNode(view, nodeId);
  if (!node) return 0;
  const uint32_t slot = node->slot;
  if (slot >= list.slotCount) return 0;
  FileRecord* rec = GetFileRecord(list.slots[slot], node->recordId, 0);
  if (!rec || Hidden(list, rec)) return 0;
  if (!(rec->flags & kRecDirectory)) {
    files = 1;
    bytes = rec->size;
    return 1;
  }
  // The view has a fixed shape, so recursion stops at kViewDepthLimit. A deeper node keeps zero
  // totals instead of recursing further.
  if (depth < kViewDepthLimit) {
    for (uint32_t child : ChildIdList(node)) {
      if (child == kRootId) continue;
      uint32_t f = 0;
      uint64_t b = 0;
      if (ViewTotalsImpl(list, stop, view, child, f, b, depth + 1) == 1) {
        files += f;
        bytes += b;
      }
    }
  }
  // A folder counts the files below it, none when it is empty.
  rec->filesBelow = int32_t(files);
  rec->size = bytes;
  return 1;
}

// Walks a volume's own tree and frees every file that is not shown. Each folder keeps only the
// children that still hold a shown file, and it returns 1 only if something is left.
int SubtreeTotalsImpl(VolumeContext& v, FileRecord* r, uint32_t& files, uint64_t& bytes, uint32_t depth,
                      std::vector<uint8_t>& seen, bool showAll) {
  files = 0;
  bytes = 0;
  if (!r) return 0;
  if (!(r->flags & kRecDirectory)) {
    // Unless every file is shown, only photo and video types survive. The rest are freed here.
    if (showAll || IsPhotoOrVideoType(r->typeId)) {
      files = 1;
      bytes = r->size;
      return 1;
    }
    FreeFileRecord(*r);
    return 0;
  }
  r->filesBelow = 0;
  r->size = 0;
  std::vector<uint32_t> kept, dropped;
  for (uint32_t child : ChildIdList(r)) {
    if (child == kRootId) continue;
    // A child met a second time (a loop or a shared child) or beyond the depth bound is
    // dropped from this list without being freed.
    const bool fresh = child < seen.size() && !seen[child];
    if (!fresh || depth >= kMaxTreeDepth) {
      dropped.push_back(child);
      continue;
    }
    seen[child] = 1;
    uint32_t f = 0;
    uint64_t b = 0;
    if (SubtreeTotalsImpl(v, GetFileRecord(v, child, 0), f, b, depth + 1, seen, showAll) == 1) {
      kept.push_back(child);
      files += f;
      bytes += b;
    } else {
      dropped.push_back(child);
    }
  }
  r->filesBelow = int32_t(files);
  r->size = bytes;
  SetChildIds(*r, kept, dropped);
  // An emptied folder returns 0, so its parent moves it to the dropped list.
  return kept.empty() ? 0 : 1;
}

}  // namespace

// Years in range are their own node ids, and anything else gives 0.
uint32_t YearNodeId(uint32_t year) { return (year >= kFirstYear && year <= kLastYear) ? year : 0; }

uint32_t MonthNodeId(uint32_t year, uint32_t month) {
  if (!YearNodeId(year) || month < 1 || month > 12) return 0;
  // Ids are dense: consecutive months differ by 1, and the same month of consecutive years differs
  // by 12.
  return 12 * year + month - 21721;
}

uint32_t DayNodeId(uint32_t year, uint32_t month, uint32_t day) {
  if (!MonthNodeId(year, month) || day < 1 || day > 31) return 0;
  // Every month reserves 31 day ids whatever its real length, and BuildTimeTrees creates folders
  // for days 1 to 31 of every month.
  return 31 * (12 * year + month - 1) + (day - 1) - 733800;
}

uint32_t DayNodeIdOfPackedTime(uint32_t t) {
  if (t == 0) return 0;
  // The packed time holds the year offset from bit 26, the month in 4 bits from bit 22 and the day
  // in 5 bits from bit 17. A month or day field of 0 makes DayNodeId return 0.
  return DayNodeId((t >> 26) + kFirstYear, (t >> 22) & 15, (t >> 17) & 31);
}

// Categories become folders under the root, named after the category. Types become folders under
// their category, named after their main extension. Rows whose ids fall outside the ranges are
// skipped.
void AddFileTypeFolders(VolumeContext& ctx) {
  std::vector<FileCategoryRow> cats;
  CopyFileCategories(cats, 0);
  for (const FileCategoryRow& c : cats)
    if (c.id >= kFirstFileCategory && c.id <= kLastFileCategory) AddDirectoryRecord(ctx, kRootId, uint32_t(c.id), c.name, 1);
  FreeFileCategoryRows(cats);
  std::vector<FileTypeRow> types;
  CopyFileTypes(types, 0);
  for (const FileTypeRow& t : types)
    if (t.id >= kFirstFileType && t.category >= kFirstFileCategory && t.category <= kLastFileCategory)
      AddDirectoryRecord(ctx, uint32_t(t.category), uint32_t(t.id), t.mainExt, 1);
  FreeFileTypeRows(types);
}

// Creates a year folder under the root for each year in range, twelve month folders under each
// year and 31 day folders under each month, all with the ids of the functions above.
void BuildTimeTrees(VolumeContext& ctx) {
  // A language without unit words ("2026", not "2026 Year") leaves them empty: the number
  // then stands alone.
  const auto unit = [](const char16_t* key) {
    const CString text = GetLangStr(key);
    return text.IsEmpty() ? text : CString(u" ") + text;
  };
  const CString yearText = unit(u"Year");
  const CString monthText = unit(u"Month");
  const CString dayText = unit(u"Day");
  for (uint32_t y = kFirstYear; y <= kLastYear; ++y) {
    StoreTimeFolder(ctx, y, kRootId, FormatCString(u"%u", y) + yearText);
    for (uint32_t m = 1; m <= 12; ++m) {
      const uint32_t monthId = MonthNodeId(y, m);
      StoreTimeFolder(ctx, monthId, y, FormatCString(u"%02u", m) + monthText);
      for (uint32_t d = 1; d <= 31; ++d)
        StoreTimeFolder(ctx, DayNodeId(y, m, d), monthId, FormatCString(u"%02u", d) + dayText);
    }
  }
}

// Adds the type tree first, then two time trees, with t reset before each. Without classification,
// the time trees hold only the root and lost folder.
void BuildClassifiedTrees(VolumeList& list, StopWord stop) {
  VolumeContext t;
  ResetVolumeContext(t);
  CreateRootAndLostFolders(t);
  AddFileTypeFolders(t);
  AddScannedVolume(list, stop, t, 0);
  for (int k = 0; k < 2; ++k) {
    ResetVolumeContext(t);
    CreateRootAndLostFolders(t);
    if (ClassificationOn()) BuildTimeTrees(t);
    AppendVolumeSlot(list, stop, t, 0);
  }
}

// Ids above kTypeViewFirstFileId are file nodes rather than folders. An existing node needs
// nothing.
void EnsureTypeViewFolder(VolumeContext& view, uint32_t a) {
  if (a > kTypeViewFirstFileId || GetViewNode(view, a)) return;
  std::vector<FileTypeRow> types;
  CopyFileTypes(types, 0);
  uint32_t category = 0;
  for (const FileTypeRow& t : types)
    if (t.id != 0 && uint32_t(t.id) == a) category = uint32_t(t.category);
  FreeFileTypeRows(types);
  // A type with no category in range gets no folder, and PlaceVolumeInViews then leaves its files
  // out.
  if (category < uint32_t(kFirstFileCategory) || category > uint32_t(kLastFileCategory)) return;
  if (!GetViewNode(view, category)) {
    AddFolderNode(view, category, kRootId, 0);
    SortChildIds(GetViewNode(view, kRootId));
  }
  AddFolderNode(view, a, category, 0);
  SortChildIds(GetViewNode(view, category));
}

// Each layer is created only when missing, from the top down, so the year exists before the month
// and the month before the day. Each parent's children are re-sorted after an addition.
void EnsureTimeViewNodes(VolumeContext& view, uint32_t v, uint32_t a) {
  // Only real day ids: the month and year ranges lie below 2760.
  if (a < kFirstDayNodeId || a > kLastDayNodeId || GetViewNode(view, a)) return;
  // q is the month index counted from the first month, at 31 day ids per month.
  const uint32_t q = (a - kFirstDayNodeId) / 31;
  const uint32_t year = q / 12 + kFirstYear;
  const uint32_t monthId = q % 12 + 12 * (year - kFirstYear) + kFirstMonthNodeId;
  if (!GetViewNode(view, monthId)) {
    if (!GetViewNode(view, year)) {
      AddFolderNode(view, year, kRootId, v);
      SortChildIds(GetViewNode(view, kRootId));
    }
    AddFolderNode(view, monthId, year, v);
    SortChildIds(GetViewNode(view, year));
  }
  AddFolderNode(view, a, monthId, v);
  SortChildIds(GetViewNode(view, monthId));
}

// Adds one view node for each visible non-folder record of volume s, from the lost folder upward,
// and stops early on request. Progress is reported every kPlaceProgressStep ids.
void PlaceVolumeInViews(VolumeList& list, StopWord stop, const VolumeContext& v, uint32_t s) {
  const uint32_t limit = v.idLimit;
  if (limit < kRootId) return;
  VolumeContext& typeView = list.views[0];
  for (uint32_t i = kLostFolderId; i < limit && !StopRequested(stop); ++i) {
    if (i % kPlaceProgressStep == 0) ReportPlacementProgress(i, limit);
    const FileRecord* r = GetFileRecord(v, i, 0);
    if (!r || (r->flags & kRecDirectory) || Hidden(list, r)) continue;
    ViewNode file{};
    file.slot = s;
    file.recordId = i;
    const uint32_t type = r->typeId;
    if (type >= uint32_t(kFirstFileType) && type <= uint32_t(kFileTypeCount - 1)) {
      const uint32_t folder = TypeViewFolderOf(type);
      EnsureTypeViewFolder(typeView, folder);
      // A file whose folder could not be made would be unreachable: it is not placed.
      if (GetViewNode(typeView, folder)) {
        file.parent = folder;
        AddViewNode(typeView, file);
      }
    }
    // k = 0 places the file by creation time into view 1, and k = 1 by modification time into view
    // 2. A time of 0 places it in neither.
    const uint32_t times[2] = {r->ctime, r->mtime};
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t day = DayNodeIdOfPackedTime(times[k]);
      if (day == 0) continue;
      VolumeContext& timeView = list.views[k + 1];
      EnsureTimeViewNodes(timeView, k + 1, day);
      if (!GetViewNode(timeView, day)) continue;
      // The same node value is reused for each view, with only its parent changed.
      file.parent = day;
      AddViewNode(timeView, file);
    }
  }
}

int ComputeViewTotals(VolumeList& list, StopWord stop, uint32_t viewId, uint32_t nodeId, uint32_t& files,
                      uint64_t& bytes) {
  if (StopRequested(stop)) return 0;
  files = 0;
  bytes = 0;
  // Rejects ids that are not view ids or that map past the view array before indexing list.views.
  if (!IsViewId(viewId) || ViewIndexOf(viewId) >= kViewCount) return 0;
  return ViewTotalsImpl(list, stop, list.views[ViewIndexOf(viewId)], nodeId, files, bytes, 0);
}

int ComputeSubtreeTotals(VolumeContext& v, FileRecord* r, uint32_t& files, uint64_t& bytes) {
  // Marking the start record as seen makes a child that loops back to it get dropped.
  std::vector<uint8_t> seen(std::min(v.idLimit, kRecordIdEnd), 0);
  if (r && r->id < seen.size()) seen[r->id] = 1;
  return SubtreeTotalsImpl(v, r, files, bytes, 0, seen, IsSoftCfgOn(u"ShowAllFile"));
}
