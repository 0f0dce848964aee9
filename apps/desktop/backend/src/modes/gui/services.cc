#include "modes/gui/services.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

#include "base/build_settings.h"
#include "base/json_reader.h"
#include "entry.h"
#include "modes/gui/card_sync.h"
#include "modes/gui/deep_link.h"
#include "modes/gui/dictionary_sync.h"
#include "modes/gui/login_commands.h"
#include "modes/gui/updater/updater.h"
#include "modes/sync.h"
#include "pellum/auth/login.h"
#include "pellum/install/install.h"
#include "pellum/platform/platform.h"
#include "pellum/track/track.h"

namespace kelva_lib::modes::gui {
namespace {

// GIO's refusal in the multi-line diagnostic form the commands answer with.
base::Error launch_default_error(const GError* error) {
  const std::string message = error ? error->message : "unknown error";
  const int code = error ? error->code : 0;
  const std::string domain = error ? g_quark_to_string(error->domain) : "";
  auto quoted = [](const std::string& t) { return base::json::describe_string(t).substr(7); };
  return base::Error::make(
      base::ErrorKind::Io,
      "LaunchDefault(\n    Error {{\n        domain: {},\n        code: {},\n        message: {},\n    }},\n)",
      quoted(domain), code, quoted(message));
}

// The system's default handler for the URL's scheme, started without waiting for it.
// A refusal reads as GIO's error in a multi-line diagnostic form.
base::Result<void> open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  base::Error e = launch_default_error(error);
  if (error) g_error_free(error);
  return std::unexpected(std::move(e));
}

#ifdef KELVA_TEST_HOOKS
// Test builds only: with KELVA_TEST_OPENER_FILE set, every address the app would hand
// to the system's browser is appended to that file, one a line, so a test of the real
// window can play the browser. With KELVA_TEST_OPENER_REFUSES=1 as well, the opener then
// refuses as GIO does on a machine with no handler for the address.
pellum::platform::UriOpener test_opener() {
  const char* file = std::getenv("KELVA_TEST_OPENER_FILE");
  if (!file || !*file) return {};
  const char* refuses = std::getenv("KELVA_TEST_OPENER_REFUSES");
  return [path = std::string(file),
          refuse = refuses && std::string_view(refuses) == "1"](const std::string& url) -> base::Result<void> {
    std::ofstream out(path, std::ios::app);
    if (!(out << url << '\n' << std::flush)) return base::fail(base::ErrorKind::Io, "cannot write {}", path);
    if (refuse) return std::unexpected(refused_by_gio());
    return {};
  };
}
#endif

// The key that signs updates: the build's, or in the test build KELVA_TEST_UPDATER_PUBKEY.
std::string updater_public_key() {
  std::string key = base::build::kUpdaterPublicKey;
#ifdef KELVA_TEST_HOOKS
  if (const char* k = std::getenv("KELVA_TEST_UPDATER_PUBKEY"); k && *k) key = k;
#endif
  return key;
}

}  // namespace

base::Error refused_by_gio() {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Operation not supported");
  base::Error e = launch_default_error(error);
  g_error_free(error);
  return e;
}

GuiServices default_services() {
  pellum::platform::UriOpener opener = open_with_default_handler;
#ifdef KELVA_TEST_HOOKS
  if (auto recording = test_opener()) opener = std::move(recording);
#endif
  pellum::platform::set_system_opener(std::move(opener));
  GuiServices s;
  s.open_url = [](std::string_view url) { return pellum::platform::system_platform().open_uri(std::string(url)); };
  s.manage_startup_state = [](AppHandle& app) {
    app.state().manage(std::make_shared<pellum::auth::PendingLoginState>());
    app.state().manage(std::make_shared<updater::AppUpdater>(
        updater::UpdaterOptions{.app_config = std::string(app_config()), .public_key = updater_public_key()}));
  };
  s.handle_auth_callback = [](AppHandle& app, const Link& link) {
    auto pending = app.state().get<pellum::auth::PendingLoginState>();
    if (!pending) return;
    pellum::auth::handle_auth_callback(login_app(app), *pending, link.to_string());
  };
  s.register_install = [](const std::string& version, const pellum::db::PellumPool& pool) {
    pellum::install::register_install(pool, version);
  };
  s.record_app_update = [](const pellum::db::PellumPool& pool, const std::string& from, const std::string& to) {
    pellum::track::track(pool, pellum::track::AppUpdate{from, to});
  };
  s.update_status = updater::update_status_snapshot;
  s.install_pending_update = updater::install_pending_update;
  s.initial_update_check = updater::initial_update_check;
  s.check_for_update_if_due = updater::check_for_update_if_due;
  s.manage_dictionary_sync = [](AppHandle& app, bool provisioned) {
    app.state().manage(std::make_shared<DictionarySync>(provisioned, modes::sync::real_phases(app.runtime())));
  };
  s.start_dictionary_sync = [](AppHandle& app) { start_dictionary_sync(app); };
  s.run_gui_sync = [](AppHandle& app, const pellum::db::PellumPool& pool) {
    run_gui_sync(app, pool, modes::sync::real_phases(app.runtime()));
  };
  return s;
}

}  // namespace kelva_lib::modes::gui
