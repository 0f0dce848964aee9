#include "modes/gui/single_instance.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "modes/gui/single_instance_test_support.h"
#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
  test_support::TempDir dir;
  const auto path = dir.path() / "run" / "com.quenbrook.kelva.sock";
  const mode_t saved = ::umask(0);
  auto first = SingleInstance::acquire(path, {"kelva"});
  ::umask(saved);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->primary);
  struct stat st{};
  // The directory it made for the socket is private whatever the umask.
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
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

// Waits up to `limit` for `pid`: its exit code, or nothing (it is then killed).
std::optional<int> exit_within(pid_t pid, std::chrono::seconds limit) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  test_support::wait_process(pid);
  return std::nullopt;
}

// The real executable where the runtime directory is shared (mode 1777).
class SingleInstanceExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root_.path().c_str(), 0711);
    std::filesystem::create_directories(rt());
    ::chmod(rt().c_str(), 01777);
  }
  std::filesystem::path rt() const { return root_.path() / "rt"; }
  std::filesystem::path socket() const { return rt() / "com.quenbrook.kelva.sock"; }
  // A GUI start (no display: a start that gets past the hand-off fails at the display).
  pid_t start(const std::vector<std::string>& args) {
    return test_support::spawn_process(KELVA_EXE, args,
                                       {{"HOME", root_.path().string()},
                                        {"XDG_RUNTIME_DIR", rt().string()},
                                        {"XDG_DATA_HOME", (root_.path() / "data").string()}},
                                       root_.path());
  }
  std::string stderr_text() const { return test_support::read_file(root_.path() / "stderr.txt"); }

  test_support::TempDir root_;
};

// Another user listening at the socket's name gets nothing: the start checks who
// listens before it sends, and ends saying why.
TEST_F(SingleInstanceExecutable, AnotherUsersListenerGetsNoArguments) {
  auto other = test_support::ThrowawayUser::create();
  if (!other) GTEST_SKIP() << "skipped: a second local user is needed, and only root can make one";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const std::string path = socket().native();
  const pid_t listener = ::fork();
  ASSERT_GE(listener, 0);
  if (listener == 0) {  // the other user's listener: reports the bytes it received
    ::close(report[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(other->gid()) != 0 || ::setuid(other->uid()) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0777) != 0 ||
        ::listen(fd, 4) != 0) {
      ::_exit(3);
    }
    (void)::write(report[1], "r", 1);
    ::alarm(60);
    const int conn = ::accept(fd, nullptr, nullptr);
    uint64_t received = 0;
    char buf[4096];
    for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) received += static_cast<uint64_t>(n);
    (void)::write(report[1], &received, sizeof received);
    ::_exit(0);
  }
  ::close(report[1]);
  char ready = 0;
  ASSERT_EQ(::read(report[0], &ready, 1), 1) << "the other user's listener did not start";

  const pid_t kelva = start({"kelva://auth?code=secret-code&state=s"});
  ASSERT_GT(kelva, 0);
  EXPECT_EQ(exit_within(kelva, std::chrono::seconds(60)), std::optional<int>(1));
  EXPECT_THAT(stderr_text(), ::testing::HasSubstr(
                                 fmt::format("kelva did not start: the instance socket {} is another user's (uid {}): "
                                             "this start's arguments were not sent",
                                             path, other->uid())));
  uint64_t received = 1;
  EXPECT_EQ(::read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0u);
  ::close(report[0]);
  test_support::wait_process(listener);
}

// A lock that stays held (a stuck start, or another user holding it where the
// directory is shared) ends the start after 10 s, saying why, instead of hanging it.
TEST_F(SingleInstanceExecutable, ALockHeldTooLongEndsTheStart) {
  const std::string lock_path = socket().native() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const pid_t kelva = start({"kelva://settings"});
  ASSERT_GT(kelva, 0);
  EXPECT_EQ(exit_within(kelva, std::chrono::seconds(60)), std::optional<int>(1));
  EXPECT_THAT(stderr_text(), ::testing::HasSubstr("kelva did not start: the instance lock " + lock_path +
                                                  " was still held after 10 s (another start of kelva is stuck, or "
                                                  "another user holds it)"));
  ::close(lock);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
