#include "pellum/flash/pull_worker.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash/sync_fixture.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::pull_worker {
namespace {

using models::testing::card_id;
using namespace flash::testing;

class CardPull : public SyncTest {
 protected:
  CardPull() : SyncTest(kLogTarget) {}
  void SetUp() override {
    SyncTest::SetUp();
    sign_in_at_fake();
  }
  base::Result<std::optional<base::Timestamp>> pull(std::optional<base::Timestamp> since = std::nullopt) {
    return pull_cards(*pool, token_, since);
  }
};

// Every row of the decision table in one page, with an unreadable record among them.
TEST_F(CardPull, DecidesEachRecordAgainstTheLocalRow) {
  const auto t = at(2026, 10, 1);
  const auto s = at(2026, 10, 2);  // server times s+1, s+2, ...
  struct Case {
    const char* name;
    std::function<void(db::CardRow&)> local;  // no local row when empty
    json record;
    std::function<void(const std::optional<db::CardRow>&)> check;
  };
  int n = 0;
  std::vector<Case> cases = {
      {"tombstone over a locally edited row", [&](db::CardRow& r) { r.updated_at = plus(t, 5), r.synced_at.reset(); },
       server_card(card_id(++n), t, plus(s, n), {{"deleted_at", api_time(plus(t, 1))}}),
       [](const auto& row) { EXPECT_FALSE(row); }},
      {"tombstone without a local row",
       {},
       server_card(card_id(++n), t, plus(s, n), {{"deleted_at", api_time(plus(t, 1))}}),
       [](const auto& row) { EXPECT_FALSE(row); }},
      {"server later: the row is the server's, absent values cleared",
       [&](db::CardRow& r) { r.notes = "mine", r.next_review_at = t; },
       server_card(card_id(++n), plus(t, 10), plus(s, n), {{"stability", 2.5}, {"status", "known"}}),
       [&](const auto& row) {
         ASSERT_TRUE(row);
         EXPECT_EQ(row->notes, std::nullopt);
         EXPECT_EQ(row->next_review_at, std::nullopt);
         EXPECT_EQ(row->stability, 2.5);
         EXPECT_EQ(row->status, db::CardStatus::known);
         EXPECT_EQ(row->updated_at, plus(t, 10));
         EXPECT_EQ(row->synced_at, plus(t, 10));
         EXPECT_EQ(row->user_id, user());
       }},
      {"equal updated_at: nothing written", [&](db::CardRow& r) { r.synced_at.reset(), r.notes = "mine"; },
       server_card(card_id(++n), t, plus(s, n), {{"notes", "theirs"}}),
       [](const auto& row) {
         EXPECT_FALSE(row->synced_at);
         EXPECT_EQ(row->notes, "mine");
       }},
      {"local later: kept for the push", [&](db::CardRow& r) { r.updated_at = plus(t, 20), r.synced_at.reset(); },
       server_card(card_id(++n), plus(t, 10), plus(s, n)),
       [&](const auto& row) {
         EXPECT_EQ(row->updated_at, plus(t, 20));
         EXPECT_FALSE(row->synced_at);
       }},
      {"local later but marked synced (an older edit reached the server last): sent again",
       [&](db::CardRow& r) { r.updated_at = plus(t, 20), r.synced_at = plus(t, 20), r.notes = "newer"; },
       server_card(card_id(++n), plus(t, 10), plus(s, n), {{"notes", "older"}}),
       [&](const auto& row) {
         EXPECT_EQ(row->updated_at, plus(t, 20));
         EXPECT_EQ(row->notes, "newer");
         EXPECT_FALSE(row->synced_at);
       }},
      {"no local row: created synced, never as deleted",
       {},
       server_card(card_id(++n), t, plus(s, n), {{"notes", "theirs"}}),
       [&](const auto& row) {
         ASSERT_TRUE(row);
         EXPECT_EQ(row->notes, "theirs");
         EXPECT_EQ(row->synced_at, t);
         EXPECT_EQ(row->user_id, user());
       }},
      {"server later than a pending local deletion: the deletion stays pending",
       [&](db::CardRow& r) { r.deleted_at = plus(t, 1), r.synced_at.reset(); },
       server_card(card_id(++n), plus(t, 10), plus(s, n), {{"notes", "theirs"}}),
       [&](const auto& row) {
         ASSERT_TRUE(row);
         EXPECT_EQ(row->deleted_at, plus(t, 1));
         EXPECT_FALSE(row->synced_at);
         EXPECT_EQ(row->updated_at, t);
       }},
      {"local deletion newer than the server's edit: kept",
       [&](db::CardRow& r) { r.updated_at = plus(t, 20), r.deleted_at = plus(t, 20), r.synced_at.reset(); },
       server_card(card_id(++n), plus(t, 10), plus(s, n)),
       [&](const auto& row) {
         EXPECT_EQ(row->deleted_at, plus(t, 20));
         EXPECT_FALSE(row->synced_at);
       }},
      {"a record that cannot be read is skipped",
       {},
       server_card(card_id(++n), t, plus(s, 50), {{"status", "archived"}}),
       [](const auto& row) { EXPECT_FALSE(row); }},
  };
  for (const auto& c : cases) {
    if (c.local) {
      auto row = user_card(c.record["id"], t);
      c.local(row);
      insert(row);
    }
    api_->seed_card(c.record.dump());
  }
  auto cursor = pull();
  ASSERT_TRUE(cursor.has_value()) << cursor.error().chain();
  // The newest server time of the readable records (all but the last).
  std::string newest;
  for (size_t i = 0; i + 1 < cases.size(); ++i)
    newest = std::max(newest, cases[i].record["server_updated_at"].get<std::string>());
  ASSERT_TRUE(*cursor);
  EXPECT_EQ(api_time(**cursor), newest);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(stored(c.record["id"]));
  }
  EXPECT_TRUE(logged("DEBUG " + std::to_string(cases.size()) + " cards pulled"));
  EXPECT_TRUE(logged("WARN skipped a card that cannot be read: unknown variant `archived`"));
  EXPECT_TRUE(logged("DEBUG " + card_id(2) + " deleted on server, nothing to do locally"));
  EXPECT_TRUE(logged("DEBUG " + card_id(4) + " already in sync"));
  EXPECT_TRUE(logged("DEBUG " + card_id(5) + " has newer local changes, keeping local copy to push"));
}

// Every page carries the first request's `since`, the next page is asked by the last
// page's `after`, and the cursor is the newest server time of all pages.
TEST_F(CardPull, PagesShareTheirSinceAndTheCursorCoversAllPages) {
  const auto t = at(2026, 10, 1);
  api_->set_page_size(2);
  // The fake pages in server-time order; the updated_at values are out of that order.
  for (int i = 1; i <= 5; ++i) api_->seed_card(server_card(card_id(i), plus(t, 10 - i), plus(t, 100 + i)).dump());

  auto first = pull();
  ASSERT_TRUE(first.has_value()) << first.error().chain();
  EXPECT_EQ(*first, plus(t, 105));
  auto pages = requests("GET", "/cards/modifications");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].target, "/cards/modifications?");
  EXPECT_NE(pages[1].target.find("after="), std::string::npos);
  EXPECT_EQ(pages[1].target.find("since="), std::string::npos);

  api_->clear_journal();
  const auto since = plus(t, 101);
  auto again = pull(since);
  ASSERT_TRUE(again.has_value()) << again.error().chain();
  EXPECT_EQ(*again, plus(t, 105));
  pages = requests("GET", "/cards/modifications");
  ASSERT_EQ(pages.size(), 2u);  // the four cards after `since`
  const std::string since_pair = "since=" + vantrel::api::form_urlencode(api_time(since));
  EXPECT_EQ(pages[0].target, "/cards/modifications?" + since_pair);
  EXPECT_TRUE(pages[1].target.starts_with("/cards/modifications?" + since_pair + "&after=")) << pages[1].target;

  // Nothing new: no cursor, and no read of local rows is needed.
  api_->clear_journal();
  auto none = pull(plus(t, 105));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  EXPECT_TRUE(logged("DEBUG 0 cards pulled"));
}

// A card whose local write fails holds the cursor below it, so the next pull asks for
// it again; records after it are still applied.
TEST_F(CardPull, CursorStopsBeforeAFailedWrite) {
  const auto t = at(2026, 10, 1);
  api_->seed_card(server_card(card_id(1), t, plus(t, 1)).dump());
  api_->seed_card(server_card(card_id(2), t, plus(t, 2)).dump());
  api_->seed_card(server_card(card_id(3), t, plus(t, 3)).dump());
  exec("CREATE TRIGGER refuse BEFORE INSERT ON cards WHEN NEW.id = '" + card_id(2) +
       "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto cursor = pull();
  ASSERT_TRUE(cursor.has_value()) << cursor.error().chain();
  EXPECT_EQ(*cursor, plus(t, 1));
  EXPECT_TRUE(logged("ERROR create failed: "));
  EXPECT_TRUE(stored(card_id(3)));
  EXPECT_FALSE(stored(card_id(2)));

  // Once the write works, the card arrives with the next pull from that cursor.
  exec("DROP TRIGGER refuse");
  api_->seed_card(server_card(card_id(2), plus(t, 4), plus(t, 4)).dump());
  auto next = pull(*cursor);
  ASSERT_TRUE(next.has_value()) << next.error().chain();
  EXPECT_EQ(*next, plus(t, 4));
  EXPECT_TRUE(stored(card_id(2)));
}

// The wire appliers refuse to create a card whose id is stored and to update one that
// no row has, and leave the rows as they were.
TEST_F(CardPull, AppliersRefuseAStoredIdToCreateAndAMissingOneToUpdate) {
  const auto t = at(2026, 10, 1);
  insert(user_card(card_id(1), t));
  auto read = [&](int n) {
    auto card = vantrel::records::parse_card(server_card(card_id(n), plus(t, 5), plus(t, 6)).dump());
    EXPECT_TRUE(card) << card.error().message();
    return *card;
  };
  auto created = create_card_from_wire(*pool, read(1));
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message().find("UNIQUE constraint failed"), std::string::npos) << created.error().message();
  EXPECT_EQ(stored(card_id(1))->updated_at, t);

  auto updated = update_card_from_wire(*pool, read(2));
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "Record not found");
  EXPECT_FALSE(stored(card_id(2)));
}

// A failed page ends the run with its error and no cursor; earlier pages stay applied.
TEST_F(CardPull, FailedPageEndsTheRun) {
  const auto t = at(2026, 10, 1);
  api_->set_page_size(1);
  for (int i = 1; i <= 3; ++i) api_->seed_card(server_card(card_id(i), t, plus(t, i)).dump());
  api_->add_fault({.method = "GET", .path = "/cards/modifications", .status = 503, .body = "{}", .skip = 1});
  auto cursor = pull();
  ASSERT_FALSE(cursor.has_value());
  EXPECT_TRUE(cursor.error().message().starts_with("request failed with status 503")) << cursor.error().message();
  EXPECT_TRUE(stored(card_id(1)));
  EXPECT_FALSE(stored(card_id(2)));
}

}  // namespace
}  // namespace pellum::flash::pull_worker
