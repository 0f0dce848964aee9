#include "flash/feed_pages.h"

#include <system_error>

namespace pellum::flash {

PageWriter::PageWriter() {
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    inline_ = true;  // run() writes each page itself, one after the other as they come
  }
}

PageWriter::~PageWriter() {
  if (inline_) return;
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void PageWriter::run(Job job) {
  if (inline_) {
    result_ = job();
    return;
  }
  {
    std::lock_guard lock(mu_);
    job_ = std::move(job);
    result_.reset();
  }
  cv_.notify_all();
}

base::Result<void> PageWriter::result() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return result_.has_value(); });
  auto r = std::move(*result_);
  result_.reset();
  return r;
}

void PageWriter::serve() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return quit_ || job_; });
    if (!job_) return;
    Job job = std::move(job_);
    job_ = nullptr;
    lock.unlock();
    auto r = job();
    lock.lock();
    result_ = std::move(r);
    cv_.notify_all();
  }
}

}  // namespace pellum::flash
