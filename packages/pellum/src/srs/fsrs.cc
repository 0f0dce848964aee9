#include "pellum/srs/fsrs.h"

#include <algorithm>
#include <cmath>

namespace pellum::srs {
namespace {

constexpr float kStabilityMin = 0.001f;
constexpr float kStabilityMax = 36500.0f;

struct Bound {
  float lo, hi;
};
// The published bounds of the 21 parameters (short-term scheduling on).
constexpr std::array<Bound, kFsrsParameterCount> kBounds = {{
    {0.001f, 100.0f}, {0.001f, 100.0f}, {0.001f, 100.0f}, {0.001f, 100.0f}, {1.0f, 10.0f},  {0.001f, 4.0f},
    {0.001f, 4.0f},   {0.001f, 0.75f},  {0.0f, 4.5f},     {0.0f, 0.8f},     {0.001f, 3.5f}, {0.001f, 5.0f},
    {0.001f, 0.25f},  {0.001f, 0.9f},   {0.0f, 4.0f},     {0.0f, 1.0f},     {1.0f, 6.0f},   {0.0f, 2.0f},
    {0.0f, 2.0f},     {0.01f, 0.8f},    {0.1f, 0.8f},
}};

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// The curve's factor 0.9^(−1/decay) − 1, without the cancellation of a small power minus 1.
float curve_factor(float decay) { return std::expm1(-std::log(0.9f) / decay); }

// ln(1 + factor·t/S): retrievability is exp(−decay · this), and 1 − r is −expm1(−decay · this),
// exact also when r is close to 1.
float curve_log(float elapsed_days, float stability, float decay) {
  return std::log1p(curve_factor(decay) * elapsed_days / stability);
}

}  // namespace

base::Result<Fsrs> Fsrs::open(std::span<const float> parameters) {
  const size_t n = parameters.size();
  if (n != 17 && n != 19 && n != 21) {
    return base::fail(base::ErrorKind::InvalidArgument, "invalid FSRS parameters: {} values, expected 17, 19 or 21", n);
  }
  for (float p : parameters) {
    if (!std::isfinite(p)) {
      return base::fail(base::ErrorKind::InvalidArgument, "invalid FSRS parameters: a value is not finite");
    }
  }
  std::array<float, kFsrsParameterCount> w{};
  for (size_t i = 0; i < n; ++i) w[i] = clampf(parameters[i], kBounds[i].lo, kBounds[i].hi);
  if (n == 19) {
    // FSRS-5: no short-term stability exponent, the FSRS-5 decay.
    w[19] = 0.0f;
    w[20] = 0.5f;
  } else if (n == 17) {
    // FSRS-4.5: the initial difficulty took another form and there was no
    // short-term stability.
    w[4] = w[5] * 2.0f + w[4];
    w[5] = std::log(w[5] * 3.0f + 1.0f) / 3.0f;
    w[6] = w[6] + 0.5f;
    w[17] = w[18] = w[19] = 0.0f;
    w[20] = 0.5f;
  }
  return Fsrs(w);
}

float forgetting_curve(float elapsed_days, float stability, float decay) {
  return std::exp(-decay * curve_log(elapsed_days, stability, decay));
}

float Fsrs::next_interval(float stability, float desired_retention) const {
  const float decay = w_[20];
  return stability / curve_factor(decay) * std::expm1(-std::log(desired_retention) / decay);
}

MemoryState Fsrs::next_memory_state(std::optional<MemoryState> current, uint32_t days_elapsed, Rating rating) const {
  const auto& w = w_;
  const float g = static_cast<float>(static_cast<int>(rating));
  auto init_difficulty = [&](float grade) { return w[4] - std::exp((grade - 1.0f) * w[5]) + 1.0f; };
  if (!current) {
    return {clampf(w[static_cast<int>(rating) - 1], kStabilityMin, kStabilityMax),
            clampf(init_difficulty(g), 1.0f, 10.0f)};
  }
  const float s = clampf(current->stability, kStabilityMin, kStabilityMax);
  const float d = clampf(current->difficulty, 1.0f, 10.0f);
  const float t = static_cast<float>(days_elapsed);

  float new_s;
  if (days_elapsed == 0) {
    // Same-day review: the short-term stability increase, never below 1 unless forgotten.
    float sinc = std::pow(s, -w[19]) * std::exp(w[17] * (g - 3.0f + w[18]));
    if (rating != Rating::Again) sinc = std::max(sinc, 1.0f);
    new_s = s * sinc;
  } else {
    // 1 − r, accurate when r is close to 1 (a short elapsed time or a large stability).
    const float forgotten = -std::expm1(-w[20] * curve_log(t, s, w[20]));
    if (rating == Rating::Again) {
      // (s + 1)^w13 − 1 as expm1(w13 · ln(1 + s)): small stabilities lose nothing.
      const float after_fail =
          w[11] * std::pow(d, -w[12]) * std::expm1(w[13] * std::log1p(s)) * std::exp(forgotten * w[14]);
      // A lapse never leaves the stability above what a same-day lapse would.
      const float floor = s / std::exp(w[17] * w[18]);
      new_s = std::min(std::max(floor, kStabilityMin), clampf(after_fail, kStabilityMin, kStabilityMax));
    } else {
      const float hard_penalty = rating == Rating::Hard ? w[15] : 1.0f;
      const float easy_bonus = rating == Rating::Easy ? w[16] : 1.0f;
      new_s = s * (1.0f + std::exp(w[8]) * (11.0f - d) * std::pow(s, -w[9]) * std::expm1(forgotten * w[10]) *
                              hard_penalty * easy_bonus);
    }
  }
  new_s = clampf(new_s, kStabilityMin, kStabilityMax);

  const float delta_d = -w[6] * (g - 3.0f);
  const float damped = d + delta_d * (10.0f - d) / 9.0f;
  const float reverted = w[7] * init_difficulty(4.0f) + (1.0f - w[7]) * damped;
  return {new_s, clampf(reverted, 1.0f, 10.0f)};
}

base::Result<NextStates> Fsrs::next_states(std::optional<MemoryState> current, float desired_retention,
                                           uint32_t days_elapsed) const {
  if (!(desired_retention > 0.0f && desired_retention <= 1.0f)) {
    return base::fail(base::ErrorKind::InvalidArgument, "invalid desired retention {}", desired_retention);
  }
  if (current && !(std::isfinite(current->stability) && current->stability > 0.0f &&
                   std::isfinite(current->difficulty) && current->difficulty > 0.0f)) {
    return base::fail(base::ErrorKind::InvalidArgument, "invalid memory state (stability {}, difficulty {})",
                      current->stability, current->difficulty);
  }
  auto state = [&](Rating r) {
    MemoryState m = next_memory_state(current, days_elapsed, r);
    return ItemState{m, next_interval(m.stability, desired_retention)};
  };
  return NextStates{.again = state(Rating::Again),
                    .hard = state(Rating::Hard),
                    .good = state(Rating::Good),
                    .easy = state(Rating::Easy)};
}

}  // namespace pellum::srs
