/*
 * Exercises cancel tokens, clocks, intervals, the runtime's pools and the queue executor. Tests
 * that sleep on a FakeClock in another thread share one pattern: wait_for_sleepers() lets that
 * thread reach its sleep, advance() or a cancel then ends it, and a join or another wait comes
 * before the result is checked. Advancing too soon would move time before the deadline is worked
 * out: 9 s early turns a 10 s sleep into one that ends at 19 s. Each FakeClock is declared before
 * the runtime that uses it, so it is destroyed later.
 */
#include "base/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/fake_clock.h"
#include "base/queue_executor.h"

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(CancelToken, ChildrenFollowTheirParentAndCallbacksRunOnce) {
  CancelToken parent;
  CancelToken child = parent.child();
  CancelToken grandchild = child.child();
  CancelToken sibling = parent.child();
  int calls = 0;
  auto reg = child.on_cancel([&] { ++calls; });
  int removed_calls = 0;
  {
    // The registration dies with this scope, which takes the callback off the list before any
    // cancel.
    auto gone = child.on_cancel([&] { ++removed_calls; });
  }

  // Cancelling goes down the tree only, so a sibling leaves the parent and its other children
  // alone.
  sibling.cancel();
  EXPECT_FALSE(parent.cancelled());
  EXPECT_FALSE(child.cancelled());

  parent.cancel();
  parent.cancel();
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(removed_calls, 0);

  // Registering on a cancelled token runs the callback at once.
  auto late = child.on_cancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(parent.child().cancelled());
}

TEST(FakeClock, SleepEndsAtItsDeadlineOrOnCancel) {
  FakeClock clock;
  const Instant start = clock.now();
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = clock.sleep_for(seconds(10)) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(seconds(9));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(result, -1);
  clock.advance(seconds(1));
  sleeper.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(clock.now() - start, seconds(10));

  CancelToken token;
  std::thread cancelled([&] { result = clock.sleep_for(hours(1), token) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  token.cancel();
  cancelled.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(clock.sleepers(), 0u);

  // A cancelled token wins even over a deadline that has passed.
  EXPECT_FALSE(clock.sleep_until(clock.now() - seconds(1), token));
  // A deadline equal to now counts as reached.
  EXPECT_TRUE(clock.sleep_until(clock.now()));
}

TEST(FakeClock, WallTimeMovesWithTheClock) {
  FakeClock clock(Timestamp::from_unix(1714555800));
  clock.advance(std::chrono::milliseconds(1500));
  // 1714555800 is 09:30:00 UTC on 1 May 2024, and the fraction comes from the extra 1500 ms.
  EXPECT_EQ(format_api_timestamp(clock.wall_now()), "2024-05-01T09:30:01.500Z");
  clock.set_wall(*Timestamp::from_unix(0));
  clock.advance(seconds(2));
  EXPECT_EQ(format_api_timestamp(clock.wall_now()), "1970-01-01T00:00:02Z");
}

TEST(Interval, FirstTickAtOnceThenMissedTicksInABurst) {
  FakeClock clock;
  const Instant start = clock.now();
  auto rt = Runtime::open({.workers = 2, .clock = &clock}).value();
  std::mutex mu;
  std::vector<Duration> ticks;  // scheduled instants, relative to start
  std::vector<Duration> seen;   // clock time when each tick was delivered
  auto task = rt->spawn([&](const CancelToken& token) {
    Interval interval(clock, hours(1));
    while (auto due = interval.tick(token)) {
      std::lock_guard lock(mu);
      ticks.push_back(*due - start);
      seen.push_back(clock.now() - start);
    }
  });
  auto snapshot = [&] {
    std::lock_guard lock(mu);
    return ticks;
  };

  // The first tick is due at the start, so the task records it and then sleeps until 1h.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(snapshot(), std::vector<Duration>{Duration(0)});

  // Three periods pass while the task waits: ticks 1h, 2h and 3h come at once.
  clock.advance(hours(3) + minutes(10));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(snapshot(), (std::vector<Duration>{Duration(0), hours(1), hours(2), hours(3)}));
  {
    std::lock_guard lock(mu);
    // Starts at 1 because the first tick was delivered before the jump.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], hours(3) + minutes(10));
  }

  // The schedule does not drift: the next tick is due at 4h, not 4h10.
  clock.advance(minutes(49));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(snapshot().size(), 4u);
  clock.advance(minutes(1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(snapshot().back(), hours(4));

  task.abort();
  // The aborted sleep makes tick() return nullopt, the loop ends and the task returns normally, so
  // join() gives a value instead of Cancelled. It also ends the use of mu and the vectors, which
  // are destroyed before rt.
  EXPECT_TRUE(task.join().has_value());
  EXPECT_EQ(snapshot().size(), 5u);
}

TEST(Runtime, DelayedTaskRunsAfterItsDelayOrNeverWhenAborted) {
  FakeClock clock;
  auto rt = Runtime::open({.workers = 2, .clock = &clock}).value();
  std::atomic<int> runs{0};
  auto later = rt->spawn_after(seconds(60), [&] { return ++runs; });
  auto aborted = rt->spawn_after(seconds(30), [&] { return ++runs; });
  ASSERT_TRUE(clock.wait_for_sleepers(2));

  // The abort comes before the 30 s delay is over, so the body has not started and join() reports
  // Cancelled.
  aborted.abort();
  auto r = aborted.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);

  clock.advance(seconds(59));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(later.finished());
  clock.advance(seconds(1));
  EXPECT_EQ(later.join().value(), 1);
  EXPECT_EQ(runs, 1);  // the aborted task never ran, even after its delay
}

TEST(Runtime, JoinGivesValuesPanicsAndCancellation) {
  auto rt = Runtime::open({.workers = 2}).value();
  EXPECT_EQ(rt->spawn([] { return 41 + 1; }).join().value(), 42);
  EXPECT_TRUE(rt->spawn([] {}).join().has_value());

  auto thrown = rt->spawn([]() -> int { throw std::runtime_error("boom"); }).join();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().message(), "task panicked: boom");

  // A Result-returning task keeps its own error inside the value.
  auto inner = rt->spawn([]() -> Result<int> { return fail(ErrorKind::Io, "disk"); }).join();
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->error().message(), "disk");

  // Blocking tasks run on their own pool.
  auto name = rt->spawn_blocking([] {
                  // Linux limits a thread name to 15 characters plus the terminator;
                  // kelva-blocking has 14.
                  char buf[16] = {};
                  pthread_getname_np(pthread_self(), buf, sizeof buf);
                  return std::string(buf);
                }).join();
  EXPECT_EQ(name.value(), "kelva-blocking");
}

TEST(Runtime, WorkerPoolGrowsWhenTasksWaitOnEachOther) {
  auto rt = Runtime::open({.workers = 1, .max_workers = 4}).value();
  // The outer task blocks the only worker while it joins the inner one. Posting the inner job
  // finds 1 queued and 0 idle with 1 of 4 threads started, so the pool adds a second; without that
  // neither would finish.
  auto outer = rt->spawn([&] { return rt->spawn([] { return 5; }).join().value() + 1; });
  EXPECT_EQ(outer.join().value(), 6);
}

TEST(Runtime, ShutdownCancelsRunningTasksAndRefusesNewOnes) {
  FakeClock clock;
  auto rt = Runtime::open({.workers = 2, .clock = &clock}).value();
  auto sleeping = rt->spawn([&](const CancelToken& token) { return clock.sleep_for(hours(24), token); });
  auto delayed = rt->spawn_after(hours(1), [] { return 1; });
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  rt->shutdown();
  // This task had begun and returns the sleep's false as its value, while the delayed one never
  // began and so yields an error.
  EXPECT_EQ(sleeping.join().value(), false);
  EXPECT_EQ(delayed.join().error().kind(), ErrorKind::Cancelled);

  auto refused = rt->spawn([] { return 1; }).join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
  EXPECT_FALSE(rt->post([] {}));
}

TEST(QueueExecutor, RunsPostedJobsOnTheOwnersThread) {
  QueueExecutor loop;
  auto rt = Runtime::open({.workers = 2}).value();
  const auto owner = std::this_thread::get_id();
  std::thread::id ran_on;
  // The join covers only the posting; the inner job waits until the owner calls run_pending().
  rt->spawn([&] { loop.post([&] { ran_on = std::this_thread::get_id(); }); }).join().value();
  ASSERT_TRUE(loop.wait_for_job(std::chrono::seconds(10)));
  EXPECT_EQ(loop.run_pending(), 1u);
  EXPECT_EQ(ran_on, owner);
  loop.close();
  EXPECT_FALSE(loop.post([] {}));
}

TEST(SystemClock, ScaleShortensSleeps) {
  SystemClock fast(100000.0);
  const Instant start = fast.now();
  EXPECT_TRUE(fast.sleep_for(seconds(100)));  // about a millisecond of real time
  // SystemClock::wait() checks its own scaled time before it returns, so rounding the real
  // deadline cannot end the sleep early.
  EXPECT_GE(fast.now() - start, seconds(100));
}

}  // namespace
}  // namespace base
