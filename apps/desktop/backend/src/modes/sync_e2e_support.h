// Fixture of the tests that run the real `kelva --sync-once` against the standalone
// fake server: a fresh data directory holding only a signed-in account, and a server
// seeded with that account's cards, reviews, review session and settings, a sealed
// dictionary artifact on its storage host and one page of the English feed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "db/test_support.h"
#include "dict/artifact_test_support.h"
#include "fakes/fake_server.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/db/query.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/dict/schema.h"
#include "pellum/user_settings/user_settings.h"
#include "test_support.h"

namespace kelva_lib::modes::sync::testing {

using nlohmann::json;
namespace ts = test_support;
namespace dt = pellum::dict::testing;

inline constexpr const char kUser[] = "3f0c8a52-6b1e-4c1f-9a55-1d2e3f4a5b6c";  // the fake's default user
// SetUp both seeds this token on the server and stores it with the account. The two must match: a
// token the server refuses signs the device out, as the test with "tok-revoked" shows.
inline constexpr const char kToken[] = "tok-device";

inline std::string api_time(int64_t unix_s) { return base::format_api_timestamp(*base::Timestamp::from_unix(unix_s)); }
// `kind` becomes the first hex digit, so it must be one for the id to be a UUID, and `n` is
// written in hex, zero-padded to 12 digits: uuid_of('c', 101) is
// "c0000000-0000-4000-8000-000000000065". Ids of one kind therefore sort by `n`.
inline std::string uuid_of(char kind, int n) { return fmt::format("{}0000000-0000-4000-8000-{:012x}", kind, n); }
inline std::string card_uuid(int n) { return uuid_of('c', n); }
inline std::string review_uuid(int n) { return uuid_of('a', n); }
inline std::string session_uuid(int n) { return uuid_of('b', n); }
// The artifact holds entries 1..kArtifactEntries; the feed adds kFeedEntry.
inline constexpr uint32_t kArtifactEntries = 40;
// Lies outside 1..kArtifactEntries, so the feed adds a row instead of replacing one: 40 from the
// artifact and 1 from the feed make the 41 the tests count.
inline constexpr uint32_t kFeedEntry = 1000;

// How many objects of `list` have `value` at `key`.
inline size_t count_where(const json& list, const std::string& key, const std::string& value) {
  size_t n = 0;
  // An object without `key` compares as "", and each match adds 1. Duplicates are thus counted,
  // which lets a test demand exactly one copy on the server.
  for (const auto& item : list) n += item.value(key, "") == value;
  return n;
}

inline json server_card(int n, uint32_t entry) {
  // Each kind of seeded record has its own base time, with `n` added in seconds. All of them come
  // before the times of the local edits below, which start at 1790100000.
  const std::string t = api_time(1790000000 + n);
  return {{"accepted_answers", json::array()},
          {"entry_id", dt::entry_uuid(entry).to_string()},
          {"id", card_uuid(n)},
          {"inserted_at", t},
          {"server_updated_at", t},
          {"status", "learning"},
          {"target_lang", "eng"},
          {"updated_at", t}};
}

// `n` numbers the review and `card` the card it belongs to; the two are independent, but `card`
// should be one the server is seeded with.
inline json server_review(int n, int card) {
  const std::string t = api_time(1790001000 + n);
  return {{"card_id", card_uuid(card)}, {"id", review_uuid(n)}, {"inserted_at", t}, {"rating", 3},
          {"reviewed_at", t},           {"updated_at", t}};
}

inline json server_session(int n) {
  // Must agree with the fixed local date and offset below: for n = 1 this is 2026-09-21 14:46:41
  // UTC, which at 60 minutes ahead is 15:46:41 on the same day.
  const std::string t = api_time(1790002000 + n);
  return {{"accuracy", nullptr},
          {"active_ms", 1000},
          {"answered", 0},
          {"best_streak", 0},
          {"correct", 0},
          {"expired", false},
          {"extended_minutes", 0},
          {"graded_card_ids", json::array()},
          {"id", session_uuid(n)},
          {"last_activity_at", t},
          {"planned_cards", 4},
          {"queue_ids", json::array()},
          {"server_updated_at", t},
          {"started_at", t},
          {"started_local_date", "2026-09-21"},
          {"streak", 0},
          {"surface", "www"},
          {"updated_at", t},
          {"utc_offset_minutes", 60}};
}

class SeededSyncOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sealed file has to exist before the server starts, since the seed hands over its path
    // and not its bytes.
    const std::string artifact =
        dt::sealed_artifact(tmp_.path(), "artifact", dt::word_entries("word", 1, kArtifactEntries));
    ts::write_file(tmp_.path() / "artifact.bin", artifact);
    auto feed_entry = dt::word_entry(kFeedEntry, "fedword", 1790005000);
    // In nlohmann's braces a list made up of pairs that start with a string becomes an object and
    // other lists become arrays. json::array spells out the lists of one object, where the braces
    // alone are easy to misread.
    const json seed{
        {"tokens", {kToken}},
        {"cards", {server_card(1, 1), server_card(2, 2)}},
        {"reviews", {server_review(1, 1)}},
        {"review_sessions", {server_session(1)}},
        {"settings",
         {{"settings",
           json::array({json{{"kind", "answer_mode"}, {"updated_at", api_time(1790003000)}, {"value", "type"}}})}}},
        {"artifact", {{"file", (tmp_.path() / "artifact.bin").string()}, {"etag", "\"a1\""}, {"storage", true}}},
        {"dictionary_feeds", {{"eng", json::array({json::parse(dt::feed_page({feed_entry}, std::nullopt, 0))})}}}};
    auto s = fakes::FakeServerProcess::start(seed.dump());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without checking it.
    ASSERT_TRUE(s) << s.error().chain();
    server_ = std::move(*s);
    std::filesystem::create_directories(data());
    auto pool = open_pool();
    // The pool is local to SetUp and closes on return, before a test starts the executable on the
    // same files.
    ASSERT_TRUE(pellum::db::insert_account(pool, kUser, "reader@example.com", "reader", kToken));
  }

  // Must stay the "kelva" directory under the XDG_DATA_HOME that env() sets; otherwise the tests
  // would inspect other files than the executable writes.
  std::filesystem::path data() const { return tmp_.path() / "data" / "kelva"; }
  std::map<std::string, std::string> env(const std::string& log = "info") const {
    return {{"XDG_DATA_HOME", (tmp_.path() / "data").string()},
            {"KELVA_TEST_API_URL", server_->api_url()},
            {"KELVA_LOG", log}};
  }
  ts::ProcessResult sync_once(const std::string& log = "info") {
    return ts::run_process(KELVA_EXE, {"--sync-once"}, env(log), tmp_.path());
  }
  // The log grows across the runs of one test. To judge the last run alone, search from the last
  // "sync-once starting", as the unreadable-language test does.
  std::string log_text() const { return ts::read_file(data() / "log" / "kelva.log"); }
  // The files a dictionary install works with that are still in the data directory:
  // artifacts, their full-text scratch files and any journal of these.
  std::vector<std::string> install_leftovers() const {
    std::vector<std::string> out;
    for (const auto& item : std::filesystem::directory_iterator(data())) {
      const std::string name = item.path().filename().string();
      // The prefix also matches names with a suffix, such as
      // "dictionary.db.artifact.pid:123.1-entries_fts", but not dictionary.db or its own
      // write-ahead log. The order of the result is that of the directory iteration, which is
      // unspecified.
      if (name.starts_with("dictionary.db.artifact")) out.push_back(name);
    }
    return out;
  }
  json state() const { return json::parse(server_->state().value()); }
  // The requests since the last call, as "METHOD path".
  std::vector<std::string> take_journal() {
    std::vector<std::string> out;
    // The journal is read first and cleared afterwards in a separate call, so a request arriving
    // in between would be lost. Call this between runs, not during one.
    const json st = state();
    for (const auto& e : st["journal"])
      out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    EXPECT_TRUE(server_->clear_journal());
    return out;
  }
  // Only while no kelva process runs: the test's own connection to the databases.
  pellum::db::PellumPool open_pool() const {
    // Opening can change the data: a dictionary of an outdated schema version is reset, which the
    // slow test's `uninstall` relies on. Attaching the dictionary is what makes the "dict." names
    // in the tests' SQL resolve.
    auto pool = pellum::db::open_user_database(data(), 1, pellum::dict::attach_dictionary);
    EXPECT_TRUE(pool) << pool.error().chain();
    return std::move(*pool);
  }
  static std::string scalar(const pellum::db::PellumPool& pool, const std::string& sql) {
    auto c = pool.get();
    EXPECT_TRUE(c);
    return pellum::db::testing::scalar(**c, sql);
  }

  // Local edits as the GUI makes them: a new card, a review of it, a new review session.
  static void add_local_card(const pellum::db::PellumPool& pool, int n, uint32_t entry) {
    // synced_at stays unset, which marks the card as not yet uploaded; the slow test checks that a
    // clean pass leaves no such row. Choose an `n` the seed does not use: cards 1 and 2 are taken,
    // as are review 1 and session 1.
    pellum::db::CardRow row;
    row.id = card_uuid(n);
    row.user_id = kUser;
    row.entry_id = dt::entry_uuid(entry).to_string();
    row.target_lang = "eng";
    row.inserted_at = row.updated_at = *base::Timestamp::from_unix(1790100000 + n);
    auto c = pool.get();
    // A failed ASSERT returns from this helper only; the calling test goes on unless it checks for
    // the failure itself.
    ASSERT_TRUE(c);
    auto r = pellum::db::fetch_one(**c, pellum::db::statements::insert_card(row), pellum::db::CardRow::decode);
    ASSERT_TRUE(r) << r.error().chain();
  }
  static void add_local_review(const pellum::db::PellumPool& pool, int n, int card) {
    pellum::db::ReviewRow row;
    row.id = review_uuid(n);
    // `card` may be a seeded card already pulled or one from add_local_card.
    row.card_id = card_uuid(card);
    row.rating = 4;
    row.reviewed_at = *base::Timestamp::from_unix(1790200000 + n);
    row.user_id = kUser;
    auto c = pool.get();
    ASSERT_TRUE(c);
    auto r = pellum::db::sql::execute(**c, pellum::db::statements::insert_review(row, false));
    ASSERT_TRUE(r) << r.error().chain();
  }
  static void add_local_session(const pellum::db::PellumPool& pool, int n) {
    pellum::db::ReviewSessionRow row;
    row.id = session_uuid(n);
    row.user_id = kUser;
    row.started_at = row.updated_at = *base::Timestamp::from_unix(1790300000 + n);
    // The date is fixed while started_at moves with `n`: 1790300000 is 2026-09-25 01:33:20 UTC, so
    // small values of `n` stay on that day.
    row.started_local_date = *base::Date::from_ymd(2026, 9, 25);
    row.planned_cards = 3;
    auto c = pool.get();
    ASSERT_TRUE(c);
    auto r = pellum::db::sql::execute(**c, pellum::db::statements::insert_review_session(row));
    ASSERT_TRUE(r) << r.error().chain();
  }
  static void set_local_setting(const pellum::db::PellumPool& pool, const std::string& kind, const std::string& value,
                                int64_t at) {
    // `value` is JSON text: "15" is the number 15, while a string needs its own quotes, as in
    // "\"type\"". `pending` marks the setting for upload, and the next pass sends it with PUT
    // /settings.
    auto r = pellum::user_settings::store_user_setting(
        pool, {.kind = kind, .value = value, .updated_at = *base::Timestamp::from_unix(at), .pending = true});
    ASSERT_TRUE(r) << r.error().chain();
  }

  // Declared before server_ and so destroyed after it: the directory with the artifact outlives
  // the server that serves it.
  ts::TempDir tmp_;
  std::unique_ptr<fakes::FakeServerProcess> server_;
};

}  // namespace kelva_lib::modes::sync::testing
