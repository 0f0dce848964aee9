#include "pellum/auth/login.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "account/test_support.h"
#include "base/form_query.h"
#include "pellum/auth/pkce.h"
#include "pellum/onboarding/onboarding.h"

namespace pellum::auth {
namespace {

using account::testing::eventually;

// The state and the challenge of the page the opener was asked to open.
struct Page {
  std::string state, challenge;
};

class Login : public account::testing::AccountWorld {
 protected:
  Page start() {
    auto r = start_browser_login(app, pending);
    EXPECT_TRUE(r) << r.error().chain();
    const std::string url = opener.urls().back();
    const std::string prefix = "https://site.example.invalid/authorize?";
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    auto q = base::form_query::decode(std::string_view(url).substr(prefix.size()));
    EXPECT_EQ(q.size(), 2u) << url;
    return {q["state"], q["challenge"]};
  }
  void callback(const std::string& query) { handle_auth_callback(app, pending, "kelva://auth?" + query); }
  std::string accounts() { return scalar("SELECT count(*) FROM accounts"); }

  PendingLoginState pending;
};

// The whole browser login against the fake: the page carries the state and the
// challenge, the site's code comes back with the state, and the completion stores the
// account, stamps the milestone and tells the UI; no secret reaches the log.
TEST_F(Login, BrowserLoginCompletes) {
  exec(R"(INSERT INTO cards (id, user_id, entry_id, target_lang, inserted_at, updated_at)
          VALUES ('guest', NULL, 'e1', 'eng', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00'))");
  const Page page = start();
  EXPECT_EQ(page.state.size(), 43u);
  EXPECT_EQ(page.challenge.size(), 43u);
  EXPECT_TRUE(pending.has_pending());

  const std::string code = api->authorize(page.challenge);
  callback("code=" + code + "&state=" + page.state + "&extra=1");
  EXPECT_FALSE(pending.has_pending());
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{"login_complete"});

  const auto user = api->default_user();
  auto account = db::load_account(*pool);
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->user_id, user.id);
  EXPECT_EQ((*account)->email, user.email);
  EXPECT_EQ((*account)->username, user.username);
  EXPECT_FALSE((*account)->synced_at || (*account)->reviews_synced_at || (*account)->review_sessions_synced_at);
  EXPECT_TRUE(api->token_valid((*account)->token));
  EXPECT_EQ(events.focus_requests, 1);
  EXPECT_EQ(gui_syncs, 1);
  EXPECT_EQ(scalar("SELECT user_id FROM cards WHERE id = 'guest'"), user.id);
  EXPECT_NE(scalar("SELECT value FROM settings WHERE key = 'onboarding.signed_in_at'"), "<no row>");
  EXPECT_TRUE(logged("kelva_lib::modes::gui::setup INFO browser login complete"));

  // The exchange carried the verifier whose challenge the page had.
  auto sessions = requests("POST", "/sessions");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions[0].header("Authorization"));
  for (const std::string& secret : {page.state, code, (*account)->token}) EXPECT_FALSE(leaked(secret)) << secret;

  // The same link once more finds no pending login.
  callback("code=" + code + "&state=" + page.state);
  EXPECT_TRUE(logged("kelva_lib::modes::gui::setup WARN auth callback without a matching pending login; dropping"));
  EXPECT_EQ(requests("POST", "/sessions").size(), 1u);
}

// Callbacks that must not complete: each is dropped with its line, sends nothing and
// leaves the pending login for the right one.
TEST_F(Login, CallbacksThatDoNotMatchAreDropped) {
  const Page page = start();
  const std::string code = api->authorize(page.challenge);
  std::string upper = page.state;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string query, line;
  } cases[] = {
      {"state=" + page.state, "WARN auth callback missing code/state; dropping"},
      {"code=" + code, "WARN auth callback missing code/state; dropping"},
      {"", "WARN auth callback missing code/state; dropping"},
      {"code=" + code + "&state=other", "WARN auth callback without a matching pending login; dropping"},
      {"code=" + code + "&state=" + upper, "WARN auth callback without a matching pending login; dropping"},
      {"code=" + code + "&state=early&state=" + page.state,
       "WARN auth callback without a matching pending login; dropping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    callback(c.query);
    EXPECT_TRUE(logged("kelva_lib::modes::gui::setup " + c.line));
    EXPECT_TRUE(pending.has_pending());
  }
  EXPECT_TRUE(api->journal().empty());

  // The first value of a repeated key counts, and a percent-encoded state is decoded.
  std::string encoded;
  for (char c : page.state) encoded += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  callback("state=" + encoded + "&code=" + code + "&state=late");
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{"login_complete"});
  EXPECT_EQ(accounts(), "1");
}

TEST_F(Login, CallbackWithoutAStartedLoginOrBeforeThePoolIsDropped) {
  callback("code=c&state=s");
  EXPECT_TRUE(logged("kelva_lib::modes::gui::setup WARN auth callback without a matching pending login; dropping"));

  const Page page = start();
  pool_registered = false;
  callback("code=c&state=" + page.state);
  EXPECT_TRUE(logged("kelva_lib::modes::gui::setup WARN auth callback before the db pool is ready; dropping"));
  EXPECT_FALSE(pending.has_pending());  // consumed: the user starts again
  EXPECT_TRUE(api->journal().empty());
}

// A refused code: no account, no milestone, login_failed, and the status in the
// exchange's error line; the server's answer body stays out of the log.
TEST_F(Login, RefusedCodeFailsTheLogin) {
  const Page page = start();
  callback("code=wrong&state=" + page.state);
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{"login_failed"});
  // The event says why, as the error line does (the answer body left out).
  EXPECT_EQ(events.payloads(), std::vector<std::string>{R"("request failed with status 401 Unauthorized")"});
  EXPECT_EQ(accounts(), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM settings WHERE key = 'onboarding.signed_in_at'"), "0");
  bool detailed = false;
  for (const auto& l : log()) {
    detailed |= l.starts_with("pellum::auth ERROR") && l.find("request failed with status 401") != std::string::npos;
    EXPECT_EQ(l.find("invalid_login_code"), std::string::npos) << l;
  }
  EXPECT_TRUE(detailed);
  EXPECT_TRUE(
      logged("kelva_lib::modes::gui::setup ERROR error:browser_login request failed with status 401 "
             "Unauthorized"));
  EXPECT_EQ(gui_syncs, 0);
}

TEST_F(Login, OpenerFailureKeepsThePendingLoginAndHidesTheState) {
  opener.refuse();
  auto r = start_browser_login(app, pending);
  ASSERT_FALSE(r);
  ASSERT_TRUE(pending.has_pending());
  const std::string url = opener.urls().back();
  const std::string state = base::form_query::decode(url.substr(url.find('?') + 1))["state"];
  EXPECT_NE(r.error().message().find("no handler for"), std::string::npos);
  EXPECT_EQ(r.error().message().find(state), std::string::npos) << r.error().message();
  // The page it could not open is there for the user to open by hand; none once used up.
  EXPECT_EQ(pending_login_page_url(pending), url);
  pending.clear();
  EXPECT_EQ(pending_login_page_url(pending), std::nullopt);
}

// A typed code: trimmed, exchanged with the pending verifier, which stays after a
// failure and is gone after a success; no UI event either way.
TEST_F(Login, TypedCode) {
  auto none = submit_login_code(app, *pool, pending, "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no pending browser login");
  EXPECT_TRUE(api->journal().empty());

  const Page page = start();
  const std::string code = api->authorize(page.challenge);
  auto wrong = submit_login_code(app, *pool, pending, "nope");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(
      logged("kelva_lib::modes::gui ERROR error:submit_login_code request failed with status 401 "
             "Unauthorized"));
  for (const auto& l : log()) EXPECT_EQ(l.find("invalid_login_code"), std::string::npos) << l;
  EXPECT_TRUE(pending.has_pending());

  auto ok = submit_login_code(app, *pool, pending, " \t" + code + "\r\n\u3000");
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(ok->email, api->default_user().email);
  EXPECT_EQ(ok->username, api->default_user().username);
  EXPECT_NE(requests("POST", "/sessions").back().body.find(fmt::format(R"("code":"{}")", code)), std::string::npos);
  EXPECT_FALSE(pending.has_pending());
  EXPECT_TRUE(logged("kelva_lib::modes::gui DEBUG response:submit_login_code ok"));

  auto again = submit_login_code(app, *pool, pending, code);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no pending browser login");
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(leaked(code));
}

// A device that already holds an account: the new session is revoked and the login
// fails, for another user's row as for the same user's, and the stored row stays.
TEST_F(Login, StoredAccountRefusesTheLoginAndRevokesTheNewToken) {
  for (bool same_user : {false, true}) {
    SCOPED_TRACE(same_user);
    exec("DELETE FROM accounts");
    const std::string user = same_user ? api->default_user().id : "0d9c8b7a-6f5e-4d3c-8b2a-190807060504";
    ASSERT_TRUE(db::insert_account(*pool, user, "old@example.invalid", "old", "old-token"));
    api->clear_journal();
    const Page page = start();
    auto r = submit_login_code(app, *pool, pending, api->authorize(page.challenge));
    ASSERT_FALSE(r);
    if (!same_user) {
      EXPECT_EQ(r.error().message(), "another account is signed in on this device");
    }
    const auto revokes = requests("DELETE", "/sessions");
    ASSERT_EQ(revokes.size(), 1u);
    const std::string new_token = revokes[0].header("Authorization").value_or("").substr(7);
    EXPECT_NE(new_token, "old-token");
    EXPECT_FALSE(api->token_valid(new_token));
    EXPECT_FALSE(leaked(new_token));
    EXPECT_EQ(scalar("SELECT user_id || ' ' || token FROM accounts"), user + " old-token");
    EXPECT_EQ(scalar("SELECT count(*) FROM settings WHERE key = 'onboarding.signed_in_at'"), "0");
    EXPECT_EQ(gui_syncs, 0);
  }
}

// Steps after the account is stored only warn: a refused settings adopt still signs in.
TEST_F(Login, FailedSettingsAdoptStillSignsIn) {
  api->add_fault({.method = "GET", .path = "/settings", .status = 500, .body = R"({"errors":[]})"});
  const Page page = start();
  callback("code=" + api->authorize(page.challenge) + "&state=" + page.state);
  EXPECT_EQ(events.wait_for(1), std::vector<std::string>{"login_complete"});
  EXPECT_TRUE(logged("pellum::auth WARN settings adopt: request failed with status 500"));
  EXPECT_EQ(accounts(), "1");
}

TEST(AuthLinks, CallbackLinkAndQueryForms) {
  EXPECT_TRUE(is_auth_callback_link("kelva://auth?code=a&state=b"));
  EXPECT_TRUE(is_auth_callback_link("KELVA://auth/x?code=a"));
  EXPECT_TRUE(is_auth_callback_link("kelva://AUTH?code=a"));
  EXPECT_TRUE(is_auth_callback_link("Kelva://Auth#x"));
  EXPECT_FALSE(is_auth_callback_link("kelva://authx?code=a"));
  EXPECT_FALSE(is_auth_callback_link("kelva://other/auth?code=a"));
  EXPECT_FALSE(is_auth_callback_link("https://auth?code=a"));
}

}  // namespace
}  // namespace pellum::auth
