// The sync agent's autostart and process control, and the removal of a browser host
// registration that older builds left behind. Every operation returns an error value
// and never stops the process; callers log failures as warnings.
//
// A sync agent is a process of this user that runs this executable (/proc/PID/exe,
// also when the file was replaced since) and has a command-line element exactly
// "--sync-agent". Processes that merely carry the argument are left alone.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "pellum/platform/platform.h"

namespace kelva_lib::autostart {

inline constexpr std::string_view kAgentArg = "--sync-agent";
inline constexpr std::string_view kStaleHost = "com.quenbrook.kelva.host";

// Writes the log-on entry that starts this executable with --sync-agent, replacing what
// was there. Errors: "current_exe: {}", "set Run value: {}". Logs "sync agent login item
// registered ({})" with the entry's id.
base::Result<void> register_login_item(pellum::platform::Platform& platform = pellum::platform::system_platform());

// Starts a detached agent unless one runs (the own process aside) or starts are held
// (hold_agent_starts), and logs "sync agent was not running; spawned it". Errors: "current_exe: {}", "spawn sync agent:
// {}", or the process snapshot's.
base::Result<void> ensure_sync_agent_running(
    pellum::platform::Platform& platform = pellum::platform::system_platform());

// From an update's install on, no agent starts from this process: the install stops
// the agents so the executable can be replaced, and an agent that a start due from
// elsewhere in the process (setup's, a second after the page loaded) spawned then
// would run the replaced build on after the restart. A start under way when the hold
// is taken ends first, so the install's stop that follows sees its agent. An install
// that fails releases the hold before it starts the agent again.
void hold_agent_starts();
void release_agent_starts();

// Kills (SIGKILL) every other agent process whose command line holds `arg`; a failed
// kill is the warning "failed to stop process with arg {}". Never the own process.
void stop_processes_with_arg(std::string_view arg,
                             pellum::platform::Platform& platform = pellum::platform::system_platform());

// Removes the browser's registration of the stale host and its manifest
// NativeMessagingHosts/com.quenbrook.kelva.host.json in `data_dir`, then that directory
// when it is empty. Missing ones are no failure. Errors: "{}: {}" (the path, the error).
base::Result<void> remove_stale_host_manifest(
    const std::filesystem::path& data_dir, pellum::platform::Platform& platform = pellum::platform::system_platform());

}  // namespace kelva_lib::autostart
