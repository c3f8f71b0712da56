// The search and rename dialogs: the size-text rules and hints, date packing with its clamps,
// typing into the size edits (refusal and restore), the order of the OK checks, what OK stores
// (and what an empty size edit leaves), Cancel, and the rename dialog's empty start.
#include "results/filterdlg.h"

#include <functional>
#include <memory>
#include <string>

#include "base/packedtime.h"
#include "results/renamedlg.h"
#include "results/tests/dlgtestenv.h"
#include "dialogs/tests/visible_texts.h"
#include "results/tests/englishtable.h"

namespace {

using dlgtest::Box;

// Only the date and time fields are set; day of week and milliseconds stay zero from the value
// initialization, which is enough for the picker and for PackPickerDate.
SYSTEMTIME Date(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  SYSTEMTIME st{};
  st.wYear = WORD(y), st.wMonth = WORD(m), st.wDay = WORD(d), st.wHour = WORD(hh), st.wMinute = WORD(mm),
  st.wSecond = WORD(ss);
  return st;
}

// The cases trace the accepted form: digits only, leading zeros allowed ("099999999" passes), the
// empty text allowed, and 139999999 as the largest accepted value. Signs, spaces, letters,
// fullwidth digits and anything from 140000000 up are refused.
TEST(FileFilterRules, SizeTexts) {
  const struct {
    const char16_t* text;
    bool valid;
  } cases[] = {
      {u"", true},           {u"0", true},           {u"1024", true},       {u"139999999", true},
      {u"099999999", true},  {u"140000000", false},  {u"199999999", false}, {u"200000000", false},
      {u"1234567890", false}, {u"12a", false},       {u"-1", false},        {u" 1", false},
      {u"１２", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidSizeText(c.text), c.valid) << CString(c.text).ToUtf8();
  // v starts at 7 so the check on the next lines can see whether a read that finds nothing writes
  // to its output.
  uint32_t v = 7;
  EXPECT_FALSE(ReadSizeText(u"", v));
  EXPECT_EQ(v, 7u) << "an empty text reads as nothing";
  // Out-of-range text fails even though every character is a digit, so the range check belongs to
  // ReadSizeText itself and not only to IsValidSizeText.
  EXPECT_FALSE(ReadSizeText(u"140000000", v));
  ASSERT_TRUE(ReadSizeText(u"139999999", v));
  EXPECT_EQ(v, 139999999u);
}

// Up to 1024 KiB the hint is whole KB. Above that it divides by 1024 with two decimals for MB, and
// above 1048576 by 1048576 for GB. For example, 1536 / 1024 = 1.50 MB and 139999999 / 1048576 =
// 133.514... → "133.51 GB". Each threshold is strictly greater-than, so 1048576 still reads
// "1024.00 MB".
TEST(FileFilterRules, SizeHints) {
  const struct {
    uint32_t kib;
    const char16_t* hint;
  } cases[] = {
      {0, u"0 KB"},           {1024, u"1024 KB"},      {1025, u"1.00 MB"},  {1536, u"1.50 MB"},
      {1048576, u"1024.00 MB"}, {1048577, u"1.00 GB"}, {139999999, u"133.51 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeHintText(c.kib), CString(c.hint)) << c.kib;
}

// Year handling traced by the cases: a year below 100 is added to 1980 (30 → 2010, 99 → 2079), a
// year below 1980 is raised to 1980 keeping month and day, and any result past 2043 becomes
// 2043-12-31. An impossible month or day (13, 40) falls back to January 1 of the same year.
TEST(FileFilterRules, PickerDatesPackAsWholeDays) {
  const struct {
    SYSTEMTIME st;
    bool upper;
    uint32_t packed;
  } cases[] = {
      // The time of day is dropped; upper bounds end at 23:59:59.
      {Date(2024, 5, 6, 13, 14, 15), false, PackTime(2024, 5, 6, 0, 0, 0)},
      {Date(2024, 5, 6, 13, 14, 15), true, PackTime(2024, 5, 6, 23, 59, 59)},
      {Date(99, 2, 3), false, PackTime(2043, 12, 31, 0, 0, 0)},  // 1980 + 99 lies past 2043
      {Date(30, 2, 3), false, PackTime(2010, 2, 3, 0, 0, 0)},
      {Date(1970, 7, 8), false, PackTime(1980, 7, 8, 0, 0, 0)},
      {Date(2043, 12, 31), true, PackTime(2043, 12, 31, 23, 59, 59)},
      // Past the packed form's last year: clamped, not wrapped to 1980.
      {Date(2044, 1, 1), false, PackTime(2043, 12, 31, 0, 0, 0)},
      {Date(2100, 6, 1), true, PackTime(2043, 12, 31, 23, 59, 59)},
      {Date(2024, 13, 40), false, PackTime(2024, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PackPickerDate(c.st, c.upper), c.packed) << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay;
  }
  // Masking with 0x1FFFF keeps the low 17 bits of the packed value; for an upper bound they must
  // equal kPackedEndOfDay whatever the date.
  EXPECT_EQ(PackPickerDate(Date(2024, 5, 6), true) & 0x1FFFF, kPackedEndOfDay);
  // The earliest date the picker can give packs to a nonzero value, so the zero tested below
  // cannot be mistaken for a real date.
  EXPECT_EQ(PackPickerDate(Date(1980, 1, 1), false), 0x420000u);

  SYSTEMTIME st{};
  // A packed zero means no date and yields false, so callers leave the picker as it was.
  EXPECT_FALSE(PackedToPickerTime(0, st));
  ASSERT_TRUE(PackedToPickerTime(PackTime(2024, 2, 29, 23, 59, 59), st));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 29);
  EXPECT_EQ(st.wHour, 23);
  // A damaged stored value (31 April) still gives a date the picker takes.
  ASSERT_TRUE(PackedToPickerTime(PackTime(2023, 4, 31, 0, 0, 0), st));
  // Only the day is checked here; it falls back to 1, as an impossible day does when packing.
  EXPECT_EQ(st.wDay, 1);
}

// Fixture shared by every test below. Both dialog templates are registered before each test, and
// TearDown destroys any live window before releasing the object that owns it.
class FileFilterDialog : public dlgtest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    RegisterFileFilterTemplates();
    RegisterRenameTemplates();
  }
  void TearDown() override {
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_.reset();
    DialogTest::TearDown();
  }
  void Open(const FileFilterSettings& s) {
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    // m_settings is assigned before Create because the dialog fills its edits and pickers from it
    // during creation, as the checks right after Open show.
    dlg_ = std::make_unique<CFileFilterSetDlg>();
    dlg_->m_settings = s;
    ASSERT_TRUE(dlg_->Create(IDD_FILE_FILTER, nullptr));
    dlg_->ShowWindow(SW_SHOW);
    // Pumping lets anything the dialog posted during initialization (focus, hints) run before the
    // test reads its state.
    PumpAll();
  }
  // A fixed date of 2026-03-04 gives the upper pickers a known value to compare against.
  static FileFilterSettings Defaults() { return MakeDefaultFileFilter(2026, 3, 4); }
  CString Text(UINT id) { return dlg_->EditText(id); }
  void SetPicker(CDateTimeCtrl& p, const SYSTEMTIME& st) { ASSERT_TRUE(p.SetTime(&st)); }
  void PressOk() {
    // SendMessage runs the OK handler synchronously; the pump that follows handles anything it
    // posted, so message boxes and the dialog's end are visible to the checks.
    dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    PumpAll();
  }
  bool Ended() const { return IsDialogEnded(dlg_->m_hWnd); }
  std::unique_ptr<CFileFilterSetDlg> dlg_;
};

TEST_F(FileFilterDialog, OpensWithTheFilterAndItsHints) {
  FileFilterSettings s = Defaults();
  s.keywords = u"report;2024";
  s.minSizeKiB = 1025;
  Open(s);
  EXPECT_EQ(Text(IDC_FF_KEYWORDS), CString(u"report;2024"));
  EXPECT_EQ(Text(IDC_FF_SIZE_MIN), CString(u"1025"));
  // The default maximum is 134217728 KiB, which is 134217728 / 1048576 = 128, hence the "128.00
  // GB" hint. 1025 KiB gives 1025 / 1024 = 1.0009 → "1.00 MB".
  EXPECT_EQ(Text(IDC_FF_SIZE_MAX), CString(u"134217728"));
  EXPECT_EQ(dlg_->m_hintMin.m_text, CString(u"1.00 MB"));
  EXPECT_EQ(dlg_->m_hintMax.m_text, CString(u"128.00 GB"));
  EXPECT_EQ(::GetFocus(), dlg_->m_keywords.m_hWnd);
  // The enable box and the access-date pickers are created but hidden, so the access range can
  // only come from stored settings.
  EXPECT_FALSE(dlg_->m_enable.IsWindowVisible());
  EXPECT_FALSE(dlg_->m_accessFrom.IsWindowVisible());
  SYSTEMTIME st{};
  ASSERT_EQ(dlg_->m_createTo.GetTime(&st), DWORD(GDT_VALID));
  EXPECT_EQ(st.wYear, 2026);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 4);
  ASSERT_EQ(dlg_->m_modifyFrom.GetTime(&st), DWORD(GDT_VALID));
  EXPECT_EQ(st.wYear, 1980);
  // Opening the dialog must not raise any message box.
  EXPECT_TRUE(Box().texts.empty());
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/search_dialog.png"));
}

TEST_F(FileFilterDialog, InvalidSizeTextsAreRefusedAndTheLastValidTextComesBack) {
  Open(Defaults());
  const struct {
    const char16_t* typed;
    bool accepted;
  } cases[] = {
      {u"2048", true},       {u"20x48", false},     {u"1234567890", false}, {u"139999999", true},
      {u"140000000", false}, {u"099999999", true},  {u"", true},            {u"-", false},
  };
  // last starts as "0", the default minimum's text, and follows each accepted text; an accepted
  // empty text makes the final "-" restore "" rather than an earlier number.
  CString last = u"0";
  for (const auto& c : cases) {
    Box().texts.clear();
    // Setting the text raises the edit's change notification. A refused text is replaced by
    // m_lastValidMin, with exactly one "bad size text" box per refusal.
    dlg_->m_sizeMin.SetWindowText(c.typed);
    PumpAll();
    const CString typed(c.typed);
    if (c.accepted) {
      EXPECT_TRUE(Box().texts.empty()) << typed.ToUtf8();
      EXPECT_EQ(Text(IDC_FF_SIZE_MIN), typed);
      last = typed;
    } else {
      ASSERT_EQ(Box().texts.size(), 1u) << typed.ToUtf8();
      EXPECT_EQ(Box().texts[0], CString(u"bad size text"));
      EXPECT_EQ(Text(IDC_FF_SIZE_MIN), last) << typed.ToUtf8();
      EXPECT_EQ(dlg_->m_lastValidMin, last);
    }
  }
  // Typed by hand, key by key: the letter never stays.
  dlg_->m_sizeMax.SetWindowText(u"12");
  // The caret is placed after "12" so the WM_CHAR appends 'k' the way a keystroke would. The
  // refusal restores "12", and the hint is recomputed from the restored text, so it reads "12 KB".
  dlg_->m_sizeMax.SetFocus();
  dlg_->m_sizeMax.SetSel(2, 2);
  Box().texts.clear();
  dlg_->m_sizeMax.SendMessage(WM_CHAR, 'k', 0);
  PumpAll();
  EXPECT_EQ(Box().texts.size(), 1u);
  EXPECT_EQ(Text(IDC_FF_SIZE_MAX), CString(u"12"));
  EXPECT_EQ(dlg_->m_hintMax.m_text, CString(u"12 KB"));
}

TEST_F(FileFilterDialog, OkChecksInOrderAndStaysOpenOnAFailure) {
  Open(Defaults());
  // Sizes first, even when a date range is reversed too.
  dlg_->m_sizeMin.SetWindowText(u"500");
  // Four errors are set up at once: sizes 500 > 499, and both creation and modification ranges
  // reversed by one day. Each step below removes one error, so the next check in order becomes the
  // reported one.
  dlg_->m_sizeMax.SetWindowText(u"499");
  SetPicker(dlg_->m_createFrom, Date(2025, 1, 2));
  SetPicker(dlg_->m_createTo, Date(2025, 1, 1));
  SetPicker(dlg_->m_modifyFrom, Date(2025, 1, 2));
  SetPicker(dlg_->m_modifyTo, Date(2025, 1, 1));
  const struct {
    std::function<void()> fix;
    const char16_t* message;
  } steps[] = {
      {[] {}, u"max below min"},
      {[&] { dlg_->m_sizeMax.SetWindowText(u"500"); }, u"creation reversed"},
      {[&] { SetPicker(dlg_->m_createTo, Date(2025, 1, 2)); }, u"modification reversed"},
  };
  for (const auto& s : steps) {
    s.fix();
    Box().texts.clear();
    PressOk();
    ASSERT_EQ(Box().texts.size(), 1u);
    EXPECT_EQ(Box().texts[0], CString(s.message));
    // A failed check leaves the dialog open with its input intact, ready for another OK.
    EXPECT_FALSE(Ended());
  }
  // A refused OK leaves m_settings as opened, so the typed 500 is not stored yet.
  EXPECT_EQ(dlg_->m_settings.minSizeKiB, 0u) << "nothing stored while the input is refused";
  // Moving modification-to to 2025-03-01 clears the last error; from 2025-01-02 is now before it.
  SetPicker(dlg_->m_modifyTo, Date(2025, 3, 1));
  Box().texts.clear();
  PressOk();
  EXPECT_TRUE(Box().texts.empty());
  EXPECT_TRUE(Ended());
  const FileFilterSettings& s = dlg_->m_settings;
  EXPECT_EQ(s.minSizeKiB, 500u);
  EXPECT_EQ(s.maxSizeKiB, 500u) << "equal bounds are a valid range";
  // One day as both bounds covers that whole day.
  EXPECT_EQ(s.creationFrom, PackTime(2025, 1, 2, 0, 0, 0));
  EXPECT_EQ(s.creationTo, PackTime(2025, 1, 2, 23, 59, 59));
  EXPECT_EQ(s.modificationTo, PackTime(2025, 3, 1, 23, 59, 59));
}

TEST_F(FileFilterDialog, AStoredReversedAccessRangeIsReported) {
  // The access pickers are hidden, yet the stored access range is still checked on OK, so a
  // reversed stored pair blocks OK with its own message.
  FileFilterSettings s = Defaults();
  s.accessFrom = PackTime(2025, 6, 1, 0, 0, 0);
  s.accessTo = PackTime(2025, 5, 1, 23, 59, 59);
  Open(s);
  PressOk();
  ASSERT_EQ(Box().texts.size(), 1u);
  EXPECT_EQ(Box().texts[0], CString(u"access reversed"));
}

TEST_F(FileFilterDialog, OkStoresTheInputAndEmptySizeEditsKeepTheirBounds) {
  FileFilterSettings s = Defaults();
  s.minSizeKiB = 10;
  s.maxSizeKiB = 20;
  Open(s);
  dlg_->m_keywords.SetWindowText(u" ;; ");
  // An empty size edit does not mean zero: it keeps the bound from m_settings, here 10 and 20.
  dlg_->m_sizeMin.SetWindowText(u"");
  dlg_->m_sizeMax.SetWindowText(u"");
  // Both years lie past 2043 and clamp to 2043-12-31. The from bound gets 00:00:00 and the to
  // bound 23:59:59, so the clamped range is one whole day and not reversed.
  SetPicker(dlg_->m_createFrom, Date(2050, 1, 1));
  SetPicker(dlg_->m_createTo, Date(2060, 1, 1));
  PressOk();
  // The first message box text, if any, is streamed so that a refused OK shows its reason.
  ASSERT_TRUE(Ended()) << (Box().texts.empty() ? "" : Box().texts[0].ToUtf8());
  EXPECT_EQ(dlg_->m_settings.keywords, CString(u" ;; ")) << "kept as typed; the search parses it";
  EXPECT_EQ(dlg_->m_settings.minSizeKiB, 10u);
  EXPECT_EQ(dlg_->m_settings.maxSizeKiB, 20u);
  EXPECT_EQ(dlg_->m_settings.creationFrom, PackTime(2043, 12, 31, 0, 0, 0));
  EXPECT_EQ(dlg_->m_settings.creationTo, PackTime(2043, 12, 31, 23, 59, 59));

  // An empty minimum is checked as the bound it keeps: 10 against a new maximum of 5.
  dlg_->DestroyWindow();
  // s is the local still holding 10 and 20, not the settings stored by the first dialog.
  Open(s);
  dlg_->m_sizeMin.SetWindowText(u"");
  dlg_->m_sizeMax.SetWindowText(u"5");
  Box().texts.clear();
  PressOk();
  ASSERT_EQ(Box().texts.size(), 1u);
  EXPECT_EQ(Box().texts[0], CString(u"max below min"));
}

TEST_F(FileFilterDialog, CancelStoresNothing) {
  // FileFilter() is read before the dialog runs and again after Cancel; only the size the test
  // typed is compared.
  const FileFilterSettings before = FileFilter();
  Open(FileFilter());
  dlg_->m_sizeMin.SetWindowText(u"77");
  dlg_->SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(Ended());
  EXPECT_EQ(FileFilter().minSizeKiB, before.minSizeKiB);
}

TEST_F(FileFilterDialog, RenameStartsEmptyAndReturnsTheTypedName) {
  CFixFileInfoDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_RENAME, nullptr));
  dlg.ShowWindow(SW_SHOW);
  PumpAll();
  // t is preset to "x" so an empty result proves GetWindowText overwrote it with the edit's empty
  // text.
  CString t = u"x";
  dlg.m_edit.GetWindowText(t);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_EQ(::GetFocus(), dlg.m_edit.m_hWnd);
  EXPECT_TRUE(SaveWindowPng(dlg.m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/rename_dialog.png"));
  dlg.m_edit.SetWindowText(u"holiday 2.jpg");
  // On OK the edit text goes to m_newName exactly as typed, spaces and extension included.
  dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(IsDialogEnded(dlg.m_hWnd));
  EXPECT_EQ(dlg.m_newName, CString(u"holiday 2.jpg"));
  dlg.DestroyWindow();
}

// The English edition: the filter and the rename dialog show only texts of the shipped English
// table.
TEST_F(FileFilterDialog, EnglishEditionShowsOnlyEnglish) {
  // The English shipped table is loaded before Open, so the dialog's texts come from it.
  LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-LocalName: Kestrel\r\n", ShippedEnglishTableText());
  Open(Defaults());
  std::string cjk;
  // CollectCjk appends every CJK character found in the visible texts of the window and its
  // children; an empty result means none are shown.
  visible_texts::CollectCjk(dlg_->m_hWnd, cjk);
  EXPECT_EQ(cjk, "");
  CString title;
  dlg_->GetWindowText(title);
  // A non-empty title shows the table supplied one and the window was not left untitled.
  EXPECT_FALSE(title.IsEmpty());
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/english_filter.png"));
  CFixFileInfoDlg rename;
  ASSERT_TRUE(rename.Create(IDD_RENAME, nullptr));
  rename.ShowWindow(SW_SHOW);
  PumpAll();
  cjk.clear();
  visible_texts::CollectCjk(rename.m_hWnd, cjk);
  EXPECT_EQ(cjk, "");
  EXPECT_TRUE(SaveWindowPng(rename.m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/english_rename.png"));
  rename.DestroyWindow();
}

// Both editions: the labels are the table's and the dates read as the lists write them
// ("2026-03-04"), with no month name of any language in the pickers.
TEST_F(FileFilterDialog, EveryEditionWritesTheDatesAsTheListsDo) {
  // The picker's text is the date as its field shows it.
  const auto shown = [](CWnd& picker) {
    // The buffer is zeroed and 64 characters long, so a shorter or failed read still gives a
    // terminated string.
    char16_t text[64] = {};
    ::GetWindowTextW(picker.m_hWnd, text, 64);
    return CString(text);
  };
  const struct {
    const char* table;
    CString createLabel;
  } cases[] = {{"English", u"Created: "}, {"Chinese", u"\u521B\u5EFA\u65F6\u95F4: "}};  // 创建时间
  // Each pass reloads the settings with another table; Open destroys the previous dialog first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    LoadSettingsForTest(u"Tesmur", u"Pro", u"Default-LocalName: Kestrel\r\n", ShippedTableText(c.table));
    Open(Defaults());
    // The lower creation picker shows the earliest packable day and the upper modification picker
    // shows the default date, both as digits separated by hyphens.
    EXPECT_EQ(shown(dlg_->m_createFrom), CString(u"1980-01-01"));
    EXPECT_EQ(shown(dlg_->m_modifyTo), CString(u"2026-03-04"));
    EXPECT_EQ(dlg_->m_createLabel.m_text, c.createLabel);
    EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/" +
                                                (c.table == std::string("Chinese") ? "chinese" : "english") +
                                                "_filter_dates.png"));
  }
}

}  // namespace
