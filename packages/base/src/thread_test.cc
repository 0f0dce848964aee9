/*
 * Observes threads from the inside: bodies report their name, niceness and scheduling policy
 * through captured locals or a return value, which the test reads once the thread has been joined.
 * The later tests cover the edges of a thread's life: an owner leaving scope, an exception leaving
 * the body, and a start that fails. Expected niceness is mostly relative to the thread running the
 * tests, so a runner that is itself niced does not upset them.
 */
#include "base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace base {
namespace {

std::string own_name() {
  // Room for the 15 bytes Linux keeps and the NUL; a shorter buffer could make the call fail with
  // ERANGE.
  char name[16] = {};
  (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

int own_niceness() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(Thread, TheBodyRunsUnderItsNameCutToWhatLinuxKeeps) {
  const struct {
    std::string_view given;
    std::string kept;
  } cases[] = {
      {"db-watcher", "db-watcher"},
      {"fifteen-bytes-x", "fifteen-bytes-x"},
      {"a-name-longer-than-linux-keeps", "a-name-longer-t"},
  };
  // The second name is exactly 15 bytes and survives whole, while the third loses everything after
  // its fifteenth byte.
  for (const auto& c : cases) {
    std::string seen;
    Thread(c.given, [&] { seen = own_name(); }).join();
    EXPECT_EQ(seen, c.kept) << c.given;
  }
}

TEST(Thread, TheBodyLowersOnlyItsOwnThreadAndNeverRaisesIt) {
  const int starter = own_niceness();
  const int starter_policy = ::sched_getscheduler(0);
  const struct {
    const char* what;
    Priority priority;
    // Niceness stops at 19: from a starter at 0, lowering by 3 gives 3 and lowering by 40 gives
    // 19. A negative step is expected to change nothing.
    int expected;
    int policy;
  } cases[] = {
      {"inherited", Priority::inherited(), starter, starter_policy},
      {"lowered by 3", Priority::lowered_by(3), std::min(starter + 3, 19), starter_policy},
      {"lowered by 40", Priority::lowered_by(40), 19, starter_policy},
      {"lowered by -2", Priority::lowered_by(-2), starter, starter_policy},
      {"lowest", Priority::lowest(), 19, starter_policy},
      {"background", Priority::background(), 19, SCHED_IDLE},
  };
  for (const auto& c : cases) {
    // Starting values that no thread can report, so a body that failed to run cannot pass by
    // accident.
    int seen = -100;
    int policy = -1;
    int child_policy = -1;  // of a thread the body starts
    Thread("niceness", c.priority, [&] {
      seen = own_niceness();
      policy = ::sched_getscheduler(0);
      // A plain std::thread sets no policy of its own, so what it reports is what it inherited
      // from the body's thread.
      std::thread([&] { child_policy = ::sched_getscheduler(0); }).join();
    }).join();
    EXPECT_EQ(seen, c.expected) << c.what;
    EXPECT_EQ(policy, c.policy) << c.what;
    EXPECT_EQ(child_policy, c.policy) << c.what;
    // Checked on the starting thread after the join, to catch a change that reached beyond the new
    // thread.
    EXPECT_EQ(own_niceness(), starter) << c.what;
    EXPECT_EQ(::sched_getscheduler(0), starter_policy) << c.what;
  }
}

TEST(Thread, ItsOwnerWaitsForItsEnd) {
  std::atomic<bool> ended = false;
  {
    Thread t("slow", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
  {
    // The flag is still true from the first half, so this body clears it. The task is dropped
    // without join(), leaving its destructor to do the waiting.
    auto task = start_task("slow", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended = false;
      return 0;
    });
  }
  EXPECT_FALSE(ended);
}

TEST(ThreadDeathTest, AnExceptionEscapingTheBodyEndsTheProcessOnItsThreadWithTheExceptionCurrent) {
  // This style runs the test binary afresh for the death test instead of only forking, which
  // matters once other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::set_terminate([] {
          std::string what = "no exception";
          try {
            if (auto e = std::current_exception()) std::rethrow_exception(e);
          } catch (const std::exception& ex) {
            what = ex.what();
          }
          std::fprintf(stderr, "terminate on %s: %s\n", own_name().c_str(), what.c_str());
          // A terminate handler must not return; a distinct exit code also tells this path from an
          // ordinary abort.
          std::_Exit(3);
        });
        Thread("thrower", [] { throw std::runtime_error("escaped"); }).join();
      },
      testing::ExitedWithCode(3), "terminate on thrower: escaped");
}

TEST(Task, JoinGivesTheBodysValueOrThrowsWhatItThrew) {
  auto value = start_task("task", Priority::lowest(), [] { return own_niceness(); });
  EXPECT_FALSE(value.deferred());
  EXPECT_EQ(value.join(), 19);
  auto thrown = start_task("task", []() -> int { throw std::runtime_error("failed"); });
  EXPECT_THROW(
      {
        try {
          (void)thrown.join();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "failed");
          // Rethrown so that the outer EXPECT_THROW can check the type after the message has been
          // checked here.
          throw;
        }
      },
      std::runtime_error);
}

// Makes every thread started meanwhile ask for a stack larger than the address space,
// so that none can be started.
class NoThreadCanStart {
 public:
  NoThreadCanStart() {
    (void)::pthread_getattr_default_np(&saved_);
    pthread_attr_t huge;
    (void)::pthread_attr_init(&huge);
    (void)::pthread_attr_setstacksize(&huge, size_t{1} << 48);
    (void)::pthread_setattr_default_np(&huge);
    (void)::pthread_attr_destroy(&huge);
  }
  // The default attributes belong to the whole process, so the huge stack size would otherwise
  // make later thread starts fail too.
  ~NoThreadCanStart() {
    (void)::pthread_setattr_default_np(&saved_);
    (void)::pthread_attr_destroy(&saved_);
  }

 private:
  pthread_attr_t saved_;
};

TEST(Task, WhereNoThreadCanStartTheBodyRunsInJoinOnTheJoiningThread) {
  NoThreadCanStart none;
  bool ran = false;
  EXPECT_THROW(Thread("none", [&] { ran = true; }), std::system_error);
  EXPECT_FALSE(ran);
  const int starter = own_niceness();
  auto task = start_task("none", Priority::lowest(), [&] {
    ran = true;
    return std::pair(std::this_thread::get_id(), own_niceness());
  });
  EXPECT_TRUE(task.deferred());
  EXPECT_FALSE(ran);  // not before join()
  // The body reports the joiner's id and its unchanged niceness: the requested lowest priority is
  // not applied to a borrowed thread.
  EXPECT_EQ(task.join(), std::pair(std::this_thread::get_id(), starter));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace base
