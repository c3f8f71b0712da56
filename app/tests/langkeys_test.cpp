// Every text the engine asks the language table for by name exists in every shipped language:
// a missing key shows an empty message box or an empty progress line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Keys named literally in GetLangStr(u"...") calls of the engine's folders, with where.
std::set<std::pair<std::string, std::string>> EngineKeys(const fs::path& root) {
  std::set<std::pair<std::string, std::string>> keys;
  const std::regex call(R"(GetLangStr\(u"([A-Za-z0-9_]+)\"\))");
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
  EXPECT_GE(languages, 1);
}

}  // namespace
