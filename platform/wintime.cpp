/*
 * Implements the Windows calendar-time calls on top of the POSIX clock and the C library's zone
 * functions. SYSTEMTIME and FILETIME convert through a day count from 1970 (DaysFromCivil and
 * CivilFromDays) and 100 ns ticks shifted by kFileTimeEpochDelta. The two zone-specific
 * conversions work in Unix seconds and get offsets from UtcOffsetAt. UtcOffsetAt reads the
 * thread's day table when a ZoneOffsetMemo has installed one, and otherwise calls localtime_r for
 * each time. Every conversion on a thread shares the outermost memo's table until that memo is
 * destroyed.
 */
#include "platform/wintime.h"

#include <sys/time.h>

#include <cstdlib>
#include <initializer_list>

namespace {

// FILETIME counts 100 ns ticks, so there are 10^7 in a second.
constexpr int64_t kTicksPerSecond = 10000000;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes d with m - 1, so m must be 1 to 12; SystemTimeToFileTime checks the month before
  // calling this.
  return m == 2 && IsLeap(y) ? 29 : d[m - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day ends the year. For 1970-01-01, y becomes 1969,
  // era 4, yoe 369, doy 306 and doe 135080; 4*146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  // Floors the division for negative years, so every era spans 400 whole years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  // The inverse of DaysFromCivil: shifts day 0 to 0000-03-01, then takes the era, the year of the
  // era and the day of the year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int(yy + (m <= 2));
}

void TmToSystemTime(const struct tm& t, int ms, SYSTEMTIME* st) {
  st->wYear = WORD(t.tm_year + 1900);
  st->wMonth = WORD(t.tm_mon + 1);
  st->wDayOfWeek = WORD(t.tm_wday);
  st->wDay = WORD(t.tm_mday);
  st->wHour = WORD(t.tm_hour);
  st->wMinute = WORD(t.tm_min);
  // tm_sec can be 60 in a leap second, which SYSTEMTIME cannot hold.
  st->wSecond = WORD(t.tm_sec > 59 ? 59 : t.tm_sec);
  st->wMilliseconds = WORD(ms);
}

}  // namespace

void GetLocalTime(SYSTEMTIME* st) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  time_t s = ts.tv_sec;
  localtime_r(&s, &t);
  TmToSystemTime(t, int(ts.tv_nsec / 1000000), st);
}

void GetSystemTime(SYSTEMTIME* st) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  time_t s = ts.tv_sec;
  gmtime_r(&s, &t);
  TmToSystemTime(t, int(ts.tv_nsec / 1000000), st);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *ft = UnixToFileTime(ts.tv_sec, ts.tv_nsec);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (!st || !ft) return FALSE;
  // Thanks to short-circuit evaluation, DaysInMonth is only reached with a month of 1 to 12. The
  // 1601 lower bound keeps the tick count non-negative.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999)
    return FALSE;
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  int64_t secs = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  // For 1970-01-01 00:00:00.000, secs is 0 and ticks is 11644473600 * 10^7.
  uint64_t ticks = uint64_t(secs + kFileTimeEpochDelta) * kTicksPerSecond + uint64_t(st->wMilliseconds) * 10000;
  *ft = U64ToFileTime(ticks);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) return FALSE;
  uint64_t ticks = FileTimeToU64(*ft);
  // Ticks with the top bit set do not fit the signed arithmetic below.
  if (ticks >> 63) return FALSE;
  int64_t secs = int64_t(ticks / kTicksPerSecond) - kFileTimeEpochDelta;
  // Floor division: secs -1 gives day -1 and rem 86399, which is 23:59:59 on 1969-12-31.
  int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  int64_t rem = secs - days * 86400;
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  st->wYear = WORD(y);
  st->wMonth = WORD(m);
  st->wDay = WORD(d);
  // days % 7 can be negative in C++, and the + 7 keeps it positive. Day -1 gives (-1+7+4)%7 = 3,
  // Wednesday.
  st->wDayOfWeek = WORD(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st->wHour = WORD(rem / 3600);
  st->wMinute = WORD((rem / 60) % 60);
  st->wSecond = WORD(rem % 60);
  st->wMilliseconds = WORD((ticks % kTicksPerSecond) / 10000);
  return TRUE;
}

long CurrentUtcOffsetSeconds() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return t.tm_gmtoff;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) return FALSE;
  // Uses the offset in force now, not the one at the converted date; results below 0 clamp to 0.
  int64_t v = int64_t(FileTimeToU64(*utc)) + int64_t(CurrentUtcOffsetSeconds()) * kTicksPerSecond;
  *local = U64ToFileTime(uint64_t(v < 0 ? 0 : v));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!local || !utc) return FALSE;
  int64_t v = int64_t(FileTimeToU64(*local)) - int64_t(CurrentUtcOffsetSeconds()) * kTicksPerSecond;
  *utc = U64ToFileTime(uint64_t(v < 0 ? 0 : v));
  return TRUE;
}

namespace {

// Seconds since 1970 of the fields read as UTC; false for fields out of range.
bool SystemTimeToUnix(const SYSTEMTIME* st, int64_t& seconds) {
  FILETIME ft;
  if (!SystemTimeToFileTime(st, &ft)) return false;
  // The division in FileTimeToUnix drops the milliseconds.
  seconds = FileTimeToUnix(ft);
  return true;
}

void UnixToSystemTime(int64_t seconds, WORD ms, SYSTEMTIME* st) {
  const FILETIME ft = UnixToFileTime(seconds);
  FileTimeToSystemTime(&ft, st);
  // The seconds carry no milliseconds, so they are set here after the conversion.
  st->wMilliseconds = ms;
}

// The local offset from UTC in force at that instant, in seconds (east positive), from the C
// library.
bool ZoneOffsetAt(int64_t seconds, long& offset) {
  const time_t t = time_t(seconds);
  struct tm local;
  // Rejects seconds that a narrower time_t would truncate.
  if (int64_t(t) != seconds || !localtime_r(&t, &local)) return false;
  offset = local.tm_gmtoff;
  return true;
}

}  // namespace

// Direct-mapped by day: a disk's times span decades, and 8192 days (22 years) share no slot.
struct ZoneOffsetMemo::Table {
  static constexpr int64_t kDay = 86400;
  static constexpr uint32_t kSlots = 8192;
  struct Slot {
    int64_t day;
    int32_t offset;
    bool known;
  };
  Slot slots[kSlots];

  // The offset at the start of the day.
  bool AtDayStart(int64_t day, long& offset) {
    // One slot per day modulo kSlots; a different day in the same slot replaces it. The cast wraps
    // negative days into range.
    Slot& s = slots[uint64_t(day) % kSlots];
    if (s.known && s.day == day) {
      offset = s.offset;
      return true;
    }
    // A failed lookup leaves the slot as it was.
    if (!ZoneOffsetAt(day * kDay, offset)) return false;
    s = Slot{day, int32_t(offset), true};
    return true;
  }
};

namespace {

thread_local ZoneOffsetMemo::Table* t_zoneMemo = nullptr;

// The local offset from UTC in force at that instant, in seconds (east positive).
bool UtcOffsetAt(int64_t seconds, long& offset) {
  ZoneOffsetMemo::Table* memo = t_zoneMemo;
  // Beyond a few million years the day arithmetic could overflow; the C library refuses those.
  if (memo == nullptr || seconds < -(int64_t(1) << 50) || seconds > (int64_t(1) << 50)) return ZoneOffsetAt(seconds, offset);
  const int64_t day = seconds >= 0 ? seconds / ZoneOffsetMemo::Table::kDay
                                   : -((-seconds + ZoneOffsetMemo::Table::kDay - 1) / ZoneOffsetMemo::Table::kDay);
  long start = 0, next = 0;
  // Equal offsets at both day starts mean the whole day has that offset; a day of change falls
  // through to a direct lookup of the exact second.
  if (memo->AtDayStart(day, start) && memo->AtDayStart(day + 1, next) && start == next) {
    offset = start;
    return true;
  }
  return ZoneOffsetAt(seconds, offset);
}

}  // namespace

ZoneOffsetMemo::ZoneOffsetMemo() {
  // A nested memo keeps table_ null, so its destructor leaves the outer table in place.
  if (t_zoneMemo != nullptr) return;
  // Zeroed pages: only the slots used are ever touched.
  table_ = static_cast<Table*>(std::calloc(1, sizeof(Table)));
  t_zoneMemo = table_;
}

ZoneOffsetMemo::~ZoneOffsetMemo() {
  if (table_ == nullptr) return;
  t_zoneMemo = nullptr;
  std::free(table_);
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, SYSTEMTIME* local) {
  int64_t seconds = 0;
  long offset = 0;
  // Only a null zone, meaning the zone in force, is accepted.
  if (zone || !utc || !local || !SystemTimeToUnix(utc, seconds) || !UtcOffsetAt(seconds, offset)) return FALSE;
  // A local time before 1601 cannot be expressed as a FILETIME.
  if (seconds + offset < -kFileTimeEpochDelta) return FALSE;
  UnixToSystemTime(seconds + offset, utc->wMilliseconds, local);
  return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local, SYSTEMTIME* utc) {
  int64_t wall = 0;
  if (zone || !local || !utc || !SystemTimeToUnix(local, wall)) return FALSE;
  // The offsets a day either side bound every offset this wall time can have: try each and keep
  // the earliest instant that shows this wall time locally.
  long before = 0, at = 0, after = 0;
  if (!UtcOffsetAt(wall - 86400, before) || !UtcOffsetAt(wall, at) || !UtcOffsetAt(wall + 86400, after)) return FALSE;
  bool found = false;
  int64_t best = 0;
  for (long offset : {before, at, after}) {
    long there = 0;
    // An offset counts only if the instant it gives really has that offset. If wall 01:30 fits
    // both +2h and +1h, the instants are wall-7200 and wall-3600, and the earlier one, the first
    // passing, is kept.
    if (UtcOffsetAt(wall - offset, there) && there == offset && (!found || wall - offset < best)) {
      best = wall - offset;
      found = true;
    }
  }
  // Skipped by the clocks: read with the offset before the change.
  if (!found) best = wall - before;
  if (best < -kFileTimeEpochDelta) return FALSE;
  UnixToSystemTime(best, local->wMilliseconds, utc);
  return TRUE;
}

FILETIME UnixToFileTime(int64_t seconds, int64_t nanoseconds) {
  int64_t s = seconds + kFileTimeEpochDelta;
  // Times before 1601 clamp to tick 0.
  if (s < 0) return FILETIME{0, 0};
  return U64ToFileTime(uint64_t(s) * kTicksPerSecond + uint64_t(nanoseconds / 100));
}

int64_t FileTimeToUnix(const FILETIME& ft) {
  // Truncates the ticks to whole seconds.
  return int64_t(FileTimeToU64(ft) / kTicksPerSecond) - kFileTimeEpochDelta;
}
