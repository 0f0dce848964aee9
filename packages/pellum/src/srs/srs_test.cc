/*
 * Exercises grading, the due queue, review pace and the daily statistics against a test database
 * opened inside each test. A test seeds cards, reviews or settings, calls the functions, then
 * checks the returned value or reads the tables back. Grading and queue calls take an explicit
 * `now`, so their results are exact; the statistics calls take none, so that test works from the
 * system clock and switches the process's zone. A null user id means a guest, whose rows have no
 * user_id, and several tests check that guest and user data stay apart.
 */
#include "pellum/srs/srs.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "sqlite/connection.h"
#include "srs/test_db.h"
#include "srs/test_time.h"

namespace pellum::srs {
namespace {

using testing::at;
using testing::CardSeed;
using testing::insert_card;
using testing::insert_review;
using testing::open_test_db;
using testing::plus;

// One stored review as plain values. The null flags exist because a NULL duration and a stored 0
// both read as 0 through `column_int64`; check `duration_null` before trusting `duration`.
struct ReviewRead {
  std::string card_id;
  int64_t rating;
  std::string reviewed_at;
  bool synced_null, duration_null;
  int64_t duration;
  std::optional<std::string> mode, user_id, session_id;
};

// Reads the whole reviews table, oldest first. Rows with the same reviewed_at come in no promised
// order, so callers with ties must identify rows by card_id rather than by position.
std::vector<ReviewRead> reviews_of(sqlite::Connection& conn) {
  auto st = conn.prepare(
      "SELECT card_id, rating, reviewed_at, synced_at, duration_ms, mode, user_id, session_id FROM reviews ORDER BY "
      "reviewed_at");
  std::vector<ReviewRead> out;
  while (*st->step()) {
    auto opt = [&](int i) {
      return st->column_is_null(i) ? std::nullopt : std::optional<std::string>(std::string(st->column_text(i)));
    };
    out.push_back({.card_id = std::string(st->column_text(0)),
                   .rating = st->column_int64(1),
                   .reviewed_at = std::string(st->column_text(2)),
                   .synced_null = st->column_is_null(3),
                   .duration_null = st->column_is_null(4),
                   .duration = st->column_int64(4),
                   .mode = opt(5),
                   .user_id = opt(6),
                   .session_id = opt(7)});
  }
  return out;
}

// Written in upper case on purpose: the grading test expects the stored session id in lower case.
const base::Uuid kSession = *base::Uuid::parse("5E551010-AAAA-4BBB-8CCC-0123456789AB");

// Grades two cards that have no stability yet, one correct and one wrong, then checks both the
// returned card and the review row that grading wrote. The quarter second in `now` shows that the
// fraction survives in both places.
TEST(GradeCardTest, NewCardCorrectAndWrong) {
  auto conn = open_test_db();
  const auto now = at(2026, 10, 20, 12, 0, 0, 250'000'000);
  insert_card(conn, {.id = "new", .user_id = "u1", .next_review_at = now, .status = "known"});
  insert_card(conn, {.id = "guest", .next_review_at = now});

  auto graded = grade_card(conn, std::string("u1"), "new", true,
                           {.duration_ms = -5, .mode = models::ReviewMode::flip, .session_id = kSession}, now);
  ASSERT_TRUE(graded.has_value()) << graded.error().chain();
  EXPECT_EQ(graded->status, db::CardStatus::learning);  // even from "known"
  EXPECT_FLOAT_EQ(*graded->stability, 2.3065f);
  // The first interval is the stability in days, rounded to whole seconds: 2.3065 * 86,400 =
  // 199,281.6, which gives 199,282.
  EXPECT_EQ(graded->next_review_at, plus(now, 199'282));
  EXPECT_EQ(graded->last_reviewed_at, now);
  EXPECT_EQ(graded->updated_at, now);
  EXPECT_FALSE(graded->synced_at.has_value());

  // A duration of 0 is a real value and must be stored, unlike the negative one above. Mode and
  // session are left out here, and the null user must match a card without an owner.
  auto wrong = grade_card(conn, std::nullopt, "guest", false, {.duration_ms = 0}, now);
  ASSERT_TRUE(wrong.has_value()) << wrong.error().chain();
  // A wrong first answer brings the card back after about 0.212 days, a little over five hours,
  // instead of 2.3 days.
  EXPECT_EQ(wrong->next_review_at, plus(now, 18'317));

  const auto reviews = reviews_of(conn);
  ASSERT_EQ(reviews.size(), 2u);
  // Both reviews carry the same timestamp, so the loop tells them apart by card id.
  for (const auto& r : reviews) {
    SCOPED_TRACE(r.card_id);
    EXPECT_TRUE(r.synced_null);
    EXPECT_EQ(r.reviewed_at, base::format_db_timestamp(now));
    if (r.card_id == "new") {
      EXPECT_EQ(r.rating, 3);
      EXPECT_TRUE(r.duration_null);  // -5 is no duration
      EXPECT_EQ(r.mode, "flip");
      EXPECT_EQ(r.user_id, "u1");
      EXPECT_EQ(r.session_id, "5e551010-aaaa-4bbb-8ccc-0123456789ab");  // lower case
    } else {
      EXPECT_EQ(r.rating, 1);
      EXPECT_FALSE(r.duration_null);
      EXPECT_EQ(r.duration, 0);
      EXPECT_FALSE(r.mode.has_value());
      EXPECT_FALSE(r.user_id.has_value());  // a guest card's review
    }
  }
  // An unknown card is an error, not a silent no-op.
  auto missing = grade_card(conn, std::nullopt, "nope", true, {}, now);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Record not found");
}

// The card update and the review insert must succeed or fail together. If the card were
// rescheduled without its review, the schedule would no longer match the history, so this test
// makes the insert fail and compares the card before and after.
TEST(GradeCardTest, FailedReviewInsertLeavesTheCardUnchanged) {
  auto conn = open_test_db();
  const auto now = at(2026, 10, 20, 12);
  insert_card(conn, {.id = "c",
                     .user_id = "u1",
                     .next_review_at = plus(now, -86'400),
                     .stability = 3.0,
                     .difficulty = 5.0,
                     .last_reviewed_at = plus(now, -3 * 86'400),
                     .status = "later"});
  // Takes each column of the only card as text, so a change to a column this test does not name is
  // caught too.
  auto snapshot = [&] {
    std::vector<std::string> cols;
    auto st = conn.prepare("SELECT * FROM cards");
    EXPECT_TRUE(*st->step());
    for (int i = 0; i < st->column_count(); ++i) cols.push_back(std::string(st->column_text(i)));
    return cols;
  };
  const auto original = snapshot();
  // SQLite runs this trigger before each insert into reviews and aborts the statement with the
  // given message, which is then expected back as the grading error.
  ASSERT_TRUE(conn.execute_batch(
      "CREATE TRIGGER no_reviews BEFORE INSERT ON reviews BEGIN SELECT RAISE(ABORT, 'reviews refused'); END;"));
  auto graded = grade_card(conn, std::string("u1"), "c", true, {}, now);
  ASSERT_FALSE(graded.has_value());
  EXPECT_EQ(graded.error().message(), "reviews refused");
  EXPECT_EQ(snapshot(), original);
  // A transaction left open here would swallow later writes on the same connection.
  EXPECT_FALSE(conn.in_transaction());
}

// A user's trained parameters change the schedule only when the stored JSON passes its checks.
// Anything else, from a missing setting to trailing characters, falls back to the defaults and
// grading still succeeds. Both an object with named fields and an array in the order parameters,
// training time, count are accepted; an unknown field or trailing space does no harm, but a
// repeated field, a negative count or a fractional count rejects the whole value.
TEST(GradeCardTest, TrainedParametersAndTheirFallbacks) {
  const auto now = at(2026, 10, 20, 12);
  // A full list of 21 values. Its third value, 3.1, differs from the default 2.3065, so the
  // stability of a new card graded correct reveals which list was used.
  std::string trained21 =
      "[0.35,1.05,3.1,12.4,5.9,0.62,2.4,0.012,1.55,0.21,1.02,1.7,0.09,0.31,1.4,0.45,2.2,0.61,0.12,0.08,0.2]";
  struct Case {
    const char* name;
    std::optional<std::string> value;
    float good_stability;  // a new card graded correct: w[2]
  } cases[] = {
      {.name = "no setting", .value = std::nullopt, .good_stability = 2.3065f},
      {.name = "trained parameters by name",
       .value =
           R"({"review_count": 120, "params": )" + trained21 + R"(, "trained_at": "2026-10-01T08:00:00Z", "x": 1})",
       .good_stability = 3.1f},
      {.name = "trained parameters as an array",
       .value = "[" + trained21 + R"(, "2026-10-01T08:00:00+02:00", 7] )",
       .good_stability = 3.1f},
      {.name = "a list the scheduler refuses",
       .value = R"({"params": [1, 2, 3], "trained_at": "2026-10-01T08:00:00Z", "review_count": 1})",
       .good_stability = 2.3065f},
      {.name = "an empty object", .value = "{}", .good_stability = 2.3065f},
      {.name = "an empty value", .value = "", .good_stability = 2.3065f},
      {.name = "a repeated field",
       .value = R"({"params": )" + trained21 + R"(, "params": )" + trained21 +
                R"(, "trained_at": "2026-10-01T08:00:00Z", "review_count": 1})",
       .good_stability = 2.3065f},
      {.name = "a negative count",
       .value = R"({"params": )" + trained21 + R"(, "trained_at": "2026-10-01T08:00:00Z", "review_count": -1})",
       .good_stability = 2.3065f},
      {.name = "a fractional count",
       .value = R"({"params": )" + trained21 + R"(, "trained_at": "2026-10-01T08:00:00Z", "review_count": 1.5})",
       .good_stability = 2.3065f},
      {.name = "trailing characters",
       .value = "[" + trained21 + R"(, "2026-10-01T08:00:00Z", 7] x)",
       .good_stability = 2.3065f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps one case's setting from reaching the next.
    auto conn = open_test_db();
    insert_card(conn, {.id = "c", .user_id = "u1", .next_review_at = now});
    // No row at all is a separate case from a row holding an empty value; both end in the
    // defaults.
    if (c.value) {
      ASSERT_TRUE(
          conn.execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", {fsrs_parameters_key("u1"), *c.value}));
    }
    auto graded = grade_card(conn, std::string("u1"), "c", true, {}, now);
    ASSERT_TRUE(graded.has_value()) << graded.error().chain();
    EXPECT_FLOAT_EQ(*graded->stability, c.good_stability);
    // A guest never reads another user's parameters.
    insert_card(conn, {.id = "g", .next_review_at = now});
    EXPECT_FLOAT_EQ(*grade_card(conn, std::nullopt, "g", true, {}, now)->stability, 2.3065f);
  }
}

// Checks which cards are due and in what order. At 10:00:01 a card due at 11:00:00 is already
// included, while one due at 11:00:01, a full hour ahead, is not.
TEST(DueQueueTest, CutoffFiltersAndOrder) {
  auto conn = open_test_db();
  const auto now = at(2026, 10, 20, 10, 0, 1);
  const auto last = plus(now, -10 * 86'400);
  insert_card(conn, {.id = "due-10:59:59", .user_id = "u1", .next_review_at = at(2026, 10, 20, 10, 59, 59)});
  insert_card(conn, {.id = "due-11:00:00", .user_id = "u1", .next_review_at = at(2026, 10, 20, 11)});
  insert_card(conn, {.id = "due-11:00:01", .user_id = "u1", .next_review_at = at(2026, 10, 20, 11, 0, 1)});
  // Due earliest but listed after both r-high cards: ten days after the last review, a stability
  // of 5 leaves a lower chance of recall than 50, and the higher chance goes first.
  insert_card(conn, {.id = "r-low",
                     .user_id = "u1",
                     .next_review_at = at(2026, 10, 19, 9),
                     .stability = 5.0,
                     .difficulty = 5.0,
                     .last_reviewed_at = last});
  insert_card(conn, {.id = "r-high",
                     .user_id = "u1",
                     .next_review_at = at(2026, 10, 19, 10),
                     .stability = 50.0,
                     .difficulty = 5.0,
                     .last_reviewed_at = last});
  // Same stability and last review as r-high, so recall ties and the earlier due card is expected
  // first.
  insert_card(conn, {.id = "r-high-twin",
                     .user_id = "u1",
                     .next_review_at = at(2026, 10, 19, 11),
                     .stability = 50.0,
                     .difficulty = 5.0,
                     .last_reviewed_at = last});
  // From here each card but the guest's has one property that keeps it out of u1's queue: status,
  // deletion, no due time or another owner. Where a due time is set it is well past, so time
  // cannot be the reason.
  insert_card(conn, {.id = "later", .user_id = "u1", .next_review_at = at(2026, 10, 19, 9), .status = "later"});
  insert_card(conn, {.id = "known", .user_id = "u1", .next_review_at = at(2026, 10, 19, 9), .status = "known"});
  insert_card(conn, {.id = "deleted", .user_id = "u1", .next_review_at = at(2026, 10, 19, 9), .deleted_at = now});
  insert_card(conn, {.id = "not-scheduled", .user_id = "u1"});
  insert_card(conn, {.id = "other-user", .user_id = "u2", .next_review_at = at(2026, 10, 19, 9)});
  insert_card(conn, {.id = "guest", .next_review_at = at(2026, 10, 19, 9)});

  auto ids = [&](const UserId& user) {
    std::vector<std::string> out;
    auto due = schedule_due_cards(conn, user, now);
    EXPECT_TRUE(due.has_value()) << due.error().chain();
    for (const auto& d : *due) out.push_back(d.card.id);
    return out;
  };
  // Cards that have never been reviewed have no recall to compare; they follow the reviewed ones,
  // in order of due time.
  EXPECT_EQ(ids(std::string("u1")),
            (std::vector<std::string>{"r-high", "r-high-twin", "r-low", "due-10:59:59", "due-11:00:00"}));
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"guest"}));
}

// The queue reads the decay from the stored list by position, without requiring a list that the
// scheduler would accept. Grading and the queue can therefore treat the same setting differently.
TEST(DueQueueTest, DecayFromStoredParametersEvenWhenTheSchedulerRefusesThem) {
  auto conn = open_test_db();
  const auto now = at(2026, 10, 20, 10);
  insert_card(conn, {.id = "c",
                     .user_id = "u1",
                     .next_review_at = now,
                     .stability = 2.0,
                     .difficulty = 5.0,
                     .last_reviewed_at = plus(now, -20 * 86'400)});
  // Replaces the setting on the same connection, so the second call sees only its own list. The
  // table holds one card, which makes index 0 the right entry.
  auto r_with = [&](const std::string& value) {
    EXPECT_TRUE(conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                             {fsrs_parameters_key("u1"), value}));
    return *(*schedule_due_cards(conn, std::string("u1"), now))[0].retrievability;
  };
  // 22 values: refused by the scheduler, but parameter 20 is still the decay.
  std::string w = "0.2,1,2,8,6,0.8,3,0.001,1.8,0.16,0.79,1.4,0.06,0.26,1.6,0.6,1.8,0.5,0.09,0.06";
  // The 20 values in `w` take indexes 0 to 19, so the appended 0.2 lands at index 20 and the 9 is
  // surplus.
  const float decay_02 =
      r_with(R"({"params": [)" + w + R"(, 0.2, 9], "trained_at": "2026-10-01T08:00:00Z", "review_count": 3})");
  // Cutting at the last comma leaves 19 values. With nothing at index 20, the default decay
  // applies.
  const float decay_default = r_with(R"({"params": [)" + w.substr(0, w.rfind(',')) +
                                     R"(], "trained_at": "2026-10-01T08:00:00Z", "review_count": 3})");
  EXPECT_FLOAT_EQ(decay_02, forgetting_curve(20.0f, 2.0f, 0.2f));
  EXPECT_FLOAT_EQ(decay_default, forgetting_curve(20.0f, 2.0f, kDefaultDecay));
}

// Covers pace and last review time, first with no history, where flip pace starts at 10 seconds
// and there is no last review, then with twelve reviews.
TEST(PaceTest, FromStoredReviews) {
  auto conn = open_test_db();
  EXPECT_EQ(review_pace(conn, std::string("u1"))->flip, 10.0);
  EXPECT_FALSE(last_review_time(conn, std::string("u1"))->has_value());
  const auto t = at(2026, 10, 20, 10);
  for (int i = 0; i < 12; ++i)
    insert_review(conn, "r" + std::to_string(i), "u1", 3, plus(t, i * 5), 3000 + i * 1000, "type");
  // Much later and slower than u1's reviews, so it would visibly shift u1's figures if owners were
  // mixed.
  insert_review(conn, "guest", nullptr, 3, plus(t, 3600), 90'000, "type");
  const auto pace = review_pace(conn, std::string("u1"));
  ASSERT_TRUE(pace.has_value());
  // The middle of the twelve durations lies between 8 and 9 seconds.
  EXPECT_EQ(pace->type, 8.5);  // durations 3..14 s
  // No stored review has mode flip; this pace comes from the time between consecutive reviews.
  EXPECT_EQ(pace->flip, 5.0);  // gaps of 5 s
  // The last of the twelve is at 11 * 5 = 55 seconds; the guest's at 3,600 must not count.
  EXPECT_EQ(**last_review_time(conn, std::string("u1")), plus(t, 55));
  EXPECT_EQ(**last_review_time(conn, std::nullopt), plus(t, 3600));
}

// Runs with the process's zone set to `tz` (a POSIX zone text, no zone files needed).
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    // Copied into a string because the pointer from getenv may stop being valid once setenv runs.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library reread TZ. The variable belongs to the whole process, so no other thread
    // may use the environment or local time meanwhile.
    tzset();
  }
  ~ZoneScope() {
    // An unset TZ has to be unset again, since setting it to some value would not restore the
    // system's default zone.
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Shifts the instant by the offset and divides into whole days since 1970. 18:00 UTC on 20 October
// stays on the 20th at offset 0, but at offset 12 becomes 06:00 on the 21st. Division truncates
// toward zero, so the shifted time must not lie before 1970.
base::Date local_date_in(base::Timestamp t, int offset_hours) {
  return *base::Date::from_days((t.unix_seconds() + offset_hours * 3600) / 86'400);
}

// Runs the same data under UTC and a zone twelve hours ahead, to show that days are cut at local
// midnight and not at UTC midnight.
TEST(StatsTest, DaysFollowTheMachineZone) {
  const auto now = base::Timestamp::now_system();
  // A fixed instant whose local date differs between the two zones.
  const auto evening = at(2026, 10, 20, 18);
  // POSIX zone texts count hours west of Greenwich, so "-12" means twelve hours ahead of UTC.
  // Neither zone has daylight saving, so 86,400 seconds back is always the previous local day.
  for (const auto& [tz, offset] : {std::pair{"UTC0", 0}, std::pair{"<+12>-12", 12}}) {
    SCOPED_TRACE(tz);
    // Must be in place before the queries below; it restores the old zone at the end of each pass.
    ZoneScope zone(tz);
    auto conn = open_test_db();
    insert_review(conn, "evening", "u1", 3, evening);
    // Three reviews 24 hours apart ending now: three consecutive local days in any zone.
    insert_review(conn, "today-a", "u1", 3, now, 4000);
    // One microsecond after today-a, so the correct answer comes first and the wrong one ends the
    // run. It belongs to session s1, which decides how its duration is counted.
    insert_review(conn, "today-b", "u1", 1, *now.plus_nanos(1000), 5000, "flip", "s1");
    insert_review(conn, "yesterday", "u1", 3, plus(now, -86'400));
    insert_review(conn, "two-days", "u1", 3, plus(now, -2 * 86'400));
    insert_review(conn, "guest", nullptr, 3, now);
    ASSERT_TRUE(conn.execute(
        "INSERT INTO review_sessions (id, user_id, started_at, started_local_date, utc_offset_minutes, surface, "
        "planned_cards, active_ms, updated_at) VALUES ('s1', 'u1', ?1, ?2, 0, 'desktop', 5, 60000, ?1)",
        {base::format_db_timestamp(now), base::format_date(local_date_in(now, offset))}));

    auto cal = review_calendar(conn, std::string("u1"));
    ASSERT_TRUE(cal.has_value()) << cal.error().chain();
    EXPECT_EQ(cal->today, local_date_in(base::Timestamp::now_system(), offset));
    bool found = false;
    for (const auto& d : cal->days) found |= d.date == local_date_in(evening, offset);
    EXPECT_TRUE(found) << "the evening review on its local date";
    // The calendar runs from oldest to newest, the order `day_streak` relies on when it walks from
    // the back.
    EXPECT_EQ(cal->days.back().date, cal->today);
    EXPECT_EQ(cal->days.back().count, 2);

    auto stats = review_day_stats(conn, std::string("u1"));
    ASSERT_TRUE(stats.has_value()) << stats.error().chain();
    EXPECT_EQ(stats->today.cards, 2);
    EXPECT_EQ(*stats->today.accuracy, 0.5);
    EXPECT_EQ(stats->today.best_streak, 1);
    // The session's 60,000 ms plus 4,000 from today-a. The 5,000 of today-b already lies within
    // its session and must not be added again.
    EXPECT_EQ(stats->today.active_ms, 64'000);
    EXPECT_EQ(stats->day_streak, 3);
    // A day counts once, however many reviews it holds.
    EXPECT_EQ(stats->days_learned, static_cast<int32_t>(cal->days.size()));

    auto guest = review_day_stats(conn, std::nullopt);
    ASSERT_TRUE(guest.has_value());
    EXPECT_EQ(guest->today.cards, 1);
    // The session belongs to u1, so none of its time may reach the guest.
    EXPECT_EQ(guest->today.active_ms, 0);
    EXPECT_EQ(guest->days_learned, 1);
  }
}

}  // namespace
}  // namespace pellum::srs
