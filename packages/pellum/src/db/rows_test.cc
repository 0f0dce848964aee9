/*
 * Checks how database rows turn into structs and how values turn back into bound SQL values. Most
 * tests select literals from an in-memory database, so no schema is needed and each query alone
 * decides the column order, names and types a decoder meets. A shared helper prepares the query
 * and decodes its row, and the tests compare either the fields or the error text. The last test
 * calls the encoding functions directly, without a database.
 */
#include "pellum/db/rows.h"

#include <gtest/gtest.h>

#include "pellum/db/row.h"

namespace pellum::db {
namespace {

sqlite::Connection mem() { return std::move(*sqlite::Connection::open_in_memory()); }

// The decoder is a template parameter so that positional decoders, by-name decoders and free
// functions such as decode_count run through the same path. The result holds either the decoded
// row or the error, which lets tests inspect failures too.
template <typename Decode>
auto one(sqlite::Connection& c, const std::string& sql, Decode d) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().message());
  return load_one(*st, d);
}

// The two placeholders take raw SQL fragments, so a text brings its own quotes and NULL stands
// bare. Column order matters to the positional decoder, and the aliases matter to the by-name
// decoder. The two timestamps are written differently on purpose of coverage: one with a space,
// fraction and offset, the other with T and Z.
const char* kCard =
    "SELECT 'c1' AS id, NULL AS user_id, 'e1' AS entry_id, 'eng' AS target_lang, NULL AS next_review_at, "
    "'2026-10-16 09:30:05.250+00:00' AS inserted_at, '2026-10-16T09:30:05Z' AS updated_at, "
    "NULL AS deleted_at, NULL AS synced_at, 'n' AS notes, NULL AS original_url, NULL AS original_page_title, "
    "NULL AS original_sentence, 1.5 AS stability, NULL AS difficulty, NULL AS last_reviewed_at, "
    "{} AS status, {} AS accepted_answers";

// The format string is a runtime pointer, so fmt::runtime is needed to pass it without a
// compile-time check.
std::string card_sql(const char* status, const char* answers = "'[\"a\", \"b\"]'") {
  return fmt::format(fmt::runtime(kCard), status, answers);
}

TEST(RowDecoders, CardByPositionAndByName) {
  auto c = mem();
  auto pos = one(c, card_sql("'known'"), CardRow::decode);
  ASSERT_TRUE(pos) << pos.error().message();
  EXPECT_EQ(pos->status, CardStatus::known);
  EXPECT_EQ(pos->accepted_answers, (StringList{"a", "b"}));
  EXPECT_EQ(base::format_db_timestamp(pos->inserted_at), "2026-10-16 09:30:05.250+00:00");
  EXPECT_FALSE(pos->user_id);
  EXPECT_EQ(pos->stability, 1.5);
  auto named = one(c, card_sql("'known'"), CardRow::decode_named);
  ASSERT_TRUE(named);
  // Comparing whole rows ties the two decoders together: a column read from the wrong position by
  // one of them shows up as a difference.
  EXPECT_EQ(*named, *pos);

  struct Case {
    const char* status;
    const char* answers;
    // The positional decoder puts the field name in front of a bad status, while the by-name
    // decoder reports the bare cause. A null pointer means the status is valid and the failure
    // must come from accepted_answers; only the start of that message is compared.
    const char* by_position;
    const char* by_name;
  } cases[] = {
      {.status = "'Known'",
       .answers = "'[]'",
       .by_position = "Error deserializing field 'status': unknown card status Known",
       .by_name = "unknown card status Known"},
      {.status = "' learning'",
       .answers = "'[]'",
       .by_position = "Error deserializing field 'status': unknown card status  learning",
       .by_name = "unknown card status  learning"},
      {.status = "NULL",
       .answers = "'[]'",
       .by_position = "Unexpected null for non-null column",
       .by_name = "Unexpected null for non-null column"},
      {.status = "'later'", .answers = "'[1]'", .by_position = nullptr, .by_name = nullptr},
      {.status = "'later'", .answers = "'[] x'", .by_position = nullptr, .by_name = nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.status) + " " + k.answers);
    auto p = one(c, card_sql(k.status, k.answers), CardRow::decode);
    auto n = one(c, card_sql(k.status, k.answers), CardRow::decode_named);
    ASSERT_FALSE(p);
    ASSERT_FALSE(n);
    if (k.by_position) {
      EXPECT_EQ(p.error().message(), k.by_position);
      EXPECT_EQ(n.error().message(), k.by_name);
    } else {
      EXPECT_EQ(p.error().message().rfind("Error deserializing field 'accepted_answers': ", 0), 0u)
          << p.error().message();
    }
  }
}

TEST(RowDecoders, ShapesOfTheRow) {
  auto c = mem();
  // An extra trailing column is not read; a missing last one is.
  EXPECT_TRUE(one(c, "SELECT 1, 'eng', 'jpn', 'extra'", DictionaryRow::decode));
  // DictionaryRow reads three columns, so a row of two runs out at the last field.
  auto short_row = one(c, "SELECT 1, 'eng'", DictionaryRow::decode);
  ASSERT_FALSE(short_row);
  EXPECT_EQ(short_row.error().message(), "Unexpected end of row");
  auto missing = one(c, "SELECT 5 AS msx", ActiveMsRow::decode_named);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Column `ms` was not present in query");
  // WHERE 0 yields no row, so the failure is the NotFound of an empty result and not a decoding
  // error.
  auto none = one(c, "SELECT 1 WHERE 0", decode_count);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "Record not found");
  EXPECT_EQ(none.error().kind(), base::ErrorKind::NotFound);
  // 64-bit values where the column holds them; 32-bit fields take the low bits.
  auto big = one(c, "SELECT 4294967297, 'u', 'eng', 'h', 9007199254740993, 4294967297", EntryRow::decode);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->id, 4294967297);
  // This number is 2^53 + 1, which a double cannot hold, so the check fails if the value ever
  // passes through floating point.
  EXPECT_EQ(big->updated_at, 9007199254740993);
  // 4294967297 is 2^32 + 1; its low 32 bits leave 1.
  EXPECT_EQ(big->frequency_rank, 1);
  auto lang = one(c, "SELECT 'eng', NULL, NULL", LanguageRow::decode);
  ASSERT_TRUE(lang);
  EXPECT_FALSE(lang->synced_at);
  auto bad_utf8 = one(c, "SELECT CAST(x'ff41' AS TEXT), 'a', 'b'", DictionaryRow::decode);
  ASSERT_TRUE(bad_utf8);  // the id column reads an integer from text: 0
  // The byte ff cannot occur in UTF-8. The alias is needed because the message takes the field
  // name from the column.
  auto bad_text = one(c, "SELECT 1, CAST(x'41ff' AS TEXT) AS lang_alpha, 'b'", DictionaryRow::decode);
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message().rfind("Error deserializing field 'lang_alpha': invalid utf-8", 0), 0u)
      << bad_text.error().message();
}

TEST(RowDecoders, ReviewSessionAndUserSetting) {
  auto c = mem();
  // The parameters are ordered surface, ended_by, queue, but the columns come as surface, queue,
  // ended_by, which is why the arguments are swapped in the format call.
  auto session_sql = [](const char* surface, const char* ended_by, const char* queue) {
    return fmt::format(
        "SELECT 's', NULL, '2026-10-16 09:30:00+00:00', '2026-10-16', 540, {} AS surface, NULL, 0, 3, {}, NULL, NULL, "
        "8589934592 AS active_ms, NULL, {} AS ended_by, '2026-10-16 09:31:00+00:00', NULL",
        surface, queue, ended_by);
  };
  auto open = one(c, session_sql("'desktop'", "NULL", "'[\"a\", \"b\"]'"), ReviewSessionRow::decode);
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_FALSE(open->ended_by);
  EXPECT_EQ(open->active_ms, 8589934592);
  EXPECT_EQ(open->queue_ids, (StringList{"a", "b"}));
  EXPECT_EQ(open->started_local_date, *base::Date::from_ymd(2026, 10, 16));
  // An empty ended_by is not the same as NULL: NULL decodes as a session still open, while the
  // empty text is looked up and refused, so that message ends in a space. The last two cases
  // accept whitespace around the JSON list.
  struct Case {
    const char* surface;
    const char* ended_by;
    const char* queue;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {.surface = "NULL", .ended_by = "NULL", .queue = "'[]'", .error = "Unexpected null for non-null column"},
      {.surface = "'Desktop'",
       .ended_by = "NULL",
       .queue = "'[]'",
       .error = "Error deserializing field 'surface': unknown review surface Desktop"},
      {.surface = "'www'",
       .ended_by = "''",
       .queue = "'[]'",
       .error = "Error deserializing field 'ended_by': unknown review session end "},
      {.surface = "'www'", .ended_by = "'superseded'", .queue = "'\n[]\r\n'", .error = nullptr},
      {.surface = "'www'", .ended_by = "'timer'", .queue = "'[\"a\",\"b\"] '", .error = nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.surface);
    auto r = one(c, session_sql(k.surface, k.ended_by, k.queue), ReviewSessionRow::decode);
    if (k.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), k.error);
    } else {
      EXPECT_TRUE(r) << r.error().message();
    }
  }
  auto pending = one(c, "SELECT 'voices', '{}', '2026-10-16 09:30:00+00:00', 2", UserSettingRow::decode);
  ASSERT_TRUE(pending);
  // The column held 2, so a nonzero integer other than 1 also reads as true.
  EXPECT_TRUE(pending->pending);
  auto null_pending = one(c, "SELECT 'voices', '{}', '2026-10-16 09:30:00+00:00', NULL", UserSettingRow::decode);
  ASSERT_FALSE(null_pending);
  EXPECT_EQ(null_pending.error().message(), "Unexpected null for non-null column");
  // A date without a time of day is refused as a timestamp.
  auto bad_time = one(c, "SELECT 'voices', '{}', '2026-10-16' AS updated_at, 0", UserSettingRow::decode);
  ASSERT_FALSE(bad_time);
  EXPECT_EQ(bad_time.error().message(), "Error deserializing field 'updated_at': Invalid datetime 2026-10-16");
}

TEST(Encodings, StringListsAndBoundValues) {
  EXPECT_EQ(encode_string_list({}), "[]");
  EXPECT_EQ(encode_string_list({"a", "b"}), "[\"a\",\"b\"]");
  EXPECT_EQ(encode_string_list({"q\"\\\n\x01é"}), "[\"q\\\"\\\\\\n\\u0001é\"]");
  auto trailing = decode_string_list("[] x");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().message().find("trailing characters"), std::string::npos);
  EXPECT_FALSE(decode_string_list("[1]"));
  EXPECT_EQ(*decode_string_list(" [\"x\" , \"y\"] "), (StringList{"x", "y"}));

  auto t = *base::Timestamp::from_civil(
      {.year = 2026, .month = 10, .day = 16, .hour = 9, .minute = 30, .second = 5, .nanos = 250'000'000});
  // Timestamps are bound as text with a space and a numeric offset, the form that comparisons in
  // SQL then work on.
  EXPECT_EQ(bind_value(t), sqlite::Value(std::string("2026-10-16 09:30:05.250+00:00")));
  EXPECT_EQ(bind_value(*base::Date::from_ymd(2026, 1, 2)), sqlite::Value(std::string("2026-01-02")));
  EXPECT_EQ(bind_value(true), sqlite::Value(int64_t{1}));
  EXPECT_EQ(bind_value(std::optional<std::string>()), sqlite::Value(nullptr));
  EXPECT_EQ(bind_value(CardStatus::later), sqlite::Value(std::string("later")));
  EXPECT_EQ(bind_value(ReviewSessionEndedBy::superseded), sqlite::Value(std::string("superseded")));
}

}  // namespace
}  // namespace pellum::db
