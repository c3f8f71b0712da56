// The shipped English language table as the language text of a test ("\r\n" lines).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/cstring.h"

inline CString ShippedEnglishTableText() {
  std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() /
                   "resources/archive/Lang/English.txt");
  std::string line, all;
  while (std::getline(in, line)) all += line + "\r\n";
  return CString(std::string_view(all));
}
