// Writes the About page of the program folder from the settings the program ships: "Base.dat"
// names the edition and language, whose configuration and language table under archive/ give
// the page its texts.
//
// writeaboutpage SOURCE_DIR OUTPUT_FILE
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/aboutpage.h"
#include "app/basecfg.h"
#include "app/settings.h"
#include "resources/zipwrite.h"

namespace fs = std::filesystem;

namespace {

// A text file of archive/ as the program reads it from the archive, split into lines.
bool ReadLines(const fs::path& p, std::vector<CString>& lines) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  const std::string utf16 = Utf8ToUtf16LeFile(s.str(), true);
  std::u16string text(utf16.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = char16_t(uint8_t(utf16[2 * i]) | (uint8_t(utf16[2 * i + 1]) << 8));
  }
  return SplitCfgLines(text.data(), text.size(), lines);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: writeaboutpage SOURCE_DIR OUTPUT_FILE\n");
    return 2;
  }
  const fs::path src = argv[1], out = argv[2];
  const CString base = CString(std::string_view((src / "Base.dat").string()));
  for (const char16_t* key : {u"Brand", u"Version", u"language"}) {
    const CString value = ReadIniValue(base, u"Setting", key);
    if (value.IsEmpty()) {
      fprintf(stderr, "writeaboutpage: no %s in %s\n", CString(key).ToUtf8().c_str(), base.ToUtf8().c_str());
      return 1;
    }
    BaseCfgTable().Set(CString(key) + u":", value);
  }
  std::vector<CString> verCfg, lang;
  const fs::path verCfgPath = src / "archive" / GetBaseCfg(u"Brand").ToUtf8() / "VerCfg.txt";
  const fs::path langPath = src / "archive" / "Lang" / (GetBaseCfg(u"language").ToUtf8() + ".txt");
  if (!ReadLines(verCfgPath, verCfg) || !ReadLines(langPath, lang)) {
    fprintf(stderr, "writeaboutpage: cannot read %s or %s\n", verCfgPath.c_str(), langPath.c_str());
    return 1;
  }
  ApplyVerCfgLines(verCfg);
  for (const CString& line : lang) ParseLangLine(line);
  LangLoaded = SoftCfgLoaded = true;
  const std::string page = AboutPageHtml(AboutPageTextsFromSettings());
  fs::create_directories(out.parent_path());
  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f.write(page.data(), std::streamsize(page.size()))) return 1;
  }
  std::error_code ec;
  fs::rename(tmp, out, ec);
  return ec ? 1 : 0;
}
