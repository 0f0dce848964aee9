// The one handler of a failed sync phase. Log target: pellum::sync.
//
// A refused token (a 401 anywhere in the chain) signs the device out and records
// "sync.signed_out"; an unreachable server (transport failure, deadline, 429, 502-504)
// is a warning and a "sync.fail" marked transient; anything else is an error line, a
// "sync.fail" and a crash report tagged `sync.subsystem` with the phase name. The
// handler never fails; the caller goes on with its next phase.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pellum/db/pool.h"
#include "pellum/track/track.h"

namespace base {
class Executor;
}

namespace pellum::sync {

inline constexpr char kLogTarget[] = "pellum::sync";

// The phase of a sync that failed; its name (track::word) is the `subsystem` of the
// usage events and the `sync.subsystem` tag of the crash report.
using SyncSubsystem = track::SyncSubsystem;
// What kind of failure a chain shows: transport, http, decode or apply.
using SyncErrorKind = track::FailKind;

struct ApiErrorInfo {
  std::optional<std::string> code;  // errors[0].code of a status error's body, when text
  std::optional<uint16_t> status;   // the status of a status error
  SyncErrorKind kind = SyncErrorKind::apply;
};

// Walks the chain from the outermost error inwards and stops at the first API error
// (status: kind http with its status and code; silence: transport), HTTP-client error
// (decode for a decoding error, else transport) or JSON reading error (decode): every
// failure to read an answer or a record in it is decode. None of them: apply.
ApiErrorInfo extract_api_error(const base::Error& error);

// A failed phase's cause in a few words, for a one-line verdict: what the server did
// ("the server refused the device's token", "the server answered 503 (maintenance)",
// "the server sent nothing for 30s", "cannot reach the server", "the server's answer
// broke off", "the connection to the server failed"), found through any context of the
// chain; else the error's chain (a refused request or an unreadable answer says why in
// its own text).
std::string failure_cause(const base::Error& error);

// Sends one crash report of level error for the chain with the tag sync.subsystem set
// to `phase` in a scope of its own. The shell installs it at start-up; until then, and
// when crash reporting is off, nothing is sent.
using CrashReporter = std::function<void(std::string_view phase, const base::Error& error)>;
void set_crash_reporter(CrashReporter reporter);
void report_sync_error(SyncSubsystem phase, const base::Error& error);

// The local sign-out after a refused token (account::clear_local_session): starts the
// session's revocation on the executor and deletes the stored account.
using SignOut = std::function<base::Result<void>(const db::PellumPool&, base::Executor&)>;

// `executor` runs the detached revocation of the refused session.
void handle_sync_error(const db::PellumPool& pool, base::Executor& executor, const base::Error& error,
                       SyncSubsystem phase, const SignOut& sign_out);

}  // namespace pellum::sync
