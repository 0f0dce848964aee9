/*
 * Runs the session pull against the fake API and a real card database, then checks the returned
 * cursor, the requests, the stored rows and the log. One test makes two pulls in a row: the first
 * meets an unreadable session, the second a merge that fails. The second relies on what the first
 * left in the database and on the server.
 */
#include "pellum/flash/session_pull_worker.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "flash/sync_fixture.h"

namespace pellum::flash::session_pull_worker {
namespace {

using namespace flash::testing;

// Writes n as twelve hex digits at the end of a fixed id, so 10 ends in 00000000000a.
std::string session_id(int n) { return fmt::format("b0000000-0000-4000-8000-{:012x}", n); }

// `server_updated` also fills last_activity_at, while updated_at stays at 09:00 on 1 October. Keys
// in `extra` replace the defaults.
json server_session(int n, base::Timestamp server_updated, json extra = json::object()) {
  json s = {{"accuracy", nullptr},
            {"active_ms", 1000},
            {"answered", 0},
            {"best_streak", 0},
            {"correct", 0},
            {"expired", false},
            {"extended_minutes", 0},
            {"graded_card_ids", json::array()},
            {"id", session_id(n)},
            {"last_activity_at", api_time(server_updated)},
            {"planned_cards", 4},
            {"queue_ids", json::array()},
            {"server_updated_at", api_time(server_updated)},
            {"started_at", api_time(at(2026, 10, 1, 8))},
            {"started_local_date", "2026-10-01"},
            {"streak", 0},
            {"surface", "www"},
            {"updated_at", api_time(at(2026, 10, 1, 9))},
            {"utc_offset_minutes", 60}};
  s.update(extra);
  return s;
}

class SessionPull : public SyncTest {
 protected:
  SessionPull() : SyncTest(kLogTarget) {}
  void SetUp() override {
    // The base must run first: it creates the fake API and the pool that the sign-in uses.
    SyncTest::SetUp();
    sign_in_at_fake();
  }
};

// Every page carries the same `since`; new sessions are stored synced for the user; an
// unreadable session is skipped; a session whose merge fails holds the cursor below it.
TEST_F(SessionPull, MergesEachSessionAndHoldsTheCursorAtAFailedMerge) {
  const auto t = at(2026, 10, 2);
  // One session a page turns the three seeded sessions into the three requests counted below.
  api_->set_page_size(1);
  api_->seed_review_session(server_session(1, plus(t, 1)).dump());
  api_->seed_review_session(server_session(2, plus(t, 2), {{"surface", "mobile"}}).dump());
  api_->seed_review_session(server_session(3, plus(t, 3)).dump());
  auto cursor = pull_review_sessions(*pool, token_, at(2026, 10, 1));
  ASSERT_TRUE(cursor.has_value()) << cursor.error().chain();
  // Session 2 was skipped as unreadable, yet the cursor passes its t+2 and reaches t+3.
  EXPECT_EQ(*cursor, plus(t, 3));
  const auto pages = requests("GET", "/reviews/sessions/modifications");
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& p : pages) EXPECT_NE(p.target.find("since=2026-10-01T00%3A00%3A00Z"), std::string::npos) << p.target;
  // synced_at is the record's server time, t+1, and not the time of the merge.
  EXPECT_EQ(scalar("SELECT user_id || ' ' || synced_at || ' ' || surface FROM review_sessions WHERE id = '" +
                   session_id(1) + "'"),
            user() + " 2026-10-02 00:00:01+00:00 www");
  EXPECT_TRUE(logged("WARN skipped a review session that cannot be read: unknown variant `mobile`"));

  // A local row that cannot be read makes session 4's merge fail.
  exec(
      "INSERT INTO review_sessions (id, started_at, started_local_date, utc_offset_minutes, surface, "
      "planned_cards, updated_at) VALUES ('" +
      session_id(4) +
      "', '2026-10-01 08:00:00+00:00', '2026-10-01', 0, "
      "'tablet', 1, '2026-10-01 08:00:00+00:00')");
  api_->seed_review_session(server_session(4, plus(t, 4)).dump());
  api_->seed_review_session(server_session(5, plus(t, 5)).dump());
  cursor = pull_review_sessions(*pool, token_, plus(t, 3));
  ASSERT_TRUE(cursor.has_value()) << cursor.error().chain();
  // Session 4 fails at t+4, the lowest time of this run, so the success of session 5 at t+5 gives
  // no cursor.
  EXPECT_FALSE(*cursor);
  EXPECT_TRUE(logged("ERROR review session pull failed: "));
  // The failure holds back the cursor but not the data: session 5 is stored all the same.
  EXPECT_EQ(scalar("SELECT count(*) FROM review_sessions WHERE id = '" + session_id(5) + "'"), "1");
}

}  // namespace
}  // namespace pellum::flash::session_pull_worker
