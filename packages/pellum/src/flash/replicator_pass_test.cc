// The card phase as a whole: the workers in order, the cursors, the progress event, a
// failing step, two devices meeting through one server, and the grading push chain.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "flash/sync_fixture.h"
#include "pellum/db/query.h"
#include "pellum/dict/schema.h"
#include "pellum/flash/replicator.h"

namespace pellum::flash::replicator {
namespace {

using models::testing::card_id;
using namespace flash::testing;

// The ids are fixed so that the tests can spell out request paths and look rows up by them.
const std::string kReview = "a0000000-0000-4000-8000-000000000001";
const std::string kSession = "b0000000-0000-4000-8000-000000000001";

// Runs one statement with nothing bound, so values have to be spliced into the text. The ASSERTs
// return from this helper only: a failure marks the test as failed, but the calling test goes on
// to its next line.
void run_sql(const db::PellumPool& pool, const std::string& sql) {
  auto c = pool.get();
  ASSERT_TRUE(c);
  auto done = (*c)->execute(sql, {});
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().chain();
}

// Returns the first value as text. A query without a result gives "<no row>", which the two-device
// test relies on. EXPECT is used because gtest's ASSERT macros need a function that returns void.
std::string query(const db::PellumPool& pool, const std::string& sql) {
  auto c = pool.get();
  EXPECT_TRUE(c);
  return db::testing::scalar(**c, sql);
}

// Leaves synced_at out, so the row starts as NULL and counts as waiting to be pushed. The 3
// planned cards are what the second device is later checked for.
void add_session(const db::PellumPool& pool, const std::string& user, const std::string& updated) {
  run_sql(pool,
          "INSERT INTO review_sessions (id, user_id, started_at, started_local_date, utc_offset_minutes, "
          "surface, planned_cards, updated_at) VALUES ('" +
              kSession + "', '" + user + "', '2026-10-01 08:00:00+00:00', '2026-10-01', 0, 'desktop', 3, '" + updated +
              "')");
}

// Adds one unsynced review of card 1 that names kSession, so a push of it refers to both other
// kinds of record.
void add_review(const db::PellumPool& pool, const std::string& user) {
  run_sql(pool, "INSERT INTO reviews (id, card_id, rating, reviewed_at, user_id, session_id) VALUES ('" + kReview +
                    "', '" + card_id(1) + "', 3, '2026-10-01 08:01:00+00:00', '" + user + "', '" + kSession + "')");
}

class CardPhase : public SyncTest {
 protected:
  CardPhase() : SyncTest(kLogTarget) {}
  // Runs one pass and notes each event by its variant index, which is enough to compare without
  // looking into the event.
  base::Result<void> replicate() {
    return replicate_flashcards(*pool, [this](sync::SyncEvent e) { events.push_back(e.index()); });
  }
  // Gives the requests in order, with neighbours that repeat folded into one: A, A, B, A becomes
  // A, B, A. A pull that needs several pages therefore counts once, while a return to an earlier
  // path still shows.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& e : api_->journal()) {
      std::string p = e.method + " " + e.path;
      if (out.empty() || out.back() != p) out.push_back(p);
    }
    return out;
  }
  // Grows over all passes of a test, since nothing clears it between them.
  std::vector<size_t> events;
};

// No account row exists here. The pass counts as a success, not an error, and leaves a single
// debug line.
TEST_F(CardPhase, WithoutAnAccountNothingIsSent) {
  ASSERT_TRUE(replicate().has_value());
  EXPECT_TRUE(api_->journal().empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(lines(), std::vector<std::string>{"DEBUG no account for card sync"});
}

TEST_F(CardPhase, WorkersRunInOrderAndOnlyTheReplicatorMovesTheCursors) {
  sign_in_at_fake();
  const auto t = at(2026, 10, 1);
  auto local = user_card(card_id(1), t);
  // Without a sync time the card is pending, which is what makes the PUT below happen.
  local.synced_at.reset();
  insert(local);
  add_review(*pool, user());
  add_session(*pool, user(), "2026-10-01 08:02:00+00:00");
  // This card exists only on the server, so the pull also has a row to bring in that this device
  // never pushed.
  api_->seed_card(server_card(card_id(2), t, plus(t, 5)).dump());

  ASSERT_TRUE(replicate().has_value());
  const std::string cards = "/cards/" + card_id(1);
  // Cards, reviews and sessions each push before they pull. The parameters come last and are only
  // fetched, since nothing local waits to be sent for them.
  EXPECT_EQ(paths(), (std::vector<std::string>{"PUT " + cards, "GET /cards/modifications", "POST /reviews",
                                               "GET /reviews/modifications", "PUT /reviews/sessions/" + kSession,
                                               "GET /reviews/sessions/modifications", "GET /reviews/parameters"}));
  // One event for the whole pass, although reviews and sessions were pulled as well.
  EXPECT_EQ(events, std::vector<size_t>{1});  // CardsPulled
  EXPECT_EQ(lines(), (std::vector<std::string>{"DEBUG cards synced", "DEBUG reviews synced",
                                               "DEBUG review sessions synced", "DEBUG fsrs parameters synced"}));
  // Each cursor is the newest server time its pull received.
  const auto a = account();
  ASSERT_TRUE(a.synced_at && a.reviews_synced_at && a.review_sessions_synced_at);
  // Finds the latest time by comparing strings, which works because the API times share one format
  // with the largest unit first. The empty start value sorts before any time.
  auto newest = [&](const std::vector<std::string>& records, const char* field) {
    std::string best;
    for (const auto& r : records) best = std::max(best, json::parse(r)[field].get<std::string>());
    return best;
  };
  EXPECT_EQ(api_time(*a.synced_at), newest(api_->cards(), "server_updated_at"));
  // Reviews are measured by updated_at, while cards and sessions have a separate
  // server_updated_at. Mixing the two fields up would move a cursor by the wrong clock.
  EXPECT_EQ(api_time(*a.reviews_synced_at), newest(api_->reviews(), "updated_at"));
  EXPECT_EQ(api_time(*a.review_sessions_synced_at), newest(api_->review_sessions(), "server_updated_at"));
  // Holds for the pushed rows and the pulled ones alike: neither kind may be left for the next
  // pass to send again.
  EXPECT_EQ(scalar("SELECT count(*) FROM cards WHERE synced_at IS NULL"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM reviews WHERE synced_at IS NULL"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM review_sessions WHERE synced_at IS NULL"), "0");

  // A pass with nothing new sends each cursor as `since` and leaves it as it was.
  api_->clear_journal();
  ASSERT_TRUE(replicate().has_value());
  // Compares the whole account row, so a change to a field other than the cursors would fail here
  // too.
  EXPECT_EQ(account(), a);
  for (const auto& e : requests("GET", "/")) {
    if (e.path.ends_with("/modifications")) {
      // The path ends before the query string, so `since` has to be looked for in the full target.
      EXPECT_NE(e.target.find("since="), std::string::npos) << e.target;
    }
  }
}

// The first failing step ends the phase with its error: what came before stays done.
TEST_F(CardPhase, FailingPullEndsThePhase) {
  sign_in_at_fake();
  // Gives the card pull a record, so that the cards cursor gets a value before the reviews fail.
  api_->seed_card(server_card(card_id(2), at(2026, 10, 1), at(2026, 10, 2)).dump());
  api_->add_fault({.method = "GET", .path = "/reviews/modifications", .status = 503, .body = "{}"});
  auto done = replicate();
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().message().starts_with("request failed with status 503")) << done.error().message();
  // The event went out when the cards were done and is not held back until the phase succeeds.
  EXPECT_EQ(events, std::vector<size_t>{1});
  // The cards cursor is already stored while the reviews cursor is still unset, so the next pass
  // continues the cards from here and starts the reviews from the beginning.
  EXPECT_TRUE(account().synced_at);
  EXPECT_FALSE(account().reviews_synced_at);
  // Sessions come after reviews in the order, so their pull is never reached.
  EXPECT_TRUE(requests("GET", "/reviews/sessions").empty());
  EXPECT_EQ(lines(), std::vector<std::string>{"DEBUG cards synced"});
}

// Two data directories, one server: what one device creates, edits and deletes reaches
// the other after a pass on each, and a card deleted on one while the other edits it
// ends the same on both and on the server.
TEST_F(CardPhase, TwoDevicesMeetThroughTheServer) {
  sign_in_at_fake();
  db::testing::TempDir other_dir;
  // The second device has a user database and a dictionary of its own in a separate directory. The
  // only thing it shares with the first is the fake server.
  auto other =
      db::init_user_database(other_dir.file("user.db"), other_dir.file("dictionary.db"), 1, dict::attach_dictionary);
  ASSERT_TRUE(other) << other.error().chain();
  // The same user id with a second token: to the server both devices belong to one account.
  ASSERT_TRUE(db::insert_account(*other, user(), "reader@example.invalid", "reader", api_->issue_token()));
  // Runs without an event handler. A failing ASSERT leaves only this lambda, so the steps after it
  // still run.
  auto pass = [&](const db::PellumPool& p) {
    auto done = replicate_flashcards(p, {});
    ASSERT_TRUE(done.has_value()) << done.error().chain();
  };
  // Sums a card up as notes and status, with "-" for missing notes, for example "edited/learning".
  // Deleted rows are filtered out, so a card marked as deleted and a card that is gone both read
  // "<no row>".
  auto card_state = [&](const db::PellumPool& p, int n) {
    return query(p, "SELECT coalesce(notes, '-') || '/' || status FROM cards WHERE id = '" + card_id(n) +
                        "' AND deleted_at IS NULL");
  };
  const auto t = at(2026, 10, 1);
  for (int n : {1, 2, 3}) {
    auto row = user_card(card_id(n), plus(t, n));
    row.synced_at.reset();
    insert(row);
  }
  add_session(*pool, user(), "2026-10-01 08:02:00+00:00");
  add_review(*pool, user());
  // The order matters: the first pass uploads the rows, and only then can the pass on the other
  // device find them.
  pass(*pool);
  pass(*other);
  for (int n : {1, 2, 3}) EXPECT_EQ(card_state(*other, n), "-/learning");
  EXPECT_EQ(query(*other, "SELECT rating || ' ' || session_id FROM reviews"), "3 " + kSession);
  EXPECT_EQ(query(*other, "SELECT planned_cards FROM review_sessions"), "3");

  // Edited and deleted on this device; the session ended.
  exec("UPDATE cards SET notes = 'edited', updated_at = '2026-10-02 00:00:00+00:00', synced_at = NULL WHERE id = '" +
       card_id(1) + "'");
  // Sets deleted_at and clears synced_at but leaves updated_at alone, so the deletion has to
  // travel without a newer edit time.
  exec("UPDATE cards SET deleted_at = '2026-10-02 00:00:00+00:00', synced_at = NULL WHERE id = '" + card_id(2) + "'");
  // Needs no WHERE, as the test has a single session.
  exec(
      "UPDATE review_sessions SET ended_at = '2026-10-02 00:00:00+00:00', ended_by = 'user', "
      "updated_at = '2026-10-02 00:00:00+00:00', synced_at = NULL");
  pass(*pool);
  pass(*other);
  EXPECT_EQ(card_state(*other, 1), "edited/learning");
  EXPECT_EQ(card_state(*other, 2), "<no row>");
  EXPECT_EQ(query(*other, "SELECT ended_by FROM review_sessions"), "user");

  // Card 3: deleted here while the other device edits it.
  exec("UPDATE cards SET deleted_at = '2026-10-03 00:00:00+00:00', synced_at = NULL WHERE id = '" + card_id(3) + "'");
  // The edit is one second newer than the deletion, and neither device has seen the other's change
  // yet.
  run_sql(*other,
          "UPDATE cards SET status = 'known', updated_at = '2026-10-03 00:00:01+00:00', synced_at = NULL "
          "WHERE id = '" +
              card_id(3) + "'");
  // One round is not enough. This device uploads before the other has sent its edit, so it can
  // learn the outcome only in its second pass, and the last pass gives the other device the same
  // chance.
  pass(*pool);
  pass(*other);
  pass(*pool);
  pass(*other);
  // Which side wins is left open. The test asks only that both devices and the server end with the
  // same answer.
  const std::string here = card_state(*pool, 3);
  EXPECT_EQ(card_state(*other, 3), here);
  // Starts with the text that query() gives for no result, so a card deleted everywhere compares
  // as equal.
  std::string server = "<no row>";
  for (const auto& c : api_->cards()) {
    const json j = json::parse(c);
    if (j.at("id") == card_id(3) && j.at("deleted_at").is_null()) {
      // An absent and a null `notes` both become "-", as coalesce does in card_state.
      const bool noted = j.contains("notes") && j.at("notes").is_string();
      server = (noted ? j.at("notes").get<std::string>() : std::string("-")) + "/" + j.at("status").get<std::string>();
    }
  }
  EXPECT_EQ(server, here);
  // Agreement alone would not do: a row still pending on either device would be pushed again in
  // the next pass.
  for (const db::PellumPool* p : {&*pool, &*other}) {
    EXPECT_EQ(query(*p, "SELECT count(*) FROM cards WHERE synced_at IS NULL"), "0");
  }
}

// The grading push chain runs sessions, then the card, then the reviews; signed out it
// sends nothing. A new card goes up as a POST.
TEST_F(CardPhase, ImmediatePushesAfterGradingAndCreate) {
  const auto t = at(2026, 10, 1);
  auto graded = user_card(card_id(1), t);
  graded.synced_at.reset();
  insert(graded);
  // No account exists yet, so the owner is a placeholder that is replaced after the sign-in below.
  add_session(*pool, "u", "2026-10-01 08:02:00+00:00");
  sync_card_changes_task(*pool, graded);
  // Signed out, the create push reports success, so creating a card works without an account.
  ASSERT_TRUE(push_created_card(*pool, graded).has_value());
  EXPECT_TRUE(api_->journal().empty());
  EXPECT_TRUE(lines().empty());

  sign_in_at_fake();
  // The rows were made before the sign-in. They are handed to the account here, so that the pushes
  // find them under the signed-in user.
  run_sql(*pool, "UPDATE review_sessions SET user_id = '" + user() + "'");
  run_sql(*pool, "UPDATE cards SET user_id = '" + user() + "'");
  add_review(*pool, user());
  sync_card_changes_task(*pool, graded);
  // The order is that of a grading, with the session ahead of the review that names it. The card
  // goes up as a PUT although the server has not seen it before.
  EXPECT_EQ(paths(), (std::vector<std::string>{"PUT /reviews/sessions/" + kSession, "PUT /cards/" + card_id(1),
                                               "POST /reviews"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM reviews WHERE synced_at IS NULL"), "0");
  EXPECT_TRUE(logged("DEBUG card update synced " + card_id(1)));

  auto fresh = user_card(card_id(2), t);
  fresh.synced_at.reset();
  insert(fresh);
  ASSERT_TRUE(push_created_card(*pool, fresh).has_value());
  EXPECT_EQ(requests("POST", "/cards").size(), 1u);
  // The sync mark is the time t of the row that was sent, not the moment of the push.
  EXPECT_EQ(stored(card_id(2))->synced_at, t);
  EXPECT_TRUE(logged("DEBUG card create synced " + card_id(2)));
}

}  // namespace
}  // namespace pellum::flash::replicator
