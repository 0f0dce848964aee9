/*
 * Signs a user in through the browser. start_browser_login keeps a random state and verifier in
 * PendingLoginState and opens a page with the state and a challenge derived from the verifier. The
 * login code returns either by link, where handle_auth_callback consumes the pending login and
 * finishes on the executor, or typed, where submit_login_code finishes on the calling thread. Both
 * meet in finish_login, which exchanges code and verifier for a session and stores the account.
 * Errors up to that store fail the login; later ones do not.
 */
#include "pellum/auth/login.h"

#include <system_error>

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "base/form_query.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/utf8.h"
#include "pellum/account/account.h"
#include "pellum/auth/pkce.h"
#include "pellum/models/account_summary.h"
#include "pellum/onboarding/onboarding.h"
#include "pellum/user_settings/user_settings.h"
#include "vantrel/api/endpoints.h"
#include "vantrel/api/errors.h"
#include "vantrel/api/transport.h"

namespace pellum::auth {

using base::Result;

// --- PendingLoginState -------------------------------------------------------------

void PendingLoginState::replace(PendingLogin login) {
  // A new login displaces the one before it, so a link from an older page no longer matches.
  base::MutexLock lock(mu_);
  login_ = std::move(login);
}

// Compares and removes under one lock, so of two callbacks with the same state just one gets the
// login. A wrong state leaves the pending login for the right link.
std::optional<PendingLogin> PendingLoginState::take_if_state(std::string_view state) {
  base::MutexLock lock(mu_);
  if (!login_ || login_->state != state) return std::nullopt;
  std::optional<PendingLogin> taken = std::move(login_);
  // Moving from an optional leaves it engaged, so without this reset has_pending would still say
  // true.
  login_.reset();
  return taken;
}

// Hands out a copy and leaves the login in place, so a mistyped code can be tried again.
std::optional<std::string> PendingLoginState::verifier() const {
  base::MutexLock lock(mu_);
  if (!login_) return std::nullopt;
  return login_->verifier;
}

std::optional<PendingLogin> PendingLoginState::current() const {
  base::MutexLock lock(mu_);
  return login_;
}

void PendingLoginState::clear() {
  base::MutexLock lock(mu_);
  login_.reset();
}

bool PendingLoginState::has_pending() const {
  base::MutexLock lock(mu_);
  return login_.has_value();
}

// --- links ----------------------------------------------------------------------

namespace {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Cuts Unicode white space from both ends and returns a view into the input, which must outlive
// it. Malformed UTF-8 stops the cut at that point.
std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto step = base::utf8::decode_one(s.substr(begin));
    if (!step.valid || !is_white_space(step.scalar)) break;
    begin += step.length;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // For a trailing U+3000 (E3 80 80) start has moved back to E3 and the decoded length 3 equals
    // end - start, so it is cut. For a space followed by a stray 80 the length is 1 against 2, so
    // the loop stops.
    auto step = base::utf8::decode_one(s.substr(start, end - start));
    if (!step.valid || step.length != end - start || !is_white_space(step.scalar)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty search text matches at every position, and the loop would keep inserting without end.
  if (what.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// A sign-in's error as the log shows it. The server's answer to a refused exchange
// stays out of the log (it may quote what was sent), so a refused call reads
// "request failed with status {}" without the body; the rest of the chain is kept.
base::Error without_answer_body(const base::Error& e) {
  const auto* api = vantrel::api::find_api_error(e);
  const auto* refused = api ? api->pravel() : nullptr;
  auto messages = e.messages();  // outermost first
  if (refused) {
    const std::string full = api->message();
    for (auto& m : messages) {
      if (m == full) m = fmt::format("request failed with status {}", vantrel::api::status_text(refused->status));
    }
  }
  // The chain is rebuilt from the inside out: the last message is the root cause, and the others
  // are wrapped around it in reverse. Messages {"a", "b", "c"} start from "c", then add "b" and
  // "a".
  base::Error out(e.kind(), messages.back());
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) out = std::move(out).context(*it);
  return out;
}

// The exchange's failure as its debug form, with the API's status when it carries one.
std::string exchange_failure_text(const base::Error& e) {
  std::string shown = without_answer_body(e).debug();
  if (const auto* api = vantrel::api::find_api_error(e); api && api->pravel()) {
    return fmt::format("{}\n\nPravelError {{ status: {} }}", shown, api->pravel()->status);
  }
  return shown;
}

}  // namespace

// The values go in without escaping, so both must already be URL-safe.
std::string login_page_url(std::string_view state, std::string_view challenge) {
  return fmt::format("{}/authorize?state={}&challenge={}", vantrel::api::site_base_url(), state, challenge);
}

bool is_auth_callback_link(std::string_view url) {
  // Scheme and host are both case-insensitive, as URL hosts are: KELVA://AUTH is the
  // callback too, and its query (the login code) is hidden like any other's.
  const auto equal_folded = [](std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // Folds ASCII letters of the link alone, so the text it is compared with must be lower-case
      // already.
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
    }
    return true;
  };
  constexpr std::string_view kScheme = "kelva://";
  if (url.size() < kScheme.size() || !equal_folded(url.substr(0, kScheme.size()), kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  return equal_folded(rest.substr(0, rest.find_first_of("/?#")), "auth");
}

// --- the login ----------------------------------------------------------------------

std::optional<std::string> pending_login_page_url(const PendingLoginState& pending) {
  auto login = pending.current();
  if (!login) return std::nullopt;
  // The challenge is derived again from the stored verifier, which yields the same address that
  // the opener was given.
  return login_page_url(login->state, pkce_challenge(login->verifier));
}

Result<void> start_browser_login(const AppHandle& app, PendingLoginState& pending) {
  base::log::debug(kGuiTarget, "request:start_browser_login");
  auto state = TRY(random_token());
  auto verifier = TRY(random_token());
  const std::string challenge = pkce_challenge(verifier);
  // Stored before the page opens, since the callback could arrive before open_url returns. It also
  // stays after a failed open, so pending_login_page_url can still offer the address. The verifier
  // is moved away here, which is why the challenge is computed first.
  pending.replace(PendingLogin{state, std::move(verifier)});
  const std::string url = login_page_url(state, challenge);
  if (auto opened = app.opener->open_url(url); !opened) {
    // The opener's own text may quote the address; the state must not leave with it.
    std::string text = opened.error().debug();
    replace_all(text, state, "[state]");
    return std::unexpected(base::Error(opened.error().kind(), std::move(text)));
  }
  base::log::debug(kGuiTarget, "response:start_browser_login ok");
  return {};
}

void handle_auth_callback(const AppHandle& app, PendingLoginState& pending, std::string_view url) {
  auto query = base::form_query::decode(base::form_query::of_url(url));
  auto code = query.find("code");
  auto state = query.find("state");
  // Checked before the pending login is taken, so an incomplete link does not use it up.
  if (code == query.end() || state == query.end()) {
    base::log::warn(kSetupTarget, "auth callback missing code/state; dropping");
    return;
  }
  auto login = pending.take_if_state(state->second);
  if (!login) {
    base::log::warn(kSetupTarget, "auth callback without a matching pending login; dropping");
    return;
  }
  std::optional<db::PellumPool> pool = app.pool ? app.pool() : std::nullopt;
  // The pending login is already consumed here, so the user has to start again once the database
  // is ready.
  if (!pool) {
    base::log::warn(kSetupTarget, "auth callback before the db pool is ready; dropping");
    return;
  }
  // The exchange waits on the network, so it runs on the executor. The task owns its strings and
  // its copy of the handle, because the caller's may be gone by then; what the handle points to
  // must outlive the task.
  app.executor->post([app, pool = std::move(*pool), code = std::move(code->second),
                      verifier = std::move(login->verifier)] { complete_browser_login(app, pool, code, verifier); });
}

Result<models::AccountSummary> sign_in_with_code(const db::PellumPool& pool, const std::string& code,
                                                 const std::string& verifier, const base::Clock& clock) {
  auto session = vantrel::api::create_session(code, verifier);
  if (!session) {
    base::log::error(kLogTarget, "{}", exchange_failure_text(session.error()));
    return std::unexpected(std::move(session).error());
  }
  const std::string token = session->token;
  auto stored = account::store_new_account(pool, account::NewAccount{.user_id = session->user.id.to_string(),
                                                                     .email = session->user.email,
                                                                     .username = session->user.username,
                                                                     .token = token});
  // Without a stored row nothing here would keep the new token, so its session is revoked. The
  // caller gets the storage error whatever the revoke returns.
  if (!stored) {
    (void)vantrel::api::delete_session(token);
    return std::unexpected(std::move(stored).error());
  }
  // Latched only after the account is stored, so a refused login leaves no sign-in milestone.
  onboarding::latch_onboarding_milestone(pool, onboarding::OnboardingMilestone::SignIn, clock);
  if (auto adopted = user_settings::push_settings(pool, token, true); !adopted) {
    base::log::warn(kLogTarget, "settings adopt: {}", adopted.error().chain());
  }
  return models::account_summary(std::move(*stored));
}

Result<models::AccountSummary> finish_login(const AppHandle& app, const db::PellumPool& pool, const std::string& code,
                                            const std::string& verifier) {
  auto summary = TRY(sign_in_with_code(pool, code, verifier, app.clock_or_app()));
  // Needs the stored account to know the user, and runs before the sync starts so that the sync
  // finds guest rows already assigned.
  if (auto assigned = account::assign_guest_data_to_current_user(pool); !assigned) {
    base::log::warn(kGuiTarget, "assign_guest_data_to_current_user: {}", assigned.error().message());
  }
  if (app.start_gui_sync) app.start_gui_sync(pool);
  return summary;
}

void complete_browser_login(const AppHandle& app, const db::PellumPool& pool, const std::string& code,
                            const std::string& verifier) {
  auto done = finish_login(app, pool, code, verifier);
  if (!done) {
    // The log line and the UI event share this text, so the server's answer body is kept out of
    // both.
    const std::string shown = without_answer_body(done.error()).message();
    base::log::error(kSetupTarget, "error:browser_login {}", shown);
    std::string payload;
    base::json::append_string(payload, shown);
    (void)app.events->emit("login_failed", payload);
    return;
  }
  base::log::info(kSetupTarget, "browser login complete");
  app.events->focus_main_window();
  // The account is stored by now, so an event that cannot be delivered is logged and not turned
  // into a failed login.
  if (auto emitted = app.events->emit("login_complete", "null"); !emitted) {
    base::log::error(kSetupTarget, "failed to emit login_complete: {}", emitted.error().message());
  }
}

Result<models::AccountSummary> submit_login_code(const AppHandle& app, const db::PellumPool& pool,
                                                 PendingLoginState& pending, std::string_view code) {
  base::log::debug(kGuiTarget, "request:submit_login_code");
  // The lambda is called on the spot, so that a missing pending login and a failed exchange both
  // reach the error line below.
  auto summary = [&]() -> Result<models::AccountSummary> {
    auto verifier = pending.verifier();
    if (!verifier) return base::fail(base::ErrorKind::InvalidArgument, "{}", kNoPendingLogin);
    return finish_login(app, pool, std::string(trim_white_space(code)), *verifier);
  }();
  if (!summary) {
    base::log::error(kGuiTarget, "error:submit_login_code {}", without_answer_body(summary.error()).message());
    return summary;
  }
  // Cleared on success alone: after a failure the same page and verifier serve for another try.
  pending.clear();
  base::log::debug(kGuiTarget, "response:submit_login_code ok");
  return summary;
}

}  // namespace pellum::auth
