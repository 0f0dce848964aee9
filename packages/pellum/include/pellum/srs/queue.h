// The review queue's order and the user's pace, as pure steps over values already
// read from the database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/time.h"
#include "pellum/db/rows.h"
#include "pellum/models/ui_results.h"
#include "pellum/srs/fsrs.h"

namespace pellum::srs {

// Fallback pace (seconds per card) when there are too few samples.
inline constexpr double kDefaultPaceSeconds = 10.0;
// Reviews the pace looks at, newest first.
inline constexpr int kPaceSampleSize = 500;

// The start of the next whole UTC hour after now (10:00:00 gives 11:00:00); fails only
// past the end of the representable range.
std::optional<base::Timestamp> due_cutoff(base::Timestamp now);

// The decay of the forgetting curve from a stored parameter list: parameter 20 when
// the list holds more than 20 values, else the FSRS-6 default.
float decay_of_parameters(const std::vector<float>* stored);

// The retrievability now of a card with stored stability, difficulty and last review
// (any missing: none), in 32-bit floats. A last review in the future counts as now.
std::optional<float> card_retrievability(std::optional<double> stability, std::optional<double> difficulty,
                                         std::optional<base::Timestamp> last_reviewed_at, base::Timestamp now,
                                         float decay);
inline std::optional<float> card_retrievability(const db::CardRow& card, base::Timestamp now, float decay) {
  return card_retrievability(card.stability, card.difficulty, card.last_reviewed_at, now, decay);
}

// The queue order as positions into the due cards' `retrievability` and `due` times
// (in the order read, of one length): cards with a value first, highest first; then
// cards without one; ties by due time, earliest first, then in the order read. A value
// that is not finite counts as no value, so the comparator only ever sees finite numbers.
std::vector<size_t> queue_order(std::span<const std::optional<float>> retrievability,
                                std::span<const std::optional<base::Timestamp>> due);

// The median of at least 10 values (mean of the two middle ones for an even count),
// else none. Values that are not finite are not counted.
std::optional<double> median_of(std::vector<double> values);

struct PaceSample {
  base::Timestamp reviewed_at;
  std::optional<int32_t> duration_ms;
  std::optional<std::string> mode;
};

using models::ReviewPace;

// The pace from the newest reviews (newest first): per mode the median duration of at
// least 2 s, falling back to the median gap of 2..60 s between neighbouring reviews,
// then to 10 s.
ReviewPace review_pace_of(std::span<const PaceSample> newest_first);

}  // namespace pellum::srs
