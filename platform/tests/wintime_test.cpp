#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/wintime.h"

namespace {

class PinnedZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST(WinTime, FileTimeAndSystemTimeRoundTrip) {
  struct Case {
    SYSTEMTIME st;
    uint64_t ticks;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2024, 2, 4, 29, 13, 5, 9, 250}, 133536855092500000ull},
  };
  for (const auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(FileTimeToU64(ft), c.ticks);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
  }
}

TEST(WinTime, FieldsOutOfRangeAreRefused) {
  FILETIME ft;
  SYSTEMTIME bad[] = {{2023, 2, 0, 29, 0, 0, 0, 0}, {2023, 13, 0, 1, 0, 0, 0, 0},
                      {2023, 0, 0, 1, 0, 0, 0, 0},  {2023, 4, 0, 31, 0, 0, 0, 0},
                      {2023, 1, 0, 1, 24, 0, 0, 0}, {1600, 1, 0, 1, 0, 0, 0, 0}};
  for (const auto& st : bad) EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
}

TEST_F(PinnedZone, LocalConversionsUseTheOffsetInForceNow) {
  long offset = CurrentUtcOffsetSeconds();
  EXPECT_TRUE(offset == 3600 || offset == 7200);
  FILETIME utc = UnixToFileTime(1700000000), local, back;
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(int64_t(FileTimeToU64(local) - FileTimeToU64(utc)), int64_t(offset) * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(FileTimeToU64(back), FileTimeToU64(utc));
}

// The offset of the converted date: summer and winter in the pinned zone, whatever today is.
TEST_F(PinnedZone, TzSpecificConversionsUseTheOffsetOfTheirDate) {
  const struct {
    SYSTEMTIME utc, local;
  } cases[] = {
      {{2023, 7, 0, 15, 10, 20, 30, 5}, {2023, 7, 6, 15, 12, 20, 30, 5}},
      {{2023, 1, 0, 15, 23, 40, 10, 0}, {2023, 1, 1, 16, 0, 40, 10, 0}},
      {{2023, 3, 0, 26, 0, 59, 59, 0}, {2023, 3, 0, 26, 1, 59, 59, 0}},  // a second before the change
      {{2023, 3, 0, 26, 1, 0, 0, 0}, {2023, 3, 0, 26, 3, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SYSTEMTIME local, back;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
    EXPECT_EQ(local.wDay, c.local.wDay);
    EXPECT_EQ(local.wHour, c.local.wHour);
    EXPECT_EQ(local.wMinute, c.local.wMinute);
    EXPECT_EQ(local.wMilliseconds, c.local.wMilliseconds);
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &back));
    EXPECT_EQ(back.wDay, c.utc.wDay);
    EXPECT_EQ(back.wHour, c.utc.wHour);
    EXPECT_EQ(back.wSecond, c.utc.wSecond);
  }
  // 02:30 on the last Sunday of October passes twice (first at 00:30 UTC); on the last Sunday
  // of March never (read with the winter offset: 01:30 UTC).
  const SYSTEMTIME twice{2023, 10, 0, 29, 2, 30, 0, 0}, never{2023, 3, 0, 26, 2, 30, 0, 0};
  SYSTEMTIME utc;
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &twice, &utc));
  EXPECT_EQ(utc.wHour, 0);
  ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &never, &utc));
  EXPECT_EQ(utc.wHour, 1);
  const SYSTEMTIME bad{2023, 2, 0, 30, 0, 0, 0, 0};
  EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(nullptr, &bad, &utc));
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &utc));
}

TEST_F(PinnedZone, GetLocalTimeAgreesWithTheClock) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  EXPECT_EQ(st.wYear, t.tm_year + 1900);
  EXPECT_EQ(st.wMonth, t.tm_mon + 1);
  EXPECT_EQ(st.wDay, t.tm_mday);
}

TEST(WinTime, UnixConversions) {
  EXPECT_EQ(FileTimeToUnix(UnixToFileTime(1234567890)), 1234567890);
  EXPECT_EQ(FileTimeToU64(UnixToFileTime(-kFileTimeEpochDelta - 10)), 0u);
}

}  // namespace
