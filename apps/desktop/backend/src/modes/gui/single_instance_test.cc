#include "modes/gui/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  test_support::TempDir dir;
  const auto path = dir.path() / "run" / "com.quenbrook.kelva.sock";
  auto first = SingleInstance::acquire(path, {"kelva"});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->primary);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> received;
  first->primary->listen([&](std::vector<std::string> args) {
    std::lock_guard lock(mu);
    received.push_back(std::move(args));
    cv.notify_all();
  });
  const std::vector<std::string> args = {"/usr/bin/kelva", "kelva://cards/1", "\"quoted\" é"};
  auto second = SingleInstance::acquire(path, args);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->primary);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !received.empty(); }));
  EXPECT_EQ(received.front(), args);
}

TEST(SingleInstance, ASocketLeftByAnInstanceThatIsGoneIsReplaced) {
  test_support::TempDir dir;
  const auto path = dir.path() / "com.quenbrook.kelva.sock";
  {  // A socket file nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto r = SingleInstance::acquire(path, {"kelva"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->primary);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
