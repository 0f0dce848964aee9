/*
 * Puts dictionary files in temporary directories into a known state, runs the attach and
 * trigger-repair functions on them, and reads the result back through SQL on the dict schema and
 * through captured log lines. Tests that start from the grace state call attach_dictionary first,
 * change the file with plain SQL and then call the function under test. Two tests skip that first
 * call and build an old file by hand. Each test has its own directory, so the order they run in
 * does not matter.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "dict/dict_test_support.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"

namespace pellum::dict {
namespace {

using namespace testing;

// The type goes into the SQL text unescaped, so callers pass a plain literal such as "index".
// Sorting by name lets the result be compared with a fixed list.
std::vector<std::string> names_of(sqlite::Connection& c, const std::string& type) {
  return query_texts(
      c, "SELECT name FROM dict.sqlite_master WHERE type = '" + type + "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
}

// Two filters are needed to leave the FTS tables out. entries_fts goes by its CREATE VIRTUAL TABLE
// text, because '%fts_%' wants one more character after "fts" (the underscore is a LIKE wildcard).
// Its shadow tables, such as entries_fts_data, are stored with plain CREATE TABLE text and go by
// the name pattern.
std::vector<std::string> ordinary_tables(sqlite::Connection& c) {
  return query_texts(c,
                     "SELECT name FROM dict.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                     "AND sql NOT LIKE 'CREATE VIRTUAL TABLE%' AND name NOT LIKE '%fts_%' ORDER BY name");
}

// Kept in the order that ORDER BY name gives, since the vectors are compared element by element:
// entries comes before entry_blobs because "i" sorts before "y".
const std::vector<std::string> kTables = {
    "entries", "entry_blobs", "inflection_readings", "inflection_texts", "languages", "readings", "spellings"};
const std::vector<std::string> kFts = {"entries_fts", "inflection_readings_fts", "inflections_fts", "readings_fts",
                                       "spellings_fts"};

TEST(SchemaStates, ANewFileGetsTheGraceSchemaSilently) {
  TempDir dir;
  auto conn = open_with_dict(dir, /*keyed=*/false);
  LogCapture log;
  ASSERT_TRUE(attach_dictionary(conn));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(query_int(conn, "PRAGMA dict.user_version"), 0);
  EXPECT_EQ(query_int(conn, "PRAGMA dict.application_id"), 6);
  EXPECT_EQ(*dictionary_schema_version(conn), 0);
  EXPECT_FALSE(*is_dictionary_provisioned(conn));
  EXPECT_EQ(*dictionary_file_path(conn), dir.file("dictionary.db"));
  conn = sqlite::Connection::open_in_memory().value();  // close the file

  // Checked with Debian's sqlite3 on the unkeyed file.
  const std::string db = dir.file("dictionary.db");
  const std::string out = dir.file("objects.txt");
  // GLOB is used for the shadow tables because its underscore is literal: '*_fts_*' hides
  // entries_fts_data but keeps entries_fts and the triggers whose names end in _fts.
  std::string cmd = "sqlite3 '" + db +
                    "' \"SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                    "AND name NOT GLOB '*_fts_*' ORDER BY type, name; "
                    "INSERT INTO entries_fts(entries_fts) VALUES('integrity-check'); "
                    "INSERT INTO spellings_fts(spellings_fts) VALUES('integrity-check'); "
                    "INSERT INTO inflections_fts(inflections_fts) VALUES('integrity-check'); "
                    "INSERT INTO readings_fts(readings_fts) VALUES('integrity-check'); "
                    "INSERT INTO inflection_readings_fts(inflection_readings_fts) VALUES('integrity-check'); "
                    "PRAGMA integrity_check; PRAGMA user_version; PRAGMA application_id;\" > '" +
                    out + "'";
  // The exit status also covers the five integrity-check inserts. They print nothing when they
  // succeed, so a broken index shows here and not in the text comparison.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Thirty objects (2 indexes, 12 tables, 16 triggers), sorted by type and then by name. The last
  // three lines are the results of integrity_check, user_version and application_id, in that
  // order.
  EXPECT_EQ(text,
            "index|inflection_readings_lengthless_idx\n"
            "index|readings_lengthless_idx\n"
            "table|entries\n"
            "table|entries_fts\n"
            "table|entry_blobs\n"
            "table|inflection_readings\n"
            "table|inflection_readings_fts\n"
            "table|inflection_texts\n"
            "table|inflections_fts\n"
            "table|languages\n"
            "table|readings\n"
            "table|readings_fts\n"
            "table|spellings\n"
            "table|spellings_fts\n"
            "trigger|delete_entries_fts\n"
            "trigger|delete_entry_surfaces\n"
            "trigger|delete_inflection_readings_fts\n"
            "trigger|delete_inflections_fts\n"
            "trigger|delete_readings_fts\n"
            "trigger|delete_spellings_fts\n"
            "trigger|insert_entries_fts\n"
            "trigger|insert_inflection_readings_fts\n"
            "trigger|insert_inflections_fts\n"
            "trigger|insert_readings_fts\n"
            "trigger|insert_spellings_fts\n"
            "trigger|update_entries_fts\n"
            "trigger|update_inflection_readings_fts\n"
            "trigger|update_inflections_fts\n"
            "trigger|update_readings_fts\n"
            "trigger|update_spellings_fts\n"
            "ok\n0\n6\n");
}

TEST(SchemaStates, ThePoolOpenBringsTheDictionaryIntoTheGraceState) {
  TempDir dir;
  auto pool = db::open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(*dictionary_schema_version(*pool), 0);
  EXPECT_FALSE(*is_dictionary_provisioned(*pool));
  EXPECT_EQ(*dictionary_file_path(*pool), dir.file("dictionary.db"));
  // The 16 triggers are already there, so the counts match and the repair returns before it drops
  // or rebuilds anything.
  ASSERT_TRUE(ensure_dictionary_triggers(*pool));
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  EXPECT_EQ(query_int(**conn, "PRAGMA dict.application_id"), 6);
  EXPECT_EQ(query_int(**conn, "SELECT count(*) FROM dict.sqlite_master WHERE type = 'trigger'"), 16);
}

// Another writer holding the lock is waited for, not a reason to fail.
TEST(SchemaStates, TriggerRepairWaitsForAnotherWriter) {
  TempDir dir;
  auto pool = db::open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().message();
  ASSERT_TRUE(ensure_dictionary_triggers(*pool));
  auto other = open_with_dict(dir);
  // Leaves 15 triggers against the script's 16, so the repair has real work to do once it gets the
  // lock.
  exec(other, "DROP TRIGGER dict.insert_entries_fts;");
  // The write lock is taken before the thread starts, so the repair cannot get in ahead of it.
  exec(other, "BEGIN IMMEDIATE; INSERT INTO dict.languages (name) VALUES ('eng');");
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    exec(other, "COMMIT;");
  });
  // The immediate transaction cannot begin before the COMMIT about 300 ms later, so success means
  // that the connection waited and did not give up at once on a busy database.
  auto r = ensure_dictionary_triggers(*pool);
  // Joined before the assertion on r: a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable ends the process.
  writer.join();
  ASSERT_TRUE(r) << r.error().chain();
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  EXPECT_EQ(query_int(**conn, "SELECT count(*) FROM dict.sqlite_master WHERE type = 'trigger'"), 16);
}

// Version 6 is accepted before application_id is read, so the installed case is kept although its
// id is 0 and a table is missing. Version 0 is kept only together with id 6. Version 5 is reset
// even though the first attach left id 6 in the file, and version 7 is reset just like an older
// one, because the check is for equality and not for order.
TEST(SchemaStates, ResetMatrix) {
  struct Case {
    const char* name;
    const char* setup;  // run on dict after the grace schema exists
    bool reset;
    // Read only where reset is true; the kept cases must log nothing.
    int logged_version;
  } cases[] = {
      {.name = "installed, no application id, a table missing",
       .setup = "PRAGMA dict.user_version = 6; PRAGMA dict.application_id = 0; DROP TABLE dict.languages;",
       .reset = false,
       .logged_version = 0},
      {.name = "grace with rows",
       .setup = "INSERT INTO dict.languages(name) VALUES ('eng');",
       .reset = false,
       .logged_version = 0},
      {.name = "outdated version 5", .setup = "PRAGMA dict.user_version = 5;", .reset = true, .logged_version = 5},
      {.name = "version 0 of another application",
       .setup = "PRAGMA dict.application_id = 0;",
       .reset = true,
       .logged_version = 0},
      {.name = "version 7",
       .setup = "PRAGMA dict.user_version = 7; CREATE TABLE dict.extra(x); CREATE INDEX dict.extra_x ON extra(x);",
       .reset = true,
       .logged_version = 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto conn = open_with_dict(dir);
    ASSERT_TRUE(attach_dictionary(conn));
    // Tells the two outcomes apart: a kept file still lists the stray table, a reset one does not.
    // Its index needs no drop of its own, since SQLite removes an index together with its table.
    exec(conn, "CREATE TABLE dict.stray(a); CREATE INDEX dict.stray_a ON stray(a); INSERT INTO dict.stray VALUES (1);");
    exec(conn, c.setup);
    // Taken after the setup, so a kept file is compared with what the second attach found: version
    // 6 for the installed case, 0 for the grace case.
    const int64_t version_before = query_int(conn, "PRAGMA dict.user_version");
    const auto tables_before = ordinary_tables(conn);

    LogCapture log;
    auto r = attach_dictionary(conn);
    ASSERT_TRUE(r) << r.error().message();
    auto lines = log.lines();
    if (!c.reset) {
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(query_int(conn, "PRAGMA dict.user_version"), version_before);
      EXPECT_EQ(ordinary_tables(conn), tables_before);
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, base::log::Level::Info);
    EXPECT_EQ(lines[0].target, "pellum::dict::artifact");
    EXPECT_EQ(lines[0].message, fmt::format("dictionary file at schema version {} (this binary: 6); "
                                            "resetting to the grace schema",
                                            c.logged_version));
    EXPECT_EQ(query_int(conn, "PRAGMA dict.user_version"), 0);
    EXPECT_EQ(query_int(conn, "PRAGMA dict.application_id"), 6);
    EXPECT_EQ(ordinary_tables(conn), kTables);  // the stray table and its index are gone
    EXPECT_EQ(names_of(conn, "index"),
              (std::vector<std::string>{"inflection_readings_lengthless_idx", "readings_lengthless_idx"}));
    EXPECT_EQ(names_of(conn, "trigger").size(), 16u);
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM dict.languages"), 0);
  }
}

TEST(SchemaStates, AResetCutShortLeavesTheFileAsItWas) {
  TempDir dir;
  auto conn = open_with_dict(dir);
  // An outdated file whose reset fails part-way: a view is not dropped, so creating
  // the table of the same name fails after the drops and after the script has set
  // user_version to 6.
  exec(conn,
       "CREATE TABLE dict.old_entries(a); INSERT INTO dict.old_entries VALUES (1); "
       "CREATE VIEW dict.entries AS SELECT 1; PRAGMA dict.user_version = 5;");
  auto r = attach_dictionary(conn);
  ASSERT_FALSE(r);
  // user_version is rolled back with the tables. If the script's 6 stayed behind, the next attach
  // would accept a half-built file and leave it alone.
  EXPECT_EQ(query_int(conn, "PRAGMA dict.user_version"), 5);  // never taken as installed
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM dict.old_entries"), 1);
  // A transaction left open would hold the write lock and make the next BEGIN on this connection
  // fail.
  EXPECT_FALSE(conn.in_transaction());
}

TEST(SchemaStates, IdentifiersFromTheFileAreQuotedWhenDropped) {
  TempDir dir;
  auto conn = open_with_dict(dir);
  // Names with quotes, a semicolon and a schema's own name. Put into the SQL unquoted, the trigger
  // name would end the DROP TRIGGER early and carry a second statement that drops main.keep, which
  // the last check looks for.
  exec(conn, R"(CREATE TABLE dict."odd ""name""; x"(a); CREATE TABLE dict."main"(b);
                CREATE TRIGGER dict."t; DROP TABLE main.keep" AFTER INSERT ON "main" BEGIN SELECT 1; END;
                CREATE TABLE main.keep(c); PRAGMA dict.user_version = 3;)");
  auto r = attach_dictionary(conn);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ordinary_tables(conn), kTables);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM main.sqlite_master WHERE name = 'keep'"), 1);
}

TEST(SchemaStates, TriggerRepair) {
  TempDir dir;
  auto conn = open_with_dict(dir);
  ASSERT_TRUE(attach_dictionary(conn));
  exec(conn, "INSERT INTO dict.entries(id, uuid, lang, headword, updated_at) VALUES (1, 'u1', 'eng', 'cat', 1);");

  {
    LogCapture log;
    ASSERT_TRUE(ensure_dictionary_triggers(conn));
    EXPECT_TRUE(log.lines().empty());
  }
  // The repair compares only the number of triggers. Dropping one gives 15 and adding one gives
  // 17; both differ from 16, so both lead to the same full rebuild and the same log line.
  for (const char* change : {"DROP TRIGGER dict.insert_entries_fts;",
                             "CREATE TRIGGER dict.extra AFTER INSERT ON languages BEGIN SELECT 1; END;"}) {
    SCOPED_TRACE(change);
    exec(conn, change);
    // Rows written while the trigger is missing are not indexed…
    exec(conn,
         "INSERT INTO dict.entries(uuid, lang, headword, updated_at) VALUES (hex(randomblob(8)), 'eng', 'dog', 1);");
    LogCapture log;
    ASSERT_TRUE(ensure_dictionary_triggers(conn));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "dictionary triggers were missing; rebuilding the FTS surfaces");
    auto names = names_of(conn, "trigger");
    EXPECT_EQ(names.size(), 16u);
    // The repair drops each trigger it finds before it creates the script's 16, so one that the
    // script does not know goes too.
    EXPECT_EQ(std::count(names.begin(), names.end(), "extra"), 0);
    // … until the rebuild.
    EXPECT_EQ(query_int(conn, "SELECT count(*) FROM dict.entries_fts WHERE entries_fts MATCH 'dog'"),
              query_int(conn, "SELECT count(*) FROM dict.entries WHERE headword = 'dog'"));
  }
}

// A surface id carries its entry id above the low 16 bits: entry 3 owns 3 << 16 = 196608 up to (3
// << 16) | 65535 = 262143. The rows sit on both ends of that range and one step outside it, at
// 196607 (the last id of entry 2) and 262144 (the first of entry 4), so a bound that is off by one
// would show.
TEST(SchemaStates, DeletingAnEntryRemovesExactlyItsSurfacesAndBlob) {
  TempDir dir;
  auto conn = open_with_dict(dir);
  ASSERT_TRUE(attach_dictionary(conn));
  exec(conn,
       "INSERT INTO dict.entries(id, uuid, lang, headword, updated_at) VALUES "
       "(2, 'u2', 'jpn', '犬', 1), (3, 'u3', 'jpn', '猫', 1), (4, 'u4', 'jpn', '鳥', 1);"
       "INSERT INTO dict.entry_blobs VALUES (2, x'00'), (3, x'00'), (4, x'00');");
  for (const char* table : {"spellings", "inflection_texts"}) {
    exec(conn, fmt::format("INSERT INTO dict.{0}(id, text) VALUES (196607, 'before'), (196608, 'first'), "
                           "(262143, 'last'), (262144, 'after');",
                           table));
  }
  exec(conn,
       "INSERT INTO dict.readings(id, reading, position, romaji, lengthless) VALUES "
       "(196607, 'いぬ', 0, 'inu', 'inu'), (196608, 'ねこ', 0, 'neko', 'neko'), "
       "(262143, 'ねこ', 1, 'neko', 'neko'), (262144, 'とり', 0, 'tori', 'tori');"
       "INSERT INTO dict.inflection_readings(id, reading, romaji, lengthless) VALUES "
       "(196607, 'いぬ', 'inu', 'inu'), (196608, 'ねこ', 'neko', 'neko'), (262144, 'とり', 'tori', 'tori');");
  exec(conn, "DELETE FROM dict.entries WHERE id = 3;");
  for (const char* table : {"spellings", "inflection_texts", "readings", "inflection_readings"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(query_texts(conn, fmt::format("SELECT id FROM dict.{} ORDER BY id", table)),
              (std::vector<std::string>{"196607", "262144"}));
  }
  // The index has to follow rows that a trigger deleted, not a direct statement: the DELETE on
  // entries removes the spellings, and that must in turn take their words out of spellings_fts.
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM dict.spellings_fts WHERE spellings_fts MATCH 'first OR last'"), 0);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM dict.spellings_fts WHERE spellings_fts MATCH 'before OR after'"), 2);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM dict.readings_fts WHERE readings_fts MATCH '\"ねこ\"'"), 0);
  EXPECT_EQ(query_texts(conn, "SELECT entry_id FROM dict.entry_blobs ORDER BY entry_id"),
            (std::vector<std::string>{"2", "4"}));
  for (const char* fts :
       {"entries_fts", "spellings_fts", "inflections_fts", "readings_fts", "inflection_readings_fts"}) {
    // FTS5 reads an insert into the column named after the table as a command, so no row is added;
    // a damaged index makes the statement fail.
    exec(conn, fmt::format("INSERT INTO dict.{0}({0}) VALUES('integrity-check');", fts));
  }
}

}  // namespace
}  // namespace pellum::dict
