#include "flash/feed_pages.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "flash/sync_fixture.h"
#include "pellum/flash/pull_worker.h"
#include "pellum/flash/review_pull_worker.h"
#include "pellum/flash/session_pull_worker.h"
#include "sqlite/setup.h"

namespace pellum::flash {
namespace {

using namespace flash::testing;
using models::testing::card_id;

std::string review_id(int n) { return fmt::format("a0000000-0000-4000-8000-{:012x}", n); }
std::string session_id(int n) { return fmt::format("b0000000-0000-4000-8000-{:012x}", n); }

json server_review(int n, base::Timestamp updated) {
  return {{"card_id", card_id(1)},
          {"id", review_id(n)},
          {"inserted_at", api_time(updated)},
          {"rating", 3},
          {"reviewed_at", api_time(updated)},
          {"updated_at", api_time(updated)}};
}

json server_session(int n, base::Timestamp server_updated) {
  return {{"accuracy", nullptr},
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
          {"updated_at", api_time(server_updated)},
          {"utc_offset_minutes", 60}};
}

using Pull = std::function<base::Result<std::optional<base::Timestamp>>(const db::PellumPool&, const std::string&,
                                                                        size_t max_pages)>;

// The three feeds a pull walks, as the guard tests see them.
struct Feed {
  const char* name;  // as in the texts
  const char* path;
  const char* target;
  const char* table;
  std::function<void(fakes::FakeApi&, int n, base::Timestamp t)> seed;
  std::function<json(int n, base::Timestamp t)> record;
  Pull pull;
};

std::vector<Feed> feeds() {
  return {
      {.name = "card",
       .path = "/cards/modifications",
       .target = pull_worker::kLogTarget,
       .table = "cards",
       .seed = [](fakes::FakeApi& api, int n,
                  base::Timestamp t) { api.seed_card(server_card(card_id(n), t, t).dump()); },
       .record = [](int n, base::Timestamp t) { return server_card(card_id(n), t, t); },
       .pull = [](const db::PellumPool& pool, const std::string& token,
                  size_t max_pages) { return pull_worker::pull_cards(pool, token, std::nullopt, max_pages); }},
      {.name = "review",
       .path = "/reviews/modifications",
       .target = review_pull_worker::kLogTarget,
       .table = "reviews",
       .seed = [](fakes::FakeApi& api, int n, base::Timestamp t) { api.seed_review(server_review(n, t).dump()); },
       .record = [](int n, base::Timestamp t) { return server_review(n, t); },
       .pull = [](const db::PellumPool& pool, const std::string& token,
                  size_t max_pages) { return review_pull_worker::pull_reviews(pool, token, std::nullopt, max_pages); }},
      {.name = "review session",
       .path = "/reviews/sessions/modifications",
       .target = session_pull_worker::kLogTarget,
       .table = "review_sessions",
       .seed = [](fakes::FakeApi& api, int n,
                  base::Timestamp t) { api.seed_review_session(server_session(n, t).dump()); },
       .record = [](int n, base::Timestamp t) { return server_session(n, t); },
       .pull =
           [](const db::PellumPool& pool, const std::string& token, size_t max_pages) {
             return session_pull_worker::pull_review_sessions(pool, token, std::nullopt, max_pages);
           }},
  };
}

class FeedGuards : public SyncTest {
 protected:
  FeedGuards() : SyncTest(pull_worker::kLogTarget) {}
  void SetUp() override {
    SyncTest::SetUp();
    sign_in_at_fake();
    // The card the reviews belong to.
    insert(user_card(card_id(1), at(2026, 9, 1)));
  }
  int64_t rows(const Feed& feed) { return std::stoll(scalar(fmt::format("SELECT count(*) FROM {}", feed.table))); }
};

// A server that answers every page with the same `after`: the run ends with an error
// instead of requesting for ever, and what it applied stays.
TEST_F(FeedGuards, ARepeatedPageCursorEndsTheRun) {
  const auto t = at(2026, 10, 2);
  for (const Feed& feed : feeds()) {
    SCOPED_TRACE(feed.name);
    const auto before = rows(feed);
    const json page = {{"entries", {feed.record(7, t)}},
                       {"metadata", {{"after", "2026 same"}, {"before", nullptr}, {"limit", 1}}}};
    // Bounded, so that a pull without the guard ends (wrongly, with success) too.
    api_->add_fault({.method = "GET", .path = feed.path, .times = 50, .status = 200, .body = page.dump()});
    api_->clear_journal();
    auto r = feed.pull(*pool, token_, kMaxPullPages);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(),
              fmt::format("the {} feed sent back the page cursor 2026 same a second time", feed.name));
    EXPECT_EQ(requests("GET", feed.path).size(), 2u);
    EXPECT_EQ(rows(feed), before + 1);
    api_->clear_faults();
  }
}

// A run that reaches its page cap before the feed ends fails, naming the feed; the
// cursor of the records it applied comes with the error, so that the replicator still
// stores it and the next run goes on from there. A cap the feed fits in: no warning,
// all pages.
TEST_F(FeedGuards, ARunThatReachesItsPageCapFailsAndKeepsTheCursorOfWhatItApplied) {
  const auto t = at(2026, 10, 2);
  api_->set_page_size(2);
  for (const Feed& feed : feeds()) {
    SCOPED_TRACE(feed.name);
    const auto before = rows(feed);
    for (int n = 11; n <= 15; ++n) feed.seed(*api_, n, plus(t, n));
    api_->clear_journal();
    auto first = feed.pull(*pool, token_, 2);
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().message(), fmt::format("the {} feed did not end within 2 pages", feed.name));
    const CutCursor* cut = first.error().find<CutCursor>();
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->cursor, plus(t, 14));
    EXPECT_EQ(requests("GET", feed.path).size(), 2u);
    EXPECT_EQ(rows(feed), before + 4);
    EXPECT_TRUE(net_->logged(feed.target, fmt::format("WARN {} pull stopped after 2 pages; the next run goes on "
                                                      "from its cursor",
                                                      feed.name)));
    net_->clear_lines();
    auto all = feed.pull(*pool, token_, 3);
    ASSERT_TRUE(all.has_value()) << all.error().chain();
    EXPECT_EQ(*all, plus(t, 15));
    EXPECT_EQ(rows(feed), before + 5);
    EXPECT_FALSE(net_->logged(feed.target, "WARN"));
  }
}

// A feed that answers empty pages under ever new cursors moves nothing: the run fails
// after 20 such pages in a row, naming the feed, and its warning says that the cursor
// did not move.
TEST_F(FeedGuards, AFeedOfEmptyPagesThatNeverEndsFailsTheRun) {
  for (const Feed& feed : feeds()) {
    SCOPED_TRACE(feed.name);
    // Bounded, so that a pull without the guard ends (wrongly, with success) too.
    api_->add_fault({.method = "GET", .path = feed.path, .times = 200, .endless_feed = true});
    api_->clear_journal();
    net_->clear_lines();
    auto r = feed.pull(*pool, token_, kMaxPullPages);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), fmt::format("the {} feed sent 20 pages in a row without a record", feed.name));
    EXPECT_EQ(requests("GET", feed.path).size(), 20u);
    const CutCursor* cut = r.error().find<CutCursor>();
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->cursor, std::nullopt);
    EXPECT_TRUE(net_->logged(feed.target, fmt::format("WARN {} pull stopped after 20 pages; its cursor did not move, "
                                                      "so the next run asks for the same pages again",
                                                      feed.name)));
    api_->clear_faults();
  }
}

// The next page is asked for while a page is written: a pull whose first page waits
// for the user database's write lock has requested its second page meanwhile, and
// goes on once the lock is free.
TEST_F(FeedGuards, TheNextPageIsRequestedWhileAPageIsWritten) {
  using namespace std::chrono_literals;
  const auto t = at(2026, 10, 2);
  api_->set_page_size(1);
  for (const Feed& feed : feeds()) {
    SCOPED_TRACE(feed.name);
    const auto before = rows(feed);
    for (int n = 21; n <= 22; ++n) feed.seed(*api_, n, plus(t, n));
    api_->clear_journal();
    auto holder = sqlite::open_keyed_connection(dir.file("user.db"));
    ASSERT_TRUE(holder) << holder.error().chain();
    ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));
    auto run = std::async(std::launch::async, [&] { return feed.pull(*pool, token_, kMaxPullPages); });
    // Well inside the busy timeout, so that a pull that waits for each write before
    // its next request still ends (with one request seen here).
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (requests("GET", feed.path).size() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    const size_t asked = requests("GET", feed.path).size();
    ASSERT_TRUE(holder->execute_batch("COMMIT"));
    auto r = run.get();
    ASSERT_TRUE(r.has_value()) << r.error().chain();
    EXPECT_GE(asked, 2u);
    EXPECT_EQ(rows(feed), before + 2);
  }
}

// A page that fails to be written ends the run with its own error, even when the next
// page, already asked for, failed too; the page before it stays written.
TEST_F(FeedGuards, AFailedWriteIsTheRunsErrorOverTheNextPagesFailedRequest) {
  const auto t = at(2026, 10, 2);
  api_->set_page_size(1);
  for (int n = 1; n <= 3; ++n) api_->seed_review(server_review(n, plus(t, n)).dump());
  exec("CREATE TRIGGER refuse_review BEFORE INSERT ON reviews WHEN NEW.id = '" + review_id(2) +
       "' BEGIN SELECT RAISE(ABORT, 'review refused'); END");
  api_->add_fault({.method = "GET", .path = "/reviews/modifications", .status = 500, .skip = 2});
  auto r = review_pull_worker::pull_reviews(*pool, token_, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().chain().find("review refused"), std::string::npos) << r.error().chain();
  EXPECT_EQ(scalar("SELECT group_concat(substr(id, 34), ',') FROM reviews"), "001");
}

// A page is written in one transaction: an insert that fails part-way through a page
// of reviews ends the run and leaves none of that page's reviews; earlier pages stay.
TEST_F(FeedGuards, APageThatFailsPartWayLeavesNoneOfItsRows) {
  const auto t = at(2026, 10, 2);
  api_->set_page_size(3);
  for (int n = 1; n <= 6; ++n) api_->seed_review(server_review(n, plus(t, n)).dump());
  exec("CREATE TRIGGER refuse_review BEFORE INSERT ON reviews WHEN NEW.id = '" + review_id(5) +
       "' BEGIN SELECT RAISE(ABORT, 'review refused'); END");
  auto r = review_pull_worker::pull_reviews(*pool, token_, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().chain().find("review refused"), std::string::npos) << r.error().chain();
  EXPECT_EQ(scalar("SELECT group_concat(substr(id, 34), ',') FROM (SELECT id FROM reviews ORDER BY id)"),
            "001,002,003");
}

// The page's transaction locks the user database alone: a writer that holds the
// attached dictionary (an install, a feed page) does not make the pull wait or fail.
TEST_F(FeedGuards, APageDoesNotWaitForTheDictionarysWriteLock) {
  const auto t = at(2026, 10, 2);
  for (int n = 2; n <= 3; ++n) api_->seed_card(server_card(card_id(n), t, plus(t, n)).dump());
  auto installer = sqlite::open_keyed_connection(dir.file("dictionary.db"));
  ASSERT_TRUE(installer) << installer.error().chain();
  ASSERT_TRUE(installer->execute_batch("BEGIN IMMEDIATE"));
  auto r = pull_worker::pull_cards(*pool, token_, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(*r, plus(t, 3));
  EXPECT_EQ(scalar("SELECT count(*) FROM cards"), "3");
  ASSERT_TRUE(installer->execute_batch("ROLLBACK"));
}

}  // namespace
}  // namespace pellum::flash
