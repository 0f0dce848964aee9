/*
 * Keeps a manual monotonic time in an atomic and a registry of the threads sleeping on it. A
 * sleeper registers itself, blocks on its own condition variable and deregisters once it is woken
 * or its deadline is reached. Advancing moves the time first and then notifies each registered
 * sleeper. Wall time is derived from a pair of wall and monotonic readings taken at the same
 * moment, guarded by the registry's mutex.
 */
#include "base/fake_clock.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/mutex.h"

namespace base {

struct FakeClock::Registry {
  mutable Mutex mu;
  mutable CondVar cv;  // a sleeper came or went, or time moved
  std::vector<std::pair<detail::SleepWaiter*, Instant>> sleeping GUARDED_BY(mu);
  Timestamp wall_at GUARDED_BY(mu);  // the wall time at monotonic time mono_at
  Instant mono_at GUARDED_BY(mu);
};

FakeClock::FakeClock(std::optional<Timestamp> wall_start)
    : now_((Instant() + std::chrono::hours(1)).time_since_epoch().count()), reg_(std::make_unique<Registry>()) {
  reg_->wall_at = wall_start.value_or(*Timestamp::from_unix(1704067200));  // 2024-01-01T00:00:00Z
  // now_ is set in the initializer list, so now() already returns the start value of one hour.
  reg_->mono_at = now();
}

FakeClock::~FakeClock() = default;

Instant FakeClock::now() const { return Instant(Duration(now_.load(std::memory_order_acquire))); }

Timestamp FakeClock::wall_now() const {
  MutexLock lock(reg_->mu);
  const int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - reg_->mono_at).count();
  // When the sum has no valid timestamp, the anchor's wall time is returned unchanged.
  return reg_->wall_at.plus_nanos(elapsed).value_or(reg_->wall_at);
}

void FakeClock::set_wall(Timestamp t) {
  MutexLock lock(reg_->mu);
  reg_->wall_at = t;
  reg_->mono_at = now();
}

void FakeClock::advance(Duration d) {
  MutexLock lock(reg_->mu);
  // Time moves before the notifications, so a woken thread's check already sees the new time.
  now_.fetch_add(d.count(), std::memory_order_acq_rel);
  // Lock each waiter's mutex once so a waiter between its check and its wait cannot
  // miss the notification.
  for (auto& [w, deadline] : reg_->sleeping) {
    {
      MutexLock wl(w->mu);
    }
    w->cv.notify_all();
  }
  reg_->cv.notify_all();
}

// `w` must outlive the call: the registry holds its address from the first block to the erase.
void FakeClock::wait(detail::SleepWaiter& w, Instant deadline) {
  {
    MutexLock lock(reg_->mu);
    reg_->sleeping.emplace_back(&w, deadline);
  }
  reg_->cv.notify_all();
  {
    MutexLock lock(w.mu);
    w.cv.wait(lock, [&]() REQUIRES(w.mu) { return w.woken || now() >= deadline; });
  }
  {
    MutexLock lock(reg_->mu);
    auto& s = reg_->sleeping;
    s.erase(std::find_if(s.begin(), s.end(), [&](const auto& e) { return e.first == &w; }));
  }
  reg_->cv.notify_all();
}

size_t FakeClock::sleepers() const {
  MutexLock lock(reg_->mu);
  const Instant t = now();
  return static_cast<size_t>(
      std::count_if(reg_->sleeping.begin(), reg_->sleeping.end(), [&](const auto& e) { return e.second > t; }));
}

bool FakeClock::wait_for_sleepers(size_t n, std::chrono::milliseconds timeout) const {
  MutexLock lock(reg_->mu);
  return reg_->cv.wait_for(lock, timeout, [&]() REQUIRES(reg_->mu) {
    // A thread whose deadline has passed but which has not yet deregistered is not counted. With a
    // deadline 5 s ahead, advance(5s) excludes it at once.
    const Instant t = now();
    size_t ahead = 0;
    for (const auto& e : reg_->sleeping) ahead += e.second > t ? 1 : 0;
    return ahead >= n;
  });
}

}  // namespace base
