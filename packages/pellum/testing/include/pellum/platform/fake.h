// An in-memory platform for tests (pellum_testing, a library only test binaries link): a
// process table the test fills, directories it names, and a record of every kill,
// start, registration and opened link. A pid is alive while it is the own pid or in the
// table; kill_process removes it, spawn_detached adds one. Any operation can be made to
// fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pellum/platform/platform.h"

namespace pellum::platform {

class FakePlatform final : public Platform {
 public:
  enum class Op { Snapshot, CurrentExe, Kill, Spawn, DataDir, RuntimeDir, Autostart, UrlScheme, BrowserHost, Open };

  // Everything the fake holds and records; tests read and change it through state().
  struct State {
    int64_t own_pid = 4242;
    std::filesystem::path exe = "/opt/kelva/kelva";
    std::vector<ProcessInfo> processes;  // the own process is not listed unless added
    std::filesystem::path data_dir = "/home/test/.local/share/kelva";
    std::optional<std::filesystem::path> runtime_dir;  // absent: the data dir
    int64_t next_pid = 10000;

    std::vector<int64_t> killed;
    std::vector<Launch> spawned;
    std::optional<Launch> autostart;
    std::map<std::string, Launch> url_schemes;
    std::vector<std::string> browser_hosts;  // registrations present; removal takes them out
    std::vector<std::string> opened;
    std::map<Op, base::Error> failures;  // an operation listed here fails with its error
  };

  // Runs `fn(State&)` under the fake's lock and returns what it returns.
  template <typename F>
  auto state(F&& fn) {
    std::lock_guard lock(mu_);
    return fn(state_);
  }
  void fail(Op op, base::Error error);
  void clear_failure(Op op);

  int64_t own_pid() const override;
  bool process_is_gone(int64_t pid) const override;
  Result<std::vector<ProcessInfo>> processes() const override;
  Result<std::filesystem::path> current_exe() const override;
  Result<void> kill_process(int64_t pid) override;
  Result<int64_t> spawn_detached(const Launch& launch) override;
  Result<std::filesystem::path> data_dir() const override;
  Result<std::filesystem::path> runtime_dir() const override;
  Result<std::filesystem::path> write_autostart(const Launch& launch) override;
  Result<void> remove_autostart() override;
  Result<void> register_url_scheme(std::string_view scheme, const Launch& launch) override;
  Result<std::optional<std::filesystem::path>> remove_browser_host(std::string_view host) override;
  Result<void> open_uri(const std::string& uri) override;

 private:
  std::optional<base::Error> failure(Op op) const;  // under mu_

  mutable std::mutex mu_;
  State state_;
};

}  // namespace pellum::platform
