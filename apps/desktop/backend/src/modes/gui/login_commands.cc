/*
 * Connects the window's browser-login commands to the core login and lends that login the parts of
 * the application it works through. The two commands that act on the login pass it a fresh handle
 * from login_app, while the URL command only reads the PendingLoginState that all three share. The
 * adapters behind a handle are kept in the application's state, so later handles point at the same
 * object.
 */
#include "modes/gui/login_commands.h"

#include "modes/gui/app_commands.h"

namespace kelva_lib::modes::gui {
namespace {

using pellum::auth::PendingLoginState;

// The login's opener and event sink, forwarding to the application handle.
class LoginAdapters final : public pellum::auth::UrlOpener, public pellum::auth::UiEventSink {
 public:
  explicit LoginAdapters(AppHandle& app) : app_(app) {}
  base::Result<void> open_url(const std::string& url) override { return app_.open_url(url); }
  base::Result<void> emit(std::string_view event, std::string_view payload) override {
    return app_.emit(event, std::string(payload));
  }
  void focus_main_window() override { app_.focus_window(); }

 private:
  AppHandle& app_;
};

// Answers null on success: the page's address is not part of the answer and is read through
// get_browser_login_url.
base::Result<Answer> start_browser_login(Invocation& inv) {
  auto pending = TRY(inv.state<PendingLoginState>("pending"));
  TRY(pellum::auth::start_browser_login(login_app(inv.app()), *pending));
  return answer_null();
}

// The pending login's page as a text, or null when none is pending.
base::Result<Answer> get_browser_login_url(Invocation& inv) {
  auto pending = TRY(inv.state<PendingLoginState>("pending"));
  auto url = pellum::auth::pending_login_page_url(*pending);
  return url ? answer(*url) : answer_null();
}

base::Result<Answer> submit_login_code(Invocation& inv) {
  AppHandle& app = inv.app();
  auto pool = TRY(inv.db_pool());
  auto pending = TRY(inv.state<PendingLoginState>("pending"));
  auto code = TRY(inv.arg<std::string>("code"));
  // The login writes the command's request, response and error lines itself.
  auto summary = pellum::auth::submit_login_code(login_app(app), pool, *pending, code);
  if (!summary) return base::fail(unlogged(std::move(summary).error()));
  return answer(*summary);
}

}  // namespace

pellum::auth::AppHandle login_app(AppHandle& app) {
  auto adapters = app.state().get<LoginAdapters>();
  // The handle carries raw pointers to the adapters, so the application's state must own them; a
  // shared pointer local to this function would leave them dangling on return.
  if (!adapters) {
    app.state().manage(std::make_shared<LoginAdapters>(app));
    adapters = app.state().get<LoginAdapters>();
  }
  pellum::auth::AppHandle h;
  h.opener = adapters.get();
  h.events = adapters.get();
  h.executor = &app.runtime();
  h.clock = &app.runtime().clock();
  // Looked up at each call, so a pool managed after the handle was made is still found; until then
  // the login gets nullopt.
  h.pool = [&app]() -> std::optional<pellum::db::PellumPool> {
    auto pool = app.state().get<pellum::db::PellumPool>();
    if (!pool) return std::nullopt;
    return *pool;
  };
  h.start_gui_sync = [&app](const pellum::db::PellumPool& pool) { spawn_gui_sync(app, pool); };
  return h;
}

void register_login_commands(CommandTable& t) {
  t.bind("start_browser_login", start_browser_login);
  t.bind("get_browser_login_url", get_browser_login_url);
  t.bind("submit_login_code", submit_login_code);
}

}  // namespace kelva_lib::modes::gui
