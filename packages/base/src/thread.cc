/*
 * Runs a body on its own thread, which first names itself and adjusts its own scheduling. The
 * owner joins on destruction and before a move assignment replaces its thread, so a body may use
 * locals that outlive the Thread object, unless detach gives up that wait.
 */
#include "base/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace base {
namespace {

// The bytes of a thread's name that Linux keeps (the 16th is the terminating NUL).
constexpr size_t kNameBytes = 15;
constexpr int kLowestNiceness = 19;

}  // namespace

unsigned cpu_count() { return std::max(1u, std::thread::hardware_concurrency()); }

void Priority::apply_to_this_thread() const {
  // Linux keeps niceness per thread, so passing the thread id leaves the rest of the process
  // alone.
  const auto self = static_cast<id_t>(::gettid());
  if (floor_ != Floor::None) {
    (void)::setpriority(PRIO_PROCESS, self, kLowestNiceness);
    if (floor_ == Floor::Background) {
      const sched_param idle{};
      (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
    }
    return;
  }
  if (steps_ == 0) return;
  // -1 is also a valid niceness, so only errno can reveal a failure.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, now + steps_);
}

Thread::Thread(std::string_view name, Priority priority, Body body)
    : thread_([name = std::string(name.substr(0, kNameBytes)), priority, body = std::move(body)]() mutable {
        (void)::pthread_setname_np(::pthread_self(), name.c_str());
        priority.apply_to_this_thread();
        // Not caught: an exception escaping here ends the process at its throw.
        body();
      }) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would terminate the process.
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Thread::~Thread() {
  if (thread_.joinable()) thread_.join();
}

void Thread::join() { thread_.join(); }

void Thread::detach() { thread_.detach(); }

}  // namespace base
