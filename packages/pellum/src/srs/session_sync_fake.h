// Test stand-in for card sync's session services, behaving as card sync does: the
// merge of a server copy by updated_at, and the push in full of the account's unsynced
// sessions through the real API client. It counts its calls.
#pragma once

#include <atomic>
#include <utility>

#include "base/log.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/row.h"
#include "pellum/db/statements.h"
#include "pellum/srs/session.h"
#include "sqlite/connection.h"
#include "vantrel/api/endpoints.h"

namespace pellum::srs::testing {

namespace rec = vantrel::records;

inline db::ReviewSessionRow row_from_record(const rec::ReviewSession& s, const session::UserId& user) {
  db::ReviewSessionRow r;
  r.id = s.id.to_string();
  r.user_id = user;
  r.started_at = s.started_at;
  r.started_local_date = s.started_local_date;
  r.utc_offset_minutes = s.utc_offset_minutes;
  r.surface = s.surface;
  r.budget_minutes = s.budget_minutes;
  r.extended_minutes = s.extended_minutes;
  r.planned_cards = s.planned_cards;
  r.queue_ids = session::uuid_list_to_strings(s.queue_ids);
  r.holder = s.holder;
  r.holder_seen_at = s.holder_seen_at;
  r.active_ms = s.active_ms;
  r.ended_at = s.ended_at;
  r.ended_by = s.ended_by;
  r.updated_at = s.updated_at;
  r.synced_at = s.server_updated_at;
  return r;
}

inline rec::ReviewSessionParams full_params(const db::ReviewSessionRow& r) {
  rec::ReviewSessionParams p;
  p.active_ms = r.active_ms;
  p.budget_minutes = r.budget_minutes;
  p.ended_at = r.ended_at;
  p.ended_by = r.ended_by;
  p.extended_minutes = r.extended_minutes;
  p.holder = r.holder;
  p.planned_cards = r.planned_cards;
  for (const auto& id : r.queue_ids) {
    if (auto u = base::Uuid::parse(id)) p.queue_ids.push_back(*u);
  }
  p.started_at = r.started_at;
  p.started_local_date = r.started_local_date;
  p.surface = r.surface;
  p.updated_at = r.updated_at;
  p.utc_offset_minutes = r.utc_offset_minutes;
  return p;
}

class FakeSessionSync final : public session::SessionSync {
 public:
  std::atomic<int> absorbs{0};
  std::atomic<int> pushes{0};

  base::Result<db::ReviewSessionRow> absorb_review_session(const db::PellumPool& pool, const rec::ReviewSession& s,
                                                           const session::UserId& user) override {
    ++absorbs;
    auto conn = TRY(pool.get());
    auto st = TRY(db::sql::prepare(*conn, db::statements::review_session_by_id(s.id.to_string())));
    auto local = TRY(db::load_optional(st, db::ReviewSessionRow::decode));
    db::ReviewSessionRow incoming = row_from_record(s, user);
    if (!local) {
      TRY(db::sql::execute(*conn, db::statements::insert_review_session(incoming)));
      return incoming;
    }
    if (local->updated_at > s.updated_at) return *local;
    if (s.updated_at > local->updated_at) {
      if (local->user_id) incoming.user_id = local->user_id;
      return db::save_review_session(*conn, incoming);
    }
    db::ReviewSessionRow merged = *local;
    merged.holder = s.holder;
    merged.ended_at = s.ended_at;
    merged.ended_by = s.ended_by;
    if (s.holder_seen_at && (!merged.holder_seen_at || *s.holder_seen_at > *merged.holder_seen_at)) {
      merged.holder_seen_at = s.holder_seen_at;
    }
    merged.active_ms = std::max(merged.active_ms, s.active_ms);
    merged.synced_at = s.server_updated_at;
    return db::save_review_session(*conn, merged);
  }

  base::Result<void> push_sessions_for_account(const db::PellumPool& pool) override {
    ++pushes;
    auto account = TRY(db::load_account(pool));
    if (!account) return {};
    for (const auto& row : TRY(db::load_unsynced_review_sessions(pool))) {
      auto answer = vantrel::api::put_review_session(account->token, row.id, full_params(row));
      if (!answer) {
        base::log::warn("pellum::flash::replicator", "review session push failed: {}", answer.error().message());
        continue;
      }
      if (auto absorbed = absorb_review_session(pool, *answer, account->user_id); !absorbed) {
        base::log::warn("pellum::flash::replicator", "review session absorb failed: {}", absorbed.error().message());
      }
    }
    return {};
  }
};

}  // namespace pellum::srs::testing
