/*
 * Runs the session exchange against a temporary database and a fake HTTP server. The fixture
 * points the API client at that server, records log lines and offers helpers to store local rows
 * and to build the server's copies. Tests then check three things together: the returned value,
 * the row as stored afterwards, and the requests in the server's journal. Faults script single
 * answers of the server, so failing requests take the same path as successful ones.
 */
#include "pellum/srs/session_exchange.h"
#include "pellum/dict/schema.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/log.h"
#include "base/queue_executor.h"
#include "db/test_support.h"
#include "fakes/fake_api.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/row.h"
#include "pellum/db/statements.h"
#include "srs/session_sync_fake.h"
#include "srs/test_db.h"
#include "srs/test_time.h"
#include "vantrel/api/endpoints.h"
#include "vantrel/api/test_hooks.h"

namespace pellum::srs::session {
namespace {

namespace th = vantrel::api::test_hooks;
namespace rec = vantrel::records;
using srs::testing::at;
using srs::testing::day;
using srs::testing::FakeSessionSync;
using srs::testing::plus;

const char* kHolder = "desktop:5b0b7f3e-1c1d-4e5f-8a9b-0c1d2e3f4a5b";

std::string new_id() { return base::Uuid::random_v4().to_string(); }

struct LogLine {
  base::log::Level level;
  std::string target;
  std::string message;
};

// SetUp has an order to keep: the database is opened first, then the fake server starts, and only
// then can the client be pointed at its address. A fatal failure in SetUp makes GoogleTest skip
// the test body.
class SessionExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<db::testing::TempDir>();
    auto p = db::open_user_database(dir_->path, 2, dict::attach_dictionary);
    ASSERT_TRUE(p.has_value()) << p.error().chain();
    pool_.emplace(std::move(*p));
    api_ = fakes::FakeApi::start().value();
    point_at(api_->base_url());
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Debug),
                                   [this](base::log::Level l, std::string_view t, std::string_view m) {
                                     // The sink and logs() use the same list, so both take the
                                     // lock.
                                     std::lock_guard lock(log_mu_);
                                     logs_.push_back({.level = l, .target = std::string(t), .message = std::string(m)});
                                   });
  }
  void TearDown() override {
    // The sink captures this fixture and has to be replaced before the members it writes to are
    // destroyed.
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    th::reset();
  }

  // Installs a fresh configuration with nothing but the base address set, so a test can redirect
  // the client and later set it back.
  void point_at(std::string base) {
    th::Config c;
    c.api_base_url = std::move(base);
    th::install(c);
  }
  const db::PellumPool& pool() { return *pool_; }
  std::string user_id() { return api_->default_user().id; }
  void sign_in(std::string token = {}) {
    // With no token given the server issues one it will accept. A token passed in is stored as it
    // is, which lets a test sign in with one the server refuses.
    if (token.empty()) token = api_->issue_token();
    auto a = db::insert_account(pool(), user_id(), "neo@example.invalid", "neo", token);
    ASSERT_TRUE(a.has_value()) << a.error().chain();
  }

  // A local session row of the signed-in user (or the guest).
  ReviewSessionRow row(std::string id, base::Timestamp started, bool synced, const UserId& user) {
    ReviewSessionRow r;
    r.id = std::move(id);
    r.user_id = user;
    r.started_at = started;
    r.started_local_date = base::local_date(started);
    r.planned_cards = 3;
    r.updated_at = started;
    // The presence of the mark is what counts as synced; its time is just set one second after the
    // start.
    if (synced) r.synced_at = plus(started, 1);
    return r;
  }
  void put(const ReviewSessionRow& r) {
    auto conn = pool().get().value();
    auto done = db::sql::execute(*conn, db::statements::insert_review_session(r));
    // A fatal assertion in a helper leaves only the helper. The test goes on, with the failure
    // already recorded.
    ASSERT_TRUE(done.has_value()) << done.error().chain();
  }
  ReviewSessionRow stored(const std::string& id) {
    auto conn = pool().get().value();
    auto st = db::sql::prepare(*conn, db::statements::review_session_by_id(id)).value();
    return db::load_one(st, ReviewSessionRow::decode).value();
  }

  // The server's copy of a session.
  static rec::ReviewSession server_copy(const std::string& id, base::Timestamp started) {
    // The copy is open, has no holder and leaves its counts at their defaults; tests set what they
    // need on top. Using the id of a local row makes it the server's version of that same session.
    rec::ReviewSession s;
    s.id = base::Uuid::parse(id).value();
    s.started_at = started;
    s.started_local_date = base::local_date(started);
    s.updated_at = started;
    s.server_updated_at = plus(started, 2);
    s.last_activity_at = started;
    s.planned_cards = 3;
    return s;
  }

  std::vector<LogLine> logs(std::string_view target) {
    std::lock_guard lock(log_mu_);
    std::vector<LogLine> out;
    for (const auto& l : logs_) {
      // Drops the more detailed levels, since the filter in SetUp lets lines down to Debug
      // through.
      if (l.target == target && l.level <= base::log::Level::Warn) out.push_back(l);
    }
    return out;
  }
  std::vector<fakes::JournalEntry> requests() { return api_->journal(); }

  // Members are destroyed in reverse order, so the pool declared after the directory is gone
  // before the directory is.
  std::unique_ptr<db::testing::TempDir> dir_;
  std::optional<db::PellumPool> pool_;
  std::unique_ptr<fakes::FakeApi> api_;
  FakeSessionSync sync_;
  std::mutex log_mu_;
  std::vector<LogLine> logs_;
};

// --- reconciliation of the server's open session with the local ones -------------

TEST_F(SessionExchangeTest, ReconciliationKeepsOneOpenSession) {
  // This user has no account row. None is needed, because the function under test takes the user
  // as an argument.
  const UserId user = std::string("u1");
  const auto t = at(2026, 10, 20, 9);
  const auto now = at(2026, 10, 20, 12);
  const base::Date today = base::local_date(now);
  struct Local {
    const char* name;
    // Added to 09:00: 30 means 09:30, after the server's session, and -30 means 08:30, before it.
    int start_minutes;  // after 09:00
    bool synced;
  };
  struct Case {
    const char* name;
    bool server;        // the server has an open session S started 09:00
    bool server_ended;  // ... that the server reports ended
    std::vector<Local> locals;
    // Names the single session that must still be open at the end; nullptr means that none is.
    const char* kept;  // "S", a local name, or nullptr
  } cases[] = {
      {.name = "unsynced local started after the server's wins",
       .server = true,
       .server_ended = false,
       .locals = {{.name = "L", .start_minutes = 30, .synced = false}},
       .kept = "L"},
      {.name = "unsynced local started before the server's loses",
       .server = true,
       .server_ended = false,
       .locals = {{.name = "L", .start_minutes = -30, .synced = false}},
       .kept = "S"},
      {.name = "unsynced local started with the server's loses",
       .server = true,
       .server_ended = false,
       .locals = {{.name = "L", .start_minutes = 0, .synced = false}},
       .kept = "S"},
      {.name = "synced local loses to the server's",
       .server = true,
       .server_ended = false,
       .locals = {{.name = "L", .start_minutes = 30, .synced = true}},
       .kept = "S"},
      {.name = "no server session: synced locals all end",
       .server = false,
       .server_ended = false,
       .locals = {{.name = "A", .start_minutes = 10, .synced = true},
                  {.name = "B", .start_minutes = 20, .synced = true}},
       .kept = nullptr},
      {.name = "no server session: newest unsynced kept",
       .server = false,
       .server_ended = false,
       .locals = {{.name = "A", .start_minutes = 10, .synced = true},
                  {.name = "B", .start_minutes = 20, .synced = false},
                  {.name = "C", .start_minutes = 5, .synced = false}},
       .kept = "B"},
      {.name = "server's copy ended: the local one stays",
       .server = true,
       .server_ended = true,
       .locals = {{.name = "L", .start_minutes = -30, .synced = false}},
       .kept = "L"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows left from the previous case would still be open and would compete in this one.
    ASSERT_TRUE(pool().get().value()->execute("DELETE FROM review_sessions").has_value());
    std::map<std::string, std::string> ids;
    for (const auto& l : c.locals) {
      ids[l.name] = new_id();
      put(row(ids[l.name], plus(t, l.start_minutes * 60), l.synced, user));
    }
    std::optional<rec::ReviewSession> server;
    if (c.server) {
      ids["S"] = new_id();
      server = server_copy(ids["S"], t);
      if (c.server_ended) {
        // The server reports an end at 09:10. The absorb must carry it over, and S must then no
        // longer compete with the local session.
        server->ended_at = plus(t, 600);
        server->ended_by = ReviewSessionEndedBy::user;
      }
    }

    // Absorbs S into the local database as a side effect, so the loop below can read it like a
    // local row.
    auto view = get_review_session_query(pool(), sync_, user, server, now, today);
    ASSERT_TRUE(view.has_value()) << view.error().chain();
    if (c.kept) {
      ASSERT_TRUE(view->has_value());
      EXPECT_EQ((*view)->id, ids[c.kept]);
    } else {
      EXPECT_FALSE(view->has_value());
    }
    // Checks the losers as well as the winner. For the case that keeps B, the synced A from 09:10
    // and the unsynced C from 09:05 must both have ended, while B from 09:20 stays open.
    for (const auto& [name, id] : ids) {
      SCOPED_TRACE(name);
      const auto r = stored(id);
      if (c.kept && name == c.kept) {
        // Being returned is not enough: the kept session must not have been ended in the database
        // either.
        EXPECT_FALSE(r.ended_at.has_value());
      } else if (name == "S" && c.server_ended) {
        EXPECT_EQ(r.ended_by, ReviewSessionEndedBy::user);  // as the server ended it
      } else {
        EXPECT_EQ(r.ended_by, ReviewSessionEndedBy::superseded);
        // Time and reason come from this reconciliation, which was told that it is 12:00.
        EXPECT_EQ(r.ended_at, now);
        EXPECT_EQ(r.updated_at, now);
        EXPECT_FALSE(r.synced_at);  // the push sends the end
      }
    }
  }
}

TEST_F(SessionExchangeTest, KeptServerSessionCountsTheServersTallyAndUnsyncedLocalReviews) {
  const UserId user = std::string("u1");
  const auto t = at(2026, 10, 20, 9);
  const std::string id = new_id();
  auto s = server_copy(id, t);
  s.answered = 2;
  s.correct = 2;
  s.streak = 2;
  s.best_streak = 2;
  // Written in capitals on purpose of the comparison below, which expects the text form in lower
  // case.
  const auto card = base::Uuid::parse("0B4F6F7E-3B7C-4F38-9A8E-6C2D1E0F9A11").value();
  // The same card twice: the list has one entry for each graded review and must not be reduced to
  // distinct cards.
  s.graded_card_ids = {card, card};
  s.last_activity_at = plus(t, 100);
  {
    auto conn = pool().get().value();
    srs::testing::insert_review(*conn, "seen", "u1", 3, plus(t, 50), std::nullopt, nullptr, id.c_str());
    // The mark says that the server has this review. It is already one of the two answers set
    // above, so counting it again would give four.
    ASSERT_TRUE(conn->execute("UPDATE reviews SET synced_at = reviewed_at WHERE id = 'seen'").has_value());
    // Has no sync mark, so it is folded onto the server's tally. It is a wrong answer and
    // therefore ends the streak of two without touching the best streak.
    srs::testing::insert_review(*conn, "new", "u1", 1, plus(t, 200), std::nullopt, nullptr, id.c_str());
  }
  const auto now = plus(t, 300);

  auto view = get_review_session_query(pool(), sync_, user, s, now, base::local_date(t));
  ASSERT_TRUE(view.has_value() && view->has_value()) << (view ? "" : view.error().chain());
  const auto& v = **view;
  EXPECT_EQ(v.answered, 3);  // the server's two and the unsynced local one
  EXPECT_EQ(v.correct, 2);
  EXPECT_EQ(v.streak, 0);
  EXPECT_EQ(v.best_streak, 2);
  EXPECT_EQ(v.graded_card_ids, (std::vector<std::string>{"0b4f6f7e-3b7c-4f38-9a8e-6c2d1e0f9a11",
                                                         "0b4f6f7e-3b7c-4f38-9a8e-6c2d1e0f9a11", "c"}));
  // The unsynced review at 200 s is later than the server's last activity at 100 s.
  EXPECT_EQ(v.last_activity_at, plus(t, 200));
  EXPECT_FALSE(v.expired);

  // Expired as the server says, or when the reader's day is later than the session's.
  s.expired = true;
  EXPECT_TRUE((*get_review_session_query(pool(), sync_, user, s, now, base::local_date(t)))->expired);
  s.expired = false;
  s.updated_at = plus(t, 1);  // newer, so the absorb rewrites the row
  // The server says the session is not expired, but the reader's date is far past the session's
  // start date.
  auto next_day = get_review_session_query(pool(), sync_, user, s, now, day(2099, 1, 1));
  ASSERT_TRUE(next_day.has_value() && next_day->has_value());
  EXPECT_TRUE((*next_day)->expired);
}

// --- the open session from the server ---------------------------------------------

TEST_F(SessionExchangeTest, GuestGetsTheLocalSessionWithoutARequest) {
  // The wall clock is enough here, as the test compares no exact times.
  const auto now = base::Timestamp::now_system();
  const std::string id = new_id();
  // A guest's row has no user id, and there is no account to find.
  put(row(id, plus(now, -60), false, std::nullopt));

  auto got = sync_review_session(pool(), sync_, base::local_date(now), now);
  ASSERT_TRUE(got.has_value()) << got.error().chain();
  ASSERT_TRUE(got->view.has_value());
  EXPECT_EQ(got->view->id, id);
  EXPECT_FALSE(got->sync_due);

  auto beat = review_session_heartbeat(pool(), sync_, id, kHolder, 1000);
  ASSERT_TRUE(beat.has_value());
  EXPECT_TRUE(std::holds_alternative<HeartbeatOutcome::Offline>(beat->outcome));
  // Covers both calls above: neither the read nor the heartbeat may contact the server without an
  // account.
  EXPECT_TRUE(requests().empty());
}

TEST_F(SessionExchangeTest, FailedOpenSessionRequestFallsBackToTheLocalRow) {
  const auto now = base::Timestamp::now_system();
  const std::string local = new_id();
  struct Case {
    const char* name;
    // Runs after signing in and storing the row, so the fault affects just the call under test.
    std::function<void()> arrange;
    const char* in_error;  // a text the logged debug form holds
  } cases[] = {
      {.name = "unreachable",
       .arrange = [&] { point_at(fmt::format("http://127.0.0.1:{}", api_->closed_port())); },
       .in_error = "ipv4 fallback also failed after"},
      {.name = "token refused", .arrange = [] {}, .in_error = "401"},
      {.name = "body that does not parse",
       .arrange =
           [&] {
             api_->add_fault({.method = "GET", .path = "/reviews/session", .status = 200, .body = R"({"feeds":{}} x)"});
           },
       .in_error = "trailing characters"},
      {.name = "server error",
       .arrange = [&] { api_->add_fault({.method = "GET", .path = "/reviews/session", .status = 503, .body = "{}"}); },
       .in_error = "503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties both tables, which lets each case sign in again and reuse the same session id.
    ASSERT_TRUE(pool().get().value()->execute_batch("DELETE FROM accounts; DELETE FROM review_sessions;").has_value());
    // Only the refused-token case stores a token the server does not know. The empty string makes
    // sign_in ask for a valid one.
    sign_in(std::string(c.name) == "token refused" ? "not-a-token" : "");
    put(row(local, plus(now, -60), false, user_id()));
    // Forgets lines from the previous case, since exactly one warning is expected below.
    logs_.clear();
    c.arrange();

    auto got = sync_review_session(pool(), sync_, base::local_date(now), now);
    ASSERT_TRUE(got.has_value()) << got.error().chain();
    ASSERT_TRUE(got->view.has_value());
    EXPECT_EQ(got->view->id, local);
    // Without an answer there are no feed heads to compare, so no sync may be announced.
    EXPECT_FALSE(got->sync_due);
    auto warned = logs(kLogTarget);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, base::log::Level::Warn);
    EXPECT_TRUE(warned[0].message.starts_with("open review session: ")) << warned[0].message;
    EXPECT_TRUE(warned[0].message.ends_with("; reading the local row")) << warned[0].message;
    EXPECT_NE(warned[0].message.find(c.in_error), std::string::npos) << warned[0].message;
    // The fault is still in place, so asking again fails in the same way and gives the full text
    // to compare with. The unreachable case is checked just by the fragment above.
    if (std::string(c.name) != "unreachable") {
      // The same request again, for the exact error the line carries.
      auto again = vantrel::api::fetch_open_review_session(db::load_account(pool()).value()->token);
      ASSERT_FALSE(again.has_value());
      EXPECT_EQ(warned[0].message, "open review session: " + again.error().chain() + "; reading the local row");
    }
    auto account = db::load_account(pool());
    ASSERT_TRUE(account.has_value() && account->has_value());  // also after a 401
    // A failed request has no session to absorb.
    EXPECT_EQ(sync_.absorbs, 0);

    // Undoes what arrange changed. Without this, the next case would still meet the closed port or
    // the old fault.
    point_at(api_->base_url());
    api_->clear_faults();
  }
}

TEST_F(SessionExchangeTest, ServersOpenSessionIsAbsorbedAndASyncIsDue) {
  sign_in();
  const auto now = base::Timestamp::now_system();
  const std::string id = new_id();
  api_->seed_review_session(base::json::to_json(server_copy(id, plus(now, -120))));
  const std::string older = new_id();
  // Started eight minutes before the server's session and already synced, so it has to give way to
  // it.
  put(row(older, plus(now, -600), true, user_id()));

  auto got = sync_review_session(pool(), sync_, base::local_date(now), now);
  ASSERT_TRUE(got.has_value()) << got.error().chain();
  ASSERT_TRUE(got->view.has_value());
  EXPECT_EQ(got->view->id, id);
  EXPECT_TRUE(got->sync_due);  // the feeds have heads, the account no cursors
  // The absorbed row belongs to the signed-in account.
  EXPECT_EQ(stored(id).user_id, user_id());
  EXPECT_EQ(stored(older).ended_by, ReviewSessionEndedBy::superseded);
  const auto sent = requests();
  // Ending the older session leaves it unsynced but sends nothing here. The due sync is reported
  // to the caller, not run.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/reviews/session");
}

// --- heartbeat ------------------------------------------------------------------

TEST_F(SessionExchangeTest, HeartbeatOutcomes) {
  // One sign-in serves all cases. Even the refused-token case keeps a valid token and gets its 401
  // from a scripted answer.
  sign_in();
  const auto now = base::Timestamp::now_system();
  struct Case {
    const char* name;
    std::optional<std::string> answered_holder;  // in a scripted answer; nothing: the server's own
    bool answered_ended;
    // False lets the fake server handle the heartbeat itself; then the status and the answered
    // fields are not used.
    bool scripted;
    int status;
    const char* outcome;
    // Checked only when an answer arrived. The offline cases leave it empty because nothing is
    // compared there.
    std::optional<std::string> local_holder_after;
  } cases[] = {
      {.name = "held",
       .answered_holder = std::nullopt,
       .answered_ended = false,
       .scripted = false,
       .status = 0,
       .outcome = "held",
       .local_holder_after = kHolder},
      {.name = "answer without a holder",
       .answered_holder = std::nullopt,
       .answered_ended = false,
       .scripted = true,
       .status = 200,
       .outcome = "held",
       .local_holder_after = std::nullopt},
      {.name = "taken over",
       .answered_holder = "www:other",
       .answered_ended = false,
       .scripted = true,
       .status = 200,
       .outcome = "taken over",
       .local_holder_after = "www:other"},
      {.name = "ended, same holder",
       .answered_holder = kHolder,
       .answered_ended = true,
       .scripted = true,
       .status = 200,
       .outcome = "ended",
       .local_holder_after = kHolder},
      {.name = "request fails",
       .answered_holder = std::nullopt,
       .answered_ended = false,
       .scripted = true,
       .status = 503,
       .outcome = "offline",
       .local_holder_after = std::nullopt},
      {.name = "token refused",
       .answered_holder = std::nullopt,
       .answered_ended = false,
       .scripted = true,
       .status = 401,
       .outcome = "offline",
       .local_holder_after = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A session started offline: the heartbeat pushes it before it beats.
    const std::string id = new_id();
    // Rows of earlier cases stay in the table, but their push has marked them as synced, so the
    // push in this case sends just the new one.
    auto local = row(id, plus(now, -60), false, user_id());
    put(local);
    api_->clear_journal();
    logs_.clear();
    if (c.scripted) {
      auto answer = server_copy(id, local.started_at);
      // The answer carries the same updated_at as the local row, so the holder has to arrive even
      // though the session is not newer.
      answer.updated_at = local.updated_at;
      answer.holder = c.answered_holder;
      if (c.answered_ended) {
        answer.ended_at = now;
        answer.ended_by = ReviewSessionEndedBy::user;
      }
      // Scripts the heartbeat alone. The push before it is a PUT on another path and reaches the
      // fake server as usual.
      api_->add_fault({.method = "POST",
                       .path = "/reviews/sessions/" + id + "/heartbeat",
                       .status = c.status,
                       .body = c.status == 200 ? base::json::to_json(answer) : "{}"});
    }
    // The id as the UI may send it, in capitals: the path carries it in lower case.
    std::string upper = id;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    auto beat = review_session_heartbeat(pool(), sync_, upper, kHolder, 4200);
    ASSERT_TRUE(beat.has_value()) << beat.error().chain();
    // Compares by log name, which checks the outcome and its name together.
    EXPECT_EQ(outcome_log_name(*beat), c.outcome);
    if (const auto* t = std::get_if<HeartbeatOutcome::TakenOver>(&beat->outcome)) {
      EXPECT_EQ(t->holder, "www:other");
    }

    const auto sent = requests();
    // Exactly two requests: the pending push and the beat. A failed beat is not repeated.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method + " " + sent[0].path, "PUT /reviews/sessions/" + id);  // pending push first
    EXPECT_EQ(sent[1].method + " " + sent[1].path, "POST /reviews/sessions/" + id + "/heartbeat");
    // The holder sent is the caller's own, whatever holder the answer then names.
    EXPECT_EQ(sent[1].body, std::string(R"({"active_ms":4200,"holder":")") + kHolder + "\"}");
    EXPECT_TRUE(stored(id).synced_at.has_value());  // the push was absorbed
    if (std::string(c.outcome) == "offline") {
      auto warned = logs(kLogTarget);
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_TRUE(warned[0].message.starts_with("review session heartbeat: ")) << warned[0].message;
      // A refused token must not sign the user out; the account row stays.
      EXPECT_TRUE(db::load_account(pool())->has_value());
    } else {
      // The stored holder follows the answer. An answer without one clears it, and a takeover
      // stores the other holder.
      EXPECT_EQ(stored(id).holder, c.local_holder_after);
    }
    api_->clear_faults();
  }
}

TEST_F(SessionExchangeTest, HeartbeatWithAnIdThatIsNoUuidSendsNothing) {
  sign_in();
  // Put into a path unchecked, this text would lead to a different endpoint.
  auto beat = review_session_heartbeat(pool(), sync_, "../cards", kHolder, 1);
  ASSERT_TRUE(beat.has_value());
  EXPECT_TRUE(std::holds_alternative<HeartbeatOutcome::Offline>(beat->outcome));
  // The push may send requests of its own, so the check is limited to heartbeat paths.
  for (const auto& r : requests()) EXPECT_EQ(r.path.find("heartbeat"), std::string::npos) << r.path;
}

// --- pushes -----------------------------------------------------------------------

TEST_F(SessionExchangeTest, PatchPushSendsOnlyThePatchedFields) {
  sign_in();
  // Whole seconds, so the stored end time reads back exactly.
  const auto now = *base::Timestamp::from_unix(base::Timestamp::now_system().unix_seconds(), 0);
  // One second before now, so that updated_at, which comes from the patch, and ended_at, which is
  // the time of the update, cannot be mixed up unnoticed.
  const auto edited = plus(now, -1);
  const std::string at_text = base::format_api_timestamp(edited);
  struct Case {
    const char* name;
    ReviewSessionPatch patch;
    bool ended_by_timer;  // the stored session ran out of time before the patch
    std::string body;     // "" when ended_at (= now) is in it
  } cases[] = {
      {"active time only",
       {.updated_at = edited,
        .holder = std::nullopt,
        .extended_minutes = std::nullopt,
        .active_ms = 5000,
        .ended_by = std::nullopt},
       false,
       R"({"active_ms":5000,"updated_at":")" + at_text + "\"}"},
      {"reopened by an extension",
       {.updated_at = edited,
        .holder = std::nullopt,
        .extended_minutes = 10,
        .active_ms = std::nullopt,
        .ended_by = std::nullopt},
       true,
       R"({"extended_minutes":10,"updated_at":")" + at_text + "\"}"},
      {"ended by the user",
       {.updated_at = edited,
        .holder = std::nullopt,
        .extended_minutes = std::nullopt,
        .active_ms = std::nullopt,
        .ended_by = ReviewSessionEndedBy::user},
       false,
       R"({"ended_at":")" + base::format_api_timestamp(now) + R"(","ended_by":"user","updated_at":")" + at_text +
           "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = new_id();
    // Must be synced beforehand. Otherwise the update reports earlier changes, and the push sends
    // the whole session, not just the patched fields.
    auto r = row(id, plus(now, -60), true, user_id());
    if (c.ended_by_timer) {
      // Ended ten seconds ago by the timer, so raising the extension to 10 reopens it. The body
      // expected for this case carries the extension and no end fields.
      r.ended_at = plus(now, -10);
      r.ended_by = ReviewSessionEndedBy::timer;
    }
    put(r);
    // Clears the sync mark, and the push below must bring it back.
    auto update = update_review_session_query(pool(), id, c.patch, now);
    ASSERT_TRUE(update.has_value()) << update.error().chain();
    ASSERT_FALSE(update->had_unsynced_changes);
    api_->clear_journal();

    push_review_session(pool(), sync_, c.patch, update->row, update->had_unsynced_changes);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method + " " + sent[0].path, "PUT /reviews/sessions/" + id);
    // Compares the entire text, so an extra field fails the test as surely as a missing one.
    // Fields the patch leaves empty must not appear, not even as null.
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_TRUE(stored(id).synced_at.has_value());  // absorbed
  }
}

TEST_F(SessionExchangeTest, PatchOfAnUnpushedSessionPushesAllUnsyncedSessionsInFull) {
  sign_in();
  const auto now = base::Timestamp::now_system();
  // Goes through the real start function, so the row is unsynced in the same way as in use.
  ReviewSessionStart start;
  start.id = base::Uuid::random_v4();
  start.started_at = plus(now, -60);
  start.started_local_date = base::local_date(now);
  start.planned_cards = 4;
  start.queue_ids = {base::Uuid::random_v4()};
  start.holder = kHolder;
  start.updated_at = plus(now, -60);
  // The start's own push failed: the session was never pushed.
  ASSERT_TRUE(start_review_session(pool(), start, plus(now, -60)).has_value());
  // Fails a single PUT: the push after the start meets it, and the later one gets through.
  api_->add_fault({.method = "PUT", .times = 1, .status = 503, .body = "{}"});
  base::QueueExecutor executor;
  // The pointer shares ownership with an empty one, so it owns nothing and will not delete the
  // fixture's member. The task runs below, while the fixture still exists.
  spawn_push_after_start(executor, pool(), std::shared_ptr<SessionSync>(std::shared_ptr<void>(), &sync_));
  EXPECT_TRUE(requests().empty());  // detached: runs on the executor
  EXPECT_EQ(executor.run_pending(), 1u);
  EXPECT_EQ(requests().size(), 1u);
  const std::string id = start.id.to_string();
  // The failed push leaves the row without a mark, which is what the patch has to notice.
  EXPECT_FALSE(stored(id).synced_at.has_value());
  api_->clear_journal();

  const ReviewSessionPatch patch{.updated_at = now,
                                 .holder = std::nullopt,
                                 .extended_minutes = std::nullopt,
                                 .active_ms = 700,
                                 .ended_by = std::nullopt};
  auto update = update_review_session_query(pool(), id, patch, now);
  ASSERT_TRUE(update.has_value());
  // Taken from the row before the patch touched it: the start had never reached the server.
  EXPECT_TRUE(update->had_unsynced_changes);
  push_review_session(pool(), sync_, patch, update->row, update->had_unsynced_changes);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/reviews/sessions/" + id);
  // The patch changes active time only. Finding the planned cards and the start time in the body
  // shows that the full session was sent.
  EXPECT_NE(sent[0].body.find(R"("planned_cards":4)"), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[0].body.find(R"("started_at":)"), std::string::npos) << sent[0].body;
  EXPECT_TRUE(stored(id).synced_at.has_value());
}

TEST_F(SessionExchangeTest, FailedPatchPushIsLoggedAndLeavesTheRowUnsynced) {
  sign_in();
  const auto now = base::Timestamp::now_system();
  const std::string id = new_id();
  // Starts out synced, so the missing mark checked below can only come from the patch.
  put(row(id, plus(now, -60), true, user_id()));
  const ReviewSessionPatch patch{.updated_at = now,
                                 .holder = std::nullopt,
                                 .extended_minutes = std::nullopt,
                                 .active_ms = 1,
                                 .ended_by = std::nullopt};
  auto update = update_review_session_query(pool(), id, patch, now);
  ASSERT_TRUE(update.has_value());
  // Has no limit on repeats, so a second attempt would fail too and add another warning.
  api_->add_fault({.method = "PUT", .status = 401, .body = R"({"errors":[{"code":"unauthorized"}]})"});

  // Passing false selects the push of the patch alone, the path whose failure is tested here.
  push_review_session(pool(), sync_, patch, update->row, false);
  // The change is not lost: without a mark the row is picked up by the next push of pending
  // sessions.
  EXPECT_FALSE(stored(id).synced_at.has_value());
  auto warned = logs(kLogTarget);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, base::log::Level::Warn);
  EXPECT_TRUE(warned[0].message.starts_with("review session update push: ")) << warned[0].message;
  // As with the heartbeat, a 401 on a push keeps the account.
  EXPECT_TRUE(db::load_account(pool())->has_value());
}

}  // namespace
}  // namespace pellum::srs::session
