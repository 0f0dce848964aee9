#include "pellum/flash/session_push_worker.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/mutex.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/row.h"
#include "pellum/db/statements.h"
#include "pellum/srs/session.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"
#include "vantrel/api/endpoints.h"

namespace pellum::flash::session_push_worker {

namespace rec = vantrel::records;
using base::Result;
using db::ReviewSessionRow;

ReviewSessionRow review_session_from_wire(const rec::ReviewSession& record, std::optional<std::string> user_id) {
  ReviewSessionRow r;
  r.id = record.id.to_string();
  r.user_id = std::move(user_id);
  r.started_at = record.started_at;
  r.started_local_date = record.started_local_date;
  r.utc_offset_minutes = record.utc_offset_minutes;
  r.surface = record.surface;
  r.budget_minutes = record.budget_minutes;
  r.extended_minutes = record.extended_minutes;
  r.planned_cards = record.planned_cards;
  r.queue_ids = srs::session::uuid_list_to_strings(record.queue_ids);
  r.holder = record.holder;
  r.holder_seen_at = record.holder_seen_at;
  r.active_ms = record.active_ms;
  r.ended_at = record.ended_at;
  r.ended_by = record.ended_by;
  r.updated_at = record.updated_at;
  r.synced_at = record.server_updated_at;
  return r;
}

namespace {

// Equal versions: the local row keeps its own fields; the server decides who holds the
// session and whether it ended; time seen and active time only move forward.
ReviewSessionRow merged_row(ReviewSessionRow local, const rec::ReviewSession& record) {
  local.holder = record.holder;
  if (record.holder_seen_at && (!local.holder_seen_at || *record.holder_seen_at >= *local.holder_seen_at)) {
    local.holder_seen_at = record.holder_seen_at;
  }
  local.active_ms = std::max(local.active_ms, record.active_ms);
  local.ended_at = record.ended_at;
  local.ended_by = record.ended_by;
  local.synced_at = record.server_updated_at;
  return local;
}

}  // namespace

Result<ReviewSessionRow> absorb_review_session(const db::PellumPool& pool, const rec::ReviewSession& record,
                                               std::optional<std::string> user_id) {
  auto conn = TRY(pool.get());
  return sqlite::run_in_transaction(
      *conn,
      [&](sqlite::Connection& c) -> Result<ReviewSessionRow> {
        auto st = TRY(db::sql::prepare(c, db::statements::review_session_by_id(record.id.to_string())));
        auto local = TRY(db::load_optional(st, ReviewSessionRow::decode));
        if (!local) {
          ReviewSessionRow row = review_session_from_wire(record, std::move(user_id));
          TRY(db::sql::execute(c, db::statements::insert_review_session(row)));
          return row;
        }
        if (record.updated_at < local->updated_at) {
          // The local row is newer than the server's copy: it is what the next push
          // must send, so it must not count as synced.
          if (local->synced_at) {
            TRY(db::sql::execute(c, db::statements::mark_review_session_unsynced(local->id, local->updated_at)));
            local->synced_at.reset();
          }
          return std::move(*local);
        }
        if (local->updated_at < record.updated_at) {
          auto user = local->user_id ? std::move(local->user_id) : std::move(user_id);
          return db::save_review_session(c, review_session_from_wire(record, std::move(user)));
        }
        return db::save_review_session(c, merged_row(std::move(*local), record));
      },
      sqlite::TxMode::Immediate);
}

std::vector<base::Uuid> queue_ids_to_vec(std::span<const std::string> ids) {
  std::vector<base::Uuid> out;
  out.reserve(ids.size());
  for (const auto& text : ids) {
    if (auto id = base::Uuid::parse(text)) out.push_back(*id);
  }
  return out;
}

rec::ReviewSessionParams review_session_push_record(const ReviewSessionRow& row) {
  rec::ReviewSessionParams p;
  p.active_ms = row.active_ms;
  p.budget_minutes = row.budget_minutes;
  p.ended_at = row.ended_at;
  p.ended_by = row.ended_by;
  p.extended_minutes = row.extended_minutes;
  p.holder = row.holder;
  p.planned_cards = row.planned_cards;
  p.queue_ids = queue_ids_to_vec(row.queue_ids);
  p.started_at = row.started_at;
  p.started_local_date = row.started_local_date;
  p.surface = row.surface;
  p.updated_at = row.updated_at;
  p.utc_offset_minutes = row.utc_offset_minutes;
  return p;
}

Result<void> push_sessions(const db::PellumPool& pool, std::string_view token) {
  return push_sessions(pool, token, TRY(db::current_user_id(pool)));
}

// The session pushes of a process run one at a time. Two that overlap (a start's push and
// the push after the start that supersedes it) could otherwise send the older state of a
// row after its newer one, leaving the server behind until the next pass.
namespace {
base::Mutex g_push_mu;
}  // namespace

Result<void> push_sessions(const db::PellumPool& pool, std::string_view token,
                           const std::optional<std::string>& user_id) {
  base::MutexLock lock(g_push_mu);
  auto rows = TRY(db::load_unsynced_review_sessions(pool, user_id));
  base::log::debug(kLogTarget, "{} review sessions to push", rows.size());
  for (const auto& row : rows) {
    auto answer = vantrel::api::put_review_session(token, row.id, review_session_push_record(row));
    if (!answer) {
      base::log::warn(kLogTarget, "push review session {}: {}", row.id, answer.error().message());
      continue;
    }
    base::log::debug(kLogTarget, "pushed review session {}", row.id);
    if (auto absorbed = absorb_review_session(pool, *answer, row.user_id); !absorbed) {
      base::log::error(kLogTarget, "review session absorb failed: {}", absorbed.error().message());
    }
  }
  return {};
}

}  // namespace pellum::flash::session_push_worker
