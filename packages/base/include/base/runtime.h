// The task runtime: cancellation tokens, an injectable clock with cancellable sleeps
// and intervals, and a runtime with a worker pool and a blocking pool.
//
// Tasks are plain functions that may block (all I/O in this code base is blocking).
// A task may take a `const CancelToken&`; it should pass the token to its sleeps and
// return soon after it is cancelled. Time is always read from a `Clock`, so tests
// drive sleeps, intervals and delayed tasks with a `FakeClock` (base/fake_clock.h, in
// the test-only library base_testing) instead of waiting:
//
//   base::FakeClock clock;
//   auto rt = base::Runtime::open({.clock = &clock}).value();
//   auto h = rt->spawn_after(std::chrono::seconds(60), [] { return 7; });
//   clock.wait_for_sleepers(1);      // the delayed task is waiting
//   clock.advance(std::chrono::seconds(60));
//   EXPECT_EQ(h.join().value(), 7);
//
// `Executor` is the one interface for "run this on that loop": the runtime's worker
// pool implements it, and so does the GUI's main loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/time.h"

namespace base {

using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;

namespace detail {
struct CancelState;
// One sleeping thread: a Clock's wait() returns once `woken` is set (under `mu`, with
// `cv` notified) or its deadline is reached.
struct SleepWaiter {
  Mutex mu;
  CondVar cv;
  bool woken GUARDED_BY(mu) = false;
};
}  // namespace detail

// A shared cancellation flag. Copies share the flag; cancel() is idempotent and
// thread-safe and wakes every sleep waiting on the token.
class CancelToken {
 public:
  CancelToken();  // a fresh token, not cancelled

  void cancel() const;
  bool cancelled() const;
  // A token that is cancelled with this one, and can also be cancelled on its own.
  CancelToken child() const;

  // Keeps a cancel callback registered; destroying it unregisters the callback.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    ~Registration();

   private:
    friend class CancelToken;
    Registration(std::shared_ptr<detail::CancelState> s, uint64_t id) : s_(std::move(s)), id_(id) {}
    void reset();
    std::shared_ptr<detail::CancelState> s_;
    uint64_t id_ = 0;
  };
  // Runs `fn` once when the token is cancelled: on the cancelling thread, or at once on
  // this thread when the token is already cancelled. `fn` must not block.
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

 private:
  std::shared_ptr<detail::CancelState> s_;
};

// Monotonic time for sleeps and intervals, plus the UTC wall time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual Timestamp wall_now() const = 0;

  // Blocks until the clock reaches `deadline`. Returns false when `token` is (or
  // becomes) cancelled first; a cancelled token wins even over a past deadline.
  bool sleep_until(Instant deadline, const CancelToken& token = CancelToken());
  bool sleep_for(Duration d, const CancelToken& token = CancelToken());

 protected:
  // Blocks until `w` is woken (w.woken under w.mu) or the clock reaches `deadline`.
  virtual void wait(detail::SleepWaiter& w, Instant deadline) = 0;
};

// The process's real clock. `scale` > 1 makes monotonic time run faster (sleeps end
// sooner); the test build uses it to shorten the app's long waits. Wall time is real.
class SystemClock final : public Clock {
 public:
  explicit SystemClock(double scale = 1.0);
  Instant now() const override;
  Timestamp wall_now() const override;

 protected:
  void wait(detail::SleepWaiter& w, Instant deadline) override;

 private:
  double scale_;
  std::chrono::steady_clock::time_point origin_;
};

// The process-wide real clock (scale 1).
Clock& system_clock();
// The clock the application runs on: system_clock(), except that in the test build
// (KELVA_TEST_HOOKS) the environment variable KELVA_TEST_TIME_SCALE, a number > 0,
// makes it a SystemClock of that scale, so the real executable's long waits pass
// quickly. Read once.
Clock& app_clock();

// A fixed-rate schedule: ticks at start, start + period, start + 2·period, …
// Missed ticks are not skipped: when the caller falls behind, each tick() returns at
// once until the schedule has caught up (burst), and the schedule never drifts.
class Interval {
 public:
  Interval(Clock& clock, Duration period);  // the first tick is due at once
  Interval(Clock& clock, Duration period, Instant first_tick);

  // Waits for the next tick and returns its scheduled instant; nullopt when `token` is
  // cancelled first.
  std::optional<Instant> tick(const CancelToken& token = CancelToken());

 private:
  Clock* clock_;
  Duration period_;
  Instant next_;
};

using Job = std::move_only_function<void()>;

// Runs jobs on some thread or loop of its own.
class Executor {
 public:
  virtual ~Executor() = default;
  // Queues `job`. False when the executor no longer accepts work; `job` is then
  // destroyed without running.
  virtual bool post(Job job) = 0;
};

namespace detail {

// Logs a task's escaped exception at error level and turns it into an error value.
Error task_panicked(std::exception_ptr e);
Error task_cancelled();

template <typename F>
decltype(auto) invoke_task(F& f, const CancelToken& token) {
  if constexpr (std::is_invocable_v<F&, const CancelToken&>) {
    return f(token);
  } else {
    return f();
  }
}
template <typename F>
using task_result_t = std::decay_t<decltype(invoke_task(std::declval<F&>(), std::declval<const CancelToken&>()))>;

template <typename T>
struct TaskState {
  explicit TaskState(CancelToken t) : token(std::move(t)) {}
  Mutex mu;
  CondVar cv;
  std::optional<Result<T>> result GUARDED_BY(mu);
  CancelToken token;

  void finish(Result<T> r) {
    {
      MutexLock lock(mu);
      if (result) return;
      result.emplace(std::move(r));
    }
    cv.notify_all();
  }
};

// Runs `f` unless the task was cancelled before it started; exceptions become errors.
template <typename T, typename F>
void run_task(TaskState<T>& s, F& f) {
  if (s.token.cancelled()) {
    s.finish(std::unexpected(task_cancelled()));
    return;
  }
  try {
    if constexpr (std::is_void_v<T>) {
      invoke_task(f, s.token);
      s.finish(Result<void>{});
    } else {
      s.finish(Result<T>(invoke_task(f, s.token)));
    }
  } catch (...) {
    s.finish(std::unexpected(task_panicked(std::current_exception())));
  }
}

}  // namespace detail

// The handle of a spawned task. Dropping it detaches the task (it keeps running).
template <typename T>
class JoinHandle {
 public:
  JoinHandle() = default;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}

  // Blocks until the task has ended. Its value; a Cancelled error when it was aborted
  // (or the runtime shut down) before it started; "task panicked: …" when it threw.
  Result<T> join() {
    MutexLock lock(s_->mu);
    s_->cv.wait(lock, [&]() REQUIRES(s_->mu) { return s_->result.has_value(); });
    return std::move(*s_->result);
  }
  bool finished() const {
    MutexLock lock(s_->mu);
    return s_->result.has_value();
  }
  // Cancels the task's token: a task that has not started never runs; a running one
  // sees its token cancelled (its sleeps return false).
  void abort() const { s_->token.cancel(); }
  const CancelToken& token() const { return s_->token; }
  bool valid() const { return s_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

class Runtime final : public Executor {
 public:
  struct Options {
    size_t workers = 0;        // threads started at once; 0: the CPU count, at least 2
    size_t max_workers = 256;  // the pool grows while every worker is busy, up to this
    size_t max_blocking = 64;  // threads of the blocking pool (started on demand)
    Clock* clock = nullptr;    // nullptr: app_clock(); must outlive the runtime
  };

  // Fails when the worker threads cannot be started.
  static Result<std::unique_ptr<Runtime>> open(Options options);
  static Result<std::unique_ptr<Runtime>> open() { return open(Options{}); }
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Clock& clock() const { return *clock_; }
  // Cancelled by shutdown(); the token of every spawned task is a child of it.
  const CancelToken& shutdown_token() const { return shutdown_; }

  // Runs `job` on the worker pool.
  bool post(Job job) override;

  // Runs `f` (taking nothing or a `const CancelToken&`) on the worker pool.
  template <typename F>
  auto spawn(F f) -> JoinHandle<detail::task_result_t<F>> {
    using T = detail::task_result_t<F>;
    auto s = std::make_shared<detail::TaskState<T>>(shutdown_.child());
    if (!post([s, f = std::move(f)]() mutable { detail::run_task(*s, f); })) {
      s->finish(std::unexpected(detail::task_cancelled()));
    }
    return JoinHandle<T>(s);
  }
  // A spawned task nobody joins; its panics are logged.
  template <typename F>
  void spawn_detached(F f) {
    (void)spawn(std::move(f));
  }
  // Runs `f` on the blocking pool, for long work that must not hold a worker.
  template <typename F>
  auto spawn_blocking(F f) -> JoinHandle<detail::task_result_t<F>> {
    using T = detail::task_result_t<F>;
    auto s = std::make_shared<detail::TaskState<T>>(shutdown_.child());
    if (!post_blocking([s, f = std::move(f)]() mutable { detail::run_task(*s, f); })) {
      s->finish(std::unexpected(detail::task_cancelled()));
    }
    return JoinHandle<T>(s);
  }
  // Runs `f` on the worker pool once `delay` has passed on the runtime's clock. An
  // abort() during the delay means `f` never runs and join() gives Cancelled.
  template <typename F>
  auto spawn_after(Duration delay, F f) -> JoinHandle<detail::task_result_t<F>> {
    using T = detail::task_result_t<F>;
    auto s = std::make_shared<detail::TaskState<T>>(shutdown_.child());
    const Instant deadline = clock_->now() + delay;
    Clock* clock = clock_;
    if (!post([s, clock, deadline, f = std::move(f)]() mutable {
          if (!clock->sleep_until(deadline, s->token)) {
            s->finish(std::unexpected(detail::task_cancelled()));
            return;
          }
          detail::run_task(*s, f);
        })) {
      s->finish(std::unexpected(detail::task_cancelled()));
    }
    return JoinHandle<T>(s);
  }

  // Cancels the shutdown token, refuses new work, lets running tasks return and
  // joins every thread. Queued tasks that have not started end as Cancelled.
  // Called by the destructor; must not be called from a task of this runtime.
  void shutdown();

 private:
  class Pool;
  Runtime(Options options, Clock* clock);
  bool post_blocking(Job job);

  Clock* clock_;
  CancelToken shutdown_;
  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace base
