/*
 * Fills a fresh data directory with entries from up to two sources, and copies a finished
 * dictionary into a plain database file. Each source's reader hands its entries to a Writer, which
 * drops repeated ids and stores the rest in batches, one transaction per batch. The last batch is
 * usually partial, so flush() must follow each read. The version is set last; an error returns
 * early and leaves committed batches in place.
 */
#include "build.h"

#include <cstdio>
#include <set>
#include <vector>

#include "pellum/db/pool.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/dict/schema.h"
#include "sources.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"

namespace dictgen {
namespace fs = std::filesystem;

namespace {

constexpr size_t kEntriesPerCommit = 5000;

class Writer {
 public:
  explicit Writer(sqlite::Connection& conn, size_t limit) : conn_(conn), limit_(limit) {}

  base::Result<void> add(const Entry& e) {
    // Pending entries count too, so the limit holds between commits. Past it, entries are dropped
    // with success, not an error.
    if (limit_ && written() >= limit_) return {};
    // A repeated id keeps its first entry and uses up none of the limit.
    if (!seen_.insert(e.id.to_string()).second) return {};
    batch_.push_back(e);
    if (batch_.size() == kEntriesPerCommit) TRY(flush());
    return {};
  }

  base::Result<void> flush() {
    if (batch_.empty()) return {};
    auto write_batch = [&](sqlite::Connection& c) -> base::Result<void> {
      for (const Entry& e : batch_) {
        TRY_CTX(pellum::dict::upsert_dictionary_entry(c, e), "entry {}", e.headword);
      }
      return {};
    };
    TRY(sqlite::run_in_transaction(conn_, write_batch, sqlite::TxMode::Immediate));
    // Reached only once the transaction succeeded; a failed batch stays pending and uncounted as
    // stored.
    written_ += batch_.size();
    batch_.clear();
    return {};
  }

  // With 7000 distinct entries added and no final flush, this is 5000 stored + 2000 pending.
  size_t written() const { return written_ + batch_.size(); }

 private:
  sqlite::Connection& conn_;
  size_t limit_;
  size_t written_ = 0;
  std::set<std::string> seen_;
  std::vector<Entry> batch_;
};

}  // namespace

base::Result<BuildReport> build_dictionary(const BuildOptions& o) {
  std::error_code ec;
  fs::create_directories(o.out_dir, ec);
  for (const char* f : {pellum::db::kUserDatabaseFile, pellum::db::kDictionaryDatabaseFile}) {
    // A write-ahead log left from an old database must not meet the new file of the same name.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(o.out_dir / (std::string(f) + suffix), ec);
  }
  auto pool = TRY(pellum::db::open_user_database(o.out_dir, 1, pellum::dict::attach_dictionary));
  auto conn = TRY(pool.get());
  BuildReport report;
  if (o.edict) {
    Writer w(*conn, o.limit);
    TRY(read_edict(*o.edict, [&](const Entry& e) { return w.add(e); }));
    TRY(w.flush());
    report.japanese = w.written();
    if (o.verbose) std::fprintf(stderr, "dictgen: %zu Japanese entries\n", report.japanese);
  }
  // A new Writer gives this source its own limit and its own set of seen ids.
  if (o.wordnet) {
    Writer w(*conn, o.limit);
    TRY(read_wordnet(*o.wordnet, [&](const Entry& e) { return w.add(e); }));
    TRY(w.flush());
    report.english = w.written();
    if (o.verbose) std::fprintf(stderr, "dictgen: %zu English entries\n", report.english);
  }
  const int64_t now = base::Timestamp::now_system().unix_micros();
  TRY(conn->execute("INSERT OR REPLACE INTO languages (name, synced_at) VALUES ('eng', ?1), ('jpn', ?1)", {now}));
  for (const char* t : {"entries_fts", "spellings_fts", "inflections_fts", "readings_fts", "inflection_readings_fts"}) {
    // Merges each full-text index's segments into one, after the last insert.
    TRY(conn->execute_batch(std::string("INSERT INTO ") + t + "(" + t + ") VALUES('optimize')"));
  }
  TRY(sqlite::set_user_version(*conn, "dict", 6));
  return report;
}

base::Result<void> export_artifact(const fs::path& dictionary_db, const fs::path& artifact) {
  std::error_code ec;
  fs::remove(artifact, ec);
  auto conn = TRY(sqlite::open_keyed_connection(dictionary_db.string()));
  TRY(sqlite::attach_database(conn, artifact.string(), "artifact", /*keyed=*/false));
  TRY(conn.execute_batch("SELECT sqlcipher_export('artifact')"));
  // sqlcipher_export copies schema and rows but not user_version, so it is set separately.
  TRY(sqlite::set_user_version(conn, "artifact", 6));
  return {};
}

}  // namespace dictgen
