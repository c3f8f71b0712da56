// The shipped language tables as the language text of a test ("\r\n" lines).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cstring.h"

// The table of a language by its name in the base settings ("English", "Chinese").
inline CString ShippedTableText(const std::string& language) {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                   ("resources/archive/Lang/" + language + ".txt"));
  std::string line, all;
  while (std::getline(in, line)) all += line + "\r\n";
  return CString(std::string_view(all));
}

inline CString ShippedEnglishTableText() { return ShippedTableText("English"); }
