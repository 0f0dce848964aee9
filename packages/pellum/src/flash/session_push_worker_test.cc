/*
 * Tests both halves of the session push worker against a real user database. SessionStore covers
 * the merge of a server record into the local row, including a merge that has to wait for another
 * writer. SessionPush adds the fake API and an account, and checks which rows are sent, in what
 * order and with what body. The merge tests start from local_row and record, which differ in
 * nearly every field so that a value taken from the wrong side shows up.
 */
#include "pellum/flash/session_push_worker.h"
#include "pellum/dict/schema.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/test_support.h"
#include "flash/test_support.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/row.h"
#include "pellum/db/statements.h"
#include "sqlite/connection.h"
#include "srs/test_time.h"

namespace pellum::flash::session_push_worker {
namespace {

namespace rec = vantrel::records;
using db::ReviewSessionRow;
using srs::testing::at;
using srs::testing::plus;

const std::string kId = "0b3c5d7e-9f01-4a2b-8c3d-4e5f60718293";
const std::string kQ1 = "11111111-1111-4111-8111-111111111111";
const std::string kQ2 = "22222222-2222-4222-8222-222222222222";

class SessionStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = db::open_user_database(dir_.path, 2, dict::attach_dictionary);
    ASSERT_TRUE(p.has_value()) << p.error().chain();
    pool_.emplace(std::move(*p));
  }
  const db::PellumPool& pool() { return *pool_; }
  // Inserts the row as given, synced_at included. A failed ASSERT leaves just this helper: the
  // test is marked as failed but runs on.
  void put(const ReviewSessionRow& r) {
    auto conn = pool().get().value();
    auto done = db::sql::execute(*conn, db::statements::insert_review_session(r));
    ASSERT_TRUE(done.has_value()) << done.error().chain();
  }
  // Reads the row back through a query of its own, so a test can compare what was written with
  // what the worker returned. Empty when no row has the id.
  std::optional<ReviewSessionRow> stored(const std::string& id) {
    auto conn = pool().get().value();
    auto st = db::sql::prepare(*conn, db::statements::review_session_by_id(id)).value();
    return db::load_optional(st, ReviewSessionRow::decode).value();
  }

  // Declared before pool_, so it is destroyed after it: the pool is gone before the directory that
  // holds its database.
  db::testing::TempDir dir_;
  std::optional<db::PellumPool> pool_;
};

// The local row: held, seen, ended by the user, changed locally (unsynced).
ReviewSessionRow local_row(base::Timestamp updated) {
  // synced_at stays unset, which is what makes the row count as unsynced. Tests that need a synced
  // row set it themselves.
  ReviewSessionRow r;
  r.id = kId;
  r.user_id = "u-local";
  r.started_at = at(2026, 10, 20, 9);
  r.started_local_date = *base::Date::from_ymd(2026, 10, 20);
  r.utc_offset_minutes = 120;
  r.surface = db::ReviewSessionSurface::desktop;
  r.budget_minutes = 10;
  r.planned_cards = 3;
  r.queue_ids = {kQ1};
  r.holder = "desktop:a";
  r.holder_seen_at = at(2026, 10, 20, 9, 5);
  r.active_ms = 90000;
  r.ended_at = at(2026, 10, 20, 9, 30);
  r.ended_by = db::ReviewSessionEndedBy::user;
  r.updated_at = updated;
  return r;
}

// The server's copy: other fields everywhere, not held, not ended, with server figures.
rec::ReviewSession record(base::Timestamp updated) {
  rec::ReviewSession s;
  s.id = base::Uuid::parse(kId).value();
  s.started_at = at(2026, 10, 20, 8, 59);
  s.started_local_date = *base::Date::from_ymd(2026, 10, 20);
  s.utc_offset_minutes = 60;
  s.surface = db::ReviewSessionSurface::www;
  s.extended_minutes = 5;
  s.planned_cards = 7;
  s.queue_ids = {base::Uuid::parse(kQ2).value(), base::Uuid::parse(kQ1).value()};
  // Seen at 09:09, after the local 09:05, but with 60000 ms active against the local 90000. A
  // merge of equal versions must therefore take the first from the record and the second from the
  // local row.
  s.holder_seen_at = at(2026, 10, 20, 9, 9);
  s.active_ms = 60000;
  s.updated_at = updated;
  s.server_updated_at = at(2026, 10, 20, 11);
  // The server's figures have no counterpart in review_session_from_wire, so they must not affect
  // any expected row.
  s.answered = 4;
  s.correct = 3;
  s.accuracy = 0.75;
  s.last_activity_at = at(2026, 10, 20, 9, 20);
  return s;
}

// Runs each case on an emptied table and expects the same row from the merge's return value and
// from the database.
TEST_F(SessionStore, MergeByUpdatedAt) {
  // The three times lie within one second, at .25, .0 and .5. A comparison or a storage format
  // that dropped the fraction would make them all equal and send each case down the equal branch.
  const auto t = at(2026, 10, 20, 9, 40, 0, 250'000'000);
  const auto earlier = at(2026, 10, 20, 9, 40, 0, 0);
  const auto later = at(2026, 10, 20, 9, 40, 0, 500'000'000);
  // Builds the row expected when both versions are equal: the local fields stay, holder and end
  // are cleared because the record has none, and synced_at becomes the record's server time of
  // 11:00. Active time and time seen are parameters since they depend on which side is ahead.
  auto merged = [&](int64_t active_ms, std::optional<base::Timestamp> seen) {
    auto r = local_row(t);
    r.holder.reset();
    r.holder_seen_at = seen;
    r.active_ms = active_ms;
    r.ended_at.reset();
    r.ended_by.reset();
    r.synced_at = at(2026, 10, 20, 11);
    return r;
  };
  // An empty `local` means the table has no row before the merge; `user` is the id passed to the
  // merge, empty for a guest.
  struct Case {
    const char* name;
    std::optional<ReviewSessionRow> local;
    rec::ReviewSession incoming;
    std::optional<std::string> user;
    ReviewSessionRow want;
  };
  auto guest_local = local_row(t);
  guest_local.user_id.reset();
  // Marked synced when an older copy reached the server last: the next push sends it.
  auto synced_local = local_row(t);
  // The expected row is plain local_row(t), so the mark must be gone from the returned row as well
  // as from the stored one.
  synced_local.synced_at = at(2026, 10, 20, 10);
  auto record_more_active = record(t);
  // The reverse of the default record: 120000 ms beats the local 90000, and with no time seen in
  // the record the local 09:05 must survive.
  record_more_active.active_ms = 120000;
  record_more_active.holder_seen_at.reset();
  const std::vector<Case> cases = {
      {.name = "no local row: inserted with the given user",
       .local = std::nullopt,
       .incoming = record(t),
       .user = "u-arg",
       .want = review_session_from_wire(record(t), "u-arg")},
      {.name = "no local row, guest",
       .local = std::nullopt,
       .incoming = record(t),
       .user = std::nullopt,
       .want = review_session_from_wire(record(t), {})},
      {.name = "local a fraction newer: kept unsynced",
       .local = local_row(t),
       .incoming = record(earlier),
       .user = "u-arg",
       .want = local_row(t)},
      {.name = "local newer but marked synced: kept and marked unsynced",
       .local = synced_local,
       .incoming = record(earlier),
       .user = "u-arg",
       .want = local_row(t)},
      {.name = "record a fraction newer: overwritten, local user kept",
       .local = local_row(t),
       .incoming = record(later),
       .user = "u-arg",
       .want = review_session_from_wire(record(later), "u-local")},
      {.name = "record newer, local row without user: the given user",
       .local = guest_local,
       .incoming = record(later),
       .user = "u-arg",
       .want = review_session_from_wire(record(later), "u-arg")},
      {.name = "equal: record's holder and end, later seen, larger active",
       .local = local_row(t),
       .incoming = record(t),
       .user = "u-arg",
       .want = merged(90000, at(2026, 10, 20, 9, 9))},
      {.name = "equal: record more active, record never seen",
       .local = local_row(t),
       .incoming = record_more_active,
       .user = "u-arg",
       .want = merged(120000, at(2026, 10, 20, 9, 5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block gives up this connection before put and the merge ask the pool for theirs.
      auto conn = pool().get().value();
      ASSERT_TRUE(conn->execute("DELETE FROM review_sessions", {}).has_value());
    }
    if (c.local) put(*c.local);
    auto got = absorb_review_session(pool(), c.incoming, c.user);
    ASSERT_TRUE(got.has_value()) << got.error().chain();
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(stored(kId), c.want);
  }
  // The wire form: lower-case ids in the record's order, the server's time as synced_at.
  const auto row = review_session_from_wire(record(t), {});
  // The record lists kQ2 before kQ1, so sorted ids would fail here.
  EXPECT_EQ(row.queue_ids, (db::StringList{kQ2, kQ1}));
  EXPECT_EQ(row.synced_at, at(2026, 10, 20, 11));
}

// A local patch committed while the merge waits for the write lock is read by the
// merge, not overwritten by the older server copy.
TEST_F(SessionStore, MergeDoesNotOverwriteAPatchMadeMeanwhile) {
  // Three versions are in play: the stored row at t, the server's record at t+1 and the local
  // patch at t+2. The record would win against the first and must lose against the last.
  const auto t = at(2026, 10, 20, 9, 40);
  auto synced = local_row(t);
  synced.synced_at = t;
  put(synced);

  auto other = pool().get().value();
  // Takes SQLite's write lock, so the merge, which opens its own transaction as Immediate, cannot
  // read the row until the COMMIT below.
  ASSERT_TRUE(other->execute("BEGIN IMMEDIATE", {}).has_value());
  // Written by the merge thread and read after join, so it needs no lock.
  std::optional<base::Result<ReviewSessionRow>> got;
  std::thread merge([&] { got = absorb_review_session(pool(), record(plus(t, 1)), "u-arg"); });
  // Gives the merge time to reach the lock. A thread that arrives later still finds the patched
  // row, so the checks do not depend on the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Needs no WHERE because the table holds a single row.
  ASSERT_TRUE(other
                  ->execute("UPDATE review_sessions SET updated_at = ?1, synced_at = NULL, active_ms = 95000",
                            {base::format_db_timestamp(plus(t, 2))})
                  .has_value());
  ASSERT_TRUE(other->execute("COMMIT", {}).has_value());
  merge.join();

  ASSERT_TRUE(got && got->has_value()) << got->error().chain();
  EXPECT_EQ((*got)->updated_at, plus(t, 2));
  const auto now = stored(kId);
  EXPECT_EQ(now->updated_at, plus(t, 2));
  EXPECT_EQ(now->active_ms, 95000);
  // The patch cleared synced_at and the merge must leave it so, or the next push would not send
  // the 95000 ms.
  EXPECT_FALSE(now->synced_at);
}

// Adds the fake API as the server, and an account for its default user, whose rows are the ones to
// be pushed.
class SessionPush : public SessionStore {
 protected:
  void SetUp() override {
    // The base opens the pool that insert_account needs, so it has to run first.
    SessionStore::SetUp();
    net_ = std::make_unique<testing::ApiAndLog>(kLogTarget);
    api_ = &net_->api();
    user_ = api_->default_user().id;
    ASSERT_TRUE(db::insert_account(pool(), user_, "neo@example.invalid", "neo", api_->issue_token()));
  }
  void TearDown() override { net_.reset(); }
  // An unsynced row with no holder, budget, end or queue. Its updated_at equals its start, and
  // tests fill in what they need.
  ReviewSessionRow row(std::string id, base::Timestamp started, std::optional<std::string> user) {
    ReviewSessionRow r;
    r.id = std::move(id);
    r.user_id = std::move(user);
    r.started_at = started;
    r.started_local_date = *base::Date::from_ymd(2026, 10, 20);
    r.planned_cards = 2;
    r.updated_at = started;
    return r;
  }
  std::vector<std::string> lines() { return net_->lines(); }

  std::unique_ptr<testing::ApiAndLog> net_;
  // Points into net_, which owns the fake, so it is valid only until TearDown.
  fakes::FakeApi* api_ = nullptr;
  std::string user_;
};

// Oldest start first; a refused PUT is logged and skipped; NULL columns, an empty queue
// and queue ids that are no UUIDs stay out of the body; rows of others are not sent.
TEST_F(SessionPush, PushesUnsyncedSessionsOfTheUser) {
  const std::string s8 = "08080808-0808-4808-8808-080808080808";
  const std::string s9 = "09090909-0909-4909-8909-090909090909";
  const std::string s10 = "10101010-1010-4010-8010-101010101010";
  // Inserted before the older s8, so the expected order cannot come from the order of insertion.
  put(row(s9, at(2026, 10, 20, 9), user_));
  put(row(s8, at(2026, 10, 20, 8), user_));
  auto ten = row(s10, at(2026, 10, 20, 10), user_);
  ten.holder = "desktop:h";
  ten.budget_minutes = 15;
  ten.queue_ids = {kQ2, "not-a-uuid", kQ1};
  put(ten);
  // These two rows start at 07:00, before all the others, so they would head the list if they were
  // sent. One belongs to another user and one to nobody.
  put(row("0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a", at(2026, 10, 20, 7), "someone-else"));
  put(row("0b0b0b0b-0b0b-4b0b-8b0b-0b0b0b0b0b0b", at(2026, 10, 20, 7), std::nullopt));
  // Only s9, the middle one, is refused; s10 after it shows that the loop carries on.
  api_->add_fault({.method = "PUT", .path = "/reviews/sessions/" + s9, .status = 500, .body = R"({"errors":[]})"});

  // A refused PUT does not make the push fail. The overload without a user id looks up the current
  // user first.
  ASSERT_TRUE(push_sessions(pool(), api_->issue_token()).has_value());

  std::vector<std::string> paths;
  std::vector<nlohmann::json> bodies;
  for (const auto& e : api_->journal()) {
    if (e.method != "PUT") continue;
    paths.push_back(e.path);
    bodies.push_back(nlohmann::json::parse(e.body));
  }
  ASSERT_EQ(paths, (std::vector<std::string>{"/reviews/sessions/" + s8, "/reviews/sessions/" + s9,
                                             "/reviews/sessions/" + s10}));
  // The first body is that of s8, which has none of these values. holder_seen_at is not copied
  // into the push record at all.
  for (const char* key : {"holder", "budget_minutes", "ended_at", "ended_by", "queue_ids", "holder_seen_at"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(bodies[0].contains(key));
  }
  // The text that is no UUID is dropped and the two others keep their order.
  EXPECT_EQ(bodies[2]["queue_ids"], nlohmann::json::array({kQ2, kQ1}));
  EXPECT_EQ(bodies[2]["holder"], "desktop:h");

  // The answer to a PUT is merged back into the row, which sets synced_at. The refused s9 gets no
  // answer and stays due for the next push.
  EXPECT_TRUE(stored(s8)->synced_at);
  EXPECT_FALSE(stored(s9)->synced_at);
  EXPECT_TRUE(stored(s10)->synced_at);
  const auto l = lines();
  ASSERT_FALSE(l.empty());
  // Three and not five: the rows of others are left out when the rows are loaded, not during
  // sending.
  EXPECT_EQ(l.front(), "DEBUG 3 review sessions to push");
  std::vector<std::string> warns;
  for (const auto& line : l) {
    if (line.starts_with("WARN")) warns.push_back(line);
  }
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(warns[0].starts_with("WARN push review session " + s9 + ": request failed with status 500")) << warns[0];
}

}  // namespace
}  // namespace pellum::flash::session_push_worker
