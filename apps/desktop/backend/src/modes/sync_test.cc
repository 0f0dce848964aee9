/*
 * Drives the launch gate, the background agent and the one-shot sync in process, over a real user
 * database, with stubbed phases and a clock moved by hand. The stubbed card phase counts passes,
 * so the tests read the schedule from that count and the outcome from the captured log lines and
 * the stored stamp. The agent runs on its own thread: a test must let it fall asleep before it
 * advances the clock or checks a result, or the two race.
 */
#include "modes/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/fake_clock.h"
#include "base/log.h"
#include "pellum/account/account.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/dict/schema.h"
#include "test_support.h"

namespace kelva_lib::modes::sync {
namespace {

namespace ps = pellum::sync;
using namespace std::chrono_literals;

// A one-connection pool in a temporary directory, phases that only count passes, a
// fake clock under the runtime, and the log lines as "LEVEL message".
class SyncModes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = pellum::db::open_user_database(dir_.path(), 1, pellum::dict::attach_dictionary);
    ASSERT_TRUE(p) << p.error().chain();
    pool_.emplace(std::move(*p));
    auto rt = base::Runtime::open({.workers = 2, .clock = &clock_});
    ASSERT_TRUE(rt);
    runtime_ = std::move(*rt);
    // The sink gets CardsPulled here; the hook then receives the number of the running pass,
    // before the count rises. During the third pass the hook sees 3 while `passes_` is still 2.
    phases_.replicate_flashcards = [this](const pellum::db::PellumPool&, const ps::SyncEventSink& sink) {
      sink(ps::CardsPulled{});
      if (during_pass_) during_pass_(passes_ + 1);
      ++passes_;
      return base::Result<void>();
    };
    phases_.sync_user_settings = [](const pellum::db::PellumPool&) { return base::Result<void>(); };
    phases_.dictionary_schema_version = [](const pellum::db::PellumPool&) { return base::Result<int>(6); };
    phases_.ensure_dictionary_triggers = [](const pellum::db::PellumPool&) { return base::Result<void>(); };
    phases_.flush_event_spool = [](const pellum::db::PellumPool&) {};
    phases_.clear_local_session = pellum::account::clear_local_session;
    filter(base::log::Level::Info);
  }
  // Cancelling must come before the join, which would otherwise wait for a loop that is still
  // sleeping. The log sink goes last because it captures `this` and the agent may log until it is
  // joined.
  void TearDown() override {
    stop_.cancel();
    if (agent_.joinable()) agent_.join();
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
  }
  // Swaps the level and the sink but keeps the lines already captured, so a test that changes the
  // level midway still sees the earlier ones.
  void filter(base::log::Level level) {
    base::log::replace_for_testing(base::log::Filter::with_level(level),
                                   [this](base::log::Level l, std::string_view, std::string_view m) {
                                     std::lock_guard lock(mu_);
                                     lines_.push_back(fmt::format("{} {}", base::log::level_name(l), m));
                                   });
  }
  // Returns a copy made under the lock, so a caller can walk it while the agent thread goes on
  // logging.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(pellum::db::put_setting(*pool_, key, value));
  }
  void start_agent() {
    agent_ = std::thread([this] { run_sync_agent_on(*pool_, *runtime_, clock_, stop_, phases_); });
  }
  // Waits until the agent sleeps on its next tick.
  void agent_waits() { ASSERT_TRUE(clock_.wait_for_sleepers(1)); }

  base::FakeClock clock_{*base::Timestamp::from_unix(1767225600)};  // 2026-01-01T00:00:00Z
  // Declared before the pool, so the pool is destroyed first and its database is closed before the
  // directory goes.
  test_support::TempDir dir_;
  std::optional<pellum::db::PellumPool> pool_;
  std::unique_ptr<base::Runtime> runtime_;
  ps::SyncPhases phases_;
  // Atomic because the agent thread raises it while the test thread reads it.
  std::atomic<int> passes_{0};
  std::function<void(int)> during_pass_;
  base::CancelToken stop_;
  std::thread agent_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(SyncModes, TheGuiLaunchGate) {
  // The limit is exclusive and compares instants, not written dates: 14 days before this moment is
  // 2025-12-18T00:00:00Z, the same instant as 09:00:00+09:00 that day, and still counts as recent.
  // One second less, 08:59:59+09:00, is stale.
  const base::Timestamp now = clock_.wall_now();
  const struct {
    const char* name;
    std::optional<std::string> stamp;
    bool stale;
  } cases[] = {
      {.name = "absent", .stamp = std::nullopt, .stale = false},
      {.name = "exactly 14 days", .stamp = "2025-12-18T00:00:00+00:00", .stale = false},
      {.name = "14 days and 1 ns", .stamp = "2025-12-17T23:59:59.999999999+00:00", .stale = true},
      {.name = "a year ago", .stamp = "2025-01-01T00:00:00+00:00", .stale = true},
      {.name = "not RFC 3339", .stamp = "last tuesday", .stale = false},
      {.name = "in the future", .stamp = "2026-06-01T00:00:00+00:00", .stale = false},
      {.name = "another offset, 14 days in UTC", .stamp = "2025-12-18T09:00:00+09:00", .stale = false},
      {.name = "another offset, older", .stamp = "2025-12-18T08:59:59+09:00", .stale = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the stamp of the case before, so that a case without one really runs with none.
    ASSERT_TRUE(pellum::db::delete_setting(*pool_, "gui_launched_at"));
    if (c.stamp) set("gui_launched_at", *c.stamp);
    EXPECT_EQ(gui_launch_is_stale(*pool_, now), c.stale);
  }
  // Even the stamp that is not RFC 3339 is passed over silently; only a failed read warns.
  EXPECT_TRUE(lines().empty());

  // A stamp that cannot be read counts as recent, with a warning.
  {
    // The pool has a single connection, so this block has to give it back before the gate reads
    // the setting.
    auto conn = pool_->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute_batch("ALTER TABLE settings RENAME TO settings_moved"));
  }
  EXPECT_FALSE(gui_launch_is_stale(*pool_, now));
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].starts_with("WARN launch stamp: ")) << lines()[0];
}

// The first tick comes at once, the next an hour later; a pass that outlasts two
// deadlines is followed by two passes at once, and the schedule stays hourly from the
// start; a stale GUI launch skips ticks without moving it.
TEST_F(SyncModes, TheAgentTicksAtOnceThenHourly) {
  start_agent();
  agent_waits();
  EXPECT_EQ(passes_, 1);
  // Stops one second short of the hour, so the next advance lands exactly on the deadline and
  // shows that it counts as due.
  clock_.advance(3599s);
  agent_waits();
  EXPECT_EQ(passes_, 1);
  clock_.advance(1s);
  agent_waits();
  EXPECT_EQ(passes_, 2);

  during_pass_ = [this](int pass) {
    if (pass == 3) clock_.advance(2h + 30min);
  };
  clock_.advance(1h);  // the pass due at start + 2 h lasts until start + 4.5 h
  agent_waits();
  EXPECT_EQ(passes_, 5);  // the ticks due at 3 h and 4 h came at once
  clock_.advance(29min);
  agent_waits();
  EXPECT_EQ(passes_, 5);
  clock_.advance(1min);  // start + 5 h
  agent_waits();
  EXPECT_EQ(passes_, 6);

  // The stamp carries the fake clock's time of the sixth pass, start + 5 h.
  auto stamp = pellum::db::get_setting(*pool_, "agent_synced_at");
  ASSERT_TRUE(stamp && *stamp);
  EXPECT_EQ(**stamp, "2026-01-01T05:00:00+00:00");

  set("gui_launched_at", "2025-01-01T00:00:00+00:00");
  // The tick due at 6 h is skipped; the one at 7 h runs, since by then the launch stamp is recent
  // again.
  clock_.advance(1h);
  agent_waits();
  EXPECT_EQ(passes_, 6);
  set("gui_launched_at", "2026-01-01T05:30:00+00:00");
  clock_.advance(1h);
  agent_waits();
  EXPECT_EQ(passes_, 7);

  const auto l = lines();
  // Eight deadlines have passed, 0 h to 7 h: seven passes and the one skipped at 6 h.
  EXPECT_EQ(std::count(l.begin(), l.end(), "INFO sync agent tick"), 7);
  EXPECT_EQ(std::count(l.begin(), l.end(), "INFO sync agent tick complete"), 7);
  EXPECT_EQ(std::count(l.begin(), l.end(), "INFO sync agent tick skipped: no GUI launch in 14 days"), 1);
  for (const auto& line : l) EXPECT_EQ(line.find("sync progress"), std::string::npos) << line;
}

TEST_F(SyncModes, SyncOnceLogsProgressOnlyAtDebugAndFailsOnlyOnTheStamp) {
  auto ran = run_sync_once_on(*pool_, *runtime_, phases_);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_TRUE(ran->empty());
  EXPECT_TRUE(lines().empty());

  filter(base::log::Level::Debug);
  ASSERT_TRUE(run_sync_once_on(*pool_, *runtime_, phases_));
  std::vector<std::string> progress;
  for (const auto& l : lines()) {
    // The prefix is 21 characters long, which leaves just the event's name.
    if (l.starts_with("DEBUG sync progress: ")) progress.push_back(l.substr(21));
  }
  // The stub sends only CardsPulled; the events on either side come from the code that runs the
  // phase.
  EXPECT_EQ(progress, (std::vector<std::string>{"CardsStarted", "CardsPulled", "CardsCompleted"}));

  // Failed phases are reported back; a stamp that cannot be written fails the run.
  phases_.sync_user_settings = [](const pellum::db::PellumPool&) -> base::Result<void> {
    return base::fail(base::ErrorKind::Database, "database is locked");
  };
  auto failed = run_sync_once_on(*pool_, *runtime_, phases_);
  // A failed phase is part of a successful result, so the outer value must hold while the inner
  // list names the phase.
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (ps::FailedPhases{{pellum::track::SyncSubsystem::settings, "database is locked"}}));
  {
    // The trigger aborts inserts of this one key only, so other settings stay writable and the
    // failure can come from the stamp alone. Its text becomes the database error checked below.
    auto conn = pool_->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        (*conn)->execute_batch("CREATE TRIGGER no_stamp BEFORE INSERT ON settings WHEN NEW.key = 'agent_synced_at' "
                               "BEGIN SELECT RAISE(ABORT, 'read-only stamp'); END"));
  }
  auto stamp_failed = run_sync_once_on(*pool_, *runtime_, phases_);
  ASSERT_FALSE(stamp_failed);
  EXPECT_EQ(stamp_failed.error().message(), "read-only stamp");
}

}  // namespace
}  // namespace kelva_lib::modes::sync
