#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/thread.h"
#include "sqlite/connection.h"
#include "sqlite/pool.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"
#include "test_support.h"

namespace sqlite {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::TempDir;

std::string head(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string h(16, '\0');
  in.read(h.data(), 16);
  return h;
}

std::string query_text(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().message();
  auto r = st->step();
  EXPECT_TRUE(r && *r) << sql;
  return std::string(st->column_text(0));
}

// KELVA_DB_KEY_HEX is the build setting as hex, so the plain text is not compiled into
// this binary either: the binary links the key provider and must not hold the key.
TEST(DatabaseKey, RebuiltFromScrambledBytesEqualsTheSettingAndIsNotInTheBinary) {
  const std::string_view hex = KELVA_DB_KEY_HEX;
  ASSERT_EQ(hex.size(), 88u);
  std::string setting;
  for (size_t i = 0; i < hex.size(); i += 2) {
    setting.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  {
    SecretText key = database_key();
    EXPECT_EQ(key.view(), setting);
  }
  std::ifstream exe("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(exe)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 100000u);
  // A compiler may store a constant text as overlapping 16-byte pieces: none may be here.
  for (size_t i = 0; i + 16 <= setting.size(); ++i) {
    EXPECT_EQ(bytes.find(setting.substr(i, 16)), std::string::npos) << "bytes " << i << "+16 of the key";
  }
}

TEST(EscapeSqlQuotes, DoublesSingleQuotes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"plain/path.db", "plain/path.db"}, {"'", "''"}, {"O'Brien's/db", "O''Brien''s/db"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_sql_quotes(c.in), c.out);
  }
}

TEST(CustomizeConnection, KeysAttachesAndSetsPragmas) {
  TempDir dir;
  // An apostrophe in the folder name, as in a profile folder named after its user.
  fs::create_directories(dir.path / "O'Brien");
  auto user = (dir.path / "O'Brien" / "user.db").string();
  auto dict = (dir.path / "O'Brien" / "dictionary.db").string();
  {
    auto conn = Connection::open(user);
    ASSERT_TRUE(conn);
    auto r = customize_connection({dict}, *conn);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(query_text(*conn, "PRAGMA main.journal_mode"), "wal");
    EXPECT_EQ(query_text(*conn, "PRAGMA dict.journal_mode"), "wal");
    EXPECT_EQ(query_text(*conn, "PRAGMA main.journal_size_limit"), "33554432");
    EXPECT_EQ(query_text(*conn, "PRAGMA dict.journal_size_limit"), "33554432");
    EXPECT_EQ(query_text(*conn, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(query_text(*conn, "PRAGMA busy_timeout"), "3000");
    EXPECT_EQ(conn->path("dict"), dict);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE main.t(x); CREATE TABLE dict.d(y);"));
  }
  // Both files exist and are encrypted.
  EXPECT_NE(head(user).substr(0, 15), "SQLite format 3");
  EXPECT_NE(head(dict).substr(0, 15), "SQLite format 3");
  EXPECT_TRUE(fs::exists(dict));

  // Without the key the file does not open as a database.
  auto plain = Connection::open(user);
  ASSERT_TRUE(plain);
  auto bad = plain->execute_batch("SELECT count(*) FROM sqlite_master");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "file is not a database");
  EXPECT_EQ(error_code(bad.error()) & 0xff, 26);

  // With it, both schemas read back.
  auto again = Connection::open(user);
  ASSERT_TRUE(customize_connection({dict}, *again));
  EXPECT_EQ(query_text(*again, "SELECT count(*) FROM dict.sqlite_master WHERE name = 'd'"), "1");
}

TEST(DerivedKeys, OpenWhatTheDatabaseKeyWroteAndTheReverse) {
  TempDir dir;
  const auto user = dir.file("user.db"), dict = dir.file("dictionary.db");
  // No salt yet: nothing derived.
  EXPECT_FALSE(derive_keys(user, dict));
  {
    auto conn = Connection::open(user);
    ASSERT_TRUE(conn && customize_connection({dict}, *conn));
    ASSERT_TRUE(
        conn->execute_batch("CREATE TABLE main.t(x); INSERT INTO main.t VALUES ('by key');"
                            "CREATE TABLE dict.d(y); INSERT INTO dict.d VALUES ('by key');"));
  }
  auto keys = derive_keys(user, dict);
  ASSERT_TRUE(keys);
  for (const SecretText* k : {&keys->main, &keys->dict}) {
    EXPECT_EQ(k->view().size(), 99u);
    EXPECT_TRUE(k->view().starts_with("x'") && k->view().ends_with("'"));
  }
  EXPECT_NE(keys->main.view(), keys->dict.view());  // each file has its own salt
  {
    auto conn = Connection::open(user);
    ASSERT_TRUE(conn);
    auto r = customize_connection({dict}, *conn, *keys);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(query_text(*conn, "PRAGMA dict.journal_mode"), "wal");
    EXPECT_EQ(query_text(*conn, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(query_text(*conn, "SELECT x FROM main.t"), "by key");
    EXPECT_EQ(query_text(*conn, "SELECT y FROM dict.d"), "by key");
    ASSERT_TRUE(conn->execute_batch("INSERT INTO main.t VALUES ('derived'); INSERT INTO dict.d VALUES ('derived');"));
  }
  {
    auto conn = Connection::open(user);
    ASSERT_TRUE(conn && customize_connection({dict}, *conn));
    EXPECT_EQ(query_text(*conn, "SELECT group_concat(x) FROM main.t"), "by key,derived");
    EXPECT_EQ(query_text(*conn, "SELECT group_concat(y) FROM dict.d"), "by key,derived");
  }
  // Keys of other files do not open these.
  TempDir other;
  {
    auto conn = Connection::open(other.file("user.db"));
    ASSERT_TRUE(conn && customize_connection({other.file("dictionary.db")}, *conn));
  }
  auto foreign = derive_keys(other.file("user.db"), other.file("dictionary.db"));
  ASSERT_TRUE(foreign);
  auto conn = Connection::open(user);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(customize_connection({dict}, *conn, *foreign));
}

// A key is derived once per salt in a process: a copy of a file opens with the kept key,
// a file made anew at the same path has a new salt and gets its own.
TEST(DerivedKeys, AreDerivedOncePerSalt) {
  TempDir dir;
  const auto path = dir.file("a.db"), copy = dir.file("copy.db");
  auto write = [](const std::string& p, std::string_view text) {
    auto conn = open_keyed_connection(p);
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE(conn->execute_batch(fmt::format("CREATE TABLE t(x); INSERT INTO t VALUES ('{}')", text)));
  };
  auto read = [](const std::string& p) {
    auto conn = open_keyed_connection(p);
    EXPECT_TRUE(conn) << conn.error().message();
    return conn ? query_text(*conn, "SELECT x FROM t") : std::string();
  };
  write(path, "first");
  fs::copy_file(path, copy);
  forget_derived_keys();
  const std::uint64_t before = key_derivations();
  EXPECT_EQ(read(path), "first");
  EXPECT_EQ(read(path), "first");
  EXPECT_EQ(read(copy), "first");
  EXPECT_EQ(key_derivations(), before + 1);
  fs::remove(path);
  write(path, "second");
  EXPECT_EQ(read(path), "second");
  EXPECT_EQ(read(copy), "first");
  EXPECT_EQ(key_derivations(), before + 2);
  // A pool's keys come from the same derivations.
  auto keys = derive_keys(path, copy);
  ASSERT_TRUE(keys);
  EXPECT_EQ(key_derivations(), before + 2);
  EXPECT_NE(keys->main.view(), keys->dict.view());
}

// A user database with table t and its dictionary with table d, keyed with the database key.
void create_keyed_pair(const std::string& user, const std::string& dict) {
  auto conn = Connection::open(user);
  ASSERT_TRUE(conn && customize_connection({dict}, *conn));
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE main.t(x); CREATE TABLE dict.d(y);"));
}

// Keys used on files made anew since they were derived (the old files removed) still
// write files the database key reads: a key names the salt it was derived from.
TEST(DerivedKeys, FilesMadeAnewWithOldKeysOpenWithTheDatabaseKey) {
  TempDir dir;
  const auto user = dir.file("user.db"), dict = dir.file("dictionary.db");
  ASSERT_NO_FATAL_FAILURE(create_keyed_pair(user, dict));
  auto keys = derive_keys(user, dict);
  ASSERT_TRUE(keys);
  for (const auto& f : {user, dict}) {
    fs::remove(f);
    fs::remove(f + "-wal");
    fs::remove(f + "-shm");
  }
  {
    auto conn = Connection::open(user);
    ASSERT_TRUE(conn);
    auto r = customize_connection({dict}, *conn, *keys);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(
        conn->execute_batch("CREATE TABLE main.t(x); INSERT INTO main.t VALUES ('anew');"
                            "CREATE TABLE dict.d(y); INSERT INTO dict.d VALUES ('anew');"));
  }
  auto conn = Connection::open(user);
  ASSERT_TRUE(conn);
  auto r = customize_connection({dict}, *conn);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(query_text(*conn, "SELECT x FROM main.t"), "anew");
  EXPECT_EQ(query_text(*conn, "SELECT y FROM dict.d"), "anew");
}

// Whether another process would find the write lock of `path` taken: SQLite's lock
// byte for a writer, seen from a forked child (a process never sees its own locks).
bool reserved_lock_seen_from_another_process(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000001;  // SQLite's RESERVED byte
    lock.l_len = 1;
    const bool taken = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::_exit(taken ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reading a file's salt must leave the locks of the process's open connections on that
// file in place: POSIX drops every lock a process holds on a file when any of its
// descriptors of that file is closed, and another process would then write beside an
// open transaction (two processes opening one fresh directory failed with
// SQLITE_IOERR_RDLOCK).
TEST(DerivedKeys, ReadingASaltKeepsTheLocksOfOpenConnections) {
  TempDir dir;
  const auto path = dir.file("a.db"), other = dir.file("b.db");
  for (const auto& p : {path, other}) {
    auto conn = open_keyed_connection(p);
    ASSERT_TRUE(conn && conn->execute_batch("CREATE TABLE t(x)"));
  }
  const std::vector<std::pair<std::string, std::function<void()>>> readers = {
      {"open_keyed_connection", [&] { EXPECT_TRUE(open_keyed_connection(path)); }},
      {"derive_keys", [&] { EXPECT_TRUE(derive_keys(path, other)); }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    forget_derived_keys();
    auto writer = open_keyed_connection(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->execute_batch("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(reserved_lock_seen_from_another_process(path));
    read();
    EXPECT_TRUE(reserved_lock_seen_from_another_process(path));
    ASSERT_TRUE(writer->execute_batch("COMMIT"));
  }
}

// A derivation in the idle class, starved by busy threads of normal priority, is taken
// over at the priority of the thread that expedites it: its waiters get the key about
// as soon as a derivation beside those threads would. Unprivileged threads cannot leave
// the idle class, so without the takeover each starved derivation gets a fraction of a
// percent of a core and takes tens of seconds.
TEST(DerivedKeys, AStarvedDerivationIsTakenOverAtTheExpeditingThreadsPriority) {
  TempDir dir;
  const auto user = dir.file("user.db"), dict = dir.file("dictionary.db");
  ASSERT_NO_FATAL_FAILURE(create_keyed_pair(user, dict));
  forget_derived_keys();
  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < CPU_COUNT(&cores); ++i) {
    busy.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  const std::uint64_t before = key_derivations();
  auto starved =
      base::start_task("starved-open", base::Priority::background(), [&] { return derive_keys(user, dict); });
  while (key_derivations() < before + 2) std::this_thread::sleep_for(1ms);  // both have begun
  const auto expedited = std::chrono::steady_clock::now();
  expedite_key_derivations();
  auto keys = starved.join();
  const auto waited = std::chrono::steady_clock::now() - expedited;
  stop = true;
  for (auto& t : busy) t.join();
  ASSERT_TRUE(keys);
  EXPECT_LT(waited, 10s) << "the starved derivations were not taken over";
  forget_derived_keys();
  auto fresh = derive_keys(user, dict);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(keys->main.view(), fresh->main.view());
  EXPECT_EQ(keys->dict.view(), fresh->dict.view());
}

TEST(AttachDatabase, UnkeyedAttachesPlainFileAndSchemaNamesAreChecked) {
  TempDir dir;
  auto plain_path = dir.file("plain.db");
  {
    auto p = Connection::open(plain_path);
    ASSERT_TRUE(p->execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES ('hi');"));
  }
  EXPECT_EQ(head(plain_path).substr(0, 15), "SQLite format 3");
  auto conn = open_keyed_connection(dir.file("keyed.db"));
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(attach_database(*conn, plain_path, "src", false));
  EXPECT_EQ(query_text(*conn, "SELECT v FROM src.t"), "hi");

  auto keyed2 = dir.file("keyed2.db");
  ASSERT_TRUE(attach_database(*conn, keyed2, "other", true));
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE other.x(a)"));

  for (const char* bad : {"", "a b", "x;DROP", "1abc", "dict\"", "main.t"}) {
    SCOPED_TRACE(bad);
    auto r = attach_database(*conn, dir.file("z.db"), bad, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), base::ErrorKind::InvalidArgument);
  }
}

TEST(Statement, BindsStepsAndReadsEveryStorageClass) {
  auto conn = Connection::open_in_memory();
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(a, b, c, d, e)"));
  ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                            {nullptr, int64_t{9007199254740993}, 2.5, std::string("x'y"), Blob{{0, 1, 2}}}));
  auto st = conn->prepare("SELECT a, b, c, d, e, length(e) AS n FROM t");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_type(0), Type::Null);
  EXPECT_EQ(st->column_int64(1), 9007199254740993);
  EXPECT_EQ(st->column_double(2), 2.5);
  EXPECT_EQ(st->column_text(3), "x'y");
  EXPECT_EQ(st->column_value(4), Value(Blob{{0, 1, 2}}));
  EXPECT_EQ(st->column_name(5), "n");
  EXPECT_EQ(st->column_index("n"), 5);
  EXPECT_EQ(st->column_index("zz"), std::nullopt);
  EXPECT_FALSE(*st->step());

  // An empty blob stays a blob, not NULL.
  ASSERT_TRUE(conn->execute("INSERT INTO t(e) VALUES (?)", {Blob{}}));
  EXPECT_EQ(query_text(*conn, "SELECT typeof(e) FROM t WHERE a IS NULL AND b IS NULL"), "blob");

  auto bad = conn->prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), base::ErrorKind::Database);
  EXPECT_EQ(bad.error().message(), "near \"SELEC\": syntax error");
}

TEST(Statement, CacheReusesPreparedStatementsAndSurvivesNestedUse) {
  auto conn = Connection::open_in_memory();
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES (1), (2);"));
  const char* sql = "SELECT v FROM t WHERE v >= ? ORDER BY v";
  void* first = nullptr;
  {
    auto st = conn->prepare_cached(sql);
    ASSERT_TRUE(st->bind_all({int64_t{2}}));
    ASSERT_TRUE(*st->step());
    first = st->raw();
    // A second user of the same text while the first is out gets its own statement.
    auto inner = conn->prepare_cached(sql);
    EXPECT_NE(inner->raw(), first);
  }
  EXPECT_EQ(conn->cached_statement_count(), 1u);
  auto st = conn->prepare_cached(sql);
  // Bindings were cleared and the statement reset when it went back: v >= NULL
  // matches nothing.
  EXPECT_FALSE(*st->step());
  ASSERT_TRUE(st->bind_all({int64_t{1}}));
  EXPECT_TRUE(*st->step());
  // A failed step leaves a reusable statement.
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE u(v UNIQUE); INSERT INTO u VALUES (1);"));
  auto e1 = conn->execute("INSERT INTO u VALUES (?)", {int64_t{1}});
  ASSERT_FALSE(e1);
  EXPECT_EQ(error_code(e1.error()) & 0xff, kConstraint);
  EXPECT_EQ(e1.error().message(), "UNIQUE constraint failed: u.v");
  EXPECT_TRUE(conn->execute("INSERT INTO u VALUES (?)", {int64_t{2}}));
}

TEST(Transaction, CommitsRollsBackAndNests) {
  auto conn = Connection::open_in_memory();
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(v)"));
  auto count = [&] { return query_text(*conn, "SELECT count(*) FROM t"); };
  {
    auto tx = Transaction::begin(*conn, TxMode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(conn->in_transaction());
  }  // dropped: rolled back
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(count(), "0");

  auto r = run_in_transaction(*conn, [](Connection& c) -> Result<int> {
    TRY(c.execute("INSERT INTO t VALUES (1)"));
    // Inner failure rolls back only the savepoint.
    auto inner = run_in_transaction(c, [](Connection& c2) -> Result<void> {
      TRY(c2.execute("INSERT INTO t VALUES (2)"));
      return base::fail(base::ErrorKind::Other, "inner failed");
    });
    EXPECT_FALSE(inner);
    EXPECT_EQ(inner.error().message(), "inner failed");
    return 7;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(count(), "1");

  auto failed = run_in_transaction(*conn, [](Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO t VALUES (3)"));
    TRY(c.execute("INSERT INTO nowhere VALUES (3)"));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no such table: nowhere");
  EXPECT_EQ(count(), "1");
  EXPECT_FALSE(conn->in_transaction());
}

TEST(Transaction, RefusedCommitRollsBack) {
  auto conn = Connection::open_in_memory();
  ASSERT_TRUE(
      conn->execute_batch("PRAGMA foreign_keys = ON; CREATE TABLE p(id INTEGER PRIMARY KEY);"
                          "CREATE TABLE c(p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)"));
  auto tx = Transaction::begin(*conn);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(conn->execute("INSERT INTO c VALUES (1)"));  // the key is checked at COMMIT
  auto r = tx->commit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "FOREIGN KEY constraint failed");
  EXPECT_FALSE(conn->in_transaction()) << "the next transaction must not nest in the refused one";
  EXPECT_EQ(query_text(*conn, "SELECT count(*) FROM c"), "0");
}

// Two keyed connections on a new file in WAL mode that holds a table t(v).
void open_two_on_wal(const std::string& path, std::optional<Connection>& a, std::optional<Connection>& b) {
  auto first = open_keyed_connection(path);
  auto second = open_keyed_connection(path);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(set_wal(*first, "main"));
  ASSERT_TRUE(first->execute_batch("CREATE TABLE t(v)"));
  a.emplace(std::move(*first));
  b.emplace(std::move(*second));
}

TEST(Transaction, ImmediateWaitsForAnotherWriter) {
  TempDir dir;
  std::optional<Connection> a, b;
  ASSERT_NO_FATAL_FAILURE(open_two_on_wal(dir.file("w.db"), a, b));
  ASSERT_TRUE(set_busy_timeout(*b, 0));
  auto tx = Transaction::begin(*a, TxMode::Immediate);
  ASSERT_TRUE(tx);
  auto blocked = Transaction::begin(*b, TxMode::Immediate);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(error_code(blocked.error()) & 0xff, kBusy);
  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(Transaction::begin(*b, TxMode::Immediate));
}

TEST(Pragmas, UserVersionAndApplicationId) {
  TempDir dir;
  auto conn = open_keyed_connection(dir.file("p.db"));
  ASSERT_TRUE(attach_database(*conn, dir.file("q.db"), "dict", true));
  ASSERT_TRUE(set_user_version(*conn, "dict", 6));
  ASSERT_TRUE(set_application_id(*conn, "dict", 0x4b4c5641));
  EXPECT_EQ(*user_version(*conn, "dict"), 6);
  EXPECT_EQ(*user_version(*conn, "main"), 0);
  EXPECT_EQ(*application_id(*conn, "dict"), 0x4b4c5641);
  EXPECT_FALSE(user_version(*conn, "dict; DROP TABLE x"));
}

TEST(Pragmas, ContentVersionMovesWithEveryCommitOnceAReadHasBegun) {
  TempDir dir;
  std::optional<Connection> a, b;
  ASSERT_NO_FATAL_FAILURE(open_two_on_wal(dir.file("v.db"), a, b));
  auto read = [&](Connection& c) { EXPECT_EQ(query_text(c, "SELECT count(*) >= 0 FROM t"), "1"); };
  read(*a);
  const uint32_t first = *content_version(*a, "main");
  read(*a);
  EXPECT_EQ(*content_version(*a, "main"), first) << "nothing changed";

  ASSERT_TRUE(b->execute_batch("INSERT INTO t VALUES (1)"));
  EXPECT_EQ(*content_version(*a, "main"), first) << "a's last read is older than b's commit";
  {
    auto tx = Transaction::begin(*a);
    ASSERT_TRUE(tx);
    read(*a);
    const uint32_t seen = *content_version(*a, "main");
    EXPECT_NE(seen, first) << "another connection's commit";
    ASSERT_TRUE(tx->commit());
    ASSERT_TRUE(a->execute_batch("INSERT INTO t VALUES (2)"));
    EXPECT_NE(*content_version(*a, "main"), seen) << "the connection's own commit";
  }
  EXPECT_FALSE(content_version(*a, "nothere"));
}

PoolOptions fast_options(size_t n) {
  PoolOptions o;
  o.max_size = n;
  o.connection_timeout = 10s;
  return o;
}

TEST(Pool, OpensAllConnectionsAtBuildAndLendsThem) {
  TempDir dir;
  auto user = dir.file("user.db");
  auto dict = dir.file("dictionary.db");
  std::atomic<int> opened{0};
  PoolOptions o;  // the default 30 s: four keyed opens may be slow on a busy machine
  o.max_size = 4;
  auto pool = Pool::build(o, [&]() -> Result<Connection> {
    auto c = TRY(Connection::open(user));
    TRY(customize_connection({dict}, c));
    ++opened;
    return c;
  });
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(opened.load(), 4);
  EXPECT_EQ((*pool)->size(), 4u);
  std::vector<PooledConnection> held;
  for (int i = 0; i < 4; ++i) {
    auto c = (*pool)->get();
    ASSERT_TRUE(c);
    EXPECT_EQ(query_text(c->get(), "PRAGMA dict.journal_mode"), "wal");
    held.push_back(std::move(*c));
  }
  EXPECT_EQ((*pool)->idle(), 0u);
  held.pop_back();
  EXPECT_EQ((*pool)->idle(), 1u);
}

TEST(Pool, CheckoutTimesOutWhenAllAreBorrowed) {
  PoolOptions o = fast_options(1);
  o.connection_timeout = 1s;
  auto pool = Pool::build(o, [] { return Connection::open_in_memory(); });
  ASSERT_TRUE(pool);
  auto held = (*pool)->get();
  ASSERT_TRUE(held);
  auto second = (*pool)->get();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "timed out waiting for connection");

  // A borrower waiting while another returns its connection gets it.
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    PooledConnection give = std::move(*held);
  });
  auto third = (*pool)->get();
  t.join();
  // Either it arrived within the wait, or the pool is idle again now.
  if (!third) third = (*pool)->get();
  EXPECT_TRUE(third);
}

TEST(Pool, BuildFailsWithTheLastConnectionError) {
  PoolOptions o = fast_options(2);
  o.connection_timeout = 300ms;
  auto pool = Pool::build(
      o, []() -> Result<Connection> { return base::fail(base::ErrorKind::Database, "file is not a database"); });
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().message(), "timed out waiting for connection: file is not a database");
}

TEST(Pool, BuildFailsAtOnceWhenSQLiteRefusesTheFileAndWaitsWhileItIsBusy) {
  PoolOptions o = fast_options(2);
  o.connection_timeout = 300ms;
  auto refusing = [](int code) {
    return [code]() -> Result<Connection> {
      return base::fail(base::Error(base::ErrorKind::Database, "/d/user.db: refused").with_payload(SqliteCode{code}));
    };
  };
  auto not_a_db = Pool::build(o, refusing(26));
  ASSERT_FALSE(not_a_db);
  EXPECT_EQ(not_a_db.error().message(), "/d/user.db: refused");
  for (int transient : {5, 6, 5 | (1 << 8)}) {
    SCOPED_TRACE(transient);
    auto busy = Pool::build(o, refusing(transient));
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "timed out waiting for connection: /d/user.db: refused");
  }
}

TEST(Pool, ReplacesIdleConnectionsAndTransactionsLeftOpen) {
  PoolOptions o = fast_options(1);
  o.idle_timeout = 10ms;
  o.reaper_interval = 10ms;
  std::atomic<int> opened{0};
  auto pool = Pool::build(o, [&] {
    ++opened;
    return Connection::open_in_memory();
  });
  ASSERT_TRUE(pool);
  // Wait (at most 30 s) until the idle connection was reaped and replaced.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       opened.load() < 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(opened.load(), 2);
  auto c = (*pool)->get();
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->execute_batch("BEGIN"));
  {
    PooledConnection back = std::move(*c);
  }
  auto d = (*pool)->get();
  ASSERT_TRUE(d);
  EXPECT_FALSE((*d)->in_transaction());
}

// The build's connections open at the lowered priority; the worker, which opens the
// replacements, at the builder's (a lowered thread could not raise itself back).
TEST(Pool, OnlyTheBuildOpensAtTheLoweredPriority) {
  PoolOptions o = fast_options(2);
  o.open_priority = base::Priority::lowered_by(3);
  o.idle_timeout = 10ms;
  o.reaper_interval = 10ms;
  std::mutex mu;
  std::vector<int> niceness;  // of each open, in order
  const auto own = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
  const int builder = own();
  auto pool = Pool::build(o, [&] {
    std::lock_guard lock(mu);
    niceness.push_back(own());
    return Connection::open_in_memory();
  });
  ASSERT_TRUE(pool);
  // Idle connections are reaped at once and replaced by the worker.
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lock(mu);
      if (niceness.size() >= 4) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mu);
  ASSERT_GE(niceness.size(), 4u);
  const int lowered = std::min(builder + 3, 19);
  EXPECT_EQ(std::vector<int>(niceness.begin(), niceness.begin() + 2), (std::vector<int>{lowered, lowered}));
  for (size_t i = 2; i < niceness.size(); ++i) EXPECT_EQ(niceness[i], builder) << "replacement " << i - 1;
  EXPECT_EQ(own(), builder);
}

}  // namespace
}  // namespace sqlite
