#include "base/packedtime.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/wintime.h"

namespace {

// The six fields as a SYSTEMTIME (no milliseconds); the caller has checked their ranges.
SYSTEMTIME SystemTimeOf(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second) {
  SYSTEMTIME st = {};
  st.wYear = WORD(year);
  st.wMonth = WORD(month);
  st.wDay = WORD(day);
  st.wHour = WORD(hour);
  st.wMinute = WORD(minute);
  st.wSecond = WORD(second);
  return st;
}

}  // namespace

uint32_t PackTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                  uint32_t second) {
  if (year < 1980) year = year < 100 ? year + 1980 : 1980;
  if (month < 1 || month > 12) month = 1;
  if (day < 1 || day > 31) day = 1;
  if (hour > 23) hour = 23;
  if (minute > 59) minute = 59;
  if (second > 59) second = 59;
  return ((year - 1980) % 64) << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second;
}

bool PackedTimeToFileTime(uint32_t packed, FILETIME& ft) {
  if (packed == 0) return false;
  // A damaged value (month 0, 31 April, hour 31) is normalised first, as mktime would: the
  // fields are counted on from the first day of their month, a month 0 being the previous
  // year's December. Counted here rather than by the C library, which takes its zone lock.
  const uint32_t year = (packed >> 26) + 1980, month = (packed >> 22) & 0xF;
  SYSTEMTIME first = SystemTimeOf(month == 0 ? year - 1 : year + (month - 1) / 12, month == 0 ? 12 : (month - 1) % 12 + 1,
                                  1, 0, 0, 0);
  FILETIME monthStart;
  if (!SystemTimeToFileTime(&first, &monthStart)) return false;
  // A day of 0 goes back into the month before.
  const int64_t seconds = (int64_t((packed >> 17) & 0x1F) - 1) * 86400 + int64_t((packed >> 12) & 0x1F) * 3600 +
                          int64_t((packed >> 6) & 0x3F) * 60 + int64_t(packed & 0x3F);
  const FILETIME wall = U64ToFileTime(uint64_t(int64_t(FileTimeToU64(monthStart)) + seconds * 10000000));
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&wall, &local)) return false;
  local.wMilliseconds = 0;
  // The wall time is read with the offset in force on its own date, not today's.
  SYSTEMTIME utc;
  FILETIME out;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &out)) return false;
  ft = out;
  return true;
}

uint32_t UtcFileTimeToPacked(uint64_t fileTime) {
  if (fileTime == 0 || fileTime >= (uint64_t(1) << 63)) return 0;
  const FILETIME utc = U64ToFileTime(fileTime);
  SYSTEMTIME st, local;
  if (!FileTimeToSystemTime(&utc, &st) || !SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) return 0;
  return PackTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond);
}

uint32_t PackTimeAtUtcOffset(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                             uint32_t second, int32_t offsetMinutes) {
  // Fields that make no time cannot be moved to another zone: they are packed as they stand.
  if (year > 0xFFFF || month > 12 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return PackTime(year, month, day, hour, minute, second);
  const SYSTEMTIME st = SystemTimeOf(year, month, day, hour, minute, second);
  FILETIME wall;
  if (!SystemTimeToFileTime(&st, &wall)) return PackTime(year, month, day, hour, minute, second);
  const int64_t shift = int64_t(offsetMinutes) * 60 * 10000000;
  const int64_t ticks = int64_t(FileTimeToU64(wall)) - shift;
  return ticks > 0 ? UtcFileTimeToPacked(uint64_t(ticks)) : 0;
}

CString PackedTimeToText(uint32_t packed) {
  if (packed == 0) return CString();
  return FormatCString(u"%d-%02d-%02d  %02d:%02d:%02d", int(packed >> 26) + 1980, int((packed >> 22) & 0xF),
                       int((packed >> 17) & 0x1F), int((packed >> 12) & 0x1F), int((packed >> 6) & 0x3F),
                       int(packed & 0x3F));
}

CString GetNowText() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return FormatCString(u"%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                       st.wSecond);
}

CString IsoUtcToLocalText(const CString& iso) {
  int y, mo, d, h, mi, s;
  // All six numbers must be there; what follows the seconds (the 'Z', a fraction) is not read.
  if (sscanf(iso.ToUtf8().c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return CString();
  if (y < 1601 || y > 30827 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
      s < 0 || s > 59)
    return CString();
  const SYSTEMTIME st = SystemTimeOf(uint32_t(y), uint32_t(mo), uint32_t(d), uint32_t(h), uint32_t(mi), uint32_t(s));
  SYSTEMTIME out;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &st, &out)) return CString();
  return FormatCString(u"%d-%02d-%02d %02d:%02d:%02d", int(out.wYear), int(out.wMonth), int(out.wDay),
                       int(out.wHour), int(out.wMinute), int(out.wSecond));
}

CString FormatDuration(uint32_t seconds) {
  return FormatCString(u"%u:%02u:%02u", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

CString FormatDurationWords(uint32_t seconds, const CString& hourUnit, const CString& minUnit, const CString& secUnit) {
  const uint32_t h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
  if (h != 0) return FormatCString(u"%u %s %u %s", h, hourUnit, m, minUnit);
  if (m != 0) return FormatCString(u"%u %s %u %s", m, minUnit, s, secUnit);
  return FormatCString(u"%u %s", s, secUnit);
}

CString GroupDigits(uint64_t value) {
  const CString plain = FormatCString(u"%llu", static_cast<unsigned long long>(value));
  std::u16string out;
  const int n = plain.GetLength();
  for (int i = 0; i < n; ++i) {
    if (i != 0 && (n - i) % 3 == 0) out.push_back(u',');
    out.push_back(plain.GetAt(i));
  }
  return CString(out.c_str());
}
