// Every text the engine asks the language table for by name exists in every shipped language:
// a missing key shows an empty message box or an empty progress line. Every table holds the
// English table's keys, each text with the English text's conversions in the same order: the
// texts are format strings, and a "%s" where the program passes a number prints garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Keys named literally in GetLangStr(u"..."), GetLangLines(u"...") and LookupLangText(u"...") calls of the engine's
// folders, with where.
std::set<std::pair<std::string, std::string>> EngineKeys(const fs::path& root) {
  std::set<std::pair<std::string, std::string>> keys;
  const std::regex call(R"((?:GetLangStr|GetLangLines|LookupLangText)\(u"([A-Za-z0-9_]+)\"\))");
  for (const char* folder : {"app", "base", "core", "deepscan", "scanbase", "scansave", "parsefilesystem"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& p = e.path();
      if (!e.is_regular_file() || (p.extension() != ".cpp" && p.extension() != ".h")) continue;
      if (p.parent_path().filename() == "tests") continue;
      const std::string text = ReadText(p);
      for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it)
        keys.insert({(*it)[1].str(), fs::relative(p, root).string()});
    }
  }
  return keys;
}

// The texts of one table by key, as the program reads it: the key before the first ':', the
// text after it trimmed of blanks; comment lines are no texts.
std::map<std::string, std::string> TableTexts(const fs::path& p) {
  std::map<std::string, std::string> texts;
  const std::string text = ReadText(p);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (line.rfind("//", 0) == 0 || colon == std::string::npos || colon == 0) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    texts[line.substr(0, colon)] = value;
  }
  return texts;
}

// The conversions of a format text in order, each with its flags, width and length ("%s",
// "%02u", "%I64u", "%%"), and the line breaks ("\n") and filter bars ('|') that lay it out.
std::vector<std::string> FormatShape(const std::string& text) {
  static const std::regex part(R"(%[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:I64|I32|hh|ll|[hlIzjtL])?[diouxXcCsSfFeEgGaAp%]|\\n|\|)");
  std::vector<std::string> shape;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it)
    shape.push_back(it->str());
  return shape;
}

std::vector<fs::path> ShippedTables() {
  std::vector<fs::path> tables;
  for (const auto& e : fs::directory_iterator(fs::path(KESTREL_SOURCE_DIR) / "resources/archive/Lang"))
    if (e.path().extension() == ".txt") tables.push_back(e.path());
  std::sort(tables.begin(), tables.end());
  return tables;
}

TEST(LanguageTexts, EveryKeyTheEngineAsksForIsInEveryShippedLanguage) {
  const fs::path root(KESTREL_SOURCE_DIR);
  const auto keys = EngineKeys(root);
  ASSERT_GT(keys.size(), 50u) << "the source scan found the engine's calls";
  int languages = 0;
  for (const auto& e : fs::directory_iterator(root / "resources/archive/Lang")) {
    if (e.path().extension() != ".txt") continue;
    ++languages;
    std::set<std::string> defined;
    const std::string text = ReadText(e.path());
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      const size_t colon = line.find(':');
      if (colon != std::string::npos && colon + 1 < line.size()) defined.insert(line.substr(0, colon));
      at = end + 1;
    }
    for (const auto& [key, where] : keys)
      EXPECT_TRUE(defined.count(key)) << e.path().filename().string() << " lacks " << key << " (asked for in " << where << ")";
  }
  EXPECT_GE(languages, 2) << "the English and the Chinese table are shipped";
}

TEST(LanguageTexts, EveryTableHasTheEnglishKeysWithTheEnglishConversions) {
  const fs::path lang = fs::path(KESTREL_SOURCE_DIR) / "resources/archive/Lang";
  const auto english = TableTexts(lang / "English.txt");
  ASSERT_GT(english.size(), 500u);
  std::set<std::string> names;
  for (const fs::path& p : ShippedTables()) {
    names.insert(p.stem().string());
    const auto texts = TableTexts(p);
    const std::string name = p.filename().string();
    for (const auto& [key, text] : english) {
      const auto it = texts.find(key);
      if (it == texts.end()) {
        ADD_FAILURE() << name << " lacks " << key;
        continue;
      }
      EXPECT_EQ(FormatShape(it->second), FormatShape(text))
          << name << " " << key << ": \"" << it->second << "\" against the English \"" << text << "\"";
      // Only the date folders' unit words may be empty (a language without them).
      if (!text.empty()) EXPECT_FALSE(it->second.empty()) << name << " " << key << " is empty";
    }
    for (const auto& [key, text] : texts)
      EXPECT_TRUE(english.count(key)) << name << " has " << key << ", which the English table does not know";
  }
  EXPECT_TRUE(names.count("Chinese")) << "a Chinese edition (language=Chinese) needs Lang/Chinese.txt";
}

// The shape compared above: a swapped or changed conversion, a lost line break or filter bar.
TEST(LanguageTexts, FormatShapeSeesEveryConversionInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(FormatShape("%u files recovered (%s)."), (V{"%u", "%s"}));
  EXPECT_NE(FormatShape("(%s) %u"), FormatShape("%u (%s)"));
  EXPECT_NE(FormatShape("%s"), FormatShape("%d"));
  EXPECT_EQ(FormatShape("%I64u sectors, %llu, %02u, %u%%"), (V{"%I64u", "%llu", "%02u", "%u", "%%"}));
  EXPECT_EQ(FormatShape("a.\\nb:\\n"), (V{"\\n", "\\n"}));
  EXPECT_EQ(FormatShape("Images (*.QZD)|*.QZD||"), (V{"|", "|", "|"}));
}

}  // namespace
