/*
 * Hands out numbered parts of work to helper threads and the calling thread. ready() raises the
 * count of parts that may begin, run() claims them one by one under the mutex, and finish() closes
 * the feed, works along, joins the helpers and rethrows the first exception. After a failure or
 * stop() no further part is claimed, but parts already begun run to their end.
 */
#include "base/parallel.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace base {

std::size_t threads_for(std::size_t items, std::size_t min_per_thread) {
  return std::clamp<std::size_t>(items / std::max<std::size_t>(1, min_per_thread), 1, cpu_count());
}

// The count includes the thread that calls finish(), so 4 starts three helpers and 1 starts none.
PartFeed::PartFeed(std::size_t threads, std::function<void(std::size_t)> each) : each_(std::move(each)) {
  if (threads <= 1) return;
  helpers_.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers_.emplace_back("kelva-parallel", [this] { run(true); });
    } catch (const std::system_error&) {
      break;  // the helpers started so far, and this thread, do the work
    }
  }
}

PartFeed::~PartFeed() { stop(); }

// parts is a running total: 10 and then 20 adds ten parts.
void PartFeed::ready(std::size_t parts) {
  std::size_t added = 0;
  {
    MutexLock lock(mu_);
    if (parts <= ready_) return;
    added = parts - ready_;
    ready_ = parts;
  }
  // A helper for each new part; the others sleep on.
  for (std::size_t i = 0; i < std::min(added, helpers_.size()); ++i) cv_.notify_one();
}

void PartFeed::finish(std::size_t parts) {
  {
    MutexLock lock(mu_);
    ready_ = std::max(ready_, parts);
    closed_ = true;
  }
  cv_.notify_all();
  run(false);
  helpers_.clear();  // joins
  std::exception_ptr error;
  {
    MutexLock lock(mu_);
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void PartFeed::stop() {
  {
    MutexLock lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  helpers_.clear();
}

void PartFeed::run(bool wait) {
  MutexLock lock(mu_);
  while (true) {
    if (wait) cv_.wait(lock, [&]() REQUIRES(mu_) { return stopped_ || next_ < ready_ || closed_; });
    if (stopped_ || next_ >= ready_) return;
    const std::size_t part = next_++;
    lock.unlock();
    try {
      each_(part);
      // Relocking inside the try leaves the mutex unlocked when each_ throws, which is what the
      // handler expects.
      lock.lock();
    } catch (...) {
      lock.lock();
      if (!error_) error_ = std::current_exception();
      stopped_ = true;
      cv_.notify_all();
    }
  }
}

void run_parallel(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& each) {
  PartFeed feed(std::min(threads, parts), each);
  feed.finish(parts);
}

}  // namespace base
