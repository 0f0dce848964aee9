// The upload of the usage-event spool. Log target: pellum::sync.
//
// One flush trims the spool to the newest 5000 ids before every batch, then sends the
// rows up to the largest id it saw at its start in batches of at most 500, oldest
// first, each as {"d": Base64 of the sealed TrackEventsParams JSON} to POST /e (with the
// stored account's token; a guest sends none), and deletes each batch once accepted.
// It never fails its caller: the outcome goes to the log ("flushed {} events" at debug,
// "events flush: {}" at warn). Flushes of one process run one at a time.
//
// A row that cannot be read (an undecodable time, a name that is not text) is left out
// of its batch with a warning and deleted with it, so it never holds the spool up
// (track::load_spool_batch).
#pragma once

#include <cstdint>
#include <optional>

#include "pellum/db/pool.h"
#include "pellum/track/track.h"
#include "vantrel/records/install.h"

namespace pellum::sync {

inline constexpr int64_t kSpoolKeep = 5000;
inline constexpr int64_t kUploadBatch = 500;

// The item of one row: absent when the name is longer than 128 characters.
std::optional<vantrel::records::TrackEventsParamsEventsItem> event_row_to_item(track::SpooledEvent row);

void flush_event_spool(const db::PellumPool& pool);

}  // namespace pellum::sync
