// Fixture of the sync tests: a one-connection pool on a fresh data directory, the fake
// API with the client pointed at it, and every log line as "LEVEL target: message".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/runtime.h"
#include "db/test_support.h"
#include "fakes/fake_api.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/db/query.h"
#include "pellum/dict/schema.h"
#include "vantrel/api/test_hooks.h"

namespace pellum::sync::testing {

// SetUp starts the server, then the database, the runtime and the log capture; the accessors below
// dereference what it created, so they are valid only once it has succeeded.
class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto api = fakes::FakeApi::start();
    ASSERT_TRUE(api) << api.error().chain();
    api_ = std::move(*api);
    vantrel::api::test_hooks::Config c;
    c.api_base_url = api_->base_url();
    vantrel::api::test_hooks::install(c);
    // With a single connection, code that asks the pool for a second one while still holding the
    // first cannot be given it.
    auto p = db::open_user_database(dir_.path, 1, pellum::dict::attach_dictionary);
    ASSERT_TRUE(p) << p.error().chain();
    pool_.emplace(std::move(*p));
    auto rt = base::Runtime::open({.workers = 2});
    ASSERT_TRUE(rt);
    runtime_ = std::move(*rt);
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Debug),
                                   [this](base::log::Level l, std::string_view t, std::string_view m) {
                                     // Runtime workers may log while the test thread reads the
                                     // lines, so both sides take the lock.
                                     std::lock_guard lock(mu_);
                                     lines_.push_back(fmt::format("{} {}: {}", base::log::level_name(l), t, m));
                                   });
  }
  void TearDown() override {
    // The sink captures `this`, so it is replaced before the members it writes to are destroyed.
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    runtime_.reset();
    vantrel::api::test_hooks::reset();
  }

  const db::PellumPool& pool() { return *pool_; }
  fakes::FakeApi& api() { return *api_; }
  base::Runtime& runtime() { return *runtime_; }

  // Stores the account row directly with a token issued by the fake API, so signing in adds no
  // request to the journal.
  void sign_in() {
    ASSERT_TRUE(
        db::insert_account(pool(), api().default_user().id, "reader@example.com", "reader", api().issue_token()));
  }
  // A failed ASSERT returns from this helper only; the calling test is marked failed but goes on.
  void exec(std::string_view sql, std::vector<sqlite::Value> binds = {}) {
    auto c = pool().get();
    ASSERT_TRUE(c);
    auto r = db::sql::execute(**c, db::sql::raw(std::string(sql), std::move(binds)));
    ASSERT_TRUE(r) << sql << ": " << r.error().chain();
  }
  std::vector<std::vector<std::string>> rows(std::string_view sql) {
    auto c = pool().get();
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(c);
    return db::testing::rows(**c, sql);
  }
  std::string scalar(std::string_view sql) {
    auto c = pool().get();
    EXPECT_TRUE(c);
    return db::testing::scalar(**c, sql);
  }

  std::vector<std::string> lines(std::string_view target = {}) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      // The space before and the colon and space after make the target match whole: "pellum::sync"
      // finds "DEBUG pellum::sync: flushed 5000 events" but not a line logged under
      // "pellum::sync::other".
      if (target.empty() || l.find(fmt::format(" {}: ", target)) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  void clear_lines() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  size_t requests(std::string_view method, std::string_view path) {
    size_t n = 0;
    // The comparison adds 1 for an entry whose method and path both match exactly, else 0.
    for (const auto& e : api().journal()) n += e.method == method && e.path == path;
    return n;
  }
  // Waits for `done`, at most 30 s.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check, so that a condition met during the final sleep still counts.
    return done();
  }

  // Declared before the pool and so destroyed after it: the directory outlives the database opened
  // inside it.
  db::testing::TempDir dir_;
  std::unique_ptr<fakes::FakeApi> api_;
  std::optional<db::PellumPool> pool_;
  std::unique_ptr<base::Runtime> runtime_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace pellum::sync::testing
