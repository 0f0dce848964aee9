/*
 * Runs the settings and getting-started commands by name with JSON arguments and compares the
 * answers, the log lines and the rows left in the database. The expected stamps rest on a test
 * clock that reads 2026-03-31T00:00:00Z until a test advances it. Both suite names are aliases of
 * one fixture, so every test works with the same helpers for signing in, querying and reading the
 * log.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modes/gui/api_commands_test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using Settings = testing::ApiCommands;
using Onboarding = testing::ApiCommands;

// Matches a whole line, not a part of one, and ignores what else was logged around it.
bool has_line(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A value can be refused at two points: while the arguments are decoded, which comes before the
// request is logged, or by the check against the kind, which comes after it.
TEST_F(Settings, SetSettingChecksEachKindsValues) {
  // The answer for a value that fits no setting type at all: 15.5 and a number nested under a
  // language fail here, whereas 0 decodes as a number and is refused later, by session_budget
  // itself.
  const std::string bad_value =
      "invalid args `value` for command `set_setting`: data did not match any variant of untagged enum SettingValue";
  struct Case {
    std::string args;
    A answer;
    bool logs_error;  // a check failure logs; an argument failure does not
  };
  // The cases share one database and their order matters. "FLIP" is refused after "type" was
  // stored, and 15.5 after null, so the query at the end also shows that a refusal leaves the
  // earlier row untouched.
  const std::vector<Case> cases = {
      {.args = R"({"kind":"answer_mode","value":"type"})",
       .answer = ok(R"({"kind":"answer_mode","value":"type","updated_at":"2026-03-31T00:00:00Z"})"),
       .logs_error = false},
      {.args = R"({"kind":"answer_mode","value":"FLIP"})",
       .answer = failure(R"(answer_mode does not take Text(\"FLIP\"))"),
       .logs_error = true},
      {.args = R"({"kind":"session_budget","value":0})",
       .answer = failure("session_budget does not take Number(0)"),
       .logs_error = true},
      {.args = R"({"kind":"session_budget","value":null})",
       .answer = ok(R"({"kind":"session_budget","value":null,"updated_at":"2026-03-31T00:00:00Z"})"),
       .logs_error = false},
      {.args = R"({"kind":"session_budget","value":15.5})", .answer = failure(bad_value), .logs_error = false},
      {.args = R"({"kind":"review_reminder","value":"true"})",
       .answer = failure(R"(review_reminder does not take Text(\"true\"))"),
       .logs_error = true},
      {.args = R"({"kind":"review_reminder","value":false})",
       .answer = ok(R"({"kind":"review_reminder","value":false,"updated_at":"2026-03-31T00:00:00Z"})"),
       .logs_error = false},
      {.args = R"({"kind":"voices","value":{}})",
       .answer = ok(R"({"kind":"voices","value":{},"updated_at":"2026-03-31T00:00:00Z"})"),
       .logs_error = false},
      {.args = R"({"kind":"voices","value":{"eng":{"male":1}}})", .answer = failure(bad_value), .logs_error = false},
      {.args = R"({"kind":"theme","value":"dark"})", .answer = {false, ""}, .logs_error = false},
      {.args = R"({"value":"type"})",
       .answer =
           failure("invalid args `kind` for command `set_setting`: command set_setting missing required key kind"),
       .logs_error = false},
  };
  for (const auto& c : cases) {
    // Without this, an error line logged by an earlier case would count for the later ones.
    h.clear_lines();
    const auto got = run("set_setting", c.args);
    // An empty json marks a case whose message is not compared; only the failure is required.
    if (c.answer.json.empty()) {
      EXPECT_FALSE(got.ok) << c.args;
    } else {
      EXPECT_EQ(got, c.answer) << c.args;
    }
    bool error_line = false;
    for (const auto& l : h.lines()) error_line |= l.starts_with("ERROR error:set_setting ");
    EXPECT_EQ(error_line, c.logs_error) << c.args;
  }
  // Only the accepted values were stored.
  EXPECT_EQ(scalar("SELECT group_concat(kind || '=' || value, ' ') FROM (SELECT * FROM user_settings ORDER BY kind)"),
            R"(answer_mode="type" review_reminder=false session_budget=null voices={})");
}

TEST_F(Settings, StoresOneRowPerKindPendingUntilSignedIn) {
  auto empty = run("get_settings");
  EXPECT_EQ(empty, ok("[]"));
  EXPECT_TRUE(has_line(h.lines(), "DEBUG response:get_settings 0"));

  EXPECT_TRUE(run("set_setting", R"({"kind":"session_budget","value":5})").ok);
  // 1,500,250 microseconds are 1.5 s and 250 µs, hence the .500250 in the second stamp. The
  // advance makes the second write's stamp differ from the first's.
  clock.advance(std::chrono::microseconds(1'500'250));
  h.clear_lines();
  EXPECT_EQ(run("set_setting", R"({"kind":"session_budget","value":15})"),
            ok(R"({"kind":"session_budget","value":15,"updated_at":"2026-03-31T00:00:01.500250Z"})"));
  // The full log of one call: the request names the kind and the response gives the stamp, so the
  // value itself appears in neither.
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"DEBUG request:set_setting SessionBudget",
                                                 "DEBUG response:set_setting 2026-03-31T00:00:01.500250Z"}));
  EXPECT_EQ(run("get_settings"),
            ok(R"([{"kind":"session_budget","value":15,"updated_at":"2026-03-31T00:00:01.500250Z"}])"));
  // Signed out: stored and pending, nothing sent.
  EXPECT_EQ(scalar("SELECT count(*) || ' ' || pending FROM user_settings"), "1 1");
  // With no account loaded, set_setting skips the push task, so the service sees no request.
  EXPECT_TRUE(api->journal().empty());
}

TEST_F(Settings, SignedInPushesTheChange) {
  sign_in();
  EXPECT_TRUE(run("set_setting", R"({"kind":"answer_mode","value":"flip"})").ok);
  // The command's answer does not wait for the push, so the cleared pending flag is polled for.
  ASSERT_TRUE(testing::eventually([&] { return scalar("SELECT pending FROM user_settings") == "0"; }));
  EXPECT_NE(api->settings().find("\"flip\""), std::string::npos) << api->settings();
}

TEST_F(Settings, UnreadableStoredRowFailsTheWholeList) {
  EXPECT_TRUE(run("set_setting", R"({"kind":"answer_mode","value":"flip"})").ok);
  auto c = pool->get();
  ASSERT_TRUE(c);
  // The row is written straight to the table because set_setting refuses this kind. The valid
  // answer_mode row beside it is not returned either.
  ASSERT_TRUE(
      (*c)->execute_batch("INSERT INTO user_settings (kind, value, updated_at, pending) VALUES ('theme', '1', "
                          "'2026-01-01 00:00:00+00:00', 0)"));
  EXPECT_EQ(run("get_settings"), failure("unknown setting kind theme"));
}

// An empty date is still a valid string argument, so it gets past decoding and fails in the date
// parser, with that parser's message.
TEST_F(Onboarding, ReaderDateMustBeADate) {
  for (const auto& [date, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "premature end of input"}, {"2026/03/31", "input contains invalid characters"}}) {
    EXPECT_EQ(run("get_onboarding", R"({"readerLocalDate":")" + date + R"("})"),
              failure("reader_local_date: " + message));
    EXPECT_EQ(run("dismiss_onboarding", R"({"dismissal":"forever","readerLocalDate":")" + date + R"("})"),
              failure("reader_local_date: " + message));
  }
  // Both commands parse the date before they touch the stored state, so a bad one leaves no
  // onboarding key behind.
  EXPECT_EQ(scalar("SELECT count(*) FROM settings WHERE key LIKE 'onboarding.%'"), "0");
}

TEST_F(Onboarding, SnoozeEndsOnTheReadersNextDay) {
  // Cuts the answer at its first comma, which is why the expected texts have no closing brace.
  const auto view = [&](std::string date) {
    auto a = run("get_onboarding", R"({"readerLocalDate":")" + date + R"("})");
    EXPECT_TRUE(a.ok) << a;
    return a.json.substr(0, a.json.find(','));
  };
  EXPECT_EQ(view("2026-03-31"), R"({"view":"checklist")");
  h.clear_lines();
  EXPECT_EQ(run("dismiss_onboarding", R"({"dismissal":"until_tomorrow","readerLocalDate":"2026-03-31"})"), ok("null"));
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"DEBUG request:dismiss_onboarding UntilTomorrow",
                                                 "DEBUG response:dismiss_onboarding"}));
  EXPECT_EQ(view("2026-03-31"), R"({"view":"hidden")");
  // The clock has not moved since the dismissal; only the date passed in differs, so the reader's
  // date decides when the snooze ends.
  EXPECT_EQ(view("2026-04-01"), R"({"view":"checklist")");
  // Eight days after the start the checklist is gone.
  clock.advance(std::chrono::hours(24 * 8));
  EXPECT_EQ(view("2026-04-08"), R"({"view":"hidden")");
}

TEST_F(Onboarding, CompleteIsShownUntilAcknowledgedOnce) {
  sign_in();
  auto c = pool->get();
  ASSERT_TRUE(c);
  // These three keys and the sign-in above make up the four checklist items.
  for (const char* key : {"first_lookup_at", "first_save_at", "first_review_at"}) {
    ASSERT_TRUE((*c)->execute_batch(
        fmt::format("INSERT INTO settings (key, value) VALUES ('onboarding.{}', '2026-03-30T12:00:00+00:00')", key)));
  }
  h.clear_lines();
  EXPECT_EQ(
      run("get_onboarding", R"({"readerLocalDate":"2026-03-31"})"),
      ok(R"({"view":"complete","items":{"first_lookup":true,"first_save":true,"first_review":true,"sign_in":true}})"));
  EXPECT_TRUE(has_line(h.lines(), "DEBUG request:get_onboarding 2026-03-31"));
  EXPECT_TRUE(has_line(h.lines(), "DEBUG response:get_onboarding Complete"));
  EXPECT_EQ(run("acknowledge_onboarding_complete"), ok("null"));
  // The repeat succeeds too, but the count below stays at one event.
  EXPECT_EQ(run("acknowledge_onboarding_complete"), ok("null"));
  EXPECT_EQ(scalar("SELECT count(*) FROM event_spool WHERE name = 'onboarding.complete'"), "1");
  // The first 16 characters are exactly {"view":"hidden" without the rest of the answer.
  EXPECT_EQ(run("get_onboarding", R"({"readerLocalDate":"2026-03-31"})").json.substr(0, 16), R"({"view":"hidden")");
}

TEST_F(Onboarding, ForeverHidesForGood) {
  EXPECT_EQ(run("dismiss_onboarding", R"({"dismissal":"forever","readerLocalDate":"2026-03-31"})"), ok("null"));
  // Two days on, when an until_tomorrow dismissal would have ended.
  EXPECT_EQ(run("get_onboarding", R"({"readerLocalDate":"2026-04-02"})").json.substr(0, 16), R"({"view":"hidden")");
  EXPECT_EQ(run("dismiss_onboarding", R"({"dismissal":"later","readerLocalDate":"2026-03-31"})").ok, false);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
