/*
 * Keeps three process-wide key/text tables (language, base configuration, edition configuration)
 * and the getters the rest of the program reads them through. Text files arrive as UTF-16 with a
 * leading byte-order mark: SplitCfgLines breaks them into comment-free lines, ParseLangLine fills
 * the language table, and ApplyVerCfgLines fills the edition table with "Default-" and
 * version-prefixed entries. The language and edition getters return empty until LangLoaded and
 * SoftCfgLoaded are set, so FillVideoFragOptions has to run after SoftCfgLoaded, as
 * LoadSettingsForTest does. Misses of edition values are logged once each through a separate
 * locked set.
 */
#include "app/settings.h"

#include <cstdlib>
#include <set>

#include "base/log.h"
#include "platform/hooks.h"

// Only these flags gate GetLangStr, the singular lookup of GetLangCountStr and GetSoftCfg; a
// filled table is ignored while its flag is false.
bool LangLoaded = false;
bool SoftCfgLoaded = false;
VideoFragOptionsT VideoFragOptions = {};

// Unlike Find, Set adds no ':', so callers pass keys with their colon: Set(u"Version:", ...)
// stores "VERSION:", which Find(u"Version") reaches as "VERSION:". The lookup is a linear scan
// under the lock.
void KeyTextTable::Set(const CString& key, const CString& text) {
  CString k = key;
  k.MakeUpper();
  std::lock_guard<std::mutex> g(lock_);
  for (auto& e : entries_) {
    if (e.first == k) {
      e.second = text;
      return;
    }
  }
  // A new key keeps insertion order; a repeated key keeps its first position with the latest text.
  entries_.emplace_back(k, text);
}

bool KeyTextTable::Find(const CString& key, CString& text) const {
  if (key.IsEmpty()) return false;
  CString k = key;
  // Indexing the last unit is in range because empty keys returned above; a key already ending in
  // ':' is left as it is.
  if (k[k.GetLength() - 1] != u':') k += u':';
  k.MakeUpper();
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& e : entries_) {
    if (e.first == k) {
      text = e.second;
      return true;
    }
  }
  return false;
}

void KeyTextTable::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  entries_.clear();
}

size_t KeyTextTable::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return entries_.size();
}

// The tables live for the whole run and are never destroyed (threads may read them at exit).
KeyTextTable& LangTable() {
  static KeyTextTable& t = *new KeyTextTable;
  return t;
}
KeyTextTable& BaseCfgTable() {
  static KeyTextTable& t = *new KeyTextTable;
  return t;
}
KeyTextTable& SoftCfgTable() {
  static KeyTextTable& t = *new KeyTextTable;
  return t;
}

CString GetLangStr(const CString& key) {
  CString text;
  // Empty text, a missing key and an unloaded table all give the same empty result.
  if (!LangLoaded || !LangTable().Find(key, text)) return CString();
  return text;
}

CString GetLangLines(const CString& key) {
  CString text = GetLangStr(key);
  // Replaces the two characters backslash and 'n', not an existing line break.
  text.Replace(u"\\n", u"\n");
  return text;
}

CString GetLangCountStr(const CString& key, uint64_t count) {
  CString text;
  // Example: count 1 with key "NFiles" looks up "NFilesOne", which Find turns into "NFILESONE:";
  // any other count, or a missing singular, falls back to "NFiles".
  if (count == 1 && LangLoaded && LangTable().Find(key + u"One", text)) return text;
  return GetLangStr(key);
}

CString FileCountText(uint32_t count) {
  // The chosen text is the format and the count its only argument.
  return FormatCString(GetLangCountStr(u"NFiles", count).View(), count);
}

CString GetBaseCfg(const CString& key) {
  CString text;
  // Unlike the language and edition getters, this one checks no loaded flag.
  if (!BaseCfgTable().Find(key, text)) return CString();
  return text;
}

namespace {
// The missing edition values already written to the log. An absent optional value is read by
// timers several times a second; the log names it once, not at every read.
std::mutex g_missLock;
std::set<std::u16string>& LoggedMisses() {
  static std::set<std::u16string>& s = *new std::set<std::u16string>;
  return s;
}
}  // namespace

CString GetSoftCfg(const CString& key) {
  if (!SoftCfgLoaded || key.IsEmpty()) return CString();
  // Normalized here so that "qq" and "QQ:" give the same miss text and log line.
  CString k = key;
  if (k[k.GetLength() - 1] != u':') k += u':';
  k.MakeUpper();
  // Read on each call, so a changed base Version changes the lookup at once.
  const CString version = GetBaseCfg(u"Version");
  CString text;
  // Example: version "Pro" and key "Company" try "Pro-COMPANY:" and then "Default-COMPANY:"; a
  // version entry with empty text still wins because Find reports it found. With an empty version
  // the first lookup is "-COMPANY:", which SetSoftCfgEntry never stores.
  if (SoftCfgTable().Find(version + u"-" + k, text)) return text;
  if (SoftCfgTable().Find(CString(u"Default-") + k, text)) return text;
  const CString miss = version + u" " + k;
  bool first;
  {
    std::lock_guard<std::mutex> g(g_missLock);
    // insert reports true only for a text not yet in the set; the log write stays outside the
    // lock.
    first = LoggedMisses().insert(miss.Str()).second;
  }
  if (first) WriteLog(CString(u"****** Get soft cfg failed: ") + miss);
  return CString();
}

int32_t GetSoftCfgKey() {
  std::string s = GetSoftCfg(u"Key").ToAnsi();
  // atoi's rule: leading blanks, an optional sign, then digits; anything else gives 0.
  return int32_t(strtol(s.c_str(), nullptr, 10));
}

// Values are trimmed on load, so "01", "true" or "yes" count as off.
bool IsSoftCfgOn(const CString& key) { return GetSoftCfg(key) == CString(u"1"); }

const std::vector<CString>& SoftCfgKeys() {
  // List order matters: ApplyVerCfgLines stores a line under the first key whose prefix it starts
  // with. The colons make prefixes exact, so "Default-Link1:" does not take a line starting
  // "Default-Link10".
  static const auto& keys = *new std::vector<CString>{
      u"QQ:", u"Web:", u"ProDown:", u"ProName:", u"WebParam:", u"Company:", u"SoftCreater:",
      u"SingleRunStr:", u"SaveDir:", u"Splash:", u"ParseFileSys:", u"ShowProInfo:", u"ShowAllFile:",
      u"ClassifyFile:", u"SetParam:", u"VideoSampleSize:", u"VideoSample01:", u"VideoSample02:",
      u"VideoSample20:", u"MtsFragRecovery:", u"MovFragRecovery:", u"Advert:", u"ShowUsbDev:",
      u"NormalName:", u"Key:", u"LocalName:", u"ShowDev:", u"NewMenu:", u"Android:", u"Iphone:",
      u"VideoHelp:", u"HelpSoft:", u"HelpParam:", u"HelpDeep:", u"HelpDelete:", u"HelpFormat:",
      u"HelpUsbDev:", u"HelpRecycle:", u"HelpPartLost:", u"HelpFileSel:", u"SoftDown:", u"NeedUpdate:",
      u"MustUpdate:", u"cmf:", u"tmp:", u"Link1:", u"Link2:", u"Link3:", u"Link4:", u"Link5:",
      u"ShowLoadImage:", u"ShowSaveSet:", u"ShowServeQQ:", u"SureQuit:", u"ServerMail:", u"SupporterQQ:",
      u"SupporterTelePhone:", u"SupporterMobilePhone:", u"HandDetail:"};
  return keys;
}

namespace {

// Code units per line; the rest of a longer line is dropped.
constexpr size_t kMaxLineUnits = 1023;

CString TrimBlanksAndTabs(CString s) {
  s.Trim(u" \t");
  return s;
}

// Cuts "//" at the start of the line or after a blank or tab; the blank stays (and is
// trimmed by the readers).
CString CutComment(const CString& line) {
  // A "//" right after another character stays, so "Web: a//b" keeps its whole value, while "a
  // //b" is cut to "a ".
  for (int i = 0; i + 1 < line.GetLength(); ++i) {
    if (line[i] == u'/' && line[i + 1] == u'/' && (i == 0 || line[i - 1] == u' ' || line[i - 1] == u'\t'))
      return line.Left(i);
  }
  return line;
}

}  // namespace

bool SplitCfgLines(const char16_t* text, size_t units, std::vector<CString>& lines) {
  if (!text || units <= 1) return false;
  // The first unit is skipped without checking it, so callers must put a byte-order mark in front,
  // as LoadSettingsForTest does.
  std::u16string_view all(text + 1, units - 1);
  size_t pos = 0;
  bool kept = false;
  while (pos < all.size()) {
    // Only CR LF ends a line; a lone LF stays inside the line.
    size_t end = all.find(u"\r\n", pos);
    std::u16string_view raw = all.substr(pos, end == std::u16string_view::npos ? std::u16string_view::npos : end - pos);
    // Past the last CR LF, pos reaches the end, so a trailing CR LF adds no empty line.
    pos = end == std::u16string_view::npos ? all.size() : end + 2;
    // Longer lines are cut at the line limit rather than spilling into the next line.
    if (raw.size() > kMaxLineUnits) raw = raw.substr(0, kMaxLineUnits);
    CString line = CutComment(CString(raw));
    // Only lines left fully empty are dropped; a line like " // note" leaves a blank, is kept, and
    // is then rejected or ignored by the parsers.
    if (line.IsEmpty()) continue;
    lines.push_back(line);
    kept = true;
  }
  // Lines are appended, never cleared, so a reused vector needs clearing between texts.
  return kept;
}

bool ParseLangLine(const CString& line) {
  int colon = line.Find(u':');
  // Rejects lines without ':' and lines starting with it.
  if (colon <= 0) return false;
  // The key keeps its colon and the text is everything after the first colon, so later colons stay
  // in the text: "SoftRunning: %s is already running." stores "SOFTRUNNING:" with "%s is already
  // running.".
  LangTable().Set(line.Left(colon + 1), TrimBlanksAndTabs(line.Mid(colon + 1)));
  return true;
}

bool MatchKeyPrefix(const CString& line, const CString& prefix, CString& rest) {
  if (prefix.IsEmpty() || line.Find(prefix.View()) != 0) return false;
  rest = TrimBlanksAndTabs(line.Mid(prefix.GetLength()));
  return true;
}

bool SetSoftCfgEntry(const CString& line, const CString& version, const CString& key) {
  bool stored = false;
  CString rest;
  const CString def = CString(u"Default-") + key;
  if (MatchKeyPrefix(line, def, rest)) {
    SoftCfgTable().Set(def, rest);
    stored = true;
  }
  const CString ver = version + u"-" + key;
  // An empty version is skipped, since "-" + key would otherwise match lines beginning with "-"
  // and the key.
  if (!version.IsEmpty() && MatchKeyPrefix(line, ver, rest)) {
    SoftCfgTable().Set(ver, rest);
    stored = true;
  }
  return stored;
}

// Lines that start with no known key are ignored; the result is true for any non-empty input, even
// when nothing was stored.
bool ApplyVerCfgLines(const std::vector<CString>& lines) {
  const CString version = GetBaseCfg(u"Version");
  for (const CString& line : lines) {
    for (const CString& key : SoftCfgKeys()) {
      // The first matching key ends the search for that line.
      if (SetSoftCfgEntry(line, version, key)) break;
    }
  }
  return !lines.empty();
}

void FillVideoFragOptions() {
  // Each flag is 1 only for the exact value "1"; with SoftCfgLoaded false, all six become 0.
  VideoFragOptions.MovFragRecovery = IsSoftCfgOn(u"MovFragRecovery") ? 1 : 0;
  VideoFragOptions.MtsFragRecovery = IsSoftCfgOn(u"MtsFragRecovery") ? 1 : 0;
  VideoFragOptions.VideoSampleSize = IsSoftCfgOn(u"VideoSampleSize") ? 1 : 0;
  VideoFragOptions.VideoSample01 = IsSoftCfgOn(u"VideoSample01") ? 1 : 0;
  VideoFragOptions.VideoSample02 = IsSoftCfgOn(u"VideoSample02") ? 1 : 0;
  VideoFragOptions.VideoSample20 = IsSoftCfgOn(u"VideoSample20") ? 1 : 0;
}

void LoadSettingsForTest(const CString& brand, const CString& version, const CString& verCfgText,
                         const CString& langText) {
  // Clearing first lets one test reload different settings without entries left from an earlier
  // load.
  LangTable().Clear();
  BaseCfgTable().Clear();
  SoftCfgTable().Clear();
  {
    std::lock_guard<std::mutex> g(g_missLock);
    // Emptied so that misses are logged again after a reload.
    LoggedMisses().clear();
  }
  BaseCfgTable().Set(u"Brand:", brand);
  BaseCfgTable().Set(u"Version:", version);
  BaseCfgTable().Set(u"language:", u"English");
  std::vector<CString> lines;
  // A byte-order mark is put in front because SplitCfgLines drops the first unit.
  const std::u16string ver = u"\uFEFF" + verCfgText.Str();
  SplitCfgLines(ver.data(), ver.size(), lines);
  ApplyVerCfgLines(lines);
  // SplitCfgLines appends, so the edition lines are removed before the language lines are read.
  lines.clear();
  const std::u16string lang = u"\uFEFF" + langText.Str();
  SplitCfgLines(lang.data(), lang.size(), lines);
  for (const CString& line : lines) ParseLangLine(line);
  // Set before FillVideoFragOptions, whose reads return empty while SoftCfgLoaded is false.
  LangLoaded = true;
  SoftCfgLoaded = true;
  FillVideoFragOptions();
  // Language lookups made through the platform hooks now reach the table.
  SetLangTextHandler([](const CString& key) { return GetLangStr(key); });
}
