/*
 * Checks the text forms, limits and calendar arithmetic of Timestamp and Date. Formatting is
 * tested twice: against a few literal texts, then against gmtime_r over a wide sample of seconds
 * combined with a set of fractions. The remaining tests cover refusal outside years 1 to 9999,
 * rounding of negative microseconds, and leap years.
 */
#include "base/time.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

// Rounds down where plain division would round towards zero. Second -1 gives -(86400 / 86400) =
// -1, the day before the epoch; -86400 also gives -1, and -86401 gives -2.
int64_t floor_div_day(int64_t s) { return s >= 0 ? s / 86400 : -((-s + 86399) / 86400); }

// The fraction takes the fewest groups of three digits that lose nothing: 250,000,000 ns is
// ".250", 1 ns is ".000000001", and zero writes no point at all. The cases include both ends of
// the range and the second before the epoch.
TEST(Timestamp, FormatsTheThreeTextForms) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    const char* db;
    const char* api;
  };
  const Case cases[] = {
      {.seconds = 0, .nanos = 0, .db = "1970-01-01 00:00:00+00:00", .api = "1970-01-01T00:00:00Z"},
      {.seconds = 1714555800,
       .nanos = 250'000'000,
       .db = "2024-05-01 09:30:00.250+00:00",
       .api = "2024-05-01T09:30:00.250Z"},
      {.seconds = 1714555800,
       .nanos = 123'456'000,
       .db = "2024-05-01 09:30:00.123456+00:00",
       .api = "2024-05-01T09:30:00.123456Z"},
      {.seconds = 1714555800,
       .nanos = 1,
       .db = "2024-05-01 09:30:00.000000001+00:00",
       .api = "2024-05-01T09:30:00.000000001Z"},
      {.seconds = Timestamp::kMinSeconds, .nanos = 0, .db = "0001-01-01 00:00:00+00:00", .api = "0001-01-01T00:00:00Z"},
      {.seconds = Timestamp::kMaxSeconds,
       .nanos = 999'999'999,
       .db = "9999-12-31 23:59:59.999999999+00:00",
       .api = "9999-12-31T23:59:59.999999999Z"},
      {.seconds = -1, .nanos = 0, .db = "1969-12-31 23:59:59+00:00", .api = "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    auto t = Timestamp::from_unix(c.seconds, c.nanos);
    ASSERT_TRUE(t);
    EXPECT_EQ(format_db_timestamp(*t), c.db);
    EXPECT_EQ(format_api_timestamp(*t), c.api);
  }
}

// The texts are written digit by digit at fixed places; the C library's calendar is the
// reference, over every year's turn, leap days, and each width of fraction.
TEST(Timestamp, TextFormsAgreeWithTheCLibraryAcrossTheRange) {
  // The last two values are the first and last second of 2000-02-29.
  std::vector<int64_t> seconds = {Timestamp::kMinSeconds, Timestamp::kMaxSeconds, -1, 0, 951782400, 951868799};
  // Includes century years on both sides of the leap rule: 400 and 2000 have a 29 February, 1900
  // and 2100 do not.
  for (int year : {1, 2, 99, 100, 400, 1582, 1899, 1900, 1969, 1970, 1999, 2000, 2024, 2100, 9998, 9999}) {
    const int64_t jan1 = days_from_civil(year, 1, 1) * 86400;
    const int64_t mar1 = days_from_civil(year, 3, 1) * 86400;
    // The start of the year, the second before it, the end of 1 January, the last second and the
    // first second of February's last day, and 12:34:56 on 1 March (45,296 seconds).
    for (int64_t s : {jan1, jan1 - 1, jan1 + 86399, mar1 - 1, mar1 - 86400, mar1 + 45296}) {
      // Drops the second before year 1, which from_unix would refuse.
      if (s >= Timestamp::kMinSeconds && s <= Timestamp::kMaxSeconds) seconds.push_back(s);
    }
  }
  // The step is 90,020 days plus 13:49:37, so the time of day changes along with the date from one
  // sample to the next.
  for (int64_t s = Timestamp::kMinSeconds; s < Timestamp::kMaxSeconds; s += 7'777'777'777) seconds.push_back(s);
  const std::pair<uint32_t, const char*> fractions[] = {
      {0, ""},
      {1'000'000, ".001"},
      {250'000'000, ".250"},
      {999'000'000, ".999"},
      {1000, ".000001"},
      {100'000, ".000100"},
      {123'456'000, ".123456"},
      {1, ".000000001"},
      {10, ".000000010"},
      {999'999'999, ".999999999"},
      {100'000'001, ".100000001"},
  };
  for (int64_t s : seconds) {
    time_t tt = static_cast<time_t>(s);
    struct tm tm{};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    char date[48];
    char time[48];
    // struct tm counts years from 1900 and months from 0.
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    for (const auto& [nanos, fraction] : fractions) {
      SCOPED_TRACE(testing::Message() << s << " s " << nanos << " ns");
      const auto t = Timestamp::from_unix(s, nanos);
      ASSERT_TRUE(t);
      EXPECT_EQ(format_db_timestamp(*t), std::string(date) + " " + time + fraction + "+00:00");
      EXPECT_EQ(format_api_timestamp(*t), std::string(date) + "T" + time + fraction + "Z");
      EXPECT_EQ(format_rfc3339(*t), std::string(date) + "T" + time + fraction + "+00:00");
      EXPECT_EQ(format_fraction_auto(nanos), fraction);
    }
    // Seconds before 1970 need the floored day; truncation would put -1 on 1970-01-01.
    const auto day = Date::from_days(floor_div_day(s));
    ASSERT_TRUE(day);
    EXPECT_EQ(format_date(*day), date);
  }
}

// One step beyond each limit must fail, as must a nanosecond count equal to a whole second.
TEST(Timestamp, RefusesValuesOutsideYearsOneTo9999) {
  EXPECT_FALSE(Timestamp::from_unix(Timestamp::kMinSeconds - 1));
  EXPECT_FALSE(Timestamp::from_unix(Timestamp::kMaxSeconds + 1));
  EXPECT_FALSE(Timestamp::from_unix(0, 1'000'000'000));
  auto t = Timestamp::from_unix(Timestamp::kMaxSeconds);
  EXPECT_FALSE(t->plus_seconds(1));
  // This sum does not fit in int64_t, so the case asks for a refusal and not a wrapped value.
  EXPECT_FALSE(t->plus_seconds(INT64_MAX));
}

// The nanoseconds are unsigned and count forward from the second, so -1 µs is second -1 plus
// 999,999,000 ns.
TEST(Timestamp, MicrosRoundTowardsNegativeInfinity) {
  auto t = Timestamp::from_unix_micros(-1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->unix_seconds(), -1);
  EXPECT_EQ(t->subsec_nanos(), 999'999'000u);
  EXPECT_EQ(t->unix_micros(), -1);
}

TEST(Date, CivilRoundTripAndLeapYears) {
  EXPECT_FALSE(Date::from_ymd(2023, 2, 29));
  ASSERT_TRUE(Date::from_ymd(2024, 2, 29));
  EXPECT_FALSE(Date::from_ymd(1900, 2, 29));
  EXPECT_TRUE(Date::from_ymd(2000, 2, 29));
  auto d = Date::from_ymd(2024, 2, 29)->plus_days(1);
  EXPECT_EQ(format_date(*d), "2024-03-01");
}

}  // namespace
}  // namespace base
