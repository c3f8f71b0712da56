/*
 * Tests the item queries over a scanned volume list: check states and how they roll up through the
 * by-path tree and the type and time views, sums of checked and shown files, child and path
 * listings, labels and renaming, search visibility, sorting, and the file filter's keyword, size
 * and date bounds. Most tests use QueryFixture, which loads one volume into slot 4 with two
 * folders and three files of known sizes and dates, so each expected number can be traced back to
 * those records. The file filter lives in a shared global, so the bounds test saves it first and
 * restores it at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/checkstate.h"
#include "core/filefilter.h"
#include "core/itemquery.h"
#include "core/itemsort.h"
#include "core/tests/volumelistfixture.h"

namespace {

// Slot 4 after compaction keeps these ids (directories are already first):
// 5 root ─ 6 A ─ 8 a1.jpg, 9 a2.txt
//        └ 7 B ─ 10 b1.docx
struct QueryFixture : ListFixture {
  void SetUp() override {
    ListFixture::SetUp();
    // The list is emptied before the volume is added, so the slot count and ids checked below
    // depend only on this volume.
    ResetVolumeList(list, nullptr, 0);
    VolumeContext v = MakeVolume({
        {6, 5, u"A", true},
        {7, 5, u"B", true},
        {8, 6, u"a1.jpg", false, 1000, Day(2021, 3, 4), Day(2021, 3, 5)},
        {9, 6, u"a2.txt", false, 2000, Day(2021, 3, 4), Day(2021, 3, 4)},
        {10, 7, u"b1.docx", false, 4000, Day(2022, 5, 6), Day(2022, 5, 6)},
    });
    AddScannedVolume(list, nullptr, v, 0);
    // Five slots and records 8 and 10 found at slot 4 confirm that the ids in the diagram above
    // hold.
    ASSERT_EQ(list.slotCount, 5u);
    ASSERT_EQ(NameOf(GetItemRecord(list, 4, 8)), u"a1.jpg");
    ASSERT_EQ(NameOf(GetItemRecord(list, 4, 10)), u"b1.docx");
    // Drains the notifications sent while loading, so each test starts with none received.
    TakeReceived();
  }
  // Returns the check state as the tests read it: 0 unchecked, 1 checked, 2 partly checked. A
  // missing record gives 99, which can never be mistaken for a real state.
  uint32_t State(uint32_t a, uint32_t id) {
    const FileRecord* r = GetItemRecord(list, a, id);
    return r ? GetCheckState(*r) : 99;
  }
  // The file node of view 0 that shows record id of slot 4.
  uint32_t TypeNodeOf(uint32_t typeFolder, uint32_t id) {
    std::vector<uint32_t> kids;
    ListViewChildren(list, kViewIdFlag, typeFolder, kids, 0);
    for (uint32_t k : kids)
      if (Val(GetViewNode(list.views[0], k)->recordId) == id) return k;
    return 0;
  }
};

TEST_F(QueryFixture, TickingRollsUpAndDown) {
  HWND other = MakeListenerWindow();
  list.AddListener(other);

  // Ticking a1 makes A and the root partial. The caller passes listener as the asking window, so
  // only other receives WM_VIEW_CHECKCHANGED, carrying slot 4 and id 8.
  ASSERT_EQ(ToggleItemCheck(list, listener, 4, 8), 1);
  EXPECT_EQ(State(4, 8), 1u);
  EXPECT_EQ(State(4, 6), 2u);
  EXPECT_EQ(State(4, 5), 2u);
  // Only the windows that did not ask hear of it.
  EXPECT_EQ(TakeReceived(), (std::vector<Received>{{other, WM_VIEW_CHECKCHANGED, 4, 8}}));

  // With both of A's files ticked, A becomes fully checked.
  ToggleItemCheck(list, nullptr, 4, 9);
  EXPECT_EQ(State(4, 6), 1u);
  EXPECT_EQ(State(4, 5), 2u);  // B is still unchecked
  // Ticking folder B pushes the check down to b1. With A already full, the root rolls up to 1.
  ToggleItemCheck(list, nullptr, 4, 7);
  EXPECT_EQ(State(4, 10), 1u);
  EXPECT_EQ(State(4, 5), 1u);

  // Unticking a directory clears everything below it.
  ToggleItemCheck(list, nullptr, 4, 6);
  EXPECT_EQ(State(4, 8), 0u);
  EXPECT_EQ(State(4, 9), 0u);
  // After A is cleared only b1 stays checked, so the root falls back to partial.
  EXPECT_EQ(State(4, 5), 2u);

  CheckedTotals totals;
  // Only b1 is checked, so the totals are 1 file and 4000 bytes.
  SumCheckedFiles(list, 4, kRootId, totals);
  EXPECT_EQ(totals.files, 1u);
  EXPECT_EQ(totals.bytes, 4000u);
  uint32_t state = 9;
  // state starts at 9, which proves the call writes the root's state (2) into it.
  EXPECT_EQ(ComputeCheckStates(list, 4, kRootId, state), 1);
  EXPECT_EQ(state, 2u);
  std::vector<uint32_t> slots, roots;
  EXPECT_EQ(ListCheckedVolumeSlots(list, slots), 1);
  EXPECT_EQ(slots, (std::vector<uint32_t>{4}));
  // Only B is reported as a root item to recover. A is clear and the root is only partial.
  ListRootItemsToRecover(list, 4, roots);
  EXPECT_EQ(roots, (std::vector<uint32_t>{7}));
  // An unknown id is refused with 0.
  EXPECT_EQ(ToggleItemCheck(list, nullptr, 4, 999), 0);
  DestroyWindow(other);
}

TEST_F(QueryFixture, TickingAViewNodeChecksTheFileItself) {
  const uint32_t node = TypeNodeOf(172, 10);
  ASSERT_NE(node, 0u);
  // Ticking a file node in view 0 checks record 10 itself. The type folder 172 and the categories
  // above it roll up within the view.
  ASSERT_EQ(ToggleItemCheck(list, nullptr, kViewIdFlag, node), 1);
  EXPECT_EQ(State(4, 10), 1u);                  // seen by path at once
  EXPECT_EQ(State(kViewIdFlag, 172), 1u);       // its type folder
  EXPECT_EQ(State(kViewIdFlag, 6), 2u);         // the text file shares its category
  EXPECT_EQ(State(kViewIdFlag, 7), 0u);         // the photo category
  EXPECT_EQ(State(kViewIdFlag, kRootId), 2u);
  // By-path folder states are not touched by a view tick. CheckAllItems with kModeByPath
  // recomputes them, which turns B to 1 and leaves the root partial because A's files are
  // unticked.
  EXPECT_EQ(State(4, 7), 0u);                   // by-path folders follow on CheckAllItems
  CheckAllItems(list, kModeByPath);
  EXPECT_EQ(State(4, 7), 1u);
  EXPECT_EQ(State(4, 5), 2u);

  // Ticking the whole type view checks every file; the time views follow on CheckAllItems.
  ToggleItemCheck(list, nullptr, kViewIdFlag, kRootId);
  for (uint32_t id : {8u, 9u, 10u}) EXPECT_EQ(State(4, id), 1u);
  // View 1 groups by creation year. Its 2021 node holds a1 and a2, and the node becomes checked
  // once CheckAllItems recomputes that view.
  CheckAllItems(list, kModeByCreation);
  EXPECT_EQ(State(kViewIdFlag | 1, kRootId), 1u);
  EXPECT_EQ(State(kViewIdFlag | 1, 2021), 1u);

  int32_t count = 0;
  uint64_t bytes = 0;
  // 2021 holds a1 (1000) and a2 (2000): 2 files, 3000 bytes.
  SumViewItemFiles(list, kViewIdFlag | 1, 2021, count, bytes);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(bytes, 3000u);
  // count is preset to 5 to show that a year with no node resets it to 0.
  count = 5;
  SumViewItemFiles(list, kViewIdFlag | 1, 1999, count, bytes);
  EXPECT_EQ(count, 0);
  count = 0;
  bytes = 0;
  // The whole volume is 1000 + 2000 + 4000 = 7000 bytes in 3 files.
  SumVolumeItemFiles(list, 4, kRootId, count, bytes);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bytes, 7000u);
}

TEST_F(QueryFixture, SearchModeHidesRecordsFromQueriesAndSums) {
  // Only the root, A and a1 are made visible. a2 stays hidden although it is checked.
  ToggleItemCheck(list, nullptr, 4, 6);  // a1 and a2 checked
  for (uint32_t id : {5u, 6u, 8u}) SetRecordFlags(*GetItemRecord(list, 4, id), kRecVisible);
  list.mode = kModeSearch;
  // In search mode a record without kRecVisible is not returned. Because of that, the sum below
  // counts only a1 (1 file, 1000 bytes) and A lists only child 8.
  EXPECT_EQ(GetItemRecord(list, 4, 9), nullptr);
  CheckedTotals totals;
  SumCheckedFiles(list, 4, kRootId, totals);
  EXPECT_EQ(totals.files, 1u);
  EXPECT_EQ(totals.bytes, 1000u);
  std::vector<uint32_t> kids;
  ListVolumeChildren(list, 4, 6, kids, 0);
  EXPECT_EQ(kids, (std::vector<uint32_t>{8}));
  std::vector<uint32_t> slots;
  EXPECT_EQ(ListVisibleVolumeSlots(list, slots), 1);
  EXPECT_EQ(slots, (std::vector<uint32_t>{4}));
  list.mode = kModeByPath;
}

TEST_F(QueryFixture, ChildListsPathsAndSubfolders) {
  // kids is preset to 77 to show the two behaviours: the volume call on a file clears the list and
  // returns 0, while the view call on a file node below leaves it unchanged.
  std::vector<uint32_t> kids{77};
  EXPECT_EQ(ListVolumeChildren(list, 4, 8, kids, 0), 0);  // a file: emptied
  EXPECT_TRUE(kids.empty());
  EXPECT_EQ(ListVolumeChildren(list, 4, kRootId, kids, 0), 1);
  EXPECT_EQ(kids, (std::vector<uint32_t>{6, 7}));
  // Slot 9 does not exist, so the call returns 0.
  EXPECT_EQ(ListVolumeChildren(list, 9, kRootId, kids, 0), 0);

  const uint32_t node = TypeNodeOf(172, 10);
  kids = {77};
  EXPECT_EQ(ListViewChildren(list, kViewIdFlag, node, kids, 0), 0);  // a file node: kept
  EXPECT_EQ(kids, (std::vector<uint32_t>{77}));
  EXPECT_EQ(ListViewChildren(list, kViewIdFlag, kRootId, kids, 1), 1);
  EXPECT_EQ(kids, (std::vector<uint32_t>{6, 7}));  // documents (docx, txt), photos

  // The root holds folders A and B, and A holds only files. View category 6 holds type folder 172,
  // which holds only file nodes.
  EXPECT_EQ(HasSubfolders(list, 4, kRootId), 1);
  EXPECT_EQ(HasSubfolders(list, 4, 6), 0);
  EXPECT_EQ(HasSubfolders(list, kViewIdFlag, 6), 1);
  EXPECT_EQ(HasSubfolders(list, kViewIdFlag, 172), 0);

  std::vector<uint32_t> path;
  // The path runs from the item up to the root, item first: a1, A, root.
  EXPECT_EQ(GetItemPathIds(list, 4, 8, path), 1);
  EXPECT_EQ(path, (std::vector<uint32_t>{8, 6, 5}));
  path.clear();
  EXPECT_EQ(GetItemPathIds(list, kViewIdFlag, node, path), 1);
  // A view path is built the same way: file node, type folder 172, category 6, view root.
  EXPECT_EQ(path, (std::vector<uint32_t>{node, 172, 6, 5}));
  path.clear();
  EXPECT_EQ(GetItemPathIds(list, 4, 4444, path), 0);
  EXPECT_TRUE(path.empty());

  VolumeContext copy;
  // The copy holds the same first record-table entry as slot 4. A view address is not a slot, so
  // CopySlotContext returns 0 for it.
  EXPECT_EQ(CopySlotContext(list, 4, copy), 1);
  EXPECT_EQ(copy.recordTable[0], list.slots[4].recordTable[0]);
  EXPECT_EQ(CopySlotContext(list, kViewIdFlag | 3, copy), 0);
  // With the last argument 1, a view folder address gives view 0's node. A file node gives null,
  // and so does a plain slot address.
  EXPECT_EQ(ResolveViewNode(list, kViewIdFlag, 172, 1), GetViewNode(list.views[0], 172));
  EXPECT_EQ(ResolveViewNode(list, kViewIdFlag, node, 1), nullptr);
  EXPECT_EQ(ResolveViewNode(list, 4, 172, 0), nullptr);
}

TEST_F(QueryFixture, LabelsRenameAndOpenFolder) {
  CString text;
  uint32_t state = 9;
  // A folder's label is its name padded with spaces and followed by the count of files below it.
  // Its state is 0 because nothing is ticked.
  ASSERT_EQ(GetItemLabel(list, 4, 6, text, state), 1);
  EXPECT_EQ(text, CString(u"A     (2 files)"));
  EXPECT_EQ(state, 0u);
  std::vector<CString> texts;
  std::vector<uint32_t> states;
  // The missing id 4444 is skipped, so both outputs hold two entries.
  GetItemLabelsAndChecks(list, 4, {8, 4444, 10}, texts, states);
  EXPECT_EQ(texts, (std::vector<CString>{u"a1.jpg", u"b1.docx"}));
  EXPECT_EQ(states.size(), 2u);

  // Names that cannot be one file name on the recovery target are refused; the old name stays.
  for (const char16_t* bad : {u"", u".", u"..", u"a/b.docx", u"/", u"..\\up.docx", u"sub\\b.docx"}) {
    EXPECT_EQ(RenameItem(list, 4, 10, bad), 0) << CString(bad).ToUtf8();
    EXPECT_EQ(NameOf(GetItemRecord(list, 4, 10)), u"b1.docx");
  }
  const char16_t withNul[] = {u'a', 0, u'b', 0};
  // A NUL inside the three counted characters is refused as well.
  EXPECT_EQ(RenameItem(list, 4, 10, CString(withNul, 3)), 0);
  // Refused renames send no notification at all.
  EXPECT_TRUE(TakeReceived().empty());
  const uint32_t node = TypeNodeOf(172, 10);
  // Renaming through the view node renames record 10 itself. The notification carries the view
  // address and the node.
  ASSERT_EQ(RenameItem(list, kViewIdFlag, node, u"renamed.docx"), 1);
  EXPECT_EQ(NameOf(GetItemRecord(list, 4, 10)), u"renamed.docx");
  EXPECT_EQ(RequestOpenFolder(list, listener, 4, 8), 0);
  // Opening a file's folder is refused. For folder A it posts WM_VIEW_OPENFOLDER, and here the
  // calling listener does receive both messages, unlike the check change above.
  EXPECT_EQ(RequestOpenFolder(list, listener, 4, 6), 1);
  EXPECT_EQ(TakeReceived(), (std::vector<Received>{{listener, WM_VIEW_RENAMED, kViewIdFlag, LPARAM(node)},
                                                   {listener, WM_VIEW_OPENFOLDER, 4, 6}}));

  uint32_t first = 0;
  // Record 9 comes first in the list, yet 8 is returned, so the text file is passed over.
  ASSERT_EQ(FindFirstPreviewableItem(list, {9, 8, 10}, 4, first), 1);
  EXPECT_EQ(first, 8u);
  // Between the two folders, the first listed (6) is returned.
  ASSERT_EQ(FindFirstPreviewableItem(list, {6, 7}, 4, first), 1);
  EXPECT_EQ(first, 6u);
}

TEST(FileFilter, KeywordsBecomeWords) {
  std::vector<CString> words;
  // Runs of spaces separate words, and no empty words are kept.
  SplitFilterWords(u"  one  two three ", words);
  EXPECT_EQ(words, (std::vector<CString>{u"one", u"two", u"three"}));
  // Keywords are split on ';' and '*' is dropped, so "*.jpg" becomes ".jpg".
  FileFilter().keywords = u"*.jpg;holiday";
  ParseFileFilterText();
  EXPECT_EQ(FilterNameWords(), (std::vector<CString>{u".jpg", u"holiday"}));
  // Words made only of wildcards and spaces vanish completely.
  FileFilter().keywords = u" *;? ";
  ParseFileFilterText();
  EXPECT_TRUE(FilterNameWords().empty());
}

TEST(FileFilter, RecordsAtTheBounds) {
  LoadViewTestSettings();
  // The filter is global, so it is saved here and restored at the end.
  const FileFilterSettings saved = FileFilter();
  const uint32_t lastDay = EndOfDayPacked(2024, 6, 30);
  // Pins the low 17 bits of the packed end-of-day value to a fixed pattern.
  EXPECT_EQ(lastDay & 0x1FFFF, 0x17EFBu);
  struct Case {
    const char16_t* keywords;
    uint32_t minKiB, maxKiB;
    const char16_t* name;
    uint64_t size;
    uint32_t ctime, mtime;
    bool visible;
  };
  const uint32_t inRange = PackTime(2024, 6, 1, 8, 0, 0);
  const uint32_t nextDay = PackTime(2024, 7, 1, 0, 0, 0);
  // All keyword words must match and case is ignored, so holiday.png fails for lacking ".jpg".
  // Sizes are compared in whole KiB rounded down: 1023 bytes is 0 KiB and fails a minimum of 1,
  // 2047 bytes is 1 KiB and passes a maximum of 1, and 2048 bytes fails it. A creation or
  // modification time past the range's last second hides the file. A zero creation time skips the
  // date test. A keyword longer than the name never matches.
  const Case cases[] = {
      {u"*.jpg;holiday", 0, 0x8000000, u"Holiday 2019.JPG", 10, inRange, inRange, true},
      {u"*.jpg;holiday", 0, 0x8000000, u"holiday.png", 10, inRange, inRange, false},
      {u"", 1, 0x8000000, u"x", 1023, inRange, inRange, false},  // 0 KiB
      {u"", 1, 0x8000000, u"x", 1024, inRange, inRange, true},   // 1 KiB
      {u"", 0, 1, u"x", 2047, inRange, inRange, true},
      {u"", 0, 1, u"x", 2048, inRange, inRange, false},
      {u"", 0, 0x8000000, u"x", 1, lastDay, lastDay, true},     // the last second of the range
      {u"", 0, 0x8000000, u"x", 1, nextDay, inRange, false},
      {u"", 0, 0x8000000, u"x", 1, inRange, nextDay, false},
      {u"", 0, 0x8000000, u"x", 1, 0x420000, 0x420000, true},   // the first second
      {u"", 0, 0x8000000, u"x", 1, 0, nextDay, true},            // no creation time: no date test
      {u"LONGER THAN NAME", 0, 0x8000000, u"x", 1, 0, 0, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh default filter, so no bound from the previous case carries
    // over.
    FileFilter() = MakeDefaultFileFilter(2024, 6, 30);
    FileFilter().keywords = c.keywords;
    FileFilter().minSizeKiB = c.minKiB;
    FileFilter().maxSizeKiB = c.maxKiB;
    // The words must be re-derived after keywords change, before matching.
    ParseFileFilterText();
    FileRecord r = MakeRecord({9, 5, c.name, kRecInUse, 0, c.ctime, c.size});
    r.mtime = c.mtime;
    MatchFileFilter(&r);
    EXPECT_EQ((r.flags & kRecVisible) != 0, c.visible) << CString(NameOf(&r)).ToUtf8() << " " << c.size;
    FreeFileRecord(r);
  }
  FileFilter() = saved;
  ParseFileFilterText();
}

TEST_F(QueryFixture, VisibleDirectoriesFollowTheirFiles) {
  // With only b1 visible, B and the root become visible while A stays hidden. The call returns 1.
  SetRecordFlags(*GetItemRecord(list, 4, 10), kRecVisible);
  EXPECT_EQ(MarkVisibleDirectories(list.slots[4], kRootId), 1);
  EXPECT_EQ(GetItemRecord(list, 4, 6)->flags & kRecVisible, 0);
  EXPECT_NE(GetItemRecord(list, 4, 7)->flags & kRecVisible, 0);
  EXPECT_NE(GetItemRecord(list, 4, 5)->flags & kRecVisible, 0);
  ClearRecordFlags(*GetItemRecord(list, 4, 10), kRecVisible);
  // With no file visible it returns 0. An unknown start id 4444 also returns 0.
  EXPECT_EQ(MarkVisibleDirectories(list.slots[4], kRootId), 0);
  EXPECT_EQ(MarkVisibleDirectories(list.slots[4], 4444), 0);
}

// A search counts what it shows below each folder with the bytes of those files; the size of a
// folder row follows in the search mode only.
TEST_F(QueryFixture, WhatASearchShowsBelowAFolderIsCountedWithItsBytes) {
  // a1 and b1 are shown. The map is filled with counts per folder in slot 4.
  for (uint32_t id : {8u, 10u}) SetRecordFlags(*GetItemRecord(list, 4, id), kRecVisible);
  std::unordered_map<uint32_t, SearchShown>& shown = list.searchShownBelow[4];
  ASSERT_EQ(MarkVisibleDirectories(list.slots[4], kRootId, &shown), 1);
  const struct {
    uint32_t id;
    uint32_t files;
    uint64_t bytes, allBytes;
  } cases[] = {{kRootId, 2, 5000, 7000}, {6, 1, 1000, 3000}, {7, 1, 4000, 4000}, {8, 0, 1000, 1000}};
  for (const auto& c : cases) {
    ASSERT_NE(GetItemRecord(list, 4, c.id), nullptr) << c.id;
    const FileRecord& r = *GetItemRecord(list, 4, c.id);
    // Outside search mode a folder's size is that of all files below it.
    list.mode = kModeByPath;
    EXPECT_EQ(ShownSize(list, 4, c.id, r), c.allBytes) << c.id;
    list.mode = kModeSearch;
    EXPECT_EQ(ShownSize(list, 4, c.id, r), c.bytes) << c.id;
    EXPECT_EQ(ShownFilesBelow(list, 4, c.id, r), c.files) << c.id;
  }
  list.mode = kModeByPath;
}

// The ticked files counted for the summary are the ones a recovery's walk takes: after a search
// only those it shows, a file with both check bits never, and without needing the folders'
// states to be current.
TEST_F(QueryFixture, TheFilesCountedForRecoveryAreThoseTheCopyTakes) {
  const struct {
    const char* what;
    std::vector<uint32_t> ticks;    // ticked in the by-path tree, in order
    std::vector<uint32_t> visible;  // the files a search shows; empty: no search
    uint32_t bothBits;              // a file given both check bits; 0: none
    uint32_t files;
    uint64_t bytes;
  } cases[] = {
      {"a folder", {6}, {}, 0, 2, 3000},
      {"everything", {kRootId}, {}, 0, 3, 7000},
      {"a search shows two of three", {kRootId}, {8, 10}, 0, 2, 5000},
      {"a search shows none of the ticked", {8}, {9}, 0, 0, 0},
      {"both bits", {kRootId}, {}, 9, 2, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    list.mode = kModeByPath;
    // A toggle can set rather than clear, so a second toggle follows whenever the root is not yet
    // 0.
    ToggleItemCheck(list, nullptr, 4, kRootId);  // every state to 0 in two steps
    if (State(4, kRootId) != 0) ToggleItemCheck(list, nullptr, 4, kRootId);
    for (uint32_t id : c.ticks) ToggleItemCheck(list, nullptr, 4, id);
    // Giving a2 both bits removes its 2000 bytes from both counts: 7000 - 2000 = 5000.
    if (c.bothBits) SetRecordFlags(*GetItemRecord(list, 4, c.bothBits), kRecChecked | kRecPartChecked);
    // Visibility is cleared on every pass, so a previous case's search does not linger.
    for (uint32_t id : {8u, 9u, 10u}) ClearRecordFlags(*GetItemRecord(list, 4, id), kRecVisible);
    if (!c.visible.empty()) {
      for (uint32_t id : c.visible) SetRecordFlags(*GetItemRecord(list, 4, id), kRecVisible);
      MarkVisibleDirectories(list.slots[4], kRootId, &list.searchShownBelow[4]);
      list.mode = kModeSearch;
    }
    // The count is taken before CheckAllItems, while folder states may still be stale.
    const CheckedTotals counted = SumFilesCheckedForRecovery(list);
    // What the recovery of the checked items walks.
    CheckAllItems(list, kModeByPath);
    CheckedTotals walked;
    std::vector<uint32_t> slots, roots;
    ListCheckedVolumeSlots(list, slots);
    for (uint32_t s : slots) {
      ListRootItemsToRecover(list, s, roots);
      for (uint32_t id : roots) SumCheckedFiles(list, s, id, walked);
    }
    EXPECT_EQ(counted.files, c.files);
    EXPECT_EQ(counted.bytes, c.bytes);
    EXPECT_EQ(walked.files, counted.files);
    EXPECT_EQ(walked.bytes, counted.bytes);
    if (c.bothBits) ClearRecordFlags(*GetItemRecord(list, 4, c.bothBits), kRecChecked | kRecPartChecked);
  }
  list.mode = kModeByPath;
}

TEST_F(QueryFixture, SortsByEveryKey) {
  // Equal sizes: 8 and 9 both get 2000; only the order of different keys is asserted.
  GetItemRecord(list, 4, 8)->size = 2000;
  std::vector<uint32_t> ids{10, 9, 4444, 8, 6, 7};
  // Key 0 ascending puts directories first and the missing id 4444 last. Descending reverses the
  // whole order.
  ASSERT_EQ(SortItemIds(list, 4, ids, 0, 1), 1);
  EXPECT_EQ(ids, (std::vector<uint32_t>{6, 7, 8, 9, 10, 4444}));  // directories first, missing last
  ASSERT_EQ(SortItemIds(list, 4, ids, 0, 0), 1);
  EXPECT_EQ(ids, (std::vector<uint32_t>{4444, 10, 9, 8, 7, 6}));  // descending: directories last

  std::vector<uint32_t> files{10, 9, 8};
  // Size ascending: b1 (4000) comes last after the two 2000-byte files.
  ASSERT_EQ(SortItemIds(list, 4, files, 1, 1), 1);
  EXPECT_EQ(files.back(), 10u);
  EXPECT_EQ(std::vector<uint32_t>(files.begin(), files.begin() + 2) == std::vector<uint32_t>({8, 9}) ||
                std::vector<uint32_t>(files.begin(), files.begin() + 2) == std::vector<uint32_t>({9, 8}),
            true);
  // Creation time descending: b1, created in 2022, comes first.
  ASSERT_EQ(SortItemIds(list, 4, files, 2, 0), 1);
  EXPECT_EQ(files.front(), 10u);  // created 2022, the others 2021

  std::vector<uint32_t> kept{3, 1, 2};
  // Ids 1, 2 and 3 are reordered to 2, 1, 3 under key 4, and the call returns 1.
  EXPECT_EQ(SortItemIds(list, 4, kept, 4, 0), 1);
  EXPECT_EQ(kept, (std::vector<uint32_t>{2, 1, 3}));
  // Key 5 is refused with 0 and leaves the list untouched. An empty list also returns 0.
  EXPECT_EQ(SortItemIds(list, 4, kept, 5, 1), 0);
  EXPECT_EQ(kept, (std::vector<uint32_t>{2, 1, 3}));
  std::vector<uint32_t> none;
  EXPECT_EQ(SortItemIds(list, 4, none, 0, 1), 0);
}

TEST(ItemSort, ComparatorsAreConsistent) {
  // Names differing in case and in characters between the two ASCII letter ranges: the
  // comparison must stay antisymmetric and transitive.
  const char16_t* names[] = {u"B", u"b", u"_", u"a", u"ab", u"A", u"[x"};
  std::vector<FileRecord> recs;
  for (const char16_t* n : names) recs.push_back(MakeRecord({1, 5, n, kRecInUse}));
  std::vector<SortItem> items;
  for (const FileRecord& r : recs) items.push_back({1, &r});
  // An id with a null record stands for a missing item and must compare consistently too.
  items.push_back({2, nullptr});
  for (const SortItem& x : items)
    for (const SortItem& y : items) {
      // Swapping the operands must negate both comparisons, for every pair.
      EXPECT_EQ(SortByNameDirsFirst(x, y), -SortByNameDirsFirst(y, x));
      EXPECT_EQ(CompareSize(x, y), -CompareSize(y, x));
      for (const SortItem& z : items)
        if (SortByNameDirsFirst(x, y) < 0 && SortByNameDirsFirst(y, z) < 0) {
          // Every ordered triple is checked for transitivity.
          EXPECT_LT(SortByNameDirsFirst(x, z), 0);
        }
    }
  // Names compare without case, so B equals b, and a prefix sorts first.
  EXPECT_EQ(SortByNameDirsFirst(items[0], items[1]), 0);  // B and b
  EXPECT_LT(SortByNameDirsFirst(items[3], items[4]), 0);  // a before ab
  EXPECT_EQ(CompareSize(items[0], items[1]), 0);          // equal sizes are equal
  // The second field is the parent id: 3 against 9 gives -1.
  FileRecord low = MakeRecord({1, 3, nullptr, 0}), high = MakeRecord({1, 9, nullptr, 0});
  low.typeId = 200;
  high.typeId = 7;
  EXPECT_EQ(CompareParentId(low, high), -1);
  // By category the order goes the other way, following typeId 200 against 7.
  EXPECT_EQ(CompareByCategory(low, high), 1);
  EXPECT_EQ(CompareByCategory(low, low), 0);
  for (FileRecord& r : recs) FreeFileRecord(r);
}

}  // namespace

namespace {

// A repair could leave directories listing each other; every walk still ends and counts each
// file once.
TEST_F(QueryFixture, WalksEndOnLoopedChildLists) {
  // A and B now list each other as children, forming a loop.
  AppendChildId(*GetItemRecord(list, 4, 6), 7);
  AppendChildId(*GetItemRecord(list, 4, 7), 6);
  // Ticking A reaches B through the loop, so b1 is checked too, and the root becomes fully
  // checked.
  ASSERT_EQ(ToggleItemCheck(list, nullptr, 4, 6), 1);
  EXPECT_EQ(State(4, 10), 1u);
  uint32_t state = 9;
  EXPECT_EQ(ComputeCheckStates(list, 4, kRootId, state), 1);
  EXPECT_EQ(state, 1u);
  int32_t count = 0;
  uint64_t bytes = 0;
  // The walk still ends, and each file is counted once: 3 files, not more.
  SumVolumeItemFiles(list, 4, kRootId, count, bytes);
  EXPECT_EQ(count, 3);
  CheckedTotals totals;
  SumCheckedFiles(list, 4, kRootId, totals);
  EXPECT_EQ(totals.files, 3u);
  SetRecordFlags(*GetItemRecord(list, 4, 10), kRecVisible);
  // Marking visibility also ends despite the loop, returning 1 for the visible b1.
  EXPECT_EQ(MarkVisibleDirectories(list.slots[4], kRootId), 1);
}

}  // namespace
