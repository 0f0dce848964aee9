/*
 * Pins down how card, review, session, FSRS, account, install and event records are read from JSON
 * and written to it. Many checks compare whole error messages with their columns, which fixes
 * where reading stops and which of several errors wins, not just the wording. Small helpers build
 * valid bodies with a slot for extra keys, and err turns a result into one comparable string. The
 * lenient page tests check that a refused entry keeps its own error while the rest of the page is
 * still read. The write checks compare exact text, and so fix key order, omitted keys and number
 * forms.
 */
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/time_parse.h"
#include "vantrel/records/account.h"
#include "vantrel/records/card.h"
#include "vantrel/records/common.h"
#include "vantrel/records/fsrs.h"
#include "vantrel/records/install.h"
#include "vantrel/records/review.h"
#include "vantrel/records/review_session.h"

namespace vantrel::records {
namespace {

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr std::string_view kT = "2025-03-01T08:15:30Z";

// Success becomes "<ok>", so a test that expects an error but gets a value fails with a readable
// difference instead of touching a missing error.
template <typename R>
std::string err(const R& r) {
  return r ? std::string("<ok>") : r.error().message();
}

// Takes the parsed value without a check, so it is only for texts that are known to parse.
base::Timestamp ts(std::string_view s) { return *base::parse_rfc3339(s); }

// Doubled braces are literal braces to fmt. The extra text goes in before the closing brace and
// must start with its own comma; a key that the body already holds then appears twice, which one
// case below relies on.
std::string card_json(std::string extra = "") {
  return fmt::format(
      R"({{"accepted_answers":[],"entry_id":"{0}","id":"{0}","inserted_at":"{1}","server_updated_at":"{1}",)"
      R"("status":"learning","target_lang":"eng","updated_at":"{1}"{2}}})",
      kId, kT, extra);
}

TEST(CardRecords, ReadsAndRefuses) {
  // An integer is accepted for the floating-point difficulty, null counts as absent for the
  // optional fields, and the unknown key status2 is skipped together with its nested value.
  auto c = parse_card(card_json(R"(,"difficulty":5,"notes":null,"entry":null,"status2":{"x":[1]})"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->difficulty, 5.0);
  EXPECT_FALSE(c->notes);
  EXPECT_FALSE(c->entry);
  EXPECT_EQ(c->status, CardStatus::learning);

  struct Case {
    std::string body, want;
  };
  // The columns show when a check is made. The fixed card body without its closing brace is 272
  // characters, and ,"status" adds 9, so the duplicate is reported at column 281, the end of the
  // second key, before its value is looked at. A bad value of the right kind, such as "Learning",
  // is reported at its closing quote instead.
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected struct Card at line 1 column 4"},
      {card_json(R"(,"status":{"later":null})"), "duplicate field `status` at line 1 column 281"},
      {R"({"status":"Learning"})",
       "unknown variant `Learning`, expected one of `learning`, `later`, `known` at line 1 column 20"},
      {R"({"target_lang":"fra"})", "unknown variant `fra`, expected `eng` or `jpn` at line 1 column 20"},
      {R"({"status":null})", "expected value at line 1 column 11"},
      {R"({"id":"x"})", "UUID parsing failed: invalid length: found 1 at line 1 column 9"},
      {R"({"accepted_answers":null})", "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"entry":5})", "invalid type: integer `5`, expected struct DictionaryEntry at line 1 column 10"},
      {R"([[],null,null])", "invalid length 4, expected struct Card with 18 elements at line 1 column 14"},
      {R"({"entry_id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       "missing field `accepted_answers` at line 1 column 51"},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.body);
    EXPECT_EQ(err(parse_card(c2.body)), c2.want);
  }
  auto page = base::json::parse<CardsPage>(R"({"entries":[],"metadata":{"limit":50}})");
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->metadata.after);
  // 50.0 is a whole number but is written as a float, and an i32 field refuses that form. Column
  // 38 is its last digit.
  EXPECT_EQ(err(base::json::parse<CardsPage>(R"({"entries":[],"metadata":{"limit":50.0}})")),
            "invalid type: floating point `50.0`, expected i32 at line 1 column 38");
  // A missing optional inside the metadata is fine, but the metadata object itself may not be
  // null.
  EXPECT_EQ(err(base::json::parse<CardsPage>(R"({"entries":[],"metadata":null})")),
            "invalid type: null, expected struct CardsPageMetadata at line 1 column 29");
}

// Card texts longer than the system keeps are refused where they are read (characters,
// not bytes, are counted), so such a card is skipped on its own in a page.
TEST(CardRecords, RefusesTextsBeyondTheirLength) {
  // Repeats a unit n times. With the kana as unit, n characters take 3n bytes in UTF-8, which is
  // what tells a character limit from a byte limit.
  auto text = [](size_t n, std::string_view unit) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  auto with = [&](std::string_view field, const std::string& value) {
    return card_json(fmt::format(R"(,"{}":"{}")", field, value));
  };
  struct Case {
    std::string name, body;
    std::optional<size_t> too_long;  // characters, when refused
    // Read only when too_long is set, so the accepted cases leave it at 0.
    size_t most = 0;
  };
  // The cases sit on either side of a limit where both are given: 500 kana are 1500 bytes and
  // pass, while 501 fail. The answer case swaps the first [] in the card, which is the
  // accepted_answers list, for one good text and one that is too long.
  const std::vector<Case> cases = {
      {.name = "500-character notes", .body = with("notes", text(500, "\u3042")), .too_long = std::nullopt},
      {.name = "501-character notes", .body = with("notes", text(501, "a")), .too_long = 501, .most = 500},
      {.name = "501 kana in notes", .body = with("notes", text(501, "\u3042")), .too_long = 501, .most = 500},
      {.name = "an 8192-character url", .body = with("original_url", text(8192, "u")), .too_long = std::nullopt},
      {.name = "an 8193-character url", .body = with("original_url", text(8193, "u")), .too_long = 8193, .most = 8192},
      {.name = "a 2001-character title",
       .body = with("original_page_title", text(2001, "t")),
       .too_long = 2001,
       .most = 2000},
      {.name = "a 4001-character sentence",
       .body = with("original_sentence", text(4001, "s")),
       .too_long = 4001,
       .most = 4000},
      {.name = "a 501-character answer",
       .body = card_json().replace(card_json().find("[]"), 2, fmt::format(R"(["ok","{}"])", text(501, "x"))),
       .too_long = 501,
       .most = 500},
      {.name = "a 50 MB note", .body = with("notes", text(50 << 20, "n")), .too_long = 50 << 20, .most = 500},
  };
  for (const auto& c : cases) {
    // Traces the name and not the body, since the longest body holds 52428800 characters of notes.
    SCOPED_TRACE(c.name);
    auto card = parse_card(c.body);
    if (!c.too_long) {
      EXPECT_TRUE(card) << card.error().message();
      continue;
    }
    ASSERT_FALSE(card);
    // Compares only the start of the message, up to the word column, because the column depends on
    // the size of the body.
    EXPECT_TRUE(card.error().message().starts_with(fmt::format(
        "invalid length {}, expected a text of at most {} characters at line 1 column ", *c.too_long, c.most)))
        << card.error().message();
  }
  // The overlong card comes first, so the check on the second entry shows that reading went on
  // after the refusal.
  auto page = parse_lenient_page<CardsFeed>("{\"entries\":[" + with("notes", text(501, "a")) + "," + card_json() +
                                            R"(],"metadata":{"limit":2}})");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_FALSE(page->entries[0].record);
  EXPECT_TRUE(page->entries[1].record);
}

TEST(CardRecords, WritesParams) {
  CardParamsCard p;
  p.entry_id = *base::Uuid::parse(kId);
  p.id = p.entry_id;
  // JSON has no NaN, so this one is expected to be written as null. The key stays, unlike those of
  // optionals that were not set.
  p.stability = std::nan("");
  p.target_lang = CardParamsCardTargetLang::jpn;
  p.updated_at = ts(kT);
  EXPECT_EQ(write_card_params(p), fmt::format(R"({{"card":{{"entry_id":"{0}","id":"{0}","stability":null,)"
                                              R"("target_lang":"jpn","updated_at":"{1}"}}}})",
                                              kId, kT));
  // The first 12 characters are enough to show that the card is written on its own here, without
  // the outer "card" object.
  EXPECT_EQ(base::json::to_json(write_card_params_card(p)).substr(0, 12), R"({"entry_id":)");
  // Names are matched with their case, so "ENG" is not taken for eng.
  EXPECT_EQ(err(api_enum_from_str("ENG")), "invalid value");
  EXPECT_EQ(*api_enum_from_str("jpn"), CardParamsCardTargetLang::jpn);
}

// A lenient page keeps each entry's own outcome; only text that is not JSON, or a page
// that is not a page, fails the whole read.
TEST(CardRecords, LenientPageReadsEntriesOnTheirOwn) {
  std::string archived = card_json();
  // Both words have 8 letters, so the text keeps its length and only the status becomes unknown.
  archived.replace(archived.find("learning"), 8, "archived");
  // White space surrounds the entries on purpose: an entry's own text must start at its brace for
  // the columns below to come out right.
  const std::string body = "{\"entries\": [ " + card_json() + ", " + archived + R"(, null, )" +
                           card_json(R"(,"notes":"caf\u00e9")") + R"(], "metadata":{"after":"a b","limit":3}})";
  auto page = parse_lenient_page<CardsFeed>(body);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->entries.size(), 4u);
  EXPECT_TRUE(page->entries[0].record);
  // Column 216 is the closing quote of "archived" counted from the start of that card. The
  // position within the page would be far larger.
  EXPECT_EQ(err(page->entries[1].record),
            "unknown variant `archived`, expected one of `learning`, `later`, `known` at line 1 column 216");
  EXPECT_EQ(err(page->entries[2].record), "invalid type: null, expected struct Card at line 1 column 4");
  ASSERT_TRUE(page->entries[3].record);
  EXPECT_EQ(page->entries[3].record->notes, "caf\u00e9");
  EXPECT_EQ(page->metadata.after, "a b");
  // Three ways to lose the whole page: an entry that is broken as JSON, text after the end of the
  // page, and entries that are not a list.
  EXPECT_FALSE(parse_lenient_page<CardsFeed>(R"({"entries":[{"id":]],"metadata":{"limit":1}})"));
  EXPECT_FALSE(parse_lenient_page<CardsFeed>(R"({"entries":[],"metadata":{"limit":1}} x)"));
  EXPECT_FALSE(parse_lenient_page<CardsFeed>(R"({"entries":{},"metadata":{"limit":1}})"));
}

// Read page after page into one page, each page gives what a fresh read gives: entries
// that read, entries kept with their own error (positioned in the entry's own text),
// and a page that shrinks.
TEST(CardRecords, LenientPageReadOverTheLastOne) {
  // Flattens a page into strings, one for each entry and one for the metadata, so that two pages
  // can be compared even where entries hold errors.
  auto outcome = [](const LenientPage<CardsFeed>& page) {
    std::vector<std::string> out;
    for (const auto& e : page.entries)
      out.push_back(e.record ? base::json::to_json(*e.record) : e.record.error().message());
    out.push_back(base::json::to_json(page.metadata.after) + " " + std::to_string(page.metadata.limit));
    return out;
  };
  std::string archived = card_json(R"(,"notes":"a note long enough to need its own buffer")");
  archived.replace(archived.find("learning"), 8, "archived");
  const std::string entry =
      card_json(R"(,"entry":{"frequency_rank":null,"headword":"w","id":")" + std::string(kId) +
                R"(","inflections":[],"lang":"eng","pronunciations":[],"senses":[{"definition":"d","examples":[],)"
                R"("homograph":0,"id":")" +
                std::string(kId) +
                R"(","pos":"n","pos_translations":{},)"
                R"("translations":{"jpn":{"glosses":[],"qualifier":null},"eng":{"glosses":[]}}}],"updated_at":")" +
                std::string(kT) + R"("})");
  // The order matters, since each page is read over the one before. The first slot goes from a
  // full card to a refused one, to a plain card, to a refused array, to nothing and back to a full
  // card. The number of entries runs 3, 2, 1, 2, 0, 1, and after is set, cleared and set again, so
  // a leftover from an earlier page would show.
  const std::vector<std::string> bodies = {
      R"({"entries":[)" + entry + "," + archived + "," + card_json(R"(,"notes":"x")") +
          R"(],"metadata":{"after":"a","limit":3}})",
      R"({"entries":[)" + archived + "," + entry + R"(],"metadata":{"limit":3}})",
      R"({"entries":[)" + card_json() + R"(],"metadata":{"before":"b","limit":3}})",
      R"({"entries":[[],)" + entry + R"(],"metadata":{"after":"c","limit":3}})",
      R"({"entries":[],"metadata":{"limit":3}})",
      R"({"entries":[)" + entry + R"(],"metadata":{"limit":3}})",
  };
  // Must stay outside the loop: the reuse of this one object is what is being tested.
  LenientPage<CardsFeed> page;
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    auto fresh = parse_lenient_page<CardsFeed>(body);
    ASSERT_TRUE(fresh) << fresh.error().message();
    ASSERT_TRUE(parse_lenient_page_into<CardsFeed>(body, page));
    EXPECT_EQ(outcome(page), outcome(*fresh));
  }
  // A page with an entry that is not JSON still fails as a whole, where skipping it fails.
  EXPECT_EQ(err(parse_lenient_page_into<CardsFeed>(R"({"entries":[{"id":"x","a":]],"metadata":{"limit":1}})", page)),
            "expected value at line 1 column 27");
}

// An entry is read with the whole nesting budget, as it would be alone.
struct ValueFeed {
  using Entry = base::json::Value;
  static constexpr std::string_view kPage = "ValuePage";
  static constexpr std::string_view kMetadata = "ValuePageMetadata";
};
TEST(CardRecords, LenientEntryHasTheWholeNestingBudget) {
  // Builds an entry of nested empty arrays, so page_of(2) holds [[]] as its single entry.
  auto page_of = [](int levels) {
    return R"({"entries":[)" + std::string(static_cast<size_t>(levels), '[') +
           std::string(static_cast<size_t>(levels), ']') + R"(],"metadata":{"limit":1}})";
  };
  // The entry lies inside the page object and the entries array, yet 127 levels still pass, so
  // those two outer levels do not count against it.
  auto deep = parse_lenient_page<ValueFeed>(page_of(127));
  ASSERT_TRUE(deep) << deep.error().message();
  EXPECT_TRUE(deep->entries[0].record);
  auto deeper = parse_lenient_page<ValueFeed>(page_of(128));
  ASSERT_TRUE(deeper) << deeper.error().message();
  // The 128th opening bracket is the one refused, and column 128 is its place in the entry's own
  // text. The page itself is still read.
  EXPECT_EQ(err(deeper->entries[0].record), "recursion limit exceeded at line 1 column 128");
}

TEST(ReviewRecords, ReadsAndWrites) {
  const std::string id(kId);
  // The mode is given in its object form, {"type":null}, where the key names the value; it reads
  // the same as the string "type". The unknown key x checks that nested content is skipped.
  const std::string full = R"({"card_id":")" + id + R"(","id":")" + id +
                           R"(","inserted_at":"2025-03-01T08:15:30Z",)"
                           R"("rating":-1,"reviewed_at":"2025-03-01T08:15:30Z","updated_at":"2025-03-01T08:15:30Z",)"
                           R"("mode":{"type":null},"x":[{"y":{}}]})";
  auto page = base::json::parse<ReviewsPage>(R"({"entries":[)" + full + R"(],"metadata":{"limit":500}})");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->entries[0].mode, ReviewMode::type);
  EXPECT_EQ(page->entries[0].rating, -1);
  // A review may also come as an array. Its first element must be a UUID, so "x" fails on its
  // content before the length of the array matters.
  EXPECT_EQ(err(base::json::parse<ReviewsPage>(R"({"entries":[["x"]],"metadata":{"limit":1}})")),
            "UUID parsing failed: invalid length: found 1 at line 1 column 16");
  EXPECT_EQ(err(base::json::parse<ReviewsPage>(R"({"entries":[[")" + id + R"("]],"metadata":{"limit":1}})")),
            "invalid length 2, expected struct Review with 9 elements at line 1 column 52");
  // Two of the three metadata elements are given, and the error falls on the closing bracket,
  // where the third was needed.
  EXPECT_EQ(err(base::json::parse<ReviewsPage>(R"({"entries":[],"metadata":["a",null]})")),
            "invalid length 2, expected struct ReviewsPageMetadata with 3 elements at line 1 column 35");
  auto batch = parse_review_batch_result(R"({"sessions":[{"id":")" + id + R"("}]})");
  ASSERT_TRUE(batch);
  // A session in a batch result needs its id, while holder may be missing.
  EXPECT_FALSE(batch->sessions[0].holder);

  ReviewsParamsReviewsItem item;
  item.card_id = *base::Uuid::parse(kId);
  item.id = item.card_id;
  item.rating = 3;
  item.reviewed_at = ts("2025-03-01T08:15:30.250Z");
  std::string out;
  write_reviews_params(out, {item});
  // The fraction is written with three digits, .250, and the unset mode leaves no key behind.
  EXPECT_EQ(out, R"({"reviews":[{"card_id":")" + id + R"(","id":")" + id +
                     R"(","rating":3,"reviewed_at":"2025-03-01T08:15:30.250Z"}]})");
  item.mode = ReviewMode::type;
  out.clear();
  write_reviews_params(out, {item});
  // Once set, the mode appears between id and rating, so its place follows the fixed key order and
  // not the order in which the test filled the fields.
  EXPECT_NE(out.find(R"("id":")" + id + R"(","mode":"type","rating":3)"), std::string::npos);
  EXPECT_EQ(review_mode_display(ReviewMode::flip), "flip");
}

// Despite its name, the argument adds keys and does not replace the fixed ones. It must start with
// a comma, and it goes in before the final date key.
std::string session_json(std::string overrides) {
  return R"({"active_ms":9007199254740993,"answered":1,"best_streak":1,"correct":1,"expired":false,)"
         R"("extended_minutes":0,"graded_card_ids":[],"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
         R"("last_activity_at":"2025-03-01T08:15:30Z","planned_cards":5,"queue_ids":[],)"
         R"("server_updated_at":"2025-03-01T08:15:30Z","started_at":"2025-03-01T08:15:30Z",)"
         R"("streak":1,"surface":"desktop","updated_at":"2025-03-01T08:15:30Z","utc_offset_minutes":60)" +
         overrides + R"(,"started_local_date":"2025-03-01"})";
}

TEST(ReviewSessionRecords, ReadsAndWrites) {
  auto s = parse_review_session(session_json(R"(,"accuracy":1,"ended_by":null)"));
  ASSERT_TRUE(s) << s.error().message();
  // This is 2^53 + 1, which a double cannot hold: a reader going through double would give
  // 9007199254740992.
  EXPECT_EQ(s->active_ms, 9007199254740993);
  EXPECT_EQ(s->accuracy, 1.0);
  EXPECT_FALSE(s->ended_by);
  // Several keys are missing, but only the first one in the record's order is named, and only once
  // the closing brace at column 56 is reached.
  EXPECT_EQ(err(parse_review_session(R"({"active_ms":1,"answered":1,"best_streak":1,"correct":1})")),
            "missing field `expired` at line 1 column 56");
  // Column 31 is the brace that closes the session inside the list, so the missing id is found
  // before the outer object ends.
  EXPECT_EQ(err(parse_review_batch_result(R"({"sessions":[{"holder":"www:1"}]})")),
            "missing field `id` at line 1 column 31");
  EXPECT_EQ(err(parse_review_session(R"({"answered":2147483648})")),
            "invalid value: integer `2147483648`, expected i32 at line 1 column 22");
  // Both values are wrong; the first in the text is reported, because reading stops there.
  EXPECT_EQ(err(parse_review_session(R"({"id":"x","expired":0})")),
            "UUID parsing failed: invalid length: found 1 at line 1 column 9");
  EXPECT_EQ(err(parse_review_session(R"({"expired":0})")),
            "invalid type: integer `0`, expected a boolean at line 1 column 12");
  EXPECT_EQ(err(parse_review_session(R"({"surface":"Desktop"})")),
            "unknown variant `Desktop`, expected one of `www`, `desktop`, `extension` at line 1 column 20");
  // A local date takes the ten characters of the date alone. The time after it counts as leftover
  // input, and the error falls on the closing quote.
  EXPECT_EQ(err(parse_review_session(R"({"started_local_date":"2025-03-01T00:00:00Z"})")),
            "trailing input at line 1 column 44");
  EXPECT_EQ(err(parse_review_session(R"({"started_local_date":5})")),
            "invalid type: integer `5`, expected a formatted date string at line 1 column 23");
  EXPECT_EQ(err(parse_review_session("[null,1,1,1,null,1,null,null,false,0,[],null,null]")),
            "invalid length 13, expected struct ReviewSession with 24 elements at line 1 column 50");
  auto open = parse_open_review_session(R"({"feeds":{}})");
  // A missing session is a valid answer meaning none is open, while the next check shows that
  // feeds is required even when session is present.
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->session);
  EXPECT_EQ(err(parse_open_review_session(R"({"session":null})")), "missing field `feeds` at line 1 column 16");
  EXPECT_EQ(err(base::json::parse<ReviewSessionsPage>(R"({"entries":[],"metadata":{"after":"a"}})")),
            "missing field `limit` at line 1 column 38");
  EXPECT_EQ(err(base::json::parse<ReviewSessionsPage>(R"({"entries":[],"metadata":["a",null]})")),
            "invalid length 2, expected struct ReviewSessionsPageMetadata with 3 elements at line 1 column 35");

  // Only these eight fields are set, so the exact text below also shows that the remaining
  // optionals are left out.
  ReviewSessionParams p;
  p.active_ms = 5;
  p.extended_minutes = 0;
  p.planned_cards = 3;
  p.started_at = ts(kT);
  p.started_local_date = *base::parse_date("2025-03-01");
  p.surface = ReviewSessionSurface::desktop;
  p.updated_at = ts(kT);
  // A negative offset checks that the sign survives writing.
  p.utc_offset_minutes = -60;
  std::string out;
  write_review_session_params(out, p);
  EXPECT_EQ(out, R"({"active_ms":5,"extended_minutes":0,"planned_cards":3,"started_at":"2025-03-01T08:15:30Z",)"
                 R"("started_local_date":"2025-03-01","surface":"desktop","updated_at":"2025-03-01T08:15:30Z",)"
                 R"("utc_offset_minutes":-60})");
  // Cleared so that the next comparison sees the text of one write alone.
  out.clear();
  write_review_session_heartbeat_params(out, {12000, "desktop:x"});
  EXPECT_EQ(out, R"({"active_ms":12000,"holder":"desktop:x"})");
}

TEST(FsrsRecords, ReadsChecksAndWrites) {
  // An absent key and an explicit null both read as no parameters, without an error.
  EXPECT_FALSE(parse_fsrs_parameters("{}")->parameters);
  EXPECT_FALSE(parse_fsrs_parameters(R"({"parameters":null})")->parameters);
  // The array form needs its single element even though the object form may leave the key out.
  EXPECT_EQ(err(parse_fsrs_parameters("[]")),
            "invalid length 0, expected struct FsrsParameters with 1 element at line 1 column 2");
  // Starts with one integer and adds ",0.5" 20 times, for 21 weights in all.
  std::string w21 = "[1";
  for (int i = 1; i < 21; ++i) w21 += ",0.5";
  w21 += "]";
  // Sets up two later checks: the count of -3 is accepted here and only clamped on conversion, and
  // the time has an offset and a short fraction.
  auto p = parse_fsrs_parameters(R"({"parameters":{"params":)" + w21 +
                                 R"(,"review_count":-3,"trained_at":"2025-03-01T09:15:30.25+01:00"}})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->parameters->params[0], 1.0);
  // The weights are taken as sent: any length, and values beyond the 32-bit range.
  auto odd = parse_fsrs_parameters(
      R"({"parameters":{"params":[1e39,2],"review_count":1,"trained_at":"2025-03-01T08:15:30Z"}})");
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_EQ(odd->parameters->params, (std::vector<double>{1e39, 2}));
  // A number inside quotes is not converted; column 28 is the end of the text "1".
  EXPECT_EQ(err(parse_fsrs_parameters(
                R"({"parameters":{"params":["1"],"review_count":1,"trained_at":"2025-03-01T08:15:30Z"}})")),
            "invalid type: string \"1\", expected f64 at line 1 column 28");
  TrainedParameters t = trained_parameters_from(*p->parameters);
  // The count of -3 was clamped to 0 by the conversion.
  EXPECT_EQ(t.review_count, 0u);
  t.params = {0.4f, 1.0f, std::nanf("")};
  std::string out;
  write_trained_parameters(out, t);
  // Weights are written as floats, so 0.4f gives 0.4 and not the longer digits of the same value
  // as a double. A whole number keeps its .0 and NaN becomes null. The time 09:15:30.25 at +01:00
  // comes out as 08:15:30.250Z.
  EXPECT_EQ(out, R"({"params":[0.4,1.0,null],"trained_at":"2025-03-01T08:15:30.250Z","review_count":0})");
  t.params.clear();
  out.clear();
  write_trained_parameters(out, t);
  EXPECT_EQ(out, R"({"params":[],"trained_at":"2025-03-01T08:15:30.250Z","review_count":0})");
  // The keys come in another order than they are written in, with an unknown one between them, and
  // the text still reads.
  auto back =
      parse_trained_parameters(R"({"review_count":7,"x":1,"trained_at":"2025-03-01T08:15:30Z","params":[0.4]})");
  ASSERT_TRUE(back);
  // Exact equality is meant: the text 0.4 must give back the same float that was written as 0.4.
  EXPECT_EQ(back->params[0], 0.4f);
}

TEST(AccountRecords, ReadsAndWrites) {
  // The role uses the object form {"editor":null}, and bio is an explicit null.
  const std::string profile = R"({"developer":false,"email":"a@b","has_password":true,"id":")" + std::string(kId) +
                              R"(","locale":"en","username":"u","role":{"editor":null},"bio":null})";
  // In the array form the position names the field: an optional first element, then the token,
  // then the user.
  auto s = parse_create_session_response(R"([null,"tok",)" + profile + "]");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->user.role, UserProfileRole::editor);
  EXPECT_EQ(err(parse_create_session_response(R"([null,"tok"])")),
            "invalid length 2, expected struct CreateSessionResponse with 3 elements at line 1 column 12");
  EXPECT_EQ(err(parse_user_profile(R"({"locale":"EN"})")),
            "unknown variant `EN`, expected `en` or `ja` at line 1 column 14");
  EXPECT_EQ(err(parse_user_profile(R"({"role":"owner"})")),
            "unknown variant `owner`, expected one of `admin`, `editor`, `agent` at line 1 column 15");
  EXPECT_EQ(err(parse_user_profile(R"({"developer":"true"})")),
            "invalid type: string \"true\", expected a boolean at line 1 column 19");
  EXPECT_EQ(
      err(parse_user_profile("[null,null,false,\"e\",null,null,false,\"" + std::string(kId) + "\",\"en\",null,null]")),
      "invalid length 11, expected struct UserProfile with 12 elements at line 1 column 91");
  // Required keys, checked in declaration order at the closing brace.
  EXPECT_EQ(err(parse_create_session_response(R"({"user":)" + profile + "}")),
            "missing field `token` at line 1 column " + std::to_string(profile.size() + 9));
  // The inner profile is finished first, so its missing email is reported at its own brace in
  // column 38, before the outer object is complete.
  EXPECT_EQ(err(parse_create_session_response(R"({"token":"t","user":{"developer":true}})")),
            "missing field `email` at line 1 column 38");
  EXPECT_EQ(err(parse_user_profile(R"({"email":"e","username":"u"})")),
            "missing field `developer` at line 1 column 28");
  // The optional fields are left out except time_zone, which is null; both ways must give an empty
  // optional.
  auto no_optionals = parse_user_profile(R"({"developer":true,"email":"e","has_password":false,"id":")" +
                                         std::string(kId) + R"(","locale":"ja","username":"u","time_zone":null})");
  ASSERT_TRUE(no_optionals) << no_optionals.error().message();
  EXPECT_FALSE(no_optionals->role);
  EXPECT_FALSE(no_optionals->time_zone);
  EXPECT_FALSE(no_optionals->confirmed_at);

  std::string out;
  write_account_params(out, {.locale = UserProfileLocale::ja});
  EXPECT_EQ(out, R"({"locale":"ja"})");
  out.clear();
  // An empty username is a set value and is written as "", unlike a field that is not given.
  write_account_params(out, {.bio = "b",
                             .family_name = "f",
                             .given_name = "g",
                             .locale = UserProfileLocale::en,
                             .time_zone = "Asia/Tokyo",
                             .username = ""});
  EXPECT_EQ(out,
            R"({"bio":"b","family_name":"f","given_name":"g","locale":"en","time_zone":"Asia/Tokyo","username":""})");
  out.clear();
  // With nothing set the result is still a valid object, {}.
  write_account_params(out, {});
  EXPECT_EQ(out, "{}");
  EXPECT_EQ(err(user_profile_locale_from_str("fr")), "invalid value");
}

TEST(InstallRecords, ReadsAndWrites) {
  const std::string id(kId);
  // The platform is given in its object form, while os is a plain string; both forms name an
  // enumeration value.
  auto i = parse_install(R"({"id":")" + id + R"(","inserted_at":")" + std::string(kT) + R"(","last_launch_at":")" +
                         std::string(kT) + R"(","os":"windows","platform":{"mobile":null},"version":"1"})");
  ASSERT_TRUE(i) << i.error().message();
  EXPECT_EQ(i->platform, InstallPlatform::mobile);
  EXPECT_EQ(
      err(parse_install(R"({"os":"Windows"})")),
      "unknown variant `Windows`, expected one of `macos`, `windows`, `linux`, `ios`, `android` at line 1 column 15");
  std::string out;
  write_install_params(out, {.id = *base::Uuid::parse(kId),
                             .os = this_install_os(),
                             .platform = InstallPlatform::desktop,
                             .version = "1.2.3"});
  // Expects "linux" from this_install_os, so the check holds on a Linux build or on one whose
  // system name is not in the list.
  EXPECT_EQ(out, R"({"install":{"id":")" + id + R"(","os":"linux","platform":"desktop","version":"1.2.3"}})");

  // Setting values are free-form JSON: one is an object with jpn before eng, the other is null.
  auto s = parse_user_settings(R"({"settings":[{"kind":"voices","updated_at":")" + std::string(kT) +
                               R"(","value":{"jpn":{"male":true},"eng":{"female":false}}},)"
                               R"({"kind":"answer_mode","updated_at":")" +
                               std::string(kT) + R"(","value":null}]})");
  ASSERT_TRUE(s) << s.error().message();
  // The value is required but may be a JSON null, which is kept as a null value and written back
  // as one.
  EXPECT_TRUE(s->settings[1].value.is_null());
  out.clear();
  write_user_settings(out, *s);
  // Object keys inside a value come out sorted, so eng now precedes jpn, while the settings keep
  // the order of the list.
  EXPECT_EQ(
      out,
      R"({"settings":[{"kind":"voices","updated_at":"2025-03-01T08:15:30Z","value":{"eng":{"female":false},"jpn":{"male":true}}},)"
      R"({"kind":"answer_mode","updated_at":"2025-03-01T08:15:30Z","value":null}]})");
  EXPECT_EQ(err(parse_user_settings(R"({"settings":null})")),
            "invalid type: null, expected a sequence at line 1 column 16");
  EXPECT_EQ(err(parse_user_settings(R"({"settings":[{"kind":"theme"}]})")),
            "unknown variant `theme`, expected one of `answer_mode`, `session_budget`, `voices`, `review_reminder` at "
            "line 1 column 28");
}

TEST(FeedbackAndEvents, ReadsReports) {
  const std::string entry = fmt::format(R"({{"headword":"h","id":"{0}","inflections":[],"lang":"eng",)"
                                        R"("pronunciations":[],"senses":[],"updated_at":"{1}"}})",
                                        kId, kT);
  const std::string user = fmt::format(R"({{"id":"{}","username":"u"}})", kId);
  // Both notes and resolved_at are left out of the object form, where an optional key may be
  // missing wherever it stands.
  auto r = parse_feedback_report(R"({"entry":)" + entry + R"(,"id":"r-1","issue":"pos","user":)" + user + "}");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->id, "r-1");  // held as text
  EXPECT_EQ(r->issue, CreateFeedbackReportParamsFeedbackReportIssue::pos);
  EXPECT_FALSE(r->notes);
  EXPECT_FALSE(r->resolved_at);

  // In the array form only `notes` may be left off; `resolved_at` after it is needed.
  struct Case {
    std::string body, want;
  };
  // Arrays of three and of four elements give the same length, 4. With three, notes is filled in
  // by default and counted, and the read then stops at resolved_at just as it does when notes is
  // given.
  const std::vector<Case> cases = {
      {"[" + entry + R"(,"r-1","pos",null,null,)" + user + "]", ""},
      {"[" + entry + R"(,"r-1","pos"])", "invalid length 4, expected struct FeedbackReport with 6 elements"},
      {"[" + entry + R"(,"r-1","pos","n"])", "invalid length 4, expected struct FeedbackReport with 6 elements"},
      {R"({"entry":)" + entry + R"(,"id":"r-1","issue":"pos","notes":null,"resolved_at":null})",
       "missing field `user`"},
      {R"({"entry":null})", "invalid type: null, expected struct DictionaryEntry"},
      {R"({"user":5})", "invalid type: integer `5`, expected struct User"},
      {R"({"issue":"typo"})",
       "unknown variant `typo`, expected one of `definition`, `pronunciation`, `pos`, `example`, `spelling`, "
       "`audio`, `understanding`, `other`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string got = err(parse_feedback_report(c.body));
    // The position is cut off, since it varies with the length of the entry. For "<ok>" the search
    // finds nothing and substr keeps the whole string.
    EXPECT_EQ(got.substr(0, got.rfind(" at line ")), c.want.empty() ? "<ok>" : c.want);
  }
  // The keys given are the first two of the install table, so the third is the one reported
  // missing, at the closing brace.
  EXPECT_EQ(err(parse_install(R"({"id":")" + std::string(kId) + R"(","inserted_at":")" + std::string(kT) + R"("})")),
            "missing field `last_launch_at` at line 1 column 82");
}

TEST(FeedbackAndEvents, Writes) {
  CreateFeedbackReportParamsFeedbackReport r{.entry_id = *base::Uuid::parse(kId),
                                             .issue = CreateFeedbackReportParamsFeedbackReportIssue::audio,
                                             .notes = std::nullopt};
  EXPECT_EQ(write_feedback_report_params(r),
            R"({"feedback_report":{"entry_id":")" + std::string(kId) + R"(","issue":"audio"}})");
  // Set but empty: the key must now appear, where the unset notes above left no trace.
  r.notes = "";
  EXPECT_EQ(write_feedback_report_params(r),
            R"({"feedback_report":{"entry_id":")" + std::string(kId) + R"(","issue":"audio","notes":""}})");

  std::string out;
  write_track_events(out, {});
  EXPECT_EQ(out, R"({"events":[]})");
  TrackEventsParams p;
  // The members are listed out of order on purpose; the expected text has install_id, os and
  // schema_version in byte order.
  p.context = base::json::Value::Object{{"os", "linux"}, {"install_id", ""}, {"schema_version", 6}};
  p.events.push_back({.name = "card.create"});
  // props is given as b and then a and must come out as a and then b. The anonymous and session
  // ids stay unset and leave no keys.
  p.events.push_back({.name = "x", .occurred_at = ts(kT), .props = base::json::Value::Object{{"b", 1.5}, {"a", true}}});
  out.clear();
  write_track_events(out, p);
  EXPECT_EQ(out, R"({"context":{"install_id":"","os":"linux","schema_version":6},"events":[{"name":"card.create"},)"
                 R"({"name":"x","occurred_at":"2025-03-01T08:15:30Z","props":{"a":true,"b":1.5}}]})");
  // The pair of lengths fixes the limit: 129 characters are refused and 128 are accepted.
  EXPECT_EQ(err(validate_event_name(std::string(129, 'a'))), "longer than 128 characters");
  EXPECT_TRUE(validate_event_name(std::string(128, 'a')));
  // The debug name is written in capitalised words and differs from the JSON name review_reminder,
  // so the two must not be used for each other.
  EXPECT_EQ(debug_name(UserSettingKind::review_reminder), "ReviewReminder");
}

}  // namespace
}  // namespace vantrel::records
