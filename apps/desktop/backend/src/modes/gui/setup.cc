#include "modes/gui/setup.h"

#include "private_dir.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>

#include "autostart.h"
#include "base/log.h"
#include "base/time.h"
#include "modes/gui/db_watcher.h"
#include "pellum/db/operations.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/search_builds.h"
#include "sqlite/setup.h"

namespace kelva_lib::modes::gui {
namespace {

using pellum::db::PellumPool;
using pellum::platform::Platform;

// How long after the window's page has loaded the search's structures begin to build,
// and the sync agent is started.
constexpr std::chrono::milliseconds kSearchBuildsAfterLoad{1000};
constexpr std::chrono::milliseconds kSyncAgentAfterLoad{1000};

void warn_on_error(const base::Result<void>& r, std::string_view what) {
  if (!r) base::log::warn(kSetupTarget, "{}: {}", what, r.error());
}

// The steps of the sequence, in their order. Creating the data directory, registering
// the URL scheme and opening the databases return their error (setup fails with it);
// every other step logs a failure as a warning and the next one still runs.

// The data directory, with its parents; private, and narrowed where it is not.
base::Result<void> create_data_dir(const SetupOptions& o) { return prepare_data_dir(o.data_dir); }

// The log; its failure is ignored without a word (there is no log to tell).
void start_log(const SetupOptions& o) {
  if (o.init_logger) o.init_logger();
}

// The URL scheme `kelva`, for the executable its links start. Without that
// executable's path a link would start nothing: the scheme is then left as it was and
// the step is the warning "URL scheme registration: current_exe: {}".
base::Result<void> register_url_scheme(Platform& platform, const SetupOptions& o) {
  std::filesystem::path exe = o.exe;
  if (exe.empty()) {
    auto current = platform.current_exe();
    if (!current) {
      base::log::warn(kSetupTarget, "URL scheme registration: current_exe: {}", current.error());
      return {};
    }
    exe = std::move(*current);
  }
  return platform.register_url_scheme("kelva", pellum::platform::Launch{std::move(exe), {}});
}

// The listener that hands later starts' links to the deep-link handler.
void start_deep_link_listener(const SetupOptions& o) {
  if (o.listen_for_deep_links) o.listen_for_deep_links();
}

// The databases, waited for (begin_setup started to open them).
base::Result<PellumPool> open_databases(SetupStart& start, const SetupOptions& o) {
  PellumPool pool = TRY(start.databases(o.wait_for_databases));
  base::log::debug(kSetupTarget, "data dir {}", o.data_dir.native());
  return pool;
}

// The launch stamp the agent reads to tell whether the GUI is in use.
void stamp_launch(const PellumPool& pool) {
  warn_on_error(
      pellum::db::put_setting(pool, pellum::db::kGuiLaunchedAtKey, base::format_rfc3339(base::app_clock().wall_now())),
      "launch stamp");
}

// The running version, with an update event when it changed.
void record_running_version(AppHandle& app, const PellumPool& pool, const SetupOptions& o) {
  const GuiServices& s = app.services();
  warn_on_error(pellum::db::record_client_version(pool, o.version,
                                                  [&](const std::string& from, const std::string& to) {
                                                    if (s.record_app_update) s.record_app_update(pool, from, to);
                                                  }),
                "client version");
}

// Install registration, in the background; its errors are its own.
void spawn_install_registration(AppHandle& app, const PellumPool& pool, const SetupOptions& o) {
  if (app.services().register_install) {
    app.runtime().spawn_detached([&app, version = o.version, pool] { app.services().register_install(version, pool); });
  }
}

// The pool for commands, managed before the watcher that looks it up starts.
void manage_pool(AppHandle& app, const PellumPool& pool) { app.state().manage(std::make_shared<PellumPool>(pool)); }

// The search's in-memory structures, built in the background once the dictionary
// steps start them.
void manage_search_builds(AppHandle& app) {
  if (!app.state().get<pellum::dict::SearchBuilds>()) {
    app.state().manage(std::make_shared<pellum::dict::SearchBuilds>(app.runtime()));
  }
}

// Whether the dictionary is installed; a failed check counts as installed.
bool check_dictionary_provisioned(const PellumPool& pool) {
  auto r = pellum::dict::is_dictionary_provisioned(pool);
  if (!r) {
    base::log::warn(kSetupTarget, "provisioning check: {}", r.error());
    return true;
  }
  return *r;
}

// An installed dictionary gets its search structures; the dictionary sync is managed
// with what the check found, and started when the dictionary is not installed.
// In the window the builds start kSearchBuildsAfterLoad after the page has loaded: the
// first screen is rendered in that time, and a build beside it (a second of CPU, much
// memory traffic) delayed it by a tenth of a second and more where cores are few. A
// search made before then starts the builds itself, as any search finding no
// structures does, and answers from the tables meanwhile.
void start_dictionary(AppHandle& app, const PellumPool& pool, const SetupOptions& o, bool provisioned) {
  const GuiServices& s = app.services();
  if (provisioned) {
    if (o.after_page_load) {
      o.after_page_load([&app, pool] {
        (void)app.runtime().spawn_after(kSearchBuildsAfterLoad,
                                        [pool] { pellum::dict::refresh_search_structures(pool); });
      });
    } else {
      pellum::dict::refresh_search_structures(pool);
    }
  }
  if (s.manage_dictionary_sync) s.manage_dictionary_sync(app, provisioned);
  if (!provisioned) {
    base::log::info(kSetupTarget, "dictionary not provisioned; starting sync");
    if (s.start_dictionary_sync) s.start_dictionary_sync(app);
  }
}

// The agent's steps, in their place; in the window the agent itself is started
// kSyncAgentAfterLoad after the page has loaded, on a worker. Started in setup, its
// opening (two key derivations, close to a second of CPU) ran beside the page's first
// render and put the home screen's first paint back by about a tenth of a second;
// the agent does nothing the window waits for. Whether one runs is looked at then.
void prepare_agent(AppHandle& app, Platform& platform, const SetupOptions& o) {
  if (!o.after_page_load) {
    prepare_sync_agent(o.data_dir, platform);
    return;
  }
  prepare_sync_agent(o.data_dir, platform, [&app, &o](std::function<void()> ensure) {
    o.after_page_load(
        [&app, ensure = std::move(ensure)] { (void)app.runtime().spawn_after(kSyncAgentAfterLoad, ensure); });
  });
}

// The update check loop, in the background.
void spawn_update_check(AppHandle& app) {
  if (app.services().initial_update_check) {
    app.runtime().spawn_detached([&app] { app.services().initial_update_check(app); });
  }
}

}  // namespace

void prepare_sync_agent(const std::filesystem::path& data_dir, Platform& platform,
                        const std::function<void(std::function<void()>)>& later) {
  warn_on_error(autostart::remove_stale_host_manifest(data_dir, platform), "stale host manifest");
  warn_on_error(autostart::register_login_item(platform), "autostart registration");
  auto ensure = [&platform] { warn_on_error(autostart::ensure_sync_agent_running(platform), "sync agent ensure"); };
  if (later) {
    later(ensure);
  } else {
    ensure();
  }
}

// The open runs at kDatabaseOpenPriority: its two key derivations (0.1-0.2 s of CPU
// each, side by side) run beside the start of the window and of its web and network
// processes, which need the cores first where they are few; the page asks for the
// databases only once its script has run. On two cores the home painted about 0.1 s
// sooner with the derivations at the lowest niceness than at five steps down, and
// the web process began the page 20-30 ms sooner again (as soon as with no open
// running beside it) once they ran in the idle scheduling class, which gives up the
// core the moment a thread of the window wakes. On a quiet machine the databases are
// open before the page asks for them. On a busy one the open starved in that class
// while the page waited for it (0.3-0.9 s, in most starts of a loaded two-core
// machine), so the page's first request hands the derivations still running to the
// window's priority (expedite_database_open): with one of two cores kept busy, the
// page then waited a median of 60 ms in 9 of 14 starts, against 225 ms in all 14.
// Desktop sessions schedule each session's (or application's) processes as a group,
// so the background priority yields to this application's own work, not to every
// busy process on the machine. Only the pool's opening threads run lowered: the
// pool's worker, which opens every later replacement connection, keeps the window's
// priority, as does the thread that waits for the open.
SetupStart::SetupStart(std::filesystem::path data_dir, std::function<void()> opened)
    : opened_(std::make_shared<std::atomic<bool>>(false)),
      databases_(base::start_task("db-open", [dir = std::move(data_dir), opened = std::move(opened), done = opened_] {
        auto pool = pellum::db::open_user_database(dir, 4, pellum::dict::attach_dictionary, kDatabaseOpenPriority);
        done->store(true);
        if (opened) opened();
        return pool;
      })) {}

base::Result<PellumPool> SetupStart::databases(const std::function<void(const std::function<bool()>&)>& wait) {
  // A deferred open (no thread could be started) runs here, in join().
  if (wait && !databases_.deferred()) wait([done = opened_] { return done->load(); });
  return databases_.join();
}

void expedite_database_open() { sqlite::expedite_key_derivations(); }

base::Result<SetupStart> begin_setup(const SetupOptions& o) {
  TRY(create_data_dir(o));
  start_log(o);
  // The databases begin to open on their own thread (or, when no thread can be
  // started, when open_databases waits for them).
  return SetupStart(o.data_dir, o.databases_opened);
}

base::Result<void> setup(AppHandle& app, const SetupOptions& o) { return setup(app, o, TRY(begin_setup(o))); }

base::Result<void> setup(AppHandle& app, const SetupOptions& o, SetupStart start) {
  Platform& platform = o.platform ? *o.platform : pellum::platform::system_platform();
  TRY(register_url_scheme(platform, o));
  start_deep_link_listener(o);
  const PellumPool pool = TRY(open_databases(start, o));
  stamp_launch(pool);
  record_running_version(app, pool, o);
  spawn_install_registration(app, pool, o);
  prepare_agent(app, platform, o);
  manage_pool(app, pool);
  start_db_watcher(app, pool);
  manage_search_builds(app);
  const bool provisioned = check_dictionary_provisioned(pool);
  start_dictionary(app, pool, o, provisioned);
  spawn_update_check(app);
  base::log::info(kSetupTarget, "setup complete");
  return {};
}

}  // namespace kelva_lib::modes::gui
