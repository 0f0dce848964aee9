/*
 * Runs the review pull against the fake server and compares the stored rows, the returned cursor
 * and the number of pages fetched. Small page sizes make a few seeded reviews span several
 * requests, so that what happens between pages can be seen.
 */
#include "pellum/flash/review_pull_worker.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "flash/sync_fixture.h"

namespace pellum::flash::review_pull_worker {
namespace {

using namespace flash::testing;

// Pads n to twelve hex digits, so 10 ends in "00000000000a".
std::string review_id(int n) { return fmt::format("a0000000-0000-4000-8000-{:012x}", n); }
const std::string kSession = "b0000000-0000-4000-8000-000000000001";

// Fields in `extra` replace the defaults of the same name, which is how a case changes the rating
// or adds a mode.
json server_review(int n, base::Timestamp updated, json extra = json::object()) {
  json r = {{"card_id", models::testing::card_id(1)},   {"id", review_id(n)},
            {"inserted_at", api_time(updated)},         {"rating", 3},
            {"reviewed_at", api_time(at(2026, 10, 1))}, {"updated_at", api_time(updated)}};
  r.update(extra);
  return r;
}

class ReviewPull : public SyncTest {
 protected:
  ReviewPull() : SyncTest(kLogTarget) {}
  void SetUp() override {
    SyncTest::SetUp();
    sign_in_at_fake();
  }
  // Joins the columns with "|" and writes "-" for NULL, because a single NULL would turn the whole
  // SQL concatenation into NULL.
  std::string row(int n) {
    return scalar(
        fmt::format("SELECT rating || '|' || coalesce(mode, '-') || '|' || coalesce(duration_ms, '-') || '|' "
                    "|| coalesce(session_id, '-') || '|' || coalesce(synced_at, '-') || '|' || "
                    "coalesce(user_id, '-') FROM reviews WHERE id = '{}'",
                    review_id(n)));
  }
};

// Reviews come in as synced rows, a known id keeps its row, an unreadable review is
// skipped, and the cursor is the newest updated_at of every page.
TEST_F(ReviewPull, InsertsWhatIsNewAndLeavesKnownReviews) {
  const auto t = at(2026, 10, 2);
  // Review 1 is already here with rating 2 and no sync time. The server offers it with rating 4.
  exec("INSERT INTO reviews (id, card_id, rating, reviewed_at, user_id) VALUES ('" + review_id(1) + "', '" +
       models::testing::card_id(1) + "', 2, '2026-10-01 00:00:00+00:00', '" + user() + "')");
  api_->set_page_size(2);
  api_->seed_review(server_review(1, plus(t, 4), {{"rating", 4}}).dump());
  api_->seed_review(server_review(2, plus(t, 1), {{"rating", 9}}).dump());
  api_->seed_review(
      server_review(3, plus(t, 2), {{"mode", "type"}, {"duration_ms", 4200}, {"session_id", kSession}}).dump());
  api_->seed_review(server_review(4, plus(t, 9), {{"mode", "swipe"}}).dump());

  auto cursor = pull_reviews(*pool, token_, std::nullopt);
  ASSERT_TRUE(cursor.has_value()) << cursor.error().chain();
  // The cursor comes from review 1 at t + 4, although its row was not written. The unreadable
  // review 4 at t + 9 does not count.
  EXPECT_EQ(*cursor, plus(t, 4));
  EXPECT_EQ(requests("GET", "/reviews/modifications").size(), 2u);
  EXPECT_EQ(row(1), "2|-|-|-|-|" + user());
  // A rating of 9 is stored as received: the pull does not clamp.
  EXPECT_EQ(row(2), "9|-|-|-|2026-10-02 00:00:01+00:00|" + user());
  EXPECT_EQ(row(3), "3|type|4200|" + kSession + "|2026-10-02 00:00:02+00:00|" + user());
  EXPECT_EQ(row(4), "<no row>");
  EXPECT_TRUE(logged("WARN skipped a review that cannot be read: unknown variant `swipe`"));
}

TEST_F(ReviewPull, FailedPageEndsTheRunWithoutACursor) {
  const auto t = at(2026, 10, 2);
  api_->set_page_size(1);
  for (int n = 1; n <= 3; ++n) api_->seed_review(server_review(n, plus(t, n)).dump());
  // The first two requests pass and the third fails.
  api_->add_fault({.method = "GET", .path = "/reviews/modifications", .status = 500, .body = "{}", .skip = 2});
  EXPECT_FALSE(pull_reviews(*pool, token_, std::nullopt).has_value());
  // The two pages before the failure were committed and stay. Without a cursor a later run fetches
  // them again, which is harmless because known ids are left alone.
  EXPECT_EQ(scalar("SELECT count(*) FROM reviews"), "2");
}

}  // namespace
}  // namespace pellum::flash::review_pull_worker
