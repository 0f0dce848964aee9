/*
 * Writes dictionary entries from the feed into SQLite and keeps the per-language checkpoint that
 * records how far the feed has been applied. apply_entries_in_runs cuts a page into runs, and
 * apply_entry_pages applies one run in one transaction: it loads the stored rows, then skips,
 * replaces, inserts or deletes entry by entry. New content goes through upsert_dictionary_entry,
 * which writes the entry row first because the ids of its surface rows are built from the row's
 * id. The remaining functions compare a checkpoint with an artifact and sort feed errors into
 * classes; they touch no database.
 */
#include "pellum/dict/feed_apply.h"

#include <any>
#include <unordered_map>

#include "base/log.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/dict/entry_blob.h"
#include "pellum/dict/from_api.h"
#include "pellum/dict/kana.h"
#include "pellum/dict/search_builds.h"
#include "pellum/dict/surfaces.h"
#include "sqlite/transaction.h"
#include "vantrel/api/errors.h"

namespace pellum::dict {

namespace rec = vantrel::records;

namespace {

constexpr std::string_view kReplicatorTarget = "pellum::dict::replicator";
constexpr std::string_view kWorkerTarget = "pellum::dict::checkpoint_worker";

namespace st = db::statements;

// The stored rows of the entries, keyed by UUID text, in one query.
base::Result<std::unordered_map<std::string, EntryRow>> lookup_rows(
    sqlite::Connection& conn, std::span<const rec::ModifiedDictionaryEntry> entries) {
  std::unordered_map<std::string, EntryRow> rows;
  // An empty run needs no query; the caller still gets a usable map.
  if (entries.empty()) return rows;
  std::vector<std::string> uuids;
  uuids.reserve(entries.size());
  for (const auto& e : entries) uuids.push_back(e.id.to_string());
  for (EntryRow& row : TRY(db::fetch_all(conn, st::entries_by_uuids(uuids), EntryRow::decode))) {
    // The key is copied out first because the row, uuid included, is moved into the map on the
    // next line.
    std::string key = row.uuid;
    rows.insert_or_assign(std::move(key), std::move(row));
  }
  return rows;
}

// Names only the entry. The tests expect its blob, surface and full-text rows to be gone
// afterwards, so callers issue no further deletes before writing the entry again.
base::Result<void> delete_entry(sqlite::Connection& conn, const std::string& uuid) {
  TRY(db::sql::execute(conn, st::delete_entry_by_uuid(uuid)));
  return {};
}

// Runs body in a savepoint: released on success, rolled back on failure (the
// rollback's error replacing the body's when the rollback fails).
template <typename F>
base::Result<EntryRow> in_savepoint(sqlite::Connection& conn, F&& body) {
  return sqlite::run_in_transaction(conn, std::forward<F>(body));
}

// The rows of one surface table: `statement(id, text)` for each text, with ids made
// from the entry id and the text's position.
template <typename Statement>
base::Result<void> insert_texts(sqlite::Connection& conn, Statement statement, int64_t entry_id,
                                const std::vector<std::string>& texts) {
  // Checked before the first insert, because the position has to fit in the 16 bits below the
  // entry id. Entry 25 at position 1 gets 25 * 65536 + 1 = 1638401; position 65536 would land on
  // the first id of entry 26. So 65536 texts pass and 65537 fail.
  TRY(check_surface_row_count(entry_id, texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    TRY(db::sql::execute(conn, statement(surface_row_id(entry_id, i), texts[i])));
  }
  return {};
}

}  // namespace

CheckpointProgress checkpoint_progress_new() {
  CheckpointProgress p;
  p.started_at = base::Timestamp::now_system();
  return p;
}

// Inserts only: a UUID that is already stored fails on the unique constraint, so a caller
// replacing an entry deletes it first. It opens no transaction of its own, and a failure in a
// later step leaves the earlier rows in place until the caller rolls back.
base::Result<EntryRow> upsert_dictionary_entry(sqlite::Connection& conn, const rec::ModifiedDictionaryEntry& entry) {
  // 1. The entry row; the database assigns its id E.
  NewEntry row = new_entry_row(entry);
  EntryRow stored = TRY(db::fetch_one(conn,
                                      st::insert_entry({.id = 0,
                                                        .uuid = std::move(row.uuid),
                                                        .lang = std::move(row.lang),
                                                        .headword = std::move(row.headword),
                                                        .updated_at = row.updated_at,
                                                        .frequency_rank = row.frequency_rank}),
                                      EntryRow::decode));
  const int64_t e = stored.id;

  // 2. The stored record.
  const Blob blob = TRY(encode_entry_blob(device_entry_from_api(entry)));
  TRY(db::sql::execute(conn, st::insert_entry_blob(e, blob)));

  // 3, 4. Spelling and inflection texts.
  TRY(insert_texts(conn, st::insert_spelling, e, spelling_surfaces(entry)));
  TRY(insert_texts(conn, st::insert_inflection_text, e, inflection_text_surfaces(entry)));

  // 5. Readings, with the position of the pronunciation where each first occurs.
  {
    std::vector<std::string> seen;
    // The row id uses the index among the distinct readings, while the position column keeps the
    // index in the pronunciation list. For readings x, none, y, x the rows are x with index 0 and
    // position 0, then y with index 1 and position 2.
    const auto readings = collect_entry_surfaces(entry.pronunciations, seen);
    TRY(check_surface_row_count(e, readings.size()));
    for (size_t i = 0; i < readings.size(); ++i) {
      const std::string romaji = kana_to_romaji(readings[i].reading);
      TRY(db::sql::execute(conn, st::insert_reading(surface_row_id(e, i), readings[i].reading, readings[i].position,
                                                    lengthless(romaji), romaji)));
    }
  }

  // 6. Readings of the inflections.
  {
    const auto readings = surface_dedup_map(entry.inflections);
    // Surface ids restart at zero in each table, so the limit applies to this list by itself and
    // not to the sum of the lists.
    TRY(check_surface_row_count(e, readings.size()));
    for (size_t i = 0; i < readings.size(); ++i) {
      const std::string romaji = kana_to_romaji(readings[i]);
      TRY(db::sql::execute(
          conn, st::insert_inflection_reading(surface_row_id(e, i), readings[i], lengthless(romaji), romaji)));
    }
  }
  return stored;
}

// For an entry that is not stored yet. The savepoint keeps a failure halfway through the surfaces
// from leaving a partial entry behind.
base::Result<EntryRow> write_entry_in_transaction(sqlite::Connection& conn, const rec::ModifiedDictionaryEntry& entry) {
  return in_savepoint(conn, [&](sqlite::Connection& c) { return upsert_dictionary_entry(c, entry); });
}

// Deletion and insertion share one savepoint, so when the new entry cannot be written the old one
// comes back. A successful replacement has a new row id.
base::Result<EntryRow> replace_entry_in_savepoint(sqlite::Connection& conn, const rec::ModifiedDictionaryEntry& entry) {
  return in_savepoint(conn, [&](sqlite::Connection& c) -> base::Result<EntryRow> {
    TRY(delete_entry(c, entry.id.to_string()));
    return upsert_dictionary_entry(c, entry);
  });
}

// All or nothing for the given entries: the first failure rolls back what was written before it.
// The language only labels the error; rows take theirs from the entry itself.
base::Result<void> apply_entry_pages(sqlite::Connection& conn, std::string_view lang,
                                     std::span<const rec::ModifiedDictionaryEntry> entries) {
  // It reads before it writes: the write lock is taken up front (IMMEDIATE), so another
  // process's commit between the reads and the first write cannot fail the run as busy.
  auto tx = TRY(sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
  auto looked_up = lookup_rows(conn, entries);
  if (!looked_up) {
    auto rb = tx.rollback();
    if (!rb) return base::fail(std::move(rb).error());
    return base::fail(std::move(looked_up).error());
  }
  // From here on the map mirrors the table for the entries of this run. Both branches below keep
  // it current, which is what lets the same UUID appear more than once.
  auto& stored = *looked_up;
  for (const auto& entry : entries) {
    const std::string id = entry.id.to_string();
    auto found = stored.find(id);
    base::Result<void> step;
    // A tombstone wins over any timestamp comparison, and one for an entry that is not stored does
    // nothing.
    if (entry.deleted_at) {
      if (found != stored.end()) {
        step = delete_entry(conn, id);
        // The same entry later in this run must see it gone.
        if (step) stored.erase(found);
      }
    } else if (found == stored.end() || found->second.updated_at != unix_micros(entry.updated_at)) {
      // No savepoint per entry: a failing entry rolls the whole call back anyway, and
      // every savepoint and release makes each full-text index write its pending terms
      // out as a segment of its own (then merge them), which was most of a run's time.
      auto written = [&]() -> base::Result<EntryRow> {
        // The old row has to go first, or the insert would hit the unique constraint on the UUID.
        if (found != stored.end()) TRY(delete_entry(conn, id));
        return upsert_dictionary_entry(conn, entry);
      }();
      if (written) {
        // A later copy of this entry in the run is compared with the row just written, not with
        // the one read at the start.
        stored.insert_or_assign(id, std::move(*written));
      } else {
        step = base::fail(std::move(written).error());
      }
    }
    if (!step) {
      base::Error err = std::move(step).error().context(fmt::format("{} entry {}", lang, id));
      auto rb = tx.rollback();
      if (!rb) return base::fail(std::move(rb).error());
      return base::fail(std::move(err));
    }
  }
  TRY(tx.commit());
  // Reached only after a successful commit, so a run that was rolled back never triggers it.
  refresh_search_structures(conn);
  return {};
}

// Each run commits separately, so a failure stops the loop but keeps the runs before it. Applying
// the same page again is cheap for those, since their timestamps match. With 20 entries per
// transaction, 45 entries make runs of 20, 20 and 5.
base::Result<void> apply_entries_in_runs(const db::PellumPool& pool, std::string_view lang,
                                         std::span<const rec::ModifiedDictionaryEntry> entries) {
  for (size_t start = 0; start < entries.size(); start += kEntriesPerTransaction) {
    auto run = entries.subspan(start, std::min(kEntriesPerTransaction, entries.size() - start));
    // Taken inside the loop, so the connection is released between runs.
    auto conn = TRY(pool.get());
    TRY(apply_entry_pages(*conn, lang, run));
  }
  return {};
}

// The fraction is printed only as far as needed: 250000000 nanoseconds give .250, 250000999 give
// .250000999, and zero gives none.
std::string format_checkpoint_time(base::Timestamp t) {
  const base::CivilDateTime c = t.civil();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}{} UTC", c.year, c.month, c.day, c.hour, c.minute, c.second,
                     base::format_fraction_auto(c.nanos));
}

// Returns nothing: a failure is only logged, and the stored checkpoint stays where it was. The
// database gets microseconds, while the log line shows the time in full.
void set_checkpoint(const db::PellumPool& pool, const LanguageRow& row, base::Timestamp updated_at,
                    std::string_view id) {
  auto result = [&]() -> base::Result<void> {
    auto conn = TRY(pool.get());
    TRY(db::sql::execute(*conn,
                         db::statements::set_language_checkpoint(row.name, unix_micros(updated_at), std::string(id))));
    return {};
  }();
  if (result) {
    base::log::info(kReplicatorTarget, "{} synched to {} {}", row.name, format_checkpoint_time(updated_at), id);
  } else {
    base::log::error(kReplicatorTarget, "set checkpoint error: {}", result.error().debug());
  }
}

std::optional<base::Timestamp> checkpoint_time(const LanguageRow& row) {
  if (!row.synced_at) return std::nullopt;
  return base::Timestamp::from_unix_micros(*row.synced_at);
}

bool artifact_is_newer(const rec::ModifiedDictionaryEntriesMetadata& metadata,
                       std::optional<base::Timestamp> checkpoint, const std::optional<std::string>& checkpoint_id) {
  // The threshold itself does not qualify: with 20000, a remaining count of 20000 is refused and
  // 20001 goes on. Missing metadata also means no.
  if (!metadata.remaining || *metadata.remaining <= kArtifactRemainingThreshold || !metadata.artifact) return false;
  if (!checkpoint) return true;
  // The checkpoint holds microseconds: compare the artifact's time at that precision.
  const base::Timestamp artifact_time = metadata.artifact->updated_at.truncated_to_micros();
  const base::Timestamp checkpoint_at = checkpoint->truncated_to_micros();
  if (artifact_time != checkpoint_at) return artifact_time > checkpoint_at;
  const std::string artifact_id = metadata.artifact->id.to_string();
  // On equal times the id decides, by byte order of the text. A missing checkpoint id sorts before
  // any artifact id, so the artifact then counts as newer.
  return std::string_view(artifact_id) > std::string_view(checkpoint_id ? *checkpoint_id : std::string());
}

CheckpointErrorClass classify_checkpoint_error(const base::Error& error) {
  std::optional<CheckpointErrorClass> found;
  // Looks through the payloads of the error, so context added on the way up does not hide the API
  // error. The callback returns true to go on and false once a code has matched.
  error.visit_payloads([&](const std::any& payload) {
    const auto* api = std::any_cast<vantrel::api::ApiError>(&payload);
    const auto* pravel = api ? api->pravel() : nullptr;
    if (!pravel || pravel->status != 503) return true;
    const base::json::Value* errors = pravel->response.find("errors");
    if (!errors || !errors->is_array() || errors->as_array().empty()) return true;
    // Only the first element of the array counts; a known code further back is ignored.
    const base::json::Value* code = errors->as_array().front().find("code");
    if (!code || !code->is_string()) return true;
    if (code->as_string() == "artifact_pending") found = CheckpointErrorClass::ArtifactPending;
    if (code->as_string() == "schema_unsupported") found = CheckpointErrorClass::SchemaUnsupported;
    return !found;
  });
  return found.value_or(CheckpointErrorClass::Other);
}

void log_feed_refusal(CheckpointErrorClass cls, std::string_view lang) {
  switch (cls) {
    case CheckpointErrorClass::ArtifactPending:
      base::log::info(kWorkerTarget, "{}: the walk is longer than the feed serves and no newer artifact exists yet",
                      lang);
      break;
    case CheckpointErrorClass::SchemaUnsupported:
      base::log::warn(kWorkerTarget,
                      "{}: the walk is longer than the feed serves and this build's device schema is no longer built; "
                      "update the app",
                      lang);
      break;
    case CheckpointErrorClass::Other: break;
  }
}

}  // namespace pellum::dict
