/*
 * Decides which records a search shows. Each file record is tested against the process-wide filter
 * and its visible flag is set or cleared. MarkVisibleDirectories then walks a tree and gives a
 * directory the flag only when a visible file lies below it. ParseFileFilterText must run after
 * the keyword text changes, and MatchFileFilter must run on the files before
 * MarkVisibleDirectories, which reads their flags.
 */
#include "core/filefilter.h"

#include "base/packedtime.h"
#include "base/textutil.h"
#include "core/itemquery.h"
#include "core/recordtable.h"
#include "core/walkguard.h"
#include "platform/wintime.h"

namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

// True when the word occurs in the name, ASCII letters compared without regard to case.
bool ContainsNoCase(std::u16string_view name, std::u16string_view word) {
  // An empty word matches at start 0, so it is found in every name.
  if (word.size() > name.size()) return false;
  for (size_t start = 0; start + word.size() <= name.size(); ++start) {
    size_t k = 0;
    while (k < word.size() && FoldAscii(name[start + k]) == FoldAscii(word[k])) ++k;
    if (k == word.size()) return true;
  }
  return false;
}

bool IsVisibleFile(const FileRecord& r) { return (r.flags & kRecVisible) != 0; }

// Clamps instead of wrapping: a = UINT64_MAX - 1 with b = 5 gives UINT64_MAX.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The visible files at and below the item, and their bytes.
SearchShown MarkImpl(VolumeContext& v, uint32_t id, WalkGuard& guard, uint32_t depth,
                     std::unordered_map<uint32_t, SearchShown>* shownBelow) {
  FileRecord* r = GetFileRecord(v, id, 0);
  if (!r) return {};
  if (!(r->flags & kRecDirectory)) return IsVisibleFile(*r) ? SearchShown{1, uint64_t(r->size)} : SearchShown{};
  SearchShown shown;
  for (uint32_t c : ChildIdList(r)) {
    // The guard refuses ids already entered or nested too deep, so a damaged child list that loops
    // back ends the walk instead of recursing forever.
    if (c == kRootId || !guard.Enter(c, depth + 1)) continue;
    const SearchShown below = MarkImpl(v, c, guard, depth + 1, shownBelow);
    shown.files += below.files;
    shown.bytes = SaturatingAdd(shown.bytes, below.bytes);
  }
  // A directory with no visible file below it, including an empty one, loses its flag and gets no
  // entry in shownBelow.
  if (shown.files) {
    SetRecordFlags(*r, kRecVisible);
    if (shownBelow) (*shownBelow)[id] = shown;
  } else {
    ClearRecordFlags(*r, kRecVisible);
  }
  return shown;
}

}  // namespace

uint32_t EndOfDayPacked(uint32_t year, uint32_t month, uint32_t day) { return PackTime(year, month, day, 23, 59, 59); }

FileFilterSettings MakeDefaultFileFilter(uint32_t year, uint32_t month, uint32_t day) {
  FileFilterSettings f;
  const uint32_t end = EndOfDayPacked(year, month, day);
  f.creationTo = end;
  f.modificationTo = end;
  f.accessTo = end;
  return f;
}

FileFilterSettings& FileFilter() {
  // The lambda runs once, on the first call, so the date ranges end at the local date of that
  // moment and do not move on later.
  static auto& filter = *[] {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return new FileFilterSettings(MakeDefaultFileFilter(now.wYear, now.wMonth, now.wDay));
  }();
  return filter;
}

std::vector<CString>& FilterNameWords() {
  static auto& words = *new std::vector<CString>();
  return words;
}

void ParseFileFilterText() {
  std::vector<CString>& words = FilterNameWords();
  words.clear();
  CString text = FileFilter().keywords;
  // For example, "*.jpg;holiday" becomes " .jpg holiday" and then the words ".jpg" and "holiday".
  text.Replace(u'*', u' ');
  text.Replace(u';', u' ');
  text.Replace(u'?', u' ');
  TrimBlanks(text);
  if (!text.IsEmpty()) SplitFilterWords(text, words);
}

int SplitFilterWords(const CString& text, std::vector<CString>& out) {
  std::u16string_view rest = text.View();
  size_t blank;
  while ((blank = rest.find(u' ')) != std::u16string_view::npos) {
    // Blanks next to each other give blank == 0, so no empty word is stored.
    if (blank > 0) out.emplace_back(rest.substr(0, blank));
    rest.remove_prefix(blank + 1);
  }
  if (!rest.empty()) out.emplace_back(rest);
  return 1;
}

void MatchFileFilter(FileRecord* r) {
  if (!r || !r->name) return;
  ClearRecordFlags(*r, kRecVisible);
  if (r->flags & kRecDirectory) return;
  const FileFilterSettings& f = FileFilter();
  const uint64_t size = r->size;
  // Rounds down, so a 1023-byte file counts as 0 KiB.
  const uint32_t kib = uint32_t(size >> 10);
  if (kib < f.minSizeKiB || kib > f.maxSizeKiB) return;
  const CString name = RecordNameText(r);
  for (const CString& word : FilterNameWords())
    if (!ContainsNoCase(name.View(), word.View())) return;
  const uint32_t ctime = r->ctime;
  const uint32_t mtime = r->mtime;
  // A creation time of 0 skips both date tests, so such a file passes whatever its modification
  // time.
  if (ctime != 0) {
    if (ctime < f.creationFrom || ctime > f.creationTo) return;
    if (mtime < f.modificationFrom || mtime > f.modificationTo) return;
  }
  SetRecordFlags(*r, kRecVisible);
}

int MarkVisibleDirectories(VolumeContext& v, uint32_t id, std::unordered_map<uint32_t, SearchShown>* shownBelow) {
  if (shownBelow) shownBelow->clear();
  WalkGuard guard(v.idLimit);
  // The starting item is entered at depth 0, so a child list that names it again is refused.
  guard.Enter(id, 0);
  return MarkImpl(v, id, guard, 0, shownBelow).files != 0 ? 1 : 0;
}
