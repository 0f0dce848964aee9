// The operating system as the application sees it: processes, its directories, the
// desktop's autostart and URL-scheme registrations, and the opener of links.
//
// Code that needs one of these takes a `Platform&` (defaulting to system_platform()),
// the way timed code takes a Clock, so tests pass a FakePlatform instead
// (pellum/platform/fake.h, in the test-only library pellum_testing).
// Every call may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pellum::platform {

using base::Result;

// One running process of this user, as the process snapshot saw it.
struct ProcessInfo {
  int64_t pid = 0;
  // Its command line, element by element, the program path first. Empty for a
  // process that has none (a zombie).
  std::vector<std::string> cmdline{};
  // The executable it runs; empty when that cannot be read. A file replaced while
  // the process runs reads as its old path followed by " (deleted)".
  std::filesystem::path exe{};
};

// What the desktop should start at log-on or for a link: a program and its arguments.
struct Launch {
  std::filesystem::path exe;
  std::vector<std::string> args;
};

// The file name of the log-on entry that starts the sync agent.
inline constexpr std::string_view kAutostartId = "com.quenbrook.kelva.sync";
// The desktop entry that handles the application's URL scheme.
inline constexpr std::string_view kSchemeHandlerId = "com.quenbrook.kelva";

// Opens a link in the user's default application for it.
using UriOpener = std::function<Result<void>(const std::string& uri)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // --- processes ---
  virtual int64_t own_pid() const = 0;
  // True only when `pid` names no process at all. A process that exists but may not
  // be signalled counts as alive; a pid <= 0 (a process group, not a process) or one
  // beyond the pid range is never gone.
  virtual bool process_is_gone(int64_t pid) const = 0;
  // A fresh snapshot of the running processes of this user (own process included).
  virtual Result<std::vector<ProcessInfo>> processes() const = 0;
  // The path of the running executable.
  virtual Result<std::filesystem::path> current_exe() const = 0;
  // Terminates `pid` forcibly (not a request to close). A pid <= 0 is refused.
  virtual Result<void> kill_process(int64_t pid) = 0;
  // Starts `launch` in a session of its own, inheriting the environment, the working
  // directory and the standard streams, and does not wait for it (nor leaves it a
  // zombie when it ends). Returns its pid.
  virtual Result<int64_t> spawn_detached(const Launch& launch) = 0;

  // --- directories (not created here) ---
  // Where the databases, the log and the application's own files live.
  virtual Result<std::filesystem::path> data_dir() const = 0;
  // Where per-session sockets live; the data directory when the session has none.
  virtual Result<std::filesystem::path> runtime_dir() const = 0;

  // --- desktop integration ---
  // Writes (replacing) the log-on entry `kAutostartId` that starts `launch`; returns
  // the file written.
  virtual Result<std::filesystem::path> write_autostart(const Launch& launch) = 0;
  // Removes that entry; success also when there was none.
  virtual Result<void> remove_autostart() = 0;
  // Makes `launch` (the link appended as its last argument) the user's default
  // handler of links of `scheme`.
  virtual Result<void> register_url_scheme(std::string_view scheme, const Launch& launch) = 0;
  // Removes a browser's native-messaging registration of `host` for this user;
  // returns the file removed, nothing when there was none.
  virtual Result<std::optional<std::filesystem::path>> remove_browser_host(std::string_view host) = 0;
  // Opens `uri` with the user's default application for it.
  virtual Result<void> open_uri(const std::string& uri) = 0;
};

// The platform of this process (the Linux one).
Platform& system_platform();
// Installs the opener system_platform() uses (the GUI installs the desktop's own);
// until then open_uri fails.
void set_system_opener(UriOpener opener);

}  // namespace pellum::platform
