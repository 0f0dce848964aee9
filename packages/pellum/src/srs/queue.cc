/*
 * Holds the calculations behind the review queue: the time up to which cards count as due, how
 * likely a card is still remembered, the order of the cards and the expected seconds per review.
 * The retrievabilities that card_retrievability computes have the form queue_order takes, with an
 * empty value for a card that has no usable history. The pace comes from medians, which fall back
 * step by step when there are too few samples.
 */
#include "pellum/srs/queue.h"

#include <algorithm>
#include <cmath>

#include "pellum/srs/fsrs.h"
#include "srs/time_math.h"

namespace pellum::srs {

std::optional<base::Timestamp> due_cutoff(base::Timestamp now) {
  const int64_t s = now.unix_seconds();
  // Floor to the hour (seconds may be negative before 1970).
  const int64_t hour = s >= 0 ? s / 3600 : -((-s + 3599) / 3600);
  // The cutoff is the start of the next hour, so 10:00 and 10:20 both give 11:00. One second
  // before 1970 gives hour -1 and a cutoff of 0.
  return base::Timestamp::from_unix(hour * 3600 + 3600);
}

float decay_of_parameters(const std::vector<float>* stored) {
  // The size check also covers lists of 17 or 19 values, which have no index 20.
  if (stored && stored->size() > 20) return (*stored)[20];
  return kDefaultDecay;
}

std::optional<float> card_retrievability(std::optional<double> stability, std::optional<double> difficulty,
                                         std::optional<base::Timestamp> last_reviewed_at, base::Timestamp now,
                                         float decay) {
  if (!stability || !difficulty || !last_reviewed_at) return std::nullopt;
  const int64_t seconds = std::max<int64_t>(0, whole_seconds_between(now, *last_reviewed_at));
  // Days keep their fraction here, unlike the whole days used for grading: 12 hours is 0.5.
  const float days = static_cast<float>(seconds) / 86400.0f;
  return forgetting_curve(days, static_cast<float>(*stability), decay);
}

std::vector<size_t> queue_order(std::span<const std::optional<float>> retrievability,
                                std::span<const std::optional<base::Timestamp>> due) {
  struct Key {
    bool has;
    float value;
    std::optional<base::Timestamp> due;
  };
  std::vector<Key> keys;
  keys.reserve(retrievability.size());
  for (size_t i = 0; i < retrievability.size(); ++i) {
    const auto& r = retrievability[i];
    // NaN counts as missing, since comparing it would break the consistent ordering that the sort
    // requires.
    const bool has = r && std::isfinite(*r);
    // due must be at least as long as retrievability, because both are read at the same index.
    keys.push_back({.has = has, .value = has ? *r : 0.0f, .due = due[i]});
  }
  std::vector<size_t> order(retrievability.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Key& ka = keys[a];
    const Key& kb = keys[b];
    // Cards with a value come first, the best remembered leading. Ties and cards without a value
    // go by due time, where an empty one sorts first, and full ties keep their input order.
    if (ka.has != kb.has) return ka.has;
    if (ka.has && ka.value != kb.value) return ka.value > kb.value;
    return ka.due < kb.due;
  });
  return order;
}

std::optional<double> median_of(std::vector<double> values) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  // Fewer than ten finite values give no median, which sends review_pace_of to its next fallback.
  if (values.size() < 10) return std::nullopt;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) * 0.5;
}

ReviewPace review_pace_of(std::span<const PaceSample> newest_first) {
  std::vector<double> gaps;
  for (size_t i = 1; i < newest_first.size(); ++i) {
    const double gap =
        static_cast<double>(whole_millis_between(newest_first[i - 1].reviewed_at, newest_first[i].reviewed_at)) /
        1000.0;
    // Newest first makes the gaps positive. Those outside 2 to 60 seconds, negative ones included,
    // are left out.
    if (gap >= 2.0 && gap <= 60.0) gaps.push_back(gap);
  }
  auto durations = [&](std::string_view mode) {
    std::vector<double> out;
    for (const auto& s : newest_first) {
      if (!s.mode || *s.mode != mode || !s.duration_ms) continue;
      const double d = static_cast<double>(*s.duration_ms) / 1000.0;
      if (d >= 2.0) out.push_back(d);
    }
    return out;
  };
  const auto overall = median_of(std::move(gaps));
  const auto flip = median_of(durations("flip"));
  const auto type = median_of(durations("type"));
  ReviewPace pace;
  // Each mode uses its own median, then the median gap over all modes, then the default. With 12
  // usable flip durations and 4 type ones, flip uses its own and type uses the gaps.
  pace.flip = flip ? *flip : overall ? *overall : kDefaultPaceSeconds;
  pace.type = type ? *type : overall ? *overall : kDefaultPaceSeconds;
  return pace;
}

}  // namespace pellum::srs
