/*
 * Checks the dictionary search on small dictionaries filled by the tests themselves: which entries
 * a query finds, in what order, and where a page ends. Most ranking tests go through one fixture
 * helper that runs the SQL statement and then the in-memory ranking on the same connection, so an
 * expected list also checks that the two agree. Entries have to be added before the helper is
 * called, because it builds the keys from what the connection holds at that moment. The remaining
 * tests take the steps around the search singly: paging limits, bound values, the forms derived
 * from a query, the term filter and the language list.
 */
#include "pellum/dict/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "dict/search_keys.h"
#include "dict/test_dictionary.h"
#include "pellum/dict/kana.h"

namespace pellum::dict {
namespace {

using fixture::add_entry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Entries put into one test should differ in at least one ranking field, the headword at the
// latest: the helper compares whole rows in order, and neither ranking promises an order between
// entries that are equal in all of them.
class SearchRows : public ::testing::Test {
 protected:
  // GoogleTest constructs the fixture anew for each test, so a test starts from its own call of
  // test_dictionary() and adds what it needs.
  sqlite::Connection conn = fixture::test_dictionary();

  // Returns the headwords of the statement's page, in order, after comparing that page with three
  // in-memory ones. A test may therefore call it for the comparison alone and drop the result.
  std::vector<std::string> headwords(std::string_view lang, std::string_view q,
                                     std::optional<std::uint32_t> page = std::nullopt,
                                     std::optional<std::uint32_t> per_page = std::nullopt) {
    // Page numbers passed in must be ones search_paging accepts: EXPECT records a failure but does
    // not leave the function, and *paging is read just below.
    auto paging = search_paging(page, per_page);
    EXPECT_TRUE(paging) << paging.error().chain();
    const SearchQuery query = SearchQuery::of(q);
    auto r = search_entry_rows(conn, lang, query, *paging);
    EXPECT_TRUE(r) << r.error().chain();
    // The page ranked in memory with the entries' keys is the statement's page, and
    // so is the page read from the prepared first entries of a short query: with
    // every short query prepared, keeping few entries (a page past them is ranked
    // again) or all of them.
    for (const detail::PreparedQueries prepared :
         {detail::PreparedQueries{}, detail::PreparedQueries{.min_headwords = 1, .per_lang = 3},
          detail::PreparedQueries{.min_headwords = 1, .per_lang = 1000}}) {
      SCOPED_TRACE(testing::Message() << "prepared per language: " << prepared.per_lang);
      // No test adds as many as 500 entries, so the default setting prepares none of their
      // beginnings and ranks the matches on request. The other two settings prepare from a single
      // headword on, which brings the prepared pages into play.
      auto keys = detail::SearchKeys::build(conn, prepared);
      EXPECT_TRUE(keys && keys->usable());
      // A failed EXPECT lets the loop go on, so both results are tested again before they are
      // dereferenced.
      if (r && keys) {
        auto k = detail::search_entry_rows_with(conn, *keys, lang, query, *paging);
        EXPECT_TRUE(k) << k.error().chain();
        if (k) {
          // Whole rows are compared, not just headwords, so two entries with the same headword but
          // different contents cannot be swapped unnoticed.
          EXPECT_EQ(k->rows, r->rows) << lang << " " << q;
          EXPECT_EQ(k->next_page, r->next_page);
        }
      }
    }
    std::vector<std::string> out;
    if (r) {
      for (const auto& row : r->rows) out.push_back(row.headword);
    }
    return out;
  }
};

// The ranks work against the expected order: apple at 9000 leads applesauce at 1 because the arm
// is compared before the rank.
TEST_F(SearchRows, ExactMatchBeatsPrefixWhateverTheRank) {
  add_entry(conn, {.id = 1, .headword = "applesauce", .rank = 1});
  add_entry(conn, {.id = 2, .headword = "apple", .rank = 9000});
  add_entry(conn, {.id = 3, .headword = "Apply", .rank = 5});
  add_entry(conn, {.id = 4, .headword = "pineapple", .rank = 1});  // no prefix match
  EXPECT_THAT(headwords("eng", "apple"), ElementsAre("apple", "applesauce"));
  EXPECT_THAT(headwords("eng", "Apple"), ElementsAre("apple", "applesauce"));
  // No headword equals "appl", so all three entries meet in the prefix arm and the rank alone
  // decides: 1, 5, 9000.
  EXPECT_THAT(headwords("eng", "APPL"), ElementsAre("applesauce", "Apply", "apple"));
  EXPECT_THAT(headwords("eng", "apply"), ElementsAre("Apply"));
}

TEST_F(SearchRows, FrequencyThenLengthThenBytes) {
  // Arm 0 through spellings, equal ranks: the longer headword first.
  add_entry(conn, {.id = 1, .headword = "color", .rank = 50, .spellings = {"colour"}});
  // Both this entry and "color" match "colour" exactly at rank 50, so the length decides: 6
  // characters come before 5.
  add_entry(conn, {.id = 2, .headword = "colour", .rank = 50});
  add_entry(conn, {.id = 3, .headword = "colours", .rank = 10});
  add_entry(conn, {.id = 4, .headword = "colourless"});  // unranked: last
  // Tells the two orders apart: if longer headwords came first in the prefix arm too, colourway
  // with 9 characters would precede colours with 7. By bytes, s sorts before w.
  add_entry(conn, {.id = 5, .headword = "colourway", .rank = 10});
  EXPECT_THAT(headwords("eng", "colour"),
              ElementsAre("colour", "color",  // arm 0: longer first
                                              // arm 6 at rank 10: byte order only, no length key
                          "colours", "colourway", "colourless"));
}

TEST_F(SearchRows, UnrankedAfterEveryRankedEntry) {
  add_entry(conn, {.id = 1, .headword = "bank"});
  // One below 2147483647, the value the keys store for an entry without a rank, so this is the
  // closest a ranked entry can come to an unranked one and still has to precede it.
  add_entry(conn, {.id = 2, .headword = "banker", .rank = 2147483646});
  add_entry(conn, {.id = 3, .headword = "banking", .rank = 7});
  // The unranked "bank" leads here as the exact match; for "ban" all three are prefix matches and
  // it falls to the end.
  EXPECT_THAT(headwords("eng", "bank"), ElementsAre("bank", "banking", "banker"));
  EXPECT_THAT(headwords("eng", "banke"), ElementsAre("banker"));
  EXPECT_THAT(headwords("eng", "ban"), ElementsAre("banking", "banker", "bank"));
}

TEST_F(SearchRows, BestArmPerEntryListedOnce) {
  add_entry(conn, {.id = 1, .headword = "go", .rank = 30, .inflections = {"went", "gone"}});
  add_entry(conn, {.id = 2, .headword = "went", .rank = 900, .spellings = {"went"}});
  // The ranks run opposite to the arms (900, 30, 1 in the expected order), so sorting by rank
  // before arm would turn the list round.
  add_entry(conn, {.id = 3, .headword = "wentletrap", .rank = 1});
  // went: arm 0 (entry 2, once despite two matching surfaces), arm 1 (go), arm 6.
  EXPECT_THAT(headwords("eng", "went"), ElementsAre("went", "go", "wentletrap"));
}

TEST_F(SearchRows, KanaAndRomajiFindTheSameEntries) {
  add_entry(conn, {.id = 1, .lang = "jpn", .headword = "猫", .rank = 20, .readings = {"ねこ"}});
  add_entry(conn, {.id = 2, .lang = "jpn", .headword = "ネコ科", .rank = 900, .readings = {"ネコか"}});
  add_entry(conn, {.id = 3, .lang = "jpn", .headword = "東京", .rank = 5, .readings = {"とうきょう"}});
  add_entry(conn, {.id = 4,
                   .lang = "jpn",
                   .headword = "食べる",
                   .rank = 40,
                   .inflections = {"食べた"},
                   .readings = {"たべる"},
                   .inflection_readings = {"たべた"}});
  add_entry(conn, {.id = 5, .lang = "jpn", .headword = "新聞", .rank = 8, .readings = {"しんぶん"}});
  // Entry 2, read ネコか, stays out: readings are matched by whole terms, not by their beginnings,
  // and hiragana ねこ is not the beginning of the headword ネコ科.
  for (const char* q : {"ねこ", "neko", "Neko"}) {
    SCOPED_TRACE(q);
    EXPECT_THAT(headwords("jpn", q), ElementsAre("猫"));
  }
  // Katakana finds the hiragana reading through its romaji (arm 2); the headword
  // token ネコ科 starts with it (arm 6).
  EXPECT_THAT(headwords("jpn", "ネコ"), ElementsAre("猫", "ネコ科"));
  // Exact romaji or kana: arm 2; the lengthless form only: arm 4 (still found).
  for (const char* q : {"とうきょう", "トウキョウ", "toukyou", "tokyo", "Tokyo", "to-kyo-"}) {
    SCOPED_TRACE(q);
    EXPECT_THAT(headwords("jpn", q), ElementsAre("東京"));
  }
  // A kana query only takes readings with its own romaji: not a vowel-length variant.
  EXPECT_THAT(headwords("jpn", "トーキョー"), IsEmpty());
  EXPECT_THAT(headwords("jpn", "ときょ"), IsEmpty());
  // Readings of inflected forms (arm 3), by kana and by romaji.
  for (const char* q : {"たべた", "タベタ", "tabeta"}) {
    SCOPED_TRACE(q);
    EXPECT_THAT(headwords("jpn", q), ElementsAre("食べる"));
  }
  // The spelling rules: sinbun is also read as shinbun.
  EXPECT_THAT(headwords("jpn", "sinbun"), ElementsAre("新聞"));
}

// うわて is the second reading of entry 1 and the first of entry 2. The position is compared before
// the rank, so entry 2 leads although its rank is 900 against 1.
TEST_F(SearchRows, ReadingPositionOrdersBeforeRank) {
  add_entry(conn, {.id = 1, .lang = "jpn", .headword = "上手", .rank = 1, .readings = {"じょうず", "うわて"}});
  add_entry(conn, {.id = 2, .lang = "jpn", .headword = "上手い", .rank = 900, .readings = {"うわて"}});
  EXPECT_THAT(headwords("jpn", "うわて"), ElementsAre("上手い", "上手"));
}

TEST_F(SearchRows, QuotesAndFtsSyntaxAreText) {
  add_entry(conn, {.id = 1, .headword = "it's", .rank = 1});
  add_entry(conn, {.id = 2, .headword = "apple", .rank = 1});
  add_entry(conn, {.id = 3, .headword = "pear", .rank = 1});
  add_entry(conn, {.id = 4, .headword = "\"quoted\"", .rank = 1});
  EXPECT_THAT(headwords("eng", "it's"), ElementsAre("it's"));
  EXPECT_THAT(headwords("eng", "\"quoted\""), ElementsAre("\"quoted\""));
  // The whole text becomes one quoted phrase, so "apple OR pear" asks for those words side by side
  // in one surface, which no entry has. Texts of punctuation alone leave no token to look for and
  // find nothing, without an error.
  for (const char* q : {"apple OR pear", "NEAR(apple pear)", "apple pear", "headword:apple", "'", "\"", "\"\"", "*",
                        "(", "'; DROP TABLE entries; --", "a' OR '1'='1", ""}) {
    SCOPED_TRACE(q);
    EXPECT_THAT(headwords("eng-jpn", q), IsEmpty());
  }
  // Operator characters are no tokens: the rest of the text is the phrase.
  for (const char* q : {"-apple", "^apple", "apple)", "apple*"}) {
    SCOPED_TRACE(q);
    EXPECT_THAT(headwords("eng", q), ElementsAre("apple"));
  }
  // Asked again after the quote and DROP TABLE texts, to show that the entries are still there and
  // still found.
  EXPECT_THAT(headwords("eng", "apple"), ElementsAre("apple"));
  // A NUL is no error: it is dropped from the phrase.
  EXPECT_THAT(headwords("eng", std::string_view("\0", 1)), IsEmpty());
  // The length is given explicitly because a string_view made from the bare literal would end at
  // the NUL. The six bytes are app, NUL, le; without the NUL they read "apple".
  EXPECT_THAT(headwords("eng", std::string_view("app\0le", 6)), ElementsAre("apple"));
}

// The keys skip an arm only when its index holds no term of the query as FTS5 folds
// and splits it: surfaces found only through that folding are still found.
TEST_F(SearchRows, SurfacesFoundThroughTheTokenizersFolding) {
  // The headwords are chosen so that the queries below do not match them directly. Each hit has to
  // come through a spelling, an inflection or a reading, and an arm wrongly skipped by the keys
  // would show as a missing row in the helper's comparison.
  add_entry(conn, {.id = 1, .headword = "coffee", .rank = 1, .spellings = {"Café au lait"}});
  add_entry(conn, {.id = 2, .headword = "go", .rank = 2, .inflections = {"Went Away"}});
  add_entry(conn, {.id = 3,
                   .lang = "jpn",
                   .headword = "猫",
                   .rank = 3,
                   .spellings = {"ネコ科"},
                   .readings = {"ねこ・ちゃん"},
                   .inflection_readings = {"ねこった"}});
  struct Case {
    const char* q;
    const char* found;
  };
  // "café au l" is found because the last word of a spelling phrase may be only a beginning. ちゃん
  // and "ねこ ちゃん" are found because the middle dot in ねこ・ちゃん separates two tokens.
  for (const Case& c : {Case{"cafe", "coffee"}, Case{"CAFÉ AU", "coffee"}, Case{"café au l", "coffee"},
                        Case{"went away", "go"}, Case{"WENT", "go"}, Case{"ネコ", "猫"}, Case{"ネ", "猫"},
                        Case{"ちゃん", "猫"}, Case{"ねこ ちゃん", "猫"}, Case{"ねこった", "猫"}}) {
    SCOPED_TRACE(c.q);
    EXPECT_THAT(headwords("eng-jpn", c.q), ElementsAre(c.found));
  }
  // Near misses: "cafes" runs past the term, "away went" has the words in the wrong order, ネコ科学 is
  // longer than the spelling, and ちゃ is only the beginning of a reading term.
  for (const char* q : {"cafes", "away went", "ネコ科学", "ちゃ"}) {
    SCOPED_TRACE(q);
    EXPECT_THAT(headwords("eng-jpn", q), IsEmpty());
  }
}

// The French entry has the best rank and an exact headword, yet must not appear or take up a place
// in any of these lists.
TEST_F(SearchRows, LanguageConditionAfterRanking) {
  add_entry(conn, {.id = 1, .lang = "eng", .headword = "sushi", .rank = 3});
  add_entry(conn, {.id = 2, .lang = "jpn", .headword = "寿司", .rank = 2, .readings = {"すし"}});
  add_entry(conn, {.id = 3, .lang = "fra", .headword = "sushi", .rank = 1});
  EXPECT_THAT(headwords("eng", "sushi"), ElementsAre("sushi"));
  EXPECT_THAT(headwords("jpn", "sushi"), ElementsAre("寿司"));
  // eng-jpn: one ranking over both (arm 0 headword before arm 2 reading).
  EXPECT_THAT(headwords("eng-jpn", "sushi"), ElementsAre("sushi", "寿司"));
  // The order of the languages in the text has no part in the ranking, so the list is the same as
  // for "eng-jpn".
  EXPECT_THAT(headwords("jpn-eng", "sushi"), ElementsAre("sushi", "寿司"));
  // The quote is part of a language name that no entry has. In "eng-" the empty piece after the
  // hyphen adds nothing, and an empty text asks for no language of these entries.
  EXPECT_THAT(headwords("e'ng", "sushi"), IsEmpty());
  EXPECT_THAT(headwords("eng-", "sushi"), ElementsAre("sushi"));
  EXPECT_THAT(headwords("", "sushi"), IsEmpty());
}

TEST_F(SearchRows, PagingBoundaries) {
  // The ranks rise with the number, which fixes the order as word0 to word4.
  for (int i = 0; i < 5; ++i) {
    add_entry(conn, {.id = i + 1, .headword = fmt::format("word{}", i), .rank = i});
  }
  // Calls the statement directly because headwords() does not return next_page.
  auto page = [&](std::uint32_t p, std::uint32_t n) {
    auto paging = search_paging(p, n);
    EXPECT_TRUE(paging);
    auto r = search_entry_rows(conn, "eng", SearchQuery::of("word"), *paging);
    EXPECT_TRUE(r) << r.error().chain();
    return std::move(*r);
  };
  EXPECT_EQ(page(1, 5).rows.size(), 5u);
  EXPECT_EQ(page(1, 5).next_page, std::nullopt);  // exactly per_page matches
  // The limit is one more than the page size: 5 rows are asked for, the fifth arrives, and it is
  // cut off and reported as page 2. With 5 per page the sixth row is missing, so there is no next
  // page.
  auto first = page(1, 4);
  EXPECT_EQ(first.rows.size(), 4u);
  EXPECT_EQ(first.next_page, 2u);
  auto second = page(2, 4);
  ASSERT_EQ(second.rows.size(), 1u);
  EXPECT_EQ(second.rows[0].headword, "word4");
  EXPECT_EQ(second.next_page, std::nullopt);
  // Page 3 of 4 starts at offset 8, past the five matches: an empty page, not an error.
  EXPECT_TRUE(page(3, 4).rows.empty());
  // Offset 2 and limit 3 take in the last three matches, so one is left over for page 3.
  EXPECT_EQ(page(2, 2).next_page, 3u);
  EXPECT_THAT(headwords("eng", "word"), ::testing::SizeIs(5));  // default 20 per page
}

// Many entries whose ranking fields collide in every way but the headword: every
// query and page ranked in memory equals the statement's.
TEST_F(SearchRows, KeysRankAsTheStatementOnAMixedDictionary) {
  // Gives 3 + 9 + 27 = 39 distinct texts, many of them equal once lower-cased, so byte order is
  // still needed to separate them.
  std::vector<std::string> words;
  for (std::string a : {"a", "b", "A"}) {
    words.push_back(a);
    for (std::string b : {"a", "b", "A"}) {
      words.push_back(a + b);
      for (std::string c : {"a", "b", "A"}) words.push_back(a + b + c);
    }
  }
  const char* kana[] = {"あ", "ああ", "あー", "ア", "か", "かあ"};
  // The different divisors mix language, missing rank, spellings, inflections and readings. For i
  // = 0 both spelling indexes are 0, so entry 1 has its own headword "a" twice more as a spelling
  // and must still be listed once.
  for (std::size_t i = 0; i < words.size(); ++i) {
    fixture::TestEntry e{
        .id = static_cast<std::int64_t>(i + 1), .lang = i % 4 == 0 ? "jpn" : "eng", .headword = words[i]};
    if (i % 5 != 0) e.rank = static_cast<std::int32_t>(i % 3);
    if (i % 3 == 0) e.spellings = {words[(i * 7) % words.size()], words[(i * 11) % words.size()]};
    if (i % 4 == 1) e.inflections = {words[(i * 5) % words.size()]};
    if (i % 2 == 0) e.readings = {kana[i % 6], kana[(i + 1) % 6]};
    if (i % 6 == 3) e.inflection_readings = {kana[(i + 2) % 6]};
    add_entry(conn, e);
  }
  // Of these, a, ab, b and ba have prepared entries when one headword is enough. A and aB are not
  // lower-cased, aaa is too long, and the rest begin no headword, so those are ranked on request.
  for (const char* q : {"a", "A", "ab", "aB", "b", "ba", "aaa", "あ", "ア", "a-", "ka", "kaa", "x"}) {
    for (const char* lang : {"eng", "jpn", "eng-jpn"}) {
      // The results are dropped because the comparison happens inside headwords(). With three
      // entries kept per language, page 1 of one entry lies within them, while page 4 of one entry
      // lies past them for a single language.
      for (std::uint32_t page : {1u, 2u, 3u}) headwords(lang, q, page, 7);
      for (std::uint32_t page : {1u, 2u, 4u}) headwords(lang, q, page, 1);
      headwords(lang, q, 1, 2);
      headwords(lang, q, 1, 200);
    }
  }
}

// The texts prepared are the one- and two-character beginnings of enough headwords,
// ASCII letters lower-cased; any other text is ranked when asked.
TEST_F(SearchRows, PreparesTheShortBeginningsOfManyHeadwords) {
  add_entry(conn, {.id = 1, .headword = "Apple"});
  add_entry(conn, {.id = 2, .headword = "apricot"});
  add_entry(conn, {.id = 3, .headword = "banana"});
  add_entry(conn, {.id = 4, .lang = "jpn", .headword = "水", .readings = {"みず"}});
  add_entry(conn, {.id = 5, .lang = "jpn", .headword = "水曜日", .readings = {"すいようび"}});
  auto keys = detail::SearchKeys::build(conn, {.min_headwords = 2});
  ASSERT_TRUE(keys && keys->usable());
  // "Apple" counts towards "a" and "ap" through lower-casing, which makes two headwords for each;
  // 水 begins two as well.
  for (const char* text : {"a", "ap", "水"}) EXPECT_TRUE(keys->prepared(text)) << text;
  // Each misses for its own reason: A is upper case, b and 水曜 begin one headword only, app has
  // three characters, the empty text has none, and みず is a reading, not a headword.
  for (const char* text : {"A", "b", "app", "水曜", "", "みず"}) EXPECT_FALSE(keys->prepared(text)) << text;
  EXPECT_THAT(headwords("eng", "a"), ElementsAre("Apple", "apricot"));
  EXPECT_THAT(headwords("jpn", "水"), ElementsAre("水", "水曜日"));
}

TEST(SearchPaging, DefaultsAndRefusals) {
  auto d = search_paging(std::nullopt, std::nullopt);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->page, 1u);
  // 20 entries by default and one more, whose presence tells that a next page exists.
  EXPECT_EQ(d->limit, 21);
  EXPECT_EQ(d->offset, 0);
  auto last = search_paging(2, 1073741823);
  ASSERT_TRUE(last);
  // (2 - 1) * 1073741823, which still fits in a signed 32-bit number.
  EXPECT_EQ(last->offset, 1073741823);
  // The largest page size accepted: with the extra row the limit is exactly 2147483647.
  EXPECT_EQ(search_paging(1, 2147483646)->limit, 2147483647);
  struct Bad {
    std::optional<std::uint32_t> page, per_page;
  };
  // Zero is refused for both numbers. A size of 2147483647 would need a limit of 2147483648, and
  // page 3 of 1073741824 an offset of 2 * 1073741824 = 2147483648, each one past the signed 32-bit
  // range.
  for (const auto& b : {Bad{0, 20}, Bad{1, 0}, Bad{1, 2147483647u}, Bad{1, 4294967295u}, Bad{4294967295u, std::nullopt},
                        Bad{3, 1073741824}, Bad{std::nullopt, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(b.page) + " " + ::testing::PrintToString(b.per_page));
    auto r = search_paging(b.page, b.per_page);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), base::ErrorKind::InvalidArgument);
  }
}

TEST(SearchStatement, EveryValueIsBound) {
  auto conn = fixture::test_dictionary();
  // Page 2 of 10 gives limit 11 and offset 10, two different numbers, so the check of the last two
  // values would notice them swapped.
  const auto paging = *search_paging(2, 10);
  struct Case {
    const char* lang;
    const char* q;
    std::size_t romaji_values;  // exact and lengthless forms, per romaji arm
  };
  for (const auto& c :
       {Case{.lang = "eng", .q = "apple", .romaji_values = 2},
        Case{.lang = "eng-jpn", .q = "sinbun", .romaji_values = 4},
        Case{.lang = "jpn", .q = "ねこ", .romaji_values = 3}, Case{.lang = "jpn", .q = "東京", .romaji_values = 0},
        Case{.lang = "eng", .q = "konnichiwa", .romaji_values = 3},
        Case{.lang = "a-b-c", .q = "x'y\"z", .romaji_values = 0}}) {
    SCOPED_TRACE(c.q);
    const auto st = build_search_statement(c.lang, SearchQuery::of(c.q), paging);
    EXPECT_EQ(st.sql.find('\''), std::string::npos) << "no literal in the statement";
    const std::size_t langs = split_search_lang(c.lang).size();
    // Seven fixed values, the romaji forms once for each of two arms, one per language, then limit
    // and offset. For "sinbun" in eng-jpn that is 7 + 8 + 2 + 2 = 19.
    EXPECT_EQ(st.values.size(), 7 + 2 * c.romaji_values + langs + 2);
    auto prepared = conn.prepare(st.sql);
    ASSERT_TRUE(prepared) << prepared.error().chain();
    // SQLite reads a parameter left unbound as NULL and reports no error at execution, so the
    // count is compared here.
    EXPECT_EQ(static_cast<std::size_t>(prepared->parameter_count()), st.values.size());
    EXPECT_EQ(st.values[st.values.size() - 2], sqlite::Value(std::int64_t{11}));
    EXPECT_EQ(st.values.back(), sqlite::Value(std::int64_t{10}));
  }
  // The lower-cased query (full Unicode mapping) and the phrase as typed.
  const auto st = build_search_statement("eng", SearchQuery::of("It's ÀΣ"), paging);
  // Σ at the end of a word lower-cases to ς, not σ, which a mapping of single characters would
  // miss.
  EXPECT_EQ(st.values[0], sqlite::Value(std::string("it's àς")));
  // The apostrophe is not doubled since the text is bound, not written into the SQL. The star
  // after the closing quote makes the last token a prefix; the value at index 4 has none and
  // matches whole terms.
  EXPECT_EQ(st.values[1], sqlite::Value(std::string("\"It's ÀΣ\"*")));
  EXPECT_EQ(st.values[4], sqlite::Value(std::string("\"It's ÀΣ\"")));
}

// The query value holds what each step derived from the text before: the kana and
// romaji helpers' answers for the text, and the suggestions' forms of its lower case.
TEST(SearchQueryOf, HoldsTheFormsOfTheText) {
  struct Case {
    const char* q;
    const char* text;
    const char* lower;
    bool kana;
    std::vector<std::string> suggestion_forms;
  };
  // The ill-formed literal is written in two parts because a hex escape takes every hex digit that
  // follows, and the b would become part of it.
  const Case cases[] = {
      {.q = "Tokyo", .text = "Tokyo", .lower = "tokyo", .kana = false, .suggestion_forms = {"tokyo"}},
      {.q = "to-kyo-", .text = "to-kyo-", .lower = "to-kyo-", .kana = false, .suggestion_forms = {"tokyo"}},
      {.q = "sinbun", .text = "sinbun", .lower = "sinbun", .kana = false, .suggestion_forms = {"sinbun", "shinbun"}},
      {.q = "konnichiwa",
       .text = "konnichiwa",
       .lower = "konnichiwa",
       .kana = false,
       .suggestion_forms = {"konnichiwa"}},  // no wa->ha variant
      {.q = "トウキョウ", .text = "トウキョウ", .lower = "トウキョウ", .kana = true, .suggestion_forms = {"tokyo"}},
      {.q = "東京", .text = "東京", .lower = "東京", .kana = false, .suggestion_forms = {}},
      {.q = "It's ÀΣ", .text = "It's ÀΣ", .lower = "it's àς", .kana = false, .suggestion_forms = {}},
      {.q = "A\xFF"
            "b",
       .text = "A\uFFFDb",
       .lower = "a\uFFFDb",
       .kana = false,
       .suggestion_forms = {}},  // ill-formed bytes replaced once
      {.q = "\u212Aawa",
       .text = "\u212Aawa",
       .lower = "kawa",
       .kana = false,
       .suggestion_forms = {"kawa"}},  // the Kelvin sign lower-cases to k
      {.q = "", .text = "", .lower = "", .kana = false, .suggestion_forms = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    const SearchQuery query = SearchQuery::of(c.q);
    EXPECT_EQ(query.text, c.text);
    EXPECT_EQ(query.lower, c.lower);
    EXPECT_EQ(query.lower_chars, base::utf8::decode_lossy(c.lower));
    EXPECT_EQ(query.phrase, fts_phrase(c.text));
    EXPECT_EQ(query.kana, c.kana);
    // Kana has a single romaji reading, so both lists hold exactly one form. Other text can be
    // read in several ways, as sinbun and shinbun show, and is compared with the full candidate
    // lists.
    if (c.kana) {
      EXPECT_THAT(query.romaji, ElementsAre(kana_to_romaji(c.text)));
      EXPECT_THAT(query.lengthless_forms, ElementsAre(lengthless(kana_to_romaji(c.text))));
    } else {
      EXPECT_EQ(query.romaji, romaji_candidates(c.text));
      EXPECT_EQ(query.lengthless_forms, lengthless_candidates(c.text));
    }
    EXPECT_EQ(query.suggestion_forms, c.suggestion_forms);
  }
}

// The two kinds of error weigh differently: a wrong "no" would make the search skip an arm that
// has matches, so not one is tolerated, while a wrong "maybe" only costs a lookup.
TEST(TextFilter, HoldsEveryTextGivenAndFewOthers) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
    SCOPED_TRACE(n);
    std::vector<std::uint64_t> hashes;
    for (std::size_t i = 0; i < n; ++i) hashes.push_back(detail::TextFilter::hash(fmt::format("term{}", i)));
    const auto filter = detail::TextFilter::of(hashes);
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(filter.may_hold(fmt::format("term{}", i))) << i;
    std::size_t passed = 0;
    for (std::size_t i = 0; i < 10000; ++i) passed += filter.may_hold(fmt::format("other{}", i));
    // 200 in 10000 is two in a hundred, twice the expected rate, which leaves room for chance. It
    // holds for n = 0 too: a filter made of an empty list turns texts away, unlike the
    // default-constructed one below.
    EXPECT_LE(passed, 200u);
  }
  EXPECT_TRUE(detail::TextFilter().may_hold("anything")) << "a filter of nothing known holds everything";
}

TEST(SplitSearchLang, KeepsEmptyPieces) {
  EXPECT_THAT(split_search_lang("eng"), ElementsAre("eng"));
  EXPECT_THAT(split_search_lang("eng-jpn"), ElementsAre("eng", "jpn"));
  // Each hyphen ends a piece, so three hyphens give four pieces, and even an empty text gives one:
  // the list is never empty.
  EXPECT_THAT(split_search_lang("eng--jpn-"), ElementsAre("eng", "", "jpn", ""));
  EXPECT_THAT(split_search_lang(""), ElementsAre(""));
}

}  // namespace
}  // namespace pellum::dict
