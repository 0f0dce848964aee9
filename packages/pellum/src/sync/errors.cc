/*
 * Decides what happens when a phase of a sync run fails. handle_sync_error is the main path: a
 * refused token leads to the caller's sign-out function, and other errors are logged, recorded as
 * a usage event and, unless the server was merely unreachable, handed to the crash reporter.
 * extract_api_error and failure_cause both walk the typed payloads of an error and stop at the
 * first one they recognise, one to fill event fields and the other to word a short verdict. The
 * crash reporter is shared by the whole process and guarded by a mutex.
 */
#include "pellum/sync/errors.h"

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/log.h"
#include "base/mutex.h"
#include "vantrel/api/errors.h"

namespace pellum::sync {
namespace {

namespace api = vantrel::api;
using base::json::Value;

// Held only while g_reporter is replaced or copied, not while the reporter runs.
base::Mutex g_reporter_mu;
CrashReporter g_reporter GUARDED_BY(g_reporter_mu);

// Reads errors[0].code, so {"errors":[{"code":"gone"}]} gives "gone". The body comes from the
// server and may have any shape, even plain text, so each step checks the type before it descends.
// A missing or empty list, or a code such as 7 that is not text, gives nullopt; later entries are
// not looked at.
std::optional<std::string> first_error_code(const Value& body) {
  if (!body.is_object()) return std::nullopt;
  const auto& o = body.as_object();
  auto errors = o.find("errors");
  if (errors == o.end() || !errors->second.is_array() || errors->second.as_array().empty()) return std::nullopt;
  const Value& first = errors->second.as_array().front();
  if (!first.is_object()) return std::nullopt;
  auto code = first.as_object().find("code");
  if (code == first.as_object().end() || !code->second.is_string()) return std::nullopt;
  return code->second.as_string();
}

}  // namespace

// An error without a recognised payload, such as a failed database write, leaves the kind at its
// default, which the tests expect to be apply.
ApiErrorInfo extract_api_error(const base::Error& error) {
  ApiErrorInfo info;
  // Returning false ends the walk and true goes on to the next payload, so an outer typed error
  // wins over the ones it wraps.
  error.visit_payloads([&](const std::any& payload) {
    if (const auto* a = std::any_cast<api::ApiError>(&payload)) {
      if (const auto* p = a->pravel()) {
        info.kind = SyncErrorKind::http;
        info.status = p->status;
        info.code = first_error_code(p->response);
      } else {
        // The host stayed silent, so there is no status or code to record.
        info.kind = SyncErrorKind::transport;
      }
      return false;
    }
    if (const auto* h = std::any_cast<api::HttpClientError>(&payload)) {
      // Decode means that an answer arrived but could not be read; the other kinds count as
      // failures of the connection.
      info.kind = h->kind == api::HttpErrorKind::Decode ? SyncErrorKind::decode : SyncErrorKind::transport;
      return false;
    }
    if (std::any_cast<base::json::ReadError>(&payload)) {
      info.kind = SyncErrorKind::decode;
      return false;
    }
    return true;
  });
  return info;
}

std::string failure_cause(const base::Error& error) {
  // Asked of the error as a whole before the walk, because a refusal would otherwise read "the
  // server answered 401". That wording remains for a 401 to a request that sent no token.
  if (api::is_token_refused(error)) return "the server refused the device's token";
  std::optional<std::string> cause;
  error.visit_payloads([&](const std::any& payload) {
    if (const auto* a = std::any_cast<api::ApiError>(&payload)) {
      if (const auto* p = a->pravel()) {
        const std::optional<std::string> code = first_error_code(p->response);
        cause = code ? fmt::format("the server answered {} ({})", p->status, *code)
                     : fmt::format("the server answered {}", p->status);
      } else {
        cause = fmt::format("the server sent nothing for {}", api::format_duration_secs(a->silent()->duration));
      }
      return false;
    }
    if (const auto* h = std::any_cast<api::HttpClientError>(&payload)) {
      // Must come before the tests of kind: a failed connect can also carry the kind Request and
      // would get the vaguer text.
      if (h->connect) {
        cause = "cannot reach the server";
      } else if (h->kind == api::HttpErrorKind::Body) {
        cause = "the server's answer broke off";
      } else if (h->kind == api::HttpErrorKind::Request) {
        cause = "the connection to the server failed";
      }
      // Kinds without a phrase of their own, such as Decode and Builder, leave cause empty, so the
      // whole chain is returned below.
      return false;
    }
    return true;
  });
  if (cause) return std::move(*cause);
  return error.chain();
}

// An empty reporter turns reporting off, since report_sync_error tests it before the call.
void set_crash_reporter(CrashReporter reporter) {
  base::MutexLock lock(g_reporter_mu);
  g_reporter = std::move(reporter);
}

void report_sync_error(SyncSubsystem phase, const base::Error& error) {
  CrashReporter reporter;
  {
    // The reporter is copied under the lock and called after its release, so a slow reporter does
    // not block others and one that calls set_crash_reporter does not deadlock.
    base::MutexLock lock(g_reporter_mu);
    reporter = g_reporter;
  }
  if (reporter) reporter(track::word(phase), error);
}

void handle_sync_error(const db::PellumPool& pool, base::Executor& executor, const base::Error& error,
                       SyncSubsystem phase, const SignOut& sign_out) {
  const std::string_view name = track::word(phase);
  // Tested before is_unreachable, because a chain can hold both a 401 and an unreachable cause,
  // and the refusal must win.
  if (api::is_token_refused(error)) {
    base::log::warn(kLogTarget, "sync {} refused the device token; signing out", name);
    if (auto r = sign_out(pool, executor); !r) {
      base::log::error(kLogTarget, "sign out after refused token: {}", r.error().chain());
      // Leaves before the event is recorded, so SyncSignedOut is written only after a sign-out
      // that succeeded.
      return;
    }
    track::track(pool, track::SyncSignedOut{phase});
    return;
  }
  // Sets the log level, the event's transient field and whether a crash report goes out. A 503 is
  // a warning without a report; a 403 is an error with one.
  const bool transient = api::is_unreachable(error);
  if (transient) {
    base::log::warn(kLogTarget, "sync {} unreachable: {}", name, error.chain());
  } else {
    base::log::error(kLogTarget, "sync {} error: {}", name, error.chain());
  }
  const ApiErrorInfo info = extract_api_error(error);
  track::SyncFail fail{.subsystem = phase, .error = error.chain(), .transient = transient, .kind = info.kind};
  if (info.status) fail.status = *info.status;
  fail.code = info.code;
  track::track(pool, fail);
  if (!transient) report_sync_error(phase, error);
}

}  // namespace pellum::sync
