/*
 * Checks the pushes that follow a single local change, as opposed to a full pass. Some tests go
 * through the card and session code, which runs the pushes detached on a runtime, so they wait for
 * a log line or a stored mark before looking at the result. The others call the push functions
 * directly, where the outcome is there on return. In both cases the result is read from three
 * places: the local row, the records and journal of the fake API, and the captured log.
 */
#include "pellum/flash/replicator.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime.h"
#include "flash/test_support.h"
#include "models/card_test_support.h"
#include "pellum/db/row.h"
#include "pellum/models/card.h"
#include "pellum/srs/session.h"
#include "pellum/srs/session_exchange.h"
#include "srs/test_time.h"

namespace pellum::flash::replicator {
namespace {

using models::testing::card_id;
using srs::testing::at;
using srs::testing::plus;

// Waits for `done`, at most 30 s (the detached pushes report nothing back).
bool eventually(const std::function<bool()>& done) {
  // 3000 rounds of 10 ms make the 30 s. The condition is tried once more after the last sleep, so
  // a change during that sleep still counts.
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Joins the card database to a fake API and a log capture. Unlike the fixture of the pass tests it
// does not sign in by itself, as some cases need to be signed out.
class ImmediatePushes : public models::testing::CardDb {
 protected:
  void SetUp() override {
    CardDb::SetUp();
    net_ = std::make_unique<testing::ApiAndLog>(kLogTarget);
    // A borrowed pointer into net_, valid until TearDown resets it.
    api_ = &net_->api();
    // The cards made in these tests refer to dictionary entry 1.
    add_entry(1, "cat");
  }
  void TearDown() override { net_.reset(); }
  void sign_in_at_fake() {
    // Uses the id of the fake server's default user, so the local account and the token belong to
    // the same user.
    ASSERT_TRUE(db::insert_account(*pool, api_->default_user().id, "neo@example.invalid", "neo", api_->issue_token()));
  }
  // Any failure to load reads as no row, so nullopt stands for a removed card in the checks.
  std::optional<db::CardRow> stored(const std::string& id) {
    auto c = pool->get();
    EXPECT_TRUE(c);
    auto r = models::load_card(**c, id);
    if (!r) return std::nullopt;
    return *r;
  }
  std::vector<std::string> lines() { return net_->lines(); }
  bool logged(const std::string& prefix) { return net_->logged(prefix); }
  // Counts by method alone, whatever the path, so the journal has to be cleared when only one push
  // is of interest.
  size_t requests(std::string_view method) {
    size_t n = 0;
    for (const auto& e : api_->journal()) n += e.method == method;
    return n;
  }

  std::unique_ptr<testing::ApiAndLog> net_;
  fakes::FakeApi* api_ = nullptr;
};

// The edits of the card code, connected to card sync: an edit reaches the server and
// is marked synced, a delete removes the row once the server took it, and a refused
// update leaves the row unsynced with its error line.
TEST_F(ImmediatePushes, LocalEditsArePushedThroughTheCardCode) {
  sign_in_at_fake();
  const auto t = at(2026, 10, 1);
  for (int n : {1, 2, 3}) insert(card(card_id(n), 1, t, api_->default_user().id));
  // Bound to the path of card 3, so the pushes of the other two cards are not affected.
  api_->add_fault({.method = "PUT", .path = "/cards/" + card_id(3), .status = 500, .body = R"({"errors":[]})"});
  auto runtime = base::Runtime::open({.workers = 2});  // stopped first, before what its tasks use
  ASSERT_TRUE(runtime);
  // Connects the edit functions below to the card sync: each of them hands its push to the runtime
  // and returns without waiting for the server.
  models::DetachedCardPushes pushes(**runtime, *pool, card_sync_pushes());

  ASSERT_TRUE(models::set_status_for_cards(*pool, card_id(1), db::CardStatus::known, pushes));
  // The log line is the push's last step: once it is there, the row and the server are settled.
  ASSERT_TRUE(eventually([&] { return logged("DEBUG card update synced " + card_id(1)); }));
  ASSERT_TRUE(stored(card_id(1))->synced_at.has_value());
  // The mark equals the row's own updated_at, which ties it to the version that was sent.
  EXPECT_EQ(stored(card_id(1))->synced_at, stored(card_id(1))->updated_at);
  ASSERT_EQ(api_->cards().size(), 1u);
  EXPECT_NE(api_->cards()[0].find(R"("status":"known")"), std::string::npos) << api_->cards()[0];

  // Card 2 was never uploaded, as the single server card above shows. The delete still ends well
  // and the row goes away.
  ASSERT_TRUE(models::delete_local_card(*pool, card_id(2), pushes));
  ASSERT_TRUE(eventually([&] { return logged("DEBUG card delete synced " + card_id(2)); }));
  EXPECT_FALSE(stored(card_id(2)));

  ASSERT_TRUE(models::set_status_for_cards(*pool, card_id(3), db::CardStatus::later, pushes));
  ASSERT_TRUE(eventually([&] { return logged("ERROR sync update failed: "); }));
  EXPECT_TRUE(logged("ERROR sync update failed: request failed with status 500"));
  // The edit itself is kept. Only the sync mark is missing, so the row still counts as pending.
  EXPECT_FALSE(stored(card_id(3))->synced_at);
}

// The sync mark covers only what was pushed: a row edited or deleted while its push
// was in flight stays unsynced; signed out, nothing is sent or logged.
TEST_F(ImmediatePushes, UpdatePushMarksOnlyTheRowItSent) {
  const auto t = at(2026, 10, 1);
  auto pushed = card(card_id(1), 1, t);
  pushed.synced_at.reset();
  // Each case changes the stored row through `meanwhile`, while the push is always given the same
  // older copy.
  struct Case {
    const char* name;
    bool signed_in;
    std::function<void(db::CardRow&)> meanwhile;  // the stored row when the answer comes
    bool synced;
  };
  const std::vector<Case> cases = {
      {.name = "signed out", .signed_in = false, .meanwhile = [](db::CardRow&) {}, .synced = false},
      {.name = "unchanged", .signed_in = true, .meanwhile = [](db::CardRow&) {}, .synced = true},
      {.name = "edited meanwhile",
       .signed_in = true,
       .meanwhile = [&](db::CardRow& r) { r.updated_at = plus(t, 5); },
       .synced = false},
      {.name = "deleted meanwhile",
       .signed_in = true,
       .meanwhile = [&](db::CardRow& r) { r.deleted_at = plus(t, 5); },
       .synced = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner scope hands the connection back to the pool before the calls below ask for their
      // own.
      auto conn = pool->get();
      ASSERT_TRUE(conn);
      ASSERT_TRUE((*conn)->execute("DELETE FROM cards", {}).has_value());
      ASSERT_TRUE((*conn)->execute("DELETE FROM accounts", {}).has_value());
    }
    if (c.signed_in) sign_in_at_fake();
    auto now = pushed;
    // Stands in for a change during the request without any threads: the database already holds
    // the later row when the push starts with the old one. In "edited meanwhile" the push carries
    // time t and the stored row t + 5, so the mark must not be set.
    c.meanwhile(now);
    insert(now);
    api_->clear_journal();
    net_->clear_lines();
    // Succeeds in every case. Being signed out or overtaken by an edit is not an error.
    ASSERT_TRUE(push_updated_card(*pool, pushed).has_value());
    EXPECT_EQ(requests("PUT"), c.signed_in ? 1u : 0u);
    EXPECT_EQ(stored(card_id(1))->synced_at.has_value(), c.synced);
    // All signed-in cases log something, also those where the mark is withheld.
    EXPECT_EQ(lines().empty(), !c.signed_in);
  }
}

// A delete counts as done when the server accepts it or does not know the card. Any other refusal
// keeps the row.
TEST_F(ImmediatePushes, DeletePushOutcomes) {
  sign_in_at_fake();
  const auto t = at(2026, 10, 1);
  struct Case {
    const char* name;
    bool on_server;
    int fault_status;  // 0: the server's own answer
    bool removed;
    std::string line;
  };
  const std::vector<Case> cases = {
      {.name = "accepted", .on_server = true, .fault_status = 0, .removed = true, .line = "DEBUG card delete synced "},
      {.name = "unknown to the server (404)",
       .on_server = false,
       .fault_status = 0,
       .removed = true,
       .line = "DEBUG card delete synced "},
      {.name = "refused",
       .on_server = true,
       .fault_status = 503,
       .removed = false,
       .line = "ERROR sync delete failed: request failed with status 503"},
  };
  // Incremented before use, so the cases get cards 11, 12 and 13 and neither server records nor
  // faults carry over between them.
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = card_id(++n);
    auto row = card(id, 1, t);
    // The row is already marked as deleted and pending, the state a local delete leaves until the
    // server has answered.
    row.deleted_at = plus(t, 1);
    row.synced_at.reset();
    insert(row);
    if (c.on_server) {
      // Puts the card on the server by pushing a copy that is not deleted. The stored row differs
      // from that copy, so it stays pending for the delete below.
      ASSERT_TRUE(push_updated_card(*pool, card(id, 1, t)).has_value());
    }
    if (c.fault_status) {
      api_->add_fault({.method = "DELETE", .path = "/cards/" + id, .status = c.fault_status, .body = "{}"});
    }
    auto done = push_deleted_card(*pool, id);
    EXPECT_EQ(done.has_value(), c.removed);
    EXPECT_EQ(!stored(id).has_value(), c.removed);
    if (!c.removed) {
      // The row that marks the deletion is kept without a sync time, so the delete is not lost.
      EXPECT_FALSE(stored(id)->synced_at);
    }
    EXPECT_TRUE(logged(c.line)) << c.line;
  }
}

// A started session is pushed by the detached push of the session code and the answer
// absorbed, which marks the row synced.
TEST_F(ImmediatePushes, StartedSessionIsPushedAndAbsorbed) {
  sign_in_at_fake();
  const auto started = base::Timestamp::now_system();
  models::ReviewSessionStart start;
  start.id = base::Uuid::random_v4();
  start.started_at = started;
  start.started_local_date = base::local_date(started);
  start.planned_cards = 4;
  start.holder = "desktop:5b0b7f3e-1c1d-4e5f-8a9b-0c1d2e3f4a5b";
  start.updated_at = started;
  ASSERT_TRUE(srs::session::start_review_session(*pool, start, started));
  auto runtime = base::Runtime::open({.workers = 2});
  ASSERT_TRUE(runtime);
  srs::session::spawn_push_after_start(**runtime, *pool, std::make_shared<CardSyncSessions>());

  const std::string id = start.id.to_string();
  // Gives nullopt only when the session is missing. A failed prepare or decode goes through
  // value() on an error and does not pass as "not there yet".
  auto row = [&]() -> std::optional<db::ReviewSessionRow> {
    auto c = pool->get();
    auto st = db::sql::prepare(**c, db::statements::review_session_by_id(id)).value();
    return db::load_optional(st, db::ReviewSessionRow::decode).value();
  };
  // Checks for the row before reading its mark, as the condition runs again and again while the
  // push is under way.
  ASSERT_TRUE(eventually([&] { return row() && row()->synced_at.has_value(); }));
  ASSERT_EQ(api_->review_sessions().size(), 1u);
  EXPECT_NE(api_->review_sessions()[0].find(id), std::string::npos);
  // Absorbing the answer must not lose what was set locally, so the holder and the planned count
  // are compared after the mark has appeared.
  EXPECT_EQ(row()->holder, start.holder);
  EXPECT_EQ(row()->planned_cards, 4);
}

}  // namespace
}  // namespace pellum::flash::replicator
