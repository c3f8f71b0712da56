#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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

// The memo must answer exactly what the C library answers, in zones whose clocks change at odd
// times and by odd amounts: half an hour (Lord Howe), at a quarter past (Kathmandu), around
// Ramadan for a month or a week (Casablanca, Gaza), across a skipped day (Apia), in the
// southern summer (Sao Paulo), and by a rule alone (a POSIX TZ text). Instants every 12 hours
// from 1980 to 2045 are compared both ways (UTC to local, and each local time back), and around
// every change of the offset every minute of two hours either side and every second of one.
TEST(WinTime, ConversionsThroughTheZoneMemoAreTheCLibrarys) {
  const char* saved = getenv("TZ");
  const std::string old = saved ? saved : "";
  auto local = [](int64_t t, int64_t& wall, int64_t& back) {
    SYSTEMTIME utc, st, again;
    const FILETIME ft = UnixToFileTime(t);
    wall = back = INT64_MIN;
    if (!FileTimeToSystemTime(&ft, &utc) || !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &st)) return;
    FILETIME w, b;
    if (SystemTimeToFileTime(&st, &w)) wall = FileTimeToUnix(w);
    if (TzSpecificLocalTimeToSystemTime(nullptr, &st, &again) && SystemTimeToFileTime(&again, &b)) back = FileTimeToUnix(b);
  };
  for (const char* zone : {"Europe/Paris", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "Africa/Casablanca", "Asia/Gaza", "Pacific/Apia", "America/Sao_Paulo",
                           "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    setenv("TZ", zone, 1);
    tzset();
    // The instants, with what the C library makes of them.
    struct Seen {
      int64_t t, wall, back;
    };
    std::vector<Seen> seen;
    constexpr int64_t kFrom = 315532800, kTo = 2366841600, kStep = 12 * 3600;
    auto see = [&](int64_t t) {
      Seen s{t, 0, 0};
      local(t, s.wall, s.back);
      seen.push_back(s);
      return s.wall - t;
    };
    int64_t lastOffset = INT64_MIN;
    for (int64_t t = kFrom; t < kTo; t += kStep) {
      const int64_t offset = see(t);
      if (lastOffset != INT64_MIN && offset != lastOffset) {
        // The first second of the new offset, then the stretch around it.
        int64_t lo = t - kStep, hi = t;
        while (hi - lo > 1) {
          const int64_t mid = lo + (hi - lo) / 2;
          int64_t wall = 0, back = 0;
          local(mid, wall, back);
          (wall - mid == offset ? hi : lo) = mid;
        }
        for (int64_t m = hi - 7200; m <= hi + 7200; m += 60) see(m);
        for (int64_t x = hi - 60; x <= hi + 60; ++x) see(x);
      }
      lastOffset = offset;
    }
    ZoneOffsetMemo memo;
    size_t wrong = 0;
    for (const Seen& s : seen) {
      int64_t wall = 0, back = 0;
      local(s.t, wall, back);
      if ((wall != s.wall || back != s.back) && ++wrong <= 5)
        ADD_FAILURE() << zone << " at " << s.t << ": " << wall << "/" << back << " against " << s.wall << "/" << s.back;
    }
    EXPECT_EQ(wrong, 0u) << zone << " (" << seen.size() << " instants)";
  }
  if (saved) setenv("TZ", old.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(WinTime, UnixConversions) {
  EXPECT_EQ(FileTimeToUnix(UnixToFileTime(1234567890)), 1234567890);
  EXPECT_EQ(FileTimeToU64(UnixToFileTime(-kFileTimeEpochDelta - 10)), 0u);
}

}  // namespace
