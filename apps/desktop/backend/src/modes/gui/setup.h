// The GUI's setup: run once on the main thread before the window shows the UI. Only
// three steps stop the GUI (creating the data directory, registering the URL scheme,
// opening the databases); every other failure is logged as a warning and skipped.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/thread.h"
#include "modes/gui/app.h"
#include "pellum/db/pool.h"
#include "pellum/platform/platform.h"

namespace kelva_lib::modes::gui {

inline constexpr std::string_view kSetupTarget = "kelva_lib::modes::gui::setup";

struct SetupOptions {
  std::filesystem::path data_dir;
  // The `version` of the embedded application configuration ("" when it has none).
  std::string version;
  // Where the URL scheme and the agent's log-on start are registered and the agent
  // is started, for the executable its links start (empty: the running one's, from
  // the platform).
  pellum::platform::Platform* platform = nullptr;  // nullptr: the system's
  std::filesystem::path exe;
  // Starts the log ("gui"); its failure is ignored.
  std::function<void()> init_logger;
  // Starts delivering links of later starts to the deep-link handler.
  std::function<void()> listen_for_deep_links;
  // Runs a job once the window's page has loaded (empty: at once). The search's
  // in-memory structures are built, and the sync agent is started, from there (a while
  // later), so that neither takes the cores the first screen is drawn with.
  std::function<void(std::function<void()>)> after_page_load;
  // Where the sequence waits for the databases (empty: it blocks). Called with a test of
  // whether they are open, it returns once that holds, doing other work meanwhile: the
  // GUI's main loop serves the page's files, so the page loads while the keys are
  // derived. `databases_opened` runs on the opening thread when they are, to wake it.
  std::function<void(const std::function<bool()>& opened)> wait_for_databases;
  std::function<void()> databases_opened;
};

// The sync agent's part of setup: removes the stale browser host registration, writes
// the agent's log-on start and starts an agent unless one runs; given `later`, that
// last step is handed to it as a job to run when it chooses (`platform` must outlive
// it). Each failure is the warning "stale host manifest: {}", "autostart registration:
// {}" or "sync agent ensure: {}" and the next step still runs.
void prepare_sync_agent(const std::filesystem::path& data_dir, pellum::platform::Platform& platform,
                        const std::function<void(std::function<void()>)>& later = nullptr);

// Setup's first part, run before the display is opened: the data directory and the
// log, then the databases begin to open on a thread of their own. Their keyed opens (a
// key derivation per file and pooled connection) are the longest part of a start, so
// they overlap the display's and the runtime's start-up; setup() waits for them where
// the sequence opens the databases. Nothing of the later steps runs before setup() is
// called.
// The priority of the threads that open the databases' connections: the background
// one, so they take only the CPU that the window and its web process leave.
inline constexpr base::Priority kDatabaseOpenPriority = base::Priority::background();
// The page has begun loading before the databases are open: their key derivations
// still running are taken over, from where they got to, at the calling thread's
// priority. Threads of an unprivileged process cannot leave the background class
// again, so the open would otherwise go on with only the CPU that everything else
// leaves, while the page waits for it.
void expedite_database_open();

class SetupStart {
 public:
  // The databases' result, waiting for it through `wait` (SetupOptions::
  // wait_for_databases) when given; once only.
  base::Result<pellum::db::PellumPool> databases(
      const std::function<void(const std::function<bool()>&)>& wait = nullptr);

 private:
  friend base::Result<SetupStart> begin_setup(const SetupOptions& options);
  SetupStart(std::filesystem::path data_dir, std::function<void()> opened);
  std::shared_ptr<std::atomic<bool>> opened_;  // set once the open has ended, before `opened` runs
  base::Task<base::Result<pellum::db::PellumPool>> databases_;
};

// The data directory and the log; the data directory's error is returned (and the log
// is not started).
base::Result<SetupStart> begin_setup(const SetupOptions& options);

// Runs the remaining steps in order; the error of a fatal step is returned (the caller
// stops the process with it). On success the pool and the dictionary sync are managed,
// the database watcher runs and "setup complete" is logged.
base::Result<void> setup(AppHandle& app, const SetupOptions& options, SetupStart start);
// begin_setup and setup in one.
base::Result<void> setup(AppHandle& app, const SetupOptions& options);

}  // namespace kelva_lib::modes::gui
