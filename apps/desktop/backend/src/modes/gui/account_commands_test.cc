/*
 * Runs the account commands by name against a fake API server and checks what each one leaves
 * visible: the JSON answer, the request, response and error lines, and the HTTP requests in the
 * server's journal. Tests start signed out; sign_in() stores an account whose profile differs from
 * the server's, so a summary shows whether it came from the old row or from a refresh. Faults
 * added to the server make a single endpoint fail.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modes/gui/api_commands_test_support.h"

namespace kelva_lib::modes::gui {
namespace {

class Account : public testing::ApiCommands {
 protected:
  // The summary of the fake's default user, as a refresh or an update stores it.
  std::string server_summary() {
    const auto u = api->default_user();
    return fmt::format(R"({{"email":"{}","username":"{}"}})", u.email, u.username);
  }
  // Plain substring search over the command lines collected since they were last cleared.
  bool leaked(std::string_view secret) {
    for (const auto& l : h.lines()) {
      if (l.find(secret) != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(Account, SignedOutAnswersNullAndSendsNothing) {
  EXPECT_EQ(run("get_account"), ok("null"));
  EXPECT_EQ(run("fetch_and_update_account"), ok("null"));
  EXPECT_EQ(run("update_account", R"({"timeZone":"Asia/Tokyo"})"), ok("null"));
  EXPECT_EQ(run("logout"), ok("null"));
  // Having no account is a normal answer, not an error. Each command still logs its pair of lines,
  // and update_account reports a bool where the two reading commands say some or none.
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"DEBUG request:get_account", "DEBUG response:get_account none",
                                                 "DEBUG request:fetch_and_update_account",
                                                 "DEBUG response:fetch_and_update_account none",
                                                 "DEBUG request:update_account", "DEBUG response:update_account false",
                                                 "DEBUG request:logout", "DEBUG response:logout ok"}));
  EXPECT_TRUE(api->journal().empty());
}

TEST_F(Account, UnknownLocaleFailsBeforeAnythingIsSent) {
  for (bool signed_in : {false, true}) {
    // The second round signs in and stays so, which shows that the locale is rejected before the
    // account matters.
    if (signed_in) sign_in();
    for (const char* locale : {"fr", "EN", ""}) {
      h.clear_lines();
      // The locale is parsed after the request line is logged and before anything is saved, hence
      // a request line followed by an error line. "EN" shows that case counts, and an empty string
      // is not taken as absent.
      EXPECT_EQ(run("update_account", fmt::format(R"({{"locale":"{}"}})", locale)), failure("invalid value"));
      EXPECT_EQ(h.lines(),
                (std::vector<std::string>{"DEBUG request:update_account", "ERROR error:update_account invalid value"}));
    }
  }
  EXPECT_TRUE(api->journal().empty());
  // A locale of another JSON type is an argument failure: no line at all.
  h.clear_lines();
  // Arguments are read before the request line is written, so a wrong type ends the command
  // earlier than an unknown locale does.
  EXPECT_FALSE(run("update_account", R"({"locale":1})").ok);
  EXPECT_TRUE(h.lines().empty());
}

TEST_F(Account, UpdateSendsOnlyWhatIsGiven) {
  const std::string token = sign_in();
  // Each pair is the command's arguments and the exact PUT body expected. A null locale counts as
  // not given, yet the request still goes out with an empty object. The time zone is passed on
  // unchecked, so even "not/a zone" reaches the server.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"locale":null})", "{}"},
      {R"({"timeZone":"Asia/Tokyo"})", R"({"time_zone":"Asia/Tokyo"})"},
      {R"({"locale":"ja","timeZone":"not/a zone"})", R"({"locale":"ja","time_zone":"not/a zone"})"},
  };
  for (const auto& [args, body] : cases) {
    api->clear_journal();
    h.clear_lines();
    EXPECT_EQ(run("update_account", args), ok(server_summary())) << args;
    auto puts = requests("PUT", "/account");
    ASSERT_EQ(puts.size(), 1u) << args;
    EXPECT_EQ(puts[0].body, body);
    EXPECT_EQ(puts[0].header("Authorization"), "Bearer " + token);
    EXPECT_TRUE(requests("GET", "/settings").empty());  // no settings sync
    EXPECT_EQ(h.lines().back(), "DEBUG response:update_account true");
  }
  EXPECT_FALSE(leaked(token));
  EXPECT_FALSE(leaked("Asia/Tokyo"));
}

TEST_F(Account, RefreshStoresTheServersProfileAndSyncsSettings) {
  const std::string token = sign_in();
  // get_account reads only the local row, so it shows the old profile until a refresh has replaced
  // it.
  EXPECT_EQ(run("get_account"), ok(R"({"email":"old@example.com","username":"old"})"));
  EXPECT_EQ(run("fetch_and_update_account"), ok(server_summary()));
  EXPECT_EQ(run("get_account"), ok(server_summary()));
  EXPECT_EQ(requests("GET", "/account").size(), 1u);
  EXPECT_EQ(requests("GET", "/settings").size(), 1u);
  EXPECT_FALSE(leaked(token));
  EXPECT_FALSE(leaked(api->default_user().email));
}

TEST_F(Account, RefreshRefusedKeepsTheAccountAndSkipsTheSync) {
  sign_in();
  // Even a 401 does not sign the user out: the command fails, the stored row stays as it was, and
  // the settings sync that follows a successful refresh never starts.
  api->add_fault(
      {.method = "GET", .path = "/account", .status = 401, .body = R"({"errors":[{"code":"unauthorized"}]})"});
  const auto a = run("fetch_and_update_account");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(h.lines().back().rfind("ERROR error:fetch_and_update_account ", 0), 0u) << h.lines().back();
  EXPECT_EQ(run("get_account"), ok(R"({"email":"old@example.com","username":"old"})"));
  EXPECT_TRUE(requests("GET", "/settings").empty());
}

TEST_F(Account, FailedSettingsSyncIsOnlyAWarning) {
  sign_in();
  api->add_fault({.method = "GET", .path = "/settings", .status = 503, .body = "{}"});
  // The profile is already stored when the settings request fails, so the answer is the same as
  // after a full success.
  EXPECT_EQ(run("fetch_and_update_account"), ok(server_summary()));
  int warnings = 0;
  // The warning is logged by pellum::account rather than as a command line, so it is looked for
  // among the other lines.
  for (const auto& l : h.other_lines()) warnings += l.starts_with("pellum::account WARN settings sync: ");
  EXPECT_EQ(warnings, 1);
}

TEST_F(Account, LogoutDropsTheRowWhateverTheRevokeDoes) {
  const std::string token = sign_in();
  api->add_fault({.method = "DELETE", .path = "/sessions", .status = 503, .body = "{}"});
  EXPECT_EQ(run("logout"), ok("null"));
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), "0");
  // The revoke may reach the server after logout has answered, so the test polls for it. It
  // asserts because the next line indexes the first request.
  ASSERT_TRUE(testing::eventually([&] { return !requests("DELETE", "/sessions").empty(); }));
  // The row is already gone, yet the revoke still carries its token.
  EXPECT_EQ(requests("DELETE", "/sessions")[0].header("Authorization"), "Bearer " + token);
  h.clear_lines();
  EXPECT_EQ(run("logout"), ok("null"));
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"DEBUG request:logout", "DEBUG response:logout ok"}));
  // With no account left there is no token to revoke, so the second logout sends nothing and still
  // answers ok.
  EXPECT_EQ(requests("DELETE", "/sessions").size(), 1u);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
