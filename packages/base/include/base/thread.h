// The one way this code starts a thread of its own (the runtime's pools, run_parallel's
// helpers and every long-lived or background thread alike), so that what a thread is
// called, what priority it runs at, what becomes of an exception that escapes it and
// who waits for its end are decided here:
//
// - A thread has a name, shown in /proc/<pid>/task/*/comm and in debuggers; Linux keeps
//   its first 15 bytes.
// - A thread runs at its starter's priority, or lower: its body lowers its own thread
//   first (on Linux each thread has a niceness of its own, and an unprivileged thread
//   can lower it, never raise it back, so a lowered thread ends with its work).
// - A thread that cannot be started throws std::system_error from the constructor, as
//   std::thread does; a Task then runs its body on the thread that joins it.
// - An exception escaping a Thread's body ends the process: std::terminate, at the
//   throw, with the exception current for the process's terminate handler (kelva's
//   reports it as a panic). A Task's exception is thrown again by join().
// - A Thread is joined by its destructor unless it was joined or detached before; a
//   detached one ends on its own (or with the process).
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace base {

// The processor cores the system reports, at least 1.
unsigned cpu_count();

// The priority a thread's body runs at, relative to the thread that starts it.
class Priority {
 public:
  // The starting thread's.
  static constexpr Priority inherited() { return Priority(0, Floor::None); }
  // The starting thread's niceness plus `steps` (at most the lowest priority); none
  // for `steps` <= 0.
  static constexpr Priority lowered_by(int steps) { return Priority(steps > 0 ? steps : 0, Floor::None); }
  // Niceness 19, the lowest, whatever the starting thread's.
  static constexpr Priority lowest() { return Priority(0, Floor::Lowest); }
  // Niceness 19 in the idle scheduling class: the thread runs only on the CPU time
  // that the other threads of its scheduling group (the desktop session's, or the
  // application's control group) leave, and any of them that wakes takes the core
  // from it at once, where at niceness 19 alone it keeps the core for its time slice.
  // Threads it starts inherit it.
  static constexpr Priority background() { return Priority(0, Floor::Background); }

  // Lowers the calling thread as this says; a refusal leaves it as it was.
  void apply_to_this_thread() const;

 private:
  enum class Floor : unsigned char { None, Lowest, Background };
  constexpr Priority(int steps, Floor floor) : steps_(steps), floor_(floor) {}
  int steps_;
  Floor floor_;
};

class Thread {
 public:
  using Body = std::move_only_function<void()>;

  Thread() = default;
  // Starts `body` on a new thread named `name` at `priority`. Throws std::system_error
  // when no thread can be started (`body` is then dropped without running).
  Thread(std::string_view name, Body body) : Thread(name, Priority::inherited(), std::move(body)) {}
  Thread(std::string_view name, Priority priority, Body body);
  Thread(Thread&&) noexcept = default;
  // Joins the thread this held first.
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  bool joinable() const { return thread_.joinable(); }
  // Waits for the body to return.
  void join();
  // Lets the thread end on its own; nobody waits for it.
  void detach();

 private:
  std::thread thread_;
};

// A value computed on a thread of its own, for the thread that joins it.
template <typename T>
class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;
  // Waits for the body (a deferred one never runs).
  ~Task() = default;

  // True when no thread could be started: join() runs the body itself.
  bool deferred() const { return deferred_ != nullptr; }
  // Waits for the body's end and returns its value, or throws what it threw. Once.
  T join() {
    if (deferred_) std::exchange(deferred_, nullptr)->operator()();
    if (thread_.joinable()) thread_.join();
    return result_.get();
  }

 private:
  template <typename F>
  friend auto start_task(std::string_view name, Priority priority, F body) -> Task<std::invoke_result_t<F&>>;

  std::future<T> result_;
  std::shared_ptr<std::packaged_task<T()>> deferred_;
  Thread thread_;  // last: its end is waited for before the rest goes
};

// Starts `body` (taking nothing) on a new thread named `name` at `priority`, for join()
// to take its value; where no thread can be started, join() runs it on the joining
// thread, at that thread's name and priority.
template <typename F>
auto start_task(std::string_view name, Priority priority, F body) -> Task<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto work = std::make_shared<std::packaged_task<T()>>(std::move(body));
  Task<T> task;
  task.result_ = work->get_future();
  try {
    task.thread_ = Thread(name, priority, [work] { (*work)(); });
  } catch (const std::system_error&) {
    task.deferred_ = std::move(work);
  }
  return task;
}

template <typename F>
auto start_task(std::string_view name, F body) -> Task<std::invoke_result_t<F&>> {
  return start_task(name, Priority::inherited(), std::move(body));
}

}  // namespace base
