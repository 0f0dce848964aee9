/*
 * Provides cancellation, clocks that can be slept on, and the thread pools that run jobs. Copies
 * of a token share one state with a flag and callbacks; a sleep registers a callback that wakes
 * it, and a child token registers one that cancels the child. Runtime posts jobs to a worker pool
 * or a blocking pool, both of the same growing kind. Callbacks and jobs run outside the locks that
 * guard their lists, so they may register or post more.
 */
#include "base/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/thread.h"

namespace base {

namespace detail {

struct CancelState {
  Mutex mu;
  std::atomic<bool> cancelled{false};
  uint64_t next_id GUARDED_BY(mu) = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks GUARDED_BY(mu);
  CancelToken::Registration parent;  // child tokens: the link to the parent's cancel
};

namespace {

// The flag is set and the list taken under one lock, so a callback added at the same moment is
// either in the taken list or run by on_cancel() itself, never lost or run twice. A second cancel
// returns at the flag.
void cancel_state(CancelState& s) {
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  {
    MutexLock lock(s.mu);
    if (s.cancelled.load(std::memory_order_relaxed)) return;
    s.cancelled.store(true, std::memory_order_release);
    callbacks.swap(s.callbacks);
  }
  // Outside the lock: a callback may unregister others or drop the last child.
  for (auto& [id, fn] : callbacks) fn();
}

}  // namespace

Error task_panicked(std::exception_ptr e) {
  std::string what;
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
    what = "unknown exception";
  }
  log::error("base::runtime", "task panicked: {}", what);
  return Error(ErrorKind::Other, "task panicked: " + what);
}

Error task_cancelled() { return Error(ErrorKind::Cancelled, "task was cancelled"); }

}  // namespace detail

// ---- CancelToken ----

CancelToken::CancelToken() : s_(std::make_shared<detail::CancelState>()) {}

void CancelToken::cancel() const { detail::cancel_state(*s_); }

bool CancelToken::cancelled() const { return s_->cancelled.load(std::memory_order_acquire); }

CancelToken::Registration CancelToken::on_cancel(std::function<void()> fn) const {
  {
    MutexLock lock(s_->mu);
    if (!s_->cancelled.load(std::memory_order_relaxed)) {
      const uint64_t id = s_->next_id++;
      s_->callbacks.emplace_back(id, std::move(fn));
      return Registration(s_, id);
    }
  }
  // Already cancelled: the callback runs here, after the lock is released, so it may use this
  // token again. The empty Registration has nothing to remove.
  fn();
  return Registration();
}

CancelToken CancelToken::child() const {
  CancelToken c;
  // A strong pointer would form a cycle: the parent's list would own the child, whose parent link
  // owns the parent's state. If the parent is already cancelled, on_cancel() runs the callback at
  // once and the child is returned cancelled.
  std::weak_ptr<detail::CancelState> weak = c.s_;
  c.s_->parent = on_cancel([weak] {
    if (auto s = weak.lock()) detail::cancel_state(*s);
  });
  return c;
}

CancelToken::Registration::Registration(Registration&& o) noexcept
    : s_(std::move(o.s_)), id_(std::exchange(o.id_, 0)) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    s_ = std::move(o.s_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancelToken::Registration::~Registration() { reset(); }

void CancelToken::Registration::reset() {
  if (!s_) return;
  {
    MutexLock lock(s_->mu);
    auto& cbs = s_->callbacks;
    cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [&](const auto& c) { return c.first == id_; }), cbs.end());
  }
  s_.reset();
  id_ = 0;
}

// ---- Clock ----

bool Clock::sleep_until(Instant deadline, const CancelToken& token) {
  if (token.cancelled()) return false;
  // Shared with the callback because reset() does not wait for a cancel that has already taken the
  // list, so the callback may still run after this function has returned.
  auto w = std::make_shared<detail::SleepWaiter>();
  auto reg = token.on_cancel([w] {
    {
      MutexLock lock(w->mu);
      w->woken = true;
    }
    w->cv.notify_all();
  });
  if (now() < deadline) wait(*w, deadline);
  return !token.cancelled();
}

bool Clock::sleep_for(Duration d, const CancelToken& token) {
  const Instant start = now();
  // A sum past the last instant would overflow, so it becomes Instant::max(), which
  // SystemClock::wait() treats as no deadline.
  const Instant deadline = d >= Instant::max() - start ? Instant::max() : start + d;
  return sleep_until(deadline, token);
}

SystemClock::SystemClock(double scale) : scale_(scale > 0 ? scale : 1.0), origin_(std::chrono::steady_clock::now()) {}

Instant SystemClock::now() const {
  const auto real = std::chrono::steady_clock::now();
  if (scale_ == 1.0) return real;
  // Time since the origin is stretched: at scale 100, 2 real seconds count as 200. wait() divides
  // by the same scale to get back to real time.
  return origin_ + std::chrono::duration_cast<Duration>((real - origin_) * scale_);
}

Timestamp SystemClock::wall_now() const { return Timestamp::now_system(); }

void SystemClock::wait(detail::SleepWaiter& w, Instant deadline) {
  MutexLock lock(w.mu);
  if (deadline == Instant::max()) {
    w.cv.wait(lock, [&]() REQUIRES(w.mu) { return w.woken; });
    return;
  }
  // Re-check against now(): with a scale the real deadline is only approximate.
  while (!w.woken && now() < deadline) {
    auto real_deadline = deadline;
    if (scale_ != 1.0) {
      real_deadline = origin_ + std::chrono::duration_cast<Duration>((deadline - origin_) / scale_);
    }
    w.cv.wait_until(lock, real_deadline);
  }
}

Clock& system_clock() {
  static SystemClock* clock = new SystemClock();  // never destroyed: detached tasks may outlive main
  return *clock;
}

Clock& app_clock() {
  static Clock* clock = [] {
#ifdef KELVA_TEST_HOOKS
    // The whole value must be a number above zero: 50 is taken, while 50x or 0 falls through to
    // the normal clock.
    if (const char* env = std::getenv("KELVA_TEST_TIME_SCALE")) {
      char* end = nullptr;
      const double scale = std::strtod(env, &end);
      if (end != env && *end == '\0' && scale > 0) return static_cast<Clock*>(new SystemClock(scale));
    }
#endif
    return &system_clock();
  }();
  return *clock;
}

// ---- Interval ----

Interval::Interval(Clock& clock, Duration period) : Interval(clock, period, clock.now()) {}

Interval::Interval(Clock& clock, Duration period, Instant first_tick)
    : clock_(&clock), period_(period), next_(first_tick) {}

std::optional<Instant> Interval::tick(const CancelToken& token) {
  const Instant due = next_;
  if (!clock_->sleep_until(due, token)) return std::nullopt;
  // Counted from the due time, not from now, so a late caller gets the missed ticks one after
  // another and the schedule keeps its phase. After a cancel next_ is unchanged.
  next_ = due + period_;
  return due;
}

// ---- Runtime ----

// A thread pool that grows while every thread is busy, up to `max` threads.
class Runtime::Pool {
 public:
  Pool(std::string name, size_t max) : name_(std::move(name)), max_(std::max<size_t>(max, 1)) {}
  ~Pool() { shutdown(); }

  // Starts `n` threads at once; throws std::system_error when a thread cannot start.
  void start(size_t n) {
    MutexLock lock(mu_);
    while (threads_.size() < n) threads_.emplace_back(name_, [this] { run(); });
  }

  // Returns false when the job will not run: the pool is stopping, or it has no thread and cannot
  // start one. If starting fails while other threads exist, the job stays queued for them.
  bool post(Job job) {
    {
      MutexLock lock(mu_);
      if (stopping_) return false;
      queue_.push_back(std::move(job));
      // idle_ still counts threads that were notified but have not woken. With one idle thread a
      // first job needs no new one, but a second job posted before it wakes makes 2 > 1 and starts
      // another.
      if (queue_.size() > idle_ && threads_.size() < max_) {
        try {
          threads_.emplace_back(name_, [this] { run(); });
        } catch (const std::system_error& e) {
          log::warn("base::runtime", "cannot start a {} thread: {}", name_, e.what());
          if (threads_.empty()) {
            queue_.pop_back();
            return false;
          }
        }
      }
    }
    cv_.notify_one();
    return true;
  }

  // Refuses new jobs, runs the queued ones and joins every thread.
  void shutdown() {
    std::vector<Thread> threads;
    {
      MutexLock lock(mu_);
      stopping_ = true;
      threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) t.join();
  }

 private:
  void run() {
    MutexLock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&]() REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping and drained
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        (void)detail::task_panicked(std::current_exception());
      }
      job = nullptr;  // destroy captures outside the lock
      lock.lock();
    }
  }

  std::string name_;
  size_t max_;
  Mutex mu_;
  CondVar cv_;
  std::deque<Job> queue_ GUARDED_BY(mu_);
  std::vector<Thread> threads_ GUARDED_BY(mu_);
  size_t idle_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
};

// A max_workers below workers is raised to it: 4 workers with a maximum of 1 gives 4. The clock is
// kept as a plain pointer and must outlive the runtime.
Runtime::Runtime(Options options, Clock* clock)
    : clock_(clock),
      workers_(std::make_unique<Pool>("kelva-worker", std::max(options.max_workers, options.workers))),
      blocking_(std::make_unique<Pool>("kelva-blocking", options.max_blocking)) {}

Result<std::unique_ptr<Runtime>> Runtime::open(Options options) {
  if (options.workers == 0) options.workers = std::max(2u, cpu_count());
  Clock* clock = options.clock ? options.clock : &app_clock();
  std::unique_ptr<Runtime> rt(new Runtime(options, clock));
  try {
    rt->workers_->start(options.workers);
  } catch (const std::system_error& e) {
    // Returning destroys rt, whose destructor stops and joins the workers that did start.
    return fail(ErrorKind::Io, "cannot start worker threads: {}", e.what());
  }
  return rt;
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::post(Job job) { return workers_->post(std::move(job)); }

bool Runtime::post_blocking(Job job) { return blocking_->post(std::move(job)); }

void Runtime::shutdown() {
  // Cancelling first lets jobs that watch this token end early; the joins below wait for every
  // running and queued job. Workers stop before the blocking pool, so their last jobs can still
  // post blocking work.
  shutdown_.cancel();
  workers_->shutdown();
  blocking_->shutdown();
}

}  // namespace base
