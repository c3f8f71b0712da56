// Calendar time in the Windows shapes: SYSTEMTIME fields and FILETIME (100 ns since
// 1601-01-01 UTC). Local conversions follow the TZ in force; FileTimeToLocalFileTime and its
// inverse use the offset in force now, as Windows does, not the one of the converted date.
// SystemTimeToTzSpecificLocalTime and its inverse use the offset in force on the converted date:
// a file's time shown or restored in summer and in winter alike.
#pragma once

#include <ctime>

#include "platform/wintypes.h"

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpochDelta = 11644473600LL;

void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);
void GetSystemTimeAsFileTime(FILETIME* ft);
// False for fields out of range (month 0, day 32, ...).
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);

// Only the zone in force (a null zone) is offered.
struct TIME_ZONE_INFORMATION;
// A UTC time as the local time of that instant, with the offset in force on its own date.
// False for a zone other than null and for fields out of range.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc, SYSTEMTIME* local);
// A local time read with the offset in force on its date, as UTC. A time the clocks passed twice
// (the hour they go back) is its first passing; one the clocks skipped (the hour they go forward)
// is read with the offset before the change. False as above.
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local, SYSTEMTIME* utc);

// While one lives on a thread, that thread's two conversions above take the zone's offsets
// from a memo instead of asking the C library for each (its zone code takes a lock and searches
// the zone's transitions on every call, and a listing or a copy-out converts every file's
// times). The memo keeps the offset at the start of each day it was asked about (UTC days): a
// day whose offset is the same at its start and at the next day's start has that offset all
// day long, since no zone changes its offset and back again within a day (the shortest such
// stretch in the zone database since 1980 is a week); a day the clocks change on is asked of
// the C library for every time in it. The zone (TZ) must not change while one lives; a memo
// made while another lives on the thread leaves that one in use.
class ZoneOffsetMemo {
 public:
  ZoneOffsetMemo();
  ~ZoneOffsetMemo();
  ZoneOffsetMemo(const ZoneOffsetMemo&) = delete;
  ZoneOffsetMemo& operator=(const ZoneOffsetMemo&) = delete;

  struct Table;

 private:
  Table* table_ = nullptr;  // null when an outer memo is in use
};

// Unix seconds (and nanoseconds) to FILETIME and back; times before 1601 clamp to 0.
FILETIME UnixToFileTime(int64_t seconds, int64_t nanoseconds = 0);
int64_t FileTimeToUnix(const FILETIME& ft);

// The local offset from UTC in force now, in seconds (east positive).
long CurrentUtcOffsetSeconds();
