// Fixture of the commands that reach the API: the command harness on a fake clock, a
// fresh user database managed as `dbPool`, and the loopback fake API with the client
// pointed at it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/runtime.h"
#include "db/test_support.h"
#include "fakes/fake_api.h"
#include "modes/gui/commands.h"
#include "modes/gui/dispatch_test_support.h"
#include "pellum/db/operations.h"
#include "vantrel/api/test_hooks.h"

namespace kelva_lib::modes::gui::testing {

using pellum::db::testing::eventually;

class ApiCommands : public ::testing::Test {
 protected:
  using A = CommandHarness::Answer;

  void SetUp() override {
    auto a = fakes::FakeApi::start();
    ASSERT_TRUE(a) << a.error().chain();
    api = std::move(*a);
    vantrel::api::test_hooks::Config c;
    c.api_base_url = api->base_url();
    vantrel::api::test_hooks::install(c);
    pool = h.manage_pool();
  }
  void TearDown() override { vantrel::api::test_hooks::reset(); }

  A run(std::string name, std::string_view args_json = "{}") {
    return h.run_json(commands(), std::move(name), args_json);
  }
  static A ok(std::string json) { return {true, std::move(json)}; }
  static A failure(std::string_view text) { return {false, "\"" + std::string(text) + "\""}; }

  // The first column of the first row as text; "<no row>" or "NULL" otherwise.
  std::string scalar(const std::string& sql) {
    auto c = pool->get();
    EXPECT_TRUE(c);
    if (!c) return "<no connection>";
    auto st = (*c)->prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return "<bad statement>";
    auto r = st->step();
    EXPECT_TRUE(r) << sql;
    if (!r || !*r) return "<no row>";
    return st->column_is_null(0) ? "NULL" : std::string(st->column_text(0));
  }
  // Stores an account of the fake's default user with a token the fake accepts.
  std::string sign_in() {
    std::string token = api->issue_token();
    auto r = pellum::db::insert_account(*pool, api->default_user().id, "old@example.com", "old", token);
    EXPECT_TRUE(r) << r.error().chain();
    return token;
  }
  std::vector<fakes::JournalEntry> requests(std::string_view method, std::string_view path) {
    std::vector<fakes::JournalEntry> out;
    for (auto& e : api->journal()) {
      if (e.method == method && e.path == path) out.push_back(std::move(e));
    }
    return out;
  }

  base::FakeClock clock{*base::Timestamp::from_unix(1'774'915'200)};  // 2026-03-31T00:00:00Z
  CommandHarness h{{}, base::log::Level::Debug, &clock};
  std::unique_ptr<fakes::FakeApi> api;
  std::optional<pellum::db::PellumPool> pool;
};

}  // namespace kelva_lib::modes::gui::testing
