#include "modes/gui/setup.h"

#include "private_dir.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>

#include "autostart.h"
#include "base/log.h"
#include "base/time.h"
#include "modes/gui/db_watcher.h"
#include "pellum/db/operations.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/search_builds.h"

namespace kelva_lib::modes::gui {
namespace {

void warn_on_error(const base::Result<void>& r, std::string_view what) {
  if (!r) base::log::warn(kSetupTarget, "{}: {}", what, r.error());
}

}  // namespace

void prepare_sync_agent(const std::filesystem::path& data_dir, pellum::platform::Platform& platform) {
  warn_on_error(autostart::remove_stale_host_manifest(data_dir, platform), "stale host manifest");
  warn_on_error(autostart::register_login_item(platform), "autostart registration");
  warn_on_error(autostart::ensure_sync_agent_running(platform), "sync agent ensure");
}

SetupStart::SetupStart(std::filesystem::path data_dir, std::function<void()> opened)
    : opened_(std::make_shared<std::atomic<bool>>(false)),
      databases_(std::async(std::launch::async | std::launch::deferred,
                            [dir = std::move(data_dir), opened = std::move(opened), done = opened_] {
                              auto pool = pellum::db::open_user_database(dir, 4, pellum::dict::attach_dictionary);
                              done->store(true);
                              if (opened) opened();
                              return pool;
                            })) {}

base::Result<pellum::db::PellumPool> SetupStart::databases(
    const std::function<void(const std::function<bool()>&)>& wait) {
  using namespace std::chrono_literals;
  // A deferred open (no thread could be started) runs here, in get().
  if (wait && databases_.wait_for(0s) != std::future_status::deferred) {
    wait([done = opened_] { return done->load(); });
  }
  return databases_.get();
}

base::Result<SetupStart> begin_setup(const SetupOptions& o) {
  // 1. The data directory, with its parents; private, and narrowed where it is not.
  TRY(prepare_data_dir(o.data_dir));

  // 2. The log.
  if (o.init_logger) o.init_logger();

  // 5, begun: the databases open on their own thread (or, when no thread can be
  // started, at step 5 itself).
  return SetupStart(o.data_dir, o.databases_opened);
}

base::Result<void> setup(AppHandle& app, const SetupOptions& o) { return setup(app, o, TRY(begin_setup(o))); }

base::Result<void> setup(AppHandle& app, const SetupOptions& o, SetupStart start) {
  const GuiServices& s = app.services();

  // 3-4. The URL scheme and the listener of later starts' links.
  pellum::platform::Platform& platform = o.platform ? *o.platform : pellum::platform::system_platform();
  TRY(platform.register_url_scheme("kelva", pellum::platform::Launch{o.exe, {}}));
  if (o.listen_for_deep_links) o.listen_for_deep_links();

  // 5-6. The databases.
  pellum::db::PellumPool pool = TRY(start.databases(o.wait_for_databases));
  base::log::debug(kSetupTarget, "data dir {}", o.data_dir.native());

  // 7-8. The launch stamp the agent reads, and the running version.
  warn_on_error(pellum::db::put_setting(pool, pellum::db::kGuiLaunchedAtKey,
                                        base::format_rfc3339(base::app_clock().wall_now())),
                "launch stamp");
  warn_on_error(pellum::db::record_client_version(pool, o.version,
                                                  [&](const std::string& from, const std::string& to) {
                                                    if (s.record_app_update) s.record_app_update(pool, from, to);
                                                  }),
                "client version");

  // 9. Install registration, in the background.
  if (s.register_install) {
    app.runtime().spawn_detached([&app, version = o.version, pool] { app.services().register_install(version, pool); });
  }

  // 10-12. The agent's registrations and the agent itself.
  prepare_sync_agent(o.data_dir, platform);

  // 13-14. The pool for commands, then the watcher that uses it. The search's
  // in-memory structures are built in the background from step 15 on.
  app.state().manage(std::make_shared<pellum::db::PellumPool>(pool));
  start_db_watcher(app, pool);
  if (!app.state().get<pellum::dict::SearchBuilds>()) {
    app.state().manage(std::make_shared<pellum::dict::SearchBuilds>(app.runtime()));
  }

  // 15-17. The dictionary: provisioned now, or its sync starts.
  bool provisioned = true;
  if (auto r = pellum::dict::is_dictionary_provisioned(pool); !r) {
    base::log::warn(kSetupTarget, "provisioning check: {}", r.error());
  } else {
    provisioned = *r;
  }
  if (provisioned) {
    auto build = [pool] { pellum::dict::refresh_search_structures(pool); };
    if (o.after_page_load) {
      o.after_page_load(std::move(build));
    } else {
      build();
    }
  }
  if (s.manage_dictionary_sync) s.manage_dictionary_sync(app, provisioned);
  if (!provisioned) {
    base::log::info(kSetupTarget, "dictionary not provisioned; starting sync");
    if (s.start_dictionary_sync) s.start_dictionary_sync(app);
  }

  // 18. The update check loop.
  if (s.initial_update_check) app.runtime().spawn_detached([&app] { app.services().initial_update_check(app); });

  base::log::info(kSetupTarget, "setup complete");
  return {};
}

}  // namespace kelva_lib::modes::gui
