/*
 * Checks the text form of the events, the rows they become in the spool, and the batches and
 * context read back for upload. The first test is a table that needs no database and compares
 * names and properties as exact strings. The others use the Spool fixture, writing through track
 * or raw SQL and then looking at rows, batches and logged warnings. Those that look at rows count
 * on ids starting at 1, so event_spool must have no earlier rows.
 */
#include "pellum/track/track.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "account/test_support.h"
#include "base/fake_clock.h"
#include "base/json_writer.h"

namespace pellum::track {
namespace {

// A failed build is reported as a test failure and gives an empty string, which matches no
// expected text in the table. The error is read only on failure, because gtest evaluates the
// streamed part only then.
std::string props_text(const TrackEvent& e) {
  auto p = track_event_props(e);
  EXPECT_TRUE(p) << p.error().chain();
  return p ? base::json::to_json(base::json::Value(*p)) : "";
}

// Each kind's wire name and its stored props text: compact, keys in byte order.
TEST(TrackEvents, NamesAndPropsText) {
  // Not a number and no value must both come out as null; the two review.grade cases with a null
  // stability cover one each.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Fields are listed in declaration order while the expected text is sorted: in sync.fail,
  // subsystem is set first but follows status in the output, and code leads.
  struct Case {
    TrackEvent event;
    std::string name, props;
  } cases[] = {
      {.event = WordLookup{.lang = "jpn", .found = false, .result_count = 0},
       .name = "word.lookup",
       .props = R"({"found":false,"lang":"jpn","result_count":0})"},
      {.event = DictionarySearch{.lang = "eng", .found = true, .result_count = 3},
       .name = "dictionary.search",
       .props = R"({"found":true,"lang":"eng","result_count":3})"},
      {.event = CardCreate{.card_id = "c1", .target_lang = "eng", .from_web = true},
       .name = "card.create",
       .props = R"({"card_id":"c1","from_web":true,"target_lang":"eng"})"},
      {.event = ReviewGrade{.card_id = "c1", .correct = true, .stability = 2.5},
       .name = "review.grade",
       .props = R"({"card_id":"c1","correct":true,"stability":2.5})"},
      {.event = ReviewGrade{.card_id = "c1", .correct = false, .stability = std::nullopt},
       .name = "review.grade",
       .props = R"({"card_id":"c1","correct":false,"stability":null})"},
      {.event = ReviewGrade{.card_id = "c1", .correct = false, .stability = nan},
       .name = "review.grade",
       .props = R"({"card_id":"c1","correct":false,"stability":null})"},
      {.event = OnboardingDismiss{DismissMode::until_tomorrow},
       .name = "onboarding.dismiss",
       .props = R"({"mode":"until_tomorrow"})"},
      {.event = OnboardingComplete{}, .name = "onboarding.complete", .props = "{}"},
      {.event = AppUpdate{"1.0", "1.1"}, .name = "app.update", .props = R"({"from":"1.0","to":"1.1"})"},
      {.event = SyncFail{.subsystem = SyncSubsystem::dictionaries,
                         .error = "a: \"b\"",
                         .transient = true,
                         .kind = FailKind::http,
                         .status = 503,
                         .code = "artifact_pending"},
       .name = "sync.fail",
       .props =
           R"({"code":"artifact_pending","error":"a: \"b\"","kind":"http","status":503,"subsystem":"dictionaries","transient":true})"},
      {.event = SyncFail{.subsystem = SyncSubsystem::cards,
                         .error = "x",
                         .transient = true,
                         .kind = FailKind::transport,
                         .status = std::nullopt,
                         .code = std::nullopt},
       .name = "sync.fail",
       .props = R"({"code":null,"error":"x","kind":"transport","status":null,"subsystem":"cards","transient":true})"},
      {.event = SyncSignedOut{SyncSubsystem::settings},
       .name = "sync.signed_out",
       .props = R"({"subsystem":"settings"})"},
      {.event = SyncRecover{SyncSubsystem::dictionaries, Fallback::resume},
       .name = "sync.recover",
       .props = R"({"fallback":"resume","subsystem":"dictionaries"})"},
      {.event = DictProvisionStart{ProvisionReason::schema_bump, 6},
       .name = "dict.provision_start",
       .props = R"({"reason":"schema_bump","schema_version":6})"},
      {.event = DictProvision{.outcome = ProvisionOutcome::deferred,
                              .reason = ProvisionReason::fresh,
                              .schema_version = 6,
                              .seconds = 0},
       .name = "dict.provision",
       .props = R"({"outcome":"deferred","reason":"fresh","schema_version":6,"seconds":0})"},
      {.event = DictFeedRefused{"eng", FeedRefusalCode::schema_unsupported},
       .name = "dict.feed_refused",
       .props = R"({"code":"schema_unsupported","lang":"eng"})"},
      {.event = DictCatchUp{.lang = "jpn", .rows = 1200, .pages = 3, .seconds = 41},
       .name = "dict.catch_up",
       .props = R"({"lang":"jpn","pages":3,"rows":1200,"seconds":41})"},
      {.event = DictDecodeFail{6, "bad blob"},
       .name = "dict.decode_fail",
       .props = R"({"error":"bad blob","schema_version":6})"},
      {.event = UpdateOffer{"1.0", "2.0"}, .name = "update.offer", .props = R"({"from":"1.0","to":"2.0"})"},
      {.event = UpdateReady{"2.0"}, .name = "update.ready", .props = R"({"to":"2.0"})"},
      {.event = UpdateInstall{"2.0", UpdateHow::restart},
       .name = "update.install",
       .props = R"({"how":"restart","to":"2.0"})"},
      {.event = UpdateFail{.phase = UpdatePhase::check, .to = std::nullopt, .error = "offline"},
       .name = "update.fail",
       .props = R"({"error":"offline","phase":"check","to":null})"},
  };
  for (const auto& c : cases) {
    // Adds the event name to a failure message, as the cases otherwise share the same two checks.
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(event_name(c.event), c.name);
    EXPECT_EQ(props_text(c.event), c.props);
  }
}

class Spool : public account::testing::AccountWorld {};

// The spooled row: name, database time text of the clock, props text; a text that is
// not UTF-8 drops the event with the warning and the others still land.
TEST_F(Spool, RowsAndDroppedEvents) {
  // 250'000'000 nanoseconds is a quarter of a second, which the stored text shows as .250. The
  // clock is not advanced between the calls, so both stored rows carry the same time.
  base::FakeClock clock(*base::Timestamp::from_unix(1'767'225'600, 250'000'000));  // 2026-01-01
  track(*pool, DictionarySearch{.lang = "eng", .found = true, .result_count = 3}, clock);
  // The byte 0xff never occurs in UTF-8, so building the properties fails and the event is dropped
  // before the insert. That is why the rows below are numbered 1 and 2 with no gap.
  track(*pool, CardCreate{.card_id = "c\xff", .target_lang = "eng", .from_web = false}, clock);
  track(*pool, OnboardingComplete{}, clock);
  auto c = pool->get();
  ASSERT_TRUE(c);
  EXPECT_EQ(
      db::testing::rows(**c, "SELECT id, name, occurred_at, props FROM event_spool ORDER BY id"),
      (std::vector<std::vector<std::string>>{{"1", "dictionary.search", "2026-01-01 00:00:00.250+00:00",
                                              R"({"found":true,"lang":"eng","result_count":3})"},
                                             {"2", "onboarding.complete", "2026-01-01 00:00:00.250+00:00", "{}"}}));
  EXPECT_TRUE(logged("pellum::track WARN track card.create: property card_id is not valid UTF-8"));

  // A failed insert is the same warning, and the caller goes on.
  exec("DROP TABLE event_spool");
  // With the table gone the insert fails, yet track returns normally. The expected warning stops
  // after the colon so that the test does not depend on the database's own wording.
  track(*pool, OnboardingComplete{}, clock);
  EXPECT_TRUE(logged("pellum::track WARN track onboarding.complete: "));
}

// Unreadable rows are left out of the upload batch with a warning but count for the
// batch's last id, so they are deleted with it instead of blocking the spool; props
// that are not one JSON object only leave the event without props.
TEST_F(Spool, BatchSkipsUnreadableRows) {
  // Rows 1 and 4 are usable, 2 and 3 are not. Row 2 has a time that is no timestamp. Row 3
  // supplies raw bytes through a cast and has to fail in the row decode itself: props that merely
  // fail to parse would leave an event without props and no warning.
  exec(R"(
    INSERT INTO event_spool (name, occurred_at, props) VALUES ('a', '2026-01-01 00:00:00+00:00', '{"k":1}');
    INSERT INTO event_spool (name, occurred_at, props) VALUES ('b', 'yesterday', '{}');
    INSERT INTO event_spool (name, occurred_at, props) VALUES ('c', '2026-01-01 00:00:00+00:00', CAST(X'7B2278223A22FF227D' AS TEXT));
    INSERT INTO event_spool (name, occurred_at, props) VALUES ('d', '2026-01-01 00:00:00+00:00', '[1]');
    INSERT INTO event_spool (name, occurred_at, props) VALUES ('e', '2026-01-02 00:00:00+00:00', '{}');
  )");
  auto c = pool->get();
  ASSERT_TRUE(c);
  // Stopping at id 4 leaves e out; the limit of 500 is not reached.
  auto batch = load_spool_batch(**c, 4, 500);
  ASSERT_TRUE(batch) << batch.error().chain();
  ASSERT_EQ(batch->events.size(), 2u);
  EXPECT_EQ(batch->events[0].name, "a");
  EXPECT_EQ(base::json::to_json(base::json::Value(*batch->events[0].props)), R"({"k":1})");
  EXPECT_EQ(batch->events[1].name, "d");
  EXPECT_FALSE(batch->events[1].props);
  EXPECT_EQ(batch->last_id, 4);
  EXPECT_EQ(batch->rows, 4);
  for (int id : {2, 3}) EXPECT_TRUE(logged(fmt::format("pellum::track WARN spooled event {} unreadable: ", id)));
  // Row 4 holds valid JSON that is not an object, which costs the event its props but is not
  // reported.
  EXPECT_FALSE(logged("pellum::track WARN spooled event 4 unreadable: "));

  // Loading deletes nothing, so a higher bound on the id reads the first four rows again: five
  // rows give three events.
  auto rest = load_spool_batch(**c, 5, 500);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->events.size(), 3u);  // a, d and e
}

TEST_F(Spool, UploadContext) {
  auto ctx = base::json::to_json(base::json::Value(event_context(*pool)));
  // Read after the context was built, so the match below shows that event_context reported the
  // stored id and not a passing one.
  auto id = db::get_or_create_install_id(*pool);
  ASSERT_TRUE(id);
  // With no version stored the key is absent, not null. The doubled braces are fmt's escape for
  // single ones.
  EXPECT_EQ(ctx, fmt::format(R"({{"install_id":"{}","os":"linux","schema_version":6}})", *id));
  ASSERT_TRUE(db::put_setting(*pool, db::kClientVersionKey, "1.2.3"));
  EXPECT_EQ(base::json::to_json(base::json::Value(event_context(*pool))),
            fmt::format(R"({{"install_id":"{}","os":"linux","schema_version":6,"version":"1.2.3"}})", *id));
}

}  // namespace
}  // namespace pellum::track
