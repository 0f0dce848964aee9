// Test harness of the command tables: an application handle on a real runtime, calls
// whose answers can be awaited, and the gui log lines the calls wrote.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/runtime.h"
#include "modes/gui/app.h"
#include "modes/gui/dispatch.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "test_support.h"

namespace kelva_lib::modes::gui::testing {

// Records every UI event as "name payload".
class RecordedEvents final : public EventSink {
 public:
  base::Result<void> emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    seen_.push_back(std::string(event) + " " + payload);
    return {};
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
};

class CommandHarness {
 public:
  struct Answer {
    bool ok = false;
    std::string json;
    friend bool operator==(const Answer&, const Answer&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Answer& a) {
      return os << (a.ok ? "ok " : "failure ") << a.json;
    }
  };

  // The answer of one call, filled by its Reply on whichever thread answers.
  class Pending {
   public:
    void set(bool ok, std::string json) {
      {
        std::lock_guard lock(mu_);
        answer_ = Answer{ok, std::move(json)};
      }
      cv_.notify_all();
    }
    bool ready() const {
      std::lock_guard lock(mu_);
      return answer_.has_value();
    }
    // Waits up to 30 s; a call that never answers fails the test.
    Answer wait() const {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answer_.has_value(); })) {
        ADD_FAILURE() << "no answer within 30 s";
        return {};
      }
      return *answer_;
    }

   private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::optional<Answer> answer_;
  };

  // `clock` (kept alive by the caller) is the runtime's clock: the commands' "now".
  explicit CommandHarness(GuiServices services = {}, base::log::Level level = base::log::Level::Debug,
                          base::Clock* clock = nullptr)
      : runtime_(base::Runtime::open({.workers = 2, .clock = clock}).value()), app_(*runtime_, std::move(services)) {
    base::log::replace_for_testing(
        base::log::Filter::with_level(level), [this](base::log::Level lv, std::string_view target, std::string_view m) {
          std::lock_guard lock(mu_);
          if (target != kGuiTarget) {
            other_lines_.push_back(fmt::format("{} {} {}", target, base::log::level_name(lv), m));
            return;
          }
          lines_.push_back(fmt::format("{} {}", base::log::level_name(lv), m));
        });
  }
  ~CommandHarness() {
    runtime_->shutdown();
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
  }

  AppHandle& app() { return app_; }
  base::Runtime& runtime() { return *runtime_; }

  // Opens a fresh user database in a temporary directory and manages its pool.
  pellum::db::PellumPool manage_pool() {
    auto pool = pellum::db::open_user_database(dir_.path(), 2, pellum::dict::attach_dictionary).value();
    app_.state().manage(std::make_shared<pellum::db::PellumPool>(pool));
    return pool;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

  std::pair<Call, std::shared_ptr<Pending>> call(std::string name, std::optional<base::json::Value> args) {
    auto pending = std::make_shared<Pending>();
    Reply reply(name, [pending](bool ok, std::string json) { pending->set(ok, json); });
    Call c{.name = name, .args = std::move(args), .reply = std::move(reply)};
    return {std::move(c), pending};
  }
  // Dispatches one call and waits for its answer.
  Answer run(const CommandTable& table, std::string name,
             std::optional<base::json::Value> args = base::json::Value::Object{}) {
    auto [c, pending] = call(std::move(name), std::move(args));
    dispatch(app_, table, std::move(c));
    return pending->wait();
  }
  // Runs with the arguments given as JSON text.
  Answer run_json(const CommandTable& table, std::string name, std::string_view args_json);

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void clear_lines() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // The lines of every other target, as "target LEVEL message".
  std::vector<std::string> other_lines() const {
    std::lock_guard lock(mu_);
    return other_lines_;
  }

 private:
  test_support::TempDir dir_;
  std::unique_ptr<base::Runtime> runtime_;
  AppHandle app_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> other_lines_;
};

}  // namespace kelva_lib::modes::gui::testing

#include "base/json_record.h"

inline kelva_lib::modes::gui::testing::CommandHarness::Answer kelva_lib::modes::gui::testing::CommandHarness::run_json(
    const CommandTable& table, std::string name, std::string_view args_json) {
  return run(table, std::move(name), base::json::parse<base::json::Value>(args_json).value());
}
