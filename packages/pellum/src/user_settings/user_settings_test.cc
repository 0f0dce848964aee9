#include "pellum/user_settings/user_settings.h"

#include <string>

#include <gtest/gtest.h>

#include "account/test_support.h"
#include "base/fake_clock.h"
#include "vantrel/api/errors.h"

namespace pellum::user_settings {
namespace {

using account::testing::eventually;

const base::Timestamp kT = *base::Timestamp::from_unix(1'767'225'600, 123'456'000);  // 2026-01-01
base::Timestamp later(int64_t micros) { return *kT.plus_nanos(micros * 1000); }

class SettingsSync : public account::testing::AccountWorld {
 protected:
  void SetUp() override {
    AccountWorld::SetUp();
    token = sign_in_at_fake();
  }
  void store(const std::string& kind, const std::string& value, base::Timestamp at, bool pending) {
    auto r = store_user_setting(*pool, {.kind = kind, .value = value, .updated_at = at, .pending = pending});
    ASSERT_TRUE(r) << r.error().chain();
  }
  // "kind value pending" of every row, by kind.
  std::string rows() {
    return scalar(
        "SELECT group_concat(kind || ' ' || value || ' ' || pending, '; ') FROM "
        "(SELECT * FROM user_settings ORDER BY kind)");
  }
  void server_has(const std::string& settings_json) { api->set_settings(R"({"settings":[)" + settings_json + "]}"); }
  std::string server_setting(const char* kind, const char* value, base::Timestamp at) {
    return fmt::format(R"({{"kind":"{}","updated_at":"{}","value":{}}})", kind, base::format_api_timestamp(at), value);
  }
  std::pair<size_t, size_t> gets_and_puts() {
    return {requests("GET", "/settings").size(), requests("PUT", "/settings").size()};
  }

  std::string token;
};

// How often the exchange reads and writes the server, by adopt and pending rows.
TEST_F(SettingsSync, RequestCounts) {
  ASSERT_TRUE(push_settings(*pool, token, false));
  EXPECT_EQ(gets_and_puts(), std::make_pair(size_t{1}, size_t{0}));

  api->clear_journal();
  ASSERT_TRUE(push_settings(*pool, token, true));
  EXPECT_EQ(gets_and_puts(), std::make_pair(size_t{2}, size_t{0}));

  api->clear_journal();
  store("review_reminder", "true", kT, true);
  store("answer_mode", R"("flip")", kT, false);
  ASSERT_TRUE(push_settings(*pool, token, false));
  EXPECT_EQ(gets_and_puts(), std::make_pair(size_t{0}, size_t{1}));
  EXPECT_EQ(requests("PUT", "/settings")[0].body,
            R"({"settings":[{"kind":"review_reminder","updated_at":"2026-01-01T00:00:00.123456Z","value":true}]})");
  EXPECT_EQ(rows(), R"(answer_mode "flip" 0; review_reminder true 0)");
}

// Sign-in adopts every fitting server value, a pending local change included, and
// pushes the pending kinds the server does not have.
TEST_F(SettingsSync, AdoptReplacesAndPushesTheRest) {
  server_has(server_setting("answer_mode", R"("type")", kT));
  store("answer_mode", R"("flip")", later(5), true);
  store("voices", R"({"eng":{"male":true}})", later(5), true);
  ASSERT_TRUE(push_settings(*pool, token, true));
  EXPECT_EQ(rows(), R"(answer_mode "type" 0; voices {"eng":{"male":true}} 0)");
  auto puts = requests("PUT", "/settings");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body.find("answer_mode"), std::string::npos);
}

// A row changed while its PUT is on the way stays pending with its new value.
TEST_F(SettingsSync, RowChangedDuringThePutStaysPending) {
  store("answer_mode", R"("flip")", kT, true);
  api->add_fault({.method = "PUT", .path = "/settings", .hold = true});
  auto done = runtime->spawn([&] { return push_settings(*pool, token, false); });
  ASSERT_TRUE(eventually([&] { return requests("PUT", "/settings").size() == 1; }));
  store("answer_mode", R"("type")", later(1), true);
  api->release_stalls();
  auto r = done.join();
  ASSERT_TRUE(r && *r) << (r ? r->error().chain() : r.error().chain());
  EXPECT_EQ(rows(), R"(answer_mode "type" 1)");
}

// Merging without adopt: a later server time wins and clears pending, a tie keeps the
// local row and its flag; with adopt the server wins.
TEST_F(SettingsSync, PullComparesTimes) {
  auto pull = [&](const char* value, base::Timestamp at, bool adopt) {
    auto s =
        vantrel::records::parse_user_settings(R"({"settings":[)" + server_setting("answer_mode", value, at) + "]}");
    ASSERT_TRUE(s) << s.error().chain();
    ASSERT_TRUE(pull_user_settings(*pool, *s, adopt));
  };
  store("answer_mode", R"("flip")", kT, true);
  pull(R"("type")", kT, false);
  EXPECT_EQ(rows(), R"(answer_mode "flip" 1)");
  pull(R"("type")", later(1), false);
  EXPECT_EQ(rows(), R"(answer_mode "type" 0)");
  EXPECT_EQ(scalar("SELECT updated_at FROM user_settings"), "2026-01-01 00:00:00.123457+00:00");
  store("answer_mode", R"("flip")", later(9), true);
  pull(R"("type")", kT, true);
  EXPECT_EQ(rows(), R"(answer_mode "type" 0)");
}

// Server values that are no SettingValue or do not fit their kind are skipped with the
// warning; the rest of the answer is merged.
TEST_F(SettingsSync, MisfitServerValuesAreSkipped) {
  struct Case {
    const char* kind;
    const char* value;
    const char* stored;  // nullptr: skipped
  } cases[] = {
      {.kind = "session_budget", .value = "null", .stored = "null"},
      {.kind = "session_budget", .value = "15", .stored = "15"},
      {.kind = "session_budget", .value = "0", .stored = nullptr},
      {.kind = "session_budget", .value = R"("15")", .stored = nullptr},
      {.kind = "session_budget", .value = "-5", .stored = nullptr},
      {.kind = "session_budget", .value = "15.5", .stored = nullptr},
      {.kind = "voices",
       .value = R"({"eng":{"male":true,"female":false}})",
       .stored = R"({"eng":{"female":false,"male":true}})"},
      {.kind = "voices", .value = R"({"eng":{"male":"yes"}})", .stored = nullptr},
      {.kind = "voices", .value = "true", .stored = nullptr},
      {.kind = "answer_mode", .value = R"("Flip")", .stored = nullptr},
      {.kind = "answer_mode", .value = R"(" flip")", .stored = nullptr},
      {.kind = "answer_mode", .value = R"("type")", .stored = R"("type")"},
      {.kind = "review_reminder", .value = "1", .stored = nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.kind, c.value));
    exec("DELETE FROM user_settings");
    // Each answer also carries a fitting review_reminder, which is merged either way.
    server_has(server_setting(c.kind, c.value, kT) + "," + server_setting("review_reminder", "false", kT));
    if (std::string_view(c.kind) == "review_reminder") server_has(server_setting(c.kind, c.value, kT));
    ASSERT_TRUE(sync_user_settings(*pool));
    const std::string kind_row = scalar(fmt::format("SELECT value FROM user_settings WHERE kind = '{}'", c.kind));
    if (c.stored) {
      EXPECT_EQ(kind_row, c.stored);
    } else {
      EXPECT_EQ(kind_row, "<no row>");
      EXPECT_TRUE(logged(fmt::format("pellum::user_settings WARN settings pull: {} has {} — skipped", c.kind,
                                     base::json::to_json(*base::json::parse_value(c.value)))));
    }
    if (std::string_view(c.kind) != "review_reminder") {
      EXPECT_EQ(scalar("SELECT value FROM user_settings WHERE kind = 'review_reminder'"), "false");
    }
  }
}

// A kind outside the four makes the answer unreadable: the exchange fails and stores
// nothing. A refused token fails it as a refused token.
TEST_F(SettingsSync, UnreadableAnswersAndRefusedTokensFailTheExchange) {
  server_has(server_setting("theme", R"("dark")", kT) + "," + server_setting("review_reminder", "true", kT));
  EXPECT_FALSE(sync_user_settings(*pool));
  EXPECT_EQ(scalar("SELECT count(*) FROM user_settings"), "0");

  store("review_reminder", "true", kT, true);
  auto refused = push_settings(*pool, "not-a-token", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(vantrel::api::is_token_refused(refused.error()));
  EXPECT_EQ(rows(), "review_reminder true 1");
}

TEST_F(SettingsSync, NoAccountNoExchange) {
  exec("DELETE FROM accounts");
  store("review_reminder", "true", kT, true);
  ASSERT_TRUE(sync_user_settings(*pool));
  EXPECT_TRUE(api->journal().empty());
}

TEST_F(SettingsSync, LoadingStoredSettings) {
  auto empty = load_user_settings(*pool);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  store("theme", R"("dark")", kT, false);
  auto bad = load_user_settings(*pool);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown setting kind theme");
  // A pending row that cannot be read fails the exchange before anything is sent.
  exec("UPDATE user_settings SET pending = 1");
  EXPECT_FALSE(push_settings(*pool, token, false));
  EXPECT_TRUE(api->journal().empty());
}

TEST(SettingsKindRule, NowMicrosTruncates) {
  base::FakeClock clock(*base::Timestamp::from_unix(10, 1'999'999));
  EXPECT_EQ(now_micros(clock), *base::Timestamp::from_unix(10, 1'999'000));
}

}  // namespace
}  // namespace pellum::user_settings
