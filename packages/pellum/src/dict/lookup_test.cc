/*
 * Exercises dictionary search, entry loading and card attachment against real SQLite files in a
 * temporary directory. Test data goes in through a pooled connection, and the calls under test
 * then read it back through the same pool or a connection from it. Their side effects arrive
 * through a set of hooks that write to fixture fields: usage events, decode failures and the
 * first-lookup milestone. The pool normally holds one connection, so a test gives its own back,
 * usually by closing a block, before it calls anything that takes the pool.
 */
#include "pellum/dict/lookup.h"

#include <atomic>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dict/dict_test_support.h"
#include "dict/search_internal.h"
#include "dict/test_dictionary.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/dict/schema.h"
#include "sqlite/setup.h"

namespace pellum::dict {
namespace {

using fixture::add_entry;
using fixture::test_uuid;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Pooled connections as the application has them: a keyed user database with the
// dictionary attached as `dict` in the grace schema (or installed: version 6).
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p =
        db::init_user_database(dir.file("user.db"), dir.file("dictionary.db"), pool_size(), dict::attach_dictionary);
    ASSERT_TRUE(p) << p.error().chain();
    pool.emplace(std::move(*p));
    {
      // The block ends before set_installed runs, because that call takes a connection too and the
      // pool may hold just this one.
      auto c = pool->get();
      ASSERT_TRUE(c);
      auto a = attach_dictionary(**c);
      ASSERT_TRUE(a) << a.error().chain();
    }
    set_installed(true);
  }

  // Each keyed connection costs key derivations: one unless a test needs two at once.
  virtual size_t pool_size() const { return 1; }

  // Switches between the two dictionary states by writing the user_version of the attached schema
  // `dict`: 6 for installed, 0 for grace. Rows already stored stay, so a test can have entries to
  // find under version 0.
  void set_installed(bool installed) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE(sqlite::set_user_version(**c, "dict", installed ? 6 : 0));
  }

  // An entry with its row, surfaces and blob.
  void add(const fixture::TestEntry& e) {
    // A failed ASSERT in a helper leaves the helper alone, not the test that called it; the test
    // goes on with the failure recorded.
    auto c = pool->get();
    ASSERT_TRUE(c);
    add_entry(**c, e);
    // The blob repeats the id, language, headword and rank of the row. Tests that later change
    // just one of the two make row and blob disagree on purpose.
    DeviceEntry stored{.id = test_uuid(e.id), .lang = e.lang, .headword = e.headword, .frequency_rank = e.rank};
    auto blob = encode_entry_blob(stored);
    ASSERT_TRUE(blob) << blob.error().chain();
    fixture::exec(**c, "INSERT INTO entry_blobs (entry_id, blob) VALUES (?, ?)", {e.id, sqlite::Blob{*blob}});
  }

  static std::vector<std::string> headwords(const SearchPage& p) {
    std::vector<std::string> out;
    for (const auto& e : p.entries) out.push_back(e.headword);
    return out;
  }

  // Without a page or page size the arguments stay nullopt, so the defaults of search_entries
  // apply. Page nullopt counts as the first page.
  base::Result<SearchPage> search(std::string_view lang, std::string_view q,
                                  std::optional<std::uint32_t> page = std::nullopt,
                                  std::optional<std::uint32_t> per_page = std::nullopt) {
    return search_entries(*pool, lang, q, page, per_page, hooks);
  }

  // Declared before the pool and therefore destroyed after it, so the directory outlives the
  // connections that have its files open.
  testing::TempDir dir;
  std::optional<db::PellumPool> pool;
  std::vector<UsageEvent> tracked;
  std::vector<UsageEvent> spooled;
  bool milestone_set = false;
  int latches = 0;
  // The hooks capture `this` and write to the fields above. Latching also sets milestone_set, so
  // the next search is told that the milestone exists, as it would be after a stored one. A test
  // may replace a single hook.
  LookupHooks hooks{
      .track = [this](const UsageEvent& e) { tracked.push_back(e); },
      .spool_event = [this](sqlite::Connection&, const UsageEvent& e) { spooled.push_back(e); },
      .first_lookup_set = [this]() -> base::Result<bool> { return milestone_set; },
      .latch_first_lookup =
          [this] {
            ++latches;
            milestone_set = true;
          },
  };
};

// The exact match comes first whatever its rank: "cat" has rank 90 and still precedes "catalogue"
// (1) and "cats" (2), which follow by rank. With two per page, the third match makes page 1 offer
// page 2, and page 2 offers none.
TEST_F(Lookup, PageOfViewsInRankOrder) {
  add({.id = 1, .headword = "cats", .rank = 2});
  add({.id = 2, .headword = "cat", .rank = 90});
  add({.id = 3, .headword = "catalogue", .rank = 1});
  auto p = search("eng", "cat", 1, 2);
  ASSERT_TRUE(p) << p.error().chain();
  EXPECT_THAT(headwords(*p), ElementsAre("cat", "catalogue"));
  EXPECT_EQ(p->entries[0].id, test_uuid(2));
  EXPECT_EQ(p->entries[0].frequency_rank, 90);
  EXPECT_EQ(p->next_page, 2u);
  EXPECT_THAT(p->suggestions, IsEmpty());
  auto p2 = search("eng", "cat", 2, 2);
  ASSERT_TRUE(p2);
  EXPECT_THAT(headwords(*p2), ElementsAre("cats"));
  EXPECT_EQ(p2->next_page, std::nullopt);
}

// "kittem" is one letter away from "kitten" and matches nothing itself. Page 2 of the same query
// is just as empty, yet it carries no suggestions, and neither does a page that found something.
TEST_F(Lookup, SuggestionsOnlyForAnEmptyFirstPage) {
  add({.id = 1, .headword = "kitten", .rank = 5});
  auto p = search("eng", "kittem");
  ASSERT_TRUE(p) << p.error().chain();
  EXPECT_THAT(p->entries, IsEmpty());
  EXPECT_THAT(p->suggestions, ElementsAre("kitten"));
  auto p2 = search("eng", "kittem", 2);
  ASSERT_TRUE(p2);
  EXPECT_THAT(p2->suggestions, IsEmpty());
  auto found = search("eng", "kitten");
  ASSERT_TRUE(found);
  EXPECT_THAT(found->suggestions, IsEmpty());
}

// The suggestions come from a structure kept per committed dictionary state: a write
// on the searching connection, and one from another connection (as the sync agent's),
// are seen by the next search.
TEST_F(Lookup, SuggestionsFollowEveryDictionaryWrite) {
  add({.id = 1, .headword = "kitten", .rank = 5});
  auto suggestions = [this](std::string_view q) {
    auto p = search("eng", q);
    EXPECT_TRUE(p) << p.error().chain();
    return p ? p->suggestions : std::vector<std::string>{};
  };
  // This first search makes the suggestions for the present state, so the later expectations fail
  // if anything stale is reused.
  EXPECT_THAT(suggestions("kittem"), ElementsAre("kitten"));
  add({.id = 2, .headword = "kitter", .rank = 1});
  // Both words are one letter from the query, so rank decides: "kitter" has 1 and "kitten" 5.
  EXPECT_THAT(suggestions("kittem"), ElementsAre("kitter", "kitten"));
  {
    // A connection opened outside the pool, so the pooled one has to notice a commit it did not
    // make. The block closes it before the next search.
    sqlite::Connection other = testing::open_with_dict(dir);
    testing::exec(other,
                  "INSERT INTO dict.entries (id, uuid, lang, headword, updated_at, frequency_rank) "
                  "VALUES (3, '" +
                      fixture::test_uuid(3) + "', 'eng', 'kitted', 0, 2)");
    // Changes a rank without changing the set of words. The order must follow: "kitted" 2,
    // "kitten" 5, "kitter" 9.
    testing::exec(other, "UPDATE dict.entries SET frequency_rank = 9 WHERE id = 2");
  }
  EXPECT_THAT(suggestions("kittem"), ElementsAre("kitted", "kitten", "kitter"));
  {
    auto c = pool->get();
    ASSERT_TRUE(c);
    testing::exec(**c, "DELETE FROM dict.entries WHERE id = 3");
  }
  EXPECT_THAT(suggestions("kittem"), ElementsAre("kitten", "kitter"));
}

// The pairs are a zero page, a zero page size, a page size of 2147483647, and a page and size
// whose product, 10 billion, does not fit in 32 bits. The first pair names its type so that the
// bare braces after it can be converted to it.
TEST_F(Lookup, OutOfRangePagingIsRefusedBeforeAnyQuery) {
  for (auto [page, per_page] :
       {std::pair<std::uint32_t, std::uint32_t>{0, 20}, {1, 0}, {1, 2147483647u}, {100000, 100000}}) {
    auto p = search_and_track(*pool, "eng", "cat", page, per_page, hooks);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().kind(), base::ErrorKind::InvalidArgument);
  }
  // The refusal comes back before the tracking hook is called, so a bad request leaves no usage
  // event.
  EXPECT_THAT(tracked, IsEmpty());
}

// An entry that cannot be read is left out of its page with a warning, and the page
// shows the rest; the next page is still offered after a full window of rows.
TEST_F(Lookup, UnreadableEntriesAreLeftOutOfTheirPage) {
  add({.id = 1, .headword = "dog", .rank = 1});
  add({.id = 2, .headword = "dogma", .rank = 2});
  add({.id = 3, .headword = "dogged", .rank = 3});
  // Compressed in the normal way, so decompression succeeds and the fault lies in the text: the
  // byte 0xff never occurs in UTF-8.
  auto not_utf8 = compress_entry_json("{\"id\":\"" + test_uuid(2) + "\",\"headword\":\"\xff\"}");
  ASSERT_TRUE(not_utf8);
  const struct {
    const char* name;
    std::string sql;
    std::vector<sqlite::Value> values;
    // Counts the events of one search. A missing blob or an unreadable row gives 0, since no blob
    // was decoded; a blob that was read but not understood gives 1.
    size_t decode_failures;  // "dict.decode_fail" recorded
  } cases[] = {
      {.name = "no blob", .sql = "DELETE FROM entry_blobs WHERE entry_id = 2", .values = {}, .decode_failures = 0},
      {.name = "a blob that is not zstd",
       .sql = "UPDATE entry_blobs SET blob = x'00112233' WHERE entry_id = 2",
       .values = {},
       .decode_failures = 1},
      {.name = "a record that is not UTF-8",
       .sql = "UPDATE entry_blobs SET blob = ? WHERE entry_id = 2",
       .values = {sqlite::Blob{*not_utf8}},
       .decode_failures = 1},
      {.name = "a row that is not UTF-8",
       .sql = "UPDATE entries SET uuid = CAST(x'ff' AS TEXT) WHERE id = 2",
       .values = {},
       .decode_failures = 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spooled.clear();
    {
      auto conn = pool->get();
      ASSERT_TRUE(conn);
      auto broken = (**conn).execute(c.sql, c.values);
      ASSERT_TRUE(broken) << broken.error().chain();
    }
    {
      testing::LogCapture log;
      // The middle one of three matches is broken, so the page must close the gap and keep the
      // order of the other two.
      auto p = search("eng", "dog");
      ASSERT_TRUE(p) << p.error().chain();
      EXPECT_THAT(headwords(*p), ElementsAre("dog", "dogged"));
      size_t warnings = 0;
      // The warning must name entry 2 and appear once for this one search. The reason after the
      // colon differs between the cases and is not compared.
      for (const auto& line : log.lines()) {
        warnings += line.level == base::log::Level::Warn &&
                    line.message.starts_with("a search page skipped dictionary entry 2 that cannot be read: ");
      }
      EXPECT_EQ(warnings, 1u);
      // The window of two rows covers "dog" and the broken "dogma". One view is left, but page 2
      // is still offered because "dogged" lies behind the window; judging by the number of views
      // would end the paging here.
      auto first = search("eng", "dog", 1, 2);
      ASSERT_TRUE(first) << first.error().chain();
      EXPECT_THAT(headwords(*first), ElementsAre("dog"));
      EXPECT_EQ(first->next_page, 2u);
    }
    // Two searches ran in this round and each met the broken entry, hence the factor of two.
    EXPECT_EQ(spooled.size(), 2 * c.decode_failures);
    {
      auto conn = pool->get();
      ASSERT_TRUE(conn);
      // Entry 2 is removed and written anew, so each case starts from a whole entry and damages it
      // in one way.
      fixture::exec(**conn, "DELETE FROM entries WHERE id = 2");
    }
    add({.id = 2, .headword = "dogma", .rank = 2});
  }
}

TEST_F(Lookup, BlobsOfMoreEntriesThanTheVariableLimitComeInRowOrder) {
  constexpr int kEntries = 33'000;  // SQLite binds at most 32766 values per statement
  auto c = pool->get();
  ASSERT_TRUE(c);
  // The recursive query yields the numbers 1 to 33000 and inserts one row for each in a single
  // statement.
  fixture::exec(**c, fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                                 "INSERT INTO dict.entries (id, uuid, lang, headword, updated_at) "
                                 "SELECT i, 'u' || i, 'eng', 'w', 0 FROM n",
                                 kEntries));
  // Each blob is the decimal text of its own entry id, so a blob delivered at the wrong place is
  // recognisable by its content.
  fixture::exec(**c, "INSERT INTO dict.entry_blobs (entry_id, blob) SELECT id, CAST(id AS BLOB) FROM dict.entries");
  std::vector<db::EntryRow> rows;
  // The rows are asked for from the highest id down, the reverse of the table's order, so blobs
  // returned simply in id order would fail.
  for (int id = kEntries; id >= 1; --id) rows.push_back({.id = id, .uuid = "u" + std::to_string(id)});
  auto blobs = fetch_entry_blobs(**c, rows);
  ASSERT_TRUE(blobs) << blobs.error().chain();
  ASSERT_EQ(blobs->size(), rows.size());
  // Samples both ends and two neighbours inside: positions 0, 9999, 10000 and 32999 must hold the
  // blobs "33000", "23001", "23000" and "1".
  for (std::size_t i : {std::size_t{0}, std::size_t{9'999}, std::size_t{10'000}, rows.size() - 1}) {
    EXPECT_EQ(std::string(blobs->at(i).begin(), blobs->at(i).end()), std::to_string(rows[i].id)) << i;
  }
  // Entry 1 is the last row asked for. Its missing blob must fail the whole call, and the error
  // names the entry by UUID, not by id.
  fixture::exec(**c, "DELETE FROM dict.entry_blobs WHERE entry_id = 1");
  auto missing = fetch_entry_blobs(**c, rows);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing blob for entry u1");
}

// The callback in the test below takes a connection while the reader still holds its own, so a
// pool of one would not do.
class LookupTwoConnections : public Lookup {
  size_t pool_size() const override { return 2; }
};

TEST_F(LookupTwoConnections, FeedWriteBetweenSearchAndBlobLoadDoesNotBreakThePage) {
  add({.id = 1, .headword = "bird", .rank = 1});
  add({.id = 2, .headword = "birdsong", .rank = 2});
  auto reader = pool->get();
  ASSERT_TRUE(reader);
  auto paging = search_paging(1, 20);
  ASSERT_TRUE(paging);
  bool replaced = false;
  // The callback runs after the rows are found and before their blobs are loaded, the one point
  // where a foreign commit could leave a row without its blob.
  auto snap = detail::read_search_snapshot(**reader, "eng", SearchQuery::of("bird"), *paging, [&] {
    // Another connection (the feed writer) replaces entry 2 and commits meanwhile.
    auto writer = pool->get();
    ASSERT_TRUE(writer);
    auto r = (*writer)->execute("DELETE FROM entries WHERE id = 2");
    ASSERT_TRUE(r) << r.error().chain();
    replaced = true;
  });
  // An ASSERT inside the callback leaves just the callback, so this flag proves that the delete
  // really went through before the snapshot is judged.
  ASSERT_TRUE(replaced);
  ASSERT_TRUE(snap) << snap.error().chain();
  ASSERT_EQ(snap->blobs.size(), 2u);
  // Entry 2 is gone for others, yet the reader still gets its blob: rows and blobs come from the
  // same database state.
  EXPECT_FALSE(snap->blobs[1].empty());
  // The next search sees the write.
  auto after = search("eng", "bird");
  ASSERT_TRUE(after) << after.error().chain();
  EXPECT_THAT(headwords(*after), ElementsAre("bird"));
}

TEST_F(Lookup, UndecodableBlobRecordsTheShortenedError) {
  add({.id = 1, .headword = "fish", .rank = 1});
  {
    auto c = pool->get();
    ASSERT_TRUE(c);
    // A stored entry whose frequency_rank is a text.
    const std::string json = R"({"id":")" + test_uuid(1) +
                             R"(","lang":"eng","headword":"fish","frequency_rank":"x",)"
                             R"("inflections":[],"senses":[],"pronunciations":[],)"
                             R"("relations":[],"spellings":[]})";
    auto blob = compress_entry_json(json);
    ASSERT_TRUE(blob);
    fixture::exec(**c, "UPDATE entry_blobs SET blob = ? WHERE entry_id = 1", {sqlite::Blob{*blob}});
  }
  auto p = search("eng", "fish");
  // The one match cannot be decoded, but the search itself succeeds with an empty page and reports
  // the failure through the spool hook.
  ASSERT_TRUE(p) << p.error().chain();
  EXPECT_THAT(p->entries, IsEmpty());
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(spooled[0].name, "dict.decode_fail");
  ASSERT_EQ(spooled[0].props.size(), 2u);
  // The number must be unsigned to compare equal, and it is the version that set_installed wrote.
  EXPECT_EQ(spooled[0].props[0], (std::pair<std::string, UsageValue>{"schema_version", 6u}));
  EXPECT_EQ(spooled[0].props[1].first, "error");
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  const Blob stored = db::fetch_one(**conn, db::statements::entry_blob_by_id(1), db::decode_blob_column).value();
  // The same stored blob is decoded directly to get the full message, this time with empty hooks
  // so that no second event is spooled.
  auto refused = decode_device_entry(**conn, stored, {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr(" at line "));
  EXPECT_EQ(spooled[0].props[1].second, UsageValue(short_decode_error(refused.error().message())));
  // The full message can quote a value from the entry; the recorded one ends before any double
  // quote.
  EXPECT_EQ(std::get<std::string>(spooled[0].props[1].second).find('"'), std::string::npos);
  // A match that gives no readable entry does not count as a first lookup.
  EXPECT_EQ(latches, 0);
}

// Entries read by UUID: a missing blob fails the read whatever undecodable blob comes
// before or after it, and then no decode failure is recorded.
TEST_F(Lookup, EntriesByUuidsMissingBlobOutranksAnUndecodableOne) {
  for (int id = 1; id <= 3; ++id) add({.id = id, .headword = "fish" + std::to_string(id), .rank = id});
  auto c = pool->get();
  ASSERT_TRUE(c);
  const std::vector<std::string> uuids{test_uuid(1), test_uuid(2), test_uuid(3)};
  auto all = load_entries_by_uuids(**c, uuids, hooks);
  ASSERT_TRUE(all) << all.error().chain();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[1].headword, "fish2");

  // A single zero byte is present but not decodable, so this read fails on decoding and leaves the
  // one event that the later counts start from.
  fixture::exec(**c, "UPDATE entry_blobs SET blob = x'00' WHERE entry_id = 2");
  auto undecodable = load_entries_by_uuids(**c, uuids, hooks);
  ASSERT_FALSE(undecodable);
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(spooled[0].name, "dict.decode_fail");
  // Entry 1 lies before the undecodable entry 2 in UUID order and entry 3 after it, so an error
  // that depended on position would show in one of the two rounds.
  for (int missing : {1, 3}) {
    SCOPED_TRACE(missing);
    // The savepoint takes the blob away for one read.
    ASSERT_TRUE(
        (**c).execute_batch("SAVEPOINT m; DELETE FROM entry_blobs WHERE entry_id = " + std::to_string(missing)));
    auto failed = load_entries_by_uuids(**c, uuids, hooks);
    // ROLLBACK TO restores the blob but keeps the savepoint open, so RELEASE is needed to end it.
    // Both run before the result is checked, so a failed check leaves no open savepoint.
    ASSERT_TRUE((**c).execute_batch("ROLLBACK TO m; RELEASE m"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "missing blob for entry " + test_uuid(missing));
    EXPECT_EQ(spooled.size(), 1u);
  }
  // An entry row that does not decode outranks both, with the row decoder's own error.
  fixture::exec(**c, "DELETE FROM entry_blobs WHERE entry_id = 1");
  fixture::exec(**c, "UPDATE entries SET headword = CAST(x'ff' AS TEXT) WHERE id = 3");
  // Decoding row 3 directly gives the error to expect. At this point entry 1 has no blob, entry 2
  // an undecodable one and entry 3 an unreadable headword, and the row error must win.
  auto row = db::fetch_all(**c, db::statements::entries_by_ids({3}), db::EntryRow::decode);
  ASSERT_FALSE(row);
  auto refused = load_entries_by_uuids(**c, uuids, hooks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), row.error().message());
  EXPECT_EQ(spooled.size(), 1u);
}

// Entries read by UUID come in the byte order of their UUIDs, each once, whatever the
// order and repeats of the list, and for UUID texts that need quoting in JSON too.
TEST_F(Lookup, EntriesByUuidsComeInUuidOrderEachOnce) {
  for (int id = 1; id <= 4; ++id) add({.id = id, .headword = "w" + std::to_string(id), .rank = id});
  struct Case {
    std::vector<std::string> uuids;  // stored for entries 1..4
    std::vector<int> asked;          // entries, in the order of the list
    std::vector<std::string> want;   // headwords
  };
  const std::vector<std::string> plain{test_uuid(1), test_uuid(2), test_uuid(3), test_uuid(4)};
  // Bytes decide, not alphabetical order: "é" and "ë" start with 0xC3 in UTF-8 and sort after "z"
  // (0x7A), with "é" (C3 A9) before "ë" (C3 AB). In the third case the backslash, quote and tab
  // must survive while the first letters give the order 2, 1, 3, 4.
  const Case cases[] = {
      {.uuids = plain, .asked = {4, 2, 4, 1}, .want = {"w1", "w2", "w4"}},
      {.uuids = plain, .asked = {3}, .want = {"w3"}},
      {.uuids = {"b\"x", "a\\y", "c\tz", "d"}, .asked = {4, 1, 2, 3, 1}, .want = {"w2", "w1", "w3", "w4"}},
      {.uuids = {"é", "e", "z", "ë"}, .asked = {1, 2, 3, 4}, .want = {"w2", "w3", "w1", "w4"}},
  };
  auto c = pool->get();
  ASSERT_TRUE(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.uuids[0]);
    for (int id = 1; id <= 4; ++id) {
      // Changes the UUID in the row alone; the blob keeps the old id, so the results are
      // recognised by headword.
      fixture::exec(**c, "UPDATE entries SET uuid = ? WHERE id = ?", {k.uuids[id - 1], id});
    }
    std::vector<std::string> asked;
    for (int id : k.asked) asked.push_back(k.uuids[id - 1]);
    // A UUID without an entry is left out of the result and is no error.
    asked.push_back("not stored");
    auto got = load_entries_by_uuids(**c, asked, hooks);
    ASSERT_TRUE(got) << got.error().chain();
    std::vector<std::string> heads;
    for (const auto& v : *got) heads.push_back(v.headword);
    EXPECT_EQ(heads, k.want);
  }
}

// Blobs decoded on several threads give each view at its place in the order of the
// rows, and the same error as one thread: of several blobs that do not decode (or are
// missing), the first in UUID order decides.
TEST_F(Lookup, EntriesByUuidsDecodedInParallelAsInOrder) {
  constexpr int kEntries = 600;
  auto c = pool->get();
  ASSERT_TRUE(c);
  // One transaction around the 600 entries spares a commit for each insert.
  ASSERT_TRUE((**c).execute_batch("BEGIN"));
  for (int id = 1; id <= kEntries; ++id) {
    fixture::add_entry(**c, {.id = id, .headword = "w" + std::to_string(id)});
    auto blob = encode_entry_blob({.id = test_uuid(id), .lang = "eng", .headword = "w" + std::to_string(id)});
    ASSERT_TRUE(blob);
    fixture::exec(**c, "INSERT INTO entry_blobs (entry_id, blob) VALUES (?, ?)", {id, sqlite::Blob{*blob}});
  }
  ASSERT_TRUE((**c).execute_batch("COMMIT"));
  std::vector<std::string> uuids;
  // Asked for in descending order, so a result that kept the order of the list would be wrong at
  // once.
  for (int id = kEntries; id >= 1; --id) uuids.push_back(test_uuid(id));

  auto in_parallel = [&]() -> base::Result<std::vector<std::string>> {
    std::vector<std::string> heads(uuids.size());
    // Both vectors have their full size before the read, so callbacks on different threads write
    // to separate elements and nothing is reallocated. The counters are atomic in case two threads
    // are given the same place.
    std::vector<std::atomic<int>> calls(uuids.size());
    TRY(each_entry_by_uuids(**c, uuids, hooks, 4, [&](std::size_t k, EntryView&& v) {
      heads.at(k) = v.headword;
      calls.at(k).fetch_add(1);
    }));
    // Reached only on success, because TRY returns the error first. It catches a view delivered
    // twice; one never delivered leaves an empty headword, which the comparison with the
    // single-threaded result finds.
    for (const auto& n : calls) EXPECT_LE(n.load(), 1);
    return heads;
  };
  auto one_thread = load_entries_by_uuids(**c, uuids, hooks);
  ASSERT_TRUE(one_thread) << one_thread.error().chain();
  ASSERT_EQ(one_thread->size(), static_cast<std::size_t>(kEntries));
  auto heads = in_parallel();
  ASSERT_TRUE(heads) << heads.error().chain();
  for (int k = 0; k < kEntries; ++k) {
    ASSERT_EQ((*one_thread)[k].id, test_uuid(k + 1));
    ASSERT_EQ((*heads)[k], (*one_thread)[k].headword) << k;
  }

  // Three blobs that fail with three different errors; entry 100's comes first.
  const std::pair<int, std::string> bad[] = {{450, "{}"}, {100, "[1]"}, {300, "{\"id\":1}"}};
  std::string first_error;
  for (const auto& [id, json] : bad) {
    auto blob = compress_entry_json(json);
    ASSERT_TRUE(blob);
    // The expected error is that of entry 100, first in UUID order though second in the list, so
    // neither the order of writing nor the thread that finishes first may decide.
    if (id == 100) first_error = decode_entry_blob(*blob).error().message();
    fixture::exec(**c, "UPDATE entry_blobs SET blob = ? WHERE entry_id = ?", {sqlite::Blob{*blob}, id});
  }
  // Makes sure the other two errors read differently; otherwise a match with first_error would not
  // tell which blob decided.
  for (const auto& [id, json] : bad) {
    if (id == 100) continue;
    auto blob = compress_entry_json(json);
    ASSERT_NE(decode_entry_blob(*blob).error().message(), first_error);
  }
  auto failed = in_parallel();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), first_error);
  // Three blobs are undecodable, but the failed read records one event.
  EXPECT_EQ(spooled.size(), 1u);
  auto failed_in_order = load_entries_by_uuids(**c, uuids, hooks);
  ASSERT_FALSE(failed_in_order);
  EXPECT_EQ(failed_in_order.error().message(), first_error);

  // Entry 100 is still undecodable and comes before both, yet the missing blob is reported, and of
  // 200 and 500 the first in UUID order.
  fixture::exec(**c, "DELETE FROM entry_blobs WHERE entry_id IN (500, 200)");
  auto missing = in_parallel();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing blob for entry " + test_uuid(200));
}

// The message is cut at the first double quote or " at line ", whichever comes first, and the
// space before a quote goes too. Backquotes do not cut, so a field name stays, and a message with
// neither is kept whole.
TEST(ShortDecodeError, CutsBeforeQuoteOrPosition) {
  EXPECT_EQ(short_decode_error("invalid type: string \"x\", expected i32 at line 1 column 80"), "invalid type: string");
  EXPECT_EQ(short_decode_error("missing field `senses` at line 1 column 40"), "missing field `senses`");
  EXPECT_EQ(short_decode_error("Dictionary mismatch"), "Dictionary mismatch");
  EXPECT_EQ(short_decode_error("x at line 3 \"y\""), "x");
}

TEST_F(Lookup, UsageEventForFirstPagesOnly) {
  add({.id = 1, .headword = "tree", .rank = 1});
  add({.id = 2, .headword = "treetop", .rank = 2});
  using Props = std::vector<std::pair<std::string, UsageValue>>;
  // An event of nullopt means that none may be recorded.
  struct Case {
    std::optional<std::uint32_t> page;
    const char* lang;
    const char* q;
    bool installed;
    std::optional<Props> event;
  };
  // Two rules show here. A later page records nothing, and an empty result is recorded only when
  // the dictionary is installed. The first case finds the same two entries through a language
  // pair, and its event keeps the pair as it was asked.
  const Case cases[] = {
      {.page = std::nullopt,
       .lang = "eng-jpn",
       .q = "tree",
       .installed = true,
       .event = Props{{"lang", std::string("eng-jpn")}, {"found", true}, {"result_count", 2u}}},
      {.page = 1,
       .lang = "eng",
       .q = "tree",
       .installed = true,
       .event = Props{{"lang", std::string("eng")}, {"found", true}, {"result_count", 2u}}},
      {.page = 2, .lang = "eng", .q = "tree", .installed = true, .event = std::nullopt},
      {.page = 1,
       .lang = "eng",
       .q = "zzzz",
       .installed = true,
       .event = Props{{"lang", std::string("eng")}, {"found", false}, {"result_count", 0u}}},
      {.page = 1, .lang = "eng", .q = "zzzz", .installed = false, .event = std::nullopt},  // not installed: no event
      {.page = std::nullopt,
       .lang = "eng",
       .q = "tree",
       .installed = false,  // found: recorded whatever the version
       .event = Props{{"lang", std::string("eng")}, {"found", true}, {"result_count", 2u}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.page) + " " + c.q);
    set_installed(c.installed);
    tracked.clear();
    auto p = search_and_track(*pool, c.lang, c.q, c.page, 10, hooks);
    ASSERT_TRUE(p) << p.error().chain();
    if (c.event) {
      ASSERT_EQ(tracked.size(), 1u);
      // The properties are compared as a list of pairs, so their order counts as well as their
      // types.
      EXPECT_EQ(tracked[0], (UsageEvent{"dictionary.search", *c.event}));
    } else {
      EXPECT_THAT(tracked, IsEmpty());
    }
  }
}

TEST_F(Lookup, FirstLookupMilestone) {
  add({.id = 1, .headword = "moon", .rank = 1});
  ASSERT_TRUE(search("eng", "zzzz"));  // empty: no milestone
  // The word exists, but page 2 lies past its only match, so this page is empty as well.
  ASSERT_TRUE(search("eng", "moon", 2));
  EXPECT_EQ(latches, 0);
  ASSERT_TRUE(search("eng", "moon"));
  EXPECT_EQ(latches, 1);
  ASSERT_TRUE(search("eng", "moon", 1));
  EXPECT_EQ(latches, 1);  // already set
  // From here the milestone cannot be read. The search must then fail with that error, although
  // the word is found.
  hooks.first_lookup_set = []() -> base::Result<bool> {
    return base::fail(base::ErrorKind::Database, "database is locked");
  };
  auto failed = search("eng", "moon");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "database is locked");
}

TEST_F(Lookup, GraceDictionaryGivesAnEmptyPage) {
  // No entry is stored and the version is 0; the search must still succeed and not report a
  // missing dictionary.
  set_installed(false);
  auto p = search("eng-jpn", "anything");
  ASSERT_TRUE(p) << p.error().chain();
  EXPECT_THAT(p->entries, IsEmpty());
}

TEST_F(Lookup, LoadEntryByIdAndUuid) {
  add({.id = 7, .lang = "jpn", .headword = "月", .rank = 3});
  {
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto by_id = load_entry_by_id(**c, 7, hooks);
    ASSERT_TRUE(by_id) << by_id.error().chain();
    EXPECT_EQ(by_id->headword, "月");
    auto missing = load_entry_by_id(**c, 8, hooks);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message(), "Record not found");
    // An empty list of entries gives an empty result, not an error.
    auto none = load_entry_blobs(**c, {}, hooks);
    ASSERT_TRUE(none);
    EXPECT_THAT(*none, IsEmpty());
  }
  // Takes the pool itself, so the block above had to give the connection back first.
  auto by_uuid = load_entry_for_card(*pool, test_uuid(7), hooks);
  ASSERT_TRUE(by_uuid) << by_uuid.error().chain();
  EXPECT_EQ(by_uuid->id, test_uuid(7));
  auto unknown = load_entry_for_card(*pool, test_uuid(9), hooks);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Record not found");
}

}  // namespace
}  // namespace pellum::dict

namespace pellum::dict {
namespace {

class AttachCards : public Lookup {
 protected:
  // Stores a card directly through the insert statement. No user means a guest card. The card
  // points to its entry by UUID, so no dictionary entry has to exist.
  void card(const std::string& id, std::optional<std::string> user, std::int64_t entry, bool deleted = false,
            std::optional<std::string> notes = std::nullopt) {
    db::CardRow row;
    row.id = id;
    row.user_id = std::move(user);
    row.entry_id = test_uuid(entry);
    row.target_lang = "eng";
    // Each card gets the same times, so no test here can rely on them to tell two cards apart.
    row.inserted_at = *base::Timestamp::from_unix(1700000000);
    row.updated_at = row.inserted_at;
    if (deleted) row.deleted_at = row.inserted_at;
    row.notes = std::move(notes);
    row.status = db::CardStatus::later;
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto st = db::sql::prepare(**c, db::statements::insert_card(row));
    ASSERT_TRUE(st) << st.error().chain();
    // The insert happens while stepping; the loop goes on until no row is left, so the statement
    // has run to its end.
    while (true) {
      auto r = st->step();
      ASSERT_TRUE(r) << r.error().chain();
      if (!*r) break;
    }
  }

  // Returns one place for each of entries 1 to 3: the id of the attached card or nullopt. The
  // views carry nothing but a UUID, and the cards are written into them in place.
  std::vector<std::optional<std::string>> attached_card_ids() {
    std::vector<EntryView> views;
    for (std::int64_t id : {1, 2, 3}) views.push_back(EntryView{.id = test_uuid(id)});
    auto r = attach_cards_to_entries(*pool, views);
    // ASSERT needs a function that returns void, so this helper can only use EXPECT and goes on
    // after a failure.
    EXPECT_TRUE(r) << r.error().chain();
    std::vector<std::optional<std::string>> out;
    for (const auto& v : views) out.push_back(v.card ? std::optional(v.card->id) : std::nullopt);
    return out;
  }

  static constexpr const char* kUser = "5f1e2d3c-4b5a-4968-8776-655443322110";
  static constexpr const char* kOther = "6a1e2d3c-4b5a-4968-8776-655443322110";
};

TEST_F(AttachCards, GuestAndSignedInCardsNeverMix) {
  card("c-guest-1", std::nullopt, 1, false, "guest note");
  card("c-user-2", kUser, 2);
  card("c-other-3", kOther, 3);
  card("c-guest-deleted-3", std::nullopt, 3, true);
  using Ids = std::vector<std::optional<std::string>>;
  // Without an account only guest cards count. Entry 2 has just a user's card, and entry 3 has
  // another user's card and a deleted guest card, so both stay empty.
  EXPECT_EQ(attached_card_ids(), (Ids{"c-guest-1", std::nullopt, std::nullopt}));

  // Storing the account is enough to switch the view: the next call attaches that user's card to
  // entry 2 and no longer shows the guest card on entry 1.
  ASSERT_TRUE(db::insert_account(*pool, kUser, "a@example.invalid", "a", "token"));
  EXPECT_EQ(attached_card_ids(), (Ids{std::nullopt, "c-user-2", std::nullopt}));
}

// Both cards are live and have equal times, so the times cannot settle the choice; the one
// inserted second is attached.
TEST_F(AttachCards, SummaryOfTheLaterLiveCard) {
  card("c-first", std::nullopt, 1);
  card("c-second", std::nullopt, 1, false, "second");
  std::vector<EntryView> views{EntryView{.id = test_uuid(1)}};
  ASSERT_TRUE(attach_cards_to_entries(*pool, views));
  ASSERT_TRUE(views[0].card);
  EXPECT_EQ(*views[0].card, (CardSummary{.id = "c-second",
                                         .status = db::CardStatus::later,
                                         .inserted_at = *base::Timestamp::from_unix(1700000000),
                                         .notes = "second",
                                         .original_url = std::nullopt,
                                         .original_page_title = std::nullopt,
                                         .original_sentence = std::nullopt}));
  // An empty list of views is accepted and succeeds.
  std::vector<EntryView> none;
  EXPECT_TRUE(attach_cards_to_entries(*pool, none));
}

}  // namespace
}  // namespace pellum::dict
