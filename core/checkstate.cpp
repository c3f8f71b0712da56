/*
 * Keeps tick states consistent through volume trees and view trees, and totals files for copying.
 * State 0 means unchecked and 1 checked; Tally treats any other value as partly checked and
 * reports a mixed set as 2. Each public entry takes the list's read guard, builds a WalkGuard
 * bounded by the slot's or view's id limit, enters the start id and runs a recursive Impl.
 * Ancestor climbs use a ChainGuard instead and stop as soon as a parent's state is already right.
 * Size totals go through CopyableBytes, which limits an implausible size to what the file's
 * extents hold.
 */
#include "core/checkstate.h"

#include <algorithm>

#include "core/chainguard.h"
#include "core/dataextents.h"
#include "core/itemquery.h"
#include "core/recordtable.h"
#include "core/walkguard.h"

namespace {

struct Tally {
  uint32_t checked = 0;
  uint32_t unchecked = 0;
  uint32_t partly = 0;
  // Any state other than 0 or 1 (2, or the both-bits state 3) counts as partly.
  void Add(uint32_t state) {
    if (state == 1) ++checked;
    else if (state == 0) ++unchecked;
    else ++partly;
  }
  // For example, two checked and one unchecked child are mixed and give 2. No counted children at
  // all give 0.
  bool Mixed() const { return partly != 0 || (checked != 0 && unchecked != 0); }
  uint32_t State() const {
    if (Mixed()) return 2;
    return (checked != 0) ? 1 : 0;
  }
};

uint32_t SlotIdLimit(const VolumeList& list, uint32_t slot) {
  // An out-of-range slot yields a limit of 0 for the WalkGuard.
  return slot < list.slotCount ? list.slots[slot].idLimit : 0;
}

uint32_t ViewIdLimit(const VolumeList& list, uint32_t viewId) {
  return (IsViewId(viewId) && ViewIndexOf(viewId) < kViewCount) ? list.views[ViewIndexOf(viewId)].idLimit : 0;
}

// Post-order: children are computed first and the folder's state is then set from their tally,
// while a file just reports its stored state. A child that is the root id, is rejected by the
// guard, or has no record is left out of the tally. Returns 0 only when the item itself has no
// record.
int ComputeChecksImpl(VolumeList& list, uint32_t slot, uint32_t id, uint32_t& state, WalkGuard& guard, uint32_t depth) {
  FileRecord* r = GetItemRecord(list, slot, id);
  if (!r) return 0;
  if (HasChildren(*r)) {
    Tally tally;
    for (uint32_t c : ChildIdList(r)) {
      uint32_t s = 0;
      if (c != kRootId && guard.Enter(c, depth + 1) && ComputeChecksImpl(list, slot, c, s, guard, depth + 1)) tally.Add(s);
    }
    SetCheckState(*r, tally.State());
  }
  state = GetCheckState(*r);
  return 1;
}

// Like ComputeChecksImpl, but children come from the view node while the state is read from and
// written to the record the view item shows.
int ComputeViewChecksImpl(VolumeList& list, uint32_t viewId, uint32_t nodeId, uint32_t& state, WalkGuard& guard,
                          uint32_t depth) {
  const ViewNode* node = ResolveViewNode(list, viewId, nodeId, 0);
  FileRecord* r = GetItemRecord(list, viewId, nodeId);
  if (!node || !r) return 0;
  if (HasChildren(*node)) {
    Tally tally;
    for (uint32_t c : ChildIdList(node)) {
      uint32_t s = 0;
      if (c != kRootId && guard.Enter(c, depth + 1) && ComputeViewChecksImpl(list, viewId, c, s, guard, depth + 1))
        tally.Add(s);
    }
    SetCheckState(*r, tally.State());
  }
  state = GetCheckState(*r);
  return 1;
}

// Pre-order: each child is set before its own subtree. The start item itself is not touched; the
// caller sets it.
void SetSubtreeImpl(VolumeList& list, uint32_t slot, uint32_t id, uint32_t state, WalkGuard& guard, uint32_t depth) {
  const FileRecord* r = GetItemRecord(list, slot, id);
  if (!r) return;
  for (uint32_t c : ChildIdList(r)) {
    if (c == kRootId) continue;
    FileRecord* cr = GetItemRecord(list, slot, c);
    if (!cr || !guard.Enter(c, depth + 1)) continue;
    SetCheckState(*cr, state);
    SetSubtreeImpl(list, slot, c, state, guard, depth + 1);
  }
}

void SetViewSubtreeImpl(VolumeList& list, uint32_t viewId, uint32_t nodeId, uint32_t state, WalkGuard& guard,
                        uint32_t depth) {
  // Indexes list.views without a range check; SetViewSubtreeCheck resolves the node before
  // calling.
  const ViewNode* node = GetViewNode(list.views[ViewIndexOf(viewId)], nodeId);
  for (uint32_t c : ChildIdList(node)) {
    if (c == kRootId || !guard.Enter(c, depth + 1)) continue;
    // A child whose record no longer resolves ends the walk there.
    FileRecord* cr = GetItemRecord(list, viewId, c);
    if (!cr) continue;
    SetCheckState(*cr, state);
    SetViewSubtreeImpl(list, viewId, c, state, guard, depth + 1);
  }
}

// For example, a = UINT64_MAX - 1 and b = 5 give UINT64_MAX instead of wrapping to 3.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The bytes a copy of the file can write. A size its volume cannot hold (a damaged record, or
// 0xFFFFFFFF or 2^62 read from a broken entry) stands for nothing on the disk: the copy takes
// only what the file's extents cover, and the space the job needs is counted the same way.
uint64_t CopyableBytes(VolumeList& list, uint32_t slotOrView, uint32_t id, const FileRecord& r) {
  uint32_t slot = slotOrView;
  // A view item is mapped to the volume slot of the node it shows, because the size check needs
  // that volume's sector count.
  if (IsViewId(slotOrView)) {
    const ViewNode* node = ResolveViewNode(list, slotOrView, id, 0);
    if (!node) return 0;
    slot = node->slot;
  }
  const uint64_t size = r.size;  // the record is packed: read its fields by value
  // With no volume to check against, the recorded size is taken as is.
  if (slot >= list.slotCount) return size;
  const VolumeContext& ctx = list.slots[slot];
  // The volume limit is used only when the sector count is known and count times kSectorBytes
  // cannot overflow.
  const bool sized = ctx.sectorCount != 0 && ctx.sectorCount != kUnknownSectorCount &&
                     ctx.sectorCount <= UINT64_MAX / kSectorBytes;
  const bool damaged = (r.flags & kRecDamaged) || (sized && size > ctx.sectorCount * kSectorBytes);
  if (!damaged) return size;
  DataExtentList extents;
  // When the extents cannot be listed, the file counts as 0 bytes.
  if (!GetItemExtents(list, slotOrView, id, extents)) return 0;
  const uint64_t sectors = ExtentSectors(extents);
  const uint64_t held = sectors > UINT64_MAX / kSectorBytes ? UINT64_MAX : sectors * kSectorBytes;
  // Never more than the recorded size, even when the extents cover more.
  return std::min(size, held);
}

void SumCheckedImpl(VolumeList& list, uint32_t slot, uint32_t id, CheckedTotals& t, WalkGuard& guard, uint32_t depth) {
  const FileRecord* r = GetItemRecord(list, slot, id);
  // An unchecked item skips its whole subtree; a partly checked folder is still walked.
  if (!r || GetCheckState(*r) == 0) return;
  if (!(r->flags & kRecDirectory)) {
    // A file with both bits is not copied (IsItemSelectedForCopy): it is not counted either.
    if (GetCheckState(*r) == 3) return;
    ++t.files;
    t.bytes = SaturatingAdd(t.bytes, CopyableBytes(list, slot, id, *r));
    return;
  }
  std::vector<uint32_t> children;
  ListVolumeChildren(list, slot, id, children, 0);
  for (uint32_t c : children)
    if (guard.Enter(c, depth + 1)) SumCheckedImpl(list, slot, c, t, guard, depth + 1);
}

void SumVolumeImpl(VolumeList& list, uint32_t slot, uint32_t id, int32_t& count, uint64_t& bytes, WalkGuard& guard,
                   uint32_t depth) {
  const FileRecord* r = GetItemRecord(list, slot, id);
  if (!r) return;
  // Counts every file whatever its check state.
  if (!(r->flags & kRecDirectory)) {
    ++count;
    bytes = SaturatingAdd(bytes, CopyableBytes(list, slot, id, *r));
    return;
  }
  std::vector<uint32_t> children;
  if (!ListVolumeChildren(list, slot, id, children, 0)) return;
  for (uint32_t c : children)
    if (guard.Enter(c, depth + 1)) SumVolumeImpl(list, slot, c, count, bytes, guard, depth + 1);
}

void SumViewImpl(VolumeList& list, uint32_t viewId, uint32_t nodeId, int32_t& count, uint64_t& bytes, WalkGuard& guard,
                 uint32_t depth) {
  const ViewNode* node = ResolveViewNode(list, viewId, nodeId, 0);
  if (!node) return;
  // A node with children is always walked. Only a childless node whose record is not a directory
  // counts as a file.
  if (HasChildren(*node)) {
    std::vector<uint32_t> children;
    ListViewChildren(list, viewId, nodeId, children, 0);
    for (uint32_t c : children)
      if (guard.Enter(c, depth + 1)) SumViewImpl(list, viewId, c, count, bytes, guard, depth + 1);
    return;
  }
  // A folder node without children holds no file.
  const FileRecord* r = GetItemRecord(list, viewId, nodeId);
  if (r && !(r->flags & kRecDirectory)) {
    ++count;
    bytes = SaturatingAdd(bytes, CopyableBytes(list, viewId, nodeId, *r));
  }
}

}  // namespace

int ToggleItemCheck(VolumeList& list, HWND caller, uint32_t a, uint32_t id) {
  bool known = false;
  {
    VolumeListReadGuard guard(list);
    FileRecord* r = GetItemRecord(list, a, id);
    if (!r) return 0;
    // Only a set kRecChecked bit flips to 0, so a partly checked item becomes checked.
    const uint32_t state = (r->flags & kRecChecked) ? 0 : 1;
    SetCheckState(*r, state);
    if (IsViewId(a)) {
      SetViewSubtreeCheck(list, a, id, state);
      UpdateViewAncestorChecks(list, a, id);
      known = ViewIndexOf(a) < kViewCount;
    } else {
      SetSubtreeCheck(list, a, id, state);
      UpdateAncestorChecks(list, a, id);
      known = a < list.slotCount;
    }
  }
  // Listeners are told only when the slot or view index is in range.
  if (known) NotifyVolumeListeners(list, caller, WM_VIEW_CHECKCHANGED, WPARAM(a), LPARAM(id));
  return 1;
}

void CheckAllItems(VolumeList& list, int32_t mode) {
  VolumeListReadGuard guard(list);
  uint32_t state = 0;
  // Path and search modes recompute every volume slot from kFindFileSlot. View modes form the view
  // id by OR-ing the mode with kViewIdFlag, and any other mode does nothing. The resulting root
  // state is discarded.
  if (mode == kModeByPath || mode == kModeSearch) {
    for (uint32_t s = kFindFileSlot; s < list.slotCount; ++s) ComputeCheckStates(list, s, kRootId, state);
  } else if (mode >= kModeByType && mode <= kModeByModification) {
    ComputeViewCheckStates(list, kViewIdFlag | uint32_t(mode), kRootId, state);
  }
}

int ComputeCheckStates(VolumeList& list, uint32_t slot, uint32_t id, uint32_t& state) {
  VolumeListReadGuard lock(list);
  if (IsViewId(slot) || slot >= list.slotCount) return 0;
  WalkGuard guard(SlotIdLimit(list, slot));
  // The start id is entered first, so a child list that leads back to it is not followed.
  guard.Enter(id, 0);
  return ComputeChecksImpl(list, slot, id, state, guard, 0);
}

int ComputeViewCheckStates(VolumeList& list, uint32_t viewId, uint32_t nodeId, uint32_t& state) {
  VolumeListReadGuard lock(list);
  WalkGuard guard(ViewIdLimit(list, viewId));
  guard.Enter(nodeId, 0);
  return ComputeViewChecksImpl(list, viewId, nodeId, state, guard, 0);
}

void SetSubtreeCheck(VolumeList& list, uint32_t slot, uint32_t id, uint32_t state) {
  VolumeListReadGuard lock(list);
  if (IsViewId(slot) || slot >= list.slotCount) return;
  WalkGuard guard(SlotIdLimit(list, slot));
  guard.Enter(id, 0);
  SetSubtreeImpl(list, slot, id, state, guard, 0);
}

void SetViewSubtreeCheck(VolumeList& list, uint32_t viewId, uint32_t nodeId, uint32_t state) {
  VolumeListReadGuard lock(list);
  if (!ResolveViewNode(list, viewId, nodeId, 0)) return;
  WalkGuard guard(ViewIdLimit(list, viewId));
  guard.Enter(nodeId, 0);
  SetViewSubtreeImpl(list, viewId, nodeId, state, guard, 0);
}

// Climbs one parent per step and recomputes it from all its children. The climb stops when a
// record is missing, when the ChainGuard sees an id again, or when the parent already holds the
// new state, since the ancestors above are then already consistent.
void UpdateAncestorChecks(VolumeList& list, uint32_t slot, uint32_t id) {
  VolumeListReadGuard lock(list);
  ChainGuard chain;
  while (!IsViewId(slot) && slot < list.slotCount && chain.Visit(id)) {
    const FileRecord* r = GetItemRecord(list, slot, id);
    if (!r) return;
    const uint32_t parentId = r->parent;
    FileRecord* p = GetItemRecord(list, slot, parentId);
    if (!p) return;
    Tally tally;
    for (uint32_t c : ChildIdList(p)) {
      if (c == kRootId) continue;
      const FileRecord* cr = GetItemRecord(list, slot, c);
      if (!cr) continue;
      tally.Add(GetCheckState(*cr));
      // Once the set is mixed the result is 2 whatever the remaining children hold, so scanning
      // ends early.
      if (tally.Mixed()) break;
    }
    const uint32_t state = tally.State();
    if (GetCheckState(*p) == state) return;
    SetCheckState(*p, state);
    id = parentId;
  }
}

void UpdateViewAncestorChecks(VolumeList& list, uint32_t viewId, uint32_t nodeId) {
  VolumeListReadGuard lock(list);
  ChainGuard chain;
  while (chain.Visit(nodeId)) {
    const ViewNode* node = ResolveViewNode(list, viewId, nodeId, 0);
    if (!node) return;
    const uint32_t parentId = node->parent;
    const ViewNode* parent = ResolveViewNode(list, viewId, parentId, 0);
    if (!parent) return;
    Tally tally;
    for (uint32_t c : ChildIdList(parent)) {
      if (c == kRootId) continue;
      const FileRecord* cr = GetItemRecord(list, viewId, c);
      if (!cr) continue;
      tally.Add(GetCheckState(*cr));
      if (tally.Mixed()) break;
    }
    FileRecord* pr = GetItemRecord(list, viewId, parentId);
    const uint32_t state = tally.State();
    if (!pr || GetCheckState(*pr) == state) return;
    SetCheckState(*pr, state);
    // The root has no parent to update, so the climb ends there.
    if (parentId == kRootId) return;
    nodeId = parentId;
  }
}

void SumCheckedFiles(VolumeList& list, uint32_t slot, uint32_t id, CheckedTotals& totals) {
  VolumeListReadGuard lock(list);
  if (IsViewId(slot) || slot >= list.slotCount) return;
  WalkGuard guard(SlotIdLimit(list, slot));
  guard.Enter(id, 0);
  SumCheckedImpl(list, slot, id, totals, guard, 0);
}

// Scans every id of each slot flat instead of walking the tree. The slots are capped at
// kVolumeSlotMax.
CheckedTotals SumFilesCheckedForRecovery(VolumeList& list) {
  CheckedTotals totals;
  VolumeListReadGuard lock(list);
  const uint32_t slots = std::min(list.slotCount, kVolumeSlotMax);
  for (uint32_t s = kFindFileSlot; s < slots; ++s) {
    const uint32_t limit = list.slots[s].idLimit;
    for (uint32_t id = 0; id < limit; ++id) {
      // Hidden by a search: not found, as the copy's walk does not find it.
      const FileRecord* r = GetItemRecord(list, s, id);
      if (!r || (r->flags & kRecDirectory)) continue;
      const bool checked = (r->flags & kRecChecked) != 0, partly = (r->flags & kRecPartChecked) != 0;
      // Skips files with neither bit and with both bits; the both-bits case matches the state-3
      // exclusion in SumCheckedImpl.
      if (checked == partly) continue;
      ++totals.files;
      // The size the list shows: a damaged file the copy can only partly give still counts
      // whole here, so the count and the size describe the same files the user sees.
      totals.bytes = SaturatingAdd(totals.bytes, uint64_t{r->size});
    }
  }
  return totals;
}

// count and bytes are added to, not reset. SumViewItemFiles, by contrast, zeroes them when its
// node does not resolve.
void SumVolumeItemFiles(VolumeList& list, uint32_t slot, uint32_t id, int32_t& count, uint64_t& bytes) {
  VolumeListReadGuard lock(list);
  if (IsViewId(slot) || slot >= list.slotCount) return;
  WalkGuard guard(SlotIdLimit(list, slot));
  guard.Enter(id, 0);
  SumVolumeImpl(list, slot, id, count, bytes, guard, 0);
}

void SumViewItemFiles(VolumeList& list, uint32_t viewId, uint32_t nodeId, int32_t& count, uint64_t& bytes) {
  VolumeListReadGuard lock(list);
  if (!ResolveViewNode(list, viewId, nodeId, 0)) {
    count = 0;
    bytes = 0;
    return;
  }
  WalkGuard guard(ViewIdLimit(list, viewId));
  guard.Enter(nodeId, 0);
  SumViewImpl(list, viewId, nodeId, count, bytes, guard, 0);
}
