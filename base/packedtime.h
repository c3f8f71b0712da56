// The packed time of found files and its texts.
//
// A packed time is local time in 32 bits, ordered from the year down so that two values
// compare chronologically as unsigned numbers:
//   ((year - 1980) mod 64) << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second
// 0 means "no time".
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// The low 17 bits of a packed time at 23:59:59, the upper bound of a whole day.
constexpr uint32_t kPackedEndOfDay = 0x17EFB;

// Clamps and packs. A year below 100 is an offset from 1980 (FAT passes its 7-bit year offset
// directly); any other year below 1980 becomes 1980. A month or day out of range becomes 1,
// an hour above 23 becomes 23, a minute or second above 59 becomes 59.
uint32_t PackTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                  uint32_t second);

// Local packed time to a UTC FILETIME, read with the offset in force on its own date (summer
// or winter time); false for 0 (the FILETIME is left alone). The fields are normalised as mktime
// does, so a damaged value (month 0, day 31 of April) converts too. A time of the hour the
// clocks go back is taken as its first passing.
bool PackedTimeToFileTime(uint32_t packed, FILETIME& ft);
// A UTC FILETIME (NTFS stamps) as the local packed time of that instant, with the offset in
// force on its own date; 0 for 0 and for values beyond 2^63.
uint32_t UtcFileTimeToPacked(uint64_t fileTime);
// A wall time written with its offset from UTC (east positive, in minutes), as the local packed
// time of that instant. Fields that make no time are packed as they stand (PackTime clamps).
uint32_t PackTimeAtUtcOffset(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                             uint32_t second, int32_t offsetMinutes);

// "%d-%02d-%02d  %02d:%02d:%02d"; 0, a time nobody recorded (carved files, folders, system
// files), gives the empty text rather than a date the file never had.
CString PackedTimeToText(uint32_t packed);
// The current local time as "%04u-%02u-%02u %02u:%02u:%02u".
CString GetNowText();
// "YYYY-M-DTh:m:sZ" (UTC) as local "%d-%02d-%02d %02d:%02d:%02d" (the offset of that date);
// empty when the six numbers are not all there or a field is out of range.
CString IsoUtcToLocalText(const CString& iso);
// "h:mm:ss" ("0:00:05", "1:02:05"): a clock reading, so a time under a minute is not a bare
// number without a unit.
CString FormatDuration(uint32_t seconds);
// The same in words with the language's units: "12 s", "3 min 12 s", "1 h 2 min" (seconds
// left out from an hour on).
CString FormatDurationWords(uint32_t seconds, const CString& hourUnit, const CString& minUnit, const CString& secUnit);
// A count with its thousands grouped: "1,234", "1,234,567".
CString GroupDigits(uint64_t value);
