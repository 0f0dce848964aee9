// The review push: every unsynced local review to the server in batches, each accepted
// batch marked synced, and the holders the server names for its sessions taken over.
// Log target: pellum::flash::review_push_worker.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pellum/db/pool.h"
#include "vantrel/records/review.h"

namespace pellum::flash::review_push_worker {

inline constexpr const char kLogTarget[] = "pellum::flash::review_push_worker";
inline constexpr size_t kBatchSize = 500;

// Pushes the stored account's unsynced reviews (the guest's without an account), in
// the order loaded, kBatchSize per POST. A failed batch is logged and stays unsynced;
// a review that cannot be sent as stored (an id that is not a UUID) is left out of its
// batch with a warning. Only the failure to load the reviews is returned.
base::Result<void> push_reviews(const db::PellumPool& pool, std::string_view token);

// For each session the server named that exists here, its holder becomes the server's
// (NULL when none); updated_at and synced_at stay. One pooled connection for the list;
// stops at the first database error.
base::Result<void> adopt_session_holders(const db::PellumPool& pool,
                                         const std::vector<vantrel::records::ReviewSessionRef>& sessions);

}  // namespace pellum::flash::review_push_worker
