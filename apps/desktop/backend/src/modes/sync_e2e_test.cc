// The real executable's sync modes against the standalone fake server.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/fake_server.h"
#include "modes/sync.h"
#include "modes/sync_e2e_support.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "sentry_test_support.h"
#include "test_support.h"

namespace kelva_lib::modes::sync {
namespace {

using nlohmann::json;
using namespace testing;  // the seeded fixture and its records

class SyncExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    const json seed{
        {"tokens", {kToken}},
        {"settings",
         {{"settings",
           json::array({json{{"kind", "answer_mode"}, {"updated_at", "2026-01-02T03:04:05Z"}, {"value", "type"}}})}}}};
    auto s = fakes::FakeServerProcess::start(seed.dump());
    ASSERT_TRUE(s) << s.error().chain();
    server_ = std::move(*s);
  }
  std::filesystem::path data() const { return tmp_.path() / "data" / "kelva"; }
  std::map<std::string, std::string> env(std::string log = "info") const {
    return {{"XDG_DATA_HOME", (tmp_.path() / "data").string()},
            {"KELVA_TEST_API_URL", server_->api_url()},
            {"KELVA_LOG", log},
            {"KELVA_TEST_SENTRY_DSN", receiver_.dsn()}};
  }
  // A device signed in as the fake's default user.
  void sign_in() {
    std::filesystem::create_directories(data());
    auto pool = pellum::db::open_user_database(data(), 1, pellum::dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().chain();
    ASSERT_TRUE(pellum::db::insert_account(*pool, kUser, "reader@example.com", "reader", kToken));
  }
  ts::ProcessResult sync_once(const std::string& log = "info") {
    return ts::run_process(KELVA_EXE, {"--sync-once"}, env(log), tmp_.path());
  }
  std::string log_text() const { return ts::read_file(data() / "log" / "kelva.log"); }
  json state() { return json::parse(server_->state().value()); }

  ts::TempDir tmp_;
  ts::Receiver receiver_;
  std::unique_ptr<fakes::FakeServerProcess> server_;
};

TEST_F(SyncExecutable, SyncOnceSyncsAStoredAccountAndStamps) {
  sign_in();
  auto r = sync_once("info,kelva_lib::modes::sync=debug");
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text << log_text();
  const std::string log = log_text();
  EXPECT_NE(log.find("sync progress: CardsStarted"), std::string::npos) << log;
  EXPECT_NE(log.find("sync progress: CardsPulled"), std::string::npos) << log;
  EXPECT_NE(log.find("sync once complete"), std::string::npos) << log;

  auto pool = pellum::db::open_user_database(data(), 1, pellum::dict::attach_dictionary);
  ASSERT_TRUE(pool);
  auto stamp = pellum::db::get_setting(*pool, "agent_synced_at");
  ASSERT_TRUE(stamp && *stamp);
  EXPECT_TRUE((*stamp)->ends_with("+00:00")) << **stamp;

  // Every account request carried the device's token (the dictionary's carry none),
  // and the usage events went up sealed.
  const json st = state();
  bool settings_read = false;
  for (const auto& e : st["journal"]) {
    if (e["path"] == "/settings") settings_read = true;
    if (e["path"] != "/e" && !e["path"].get<std::string>().starts_with("/dictionary/")) {
      EXPECT_EQ(e["headers"].value("Authorization", ""), std::string("Bearer ") + kToken) << e.dump();
    }
  }
  EXPECT_TRUE(settings_read);
  // A second run changes nothing on the server.
  const size_t cards_before = st["cards"].size();
  ASSERT_EQ(sync_once().exit_code, 0);
  EXPECT_EQ(state()["cards"].size(), cards_before);
}

// Exit codes: a failed phase still completes with 0 (below); a data directory that is
// a file, a pool that cannot be opened or a stamp that cannot be written is exit code 1
// with "sync once failed: {}".
TEST_F(SyncExecutable, ExitCodes) {
  std::filesystem::create_directories(tmp_.path() / "data");
  ts::write_file(data(), "not a directory");
  auto r = sync_once();
  EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
  // No log can be written there: the terminal hears why. The data directory is
  // checked before any database in it is opened.
  EXPECT_EQ(r.stderr_text, "sync once failed: Not a directory (os error 20)\n");

  // A database that cannot be opened is named.
  std::filesystem::remove(data());
  std::filesystem::create_directories(data() / "user.db");
  r = sync_once();
  EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
  EXPECT_EQ(r.stderr_text,
            fmt::format("sync once failed: {}: unable to open database file\n", (data() / "user.db").string()));

  std::filesystem::remove_all(data());
  sign_in();
  {
    auto pool = pellum::db::open_user_database(data(), 1, pellum::dict::attach_dictionary);
    ASSERT_TRUE(pool);
    auto c = pool->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE(
        (*c)->execute("CREATE TRIGGER no_stamp BEFORE INSERT ON settings WHEN NEW.key = 'agent_synced_at' "
                      "BEGIN SELECT RAISE(ABORT, 'stamp refused'); END",
                      {}));
  }
  r = sync_once();
  EXPECT_EQ(r.exit_code, 1) << r.stderr_text;
  EXPECT_TRUE(r.stderr_text.starts_with("sync once failed: ")) << r.stderr_text;
  EXPECT_NE(r.stderr_text.find("stamp refused"), std::string::npos) << r.stderr_text;
  EXPECT_NE(log_text().find("sync once failed: "), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("sync once complete"), std::string::npos) << log_text();
}

// A phase that fails with an error that is neither a refusal nor unreachable is sent
// as one crash report tagged with its phase, read back by the Sentry SDK.
TEST_F(SyncExecutable, FailedPhasesAreReportedWithTheirTag) {
  sign_in();
  ASSERT_TRUE(server_->seed(R"({"faults":[{"method":"GET","path":"/settings","status":403,"body":"{}"}]})"));
  auto r = sync_once();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_NE(log_text().find("sync settings error: "), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("sync once phases failed: settings"), std::string::npos) << log_text();
  EXPECT_TRUE(r.stderr_text.starts_with("sync once phases failed: settings")) << r.stderr_text;
  std::vector<std::string> tags;
  for (const auto& req : receiver_.requests()) {
    auto event = ts::parse_with_sentry_sdk(req.body);
    EXPECT_EQ(event["level"], "error");
    tags.push_back(event["tags"].value("sync.subsystem", ""));
  }
  EXPECT_NE(std::find(tags.begin(), tags.end(), "settings"), tags.end());
}

// A token the server refuses signs the device out, and the terminal is told so; the
// pass still completes with exit code 0.
TEST_F(SyncExecutable, ARefusedTokenSaysTheDeviceWasSignedOut) {
  std::filesystem::create_directories(data());
  {
    auto pool = pellum::db::open_user_database(data(), 1, pellum::dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().chain();
    ASSERT_TRUE(pellum::db::insert_account(*pool, kUser, "reader@example.com", "reader", "tok-revoked"));
  }
  auto r = sync_once();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_TRUE(r.stderr_text.starts_with(
      "sync once signed this device out: the server refused its token; sign in again to sync\n"
      "sync once phases failed: cards"))
      << r.stderr_text;
  auto pool = pellum::db::open_user_database(data(), 1, pellum::dict::attach_dictionary);
  ASSERT_TRUE(pool);
  EXPECT_FALSE(*pellum::db::load_account(*pool));
}

// The agent on a clock 3600 times faster (an hour is a second): it ticks at once, then
// hourly, stamping agent_synced_at after every pass; it writes no progress line
// whatever the filter. With the GUI last launched 14 days and a second ago it skips.
TEST_F(SyncExecutable, TheAgentTicksAtOnceThenHourly) {
  sign_in();
  auto agent_env = env("debug");
  agent_env["KELVA_TEST_TIME_SCALE"] = "3600";
  auto run_agent_until = [&](const std::string& line, size_t times) {
    const pid_t pid = ts::spawn_process(KELVA_EXE, {"--sync-agent"}, agent_env, tmp_.path());
    EXPECT_GT(pid, 0);
    bool seen = false;
    for (int i = 0; i < 3000 && !seen; ++i) {
      const std::string log = log_text();
      size_t n = 0;
      for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at) ++n;
      seen = n >= times;
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    (void)ts::wait_process(pid);
    return seen;
  };
  ASSERT_TRUE(run_agent_until("sync agent tick complete", 2)) << log_text();
  EXPECT_EQ(log_text().find("sync progress"), std::string::npos);
  {
    auto pool = pellum::db::open_user_database(data(), 1, pellum::dict::attach_dictionary);
    ASSERT_TRUE(pool);
    auto stamp = pellum::db::get_setting(*pool, "agent_synced_at");
    ASSERT_TRUE(stamp && *stamp);
    const auto stale = *base::Timestamp::now_system().plus_seconds(-(kStaleAfterSeconds + 1));
    ASSERT_TRUE(pellum::db::put_setting(*pool, "gui_launched_at", base::format_rfc3339(stale)));
  }
  EXPECT_TRUE(run_agent_until("sync agent tick skipped: no GUI launch in 14 days", 2)) << log_text();
}

bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

// The requests that change something on the server (everything but GET), without the
// usage-event uploads.
std::vector<std::string> writes(const std::vector<std::string>& journal) {
  std::vector<std::string> out;
  for (const auto& r : journal) {
    if (!r.starts_with("GET ") && r != "POST /e") out.push_back(r);
  }
  return out;
}

// A fresh data directory with a signed-in account: the first run brings the cards,
// reviews, review session, settings and the dictionary (artifact, then feed) down; the
// second sends exactly the local changes made since and downloads no artifact again; a
// third with nothing changed sends nothing.
TEST_F(SeededSyncOnce, AFreshDeviceGetsEverythingAndLaterRunsSendOnlyWhatChanged) {
  auto first = sync_once("info,kelva_lib::modes::sync=debug");
  ASSERT_EQ(first.exit_code, 0) << first.stderr_text << log_text();
  EXPECT_NE(log_text().find("sync once complete"), std::string::npos);
  EXPECT_EQ(first.stderr_text, "sync once complete\n");
  EXPECT_EQ(log_text().find("sync once phases failed"), std::string::npos) << log_text();
  EXPECT_NE(log_text().find("sync progress: DictCompleted { lang: \"all\", sync_type: Snapshot }"), std::string::npos);
  EXPECT_NE(log_text().find("sync progress: DictCompleted { lang: \"eng\", sync_type: Checkpoint }"),
            std::string::npos);
  std::vector<std::string> journal = take_journal();
  EXPECT_TRUE(has(journal, "GET /dictionary/artifact")) << json(journal).dump();
  EXPECT_TRUE(has(journal, "GET /dictionary/eng/modifications")) << json(journal).dump();
  {
    auto pool = open_pool();
    EXPECT_EQ(scalar(pool, "SELECT group_concat(id) FROM (SELECT id FROM cards ORDER BY id)"),
              card_uuid(1) + "," + card_uuid(2));
    EXPECT_EQ(scalar(pool, "SELECT id FROM reviews"), review_uuid(1));
    EXPECT_EQ(scalar(pool, "SELECT id FROM review_sessions"), session_uuid(1));
    EXPECT_EQ(scalar(pool, "SELECT value FROM user_settings WHERE kind = 'answer_mode'"), "\"type\"");
    EXPECT_EQ(pellum::dict::dictionary_schema_version(pool).value(), 6);
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM dict.entries"), std::to_string(kArtifactEntries + 1));
    EXPECT_EQ(scalar(pool, "SELECT synced_id FROM dict.languages WHERE name = 'eng'"),
              dt::entry_uuid(kFeedEntry).to_string());
    EXPECT_NE(scalar(pool, "SELECT value FROM settings WHERE key = 'agent_synced_at'"), "");

    add_local_card(pool, 3, 3);
    add_local_review(pool, 2, 3);
    add_local_session(pool, 2);
    set_local_setting(pool, "session_budget", "15", 1790400000);
  }

  auto second = sync_once();
  ASSERT_EQ(second.exit_code, 0) << second.stderr_text << log_text();
  journal = take_journal();
  EXPECT_FALSE(has(journal, "GET /dictionary/artifact")) << json(journal).dump();
  EXPECT_TRUE(has(journal, "GET /dictionary/eng/modifications"));
  EXPECT_EQ(writes(journal), (std::vector<std::string>{"PUT /cards/" + card_uuid(3), "POST /reviews",
                                                       "PUT /reviews/sessions/" + session_uuid(2), "PUT /settings"}))
      << json(journal).dump();
  const json st = state();
  EXPECT_EQ(count_where(st["cards"], "id", card_uuid(3)), 1u);
  EXPECT_EQ(count_where(st["reviews"], "id", review_uuid(2)), 1u);
  EXPECT_EQ(count_where(st["review_sessions"], "id", session_uuid(2)), 1u);
  EXPECT_EQ(count_where(st["settings"]["settings"], "kind", "session_budget"), 1u) << st["settings"].dump();

  auto third = sync_once();
  ASSERT_EQ(third.exit_code, 0) << third.stderr_text;
  EXPECT_EQ(writes(take_journal()), std::vector<std::string>{});
}

// A server whose card feed answers every page with the same `after`: the pass ends,
// the card phase fails, the later phases still run, and the card cursor stays unset.
TEST_F(SeededSyncOnce, ACardFeedThatRepeatsItsPageCursorFailsThePhaseAndThePassEnds) {
  const json page = {{"entries", {server_card(1, 1)}},
                     {"metadata", {{"after", "2026 again"}, {"before", nullptr}, {"limit", 1}}}};
  // Bounded, so that a pass without the guard ends too.
  ASSERT_TRUE(server_->seed(json{
      {"faults",
       {{{"method", "GET"}, {"path", "/cards/modifications"}, {"times", 50}, {"status", 200}, {"body", page.dump()}}}}}
                                .dump()));
  auto r = sync_once();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text << log_text();
  EXPECT_NE(log_text().find("the card feed sent back the page cursor 2026 again a second time"), std::string::npos)
      << log_text();
  EXPECT_NE(log_text().find("sync once phases failed: cards"), std::string::npos) << log_text();
  size_t card_pages = 0;
  for (const auto& request : take_journal()) card_pages += request == "GET /cards/modifications";
  EXPECT_EQ(card_pages, 2u);
  auto pool = open_pool();
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM cards"), "1");
  EXPECT_EQ(scalar(pool, "SELECT coalesce(synced_at, 'unset') FROM accounts"), "unset");
  EXPECT_EQ(scalar(pool, "SELECT value FROM user_settings WHERE kind = 'answer_mode'"), "\"type\"");
}

size_t count_of(const std::vector<std::string>& v, const std::string& x) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), x));
}

// The dictionary feed answering every page with the page cursor "page-0": the language's
// run fails after its second request with an error naming its feed, the next language
// still runs, and the pass ends.
TEST_F(SeededSyncOnce, ADictionaryFeedThatRepeatsItsPageCursorFailsItsLanguageAndTheNextStillRuns) {
  ASSERT_EQ(sync_once().exit_code, 0) << log_text();
  {
    auto pool = open_pool();
    auto c = pool.get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch("INSERT INTO dict.languages (name) VALUES ('jpn')"));
  }
  const std::string looping = dt::feed_page({dt::word_entry(kFeedEntry + 1, "loopword", 1790006000)}, "page-0", 0);
  const std::string path = "/dictionary/eng/modifications";
  ASSERT_TRUE(server_->seed(
      json{{"dictionary_feeds", {{"eng", {json::parse(looping)}}, {"jpn", {json::parse(dt::feed_page({}, {}, 0))}}}},
           // Bounded, so that a pass without the guard ends too.
           {"faults", {{{"method", "GET"}, {"path", path}, {"skip", 50}, {"status", 500}}}}}
          .dump()));
  take_journal();
  auto r = sync_once("info,kelva_lib::modes::sync=debug");
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text << log_text();
  EXPECT_EQ(r.stderr_text,
            "sync once phases failed: dictionaries: the eng dictionary feed sent back the page cursor page-0 a second "
            "time\n");
  const std::string log = log_text();
  EXPECT_NE(log.find("sync progress: DictFailed { lang: \"eng\", sync_type: Checkpoint, error: \"the eng dictionary "
                     "feed sent back the page cursor page-0 a second time\" }"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("sync progress: DictCompleted { lang: \"jpn\", sync_type: Checkpoint }"), std::string::npos)
      << log;
  const auto journal = take_journal();
  EXPECT_EQ(count_of(journal, "GET " + path), 2u);
  EXPECT_EQ(count_of(journal, "GET /dictionary/jpn/modifications"), 1u);
  auto pool = open_pool();
  EXPECT_EQ(scalar(pool, "SELECT synced_id FROM dict.languages WHERE name = 'eng'"),
            dt::entry_uuid(kFeedEntry + 1).to_string());
}

// A card feed answering empty pages under a fresh cursor each time: the card phase
// fails after 20 of them with a verdict naming the feed instead of asking 10,000 pages
// and reporting success; the cursor of the page with records before them is kept, and
// the later phases run.
TEST_F(SeededSyncOnce, ACardFeedThatNeverEndsFailsThePhaseNamingTheFeedAndKeepsTheCursorItReached) {
  const std::string path = "/cards/modifications";
  // Bounded, so that a pass without the guard ends too.
  ASSERT_TRUE(server_->seed(
      json{{"page_size", 1},
           {"faults", {{{"method", "GET"}, {"path", path}, {"skip", 1}, {"times", 500}, {"endless_feed", true}}}}}
          .dump()));
  auto r = sync_once();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text << log_text();
  EXPECT_EQ(r.stderr_text, "sync once phases failed: cards: the card feed sent 20 pages in a row without a record\n");
  EXPECT_NE(log_text().find("card pull stopped after 21 pages; the next run goes on from its cursor"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(count_of(take_journal(), "GET " + path), 21u);
  auto pool = open_pool();
  EXPECT_EQ(scalar(pool, "SELECT id FROM cards"), card_uuid(1));
  EXPECT_NE(scalar(pool, "SELECT coalesce(synced_at, 'unset') FROM accounts"), "unset");
  EXPECT_EQ(scalar(pool, "SELECT value FROM user_settings WHERE kind = 'answer_mode'"), "\"type\"");
  EXPECT_EQ(pellum::dict::dictionary_schema_version(pool).value(), 6);
}

// A dictionary page none of whose entries can be read fails the dictionary phase as an
// error (no longer a sound pass): the verdict names the feed, and the "sync.fail" that
// reaches the maker carries the count of entries the run could not read.
TEST_F(SeededSyncOnce, ADictionaryPageOfOnlyUnreadableEntriesFailsThePhaseAndTellsTheMaker) {
  std::vector<std::string> unreadable;
  for (uint32_t n : {kFeedEntry + 1, kFeedEntry + 2}) {
    std::string sealed = dt::sealed_entry(dt::word_entry(n, "sealedword"));
    sealed[40] = sealed[40] == 'A' ? 'B' : 'A';
    unreadable.push_back(sealed);
  }
  ASSERT_TRUE(server_->seed(
      json{{"dictionary_feeds", {{"eng", {json::parse(dt::feed_page_of(unreadable, std::nullopt, 0))}}}}}.dump()));
  auto r = sync_once();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text << log_text();
  const std::string summary =
      "none of the 2 entries of a page of the eng dictionary feed can be read (2 unreadable in this run)";
  EXPECT_EQ(r.stderr_text, "sync once phases failed: dictionaries: " + summary +
                               ": the entry does not open with the payload key: Error\n");
  EXPECT_NE(log_text().find("sync dictionaries error: " + summary), std::string::npos) << log_text();
  bool told = false;
  const json st = state();
  for (const auto& upload : st["events"]) {
    const json inner = json::parse(upload.get<std::string>());
    for (const auto& e : inner["events"]) {
      told |= e["name"] == "sync.fail" && e["props"]["subsystem"] == "dictionaries" &&
              e["props"]["error"].get<std::string>().starts_with(summary);
    }
  }
  EXPECT_TRUE(told) << st["events"].dump();
  auto pool = open_pool();
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM dict.entries"), std::to_string(kArtifactEntries));
}

// The verdict on stderr gives each failed phase its cause in a few words; a device with
// no stored account hears that only the dictionary was synced.
TEST_F(SeededSyncOnce, TheVerdictGivesEachFailedPhaseItsCause) {
  ASSERT_TRUE(server_->seed(
      json{{"faults",
            {{{"method", "GET"}, {"path", "/cards/modifications"}, {"status", 500}, {"times", 1}},
             {{"method", "GET"}, {"path", "/dictionary/eng/modifications"}, {"status", 500}, {"times", 1}}}}}
          .dump()));
  auto r = sync_once();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text << log_text();
  EXPECT_EQ(r.stderr_text,
            "sync once phases failed: cards: the server answered 500; dictionaries: the server "
            "answered 500\n");
  EXPECT_NE(log_text().find("sync once phases failed: cards: the server answered 500; dictionaries: the server "
                            "answered 500"),
            std::string::npos);

  auto away = env();
  away["KELVA_TEST_API_URL"] = fmt::format("http://127.0.0.1:{}", server_->closed_port());
  r = ts::run_process(KELVA_EXE, {"--sync-once"}, away, tmp_.path());
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text,
            "sync once phases failed: cards: cannot reach the server; settings: cannot reach the "
            "server; dictionaries: cannot reach the server\n");

  {
    auto pool = open_pool();
    auto c = pool.get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch("DELETE FROM accounts"));
  }
  r = sync_once();
  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_EQ(r.stderr_text, "not signed in: only the dictionary was synced\n");
}

// What a run killed after its install left beside the dictionary (its artifact, the
// full-text scratch files and a journal) goes at the start of the next pass, which
// does not provision again; a live process's files stay.
TEST_F(SeededSyncOnce, TheNextPassRemovesWhatAKilledRunLeftBesideTheDictionary) {
  ASSERT_EQ(sync_once().exit_code, 0) << log_text();
  (void)take_journal();
  const pid_t ended = ::fork();
  if (ended == 0) std::_Exit(0);
  ASSERT_EQ(ts::wait_process(ended), 0);
  const std::string dead = fmt::format("dictionary.db.artifact.pid:{}.1", ended);
  const std::string live = fmt::format("dictionary.db.artifact.pid:{}.1", ::getpid());
  for (const std::string& name : {dead, dead + "-entries_fts", dead + "-readings_fts-journal", live}) {
    ts::write_file(data() / name, "left");
  }
  ASSERT_EQ(sync_once().exit_code, 0) << log_text();
  EXPECT_EQ(install_leftovers(), std::vector<std::string>{live});
  EXPECT_FALSE(has(take_journal(), "GET /dictionary/artifact"));
}

// A sealed artifact of `entries` whose plain database `change` (SQL) alters first; the
// path of the file the fake serves.
std::string sealed_artifact_file(const std::filesystem::path& dir, const std::string& name,
                                 const std::vector<vantrel::records::ModifiedDictionaryEntry>& entries,
                                 const std::string& change = "") {
  const std::string plain = (dir / (name + ".db")).string();
  dt::write_artifact_database(plain, entries);
  if (!change.empty()) {
    auto c = sqlite::Connection::open(plain);
    EXPECT_TRUE(c && c->execute_batch(change)) << change;
  }
  const std::filesystem::path file = dir / (name + ".bin");
  ts::write_file(file, dt::compress_and_seal(plain, (dir / name).string()));
  return file.string();
}

// An artifact with a language row the passes cannot read is refused and the dictionary
// stays as it was; a dictionary that holds such a row already (from an earlier build)
// still learns of a newer artifact from its readable languages, which replaces it.
TEST_F(SeededSyncOnce, AnUnreadableLanguageRowNeverWedgesTheDictionary) {
  const std::string bad = sealed_artifact_file(tmp_.path(), "bad", dt::word_entries("bad", 1, 5),
                                               "INSERT INTO languages (name) VALUES (CAST(x'ff6e67' AS TEXT))");
  ASSERT_TRUE(server_->seed(json{{"artifact", {{"file", bad}, {"etag", "\"bad\""}, {"storage", true}}}}.dump()));
  auto refused = sync_once();
  ASSERT_EQ(refused.exit_code, 0) << refused.stderr_text << log_text();
  EXPECT_NE(log_text().find("the artifact's languages row 2 cannot be read: its name is not a three-letter "
                            "lower-case code"),
            std::string::npos)
      << log_text();
  EXPECT_NE(log_text().find("sync once phases failed: dictionaries"), std::string::npos) << log_text();
  {
    auto pool = open_pool();
    EXPECT_EQ(pellum::dict::dictionary_schema_version(pool).value(), 0);
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM dict.entries"), "0");
  }

  // The good artifact, then a row no pass can read, as an older build installed it.
  const std::string good = (tmp_.path() / "artifact.bin").string();
  ASSERT_TRUE(server_->seed(json{{"artifact", {{"file", good}, {"etag", "\"a1\""}, {"storage", true}}}}.dump()));
  ASSERT_EQ(sync_once().exit_code, 0);
  {
    auto pool = open_pool();
    ASSERT_EQ(pellum::dict::dictionary_schema_version(pool).value(), 6);
    auto c = pool.get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("INSERT INTO dict.languages (name) VALUES (CAST(x'ff6e67' AS TEXT))", {}));
  }
  // The English feed says it is far behind a newer artifact.
  const std::string newer = sealed_artifact_file(tmp_.path(), "newer", dt::word_entries("newer", 1, 50));
  const std::string artifact_meta =
      fmt::format(R"({{"id":"{}","updated_at":"2030-01-01T00:00:00Z"}})", dt::entry_uuid(9).to_string());
  const json page =
      json::parse(dt::feed_page({dt::word_entry(2000, "late", 1790006000)}, std::nullopt, 50000, artifact_meta));
  ASSERT_TRUE(server_->seed(json{{"artifact", {{"file", newer}, {"etag", "\"a2\""}, {"storage", true}}},
                                 {"dictionary_feeds", {{"eng", json::array({page})}}}}
                                .dump()));
  auto replaced = sync_once();
  ASSERT_EQ(replaced.exit_code, 0) << replaced.stderr_text << log_text();
  EXPECT_NE(log_text().find("skipped dictionary language row 2 that cannot be read"), std::string::npos) << log_text();
  EXPECT_EQ(log_text().find("sync once phases failed", log_text().rfind("sync-once starting")), std::string::npos)
      << log_text();
  auto pool = open_pool();
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM dict.entries WHERE headword LIKE 'newer%'"), "50");
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM dict.entries"), "50");
  EXPECT_EQ(scalar(pool, "SELECT group_concat(name) FROM dict.languages"), "eng");
}

}  // namespace
}  // namespace kelva_lib::modes::sync
