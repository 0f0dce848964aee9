// Test fixture piece of the card-sync tests: the loopback fake API with the client
// pointed at it, and the log lines of one target as "LEVEL message".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "fakes/fake_api.h"
#include "vantrel/api/test_hooks.h"

namespace pellum::flash::testing {

// Changes state of the whole process while it lives: the client's base URL and the log sink. Two
// objects at once would replace each other's settings, and the first one destroyed would reset
// both.
class ApiAndLog {
 public:
  explicit ApiAndLog(std::string target) : target_(std::move(target)) {
    // The fake has to run before the client can be given its URL.
    auto api = fakes::FakeApi::start();
    EXPECT_TRUE(api.has_value()) << api.error().chain();
    api_ = std::move(*api);
    vantrel::api::test_hooks::Config c;
    c.api_base_url = api_->base_url();
    vantrel::api::test_hooks::install(c);
    // The sink captures `this`, so the object must stay where it is until the destructor replaces
    // the sink.
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Debug),
                                   [this](base::log::Level l, std::string_view t, std::string_view m) {
                                     // Lines of every flash target are kept, not just the
                                     // constructor's, so a test can ask for another worker's
                                     // lines.
                                     if (!t.starts_with("pellum::flash::")) return;
                                     std::lock_guard lock(mu_);
                                     lines_.emplace_back(std::string(t),
                                                         fmt::format("{} {}", base::log::level_name(l), m));
                                   });
  }
  ~ApiAndLog() {
    // This runs before the members are destroyed, so no later line can reach mu_ or lines_.
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    vantrel::api::test_hooks::reset();
  }
  ApiAndLog(const ApiAndLog&) = delete;
  ApiAndLog& operator=(const ApiAndLog&) = delete;

  fakes::FakeApi& api() { return *api_; }
  // The lines of the constructor's target, or of `target`.
  std::vector<std::string> lines() { return lines(target_); }
  // Returns a copy in logging order; the target must match exactly.
  std::vector<std::string> lines(std::string_view target) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [t, l] : lines_) {
      if (t == target) out.push_back(l);
    }
    return out;
  }
  // Drops the lines of all targets.
  void clear_lines() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  bool logged(std::string_view prefix) { return logged(target_, prefix); }
  bool logged(std::string_view target, std::string_view prefix) {
    // Works on a copy, so mu_ is not held during the search. A prefix begins with the level, as in
    // "WARN push".
    for (const auto& l : lines(target)) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

 private:
  std::string target_;
  std::unique_ptr<fakes::FakeApi> api_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> lines_;  // target, "LEVEL message"
};

}  // namespace pellum::flash::testing
