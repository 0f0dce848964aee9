// The browser login: the pending PKCE login, the start that opens the site's login page,
// the deep-link callback, the typed-code entry and the completion both share.
//
//   start_browser_login      random state and verifier kept as the one pending login;
//                            opens "{site}/authorize?state={}&challenge={}"
//   handle_auth_callback     kelva://auth?code=…&state=…: a matching state takes the
//                            pending login out and spawns complete_browser_login
//   submit_login_code        a typed code, with the pending login's verifier (kept
//                            until a success)
//   finish_login             exchange, store the account, latch SignIn, adopt the
//                            server's settings, give guest rows to the user, start the
//                            GUI's card sync
//
// The login code, the state, the verifier and the token never appear in a log line, an
// error text or an event. Log targets: pellum::auth (the exchange),
// kelva_lib::modes::gui (commands) and kelva_lib::modes::gui::setup (the callback).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/mutex.h"
#include "base/runtime.h"
#include "pellum/db/pool.h"
#include "pellum/models/ui_results.h"

namespace pellum::auth {

inline constexpr const char kLogTarget[] = "pellum::auth";
inline constexpr const char kGuiTarget[] = "kelva_lib::modes::gui";
inline constexpr const char kSetupTarget[] = "kelva_lib::modes::gui::setup";

inline constexpr std::string_view kNoPendingLogin = "no pending browser login";

struct PendingLogin {
  std::string state;
  std::string verifier;
};

// The GUI's one pending login: a mutex over an optional PendingLogin, held only for a
// replace, a compare-and-take, a copy or a clear. Memory only; never expires.
class PendingLoginState {
 public:
  void replace(PendingLogin login);
  // Takes the pending login out when its state equals `state` byte for byte; else
  // leaves it as it was.
  std::optional<PendingLogin> take_if_state(std::string_view state);
  // A copy of the pending verifier, the login left in place.
  std::optional<std::string> verifier() const;
  // A copy of the pending login (state and verifier), left in place.
  std::optional<PendingLogin> current() const;
  void clear();
  bool has_pending() const;

 private:
  mutable base::Mutex mu_;
  std::optional<PendingLogin> login_ GUARDED_BY(mu_);
};

// Opens an address with the user's default handler (GIO's default-for-URI launch in the
// real build). An error when the system refuses.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual base::Result<void> open_url(const std::string& url) = 0;
};

// The window side of the login: UI events and the main window's focus.
class UiEventSink {
 public:
  virtual ~UiEventSink() = default;
  // Emits `event` with `payload` (a JSON text) to every window.
  virtual base::Result<void> emit(std::string_view event, std::string_view payload) = 0;
  // Asks the window labelled "main", when there is one, for the focus; failures ignored.
  virtual void focus_main_window() = 0;
};

// What the login needs of the running application; a cheap copy handed to its tasks.
// The pointees live as long as the application.
struct AppHandle {
  UrlOpener* opener = nullptr;
  UiEventSink* events = nullptr;
  base::Executor* executor = nullptr;  // the async runtime's workers
  const base::Clock* clock = nullptr;  // nullptr: base::app_clock()
  // The database pool once setup has opened it; nothing before.
  std::function<std::optional<db::PellumPool>()> pool;
  // Starts the GUI's card-sync task, detached (nullptr: none).
  std::function<void(const db::PellumPool&)> start_gui_sync;

  const base::Clock& clock_or_app() const { return clock ? *clock : base::app_clock(); }
};

// "{site}/authorize?state={}&challenge={}".
std::string login_page_url(std::string_view state, std::string_view challenge);

// True for a deep link of the scheme "kelva" whose host is "auth", both in any case.
bool is_auth_callback_link(std::string_view url);

// The site's login page of the pending login, "{site}/authorize?state={}&challenge={}",
// or nothing when none is pending: what the user opens by hand when no browser could be
// opened (the page then shows the code to paste).
std::optional<std::string> pending_login_page_url(const PendingLoginState& pending);

// The UI command: draws the state and the verifier, stores them as the pending login
// (replacing any), then opens the login page. A refusing opener fails the command with
// the opener's error in its debug form (the state masked) and keeps the pending login.
base::Result<void> start_browser_login(const AppHandle& app, PendingLoginState& pending);

// The deep-link callback, for a link whose host is "auth": checks code and state, takes
// the pending login on a matching state, and spawns complete_browser_login on the
// application's executor. Dropped callbacks are one warning each and send nothing.
void handle_auth_callback(const AppHandle& app, PendingLoginState& pending, std::string_view url);

// The exchange and the account storage: create_session, then the account stored (a
// failure revokes the new token, silently, and fails), the SignIn milestone, the
// settings adopt (its failure is the warning "settings adopt: {chain}"). Returns the
// stored account's summary.
base::Result<models::AccountSummary> sign_in_with_code(const db::PellumPool& pool, const std::string& code,
                                                       const std::string& verifier,
                                                       const base::Clock& clock = base::app_clock());

// sign_in_with_code, then the guest rows (their failure is the warning
// "assign_guest_data_to_current_user: {}"), then the GUI sync, detached.
base::Result<models::AccountSummary> finish_login(const AppHandle& app, const db::PellumPool& pool,
                                                  const std::string& code, const std::string& verifier);

// The callback's task: finish_login, then "browser login complete", the main window's
// focus and login_complete (payload null); or "error:browser_login {}" and login_failed
// with that same text as its payload (a JSON string), so the screen can say why. This
// system's own rule: the event carries what failed rather than nothing.
void complete_browser_login(const AppHandle& app, const db::PellumPool& pool, const std::string& code,
                            const std::string& verifier);

// The UI command for a typed code: trimmed of white space at both ends, exchanged with
// the pending verifier; the pending login is cleared only after a success. Fails with
// "no pending browser login" when none is pending. Emits no event.
base::Result<models::AccountSummary> submit_login_code(const AppHandle& app, const db::PellumPool& pool,
                                                       PendingLoginState& pending, std::string_view code);

}  // namespace pellum::auth
