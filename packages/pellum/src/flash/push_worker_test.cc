#include "pellum/flash/push_worker.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "flash/sync_fixture.h"

namespace pellum::flash::push_worker {
namespace {

using models::testing::card_id;
using namespace flash::testing;

class CardPush : public SyncTest {
 protected:
  CardPush() : SyncTest(kLogTarget) {}
  void SetUp() override {
    SyncTest::SetUp();
    sign_in_at_fake();
  }
  // A card changed locally (unsynced), deleted when `deleted`.
  db::CardRow pending(int n, base::Timestamp t, bool deleted = false) {
    auto row = user_card(card_id(n), t);
    row.synced_at.reset();
    if (deleted) row.deleted_at = plus(t, 1);
    insert(row);
    return row;
  }
};

// Tombstones and updates mixed in the table: every DELETE goes before the first PUT; a
// 404 DELETE counts as done; a refused DELETE or PUT leaves its row pending; an
// accepted PUT marks the row with the server's updated_at.
TEST_F(CardPush, DeletesBeforeUpdatesAndEachCardOnItsOwn) {
  const auto t = at(2026, 10, 1);
  api_->seed_card(server_card(card_id(2), t, t).dump());
  pending(1, t);
  pending(2, t, true);                                   // on the server: deleted there
  pending(3, t);                                         // its PUT is refused
  pending(4, t, true);                                   // never reached the server: 404
  pending(5, t, true);                                   // its DELETE is refused
  pending(6, t);                                         // the server answers with its own updated_at
  insert(card(card_id(7), 1, t, std::nullopt));          // a guest card
  insert(card(card_id(8), 1, t, std::string("other")));  // another user's
  exec("UPDATE cards SET synced_at = NULL WHERE id IN ('" + card_id(7) + "', '" + card_id(8) + "')");
  api_->add_fault({.method = "PUT", .path = "/cards/" + card_id(3), .status = 500, .body = "{}"});
  api_->add_fault({.method = "DELETE", .path = "/cards/" + card_id(5), .status = 500, .body = "{}"});
  const auto server_time = plus(t, 3600);
  api_->add_fault({.method = "PUT",
                   .path = "/cards/" + card_id(6),
                   .status = 200,
                   .body = server_card(card_id(6), server_time, server_time).dump()});

  ASSERT_TRUE(push_cards(*pool, token_).has_value());
  std::vector<std::string> order;
  for (const auto& e : api_->journal()) order.push_back(e.method + " " + e.path);
  const std::vector<std::string> deletes = {"DELETE /cards/" + card_id(2), "DELETE /cards/" + card_id(4),
                                            "DELETE /cards/" + card_id(5)};
  ASSERT_EQ(order.size(), 6u);
  std::vector<std::string> first_three(order.begin(), order.begin() + 3);
  std::sort(first_three.begin(), first_three.end());
  EXPECT_EQ(first_three, deletes);

  EXPECT_EQ(stored(card_id(1))->synced_at, t);
  EXPECT_FALSE(stored(card_id(2)));
  EXPECT_FALSE(stored(card_id(3))->synced_at);
  EXPECT_FALSE(stored(card_id(4)));
  EXPECT_TRUE(stored(card_id(5))->deleted_at);
  EXPECT_FALSE(stored(card_id(5))->synced_at);
  EXPECT_EQ(stored(card_id(6))->synced_at, server_time);
  EXPECT_EQ(stored(card_id(6))->updated_at, t);
  EXPECT_TRUE(logged("DEBUG 6 cards to push"));
  EXPECT_TRUE(logged("WARN push update: request failed with status 500"));
  EXPECT_TRUE(logged("WARN push delete: request failed with status 500"));
  EXPECT_TRUE(logged("DEBUG pushed deleted " + card_id(4)));
}

// A target language the API does not know is sent as "eng" with one warning under this
// worker's target, and the card is then synced.
TEST_F(CardPush, UnknownLanguageIsSentAsEnglish) {
  const auto t = at(2026, 10, 1);
  pending(1, t);
  exec("UPDATE cards SET target_lang = 'fra'");
  ASSERT_TRUE(push_cards(*pool, token_).has_value());
  const auto sent = requests("PUT");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body)["card"]["target_lang"], "eng");
  EXPECT_EQ(stored(card_id(1))->synced_at, t);
  EXPECT_TRUE(logged("WARN card " + card_id(1) + ": unknown language \"fra\" sent as \"eng\""));
}

// A change made while a card's PUT is in flight is not marked synced by its answer.
TEST_F(CardPush, ChangeDuringThePutStaysPending) {
  const auto t = at(2026, 10, 1);
  struct Case {
    const char* name;
    std::string change;  // SQL run while the answer is held
    bool deleted;
  };
  const std::vector<Case> cases = {
      {.name = "edited",
       .change = "UPDATE cards SET updated_at = '2026-10-01 00:00:09+00:00', synced_at = NULL",
       .deleted = false},
      {.name = "deleted",
       .change = "UPDATE cards SET deleted_at = '2026-10-01 00:00:09+00:00', synced_at = NULL",
       .deleted = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM cards");
    pending(1, t);
    api_->clear_journal();
    api_->clear_faults();
    api_->add_fault({.method = "PUT", .path = "/cards/" + card_id(1), .times = 1, .hold = true});
    std::thread push([&] { ASSERT_TRUE(push_cards(*pool, token_).has_value()); });
    for (int i = 0; i < 3000 && requests("PUT").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    exec(c.change);
    api_->release_stalls();
    push.join();
    ASSERT_EQ(requests("PUT").size(), 1u);
    EXPECT_FALSE(stored(card_id(1))->synced_at);
    EXPECT_EQ(stored(card_id(1))->deleted_at.has_value(), c.deleted);
  }
  // The next run sends what is pending: the DELETE of the card deleted meanwhile.
  api_->clear_journal();
  ASSERT_TRUE(push_cards(*pool, token_).has_value());
  EXPECT_EQ(requests("DELETE").size(), 1u);
  EXPECT_FALSE(stored(card_id(1)));
}

// A refused token is one warning per card, and the run still succeeds.
TEST_F(CardPush, RefusedTokenWarnsPerCard) {
  const auto t = at(2026, 10, 1);
  pending(1, t);
  pending(2, t, true);
  ASSERT_TRUE(push_cards(*pool, "not-a-token").has_value());
  EXPECT_TRUE(logged("WARN push delete: request failed with status 401"));
  EXPECT_TRUE(logged("WARN push update: request failed with status 401"));
  EXPECT_FALSE(stored(card_id(1))->synced_at);
  EXPECT_TRUE(stored(card_id(2)));
}

}  // namespace
}  // namespace pellum::flash::push_worker
