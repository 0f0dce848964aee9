/*
 * Pins down the JSON that commands take and answer with, and the log text made from the same
 * types. The UiArgs tests parse a literal, pull one argument out with take_arg or
 * take_optional_arg, and compare the decoded value or the exact error message. The UiResults tests
 * build a value in memory and mostly compare answer_json with exact text, so key order, nulls and
 * number format all count. The last one checks that cards in a long list are written just as they
 * are alone, whether or not they share their entry lists.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "base/time_parse.h"
#include "pellum/models/ui_args.h"
#include "pellum/models/ui_results.h"

namespace pellum::models {
namespace {

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Reduces a result to one string, so a table can hold expected failures and successes alike. A
// fixed marker stands for success and says nothing about the decoded value.
template <typename R>
std::string err(const R& r) {
  return r ? std::string("<ok>") : r.error().message();
}

// A literal that doesn't parse fails the test but still yields a default Value, so the test goes
// on without dereferencing a failed result.
base::json::Value args(std::string_view json) {
  auto v = base::json::parse_value(json);
  EXPECT_TRUE(v) << json;
  return v ? *v : base::json::Value();
}
// Dereferences without a check, so it must be given a well-formed time.
base::Timestamp ts(std::string_view s) { return *base::parse_rfc3339(s); }

TEST(UiArgs, TakingArguments) {
  // An empty object is enough, since none of the three fields is required.
  auto a = args(R"({"context":{}})");
  auto g = take_arg<GradeContext>("grade_card", "context", &a);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->mode);
  auto none = args("{}");
  EXPECT_EQ(err(take_arg<GradeContext>("grade_card", "context", &none)),
            "invalid args `context` for command `grade_card`: command grade_card missing required key context");
  EXPECT_EQ(err(take_arg<GradeContext>("grade_card", "context", nullptr)),
            "invalid args `context` for command `grade_card`: command grade_card expected a value for key context "
            "but the IPC call used a bytes payload");
  // An array has no keys, so this is reported as a missing key and not as a wrong type.
  auto not_object = args("[1]");
  EXPECT_EQ(err(take_arg<GradeContext>("grade_card", "context", &not_object)),
            "invalid args `context` for command `grade_card`: command grade_card missing required key context");

  struct Case {
    std::string json, want;
  };
  const std::string pre = "invalid args `context` for command `grade_card`: ";
  // An enum may be a string or a map with one key whose value is null. 2147483648 is one more than
  // an i32 holds, and 1500.0 is refused as a floating point number although it is whole. An array
  // must have exactly three elements, with null standing for an absent field.
  const std::vector<Case> cases = {
      {R"({"context":null})", pre + "invalid type: null, expected struct GradeContext"},
      {R"({"context":{"mode":null}})", "<ok>"},
      {R"({"context":{"mode":"Flip"}})", pre + "unknown variant `Flip`, expected `flip` or `type`"},
      {R"({"context":{"mode":{"type":null}}})", "<ok>"},
      {R"({"context":{"mode":{"type":1}}})", pre + "invalid type: integer `1`, expected unit"},
      {R"({"context":{"mode":5}})", pre + "invalid type: integer `5`, expected string or map"},
      {R"({"context":{"mode":{}}})", pre + "invalid value: map, expected map with a single key"},
      {R"({"context":{"duration_ms":2147483648}})", pre + "invalid value: integer `2147483648`, expected i32"},
      {R"({"context":{"duration_ms":1500.0}})", pre + "invalid type: floating point `1500.0`, expected i32"},
      {R"({"context":[120,"flip",null]})", "<ok>"},
      {R"({"context":[120,"flip"]})", pre + "invalid length 2, expected struct GradeContext with 3 elements"},
      {R"({"context":[120,"flip",null,1]})", pre + "invalid length 4, expected fewer elements in array"},
      {R"({"context":{"session_id":"s-1"}})", pre + "UUID parsing failed: invalid length: found 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = args(c.json);
    EXPECT_EQ(err(take_arg<GradeContext>("grade_card", "context", &v)), c.want);
  }
}

TEST(UiArgs, Records) {
  const std::string start =
      R"({"input":{"id":")" + std::string(kId) +
      R"(","started_at":"2025-03-01T09:30:00+09:00","started_local_date":"2025-03-01",)"
      R"("utc_offset_minutes":540,"surface":"desktop","queue_ids":[],"updated_at":"2025-03-01T00:30:00Z"}})";
  // budget_minutes is missing too and comes before planned_cards in the record, yet the error
  // names planned_cards: an optional field may be left out.
  auto v = args(start);
  EXPECT_EQ(err(take_arg<ReviewSessionStart>("start_review_session", "input", &v)),
            "invalid args `input` for command `start_review_session`: missing field `planned_cards`");
  // Values are checked as they are read, so the bad surface is reported before the missing id is
  // noticed.
  auto v2 = args(R"({"input":{"surface":"x"}})");
  EXPECT_EQ(err(take_arg<ReviewSessionStart>("start_review_session", "input", &v2)),
            "invalid args `input` for command `start_review_session`: unknown variant `x`, expected one of `www`, "
            "`desktop`, `extension`");
  auto v3 = args(R"({"input":{"started_at":"2025-03-01"}})");
  EXPECT_EQ(err(take_arg<ReviewSessionStart>("start_review_session", "input", &v3)),
            "invalid args `input` for command `start_review_session`: premature end of input");

  // The unknown key x is ignored. 5000000000 doesn't fit in 32 bits, so active_ms has to be wider
  // than that.
  auto p = args(R"({"patch":{"updated_at":"2025-03-01T00:30:00Z","x":1,"active_ms":5000000000,"extended_minutes":5}})");
  auto patch = take_arg<ReviewSessionPatch>("update_review_session", "patch", &p);
  ASSERT_TRUE(patch) << patch.error().message();
  EXPECT_EQ(debug(*patch),
            "ReviewSessionPatch { updated_at: 2025-03-01T00:30:00Z, holder: None, extended_minutes: Some(5), "
            "active_ms: Some(5000000000), ended_by: None }");

  auto c = args(R"({"cardInput":{"notes":"n"}})");
  EXPECT_EQ(err(take_arg<CardInput>("update_card", "cardInput", &c)),
            "invalid args `cardInput` for command `update_card`: missing field `id`");
  // An optional argument given as null is empty, not an error. status uses the map form of an
  // enum.
  auto after = args(R"({"after":null,"status":{"later":null}})");
  EXPECT_FALSE(*take_optional_arg<CardCursor>("paginate_cards", "after", &after));
  // The first star unwraps the result, the second the optional inside it.
  EXPECT_EQ(**take_optional_arg<CardStatus>("paginate_cards", "status", &after), CardStatus::later);
  // Optional covers only absence: a cursor that is present must be complete.
  auto cur = args(R"({"after":{"id":")" + std::string(kId) + R"("}})");
  EXPECT_EQ(err(take_optional_arg<CardCursor>("paginate_cards", "after", &cur)),
            "invalid args `after` for command `paginate_cards`: missing field `inserted_at`");

  // Two elements are accepted here and notes comes out empty, whereas GradeContext refuses an
  // array that is one short.
  auto f = args(R"({"feedbackReport":[")" + std::string(kId) + R"(","audio"]})");
  auto report = take_arg<CreateFeedbackReportParamsFeedbackReport>("create_feedback_report", "feedbackReport", &f);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_FALSE(report->notes);
  auto f2 = args(R"({"feedbackReport":{"entry_id":5,"issue":"audio"}})");
  EXPECT_EQ(err(take_arg<CreateFeedbackReportParamsFeedbackReport>("create_feedback_report", "feedbackReport", &f2)),
            "invalid args `feedbackReport` for command `create_feedback_report`: invalid type: integer `5`, "
            "expected a formatted UUID string");
  auto d = args(R"({"dismissal":{"forever":null}})");
  EXPECT_EQ(*take_arg<OnboardingDismissal>("dismiss_onboarding", "dismissal", &d), OnboardingDismissal::forever);
}

TEST(UiArgs, SettingValues) {
  struct Case {
    std::string json, want;
  };
  // When no variant fits, none is singled out, so each bad value gives the same message.
  const std::string bad =
      "invalid args `value` for command `set_setting`: data did not match any variant of untagged enum SettingValue";
  // Negative and fractional numbers are refused, and so is 4294967296, one past the 32-bit
  // unsigned maximum. Voices print sorted by language, eng before jpn, though the input has jpn
  // first.
  const std::vector<Case> cases = {
      {R"({"value":null})", "Null"},
      {R"({"value":15})", "Number(15)"},
      {R"({"value":-1})", bad},
      {R"({"value":1.5})", bad},
      {R"({"value":4294967296})", bad},
      {R"({"value":"flip"})", "Text(\"flip\")"},
      {R"({"value":{"jpn":{"male":true},"eng":{"female":false}}})",
       "Voices({\"eng\": {\"female\": false}, \"jpn\": {\"male\": true}})"},
      {R"({"value":{"jpn":true}})", bad},
      {R"({"value":[]})", bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = args(c.json);
    auto s = take_arg<base::SettingValue>("set_setting", "value", &v);
    EXPECT_EQ(s ? debug(*s) : s.error().message(), c.want);
  }
}

TEST(UiResults, ExactBytes) {
  ReviewSessionView s;
  s.id = std::string(kId);
  s.started_at = ts("2025-03-01T00:30:00Z");
  s.started_local_date = *base::parse_date("2025-03-01");
  // A fraction of a second is written only when there is one: .250 here, nothing for started_at.
  s.updated_at = ts("2025-03-01T00:30:00.250Z");
  s.last_activity_at = s.updated_at;
  // JSON has no NaN, so it must come out as null, like an absent accuracy.
  s.accuracy = std::nan("");
  s.queue_ids = {std::string(kId)};
  EXPECT_EQ(answer_json(s),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","started_at":"2025-03-01T00:30:00Z",)"
            R"("started_local_date":"2025-03-01","utc_offset_minutes":0,"surface":"desktop","budget_minutes":null,)"
            R"("extended_minutes":0,"planned_cards":0,"queue_ids":["67e55044-10b1-426f-9247-bb680e5fe0c8"],)"
            R"("holder":null,"holder_seen_at":null,"active_ms":0,"ended_at":null,"ended_by":null,)"
            R"("updated_at":"2025-03-01T00:30:00.250Z","answered":0,"correct":0,"accuracy":null,"streak":0,)"
            R"("best_streak":0,"graded_card_ids":[],"last_activity_at":"2025-03-01T00:30:00.250Z","expired":false})");
  // An empty optional is a whole answer by itself, the text null.
  EXPECT_EQ(answer_json(std::optional<ReviewSessionView>()), "null");
  EXPECT_EQ(answer_json(std::optional<AccountSummary>()), "null");

  CardView c;
  // The byte 0xFF can't occur in UTF-8, so the output must hold U+FFFD in its place, whose bytes
  // are EF BF BD.
  c.id = "c\xff";
  c.status = CardStatus::known;
  CardListPage page{{c}, std::nullopt};
  // The replacement bytes sit in an ordinary literal between raw ones, because a raw literal would
  // keep the backslashes as text.
  EXPECT_EQ(
      answer_json(page),
      R"({"entries":[{"id":"c)"
      "\xEF\xBF\xBD"
      R"(","entry_id":"","lang":"","headword":"","frequency_rank":null,)"
      R"("inflections":[],"senses":[],"pronunciations":[],"spellings":[],"target_lang":"","status":"known",)"
      R"("next_review_at":null,"inserted_at":"1970-01-01T00:00:00Z","updated_at":"1970-01-01T00:00:00Z",)"
      R"("synced_at":null,"notes":null,"accepted_answers":[],"original_url":null,"original_page_title":null,)"
      R"("original_sentence":null,"stability":null,"difficulty":null,"last_reviewed_at":null}],"next_cursor":null})");
  // The entry lists are written by the entry views' writers.
  c.spellings.push_back({.homograph = 1,
                         .text = "sai",
                         .label = "archaic",
                         .label_translations = {{"jpn", std::nullopt}},
                         .inflection_texts = {"sais"}});
  EXPECT_NE(answer_json(c).find(R"("spellings":[{"homograph":1,"text":"sai","label":"archaic",)"
                                R"("label_translations":{"jpn":null},"inflection_texts":["sais"]}],)"),
            std::string::npos)
      << answer_json(c);

  // type names the alternative, and its own members, if it has any, follow at the same level.
  EXPECT_EQ(answer_json(HeartbeatOutcome{HeartbeatOutcome::TakenOver{"www:1"}}),
            R"({"type":"taken_over","holder":"www:1"})");
  EXPECT_EQ(answer_json(HeartbeatOutcome{HeartbeatOutcome::Offline{}}), R"({"type":"offline"})");
  // 4294967295 is the largest 32-bit unsigned value and must not turn negative on the way out.
  EXPECT_EQ(answer_json(StoredSetting{.kind = vantrel::records::UserSettingKind::session_budget,
                                      .value = base::SettingValue::number(4294967295u),
                                      .updated_at = ts("2025-03-01T00:30:00Z")}),
            R"({"kind":"session_budget","value":4294967295,"updated_at":"2025-03-01T00:30:00Z"})");
  EXPECT_EQ(
      answer_json(DictionarySyncStatus{.provisioned = true,
                                       .phase = DictionarySyncPhase::downloading,
                                       .downloaded_mb = 3,
                                       .total_mb = std::nullopt,
                                       .error = std::nullopt}),
      R"({"provisioned":true,"phase":"downloading","downloaded_mb":3,"total_mb":null,"error":null,"stalled":false})");
  EXPECT_EQ(answer_json(UpdateStatus{}), R"({"phase":"idle","version":null})");
  EXPECT_EQ(
      answer_json(ReviewDayStats{.day_streak = 3,
                                 .days_learned = 12,
                                 .today = {.cards = 0, .active_ms = 0, .accuracy = std::nullopt, .best_streak = 0}}),
      R"({"day_streak":3,"days_learned":12,"today":{"cards":0,"active_ms":0,"accuracy":null,"best_streak":0}})");
  EXPECT_EQ(
      answer_json(OnboardingView{OnboardingViewKind::checklist,
                                 {.first_lookup = true, .first_save = false, .first_review = false, .sign_in = true}}),
      R"({"view":"checklist","items":{"first_lookup":true,"first_save":false,"first_review":false,"sign_in":true}})");
  EXPECT_EQ(answer_json(ReviewCalendar{*base::parse_date("2025-03-02"), {{*base::parse_date("2025-03-01"), 4}}}),
            R"({"today":"2025-03-02","days":[{"date":"2025-03-01","count":4}]})");
  // Infinity has no JSON form either, so one pace is null while the other keeps its number.
  EXPECT_EQ(answer_json(ReviewQueueView{.cards = {}, .pace = {7.5, INFINITY}, .last_reviewed_at = std::nullopt}),
            R"({"cards":[],"pace":{"flip":7.5,"type":null},"last_reviewed_at":null})");

  // Log text uses type and member names with Some and None, and names the nested struct as well.
  EXPECT_EQ(debug(ReviewDayStats{.day_streak = 3,
                                 .days_learned = 12,
                                 .today = {.cards = 20, .active_ms = 600000, .accuracy = 0.85, .best_streak = 7}}),
            "ReviewDayStats { day_streak: 3, days_learned: 12, today: ReviewToday { cards: 20, active_ms: 600000, "
            "accuracy: Some(0.85), best_streak: 7 } }");
  EXPECT_EQ(debug(CardCounts{.learning = 5, .later = 2, .known = 10}),
            "CardCounts { learning: 5, later: 2, known: 10 }");
  EXPECT_EQ(debug(OnboardingViewKind::complete), "Complete");
  EXPECT_EQ(debug_optional(std::optional<CardStatus>(CardStatus::later)), "Some(Later)");
}

// Cards whose entry lists share storage (the cards of one entry), cards with lists of
// their own and cards with none: each card of a list is written as it is alone.
TEST(UiResults, CardListsWriteEachCardAsItIsAlone) {
  CardView a;
  a.id = "a";
  a.headword = "sai";
  a.spellings.push_back({.homograph = 1,
                         .text = "sai",
                         .label = "archaic",
                         .label_translations = {{"jpn", std::nullopt}},
                         .inflection_texts = {"sais"}});
  // One default sense makes the list non-empty, so a and its copy b have senses in common.
  a.senses.push_back({});
  CardView b = a;  // the same senses, its own spellings
  b.spellings.push_back({.homograph = 2, .text = "saw", .label = "", .label_translations = {}, .inflection_texts = {}});
  CardView none;
  std::vector<CardView> cards;
  for (int i = 0; i < 70; ++i) {  // long enough to make room for itself
    // Cycles through a, b and none by i % 3, so neighbouring cards differ in their lists. The
    // notes below go by i % 2, so each kind appears both with and without notes.
    CardView c = i % 3 == 0 ? a : i % 3 == 1 ? b : none;
    c.id = std::to_string(i);
    // The quote in the note has to be escaped: card 1 holds n"1, which JSON writes as n\"1.
    c.notes = i % 2 ? std::optional<std::string>("n\"" + std::to_string(i)) : std::nullopt;
    cards.push_back(std::move(c));
  }
  std::string each;
  // Builds the expected list from cards written one at a time, with a comma before all but the
  // first. each is empty only at the start, as a written card is never empty.
  for (const CardView& c : cards) each += (each.empty() ? "" : ",") + answer_json(c);
  EXPECT_EQ(answer_json(ReviewQueueView{.cards = cards, .pace = {1.5, 2.0}, .last_reviewed_at = std::nullopt}),
            R"({"cards":[)" + each + R"(],"pace":{"flip":1.5,"type":2.0},"last_reviewed_at":null})");
  EXPECT_EQ(answer_json(CardListPage{cards, std::nullopt}), R"({"entries":[)" + each + R"(],"next_cursor":null})");
}

}  // namespace
}  // namespace pellum::models
