#include "sqlite/bulk_vfs.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sqlite/connection.h"
#include "sqlite/setup.h"
#include "test_support.h"

namespace sqlite {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

void exec(Connection& c, std::string_view sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << sql << ": " << r.error().message();
}

int64_t number(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << st.error().message();
  if (!st) return -1;
  auto row = st->step();
  EXPECT_TRUE(row && *row) << sql;
  return row && *row ? st->column_int64(0) : -1;
}

std::string integrity(Connection& c) {
  auto st = c.prepare("PRAGMA integrity_check");
  if (!st || !st->step().value_or(false)) return "no answer";
  return std::string(st->column_text(0));
}

constexpr std::string_view kSchema =
    "CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT); CREATE TABLE u(a, b BLOB); CREATE INDEX u_b ON u(b)";

// A transaction of some thousand pages through a small cache: pages spill into the
// log before the commit, and pages written early (the roots, the rows of `t`) are
// written again after they spilled, so the commit rewrites the log's checksums. Its
// rows are the same on every run.
std::string bulk_transaction(int rows) {
  return fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})"
      " INSERT INTO t SELECT i, printf('%0*d', 200 + i % 300, i) FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})"
      " INSERT INTO u SELECT i, zeroblob(100 + i * 7919 % 700) || i FROM n;"
      "UPDATE t SET b = b || 'x' WHERE a % 5 = 0;"
      "DELETE FROM u WHERE a % 7 = 0",
      rows);
}

Result<Connection> open_wal(const std::string& path, const char* vfs) {
  auto c = TRY(Connection::open(path, vfs));
  TRY(c.execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; PRAGMA cache_size = 40"));
  return c;
}

// Rows of `schema` that the main database lacks, and the other way round.
int64_t differences(Connection& c, std::string_view schema) {
  int64_t n = 0;
  for (std::string_view table : {"t", "u"}) {
    n += number(
        c, fmt::format("SELECT count(*) FROM (SELECT * FROM main.{0} EXCEPT SELECT * FROM {1}.{0})", table, schema));
    n += number(
        c, fmt::format("SELECT count(*) FROM (SELECT * FROM {1}.{0} EXCEPT SELECT * FROM main.{0})", table, schema));
  }
  return n;
}

// The same statements through this VFS and through the default one leave the same
// rows and a sound file, checkpointed or not: a file closed without a checkpoint and
// without its shared-memory index is read back from its log alone, whose checksums a
// connection of the default VFS checks frame by frame.
TEST(BulkWriteVfs, WritesWhatTheDefaultVfsWrites) {
  TempDir dir;
  const std::string plain = dir.file("plain.db");
  {
    auto c = open_wal(plain, nullptr);
    ASSERT_TRUE(c) << c.error().message();
    exec(*c, kSchema);
    exec(*c, "BEGIN;" + bulk_transaction(6000) + ";COMMIT");
  }
  for (const bool checkpointed : {true, false}) {
    SCOPED_TRACE(checkpointed);
    const std::string path = dir.file(checkpointed ? "checkpointed.db" : "logged.db");
    {
      auto c = open_wal(path, bulk_write_vfs());
      ASSERT_TRUE(c) << c.error().message();
      exec(*c, "PRAGMA wal_autocheckpoint = 0");
      exec(*c, kSchema);
      exec(*c, "BEGIN;" + bulk_transaction(6000) + ";COMMIT");
      if (checkpointed) {
        exec(*c, "PRAGMA wal_checkpoint(TRUNCATE)");
      } else {
        ASSERT_EQ(sqlite3_db_config(c->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
      }
    }
    if (checkpointed) {
      EXPECT_FALSE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0);
    } else {
      EXPECT_GT(fs::file_size(path + "-wal"), 1u << 20);
      fs::remove(path + "-shm");
    }
    auto reader = Connection::open(path);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(integrity(*reader), "ok");
    exec(*reader, fmt::format("ATTACH '{}' AS plain", plain));
    EXPECT_EQ(number(*reader, "SELECT count(*) FROM t"), 6000);
    EXPECT_EQ(differences(*reader, "plain"), 0);
  }
}

// Other connections (of the default VFS) see the old rows until the commit and the
// new ones from it; a rolled-back transaction leaves the old rows. And what this
// connection read from the log before another connection wrote it over from its start
// (after a checkpoint) is not served to it again.
TEST(BulkWriteVfs, OthersSeeTheCommitWholeAndItSeesTheirs) {
  TempDir dir;
  const std::string path = dir.file("shared.db");
  auto bulk = open_wal(path, bulk_write_vfs());
  ASSERT_TRUE(bulk) << bulk.error().message();
  exec(*bulk, kSchema);
  exec(*bulk, "PRAGMA wal_autocheckpoint = 0");
  auto other = Connection::open(path);
  ASSERT_TRUE(other) << other.error().message();
  exec(*other, "PRAGMA wal_autocheckpoint = 0");

  exec(*bulk, "BEGIN;" + bulk_transaction(4000));
  EXPECT_GT(fs::file_size(path + "-wal"), 1u << 20);  // spilled
  EXPECT_EQ(number(*other, "SELECT count(*) FROM t"), 0);
  exec(*bulk, "COMMIT");
  EXPECT_EQ(number(*other, "SELECT count(*) FROM t"), 4000);
  EXPECT_EQ(integrity(*other), "ok");

  exec(*bulk, "BEGIN; DELETE FROM u; UPDATE t SET b = 'gone'; ROLLBACK");
  EXPECT_EQ(number(*other, "SELECT count(*) FROM t WHERE b = 'gone'"), 0);
  EXPECT_EQ(number(*bulk, "SELECT count(*) FROM t WHERE b = 'gone'"), 0);

  // The bulk connection reads a table from the log, whose frames hold its pages in
  // order...
  exec(*other,
       "PRAGMA wal_checkpoint(TRUNCATE);"
       "CREATE TABLE v(a INTEGER PRIMARY KEY, b TEXT);"
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
       " INSERT INTO v SELECT i, printf('%0400d', i) FROM n");
  EXPECT_EQ(number(*bulk, "SELECT sum(length(b)) FROM v"), 4000 * 400);
  // ...then the other one copies the log into the file and writes it anew from its
  // first frame, over the same offsets.
  exec(*other, "PRAGMA wal_checkpoint(RESTART)");
  exec(*other, "UPDATE v SET b = 'new' WHERE a <= 3000");
  EXPECT_EQ(number(*bulk, "SELECT count(*) FROM v WHERE b = 'new'"), 3000);
  EXPECT_EQ(number(*bulk, "SELECT sum(length(b)) FROM v"), 3000 * 3 + 1000 * 400);
  exec(*bulk, "UPDATE v SET b = 'bulk' WHERE a > 3990");
  EXPECT_EQ(number(*other, "SELECT count(*) FROM v WHERE b = 'bulk'"), 10);
  EXPECT_EQ(integrity(*other), "ok");
}

// The child of the next test: commits a transaction whose log frames (all written at
// the commit, together less than the VFS gathers at once) pass the process's file size
// limit; exits 0 when the commit failed, 1 when it passed, 2 when
// anything else failed.
int commit_past_the_size_limit(const std::string& path) {
  auto c = Connection::open(path, bulk_write_vfs());
  if (!c || !c->execute_batch("PRAGMA synchronous = OFF; PRAGMA cache_size = -65536; BEGIN") ||
      !c->execute_batch(bulk_transaction(2000))) {
    return 2;
  }
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{1 << 20, 1 << 20};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  return c->execute_batch("COMMIT") ? 1 : 0;
}

// A commit whose frames were gathered but cannot reach the file fails, and the file
// keeps its old rows: the commit frame's write answers for everything gathered.
TEST(BulkWriteVfs, ACommitWhoseFramesCannotBeWrittenFails) {
  TempDir dir;
  const std::string path = dir.file("limited.db");
  {
    auto c = open_wal(path, nullptr);
    ASSERT_TRUE(c) << c.error().message();
    exec(*c, kSchema);
    exec(*c, "INSERT INTO t VALUES (0, 'old')");
  }
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(commit_past_the_size_limit(path));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto reader = Connection::open(path);
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(integrity(*reader), "ok");
  EXPECT_EQ(number(*reader, "SELECT count(*) FROM t"), 1);
  EXPECT_EQ(number(*reader, "SELECT count(*) FROM u"), 0);
}

}  // namespace
}  // namespace sqlite
