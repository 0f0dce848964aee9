/*
 * Checks how sync events change a DictionarySyncStatus, first on a bare record and then through
 * whole runs of the trigger with a scripted provisioning. Runs happen on the runtime's threads, so
 * the tests poll in real time for their effects, while retry delays and lease checks pass only
 * when a test moves the fake clock. A test therefore waits until a run sleeps on that clock before
 * it advances it. The scripted outcome and the gate are shared between the test's thread and the
 * run, and the dictionary's schema version in the pool decides whether a run finds one installed.
 */
#include "modes/gui/dictionary_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/fake_clock.h"
#include "modes/gui/card_commands.h"
#include "modes/gui/dispatch_test_support.h"
#include "pellum/account/account.h"
#include "pellum/db/operations.h"
#include "pellum/dict/schema.h"

namespace kelva_lib::modes::gui {
namespace {

namespace ps = pellum::sync;
using pellum::models::DictionarySyncPhase;
using pellum::models::DictionarySyncStatus;
using testing::CommandHarness;
using testing::RecordedEvents;
using namespace std::chrono_literals;

TEST(DictionarySyncStatus, OnlySnapshotEventsAndDeferralsChangeIt) {
  struct Case {
    const char* name;
    ps::SyncEvent event;
    bool applied;
    DictionarySyncStatus after;
  };
  // Every case starts from a provisioned status that failed after 3 of 9 MiB.
  const DictionarySyncStatus failed{
      .provisioned = true, .phase = DictionarySyncPhase::failed, .downloaded_mb = 3, .total_mb = 9, .error = "boom"};
  // Counts are taken over as they come: 4 of 9 gives downloaded_mb 4 and total_mb 9. They are held
  // to the largest i32, so 3,000,000,000 of 3,000,000,001 becomes 2147483647 for both. The old
  // error outlives progress, installing, a deferral and a completion; in this table a snapshot
  // start clears it and a failure replaces it.
  const Case cases[] = {
      {.name = "cards", .event = ps::CardsPulled{}, .applied = false, .after = failed},
      {.name = "checkpoint start",
       .event = ps::DictStarted{"eng", ps::SyncType::Checkpoint},
       .applied = false,
       .after = failed},
      {.name = "checkpoint done",
       .event = ps::DictCompleted{"eng", ps::SyncType::Checkpoint},
       .applied = false,
       .after = failed},
      {.name = "checkpoint failed",
       .event = ps::DictFailed{.lang = "eng", .sync_type = ps::SyncType::Checkpoint, .error = "x"},
       .applied = false,
       .after = failed},
      {.name = "a stall while not downloading",
       .event = ps::DictStalled{"all", true},
       .applied = false,
       .after = failed},
      {.name = "snapshot start clears counts and error",
       .event = ps::DictStarted{"all", ps::SyncType::Snapshot},
       .applied = true,
       .after = {.provisioned = true,
                 .phase = DictionarySyncPhase::downloading,
                 .downloaded_mb = std::nullopt,
                 .total_mb = std::nullopt,
                 .error = std::nullopt}},
      {.name = "progress",
       .event = ps::DictProgress{.lang = "all", .sync_type = ps::SyncType::Snapshot, .count = 4, .total_count = 9},
       .applied = true,
       .after = {.provisioned = true,
                 .phase = DictionarySyncPhase::downloading,
                 .downloaded_mb = 4,
                 .total_mb = 9,
                 .error = "boom"}},
      {.name = "progress beyond i32",
       .event = ps::DictProgress{.lang = "all",
                                 .sync_type = ps::SyncType::Snapshot,
                                 .count = 3'000'000'000,
                                 .total_count = 3'000'000'001},
       .applied = true,
       .after = {.provisioned = true,
                 .phase = DictionarySyncPhase::downloading,
                 .downloaded_mb = 2147483647,
                 .total_mb = 2147483647,
                 .error = "boom"}},
      {.name = "installing",
       .event = ps::DictInstalling{"all"},
       .applied = true,
       .after = {.provisioned = true,
                 .phase = DictionarySyncPhase::installing,
                 .downloaded_mb = 3,
                 .total_mb = 9,
                 .error = "boom"}},
      {.name = "deferred",
       .event = ps::DictDeferred{"all"},
       .applied = true,
       .after = {.provisioned = true,
                 .phase = DictionarySyncPhase::installing,
                 .downloaded_mb = 3,
                 .total_mb = 9,
                 .error = "boom"}},
      {.name = "completed keeps the error",
       .event = ps::DictCompleted{"all", ps::SyncType::Snapshot},
       .applied = true,
       .after = {.provisioned = true,
                 .phase = DictionarySyncPhase::idle,
                 .downloaded_mb = std::nullopt,
                 .total_mb = std::nullopt,
                 .error = "boom"}},
      {.name = "failed keeps the counts",
       .event = ps::DictFailed{.lang = "all", .sync_type = ps::SyncType::Snapshot, .error = "disk full: no space"},
       .applied = true,
       .after = {.provisioned = true,
                 .phase = DictionarySyncPhase::failed,
                 .downloaded_mb = 3,
                 .total_mb = 9,
                 .error = "disk full: no space"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so no case depends on what an earlier event left behind.
    DictionarySyncStatus s = failed;
    EXPECT_EQ(apply_sync_event(s, c.event), c.applied);
    // Comparing the JSON covers the record as the UI gets it, and for the events that do not apply
    // it also shows that nothing was changed on the side.
    EXPECT_EQ(base::json::to_json(s), base::json::to_json(c.after));
  }
  // A failure never takes provisioned back.
  DictionarySyncStatus s{
      .provisioned = true, .downloaded_mb = std::nullopt, .total_mb = std::nullopt, .error = std::nullopt};
  apply_sync_event(s, ps::DictFailed{.lang = "all", .sync_type = ps::SyncType::Snapshot, .error = "x"});
  EXPECT_TRUE(s.provisioned);
}

// The return value decides whether the UI is told, so it must be true only on a change: stall on,
// on again, off gives true, false, true.
TEST(DictionarySyncStatus, ADownloadsStallIsToldOnceEachWayAndEndsWithTheDownload) {
  DictionarySyncStatus s{.provisioned = false,
                         .phase = DictionarySyncPhase::downloading,
                         .downloaded_mb = 2,
                         .total_mb = 9,
                         .error = std::nullopt};
  EXPECT_TRUE(apply_sync_event(s, ps::DictStalled{"all", true}));
  EXPECT_TRUE(s.stalled);
  EXPECT_FALSE(apply_sync_event(s, ps::DictStalled{"all", true}));
  // The closing brace is part of the expected text, which pins `stalled` as the last key of the
  // record.
  EXPECT_THAT(base::json::to_json(s),
              ::testing::HasSubstr(R"("downloaded_mb":2,"total_mb":9,"error":null,"stalled":true})"));
  EXPECT_TRUE(apply_sync_event(s, ps::DictStalled{"all", false}));
  EXPECT_FALSE(s.stalled);
  for (const ps::SyncEvent& end :
       {ps::SyncEvent{ps::DictFailed{.lang = "all", .sync_type = ps::SyncType::Snapshot, .error = "x"}},
        ps::SyncEvent{ps::DictInstalling{"all"}}, ps::SyncEvent{ps::DictStarted{"all", ps::SyncType::Snapshot}}}) {
    // Put back to a stalled download before each event, because the previous one has already
    // cleared the flag.
    s = {.provisioned = false,
         .phase = DictionarySyncPhase::downloading,
         .downloaded_mb = 2,
         .total_mb = 9,
         .error = std::nullopt,
         .stalled = true};
    apply_sync_event(s, end);
    EXPECT_FALSE(s.stalled) << ps::debug_text(end);
  }
}

// The trigger on a fake clock with a scripted provisioning: each run's provisioning
// fails, installs (sets the dictionary's schema version to 6) or defers to another
// process, as `outcome` says; `gate` holds a provisioning until it is opened.
class DictionaryTrigger : public ::testing::Test {
 protected:
  enum class Outcome { Fail, Install, Defer };

  void SetUp() override {
    h_.app().set_event_sink(events_);
    ps::SyncPhases p;
    p.dictionary_schema_version = [](const pellum::db::PellumPool& pool) {
      return pellum::dict::dictionary_schema_version(pool);
    };
    p.provision_dictionary_artifact = [this](const pellum::db::PellumPool& pool, ps::ProvisionReason,
                                             const ps::SyncEventSink& sink) -> base::Result<ps::Provisioned> {
      {
        std::unique_lock lock(mu_);
        // Counted before the gate, so a test can see that a run has arrived here while it is still
        // held. The wait gives up mu_, which lets provisions() and open_gate() take it meanwhile.
        ++provisions_;
        gate_cv_.wait(lock, [&] { return gate_open_; });
      }
      // Read after the gate, so the outcome that counts is the one set when the gate lets the run
      // through.
      switch (outcome_.load()) {
        case Outcome::Defer: sink(ps::DictDeferred{"all"}); return ps::Provisioned::Deferred;
        case Outcome::Install:
          sink(ps::DictStarted{"all", ps::SyncType::Snapshot});
          // Installed before the completion is reported, so a test that has seen the completed
          // status can rely on the schema version being there.
          install(pool);
          sink(ps::DictCompleted{"all", ps::SyncType::Snapshot});
          return ps::Provisioned::Installed;
        case Outcome::Fail: break;
      }
      sink(ps::DictStarted{"all", ps::SyncType::Snapshot});
      // This event is what carries the text into status().error, where the back-off test reads it
      // again.
      sink(ps::DictFailed{.lang = "all", .sync_type = ps::SyncType::Snapshot, .error = "artifact: connection refused"});
      return base::fail(base::ErrorKind::Io, "artifact: connection refused");
    };
    p.ensure_dictionary_triggers = [](const pellum::db::PellumPool&) { return base::Result<void>(); };
    p.replicate_dictionary = [](const pellum::db::PellumPool&, const pellum::db::LanguageRow&) {
      return base::Result<bool>(false);
    };
    // The last test waits for this count, because its run neither provisions nor emits anything
    // that could show it took place.
    p.flush_event_spool = [this](const pellum::db::PellumPool&) { ++flushes_; };
    p.clear_local_session = pellum::account::clear_local_session;
    h_.app().state().manage(std::make_shared<DictionarySync>(false, std::move(p)));
  }
  // Lets go of a run still held when a failed assertion ends a test early; without this its thread
  // would stay blocked at the gate.
  void TearDown() override { open_gate(); }

  // SQLite keeps user_version per database, so the `dict.` prefix is needed to leave the main
  // database's version alone. A failed ASSERT leaves only this function, and the caller carries
  // on.
  static void install(const pellum::db::PellumPool& pool) {
    auto c = pool.get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("PRAGMA dict.user_version = 6", {}));
  }
  void close_gate() {
    std::lock_guard lock(mu_);
    gate_open_ = false;
  }
  void open_gate() {
    {
      std::lock_guard lock(mu_);
      gate_open_ = true;
    }
    // Notified after the lock is released, so the woken provisioning does not at once block on mu_
    // again.
    gate_cv_.notify_all();
  }
  int provisions() {
    std::lock_guard lock(mu_);
    return provisions_;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& l : h_.other_lines()) {
      // Cuts the target and the one character after it, so what remains starts with the level, as
      // in "INFO dictionary not installed; trying again in 60s".
      if (l.starts_with(kDictionarySyncTarget)) out.push_back(l.substr(kDictionarySyncTarget.size() + 1));
    }
    return out;
  }
  size_t count_lines(const std::string& line) {
    auto all = lines();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }
  // Polls every 5 ms for at most 30 s of real time, whatever the fake clock says. The limit
  // matters only for a failing test. `done` runs many times, which one caller uses to repeat a
  // start until it takes.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // Waits until the run that was started last has ended in a retry line.
  void expect_retry_after(int seconds, size_t nth = 1) {
    const std::string line = fmt::format("INFO dictionary not installed; trying again in {}s", seconds);
    // Lines stay in the log for the whole test, so a delay that comes up a second time needs `nth`
    // 2; with 1 the older line would end the wait at once.
    EXPECT_TRUE(eventually([&] { return count_lines(line) >= nth; })) << line;
  }
  // Lets the pending retry (sleeping on the clock) fire.
  void fire_retry(std::chrono::seconds delay) {
    // A sleep that begins after the clock has moved would count from the later time and not wake,
    // so the sleeper must be there first.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(delay);
  }
  DictionarySyncStatus status() { return read_dictionary_sync_status(h_.app()); }
  // A run deferred to a live process (pid 1) holding the provisioning lease.
  void defer_to_another_process() {
    // The 120 s run on the fake clock. The tests advance it by 4 s at most while deferred, so the
    // lease does not run out by itself.
    ASSERT_TRUE(pellum::db::acquire_sync_lease(pool_, "pid:1", 120s, clock_.wall_now()).value());
    outcome_ = Outcome::Defer;
    start_dictionary_sync(h_.app());
    // The phase changes while provisioning is still returning, so it does not prove that the lease
    // wait has begun. Callers wait for a sleeper before they move the clock.
    ASSERT_TRUE(eventually([&] { return status().phase == DictionarySyncPhase::installing; }));
  }
  // Whether one more start only logs that a run is going.
  bool start_finds_a_run() {
    const std::string line = "INFO dictionary sync already running; not starting another";
    // Compared with the count before, since an earlier call may have left the same line. If no run
    // is going, this call really starts one.
    const size_t before = count_lines(line);
    start_dictionary_sync(h_.app());
    return count_lines(line) > before;
  }

  // Declared before h_, which receives its address: members are destroyed in reverse order, so the
  // clock outlives the harness. pool_ comes from h_ and so has to follow it.
  base::FakeClock clock_;
  static GuiServices services() {
    GuiServices s;
    s.start_dictionary_sync = [](AppHandle& app) { start_dictionary_sync(app); };
    return s;
  }
  CommandHarness h_{services(), base::log::Level::Debug, &clock_};
  pellum::db::PellumPool pool_ = h_.manage_pool();
  std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
  // Atomic because the test changes it while a run may be reading it on another thread.
  std::atomic<Outcome> outcome_{Outcome::Fail};
  std::mutex mu_;
  std::condition_variable gate_cv_;
  bool gate_open_ = true;
  int provisions_ = 0;
  std::atomic<int> flushes_{0};
};

// Six failed runs are retried after 60…1920 s; the seventh failure schedules nothing;
// a run that installs resets the schedule.
TEST_F(DictionaryTrigger, FailedRunsBackOffSixTimesThenStop) {
  start_dictionary_sync(h_.app());
  const int delays[] = {60, 120, 240, 480, 960, 1920};
  // The start above makes the first run and each of the six delays makes one more, hence the seven
  // provisions expected below.
  for (int d : delays) {
    expect_retry_after(d);
    fire_retry(std::chrono::seconds(d));
  }
  // The count goes up before the provisioning fails, so the failed phase is awaited as well.
  ASSERT_TRUE(eventually([&] { return provisions() == 7 && status().phase == DictionarySyncPhase::failed; }));
  // Nothing signals that a retry was not scheduled, so a short real pause gives the run time to
  // finish before the sleepers are counted.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clock_.sleepers(), 0u);  // nothing scheduled after the seventh failure
  EXPECT_EQ(status().error, "artifact: connection refused");
  EXPECT_FALSE(status().provisioned);

  // Retries exhausted: a failed manual run schedules nothing either.
  start_dictionary_sync(h_.app());
  ASSERT_TRUE(eventually([&] { return provisions() == 8; }));
  std::this_thread::sleep_for(50ms);
  // The one line is from the very first failure: a manual start does not begin the schedule again.
  EXPECT_EQ(count_lines("INFO dictionary not installed; trying again in 60s"), 1u);

  // An install resets the schedule: the next failure (after a schema reset) waits 60 s again.
  outcome_ = Outcome::Install;
  start_dictionary_sync(h_.app());
  ASSERT_TRUE(eventually([&] { return status().provisioned; }));
  {
    auto c = pool_.get();
    // Back to version 0, so that the next run finds no dictionary and provisions again; with
    // version 6 in place it would skip provisioning and could not fail.
    ASSERT_TRUE((*c)->execute("PRAGMA dict.user_version = 0", {}));
  }
  outcome_ = Outcome::Fail;
  // The status can show provisioned before the installing run has ended, and a start in that gap
  // only logs, so the start is repeated. Seven runs, the manual one and the install make nine; the
  // tenth is the new failure.
  ASSERT_TRUE(eventually([&] {
    start_dictionary_sync(h_.app());
    return provisions() >= 10;
  }));
  expect_retry_after(60, 2);
  EXPECT_TRUE(status().provisioned);  // stays true for the life of the process
}

// A start while a run is going only logs; a manual start while a retry is pending
// cancels it, and a failure then waits the next delay, not 60 s.
TEST_F(DictionaryTrigger, OneRunAtATimeAndAManualStartCancelsThePendingRetry) {
  // Holding the run here makes certain that it is still going when the second start is tried.
  close_gate();
  start_dictionary_sync(h_.app());
  ASSERT_TRUE(eventually([&] { return provisions() == 1; }));
  EXPECT_TRUE(start_finds_a_run());
  open_gate();
  expect_retry_after(60);

  // The retry line and the sleep are separate steps; once the retry sleeps there is something to
  // cancel.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  start_dictionary_sync(h_.app());  // cancels the pending retry
  expect_retry_after(120);
  EXPECT_EQ(provisions(), 2);
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));  // only the new retry waits
  // 60 s is short of the new retry's 120 s, so a third provisioning here could come only from the
  // cancelled one.
  clock_.advance(60s);                                              // the cancelled retry's time passes: nothing runs
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(provisions(), 2);
}

// Deferred to a process holding the lease: the phase shows installing; every 2 s the
// trigger checks; the other process's install shows as provisioned and idle.
TEST_F(DictionaryTrigger, ADeferredRunWaitsForTheOtherProcessToInstall) {
  defer_to_another_process();
  fire_retry(2s);  // still held: the wait goes on
  // The next check must be asleep again before the clock is moved below.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // The lease wait is part of the run, so a start is refused although the provisioning itself has
  // returned.
  EXPECT_TRUE(start_finds_a_run());
  // Written straight to the database with no event in this process, so the trigger can learn of it
  // only through its next check.
  install(pool_);
  clock_.advance(2s);
  ASSERT_TRUE(eventually([&] { return status().provisioned; }));
  EXPECT_EQ(status().phase, DictionarySyncPhase::idle);
  EXPECT_TRUE(eventually([&] { return count_lines("INFO dictionary artifact provisioned by another process") == 1; }));
  EXPECT_EQ(
      events_->seen().back(),
      R"(dictionary_sync_status {"provisioned":true,"phase":"idle","downloaded_mb":null,"total_mb":null,"error":null,"stalled":false})");
  // Just the deferred call: the wait ended without provisioning here.
  EXPECT_EQ(provisions(), 1);
}

// When the lease lapses without an install, a new run starts in this process.
TEST_F(DictionaryTrigger, ALapsedLeaseIsTakenOver) {
  defer_to_another_process();
  // Released by its holder's name, which ends the lease at once instead of after its 120 s.
  ASSERT_TRUE(pellum::db::release_sync_lease(pool_, "pid:1").value());
  // Set before the clock moves, because the takeover provisions as soon as the check finds the
  // lease gone.
  outcome_ = Outcome::Install;
  fire_retry(2s);
  ASSERT_TRUE(eventually([&] { return status().provisioned; }));
  // The deferred call and the one made by the takeover.
  EXPECT_EQ(provisions(), 2);
  EXPECT_EQ(count_lines("INFO provisioning lease lapsed without an install; taking over"), 1u);
}

// An installed dictionary whose feed asks for nothing: only checkpoint events, so the
// status stays and nothing is emitted; the command answers the status record.
TEST_F(DictionaryTrigger, AnInstalledPassShowsNothingAndTheCommandReadsTheStatus) {
  CommandTable table;
  register_dictionary_commands(table);
  EXPECT_EQ(
      h_.run(table, "get_dictionary_sync_status"),
      (CommandHarness::Answer{
          true,
          R"({"provisioned":false,"phase":"idle","downloaded_mb":null,"total_mb":null,"error":null,"stalled":false})"}));
  install(pool_);
  {
    auto c = pool_.get();
    // With a language present the pass has a feed to ask, so the silence checked below is not
    // merely that of an empty list.
    ASSERT_TRUE((*c)->execute("INSERT INTO dict.languages (name) VALUES ('eng')", {}));
  }
  EXPECT_EQ(h_.run(table, "sync_dictionaries"), (CommandHarness::Answer{true, "null"}));
  // The command's null does not show that the run is over; the flush shows how far it got.
  ASSERT_TRUE(eventually([&] { return flushes_ == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(provisions(), 0);
  EXPECT_TRUE(events_->seen().empty());
  EXPECT_EQ(clock_.sleepers(), 0u);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
