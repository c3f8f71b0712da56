// The saved-scan list and the move to another device: rows of the scans whose data file exists,
// deletion by the entry's own index position, columns by brand, the resume checks by target
// kind, the device picker's offer and answer, the copy with the new identity (and nothing
// changed when it fails), and the language texts the dialogs look up.
#include "results/scansavedlg.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/pathutil.h"
#include "core/devicelists.h"
#include "dialogs/scantargets.h"
#include "platform/fileio.h"
#include "platform/userdirs.h"
#include "platform/hooks.h"
#include "platform/textconv.h"
#include "results/tests/dlgtestenv.h"
#include "scansave/diskfingerprint.h"

namespace {

using dlgtest::Box;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, because
// the failed stream yields an empty iterator range.
std::vector<uint8_t> Bytes(const CString& path) {
  std::ifstream f(path.ToUtf8(), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
// Truncates before writing, so an existing data file is replaced whole. The same call creates a
// data file and also restores one that was deleted.
void PutBytes(const CString& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path.ToUtf8(), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Writes the value little-endian, lowest byte first: 22 becomes 16 00 00 00.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Writes UTF-16LE with the low byte of each unit first and no terminator.
void PutUtf16(std::vector<uint8_t>& b, std::u16string_view s) {
  for (char16_t c : s) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
}
// A data file: magic, identity, then a tail that a copy must keep byte for byte.
std::vector<uint8_t> DataFile(const char* magic, std::u16string_view identity, size_t tail) {
  // Only the first four bytes of the magic string are taken, not its terminator.
  std::vector<uint8_t> b(magic, magic + 4);
  // The length field holds bytes, not characters. "Kscan Image" has 11 units, so this stores 22,
  // and the header before the tail is 4 + 4 + 22 = 30 bytes, which the move test skips.
  PutU32(b, uint32_t(identity.size() * 2));
  PutUtf16(b, identity);
  // The tail pattern i*7+1 wraps at 256. A copy that drops, shifts or rewrites any tail byte then
  // fails the byte comparison.
  for (size_t i = 0; i < tail; ++i) b.push_back(uint8_t(i * 7 + 1));
  return b;
}

// A function-local static, so the texts the hook records survive between calls. SetUp clears it
// for each test.
std::vector<CString>& Plain() {
  static std::vector<CString> p;
  return p;
}
// Installed as the chooser's plainMessage hook, so tests can read what a move reported ("moved" or
// "not moved").
void RecordPlain(const CString& text) { Plain().push_back(text); }

// volumePath copies devicePath and firstLba is fixed at 2048. deviceSectors adds 4096 to the
// region: for 1 << 22 sectors this gives 4198400, the value the move test expects.
VolumeContext Device(const char16_t* name, const char16_t* model, const char16_t* path, uint64_t sectors) {
  VolumeContext v;
  v.name = name;
  v.diskModel = model;
  v.devicePath = path;
  v.volumePath = path;
  v.firstLba = 2048;
  v.sectorCount = sectors;
  v.deviceSectors = sectors + 4096;
  v.targetKind = kTargetDisk;
  return v;
}

class ScanSaveDialog : public dlgtest::DialogTest {
 protected:
  // mkdtemp fills in the XXXXXX of the local array, and dir_ copies the result before the array
  // goes out of scope. The program and user directories both point at it, so the save folder and
  // the index file are created inside the temporary directory.
  void SetUp() override {
    DialogTest::SetUp();
    char t[] = "/tmp/kestrel-scansave-XXXXXX";
    dir_ = mkdtemp(t);
    SetProgramDirOverride(CString(Utf8ToUtf16(dir_)));
    SetUserDirsOverride(CString(Utf8ToUtf16(dir_)));
    RegisterScanSaveTemplates();
    TargetChooserHooks hooks;
    hooks.plainMessage = &RecordPlain;
    SetTargetChooserHooks(hooks);
    Plain().clear();
    ClearDeviceLists();
  }
  // The dialog is destroyed first, while the directory overrides still point at the temporary
  // folder. The error_code overload of remove_all reports a failure instead of throwing during
  // teardown.
  void TearDown() override {
    Close();
    ClearDeviceLists();
    SetTargetChooserHooks(TargetChooserHooks{});
    SetProgramDirOverride(CString());
    SetUserDirsOverride(CString());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    DialogTest::TearDown();
  }
  // A saved scan of a disk, with its data file.
  CString Save(const char* file, const char16_t* when, uint32_t kind = 2, uint32_t targetKind = kTargetDisk,
               const CString& source = CString()) {
    // The entry is appended through the code under test, then its data file is overwritten with a
    // well-formed one whose identity is the entry's model.
    const CString path = JoinPath(GetScanSaveFolder(), CString(Utf8ToUtf16(file)));
    ScanSaveSource s;
    s.target = Device(u"Disk 1", u"Kscan Image", u"/dev/kscan1", 1 << 20);
    s.target.operation = kind;
    s.target.targetKind = targetKind;
    s.target.sourcePath = source;
    // Four block reads over four 16384-unit blocks with one failure give the "100%" done and "75%"
    // read texts the brand test expects.
    s.regionEnd = 4 * 16384;
    s.blockReads = 4;
    s.blockReadFailures = 1;
    EXPECT_TRUE(AppendScanSaveEntry(path, s));
    PutBytes(path, DataFile("QZD4", u"Kscan Image", 600));
    std::vector<ScanSaveEntry> all;
    // AppendScanSaveEntry sets its own time, so the saved time is rewritten in the index
    // afterwards. all.back() is the entry just appended.
    ReadIndex(all);
    // The field is zeroed first because the copy below writes no terminator, and a shorter time
    // must leave no old characters behind.
    std::memset(all.back().savedAt, 0, sizeof all.back().savedAt);
    std::memcpy(all.back().savedAt, when, std::char_traits<char16_t>::length(when) * 2);
    EXPECT_TRUE(WriteScanSaveIndex(all));
    return path;
  }
  // Treats the index as an 8-byte header followed by packed ScanSaveEntry records. A file shorter
  // than 8 bytes, or a missing one, gives no entries, and a partial trailing record is dropped by
  // the integer division.
  static void ReadIndex(std::vector<ScanSaveEntry>& all) {
    const std::vector<uint8_t> b = Bytes(GetScanSaveIndexPath());
    all.resize(b.size() < 8 ? 0 : (b.size() - 8) / sizeof(ScanSaveEntry));
    if (!all.empty()) std::memcpy(all.data(), b.data() + 8, all.size() * sizeof(ScanSaveEntry));
  }
  template <typename Dlg = CScanSaveDlg>
  Dlg& Open() {
    auto d = std::make_unique<Dlg>();
    // The reference is taken before the move because dlg_ holds a CScanSaveDlg pointer. This lets
    // the caller keep the derived type.
    Dlg& ref = *d;
    dlg_ = std::move(d);
    // The present device differs from the saved entry only in letter case. The disk cases that
    // succeed in the resume test therefore show that the match ignores case.
    dlg_->m_present = {Device(u"DISK 1", u"kscan image", u"/DEV/KSCAN1", 1 << 20)};
    EXPECT_TRUE(dlg_->Create(IDD_SCAN_SAVE, nullptr));
    dlg_->ShowWindow(SW_SHOW);
    // Handles the messages that creating and showing the dialog posted, so the list is filled
    // before the checks.
    PumpAll();
    return ref;
  }
  void Close() {
    // Only a window that was actually created is destroyed; a failed Create leaves m_hWnd empty.
    if (dlg_ && dlg_->m_hWnd) dlg_->DestroyWindow();
    dlg_.reset();
  }
  void Select(CSkinListCtrl& list, int row) {
    // Sets both the item state and the selection mark, so the row counts as chosen whichever of
    // the two the dialog reads.
    list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetSelectionMark(row);
  }
  void Click(CWnd& dlg, UINT id) {
    // A synchronous WM_COMMAND with BN_CLICKED, as a real button click would send. Pumping
    // afterwards handles any message boxes or refills it causes.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    PumpAll();
  }
  int Columns() { return dlg_->m_list.GetHeaderCtrl()->GetItemCount(); }

  // Path of the temporary directory; all saved scans and the index live under it.
  std::string dir_;
  // Owns the open dialog, possibly a derived type created by Open<Dlg>.
  std::unique_ptr<CScanSaveDlg> dlg_;
};

TEST_F(ScanSaveDialog, RowsAreTheScansWithDataAndDeleteRemovesTheChosenOne) {
  const CString a = Save("Save_a.dat", u"2026-01-01 10:00:00");
  const CString b = Save("Save_b.dat", u"2026-01-02 10:00:00");
  const CString c = Save("Save_c.dat", u"2026-01-03 10:00:00");
  const std::vector<uint8_t> bBytes = Bytes(b);
  // b's data file is removed before the list opens, so only a and c become rows. Row 1 is then the
  // third index entry, c.
  ASSERT_EQ(unlink(b.ToUtf8().c_str()), 0);
  Open();
  ASSERT_EQ(dlg_->m_list.GetItemCount(), 2);
  EXPECT_EQ(dlg_->m_list.GetItemText(0, 0), CString(u"2026-01-01 10:00:00"));
  EXPECT_EQ(dlg_->m_list.GetItemText(1, 0), CString(u"2026-01-03 10:00:00"));
  // Column 5 holds the data file's full path.
  EXPECT_EQ(dlg_->m_list.GetItemText(1, 5), c);
  // The first row is chosen from the start.
  EXPECT_EQ(dlg_->m_list.GetSelectionMark(), 0);
  EXPECT_TRUE(dlg_->m_list.GetItemState(0, LVIS_SELECTED) & LVIS_SELECTED);
  // The data file's column holds its longest path whole, and every column fits in the list:
  // nothing lies behind a sideways scroll bar.
  EXPECT_GE(dlg_->m_list.GetColumnWidth(5), dlg_->m_list.GetStringWidth(c.GetString()) + 6);
  RECT inside{};
  dlg_->m_list.GetClientRect(&inside);
  int columnsWidth = 0;
  // The column widths are summed and compared with the client width.
  for (int col = 0; col < Columns(); ++col) columnsWidth += dlg_->m_list.GetColumnWidth(col);
  EXPECT_LE(columnsWidth, inside.right);
  EXPECT_FALSE(dlg_->m_list.GetStyle() & WS_HSCROLL);
  // The buttons moved with the list's right edge, inside the dialog.
  RECT list{}, cancel{}, frame{};
  ::GetWindowRect(dlg_->m_list.m_hWnd, &list);
  ::GetWindowRect(dlg_->m_btnCancel.m_hWnd, &cancel);
  ::GetWindowRect(dlg_->m_hWnd, &frame);
  EXPECT_LE(list.right, frame.right);
  EXPECT_LE(cancel.right, list.right);
  // The cancel button's right edge must lie within 20 pixels left of the list's right edge.
  EXPECT_GE(cancel.right, list.right - 20);
  EXPECT_TRUE(SaveWindowPng(dlg_->m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/saved_scans.png"));

  // With no row chosen the buttons say so.
  dlg_->m_list.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  // Clearing both the selection and the mark leaves no chosen row.
  dlg_->m_list.SetSelectionMark(-1);
  Click(*dlg_, IDC_SS_DELETE);
  ASSERT_EQ(Box().texts.size(), 1u);
  EXPECT_EQ(Box().texts[0], CString(u"choose one"));
  // The middle scan's file comes back while the list is open: the second row still means c.
  PutBytes(b, bBytes);
  Select(dlg_->m_list, 1);
  // Resetting the boxes leaves no prepared answers, so the next question counts as "No".
  Box() = dlgtest::Boxes{};
  Click(*dlg_, IDC_SS_DELETE);  // answered "No"
  EXPECT_TRUE(std::filesystem::exists(c.ToUtf8()));
  // The next question is answered "Yes".
  Box().answers = {true};
  Click(*dlg_, IDC_SS_DELETE);
  EXPECT_EQ(Box().texts.back(), CString(u"deleted"));
  // texts[0] is the question refused above, texts[1] is this question, and texts[2] is the
  // "deleted" report.
  EXPECT_EQ(Box().texts[1], CString(u"delete 2026-01-03 10:00:00?"));
  EXPECT_FALSE(std::filesystem::exists(c.ToUtf8()));
  EXPECT_TRUE(std::filesystem::exists(a.ToUtf8()));
  EXPECT_TRUE(std::filesystem::exists(b.ToUtf8()));
  // Only the row is removed; the index is not reread. b, whose file is back, therefore stays
  // unlisted even though it exists.
  EXPECT_EQ(dlg_->m_list.GetItemCount(), 1);
  ASSERT_EQ(dlg_->m_entries.size(), 1u);
  std::vector<ScanSaveEntry> all;
  ReadIndex(all);
  // The index keeps a and b in their original order, with c's record taken out.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(EntryText(all[0].dataPath), a);
  EXPECT_EQ(EntryText(all[1].dataPath), b);

  // The index changed behind the list (a's entry gone): the row no longer names the entry at
  // its position, so nothing is deleted.
  all.erase(all.begin());
  // Position 0 of the index now holds b, while row 0 still stands for a. The delete is refused,
  // and neither file nor row is touched.
  ASSERT_TRUE(WriteScanSaveIndex(all));
  Select(dlg_->m_list, 0);
  Box() = dlgtest::Boxes{};
  Box().answers = {true};
  Click(*dlg_, IDC_SS_DELETE);
  EXPECT_EQ(Box().texts.back(), CString(u"not deleted"));
  EXPECT_TRUE(std::filesystem::exists(a.ToUtf8()));
  EXPECT_TRUE(std::filesystem::exists(b.ToUtf8()));
  EXPECT_EQ(dlg_->m_list.GetItemCount(), 1);
}

TEST_F(ScanSaveDialog, ColumnsAndButtonsByBrand) {
  // Scan kind 1 shows as "Deep recovery", while kind 7 shows an empty text in the mode column.
  Save("Save_a.dat", u"2026-01-01 10:00:00", 1);
  Save("Save_b.dat", u"2026-01-02 10:00:00", 7);
  Open();
  // Under the default brand there are six columns, including the mode column, and the Modify
  // button is shown.
  EXPECT_EQ(Columns(), 6);
  EXPECT_EQ(dlg_->m_list.GetItemText(0, 1), CString(u"Deep recovery"));
  EXPECT_EQ(dlg_->m_list.GetItemText(1, 1), CString());
  EXPECT_EQ(dlg_->m_list.GetItemText(0, 2), CString(u"100%"));
  EXPECT_EQ(dlg_->m_list.GetItemText(0, 3), CString(u"75%"));
  EXPECT_EQ(dlg_->m_list.GetItemText(0, 4), CString(u"Disk 1"));
  EXPECT_TRUE(dlg_->m_btnModify.IsWindowVisible());
  Close();
  // The other brand drops the mode column, so the percentage moves to column 1, and it hides the
  // Modify button.
  UseBrand(u"Ostrel");
  Open();
  EXPECT_EQ(Columns(), 5);
  EXPECT_EQ(dlg_->m_list.GetItemText(0, 1), CString(u"100%"));
  EXPECT_FALSE(dlg_->m_btnModify.IsWindowVisible());
}

TEST_F(ScanSaveDialog, ResumeChecksWhatTheScanNeeds) {
  // The folder and the image file exist so that the folder, desktop and image cases find their
  // source on disk.
  const std::string folder = dir_ + "/photos", image = dir_ + "/disk.img";
  std::filesystem::create_directory(folder);
  PutBytes(CString(Utf8ToUtf16(image)), {1, 2, 3});
  const CString data = Save("Save_a.dat", u"2026-01-01 10:00:00");
  Open();
  // This path serves both as a missing source and as a missing data file. In either case the
  // message ends with it.
  const CString missing = CString(Utf8ToUtf16(dir_ + "/gone"));
  const struct {
    uint32_t targetKind;
    CString source;
    const char16_t* model;
    bool dataThere;
    int result;
    CString message;
  } cases[] = {
      {kTargetFolder, CString(Utf8ToUtf16(folder)), u"", true, 1, CString()},
      {kTargetFolder, missing, u"", true, 0, CString(u"no source") + missing},
      {kTargetDesktop, CString(Utf8ToUtf16(folder)), u"", true, 1, CString()},
      {kTargetImage, CString(Utf8ToUtf16(image)), u"", true, 1, CString()},
      {kTargetImage, missing, u"", true, 0, CString(u"no source") + missing},
      {kTargetDisk, CString(), u"KSCAN IMAGE", true, 1, CString()},
      {kTargetDrive, CString(), u"Kscan Image", true, 1, CString()},
      {kTargetDisk, CString(), u"Kscan Image 2", true, 0, CString(u"no device")},
      {kTargetDisk, CString(), u"Kscan Image", false, 0, CString(u"no data file") + missing},
  };
  for (const auto& c : cases) {
    // Each case writes straight into entry 0 of the dialog's own list, without going through the
    // index.
    ScanSaveEntry& e = dlg_->m_entries.at(0);
    e.targetKind = c.targetKind;
    // Each field is zeroed before the unterminated copy, so a shorter value from an earlier case
    // leaves nothing behind.
    std::memset(e.sourcePath, 0, sizeof e.sourcePath);
    std::memcpy(e.sourcePath, c.source.GetString(), size_t(c.source.GetLength()) * 2);
    std::memset(e.model, 0, sizeof e.model);
    std::memcpy(e.model, c.model, std::char_traits<char16_t>::length(c.model) * 2);
    // Only the last case points the data path at the missing file, even though its device would
    // match.
    const CString path = c.dataThere ? data : missing;
    std::memset(e.dataPath, 0, sizeof e.dataPath);
    std::memcpy(e.dataPath, path.GetString(), size_t(path.GetLength()) * 2);
    // Cleared so that each case's messages are counted on their own.
    Box().texts.clear();
    EXPECT_EQ(dlg_->CheckEntry(0), c.result) << c.targetKind << " " << c.source.ToUtf8();
    if (c.message.IsEmpty()) {
      EXPECT_TRUE(Box().texts.empty());
    } else {
      ASSERT_EQ(Box().texts.size(), 1u);
      EXPECT_EQ(Box().texts[0], c.message);
    }
  }
  Box().texts.clear();
  // There is only one entry, so index 1 and index -1 are both out of range. Both return 0 and show
  // no message.
  EXPECT_EQ(dlg_->CheckEntry(1), 0);
  EXPECT_EQ(dlg_->CheckEntry(-1), 0);
  EXPECT_TRUE(Box().texts.empty());
}

TEST_F(ScanSaveDialog, ResumeEndsWithTheChosenRowAndThePanelFindsItsTarget) {
  const CString data = Save("Save_a.dat", u"2026-01-01 10:00:00");
  Open();
  Select(dlg_->m_list, 0);
  // Refusing the resume question leaves the dialog open with nothing chosen.
  Click(*dlg_, IDOK);  // answered "No"
  EXPECT_FALSE(IsDialogEnded(dlg_->m_hWnd));
  EXPECT_EQ(Box().texts.back(), CString(u"resume 2026-01-01 10:00:00?"));
  Box().answers = {true};
  Click(*dlg_, IDOK);
  // After "Yes" the dialog ends and records the row's index in m_chosen.
  EXPECT_TRUE(IsDialogEnded(dlg_->m_hWnd));
  EXPECT_EQ(dlg_->m_chosen, 0);

  // The panel's lookup reads the same index.
  InstallSavedScanChooser();
  std::vector<SavedScanRef> refs;
  ASSERT_TRUE(GetTargetChooserHooks().loadScanSaveIndex(refs));
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].timeText, CString(u"2026-01-01 10:00:00"));
  EXPECT_EQ(refs[0].dataFile, data);
  // The device path comes from the saved entry, in its own lower case, not from the dialog's
  // present device.
  EXPECT_EQ(refs[0].devicePath, CString(u"/dev/kscan1"));
  EXPECT_EQ(refs[0].scanKind, 2u);
}

TEST_F(ScanSaveDialog, ThePickerOffersLargeDrivesAndDisksAndAnswersWithTheKind) {
  // The two drives differ by one sector around 0x400000. Only F:, with exactly 0x400000 sectors,
  // is offered, and drives are listed before disks.
  DriveList() = {Device(u"E:", u"", u"/dev/small", 0x3FFFFF), Device(u"F:", u"", u"/dev/big", 0x400000)};
  DiskList() = {Device(u"Disk 0", u"Model Zero", u"/dev/disk0", 1 << 24)};
  CFixSaveDataDlg picker;
  picker.m_currentName = u"Disk 1";
  picker.m_currentModel = u"Kscan Image";
  ASSERT_TRUE(picker.Create(IDD_FIX_SAVE_DATA, nullptr));
  picker.ShowWindow(SW_SHOW);
  PumpAll();
  ASSERT_EQ(picker.m_list.GetItemCount(), 2);
  EXPECT_EQ(picker.m_list.GetItemText(0, 0), CString(u"F:"));
  EXPECT_EQ(picker.m_list.GetItemText(1, 1), CString(u"Model Zero"));
  EXPECT_EQ(picker.m_name.m_text, CString(u"Name now: Disk 1"));
  EXPECT_EQ(picker.m_model.m_text, CString(u"Device now: Kscan Image"));
  EXPECT_TRUE(SaveWindowPng(picker.m_hWnd, std::string(KESTREL_RESULTS_SHOT_DIR) + "/move_saved_scan.png"));

  // Applying with no row chosen only asks for a choice.
  Click(picker, IDC_FSD_APPLY);
  EXPECT_EQ(Box().texts.back(), CString(u"choose a device"));
  Select(picker.m_list, 1);
  // No answer is prepared, so the confirmation counts as refused and the picker stays open.
  Click(picker, IDC_FSD_APPLY);  // the confirmation answered "Cancel"
  EXPECT_FALSE(IsDialogEnded(picker.m_hWnd));
  // Keys are looked up without case: "Ok" finds "OK", so the box has its two buttons.
  EXPECT_EQ(Box().firstCaptions.back(), CString(u"OK"));
  Box().answers = {true};
  Click(picker, IDC_FSD_APPLY);
  EXPECT_TRUE(IsDialogEnded(picker.m_hWnd));
  // Row 1 is the first disk, so the answer gives its position within the disk list (0), not the
  // row number.
  EXPECT_EQ(picker.m_chosen.kind, RetargetDevice::kDisk);
  EXPECT_EQ(picker.m_chosen.position, 0u);
  picker.DestroyWindow();
}

TEST_F(ScanSaveDialog, MovingCopiesTheDataFileWithTheNewIdentity) {
  // Kind 3 and the source "/src" are set so the test can show that the move keeps them.
  const CString old = Save("Save_a.dat", u"2026-01-01 10:00:00", 3, kTargetDisk, u"/src");
  const std::vector<uint8_t> oldBytes = Bytes(old);
  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(LoadScanSaveIndex(list));
  // A copy taken before the move, to compare the fields the move must keep.
  const ScanSaveEntry before = list[0];
  const VolumeContext target = Device(u"Disk 7", u"New Model", u"/dev/disk7", 1 << 22);
  const CString moved = JoinPath(GetScanSaveFolder(), u"Save_20260202_020202.dat");
  // There is only one entry, so index 1 is refused with 0.
  EXPECT_EQ(RetargetScanSave(list, 1, target, moved), 0);
  ASSERT_EQ(RetargetScanSave(list, 0, target, moved), 1);

  std::vector<uint8_t> want = DataFile("QZD4", u"New Model", 0);
  // The old header is 8 + 22 bytes ("Kscan Image" in UTF-16). Everything after it must follow the
  // new header unchanged.
  want.insert(want.end(), oldBytes.begin() + 8 + 22, oldBytes.end());
  EXPECT_EQ(Bytes(moved), want);
  EXPECT_EQ(Bytes(old), oldBytes) << "the old data file stays";
  std::vector<ScanSaveEntry> all;
  ReadIndex(all);
  ASSERT_EQ(all.size(), 1u);
  const ScanSaveEntry& e = all[0];
  EXPECT_EQ(EntryText(e.dataPath), moved);
  EXPECT_EQ(EntryText(e.name), CString(u"Disk 7"));
  EXPECT_EQ(EntryText(e.model), CString(u"New Model"));
  EXPECT_EQ(EntryText(e.devicePath), CString(u"/dev/disk7"));
  // The region comes from the target: its start is firstLba 2048, its length is 1 << 22, and the
  // device size is that plus 4096.
  EXPECT_EQ(e.regionStart, 2048u);
  EXPECT_EQ(e.regionLength, uint64_t(1) << 22);
  EXPECT_EQ(e.deviceSectors, (uint64_t(1) << 22) + 4096);
  // The move gives the entry a new saved time, while kind, source and percentages carry over.
  EXPECT_NE(EntryText(e.savedAt), EntryText(before.savedAt));
  EXPECT_EQ(e.operation, 3u);
  EXPECT_EQ(e.targetKind, uint32_t(kTargetDisk));
  EXPECT_EQ(EntryText(e.sourcePath), CString(u"/src"));
  EXPECT_EQ(EntryText(e.donePercent), EntryText(before.donePercent));
  EXPECT_EQ(EntryText(e.readPercent), EntryText(before.readPercent));
}

// These count the move questions asked and fix the answer the handler gives.
int g_moveQuestions = 0;
bool g_moveAnswer = false;
// Installed as the message-box handler; it counts the call and returns the prepared answer.
bool AnswerMove(const CString&, const CString&, const CString&) {
  ++g_moveQuestions;
  return g_moveAnswer;
}

// A scan saved of one disk moved to a device whose sectors differ: asked first; No leaves
// everything as it was, Yes moves it with the new device's fingerprint, so it loads there. A
// move to the disk it was saved of asks nothing.
TEST_F(ScanSaveDialog, MovingToAnotherDiskAsksAndTakesItsFingerprint) {
  const std::string a = dir_ + "/a.img", b = dir_ + "/b.img";
  // Two 1 MiB images filled with different bytes, so their fingerprints differ.
  for (const auto& [path, fill] : {std::pair{a, 'a'}, std::pair{b, 'b'}}) {
    PutBytes(CString(Utf8ToUtf16(path)), std::vector<uint8_t>(1 << 20, uint8_t(fill)));
  }
  // Each image is a disk whose region starts at LBA 0 and whose device size equals its 2048-sector
  // region.
  auto disk = [](const std::string& path) {
    VolumeContext v = Device(u"Image", u"Kscan Image", CString(Utf8ToUtf16(path)).GetString(), 2048);
    v.firstLba = 0;
    v.deviceSectors = 2048;
    return v;
  };
  const CString old = Save("Save_a.dat", u"2026-01-01 10:00:00");
  ScanStateHeader h;
  h.identity = u"Kscan Image";
  h.blockMap.assign(600, 2);  // a data file of at least 512 bytes
  // The data file is rewritten as a scan state carrying a's fingerprint.
  ASSERT_TRUE(TakeDiskFingerprint(disk(a), h.fingerprint));
  h.hasFingerprint = true;
  ASSERT_EQ(WriteScanStateFile(old, h, {}, {}), ScanStateResult::kOk);
  // Questions go to AnswerMove instead of a real box.
  SetMessageBoxHandler(&AnswerMove);
  const CString moved = JoinPath(GetScanSaveFolder(), u"Save_20260202_020202.dat");
  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(LoadScanSaveIndex(list));

  g_moveQuestions = 0;
  g_moveAnswer = false;
  // Refusing yields 0 after exactly one question, and no new data file is created.
  EXPECT_EQ(RetargetScanSave(list, 0, disk(b), moved), 0);
  EXPECT_EQ(g_moveQuestions, 1);
  EXPECT_FALSE(std::filesystem::exists(moved.ToUtf8()));

  g_moveAnswer = true;
  // After "Yes" the moved file holds b's fingerprint, not a's, so the scan would load on b.
  ASSERT_EQ(RetargetScanSave(list, 0, disk(b), moved), 1);
  EXPECT_EQ(g_moveQuestions, 2);
  bool present = false;
  DiskFingerprint f, of_b;
  ASSERT_EQ(ReadScanStateFingerprint(moved, present, f), ScanStateResult::kOk);
  ASSERT_TRUE(present);
  ASSERT_TRUE(TakeDiskFingerprint(disk(b), of_b));
  EXPECT_TRUE(FingerprintsMatch(f, of_b));
  EXPECT_FALSE(FingerprintsMatch(f, h.fingerprint));

  const CString back = JoinPath(GetScanSaveFolder(), u"Save_20260303_030303.dat");
  // The list was updated by the previous move to point at b, so a move to b asks nothing.
  ASSERT_EQ(RetargetScanSave(list, 0, disk(b), back), 1);
  EXPECT_EQ(g_moveQuestions, 2) << "the disk it was saved of: no question";
  // Restores the default handler so later tests see real boxes.
  SetMessageBoxHandler(nullptr);
}

TEST_F(ScanSaveDialog, AFailedMoveChangesNothing) {
  const CString old = Save("Save_a.dat", u"2026-01-01 10:00:00");
  const VolumeContext target = Device(u"Disk 7", u"New Model", u"/dev/disk7", 1 << 22);
  const CString moved = JoinPath(GetScanSaveFolder(), u"Save_20260202_020202.dat");
  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(LoadScanSaveIndex(list));
  // The index bytes are kept so each failed case can be checked to leave the file byte for byte
  // unchanged.
  const std::vector<uint8_t> index = Bytes(GetScanSaveIndexPath());
  VolumeContext longPath = target;
  // 200 units are more than the entry's device-path field holds.
  longPath.devicePath = CString(std::u16string(200, u'p'));
  const struct {
    const char* why;
    std::vector<uint8_t> data;
    VolumeContext device;
  } cases[] = {
      {"not a data file", DataFile("QZD5", u"Kscan Image", 600), target},
      {"an identity running past the end", [] {
         std::vector<uint8_t> b = DataFile("QZD4", u"Kscan Image", 600);
         // Bytes 4 and 5 make the identity length 65535, far past the 630-byte file.
         b[4] = 0xFF, b[5] = 0xFF;
         return b;
       }(), target},
      {"a device path longer than its field", DataFile("QZD4", u"Kscan Image", 600), longPath},
  };
  for (const auto& c : cases) {
    // Each case puts its own data file in place of the old one and runs on a fresh copy of the
    // list.
    PutBytes(old, c.data);
    std::vector<ScanSaveEntry> copy = list;
    EXPECT_EQ(RetargetScanSave(copy, 0, c.device, moved), 0) << c.why;
    EXPECT_EQ(Bytes(GetScanSaveIndexPath()), index) << c.why;
    EXPECT_FALSE(std::filesystem::exists(moved.ToUtf8())) << c.why;
    // Only the first entry is compared, because the list holds just the one saved scan.
    EXPECT_EQ(std::memcmp(copy.data(), list.data(), sizeof(ScanSaveEntry)), 0) << c.why;
    // The only .dat file allowed in the folder is the original. Any other would be a copy left
    // behind by a failed move.
    for (const auto& f : std::filesystem::directory_iterator(GetScanSaveFolder().ToUtf8()))
      EXPECT_EQ(f.path().filename().string().find(".dat") == std::string::npos ||
                    f.path().filename() == "Save_a.dat",
                true)
          << "a partial copy stays behind: " << f.path();
  }
}

// The move as the user makes it, with the device picker answered.
class PickingScanSaveDlg : public CScanSaveDlg {
 public:
  // Returns the preset answer as if the user had picked it, without showing the picker.
  bool PickRetargetDevice(const ScanSaveEntry&, RetargetDevice& out) override {
    out = answer;
    return true;
  }
  RetargetDevice answer;
};

TEST_F(ScanSaveDialog, MoveFromTheListRefillsItOrReportsTheFailure) {
  Save("Save_a.dat", u"2026-01-01 10:00:00");
  DiskList() = {Device(u"Disk 0", u"Model Zero", u"/dev/disk0", 1 << 24)};
  PickingScanSaveDlg& dlg = Open<PickingScanSaveDlg>();
  Select(dlg.m_list, 0);
  // A position beyond the list the discovery left.
  dlg.answer = {RetargetDevice::kDisk, 1};
  Click(dlg, IDC_SS_FIX);
  ASSERT_EQ(Plain().size(), 1u);
  EXPECT_EQ(Plain()[0], CString(u"not moved"));
  // A drive position is never read as a disk: no drives, so it fails too.
  dlg.answer = {RetargetDevice::kDrive, 0};
  Click(dlg, IDC_SS_FIX);
  EXPECT_EQ(Plain().back(), CString(u"not moved"));
  // A valid disk makes the move succeed. The list is refilled with Disk 0 and a newly named data
  // file, not Save_a.dat.
  dlg.answer = {RetargetDevice::kDisk, 0};
  Click(dlg, IDC_SS_FIX);
  EXPECT_EQ(Plain().back(), CString(u"moved"));
  ASSERT_EQ(dlg.m_list.GetItemCount(), 1);
  EXPECT_EQ(dlg.m_list.GetItemText(0, 4), CString(u"Disk 0"));
  EXPECT_NE(dlg.m_list.GetItemText(0, 5).Find(u"Save_"), -1);
  EXPECT_NE(dlg.m_list.GetItemText(0, 5), JoinPath(GetScanSaveFolder(), u"Save_a.dat"));
}

TEST(ShippedLanguage, HoldsEveryKeyTheSearchAndSavedScanDialogsLookUp) {
  // If the file cannot be opened, the text stays empty and every key is reported missing.
  std::ifstream f(std::string(KESTREL_SOURCE_DIR) + "/resources/archive/Lang/English.txt");
  std::string line, all;
  // Keys are found without regard to case.
  while (std::getline(f, line)) {
    // Each character is cast to uint8_t before toupper, so bytes above 127 do not reach it as
    // negative values.
    for (char& ch : line) ch = char(std::toupper(uint8_t(ch)));
    // Each line is prefixed with a newline so that the search below only matches a key at the
    // start of a line, followed by its colon.
    all += "\n" + line;
  }
  // "OK" and "Ok" both appear in the list, and both become the same key once upper-cased.
  for (const char* key :
       {"FileSearchSet", "InputNameKey", "FileBigSize", "CreateBigTime", "FixBigTime", "OK", "Cancel",
        "InputFileSizeErr", "FileSizeErr", "FileCreateTimeErr", "FileFixTimeErr", "FileAccessTimeErr", "Rename",
        "FileBigName", "LoadScanSave", "Delete", "Fix", "Resume", "SelScanSave", "LoadSSFNoSave", "LoadSSFNoLocal",
        "LoadSSFNoDev", "SureLoadScanSave", "SureDelScanSave", "Yes", "No", "DelOK", "DelFailed", "Ok",
        "ScanSaveTime", "RecoveryMode", "PercentScanned", "ReadSuccessRate", "DevDesc", "SavePath"}) {
    std::string k(key);
    for (char& ch : k) ch = char(std::toupper(uint8_t(ch)));
    EXPECT_NE(all.find("\n" + k + ":"), std::string::npos) << key;
  }
}

}  // namespace
