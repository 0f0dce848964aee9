/*
 * Drives the review-session functions against a SQLite test database and checks both the values
 * they return and the rows they leave behind. Starting states are written with plain SQL by put,
 * so a test can set up ended, synced or malformed rows without going through the start logic. The
 * function under test then runs, and the result is read from its return value or back through get.
 * The times handed to the functions are fixed instants or offsets in seconds from one, so the
 * expected values do not depend on the system clock.
 */
#include "pellum/srs/session.h"

#include <gtest/gtest.h>

#include "base/time_parse.h"

#include "sqlite/connection.h"
#include "srs/test_db.h"
#include "srs/test_time.h"

namespace pellum::srs::session {
namespace {

using srs::testing::at;
using srs::testing::day;
using srs::testing::insert_review;
using srs::testing::open_test_db;
using srs::testing::plus;

// UserId is an optional string: an empty one stands for the guest, which is why the tests pass
// std::nullopt where the signed-out case is meant.
const UserId kUser = std::string("u1");

// Builds an open session with no holder, end or sync time. The local date is the UTC day of the
// start: 2026-10-20 09:00 is 1792486800 seconds, and dividing by 86400 gives day 20746. This fits
// rows whose UTC offset is zero; a test that sets another offset must set the date too. The id is
// a sink argument, moved into the row.
ReviewSessionRow row_of(std::string id, base::Timestamp started, const UserId& user = kUser) {
  ReviewSessionRow r;
  r.id = std::move(id);
  r.user_id = user;
  r.started_at = started;
  r.started_local_date = *base::Date::from_days(started.unix_seconds() / 86'400);
  r.planned_cards = 10;
  r.queue_ids = {"c1", "c2"};
  r.updated_at = started;
  return r;
}

// Inserts a row as stored (no superseding).
void put(sqlite::Connection& conn, const ReviewSessionRow& r, std::string surface_text = "desktop") {
  // An empty optional has to be bound as SQL NULL, because the code under test tells open from
  // ended and synced from unsynced by NULL.
  auto opt_t = [](const std::optional<base::Timestamp>& t) {
    return t ? sqlite::Value(base::format_db_timestamp(*t)) : sqlite::Value(nullptr);
  };
  auto opt_s = [](const std::optional<std::string>& s) { return s ? sqlite::Value(*s) : sqlite::Value(nullptr); };
  // Two columns do not follow the row: queue_ids is written as an empty list whatever r holds, and
  // surface comes from surface_text, so a test can store a text that the parser refuses. A failed
  // ASSERT returns from this helper alone; the calling test carries on.
  ASSERT_TRUE(conn.execute(
      "INSERT INTO review_sessions (id, user_id, started_at, started_local_date, utc_offset_minutes, surface, "
      "planned_cards, queue_ids, holder, holder_seen_at, active_ms, ended_at, ended_by, updated_at, synced_at, "
      "extended_minutes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '[]', ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      {r.id, opt_s(r.user_id), base::format_db_timestamp(r.started_at), base::format_date(r.started_local_date),
       int64_t{r.utc_offset_minutes}, surface_text, int64_t{r.planned_cards}, opt_s(r.holder), opt_t(r.holder_seen_at),
       r.active_ms, opt_t(r.ended_at), db::bind_value(r.ended_by), base::format_db_timestamp(r.updated_at),
       opt_t(r.synced_at), int64_t{r.extended_minutes}}));
}

// Looks among the user's open sessions first, which gives a fully decoded row. An ended session is
// not in that list and is read by the query below, which fills in just the id, the end, updated_at
// and synced_at. The other fields of an ended row keep their defaults and must not be checked
// through this helper.
ReviewSessionRow get(sqlite::Connection& conn, const std::string& id, const UserId& user = kUser) {
  auto open = open_sessions_query(conn, user);
  EXPECT_TRUE(open.has_value());
  for (const auto& r : *open) {
    if (r.id == id) return r;
  }
  // Finds the row by id alone, so the user argument has no effect once a session has ended.
  auto st = conn.prepare("SELECT ended_at, ended_by, updated_at, synced_at FROM review_sessions WHERE id = ?1");
  EXPECT_TRUE(st->bind_text(1, id));
  EXPECT_TRUE(*st->step()) << id;
  ReviewSessionRow r;
  r.id = id;
  if (!st->column_is_null(0)) r.ended_at = *base::parse_rfc3339(st->column_text(0));
  if (!st->column_is_null(1)) r.ended_by = *db::parse_review_session_ended_by(st->column_text(1));
  r.updated_at = *base::parse_rfc3339(st->column_text(2));
  if (!st->column_is_null(3)) r.synced_at = *base::parse_rfc3339(st->column_text(3));
  return r;
}

// Starting a session must end each open session of the same user and leave those of the guest and
// of other users alone. Session a is already synced and b is not, so both ways into the push are
// covered.
TEST(SessionTest, StartSupersedesTheUsersOpenSessions) {
  auto conn = open_test_db();
  const auto t = at(2026, 10, 20, 9);
  auto a = row_of("a", t);
  a.synced_at = plus(t, 5);
  put(conn, a);
  put(conn, row_of("b", plus(t, 60)));
  put(conn, row_of("guest", plus(t, 60), std::nullopt));
  put(conn, row_of("other", plus(t, 60), std::string("u2")));

  const auto now = plus(t, 600);
  // The superseded rows get the start time of the new session as their end, so a and b both end at
  // t + 600 although they began at t and t + 60.
  ASSERT_TRUE(start_review_session_tx(conn, kUser, row_of("new", now), now));
  for (const char* id : {"a", "b"}) {
    SCOPED_TRACE(id);
    const auto r = get(conn, id);
    EXPECT_EQ(r.ended_at, now);
    EXPECT_EQ(r.ended_by, ReviewSessionEndedBy::superseded);
    // A changed row: the session push sends the end, also of the one already synced.
    EXPECT_EQ(r.updated_at, now);
    EXPECT_FALSE(r.synced_at);
  }
  auto open = *open_sessions_query(conn, kUser);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].id, "new");
  // The start function stores the queue itself, unlike put, so c1 and c2 must survive the round
  // trip through the database.
  EXPECT_EQ(open[0].queue_ids, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(open_sessions_query(conn, std::nullopt)->size(), 1u);       // guest untouched
  EXPECT_EQ(open_sessions_query(conn, std::string("u2"))->size(), 1u);  // other user untouched

  // A guest's start ends only the guest's open session.
  ASSERT_TRUE(start_review_session_tx(conn, std::nullopt, row_of("guest2", now, std::nullopt), now));
  // The guest's session has ended by now, so this value comes from the lookup by id in get.
  EXPECT_EQ(get(conn, "guest", std::nullopt).ended_by, ReviewSessionEndedBy::superseded);
  EXPECT_EQ(open_sessions_query(conn, kUser)->size(), 1u);
  EXPECT_EQ(open_sessions_query(conn, std::string("u2"))->size(), 1u);

  // A start whose id exists fails and supersedes nothing.
  auto again = start_review_session_tx(conn, kUser, row_of("new", plus(now, 1)), plus(now, 1));
  // The session called new is still open, so a start that superseded before its failing insert
  // must have undone that step. The count of one shows it, and the last check shows that the
  // failed call left no transaction open on the connection.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(open_sessions_query(conn, kUser)->size(), 1u);
  EXPECT_FALSE(conn.in_transaction());
}

// Two patches in a row on one synced session show which fields a patch may change and how the sync
// mark follows. The patch time and now differ on purpose, so the test can tell which of the two
// ends up in each field.
TEST(SessionTest, PatchFields) {
  auto conn = open_test_db();
  const auto t = at(2026, 10, 20, 9);
  auto r = row_of("s", t);
  r.active_ms = 5000;
  r.holder = "desktop:x";
  r.holder_seen_at = t;
  r.synced_at = t;
  put(conn, r);
  const auto now = plus(t, 120);

  // Sends 4000 ms against a stored 5000 and no holder. Active time keeps the larger value, and
  // updated_at takes the patch's t + 100, not now, which is t + 120.
  auto u = update_review_session_query(conn, kUser, "s",
                                       {.updated_at = plus(t, 100),
                                        .holder = std::nullopt,
                                        .extended_minutes = std::nullopt,
                                        .active_ms = 4000,
                                        .ended_by = std::nullopt},
                                       now);
  ASSERT_TRUE(u.has_value()) << u.error().chain();
  // The flag describes the row before the patch. It was synced, so the answer is false, but the
  // patch clears synced_at, and therefore the second patch below reports true.
  EXPECT_FALSE(u->had_unsynced_changes);
  EXPECT_EQ(u->row.active_ms, 5000);    // never lowered
  EXPECT_EQ(u->row.holder_seen_at, t);  // no holder: untouched
  EXPECT_EQ(u->row.updated_at, plus(t, 100));
  EXPECT_FALSE(u->row.synced_at.has_value());

  u = update_review_session_query(conn, kUser, "s",
                                  {.updated_at = plus(t, 110),
                                   .holder = "desktop:y",
                                   .extended_minutes = std::nullopt,
                                   .active_ms = 9000,
                                   .ended_by = std::nullopt},
                                  now);
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->had_unsynced_changes);
  EXPECT_EQ(u->row.active_ms, 9000);
  EXPECT_EQ(u->row.holder, "desktop:y");
  // The holder is stamped with now, not with the patch's t + 110, and that stamp then counts as
  // the session's last activity.
  EXPECT_EQ(u->row.holder_seen_at, now);
  EXPECT_EQ(u->view.last_activity_at, now);

  // A session of somebody else gives the same error as an id that does not exist, so a caller
  // cannot tell the two apart.
  for (const UserId& who : {UserId(std::string("u2")), UserId()}) {
    auto missing = update_review_session_query(conn, who, "s",
                                               {.updated_at = now,
                                                .holder = std::nullopt,
                                                .extended_minutes = std::nullopt,
                                                .active_ms = 1,
                                                .ended_by = std::nullopt},
                                               now);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Record not found");
  }
  EXPECT_EQ(update_review_session_query(conn, kUser, "nope",
                                        {.updated_at = now,
                                         .holder = std::nullopt,
                                         .extended_minutes = std::nullopt,
                                         .active_ms = std::nullopt,
                                         .ended_by = std::nullopt},
                                        now)
                .error()
                .message(),
            "Record not found");
}

// A raised extension reopens a session ended by the timer or by a drained queue, as long as the
// idle time is at most six hours and the same patch does not end it. The cases run from one ended
// session, each with a single patch, and differ in one or two of these conditions.
TEST(SessionTest, ExtensionReopensOnlyWithinTheRules) {
  // Local time = UTC here (offset 0): started 09:30, last graded 09:59, ended by the
  // timer at 10:00.
  const auto started = at(2026, 10, 20, 9, 30);
  constexpr auto T = ReviewSessionEndedBy::timer;
  constexpr auto D = ReviewSessionEndedBy::drained;
  constexpr auto U = ReviewSessionEndedBy::user;
  struct Case {
    const char* name;
    ReviewSessionEndedBy ended_by;
    int32_t extension;
    // An end sent in the same patch as the extension. It wins over reopening and replaces the
    // stored reason, so a timer end becomes a user end.
    std::optional<ReviewSessionEndedBy> also_end;
    base::Timestamp now;
    bool reopened;
    // Empty when the session is open again; otherwise the reason that must remain stored.
    std::optional<ReviewSessionEndedBy> final_end;
  } cases[] = {
      {.name = "extended at 10:20",
       .ended_by = T,
       .extension = 5,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 10, 20),
       .reopened = true,
       .final_end = std::nullopt},
      {.name = "drained, extended",
       .ended_by = D,
       .extension = 5,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 10, 20),
       .reopened = true,
       .final_end = std::nullopt},
      {.name = "idle exactly six hours",
       .ended_by = T,
       .extension = 5,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 15, 59),
       .reopened = true,
       .final_end = std::nullopt},
      {.name = "idle six hours and a second",
       .ended_by = T,
       .extension = 5,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 15, 59, 1),
       .reopened = false,
       .final_end = T},
      {.name = "after six idle hours",
       .ended_by = T,
       .extension = 5,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 16, 0),
       .reopened = false,
       .final_end = T},
      {.name = "a second before local midnight",
       .ended_by = T,
       .extension = 5,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 23, 59, 59),
       .reopened = false,
       .final_end = T},
      {.name = "after local midnight",
       .ended_by = T,
       .extension = 5,
       .also_end = std::nullopt,
       .now = at(2026, 10, 21, 0, 0),
       .reopened = false,
       .final_end = T},
      {.name = "unchanged extension",
       .ended_by = T,
       .extension = 0,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 10, 20),
       .reopened = false,
       .final_end = T},
      {.name = "smaller extension",
       .ended_by = T,
       .extension = -1,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 10, 20),
       .reopened = false,
       .final_end = T},
      {.name = "ended by the user",
       .ended_by = U,
       .extension = 5,
       .also_end = std::nullopt,
       .now = at(2026, 10, 20, 10, 20),
       .reopened = false,
       .final_end = U},
      {.name = "raised and ended by the user",
       .ended_by = T,
       .extension = 5,
       .also_end = U,
       .now = at(2026, 10, 20, 10, 20),
       .reopened = false,
       .final_end = U},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = open_test_db();
    auto r = row_of("s", started);
    r.ended_at = at(2026, 10, 20, 10);
    r.ended_by = c.ended_by;
    put(conn, r);
    // Idle time counts from this last graded card at 09:59, not from the end at 10:00. At 15:59:00
    // exactly 21600 seconds have passed and the session reopens; at 15:59:01 it does not, although
    // that is still within six hours of the end.
    insert_review(conn, "r1", "u1", 3, at(2026, 10, 20, 9, 59), 1000, "flip", "s");
    auto u = update_review_session_query(conn, kUser, "s",
                                         {.updated_at = c.now,
                                          .holder = std::nullopt,
                                          .extended_minutes = c.extension,
                                          .active_ms = std::nullopt,
                                          .ended_by = c.also_end},
                                         c.now);
    ASSERT_TRUE(u.has_value()) << u.error().chain();
    // The extension is stored even when the session stays ended, the smaller value of -1 included.
    EXPECT_EQ(u->row.extended_minutes, c.extension);
    // Reopening clears the end time and the reason together, so this line and the next must agree
    // for each case.
    EXPECT_EQ(!u->row.ended_at.has_value(), c.reopened);
    EXPECT_EQ(u->row.ended_by, c.final_end);
  }
}

// The blocks build on each other: a timer session, then an open one, then its reviews are added to
// the same database, so their order matters.
TEST(SessionTest, ViewsAndOfferedSessions) {
  auto conn = open_test_db();
  const auto yesterday = at(2026, 10, 19, 9);
  const auto now = at(2026, 10, 20, 8);
  const auto today = day(2026, 10, 20);

  {
    SCOPED_TRACE("no sessions");
    // Having no session is a successful read of an empty optional, not an error.
    EXPECT_FALSE(open_session_for_date(conn, kUser, now, today)->has_value());
  }
  auto timer = row_of("timer", yesterday);
  timer.ended_at = plus(yesterday, 600);
  timer.ended_by = ReviewSessionEndedBy::timer;
  put(conn, timer);
  {
    SCOPED_TRACE("yesterday's timer session is not offered today");
    // The date argument decides what is offered. The same instant finds nothing for the 20th and
    // finds the session for the 19th.
    EXPECT_FALSE(latest_session_for_date(conn, kUser, plus(yesterday, 900), today)->has_value());
    auto same_day = latest_session_for_date(conn, kUser, plus(yesterday, 900), day(2026, 10, 19));
    ASSERT_TRUE(same_day->has_value());
    EXPECT_EQ((*same_day)->id, "timer");
  }
  auto open = row_of("open", plus(yesterday, 3600));
  // Later than the start at 3600 seconds, so the holder's stamp must become the last activity.
  // Seen from 08:00 the next day it is almost 22 hours old, and the view is marked expired.
  open.holder_seen_at = plus(yesterday, 4000);
  put(conn, open);
  {
    SCOPED_TRACE("yesterday's open session is offered, expired");
    auto v = open_session_for_date(conn, kUser, now, today);
    ASSERT_TRUE(v.has_value() && v->has_value());
    EXPECT_EQ((*v)->id, "open");
    EXPECT_TRUE((*v)->expired);
    EXPECT_EQ((*v)->answered, 0);
    // With no answers the accuracy is absent rather than zero.
    EXPECT_FALSE((*v)->accuracy.has_value());
    EXPECT_TRUE((*v)->graded_card_ids.empty());
    EXPECT_EQ((*v)->last_activity_at, plus(yesterday, 4000));
  }
  {
    SCOPED_TRACE("tally of 3 3 1 3");
    int i = 0;
    // A rating of 3 counts as correct and 1 as wrong, so the running streak goes 1, 2, 0, 1. That
    // gives a best streak of 2, a current streak of 1 and an accuracy of 3 / 4 = 0.75. The reviews
    // are one second apart, which fixes their order.
    for (int rating : {3, 3, 1, 3}) {
      insert_review(conn, "r" + std::to_string(i), "u1", rating, plus(yesterday, 3700 + i), std::nullopt, nullptr,
                    "open");
      ++i;
    }
    auto v = session_view(conn, get(conn, "open"), plus(yesterday, 3800), std::nullopt);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->answered, 4);
    EXPECT_EQ(v->correct, 3);
    EXPECT_EQ(v->streak, 1);
    EXPECT_EQ(v->best_streak, 2);
    EXPECT_EQ(*v->accuracy, 0.75);
    EXPECT_FALSE(v->expired);
  }
  {
    SCOPED_TRACE("holder update writes only a change");
    // The trigger turns an update of the table into an error, so a call that succeeds has written
    // nothing. The stored holder is NULL, hence std::nullopt is no change, while a new name must
    // reach the trigger.
    ASSERT_TRUE(conn.execute_batch(
        "CREATE TRIGGER no_update BEFORE UPDATE ON review_sessions BEGIN SELECT RAISE(ABORT, 'written'); END;"));
    auto same = session_holder_update(conn, get(conn, "open"), std::nullopt);
    EXPECT_TRUE(same.has_value());
    auto changed = session_holder_update(conn, get(conn, "open"), std::string("desktop:z"));
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().message(), "written");
  }
}

// Surface names are matched with their case, and one row with an unknown name fails the whole list
// instead of being skipped. The read's message is searched for the text, while the parser's own
// message is compared in full.
TEST(SessionTest, UnknownSurfaceFailsTheRead) {
  auto conn = open_test_db();
  put(conn, row_of("s", at(2026, 10, 20, 9)), "Desktop");
  auto open = open_sessions_query(conn, kUser);
  ASSERT_FALSE(open.has_value());
  EXPECT_NE(open.error().message().find("unknown review surface Desktop"), std::string::npos) << open.error().message();
  EXPECT_EQ(parse_review_surface("desktop"), ReviewSessionSurface::desktop);
  EXPECT_EQ(parse_review_surface("Desktop").error().message(), "unknown review surface Desktop");
}

}  // namespace
}  // namespace pellum::srs::session
