#include "base/time.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Timestamp, FormatsTheThreeTextForms) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    const char* db;
    const char* api;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01 00:00:00+00:00", "1970-01-01T00:00:00Z"},
      {1714555800, 250'000'000, "2024-05-01 09:30:00.250+00:00", "2024-05-01T09:30:00.250Z"},
      {1714555800, 123'456'000, "2024-05-01 09:30:00.123456+00:00", "2024-05-01T09:30:00.123456Z"},
      {1714555800, 1, "2024-05-01 09:30:00.000000001+00:00", "2024-05-01T09:30:00.000000001Z"},
      {Timestamp::kMinSeconds, 0, "0001-01-01 00:00:00+00:00", "0001-01-01T00:00:00Z"},
      {Timestamp::kMaxSeconds, 999'999'999, "9999-12-31 23:59:59.999999999+00:00",
       "9999-12-31T23:59:59.999999999Z"},
      {-1, 0, "1969-12-31 23:59:59+00:00", "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    auto t = Timestamp::from_unix(c.seconds, c.nanos);
    ASSERT_TRUE(t);
    EXPECT_EQ(format_db_timestamp(*t), c.db);
    EXPECT_EQ(format_api_timestamp(*t), c.api);
  }
}

TEST(Timestamp, RefusesValuesOutsideYearsOneTo9999) {
  EXPECT_FALSE(Timestamp::from_unix(Timestamp::kMinSeconds - 1));
  EXPECT_FALSE(Timestamp::from_unix(Timestamp::kMaxSeconds + 1));
  EXPECT_FALSE(Timestamp::from_unix(0, 1'000'000'000));
  auto t = Timestamp::from_unix(Timestamp::kMaxSeconds);
  EXPECT_FALSE(t->plus_seconds(1));
  EXPECT_FALSE(t->plus_seconds(INT64_MAX));
}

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
