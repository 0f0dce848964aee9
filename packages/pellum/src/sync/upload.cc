#include "pellum/sync/upload.h"

#include <mutex>

#include "base/json_reader.h"
#include "base/log.h"
#include "cipher_utils/base64.h"
#include "cipher_utils/payload_cipher.h"
#include "neighbours.h"
#include "pellum/db/operations.h"
#include "pellum/db/row.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/sync/errors.h"
#include "vantrel/api/endpoints.h"

namespace pellum::sync {
namespace {

namespace rec = vantrel::records;
namespace st = db::statements;

// Held for the whole of a flush, network requests included.
std::mutex g_flush_lock;

// A loaded row: its id always; the row itself unless a column could not be read.
struct SpoolEntry {
  int64_t id = 0;
  base::Result<db::SpooledEventRow> row;
};

base::Result<SpoolEntry> decode_entry(const sqlite::Statement& s) {
  const int64_t id = TRY(db::PositionalRow(s).get<int64_t>());
  return SpoolEntry{id, db::SpooledEventRow::decode(s)};
}

base::Result<std::string> sealed_body(const rec::TrackEventsParams& params) {
  std::string json;
  rec::write_track_events(json, params);
  const auto sealed = TRY(cipher_utils::encrypt_payload(
      std::span(reinterpret_cast<const uint8_t*>(json.data()), json.size())));
  return cipher_utils::base64_encode(sealed);
}

// The flushed count (rows deleted after an accepted upload), or the first failure.
base::Result<int64_t> flush(const db::PellumPool& pool) {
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
    std::vector<SpoolEntry> batch;
    {
      auto conn = TRY(pool.get());
      TRY(db::sql::execute(*conn, st::trim_spooled_events(kSpoolKeep)));
      batch = TRY(db::fetch_all(*conn, st::spooled_events_through(*bound, kUploadBatch), decode_entry));
    }
    if (batch.empty()) return flushed;

    rec::TrackEventsParams params;
    params.context = neighbours::event_context(pool);
    for (const SpoolEntry& e : batch) {
      if (!e.row) {
        base::log::warn(kLogTarget, "spooled event {} unreadable, dropped: {}", e.id, e.row.error());
        continue;
      }
      if (auto item = event_row_to_item(*e.row)) params.events.push_back(std::move(*item));
    }
    const std::string d = TRY(sealed_body(params));
    TRY(vantrel::api::post_events(token, base::json::Value(base::json::Value::Object{{"d", d}})));

    {
      auto conn = TRY(pool.get());
      TRY(db::sql::execute(*conn, st::delete_spooled_events_through(batch.back().id)));
    }
    flushed += static_cast<int64_t>(batch.size());
  }
}

}  // namespace

std::optional<rec::TrackEventsParamsEventsItem> event_row_to_item(const db::SpooledEventRow& row) {
  auto name = rec::validate_event_name(row.name);
  if (!name) return std::nullopt;
  rec::TrackEventsParamsEventsItem item;
  item.name = std::move(*name);
  item.occurred_at = row.occurred_at;
  if (auto props = base::json::parse_value(row.props); props && props->is_object()) item.props = props->as_object();
  return item;
}

void flush_event_spool(const db::PellumPool& pool) {
  base::Result<int64_t> r = [&] {
    std::lock_guard lock(g_flush_lock);
    return flush(pool);
  }();
  if (!r) {
    base::log::warn(kLogTarget, "events flush: {}", r.error());
  } else if (*r > 0) {
    base::log::debug(kLogTarget, "flushed {} events", *r);
  }
}

}  // namespace pellum::sync
