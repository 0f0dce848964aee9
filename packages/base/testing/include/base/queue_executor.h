// The tests' stand-in for a loop (base_testing, a library only test and benchmark
// binaries link).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "base/runtime.h"

namespace base {

// An executor whose jobs run when its owner calls run_pending(): a loop stand-in
// for tests.
class QueueExecutor final : public Executor {
 public:
  bool post(Job job) override;
  // Runs the jobs queued before the call (not those they post); returns how many ran.
  size_t run_pending();
  // Waits (real time, at most `timeout`) until a job is queued or close() is called.
  bool wait_for_job(std::chrono::milliseconds timeout);
  // Refuses further jobs and drops the queued ones.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Job> jobs_;
  bool closed_ = false;
};

}  // namespace base
