#include "modes/gui/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "modes/gui/single_instance_test_support.h"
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

  testing::ArgsInbox inbox;
  first->primary->listen(inbox.listener());
  const std::vector<std::string> args = {"/usr/bin/kelva", "kelva://cards/1", "\"quoted\" é"};
  auto second = SingleInstance::acquire(path, args);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->primary);
  EXPECT_EQ(inbox.wait(), std::vector<std::vector<std::string>>{args});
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

// The instance reads at most 1 MiB of arguments: a later start refuses to send more
// (a hand-off failure, so it ends), and a peer that sends more anyway is dropped.
TEST(SingleInstance, AnArgumentListOverOneMiBIsNotHandedOver) {
  test_support::TempDir dir;
  const auto path = dir.path() / "com.quenbrook.kelva.sock";
  auto first = SingleInstance::acquire(path, {"kelva"});
  ASSERT_TRUE(first && first->primary);
  testing::ArgsInbox inbox;
  first->primary->listen(inbox.listener());

  const std::vector<std::string> big = {"kelva", std::string(1 << 20, 'x')};
  auto second = SingleInstance::acquire(path, big);
  ASSERT_FALSE(second);
  EXPECT_TRUE(is_hand_off_failure(second.error()));
  EXPECT_EQ(second.error().message(), fmt::format("the argument list is {} bytes; the running instance takes at "
                                                  "most 1048576",
                                                  (1 << 20) + 12));

  // A peer that ignores the limit: its list is dropped, the instance goes on.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string raw = "[\"" + std::string(2 << 20, 'y') + "\"]";
    for (std::string_view rest = raw; !rest.empty();) {
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;  // the instance stopped reading
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
  }
  auto third = SingleInstance::acquire(path, {"kelva", "kelva://settings"});
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(inbox.wait(), (std::vector<std::vector<std::string>>{{"kelva", "kelva://settings"}}));
}

}  // namespace
}  // namespace kelva_lib::modes::gui
