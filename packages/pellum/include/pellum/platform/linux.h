// The Linux platform: /proc, signals, posix_spawn and the freedesktop.org files.
//
//   data dir      $XDG_DATA_HOME/kelva, else $HOME/.local/share/kelva
//   runtime dir   $XDG_RUNTIME_DIR, else the data dir
//   autostart     $XDG_CONFIG_HOME/autostart/<kAutostartId>.desktop
//   URL scheme    $XDG_DATA_HOME/applications/<kSchemeHandlerId>.desktop with
//                 MimeType=x-scheme-handler/<scheme>; and its default in
//                 $XDG_CONFIG_HOME/mimeapps.list
//   browser host  $XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts/<host>.json
// An XDG variable counts only when it holds an absolute path; otherwise the
// directory under $HOME the freedesktop.org base directories name is used.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/mutex.h"
#include "pellum/platform/platform.h"

namespace pellum::platform {

// Reads an environment variable (nothing when unset).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

class LinuxPlatform final : public Platform {
 public:
  // `env` defaults to the process environment, read at each call.
  explicit LinuxPlatform(EnvLookup env = {}, UriOpener opener = {});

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

  void set_opener(UriOpener opener);

 private:
  std::optional<std::string> env(const char* name) const;
  Result<std::filesystem::path> config_home() const;
  Result<std::filesystem::path> data_home() const;

  EnvLookup env_;
  mutable base::Mutex opener_mu_;
  UriOpener opener_ GUARDED_BY(opener_mu_);
};

// Creates `dir` and each of its missing parents with mode 0700, whatever the umask:
// what the base-directory convention asks of every directory an application makes.
// Directories that exist are kept as they are (a parent may be a link to one). The
// error is the operating system's for the first directory that could not be made;
// a file in the way is ENOTDIR.
std::error_code create_private_dirs(const std::filesystem::path& dir);

// The Exec value of a desktop entry that runs `launch`: the program quoted, each
// argument quoted when it holds a reserved character, then escaped as a string value
// ("%" doubled). `field_code` ("%u") is appended unquoted when not empty.
std::string desktop_exec_value(const Launch& launch, std::string_view field_code = {});

// `mimeapps` (the text of a mimeapps.list) with `desktop_id` as the default of
// `mime_type` in its [Default Applications] group, every other line kept.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id);

}  // namespace pellum::platform
