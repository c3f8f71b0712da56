// The shipped language tables against the program's sources: every key a window or message
// asks for with a literal key exists in every table, so no question or caption comes up empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The keys of one table: the text before the first ':' of each line that is not a comment,
// compared without regard to case as the program does.
// A key written twice is named in `twice` (the later line silently wins over the first).
std::set<std::string> TableKeys(const fs::path& p, std::set<std::string>* twice = nullptr) {
  std::set<std::string> keys;
  std::istringstream in(ReadText(p));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("//", 0) == 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string k = line.substr(0, colon);
    for (char& c : k) c = char(toupper(static_cast<unsigned char>(c)));
    if (!keys.insert(k).second && twice) twice->insert(k);
  }
  return keys;
}

bool IsSourceFile(const fs::path& p) {
  const std::string ext = p.extension().string();
  if (ext != ".cpp" && ext != ".h") return false;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s == "tests" || s == "fuzz" || s == "bench" || s.rfind("build", 0) == 0) return false;
  }
  return true;
}

// The literal keys the sources hand to the language lookup: the calls of GetLangStr and of the
// platform's lookup, and of each file's own one-line wrapper around them ("CString T(const
// char16_t* key) { return GetLangStr(key); }"). Every u"Key" literal inside the call's
// parentheses counts, so both keys of a choice ("a ? u"X" : u"Y"") are checked.
std::map<std::string, std::string> KeysAskedFor(const fs::path& root) {
  std::map<std::string, std::string> keys;  // key -> first place
  const std::regex wrapper(R"(CString\s+(\w+)\s*\(const (?:char16_t\*|CString&)\s*\w+\)\s*\{\s*return\s+(?:GetLangStr|LookupLangText))");
  const std::regex literal(R"rx(u"([A-Za-z][A-Za-z0-9]*)")rx");
  for (const char* top : {"app", "base", "core", "deepscan", "dialogs", "parsefilesystem", "platform", "program",
                          "results", "scanbase", "scansave", "skin"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      if (!e.is_regular_file() || !IsSourceFile(fs::relative(e.path(), root))) continue;
      const std::string text = ReadText(e.path());
      std::set<std::string> names{"GetLangStr", "LookupLangText", "LangText", "SetLangCaptions"};
      for (std::sregex_iterator it(text.begin(), text.end(), wrapper), end; it != end; ++it) names.insert((*it)[1]);
      for (const std::string& name : names) {
        const std::string call = name + "(";
        for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
          if (at > 0 && (isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
          size_t i = at + call.size();
          int depth = 1;
          const size_t from = i;
          while (i < text.size() && depth > 0) {
            if (text[i] == '(') ++depth;
            if (text[i] == ')') --depth;
            ++i;
          }
          // Edition and base values named inside the call are not language keys.
          static const std::regex cfg(R"rx((GetSoftCfg|IsSoftCfgOn|GetBaseCfg)\(u"[^"]*"\))rx");
          const std::string args = std::regex_replace(text.substr(from, i - from), cfg, "");
          for (std::sregex_iterator it(args.begin(), args.end(), literal), end; it != end; ++it) {
            std::string k = (*it)[1];
            for (char& c : k) c = char(toupper(static_cast<unsigned char>(c)));
            const size_t line = size_t(std::count(text.begin(), text.begin() + long(at), '\n')) + 1;
            keys.emplace(k, fs::relative(e.path(), root).string() + ":" + std::to_string(line));
          }
        }
      }
    }
  }
  return keys;
}

TEST(LanguageTables, EveryKeyTheProgramAsksForIsInEveryShippedTable) {
  const fs::path root(KESTREL_SOURCE_ROOT);
  const auto asked = KeysAskedFor(root);
  // The scan would pass vacuously if it found no calls at all.
  ASSERT_GT(asked.size(), 150u);
  ASSERT_TRUE(asked.count("USESAVEDATA"));
  int tables = 0;
  for (const auto& e : fs::directory_iterator(root / "resources/archive/Lang")) {
    if (e.path().extension() != ".txt") continue;
    ++tables;
    std::set<std::string> twice;
    const std::set<std::string> have = TableKeys(e.path(), &twice);
    for (const std::string& k : twice) ADD_FAILURE() << e.path().filename().string() << " has " << k << " twice";
    for (const auto& [key, where] : asked) {
      EXPECT_TRUE(have.count(key)) << e.path().filename().string() << " lacks " << key << " (asked for at " << where << ")";
    }
  }
  EXPECT_GE(tables, 1);
}

}  // namespace
