/*
 * Queues posted jobs under a mutex and runs them on the thread that calls run_pending(), swapping
 * the queue out first so that jobs run without the lock.
 */
#include "base/queue_executor.h"

#include <utility>

namespace base {

bool QueueExecutor::post(Job job) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
  return true;
}

size_t QueueExecutor::run_pending() {
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
  return jobs.size();
}

bool QueueExecutor::wait_for_job(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return closed_ || !jobs_.empty(); });
}

void QueueExecutor::close() {
  // Destroyed after the lock is released, so a dropped job's destructor can call post() without
  // deadlock.
  std::vector<Job> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  cv_.notify_all();
}

}  // namespace base
