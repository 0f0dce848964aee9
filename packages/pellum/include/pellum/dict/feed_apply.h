// Applying the modified-entry feed to the dictionary database: entries inserted,
// replaced or deleted by UUID in one transaction per run of entries, the language's
// checkpoint, the artifact-is-newer decision and the feed's refusals.
//
// Statements name the tables without a schema; on a pooled connection they resolve
// to the attached dictionary. The schema's triggers and foreign key remove a deleted
// entry's surfaces, their full-text rows and its blob.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "sqlite/connection.h"
#include "vantrel/records/dictionary_entry.h"
#include "vantrel/records/dictionary_feed.h"

namespace pellum::dict {

// A run of a page is written in one transaction of at most this many entries.
inline constexpr size_t kEntriesPerTransaction = 20;
// `remaining` above this, with a newer artifact, makes the worker install the artifact.
inline constexpr int64_t kArtifactRemainingThreshold = 20000;

// One `entries` row, and one `languages` row (the language's feed checkpoint:
// microseconds and id text of the last entry applied).
using EntryRow = db::EntryRow;
using LanguageRow = db::LanguageRow;

enum class CheckpointErrorClass { ArtifactPending = 0, SchemaUnsupported = 1, Other = 2 };

// The worker's record of one run of one language.
struct CheckpointProgress {
  uint64_t rows = 0;
  uint64_t pages = 0;
  base::Timestamp started_at;
  bool catching_up = false;
};
CheckpointProgress checkpoint_progress_new();

// Writes the entries in one transaction (a savepoint when one is open): an absent
// entry is inserted, a stored one with another `updated_at` (in microseconds) replaced,
// a tombstone deletes a stored entry; an equal time or a tombstone of an absent entry
// writes nothing. All or nothing: a failing entry rolls the whole call back and its
// error carries the context "{lang} entry {id}".
base::Result<void> apply_entry_pages(sqlite::Connection& conn, std::string_view lang,
                                     std::span<const vantrel::records::ModifiedDictionaryEntry> entries);

// The entries of one page in consecutive runs of at most kEntriesPerTransaction, each
// run on a connection borrowed for it. Runs committed before a failure stay.
base::Result<void> apply_entries_in_runs(const db::PellumPool& pool, std::string_view lang,
                                         std::span<const vantrel::records::ModifiedDictionaryEntry> entries);

// upsert_dictionary_entry inside a savepoint.
base::Result<EntryRow> write_entry_in_transaction(sqlite::Connection& conn,
                                                  const vantrel::records::ModifiedDictionaryEntry& entry);
// Deletes the stored entry with the same UUID, then upsert_dictionary_entry; one savepoint.
base::Result<EntryRow> replace_entry_in_savepoint(sqlite::Connection& conn,
                                                  const vantrel::records::ModifiedDictionaryEntry& entry);
// Inserts the entry's row, blob and surfaces (in that order); no row with its UUID may
// exist. A surface table over 65536 rows fails with
// "entry row {} has {} rows in one surface table".
base::Result<EntryRow> upsert_dictionary_entry(sqlite::Connection& conn,
                                               const vantrel::records::ModifiedDictionaryEntry& entry);

// Moves the language's checkpoint; failures are logged, never returned.
void set_checkpoint(const db::PellumPool& pool, const LanguageRow& row, base::Timestamp updated_at,
                    std::string_view id);

// The checkpoint time of a row (none when never synced or out of range).
std::optional<base::Timestamp> checkpoint_time(const LanguageRow& row);

// True when the feed is more than kArtifactRemainingThreshold rows behind and the
// artifact is later than the checkpoint: by time at the checkpoint's microsecond
// precision, then by id text. Any artifact is later than no checkpoint.
bool artifact_is_newer(const vantrel::records::ModifiedDictionaryEntriesMetadata& metadata,
                       std::optional<base::Timestamp> checkpoint_time, const std::optional<std::string>& checkpoint_id);

// The time in the checkpoint log line: "2025-01-01 00:00:00.250 UTC" (a fraction of
// 3, 6 or 9 digits only when there is one).
std::string format_checkpoint_time(base::Timestamp t);

// The feed's two refusals: a PravelError of 503 anywhere in the chain whose body's
// first `errors` element has the `code` "artifact_pending" or "schema_unsupported".
CheckpointErrorClass classify_checkpoint_error(const base::Error& error);

void log_feed_refusal(CheckpointErrorClass cls, std::string_view lang);

}  // namespace pellum::dict
