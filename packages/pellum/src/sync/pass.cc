#include "pellum/sync/pass.h"

#include "base/log.h"
#include "base/time.h"
#include "pellum/db/operations.h"
#include "pellum/db/rows.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/sync/errors.h"
#include "vantrel/api/errors.h"

namespace pellum::sync {
namespace {

constexpr char kDictTarget[] = "pellum::dict::replicator";

}  // namespace

FailedPhases sync_user_data(const db::PellumPool& pool, base::Executor& executor, const SyncEventSink& sink,
                            const SyncPhases& phases) {
  FailedPhases failed;
  sink(CardsStarted{});
  if (auto r = phases.replicate_flashcards(pool, sink); !r) {
    handle_sync_error(pool, executor, r.error(), SyncSubsystem::cards, phases.clear_local_session);
    failed.push_back({SyncSubsystem::cards, failure_cause(r.error())});
  }
  if (auto r = phases.sync_user_settings(pool); !r) {
    handle_sync_error(pool, executor, r.error(), SyncSubsystem::settings, phases.clear_local_session);
    failed.push_back({SyncSubsystem::settings, failure_cause(r.error())});
  }
  sink(CardsCompleted{});
  phases.flush_event_spool(pool);
  return failed;
}

FailedPhases sync_dictionary_data(const db::PellumPool& pool, base::Executor& executor, const SyncEventSink& sink,
                                  const SyncPhases& phases) {
  FailedPhases failed;
  if (auto r = update_dictionaries(pool, sink, phases); !r) {
    handle_sync_error(pool, executor, r.error(), SyncSubsystem::dictionaries, phases.clear_local_session);
    failed.push_back({SyncSubsystem::dictionaries, failure_cause(r.error())});
  }
  phases.flush_event_spool(pool);
  return failed;
}

base::Result<void> update_dictionaries(const db::PellumPool& pool, const SyncEventSink& sink,
                                       const SyncPhases& phases) {
  if (phases.remove_dictionary_leftovers) phases.remove_dictionary_leftovers(pool);
  const int version = TRY(phases.dictionary_schema_version(pool));
  if (version != kDictionarySchemaVersion) {
    const ProvisionReason reason = version == 0 ? ProvisionReason::fresh : ProvisionReason::schema_bump;
    if (TRY(phases.provision_dictionary_artifact(pool, reason, sink)) == Provisioned::Deferred) return {};
  }
  TRY(phases.ensure_dictionary_triggers(pool));
  // The first language that failed, in any run of the loop, is the phase's error once
  // the loop has ended.
  std::optional<base::Error> failed;
  const auto outcome = [&]() -> base::Result<void> {
    if (failed) return base::fail(std::move(*failed));
    return {};
  };
  bool reprovisioned = false;
  for (;;) {
    if (!TRY(sync_language_checkpoints(pool, sink, phases, failed))) return outcome();
    if (reprovisioned) return outcome();
    reprovisioned = true;
    if (TRY(phases.provision_dictionary_artifact(pool, ProvisionReason::reprovision, sink)) == Provisioned::Deferred) {
      return outcome();
    }
  }
}

base::Result<bool> sync_language_checkpoints(const db::PellumPool& pool, const SyncEventSink& sink,
                                             const SyncPhases& phases, std::optional<base::Error>& failed) {
  std::vector<db::LanguageRow> rows;
  {
    auto conn = TRY(pool.get());
    // The language rows in key order, but for those that cannot be read: each is
    // skipped with a warning, so that it never holds back the languages whose feeds
    // can still tell of a newer artifact to replace it.
    rows = TRY(db::load_readable_language_rows(*conn, db::statements::all_languages(), kDictTarget));
  }
  for (const db::LanguageRow& row : rows) {
    base::log::debug(kDictTarget, "{} sync starting from {} {}", row.name, row.synced_at.value_or(0),
                     row.synced_id.value_or(""));
    sink(DictStarted{row.name, SyncType::Checkpoint});
    auto fresh = phases.replicate_dictionary(pool, row);
    if (!fresh) {
      sink(DictFailed{.lang = row.name, .sync_type = SyncType::Checkpoint, .error = fresh.error().chain()});
      // A language's failure is its own (its feed, its entries): the next language
      // still runs. A server that cannot be reached would only be asked again.
      const bool unreachable = vantrel::api::is_unreachable(fresh.error());
      if (!failed) failed = std::move(fresh).error();
      if (unreachable) return false;
      continue;
    }
    if (*fresh) return true;
    sink(DictCompleted{row.name, SyncType::Checkpoint});
    base::log::debug(kDictTarget, "{} checkpoint sync finished", row.name);
  }
  return false;
}

base::Result<void> stamp_agent_synced_at(const db::PellumPool& pool, base::Timestamp now) {
  return db::put_setting(pool, "agent_synced_at", base::format_rfc3339(now));
}

}  // namespace pellum::sync
