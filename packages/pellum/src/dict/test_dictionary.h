// Test helper: a dictionary database with the version-6 schema, written row by row so
// each test shows exactly which surfaces an entry has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pellum/dict/kana.h"
#include "pellum/dict/schema.h"
#include "sqlite/connection.h"

namespace pellum::dict::fixture {

// The index of a text in its vector becomes the low part of its row id, so the order in these
// lists matters to tests that look at ids.
struct TestEntry {
  std::int64_t id = 0;
  std::string lang = "eng";
  std::string headword;
  std::optional<std::int32_t> rank{};
  std::vector<std::string> spellings{};
  std::vector<std::string> inflections{};
  std::vector<std::string> readings{};  // position = index
  std::vector<std::string> inflection_readings{};
};

// The id fills the last group as lower-case hex padded to twelve digits, so 255 ends in
// 0000000000ff and each test can predict an entry's uuid.
inline std::string test_uuid(std::int64_t id) { return fmt::format("00000000-0000-4000-8000-{:012x}", id); }

inline void exec(sqlite::Connection& conn, std::string_view sql, std::initializer_list<sqlite::Value> values = {}) {
  auto r = conn.execute(sql, values);
  // A fatal assertion leaves only this function. The caller carries on with its next statement, so
  // one bad insert can be followed by further failures.
  ASSERT_TRUE(r) << r.error().chain() << "\n" << sql;
}

// Writes the entry's row and surfaces (ids (id << 16) + index); no blob.
inline void add_entry(sqlite::Connection& conn, const TestEntry& e) {
  exec(conn,
       "INSERT INTO entries (id, uuid, lang, headword, updated_at, frequency_rank) "
       "VALUES (?, ?, ?, ?, 0, ?)",
       {e.id, test_uuid(e.id), e.lang, e.headword,
        e.rank ? sqlite::Value(std::int64_t{*e.rank}) : sqlite::Value(nullptr)});
  // Entry 3 gives 196608, so its second spelling gets id 196609. Every surface table starts again
  // from this base, and shifting an id right by 16 leads back to the entry.
  const std::int64_t base = e.id << 16;
  for (std::size_t i = 0; i < e.spellings.size(); ++i) {
    exec(conn, "INSERT INTO spellings (id, text) VALUES (?, ?)", {base + static_cast<std::int64_t>(i), e.spellings[i]});
  }
  for (std::size_t i = 0; i < e.inflections.size(); ++i) {
    exec(conn, "INSERT INTO inflection_texts (id, text) VALUES (?, ?)",
         {base + static_cast<std::int64_t>(i), e.inflections[i]});
  }
  for (std::size_t i = 0; i < e.readings.size(); ++i) {
    // The two search columns are derived from the reading, the second from the romaji and not from
    // the kana, so a test supplies only the reading.
    const std::string romaji = kana_to_romaji(e.readings[i]);
    exec(
        conn, "INSERT INTO readings (id, reading, position, romaji, lengthless) VALUES (?, ?, ?, ?, ?)",
        {base + static_cast<std::int64_t>(i), e.readings[i], static_cast<std::int64_t>(i), romaji, lengthless(romaji)});
  }
  // Unlike readings, these rows store no position; their order shows only in the id.
  for (std::size_t i = 0; i < e.inflection_readings.size(); ++i) {
    const std::string romaji = kana_to_romaji(e.inflection_readings[i]);
    exec(conn, "INSERT INTO inflection_readings (id, reading, romaji, lengthless) VALUES (?, ?, ?, ?)",
         {base + static_cast<std::int64_t>(i), e.inflection_readings[i], romaji, lengthless(romaji)});
  }
}

// Each call opens a separate in-memory database, so tests share no rows; the data lasts as long as
// the returned connection.
inline sqlite::Connection test_dictionary() {
  auto conn = sqlite::Connection::open_in_memory();
  EXPECT_TRUE(conn) << conn.error().chain();
  auto r = conn->execute_batch(DICTIONARY_SCHEMA_V6);
  EXPECT_TRUE(r) << r.error().chain();
  return std::move(*conn);
}

}  // namespace pellum::dict::fixture
