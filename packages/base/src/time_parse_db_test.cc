/*
 * Pins down what parse_db_timestamp accepts and refuses, and that it reads back what
 * format_db_timestamp writes. Accepted texts are compared as instants, so different spellings of
 * one moment must come out equal; refused ones must give the exact message and error kind.
 */
#include "base/time_parse_db.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Dereferences without a check, so the fields must name a real date and time within the supported
// range.
Timestamp at(int y, int mo, int d, int h, int mi, int s, uint32_t ns = 0) {
  return *Timestamp::from_civil({.year = y, .month = mo, .day = d, .hour = h, .minute = mi, .second = s, .nanos = ns});
}

// The first six texts spell the same instant with different separators, zones and fraction widths.
// The thirteen-digit fraction appears with and without "+00:00" because the fixed-place reading
// stops at nine digits and has to leave such a text to the general layout.
TEST(ParseDbTimestamp, AcceptedLayouts) {
  const Timestamp t = at(2026, 10, 16, 9, 30, 5, 250'000'000);
  struct Case {
    const char* text;
    Timestamp want;
  } cases[] = {
      {"2026-10-16 09:30:05.250+00:00", t},
      {"2026-10-16T09:30:05.25Z", t},
      {"2026-10-16 09:30:05.25", t},
      {"2026-10-16 18:30:05.250+09:00", t},
      {"2026-10-16 04:30:05.25-05:00", t},
      {"2026-10-16T09:30:05.250+00:00", t},
      {"2026-10-16 09:30", at(2026, 10, 16, 9, 30, 0)},
      {"2026-10-16T09:30Z", at(2026, 10, 16, 9, 30, 0)},
      {"2026-10-16 10:30+01:00", at(2026, 10, 16, 9, 30, 0)},
      {"2026-10-16 09:30:05", at(2026, 10, 16, 9, 30, 5)},
      {"2026-10-16 09:30:05Z", at(2026, 10, 16, 9, 30, 5)},
      {"2026-10-16 09:30:05.000+00:00", at(2026, 10, 16, 9, 30, 5)},
      {"2026-10-16 09:30:05.1234567891234", at(2026, 10, 16, 9, 30, 5, 123'456'789)},
      {"2026-10-16 09:30:05.1234567891234+00:00", at(2026, 10, 16, 9, 30, 5, 123'456'789)},
      {"2024-02-29 23:59:59.5+00:00", at(2024, 2, 29, 23, 59, 59, 500'000'000)},
      {"0001-01-01 00:00:00+00:00", at(1, 1, 1, 0, 0, 0)},
      {"9999-12-31 23:59:59.999999999+00:00", at(9999, 12, 31, 23, 59, 59, 999'999'999)},
      {"2461329.5", at(2026, 10, 16, 0, 0, 0)},
      {"+2461329.5", at(2026, 10, 16, 0, 0, 0)},
      {"2440587.5", at(1970, 1, 1, 0, 0, 0)},
      // An offset that moves the instant out of range is read but not applied.
      {"0001-01-01 00:00:00+01:00", at(1, 1, 1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_db_timestamp(c.text);
    // ASSERT ends the test here on a failure, since the next check dereferences r.
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
}

// Each text has to fail all three readers. "2026-10-16" begins like a number, but the number ends
// at the first '-', and the Julian reading wants the whole text used. "nan" and "inf" do parse as
// doubles and are stopped by the finiteness check, "1e300" by the range check.
TEST(ParseDbTimestamp, RefusedTexts) {
  for (const char* text :
       {"2026-10-16", "", "now", "2026-10-16 9:30", "2026-10-16 09:30:05.", "2026-02-30 00:00:00",
        "2026-10-16 24:00:00", "2026-10-16 09:30:05+0000", "2026-10-16 09:30:05 ", " 2026-10-16 09:30:05",
        "2026-10-16  09:30", "nan", "inf", "1e300", "++5", "2026-10-16 09:30:60",
        // The written form with a field out of range or malformed.
        "2026-02-30 00:00:00+00:00", "2025-02-29 00:00:00+00:00", "2026-10-16 24:00:00+00:00",
        "2026-10-16 09:60:00+00:00", "2026-10-16 09:30:60+00:00", "0000-01-01 00:00:00+00:00",
        "2026-10-16 09:30:05.+00:00", "2026-10-16 09:30:05.2x+00:00", "2026-1a-16 09:30:05+00:00",
        "2026-10-16_09:30:05+00:00", "2026-10-16 09:30:05,5+00:00"}) {
    SCOPED_TRACE(text);
    auto r = parse_db_timestamp(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("Invalid datetime ") + text);
    EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
  }
}

// The four values give each fraction width the writer uses: none, three, six and nine digits.
TEST(ParseDbTimestamp, RoundTripsTheWrittenForm) {
  for (uint32_t ns : {0u, 500'000'000u, 123'456'000u, 100u}) {
    Timestamp t = at(2026, 10, 16, 9, 30, 5, ns);
    SCOPED_TRACE(format_db_timestamp(t));
    EXPECT_EQ(*parse_db_timestamp(format_db_timestamp(t)), t);
  }
  // Fixes the text itself, because a round trip alone would also pass if writer and reader agreed
  // on some other form.
  EXPECT_EQ(format_db_timestamp(at(2026, 10, 16, 9, 30, 5, 100)), "2026-10-16 09:30:05.000000100+00:00");
}

}  // namespace
}  // namespace base
