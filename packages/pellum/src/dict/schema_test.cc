/*
 * Checks the text helpers that read and rewrite the dictionary schema script, without opening a
 * database. A keyword is recognised at the start of a line, the schema name is put in after it,
 * and the qualified text is cut into single trigger statements.
 */
#include "pellum/dict/schema.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pellum::dict {
namespace {

TEST(SchemaScript, IsThirtyOneStatementsEndedByCrLf) {
  const std::string_view s = DICTIONARY_SCHEMA_V6;
  // Stops the test here because the statement loop relies on it: without a final CRLF, find would
  // return npos, end + 2 would wrap round to 1 and the loop would not end.
  ASSERT_TRUE(s.ends_with("\r\n"));
  EXPECT_TRUE(s.starts_with("PRAGMA user_version = 6;\r\n"));
  // Every LF is preceded by a CR.
  size_t lf = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      ++lf;
      ASSERT_GT(i, 0u);
      EXPECT_EQ(s[i - 1], '\r') << "at byte " << i;
    }
  }
  EXPECT_GT(lf, 31u);
  size_t statements = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find("\r\n", pos);
    if (schema_statement_keyword(s.substr(pos, end - pos))) ++statements;
    pos = end + 2;
  }
  EXPECT_EQ(statements, 31u);
}

TEST(SchemaScript, StatementKeywordLengths) {
  // n counts the bytes through the space after the keyword, leading white space included, which is
  // where a schema name can go in: 2 + 12 + 1 = 15 for the indented "create table", and 3 + 12 + 1
  // = 16 after U+3000, which takes three bytes in UTF-8.
  struct Case {
    const char* line;
    std::optional<size_t> n;
  } cases[] = {
      {"CREATE TABLE entries (", 13},
      {"CREATE VIRTUAL TABLE entries_fts USING fts5(headword);", 21},
      {"CREATE INDEX readings_lengthless_idx ON readings(lengthless);", 13},
      {"CREATE TRIGGER insert_entries_fts AFTER INSERT ON entries", 15},
      {"PRAGMA user_version = 6;", 7},
      {"  create table x (", 15},
      {"\tPragma foo;", 8},
      {"\xE3\x80\x80"
       "CREATE TABLE x (",
       16},  // U+3000 ideographic space
      {"CREATE UNIQUE INDEX x ON y(z);", std::nullopt},
      {"    INSERT INTO entries_fts(rowid, headword) VALUES (new.id, new.headword);", std::nullopt},
      {"END;", std::nullopt},
      {"BEGIN", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"CREATE TABLEentries", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(schema_statement_keyword(c.line), c.n);
  }
}

TEST(SchemaScript, QualifyPutsTheSchemaBeforeCreatedNamesOnly) {
  std::string q = qualify_schema_script("dict");
  EXPECT_EQ(q.find('\r'), std::string::npos);
  EXPECT_FALSE(q.ends_with("\n"));
  EXPECT_TRUE(q.starts_with("PRAGMA dict.user_version = 6;\n"));
  // Table names after ON and in trigger bodies stay bare, because SQLite does not accept a schema
  // name in those places.
  for (const char* expected : {
           "\nCREATE TABLE dict.entries (\n",
           "\nCREATE INDEX dict.readings_lengthless_idx ON readings(lengthless);\n",
           "\nCREATE TRIGGER dict.insert_entries_fts AFTER INSERT ON entries\nBEGIN\n"
           "    INSERT INTO entries_fts(rowid, headword) VALUES (new.id, new.headword);\nEND;\n",
           "\nCREATE VIRTUAL TABLE dict.entries_fts USING fts5(headword, content='entries', columnsize=0);\n",
           "\n    DELETE FROM inflection_readings WHERE id BETWEEN old.id << 16 AND (old.id << 16) | 65535;\n",
       }) {
    EXPECT_NE(q.find(expected), std::string::npos) << expected;
  }
  // Unqualified, the script's line count is kept.
  EXPECT_EQ(std::count(q.begin(), q.end(), '\n') + 1,
            std::count(DICTIONARY_SCHEMA_V6.begin(), DICTIONARY_SCHEMA_V6.end(), '\n'));
}

TEST(SchemaScript, TriggerStatementsAreTheSixteenInScriptOrder) {
  auto triggers = schema_trigger_statements(qualify_schema_script("dict"));
  ASSERT_EQ(triggers.size(), 16u);
  EXPECT_TRUE(triggers[0].starts_with("CREATE TRIGGER dict.insert_entries_fts AFTER INSERT ON entries\n"));
  EXPECT_TRUE(triggers[3].starts_with("CREATE TRIGGER dict.delete_entry_surfaces "));
  EXPECT_TRUE(triggers[15].starts_with("CREATE TRIGGER dict.delete_inflection_readings_fts "));
  // repair_dictionary_triggers runs each piece by itself, so each must be complete up to its END.
  for (const auto& t : triggers) EXPECT_TRUE(t.ends_with("\nEND;\n")) << t;
  // A statement opened but never closed is dropped; a new opening discards it.
  auto odd = schema_trigger_statements("create trigger a\nBEGIN\nCREATE TRIGGER b\n  end; \n");
  ASSERT_EQ(odd.size(), 1u);
  // The closing line is matched whatever its case and outer spaces, and is kept as written.
  EXPECT_EQ(odd[0], "CREATE TRIGGER b\n  end; \n");
}

}  // namespace
}  // namespace pellum::dict
