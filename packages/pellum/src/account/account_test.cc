/*
 * Runs the account operations against a real SQLite file and the fake API, then checks both sides:
 * rows through SQL, requests through the fake's journal. Failures are provoked inside the
 * database, with aborting triggers or a renamed table, so the operations meet genuine SQLite
 * errors. Row checks can follow a call directly, while the sign-out revoke runs on a background
 * task and has to be waited for with eventually.
 */
#include "pellum/account/account.h"

#include <string>

#include <gtest/gtest.h>

#include "account/test_support.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"

namespace pellum::account {
namespace {

using testing::eventually;

class SignOut : public testing::AccountWorld {
 protected:
  // What sign-out must leave: one row in each of the other tables.
  void seed_everything_else() {
    exec(R"(
      INSERT INTO cards (id, user_id, entry_id, target_lang, inserted_at, updated_at)
        VALUES ('c1', 'u', 'e1', 'eng', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00');
      INSERT INTO reviews (id, card_id, rating, reviewed_at) VALUES ('r1', 'c1', 3, '2026-01-01 00:00:00+00:00');
      INSERT INTO settings (key, value) VALUES ('onboarding.signed_in_at', '2026-01-01T00:00:00+00:00');
      INSERT INTO user_settings (kind, value, updated_at, pending)
        VALUES ('answer_mode', '"flip"', '2026-01-01 00:00:00+00:00', 1);
      INSERT INTO event_spool (name, occurred_at, props) VALUES ('card.create', '2026-01-01 00:00:00+00:00', '{}');
    )");
  }
  // Gives one digit per table, in the order accounts, cards, reviews, onboarding settings,
  // user_settings, event_spool. "111111" is one row in each and "011111" means that just the
  // account went. The digits line up only while each count is below ten.
  std::string counts() {
    return scalar(
        "SELECT (SELECT count(*) FROM accounts) || (SELECT count(*) FROM cards) || (SELECT count(*) FROM reviews) || "
        "(SELECT count(*) FROM settings WHERE key LIKE 'onboarding.%') || (SELECT count(*) FROM user_settings) || "
        "(SELECT count(*) FROM event_spool)");
  }
};

// Only the account row goes; the revoke reaches the server with the stored token.
TEST_F(SignOut, RemovesOnlyTheAccountAndRevokesItsToken) {
  const std::string token = sign_in_at_fake();
  seed_everything_else();
  ASSERT_EQ(counts(), "111111");
  auto r = clear_local_session(*pool, *runtime);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(counts(), "011111");
  // The revoke runs on the runtime, so the journal is read only once the fake has stopped
  // accepting the token.
  ASSERT_TRUE(eventually([&] { return !api->token_valid(token); }));
  auto revokes = requests("DELETE", "/sessions");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].header("Authorization"), "Bearer " + token);

  // Signed out already: success, nothing sent.
  ASSERT_TRUE(clear_local_session(*pool, *runtime));
  // The second call finds no row and returns before it posts a task, so the count can be checked
  // without waiting.
  EXPECT_EQ(requests("DELETE", "/sessions").size(), 1u);
  EXPECT_FALSE(leaked(token));
}

// The server's answer to the revoke plays no part.
TEST_F(SignOut, RefusedRevokeStillSignsOut) {
  api->add_fault({.method = "DELETE", .path = "/sessions", .status = 500, .body = "{}"});
  sign_in_at_fake();
  ASSERT_TRUE(clear_local_session(*pool, *runtime));
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), "0");
  ASSERT_TRUE(eventually([&] { return requests("DELETE", "/sessions").size() == 1; }));
}

// A failing delete is the caller's error; the row stays and the revoke was sent anyway.
TEST_F(SignOut, FailedDeleteKeepsTheRowButRevokes) {
  sign_in_at_fake();
  // The trigger aborts the DELETE statement, and its text 'kept' travels up the error chain, where
  // the test looks for it.
  exec("CREATE TRIGGER keep BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  auto r = clear_local_session(*pool, *runtime);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("kept"), std::string::npos);
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), "1");
  // The revoke was posted before the delete was tried, so it arrives although the caller got an
  // error.
  ASSERT_TRUE(eventually([&] { return requests("DELETE", "/sessions").size() == 1; }));
}

using Refresh = testing::AccountWorld;

// A database that cannot say whether an account is stored is an error, not "no account".
TEST_F(Refresh, PassesUpAnAccountLoadThatFails) {
  // The counterpart comes first: an empty but readable table gives success with an empty optional.
  auto none = refresh_account(*pool);
  ASSERT_TRUE(none) << none.error().chain();
  EXPECT_FALSE(*none);
  sign_in_at_fake();
  // With the table renamed, the load fails on a missing "accounts" table instead of finding no
  // rows.
  exec("ALTER TABLE accounts RENAME TO accounts_gone");
  auto r = refresh_account(*pool);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("accounts"), std::string::npos) << r.error().chain();
  // The load fails before a token is known, so no profile request may have gone out.
  EXPECT_TRUE(requests("GET", "/account").empty());
}

class GuestData : public testing::AccountWorld {
 protected:
  // Adds a card, its review and a review session with one owner; suffix "1" gives the ids c1, r1
  // and s1. A null owner becomes the bare SQL word NULL, while "other" is put in quotes. Both
  // arguments are pasted into the SQL text, so they must not contain a quote.
  void seed(const char* owner, const std::string& suffix) {
    const std::string u = owner ? fmt::format("'{}'", owner) : "NULL";
    exec(fmt::format(R"(
      INSERT INTO cards (id, user_id, entry_id, target_lang, inserted_at, updated_at, synced_at)
        VALUES ('c{0}', {1}, 'e1', 'eng', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00', NULL);
      INSERT INTO reviews (id, card_id, rating, reviewed_at, user_id)
        VALUES ('r{0}', 'c{0}', 3, '2026-01-01 00:00:00+00:00', {1});
      INSERT INTO review_sessions (id, user_id, started_at, started_local_date, utc_offset_minutes, surface,
                                   planned_cards, updated_at)
        VALUES ('s{0}', {1}, '2026-01-01 00:00:00+00:00', '2026-01-01', 0, 'desktop', 1, '2026-01-01 00:00:00+00:00');
    )",
                     suffix, u));
  }
  // Lists the rows of the three tables as id=owner, with '-' for a guest row. Sorting by that text
  // puts cards before reviews before sessions, so the whole state compares as one string.
  std::string owners() {
    return scalar(
        "SELECT group_concat(x, ' ') FROM (SELECT id || '=' || ifnull(user_id, '-') AS x FROM cards UNION ALL "
        "SELECT id || '=' || ifnull(user_id, '-') FROM reviews UNION ALL "
        "SELECT id || '=' || ifnull(user_id, '-') FROM review_sessions ORDER BY 1)");
  }
};

TEST_F(GuestData, GuestRowsGoToTheStoredUserAllOrNothing) {
  seed(nullptr, "1");
  seed("other", "2");
  ASSERT_TRUE(assign_guest_data_to_current_user(*pool));  // no account: nothing changes
  EXPECT_EQ(owners(), "c1=- c2=other r1=- r2=other s1=- s2=other");

  ASSERT_TRUE(db::insert_account(*pool, "me", "m@example.invalid", "m", "t"));
  // Sessions are assigned last, so this trigger fires after the cards and reviews were updated.
  // The unchanged owners below therefore show a rollback, not an early exit.
  exec("CREATE TRIGGER no_sessions BEFORE UPDATE ON review_sessions BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(assign_guest_data_to_current_user(*pool));
  EXPECT_EQ(owners(), "c1=- c2=other r1=- r2=other s1=- s2=other");

  exec("DROP TRIGGER no_sessions");
  ASSERT_TRUE(assign_guest_data_to_current_user(*pool));
  // Rows with no owner move to "me", while those of "other" keep their owner although they are on
  // the same device.
  EXPECT_EQ(owners(), "c1=me c2=other r1=me r2=other s1=me s2=other");
  EXPECT_EQ(scalar("SELECT ifnull(synced_at, 'NULL') FROM cards WHERE id = 'c1'"), "NULL");
}

}  // namespace
}  // namespace pellum::account
