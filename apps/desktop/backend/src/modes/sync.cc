/*
 * Runs the sync of user data and dictionaries without a window, either as a long-lived agent that
 * repeats it on a timer or as a single run that reports to the terminal. Both entry points prepare
 * the data directory, start the logger, open a runtime and then the database pool, and hand these
 * to a loop or a one-off function together with a table of callbacks. The table ties the generic
 * sync code to the real replicators, so other callbacks can be passed in its place. User data goes
 * before dictionary data, and a completed pass ends by stamping the time in the user database.
 */
#include "modes/sync.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "base/log.h"
#include "base/time_parse.h"
#include "entry.h"
#include "logger.h"
#include "pellum/account/account.h"
#include "pellum/db/operations.h"
#include "pellum/dict/provisioning.h"
#include "pellum/dict/schema.h"
#include "pellum/flash/replicator.h"
#include "pellum/sync/upload.h"
#include "pellum/user_settings/user_settings.h"
#include "private_dir.h"

namespace kelva_lib::modes::sync {
namespace {

namespace ps = pellum::sync;

constexpr std::string_view kTarget = "kelva_lib::modes::sync";

// Each failed phase with its cause: "cards: cannot reach the server; dictionaries: the
// server answered 500".
std::string failed_phases_text(const ps::FailedPhases& failed) {
  // Stays empty when no phase failed; the separator goes before every entry but the first.
  std::string out;
  for (const auto& f : failed) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{}: {}", pellum::track::word(f.phase), f.cause);
  }
  return out;
}

// One line for whoever ran --sync-once, which may be all they see: the log may be
// unwritable (the data directory itself can be the failure).
void tell_terminal(std::string_view line) {
  // A string_view need not end in a null byte, so the precision bounds what is printed.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

// The dictionary callbacks keep a reference to `runtime`, so it must outlive the returned table
// and every copy of it.
ps::SyncPhases real_phases(base::Runtime& runtime) {
  namespace dict = pellum::dict;
  ps::SyncPhases p;
  p.replicate_flashcards = [](const pellum::db::PellumPool& pool, const ps::SyncEventSink& sink) {
    return pellum::flash::replicator::replicate_flashcards(pool, sink);
  };
  p.sync_user_settings = [](const pellum::db::PellumPool& pool) {
    return pellum::user_settings::sync_user_settings(pool);
  };
  p.remove_dictionary_leftovers = [](const pellum::db::PellumPool& pool) {
    dict::replicator::remove_leftovers_of_ended_runs(pool);
  };
  p.dictionary_schema_version = [](const pellum::db::PellumPool& pool) {
    return pellum::dict::dictionary_schema_version(pool);
  };
  p.provision_dictionary_artifact = [&runtime](const pellum::db::PellumPool& pool, ps::ProvisionReason reason,
                                               const ps::SyncEventSink& sink) -> base::Result<ps::Provisioned> {
    const auto result = TRY(dict::replicator::provision_dictionary_artifact({pool, runtime}, sink, reason));
    // Any outcome other than Installed is passed on as Deferred; an error has already left through
    // TRY.
    return result.kind == dict::replicator::Provisioned::Installed ? ps::Provisioned::Installed
                                                                   : ps::Provisioned::Deferred;
  };
  p.ensure_dictionary_triggers = [](const pellum::db::PellumPool& pool) {
    return pellum::dict::ensure_dictionary_triggers(pool);
  };
  p.replicate_dictionary = [&runtime](const pellum::db::PellumPool& pool,
                                      const pellum::db::LanguageRow& row) -> base::Result<bool> {
    const auto fed = TRY(dict::checkpoint_worker::replicate_dictionary({pool, runtime}, row));
    // The feed's outcome is reduced to one question: true means the dictionary has to be
    // provisioned, false covers every other outcome.
    return fed.outcome == dict::checkpoint_worker::FeedOutcome::ProvisionNeeded;
  };
  p.flush_event_spool = [](const pellum::db::PellumPool& pool) { ps::flush_event_spool(pool); };
  p.clear_local_session = [](const pellum::db::PellumPool& pool, base::Executor& background) {
    return pellum::account::clear_local_session(pool, background);
  };
  return p;
}

// The directory check comes first, so when it fails the error is returned and no database is
// opened.
base::Result<pellum::db::PellumPool> open_agent_pool() {
  const std::filesystem::path dir = data_dir();
  TRY(create_private_dir(dir));  // a data directory that is not this user's own is refused
  return pellum::db::open_user_database(dir, 1, pellum::dict::attach_dictionary);
}

void log_sync_progress(const ps::SyncEvent& event) {
  // Checked first so that the event's text is not built when debug logging is off.
  if (!base::log::enabled(base::log::Level::Debug, kTarget)) return;
  base::log::debug(kTarget, "sync progress: {}", ps::debug_text(event));
}

// Leans towards syncing: a stamp that cannot be read, is missing or does not parse counts as not
// stale. Only a valid stamp older than the limit holds the agent back.
bool gui_launch_is_stale(const pellum::db::PellumPool& pool, base::Timestamp now) {
  auto stamp = pellum::db::get_setting(pool, "gui_launched_at");
  if (!stamp) {
    base::log::warn(kTarget, "launch stamp: {}", stamp.error());
    return false;
  }
  if (!*stamp) return false;
  auto at = base::parse_rfc3339(**stamp);
  if (!at) return false;
  return base::nanos_between(now, *at) > kStaleAfterSeconds * 1'000'000'000;
}

// Failed phases are collected, not returned as an error, so a failure in the user data does not
// keep the dictionaries from syncing.
base::Result<ps::FailedPhases> run_sync_once_on(const pellum::db::PellumPool& pool, base::Runtime& runtime,
                                                const ps::SyncPhases& phases) {
  const ps::SyncEventSink sink = log_sync_progress;
  ps::FailedPhases failed = ps::sync_user_data(pool, runtime, sink, phases);
  for (auto& f : ps::sync_dictionary_data(pool, runtime, sink, phases)) failed.push_back(std::move(f));
  // The stamp is written even when phases failed. If writing it fails, the caller gets that error
  // and the list of failed phases is dropped.
  TRY(ps::stamp_agent_synced_at(pool, runtime.clock().wall_now()));
  return failed;
}

void run_sync_agent_on(const pellum::db::PellumPool& pool, base::Runtime& runtime, base::Clock& clock,
                       const base::CancelToken& stop, const ps::SyncPhases& phases) {
  const ps::SyncEventSink sink = ps::discard_sync_events();
  base::Interval ticks(clock, kTickPeriod);
  while (ticks.tick(stop)) {
    // Asked anew on each tick, so the agent resumes by itself once the app stores a fresh launch
    // time. A skipped tick leaves the sync stamp as it was.
    if (gui_launch_is_stale(pool, clock.wall_now())) {
      base::log::info(kTarget, "sync agent tick skipped: no GUI launch in {} days", kStaleDays);
      continue;
    }
    base::log::info(kTarget, "sync agent tick");
    (void)ps::sync_user_data(pool, runtime, sink, phases);
    (void)ps::sync_dictionary_data(pool, runtime, sink, phases);
    // A failed stamp is only logged, so the loop lives on to the next tick.
    if (auto r = ps::stamp_agent_synced_at(pool, clock.wall_now()); !r) {
      base::log::warn(kTarget, "sync stamp: {}", r.error());
    }
    base::log::info(kTarget, "sync agent tick complete");
  }
}

int sync_agent_main() {
  (void)prepare_data_dir(data_dir());  // a failure shows when the databases open
  (void)logger::init_logger("sync-agent");
  auto rt = base::Runtime::open();
  if (!rt) {
    base::log::error(kTarget, "sync agent runtime: {}", rt.error());
    exit_process(1);
  }
  auto pool = open_agent_pool();
  if (!pool) {
    base::log::error(kTarget, "sync agent db init: {}", pool.error());
    exit_process(1);
  }
  // Runs until the process is ended from outside.
  run_sync_agent_on(*pool, **rt, (*rt)->clock(), base::CancelToken(), real_phases(**rt));
  exit_process(0);
}

int sync_once_main() {
  (void)prepare_data_dir(data_dir());  // a failure shows when the databases open
  (void)logger::init_logger("sync-once");
  auto rt = base::Runtime::open();
  if (!rt) {
    base::log::error(kTarget, "sync once runtime: {}", rt.error());
    tell_terminal(fmt::format("sync once runtime: {}", rt.error().chain()));
    exit_process(1);
  }
  ps::SyncPhases phases = real_phases(**rt);
  bool signed_out = false;
  // The capture copies the original callback before the assignment replaces it, so the wrapper
  // calls the real sign-out and not itself. The wrapper notes a successful sign-out, which the
  // list of failed phases does not show.
  phases.clear_local_session = [&signed_out, sign_out = phases.clear_local_session](const pellum::db::PellumPool& pool,
                                                                                    base::Executor& background) {
    auto done = sign_out(pool, background);
    signed_out |= done.has_value();
    return done;
  };
  struct Outcome {
    ps::FailedPhases failed;
    bool signed_in = true;
  };
  // A lambda called on the spot gives TRY a Result to return into, which the int of the enclosing
  // function could not be. It also ends the pool variable's scope before the runtime is shut down.
  auto run = [&]() -> base::Result<Outcome> {
    const pellum::db::PellumPool pool = TRY(open_agent_pool());
    Outcome out{TRY(run_sync_once_on(pool, **rt, phases))};
    // An account that cannot be read counts as stored: the card phase has said why.
    auto account = pellum::db::load_account(pool);
    // False only when the lookup worked and found no account.
    out.signed_in = !account || account->has_value();
    return out;
  }();
  // Told before the result is examined, so the user learns of the sign-out even if the run then
  // failed, for instance while writing the stamp.
  if (signed_out) {
    tell_terminal("sync once signed this device out: the server refused its token; sign in again to sync");
  }
  if (!run) {
    base::log::error(kTarget, "sync once failed: {}", run.error());
    tell_terminal(fmt::format("sync once failed: {}", run.error().chain()));
    exit_process(1);
  }
  // Failed phases are reported in words only: the exit code stays 0, and 1 is kept for a runtime,
  // database or stamp failure.
  if (!run->failed.empty()) {
    const std::string failed = failed_phases_text(run->failed);
    base::log::warn(kTarget, "sync once phases failed: {}", failed);
    tell_terminal(fmt::format("sync once phases failed: {}", failed));
  } else if (!run->signed_in) {
    tell_terminal("not signed in: only the dictionary was synced");
  } else {
    tell_terminal("sync once complete");
  }
  base::log::info(kTarget, "sync once complete");
  (*rt)->shutdown();
  return 0;
}

}  // namespace kelva_lib::modes::sync
