#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/packedtime.h"
#include "base/sizetext.h"
#include "platform/wintime.h"

namespace {

// Pins the time zone for one test and restores it afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(PackedTime, PackTimeClampsEachField) {
  struct Case {
    uint32_t y, mo, d, h, mi, s;
    uint32_t packed;
  };
  const Case cases[] = {
      {2024, 2, 29, 13, 5, 9, 0xB0BAD149},
      {1980, 1, 1, 23, 59, 59, 0x437EFB},
      {5, 1, 1, 0, 0, 0, 0x14420000},     // a FAT year offset: 1985
      {99, 1, 1, 0, 0, 0, PackTime(2079, 1, 1, 0, 0, 0)},
      {100, 1, 1, 0, 0, 0, 0x420000},     // neither offset nor a real year: 1980
      {1500, 1, 1, 0, 0, 0, 0x420000},
      {2044, 1, 1, 0, 0, 0, 0x420000},    // the year wraps modulo 64
      {2000, 0, 0, 24, 60, 60, PackTime(2000, 1, 1, 23, 59, 59)},
      {2000, 13, 32, 0, 0, 0, PackTime(2000, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackTime(c.y, c.mo, c.d, c.h, c.mi, c.s), c.packed) << c.y << "-" << c.mo << "-" << c.d;
  }
  // The upper bound of a day carries 23:59:59 in its low bits.
  EXPECT_EQ(PackTime(2010, 6, 7, 23, 59, 59) & 0x1FFFF, kPackedEndOfDay);
}

TEST(PackedTime, Texts) {
  EXPECT_EQ(PackedTimeToText(0), CString());
  EXPECT_EQ(PackedTimeToText(0x437EFB), CString(u"1980-01-01  23:59:59"));
  EXPECT_EQ(PackedTimeToText(0xB0BAD149), CString(u"2024-02-29  13:05:09"));

  const struct {
    uint32_t s;
    const char16_t* text;
    const char16_t* words;
  } durations[] = {{3725, u"1:02:05", u"1 h 2 min"},  {125, u"0:02:05", u"2 min 5 s"},
                   {5, u"0:00:05", u"5 s"},          {0, u"0:00:00", u"0 s"},
                   {3600, u"1:00:00", u"1 h 0 min"}, {60, u"0:01:00", u"1 min 0 s"},
                   {360000, u"100:00:00", u"100 h 0 min"}};
  for (const auto& c : durations) {
    EXPECT_EQ(FormatDuration(c.s), CString(c.text)) << c.s;
    EXPECT_EQ(FormatDurationWords(c.s, u"h", u"min", u"s"), CString(c.words)) << c.s;
  }
  const struct {
    uint64_t n;
    const char16_t* text;
  } counts[] = {{0, u"0"}, {999, u"999"}, {1000, u"1,000"}, {1234, u"1,234"}, {123456, u"123,456"},
                {1234567, u"1,234,567"}, {UINT64_MAX, u"18,446,744,073,709,551,615"}};
  for (const auto& c : counts) EXPECT_EQ(GroupDigits(c.n), CString(c.text)) << c.n;

  const CString now = GetNowText();
  ASSERT_EQ(now.GetLength(), 19);
  EXPECT_EQ(now[4], u'-');
  EXPECT_EQ(now[10], u' ');
}

TEST(PackedTime, FileTimeRoundTripInAFixedZone) {
  ScopedTz tz("XST-3");  // three hours east of UTC, no daylight saving
  EXPECT_EQ(CurrentUtcOffsetSeconds(), 3 * 3600);
  FILETIME ft = {1, 2};
  EXPECT_FALSE(PackedTimeToFileTime(0, ft));
  EXPECT_EQ(ft.dwLowDateTime, 1u);
  EXPECT_EQ(ft.dwHighDateTime, 2u);

  // 2020-01-15 10:20:30 UTC is 13:20:30 local.
  const FILETIME utc = UnixToFileTime(1579083630);
  FILETIME local;
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
  const uint32_t packed = PackTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  EXPECT_EQ(PackedTimeToText(packed), CString(u"2020-01-15  13:20:30"));
  FILETIME back;
  ASSERT_TRUE(PackedTimeToFileTime(packed, back));
  EXPECT_EQ(FileTimeToU64(back), FileTimeToU64(utc));
}

// What the windows show and what a recovered file gets, in zones with daylight saving: a UTC
// stamp is shown in the local time of that instant with the offset of its own date (not
// today's), and a shown time goes back to the same instant.
TEST(PackedTime, UtcStampsShowTheOffsetOfTheirOwnDate) {
  const struct {
    const char* zone;
    int64_t utc;            // Unix seconds
    const char16_t* shown;  // local wall time on that date
  } cases[] = {
      {"Europe/Paris", 1689416430, u"2023-07-15  12:20:30"},         // summer: +2
      {"Europe/Paris", 1673826010, u"2023-01-16  00:40:10"},         // winter: +1, the next day
      {"Europe/Paris", 1679796000, u"2023-03-26  04:00:00"},         // an hour after the change
      {"America/New_York", 1689416430, u"2023-07-15  06:20:30"},     // -4
      {"America/New_York", 1673826010, u"2023-01-15  18:40:10"},     // -5
      {"Asia/Kolkata", 1673826010, u"2023-01-16  05:10:10"},         // +5:30, no saving
      {"Australia/Lord_Howe", 1689416430, u"2023-07-15  20:50:30"},  // winter: +10:30
      {"Australia/Lord_Howe", 1673826010, u"2023-01-16  10:40:10"},  // summer: +11
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utc));
    const FILETIME stamp = UnixToFileTime(c.utc);
    const uint32_t packed = UtcFileTimeToPacked(FileTimeToU64(stamp));
    EXPECT_EQ(PackedTimeToText(packed), CString(c.shown));
    FILETIME back;
    ASSERT_TRUE(PackedTimeToFileTime(packed, back));
    EXPECT_EQ(FileTimeToUnix(back), c.utc);
  }
  EXPECT_EQ(UtcFileTimeToPacked(0), 0u);
  EXPECT_EQ(UtcFileTimeToPacked(uint64_t(1) << 63), 0u);
}

// Wall times the clocks passed twice or never: the first passing, and the offset before the
// change. Wall times written with their own offset (exFAT) are that instant wherever they are read.
TEST(PackedTime, WallTimesAroundTheChangesAndWithTheirOffset) {
  ScopedTz tz("Europe/Paris");
  FILETIME ft;
  ASSERT_TRUE(PackedTimeToFileTime(PackTime(2023, 10, 29, 2, 30, 0), ft));
  EXPECT_EQ(FileTimeToUnix(ft), 1698539400);  // 00:30 UTC, still summer time
  ASSERT_TRUE(PackedTimeToFileTime(PackTime(2023, 3, 26, 2, 30, 0), ft));
  EXPECT_EQ(FileTimeToUnix(ft), 1679794200);  // 01:30 UTC, read with the winter offset
  // 2023-07-15 10:20:30 UTC, written in New York (-4:00), in Kolkata (+5:30), in UTC.
  EXPECT_EQ(PackedTimeToText(PackTimeAtUtcOffset(2023, 7, 15, 6, 20, 30, -240)), CString(u"2023-07-15  12:20:30"));
  EXPECT_EQ(PackedTimeToText(PackTimeAtUtcOffset(2023, 7, 15, 15, 50, 30, 330)), CString(u"2023-07-15  12:20:30"));
  EXPECT_EQ(PackedTimeToText(PackTimeAtUtcOffset(2023, 7, 15, 10, 20, 30, 0)), CString(u"2023-07-15  12:20:30"));
  // Fields that are no time stay as PackTime leaves them.
  EXPECT_EQ(PackTimeAtUtcOffset(2023, 13, 15, 10, 20, 30, 60), PackTime(2023, 13, 15, 10, 20, 30));
}

TEST(PackedTime, DamagedFieldsNeverStopTheConversion) {
  ScopedTz tz("UTC0");
  // Month 0 and 13..15, day 0, hour 31, minute and second 63: what a damaged scan-state file
  // may hold. mktime normalises them; the texts print the raw fields.
  const uint32_t damaged[] = {
      (40u << 26) | (0u << 22) | (1u << 17),
      (40u << 26) | (13u << 22) | (1u << 17),
      (40u << 26) | (15u << 22) | (0u << 17) | (31u << 12) | (63u << 6) | 63u,
      0xFFFFFFFFu,
  };
  for (uint32_t p : damaged) {
    FILETIME ft = {};
    (void)PackedTimeToFileTime(p, ft);
    EXPECT_FALSE(PackedTimeToText(p).IsEmpty());
  }
  FILETIME ft;
  // 2020-00-01 is read as 2019-12-01.
  ASSERT_TRUE(PackedTimeToFileTime((40u << 26) | (0u << 22) | (1u << 17), ft));
  EXPECT_EQ(FileTimeToUnix(ft), 1575158400);
}

// Every damaged field counts on from the start of its month as mktime counts it: month 0 is
// the December before, day 0 the month's eve, hours, minutes and seconds past their range carry.
TEST(PackedTime, DamagedFieldsAreNormalisedAsMktimeDoes) {
  ScopedTz tz("UTC0");
  for (uint32_t year : {0u, 40u, 63u})
    for (uint32_t month = 0; month < 16; ++month)
      for (uint32_t day : {0u, 1u, 28u, 29u, 30u, 31u})
        for (uint32_t hour : {0u, 23u, 24u, 31u})
          for (uint32_t minute : {0u, 59u, 63u})
            for (uint32_t second : {0u, 59u, 63u}) {
              const uint32_t packed = year << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second;
              if (packed == 0) continue;
              struct tm t = {};
              t.tm_year = int(year) + 80;
              t.tm_mon = int(month) - 1;
              t.tm_mday = int(day);
              t.tm_hour = int(hour);
              t.tm_min = int(minute);
              t.tm_sec = int(second);
              FILETIME ft;
              ASSERT_TRUE(PackedTimeToFileTime(packed, ft)) << packed;
              EXPECT_EQ(FileTimeToUnix(ft), int64_t(timegm(&t))) << std::hex << packed;
            }
}

TEST(PackedTime, IsoUtcToLocalText) {
  {
    // The offset of the document's own date.
    ScopedTz paris("Europe/Paris");
    EXPECT_EQ(IsoUtcToLocalText(u"2023-07-15T10:20:30Z"), CString(u"2023-07-15 12:20:30"));
    EXPECT_EQ(IsoUtcToLocalText(u"2023-01-15T10:20:30Z"), CString(u"2023-01-15 11:20:30"));
  }
  ScopedTz tz("XST-3");
  EXPECT_EQ(IsoUtcToLocalText(u"2021-03-04T22:30:05Z"), CString(u"2021-03-05 01:30:05"));
  EXPECT_EQ(IsoUtcToLocalText(u"2021-3-4T1:2:3Z"), CString(u"2021-03-04 04:02:03"));
  EXPECT_EQ(IsoUtcToLocalText(u"2021-03-04T22:30:05.250Z"), CString(u"2021-03-05 01:30:05"));
  // Malformed texts give an empty text instead of a time made from unread fields.
  for (const char16_t* bad : {u"", u"2021-03-04", u"2021-03-04T22:30Z", u"garbage", u"2021-13-04T22:30:05Z",
                              u"2021-02-30T22:30:05Z", u"2021-03-04 22:30:05Z"}) {
    EXPECT_EQ(IsoUtcToLocalText(bad), CString()) << CString(bad).ToUtf8();
  }
}

TEST(SizeText, ByteAndSectorBoundaries) {
  const struct {
    uint64_t n;
    const char16_t* text;
  } bytes[] = {{0, u"0 B"},          {1023, u"1023 B"},           {1024, u"1.00 KB"},
               {1536, u"1.50 KB"},   {0x100000, u"1.00 MB"},      {0x40000000, u"1.00 GB"},
               {0x10000000000, u"1.00 TB"}};
  for (const auto& c : bytes) EXPECT_EQ(FormatByteSize(c.n), CString(c.text)) << c.n;
  const struct {
    uint64_t n;
    const char16_t* text;
  } sectors[] = {{0, u"0.00 MB"},          {1178, u"0.57 MB"},          {2047, u"0.99 MB"},
                 {2048, u"1.00 MB"},       {1855488, u"906.00 MB"},     {1855500, u"906.00 MB"},
                 {1856000, u"906.25 MB"},  {0x1FFFFF, u"1023.99 MB"},   {0x200000, u"1.00 GB"},
                 {0x300000, u"1.50 GB"},   {0x80000000, u"1.00 TB"},    {UINT64_MAX, u"8589934591.99 TB"}};
  for (const auto& c : sectors) EXPECT_EQ(FormatSectorSize(c.n), CString(c.text)) << c.n;
}

}  // namespace
