// Review sessions between the device and the server: the push of every unsynced local
// session, and the merge of a server copy into the local table that the push, the pull
// and the session commands share. Log target: pellum::flash::session_push_worker.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/uuid.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "vantrel/records/review_session.h"

namespace pellum::flash::session_push_worker {

inline constexpr const char kLogTarget[] = "pellum::flash::session_push_worker";

// The whole local row of a server copy: ids as lower-case text, `user_id` as given,
// synced_at = the record's server_updated_at. The server's computed figures are dropped.
db::ReviewSessionRow review_session_from_wire(const vantrel::records::ReviewSession& record,
                                              std::optional<std::string> user_id);

// Folds a server copy into review_sessions and returns the row as stored after it:
//   no local row            the record's row is inserted (with `user_id`);
//   local updated_at later  nothing is written (a local change stays unsynced);
//   record's later          overwritten from the record, keeping a set local user_id;
//   equal                   the local row with the record's holder, ended_at and
//                           ended_by, the later holder_seen_at and the larger active_ms.
// Every write sets synced_at to server_updated_at. The read and the write are one
// BEGIN IMMEDIATE transaction, so a local patch committed in between is never
// overwritten by an older server copy. Logs nothing.
base::Result<db::ReviewSessionRow> absorb_review_session(const db::PellumPool& pool,
                                                         const vantrel::records::ReviewSession& record,
                                                         std::optional<std::string> user_id);

// The texts that parse as UUIDs, in order; the others are dropped.
std::vector<base::Uuid> queue_ids_to_vec(std::span<const std::string> ids);

// The PUT body of one row: every column but id, user_id, holder_seen_at and synced_at;
// NULL columns and an empty queue are left out.
vantrel::records::ReviewSessionParams review_session_push_record(const db::ReviewSessionRow& row);

// Pushes every unsynced session of `user_id` (absent: the guest's), oldest start first,
// one PUT at a time, and absorbs each answer. A failed push or merge is logged and
// skipped (the row stays unsynced); only the failure to load the rows is returned.
base::Result<void> push_sessions(const db::PellumPool& pool, std::string_view token,
                                 const std::optional<std::string>& user_id);
// The same for the stored account's user (the guest's without an account).
base::Result<void> push_sessions(const db::PellumPool& pool, std::string_view token);

}  // namespace pellum::flash::session_push_worker
