/*
 * Tests opening the user database and its migrations against real files in temporary directories.
 * Most tests go through open_user_database and then inspect the result with raw SQL; those that
 * need a half-migrated database take a bare keyed connection and run a chosen prefix of the
 * embedded migrations. The schema is compared on a plaintext export, and upgrades are checked by
 * planting old rows and reading them after the later migrations. The last test starts this same
 * binary twice as child processes, released by a shared start file, to race two opens of one
 * directory.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "db/test_support.h"
#include "pellum/db/migrations.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"

// POSIX leaves it to the program to declare environ; spawn_child copies it for the children.
extern char** environ;

namespace pellum::db {
namespace {

using testing::file_head;
using testing::rows;
using testing::scalar;
using testing::TempDir;

// Ascending, in the order the migrations run. A new embedded migration needs its version here, and
// the counts and positions written out in the tests below change with it.
const std::vector<std::string> kAllVersions = {"20260815000001", "20260823000001", "20260902000001", "20260907000001",
                                               "20260912000001", "20260912000002", "20260917000001", "20260917000002",
                                               "20260918000001", "20261010000001", "20261016000001"};

// Reads the table with its own SQL, so the checks do not lean on applied_migration_versions, which
// also returns the opposite order.
std::vector<std::string> recorded_ascending(sqlite::Connection& c) {
  std::vector<std::string> out;
  for (auto& r : rows(c, "SELECT version FROM __kelva_schema_migrations ORDER BY version")) {
    out.push_back(r[0]);
  }
  return out;
}

TEST(Migrations, EmbeddedListAndVersions) {
  auto all = embedded_migrations();
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all[0].name, "2026-08-15-000001_user_db_init");
  EXPECT_EQ(all[10].name, "2026-10-16-000001_review_sessions");
  std::vector<std::string> versions;
  for (const auto& m : all) {
    versions.push_back(migration_version(m.name));
    EXPECT_TRUE(m.run_in_transaction);
    EXPECT_FALSE(m.up.empty()) << m.name;
  }
  EXPECT_EQ(versions, kAllVersions);
  // The migrations at positions 6 and 8 carry an empty down script; an empty up script would fail
  // the loop above.
  EXPECT_TRUE(all[6].down.empty());
  EXPECT_TRUE(all[8].down.empty());
  EXPECT_FALSE(all[0].down.empty());
}

TEST(OpenUserDatabase, FreshDirectoryGivesTwoEncryptedFilesAndElevenVersions) {
  TempDir dir;
  auto pool = open_user_database(dir.path, 4, dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().chain();
  EXPECT_EQ(pool->pool().size(), 4u);
  for (const char* f : {"user.db", "dictionary.db"}) {
    SCOPED_TRACE(f);
    auto h = file_head(dir.file(f));
    // The header of a plaintext SQLite file is 16 bytes: the text "SQLite format 3" and a zero
    // byte. The comparison below takes the 15 visible characters, and an encrypted file must not
    // show them.
    ASSERT_EQ(h.size(), 16u);
    EXPECT_NE(h.substr(0, 15), "SQLite format 3");
  }
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  EXPECT_EQ(recorded_ascending(**conn), kAllVersions);
  // The migrations themselves insert this one row, with no holder; the tables in the loop below
  // start empty.
  EXPECT_EQ(rows(**conn, "SELECT id, holder, expires_at FROM sync_lease"),
            (std::vector<std::vector<std::string>>{{"1", "NULL", "NULL"}}));
  for (const char* t : {"accounts", "cards", "reviews", "review_sessions", "dictionaries", "event_spool", "settings",
                        "user_settings"}) {
    EXPECT_EQ(scalar(**conn, fmt::format("SELECT count(*) FROM {}", t)), "0") << t;
  }
}

TEST(OpenUserDatabase, OneConnectionIsEnoughAndReopeningAppliesNothing) {
  TempDir dir;
  {
    // With a single connection, the migrations and the dictionary attachment must take turns on
    // it; if the first kept it, the second would wait for a connection that never comes free.
    auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().chain();
  }
  auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool);
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  // The second open has already found all versions recorded, so a direct run has nothing pending
  // and returns an empty list.
  auto again = run_pending_migrations(**conn);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

// A joined handle lends the caller's borrowed connection to every pooled operation, so
// a pool of one connection serves them without waiting, and they commit or roll back
// with the caller's transaction.
TEST(OpenUserDatabase, AJoinedHandleRunsOperationsInTheHoldersTransaction) {
  TempDir dir;
  auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().chain();
  // The rollback goes first because both rounds use the same key: after a commit, "yes" would
  // remain in the table and the rolled-back round could not expect a missing setting.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    {
      auto conn = pool->get();
      ASSERT_TRUE(conn);
      // Declared after conn, so it is destroyed first and the transaction is over before the
      // connection returns to the pool.
      auto tx = sqlite::Transaction::begin(**conn, sqlite::TxMode::Immediate);
      ASSERT_TRUE(tx);
      const PellumPool joined = pool->joined(**conn);
      ASSERT_TRUE(put_setting(joined, "joined", commit ? "yes" : "no"));
      // Reads the value before the commit, which works because the read runs on the connection
      // that wrote it.
      EXPECT_EQ(get_setting(joined, "joined").value(), commit ? "yes" : "no");
      ASSERT_TRUE(commit ? tx->commit() : tx->rollback());
    }
    // The connection is back exactly once: the joined handle only borrowed it and returned nothing
    // of its own. The next read goes through the ordinary pool.
    EXPECT_EQ(pool->pool().idle(), 1u);
    EXPECT_EQ(get_setting(*pool, "joined").value(), commit ? std::optional<std::string>("yes") : std::nullopt);
  }
}

// Reopened files are keyed with keys derived once for the whole pool: every connection
// reads and writes both schemas, and what they wrote opens the ordinary way.
TEST(OpenUserDatabase, EveryConnectionOfAReopenedPoolOfFourReadsBothFiles) {
  TempDir dir;
  // Creates both files and drops the pool at the end of the statement, so the open below meets
  // existing files.
  ASSERT_TRUE(open_user_database(dir.path, 1, dict::attach_dictionary));
  {
    auto pool = open_user_database(dir.path, 4, dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().chain();
    // Holds on to each connection so that the next get has to hand out a different one. Without
    // this, one connection could serve all four rounds and the other three would go untested.
    std::vector<sqlite::PooledConnection> held;
    for (int i = 0; i < 4; ++i) {
      auto conn = pool->get();
      ASSERT_TRUE(conn) << conn.error().chain();
      EXPECT_EQ(scalar(**conn, "SELECT count(*) >= 0 FROM dict.sqlite_master"), "1");
      // Each connection writes its own key, k0 to k3, and the pool opened afterwards must count
      // all four.
      ASSERT_TRUE((*conn)->execute_batch(fmt::format("INSERT INTO settings (key, value) VALUES ('k{}', 'v')", i)));
      held.push_back(std::move(*conn));
    }
  }
  auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool);
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  EXPECT_EQ(scalar(**conn, "SELECT count(*) FROM settings WHERE key LIKE 'k%'"), "4");
}

// Opens user.db with the same keying as the pool's connections but runs no migrations, so a test
// can decide how far the schema goes.
sqlite::Connection keyed_user_db(const TempDir& dir) {
  auto conn = sqlite::Connection::open(dir.file("user.db"));
  EXPECT_TRUE(conn);
  auto r = sqlite::customize_connection({dir.file("dictionary.db")}, *conn);
  EXPECT_TRUE(r) << r.error().message();
  return std::move(*conn);
}

// A file that is no database under our key fails the open at once (not after the pool's
// 30 s wait), naming the file and SQLite's reason.
TEST(OpenUserDatabase, AFileThatIsNoDatabaseFailsAtOnceNamingIt) {
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
  } cases[] = {
      {.name = "noise in the user database", .file = kUserDatabaseFile, .bytes = std::string(4096, '\x5a')},
      {.name = "noise in the dictionary", .file = kDictionaryDatabaseFile, .bytes = std::string(4096, '\x5a')},
      {.name = "a plaintext database", .file = kUserDatabaseFile, .bytes = ""},
      {.name = "a truncated file", .file = kUserDatabaseFile, .bytes = "SQLite format 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(c.file);
    // Empty bytes stand for the plaintext case, where SQLite writes the file itself. The
    // connection closes at the end of this block, before the database is opened through the pool.
    if (c.bytes.empty()) {
      auto plain = sqlite::Connection::open(path);
      ASSERT_TRUE(plain);
      ASSERT_TRUE(plain->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    } else {
      // The temporary stream is flushed and closed at the end of the statement, so the bytes are
      // on file before the open.
      std::ofstream(path, std::ios::binary) << c.bytes;
    }
    auto pool = open_user_database(dir.path, 2, dict::attach_dictionary);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().kind(), base::ErrorKind::Database);
    // "file is not a database" is SQLite's own text for SQLITE_NOTADB. The path in front tells
    // which of the two files is at fault, since an open touches both.
    EXPECT_EQ(pool.error().message(), path + ": file is not a database");
  }
}

TEST(RunPendingMigrations, AppliesOnlyWhatIsMissingAndKeepsUnknownVersions) {
  TempDir dir;
  auto conn = keyed_user_db(dir);
  auto first_nine = embedded_migrations().subspan(0, 9);
  auto r = run_pending_migrations(conn, first_nine);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->size(), 9u);
  // This version is newer than all the embedded ones. It shows that pending migrations are found
  // by their missing row, not by comparison with the newest recorded version, which would leave
  // the last two unapplied.
  ASSERT_TRUE(
      conn.execute("INSERT INTO __kelva_schema_migrations (version) VALUES (?)", {std::string("20270101000001")}));
  auto rest = run_pending_migrations(conn);
  ASSERT_TRUE(rest) << rest.error().chain();
  EXPECT_EQ(*rest, (std::vector<std::string>{"20261010000001", "20261016000001"}));
  auto versions = applied_migration_versions(conn);
  ASSERT_TRUE(versions);
  // Nine from the first run, the one inserted by hand, and two from the second run.
  EXPECT_EQ(versions->size(), 12u);
  EXPECT_EQ(versions->front(), "20270101000001");  // newest first, and kept
}

TEST(RunPendingMigrations, FailingMigrationIsRolledBackAndRetriedNextTime) {
  TempDir dir;
  auto conn = keyed_user_db(dir);
  std::vector<Migration> list(embedded_migrations().begin(), embedded_migrations().end());
  // The first statement succeeds and the second fails, so half_done exists inside the transaction
  // and only a rollback can remove it.
  Migration broken{.name = "2027-01-01-000001_broken",
                   .up = "CREATE TABLE half_done(x);\nSELECT * FROM missing_table;",
                   .down = "",
                   .run_in_transaction = true};
  Migration after{
      .name = "2027-01-02-000001_after", .up = "CREATE TABLE after_broken(x);", .down = "", .run_in_transaction = true};
  list.push_back(broken);
  list.push_back(after);
  // The database is new, so the eleven embedded migrations are applied and committed before the
  // broken one is reached.
  auto r = run_pending_migrations(conn, list);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("20270101000001"), std::string::npos) << r.error().message();
  EXPECT_NE(r.error().message().find("no such table: missing_table"), std::string::npos);
  EXPECT_NE(r.error().message().find('\n'), std::string::npos);  // the detailed form
  EXPECT_EQ(r.error().kind(), base::ErrorKind::Database);
  EXPECT_EQ(recorded_ascending(conn), kAllVersions);  // the eleven before it stay
  // half_done is gone through the rollback; after_broken was never created because the run stops
  // at the first failure.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM sqlite_master WHERE name IN ('half_done', 'after_broken')"), "0");
  // A transaction left open here would make the retry on the same connection fail at its own
  // BEGIN.
  EXPECT_FALSE(conn.in_transaction());

  // Position 11 is the broken migration, right after the eleven embedded ones at 0 to 10. Its
  // version has no row, so the retry picks it up again, followed by the one after it.
  list[11].up = "CREATE TABLE half_done(x);";
  auto retry = run_pending_migrations(conn, list);
  ASSERT_TRUE(retry) << retry.error().chain();
  EXPECT_EQ(*retry, (std::vector<std::string>{"20270101000001", "20270102000001"}));
}

// The schema as a plaintext export (made by our own SQLCipher build) shows it.
std::string describe_column(const std::vector<std::string>& info) {
  // cid, name, type, notnull, dflt_value, pk
  std::string s = info[1] + " " + info[2];
  // For a status column with notnull 1, default 'learning' and pk 0, the result is "status TEXT
  // NOT NULL DEFAULT 'learning'".
  if (info[3] == "1") s += " NOT NULL";
  // The rows helper shows a null as the text NULL, which here means that the column has no
  // default.
  if (info[4] != "NULL") s += " DEFAULT " + info[4];
  // SQLite gives the column's place in the primary key, counted from 1, and 0 for a column outside
  // it.
  if (info[5] != "0") s += " PK";
  return s;
}

// Exports the migrated database to a plaintext file, then checks that file's tables, columns and
// indexes, and finally tries inserts against it, so constraints and defaults are proved by
// behaviour as well as by text.
TEST(UserSchema, PlaintextExportMatchesTheSchemaTableByTable) {
  TempDir dir;
  {
    auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().chain();
    auto conn = pool->get();
    // sqlcipher_export copies the main database's schema and rows into the attached one. Detaching
    // closes plain.db on this connection before it is opened on its own below.
    ASSERT_TRUE(sqlite::attach_database(**conn, dir.file("plain.db"), "plain", false));
    ASSERT_TRUE((*conn)->execute_batch("SELECT sqlcipher_export('plain')"));
    ASSERT_TRUE((*conn)->execute_batch("DETACH DATABASE plain"));
  }
  ASSERT_EQ(file_head(dir.file("plain.db")).substr(0, 15), "SQLite format 3");
  auto plain = sqlite::Connection::open(dir.file("plain.db"));
  ASSERT_TRUE(plain);

  // The columns are written in the form describe_column produces.
  struct Table {
    const char* name;
    std::vector<std::string> columns;
  };
  const std::vector<Table> expected = {
      {"accounts",
       {"user_id TEXT NOT NULL PK", "email TEXT NOT NULL", "token TEXT NOT NULL", "synced_at TIMESTAMP",
        "reviews_synced_at TIMESTAMP", "username TEXT NOT NULL DEFAULT ''", "review_sessions_synced_at TIMESTAMP"}},
      {"cards",
       {"id TEXT NOT NULL PK", "user_id TEXT", "entry_id TEXT NOT NULL", "target_lang TEXT NOT NULL",
        "next_review_at TIMESTAMP", "inserted_at TIMESTAMP NOT NULL", "updated_at TIMESTAMP NOT NULL",
        "deleted_at TIMESTAMP", "synced_at TIMESTAMP", "notes TEXT", "original_url TEXT", "original_page_title TEXT",
        "original_sentence TEXT", "stability DOUBLE", "difficulty DOUBLE", "last_reviewed_at TIMESTAMP",
        "status TEXT NOT NULL DEFAULT 'learning'", "accepted_answers TEXT NOT NULL DEFAULT '[]'"}},
      {"reviews",
       {"id TEXT NOT NULL PK", "card_id TEXT NOT NULL", "rating INTEGER NOT NULL", "reviewed_at TIMESTAMP NOT NULL",
        "synced_at TIMESTAMP", "duration_ms INTEGER", "mode TEXT", "user_id TEXT", "session_id TEXT"}},
      {"review_sessions",
       {"id TEXT NOT NULL PK", "user_id TEXT", "started_at TIMESTAMP NOT NULL", "started_local_date DATE NOT NULL",
        "utc_offset_minutes INTEGER NOT NULL", "surface TEXT NOT NULL", "budget_minutes INTEGER",
        "extended_minutes INTEGER NOT NULL DEFAULT 0", "planned_cards INTEGER NOT NULL",
        "queue_ids TEXT NOT NULL DEFAULT '[]'", "holder TEXT", "holder_seen_at TIMESTAMP",
        "active_ms BIGINT NOT NULL DEFAULT 0", "ended_at TIMESTAMP", "ended_by TEXT", "updated_at TIMESTAMP NOT NULL",
        "synced_at TIMESTAMP"}},
      {"dictionaries", {"id INTEGER NOT NULL PK", "lang_alpha TEXT NOT NULL", "lang_beta TEXT NOT NULL"}},
      {"event_spool",
       {"id INTEGER NOT NULL PK", "name TEXT NOT NULL", "occurred_at TIMESTAMP NOT NULL",
        "props TEXT NOT NULL DEFAULT '{}'"}},
      {"settings", {"key TEXT NOT NULL PK", "value TEXT NOT NULL"}},
      {"user_settings",
       {"kind TEXT NOT NULL PK", "value TEXT NOT NULL", "updated_at TIMESTAMP NOT NULL",
        "pending INTEGER NOT NULL DEFAULT 0"}},
      {"sync_lease", {"id INTEGER NOT NULL PK", "holder TEXT", "expires_at TIMESTAMP"}},
      {"__kelva_schema_migrations",
       {"version VARCHAR(50) NOT NULL PK", "run_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"}},
  };
  std::vector<std::string> tables;
  for (auto& r : rows(*plain, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    tables.push_back(r[0]);
  }
  // sqlite_sequence is not made by a migration: SQLite adds it for the AUTOINCREMENT table. It is
  // therefore in this list but not among the expected tables above.
  EXPECT_EQ(tables, (std::vector<std::string>{"__kelva_schema_migrations", "accounts", "cards", "dictionaries",
                                              "event_spool", "review_sessions", "reviews", "settings",
                                              "sqlite_sequence", "sync_lease", "user_settings"}));
  for (const auto& t : expected) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> cols;
    // table_info returns columns in table order, so the comparison also fails on a column in the
    // wrong place.
    for (auto& r : rows(*plain, fmt::format("PRAGMA table_info({})", t.name))) {
      cols.push_back(describe_column(r));
    }
    EXPECT_EQ(cols, t.columns);
  }

  std::vector<std::vector<std::string>> indexes =
      rows(*plain,
           "SELECT m.name, m.tbl_name, group_concat(i.name, ','), il.\"unique\" "
           "FROM sqlite_master m, pragma_index_info(m.name) i, pragma_index_list(m.tbl_name) il "
           "WHERE m.type = 'index' AND il.name = m.name AND m.name NOT LIKE 'sqlite_autoindex%' "
           "GROUP BY m.name ORDER BY m.name");
  EXPECT_EQ(indexes, (std::vector<std::vector<std::string>>{
                         {"cards_entry_id_idx", "cards", "entry_id", "0"},
                         {"cards_user_id_idx", "cards", "user_id", "0"},
                         {"dictionaries_lang_idx", "dictionaries", "lang_alpha,lang_beta", "1"},
                         {"review_sessions_user_id_ended_at_idx", "review_sessions", "user_id,ended_at", "0"},
                         {"reviews_card_id_idx", "reviews", "card_id", "0"},
                         {"reviews_session_id_idx", "reviews", "session_id", "0"},
                     }));
  // The text keys are backed by automatic unique indexes.
  EXPECT_EQ(scalar(*plain, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'sqlite_autoindex%'"), "7");
  // table_info does not report AUTOINCREMENT, so it is looked for in the stored CREATE TABLE text.
  EXPECT_EQ(scalar(*plain, "SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master WHERE name = 'event_spool'"), "1");

  // The constraints hold.
  auto card = [&](const std::string& notes, const char* status) {
    // The id joins the length of the notes and the status, as in "c500later" and "c501known". No
    // two calls share an id, so a refusal cannot come from the primary key.
    return plain->execute(
        "INSERT INTO cards (id, entry_id, target_lang, inserted_at, updated_at, notes, status) "
        "VALUES (?, 'e', 'eng', 't', 't', ?, ?)",
        {std::string("c") + std::to_string(notes.size()) + status, notes, std::string(status)});
  };
  // The limit is inclusive: 500 characters pass and 501 fail.
  EXPECT_TRUE(card(std::string(500, 'n'), "later"));
  auto too_long = card(std::string(501, 'n'), "known");
  ASSERT_FALSE(too_long);
  // For a CHECK without a name, SQLite reports the text of its expression, so this pins the very
  // constraint that refused the row.
  EXPECT_EQ(too_long.error().message(), "CHECK constraint failed: length(notes) <= 500");
  // The status check is case-sensitive: "known" is a valid status, "Known" is not.
  EXPECT_FALSE(card("", "Known"));
  // The row present has id 1, so id 2 is no duplicate; it is the table's own constraint that keeps
  // it to that single row.
  EXPECT_FALSE(plain->execute("INSERT INTO sync_lease (id) VALUES (2)"));
  ASSERT_TRUE(plain->execute("INSERT INTO dictionaries (lang_alpha, lang_beta) VALUES ('eng', 'jpn')"));
  // The id is left for SQLite to assign, so only the unique index on the language pair can refuse
  // the second insert.
  EXPECT_FALSE(plain->execute("INSERT INTO dictionaries (lang_alpha, lang_beta) VALUES ('eng', 'jpn')"));

  // Defaults.
  ASSERT_TRUE(plain->execute(
      "INSERT INTO cards (id, entry_id, target_lang, inserted_at, updated_at) VALUES ('d', 'e', 'eng', 't', 't')"));
  EXPECT_EQ(rows(*plain, "SELECT status, accepted_answers FROM cards WHERE id = 'd'"),
            (std::vector<std::vector<std::string>>{{"learning", "[]"}}));
  ASSERT_TRUE(
      plain->execute("INSERT INTO review_sessions (id, started_at, started_local_date, utc_offset_minutes, surface, "
                     "planned_cards, updated_at) VALUES ('s', 't', '2026-01-01', 0, 'desktop', 3, 't')"));
  EXPECT_EQ(rows(*plain, "SELECT extended_minutes, queue_ids, active_ms FROM review_sessions"),
            (std::vector<std::vector<std::string>>{{"0", "[]", "0"}}));

  // AUTOINCREMENT: ids are not reused after the spool is emptied.
  ASSERT_TRUE(plain->execute("INSERT INTO event_spool (name, occurred_at) VALUES ('a', 't')"));
  EXPECT_EQ(scalar(*plain, "SELECT props FROM event_spool"), "{}");
  ASSERT_TRUE(plain->execute("DELETE FROM event_spool"));
  ASSERT_TRUE(plain->execute("INSERT INTO event_spool (name, occurred_at) VALUES ('b', 't')"));
  // The deleted row had id 1. With a plain INTEGER PRIMARY KEY, the emptied table would hand out 1
  // again; AUTOINCREMENT remembers the highest id used and gives 2.
  EXPECT_EQ(scalar(*plain, "SELECT id FROM event_spool"), "2");
}

// Plants rows in the schema of the first migration, lets an ordinary open apply the other ten, and
// checks what became of each row.
TEST(UserSchema, UpgradeFromTheFirstMigrationConvertsRows) {
  TempDir dir;
  {
    auto conn = keyed_user_db(dir);
    ASSERT_TRUE(run_pending_migrations(conn, embedded_migrations().subspan(0, 1)));
    // Each row stands for one case: a card at stage 8, one with a due date, and one with neither
    // owner nor date; reviews whose card has an owner, has none, or does not exist; and one
    // setting that the upgrade removes beside one that it keeps.
    ASSERT_TRUE(conn.execute_batch(R"sql(
      INSERT INTO accounts (user_id, email, token, synced_at, plan, reviews_synced_at)
        VALUES ('u1', 'a@example.invalid', 'tok', '2026-08-01 00:00:00+00:00', 'pro', '2026-08-02 00:00:00+00:00');
      INSERT INTO cards (id, user_id, entry_id, target_lang, srs_stage, next_review_at, inserted_at, updated_at)
        VALUES ('known', 'u1', 'e1', 'eng', 8, NULL, 't', 't'),
               ('due-later', 'u1', 'e2', 'eng', 3, '2030-01-01 00:00:00+00:00', 't', 't'),
               ('undated', NULL, 'e3', 'jpn', 0, NULL, 't', 't');
      INSERT INTO reviews (id, card_id, rating, reviewed_at) VALUES
        ('r-owned', 'known', 3, 't'), ('r-guest', 'undated', 1, 't'), ('r-orphan', 'nowhere', 2, 't');
      INSERT INTO settings (key, value) VALUES ('fsrs_parameters', '[1,2]'), ('install_id', 'x');
    )sql"));
  }
  // Taken before the open because the upgrade gives the undated card a due time from the clock; a
  // second reading is taken afterwards.
  auto before = std::chrono::system_clock::now();
  auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().chain();
  auto conn = pool->get();
  auto& c = **conn;
  EXPECT_EQ(recorded_ascending(c), kAllVersions);
  // Stage 8 becomes the status "known" and stays without a due time. The other two become
  // "learning", and the undated one now has a due time.
  EXPECT_EQ(
      rows(c, "SELECT id, status, accepted_answers, next_review_at IS NOT NULL FROM cards ORDER BY id"),
      (std::vector<std::vector<std::string>>{
          {"due-later", "learning", "[]", "1"}, {"known", "known", "[]", "0"}, {"undated", "learning", "[]", "1"}}));
  EXPECT_EQ(scalar(c, "SELECT next_review_at FROM cards WHERE id = 'due-later'"), "2030-01-01 00:00:00+00:00");
  // The due time given at the upgrade: UTC, three fractional digits, "+00:00".
  std::string due = scalar(c, "SELECT next_review_at FROM cards WHERE id = 'undated'");
  // 10 characters of date, a space and 8 of time make 19; the point and three digits bring it to
  // 23, and the offset to 29. The two checks below look at positions 19 and 23.
  ASSERT_EQ(due.size(), 29u) << due;
  EXPECT_EQ(due.substr(19, 1), ".");
  EXPECT_EQ(due.substr(23), "+00:00");
  // The year of the upgrade: that of the clock before or after it (a new year may begin
  // in between).
  auto year_of = [](std::chrono::system_clock::time_point t) {
    // year_month_day is built from whole days, so the time point is first rounded down to its UTC
    // day.
    return std::to_string(int(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t)).year()));
  };
  const auto after = std::chrono::system_clock::now();
  EXPECT_TRUE(due.substr(0, 4) == year_of(before) || due.substr(0, 4) == year_of(after)) << due;

  // All three reviews now belong to u1, the only account, even the one whose card has no owner and
  // the one whose card is missing.
  EXPECT_EQ(rows(c, "SELECT id, duration_ms, mode, user_id, session_id FROM reviews ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"r-guest", "NULL", "NULL", "u1", "NULL"},
                                                   {"r-orphan", "NULL", "NULL", "u1", "NULL"},
                                                   {"r-owned", "NULL", "NULL", "u1", "NULL"}}));
  // Selecting every column also shows the changed shape: plan is gone, synced_at is cleared while
  // reviews_synced_at keeps its value, username is empty, and the new review_sessions_synced_at is
  // null.
  EXPECT_EQ(rows(c, "SELECT * FROM accounts"),
            (std::vector<std::vector<std::string>>{
                {"u1", "a@example.invalid", "tok", "NULL", "2026-08-02 00:00:00+00:00", "", "NULL"}}));
  // fsrs_parameters is removed when an account exists; the next test shows that it stays when
  // there is none.
  EXPECT_EQ(rows(c, "SELECT key FROM settings"), (std::vector<std::vector<std::string>>{{"install_id"}}));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pragma_table_info('cards') WHERE name = 'srs_stage'"), "0");
}

// Covers the eighth migration alone, on a database with no row in accounts. A review then takes
// the owner of its card, u9 for "ro", and stays without one when the card has none.
TEST(UserSchema, ReviewOwnerMigrationWithoutAnAccount) {
  TempDir dir;
  auto conn = keyed_user_db(dir);
  ASSERT_TRUE(run_pending_migrations(conn, embedded_migrations().subspan(0, 7)));
  ASSERT_TRUE(conn.execute_batch(R"sql(
    INSERT INTO cards (id, user_id, entry_id, target_lang, inserted_at, updated_at)
      VALUES ('g', NULL, 'e', 'eng', 't', 't'), ('o', 'u9', 'e', 'eng', 't', 't');
    INSERT INTO reviews (id, card_id, rating, reviewed_at) VALUES ('rg', 'g', 1, 't'), ('ro', 'o', 1, 't');
    INSERT INTO settings (key, value) VALUES ('fsrs_parameters', '[]');
  )sql"));
  // The first seven are already recorded, so of these eight only the last one runs.
  ASSERT_TRUE(run_pending_migrations(conn, embedded_migrations().subspan(0, 8)));
  EXPECT_EQ(rows(conn, "SELECT id, user_id FROM reviews ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"rg", "NULL"}, {"ro", "u9"}}));
  EXPECT_EQ(scalar(conn, "SELECT key FROM settings"), "fsrs_parameters");
}

// --- Two processes opening one fresh directory ------------------------------

// Run by the test below in child processes: opens the directory named by
// KELVA_OPEN_DIR once the start file exists.
TEST(OpenChild, DISABLED_OpensTheDirectoryGiven) {
  // The DISABLED_ prefix keeps this out of ordinary runs; spawn_child asks for it by name. Without
  // the variable it fails with a message instead of opening some other directory.
  const char* dir = std::getenv("KELVA_OPEN_DIR");
  ASSERT_NE(dir, nullptr) << "only run as a child process";
  std::filesystem::path go = std::filesystem::path(dir) / "go";
  // Polls every 2 ms for up to 2000 rounds, about four seconds, and then goes on even without the
  // file, so a child cannot hang for ever.
  for (int i = 0; i < 2000 && !std::filesystem::exists(go); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  size_t size = std::strtoul(std::getenv("KELVA_OPEN_SIZE"), nullptr, 10);
  auto pool = open_user_database(dir, size, dict::attach_dictionary);
  // Looks up the SQLite code only when the open failed; the message prints 0 if the error carries
  // none.
  const auto* code = pool ? nullptr : pool.error().find<sqlite::SqliteCode>();
  ASSERT_TRUE(pool) << pool.error().chain() << " (SQLite code " << (code ? code->extended : 0) << ")";
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  // Eleven rows in all, however the two processes shared the work.
  EXPECT_EQ(scalar(**conn, "SELECT count(*) FROM __kelva_schema_migrations"), "11");
}

// The child's output (gtest's report of a failed open) goes to out, for the parent to show.
pid_t spawn_child(const std::string& dir, size_t size, const std::string& out) {
  // Linux's link to the running executable, so the child is this same test binary.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // The filter picks the one child test, and gtest skips a DISABLED_ test unless the second flag
  // is given as well.
  std::vector<std::string> args = {exe, "--gtest_filter=OpenChild.DISABLED_OpensTheDirectoryGiven",
                                   "--gtest_also_run_disabled_tests"};
  std::vector<std::string> env_store = {"KELVA_OPEN_DIR=" + dir, "KELVA_OPEN_SIZE=" + std::to_string(size)};
  std::vector<char*> argv, envp;
  // argv and envp hold pointers into these strings, so args and env_store must stay alive and
  // unchanged until posix_spawn returns. Both arrays need a closing null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only descriptor 1, standard output, goes to the file; standard error stays shared with the
  // parent.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, so 0 means that the
  // child was started.
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0);
  return pid;
}

// The outcome depends on timing, so the race is repeated 20 times, each on a new directory. One
// child opens four connections and the other a single one.
TEST(OpenUserDatabase, TwoProcessesOpeningOneFreshDirectoryBothSucceed) {
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    // The children's output goes to a second directory, so the one being opened holds nothing but
    // the start file and what the opens create.
    TempDir dir, logs;
    const std::string gui_out = logs.file("gui"), agent_out = logs.file("agent");
    pid_t gui = spawn_child(dir.path.string(), 4, gui_out);
    pid_t agent = spawn_child(dir.path.string(), 1, agent_out);
    {
      // Written only after both children are started. They poll for it, so their opens begin
      // within a few milliseconds of each other instead of one start-up time apart.
      std::ofstream(dir.path / "go").put('1');
    }
    for (const auto& [p, out] : {std::pair{gui, gui_out}, std::pair{agent, agent_out}}) {
      int status = 0;
      // Waits for this particular child, which also reaps it. Both must have ended before the
      // directory is opened again below.
      ASSERT_EQ(waitpid(p, &status, 0), p);
      // The exit status has meaning only when WIFEXITED holds, so a child killed by a signal
      // counts as failed too. Up to 65536 bytes of its output are added to the report.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status << "\n"
                                                                 << file_head(out, 1 << 16);
    }
    auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().chain();
    auto conn = pool->get();
    // The exact list shows that each version was recorded once, whichever process applied it.
    EXPECT_EQ(recorded_ascending(**conn), kAllVersions);
  }
}

}  // namespace
}  // namespace pellum::db
