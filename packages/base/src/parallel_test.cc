/*
 * Checks that each part runs exactly once, that an exception or stop() ends the work early, and on
 * which thread parts run. Parts count themselves in atomics because several threads run them; the
 * single-thread tests use a plain vector, since they also check that everything stays on the
 * caller. Where helpers must act on their own, the test polls the count with a 30 second limit, so
 * a lost wake-up fails instead of hanging.
 */
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(RunParallel, RunsEveryPartOnce) {
  struct Case {
    size_t parts, threads;
  };
  // Covers no parts at all, fewer parts than threads, and no helpers.
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{1000, 1}, Case{1000, 4}, Case{1000, 64}}) {
    SCOPED_TRACE(testing::Message() << c.parts << " parts on " << c.threads << " threads");
    std::vector<std::atomic<int>> runs(c.parts);
    run_parallel(c.parts, c.threads, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < c.parts; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(RunParallel, OneThreadRunsThePartsHereInOrder) {
  std::vector<size_t> seen;
  const auto caller = std::this_thread::get_id();
  run_parallel(5, 1, [&](size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    seen.push_back(i);
  });
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(RunParallel, AnEscapedExceptionIsRethrownOnceEveryThreadHasStopped) {
  std::atomic<int> running{0};
  std::atomic<int> ran{0};
  auto parts = [&](size_t i) {
    running.fetch_add(1);
    ran.fetch_add(1);
    if (i == 3) {
      // The failing part leaves the count as well, so a nonzero value later can only mean a part
      // still running.
      running.fetch_sub(1);
      throw std::runtime_error("part 3");
    }
    // At a millisecond each, 10'000 parts on 4 threads need about 2.5 seconds, so the failure at
    // part 3 comes long before the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running.fetch_sub(1);
  };
  try {
    run_parallel(10'000, 4, parts);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "part 3");
  }
  EXPECT_EQ(running.load(), 0);
  EXPECT_LT(ran.load(), 10'000);  // the parts after the failure were not begun
}

TEST(PartFeed, HelpersRunTheReadyPartsAndFinishRunsTheRest) {
  std::vector<std::atomic<int>> runs(30);
  std::atomic<int> total{0};
  PartFeed feed(4, [&](size_t i) {
    runs[i].fetch_add(1);
    total.fetch_add(1);
  });
  feed.ready(10);
  feed.ready(5);  // fewer than before: no change
  // The helpers run the ready parts while nothing else happens here.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (total.load() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(total.load(), 10);
  feed.ready(20);
  // This releases the last ten parts and joins the helpers, so the counts below are final.
  feed.finish(30);
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

TEST(PartFeed, OneThreadRunsThePartsInFinishInOrder) {
  std::vector<size_t> seen;
  const auto caller = std::this_thread::get_id();
  PartFeed feed(1, [&](size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    seen.push_back(i);
  });
  feed.ready(3);
  // With no helpers, ready() only records the total.
  EXPECT_TRUE(seen.empty());
  feed.finish(4);
  EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(PartFeed, NoPartBeginsAfterStop) {
  std::atomic<int> total{0};
  {
    PartFeed feed(3, [&](size_t) { total.fetch_add(1); });
    feed.ready(2);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (total.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // stop() joins the helpers, so the count is settled and can be checked without waiting.
    feed.stop();
    feed.ready(100);
    EXPECT_EQ(total.load(), 2);
  }  // the destructor after stop() is harmless
  EXPECT_EQ(total.load(), 2);
}

TEST(ThreadsFor, OneThreadPerShareUpToTheCores) {
  // hardware_concurrency() may return 0 when the number is unknown.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_EQ(threads_for(0, 100), 1u);
  EXPECT_EQ(threads_for(199, 100), 1u);
  EXPECT_EQ(threads_for(200, 100), std::min<size_t>(2, cores));
  EXPECT_EQ(threads_for(1'000'000, 100), cores);
  EXPECT_EQ(threads_for(5, 0), std::min<size_t>(5, cores));
}

}  // namespace
}  // namespace base
