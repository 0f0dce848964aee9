/*
 * Uploads spooled events in batches and deletes each batch once its request has succeeded. A flush
 * holds one process-wide lock, notes the highest spooled id, then repeats trim, load, seal, post
 * and delete until no row up to that id is left. The first failure ends the flush and reaches the
 * log as a warning, not the caller.
 */
#include "pellum/sync/upload.h"

#include "base/log.h"
#include "base/mutex.h"
#include "cipher_utils/base64.h"
#include "cipher_utils/payload_cipher.h"
#include "pellum/db/operations.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/sync/errors.h"
#include "pellum/track/track.h"
#include "vantrel/api/endpoints.h"

namespace pellum::sync {
namespace {

namespace rec = vantrel::records;
namespace st = db::statements;

// Held for the whole of a flush, network requests included.
base::Mutex g_flush_lock;

base::Result<std::string> sealed_body(const rec::TrackEventsParams& params) {
  std::string json;
  rec::write_track_events(json, params);
  // Encryption yields raw bytes; base64 makes them text that can travel as a JSON string.
  const auto sealed =
      TRY(cipher_utils::encrypt_payload(std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size())));
  return cipher_utils::base64_encode(sealed);
}

// The flushed count (rows deleted after an accepted upload), or the first failure.
base::Result<int64_t> flush(const db::PellumPool& pool) REQUIRES(g_flush_lock) {
  // Fixed once per flush, so events spooled while it runs cannot keep the loop going.
  std::optional<int64_t> bound;
  {
    auto conn = TRY(pool.get());
    bound = TRY(db::fetch_one(*conn, st::max_spooled_event_id(), db::decode_optional_int64_column));
  }
  if (!bound) return 0;
  const auto account = TRY(db::load_account(pool));
  std::optional<std::string> token;
  if (account) token = account->token;

  int64_t flushed = 0;
  for (;;) {
    track::SpoolBatch batch;
    {
      // The block returns the connection to the pool before event_context uses the pool and before
      // the network request.
      auto conn = TRY(pool.get());
      TRY(db::sql::execute(*conn, st::trim_spooled_events(kSpoolKeep)));
      batch = TRY(track::load_spool_batch(*conn, *bound, kUploadBatch));
    }
    if (!batch.last_id) return flushed;

    rec::TrackEventsParams params;
    params.context = track::event_context(pool);
    for (track::SpooledEvent& e : batch.events) {
      if (auto item = event_row_to_item(std::move(e))) params.events.push_back(std::move(*item));
    }
    const std::string d = TRY(sealed_body(params));
    TRY(vantrel::api::post_events(token, base::json::Value(base::json::Value::Object{{"d", d}})));

    {
      auto conn = TRY(pool.get());
      // Reached only when the post succeeded, since TRY returns earlier otherwise; a refused batch
      // therefore stays spooled.
      TRY(db::sql::execute(*conn, st::delete_spooled_events_through(*batch.last_id)));
    }
    // Counts rows, not items sent: of 8 rows, one with a rejected name and one with an unreadable
    // time, 6 are sent and 8 counted.
    flushed += batch.rows;
  }
}

}  // namespace

// A name that fails validation, such as one of 129 characters, gives nullopt; the caller skips the
// item, but its row is still deleted with the batch.
std::optional<rec::TrackEventsParamsEventsItem> event_row_to_item(track::SpooledEvent row) {
  auto name = rec::validate_event_name(row.name);
  if (!name) return std::nullopt;
  rec::TrackEventsParamsEventsItem item;
  item.name = std::move(*name);
  item.occurred_at = row.occurred_at;
  item.props = std::move(row.props);
  return item;
}

void flush_event_spool(const db::PellumPool& pool) {
  base::Result<int64_t> r = [&] {
    base::MutexLock lock(g_flush_lock);
    return flush(pool);
  }();
  if (!r) {
    base::log::warn(kLogTarget, "events flush: {}", r.error());
  } else if (*r > 0) {
    base::log::debug(kLogTarget, "flushed {} events", *r);
  }
}

}  // namespace pellum::sync
