// Test fixture of the account code: a keyed user database in a temporary directory, the
// loopback fake API with the client (and the site address) pointed at it, every log
// line as "target LEVEL message", a runtime for the detached tasks, and the window side
// of the login (a recording opener and event sink).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "pellum/auth/login.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "vantrel/api/test_hooks.h"

namespace pellum::account::testing {

using db::testing::eventually;

// Stands in for the system's URL opener. An address is recorded before the refusal is decided, so
// a test can read the page that failed to open.
class RecordingOpener final : public auth::UrlOpener {
 public:
  base::Result<void> open_url(const std::string& url) override {
    std::lock_guard lock(mu_);
    urls_.push_back(url);
    // The error quotes the address on purpose: login tests use it to check that the state is
    // masked before the error goes further.
    if (refuse_) return base::fail(base::ErrorKind::Io, "no handler for {}", url);
    return {};
  }
  void refuse() { refuse_ = true; }
  std::vector<std::string> urls() {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> urls_;
  bool refuse_ = false;
};

// Collects UI events that a runtime worker emits while the test thread waits for them.
class RecordingEvents final : public auth::UiEventSink {
 public:
  base::Result<void> emit(std::string_view event, std::string_view payload) override {
    {
      // Both lists grow under one lock, so the payload at an index belongs to the event at the
      // same index.
      std::lock_guard lock(mu_);
      events_.emplace_back(event);
      payloads_.emplace_back(payload);
    }
    cv_.notify_all();
    return {};
  }
  void focus_main_window() override { ++focus_requests; }
  // Waits up to 30 s for the n-th event.
  std::vector<std::string> wait_for(size_t n) {
    // Events that came before the call count too, as the predicate is tested first. After a
    // timeout the list is returned as it is, so a missing event shows up as a failed comparison
    // instead of a hang.
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Each event's payload (a JSON text), in the same order.
  std::vector<std::string> payloads() {
    std::lock_guard lock(mu_);
    return payloads_;
  }
  // Raised on a worker and read by the test. The login asks for focus before it emits
  // login_complete, so the count is settled once that event has been seen.
  std::atomic<int> focus_requests{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<std::string> payloads_;
};

// SetUp builds from the bottom up: database, fake API, client hooks, log sink, runtime, then the
// app handle that points at them. A failed ASSERT there skips the test body, but TearDown still
// runs, so it must cope with members that were not set.
class AccountWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = db::init_user_database(dir.file("user.db"), dir.file("dictionary.db"), 2, dict::attach_dictionary);
    ASSERT_TRUE(p) << p.error().chain();
    pool.emplace(std::move(*p));
    auto a = fakes::FakeApi::start();
    ASSERT_TRUE(a) << a.error().chain();
    api = std::move(*a);
    vantrel::api::test_hooks::Config c;
    // The fake's address is known only after it has started, so the hooks are installed after it.
    c.api_base_url = api->base_url();
    c.site_base_url = "https://site.example.invalid";
    vantrel::api::test_hooks::install(c);
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Debug),
                                   [this](base::log::Level l, std::string_view t, std::string_view m) {
                                     // Workers log as well as the test thread, so the list needs
                                     // its own lock.
                                     std::lock_guard lock(log_mu_);
                                     log_.push_back(fmt::format("{} {} {}", t, base::log::level_name(l), m));
                                   });
    auto rt = base::Runtime::open({.workers = 2});
    ASSERT_TRUE(rt) << rt.error().chain();
    runtime = std::move(*rt);
    // The handle holds plain pointers into this fixture, so tasks using it must end before the
    // fixture does.
    app.opener = &opener;
    app.events = &events;
    app.executor = runtime.get();
    // Clearing pool_registered makes the app see no database yet, while the test can still use
    // pool directly.
    app.pool = [this]() -> std::optional<db::PellumPool> {
      if (!pool_registered) return std::nullopt;
      return pool;
    };
    app.start_gui_sync = [this](const db::PellumPool&) { ++gui_syncs; };
  }
  void TearDown() override {
    runtime.reset();  // its tasks end before what they use
    // The sink captures this fixture, so it is taken out while the log members still exist, and
    // after the workers that could write to it are gone.
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    vantrel::api::test_hooks::reset();
  }

  std::vector<std::string> log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // Matches the start of "target LEVEL message", so a test may leave off the variable tail of a
  // line.
  bool logged(std::string_view line_prefix) {
    for (const auto& l : log()) {
      if (l.starts_with(line_prefix)) return true;
    }
    return false;
  }
  // Whether any log line contains `secret`.
  bool leaked(std::string_view secret) {
    for (const auto& l : log()) {
      if (l.find(secret) != std::string::npos) return true;
    }
    return false;
  }
  // Keeps journal order and compares the path in full, so back() is the latest matching request.
  std::vector<fakes::JournalEntry> requests(std::string_view method, std::string_view path) {
    std::vector<fakes::JournalEntry> out;
    for (auto& e : api->journal()) {
      if (e.method == method && e.path == path) out.push_back(std::move(e));
    }
    return out;
  }
  std::string scalar(const std::string& sql) {
    auto c = pool->get();
    // An ASSERT cannot be used in a function that returns a value, hence EXPECT here.
    EXPECT_TRUE(c);
    return db::testing::scalar(**c, sql);
  }
  void exec(const std::string& sql) {
    auto c = pool->get();
    // A failing ASSERT leaves exec alone; the calling test goes on, marked as failed.
    ASSERT_TRUE(c);
    auto r = (*c)->execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().chain();
  }
  // Stores an account of the fake's default user with a token the fake accepts.
  std::string sign_in_at_fake() {
    std::string token = api->issue_token();
    auto r = db::insert_account(*pool, api->default_user().id, "reader@example.com", "reader", token);
    EXPECT_TRUE(r) << r.error().chain();
    return token;
  }

  // Members are destroyed in reverse order, so the directory outlives the pool whose files lie in
  // it.
  db::testing::TempDir dir;
  std::optional<db::PellumPool> pool;
  std::unique_ptr<fakes::FakeApi> api;
  std::unique_ptr<base::Runtime> runtime;
  RecordingOpener opener;
  RecordingEvents events;
  auth::AppHandle app;
  std::atomic<bool> pool_registered{true};
  std::atomic<int> gui_syncs{0};

 private:
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

}  // namespace pellum::account::testing
