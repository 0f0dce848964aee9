// The commands that serve the application as a whole: the UI's log records, the
// developer-tools request, opening site pages, the updater's phase and install, the
// GUI card sync and the install id.
#include "modes/gui/app_commands.h"

#include "base/build_settings.h"
#include "base/json_writer.h"
#include "modes/gui/commands.h"
#include "pellum/db/operations.h"

namespace kelva_lib::modes::gui {
namespace {

using pellum::models::LogLevel;

// What one `log` call may add to the log: the UI's records are short, an error with
// its stack fits, and a runaway caller cannot fill the disk.
constexpr size_t kMaxLogData = 4096;

base::Result<Answer> log_command(Invocation& inv) {
  const auto level = TRY(inv.arg<LogLevel>("level"));
  // An explicit null counts as data and is logged as "null"; a missing key ends the command here,
  // before a log line is written.
  const auto data = TRY(inv.value_arg("data"));
  const auto lv = level == LogLevel::error ? base::log::Level::Error : base::log::Level::Info;
  // Checked first so that a disabled level does not pay for serialising a value that may be very
  // large.
  if (base::log::enabled(lv, kGuiTarget)) {
    base::log::write(lv, kGuiTarget, "js.log: " + base::log::value(base::json::to_json(data), kMaxLogData));
  }
  return answer_null();
}

base::Result<Answer> open_devtools(Invocation&) { return answer_null(); }

base::Result<Answer> open_browser(Invocation& inv) {
  const auto path = TRY(inv.arg<std::string>("path"));
  // The path is joined to the base URL as plain text, so it must be checked before that: text
  // without a leading "/" could run on into the host name.
  if (!is_site_path(path)) {
    return base::fail(unlogged(base::Error::make(
        base::ErrorKind::InvalidArgument,
        "refusing to open path {}: it must be empty or start with one \"/\" and hold no control characters",
        base::json::to_json(base::json::Value(path)))));
  }
  auto r = inv.app().open_url(std::string(base::build::kSiteUrl) + path);
  if (!r) return base::fail(unlogged(std::move(r).error()));
  return answer_null();
}

base::Result<Answer> get_update_status(Invocation& inv) {
  // With no updater set, the answer is a default UpdateStatus, which the UI reads as phase "idle"
  // with a null version.
  const auto& status = inv.app().services().update_status;
  return answer(status ? status(inv.app()) : pellum::models::UpdateStatus{});
}

base::Result<Answer> install_update(Invocation& inv) {
  AppHandle& app = inv.app();
  inv.request();
  const auto& install = app.services().install_pending_update;
  // The references captured here stay valid because the join below holds this call until the task
  // has ended.
  auto task = app.runtime().spawn_blocking([&app, &install]() -> base::Result<void> {
    if (!install) return base::fail(base::ErrorKind::Other, "no update is ready to install");
    return install(app);
  });
  auto joined = task.join();
  // Two failures are kept apart: this one means the task itself did not finish, while the TRY
  // below passes on the error the installer returned.
  if (!joined)
    return base::fail(unlogged(base::Error::make(base::ErrorKind::Other, "install task: {}", joined.error())));
  TRY(std::move(*joined));
  return answer_null();
}

base::Result<Answer> sync_flashcards(Invocation& inv) {
  AppHandle& app = inv.app();
  // The pool is fetched before the request is logged, so a call made before the database is
  // managed fails without a request line.
  auto pool = TRY(inv.db_pool());
  inv.request();
  spawn_gui_sync(app, std::move(pool));
  return answer_null();
}

base::Result<Answer> get_install_id(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  inv.request();
  auto id = TRY(pellum::db::get_or_create_install_id(pool));
  inv.response("{}", id);
  return answer(id);
}

}  // namespace

bool is_site_path(std::string_view path) {
  if (path.empty()) return true;
  // "/" alone passes because the second character is looked at only when there is one; "//host" is
  // refused.
  if (path[0] != '/' || (path.size() > 1 && path[1] == '/')) return false;
  // Read as unsigned, bytes of UTF-8 text such as 0xC3 stay above 0x20; as a signed char that byte
  // would be -61 and be refused as a control character.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

void spawn_gui_sync(AppHandle& app, pellum::db::PellumPool pool) {
  // The task owns its pool because it can outlive this call; the handle is captured by reference
  // because it outlives every task's use of it.
  app.runtime().spawn_detached([&app, pool = std::move(pool)] { app.services().run_gui_sync(app, pool); });
}

void register_app_commands(CommandTable& t) {
  t.bind("log", log_command);
  t.bind("open_devtools", open_devtools);
  t.bind("open_browser", open_browser);
  t.bind("get_update_status", get_update_status);
  t.bind("install_update", install_update);
  t.bind("sync_flashcards", sync_flashcards);
  t.bind("get_install_id", get_install_id);
}

}  // namespace kelva_lib::modes::gui
