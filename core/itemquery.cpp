/*
 * Answers queries about the items of a VolumeList: volume items addressed by slot and record id,
 * and view items addressed by a view id and node id, whose node names a slot and record.
 * GetItemRecord is the single point where an address becomes a record, and it applies the
 * visibility rule, so a hidden record looks missing to every query built on it. Child lists,
 * subfolder tests and path walks all go through GetItemRecord and ResolveViewNode under the list's
 * read lock. Renaming takes the write lock instead, and renaming and open-folder requests notify
 * listeners only after the lock is released.
 */
#include "core/itemquery.h"

#include <algorithm>

#include "app/settings.h"
#include "base/pathutil.h"
#include "core/chainguard.h"
#include "core/filetypetable.h"
#include "core/recordtable.h"

namespace {

// A null record is never visible. Outside search mode every record counts; in search mode only a
// record carrying kRecVisible counts.
bool Visible(const VolumeList& list, const FileRecord* r) {
  return r && (list.mode != kModeSearch || (r->flags & kRecVisible));
}

// A view id is known when its index is below kViewCount, and a slot when it is below slotCount;
// only known addresses are copied or announced to listeners.
bool KnownAddress(const VolumeList& list, uint32_t a) {
  return IsViewId(a) ? ViewIndexOf(a) < kViewCount : a < list.slotCount;
}

// Type ids treated as pictures for preview: a fixed set of ids, plus every id that IsPhotoType
// accepts.
bool IsPictureType(uint32_t t) {
  return (t >= 44 && t <= 48) || t == 76 || t == 85 || t == 132 || t == 162 || IsPhotoType(int32_t(t));
}

}  // namespace

// The state goes into bits 1 and 2, where GetCheckState reads it, after kRecChecked and
// kRecPartChecked are cleared. Only state & 3 is kept, so 5 is stored as 1. The shared flags lock
// keeps concurrent read-modify-writes of flags from losing bits.
void SetCheckState(FileRecord& r, uint32_t state) {
  std::lock_guard<std::mutex> guard(RecordFlagsLock());
  r.flags = uint16_t((r.flags & ~(kRecChecked | kRecPartChecked)) | ((state & 3) << 1));
}


// The length comes from RecordNameLength, so the text stops where the name's stored length ends.
CString RecordNameText(const FileRecord* r) {
  if (!r || !r->name) return CString();
  return CString(r->name, int(RecordNameLength(r->name)));
}

// A view item resolves through its node's slot and recordId, and that slot is bounds-checked
// against slotCount too. The visibility test comes last, so a view node that shows a hidden record
// also yields null.
FileRecord* GetItemRecord(VolumeList& list, uint32_t a, uint32_t id) {
  VolumeListReadGuard guard(list);
  FileRecord* r = nullptr;
  if (IsViewId(a)) {
    if (ViewIndexOf(a) >= kViewCount) return nullptr;
    const ViewNode* node = GetViewNode(list.views[ViewIndexOf(a)], id);
    if (!node) return nullptr;
    const uint32_t slot = node->slot;
    if (slot >= list.slotCount) return nullptr;
    r = GetFileRecord(list.slots[slot], node->recordId, 0);
  } else {
    if (a >= list.slotCount) return nullptr;
    r = GetFileRecord(list.slots[a], id, 0);
  }
  return Visible(list, r) ? r : nullptr;
}

// Node id 0 is refused. The node must also have a visible record, so hiding a record hides every
// view node that shows it.
ViewNode* ResolveViewNode(VolumeList& list, uint32_t viewId, uint32_t nodeId, uint32_t withChildren) {
  VolumeListReadGuard guard(list);
  if (!IsViewId(viewId) || ViewIndexOf(viewId) >= kViewCount || nodeId == 0) return nullptr;
  ViewNode* node = GetViewNode(list.views[ViewIndexOf(viewId)], nodeId);
  if (!node || !GetItemRecord(list, viewId, nodeId)) return nullptr;
  if (withChildren && !HasChildren(*node)) return nullptr;
  return node;
}

// Copies the whole context by value; for an unknown address out is left as it was.
int CopySlotContext(VolumeList& list, uint32_t a, VolumeContext& out) {
  VolumeListReadGuard guard(list);
  if (!KnownAddress(list, a)) return 0;
  out = IsViewId(a) ? list.views[ViewIndexOf(a)] : list.slots[a];
  return 1;
}

// out is cleared before any check, so every 0 return leaves it empty. View ids are refused here,
// and a child id equal to kRootId is skipped.
int ListVolumeChildren(VolumeList& list, uint32_t slot, uint32_t id, std::vector<uint32_t>& out,
                       uint32_t withChildren) {
  VolumeListReadGuard guard(list);
  out.clear();
  if (IsViewId(slot) || slot >= list.slotCount) return 0;
  const FileRecord* r = GetItemRecord(list, slot, id);
  if (!r || !HasChildren(*r)) return 0;
  for (uint32_t c : ChildIdList(r)) {
    if (c == kRootId) continue;
    const FileRecord* cr = GetItemRecord(list, slot, c);
    if (cr && (!withChildren || HasChildren(*cr))) out.push_back(c);
  }
  return 1;
}

// Unlike ListVolumeChildren, out is cleared only after the node resolves with children, so a 0
// return leaves the caller's list unchanged.
int ListViewChildren(VolumeList& list, uint32_t viewId, uint32_t nodeId, std::vector<uint32_t>& out,
                     uint32_t withChildren) {
  VolumeListReadGuard guard(list);
  const ViewNode* node = ResolveViewNode(list, viewId, nodeId, 1);
  if (!node) return 0;
  out.clear();
  for (uint32_t c : ChildIdList(node))
    if (c != kRootId && ResolveViewNode(list, viewId, c, withChildren)) out.push_back(c);
  return 1;
}

// Returns 1 at the first child that resolves and has children itself; hidden or childless children
// do not count.
int HasSubfolders(VolumeList& list, uint32_t a, uint32_t id) {
  VolumeListReadGuard guard(list);
  if (IsViewId(a)) {
    const ViewNode* node = ResolveViewNode(list, a, id, 1);
    if (!node) return 0;
    for (uint32_t c : ChildIdList(node))
      if (c != kRootId && ResolveViewNode(list, a, c, 1)) return 1;
    return 0;
  }
  const FileRecord* r = GetItemRecord(list, a, id);
  if (!r) return 0;
  for (uint32_t c : ChildIdList(r)) {
    if (c == kRootId) continue;
    const FileRecord* cr = GetItemRecord(list, a, c);
    if (cr && HasChildren(*cr)) return 1;
  }
  return 0;
}

// Ids are appended from the item upward. For example, item 40 with parent 12, whose parent is 5,
// gives {40, 12, 5} and returns 1. ChainGuard::Visit refuses an id it has already seen, which ends
// a parent cycle. On a 0 return out may already hold part of the path.
int GetItemPathIds(VolumeList& list, uint32_t a, uint32_t id, std::vector<uint32_t>& out) {
  VolumeListReadGuard guard(list);
  ChainGuard chain;
  while (chain.Visit(id)) {
    uint32_t parent = 0;
    if (IsViewId(a)) {
      const ViewNode* node = ResolveViewNode(list, a, id, 0);
      if (!node) return 0;
      parent = node->parent;
    } else {
      const FileRecord* r = GetItemRecord(list, a, id);
      if (!r) return 0;
      parent = r->parent;
    }
    out.push_back(id);
    if (id == kRootId) return 1;
    id = parent;
  }
  return 0;  // a loop of parent ids that never reaches the root
}

// A slot counts when its root resolves and is checked or partly checked. The scan starts at
// kFindFileSlot, and out is appended to without being cleared.
int ListCheckedVolumeSlots(VolumeList& list, std::vector<uint32_t>& out) {
  VolumeListReadGuard guard(list);
  for (uint32_t s = kFindFileSlot; s < list.slotCount; ++s) {
    const FileRecord* root = GetItemRecord(list, s, kRootId);
    if (root && GetCheckState(*root) != 0) out.push_back(s);
  }
  return out.empty() ? 0 : 1;
}

// The root is read with GetFileRecord rather than GetItemRecord, so kRecVisible is tested in every
// mode, not only in search mode.
int ListVisibleVolumeSlots(VolumeList& list, std::vector<uint32_t>& out) {
  VolumeListReadGuard guard(list);
  for (uint32_t s = kFirstScannedSlot; s < list.slotCount; ++s) {
    const FileRecord* root = GetFileRecord(list.slots[s], kRootId, 0);
    if (root && (root->flags & kRecVisible)) out.push_back(s);
  }
  return out.empty() ? 0 : 1;
}

// Takes every top-level child, with or without children of its own, whose check state is not 0.
void ListRootItemsToRecover(VolumeList& list, uint32_t slot, std::vector<uint32_t>& out) {
  VolumeListReadGuard guard(list);
  out.clear();
  if (IsViewId(slot) || slot >= list.slotCount) return;
  std::vector<uint32_t> children;
  ListVolumeChildren(list, slot, kRootId, children, 0);
  for (uint32_t c : children) {
    const FileRecord* r = GetItemRecord(list, slot, c);
    if (r && GetCheckState(*r) != 0) out.push_back(c);
  }
}

// The lock covers only the lookup. Listeners are notified after it is released, and nullptr means
// no listener is left out.
int RequestOpenFolder(VolumeList& list, HWND /*caller*/, uint32_t a, uint32_t id) {
  bool known = false;
  {
    VolumeListReadGuard guard(list);
    const FileRecord* r = GetItemRecord(list, a, id);
    if (!r || !(r->flags & kRecDirectory)) return 0;
    known = KnownAddress(list, a);
  }
  if (known) NotifyVolumeListeners(list, nullptr, WM_VIEW_OPENFOLDER, WPARAM(a), LPARAM(id));
  return 1;
}

// In search mode, a volume slot below kVolumeSlotMax counts from searchShownBelow, and a folder
// missing from that map counts 0. Otherwise filesBelow is used, with a negative value clamped to
// 0.
uint32_t ShownFilesBelow(const VolumeList& list, uint32_t a, uint32_t id, const FileRecord& r) {
  if (list.mode == kModeSearch && !IsViewId(a) && a < kVolumeSlotMax) {
    const auto& shown = list.searchShownBelow[a];
    const auto it = shown.find(id);
    return it == shown.end() ? 0 : it->second.files;
  }
  return r.filesBelow < 0 ? 0 : uint32_t(r.filesBelow);
}

// Only folders take their size from the search map; a file always shows its own size.
uint64_t ShownSize(const VolumeList& list, uint32_t a, uint32_t id, const FileRecord& r) {
  if ((r.flags & kRecDirectory) && list.mode == kModeSearch && !IsViewId(a) && a < kVolumeSlotMax) {
    const auto& shown = list.searchShownBelow[a];
    const auto it = shown.find(id);
    return it == shown.end() ? 0 : it->second.bytes;
  }
  return r.size;
}

int GetItemLabel(VolumeList& list, uint32_t a, uint32_t id, CString& text, uint32_t& state) {
  VolumeListReadGuard guard(list);
  const FileRecord* r = GetItemRecord(list, a, id);
  if (!r) return 0;
  const CString name = RecordNameText(r);
  // A folder's label is its name followed by its file count in parentheses.
  if (r->flags & kRecDirectory)
    text = FormatCString(u"%s     (%s)", name, FileCountText(ShownFilesBelow(list, a, id, *r)));
  else
    text = name;
  state = GetCheckState(*r);
  return 1;
}

// Ids that fail to resolve are skipped, so texts and states can end up shorter than ids. Both
// vectors are appended to, and the result is always 1.
int GetItemLabelsAndChecks(VolumeList& list, uint32_t a, const std::vector<uint32_t>& ids,
                           std::vector<CString>& texts, std::vector<uint32_t>& states) {
  VolumeListReadGuard guard(list);
  for (uint32_t id : ids) {
    CString text;
    uint32_t state = 0;
    if (!GetItemLabel(list, a, id, text, state)) continue;
    texts.push_back(text);
    states.push_back(state);
  }
  return 1;
}

int RenameItem(VolumeList& list, uint32_t a, uint32_t id, const CString& name) {
  // The name becomes one component of a recovered file's path: a name that would have to be
  // repaired there (empty, ".", "..", or holding a path separator or NUL) is refused, and the
  // record keeps its old name.
  CString component = name;
  if (RepairNameComponent(component)) return 0;
  bool known = false;
  {
    // The old name is freed: no reader may hold it meanwhile.
    VolumeListWriteGuard guard(list);
    FileRecord* r = GetItemRecord(list, a, id);
    if (!r) return 0;
    // The name is stored exactly as given; component only served for the test above.
    SetRecordName(*r, name.GetString());
    known = KnownAddress(list, a);
  }
  if (known) NotifyVolumeListeners(list, nullptr, WM_VIEW_RENAMED, WPARAM(a), LPARAM(id));
  return 1;
}

// outId starts as the first id, so a list with no picture file returns that id. Directories are
// skipped even when their type id counts as a picture.
int FindFirstPreviewableItem(VolumeList& list, const std::vector<uint32_t>& ids, uint32_t a, uint32_t& outId) {
  if (ids.empty()) return 0;
  VolumeListReadGuard guard(list);
  outId = ids.front();
  for (uint32_t id : ids) {
    const FileRecord* r = GetItemRecord(list, a, id);
    if (r && !(r->flags & kRecDirectory) && IsPictureType(r->typeId)) {
      outId = id;
      break;
    }
  }
  return 1;
}
