// The review commands over a real user database with a dictionary attached, talking to
// the loopback fake of the API: sessions and their background pushes, the four
// heartbeat outcomes, the open session and the sync it starts, and grading against the
// reference FSRS values.
#include "modes/gui/review_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/time_parse_db.h"
#include "fakes/fake_api.h"
#include "modes/gui/commands.h"
#include "modes/gui/dispatch_test_support.h"
#include "pellum/db/operations.h"
#include "pellum/dict/device_entry.h"
#include "pellum/dict/entry_blob.h"
#include "pellum/dict/schema.h"
#include "pellum/flash/replicator.h"
#include "pellum/srs/session_exchange.h"
#include "sqlite/connection.h"
#include "test_support.h"
#include "vantrel/api/test_hooks.h"

namespace kelva_lib::modes::gui::review {
namespace {

namespace th = vantrel::api::test_hooks;
using nlohmann::json;

// The holder that start_input and the heartbeats use. Holders are compared exactly: the same text
// with a capital D counts as another surface.
constexpr const char* kHolder = "desktop:5b0b7f3e-1c1d-4e5f-8a9b-0c1d2e3f4a5b";
// Ties the entry row, its blob and the cards together; the three must carry the same value for a
// card to find its entry.
constexpr const char* kEntryUuid = "00000000-0000-4000-8000-000000000001";

std::string new_id() { return base::Uuid::random_v4().to_string(); }
std::string api_time(base::Timestamp t) { return base::format_api_timestamp(t); }

// Waits up to 30 s for a condition that a detached task makes true.
template <typename F>
bool eventually(F done) {
  // The steady clock keeps the limit at 30 s even if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A last check after the deadline, so a condition that became true during the final sleep still
  // counts.
  return done();
}

// Gives each test its own user database, fake API, two-worker runtime and captured log. The
// services are the real ones except for the GUI sync, which is only counted. Tests start signed
// out; sign_in adds the account that lets the commands talk to the fake API.
class ReviewCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(pellum::db::open_user_database(dir_.path(), 2, pellum::dict::attach_dictionary).value());
    api_ = fakes::FakeApi::start().value();
    // The client's base URL is set through process-wide hooks, so it has to point at the fake
    // before the first request and be reset in TearDown.
    th::Config c;
    c.api_base_url = api_->base_url();
    th::install(c);
    runtime_ = base::Runtime::open({.workers = 2}).value();
    services_.executor = runtime_.get();
    services_.sessions = std::make_shared<pellum::flash::replicator::CardSyncSessions>();
    // Counts the starts instead of syncing, so a test can tell both that a sync was started and
    // that none was.
    services_.start_gui_sync = [this] { ++gui_syncs_; };
    services_.upload_grade = upload_grade_default;
    services_.after_grade = after_grade_default;
    // Debug level is needed because several request and response lines are skipped unless debug
    // lines are logged. The sink can be called from the runtime's workers, hence the lock.
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Debug),
                                   [this](base::log::Level, std::string_view t, std::string_view m) {
                                     std::lock_guard lock(mu_);
                                     lines_.push_back(std::string(t) + " " + std::string(m));
                                   });
    add_entry();
  }
  void TearDown() override {
    // The runtime stops first, since its detached tasks still use the pool, the fake API and the
    // log sink. The sink captures this fixture, so it has to be removed before the fixture is
    // destroyed.
    runtime_->shutdown();
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    th::reset();
  }

  const PellumPool& pool() { return *pool_; }
  // Takes the user and token from the fake, so its requests are accepted. Call it before add_card
  // when the card should belong to the account.
  void sign_in() {
    ASSERT_TRUE(
        pellum::db::insert_account(pool(), api_->default_user().id, "neo@example.invalid", "neo", api_->issue_token()));
  }
  // The first column of the first row as text, with an SQL null given as "NULL". A query that
  // yields no row fails the test.
  std::string sql(const std::string& query) {
    auto conn = pool().get().value();
    auto st = conn->prepare(query).value();
    auto row = st.step();
    EXPECT_TRUE(row && *row) << query;
    return st.column_is_null(0) ? "NULL" : std::string(st.column_text(0));
  }
  void exec(const std::string& query, std::initializer_list<sqlite::Value> values = {}) {
    auto conn = pool().get().value();
    auto r = conn->execute(query, values);
    ASSERT_TRUE(r) << r.error().chain();
  }
  // The blob row refers to the entry by its numeric id 1, while the cards refer to it by UUID, so
  // both keys are fixed here.
  void add_entry() {
    exec("INSERT INTO entries (id, uuid, lang, headword, updated_at) VALUES (1, ?1, 'jpn', '雨', 0)", {kEntryUuid});
    auto blob = pellum::dict::encode_entry_blob({.id = kEntryUuid, .lang = "jpn", .headword = "雨"}).value();
    exec("INSERT INTO entry_blobs (entry_id, blob) VALUES (1, ?1)", {sqlite::Blob{blob}});
  }
  // A due card of the signed-in user (or the guest), with an optional memory state.
  std::string add_card(std::optional<double> stability = {}, std::optional<double> difficulty = {},
                       std::optional<base::Timestamp> last_review = {}) {
    const std::string id = new_id();
    // An hour ago, used for the due time and for the insert and update times, so the card is
    // already due when the test reads or grades it.
    const auto t = base::format_db_timestamp(*base::Timestamp::now_system().plus_seconds(-3600));
    // The owner is whoever is signed in at this moment; a guest's card gets a null user_id.
    auto user = pellum::db::current_user_id(pool()).value();
    exec(
        "INSERT INTO cards (id, user_id, entry_id, target_lang, next_review_at, inserted_at, updated_at, stability, "
        "difficulty, last_reviewed_at) VALUES (?1, ?2, ?3, 'eng', ?4, ?4, ?4, ?5, ?6, ?7)",
        {id, user ? sqlite::Value(*user) : sqlite::Value(nullptr), kEntryUuid, t,
         stability ? sqlite::Value(*stability) : sqlite::Value(nullptr),
         difficulty ? sqlite::Value(*difficulty) : sqlite::Value(nullptr),
         last_review ? sqlite::Value(base::format_db_timestamp(*last_review)) : sqlite::Value(nullptr)});
    return id;
  }
  // Without a second argument the budget is 5 minutes, logged as "Some(5) min"; nullopt is logged
  // as "None min".
  ReviewSessionStart start_input(std::string id, std::optional<int32_t> budget = 5) {
    // One reading of the clock serves every time in the input, so the start, its local date and
    // the update time agree.
    const auto now = base::Timestamp::now_system();
    return {.id = base::Uuid::parse(id).value(),
            .started_at = now,
            .started_local_date = base::local_date(now),
            .utc_offset_minutes = 0,
            .surface = pellum::models::ReviewSessionSurface::desktop,
            .budget_minutes = budget,
            .planned_cards = 3,
            .queue_ids = {},
            .holder = std::string(kHolder),
            .updated_at = now};
  }
  // A server copy of a session, as the API writes it.
  std::string server_session(const std::string& id, const std::string& holder, bool ended) {
    // All times of the copy are the present moment, which makes it newer than a local row whose
    // updated_at has been set back.
    const auto now = api_time(base::Timestamp::now_system());
    json s = {{"accuracy", nullptr},
              {"active_ms", 1000},
              {"answered", 0},
              {"best_streak", 0},
              {"budget_minutes", 5},
              {"correct", 0},
              {"expired", false},
              {"extended_minutes", 0},
              {"graded_card_ids", json::array()},
              {"holder", holder},
              {"holder_seen_at", now},
              {"id", id},
              {"last_activity_at", now},
              {"planned_cards", 3},
              {"queue_ids", json::array()},
              {"server_updated_at", now},
              {"started_at", now},
              {"started_local_date", base::format_date(base::local_date(base::Timestamp::now_system()))},
              {"streak", 0},
              {"surface", "desktop"},
              {"updated_at", now},
              {"utc_offset_minutes", 0}};
    // The end time and its cause go together: both set for an ended session, both null for an open
    // one.
    s["ended_at"] = ended ? json(now) : json(nullptr);
    s["ended_by"] = ended ? json("user") : json(nullptr);
    // An empty holder argument stands for a session that names no holder, which the API writes as
    // null.
    if (holder.empty()) s["holder"] = nullptr;
    return s.dump();
  }
  std::vector<std::string> gui_lines() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      // The prefix is 22 characters long, the space included, so cutting 22 leaves just the
      // message, such as "response:grade_card ok".
      if (l.starts_with("kelva_lib::modes::gui ")) out.push_back(l.substr(22));
    }
    return out;
  }
  // Searches lines of every log target, so it also finds those the core writes, which gui_lines
  // leaves out.
  bool logged(const std::string& text) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<json> server_sessions() {
    std::vector<json> out;
    for (const auto& s : api_->review_sessions()) out.push_back(json::parse(s));
    return out;
  }

  // Declared first and so destroyed last: the database files outlive the pool that has them open.
  test_support::TempDir dir_;
  std::optional<PellumPool> pool_;
  std::unique_ptr<fakes::FakeApi> api_;
  // Declared after the pool and the fake API, so it is destroyed before them.
  std::unique_ptr<base::Runtime> runtime_;
  // Holds a raw pointer to the runtime, so it must not be used once TearDown has shut that down.
  ReviewServices services_;
  std::atomic<int> gui_syncs_{0};
  // Guards lines_, which the log sink fills while the test reads it.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Follows two sessions through start, end and extension, checking the local row and the server's
// copy at each stage. The pushes run detached, so the server side is waited for while the local
// side is checked at once.
TEST_F(ReviewCommandsTest, StartSupersedesAndTheExtensionReopensOnTheServerToo) {
  sign_in();
  const std::string a = new_id(), b = new_id();
  ASSERT_TRUE(start_review_session(pool(), services_, start_input(a)));
  auto started = start_review_session(pool(), services_, start_input(b, std::nullopt));
  ASSERT_TRUE(started) << started.error().chain();
  EXPECT_EQ(started->id, b);
  // The second start ends the first session in the local database straight away, without waiting
  // for a push.
  EXPECT_EQ(sql("SELECT ended_by FROM review_sessions WHERE id = '" + a + "'"), "superseded");
  // The background push sends both; the merge marks them synced.
  ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM review_sessions WHERE synced_at IS NULL") == "0"; }));
  auto remote = server_sessions();
  // The superseded session has to arrive as well as the new one, though only the second start was
  // still current.
  ASSERT_EQ(remote.size(), 2u);

  // Ended by the timer, then extended: open again, here and on the server.
  const auto now = base::Timestamp::now_system();
  auto ended = update_review_session(pool(), services_, base::Uuid::parse(b).value(),
                                     {.updated_at = now,
                                      .holder = std::nullopt,
                                      .extended_minutes = std::nullopt,
                                      .active_ms = 300'000,
                                      .ended_by = pellum::models::ReviewSessionEndedBy::timer});
  ASSERT_TRUE(ended) << ended.error().chain();
  ASSERT_TRUE(ended->ended_at);
  // The end must be synced before the extension is made; otherwise the server might never have
  // seen the session closed and the reopening would prove nothing.
  ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM review_sessions WHERE synced_at IS NULL") == "0"; }));
  // Stamped one second after the end, so the extension is plainly the newer change.
  auto extended = update_review_session(pool(), services_, base::Uuid::parse(b).value(),
                                        {.updated_at = *now.plus_seconds(1),
                                         .holder = std::nullopt,
                                         .extended_minutes = 5,
                                         .active_ms = std::nullopt,
                                         .ended_by = std::nullopt});
  ASSERT_TRUE(extended) << extended.error().chain();
  EXPECT_FALSE(extended->ended_at);
  EXPECT_EQ(extended->extended_minutes, 5);
  // The server's copy must show the 5 extra minutes and a null end together; either alone would
  // not prove that it was reopened.
  ASSERT_TRUE(eventually([&] {
    for (const auto& s : server_sessions()) {
      if (s["id"] == b && s["extended_minutes"] == 5 && s["ended_at"].is_null()) return true;
    }
    return false;
  }));
  // Joins both columns into one text: a null ended_by reads "open", and with 5 extended minutes
  // the row gives "open 5".
  EXPECT_EQ(
      sql("SELECT ifnull(ended_by, 'open') || ' ' || extended_minutes FROM review_sessions WHERE id = '" + b + "'"),
      "open 5");

  const auto lines = gui_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "request:start_review_session " + a + " Some(5) min, 3 cards"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "request:start_review_session " + b + " None min, 3 cards"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "response:update_review_session " + b), lines.end());
  // Matched only up to the opening brace, because the fields that follow include the time of the
  // run.
  EXPECT_TRUE(logged("request:update_review_session " + b + " ReviewSessionPatch {"));
}

TEST_F(ReviewCommandsTest, LocalSessionReadsTheReadersDate) {
  // Each date breaks the parser in a different way: nothing to read, a month of 13, a letter in
  // the day and a digit too many.
  struct Case {
    const char* date;
    const char* error;
  } cases[] = {{"", "reader_local_date: premature end of input"},
               {"2026-13-01", "reader_local_date: input is out of range"},
               {"2026-01-0x", "reader_local_date: input contains invalid characters"},
               {"2026-01-011", "reader_local_date: trailing input"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    auto local = get_local_review_session(pool(), services_, c.date);
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().message(), c.error);
    // The same date goes to the command that talks to the server, which must fail with the same
    // message.
    auto server = get_review_session(pool(), services_, c.date);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().message(), c.error);
  }
  const std::string today = base::format_date(base::local_date(base::Timestamp::now_system()));
  auto none = get_local_review_session(pool(), services_, today);
  // The outer test is for success and the inner one for an empty optional: having no open session
  // is an answer, not an error.
  ASSERT_TRUE(none && !*none);
  const std::string id = new_id();
  ASSERT_TRUE(start_review_session(pool(), services_, start_input(id)));
  auto open = get_local_review_session(pool(), services_, today);
  ASSERT_TRUE(open && *open);
  const auto lines = gui_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "response:get_local_review_session none"), lines.end());
  // A fresh session has no answers yet, so its summary is the id followed by "(0 answered)".
  EXPECT_NE(std::find(lines.begin(), lines.end(), "response:get_local_review_session " + id + " (0 answered)"),
            lines.end());
}

// Beats one session against a series of server replies. Each case names the outcome's log word and
// the holder the local row must have afterwards, since a server copy in the reply is merged
// locally.
TEST_F(ReviewCommandsTest, HeartbeatOutcomes) {
  const std::string id = new_id();
  // Signed out: offline without a request.
  auto guest = heartbeat_review_session(pool(), services_, id, kHolder, 1000);
  ASSERT_TRUE(guest) << guest.error().chain();
  EXPECT_TRUE(std::holds_alternative<HeartbeatOutcome::Offline>(guest->outcome));
  // The empty journal shows that the guest's beat was answered without reaching the server.
  EXPECT_TRUE(api_->journal().empty());

  sign_in();
  ASSERT_TRUE(start_review_session(pool(), services_, start_input(id)));
  const std::string path = "/reviews/sessions/" + id + "/heartbeat";
  // A status of 0 means no canned reply, so the fake answers for itself. The word is the outcome's
  // log name and local_holder the text expected from the database, "NULL" for a null.
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* word;
    const char* local_holder;
  } cases[] = {
      {.name = "held", .status = 0, .body = "", .word = "held", .local_holder = kHolder},
      {.name = "no holder named",
       .status = 200,
       .body = server_session(id, "", false),
       .word = "held",
       .local_holder = "NULL"},
      {.name = "another surface",
       .status = 200,
       .body = server_session(id, "www:3c1d", false),
       .word = "taken over",
       .local_holder = "www:3c1d"},
      {.name = "letter case differs",
       .status = 200,
       .body = server_session(id, "Desktop:5b0b7f3e-1c1d-4e5f-8a9b-0c1d2e3f4a5b", false),
       .word = "taken over",
       .local_holder = "Desktop:5b0b7f3e-1c1d-4e5f-8a9b-0c1d2e3f4a5b"},
      {.name = "ended, even with this holder",
       .status = 200,
       .body = server_session(id, kHolder, true),
       .word = "ended",
       .local_holder = kHolder},
      {.name = "refused token",
       .status = 401,
       .body = R"({"errors":[{"code":"unauthorized"}]})",
       .word = "offline",
       .local_holder = kHolder},
      {.name = "unknown session",
       .status = 404,
       .body = R"({"errors":[{"code":"not_found"}]})",
       .word = "offline",
       .local_holder = kHolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's canned reply. The row is then reopened under this holder with an
    // update time in 2000, so that the server copies, stamped with the present, are the newer
    // ones.
    api_->clear_faults();
    // Later answers must name this holder again for the next case's start.
    exec(
        "UPDATE review_sessions SET holder = ?1, ended_at = NULL, ended_by = NULL, updated_at = '2000-01-01 "
        "00:00:00+00:00' WHERE id = ?2",
        {kHolder, id});
    if (c.status) api_->add_fault({.method = "POST", .path = path, .status = c.status, .body = c.body});
    auto beat = heartbeat_review_session(pool(), services_, id, kHolder, -5);
    ASSERT_TRUE(beat) << beat.error().chain();
    EXPECT_EQ(pellum::srs::session::outcome_log_name(*beat), c.word);
    // Only this outcome carries a holder, and it must be the new one: "www:3c1d" when that surface
    // has taken the session.
    if (auto* t = std::get_if<HeartbeatOutcome::TakenOver>(&beat->outcome)) {
      EXPECT_EQ(t->holder, c.local_holder);
    }
    // The merge shows even when the outcome does not: a reply without a holder still counts as
    // held, yet leaves null in the row. The 401 and 404 replies leave the local holder alone.
    EXPECT_EQ(sql("SELECT ifnull(holder, 'NULL') FROM review_sessions WHERE id = '" + id + "'"), c.local_holder);
    EXPECT_TRUE(logged(std::string("response:heartbeat_review_session ") + c.word));
    EXPECT_TRUE(pellum::db::load_account(pool()).value().has_value());  // never signed out
  }
  EXPECT_TRUE(logged("review session heartbeat: "));
  // The active time is sent as given.
  bool sent = false;
  // The journal holds other requests too, so one matching beat is enough. Comparing parsed JSON
  // ignores the key order but would catch an extra field.
  for (const auto& e : api_->journal()) {
    if (e.path == path) sent = sent || json::parse(e.body) == json({{"active_ms", -5}, {"holder", kHolder}});
  }
  EXPECT_TRUE(sent);
}

// Goes from signed out to a server with nothing new, then one that is ahead, then one that
// refuses. The sync counter must move only in the third step.
TEST_F(ReviewCommandsTest, OpenSessionStartsTheGuiSyncWhenTheServerIsAheadAndNeverSignsOut) {
  const std::string today = base::format_date(base::local_date(base::Timestamp::now_system()));
  // Signed out: the local answer, no request, no sync.
  ASSERT_TRUE(get_review_session(pool(), services_, today));
  EXPECT_TRUE(api_->journal().empty());

  sign_in();
  // The cursors are set back to 2000, after which an empty server has nothing ahead of them, while
  // a session stamped now does.
  exec(
      "UPDATE accounts SET synced_at = '2000-01-01 00:00:00+00:00', reviews_synced_at = '2000-01-01 00:00:00+00:00', "
      "review_sessions_synced_at = '2000-01-01 00:00:00+00:00'");
  auto quiet = get_review_session(pool(), services_, today);
  ASSERT_TRUE(quiet) << quiet.error().chain();
  EXPECT_EQ(gui_syncs_, 0);
  EXPECT_TRUE(logged("response:get_review_session none (sync due: false)"));

  // The server holds an open session this device does not: merged and answered, and
  // its feed is ahead of the account's cursor.
  const std::string id = new_id();
  // Held by another surface, so the answer shows that a session is returned whoever holds it.
  api_->seed_review_session(server_session(id, "www:3c1d", false));
  auto got = get_review_session(pool(), services_, today);
  ASSERT_TRUE(got && *got) << (got ? "none" : got.error().chain());
  EXPECT_EQ((*got)->id, id);
  EXPECT_EQ(gui_syncs_, 1);
  EXPECT_TRUE(logged("response:get_review_session " + id + " (0 answered) (sync due: true)"));

  // A refusing server: the local answer, still signed in, no sync.
  api_->add_fault(
      {.method = "GET", .path = "/reviews/session", .status = 401, .body = R"({"errors":[{"code":"unauthorized"}]})"});
  auto refused = get_review_session(pool(), services_, today);
  // The session comes from the local database, where the previous call merged it; the refusal
  // takes away neither it nor the account.
  ASSERT_TRUE(refused && *refused);
  EXPECT_EQ((*refused)->id, id);
  // Still the one sync from before: the refused exchange started no other.
  EXPECT_EQ(gui_syncs_, 1);
  EXPECT_TRUE(pellum::db::load_account(pool()).value().has_value());
  EXPECT_TRUE(logged("open review session: "));
}

// The scheduled intervals equal ts-fsrs 5's for the same states (default weights,
// retention 0.9), a correct answer at least one day out.
TEST_F(ReviewCommandsTest, GradingFollowsTheReferenceScheduler) {
  std::ifstream in(std::string(KELVA_SOURCE_DIR) + "/packages/pellum/src/srs/testdata/fsrs_vectors.json");
  ASSERT_TRUE(in.good());
  const json vectors = json::parse(in);
  int graded = 0;
  for (const auto& c : vectors["states"]) {
    // Retention is compared with a small tolerance, since a stored floating-point value need not
    // equal 0.9 exactly.
    if (c["params"] != "default" || std::abs(c["retention"].get<double>() - 0.9) > 1e-6) continue;
    if (c["state"].is_null() && c["elapsed_days"] != 0) continue;  // a new card has no last review
    SCOPED_TRACE(c["label"].get<std::string>());
    // Each answer gets its own card, because a grade changes the card's memory state and would
    // spoil the second comparison.
    for (const bool correct : {true, false}) {
      const auto now = base::Timestamp::now_system();
      std::string id;
      if (c["state"].is_null()) {
        id = add_card();
      } else {
        // A minute more than the whole days, so the elapsed days come out exactly.
        const int64_t elapsed = c["elapsed_days"].get<int64_t>() * 86'400 + 60;
        // For 3 elapsed days the last review lies 3 × 86,400 + 60 = 259,260 s back. The spare
        // minute keeps the count at 3 whole days.
        id = add_card(c["state"]["stability"].get<double>(), c["state"]["difficulty"].get<double>(),
                      *now.plus_seconds(-elapsed));
      }
      auto view = grade_card(pool(), services_, base::Uuid::parse(id).value(), correct,
                             {.duration_ms = 4000, .mode = pellum::models::ReviewMode::flip});
      ASSERT_TRUE(view) << view.error().chain();
      // A correct answer is compared with the reference's "good" and a wrong one with its "again",
      // stored as ratings 3 and 1.
      const auto& ref = c["next"][correct ? "good" : "again"];
      // Our scheduler works in 32-bit floats: the tolerance of the scheduler's own test.
      const double days = correct ? std::max(1.0, ref["interval"].get<double>()) : ref["interval"].get<double>();
      // Read back from the review row, because grade_card takes its own time, slightly later than
      // the test's.
      const auto reviewed =
          base::parse_db_timestamp(sql("SELECT reviewed_at FROM reviews WHERE card_id = '" + id + "'"));
      ASSERT_TRUE(reviewed && view->next_review_at);
      const int64_t seconds = view->next_review_at->unix_seconds() - reviewed->unix_seconds();
      // Two seconds for rounding plus a relative part: one day allows 2 + 0.35 s, and 100 days, or
      // 8,640,000 s, allow 2 + 34.56 s.
      EXPECT_NEAR(static_cast<double>(seconds), days * 86'400, 2.0 + 4e-6 * days * 86'400);
      ASSERT_TRUE(view->stability);
      // Relative for large values with a small absolute floor: a stability of 10 may differ by
      // 0.000041.
      EXPECT_NEAR(*view->stability, ref["stability"].get<double>(), 4e-6 * ref["stability"].get<double>() + 1e-6);
      EXPECT_EQ(sql("SELECT rating FROM reviews WHERE card_id = '" + id + "'"), correct ? "3" : "1");
      ++graded;
    }
  }
  // Guards against a filter that lets nothing through. Each state is graded twice, so 30 grades
  // need at least 15 states.
  EXPECT_GE(graded, 30);
  EXPECT_TRUE(logged("response:grade_card ok"));
}

// First a grade that must fail before writing, then one followed through the review row, the
// upload, the milestone, the usage event and the statistics.
TEST_F(ReviewCommandsTest, GradeOfAnUnknownCardWritesNothingAndAGradeReachesTheServer) {
  auto missing = grade_card(pool(), services_, base::Uuid::random_v4(), true, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Record not found");
  // The lookup of the card comes before the write, so the failed grade leaves no review behind.
  EXPECT_EQ(sql("SELECT count(*) FROM reviews"), "0");

  sign_in();
  const std::string session = new_id();
  ASSERT_TRUE(start_review_session(pool(), services_, start_input(session)));
  const std::string id = add_card();
  auto view = grade_card(pool(), services_, base::Uuid::parse(id).value(), false,
                         {.duration_ms = -1, .session_id = base::Uuid::parse(session).value()});
  ASSERT_TRUE(view) << view.error().chain();
  // A duration of -1 is stored as null while the session id is kept, so the joined text is "NULL"
  // followed by the id.
  EXPECT_EQ(sql("SELECT ifnull(duration_ms, 'NULL') || ' ' || session_id FROM reviews"), "NULL " + session);
  // The background upload sends the card's new schedule and the review.
  ASSERT_TRUE(eventually([&] { return !api_->cards().empty() && !api_->reviews().empty(); }));
  // The front element is enough: this test uploads a single card and a single review.
  EXPECT_EQ(json::parse(api_->cards().front())["id"], id);
  EXPECT_EQ(json::parse(api_->reviews().front())["card_id"], id);
  // The first-review milestone and the usage event.
  EXPECT_EQ(sql("SELECT count(*) FROM settings WHERE key = 'onboarding.first_review_at'"), "1");
  // The event is read from the local spool, where it must carry this card and its wrong answer.
  const auto props = json::parse(sql("SELECT props FROM event_spool WHERE name = 'review.grade'"));
  EXPECT_EQ(props["card_id"], id);
  EXPECT_EQ(props["correct"], false);
  EXPECT_TRUE(props["stability"].is_number());

  auto queue = list_cards_for_review(pool());
  ASSERT_TRUE(queue) << queue.error().chain();
  EXPECT_TRUE(logged("response:list_cards_for_review "));
  // Begins after the flip pace, which is therefore left unchecked; the typing pace must be 10
  // seconds.
  EXPECT_TRUE(logged("s/card (flip), 10.0s (type)"));
  auto stats = get_review_stats(pool());
  ASSERT_TRUE(stats) << stats.error().chain();
  // The failed attempt on the unknown card is not counted, and the wrong answer is.
  EXPECT_EQ(stats->today.cards, 1);
  auto calendar = get_review_calendar(pool());
  ASSERT_TRUE(calendar) << calendar.error().chain();
  EXPECT_EQ(calendar->days.size(), 1u);
  EXPECT_TRUE(logged("response:get_review_calendar 1 day(s)"));
  EXPECT_TRUE(logged("response:get_review_stats ReviewDayStats {"));
}

}  // namespace
}  // namespace kelva_lib::modes::gui::review

namespace kelva_lib::modes::gui {
namespace {

using testing::CommandHarness;
using A = CommandHarness::Answer;

// The bodies as the window reaches them: argument reading, the JSON answers, the error
// lines, and the GUI card sync started when the server is ahead.
TEST(ReviewCommandTable, RoutesReadsArgumentsAndStartsTheGuiSync) {
  // Atomic because the sync runs detached while the test polls the count.
  std::atomic<int> syncs{0};
  GuiServices services;
  // Replaces the sync itself, so the real path from the command to spawn_gui_sync is still
  // exercised.
  services.run_gui_sync = [&](AppHandle&, pellum::db::PellumPool) { ++syncs; };
  CommandHarness h(std::move(services));
  auto pool = h.manage_pool();
  auto api = fakes::FakeApi::start().value();
  vantrel::api::test_hooks::Config c;
  c.api_base_url = api->base_url();
  vantrel::api::test_hooks::install(c);
  ASSERT_TRUE(
      pellum::db::insert_account(pool, api->default_user().id, "neo@example.invalid", "neo", api->issue_token()));
  // The application's own table, so the test also covers the names the commands are bound to.
  const auto& table = commands();
  const std::string today = base::format_date(base::local_date(base::Timestamp::now_system()));

  EXPECT_EQ(h.run_json(table, "get_local_review_session", R"({"readerLocalDate":""})"),
            (A{false, R"("reader_local_date: premature end of input")"}));
  // The request line ends in a space because the empty date is still printed after the command's
  // name.
  EXPECT_EQ(h.lines(), (std::vector<std::string>{
                           "DEBUG request:get_local_review_session ",
                           "ERROR error:get_local_review_session reader_local_date: premature end of input"}));

  // A session started here, reported with a heartbeat: held.
  const std::string id = base::Uuid::random_v4().to_string();
  // The budget is left out on purpose. 09:00 at +02:00 matches the offset of 120 minutes, but the
  // local date is today's, so that the later lookup by today finds the session.
  const std::string start =
      R"({"input":{"id":")" + id + R"(","started_at":"2026-10-20T09:00:00+02:00",)" + R"("started_local_date":")" +
      today + R"(","utc_offset_minutes":120,"surface":"desktop",)" +
      R"("planned_cards":2,"queue_ids":[],"holder":"desktop:x","updated_at":"2026-10-20T09:00:00Z"}})";
  auto started = h.run_json(table, "start_review_session", start);
  ASSERT_TRUE(started.ok) << started.json;
  // The missing budget comes back as an explicit null, not as an absent field.
  EXPECT_NE(started.json.find(R"("budget_minutes":null)"), std::string::npos) << started.json;
  // Clears the start's lines, so the check for silence below sees only the failing heartbeat.
  h.clear_lines();
  EXPECT_EQ(
      h.run_json(table, "heartbeat_review_session", R"({"id":")" + id + R"(","holder":"desktop:x","activeMs":12.0})")
          .ok,
      false);
  EXPECT_TRUE(h.lines().empty());  // an argument failure writes no line
  // The start's push may still be on its way: the heartbeat pushes pending rows first.
  EXPECT_EQ(
      h.run_json(table, "heartbeat_review_session", R"({"id":")" + id + R"(","holder":"desktop:x","activeMs":-5})"),
      (A{true, R"({"type":"held"})"}));

  // The server's feed is ahead of the account's cursors: a GUI card sync starts.
  auto got = h.run_json(table, "get_review_session", R"({"readerLocalDate":")" + today + R"("})");
  ASSERT_TRUE(got.ok) << got.json;
  // The session started above must be in the answer, found by its id and not by comparing the
  // whole JSON, which holds varying times.
  EXPECT_NE(got.json.find(id), std::string::npos) << got.json;
  // Polled because the command returns its answer without waiting for the sync it starts.
  EXPECT_TRUE(review::eventually([&] { return syncs.load() == 1; }));

  EXPECT_EQ(h.run_json(table, "grade_card",
                       R"({"cardId":"00000000-0000-4000-8000-00000000abcd","correct":true,"context":{}})"),
            (A{false, R"("Record not found")"}));
  auto stats = h.run_json(table, "get_review_stats", "{}");
  // The failed grade left no trace, so the counts are zero; the accuracy is null because nothing
  // has been answered.
  EXPECT_EQ(
      stats,
      (A{true,
         R"({"day_streak":0,"days_learned":0,"today":{"cards":0,"active_ms":0,"accuracy":null,"best_streak":0}})"}));
  // This test has no fixture to tidy up after it, so it resets the process-wide hooks itself.
  vantrel::api::test_hooks::reset();
}

}  // namespace
}  // namespace kelva_lib::modes::gui
