/*
 * Holds the complete SQL script of the version 6 dictionary schema and the text tools that adapt
 * it. One function writes a schema name into each statement head, so that the script can be aimed
 * at a named database; another cuts the complete trigger statements out of a script it is given,
 * qualified or not. Both work line by line on the text and parse no SQL, so they rely on the
 * script's layout: each statement head starts its own line, and a trigger's closing END; stands
 * alone on one. The functions keep no state between calls.
 */
#include "pellum/dict/schema.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pellum::dict {

// The four surface tables take their ids from the entry: entry id << 16 plus a number up to 65535.
// Entry 3 thus owns 196608 to 262143, the range delete_entry_surfaces clears; ids outside this
// scheme would be missed or hit another entry's rows. The FTS tables use external content and
// store no text of their own, so the triggers must pass the old text with 'delete' to take it out
// of the index. Clearing the surfaces fires their own delete triggers, which keeps those indexes
// in step. The cascade to entry_blobs works only with SQLite's foreign keys switched on.
const std::string_view DICTIONARY_SCHEMA_V6 =
    "PRAGMA user_version = 6;\r\n"
    "CREATE TABLE entries (\r\n"
    "    id INTEGER PRIMARY KEY,\r\n"
    "    uuid TEXT NOT NULL UNIQUE,\r\n"
    "    lang TEXT NOT NULL,\r\n"
    "    headword TEXT NOT NULL,\r\n"
    "    updated_at BIGINT NOT NULL,\r\n"
    "    frequency_rank INTEGER\r\n"
    ");\r\n"
    "CREATE TABLE entry_blobs (\r\n"
    "    entry_id INTEGER PRIMARY KEY REFERENCES entries(id) ON DELETE CASCADE,\r\n"
    "    blob BLOB NOT NULL\r\n"
    ");\r\n"
    "CREATE TABLE spellings (\r\n"
    "    id INTEGER PRIMARY KEY,\r\n"
    "    text TEXT NOT NULL\r\n"
    ");\r\n"
    "CREATE TABLE inflection_texts (\r\n"
    "    id INTEGER PRIMARY KEY,\r\n"
    "    text TEXT NOT NULL\r\n"
    ");\r\n"
    "CREATE TABLE readings (\r\n"
    "    id INTEGER PRIMARY KEY,\r\n"
    "    reading TEXT NOT NULL,\r\n"
    "    position INTEGER NOT NULL,\r\n"
    "    romaji TEXT NOT NULL,\r\n"
    "    lengthless TEXT NOT NULL\r\n"
    ");\r\n"
    "CREATE INDEX readings_lengthless_idx ON readings(lengthless);\r\n"
    "CREATE TABLE inflection_readings (\r\n"
    "    id INTEGER PRIMARY KEY,\r\n"
    "    reading TEXT NOT NULL,\r\n"
    "    romaji TEXT NOT NULL,\r\n"
    "    lengthless TEXT NOT NULL\r\n"
    ");\r\n"
    "CREATE INDEX inflection_readings_lengthless_idx ON inflection_readings(lengthless);\r\n"
    "CREATE TABLE languages (\r\n"
    "    name TEXT PRIMARY KEY,\r\n"
    "    synced_at BIGINT,\r\n"
    "    synced_id TEXT\r\n"
    ") WITHOUT ROWID;\r\n"
    "CREATE VIRTUAL TABLE entries_fts USING fts5(headword, content='entries', columnsize=0);\r\n"
    "CREATE TRIGGER insert_entries_fts AFTER INSERT ON entries\r\n"
    "BEGIN\r\n"
    "    INSERT INTO entries_fts(rowid, headword) VALUES (new.id, new.headword);\r\n"
    "END;\r\n"
    "CREATE TRIGGER update_entries_fts AFTER UPDATE ON entries\r\n"
    "BEGIN\r\n"
    "    INSERT INTO entries_fts(entries_fts, rowid, headword) VALUES ('delete', old.id, old.headword);\r\n"
    "    INSERT INTO entries_fts(rowid, headword) VALUES (new.id, new.headword);\r\n"
    "END;\r\n"
    "CREATE TRIGGER delete_entries_fts AFTER DELETE ON entries\r\n"
    "BEGIN\r\n"
    "    INSERT INTO entries_fts(entries_fts, rowid, headword) VALUES ('delete', old.id, old.headword);\r\n"
    "END;\r\n"
    "CREATE TRIGGER delete_entry_surfaces AFTER DELETE ON entries\r\n"
    "BEGIN\r\n"
    "    DELETE FROM spellings WHERE id BETWEEN old.id << 16 AND (old.id << 16) | 65535;\r\n"
    "    DELETE FROM inflection_texts WHERE id BETWEEN old.id << 16 AND (old.id << 16) | 65535;\r\n"
    "    DELETE FROM readings WHERE id BETWEEN old.id << 16 AND (old.id << 16) | 65535;\r\n"
    "    DELETE FROM inflection_readings WHERE id BETWEEN old.id << 16 AND (old.id << 16) | 65535;\r\n"
    "END;\r\n"
    "CREATE VIRTUAL TABLE spellings_fts USING fts5(text, content='spellings', columnsize=0);\r\n"
    "CREATE TRIGGER insert_spellings_fts AFTER INSERT ON spellings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO spellings_fts(rowid, text) VALUES (new.id, new.text);\r\n"
    "END;\r\n"
    "CREATE TRIGGER update_spellings_fts AFTER UPDATE ON spellings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO spellings_fts(spellings_fts, rowid, text) VALUES ('delete', old.id, old.text);\r\n"
    "    INSERT INTO spellings_fts(rowid, text) VALUES (new.id, new.text);\r\n"
    "END;\r\n"
    "CREATE TRIGGER delete_spellings_fts AFTER DELETE ON spellings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO spellings_fts(spellings_fts, rowid, text) VALUES ('delete', old.id, old.text);\r\n"
    "END;\r\n"
    "CREATE VIRTUAL TABLE inflections_fts USING fts5(text, content='inflection_texts', columnsize=0);\r\n"
    "CREATE TRIGGER insert_inflections_fts AFTER INSERT ON inflection_texts\r\n"
    "BEGIN\r\n"
    "    INSERT INTO inflections_fts(rowid, text) VALUES (new.id, new.text);\r\n"
    "END;\r\n"
    "CREATE TRIGGER update_inflections_fts AFTER UPDATE ON inflection_texts\r\n"
    "BEGIN\r\n"
    "    INSERT INTO inflections_fts(inflections_fts, rowid, text) VALUES ('delete', old.id, old.text);\r\n"
    "    INSERT INTO inflections_fts(rowid, text) VALUES (new.id, new.text);\r\n"
    "END;\r\n"
    "CREATE TRIGGER delete_inflections_fts AFTER DELETE ON inflection_texts\r\n"
    "BEGIN\r\n"
    "    INSERT INTO inflections_fts(inflections_fts, rowid, text) VALUES ('delete', old.id, old.text);\r\n"
    "END;\r\n"
    "CREATE VIRTUAL TABLE readings_fts USING fts5(reading, content='readings', columnsize=0);\r\n"
    "CREATE TRIGGER insert_readings_fts AFTER INSERT ON readings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO readings_fts(rowid, reading) VALUES (new.id, new.reading);\r\n"
    "END;\r\n"
    "CREATE TRIGGER update_readings_fts AFTER UPDATE ON readings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO readings_fts(readings_fts, rowid, reading) VALUES ('delete', old.id, old.reading);\r\n"
    "    INSERT INTO readings_fts(rowid, reading) VALUES (new.id, new.reading);\r\n"
    "END;\r\n"
    "CREATE TRIGGER delete_readings_fts AFTER DELETE ON readings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO readings_fts(readings_fts, rowid, reading) VALUES ('delete', old.id, old.reading);\r\n"
    "END;\r\n"
    "CREATE VIRTUAL TABLE inflection_readings_fts USING fts5(reading, content='inflection_readings', columnsize=0);\r\n"
    "CREATE TRIGGER insert_inflection_readings_fts AFTER INSERT ON inflection_readings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO inflection_readings_fts(rowid, reading) VALUES (new.id, new.reading);\r\n"
    "END;\r\n"
    "CREATE TRIGGER update_inflection_readings_fts AFTER UPDATE ON inflection_readings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO inflection_readings_fts(inflection_readings_fts, rowid, reading) VALUES ('delete', old.id, "
    "old.reading);\r\n"
    "    INSERT INTO inflection_readings_fts(rowid, reading) VALUES (new.id, new.reading);\r\n"
    "END;\r\n"
    "CREATE TRIGGER delete_inflection_readings_fts AFTER DELETE ON inflection_readings\r\n"
    "BEGIN\r\n"
    "    INSERT INTO inflection_readings_fts(inflection_readings_fts, rowid, reading) VALUES ('delete', old.id, "
    "old.reading);\r\n"
    "END;\r\n";

namespace {

// Length of the leading Unicode white space of `s`, in bytes.
size_t leading_white_space(std::string_view s) {
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    // U8_NEXT moves i past the character it reads, so its start is kept: for "    id" the result
    // is 4, not 5.
    int32_t start = i;
    UChar32 c;
    // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): ICU's macro
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    // Malformed UTF-8 gives a negative value and ends the white space like any other visible
    // character.
    if (c < 0 || !u_isUWhiteSpace(c)) return static_cast<size_t>(start);
  }
  // Empty or all white: the whole length, which leaves callers an empty rest.
  return s.size();
}

// Only `s` is folded, so the prefix must be given in lower case. Bytes outside A to Z are compared
// as they are.
bool starts_with_ascii_ci(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  // For " END; " the first and last kept positions are 1 and 4, which gives a length of 4.
  return s.substr(b, e - b + 1);
}

// Splits at LF, dropping a CR before it; a final line ending yields no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. Empty lines inside the text are
  // kept: "a\r\n\nb" gives "a", "" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A CR at the very end of the text, with no LF after it, stays in the line.
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

std::optional<size_t> schema_statement_keyword(std::string_view line) {
  size_t ws = leading_white_space(line);
  std::string_view rest = line.substr(ws);
  if (rest.empty()) return std::nullopt;
  // The space at the end of each prefix makes the keyword a whole word. No prefix begins another,
  // so their order doesn't matter. Other heads, such as CREATE UNIQUE INDEX, aren't recognized and
  // would stay unqualified.
  for (std::string_view kw :
       {"create table ", "create virtual table ", "create index ", "create trigger ", "pragma "}) {
    if (starts_with_ascii_ci(rest, kw)) return ws + kw.size();
  }
  return std::nullopt;
}

// With the schema "dict", "CREATE TABLE entries (" becomes "CREATE TABLE dict.entries (". The name
// goes in as given, without quoting, so it must be usable as a plain SQL identifier. Table names
// after ON and in trigger bodies stay bare: SQLite looks them up in the database of the index or
// trigger, and rejects a qualified target table inside a trigger body.
std::string qualify_schema_script(std::string_view schema) {
  std::string out;
  // The script has 31 statement heads, each growing by the name and a dot, so 32 times that covers
  // them. This only saves reallocation; a longer script would still work.
  out.reserve(DICTIONARY_SCHEMA_V6.size() + 32 * (schema.size() + 1));
  bool first = true;
  for (std::string_view line : split_lines(DICTIONARY_SCHEMA_V6)) {
    // Written between lines, so the result has LF endings in place of the script's CRLF, and no
    // line ending at its end.
    if (!first) out.push_back('\n');
    first = false;
    if (auto n = schema_statement_keyword(line)) {
      out.append(line.substr(0, *n));
      out.append(schema);
      out.push_back('.');
      out.append(line.substr(*n));
    } else {
      out.append(line);
    }
  }
  return out;
}

// Returns copies that don't depend on `script`, each line ended by LF. A trigger still open when
// the script ends is left out.
std::vector<std::string> schema_trigger_statements(std::string_view script) {
  std::vector<std::string> statements;
  std::optional<std::string> open;
  for (std::string_view line : split_lines(script)) {
    std::string_view rest = line.substr(leading_white_space(line));
    // The head is collected too, as the append comes after this line. A new head met while a
    // trigger is still open drops what was gathered so far.
    if (rest.size() >= 15 && starts_with_ascii_ci(rest, "create trigger ")) open.emplace();
    if (!open) continue;
    open->append(line);
    open->push_back('\n');
    std::string_view t = trim_ascii(line);
    // Only a line that is nothing but END; closes the trigger, in any case and with any ASCII
    // indent; the semicolons of body statements don't. A CASE inside a body must therefore not end
    // with END; on its own line.
    if (t.size() == 4 && starts_with_ascii_ci(t, "end;")) {
      statements.push_back(std::move(*open));
      // Back to skipping, so that lines between triggers aren't collected.
      open.reset();
    }
  }
  return statements;
}

}  // namespace pellum::dict
