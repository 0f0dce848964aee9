#include "db/dictionary_statements.h"

#include <gtest/gtest.h>

#include "sqlite/connection.h"

namespace pellum::db::dictionary_statements {
namespace {

// Names read from a file's sqlite_master may hold any character: each statement that
// puts one in reaches that object and no other.
TEST(DictionaryStatements, NamesWithQuotesAndSpacesReachTheirObject) {
  auto conn = *sqlite::Connection::open_in_memory();
  ASSERT_TRUE(
      conn.execute_batch("ATTACH ':memory:' AS \"s\"\"x\";"
                         "CREATE TABLE \"s\"\"x\".\"a \"\"b\" (\"c \"\"d\");"
                         "INSERT INTO \"s\"\"x\".\"a \"\"b\" VALUES ('one'), ('two'), ('one');"
                         "CREATE TABLE main.\"a \"\"b\" (\"c \"\"d\");"
                         "CREATE TRIGGER \"s\"\"x\".\"t\"\"r\" AFTER INSERT ON \"a \"\"b\" BEGIN SELECT 1; END;"));
  const std::string schema = "s\"x", table = "a \"b", column = "c \"d";

  ASSERT_TRUE(conn.execute_batch(copy_rows(schema, "main", table)));
  auto count = *conn.prepare(count_distinct(table, column));
  ASSERT_TRUE(*count.step());
  EXPECT_EQ(count.column_int64(0), 2);
  count.reset();

  auto names = *conn.prepare(trigger_names(schema));
  ASSERT_TRUE(*names.step());
  EXPECT_EQ(names.column_text(0), "t\"r");
  names.reset();
  ASSERT_TRUE(conn.execute(drop_trigger(schema, "t\"r")));
  ASSERT_TRUE(conn.execute(drop_table(schema, table)));
  auto tables = *conn.prepare(table_count(schema));
  ASSERT_TRUE(*tables.step());
  EXPECT_EQ(tables.column_int64(0), 0);
}

// SQLite reads a lone double-quoted name that is no column as a text: the column of
// a count is named with its table, so a missing column fails instead of counting one
// value.
TEST(DictionaryStatements, ADistinctCountOfAMissingColumnFails) {
  auto conn = *sqlite::Connection::open_in_memory();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE readings (reading); INSERT INTO readings VALUES ('a'), ('b');"));
  EXPECT_FALSE(conn.prepare(count_distinct("readings", "lengthless")));
  EXPECT_FALSE(conn.prepare(distinct_values("readings", "lengthless")));
}

}  // namespace
}  // namespace pellum::db::dictionary_statements
