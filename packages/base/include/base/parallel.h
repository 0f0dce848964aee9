// CPU work of one call spread over a few short-lived threads, for work large enough
// that starting them (tens of microseconds each) is repaid many times over. The calling
// thread takes part, so one thread means the work runs inline, in order.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "base/mutex.h"
#include "base/thread.h"

namespace base {

// The threads worth using for `items` items when each thread should have at least
// `min_per_thread` of them: from 1 up to the machine's core count.
std::size_t threads_for(std::size_t items, std::size_t min_per_thread);

// Parts of work numbered 0, 1, … that this thread makes ready one after another while
// helper threads already run the ready ones: each(i) runs once per part, a free helper
// taking the lowest part not yet begun. With one thread (or when no helper can be
// started) the parts run on this thread, in order, in finish().
class PartFeed {
 public:
  // Starts threads - 1 helpers, which wait for parts.
  PartFeed(std::size_t threads, std::function<void(std::size_t)> each);
  // Without finish(): stop().
  ~PartFeed();
  PartFeed(const PartFeed&) = delete;
  PartFeed& operator=(const PartFeed&) = delete;

  // Parts below `parts` are ready.
  void ready(std::size_t parts);
  // Parts below `parts` are ready and no more will come: this thread runs parts too
  // until none is left, then every helper is joined. The first exception that escaped
  // a part is rethrown here; the parts not yet begun by then are not run.
  void finish(std::size_t parts);
  // No part begins any more; the running ones end and every helper is joined.
  void stop();

 private:
  // Runs parts while there are ready ones; a helper (`wait`) waits for more until the
  // feed is finished or stopped.
  void run(bool wait) EXCLUDES(mu_);

  std::function<void(std::size_t)> each_;
  Mutex mu_;
  CondVar cv_;
  std::size_t ready_ GUARDED_BY(mu_) = 0;
  std::size_t next_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
  std::exception_ptr error_ GUARDED_BY(mu_);
  std::vector<Thread> helpers_;
};

// Runs each(0), …, each(parts - 1), every part once, on up to `threads` threads (this one
// among them), as PartFeed does with every part ready at once, and returns when every
// part has returned. A part's exception is rethrown here, as finish() does.
void run_parallel(std::size_t parts, std::size_t threads, const std::function<void(std::size_t)>& each);

}  // namespace base
