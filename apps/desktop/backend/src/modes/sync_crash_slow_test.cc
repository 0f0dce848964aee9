// Crash injection: the real `kelva --sync-once` is killed (SIGKILL) at a random moment
// of a pass, local edits are made between runs, and each kill is followed by a clean
// pass. At the end every local edit is on the fake server and both databases pass
// their integrity checks.
//
//   KELVA_SYNC_CRASH_RUNS   number of killed passes (default 5; scripts/crash-injection: 200)
//   KELVA_SYNC_CRASH_SEED   the random seed (default: a fresh one, printed)
//
// A second loop aims its kills after the install's commit (3 runs by default, the same
// variables).
#include <signal.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include <gmock/gmock.h>

#include "modes/sync_e2e_support.h"

namespace kelva_lib::modes::sync {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST_F(SeededSyncOnce, KilledPassesLoseNoLocalEditAndLeaveSoundDatabases) {
  const uint64_t runs = env_number("KELVA_SYNC_CRASH_RUNS", 5);
  const uint64_t seed = env_number("KELVA_SYNC_CRASH_SEED", std::random_device{}());
  std::cout << "crash injection: " << runs << " runs, KELVA_SYNC_CRASH_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  // Kills fall anywhere in the length of the last clean pass (the first one provisions
  // the dictionary; it is guessed).
  Clock::duration pass = std::chrono::milliseconds(1500);
  std::string last_budget;

  for (uint64_t i = 1; i <= runs; ++i) {
    SCOPED_TRACE(fmt::format("run {} of {} (seed {})", i, runs, seed));
    {
      auto pool = open_pool();
      const int n = static_cast<int>(100 + i);
      add_local_card(pool, n, static_cast<uint32_t>(1 + i % kArtifactEntries));
      add_local_review(pool, n, n);
      add_local_session(pool, n);
      last_budget = std::to_string(i);
      set_local_setting(pool, "session_budget", last_budget, static_cast<int64_t>(1790400000 + i));
    }
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(pass) *
                       std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    const pid_t pid = ts::spawn_process(KELVA_EXE, {"--sync-once"}, env(), tmp_.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    (void)ts::wait_process(pid);

    const auto started = Clock::now();
    auto clean = sync_once();
    pass = Clock::now() - started;
    ASSERT_EQ(clean.exit_code, 0) << clean.stderr_text << log_text();

    EXPECT_THAT(install_leftovers(), ::testing::IsEmpty());
    auto pool = open_pool();
    EXPECT_EQ(scalar(pool, "PRAGMA main.integrity_check"), "ok");
    EXPECT_EQ(scalar(pool, "PRAGMA dict.integrity_check"), "ok");
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM cards WHERE synced_at IS NULL"), "0");
    if (::testing::Test::HasFailure()) break;
  }

  // Every edit of every run reached the server; the dictionary is whole.
  const json st = state();
  for (uint64_t i = 1; i <= runs; ++i) {
    const int n = static_cast<int>(100 + i);
    EXPECT_EQ(count_where(st["cards"], "id", card_uuid(n)), 1u) << n;
    EXPECT_EQ(count_where(st["reviews"], "id", review_uuid(n)), 1u) << n;
    EXPECT_EQ(count_where(st["review_sessions"], "id", session_uuid(n)), 1u) << n;
  }
  std::string budget;
  for (const auto& s : st["settings"]["settings"]) {
    if (s.value("kind", "") == "session_budget") budget = s["value"].dump();
  }
  EXPECT_EQ(budget, last_budget);
  auto pool = open_pool();
  EXPECT_EQ(pellum::dict::dictionary_schema_version(pool).value(), 6);
  EXPECT_EQ(scalar(pool, "SELECT count(*) FROM dict.entries"), std::to_string(kArtifactEntries + 1));
  // How many kills fell inside a pass (each clean pass completes once).
  const std::string log = log_text();
  size_t started = 0, completed = 0;
  for (size_t at = 0; (at = log.find("sync-once starting", at)) != std::string::npos; ++at) ++started;
  for (size_t at = 0; (at = log.find("sync once complete", at)) != std::string::npos; ++at) ++completed;
  std::cout << "crash injection: " << started << " passes started, " << completed << " completed" << std::endl;
}

// Kills aimed after the install's commit: from the first write into dictionary.db (the
// checkpoint of the committed install; every earlier write goes to its write-ahead log)
// to the removal of the artifact file, the window in which a killed run leaves its
// files behind. The pass after each kill, which finds the dictionary installed and does
// not provision, leaves none of them.
TEST_F(SeededSyncOnce, KilledPassesAfterTheInstallCommitsLeaveNoFileBehind) {
  const uint64_t runs = env_number("KELVA_SYNC_CRASH_RUNS", 3);
  const uint64_t seed = env_number("KELVA_SYNC_CRASH_SEED", std::random_device{}());
  std::cout << "kills after the install's commit: " << runs << " runs, KELVA_SYNC_CRASH_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);
  // Back to a dictionary to provision: an outdated one is reset to the grace schema by
  // the next pool open (this test's own), whose last connection writes it out.
  auto uninstall = [&] {
    {
      auto pool = open_pool();
      auto c = pool.get();
      ASSERT_TRUE(c);
      ASSERT_TRUE((*c)->execute_batch("PRAGMA dict.user_version = 5"));
    }
    auto pool = open_pool();
    ASSERT_EQ(pellum::dict::dictionary_schema_version(pool).value(), 0);
  };
  // A pass watched from the first write into dictionary.db; the time from it to the
  // artifact's removal.
  auto watched_pass = [&](std::optional<Clock::duration> kill_after) -> std::optional<Clock::duration> {
    dt::DirectoryWatch watch(data().string());
    const pid_t pid = ts::spawn_process(KELVA_EXE, {"--sync-once"}, env(), tmp_.path());
    EXPECT_GT(pid, 0);
    std::optional<Clock::time_point> committed;
    std::optional<Clock::duration> window;
    for (const auto until = Clock::now() + std::chrono::seconds(60); !window && Clock::now() < until;) {
      for (const auto& e : watch.take(std::chrono::milliseconds(100))) {
        if (!committed && (e.mask & IN_MODIFY) && e.name == "dictionary.db") {
          committed = Clock::now();
          if (kill_after) {
            std::this_thread::sleep_for(*kill_after);
            ::kill(pid, SIGKILL);
            window = Clock::duration::zero();
            break;
          }
        }
        if (committed && (e.mask & IN_DELETE) && e.name.starts_with("dictionary.db.artifact.") &&
            e.name.find('-') == std::string::npos) {
          window = Clock::now() - *committed;
        }
      }
    }
    EXPECT_TRUE(committed) << "the install's commit was not seen";
    const int exit_code = ts::wait_process(pid);
    if (!kill_after) {
      EXPECT_EQ(exit_code, 0) << log_text();
    }
    return window;
  };

  ASSERT_NO_FATAL_FAILURE(uninstall());
  // The window, from a clean pass.
  const std::optional<Clock::duration> window = watched_pass(std::nullopt);
  ASSERT_TRUE(window);
  std::cout << "from the commit to the artifact's removal: "
            << std::chrono::duration_cast<std::chrono::microseconds>(*window).count() << " us" << std::endl;
  uint64_t left_behind = 0;
  for (uint64_t i = 1; i <= runs; ++i) {
    SCOPED_TRACE(fmt::format("run {} of {} (seed {})", i, runs, seed));
    ASSERT_NO_FATAL_FAILURE(uninstall());
    const auto delay =
        std::chrono::duration_cast<Clock::duration>(*window * std::uniform_real_distribution<double>(0.0, 1.0)(rng));
    (void)watched_pass(delay);
    left_behind += !install_leftovers().empty();
    auto clean = sync_once();
    ASSERT_EQ(clean.exit_code, 0) << clean.stderr_text << log_text();
    EXPECT_THAT(install_leftovers(), ::testing::IsEmpty());
    auto pool = open_pool();
    EXPECT_EQ(pellum::dict::dictionary_schema_version(pool).value(), 6);
    EXPECT_EQ(scalar(pool, "PRAGMA dict.integrity_check"), "ok");
    if (::testing::Test::HasFailure()) break;
  }
  std::cout << "kills after the install's commit: " << left_behind << " of " << runs << " left files behind"
            << std::endl;
}

}  // namespace
}  // namespace kelva_lib::modes::sync
