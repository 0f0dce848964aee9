#include "pellum/dict/search_builds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/fake_clock.h"
#include "db/test_support.h"
#include "dict/search_internal.h"
#include "dict/search_keys.h"
#include "dict/state_cache.h"
#include "dict/suggestion_index.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/dict/lookup.h"
#include "pellum/dict/schema.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"

namespace pellum::dict {
namespace {

using db::testing::eventually;
using ::testing::ElementsAre;
namespace rec = vantrel::records;

// Holds every build that reaches it until released (or until the builds stop), and
// notes how many builds had completed when each arrived.
class Gate {
 public:
  void pass(const base::CancelToken& token, std::size_t completed = 0) {
    const auto wake = token.on_cancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    ++arrived_;
    completed_at_arrival_.push_back(completed);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_ || token.cancelled(); });
  }
  bool wait_for_arrivals(int n, std::chrono::milliseconds within = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, within, [&] { return arrived_ >= n; });
  }
  std::vector<std::size_t> completed_at_arrivals() const {
    std::lock_guard lock(mu_);
    return completed_at_arrival_;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  std::vector<std::size_t> completed_at_arrival_;
  bool open_ = false;
};

rec::ModifiedDictionaryEntry feed_entry(std::uint8_t n, std::string headword, std::int32_t rank) {
  rec::ModifiedDictionaryEntry e;
  e.id = base::Uuid({0xC0, 0xFF, 0xEE, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, n});
  e.lang = rec::Lang::eng;
  e.headword = std::move(headword);
  e.frequency_rank = rank;
  e.updated_at = *base::Timestamp::from_unix(1'700'000'000 + n, 0);
  return e;
}

// The structures both kinds of search use, as a search's read transaction finds them.
struct Kept {
  bool keys = false;
  bool index = false;
};

class SearchBuildsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = db::open_user_database(dir.path, 2, attach_dictionary);
    ASSERT_TRUE(p) << p.error().chain();
    pool.emplace(std::move(*p));
    {
      auto c = pool->get();
      ASSERT_TRUE(c);
      ASSERT_TRUE(sqlite::set_user_version(**c, "dict", kDictionarySchemaVersion));
    }
    feed({feed_entry(1, "bird", 10), feed_entry(2, "birdsong", 20), feed_entry(3, "receive", 5)});
    auto rt = base::Runtime::open({.workers = 1, .clock = &clock});
    ASSERT_TRUE(rt);
    runtime = std::move(*rt);
  }
  void TearDown() override {
    builds.reset();
    runtime.reset();
  }

  void start_builds() {
    builds.emplace(*runtime, SearchBuilds::Options{.before_build = [this](const base::CancelToken& t) {
      gate.pass(t, builds->completed());
    }});
  }

  // Applies a feed page (the path that asks for new builds after its commit).
  void feed(const std::vector<rec::ModifiedDictionaryEntry>& entries) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto r = apply_entry_pages(**c, "eng", entries);
    ASSERT_TRUE(r) << r.error().chain();
  }

  Kept kept() {
    auto c = pool->get();
    EXPECT_TRUE(c);
    if (!c) return {};
    return kept_on(**c);
  }
  Kept kept_on(sqlite::Connection& c) {
    Kept k;
    auto r = sqlite::run_in_transaction(c, [&](sqlite::Connection& conn) -> base::Result<void> {
      k.keys = TRY(detail::current_search_keys(conn)) != nullptr;
      return {};
    });
    EXPECT_TRUE(r) << r.error().chain();
    r = sqlite::run_in_transaction(c, [&](sqlite::Connection& conn) -> base::Result<void> {
      k.index = TRY(detail::current_suggestion_index(conn)) != nullptr;
      return {};
    });
    EXPECT_TRUE(r) << r.error().chain();
    return k;
  }

  // A prefix search's headwords and a misspelling's suggestions.
  std::pair<std::vector<std::string>, std::vector<std::string>> answers(std::string_view prefix = "bird") {
    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    auto found = search_entries(*pool, "eng", prefix, 1, 20, {});
    EXPECT_TRUE(found) << found.error().chain();
    if (found) {
      for (const auto& e : found->entries) out.first.push_back(e.headword);
    }
    auto missed = search_entries(*pool, "eng", "recieve", 1, 20, {});
    EXPECT_TRUE(missed) << missed.error().chain();
    if (missed) out.second = missed->suggestions;
    return out;
  }

  db::testing::TempDir dir;
  std::optional<db::PellumPool> pool;
  base::FakeClock clock;
  std::unique_ptr<base::Runtime> runtime;
  Gate gate;
  std::optional<SearchBuilds> builds;
};

TEST_F(SearchBuildsTest, SearchesAnswerFromTheTablesWhileABuildRunsAndUseTheStructuresOnceBuilt) {
  // Without a SearchBuilds nothing is built, and the tables answer.
  const auto from_tables = answers();
  EXPECT_THAT(from_tables.first, ElementsAre("bird", "birdsong"));
  EXPECT_THAT(from_tables.second, ElementsAre("receive"));
  EXPECT_FALSE(kept().keys || kept().index);

  start_builds();
  refresh_search_structures(*pool);
  // One build holds its snapshot; the other waits for it to end before it takes its own.
  ASSERT_TRUE(gate.wait_for_arrivals(1));
  EXPECT_FALSE(gate.wait_for_arrivals(2, std::chrono::milliseconds(500))) << "the builds run one at a time";
  EXPECT_EQ(answers(), from_tables) << "answered while a build is held";
  const Kept held = kept();
  EXPECT_FALSE(held.keys || held.index);

  gate.open();
  ASSERT_TRUE(eventually([&] { return builds->completed() == 2; }));
  EXPECT_THAT(gate.completed_at_arrivals(), ElementsAre(0u, 1u));
  const Kept built = kept();
  EXPECT_TRUE(built.keys && built.index);
  EXPECT_EQ(answers(), from_tables);
}

// Entries without a blob or with one that does not decode are left out of the page,
// whether the tables or the built structures rank it.
TEST_F(SearchBuildsTest, UnreadableEntriesAreLeftOutOfThePageOnBothPaths) {
  feed({feed_entry(4, "birdbath", 30)});
  {
    auto c = pool->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((**c).execute_batch(
        "DELETE FROM entry_blobs WHERE entry_id = (SELECT id FROM entries WHERE headword = 'birdbath');"
        "UPDATE entry_blobs SET blob = x'00' WHERE entry_id = (SELECT id FROM entries WHERE headword = 'birdsong')"));
  }
  EXPECT_THAT(answers().first, ElementsAre("bird"));
  start_builds();
  gate.open();
  refresh_search_structures(*pool);
  ASSERT_TRUE(eventually([&] { return builds->completed() == 2; }));
  ASSERT_TRUE(kept().keys);
  EXPECT_THAT(answers().first, ElementsAre("bird"));
}

// The scheduling of the calling thread: its policy, and its nice value.
std::pair<int, int> own_scheduling() {
  int policy = -1;
  sched_param param{};
  (void)::pthread_getschedparam(::pthread_self(), &policy, &param);
  return {policy, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))};
}

TEST_F(SearchBuildsTest, BuildsRunAtTheLowestPriorityAndLeaveThePoolsThreadsAsTheyWere) {
  std::mutex mu;
  std::vector<std::pair<int, int>> seen;
  builds.emplace(*runtime, SearchBuilds::Options{.before_build = [&](const base::CancelToken&) {
    std::lock_guard lock(mu);
    seen.push_back(own_scheduling());
  }});
  refresh_search_structures(*pool);
  ASSERT_TRUE(eventually([&] { return builds->completed() == 2; }));
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& [policy, nice] : seen) {
    EXPECT_EQ(nice, detail::kBuildNiceness) << "policy " << policy;
  }
  // The pool's one worker ran both builds' tasks, and runs the next task as the test's
  // own thread runs.
  auto after = runtime->spawn_blocking([](const base::CancelToken&) { return own_scheduling(); }).join();
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, own_scheduling());
}

TEST_F(SearchBuildsTest, AFeedCommitStartsNewBuildsOnceTheIntervalHasPassed) {
  gate.open();
  start_builds();
  refresh_search_structures(*pool);
  ASSERT_TRUE(eventually([&] { return builds->completed() == 2; }));

  feed({feed_entry(4, "birdcage", 1)});
  // The commit started new builds; they wait out the rest of the interval since the
  // last ones started, and the tables answer meanwhile, with the new entry.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  EXPECT_FALSE(kept().keys || kept().index);
  EXPECT_THAT(answers().first, ElementsAre("bird", "birdcage", "birdsong"));
  EXPECT_EQ(builds->completed(), 2u);
  clock.advance(detail::kRebuildInterval);
  ASSERT_TRUE(eventually([&] { return builds->completed() == 4; }));
  EXPECT_TRUE(kept().keys && kept().index);
  EXPECT_THAT(answers().first, ElementsAre("bird", "birdcage", "birdsong"));
}

// Another process's commit, which asks for no build: every connection that has used the
// kept structures sees it at its next read and leaves them, until they are built again.
TEST_F(SearchBuildsTest, ACommitFromOutsideTheProcessIsSeenOnEveryConnection) {
  gate.open();
  start_builds();
  refresh_search_structures(*pool);
  ASSERT_TRUE(eventually([&] { return builds->completed() == 2; }));
  // Each connection of the pool in turn: what it keeps, and the ids of its page for "bi".
  auto on_both = [&](const std::function<void(const Kept&, const std::vector<std::int64_t>&)>& check) {
    auto a = pool->get();
    auto b = pool->get();
    ASSERT_TRUE(a && b);
    for (sqlite::Connection* c : {&**a, &**b}) {
      const Kept k = kept_on(*c);
      auto page = detail::read_search_snapshot(*c, "eng", SearchQuery::of("bi"), *search_paging(1, 20));
      ASSERT_TRUE(page) << page.error().chain();
      check(k, page->ids);
    }
  };
  std::vector<std::int64_t> ranked;          // bird (rank 10), birdsong (rank 20)
  for (int round = 0; round < 2; ++round) {  // the second as a keystroke finds them
    on_both([&](const Kept& k, const std::vector<std::int64_t>& ids) {
      EXPECT_TRUE(k.keys && k.index);
      ASSERT_EQ(ids.size(), 2u);
      if (ranked.empty()) ranked = ids;
      EXPECT_EQ(ids, ranked);
    });
  }
  ASSERT_EQ(ranked.size(), 2u);
  const std::vector<std::int64_t> reranked{ranked[1], ranked[0]};

  auto outside = sqlite::open_keyed_connection(dir.file("dictionary.db"));
  ASSERT_TRUE(outside);
  ASSERT_TRUE(outside->execute_batch("UPDATE entries SET frequency_rank = 1 WHERE headword = 'birdsong'"));
  on_both([&](const Kept& k, const std::vector<std::int64_t>& ids) {
    EXPECT_FALSE(k.keys || k.index);
    EXPECT_EQ(ids, reranked);
  });

  clock.advance(detail::kRebuildInterval);
  ASSERT_TRUE(eventually([&] { return builds->completed() == 4; }));
  on_both([&](const Kept& k, const std::vector<std::int64_t>& ids) {
    EXPECT_TRUE(k.keys && k.index);
    EXPECT_EQ(ids, reranked);
  });
}

// Whatever goes first, nothing outlives what it uses (run under the sanitizer build).
TEST_F(SearchBuildsTest, StoppingWhileABuildIsHeldIsClean) {
  enum class Stop { PoolThenBuild, BuildsWhileHeld, RuntimeWhileHeld };
  for (Stop stop : {Stop::PoolThenBuild, Stop::BuildsWhileHeld, Stop::RuntimeWhileHeld}) {
    SCOPED_TRACE(static_cast<int>(stop));
    if (!pool) {
      auto p = db::open_user_database(dir.path, 2, attach_dictionary);
      ASSERT_TRUE(p) << p.error().chain();
      pool.emplace(std::move(*p));
    }
    if (!runtime) runtime = std::move(base::Runtime::open({.workers = 1, .clock = &clock}).value());
    // A state no build has read yet, past the interval since the last builds.
    clock.advance(detail::kRebuildInterval);
    feed({feed_entry(static_cast<std::uint8_t>(10 + static_cast<int>(stop)), "bird", 1)});
    Gate held;
    builds.emplace(*runtime, SearchBuilds::Options{.before_build = [&](const base::CancelToken& t) { held.pass(t); }});
    refresh_search_structures(*pool);
    ASSERT_TRUE(held.wait_for_arrivals(1));  // the other build waits for this one
    switch (stop) {
      case Stop::PoolThenBuild:
        pool.reset();  // the builds read on connections of their own
        held.open();
        ASSERT_TRUE(eventually([&] { return builds->completed() == 2; }));
        builds.reset();
        break;
      case Stop::BuildsWhileHeld:
        builds.reset();  // cancels the held builds and waits for them
        EXPECT_FALSE(answers().first.empty()) << "the tables answer";
        break;
      case Stop::RuntimeWhileHeld:
        runtime.reset();  // joins them; the SearchBuilds goes after
        builds.reset();
        break;
    }
  }
}

TEST(InterruptOnCancel, ACancelFailsTheRunningStatementUntilDropped) {
  auto conn = sqlite::Connection::open_in_memory();
  ASSERT_TRUE(conn);
  const char* endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n";
  base::CancelToken token;
  {
    const detail::InterruptOnCancel interrupt(token, *conn);
    auto st = conn->prepare(endless);
    ASSERT_TRUE(st);
    base::Result<bool> step = true;
    for (int rows = 0; step && *step; ++rows) {
      if (rows == 1000) token.cancel();
      ASSERT_LT(rows, 1'000'000);
      step = st->step();
    }
    ASSERT_FALSE(step);
    EXPECT_THAT(step.error().message(), ::testing::HasSubstr("interrupt"));
  }
  // Dropped: the connection runs again.
  auto st = conn->prepare("SELECT 1");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->step().value_or(false));
}

}  // namespace
}  // namespace pellum::dict
