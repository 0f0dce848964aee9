#include "pellum/dict/suggestions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pellum::dict {
namespace {

TEST(EditDistance, OptimalStringAlignmentVectors) {
  struct Case {
    std::u32string a, b;
    std::uint64_t d;
  };
  const Case cases[] = {
      {U"abcd", U"acbd", 1},    // one adjacent exchange
      {U"flaw", U"lawn", 2},
      {U"ca", U"abc", 3},       // restricted exchange: not 2
      {U"", U"", 0},
      {U"", U"abc", 3},
      {U"abc", U"", 3},
      {U"kitten", U"sitting", 3},
      {U"kokoru", U"kokoro", 1},
      {U"ab", U"ba", 1},
      {U"abc", U"cab", 2},
      {U"ここる", U"こころ", 1},  // characters, not bytes
      {U"same", U"same", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
    EXPECT_EQ(edit_distance(c.a, c.b), c.d);
    EXPECT_EQ(edit_distance(c.b, c.a), c.d);
  }
}

TEST(SuggestionWindow, BoundsByQueryLength) {
  for (std::size_t n : {0u, 1u, 2u, 3u}) EXPECT_EQ(suggestion_window(n), std::nullopt) << n;
  struct Case {
    std::size_t n, lo, hi;
    std::uint64_t d;
  };
  for (const auto& c : {Case{4, 3, 5, 1}, Case{5, 4, 6, 1}, Case{7, 6, 8, 1}, Case{8, 6, 10, 2},
                        Case{12, 9, 15, 3}, Case{32, 24, 40, 8}}) {
    SCOPED_TRACE(c.n);
    auto w = suggestion_window(c.n);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->min_chars, c.lo);
    EXPECT_EQ(w->max_chars, c.hi);
    EXPECT_EQ(w->max_distance, c.d);
  }
}

TEST(SuggestionCandidate, ComparesLowerCasedKeepsStoredCase) {
  EXPECT_EQ(suggestion_candidate(U"aple", 1, "Apple", 120), (Suggestion{"Apple", 1, 120}));
  EXPECT_EQ(suggestion_candidate(U"apple", 1, "APPLE", std::nullopt),
            (Suggestion{"APPLE", 0, kUnrankedFrequency}));
  EXPECT_EQ(suggestion_candidate(U"apple", 1, "ample", 3), (Suggestion{"ample", 1, 3}));
  EXPECT_EQ(suggestion_candidate(U"apple", 1, "amble", 3), std::nullopt);
  // Full lower-casing: a final capital sigma becomes the final form ς, not σ.
  EXPECT_EQ(suggestion_candidate(U"λογος", 0, "ΛΟΓΟΣ", 1), (Suggestion{"ΛΟΓΟΣ", 0, 1}));
  EXPECT_EQ(suggestion_candidate(U"λογοσ", 0, "ΛΟΓΟΣ", 1), std::nullopt);
}

TEST(SortSuggestions, DistanceThenRankThenBytes) {
  auto sorted = [](std::vector<Suggestion> v) {
    sort_suggestions(v);
    std::vector<std::string> out;
    for (auto& s : v) out.push_back(s.text + "/" + std::to_string(s.distance));
    return out;
  };
  EXPECT_THAT(sorted({{"unranked", 1, kUnrankedFrequency}, {"rare", 1, 4500}, {"common", 1, 120},
                      {"far", 2, 1}, {"near", 0, kUnrankedFrequency}}),
              testing::ElementsAre("near/0", "common/1", "rare/1", "unranked/1", "far/2"));
  // Equal distance and rank: byte order, a prefix first; "é" (0xC3) after ASCII.
  EXPECT_THAT(sorted({{"éa", 1, 5}, {"ab", 1, 5}, {"a", 1, 5}, {"B", 1, 5}}),
              testing::ElementsAre("B/1", "a/1", "ab/1", "éa/1"));
}

TEST(SortSuggestions, LongListsUseTheSameOrder) {
  std::vector<Suggestion> v;
  for (int i = 0; i < 45; ++i) {
    v.push_back({"t" + std::to_string(i % 7), static_cast<std::uint64_t>(i % 3), (i * 37) % 5});
  }
  sort_suggestions(v);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Suggestion& a, const Suggestion& b) {
    return std::tie(a.distance, a.frequency_rank, a.text) <
           std::tie(b.distance, b.frequency_rank, b.text);
  }));
}

}  // namespace
}  // namespace pellum::dict
