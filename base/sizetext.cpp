#include "base/sizetext.h"

CString FormatByteSize(uint64_t bytes) {
  CString s;
  if (bytes < 1024) {
    s.Format(u"%u B", unsigned(bytes));
  } else if (bytes < (1ull << 20)) {
    s.Format(u"%.2f KB", double(bytes) / 1024.0);
  } else if (bytes < (1ull << 30)) {
    s.Format(u"%.2f MB", double(bytes) / double(1ull << 20));
  } else if (bytes < (1ull << 40)) {
    s.Format(u"%.2f GB", double(bytes) / double(1ull << 30));
  } else {
    s.Format(u"%.2f TB", double(bytes) / double(1ull << 40));
  }
  return s;
}

CString FormatSectorSize(uint64_t sectors) {
  // The hundredths are cut, never rounded up: a free space of 2047 sectors reads 0.99 MB, not
  // a whole megabyte it does not have. Whole part and remainder apart, so no count overflows.
  const uint64_t unit = sectors < 0x200000 ? 2048 : sectors < 0x80000000ull ? 0x200000 : 0x80000000ull;
  const char16_t* name = sectors < 0x200000 ? u"MB" : sectors < 0x80000000ull ? u"GB" : u"TB";
  CString s;
  s.Format(u"%llu.%02llu %s", static_cast<unsigned long long>(sectors / unit),
           static_cast<unsigned long long>(sectors % unit * 100 / unit), name);
  return s;
}
