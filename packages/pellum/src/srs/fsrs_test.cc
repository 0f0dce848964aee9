#include "pellum/srs/fsrs.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pellum::srs {
namespace {

// The reference values come from ts-fsrs (tools/fsrs-vectors), computed in 64-bit
// floats. Our scheduler works in 32-bit floats, through up to a dozen exp/pow steps
// per state, so we accept a relative error of 4e-6 (about 32 float32 ulps), with an
// absolute floor of 1e-6 for values near zero. A formula slip shows up far above it.
constexpr double kRelTolerance = 4e-6;
constexpr double kAbsTolerance = 1e-6;

void expect_close(double actual, double expected, const std::string& what) {
  const double tol = std::max(kAbsTolerance, kRelTolerance * std::abs(expected));
  EXPECT_NEAR(actual, expected, tol) << what;
}

nlohmann::json load_vectors() {
  std::ifstream in(std::string(KELVA_SOURCE_DIR) + "/packages/pellum/src/srs/testdata/fsrs_vectors.json");
  EXPECT_TRUE(in.good());
  return nlohmann::json::parse(in);
}

std::vector<float> floats(const nlohmann::json& a) {
  std::vector<float> v;
  for (const auto& x : a) v.push_back(x.get<float>());
  return v;
}

TEST(FsrsTest, NextStatesMatchReference) {
  const auto vectors = load_vectors();
  ASSERT_GE(vectors["states"].size(), 40u);
  for (const auto& c : vectors["states"]) {
    SCOPED_TRACE(c["label"].get<std::string>() + " (" + c["params"].get<std::string>() + ")");
    auto fsrs = Fsrs::open(floats(vectors["parameters"][c["params"].get<std::string>()]));
    ASSERT_TRUE(fsrs.has_value());
    std::optional<MemoryState> state;
    if (!c["state"].is_null()) {
      state = MemoryState{c["state"]["stability"].get<float>(), c["state"]["difficulty"].get<float>()};
    }
    auto next = fsrs->next_states(state, c["retention"].get<float>(), c["elapsed_days"].get<uint32_t>());
    ASSERT_TRUE(next.has_value()) << next.error().chain();
    const std::pair<const char*, const ItemState*> ours[] = {
        {"again", &next->again}, {"hard", &next->hard}, {"good", &next->good}, {"easy", &next->easy}};
    for (const auto& [name, item] : ours) {
      const auto& ref = c["next"][name];
      expect_close(item->memory.stability, ref["stability"].get<double>(), std::string(name) + " stability");
      expect_close(item->memory.difficulty, ref["difficulty"].get<double>(), std::string(name) + " difficulty");
      expect_close(item->interval, ref["interval"].get<double>(), std::string(name) + " interval");
    }
  }
}

// Random weights inside their bounds, stabilities down to the smallest the model keeps:
// where a result is a small difference of nearly equal values ((s + 1)^w − 1, e^x − 1,
// 1 − r near r = 1), 32-bit arithmetic must still agree with the reference to 1e-4.
TEST(FsrsTest, RandomHistoriesMatchReference) {
  const auto vectors = load_vectors();
  ASSERT_GE(vectors["random"].size(), 400u);
  int n = 0;
  for (const auto& c : vectors["random"]) {
    SCOPED_TRACE("random case " + std::to_string(n++));
    auto fsrs = Fsrs::open(floats(c["w"]));
    ASSERT_TRUE(fsrs.has_value());
    const MemoryState state{c["state"]["stability"].get<float>(), c["state"]["difficulty"].get<float>()};
    const MemoryState next =
        fsrs->next_memory_state(state, c["elapsed_days"].get<uint32_t>(), static_cast<Rating>(c["rating"].get<int>()));
    const double s = c["next"]["stability"].get<double>();
    const double d = c["next"]["difficulty"].get<double>();
    EXPECT_LE(std::abs(next.stability - s), 1e-4 * s) << "stability " << next.stability << " vs " << s;
    EXPECT_LE(std::abs(next.difficulty - d), 1e-4 * d) << "difficulty " << next.difficulty << " vs " << d;
  }
}

TEST(FsrsTest, ForgettingCurveMatchesReference) {
  const auto vectors = load_vectors();
  for (const auto& c : vectors["retrievability"]) {
    SCOPED_TRACE(c.dump());
    expect_close(forgetting_curve(c["elapsed_days"].get<float>(), c["stability"].get<float>(), c["decay"].get<float>()),
                 c["retrievability"].get<double>(), "retrievability");
  }
  // Whatever the decay, one stability elapsed means retrievability 0.9.
  for (float decay : {0.1f, 0.1542f, 0.5f, 0.8f}) {
    EXPECT_NEAR(forgetting_curve(7.0f, 7.0f, decay), 0.9f, 1e-6f);
    EXPECT_EQ(forgetting_curve(0.0f, 7.0f, decay), 1.0f);
  }
}

TEST(FsrsTest, ParameterLists) {
  EXPECT_TRUE(Fsrs::open(kDefaultFsrsParameters).has_value());
  EXPECT_EQ(Fsrs::open(kDefaultFsrsParameters).value().decay(), kDefaultDecay);

  std::vector<float> twenty(kDefaultFsrsParameters.begin(), kDefaultFsrsParameters.end() - 1);
  EXPECT_FALSE(Fsrs::open(twenty).has_value());
  EXPECT_FALSE(Fsrs::open(std::vector<float>{}).has_value());
  auto with_nan = std::vector<float>(kDefaultFsrsParameters.begin(), kDefaultFsrsParameters.end());
  with_nan[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(Fsrs::open(with_nan).has_value());

  // An FSRS-5 list gets the FSRS-5 decay; out-of-bounds values are clamped.
  std::vector<float> nineteen(kDefaultFsrsParameters.begin(), kDefaultFsrsParameters.begin() + 19);
  nineteen[4] = 50.0f;
  auto five = Fsrs::open(nineteen);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->decay(), 0.5f);
  EXPECT_EQ(five->parameters()[4], 10.0f);

  // An FSRS-4.5 list is clamped before it is migrated, as ts-fsrs does: w4 = 2·w5 + w4 of
  // the clamped values (2·4 + 10 = 18), w5 = ln(3·4 + 1) / 3.
  const std::vector<float> seventeen = {0.4f,  0.6f,  2.4f,  5.8f,  12.0f, 9.0f,  0.86f, 0.01f, 1.49f,
                                        0.14f, 0.94f, 2.18f, 0.05f, 0.34f, 1.26f, 0.29f, 2.61f};
  auto four = Fsrs::open(seventeen);
  ASSERT_TRUE(four.has_value());
  const std::array<float, kFsrsParameterCount> migrated = {0.4f,  0.6f,  2.4f,  5.8f,  18.0f, 0.85498312f, 1.36f,
                                                           0.01f, 1.49f, 0.14f, 0.94f, 2.18f, 0.05f,       0.34f,
                                                           1.26f, 0.29f, 2.61f, 0.0f,  0.0f,  0.0f,        0.5f};
  for (size_t i = 0; i < kFsrsParameterCount; ++i)
    expect_close(four->parameters()[i], migrated[i], "w" + std::to_string(i));
}

TEST(FsrsTest, RefusesBadInputs) {
  const Fsrs fsrs = Fsrs::open(kDefaultFsrsParameters).value();
  EXPECT_FALSE(fsrs.next_states(std::nullopt, 0.0f, 0).has_value());
  EXPECT_FALSE(fsrs.next_states(std::nullopt, 1.5f, 0).has_value());
  EXPECT_FALSE(fsrs.next_states(std::nullopt, std::nanf(""), 0).has_value());
  EXPECT_FALSE(fsrs.next_states(MemoryState{std::numeric_limits<float>::infinity(), 5.0f}, 0.9f, 3).has_value());
  // Non-positive states are refused (as ts-fsrs does), not clamped into range.
  for (MemoryState bad :
       {MemoryState{0.0f, 5.0f}, MemoryState{-1.0f, 5.0f}, MemoryState{2.0f, 0.0f}, MemoryState{2.0f, -3.0f}}) {
    SCOPED_TRACE(bad.stability);
    EXPECT_FALSE(fsrs.next_states(bad, 0.9f, 3).has_value());
  }
  EXPECT_TRUE(fsrs.next_states(MemoryState{2.0f, 5.0f}, 1.0f, 3).has_value());
}

}  // namespace
}  // namespace pellum::srs
