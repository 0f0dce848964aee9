/*
 * Passes a job to the writer thread and its result back through job_ and result_, both under mu_.
 * One condition variable serves both waits, so each waiter tests its own condition on waking.
 */
#include "flash/feed_pages.h"

#include <system_error>

namespace pellum::flash {

PageWriter::PageWriter() {
  try {
    thread_ = base::Thread("feed-writer", [this] { serve(); });
  } catch (const std::system_error&) {
    inline_ = true;  // run() writes each page itself, one after the other as they come
  }
}

PageWriter::~PageWriter() {
  if (inline_) return;
  {
    base::MutexLock lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void PageWriter::run(Job job) {
  if (inline_) {
    auto r = job();
    base::MutexLock lock(mu_);
    result_ = std::move(r);
    return;
  }
  {
    base::MutexLock lock(mu_);
    job_ = std::move(job);
    result_.reset();
  }
  cv_.notify_all();
}

base::Result<void> PageWriter::result() {
  base::MutexLock lock(mu_);
  cv_.wait(lock, [&]() REQUIRES(mu_) { return result_.has_value(); });
  auto r = std::move(*result_);
  result_.reset();
  return r;
}

void PageWriter::serve() {
  base::MutexLock lock(mu_);
  while (true) {
    cv_.wait(lock, [&]() REQUIRES(mu_) { return quit_ || job_; });
    // A job handed over before quit_ was set still runs; the thread leaves only with none pending.
    if (!job_) return;
    Job job = std::move(job_);
    // A moved-from std::function has an unspecified state, and the wait above tests job_.
    job_ = nullptr;
    lock.unlock();
    auto r = job();
    lock.lock();
    result_ = std::move(r);
    cv_.notify_all();
  }
}

}  // namespace pellum::flash
