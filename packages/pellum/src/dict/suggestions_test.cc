#include "pellum/dict/suggestions.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "dict/suggestion_index.h"
#include "dict/test_dictionary.h"

namespace pellum::dict {
namespace {

TEST(EditDistance, OptimalStringAlignmentVectors) {
  struct Case {
    std::u32string a, b;
    std::uint64_t d;
  };
  const Case cases[] = {
      {.a = U"abcd", .b = U"acbd", .d = 1},  // one adjacent exchange
      {.a = U"flaw", .b = U"lawn", .d = 2},
      {.a = U"ca", .b = U"abc", .d = 3},  // restricted exchange: not 2
      {.a = U"", .b = U"", .d = 0},
      {.a = U"", .b = U"abc", .d = 3},
      {.a = U"abc", .b = U"", .d = 3},
      {.a = U"kitten", .b = U"sitting", .d = 3},
      {.a = U"kokoru", .b = U"kokoro", .d = 1},
      {.a = U"ab", .b = U"ba", .d = 1},
      {.a = U"abc", .b = U"cab", .d = 2},
      {.a = U"ここる", .b = U"こころ", .d = 1},  // characters, not bytes
      {.a = U"same", .b = U"same", .d = 0},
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
  for (const auto& c : {Case{.n = 4, .lo = 3, .hi = 5, .d = 1}, Case{.n = 5, .lo = 4, .hi = 6, .d = 1},
                        Case{.n = 7, .lo = 6, .hi = 8, .d = 1}, Case{.n = 8, .lo = 6, .hi = 10, .d = 2},
                        Case{.n = 12, .lo = 9, .hi = 15, .d = 3}, Case{.n = 32, .lo = 24, .hi = 40, .d = 8}}) {
    SCOPED_TRACE(c.n);
    auto w = suggestion_window(c.n);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->min_chars, c.lo);
    EXPECT_EQ(w->max_chars, c.hi);
    EXPECT_EQ(w->max_distance, c.d);
  }
}

TEST(SuggestionCandidate, ComparesLowerCasedKeepsStoredCase) {
  EXPECT_EQ(suggestion_candidate(U"aple", 1, "Apple", 120),
            (Suggestion{.text = "Apple", .distance = 1, .frequency_rank = 120}));
  EXPECT_EQ(suggestion_candidate(U"apple", 1, "APPLE", std::nullopt),
            (Suggestion{.text = "APPLE", .distance = 0, .frequency_rank = kUnrankedFrequency}));
  EXPECT_EQ(suggestion_candidate(U"apple", 1, "ample", 3),
            (Suggestion{.text = "ample", .distance = 1, .frequency_rank = 3}));
  EXPECT_EQ(suggestion_candidate(U"apple", 1, "amble", 3), std::nullopt);
  // Full lower-casing: a final capital sigma becomes the final form ς, not σ.
  EXPECT_EQ(suggestion_candidate(U"λογος", 0, "ΛΟΓΟΣ", 1),
            (Suggestion{.text = "ΛΟΓΟΣ", .distance = 0, .frequency_rank = 1}));
  EXPECT_EQ(suggestion_candidate(U"λογοσ", 0, "ΛΟΓΟΣ", 1), std::nullopt);
}

TEST(SortSuggestions, DistanceThenRankThenBytes) {
  auto sorted = [](std::vector<Suggestion> v) {
    sort_suggestions(v);
    std::vector<std::string> out;
    for (auto& s : v) out.push_back(s.text + "/" + std::to_string(s.distance));
    return out;
  };
  EXPECT_THAT(sorted({{.text = "unranked", .distance = 1, .frequency_rank = kUnrankedFrequency},
                      {.text = "rare", .distance = 1, .frequency_rank = 4500},
                      {.text = "common", .distance = 1, .frequency_rank = 120},
                      {.text = "far", .distance = 2, .frequency_rank = 1},
                      {.text = "near", .distance = 0, .frequency_rank = kUnrankedFrequency}}),
              testing::ElementsAre("near/0", "common/1", "rare/1", "unranked/1", "far/2"));
  // Equal distance and rank: byte order, a prefix first; "é" (0xC3) after ASCII.
  EXPECT_THAT(sorted({{.text = "éa", .distance = 1, .frequency_rank = 5},
                      {.text = "ab", .distance = 1, .frequency_rank = 5},
                      {.text = "a", .distance = 1, .frequency_rank = 5},
                      {.text = "B", .distance = 1, .frequency_rank = 5}}),
              testing::ElementsAre("B/1", "a/1", "ab/1", "éa/1"));
}

TEST(SortSuggestions, LongListsUseTheSameOrder) {
  std::vector<Suggestion> v;
  for (int i = 0; i < 45; ++i) {
    v.push_back({.text = "t" + std::to_string(i % 7),
                 .distance = static_cast<std::uint64_t>(i % 3),
                 .frequency_rank = (i * 37) % 5});
  }
  sort_suggestions(v);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const Suggestion& a, const Suggestion& b) {
    return std::tie(a.distance, a.frequency_rank, a.text) < std::tie(b.distance, b.frequency_rank, b.text);
  }));
}

}  // namespace
}  // namespace pellum::dict

namespace pellum::dict {
namespace {

using fixture::add_entry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SearchSuggestions : public ::testing::Test {
 protected:
  sqlite::Connection conn = fixture::test_dictionary();

  std::vector<std::string> suggest(std::vector<std::string> langs, std::string_view q) {
    auto r = search_suggestions(conn, langs, SearchQuery::of(q));
    EXPECT_TRUE(r) << r.error().chain();
    return r ? *r : std::vector<std::string>{};
  }
};

TEST_F(SearchSuggestions, LengthLimitsOfTheQuery) {
  const std::string word32(32, 'a');
  add_entry(conn, {.id = 1, .headword = word32 + "b"});  // 33 characters
  add_entry(conn, {.id = 2, .headword = word32.substr(0, 31) + "b"});
  add_entry(conn, {.id = 3, .headword = "cut"});
  add_entry(conn, {.id = 4, .headword = "cart"});
  EXPECT_THAT(suggest({"eng"}, word32 + "a"), IsEmpty());  // 33: no query at all
  // 32 characters are searched; both at distance 1 and unranked, so byte order.
  EXPECT_THAT(suggest({"eng"}, word32), ElementsAre(word32 + "b", word32.substr(0, 31) + "b"));
  EXPECT_THAT(suggest({"eng"}, "cat"), IsEmpty());              // 3 characters
  EXPECT_THAT(suggest({"eng"}, "carts"), ElementsAre("cart"));  // 5: window 4..6, 1 edit
  EXPECT_THAT(suggest({"eng"}, "cxrtx"), IsEmpty());            // 2 edits
}

TEST_F(SearchSuggestions, CaseDuplicatesAndOrder) {
  add_entry(conn, {.id = 1, .headword = "Paris", .rank = 4500});
  add_entry(conn, {.id = 2, .headword = "parka", .rank = 120});
  add_entry(conn, {.id = 3, .headword = "park"});
  add_entry(conn, {.id = 4, .headword = "Paris", .rank = 9});  // same text, better rank
  add_entry(conn, {.id = 5, .headword = "paris"});
  add_entry(conn, {.id = 6, .lang = "fra", .headword = "parks", .rank = 1});
  // All at distance 1: ranks 9 and 120, then the unranked in byte order (paris < park);
  // the second "Paris" is skipped and the stored case is kept.
  EXPECT_THAT(suggest({"eng"}, "PARKS"), ElementsAre("Paris", "parka", "paris"));
  EXPECT_THAT(suggest({"eng"}, "parks"), ElementsAre("Paris", "parka", "paris"));
  EXPECT_THAT(suggest({"fra"}, "parks"), ElementsAre("parks"));
}

TEST_F(SearchSuggestions, JapaneseReadingsByRomajiAndKana) {
  add_entry(conn, {.id = 1, .lang = "jpn", .headword = "心", .rank = 300, .readings = {"こころ"}});
  add_entry(conn, {.id = 2, .lang = "jpn", .headword = "ココロ", .rank = 9000, .readings = {"ココロ"}});
  add_entry(conn, {.id = 3, .lang = "eng", .headword = "kokore", .rank = 1});
  // Latin input offers the lengthless text itself.
  EXPECT_THAT(suggest({"jpn"}, "kokoru"), ElementsAre("kokoro"));
  // Kana input offers the best-ranked entry's kana reading of the close form.
  EXPECT_THAT(suggest({"jpn"}, "ここる"), ElementsAre("こころ"));
  // Both dictionaries compete in one order: rank 1 before rank 300 at distance 1.
  EXPECT_THAT(suggest({"eng", "jpn"}, "kokoru"), ElementsAre("kokore", "kokoro"));
}

TEST_F(SearchSuggestions, NonRomajiJapaneseQueriesUseHeadwords) {
  add_entry(conn, {.id = 1, .lang = "jpn", .headword = "東京都庁", .rank = 4});
  add_entry(conn, {.id = 2, .lang = "jpn", .headword = "1234", .rank = 4});
  EXPECT_THAT(suggest({"jpn"}, "東京都市"), ElementsAre("東京都庁"));
  EXPECT_THAT(suggest({"jpn"}, "1235"), ElementsAre("1234"));
}

TEST_F(SearchSuggestions, AtMostThree) {
  for (int i = 0; i < 6; ++i) {
    add_entry(conn, {.id = i + 1, .headword = fmt::format("word{}", i), .rank = 10 - i});
  }
  EXPECT_THAT(suggest({"eng"}, "word9"), ElementsAre("word5", "word4", "word3"));
}

TEST(HeadwordSuggestions, DatabaseErrorIsReturned) {
  auto conn = sqlite::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  auto r = search_suggestions(*conn, {"eng"}, SearchQuery::of("missing"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::ErrorKind::Database);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("no such table"));
}

}  // namespace
}  // namespace pellum::dict

namespace pellum::dict {
namespace {

using fixture::add_entry;

TEST(EditDistanceWithin, AgreesWithTheFullDistanceUpToTheBoundAndPassesTheFilter) {
  const std::u32string texts[] = {U"",        U"a",          U"ab",        U"ba",     U"abc",    U"acb",
                                  U"ca",      U"abcd",       U"acbd",      U"flaw",   U"lawn",   U"recieve",
                                  U"receive", U"relieve",    U"reweave",   U"kokoro", U"kokoru", U"ここる",
                                  U"こころ",  U"aaaaaaaaab", U"baaaaaaaaa"};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      const std::uint64_t full = edit_distance(a, b);
      for (std::uint64_t max = 0; max <= 4; ++max) {
        const std::uint64_t within = detail::edit_distance_within(a, b, max);
        if (full <= max) {
          EXPECT_EQ(within, full);
          EXPECT_TRUE(detail::signatures_within(detail::character_signature(a), detail::character_signature(b), max));
          EXPECT_TRUE(detail::counts_within(detail::CharacterCounts::of(a), detail::CharacterCounts::of(b), max));
        } else {
          EXPECT_GT(within, max);
        }
      }
    }
  }
}

// Every pair of texts of up to five characters over a small alphabet (one character
// beyond ASCII), and long texts around the 64 characters the bit masks hold (the last
// one falls back to the table), each against copies edited at both ends and inside.
TEST(EditDistanceWithin, AgreesOnEveryShortPairAndAroundTheMaskWidth) {
  std::vector<std::u32string> shorts = {U""};
  for (std::size_t from = 0; from < shorts.size() && shorts[from].size() < 5; ++from) {
    for (char32_t c : {U'a', U'b', U'こ'}) shorts.push_back(shorts[from] + c);
  }
  // The distance within each bound, and the counts' filter keeping every pair within it.
  auto check = [](const std::u32string& a, const std::u32string& b) {
    const std::uint64_t full = edit_distance(a, b);
    const auto counts_a = detail::CharacterCounts::of(a);
    const auto counts_b = detail::CharacterCounts::of(b);
    for (std::uint64_t max = 0; max <= 6; ++max) {
      const std::uint64_t within = detail::edit_distance_within(a, b, max);
      const bool kept = detail::counts_within(counts_a, counts_b, max);
      if ((full <= max ? within != full : within <= max) || (full <= max && !kept)) {
        ADD_FAILURE() << testing::PrintToString(a) << " / " << testing::PrintToString(b) << " max " << max << ": "
                      << within << ", full " << full << (kept ? "" : ", not kept by the counts");
        return false;
      }
    }
    return true;
  };
  for (const auto& a : shorts) {
    for (const auto& b : shorts) {
      if (!check(a, b)) return;
    }
  }
  for (std::size_t n : {31u, 32u, 63u, 64u, 65u}) {
    std::u32string a;
    for (std::size_t i = 0; i < n; ++i) a.push_back(U'a' + static_cast<char32_t>((i * 7) % 26));
    const std::u32string edits[] = {
        a.substr(1),
        a.substr(0, n - 1),
        U"x" + a,
        a + U"x",
        a.substr(0, n / 2) + a[n / 2 + 1] + a[n / 2] + a.substr(n / 2 + 2),  // an exchange inside
        a.substr(0, n - 2) + a[n - 1] + a[n - 2],                            // and at the end
        U"zz" + a.substr(3, n - 6) + U"é" + a.substr(n - 2),                 // several edits
    };
    for (const auto& b : edits) {
      if (!check(a, b) || !check(b, a)) return;
    }
  }
}

// The counts of ASCII text read from its bytes are those of its characters, and the
// filter refuses what is surely farther than the bound.
TEST(CharacterCounts, AsciiBytesCountAsCharactersAndFarTextsFail) {
  EXPECT_EQ(detail::CharacterCounts::of_ascii("a piece of cake").counts,
            detail::CharacterCounts::of(U"a piece of cake").counts);
  struct Case {
    std::u32string a, b;
    std::uint64_t max;
    bool kept;
  };
  const Case cases[] = {
      {.a = U"aaab", .b = U"abbb", .max = 1, .kept = false},  // one 'a' too many, one 'b' too few: two edits
      {.a = U"aaab", .b = U"abbb", .max = 2, .kept = true},
      {.a = U"abcd", .b = U"dcba", .max = 0, .kept = true},  // equal counts, whatever the order
      {.a = U"book of lamentations", .b = U"book of laemntations", .max = 0, .kept = true},
      {.a = U"book of lamentations", .b = U"bank of america", .max = 4, .kept = false},
      {.a = U"こころ", .b = U"ここる", .max = 1, .kept = true},
      {.a = U"こころ", .b = U"ここる", .max = 0, .kept = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
    EXPECT_EQ(detail::counts_within(detail::CharacterCounts::of(c.a), detail::CharacterCounts::of(c.b), c.max), c.kept);
  }
}

// The limit falls to the farthest of the nearest three distinct texts, each text
// counted at its nearest.
TEST(SuggestionCutoff, LimitIsTheFarthestOfTheNearestThreeDistinctTexts) {
  detail::SuggestionCutoff cutoff;
  struct Step {
    const char* text;
    std::uint64_t distance;
    std::uint64_t limit;  // after it, in a window of 5
  };
  const Step steps[] = {
      {.text = "a", .distance = 3, .limit = 5},
      {.text = "b", .distance = 2, .limit = 5},
      {.text = "a", .distance = 1, .limit = 5},  // two distinct texts only
      {.text = "c", .distance = 4, .limit = 4},
      {.text = "d", .distance = 4, .limit = 4},  // three; "d" is no nearer than "c"
      {.text = "e", .distance = 2, .limit = 2},  // "c" goes
      {.text = "e", .distance = 0, .limit = 2},
      {.text = "b", .distance = 0, .limit = 1},
      {.text = "f", .distance = 1, .limit = 1},
      {.text = "g", .distance = 0, .limit = 0},
  };
  for (const Step& s : steps) {
    cutoff.add(Suggestion{.text = s.text, .distance = s.distance, .frequency_rank = kUnrankedFrequency});
    EXPECT_EQ(cutoff.limit(5), s.limit) << s.text << " " << s.distance;
  }
}

// The texts a search offers of these suggestions.
std::vector<std::string> offered(std::vector<Suggestion> all) {
  sort_suggestions(all);
  std::vector<std::string> texts;
  for (const auto& s : all) {
    if (texts.size() < detail::kSuggestionsOffered && std::find(texts.begin(), texts.end(), s.text) == texts.end()) {
      texts.push_back(s.text);
    }
  }
  return texts;
}

// The index built from a dictionary answers every query exactly as the scans of the
// same tables do.
TEST(SuggestionIndex, AnswersAsTheScans) {
  sqlite::Connection conn = fixture::test_dictionary();
  const std::vector<fixture::TestEntry> entries = {
      {.id = 1, .headword = "Paris", .rank = 4500},
      {.id = 2, .headword = "parka", .rank = 120},
      {.id = 3, .headword = "park"},
      {.id = 4, .headword = "Paris", .rank = 9},
      {.id = 5, .headword = "paris"},
      {.id = 6, .lang = "fra", .headword = "parks", .rank = 1},
      {.id = 7, .headword = "receive", .rank = 300},
      {.id = 8, .headword = "relieve", .rank = 2000},
      {.id = 9, .headword = "RECEIVER"},
      {.id = 10, .headword = "ΣΟΦΟΣ"},
      {.id = 11, .headword = "cut"},
      {.id = 12, .headword = std::string(33, 'a')},
      {.id = 13, .headword = std::string(31, 'a') + "b"},
      {.id = 14, .headword = "İstanbul"},  // longer in bytes once lower-cased
      {.id = 15, .headword = "Istanbul", .rank = 70},
      {.id = 20, .lang = "jpn", .headword = "心", .rank = 300, .readings = {"こころ", "ココロ"}},
      {.id = 21, .lang = "jpn", .headword = "ココロ", .rank = 9000, .readings = {"ココロ"}},
      {.id = 22, .lang = "jpn", .headword = "東京", .rank = 5, .readings = {"とうきょう"}},
      {.id = 23, .lang = "jpn", .headword = "特許", .readings = {"とっきょ"}},
      {.id = 24, .lang = "jpn", .headword = "東京都庁", .rank = 4, .readings = {"とうきょうとちょう"}},
      {.id = 25, .lang = "jpn", .headword = "1234", .rank = 4},
      {.id = 26, .lang = "jpn", .headword = "受ける", .readings = {"うける"}},
  };
  for (const auto& e : entries) add_entry(conn, e);
  // A reading whose entry is missing: in the forms the scan lists, never offered.
  fixture::exec(conn, "INSERT INTO readings (id, reading, position, romaji, lengthless) VALUES (?, ?, 0, ?, ?)",
                {std::int64_t{99} << 16, "ここらー", "kokora-", "kokora"});
  auto index = detail::SuggestionIndex::build(conn);
  ASSERT_TRUE(index) << index.error().chain();

  auto sorted = [](std::vector<Suggestion> v) {
    sort_suggestions(v);
    return v;
  };
  const char* headword_queries[] = {"parks", "paris",    "recieve",   "receiver",
                                    "σοφος", "istanbul", "i̇stanbull", "cut",
                                    "cuts",  "東京都市", "1235",      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                    "zzzz"};
  for (const char* lang : {"eng", "fra", "jpn", "deu"}) {
    for (const char* q : headword_queries) {
      SCOPED_TRACE(std::string(lang) + " " + q);
      const std::u32string query = base::utf8::decode_lossy(q);
      auto scanned = headword_suggestions(conn, lang, query);
      ASSERT_TRUE(scanned);
      const auto indexed = index->headwords(lang, query);
      ASSERT_TRUE(indexed);
      EXPECT_EQ(sorted(*indexed), sorted(*scanned));
    }
  }
  for (const char* form : {"kokoru", "kokoro", "kokora", "tokyo", "tokkyo", "tokyotocho", "ukeru", "ukero", "xyz"}) {
    for (const bool latin : {true, false}) {
      SCOPED_TRACE(std::string(form) + (latin ? " latin" : " kana"));
      auto scanned = reading_suggestions(conn, form, latin);
      ASSERT_TRUE(scanned);
      const auto indexed = index->readings(form, latin);
      ASSERT_TRUE(indexed);
      EXPECT_EQ(sorted(*indexed), sorted(*scanned));
    }
  }
  // Past the headword lengths it holds, the index declines and the caller scans.
  EXPECT_FALSE(index->headwords("eng", std::u32string(40, U'a')));

  // With one cutoff across the pieces of a search, the index offers what the scans
  // offer.
  auto append = [](std::vector<Suggestion>& to, const std::vector<Suggestion>& more) {
    to.insert(to.end(), more.begin(), more.end());
  };
  for (const char* q : headword_queries) {
    for (const char* form : {"kokoru", "tokyo", "xyz"}) {
      SCOPED_TRACE(std::string(q) + " " + form);
      const std::u32string query = base::utf8::decode_lossy(q);
      std::vector<Suggestion> scanned, indexed;
      detail::SuggestionCutoff cutoff;
      for (const char* lang : {"eng", "fra", "jpn"}) {
        append(scanned, *headword_suggestions(conn, lang, query));
        append(indexed, *index->headwords(lang, query, &cutoff));
      }
      for (const bool latin : {true, false}) {
        append(scanned, *reading_suggestions(conn, form, latin));
        append(indexed, *index->readings(form, latin, &cutoff));
      }
      EXPECT_EQ(offered(indexed), offered(scanned));
    }
  }
}

// Many headwords near the queries, at every distance of their windows and with equal
// texts in two languages: the cutoff leaves some out, and the same three are offered.
TEST(SuggestionIndex, TheCutoffOffersWhatTheFullAnswerOffers) {
  sqlite::Connection conn = fixture::test_dictionary();
  const std::string base = "abcdefghijkl";  // 12 characters: 9 to 15, 3 edits
  int id = 1;
  for (const char* lang : {"eng", "fra"}) {
    for (std::size_t at = 0; at + 1 < base.size(); ++at) {
      std::string exchanged = base;
      std::swap(exchanged[at], exchanged[at + 1]);
      add_entry(conn, {.id = id++, .lang = lang, .headword = exchanged, .rank = static_cast<int>(at % 4)});
      add_entry(conn, {.id = id++, .lang = lang, .headword = base.substr(0, at) + "xy" + base.substr(at + 1)});
      add_entry(conn, {.id = id++, .lang = lang, .headword = base.substr(0, at) + base.substr(at + 2), .rank = 7});
      add_entry(conn, {.id = id++, .lang = lang, .headword = "zz" + base.substr(at % 3, 9)});
    }
  }
  auto index = detail::SuggestionIndex::build(conn);
  ASSERT_TRUE(index) << index.error().chain();
  bool left_out = false;
  for (const char* q : {"abcdefghijkl", "bacdefghijkl", "abcdefghijk", "abcdefghijklm"}) {
    SCOPED_TRACE(q);
    const std::u32string query = base::utf8::decode_lossy(q);
    std::vector<Suggestion> full, cut;
    detail::SuggestionCutoff cutoff;
    for (const char* lang : {"eng", "fra"}) {
      const auto all = index->headwords(lang, query);
      const auto some = index->headwords(lang, query, &cutoff);
      ASSERT_TRUE(all && some);
      full.insert(full.end(), all->begin(), all->end());
      cut.insert(cut.end(), some->begin(), some->end());
    }
    left_out = left_out || cut.size() < full.size();
    EXPECT_EQ(offered(cut), offered(full));
    EXPECT_EQ(offered(full).size(), 3u);
  }
  EXPECT_TRUE(left_out);
}

}  // namespace
}  // namespace pellum::dict
