// Proves the SQLCipher build the project links: version, encryption on disk, FTS5,
// RETURNING and sleeps finer than a second.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return out;
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

TEST(SqlcipherBuild, KeyedFileIsEncryptedAndFeaturesWork) {
  auto dir = std::filesystem::temp_directory_path() / ("kelva-sqlcipher-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "t.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char key[] = "test-key";
  ASSERT_EQ(sqlite3_key_v2(db, "main", key, sizeof key - 1), SQLITE_OK);

  EXPECT_EQ(query_text(db, "PRAGMA cipher_version").substr(0, 5), "4.5.5");
  exec(db, "CREATE VIRTUAL TABLE f USING fts5(body)");
  exec(db, "INSERT INTO f(body) VALUES ('hello world'), ('other text')");
  EXPECT_EQ(query_text(db, "SELECT body FROM f WHERE f MATCH 'hello'"), "hello world");
  exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(query_text(db, "INSERT INTO t(v) VALUES ('x') RETURNING v"), "x");
  sqlite3_close(db);

  std::ifstream in(path, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  EXPECT_NE(head.substr(0, 15), "SQLite format 3");
  std::filesystem::remove_all(dir);
}

// The busy handler sleeps through the VFS: a build without usleep() rounds every sleep
// up to a whole second (and reports 1000 ms for a 1 ms sleep).
TEST(SqlcipherBuild, SleepsInMilliseconds) { EXPECT_EQ(sqlite3_sleep(1), 1); }

}  // namespace
