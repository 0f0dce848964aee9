/*
 * Exercises the database operations on a real migrated database, and the lease rules with real
 * child processes as well as a fake platform. The fixture shares one pool across its tests and
 * empties the tables before each. A test may hold one connection for raw SQL while the function
 * under test checks out another from the same pool. Apart from one lease test that uses the system
 * clock, times are fixed on a single day, so stored timestamps can be compared as text.
 */
#include "pellum/db/operations.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "db/test_support.h"
#include "pellum/db/row.h"
#include "pellum/db/statements.h"
#include "pellum/dict/schema.h"
#include "pellum/platform/fake.h"

// POSIX leaves it to the program to declare this; `spawn` passes it on so that children get the
// same environment.
extern char** environ;

namespace pellum::db {
namespace {

using namespace std::chrono_literals;
using testing::scalar;

// A moment on the one day the tests use; `at(9, 5)` is stored as "2026-10-16 09:05:00+00:00". The
// arguments must form a valid time, because the result is dereferenced unchecked.
Timestamp at(int h, int m, int s = 0) {
  return *Timestamp::from_civil(
      {.year = 2026, .month = 10, .day = 16, .hour = h, .minute = m, .second = s, .nanos = 0});
}

// One migrated database for the whole suite (opening costs key derivations); each
// test clears the tables it uses.
class Ops : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    auto p = open_user_database(dir_->path, 2, dict::attach_dictionary);
    ASSERT_TRUE(p) << p.error().chain();
    pool_ = new PellumPool(*p);
  }
  // The pool goes first, while the directory holding its database still exists.
  static void TearDownTestSuite() {
    delete pool_;
    delete dir_;
  }
  // The lease row is reset and not deleted: `acquire_sync_lease` treats a missing row as an error,
  // so the row has to survive each test.
  void SetUp() override {
    auto c = pool_->get();
    ASSERT_TRUE((*c)->execute_batch(
        "DELETE FROM accounts; DELETE FROM cards; DELETE FROM reviews; DELETE FROM review_sessions; "
        "DELETE FROM settings; UPDATE sync_lease SET holder = NULL, expires_at = NULL;"));
  }
  // Moves the connection out of the temporary result. In `*conn()` it lives until the end of the
  // full expression; a test that needs it longer keeps it in a variable.
  sqlite::PooledConnection conn() { return std::move(*pool_->get()); }
  static PellumPool& pool() { return *pool_; }

  static testing::TempDir* dir_;
  static PellumPool* pool_;
};
testing::TempDir* Ops::dir_ = nullptr;
PellumPool* Ops::pool_ = nullptr;

// Follows settings through a write, an overwrite and a delete, then covers the two callers built
// on them: the install id and the client version.
TEST_F(Ops, SettingsAndTheInstallId) {
  EXPECT_EQ(*get_setting(pool(), "nope"), std::nullopt);
  ASSERT_TRUE(put_setting(pool(), "k", "one"));
  ASSERT_TRUE(put_setting(pool(), "k", "two"));
  EXPECT_EQ(*get_setting(pool(), "k"), "two");
  // The second write replaced the first and did not add a row.
  EXPECT_EQ(scalar(*conn(), "SELECT count(*) FROM settings WHERE key = 'k'"), "1");
  EXPECT_TRUE(delete_setting(pool(), "k"));
  // The key is already gone, and deleting it again still succeeds.
  EXPECT_TRUE(delete_setting(pool(), "k"));
  EXPECT_EQ(*get_setting(pool(), "k"), std::nullopt);

  auto id = get_or_create_install_id(pool());
  ASSERT_TRUE(id);
  // 32 hex digits and 4 dashes make 36. Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8,
  // 13, 18 and 23.
  EXPECT_EQ(id->size(), 36u);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ((*id)[i], '-');
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef-"), std::string::npos);
  // A second call returns the stored id and makes no new one.
  EXPECT_EQ(*get_or_create_install_id(pool()), *id);
  // Racing creators agree on the first stored id.
  ASSERT_TRUE(delete_setting(pool(), kInstallIdKey));
  std::vector<std::string> seen(4);
  std::vector<std::thread> ts;
  // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed. `i`
  // is captured by value because the loop goes on changing it.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { seen[i] = get_or_create_install_id(pool()).value_or("err"); });
  for (auto& t : ts) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  // Agreement alone would also hold if all four calls had failed with "err"; comparing with the
  // stored value rules that out.
  EXPECT_EQ(*get_setting(pool(), kInstallIdKey), seen[0]);

  std::vector<std::pair<std::string, std::string>> events;
  auto rec = [&](const std::string& from, const std::string& to) { events.emplace_back(from, to); };
  // The first call finds nothing stored and the second finds the same version, so neither may
  // report a change.
  ASSERT_TRUE(record_client_version(pool(), "0.2.8", rec));
  ASSERT_TRUE(record_client_version(pool(), "0.2.8", rec));
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(record_client_version(pool(), "0.2.9", rec));
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"0.2.8", "0.2.9"}}));
  EXPECT_EQ(*get_setting(pool(), kClientVersionKey), "0.2.9");
  EXPECT_EQ(fsrs_parameters_key("u1"), "fsrs_parameters:u1");
}

// Takes the account row from absent through insert, cursor moves and profile change to unreadable,
// each step building on the row left by the one before.
TEST_F(Ops, AccountStore) {
  EXPECT_EQ(*load_account(pool()), std::nullopt);
  EXPECT_EQ(*current_user_id(pool()), std::nullopt);
  auto a = insert_account(pool(), "u1", "a@example.invalid", "ann", "tok");
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->username, "ann");
  // A new account has no cursors, which `is_sync_due` reads as due for any feed that has a head.
  EXPECT_FALSE(a->synced_at || a->reviews_synced_at || a->review_sessions_synced_at);
  EXPECT_EQ(**load_account(pool()), *a);
  auto dup = insert_account(pool(), "u1", "b@example.invalid", "bob", "t2");
  ASSERT_FALSE(dup);
  // The second insert differs in everything but the user id, so that column is what refuses it.
  EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: accounts.user_id");

  // Each setter moves its own cursor and leaves the other two alone.
  auto r = set_reviews_synced_at(pool(), *a, at(9, 30));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->reviews_synced_at, at(9, 30));
  EXPECT_FALSE(r->synced_at || r->review_sessions_synced_at);
  // `*a` is out of date by now, which does no harm because the setters take only the user id from
  // it.
  EXPECT_EQ(set_cards_synced_at(pool(), *a, at(8, 0))->synced_at, at(8, 0));
  EXPECT_EQ(set_review_sessions_synced_at(pool(), *a, at(7, 0))->review_sessions_synced_at, at(7, 0));

  // "u2" is not stored: the update matches nothing and the read back reports it. The next check
  // shows that the account of "u1" was not touched in its place.
  auto other = update_account_profile(pool(), "u2", "c@example.invalid", "cy");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Record not found");
  EXPECT_EQ((*load_account(pool()))->email, "a@example.invalid");
  EXPECT_EQ(update_account_profile(pool(), "u1", "d@example.invalid", "di")->username, "di");

  // A row that cannot be read is an error, not "signed out".
  ASSERT_TRUE(conn()->execute_batch("UPDATE accounts SET synced_at = 'garbage'"));
  auto broken = load_account(pool());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "Error deserializing field 'synced_at': Invalid datetime garbage");
  // This tests the result and not the optional inside it: the call must fail, where an empty
  // optional would mean that nobody is signed in.
  EXPECT_FALSE(current_user_id(pool()));
}

// Leaves `synced_at` unset, so a new card starts out unsynced. A nullopt `user` makes it a guest's
// card.
CardRow card(const std::string& id, std::optional<std::string> user) {
  CardRow c;
  c.id = id;
  c.user_id = std::move(user);
  c.entry_id = "e";
  c.target_lang = "eng";
  c.inserted_at = at(9, 0);
  c.updated_at = at(9, 0);
  return c;
}

// Without `synced` the review is unsynced; nullopt for `user` makes it a guest's.
ReviewRow review(const std::string& id, std::optional<std::string> user, std::optional<Timestamp> synced = {}) {
  return ReviewRow{.id = id,
                   .card_id = "c",
                   .rating = 3,
                   .reviewed_at = at(9, 0),
                   .synced_at = synced,
                   .duration_ms = std::nullopt,
                   .mode = std::nullopt,
                   .user_id = std::move(user),
                   .session_id = std::nullopt};
}

// One scenario whose steps depend on their order: guest rows only, then cursors against feed
// heads, then the user's own rows, then marking after a push, and last the account removed.
TEST_F(Ops, SyncBookkeeping) {
  auto c = conn();
  // The insert returns the stored row, so loading it also checks that it decodes.
  auto insert_card = [&](const CardRow& row) {
    auto st = sql::prepare(*c, statements::insert_card(row));
    ASSERT_TRUE(st);
    ASSERT_TRUE(load_one(*st, CardRow::decode));
  };
  insert_card(card("g1", std::nullopt));
  ASSERT_TRUE(sql::execute(*c, statements::insert_review(review("rg", std::nullopt), false)));
  auto account = *insert_account(pool(), "u1", "a@example.invalid", "ann", "tok");

  // Only guest rows are unsynced: nothing due for the user.
  EXPECT_FALSE(*has_unsynced_changes(pool(), "u1"));
  EXPECT_FALSE(*is_sync_due(pool(), account, {}));
  FeedHeadTimes heads{.cards = at(9, 0), .review_sessions = at(9, 0), .reviews = at(9, 0)};
  EXPECT_TRUE(*is_sync_due(pool(), account, heads));  // cursors unset
  // The returned account replaces the old one each time, because `is_sync_due` looks at the
  // cursors in the row passed to it and does not read them again.
  account = *set_cards_synced_at(pool(), account, at(9, 0));
  account = *set_reviews_synced_at(pool(), account, at(9, 0));
  account = *set_review_sessions_synced_at(pool(), account, at(9, 0));
  EXPECT_FALSE(*is_sync_due(pool(), account, heads));  // equal is not due
  // One head past its cursor is enough: reviews are at 9:01 against 9:00, while the other two are
  // still equal.
  heads.reviews = at(9, 1);
  EXPECT_TRUE(*is_sync_due(pool(), account, heads));

  insert_card(card("u-live", "u1"));
  insert_card(card("u-other", "u2"));
  ASSERT_TRUE(sql::execute(*c, statements::insert_review(review("r1", "u1"), false)));
  // Already synced at 9:05, so it must not show up among the unsynced reviews below.
  ASSERT_TRUE(sql::execute(*c, statements::insert_review(review("r2", "u1", at(9, 5)), false)));
  // A pulled review whose id exists is skipped and the stored row stays.
  ASSERT_TRUE(sql::execute(*c, statements::insert_review(review("r2", "u1", at(11, 0)), true)));
  EXPECT_EQ(scalar(*c, "SELECT synced_at FROM reviews WHERE id = 'r2'"), "2026-10-16 09:05:00+00:00");
  EXPECT_TRUE(*has_unsynced_changes(pool(), "u1"));

  auto cards = load_unsynced_cards(pool());
  ASSERT_TRUE(cards);
  // Three cards are stored, but "g1" has no owner and "u-other" belongs to "u2".
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ((*cards)[0].id, "u-live");
  auto reviews = load_unsynced_reviews(pool());
  // "rg" is the guest's and "r2" is already synced, which leaves "r1".
  ASSERT_EQ(reviews->size(), 1u);
  EXPECT_EQ((*reviews)[0].id, "r1");

  // An id without a card is left out of the map and does not fail the call.
  auto by_id = load_cards_by_ids(pool(), {"u-live", "missing"});
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->size(), 1u);
  EXPECT_TRUE(by_id->contains("u-live"));
  EXPECT_TRUE(load_cards_by_ids(pool(), {})->empty());

  // Marked synced only while unchanged; a delete made during the push stays pending.
  CardRow pushed = (*cards)[0];
  // Sets `deleted_at` alone and keeps `updated_at` at 9:00, so the mark has to compare the
  // deletion as well to notice this change.
  ASSERT_TRUE(c->execute_batch("UPDATE cards SET deleted_at = '2026-10-16 09:10:00+00:00' WHERE id = 'u-live'"));
  ASSERT_TRUE(mark_card_synced(pool(), pushed, at(9, 20)));
  EXPECT_EQ(scalar(*c, "SELECT synced_at FROM cards WHERE id = 'u-live'"), "NULL");
  auto tombstone = (*load_unsynced_cards(pool()))[0];
  // Now the deletion matches the pushed copy but `updated_at` has moved from 9:00 to 9:11, so the
  // mark must be refused again.
  ASSERT_TRUE(c->execute_batch("UPDATE cards SET updated_at = '2026-10-16 09:11:00+00:00' WHERE id = 'u-live'"));
  ASSERT_TRUE(mark_card_synced(pool(), tombstone, at(9, 20)));
  EXPECT_EQ(scalar(*c, "SELECT synced_at FROM cards WHERE id = 'u-live'"), "NULL");
  // Read afresh, the copy equals the stored row and the mark goes through. It also shows that a
  // deleted card is still handed out for pushing until it is marked.
  tombstone = (*load_unsynced_cards(pool()))[0];
  ASSERT_TRUE(mark_card_synced(pool(), tombstone, at(9, 20)));
  EXPECT_EQ(scalar(*c, "SELECT synced_at FROM cards WHERE id = 'u-live'"), "2026-10-16 09:20:00+00:00");

  // An empty push is a success.
  ASSERT_TRUE(mark_reviews_synced(pool(), {}, at(9, 30)));
  ASSERT_TRUE(mark_reviews_synced(pool(), *reviews, at(9, 30)));
  EXPECT_EQ(scalar(*c, "SELECT synced_at FROM reviews WHERE id = 'r1'"), "2026-10-16 09:30:00+00:00");
  // The guest's review was not in the pushed list and stays unmarked.
  EXPECT_EQ(scalar(*c, "SELECT synced_at FROM reviews WHERE id = 'rg'"), "NULL");

  // Without an account the guest's reviews are the unsynced ones.
  ASSERT_TRUE(c->execute_batch("DELETE FROM accounts"));
  EXPECT_EQ((*load_unsynced_reviews(pool()))[0].id, "rg");
  // The guest card "g1" is still stored and unsynced, yet cards are not handed out without an
  // account as reviews are.
  EXPECT_TRUE(load_unsynced_cards(pool())->empty());
}

// Uses a list that cannot fit in one statement, once for a read and once for a marking update, and
// checks rows at both ends of the list and at a seam between runs.
TEST_F(Ops, IdListsLongerThanTheVariableLimitAreSplit) {
  constexpr int kIds = 33'000;  // SQLite binds at most 32766 values per statement
  auto c = conn();
  // 0 and 32,999 are the ends of the list; 9,999 and 10,000 are neighbours that fall into
  // different runs. An off-by-one in the splitting would lose one of them.
  const std::vector<int> stored = {0, 9'999, 10'000, kIds - 1};  // either side of a run boundary
  for (int i : stored) {
    auto st = sql::prepare(*c, statements::insert_card(card(fmt::format("c{}", i), "u1")));
    ASSERT_TRUE(st);
    ASSERT_TRUE(load_one(*st, CardRow::decode));
    ASSERT_TRUE(sql::execute(*c, statements::insert_review(review(fmt::format("r{}", i), "u1"), false)));
  }
  // Stored but absent from the pushed list, to show that the update touches only the ids it is
  // given.
  ASSERT_TRUE(sql::execute(*c, statements::insert_review(review("not-pushed", "u1"), false)));
  std::vector<std::string> card_ids;
  std::vector<ReviewRow> pushed;
  // Asks for 33,000 ids of which four are stored; the others match no row and must not cause an
  // error.
  for (int i = 0; i < kIds; ++i) {
    card_ids.push_back(fmt::format("c{}", i));
    pushed.push_back(review(fmt::format("r{}", i), "u1"));
  }

  auto by_id = load_cards_by_ids(pool(), card_ids);
  ASSERT_TRUE(by_id) << by_id.error().chain();
  EXPECT_EQ(by_id->size(), stored.size());
  for (int i : stored) EXPECT_TRUE(by_id->contains(fmt::format("c{}", i))) << i;

  auto marked = mark_reviews_synced(pool(), pushed, at(9, 30));
  ASSERT_TRUE(marked) << marked.error().chain();
  // All four stored reviews are marked, so every run that held one took effect.
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM reviews WHERE synced_at = '2026-10-16 09:30:00+00:00'"),
            std::to_string(stored.size()));
  EXPECT_EQ(scalar(*c, "SELECT synced_at FROM reviews WHERE id = 'not-pushed'"), "NULL");
}

// Works on three cards: "c1" and "c3" belong to the guest and "c2" to "u2". Covers updates from
// the server and from local edits, soft deletion, and last the handover of guest rows to an
// account.
TEST_F(Ops, CardUpdatesReReadTheCardAndGuestUpdatesTakeOnlyOwnerlessRows) {
  auto c = conn();
  CardRow local = card("c1", std::nullopt);
  // These fields are filled so that the pulled card, which lacks them, can be seen to clear them.
  local.notes = "mine";
  local.original_sentence = "a sentence";
  local.next_review_at = at(10, 0);
  for (const CardRow& row : {local, card("c2", "u2"), card("c3", std::nullopt)}) {
    // The insert's returned row is not needed here, so it is only executed.
    ASSERT_TRUE(sql::execute(*c, statements::insert_card(row)));
  }

  // A pulled card gives the row its values: an absent one clears the column, an absent
  // owner leaves it.
  statements::card_changeset pulled{"c1",         std::nullopt,      "e",          "eng",        std::nullopt,
                                    at(9, 0),     at(11, 0),         std::nullopt, at(11, 0),    std::nullopt,
                                    std::nullopt, std::nullopt,      std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, CardStatus::known, {"x"}};
  auto merged = update_returning_card(*c, statements::update_card_from_wire(pulled), "c1");
  ASSERT_TRUE(merged) << merged.error().message();
  EXPECT_EQ(merged->notes, std::nullopt);
  EXPECT_EQ(merged->original_sentence, std::nullopt);
  EXPECT_EQ(merged->next_review_at, std::nullopt);
  EXPECT_EQ(merged->user_id, std::nullopt);
  EXPECT_EQ(merged->status, CardStatus::known);
  EXPECT_EQ(merged->synced_at, at(11, 0));
  // The counterpart of the cleared note: a value that is present replaces the stored one.
  pulled.notes = "theirs";
  EXPECT_EQ(update_returning_card(*c, statements::update_card_from_wire(pulled), "c1")->notes, "theirs");

  // A local edit unmarks the card; the CHECK on notes refuses a long text unchanged.
  auto edited = update_returning_card(
      *c,
      statements::update_card({.id = "c1", .notes = std::nullopt, .synced_at = std::nullopt, .updated_at = at(12, 0)}),
      "c1");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->notes, std::nullopt);
  EXPECT_EQ(edited->synced_at, std::nullopt);
  EXPECT_EQ(edited->updated_at, at(12, 0));
  auto too_long = update_returning_card(
      *c,
      statements::update_card(
          {.id = "c1", .notes = std::string(501, 'n'), .synced_at = std::nullopt, .updated_at = at(12, 5)}),
      "c1");
  EXPECT_FALSE(too_long);
  // Still 12:00 and not 12:05, so the refused update left the other column alone too.
  EXPECT_EQ(scalar(*c, "SELECT updated_at FROM cards WHERE id = 'c1'"), "2026-10-16 12:00:00+00:00");
  auto missing = update_returning_card(
      *c, statements::tombstone_card({.id = "nope", .synced_at = std::nullopt, .deleted_at = at(12, 0)}), "nope");
  // The update itself does not fail on an unknown id; the read after it does.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Record not found");

  // The entry's live cards: the owner's only, a soft-deleted one not again.
  auto guest_cards = load_cards_filtered(*c, statements::live_cards_of_entry(std::nullopt, "e"));
  ASSERT_TRUE(guest_cards);
  // "c1" and "c3"; "c2" has the same entry but another owner.
  ASSERT_EQ(guest_cards->size(), 2u);
  ASSERT_TRUE(update_returning_card(
      *c, statements::tombstone_card({.id = "c3", .synced_at = std::nullopt, .deleted_at = at(12, 0)}), "c3"));
  guest_cards = load_cards_filtered(*c, statements::live_cards_of_entry(std::nullopt, "e"));
  ASSERT_EQ(guest_cards->size(), 1u);
  EXPECT_EQ((*guest_cards)[0].id, "c1");
  EXPECT_EQ(load_cards_filtered(*c, statements::live_cards_of_entry("u2", "e"))->size(), 1u);

  ReviewSessionRow guest_session;
  guest_session.id = "s1";
  guest_session.started_at = at(9, 0);
  guest_session.started_local_date = *base::Date::from_ymd(2026, 10, 16);
  guest_session.updated_at = at(9, 0);
  // A copy that differs only in id and owner, so ownership alone decides which session is
  // assigned.
  ReviewSessionRow owned = guest_session;
  owned.id = "s2";
  owned.user_id = "u2";
  ASSERT_TRUE(sql::execute(*c, statements::insert_review_session(guest_session)));
  ASSERT_TRUE(sql::execute(*c, statements::insert_review_session(owned)));
  // Cards are handed over by a statement of their own; `assign_guest_sessions` changes sessions
  // only.
  ASSERT_TRUE(sql::execute(*c, statements::assign_guest_cards("u1")));
  EXPECT_EQ(*assign_guest_sessions(*c, "u1"), 1);
  // "c3" was soft-deleted above and still gets the new owner, while "c2" keeps its own.
  EXPECT_EQ(testing::rows(*c, "SELECT id, user_id FROM cards ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"c1", "u1"}, {"c2", "u2"}, {"c3", "u1"}}));
  EXPECT_EQ(scalar(*c, "SELECT user_id FROM review_sessions WHERE id = 's2'"), "u2");
  // No ownerless session is left, so repeating the handover changes nothing.
  EXPECT_EQ(*assign_guest_sessions(*c, "u1"), 0);
}

// Saves and reloads sessions and their reviews. No account exists in this test, so the loader
// returns the ownerless sessions.
TEST_F(Ops, ReviewSessionsSaveAndLoad) {
  auto c = conn();
  ReviewSessionRow s;
  s.id = "s1";
  s.started_at = at(9, 0);
  s.started_local_date = *base::Date::from_ymd(2026, 10, 16);
  s.planned_cards = 3;
  s.holder = "desktop:i";
  s.updated_at = at(9, 0);
  ReviewSessionRow later = s;
  later.id = "s0";
  // Inserted second but started an hour earlier, so insertion order would put it last.
  later.started_at = at(8, 0);
  ASSERT_TRUE(sql::execute(*c, statements::insert_review_session(s)));
  ASSERT_TRUE(sql::execute(*c, statements::insert_review_session(later)));
  auto loaded = load_unsynced_review_sessions(pool());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].id, "s0");  // oldest start first

  // An unset field has to be written as NULL; keeping the old holder would leave the finished
  // session claimed.
  s.holder.reset();
  // Above 4,294,967,295, so it survives the round trip only if 64 bits are kept all the way.
  s.active_ms = 5'000'000'000;
  s.ended_by = ReviewSessionEndedBy::timer;
  s.ended_at = at(9, 20);
  auto saved = save_review_session(*c, s);
  ASSERT_TRUE(saved) << saved.error().message();
  // Compares the whole row, so a column missing from the save or the read would show.
  EXPECT_EQ(*saved, s);
  EXPECT_EQ(scalar(*c, "SELECT holder FROM review_sessions WHERE id = 's1'"), "NULL");
  // Saving does not create a session: an unknown id changes nothing and the read back fails.
  s.id = "missing";
  auto none = save_review_session(*c, s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Record not found");

  ASSERT_TRUE(sql::execute(
      *c, statements::insert_review(
              {"rb", "cb", 1, at(9, 5), std::nullopt, std::nullopt, std::nullopt, std::nullopt, "s1"}, false)));
  ASSERT_TRUE(sql::execute(
      *c, statements::insert_review(
              {"ra", "ca", 2, at(9, 5), std::nullopt, std::nullopt, std::nullopt, std::nullopt, "s1"}, false)));
  auto reviews = load_session_reviews(*c, "s1");
  ASSERT_TRUE(reviews);
  ASSERT_EQ(reviews->size(), 2u);
  EXPECT_EQ((*reviews)[0].card_id, "ca");  // same time: by review id
  // An unknown session gives an empty list, not an error.
  EXPECT_TRUE(load_session_reviews(*c, "none")->empty());
}

// --- The lease, with real processes -------------------------------------------

pid_t spawn(std::vector<std::string> args) {
  // Holds pointers into `args`, which is taken by value so that the strings are writable and
  // outlive the call. The closing null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Returns 0 or an error number. `EXPECT` is used because the fatal `ASSERT` form cannot stand in
  // a function that returns a value.
  EXPECT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// A process that has ended and been reaped: its id names no process (until reused).
pid_t ended_pid() {
  pid_t p = spawn({"true"});
  int status = 0;
  // Waits for the end and reaps the child; until then an exited process still occupies its id.
  waitpid(p, &status, 0);
  return p;
}

// Checks the text forms a holder can take against a running child, a finished one and this
// process. Only well-formed ids of processes that are gone may give true.
TEST(HolderIsGone, TheHolderForms) {
  // Sleeps long enough for the test, and ends by itself should the test stop early.
  pid_t live = spawn({"sleep", "30"});
  pid_t gone = ended_pid();
  struct Case {
    std::string holder;
    bool gone;
  } cases[] = {
      {fmt::format("pid:{}", gone), true},
      {fmt::format("pid:+{}", gone), true},
      {fmt::format("pid:{}", live), false},
      {lease_holder_id(), false},
      {"pid:1", false},  // exists (EPERM or not, it is running)
      {"pid:0", false},
      {"pid:", false},
      {"pid:-5", false},
      {"pid:4294967296", false},
      {"pid:4294967295", false},  // beyond the pid range: never taken as gone
      {"pid:12a", false},
      {"pid:+", false},
      {"worker", false},
      {"PID:5", false},
  };
  for (const auto& c : cases) {
    // Names the holder text in a failure, since all cases share one check.
    SCOPED_TRACE(c.holder);
    EXPECT_EQ(holder_is_gone(c.holder), c.gone);
  }
  kill(live, SIGKILL);
  // Reaping frees the id; killing alone would leave it taken by the exited child.
  waitpid(live, nullptr, 0);
  // The same text gave false in the table above; only the process has changed.
  EXPECT_TRUE(holder_is_gone(fmt::format("pid:{}", live)));
}

// The answers follow the platform passed in and not the machine: the fake's own id is 4242, it
// lists 77, and 78 is unknown to it.
TEST(HolderIsGone, AsksThePlatformItIsGiven) {
  platform::FakePlatform fake;
  fake.state([](auto& s) { s.processes.push_back({.pid = 77}); });
  EXPECT_EQ(lease_holder_id(fake), "pid:4242");
  EXPECT_FALSE(holder_is_gone("pid:77", fake));
  EXPECT_FALSE(holder_is_gone("pid:4242", fake));
  EXPECT_TRUE(holder_is_gone("pid:78", fake));
  // Once killed in the fake, 77 turns from present to gone.
  ASSERT_TRUE(fake.kill_process(77));
  EXPECT_TRUE(holder_is_gone("pid:77", fake));
}

// Two live processes compete for the lease, then one is killed. Shows that renewing and releasing
// work only for the holder, and that a dead holder is evicted at the next take without waiting for
// the expiry.
TEST_F(Ops, LeaseTakenOnceAndEvictedWhenTheHolderIsGone) {
  std::vector<std::string> lines;
  // Collects the messages for the sync target, to prove when an eviction happens and that it is
  // logged once.
  base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Info),
                                 [&](base::log::Level, std::string_view target, std::string_view msg) {
                                   if (target == "pellum::sync") lines.emplace_back(msg);
                                 });
  const auto ttl = std::chrono::seconds(120);
  pid_t other = spawn({"sleep", "30"});
  // `a` is this test process and `b` the child. Both run at first, so neither can be evicted and
  // only the lease row decides.
  const std::string a = lease_holder_id();
  const std::string b = fmt::format("pid:{}", other);
  const Timestamp now = Timestamp::now_system();

  EXPECT_TRUE(*acquire_sync_lease(pool(), a, ttl, now));
  EXPECT_FALSE(*acquire_sync_lease(pool(), b, ttl, now));
  EXPECT_FALSE(*acquire_sync_lease(pool(), a, ttl, now));  // not even by its holder
  EXPECT_TRUE(*provisioning_lease_held_elsewhere(pool(), now));
  EXPECT_TRUE(*renew_sync_lease(pool(), a, ttl, now));
  EXPECT_FALSE(*renew_sync_lease(pool(), b, ttl, now));  // not b's: reported lost
  EXPECT_FALSE(*release_sync_lease(pool(), b));          // and a's lease stays
  EXPECT_TRUE(*provisioning_lease_held_elsewhere(pool(), now));
  EXPECT_TRUE(*release_sync_lease(pool(), a));
  EXPECT_TRUE(*acquire_sync_lease(pool(), b, ttl, now));

  // b's process is killed: its lease is evicted long before it runs out.
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  // The 120 seconds have not run out at `now`; the lease counts as free only because its holder is
  // gone.
  EXPECT_FALSE(*provisioning_lease_held_elsewhere(pool(), now));
  EXPECT_EQ(scalar(*conn(), "SELECT holder FROM sync_lease"), b);  // the test writes nothing
  EXPECT_TRUE(lines.empty());
  // Eviction and take happen in the one call.
  EXPECT_TRUE(*acquire_sync_lease(pool(), a, ttl, now));
  EXPECT_EQ(lines, (std::vector<std::string>{"sync lease holder " + b + " is gone; evicting"}));
  EXPECT_FALSE(*renew_sync_lease(pool(), b, ttl, now));  // b learns it lost the lease
  // The sink refers to the local `lines`, so it has to be replaced before this test returns.
  base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
}

// `holder_is_gone` gives false for each of these holders, so nothing but the expiry may end their
// leases.
TEST_F(Ops, LeaseOfMalformedHoldersRunsOutOnly) {
  const auto ttl = std::chrono::seconds(120);
  const Timestamp now = at(12, 0);
  for (const char* holder : {"worker", "pid:", "pid:-12", "pid:4294967296"}) {
    SCOPED_TRACE(holder);
    // Plants the lease straight through the statement, with midnight as the present and 12:02 as
    // the expiry. It must be free at this point, which `SetUp` and the release at the end of each
    // round see to.
    ASSERT_TRUE(sql::execute(*conn(), statements::lease_take(holder, at(12, 2), at(0, 0))));
    EXPECT_FALSE(*acquire_sync_lease(pool(), lease_holder_id(), ttl, now));
    EXPECT_TRUE(*provisioning_lease_held_elsewhere(pool(), now));
    // At the exact expiry the held-elsewhere test reports free, the take waits.
    EXPECT_FALSE(*provisioning_lease_held_elsewhere(pool(), at(12, 2)));
    EXPECT_FALSE(*acquire_sync_lease(pool(), lease_holder_id(), ttl, at(12, 2)));
    // One minute past the expiry the take succeeds with no eviction.
    EXPECT_TRUE(*acquire_sync_lease(pool(), lease_holder_id(), ttl, at(12, 3)));
    // Frees the lease for the next holder in the list.
    ASSERT_TRUE(release_sync_lease(pool(), lease_holder_id()));
  }
  // Holder null with an expiry in the future: held.
  ASSERT_TRUE(conn()->execute("UPDATE sync_lease SET holder = NULL, expires_at = ?",
                              {std::string("2026-10-16 12:05:00+00:00")}));
  EXPECT_TRUE(*provisioning_lease_held_elsewhere(pool(), now));
  // There is no holder to evict, so the take is left to the expiry, 12:05 against a present of
  // 12:00, and is refused.
  EXPECT_FALSE(*acquire_sync_lease(pool(), lease_holder_id(), ttl, now));
}

}  // namespace
}  // namespace pellum::db
