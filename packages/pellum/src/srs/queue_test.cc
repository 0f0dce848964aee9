/*
 * Checks the helpers that pick which cards are due, in what order they are shown and how many
 * seconds a review takes. Most inputs are fixed, so the expected values can be worked out by hand.
 * The cases sit at the edges: missing or non-finite values, ties, too few samples, and limits
 * missed by one millisecond. The pace cases build on the ten-value minimum that the median cases
 * establish.
 */
#include "pellum/srs/queue.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "srs/test_time.h"

namespace pellum::srs {
namespace {

using testing::at;
using testing::plus;

// The cutoff lies strictly after the given time: 10:00 sharp gives 11:00, not 10:00.
TEST(QueueTest, DueCutoffIsTheNextWholeUtcHour) {
  EXPECT_EQ(due_cutoff(at(2026, 10, 20, 10, 37, 12, 5)), at(2026, 10, 20, 11));
  EXPECT_EQ(due_cutoff(at(2026, 10, 20, 10)), at(2026, 10, 20, 11));
  EXPECT_EQ(due_cutoff(at(2026, 10, 20, 23, 59, 59, 999'999'999)), at(2026, 10, 21, 0));
  // Times before 1970 must round down as well. 22:30 is -5400 s, or -1.5 hours; rounded down that
  // is -2, and the next hour is -1, which is 23:00. Rounding toward zero would end at midnight.
  EXPECT_EQ(due_cutoff(at(1969, 12, 31, 22, 30)), at(1969, 12, 31, 23));
  // The next hour would fall in the year 10000, so there is no cutoff to return.
  EXPECT_FALSE(due_cutoff(at(9999, 12, 31, 23, 10)).has_value());
}

TEST(QueueTest, Retrievability) {
  const auto now = at(2026, 10, 20, 12);
  // The first three arguments are left out in turn; without any one of them there is no value.
  EXPECT_FALSE(card_retrievability(std::nullopt, 5.0, plus(now, -86'400), now, kDefaultDecay));
  EXPECT_FALSE(card_retrievability(3.0, std::nullopt, plus(now, -86'400), now, kDefaultDecay));
  EXPECT_FALSE(card_retrievability(3.0, 5.0, std::nullopt, now, kDefaultDecay));
  // One stability ago: 0.9 whatever the decay; just now or in the future: 1.0.
  EXPECT_NEAR(*card_retrievability(3.0, 5.0, plus(now, -3 * 86'400), now, 0.2f), 0.9f, 1e-6f);
  EXPECT_NEAR(*card_retrievability(3.0, 5.0, plus(now, -3 * 86'400), now, kDefaultDecay), 0.9f, 1e-6f);
  EXPECT_EQ(*card_retrievability(3.0, 5.0, now, now, kDefaultDecay), 1.0f);
  EXPECT_EQ(*card_retrievability(3.0, 5.0, plus(now, 3600), now, kDefaultDecay), 1.0f);
}

TEST(QueueTest, DecayOfStoredParameters) {
  std::vector<float> w21(kDefaultFsrsParameters.begin(), kDefaultFsrsParameters.end());
  // A list of 21 values holds its decay at index 20. The 19-value list ends before that index and
  // takes the default, as does a null list.
  w21[20] = 0.2f;
  std::vector<float> w19(kDefaultFsrsParameters.begin(), kDefaultFsrsParameters.begin() + 19);
  EXPECT_EQ(decay_of_parameters(&w21), 0.2f);
  EXPECT_EQ(decay_of_parameters(&w19), kDefaultDecay);
  EXPECT_EQ(decay_of_parameters(nullptr), kDefaultDecay);
}

TEST(QueueTest, OrderHighestRetrievabilityFirstNoValueLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto now = base::Timestamp::now_system();
  // Due times in minutes from now; none given: each card due a minute after the one before.
  auto due_times = [&](const std::vector<int>& minutes, size_t count) {
    std::vector<std::optional<base::Timestamp>> due;
    // When minutes are given there must be at least as many as values in r, since they are read by
    // the same index.
    for (size_t i = 0; i < count; ++i) due.push_back(now.plus_seconds(60 * (minutes.empty() ? int(i) : minutes[i])));
    return due;
  };
  struct Case {
    const char* name;
    std::vector<std::optional<float>> r;  // in the order read
    std::vector<int> due;
    // Positions in r, not values. In the tie case the 0.5 cards 0, 1 and 4 are due at 30, 10 and
    // 10, which gives 1, 4, 0; the valueless cards 2 and 3 are due at 20 and 10, which gives 3, 2.
    std::vector<size_t> order;
  } cases[] = {
      {.name = "0.80, none, 0.95", .r = {0.80f, std::nullopt, 0.95f}, .due = {}, .order = {2, 0, 1}},
      {.name = "equal values keep due order", .r = {0.5f, 0.7f, 0.5f, 0.7f}, .due = {}, .order = {1, 3, 0, 2}},
      {.name = "never graded after graded", .r = {std::nullopt, 0.1f, std::nullopt}, .due = {}, .order = {1, 0, 2}},
      {.name = "non-finite values order as none",
       .r = {nan, 0.3f, inf, std::nullopt, -inf, 0.9f},
       .due = {},
       .order = {5, 1, 0, 2, 3, 4}},
      {.name = "ties by due time, then as read",
       .r = {0.5f, 0.5f, std::nullopt, std::nullopt, 0.5f},
       .due = {30, 10, 20, 10, 10},
       .order = {1, 4, 0, 3, 2}},
      {.name = "empty", .r = {}, .due = {}, .order = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(queue_order(c.r, due_times(c.due, c.r.size())), c.order);
  }
  // Many NaNs mixed in: a comparator that saw them would break the sort's ordering
  // contract; here the result is still a permutation in the documented order.
  std::vector<std::optional<float>> many;
  // Yields 667 NaNs and 1333 finite values from 0 to 6, so ties are frequent. With one due time
  // for all cards, only the position can break them.
  for (int i = 0; i < 2000; ++i)
    many.push_back(i % 3 == 0 ? std::optional<float>(nan) : std::optional<float>(float(i % 7)));
  auto order = queue_order(many, std::vector<std::optional<base::Timestamp>>(many.size(), now));
  ASSERT_EQ(order.size(), many.size());
  for (size_t i = 1; i < order.size(); ++i) {
    const auto& a = many[order[i - 1]];
    const auto& b = many[order[i]];
    const bool ha = !std::isnan(*a), hb = !std::isnan(*b);
    // Once a NaN has appeared, no finite value may follow it.
    EXPECT_TRUE(ha >= hb);
    if (ha && hb) {
      EXPECT_TRUE(*a > *b || (*a == *b && order[i - 1] < order[i]));
    }
    if (!ha && !hb) {
      EXPECT_LT(order[i - 1], order[i]);
    }
  }
}

TEST(QueueTest, MedianOf) {
  auto range = [](int from, int to) {
    std::vector<double> v;
    // Filled from high to low, so the median cannot rely on sorted input.
    for (int i = to; i >= from; --i) v.push_back(i);
    return v;
  };
  EXPECT_EQ(median_of(range(2, 10)), std::nullopt);  // nine values
  // Ten values are enough: the middle ones are 6 and 7, and their mean is 6.5.
  EXPECT_EQ(median_of(range(2, 11)), 6.5);
  EXPECT_EQ(median_of(range(2, 12)), 7.0);
  auto with_nan = range(2, 11);
  // The NaN is dropped and does not count as an eleventh value.
  with_nan.push_back(std::nan(""));
  EXPECT_EQ(median_of(with_nan), 6.5);
}

TEST(QueueTest, Pace) {
  const auto t0 = at(2026, 10, 20, 12);
  // A larger ms_before means an older review, so the lists below run newest first.
  auto sample = [&](int64_t ms_before, std::optional<int32_t> duration, std::optional<std::string> mode) {
    return PaceSample{
        .reviewed_at = *t0.plus_nanos(-ms_before * 1'000'000), .duration_ms = duration, .mode = std::move(mode)};
  };
  {
    SCOPED_TRACE("no reviews");
    const auto pace = review_pace_of({});
    EXPECT_EQ(pace.flip, 10.0);
    EXPECT_EQ(pace.type, 10.0);
  }
  {
    SCOPED_TRACE("ten type durations 2..11 s; 1999 ms ignored, 2000 ms kept");
    std::vector<PaceSample> s;
    for (int i = 0; i < 9; ++i) s.push_back(sample(i * 1000, (i + 3) * 1000, "type"));
    s.push_back(sample(9 * 1000, 2000, "type"));
    s.push_back(sample(10 * 1000, 1999, "type"));
    // Modes match by exact case. Had this 50 s sample or the one without a mode been counted, the
    // median would move off 6.5.
    s.push_back(sample(11 * 1000, 50'000, "Type"));
    s.push_back(sample(12 * 1000, 50'000, std::nullopt));
    const auto pace = review_pace_of(s);
    EXPECT_EQ(pace.type, 6.5);
    EXPECT_EQ(pace.flip, 10.0);  // gaps of 1 s are ignored, so no overall median
  }
  {
    SCOPED_TRACE("nine flip durations fall back to the gap median");
    std::vector<PaceSample> s;
    // Gaps (newest first): 60.000 kept, 60.001 not, 0 not, then ten of 2..11 s.
    int64_t t = 0;
    s.push_back(sample(t, 5000, "flip"));
    t += 60'000;
    s.push_back(sample(t, 5000, "flip"));
    t += 60'001;
    s.push_back(sample(t, 5000, "flip"));
    s.push_back(sample(t, 5000, "flip"));
    // The samples for 7 to 10 s carry no duration, so they add gaps but nothing to a duration
    // median.
    for (int g = 2; g <= 10; ++g) {
      t += g * 1000;
      s.push_back(sample(t, g <= 6 ? std::optional<int32_t>(5000) : std::nullopt, g <= 6 ? "flip" : "type"));
    }
    // flip samples: 4 + 5 = 9 -> no flip median; gaps: 60, 2..10 -> ten values.
    const auto pace = review_pace_of(s);
    // A flip median made from the nine samples would be 5.0, so 6.5 shows that the gaps were used.
    EXPECT_EQ(pace.flip, 6.5);  // median of 2,3,...,10,60
    EXPECT_EQ(pace.type, 6.5);  // only four type durations -> gap median too
  }
}

}  // namespace
}  // namespace pellum::srs
