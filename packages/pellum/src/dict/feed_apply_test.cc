/*
 * Tests the feed writer against real SQLite databases in a temporary directory, and the checkpoint
 * and error helpers as plain functions. The fixture opens a fresh database per test, and
 * make_entry builds small entries whose language, rank and texts follow from one number, so
 * expected rows can be computed. The writer tests apply entries, then read the tables back with
 * SQL, relying on surface ids being the entry id shifted left by 16 plus a position. The last
 * tests run tables of cases through the pure functions.
 */
#include "pellum/dict/feed_apply.h"

#include <gtest/gtest.h>

#include "dict/dict_test_support.h"
#include "pellum/dict/entry_blob.h"
#include "pellum/dict/from_api.h"
#include "pellum/dict/schema.h"
#include "sqlite/pool.h"
#include "vantrel/api/errors.h"

namespace pellum::dict {
namespace {

using namespace testing;
namespace rec = vantrel::records;

// The number fills the last four bytes, highest byte first, so 1 ends in 00000001 and 9999 in
// 0000270f. The bytes 0x40 and 0x80 give the id the form of a version 4 UUID.
base::Uuid uuid_n(uint32_t n) {
  return base::Uuid({0xC0, 0xFF, 0xEE, 0x00, 0, 0, 0x40, 0, 0x80, 0, 0, 0, static_cast<uint8_t>(n >> 24),
                     static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
}

base::Timestamp at(int64_t seconds, uint32_t nanos = 0) { return *base::Timestamp::from_unix(seconds, nanos); }

// Odd numbers are Japanese and even ones English; multiples of 3 have no rank, which covers the
// NULL column. The spelling's inflection text equals the inflection's own text, so deduplication
// leaves exactly one row in each of the four surface tables.
rec::ModifiedDictionaryEntry make_entry(uint32_t n, base::Timestamp updated) {
  rec::ModifiedDictionaryEntry e;
  e.id = uuid_n(n);
  e.lang = n % 2 ? rec::Lang::jpn : rec::Lang::eng;
  e.headword = "word" + std::to_string(n);
  e.updated_at = updated;
  if (n % 3) e.frequency_rank = static_cast<int32_t>(n);
  rec::DictionarySpelling sp;
  sp.text = "spell" + std::to_string(n);
  sp.inflection_texts = {"inflected" + std::to_string(n)};
  e.spellings = {sp};
  rec::DictionaryPronunciation p;
  p.reading = "ねこ";
  e.pronunciations = {p};
  rec::DictionaryInflection i;
  i.text = "inflected" + std::to_string(n);
  rec::DictionaryInflectionPronunciation ip;
  ip.reading = "ねこです";
  i.pronunciations = {ip};
  e.inflections = {i};
  return e;
}

class FeedApply : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_user_database(dir_.path, 1, dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().message();
    pool_.emplace(std::move(*pool));
  }
  sqlite::PooledConnection conn() {
    auto c = pool_->get();
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
  }
  int64_t count(const std::string& sql) {
    auto c = conn();
    return query_int(*c, sql);
  }
  std::vector<std::string> texts(const std::string& sql) {
    auto c = conn();
    return query_texts(*c, sql);
  }
  // Replacing an entry changes its row id and skipping it does not, so the tests compare ids to
  // tell the two apart.
  int64_t row_id(const rec::ModifiedDictionaryEntry& e) {
    return count("SELECT id FROM entries WHERE uuid = '" + e.id.to_string() + "'");
  }
  // Passes the whole list to one transaction, without the split into runs. The label eng matters
  // only in error messages, so Japanese entries can go through as well.
  base::Result<void> apply(const std::vector<rec::ModifiedDictionaryEntry>& entries) {
    auto c = conn();
    return apply_entry_pages(*c, "eng", entries);
  }
  void expect_fts_intact() {
    auto c = conn();
    for (std::string_view fts : FTS_TABLES) {
      // SQLite's full-text tables take commands as an insert into the column named after the
      // table, hence the name twice. This one adds no row; it fails when the index is
      // inconsistent.
      auto r = c->execute_batch(fmt::format("INSERT INTO dict.{0}({0}) VALUES('integrity-check')", fts));
      EXPECT_TRUE(r) << fts << ": " << r.error().message();
    }
  }

  TempDir dir_;
  std::optional<db::PellumPool> pool_;
};

TEST_F(FeedApply, UpsertWritesTheRowBlobAndSurfaces) {
  rec::ModifiedDictionaryEntry e = make_entry(1, at(1735689600, 123456789));
  rec::DictionaryPronunciation none, y, x;
  x.reading = "x";
  y.reading = "y";
  // Positions are x 0, none 1, y 2 and x 3. The pronunciation without a reading yields no row but
  // still takes a position, and the second x is dropped as a duplicate.
  e.pronunciations = {x, none, y, x};
  rec::DictionarySpelling same = e.spellings[0];
  // The second spelling repeats the first one's text, so one spelling row is expected. Its
  // inflection texts add only "other", since inflected1 is already there from the first spelling.
  same.inflection_texts = {"inflected1", "other"};
  e.spellings.push_back(same);

  auto c = conn();
  auto row = upsert_dictionary_entry(*c, e);
  ASSERT_TRUE(row) << row.error().message();
  const int64_t id = row->id;
  EXPECT_EQ(row->uuid, "c0ffee00-0000-4000-8000-000000000001");
  EXPECT_EQ(row->lang, "jpn");
  // 123456789 nanoseconds are cut to 123456 microseconds, not rounded up to 123457.
  EXPECT_EQ(row->updated_at, 1735689600123456);
  EXPECT_EQ(row->frequency_rank, 1);
  // The first surface id of this entry; subtracting it from a row's id gives the position within
  // the table.
  const std::string base = std::to_string(id << 16);
  EXPECT_EQ(query_texts(*c, "SELECT id || ' ' || text FROM spellings"), (std::vector<std::string>{base + " spell1"}));
  EXPECT_EQ(query_int(*c, "SELECT count(*) FROM inflection_texts"), 2);  // inflected1, other
  // The ids run on without a gap, 0 and 1, while y keeps its position 2 in the pronunciation list.
  EXPECT_EQ(
      query_texts(*c, "SELECT (id - (" + base + ")) || ' ' || reading || ' ' || position FROM readings ORDER BY id"),
      (std::vector<std::string>{"0 x 0", "1 y 2"}));
  EXPECT_EQ(
      query_int(*c, "SELECT count(*) FROM inflection_readings WHERE romaji = 'nekodesu' AND lengthless = 'nekodesu'"),
      1);
  auto st = c->prepare("SELECT blob FROM entry_blobs WHERE entry_id = ?1");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind_int64(1, id));
  ASSERT_TRUE(*st->step());
  auto stored = decode_entry_blob(st->column_blob(0));
  ASSERT_TRUE(stored) << stored.error().message();
  // The blob has to decode to the whole converted record, including the repeated pronunciations
  // that the surface tables drop.
  EXPECT_EQ(*stored, device_entry_from_api(e));
  // A stepped statement keeps its read open until it is reset, and the connection is used for more
  // queries and writes below.
  st->reset();
  // The writer never names the full-text tables; these matches show that the schema's triggers
  // filled them from the inserted rows.
  EXPECT_EQ(query_int(*c, "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH 'word1'"), 1);
  EXPECT_EQ(query_int(*c, "SELECT count(*) FROM spellings_fts WHERE spellings_fts MATCH 'spell1'"), 1);

  // Readings of kana get the romaji forms of the lookup.
  rec::ModifiedDictionaryEntry cat = make_entry(2, at(1));
  rec::DictionaryPronunciation hira, kata;
  hira.reading = "ねこ";
  kata.reading = "ネコ";
  // Hiragana and katakana are different readings even though both become neko, so two rows are
  // expected. The katakana one is fourth in the list and gets position 3.
  cat.pronunciations = {hira, none, hira, kata};
  auto row2 = upsert_dictionary_entry(*c, cat);
  ASSERT_TRUE(row2);
  EXPECT_EQ(query_texts(*c, fmt::format("SELECT reading || ' ' || position || ' ' || romaji || ' ' || lengthless "
                                        "FROM readings WHERE id >> 16 = {} ORDER BY id",
                                        row2->id)),
            (std::vector<std::string>{"ねこ 0 neko neko", "ネコ 3 neko neko"}));

  // An existing UUID fails on the unique constraint.
  EXPECT_FALSE(upsert_dictionary_entry(*c, e));
}

TEST_F(FeedApply, ApplyingRunsOfAPageInsertsSkipsReplacesAndDeletes) {
  std::vector<rec::ModifiedDictionaryEntry> page;
  // 300 entries make 15 runs of 20. The extra 5000 nanoseconds are exactly 5 microseconds, which
  // leaves room below for a time that differs only in the digits that are cut off.
  for (uint32_t n = 0; n < 300; ++n) page.push_back(make_entry(n, at(1700000000 + n, 5000)));
  ASSERT_TRUE(apply_entries_in_runs(*pool_, "eng", page));
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 300);
  EXPECT_EQ(count("SELECT count(*) FROM entry_blobs"), 300);
  EXPECT_EQ(count("SELECT count(*) FROM spellings"), 300);
  EXPECT_EQ(count("SELECT count(*) FROM readings"), 300);
  // The multiples of 3 from 0 to 297.
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE frequency_rank IS NULL"), 100);
  std::vector<int64_t> ids;
  for (const auto& e : page) ids.push_back(row_id(e));

  // The same page again changes nothing.
  ASSERT_TRUE(apply_entries_in_runs(*pool_, "eng", page));
  // A replaced entry would have a new id, so equal ids show that the second pass skipped them.
  for (size_t i = 0; i < page.size(); ++i) ASSERT_EQ(row_id(page[i]), ids[i]);

  std::vector<rec::ModifiedDictionaryEntry> changes;
  // Equal in microseconds, more nanosecond digits: untouched.
  changes.push_back(page[0]);
  // 5999 nanoseconds are still 5 microseconds, so the entry counts as unchanged and the new
  // headword must not show up.
  changes.back().updated_at = at(1700000000, 5999);
  changes.back().headword = "not written";
  // Newer and older: replaced, with a new row id and only the new surfaces.
  changes.push_back(page[1]);
  changes.back().updated_at = at(1800000000);
  changes.back().spellings[0].text = "renamed1";
  changes.push_back(page[2]);
  // Older than the stored time, yet it must replace the row: the writer tests for a difference,
  // not for a later time.
  changes.back().updated_at = at(1600000000);
  // Tombstones: a stored entry and one that was never stored.
  changes.push_back(page[3]);
  changes.back().deleted_at = at(1800000000);
  // Deleting an entry that was never stored must succeed and change nothing.
  changes.push_back(make_entry(9999, at(1800000000)));
  changes.back().deleted_at = at(1800000000);
  ASSERT_TRUE(apply_entries_in_runs(*pool_, "eng", changes));

  EXPECT_EQ(row_id(page[0]), ids[0]);
  EXPECT_EQ(texts("SELECT headword FROM entries WHERE id = " + std::to_string(ids[0])),
            (std::vector<std::string>{"word0"}));
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    const int64_t fresh = row_id(page[i]);
    // The replacements are inserted while the rest of the page is still stored, so their ids come
    // after the highest one in use.
    EXPECT_GT(fresh, ids[299]);
    for (const char* table : {"spellings", "inflection_texts", "readings", "inflection_readings"}) {
      // No surface row may survive under the old id, and the new id must have exactly one per
      // table.
      EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {} WHERE id >> 16 = {}", table, ids[i])), 0) << table;
      EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {} WHERE id >> 16 = {}", table, fresh)), 1) << table;
    }
    EXPECT_EQ(count("SELECT count(*) FROM entry_blobs WHERE entry_id = " + std::to_string(ids[i])), 0);
  }
  EXPECT_EQ(texts("SELECT text FROM spellings WHERE id >> 16 = " + std::to_string(row_id(page[1]))),
            (std::vector<std::string>{"renamed1"}));
  EXPECT_EQ(count("SELECT count(*) FROM entries WHERE uuid = '" + page[3].id.to_string() + "'"), 0);
  for (const char* table : {"spellings", "inflection_texts", "readings", "inflection_readings"}) {
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {} WHERE id >> 16 = {}", table, ids[3])), 0) << table;
  }
  EXPECT_EQ(count("SELECT count(*) FROM entry_blobs WHERE entry_id = " + std::to_string(ids[3])), 0);
  // The deletion has to reach the full-text index too, or a search would still hit the removed
  // spelling.
  EXPECT_EQ(count("SELECT count(*) FROM spellings_fts WHERE spellings_fts MATCH 'spell3'"), 0);
  // Of the five changes only the tombstone for a stored entry alters the count: 300 - 1 = 299. The
  // two replacements remove and add one row each.
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 299);
  EXPECT_EQ(count("SELECT count(*) FROM entry_blobs"), 299);
  // Checked after inserts, replacements and deletions have all gone through the indexes.
  expect_fts_intact();
}

TEST_F(FeedApply, AFailingEntryRollsBackItsRunOnly) {
  std::vector<rec::ModifiedDictionaryEntry> page;
  for (uint32_t n = 0; n < 40; ++n) page.push_back(make_entry(n, at(1700000000)));
  // Entry 24 (in the second run of 20) has 65537 distinct spellings.
  page[24].spellings.clear();
  // One more than the 65536 positions an entry has in a surface table. The texts are distinct
  // numbers, because duplicates would be dropped before the count is checked.
  for (int i = 0; i < 65537; ++i) {
    rec::DictionarySpelling s;
    s.text = std::to_string(i);
    page[24].spellings.push_back(std::move(s));
  }
  auto r = apply_entries_in_runs(*pool_, "eng", page);
  ASSERT_FALSE(r);
  const int64_t expected_row = 21;  // rows 1..20 committed; the failed run's ids are reused
  // The message is only the outermost context, the language label and the entry id. The chain
  // below adds the cause.
  EXPECT_EQ(r.error().message(), "eng entry " + page[24].id.to_string());
  // Entry 20 opens the second run and takes row 21, so entry 24 had row 25 when its spellings were
  // refused.
  EXPECT_EQ(r.error().chain(), fmt::format("eng entry {}: entry row {} has 65537 rows in one surface table",
                                           page[24].id.to_string(), expected_row + 4));
  // The first run stays committed. Entries 20 to 23 had been written before the failure and are
  // rolled back with their run.
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 20);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(count("SELECT count(*) FROM entries WHERE uuid = '" + page[i].id.to_string() + "'"), i < 20 ? 1 : 0) << i;
  }
  // One spelling for each entry of the first run; nothing is left over from the failed one.
  EXPECT_EQ(count("SELECT count(*) FROM spellings"), 20);

  // Exactly 65536 distinct surfaces are written.
  page[24].spellings.pop_back();
  // The whole page is applied again: the first 20 entries are skipped as unchanged and the other
  // 20 inserted.
  ASSERT_TRUE(apply_entries_in_runs(*pool_, "eng", page));
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 40);
  const int64_t id24 = row_id(page[24]);
  // The last position is 65535, the largest value 16 bits can hold, so the ids still shift back to
  // this entry.
  EXPECT_EQ(count(fmt::format("SELECT max(id) - min(id) FROM spellings WHERE id >> 16 = {}", id24)), 65535);
}

TEST_F(FeedApply, TheSameEntryTwiceInOneRun) {
  auto first = make_entry(7, at(100));
  auto second = first;
  second.updated_at = at(200);
  second.headword = "second";
  auto gone = second;
  gone.deleted_at = at(300);
  // The second copy is compared with the row the first one has just written: 100 and 200 seconds
  // differ, so it replaces it. Without the updated map it would count as new and fail on the
  // unique constraint.
  ASSERT_TRUE(apply({first, second}));
  EXPECT_EQ(texts("SELECT headword || ' ' || updated_at FROM entries"), (std::vector<std::string>{"second 200000000"}));
  // Starts from the stored row at 200 seconds. The first copy replaces it although it is older,
  // the tombstone removes it, and the last copy is inserted as a new entry.
  ASSERT_TRUE(apply({first, gone, second}));
  EXPECT_EQ(texts("SELECT headword || ' ' || updated_at FROM entries"), (std::vector<std::string>{"second 200000000"}));
  ASSERT_TRUE(apply({gone}));
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 0);
}

TEST_F(FeedApply, UpperCaseFeedIdsAreStoredLowerCase) {
  auto e = rec::parse_modified_dictionary_entry(
      R"({"headword":"cat","id":"C0FFEE00-0000-4000-8000-0000000000AB","inflections":[],"lang":"eng",)"
      R"("pronunciations":[],"senses":[],"updated_at":"2025-01-01T00:00:00Z"})");
  ASSERT_TRUE(e);
  ASSERT_TRUE(apply({*e}));
  EXPECT_EQ(texts("SELECT uuid FROM entries"), (std::vector<std::string>{"c0ffee00-0000-4000-8000-0000000000ab"}));
  // If the lookup missed the stored row, the writer would try a plain insert and fail on the
  // unique constraint, so success here shows that both sides use the same spelling of the id.
  ASSERT_TRUE(apply({*e}));  // found again by its lower-case text
  EXPECT_EQ(count("SELECT count(*) FROM entries"), 1);
}

TEST_F(FeedApply, SetCheckpointUpdatesAndLogs) {
  {
    auto c = conn();
    // The checkpoint is written to an existing language row. The second language is there to show
    // that only the named one changes.
    exec(*c, "INSERT INTO dict.languages(name) VALUES ('eng'), ('jpn')");
  }
  LogCapture log;
  set_checkpoint(*pool_, LanguageRow{.name = "eng", .synced_at = std::nullopt, .synced_id = std::nullopt},
                 at(1735689600, 250000999), "c0ffee00-0000-4000-8000-000000000001");
  EXPECT_EQ(
      texts(
          "SELECT name || ' ' || ifnull(synced_at, '-') || ' ' || ifnull(synced_id, '-') FROM languages ORDER BY name"),
      (std::vector<std::string>{"eng 1735689600250000 c0ffee00-0000-4000-8000-000000000001", "jpn - -"}));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::log::Level::Info);
  EXPECT_EQ(lines[0].target, "pellum::dict::replicator");
  EXPECT_EQ(lines[0].message, "eng synched to 2025-01-01 00:00:00.250000999 UTC c0ffee00-0000-4000-8000-000000000001");
  EXPECT_EQ(format_checkpoint_time(at(1735689600)), "2025-01-01 00:00:00 UTC");
  EXPECT_EQ(format_checkpoint_time(at(1735689600, 250000000)), "2025-01-01 00:00:00.250 UTC");
}

TEST_F(FeedApply, SetCheckpointWithoutAConnectionLogsAndReturns) {
  sqlite::PoolOptions opts;
  opts.max_size = 1;
  // Short, because the test waits for the whole timeout to pass.
  opts.connection_timeout = std::chrono::milliseconds(50);
  const std::string user = dir_.file("user.db"), dict = dir_.file("dictionary.db");
  auto raw = sqlite::Pool::build(opts, [&]() -> base::Result<sqlite::Connection> {
    auto c = TRY(sqlite::Connection::open(user));
    TRY(sqlite::customize_connection({dict}, c));
    return c;
  });
  ASSERT_TRUE(raw) << raw.error().message();
  db::PellumPool small(*raw);
  // Takes the only connection and keeps it to the end of the test, so set_checkpoint cannot get
  // one and has to time out.
  auto held = small.get();
  ASSERT_TRUE(held);
  LogCapture log;
  set_checkpoint(small, LanguageRow{.name = "eng", .synced_at = 1, .synced_id = "x"}, at(5), "y");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::log::Level::Error);
  // The function has no result to check, so the log line is the only sign of the failure. Only its
  // beginning is compared.
  EXPECT_TRUE(lines[0].message.starts_with("set checkpoint error: timed out waiting for connection"))
      << lines[0].message;
}

TEST(ArtifactIsNewer, Cases) {
  // Its text begins with aa, so as plain text "a" sorts before it and "b" after it. The cases with
  // equal times rely on this.
  const auto id_a = base::Uuid({0xAA, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1});
  auto meta = [&](std::optional<int64_t> remaining, std::optional<base::Timestamp> t) {
    rec::ModifiedDictionaryEntriesMetadata m;
    m.remaining = remaining;
    if (t) m.artifact = rec::ModifiedDictionaryEntriesMetadataArtifact{id_a, *t};
    return m;
  };
  const std::string a_text = id_a.to_string();
  // Mostly the cases change one input at a time around the threshold of 20000 and a checkpoint at
  // 100 seconds. In the last two, 1000999 nanoseconds are cut to 1000 microseconds and equal the
  // checkpoint, so the equal id decides, while 1001000 make 1001 and count as later.
  struct Case {
    const char* name;
    rec::ModifiedDictionaryEntriesMetadata m;
    std::optional<base::Timestamp> since;
    std::optional<std::string> since_id;
    bool newer;
  } cases[] = {
      {.name = "remaining 20000", .m = meta(20000, at(200)), .since = at(100), .since_id = "x", .newer = false},
      {.name = "remaining 20001, later", .m = meta(20001, at(200)), .since = at(100), .since_id = "x", .newer = true},
      {.name = "remaining 20001, earlier", .m = meta(20001, at(50)), .since = at(100), .since_id = "x", .newer = false},
      {.name = "no remaining", .m = meta(std::nullopt, at(200)), .since = at(100), .since_id = "x", .newer = false},
      {.name = "no artifact", .m = meta(50000, std::nullopt), .since = at(100), .since_id = "x", .newer = false},
      {.name = "never synced", .m = meta(20001, at(1)), .since = std::nullopt, .since_id = std::nullopt, .newer = true},
      {.name = "equal time, no checkpoint id",
       .m = meta(20001, at(100)),
       .since = at(100),
       .since_id = std::nullopt,
       .newer = true},
      {.name = "equal time, equal id", .m = meta(20001, at(100)), .since = at(100), .since_id = a_text, .newer = false},
      {.name = "equal time, smaller id", .m = meta(20001, at(100)), .since = at(100), .since_id = "a", .newer = true},
      {.name = "equal time, greater id", .m = meta(20001, at(100)), .since = at(100), .since_id = "b", .newer = false},
      // The checkpoint holds microseconds: nanoseconds beyond them do not make the
      // artifact later.
      {.name = "equal microseconds, extra nanoseconds",
       .m = meta(20001, at(100, 1000999)),
       .since = at(100, 1000000),
       .since_id = a_text,
       .newer = false},
      {.name = "a microsecond later",
       .m = meta(20001, at(100, 1001000)),
       .since = at(100, 1000000),
       .since_id = a_text,
       .newer = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(artifact_is_newer(c.m, c.since, c.since_id), c.newer);
  }
  // The stored integer is in microseconds: 1735689600250000 is second 1735689600 plus 250000000
  // nanoseconds. A language that was never synced has no time at all, not the epoch.
  EXPECT_EQ(checkpoint_time(LanguageRow{.name = "eng", .synced_at = 1735689600250000, .synced_id = std::nullopt}),
            at(1735689600, 250000000));
  EXPECT_EQ(checkpoint_time(LanguageRow{.name = "eng", .synced_at = std::nullopt, .synced_id = std::nullopt}),
            std::nullopt);
}

TEST(FeedRefusal, Classification) {
  namespace api = vantrel::api;
  auto body = [](const char* json) { return *base::json::parse_value(json); };
  // A refusal is recognised only when status, body shape and first code all fit. Most cases break
  // one of these and must fall back to Other without failing, including a body that is plain text
  // and errors that carry no response.
  struct Case {
    const char* name;
    base::Error error;
    CheckpointErrorClass cls;
  } cases[] = {
      {.name = "pending",
       .error = api::pravel_error(503, body(R"({"errors":[{"code":"artifact_pending"}]})")),
       .cls = CheckpointErrorClass::ArtifactPending},
      {.name = "unsupported under context frames",
       .error = api::pravel_error(503, body(R"({"errors":[{"code":"schema_unsupported"},{"code":"x"}]})"))
                    .context("fetch page")
                    .context("eng feed"),
       .cls = CheckpointErrorClass::SchemaUnsupported},
      {.name = "code in the second element only",
       .error = api::pravel_error(503, body(R"({"errors":[{"code":"other"},{"code":"schema_unsupported"}]})")),
       .cls = CheckpointErrorClass::Other},
      {.name = "502 with the code",
       .error = api::pravel_error(502, body(R"({"errors":[{"code":"artifact_pending"}]})")),
       .cls = CheckpointErrorClass::Other},
      {.name = "no errors",
       .error = api::pravel_error(503, body(R"({"message":"busy"})")),
       .cls = CheckpointErrorClass::Other},
      {.name = "errors not an array",
       .error = api::pravel_error(503, body(R"({"errors":{"code":"artifact_pending"}})")),
       .cls = CheckpointErrorClass::Other},
      {.name = "empty errors",
       .error = api::pravel_error(503, body(R"({"errors":[]})")),
       .cls = CheckpointErrorClass::Other},
      {.name = "code not text",
       .error = api::pravel_error(503, body(R"({"errors":[{"code":5}]})")),
       .cls = CheckpointErrorClass::Other},
      {.name = "non-json body",
       .error = api::pravel_error(503, base::json::Value(std::string("non-json body: <html>"))),
       .cls = CheckpointErrorClass::Other},
      {.name = "silence", .error = api::silent_error(std::chrono::seconds(30)), .cls = CheckpointErrorClass::Other},
      {.name = "no response at all",
       .error = base::Error(base::ErrorKind::Network, "connect failed"),
       .cls = CheckpointErrorClass::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case with two context frames shows that wrapping an error on its way up does not change
    // its class.
    EXPECT_EQ(classify_checkpoint_error(c.error), c.cls);
  }
}

// The pending case is expected to pass by itself and is logged as information; the unsupported
// schema needs an update of the app and is logged as a warning. Each call must give exactly one
// line under the worker's target, not the replicator's.
TEST(FeedRefusal, LogLines) {
  LogCapture log;
  log_feed_refusal(CheckpointErrorClass::ArtifactPending, "eng");
  log_feed_refusal(CheckpointErrorClass::SchemaUnsupported, "jpn");
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, base::log::Level::Info);
  EXPECT_EQ(lines[0].target, "pellum::dict::checkpoint_worker");
  EXPECT_EQ(lines[0].message, "eng: the walk is longer than the feed serves and no newer artifact exists yet");
  EXPECT_EQ(lines[1].level, base::log::Level::Warn);
  EXPECT_EQ(
      lines[1].message,
      "jpn: the walk is longer than the feed serves and this build's device schema is no longer built; update the app");
}

}  // namespace
}  // namespace pellum::dict
