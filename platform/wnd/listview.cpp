// The list view ("SysListView32"): its item store and selection, the messages that read and
// change items and columns, and the procedure that hands painting, layout and input to the
// other list view files.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/wnd/listview.h"

// ---- RangeSet ----

bool RangeSet::Contains(int i) const {
  // Ranges are kept sorted and disjoint as half-open [first, second) pairs, so upper_bound finds
  // the first range starting after i, and the range before it is the only one that can hold i.
  // Example: with {[2,5), [8,10)} and i = 4, upper_bound lands on [8,10), stepping back gives
  // [2,5), and 4 lies in it. For i = 1 the search stops at begin and the answer is false.
  auto it = std::upper_bound(r_.begin(), r_.end(), i, [](int v, const std::pair<int, int>& p) { return v < p.first; });
  if (it == r_.begin()) return false;
  --it;
  return i >= it->first && i < it->second;
}

// The lower_bound predicate skips only ranges ending before from, so a range ending exactly at
// from is merged too, and the loop also takes ranges that start at to. Example: {[2,5), [8,10)}
// with Add(4, 8) starts at [2,5), also takes [8,10) because 8 <= 8, and leaves the single range
// [2,10).
void RangeSet::Add(int from, int to) {
  if (from >= to) return;
  // Every range that overlaps or touches [from, to) merges into it.
  auto first = std::lower_bound(r_.begin(), r_.end(), from,
                                [](const std::pair<int, int>& p, int v) { return p.second < v; });
  auto last = first;
  while (last != r_.end() && last->first <= to) {
    from = std::min(from, last->first);
    to = std::max(to, last->second);
    ++last;
  }
  // erase returns the position where the merged ranges stood, which is where the joined range
  // belongs to keep the vector in order.
  first = r_.erase(first, last);
  r_.insert(first, {from, to});
}

// Builds a new vector instead of editing in place, because one range can turn into two. Example:
// [2,10) with Remove(4, 6) becomes [2,4) and [6,10), and a range lying wholly inside [from, to)
// disappears.
void RangeSet::Remove(int from, int to) {
  if (from >= to) return;
  std::vector<std::pair<int, int>> out;
  // At most one range splits, so the result needs at most one more entry than the set had.
  out.reserve(r_.size() + 1);
  for (const auto& p : r_) {
    if (p.second <= from || p.first >= to) {
      out.push_back(p);
      continue;
    }
    if (p.first < from) out.push_back({p.first, from});
    if (p.second > to) out.push_back({to, p.second});
  }
  r_.swap(out);
}

// Summed in 64 bits so that the total of the int-sized runs cannot overflow.
int64_t RangeSet::Count() const {
  int64_t n = 0;
  for (const auto& p : r_) n += p.second - p.first;
  return n;
}

// The ranges are in order, so the first range that ends past from holds the answer: the first
// member at or after from, or -1 when there is none. Example: with {[2,5)}, NextFrom(0) is 2,
// NextFrom(3) is 3 and NextFrom(5) is -1.
int RangeSet::NextFrom(int from) const {
  for (const auto& p : r_) {
    if (p.second > from) return std::max(p.first, from);
  }
  return -1;
}

// Makes room for a row inserted at `at`. Later runs move down by one, and a run that covered `at`
// is split around the new, unselected row. Example: [2,6) with InsertAt(4) first grows to [2,7),
// then splits into [2,4) and [5,7). A run ending exactly at `at`, such as [2,4), stays as it is.
void RangeSet::InsertAt(int at) {
  for (auto& p : r_) {
    if (p.first >= at) ++p.first, ++p.second;
    else if (p.second > at) ++p.second;  // the new row splits a selected run: it stays unselected
  }
  // A run that held `at` now has a gap there; split it.
  std::vector<std::pair<int, int>> out;
  for (const auto& p : r_) {
    // Only a run that grew in the first loop can start before `at` and end past at + 1, because it
    // already ended past `at` before it grew.
    if (p.first < at && p.second > at + 1) {
      out.push_back({p.first, at});
      out.push_back({at + 1, p.second});
    } else {
      out.push_back(p);
    }
  }
  r_.swap(out);
}

// Drops row `at` from the selection and closes the gap it leaves. Example: [2,6) with EraseAt(3)
// becomes [2,3) and [4,6), then [2,3) and [3,5) after the shift, and these join into [2,5).
void RangeSet::EraseAt(int at) {
  Remove(at, at + 1);
  for (auto& p : r_) {
    if (p.first > at) --p.first, --p.second;
  }
  // Runs that met at the removed row join.
  std::vector<std::pair<int, int>> out;
  for (const auto& p : r_) {
    // The runs are still in order after the shift, so comparing each one with the last run kept is
    // enough to merge them.
    if (!out.empty() && out.back().second >= p.first) out.back().second = std::max(out.back().second, p.second);
    else out.push_back(p);
  }
  r_.swap(out);
}

// ---- Items ----

std::shared_ptr<ListViewState> LvState(HWND h) { return EnsureWindowData<ListViewState>(h); }

bool LvOwnerData(HWND h) { return (StyleOf(h) & LVS_OWNERDATA) != 0; }
bool LvIsReport(HWND h) { return (StyleOf(h) & LVS_TYPEMASK) == LVS_REPORT; }

// A positive owner count is the row total. Otherwise the stored rows are counted, and an empty
// store yields the owner count.
int LvCount(const ListViewState& s) { return s.ownerCount > 0 || s.items.empty() ? s.ownerCount : int(s.items.size()); }

namespace {

// Rechecked after every notification, because the parent may add or delete rows while it answers.
bool ValidRow(const ListViewState& s, int i) { return i >= 0 && i < LvCount(s); }

// Asks the parent for what `di.item.mask` names of a row; the text lands in `buf`.
void AskDispInfo(HWND h, ListViewState& s, NMLVDISPINFOW& di) {
  // inNotify is true only while the parent handles LVN_GETDISPINFOW, and it is reset as soon as
  // the send returns.
  s.inNotify = true;
  SendNotify(h, LVN_GETDISPINFOW, &di.hdr);
  s.inNotify = false;
}

// The text the parent gave: in our buffer (never read past its end) or in its own.
CString TakeDispText(const NMLVDISPINFOW& di, const char16_t* buf, int maxChars) {
  // A null pointer or the callback marker counts as no text.
  const char16_t* t = di.item.pszText;
  if (!t || t == LPSTR_TEXTCALLBACKW) return CString();
  // Example: with maxChars 4 and "abcdef" in the buffer, the result is "abc", which leaves room
  // for the terminating zero that callers write after it.
  if (t == buf) {
    int n = 0;
    while (n < maxChars - 1 && buf[n]) ++n;
    return CString(buf, n);
  }
  // The parent pointed at a text of its own; it ends with a zero, and no more than the
  // caller's buffer is kept.
  int n = 0;
  while (n < maxChars - 1 && t[n]) ++n;
  return CString(t, n);
}

// lParam is read afresh from the store, so a record built after a notification carries the row's
// current value.
NMLISTVIEW ChangeRecord(const ListViewState& s, int i, UINT oldState, UINT newState) {
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.uChanged = LVIF_STATE;
  nm.uOldState = oldState;
  nm.uNewState = newState;
  nm.lParam = LvGetParam(s, i);
  return nm;
}

// Views other than report erase the background as well, while report view repaints without
// erasing.
void InvalidateAllRows(HWND h) { InvalidateRect(h, nullptr, !LvIsReport(h)); }

// Repaints the rows from `from` to the end of the page (rows moved or appeared there);
// nothing when they all lie below the page.
void InvalidateFrom(HWND h, ListViewState& s, int from) {
  // Outside report view, a change at any row up to the last one shown repaints the whole client.
  if (!LvIsReport(h)) {
    if (from < LvVisibleRows(h, s).second + 1) InvalidateRect(h, nullptr, TRUE);
    return;
  }
  RECT c = LvClient(h);
  // Example: with a 20-pixel header, topIndex 10, from 13 and 18-pixel rows, the repaint starts at
  // 20 + 3 × 18 = 74. A row above the top index clamps to 0, so everything below the header
  // repaints. The value is computed in 64 bits so that a far row cannot overflow before it is
  // compared with the client bottom.
  const int64_t top = s.headerHeight + int64_t(std::max(0, from - s.topIndex)) * std::max(1, LvRowHeight(h, s));
  if (top >= c.bottom) return;
  RECT r{c.left, std::max<LONG>(LONG(top), s.headerHeight), c.right, c.bottom};
  InvalidateRect(h, &r, TRUE);
}

}  // namespace

// Owner-data lists store no rows, so their lParam is 0, as it is for any index outside the store.
LPARAM LvGetParam(const ListViewState& s, int i) {
  if (s.ownerCount > 0 || i < 0 || size_t(i) >= s.items.size()) return 0;
  return s.items[size_t(i)].lParam;
}

// A stored text is returned as it is, cut to maxChars - 1 characters. Rows marked for callback,
// and every row of an owner-data list, are asked of the parent through LVN_GETDISPINFOW. An
// out-of-range row, a negative subitem or a non-positive maxChars gives an empty string.
CString LvGetText(HWND h, ListViewState& s, int i, int sub, int maxChars) {
  if (!ValidRow(s, i) || sub < 0 || maxChars <= 0) return CString();
  const bool owner = LvOwnerData(h);
  if (!owner) {
    const LvItem& it = s.items[size_t(i)];
    bool callback = false;
    CString text;
    if (sub == 0) {
      callback = it.textCallback;
      text = it.text;
    } else if (size_t(sub - 1) < it.sub.size()) {
      // A subitem past the row's stored entries has neither text nor callback, so it reads as
      // empty without asking the parent.
      callback = it.sub[size_t(sub - 1)].callback;
      text = it.sub[size_t(sub - 1)].text;
    }
    if (!callback) {
      if (text.GetLength() > maxChars - 1) text.Truncate(maxChars - 1);
      return text;
    }
  }
  // Requests of up to 264 characters use the stack buffer, and a larger request gets a heap buffer
  // of exactly maxChars.
  char16_t local[264];
  std::vector<char16_t> big;
  char16_t* buf = local;
  if (maxChars > 264) {
    big.assign(size_t(maxChars), 0);
    buf = big.data();
  }
  // A parent that writes nothing into the buffer leaves an empty string.
  buf[0] = 0;
  NMLVDISPINFOW di{};
  di.item.mask = LVIF_TEXT;
  di.item.iItem = i;
  di.item.iSubItem = sub;
  di.item.pszText = buf;
  di.item.cchTextMax = maxChars;
  di.item.lParam = LvGetParam(s, i);
  AskDispInfo(h, s, di);
  CString text = TakeDispText(di, buf, maxChars);
  // A parent that asks the list to keep what it gave turns the callback into a stored text.
  if (!owner && (di.item.mask & LVIF_DI_SETITEM) && ValidRow(s, i)) {
    // The row index is checked again before storing, since the parent may have removed rows while
    // it answered.
    LvItem& it = s.items[size_t(i)];
    if (sub == 0) it.text = text, it.textCallback = false;
    else if (size_t(sub - 1) < it.sub.size()) it.sub[size_t(sub - 1)] = LvSubText{text, false};
  }
  return text;
}

// A stored image is returned directly unless it is I_IMAGECALLBACK; otherwise the parent answers.
// iImage starts as I_IMAGENONE, so a parent that sets nothing yields no image.
int LvGetImage(HWND h, ListViewState& s, int i) {
  if (!ValidRow(s, i)) return I_IMAGENONE;
  const bool owner = LvOwnerData(h);
  if (!owner && s.items[size_t(i)].image != I_IMAGECALLBACK) return s.items[size_t(i)].image;
  NMLVDISPINFOW di{};
  di.item.mask = LVIF_IMAGE;
  di.item.iItem = i;
  di.item.iImage = I_IMAGENONE;
  di.item.lParam = LvGetParam(s, i);
  AskDispInfo(h, s, di);
  if (!owner && (di.item.mask & LVIF_DI_SETITEM) && ValidRow(s, i)) s.items[size_t(i)].image = di.item.iImage;
  return di.item.iImage;
}

// Selection and focus come from the list's own set and index for every kind of list. Other bits
// come from the stored row, or, for owner data, from the parent, and then only the bits named in
// the callback mask.
UINT LvGetState(HWND h, ListViewState& s, int i, UINT mask) {
  if (!ValidRow(s, i)) return 0;
  UINT st = 0;
  if (s.selected.Contains(i)) st |= LVIS_SELECTED;
  if (s.focused == i) st |= LVIS_FOCUSED;
  const UINT others = mask & ~(LVIS_SELECTED | LVIS_FOCUSED);
  if (others) {
    if (!LvOwnerData(h)) {
      st |= s.items[size_t(i)].state & others;
    } else if (s.callbackMask & others) {
      NMLVDISPINFOW di{};
      di.item.mask = LVIF_STATE;
      di.item.iItem = i;
      di.item.stateMask = s.callbackMask & others;
      AskDispInfo(h, s, di);
      st |= di.item.state & s.callbackMask & others;
    }
    // With check boxes a row without a state image shows the empty box.
    if ((others & LVIS_STATEIMAGEMASK) && (s.exStyle & LVS_EX_CHECKBOXES) && !(st & LVIS_STATEIMAGEMASK)) {
      // Example: a checkbox list asked for LVIS_STATEIMAGEMASK on a row with no state image
      // reports image 1 (0x1000), the empty box.
      st |= INDEXTOSTATEIMAGEMASK(1);
    }
  }
  // Bits computed beyond the requested mask are dropped here.
  return st & mask;
}

// The state image index sits in bits 12 to 15, so a state of 0x2000 gives 2.
int LvStateImage(HWND h, ListViewState& s, int i) {
  return int((LvGetState(h, s, i, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >> 12);
}

// Changes the bits named in mask to those in state for row i, or for every row when i is -1. It
// sends LVN_ITEMCHANGING (for stored rows only) and LVN_ITEMCHANGED for each row that really
// changes, and returns false for a bad row or a vetoed change.
bool LvSetState(HWND h, ListViewState& s, int i, UINT state, UINT mask) {
  if (i == -1) {
    const int n = LvCount(s);
    if (LvOwnerData(h)) {
      // The list keeps only selection and focus for owner data: one change for every row.
      const bool hadSel = !s.selected.Empty();
      if (mask & LVIS_SELECTED) {
        if (state & LVIS_SELECTED) s.selected.Add(0, n);
        else s.selected.Clear();
      }
      // For owner data across all rows, the focus can only be cleared here; asking to set it on
      // every row changes nothing.
      if ((mask & LVIS_FOCUSED) && !(state & LVIS_FOCUSED)) s.focused = -1;
      // One LVN_ITEMCHANGED with iItem -1 stands for all rows. It is skipped when no row was
      // selected before and none becomes selected.
      if ((mask & LVIS_SELECTED) && (hadSel || (state & LVIS_SELECTED))) {
        NMLISTVIEW nm{};
        nm.iItem = -1;
        nm.uChanged = LVIF_STATE;
        nm.uNewState = state & mask;
        nm.uOldState = (~state) & mask & LVIS_SELECTED;
        SendNotify(h, LVN_ITEMCHANGED, &nm.hdr);
      }
      InvalidateAllRows(h);
      return true;
    }
    // Clearing only the selection goes through LvDeselectAll, so rows that were not selected get
    // no notification.
    if ((mask & LVIS_SELECTED) && !(state & LVIS_SELECTED) && mask == LVIS_SELECTED) {
      LvDeselectAll(h, s, -1);  // only the selected rows change
      return true;
    }
    // LvCount is read on every pass, since each call's notifications may change the row count.
    for (int k = 0; k < LvCount(s); ++k) LvSetState(h, s, k, state, mask);
    return true;
  }
  if (!ValidRow(s, i)) return false;
  // A single-selection list unselects every other row before this one is selected. The recheck
  // afterwards guards against rows removed during those notifications.
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (StyleOf(h) & LVS_SINGLESEL)) {
    LvDeselectAll(h, s, i);
    if (!ValidRow(s, i)) return false;
  }
  const UINT known = LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT | LVIS_DROPHILITED | LVIS_OVERLAYMASK | LVIS_STATEIMAGEMASK;
  const UINT old = LvGetState(h, s, i, known);
  const UINT now = (old & ~mask) | (state & mask);
  // When the masked bits do not change, no notification is sent. Example: selecting a row that is
  // already selected returns true at once.
  if ((old & mask) == (now & mask)) return true;
  const bool owner = LvOwnerData(h);
  NMLISTVIEW nm = ChangeRecord(s, i, old, now);
  // A nonzero answer from the parent vetoes the change for stored rows; owner-data lists are never
  // asked.
  if (!owner && SendNotify(h, LVN_ITEMCHANGING, &nm.hdr)) return false;
  if (!ValidRow(s, i)) return false;
  // A row taking the focus takes it from the row that had it.
  if ((mask & LVIS_FOCUSED) && (now & LVIS_FOCUSED) && s.focused >= 0 && s.focused != i) {
    const int was = s.focused;
    LvSetState(h, s, was, 0, LVIS_FOCUSED);
    if (!ValidRow(s, i)) return false;
  }
  if (mask & LVIS_SELECTED) {
    if (now & LVIS_SELECTED) s.selected.Add(i, i + 1);
    else s.selected.Remove(i, i + 1);
  }
  if (mask & LVIS_FOCUSED) {
    if (now & LVIS_FOCUSED) s.focused = i;
    else if (s.focused == i) s.focused = -1;
  }
  // Bits other than selection and focus are kept in the row itself; owner-data rows keep none of
  // them.
  if (!owner) {
    const UINT kept = mask & ~(LVIS_SELECTED | LVIS_FOCUSED);
    UINT& st = s.items[size_t(i)].state;
    st = (st & ~kept) | (state & kept);
  }
  LvInvalidateItem(h, s, i);
  // The record is rebuilt after the change, so its lParam reflects the row as it is now.
  nm = ChangeRecord(s, i, old, now);
  SendNotify(h, LVN_ITEMCHANGED, &nm.hdr);
  return true;
}

// Unselects every row except `except` (pass -1 to spare none). It returns at once when nothing is
// selected, or when the only selected row is `except`.
void LvDeselectAll(HWND h, ListViewState& s, int except) {
  if (s.selected.Empty()) return;
  if (s.selected.Count() == 1 && s.selected.Contains(except)) return;
  // For owner data, one LVN_ITEMCHANGED with iItem -1 stands for every row that lost its
  // selection.
  if (LvOwnerData(h)) {
    const bool keep = s.selected.Contains(except);
    s.selected.Clear();
    if (keep) s.selected.Add(except, except + 1);
    NMLISTVIEW nm{};
    nm.iItem = -1;
    nm.uChanged = LVIF_STATE;
    nm.uOldState = LVIS_SELECTED;
    SendNotify(h, LVN_ITEMCHANGED, &nm.hdr);
    InvalidateAllRows(h);
    return;
  }
  const auto ranges = s.selected.Ranges();  // a copy: every change below edits the set
  for (const auto& p : ranges) {
    for (int k = p.first; k < p.second; ++k) {
      if (k != except) LvSetState(h, s, k, 0, LVIS_SELECTED);
    }
  }
}

// Selects the rows between from and to, taken in either order and clamped to the list. Without
// keepOthers, the rows outside the span lose their selection. Example: with 5 rows, from 8 and to
// 3 become rows 3 to 4. A single-selection list selects only the row at `to`.
void LvSelectRange(HWND h, ListViewState& s, int from, int to, bool keepOthers) {
  const int n = LvCount(s);
  if (n <= 0) return;
  int a = std::clamp(std::min(from, to), 0, n - 1), b = std::clamp(std::max(from, to), 0, n - 1);
  if (StyleOf(h) & LVS_SINGLESEL) a = b = std::clamp(to, 0, n - 1);
  // For owner data, at most one LVN_ITEMCHANGED is sent for the cleared selection, then one
  // LVN_ODSTATECHANGED naming the whole span as selected.
  if (LvOwnerData(h)) {
    RangeSet outside = s.selected;
    outside.Remove(a, b + 1);
    if (!keepOthers && !outside.Empty()) {
      s.selected.Clear();
      NMLISTVIEW nm{};
      nm.iItem = -1;
      nm.uChanged = LVIF_STATE;
      nm.uOldState = LVIS_SELECTED;
      SendNotify(h, LVN_ITEMCHANGED, &nm.hdr);
    }
    s.selected.Add(a, b + 1);
    NMLVODSTATECHANGE od{};
    od.iFrom = a;
    od.iTo = b;
    od.uNewState = LVIS_SELECTED;
    SendNotify(h, LVN_ODSTATECHANGED, &od.hdr);
    InvalidateAllRows(h);
    return;
  }
  // Rows outside the span are unselected one by one before the span is selected, each with its own
  // notifications.
  if (!keepOthers) {
    const auto ranges = s.selected.Ranges();
    for (const auto& p : ranges) {
      for (int k = p.first; k < p.second; ++k) {
        if (k < a || k > b) LvSetState(h, s, k, 0, LVIS_SELECTED);
      }
    }
  }
  // The count is checked on every pass, since notifications may remove rows.
  for (int k = a; k <= b && k < LvCount(s); ++k) LvSetState(h, s, k, LVIS_SELECTED, LVIS_SELECTED);
}

// LvSetState also takes the focus off the row that had it.
void LvSetFocus(HWND h, ListViewState& s, int i) { LvSetState(h, s, i, LVIS_FOCUSED, LVIS_FOCUSED); }

namespace {

// ---- Item messages ----

void ApplyItem(LvItem& it, const LVITEMW& in) {
  // LPSTR_TEXTCALLBACKW marks the text as one to ask of the parent and stores none; a null pointer
  // stores an empty text.
  if (in.mask & LVIF_TEXT) {
    it.textCallback = in.pszText == LPSTR_TEXTCALLBACKW;
    it.text = it.textCallback || !in.pszText ? CString() : CString(in.pszText);
  }
  if (in.mask & LVIF_IMAGE) it.image = in.iImage;
  if (in.mask & LVIF_PARAM) it.lParam = in.lParam;
  // A negative indent is stored as 0.
  if (in.mask & LVIF_INDENT) it.indent = std::max(0, in.iIndent);
}

// Owner-data lists, subitems and negative indices are refused with -1. An index past the end
// appends the row: with 3 rows, iItem 100 inserts at 3, and 3 is returned.
LRESULT InsertItem(HWND h, ListViewState& s, const LVITEMW* in) {
  if (!in || in->iSubItem != 0 || in->iItem < 0 || LvOwnerData(h)) return -1;
  const int at = std::min(in->iItem, int(s.items.size()));
  LvItem it;
  ApplyItem(it, *in);
  // Only the row's own bits go into the item. Selection and focus live in the list's set and
  // index, and they are applied after the shift below.
  if (in->mask & LVIF_STATE) it.state = in->state & in->stateMask & ~(LVIS_SELECTED | LVIS_FOCUSED);
  s.items.insert(s.items.begin() + at, std::move(it));
  // The selection, focus and mark move down first, so they keep pointing at the same rows before
  // the new row's own state is added.
  s.selected.InsertAt(at);
  if (s.focused >= at) ++s.focused;
  if (s.mark >= at) ++s.mark;
  if (in->mask & LVIF_STATE) {
    const UINT sel = in->state & in->stateMask & (LVIS_SELECTED | LVIS_FOCUSED);
    if (sel & LVIS_SELECTED) s.selected.Add(at, at + 1);
    if (sel & LVIS_FOCUSED) s.focused = at;
  }
  NMLISTVIEW nm{};
  nm.iItem = at;
  nm.lParam = s.items[size_t(at)].lParam;
  SendNotify(h, LVN_INSERTITEM, &nm.hdr);
  LvCountChanged(h, s);
  InvalidateFrom(h, s, at);
  return at;
}

// Owner data only lowers the count. The same selection, focus and mark adjustments then apply to
// both kinds of list.
BOOL DeleteItem(HWND h, ListViewState& s, int i) {
  if (!ValidRow(s, i)) return FALSE;
  if (LvOwnerData(h)) {
    // An owner-data list only loses one row of its count.
    s.ownerCount = std::max(0, s.ownerCount - 1);
  } else {
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.lParam = s.items[size_t(i)].lParam;
    SendNotify(h, LVN_DELETEITEM, &nm.hdr);
    // The parent may change the rows while it handles LVN_DELETEITEM, so the index is checked
    // again before erasing.
    if (size_t(i) >= s.items.size()) return FALSE;
    s.items.erase(s.items.begin() + i);
  }
  s.selected.EraseAt(i);
  if (s.focused == i) s.focused = -1;
  else if (s.focused > i) --s.focused;
  if (s.mark == i) s.mark = -1;
  else if (s.mark > i) --s.mark;
  // The hint range is reset to -1, since row numbers past i have moved.
  s.hintFrom = s.hintTo = -1;
  LvCountChanged(h, s);
  InvalidateFrom(h, s, i);
  return TRUE;
}

// A nonzero answer to LVN_DELETEALLITEMS means the parent wants no LVN_DELETEITEM for each row.
BOOL DeleteAllItems(HWND h, ListViewState& s) {
  NMLISTVIEW nm{};
  nm.iItem = -1;
  const bool quiet = SendNotify(h, LVN_DELETEALLITEMS, &nm.hdr) != 0;
  if (!LvOwnerData(h) && !quiet) {
    // Each row is announced before it goes; the parent may free what it attached.
    for (size_t k = 0; k < s.items.size(); ++k) {
      NMLISTVIEW one{};
      one.iItem = int(k);
      one.lParam = s.items[k].lParam;
      SendNotify(h, LVN_DELETEITEM, &one.hdr);
    }
  }
  // Every row-related field returns to its empty value, and the layout runs again before the full
  // repaint.
  s.items.clear();
  s.items.shrink_to_fit();
  s.ownerCount = 0;
  s.selected.Clear();
  s.focused = s.mark = -1;
  s.topIndex = 0;
  s.scrollY = 0;
  s.hintFrom = s.hintTo = -1;
  LvLayout(h, s);
  InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

// An ordinary list takes the count as a hint to reserve rows; the hint is capped, since a
// caller's count (up to 2^31 - 1) must not decide how much memory is taken before any row exists.
constexpr int kMaxReservedRows = 1000000;

// A negative count fails. For owner data, the count replaces the row total, and a focus or mark at
// or beyond it is dropped to -1.
BOOL SetItemCount(HWND h, ListViewState& s, int count, LPARAM flags) {
  if (count < 0) return FALSE;
  if (!LvOwnerData(h)) {
    try {
      s.items.reserve(size_t(std::min(count, kMaxReservedRows)));
    } catch (const std::bad_alloc&) {
      // Only a hint: the rows are still added one by one.
    }
    return TRUE;
  }
  const int old = LvCount(s);
  s.ownerCount = count;
  s.selected.Truncate(count);
  if (s.focused >= count) s.focused = -1;
  if (s.mark >= count) s.mark = -1;
  s.hintFrom = s.hintTo = -1;
  const int oldTop = s.topIndex;
  LvCountChanged(h, s);
  // Example: shrinking from 50 to 40 rows with the top index unchanged repaints from row 40 down.
  // If the top index moved, everything repaints.
  if (flags & LVSICF_NOINVALIDATEALL) {
    // Only rows that appeared or went on the page need painting.
    if (s.topIndex != oldTop) InvalidateAllRows(h);
    else InvalidateFrom(h, s, std::min(old, count));
  } else {
    InvalidateAllRows(h);
  }
  return TRUE;
}

// A subitem reports only its text. Image, lParam, state and indent are filled only for subitem 0.
LRESULT GetItem(HWND h, ListViewState& s, LVITEMW* it) {
  if (!it || !ValidRow(s, it->iItem) || it->iSubItem < 0) return FALSE;
  const int i = it->iItem;
  if (it->mask & LVIF_TEXT) {
    if (it->pszText && it->cchTextMax > 0) {
      // LvGetText returns at most cchTextMax - 1 characters, so the terminator written after them
      // stays inside the caller's buffer.
      CString t = LvGetText(h, s, i, it->iSubItem, it->cchTextMax);
      std::copy(t.GetString(), t.GetString() + t.GetLength(), it->pszText);
      it->pszText[t.GetLength()] = 0;
    }
  }
  if (it->iSubItem == 0) {
    if (it->mask & LVIF_IMAGE) it->iImage = LvGetImage(h, s, i);
    if (it->mask & LVIF_PARAM) it->lParam = LvGetParam(s, i);
    if (it->mask & LVIF_STATE) it->state = LvGetState(h, s, i, it->stateMask);
    if (it->mask & LVIF_INDENT) it->iIndent = LvOwnerData(h) ? 0 : s.items[size_t(i)].indent;
  }
  return TRUE;
}

// Owner-data lists accept only state changes; any other request returns FALSE.
LRESULT SetItem(HWND h, ListViewState& s, const LVITEMW* in) {
  if (!in || !ValidRow(s, in->iItem) || in->iSubItem < 0) return FALSE;
  const int i = in->iItem;
  if (LvOwnerData(h)) {
    if (in->mask & LVIF_STATE) return LvSetState(h, s, i, in->state, in->stateMask);
    return FALSE;
  }
  if (in->iSubItem > 0) {
    if (!(in->mask & LVIF_TEXT)) return FALSE;
    auto& sub = s.items[size_t(i)].sub;
    // Subitem k is stored at index k - 1, because subitem 0 is the row's own text. Example:
    // setting subitem 3 on a row with one stored subitem grows the vector to 3 entries and writes
    // entry 2.
    if (sub.size() < size_t(in->iSubItem)) sub.resize(size_t(in->iSubItem));
    LvSubText& t = sub[size_t(in->iSubItem - 1)];
    t.callback = in->pszText == LPSTR_TEXTCALLBACKW;
    t.text = t.callback || !in->pszText ? CString() : CString(in->pszText);
    LvInvalidateItem(h, s, i);
    return TRUE;
  }
  // State is taken out of the plain copy and set through LvSetState, so selection and focus
  // changes send their notifications.
  LVITEMW plain = *in;
  plain.mask &= ~LVIF_STATE;
  if (plain.mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_INDENT)) {
    ApplyItem(s.items[size_t(i)], plain);
    LvInvalidateItem(h, s, i);
  }
  if (in->mask & LVIF_STATE) return LvSetState(h, s, i, in->state, in->stateMask);
  return TRUE;
}

// The search starts at the row after start, so a start of -1 begins at row 0. With LVNI_FOCUSED,
// the answer is the focused row if it lies at or after that point, and it must also be selected
// when LVNI_SELECTED is given. With only LVNI_SELECTED, it is the next selected row; with neither
// flag, it is simply the next row. Example: with selection {[2,5)}, start 3 and LVNI_SELECTED, the
// answer is 4.
int NextItem(HWND h, ListViewState& s, int start, UINT flags) {
  const int n = LvCount(s);
  const int from = std::max(0, start + 1);
  if (from >= n) return -1;
  if (flags & LVNI_FOCUSED) {
    if (s.focused < from) return -1;
    if ((flags & LVNI_SELECTED) && !s.selected.Contains(s.focused)) return -1;
    return s.focused;
  }
  if (flags & LVNI_SELECTED) {
    const int k = s.selected.NextFrom(from);
    return k >= 0 && k < n ? k : -1;
  }
  (void)h;
  return from;
}

// ---- Columns ----

LRESULT InsertColumn(HWND h, ListViewState& s, int at, const LVCOLUMNW* c) {
  // A negative position fails, and a position past the end appends the column.
  if (!c || at < 0) return -1;
  at = std::min(at, int(s.columns.size()));
  LvColumn col;
  if (c->mask & LVCF_FMT) col.fmt = c->fmt;
  if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
  // Without LVCF_SUBITEM, the column shows the subitem equal to its position.
  col.subItem = (c->mask & LVCF_SUBITEM) ? c->iSubItem : at;
  if (at == 0) col.fmt &= ~LVCFMT_JUSTIFYMASK;  // the first column is always left-aligned
  s.columns.insert(s.columns.begin() + at, col);
  HDITEMW hd{};
  hd.mask = HDI_WIDTH | HDI_FORMAT;
  hd.cxy = col.width;
  // The header mirrors the column's width and alignment, and the column text is passed only to the
  // header.
  hd.fmt = HDF_STRING | (col.fmt & LVCFMT_JUSTIFYMASK);
  if ((c->mask & LVCF_TEXT) && c->pszText) {
    hd.mask |= HDI_TEXT;
    hd.pszText = c->pszText;
  }
  if (s.header) SendMessageW(s.header, HDM_INSERTITEMW, WPARAM(at), reinterpret_cast<LPARAM>(&hd));
  LvSyncColumns(h, s);
  LvLayout(h, s);
  InvalidateRect(h, nullptr, TRUE);
  return at;
}

BOOL DeleteColumn(HWND h, ListViewState& s, int i) {
  if (i < 0 || size_t(i) >= s.columns.size()) return FALSE;
  s.columns.erase(s.columns.begin() + i);
  if (s.header) SendMessageW(s.header, HDM_DELETEITEM, WPARAM(i), 0);
  LvSyncColumns(h, s);
  LvLayout(h, s);
  InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

// The text is read back from the header. The caller's buffer is emptied first, so it holds an
// empty string when there is no header.
BOOL GetColumn(ListViewState& s, int i, LVCOLUMNW* c) {
  if (!c || i < 0 || size_t(i) >= s.columns.size()) return FALSE;
  const LvColumn& col = s.columns[size_t(i)];
  if (c->mask & LVCF_FMT) c->fmt = col.fmt;
  if (c->mask & LVCF_WIDTH) c->cx = col.width;
  if (c->mask & LVCF_SUBITEM) c->iSubItem = col.subItem;
  if ((c->mask & LVCF_TEXT) && c->pszText && c->cchTextMax > 0) {
    HDITEMW hd{};
    hd.mask = HDI_TEXT;
    hd.pszText = c->pszText;
    hd.cchTextMax = c->cchTextMax;
    c->pszText[0] = 0;
    if (s.header) SendMessageW(s.header, HDM_GETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&hd));
  }
  return TRUE;
}

// A negative width is stored as 0, in the column and in the header alike.
BOOL SetColumnWidthRaw(HWND h, ListViewState& s, int i, int cx) {
  if (i < 0 || size_t(i) >= s.columns.size()) return FALSE;
  HDITEMW hd{};
  hd.mask = HDI_WIDTH;
  hd.cxy = std::max(0, cx);
  s.columns[size_t(i)].width = hd.cxy;
  if (s.header) SendMessageW(s.header, HDM_SETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&hd));
  LvSyncColumns(h, s);
  LvLayout(h, s);
  InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

// hd.mask collects only the fields the caller changed, and the header is told only when one
// exists.
BOOL SetColumn(HWND h, ListViewState& s, int i, const LVCOLUMNW* c) {
  if (!c || i < 0 || size_t(i) >= s.columns.size()) return FALSE;
  LvColumn& col = s.columns[size_t(i)];
  HDITEMW hd{};
  if (c->mask & LVCF_FMT) {
    // Column 0 loses any alignment bits here, as it does when inserted.
    col.fmt = i == 0 ? (c->fmt & ~LVCFMT_JUSTIFYMASK) : c->fmt;
    hd.mask |= HDI_FORMAT;
    hd.fmt = HDF_STRING | (col.fmt & LVCFMT_JUSTIFYMASK);
  }
  if (c->mask & LVCF_SUBITEM) col.subItem = c->iSubItem;
  if ((c->mask & LVCF_TEXT) && c->pszText) {
    hd.mask |= HDI_TEXT;
    hd.pszText = c->pszText;
  }
  if (c->mask & LVCF_WIDTH) {
    hd.mask |= HDI_WIDTH;
    hd.cxy = std::max(0, c->cx);
    col.width = hd.cxy;
  }
  if (hd.mask && s.header) SendMessageW(s.header, HDM_SETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&hd));
  LvSyncColumns(h, s);
  LvLayout(h, s);
  InvalidateRect(h, nullptr, TRUE);
  return TRUE;
}

// Measures in a memory context with the list's font selected. The previous object is put back
// before the context is deleted.
int TextWidth(ListViewState& s, const CString& t) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, ControlFontOr(s.font));
  SIZE sz{};
  GetTextExtentPoint32W(dc, t.GetString(), t.GetLength(), &sz);
  SelectObject(dc, old);
  DeleteDC(dc);
  return sz.cx;
}

// LVSCW_AUTOSIZE: the widest cell of the column (of the rows shown, for owner data);
// LVSCW_AUTOSIZE_USEHEADER also the header's text, and the last column fills the client.
BOOL AutoSizeColumn(HWND h, ListViewState& s, int i, int how) {
  // Example: a widest cell of 80 pixels gives 92. In the first column, a label that starts 30
  // pixels right of the column's left edge (with no horizontal scroll) adds 30, giving 122.
  if (i < 0 || size_t(i) >= s.columns.size()) return FALSE;
  const int sub = s.columns[size_t(i)].subItem;
  int widest = 0;
  int from = 0, to = LvCount(s);
  // Owner-data lists measure only the rows on the page, and each of those texts is asked of the
  // parent.
  if (LvOwnerData(h)) std::tie(from, to) = LvVisibleRows(h, s);
  for (int k = from; k < to; ++k) widest = std::max(widest, TextWidth(s, LvGetText(h, s, k, sub)));
  int cx = widest + 12;
  if (sub == 0) {
    RECT label{};
    if (LvCount(s) > 0 && LvSubItemRect(h, s, 0, 0, LVIR_LABEL, &label)) cx += label.left - LvColumnLeft(s, i) + s.scrollX;
  }
  if (how == LVSCW_AUTOSIZE_USEHEADER) {
    char16_t buf[260] = {};
    HDITEMW hd{};
    hd.mask = HDI_TEXT;
    hd.pszText = buf;
    hd.cchTextMax = 260;
    if (s.header) SendMessageW(s.header, HDM_GETITEMW, WPARAM(i), reinterpret_cast<LPARAM>(&hd));
    cx = std::max(cx, TextWidth(s, CString(buf)) + 12);
    // Only the last column stretches to the client's right edge, allowing for the horizontal
    // scroll.
    if (size_t(i) + 1 == s.columns.size()) {
      const RECT c = LvClient(h);
      cx = std::max<int>(cx, c.right - LvColumnLeft(s, i) - s.scrollX);
    }
  }
  return SetColumnWidthRaw(h, s, i, cx);
}

// ---- Notifications from the header ----

LRESULT FromHeader(HWND h, ListViewState& s, NMHDR* nm) {
  // A changed header item makes the list take up the header's columns again and lay itself out
  // anew.
  const UINT code = nm->code;
  if (code == HDN_ITEMCHANGEDW || code == HDN_ITEMCHANGEDA) {
    LvSyncColumns(h, s);
    LvLayout(h, s);
    InvalidateRect(h, nullptr, FALSE);
  }
  if (code == HDN_ITEMCLICKW || code == HDN_ITEMCLICKA) {
    const auto* hn = reinterpret_cast<const NMHEADERW*>(nm);
    NMLISTVIEW lv{};
    lv.iItem = -1;
    // The clicked header item's index goes out as iSubItem, with iItem set to -1.
    lv.iSubItem = hn->iItem;
    SendNotify(h, LVN_COLUMNCLICK, &lv.hdr);
  }
  // The list's parent hears its header too, and may answer for it.
  HWND parent = GetParent(h);
  return parent ? SendMessageW(parent, WM_NOTIFY, nm->idFrom, reinterpret_cast<LPARAM>(nm)) : 0;
}

// The header is created with no size and no WS_VISIBLE; WM_CREATE runs LvLayout right after.
// Without LVS_NOSORTHEADER, its items act as buttons.
void CreateHeader(HWND h, ListViewState& s) {
  const DWORD style = StyleOf(h);
  const DWORD hs = WS_CHILD | HDS_HORZ | HDS_FULLDRAG | ((style & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS);
  s.header = CreateWindowExW(0, WC_HEADER, u"", hs, 0, 0, 0, 0, h, nullptr, nullptr, nullptr);
}

// A list that takes the keys with no focused row would show no focus at all, and its first
// arrow would only then pick a row: the focus goes to a selected row in view, else to the
// first row in view. The selection stays as it was. (A click that gave the focus chooses its
// own row.)
void FocusRowInView(HWND h, ListViewState& s) {
  // Example: with rows 10 to 19 in view, a selection of {15} gives 15. A selection of {25} lies
  // past the page, so row 10 takes the focus.
  const auto [first, end] = LvVisibleRows(h, s);
  if (first >= end) return;
  const int selected = s.selected.NextFrom(first);
  LvSetFocus(h, s, selected >= first && selected < end ? selected : first);
}

// Rows came or went while the list has the keys (a folder opened in it, its focused row
// deleted): a row in view takes the focus again, so that it never goes out of sight.
LRESULT KeepFocusShown(HWND h, ListViewState& s, LRESULT r) {
  // r passes through untouched, so the message's own result still reaches the caller. A focus that
  // came from a click is left to the click.
  if (!s.focusByClick && IsWindow(h) && GetFocus() == h && s.focused < 0 && LvCount(s) > 0) FocusRowInView(h, s);
  return r;
}

}  // namespace

// The shared_ptr copy keeps the state alive until this message returns, even if the window's data
// is replaced or dropped meanwhile.
LRESULT ListViewProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  const std::shared_ptr<ListViewState> st = LvState(h);
  ListViewState& s = *st;
  LRESULT r = 0;
  // LvInput sees every message first, and when it takes one, its result goes back unchanged.
  if (LvInput(h, s, msg, w, l, &r)) return r;
  // Every list view message, from LVM_FIRST to LVM_FIRST + 0xFF, first brings the layout up to
  // date.
  if (msg >= LVM_FIRST && msg < LVM_FIRST + 0x100) LvEnsureLayout(h, s);
  switch (msg) {
    case WM_CREATE:
      CreateHeader(h, s);
      LvLayout(h, s);
      return 0;
    case WM_SIZE:
      LvLayout(h, s);
      return 0;
    case WM_WINDOWPOSCHANGED:
      // An owner-drawn report asks its owner for the row height again whenever it is placed,
      // also when nothing moved: owners send this to make it measure anew.
      LvRemeasure(h, s);
      return DefWindowProcW(h, msg, w, l);
    // The cached row and line heights are cleared so the next layout measures with the new font; a
    // nonzero low word of lParam asks for a redraw.
    case WM_SETFONT:
      s.font = reinterpret_cast<HFONT>(w);
      if (s.header) SendMessageW(s.header, WM_SETFONT, w, l);
      s.rowHeight = 0;
      s.lineHeight = 0;
      LvLayout(h, s);
      if (LOWORD(uintptr_t(l))) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s.font);
    case WM_ERASEBKGND: {
      const COLORREF bk = s.bkColor == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s.bkColor;
      // CLR_NONE leaves the background unerased and reports 0.
      if (bk == CLR_NONE) return 0;
      RECT c = LvClient(h);
      FillSolidRectDc(reinterpret_cast<HDC>(w), &c, bk);
      return 1;
    }
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      if (w) {
        // Painting into a context the caller hands in (a memory picture): every row shown.
        LvPaint(h, s, reinterpret_cast<HDC>(w), LvClient(h), false);
        return 0;
      }
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (dc) LvPaint(h, s, dc, ps.rcPaint, true);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      InvalidateRect(h, nullptr, FALSE);
      NMHDR nm{};
      SendNotify(h, msg == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS, &nm);
      // Taking the keys with no focused row puts the focus on a row in view, unless a click gave
      // the focus.
      if (msg == WM_SETFOCUS && !s.focusByClick && IsWindow(h) && GetFocus() == h && s.focused < 0) {
        FocusRowInView(h, s);
      }
      return 0;
    }
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(l);
      // Only the list's own header is handled here; other notifications go to DefWindowProcW.
      if (nm && s.header && nm->hwndFrom == s.header) return FromHeader(h, s, nm);
      return DefWindowProcW(h, msg, w, l);
    }

    case LVM_GETITEMCOUNT: return LvCount(s);
    case LVM_SETITEMCOUNT: return KeepFocusShown(h, s, SetItemCount(h, s, int(w), l));
    case LVM_INSERTITEMW: return KeepFocusShown(h, s, InsertItem(h, s, reinterpret_cast<const LVITEMW*>(l)));
    case LVM_DELETEITEM: return KeepFocusShown(h, s, DeleteItem(h, s, int(w)));
    case LVM_DELETEALLITEMS: return DeleteAllItems(h, s);
    case LVM_GETITEMW: return GetItem(h, s, reinterpret_cast<LVITEMW*>(l));
    case LVM_SETITEMW: return SetItem(h, s, reinterpret_cast<const LVITEMW*>(l));
    case LVM_GETITEMTEXTW: {
      auto* it = reinterpret_cast<LVITEMW*>(l);
      // Returns the number of characters copied. A missing buffer or a non-positive size returns 0
      // and leaves the buffer untouched.
      if (!it || !it->pszText || it->cchTextMax <= 0) return 0;
      it->pszText[0] = 0;
      CString t = LvGetText(h, s, int(w), it->iSubItem, it->cchTextMax);
      std::copy(t.GetString(), t.GetString() + t.GetLength(), it->pszText);
      it->pszText[t.GetLength()] = 0;
      return t.GetLength();
    }
    case LVM_SETITEMTEXTW: {
      auto* it = reinterpret_cast<const LVITEMW*>(l);
      if (!it) return FALSE;
      // Only the text of the given item or subitem changes, whatever mask the caller set, and the
      // row index comes from wParam.
      LVITEMW set = *it;
      set.mask = LVIF_TEXT;
      set.iItem = int(w);
      return SetItem(h, s, &set);
    }
    case LVM_GETITEMSTATE: return LvGetState(h, s, int(w), UINT(l));
    case LVM_SETITEMSTATE: {
      auto* it = reinterpret_cast<const LVITEMW*>(l);
      return it && LvSetState(h, s, int(w), it->state, it->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETNEXTITEM: return NextItem(h, s, int(w), UINT(l));
    // Clamped because the 64-bit count can exceed what an int result holds.
    case LVM_GETSELECTEDCOUNT: return LRESULT(std::min<int64_t>(s.selected.Count(), INT32_MAX));
    case LVM_GETSELECTIONMARK: return s.mark;
    case LVM_SETSELECTIONMARK: {
      const int old = s.mark;
      // An invalid row clears the mark to -1, and the previous mark is returned.
      s.mark = ValidRow(s, int(l)) ? int(l) : -1;
      return old;
    }
    case LVM_GETCALLBACKMASK: return s.callbackMask;
    case LVM_SETCALLBACKMASK: s.callbackMask = UINT(w); return TRUE;
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return s.exStyle;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD old = s.exStyle;
      // A wParam of 0 means every bit. Example: old 0x1, wParam 0x4 and lParam 0x4 give 0x5. Any
      // change clears the cached row height and lays the list out again.
      const DWORD mask = w ? DWORD(w) : 0xFFFFFFFF;
      s.exStyle = (old & ~mask) | (DWORD(l) & mask);
      if (old != s.exStyle) {
        s.rowHeight = 0;
        LvLayout(h, s);
        InvalidateRect(h, nullptr, TRUE);
      }
      return old;
    }
    case LVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(w == LVSIL_NORMAL ? s.normalImages : w == LVSIL_SMALL ? s.smallImages
                                                           : w == LVSIL_STATE ? s.stateImages
                                                                              : nullptr);
    case LVM_SETIMAGELIST: {
      HIMAGELIST* slot = w == LVSIL_NORMAL ? &s.normalImages : w == LVSIL_SMALL ? &s.smallImages
                                           : w == LVSIL_STATE ? &s.stateImages
                                                              : nullptr;
      if (!slot) return 0;
      HIMAGELIST old = *slot;
      *slot = reinterpret_cast<HIMAGELIST>(l);
      // A new image list can change the row height, so the cached height is cleared.
      s.rowHeight = 0;
      LvLayout(h, s);
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETBKCOLOR: return s.bkColor == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : s.bkColor;
    case LVM_SETBKCOLOR: s.bkColor = COLORREF(l); InvalidateRect(h, nullptr, TRUE); return TRUE;
    case LVM_GETTEXTCOLOR: return s.textColor == CLR_DEFAULT ? GetSysColor(COLOR_WINDOWTEXT) : s.textColor;
    case LVM_SETTEXTCOLOR: s.textColor = COLORREF(l); InvalidateRect(h, nullptr, FALSE); return TRUE;
    case LVM_GETTEXTBKCOLOR: return s.textBkColor;
    case LVM_SETTEXTBKCOLOR: s.textBkColor = COLORREF(l); InvalidateRect(h, nullptr, FALSE); return TRUE;

    case LVM_INSERTCOLUMNW: return InsertColumn(h, s, int(w), reinterpret_cast<const LVCOLUMNW*>(l));
    case LVM_DELETECOLUMN: return DeleteColumn(h, s, int(w));
    case LVM_GETCOLUMNW: return GetColumn(s, int(w), reinterpret_cast<LVCOLUMNW*>(l));
    case LVM_SETCOLUMNW: return SetColumn(h, s, int(w), reinterpret_cast<const LVCOLUMNW*>(l));
    case LVM_GETCOLUMNWIDTH:
      // Outside report view, the width reported is that of the icon spacing.
      if (!LvIsReport(h)) return LvIconSpacing(s).cx;
      return int(w) >= 0 && size_t(w) < s.columns.size() ? s.columns[size_t(w)].width : 0;
    case LVM_SETCOLUMNWIDTH: {
      // The low word is sign-extended, so LVSCW_AUTOSIZE (-1) and LVSCW_AUTOSIZE_USEHEADER (-2)
      // arrive as negative values and go to autosizing.
      const int cx = int(int16_t(LOWORD(uintptr_t(l))));
      if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) return AutoSizeColumn(h, s, int(w), cx);
      return SetColumnWidthRaw(h, s, int(w), cx);
    }
    case LVM_GETHEADER: return reinterpret_cast<LRESULT>(s.header);
    case LVM_GETSTRINGWIDTHW: {
      auto* t = reinterpret_cast<const char16_t*>(l);
      return t ? TextWidth(s, CString(t)) : 0;
    }

    case LVM_GETITEMRECT: {
      auto* rc = reinterpret_cast<RECT*>(l);
      if (!rc) return FALSE;
      // The caller passes the kind of rectangle in rc->left.
      return LvItemRect(h, s, int(w), rc->left, rc) ? TRUE : FALSE;
    }
    case LVM_GETSUBITEMRECT: {
      auto* rc = reinterpret_cast<RECT*>(l);
      if (!rc) return FALSE;
      // The caller passes the subitem in rc->top and the kind of rectangle in rc->left.
      return LvSubItemRect(h, s, int(w), rc->top, rc->left, rc) ? TRUE : FALSE;
    }
    case LVM_HITTEST: return LvHitTest(h, s, reinterpret_cast<LVHITTESTINFO*>(l), false);
    case LVM_SUBITEMHITTEST: return LvHitTest(h, s, reinterpret_cast<LVHITTESTINFO*>(l), true);
    case LVM_GETITEMPOSITION: {
      auto* p = reinterpret_cast<POINT*>(l);
      RECT rc{};
      if (!p || !LvItemRect(h, s, int(w), LVIR_BOUNDS, &rc)) return FALSE;
      *p = POINT{rc.left, rc.top};
      return TRUE;
    }
    case LVM_ENSUREVISIBLE:
      if (!ValidRow(s, int(w))) return FALSE;
      LvEnsureVisible(h, s, int(w));
      return TRUE;
    case LVM_SCROLL: {
      const int dx = int(w), dy = int(l);
      if (LvIsReport(h)) {
        const int rh = std::max(1, LvRowHeight(h, s));
        // Report view scrolls vertically by whole rows: dy 40 with 18-pixel rows moves 2 rows,
        // since the division truncates toward zero. dx is applied in pixels.
        LvScrollToRow(h, s, int64_t(s.topIndex) + dy / rh);
        LvScrollToX(h, s, s.scrollX + dx);
      } else {
        LvScrollToY(h, s, s.scrollY + dy);
      }
      return TRUE;
    }
    case LVM_GETTOPINDEX: {
      // An empty report list reports 0.
      if (LvIsReport(h)) return LvCount(s) ? s.topIndex : 0;
      return LvVisibleRows(h, s).first;
    }
    case LVM_GETCOUNTPERPAGE: {
      if (LvIsReport(h)) return LvCountPerPage(h, s);
      const auto [a, b] = LvVisibleRows(h, s);
      return std::max(0, b - a);
    }
    case LVM_GETORIGIN: {
      auto* p = reinterpret_cast<POINT*>(l);
      if (!p) return FALSE;
      *p = LvIsReport(h) ? POINT{s.scrollX, 0} : POINT{0, s.scrollY};
      // Report view fills in the origin too, but returns FALSE.
      return !LvIsReport(h);
    }
    case LVM_GETVIEWRECT: {
      auto* rc = reinterpret_cast<RECT*>(l);
      if (!rc) return FALSE;
      if (LvIsReport(h)) {
        const int rh = std::max(1, LvRowHeight(h, s));
        *rc = RECT{-s.scrollX, LvRowTop(s, 0, rh), LvTotalWidth(s) - s.scrollX, LvRowTop(s, LvCount(s), rh)};
      } else {
        const SIZE sp = LvIconSpacing(s);
        const int cols = LvIconColumns(h, s);
        // Rows are rounded up: 10 items in 4 columns give 3 rows.
        const int rows = (LvCount(s) + cols - 1) / cols;
        *rc = RECT{0, -s.scrollY, cols * sp.cx, rows * sp.cy - s.scrollY};
      }
      return TRUE;
    }
    case LVM_REDRAWITEMS: {
      // Only rows that are both in the given range and on the page are invalidated.
      const int a = std::max(0, int(w)), b = std::min(LvCount(s) - 1, int(l));
      const auto [vf, vt] = LvVisibleRows(h, s);
      for (int k = std::max(a, vf); k <= b && k < vt; ++k) LvInvalidateItem(h, s, k);
      return TRUE;
    }
    case LVM_UPDATE: LvInvalidateItem(h, s, int(w)); return TRUE;
    case LVM_ARRANGE: InvalidateRect(h, nullptr, TRUE); return TRUE;
    case LVM_GETITEMSPACING: {
      // A nonzero wParam asks for small-icon spacing: the image width plus 8 pixels on each side,
      // and the row height.
      if (w) return MAKELRESULT(LvImageSize(s.smallImages).cx + 2 * 8, LvRowHeight(h, s));
      const SIZE sp = LvIconSpacing(s);
      return MAKELRESULT(sp.cx, sp.cy);
    }
    case LVM_SETICONSPACING: {
      const SIZE old = LvIconSpacing(s);
      const int cx = int(int16_t(LOWORD(uintptr_t(l)))), cy = int(int16_t(HIWORD(uintptr_t(l))));
      // A negative spacing is stored as 0, and the previous spacing is returned packed the same
      // way.
      s.iconSpacing = SIZE{cx < 0 ? 0 : cx, cy < 0 ? 0 : cy};
      LvLayout(h, s);
      InvalidateRect(h, nullptr, TRUE);
      return MAKELRESULT(old.cx, old.cy);
    }
    default: return DefWindowProcW(h, msg, w, l);
  }
}
