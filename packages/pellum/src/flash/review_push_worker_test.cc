/*
 * Pushes stored reviews to the fake server and checks how they were split, what was sent and which
 * rows ended up marked. Batch sizes are read from the request bodies in the journal, so a refused
 * request counts too. Faults and damaged rows show that a failure stays limited to the rows it
 * concerns. The last test calls the adoption of session holders directly, without a push.
 */
#include "pellum/flash/review_push_worker.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "flash/sync_fixture.h"
#include "pellum/db/query.h"

namespace pellum::flash::review_push_worker {
namespace {

using namespace flash::testing;

std::string review_id(int n) { return fmt::format("a0000000-0000-4000-8000-{:012x}", n); }
const std::string kSession = "b0000000-0000-4000-8000-000000000001";

class ReviewPush : public SyncTest {
 protected:
  ReviewPush() : SyncTest(kLogTarget) {}
  void SetUp() override {
    SyncTest::SetUp();
    sign_in_at_fake();
  }
  // Inserts reviews `from` to `from + count - 1` in one transaction, so a thousand rows do not
  // cost a commit each. Without an owner they are the reviews of a guest.
  void add_reviews(int from, int count, std::optional<std::string> owner) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("BEGIN", {}).has_value());
    for (int i = from; i < from + count; ++i) {
      db::ReviewRow r;
      r.id = review_id(i);
      r.card_id = models::testing::card_id(1);
      r.rating = 3;
      // Each review is later than the one before, so ids and review times sort the same way.
      r.reviewed_at = plus(at(2026, 10, 1), i);
      r.user_id = owner;
      ASSERT_TRUE(db::sql::execute(**c, db::statements::insert_review(r, false)).has_value());
    }
    ASSERT_TRUE((*c)->execute("COMMIT", {}).has_value());
  }
  std::string unsynced() { return scalar("SELECT count(*) FROM reviews WHERE synced_at IS NULL"); }
  std::vector<size_t> batch_sizes() {
    std::vector<size_t> out;
    for (const auto& e : requests("POST", "/reviews")) out.push_back(json::parse(e.body)["reviews"].size());
    return out;
  }
};

TEST_F(ReviewPush, BatchesOfFiveHundred) {
  struct Case {
    int rows;
    std::vector<size_t> batches;
  };
  // The cases sit on the edges of a batch: no rows means no request at all, 500 fit into one, and
  // a single row more opens a second.
  for (const Case& c : std::vector<Case>{{0, {}}, {500, {500}}, {501, {500, 1}}, {1001, {500, 500, 1}}}) {
    SCOPED_TRACE(c.rows);
    exec("DELETE FROM reviews");
    // The journal is emptied for each case, as batch_sizes reads all of it.
    api_->clear_journal();
    add_reviews(0, c.rows, user());
    ASSERT_TRUE(push_reviews(*pool, token_).has_value());
    EXPECT_EQ(batch_sizes(), c.batches);
    EXPECT_EQ(unsynced(), "0");
  }
}

// A rating outside 1..4 is sent as the nearest one, with one warning under this
// worker's target; the row is then synced like any other.
TEST_F(ReviewPush, RatingsOutsideTheScaleAreSentClamped) {
  add_reviews(0, 2, user());
  // Set by SQL after the insert, one value below the scale and one above it.
  exec("UPDATE reviews SET rating = 0 WHERE id = '" + review_id(0) + "'");
  exec("UPDATE reviews SET rating = 9 WHERE id = '" + review_id(1) + "'");
  ASSERT_TRUE(push_reviews(*pool, token_).has_value());
  EXPECT_EQ(unsynced(), "0");
  const auto sent = requests("POST", "/reviews");
  ASSERT_EQ(sent.size(), 1u);
  std::vector<int> ratings;
  const json body = json::parse(sent[0].body);
  for (const auto& r : body["reviews"]) ratings.push_back(r["rating"]);
  EXPECT_EQ(ratings, (std::vector<int>{1, 4}));
  // The warning names the stored rating and the one that was sent, so the change can be traced.
  EXPECT_TRUE(logged("WARN review " + review_id(0) + ": rating 0 sent as 1"));
  EXPECT_TRUE(logged("WARN review " + review_id(1) + ": rating 9 sent as 4"));
}

// A failing middle batch leaves only its own rows unsynced; rows of a guest or of
// another user, and a row that cannot be sent as stored, are never sent.
TEST_F(ReviewPush, FailedBatchStaysUnsyncedAndForeignRowsStayHome) {
  add_reviews(0, 1001, user());
  add_reviews(2000, 2, std::nullopt);
  add_reviews(3000, 2, std::string("other"));
  // Review 1000 would have been a third batch of its own. As it cannot be turned into a record it
  // is dropped before the split, so 1000 rows remain and make exactly two batches.
  exec("UPDATE reviews SET card_id = 'not-a-uuid' WHERE id = '" + review_id(1000) + "'");
  // Lets the first POST through and fails only the second, which carries reviews 500 to 999.
  api_->add_fault({.method = "POST", .path = "/reviews", .times = 1, .status = 500, .body = "{}", .skip = 1});
  // The push reports success in spite of the refused batch.
  ASSERT_TRUE(push_reviews(*pool, token_).has_value());
  EXPECT_EQ(batch_sizes(), (std::vector<size_t>{500, 500}));
  EXPECT_EQ(unsynced(), "505");  // the failed batch, the unsendable row, the foreign four
  // The ids have equal length and lower-case hex digits, so BETWEEN on the text covers the same
  // range as the numbers.
  EXPECT_EQ(scalar("SELECT count(*) FROM reviews WHERE synced_at IS NULL AND user_id = '" + user() +
                   "' AND id BETWEEN '" + review_id(500) + "' AND '" + review_id(999) + "'"),
            "500");
  EXPECT_TRUE(logged("WARN push reviews: request failed with status 500"));
  for (const auto& e : requests("POST", "/reviews")) {
    // The id that cannot be parsed must not go out as an all-zero one in its place.
    EXPECT_EQ(e.body.find("00000000-0000-0000-0000-000000000000"), std::string::npos);
    EXPECT_EQ(e.body.find(review_id(2000)), std::string::npos);
  }
}

// The server's holder of each named session replaces the local one; a session known
// only to the server is not created.
TEST_F(ReviewPush, AdoptsTheHoldersTheServerNames) {
  exec(
      "INSERT INTO review_sessions (id, user_id, started_at, started_local_date, utc_offset_minutes, surface, "
      "planned_cards, holder, updated_at, synced_at) VALUES ('" +
      kSession + "', '" + user() +
      "', '2026-10-01 00:00:00+00:00', '2026-10-01', 0, 'desktop', 1, 'desktop:a', "
      "'2026-10-01 00:00:00+00:00', '2026-10-01 00:00:00+00:00')");
  const std::string elsewhere = "b0000000-0000-4000-8000-000000000002";
  // Each reference is a holder followed by a session id. The second one names a session that does
  // not exist here.
  ASSERT_TRUE(adopt_session_holders(*pool, {{std::string("www:b"), *base::Uuid::parse(kSession)},
                                            {std::nullopt, *base::Uuid::parse(elsewhere)}})
                  .has_value());
  EXPECT_EQ(scalar("SELECT holder FROM review_sessions WHERE id = '" + kSession + "'"), "www:b");
  // Taking over a holder does not touch the sync time, so the session does not become pending
  // because of it.
  EXPECT_EQ(scalar("SELECT synced_at FROM review_sessions WHERE id = '" + kSession + "'"), "2026-10-01 00:00:00+00:00");
  EXPECT_EQ(scalar("SELECT count(*) FROM review_sessions"), "1");
  // No holder in the answer means that nobody holds the session, so the stored value becomes NULL
  // and does not stay as it was.
  ASSERT_TRUE(adopt_session_holders(*pool, {{std::nullopt, *base::Uuid::parse(kSession)}}).has_value());
  EXPECT_EQ(scalar("SELECT holder FROM review_sessions WHERE id = '" + kSession + "'"), "NULL");
}

}  // namespace
}  // namespace pellum::flash::review_push_worker
