// The FSRS-6 scheduler: memory states, the next states of the four ratings and the
// forgetting curve with its trained decay. Pure: no database, no clock; the caller
// passes the elapsed days. All arithmetic is in 32-bit floats.
//
// Parameter lists: each given value is first clamped to the model's bounds; then 21
// values (FSRS-6) are used as they are, while 19 (FSRS-5) and 17 (FSRS-4.5) are migrated
// to 21 the way the published model does (so a migrated FSRS-4.5 list may leave the
// FSRS-6 bounds, as in the reference). Any other length or a non-finite value is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace pellum::srs {

inline constexpr size_t kFsrsParameterCount = 21;
inline constexpr std::array<float, kFsrsParameterCount> kDefaultFsrsParameters = {
    0.212f,  1.2931f, 2.3065f, 8.2956f, 6.4133f, 0.8334f, 3.0194f, 0.001f,  1.8722f, 0.1666f, 0.796f,
    1.4835f, 0.0614f, 0.2629f, 1.6483f, 0.6014f, 1.8729f, 0.5425f, 0.0912f, 0.0658f, 0.1542f};
inline constexpr float kDefaultDecay = 0.1542f;
inline constexpr float kDesiredRetention = 0.9f;

struct MemoryState {
  float stability = 0;   // days until retrievability falls to 0.9
  float difficulty = 0;  // 1 (easiest) .. 10
  friend bool operator==(const MemoryState&, const MemoryState&) = default;
};

struct ItemState {
  MemoryState memory;
  float interval = 0;  // days until the desired retention is reached; may be fractional
};

struct NextStates {
  ItemState again, hard, good, easy;
};

// Ratings on the FSRS scale.
enum class Rating : int { Again = 1, Hard = 2, Good = 3, Easy = 4 };

class Fsrs {
 public:
  // Builds a scheduler; refuses lists of another length or with non-finite values.
  static base::Result<Fsrs> open(std::span<const float> parameters);

  // The states after answering with each rating. Without a memory state the card is
  // new (elapsed days are ignored); with one and 0 elapsed days the same-day
  // (short-term) formula applies. Fails for a desired retention outside (0, 1] or a
  // memory state that is not finite and positive.
  base::Result<NextStates> next_states(std::optional<MemoryState> current, float desired_retention,
                                       uint32_t days_elapsed) const;
  // One rating's next memory state (the parts of next_states).
  MemoryState next_memory_state(std::optional<MemoryState> current, uint32_t days_elapsed, Rating rating) const;

  // The interval in days after which retrievability falls to desired_retention.
  float next_interval(float stability, float desired_retention) const;
  float decay() const { return w_[20]; }
  const std::array<float, kFsrsParameterCount>& parameters() const { return w_; }

 private:
  explicit Fsrs(const std::array<float, kFsrsParameterCount>& w) : w_(w) {}
  std::array<float, kFsrsParameterCount> w_;
};

// The FSRS-6 forgetting curve: retrievability after elapsed_days for a stability, with
// the decay of the parameters (0.1542 by default): (1 + factor·t/S)^(−decay) with
// factor = 0.9^(−1/decay) − 1, so retrievability is 0.9 when t equals S.
float forgetting_curve(float elapsed_days, float stability, float decay);

}  // namespace pellum::srs
