#include "sqlite/setup.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/build_settings.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "key_derivation.h"

namespace sqlite {

SecretText::~SecretText() {
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
}

// Rebuilt from the scrambled bytes at each use. The bytes are read through volatile so
// the compiler cannot fold the XOR and leave the plain key in the binary.
SecretText database_key() {
  constexpr size_t kLength = sizeof base::build::kDatabaseKeyScrambled;
  constexpr size_t kMaskLength = sizeof base::build::kDatabaseKeyMask;
  const volatile unsigned char* scrambled = base::build::kDatabaseKeyScrambled;
  const volatile unsigned char* mask = base::build::kDatabaseKeyMask;
  struct Buffer {
    char text[kLength];
    ~Buffer() { OPENSSL_cleanse(text, kLength); }
  } plain;
  for (size_t i = 0; i < kLength; ++i) plain.text[i] = static_cast<char>(scrambled[i] ^ mask[i % kMaskLength]);
  return SecretText(std::string_view(plain.text, kLength));
}

namespace {

bool valid_schema(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

Result<void> check_schema(std::string_view s) {
  if (!valid_schema(s)) {
    return base::fail(base::ErrorKind::InvalidArgument, "invalid schema name {:?}", std::string(s));
  }
  return {};
}

// ATTACH with the path and key bound; the key is bound without a copy and the
// statement is finalized before the key's buffer is zeroed.
Result<void> attach(Connection& conn, const std::string& path, std::string_view schema, std::string_view key) {
  TRY(check_schema(schema));
  auto st = TRY(conn.prepare(fmt::format("ATTACH DATABASE ? AS {} KEY ?", schema)));
  TRY(st.bind_text(1, path));
  TRY(st.bind_text_static(2, key));
  auto r = st.execute();
  st.clear_bindings();
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

Result<int64_t> pragma_int(Connection& conn, std::string_view schema, std::string_view name) {
  TRY(check_schema(schema));
  auto st = TRY(conn.prepare(fmt::format("PRAGMA {}.{}", schema, name)));
  if (!TRY(st.step())) return base::fail(base::ErrorKind::Database, "PRAGMA {} returned no row", name);
  return st.column_int64(0);
}

Result<std::string> pragma_text(Connection& conn, std::string_view sql) {
  auto st = TRY(conn.prepare(sql));
  if (!TRY(st.step())) return std::string();
  return std::string(st.column_text(0));
}

// The first statements that read a file are where a file that is no database (or not
// under this key) is found: their errors name the file.
Result<void> naming_file(Result<void> r, std::string_view path) {
  if (r) return r;
  const base::Error& e = r.error();
  base::Error named(e.kind(), fmt::format("{}: {}", path, e.message()));
  if (const auto* code = e.find<SqliteCode>()) return base::fail(std::move(named).with_payload(*code));
  return base::fail(std::move(named));
}

}  // namespace

namespace {

// The set-up of customize_connection; `main_key` and `dict_key` give the key text of
// each file for the one statement that uses it.
template <typename MainKey, typename DictKey>
Result<void> set_up(const ConnectionOptions& options, Connection& conn, MainKey&& main_key, DictKey&& dict_key) {
  TRY(main_key([&](std::string_view key) { return conn.key("main", key); }));
  TRY(conn.execute_batch(fmt::format("PRAGMA busy_timeout = {}", kBusyTimeoutMs)));
  {
    auto attached = dict_key([&](std::string_view key) { return attach(conn, options.dictionary_url, "dict", key); });
    // ATTACH reads the main file too: name the one that refuses to be read.
    const bool main_readable = attached || conn.execute_batch("PRAGMA main.schema_version").has_value();
    TRY(naming_file(std::move(attached), main_readable ? options.dictionary_url : conn.path("main")));
  }
  TRY(naming_file(conn.execute_batch("PRAGMA main.journal_mode = WAL"), conn.path("main")));
  TRY(naming_file(conn.execute_batch("PRAGMA dict.journal_mode = WAL"), options.dictionary_url));
  TRY(conn.execute_batch(fmt::format("PRAGMA main.journal_size_limit = {}", kJournalSizeLimit)));
  TRY(conn.execute_batch(fmt::format("PRAGMA dict.journal_size_limit = {}", kJournalSizeLimit)));
  TRY(conn.execute_batch("PRAGMA foreign_keys = ON"));
  return {};
}

// The database key, built for one statement and zeroed after it.
constexpr auto fresh_key = [](auto&& use) {
  SecretText key = database_key();
  return use(key.view());
};

// SQLCipher 4's default key derivation, and where a file keeps its salt.
constexpr int kKdfIterations = 256000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

using Salt = std::array<unsigned char, kSaltBytes>;

// A file's salt: its first 16 bytes; none when it is missing or shorter, or when they
// are all zero (a file SQLite has grown but not written yet).
//
// The file is read through SQLite's own file layer, never opened and closed here: a
// process loses every POSIX lock it holds on a file when any descriptor of that file
// is closed, so a plain open and close beside this process's open connections would
// drop their locks and let another process write under them. SQLite's layer keeps
// the descriptor open while the file has locks in this process.
std::optional<Salt> read_salt(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (!vfs) return std::nullopt;
  std::unique_ptr<char[]> storage(new char[static_cast<size_t>(vfs->szOsFile)]());
  auto* file = reinterpret_cast<sqlite3_file*>(storage.get());
  int out_flags = 0;
  const int opened = vfs->xOpen(vfs, path.c_str(), file, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &out_flags);
  // A failed open may still leave methods to close with.
  struct Close {
    sqlite3_file* f;
    ~Close() {
      if (f->pMethods) f->pMethods->xClose(f);
    }
  } close{file};
  if (opened != SQLITE_OK) return std::nullopt;
  Salt salt;
  if (file->pMethods->xRead(file, salt.data(), kSaltBytes, 0) != SQLITE_OK) return std::nullopt;
  if (std::all_of(salt.begin(), salt.end(), [](unsigned char b) { return b == 0; })) return std::nullopt;
  return salt;
}

// The keys derived so far, by salt. The derivation over a salt always gives the same
// key, and it is most of the cost of a keyed open: a file is keyed with the key derived
// for its salt before (the pool's, then the search builds' connections of the same
// files). The keys stay in memory for the process's life, as SQLCipher keeps the key of
// every connection it has open; the few most recent salts are kept.
std::atomic<std::uint64_t> g_derivations{0};
base::Mutex g_derived_mu;
std::list<std::pair<Salt, SecretText>>& derived() REQUIRES(g_derived_mu) {
  static auto* keys = new std::list<std::pair<Salt, SecretText>>;
  return *keys;
}
constexpr size_t kDerivedKept = 8;

// The salts being derived now: a second open of the same file waits for that
// derivation instead of running its own beside it (a pool opens its connections at once).
// A derivation taken over (expedite_key_derivations) is finished from where it got to
// by the thread that took it, and stops.
struct Handoff {
  Pbkdf2Handoff progress;
  std::optional<SecretText> key GUARDED_BY(g_derived_mu);  // once the thread that took over has it
};
struct Derivation {
  Salt salt;
  std::shared_ptr<Handoff> handoff = std::make_shared<Handoff>();
  bool taken_over = false;
};
// Never freed: a detached takeover may notify it while the process exits.
base::CondVar& g_derived_cv = *new base::CondVar;
std::vector<Derivation> g_deriving GUARDED_BY(g_derived_mu);

bool being_derived(const Salt& salt) REQUIRES(g_derived_mu) {
  return std::any_of(g_deriving.begin(), g_deriving.end(), [&](const Derivation& d) { return d.salt == salt; });
}

std::optional<SecretText> kept_locked(const Salt& salt) REQUIRES(g_derived_mu) {
  for (const auto& [s, key] : derived()) {
    if (s == salt) return SecretText(key.view());
  }
  return std::nullopt;
}

std::optional<SecretText> kept_key(const Salt& salt) {
  base::MutexLock lock(g_derived_mu);
  return kept_locked(salt);
}

// The key of `salt` as SQLCipher's raw key text, "x'<key hex><salt hex>'", derived with
// the database key by `derive(password, key)` (false: nothing derived, none).
// SQLCipher takes the salt from the key text rather than from the file, so a file
// created with this key (the one whose salt was read is gone) gets the salt that
// matches the key, and a file with another salt is refused instead of read with a key
// that is not its own.
template <typename Derive>
std::optional<SecretText> derive_raw(const Salt& salt, Derive derive) {
  unsigned char key[kKeyBytes];
  {
    SecretText pass = database_key();
    if (!derive(pass.view(), std::span<unsigned char>(key))) {
      OPENSSL_cleanse(key, sizeof key);
      return std::nullopt;
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  char text[2 * (kKeyBytes + kSaltBytes) + 3];
  text[0] = 'x';
  text[1] = '\'';
  char* hex = text + 2;
  const auto put_hex = [&hex](std::span<const unsigned char> bytes) {
    for (const unsigned char b : bytes) {
      *hex++ = kHex[b >> 4];
      *hex++ = kHex[b & 0x0f];
    }
  };
  put_hex(key);
  put_hex(salt);
  text[sizeof text - 1] = '\'';
  SecretText raw(std::string_view(text, sizeof text));
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(text, sizeof text);
  return raw;
}

void keep_locked(const Salt& salt, const SecretText& raw) REQUIRES(g_derived_mu) {
  auto& kept = derived();
  if (std::none_of(kept.begin(), kept.end(), [&](const auto& k) { return k.first == salt; })) {
    if (kept.size() >= kDerivedKept) kept.pop_front();
    kept.emplace_back(salt, SecretText(raw.view()));
  }
}

std::optional<SecretText> raw_key_of(const Salt& salt) {
  std::shared_ptr<Handoff> handoff;
  {
    base::MutexLock lock(g_derived_mu);
    for (;;) {
      if (auto kept = kept_locked(salt)) return kept;
      if (!being_derived(salt)) break;
      g_derived_cv.wait(lock);
    }
    g_deriving.push_back(Derivation{salt});
    handoff = g_deriving.back().handoff;
  }
  struct Done {
    const Salt& salt;
    ~Done() {
      {
        base::MutexLock lock(g_derived_mu);
        std::erase_if(g_deriving, [&](const Derivation& d) { return d.salt == salt; });
      }
      g_derived_cv.notify_all();
    }
  } done{salt};
  g_derivations.fetch_add(1);
  if (auto raw = derive_raw(salt, [&](std::string_view pass, std::span<unsigned char> key) {
        return pbkdf2_hmac_sha512(pass, salt, kKdfIterations, key, handoff->progress);
      })) {
    base::MutexLock lock(g_derived_mu);
    keep_locked(salt, *raw);
    return raw;
  }
  // Taken over: the thread that took it leaves the key here, then wakes the waiters.
  base::MutexLock lock(g_derived_mu);
  while (!handoff->key) g_derived_cv.wait(lock);
  return SecretText(handoff->key->view());
}

std::optional<SecretText> derive_raw_key(const std::string& path) {
  const auto salt = read_salt(path);
  if (!salt) return std::nullopt;
  return raw_key_of(*salt);
}

}  // namespace

Result<void> customize_connection(const ConnectionOptions& options, Connection& conn) {
  return set_up(options, conn, fresh_key, fresh_key);
}

std::optional<DerivedKeys> derive_keys(const std::string& main_path, const std::string& dict_path) {
  const auto main_salt = read_salt(main_path);
  const auto dict_salt = read_salt(dict_path);
  if (!main_salt || !dict_salt) return std::nullopt;
  auto both = [](std::optional<SecretText> main, std::optional<SecretText> dict) -> std::optional<DerivedKeys> {
    if (!main || !dict) return std::nullopt;
    return DerivedKeys{std::move(*main), std::move(*dict)};
  };
  if (auto kept = both(kept_key(*main_salt), kept_key(*dict_salt))) return kept;
  auto dict = base::start_task("key-derive", [&] { return raw_key_of(*dict_salt); });
  auto main = raw_key_of(*main_salt);
  return both(std::move(main), dict.join());
}

void forget_derived_keys() {
  base::MutexLock lock(g_derived_mu);
  derived().clear();
}

Result<void> customize_connection(const ConnectionOptions& options, Connection& conn, const DerivedKeys& keys) {
  return set_up(
      options, conn, [&](auto&& use) { return use(keys.main.view()); },
      [&](auto&& use) { return use(keys.dict.view()); });
}

std::uint64_t key_derivations() { return g_derivations.load(); }

void expedite_key_derivations() {
  std::vector<std::pair<Salt, std::shared_ptr<Handoff>>> taken;
  {
    base::MutexLock lock(g_derived_mu);
    for (Derivation& d : g_deriving) {
      if (d.taken_over) continue;
      d.taken_over = true;
      taken.emplace_back(d.salt, d.handoff);
    }
  }
  for (auto& [salt, handoff] : taken) {
    // Detached: besides what it holds, it touches only the kept keys, their lock and
    // their condition, which outlive it.
    try {
      base::Thread("key-takeover", [salt, handoff] {
        auto raw = derive_raw(salt, [&](std::string_view pass, std::span<unsigned char> key) {
          take_over_pbkdf2_hmac_sha512(pass, salt, kKdfIterations, key, handoff->progress);
          return true;
        });
        {
          base::MutexLock lock(g_derived_mu);
          keep_locked(salt, *raw);
          handoff->key.emplace(raw->view());
        }
        g_derived_cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return;  // no thread: the derivations go on as they were
    }
  }
}

Result<Connection> open_keyed_connection(const std::string& path) { return open_keyed_connection(path, nullptr); }

Result<Connection> open_keyed_connection(const std::string& path, const char* vfs) {
  // A file with a salt is keyed with its derived key; when that does not read it (the
  // file was replaced since its salt was read), it is opened again the ordinary way.
  if (auto raw = derive_raw_key(path)) {
    auto conn = Connection::open(path, vfs);
    if (conn && conn->key("main", raw->view()) && conn->execute_batch("PRAGMA main.schema_version") &&
        conn->execute_batch(fmt::format("PRAGMA journal_size_limit = {}", kJournalSizeLimit))) {
      return conn;
    }
  }
  auto conn = TRY(Connection::open(path, vfs));
  {
    SecretText key = database_key();
    TRY(conn.key("main", key.view()));
  }
  TRY(conn.execute_batch(fmt::format("PRAGMA journal_size_limit = {}", kJournalSizeLimit)));
  return conn;
}

Result<void> attach_database(Connection& conn, const std::string& path, std::string_view schema, bool keyed) {
  if (!keyed) return attach(conn, path, schema, "");
  SecretText key = database_key();
  return attach(conn, path, schema, key.view());
}

std::string escape_sql_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  return out;
}

Result<int64_t> user_version(Connection& conn, std::string_view schema) {
  return pragma_int(conn, schema, "user_version");
}

Result<int64_t> data_version(Connection& conn, std::string_view schema) {
  // Asked before every dictionary search: the statement is kept.
  TRY(check_schema(schema));
  auto st = TRY(conn.prepare_cached(fmt::format("PRAGMA {}.data_version", schema)));
  if (!TRY(st.step())) return base::fail(base::ErrorKind::Database, "PRAGMA data_version returned no row");
  return st.column_int64(0);
}

Result<uint32_t> content_version(Connection& conn, std::string_view schema) {
  TRY(check_schema(schema));
  const std::string name(schema);
  unsigned int version = 0;
  if (const int rc = sqlite3_file_control(conn.raw(), name.c_str(), SQLITE_FCNTL_DATA_VERSION, &version);
      rc != SQLITE_OK) {
    return base::fail(base::ErrorKind::NotFound, "no database {:?} to read the content version of", name);
  }
  return uint32_t{version};
}

Result<void> set_user_version(Connection& conn, std::string_view schema, int64_t version) {
  TRY(check_schema(schema));
  return conn.execute_batch(fmt::format("PRAGMA {}.user_version = {}", schema, version));
}

Result<int64_t> application_id(Connection& conn, std::string_view schema) {
  return pragma_int(conn, schema, "application_id");
}

Result<void> set_application_id(Connection& conn, std::string_view schema, int64_t id) {
  TRY(check_schema(schema));
  return conn.execute_batch(fmt::format("PRAGMA {}.application_id = {}", schema, id));
}

Result<void> set_foreign_keys(Connection& conn, bool on) {
  return conn.execute_batch(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

Result<void> set_busy_timeout(Connection& conn, int ms) {
  return conn.execute_batch(fmt::format("PRAGMA busy_timeout = {}", ms));
}

Result<std::string> set_wal(Connection& conn, std::string_view schema) {
  TRY(check_schema(schema));
  return pragma_text(conn, fmt::format("PRAGMA {}.journal_mode = WAL", schema));
}

Result<std::string> journal_mode(Connection& conn, std::string_view schema) {
  TRY(check_schema(schema));
  return pragma_text(conn, fmt::format("PRAGMA {}.journal_mode", schema));
}

Result<void> distrust_schemas(Connection& conn) {
  TRY(conn.execute_batch("PRAGMA trusted_schema = OFF"));
  return set_defensive(conn, true);
}

Result<void> set_defensive(Connection& conn, bool on) {
  int now = -1;
  if (const int rc = sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_DEFENSIVE, on ? 1 : 0, &now);
      rc != SQLITE_OK || now != (on ? 1 : 0)) {
    return base::fail(base::ErrorKind::Database, "the defensive flag could not be set");
  }
  return {};
}

void interrupt_when(Connection& conn, const std::atomic<bool>& stop) {
  sqlite3_progress_handler(
      conn.raw(), 1000, [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
      const_cast<std::atomic<bool>*>(&stop));
}

Result<void> set_synchronous_off(Connection& conn) { return conn.execute_batch("PRAGMA synchronous = OFF"); }

Result<PageCounts> page_counts(Connection& conn) {
  auto st =
      TRY(conn.prepare("SELECT freelist_count AS free, page_count AS total\n"
                       "         FROM pragma_freelist_count, pragma_page_count"));
  if (!TRY(st.step())) return base::fail(base::ErrorKind::Database, "the page counts returned no row");
  return PageCounts{st.column_int64(0), st.column_int64(1)};
}

Result<void> vacuum(Connection& conn) { return conn.execute_batch("VACUUM"); }

Result<void> wal_checkpoint_truncate(Connection& conn) {
  auto st = TRY(conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
  TRY(st.step());
  return {};
}

Result<std::string> integrity_check(Connection& conn, std::string_view schema) {
  TRY(check_schema(schema));
  return pragma_text(conn, fmt::format("PRAGMA {}.integrity_check", schema));
}

}  // namespace sqlite
