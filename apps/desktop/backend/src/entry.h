// The process entry: mode choice, the release name, the data directory, exit codes.
//
// Exit codes: 0 when a mode ends normally, 1 when a mode fails (the GUI cannot be
// built, the single pass fails, a sync mode cannot start), 101 after a panic on the
// main thread. A panic is the `Panic` exception; the top-level handler in run_main
// reports it to the crash-report service and exits with 101.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelva_lib {

enum class RunMode { SyncAgent, SyncOnce, Gui };

// "sync-agent", "sync-once", "gui": the mode's name in the log.
std::string_view mode_name(RunMode mode);

// "--sync-agent" anywhere selects the agent, otherwise "--sync-once" anywhere selects
// one pass, otherwise the GUI. Byte-exact; no other argument is looked at.
RunMode select_mode(const std::vector<std::string>& args);

// "v{version}-linux", the version being the `version` member of the embedded
// application configuration; empty when that is not a JSON string. Built on every call.
std::string release_name();
// The same from a given configuration text.
std::string release_name_from_config(std::string_view config_json);
// The embedded application configuration (JSON text).
std::string_view app_config();
// Its `version` member, or "" when that is not a JSON string.
std::string app_version();
// The process's arguments as run_main collected them (the program path first).
const std::vector<std::string>& process_args();

// $XDG_DATA_HOME/kelva when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/kelva. Not created here. Panics with "Could not determine data
// dir" when neither variable gives a directory.
std::filesystem::path data_dir();

// A panic: an unrecoverable fault. Thrown by panic(); caught by run_main's top-level
// handler (exit code 101).
class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
[[noreturn]] void panic(const std::string& message);

// Ends the process at once with `code` (no destructors, no crash-report flush).
[[noreturn]] void exit_process(int code);

// main: starts crash reporting, selects the mode and runs it; returns the exit code.
int run_main(int argc, char** argv);

}  // namespace kelva_lib
