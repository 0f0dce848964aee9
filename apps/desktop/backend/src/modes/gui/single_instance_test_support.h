// What an instance's listener receives, for the tests of the single instance.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kelva_lib::modes::gui::testing {

class ArgsInbox {
 public:
  // The listener to hand to SingleInstance::listen.
  std::function<void(std::vector<std::string>)> listener() {
    return [this](std::vector<std::string> args) {
      std::lock_guard lock(mu_);
      received_.push_back(std::move(args));
      cv_.notify_all();
    };
  }
  // Every list received once the first has come (up to 30 s), or none.
  std::vector<std::vector<std::string>> wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !received_.empty(); });
    return received_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> received_;
};

}  // namespace kelva_lib::modes::gui::testing
