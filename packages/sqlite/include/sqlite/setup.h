// Keyed connection set-up: the only place where keys are applied and PRAGMAs run.
//
// All local database files are SQLCipher 4 files sharing one key, the build setting
// KELVA_DB_KEY. The program holds it only scrambled (base::build::kDatabaseKeyScrambled
// and kDatabaseKeyMask) and rebuilds it for each use. The key never enters SQL text:
// it is applied with sqlite3_key_v2 and bound as a value of `ATTACH ? AS name KEY ?`;
// the buffers that held it are zeroed after use.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sqlite/connection.h"

namespace sqlite {

// Journal size limit of every database file of a pooled or keyed connection.
inline constexpr int64_t kJournalSizeLimit = 33554432;
// Busy timeout of pooled connections.
inline constexpr int kBusyTimeoutMs = 3000;

// Text that is zeroed when destroyed.
class SecretText {
 public:
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& o) noexcept : text_(std::move(o.text_)) { o.text_.clear(); }
  ~SecretText();
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// The database key, built afresh for each use.
SecretText database_key();

struct ConnectionOptions {
  // The dictionary database file attached as `dict` to every pooled connection.
  std::string dictionary_url;
};

// Set-up of every pooled connection, in order: key main; busy timeout 3000 ms; attach
// dictionary_url as `dict` with the key (a missing file is created); WAL on main and
// dict; journal size limit on main and dict; foreign keys on. The first failure is
// returned with the database's error text, preceded by "{file}: " when it is the first
// read of that file (where a file that is no database under this key shows).
Result<void> customize_connection(const ConnectionOptions& options, Connection& conn);

// The keys of one user database and its dictionary database, derived from the database
// key once for many connections: SQLCipher 4's default derivation (PBKDF2-HMAC-SHA512,
// 256000 iterations, a 32-byte key) over each file's salt, held as SQLCipher's raw key
// text with that salt, "x'<64 hex digits of key><32 of salt>'", which keys a connection
// without deriving again. The derivation is most of the cost of an open. A process
// derives once per salt: the key derived for a salt is kept (for the process's life,
// as SQLCipher keeps the key of every open connection; the last few salts) and keys
// every later connection of a file with that salt, here and in open_keyed_connection.
struct DerivedKeys {
  SecretText main;
  SecretText dict;
};
// Both keys, the ones not kept yet derived side by side; none when a file has no salt
// yet (missing, shorter than its 16-byte salt or still zero there: the first write
// creates it) or cannot be read. The salts are read without disturbing the locks of the
// process's open connections on the files.
std::optional<DerivedKeys> derive_keys(const std::string& main_path, const std::string& dict_path);
// The derivations this process has run so far, and forgetting the kept keys, so that a
// benchmark can time the first open of a process again.
std::uint64_t key_derivations();
void forget_derived_keys();
// Takes over, at the calling thread's priority, every derivation running now that no
// one has taken over yet: a new thread goes on with it from where it got to and keeps
// the key, the thread it took it from stops at its next check, and every waiter for
// that key (that thread too) gets it. For derivations on threads lowered to the
// background priority, which an unprivileged process cannot raise again, once work of
// normal priority is about to wait for them.
void expedite_key_derivations();
// customize_connection with the derived keys in place of the database key. A failure
// (for instance a file replaced since the keys were derived) leaves `conn` unusable:
// the caller opens a new connection and sets it up the ordinary way.
Result<void> customize_connection(const ConnectionOptions& options, Connection& conn, const DerivedKeys& keys);

// A standalone connection on path (created when missing), keyed (a file with a salt
// with its derived key, read once to check it), with the journal size limit set; no
// busy timeout, journal mode or foreign keys.
Result<Connection> open_keyed_connection(const std::string& path);
// The same through the named VFS (nullptr: the default one).
Result<Connection> open_keyed_connection(const std::string& path, const char* vfs);

// Attaches path under schema (letters, digits and '_' only; anything else is refused
// with InvalidArgument) with the database key when keyed, else with an empty key
// (an unencrypted file).
Result<void> attach_database(Connection& conn, const std::string& path, std::string_view schema, bool keyed);

// Doubles every single quote, for a single-quoted SQL literal.
std::string escape_sql_quotes(std::string_view text);

}  // namespace sqlite

namespace sqlite {

// Per-schema and per-connection settings other subsystems need. Schema names follow
// the attach_database rule.
Result<int64_t> user_version(Connection& conn, std::string_view schema);
Result<void> set_user_version(Connection& conn, std::string_view schema, int64_t version);
// "PRAGMA {schema}.data_version": changes whenever another connection (of any process)
// has committed to the file since this connection last asked; never for its own
// commits.
Result<int64_t> data_version(Connection& conn, std::string_view schema);
// The file's content version as this connection sees it, read without a statement
// (SQLITE_FCNTL_DATA_VERSION): it moves with every change to the file's content, this
// connection's own commits and other connections' (of any process) alike, and never
// comes back to an earlier value while the schema stays attached. It is current once a
// read transaction on the schema has begun (the version of that snapshot); before, it
// is that of the connection's last read.
Result<uint32_t> content_version(Connection& conn, std::string_view schema);
Result<int64_t> application_id(Connection& conn, std::string_view schema);
Result<void> set_application_id(Connection& conn, std::string_view schema, int64_t id);
Result<void> set_foreign_keys(Connection& conn, bool on);
Result<void> set_busy_timeout(Connection& conn, int ms);
// "PRAGMA {schema}.journal_mode = WAL"; returns the mode now in force.
Result<std::string> set_wal(Connection& conn, std::string_view schema);
Result<std::string> journal_mode(Connection& conn, std::string_view schema);

// For a connection that reads a database file from outside: code in a schema is not
// trusted (trusted_schema OFF) and SQLite's defensive flag is on.
Result<void> distrust_schemas(Connection& conn);
// SQLite's defensive flag alone. While it is off, this connection's own statements may
// write the shadow tables of its virtual tables (a full-text index copied in whole).
Result<void> set_defensive(Connection& conn, bool on);
// Makes the statements of `conn` fail as interrupted once `stop` is true, seen every
// thousand steps of a statement; `stop` outlives the connection.
void interrupt_when(Connection& conn, const std::atomic<bool>& stop);
// "PRAGMA synchronous = OFF": no syncs on this connection (a crash of the process still
// loses nothing committed; a crash of the system may).
Result<void> set_synchronous_off(Connection& conn);
struct PageCounts {
  int64_t free = 0;
  int64_t total = 0;
};
// Free-list and total page counts of main.
Result<PageCounts> page_counts(Connection& conn);
Result<void> vacuum(Connection& conn);
// "PRAGMA wal_checkpoint(TRUNCATE)"; the result row is not examined.
Result<void> wal_checkpoint_truncate(Connection& conn);
// The first line of "PRAGMA {schema}.integrity_check" ("ok" for a sound file).
Result<std::string> integrity_check(Connection& conn, std::string_view schema);

}  // namespace sqlite
