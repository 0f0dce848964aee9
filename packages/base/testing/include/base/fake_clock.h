// The tests' clock (base_testing, a library only test and benchmark binaries link).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "base/runtime.h"
#include "base/time.h"

namespace base {

// A manual clock for tests: time moves only through advance().
class FakeClock final : public Clock {
 public:
  // Wall time starts at `wall_start` (default 2024-01-01T00:00:00Z) and moves with
  // the monotonic time.
  explicit FakeClock(std::optional<Timestamp> wall_start = std::nullopt);
  ~FakeClock() override;

  Instant now() const override;
  Timestamp wall_now() const override;

  // Moves time forward by `d` and wakes every sleep whose deadline is reached.
  void advance(Duration d);
  void set_wall(Timestamp t);  // the wall time from now on; monotonic time is unchanged

  // Blocks (in real time, at most `timeout`) until at least `n` threads sleep on this
  // clock with a deadline still ahead. Tests call it before advance() and again to
  // wait until woken tasks have settled into their next sleep. False on timeout.
  bool wait_for_sleepers(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  size_t sleepers() const;  // threads sleeping with a deadline still ahead

 protected:
  void wait(detail::SleepWaiter& w, Instant deadline) override;

 private:
  struct Registry;
  std::atomic<Instant::rep> now_;
  std::unique_ptr<Registry> reg_;
};

}  // namespace base
