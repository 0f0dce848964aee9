// A second start of the real executable while an instance listens: it hands its
// arguments over and ends, and when the hand-off fails it ends too, saying why,
// rather than opening the same data as a second primary.
#include <sys/stat.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modes/gui/single_instance.h"
#include "modes/gui/single_instance_test_support.h"
#include "modes/gui/window_test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using ::testing::HasSubstr;

TEST(SingleInstanceWindow, AStartWhoseHandOffFailsEndsWithTheReason) {
  auto xvfb = testing::Xvfb::start();
  ASSERT_TRUE(xvfb) << "Xvfb did not start";
  test_support::TempDir root;
  const auto rt = root.path() / "rt";
  std::filesystem::create_directories(rt);
  ::chmod(rt.c_str(), 0700);
  // The running instance, as far as the socket shows: this test.
  auto first = SingleInstance::acquire(rt / "com.quenbrook.kelva.sock", {"kelva"});
  ASSERT_TRUE(first && first->primary);
  testing::ArgsInbox inbox;
  first->primary->listen(inbox.listener());
  const std::map<std::string, std::string> env = {{"HOME", root.path().string()},
                                                  {"XDG_RUNTIME_DIR", rt.string()},
                                                  {"XDG_DATA_HOME", (root.path() / "data").string()},
                                                  {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                                                  {"DISPLAY", xvfb->display()}};

  // Ten arguments of 120 KiB: more than the instance takes.
  std::vector<std::string> argv = {KELVA_EXE};
  for (int i = 0; i < 10; ++i) argv.push_back("kelva://cards/" + std::string(120 << 10, 'a' + i));
  const auto err = root.path() / "err.txt";
  auto second = testing::Child::spawn(argv, env, (root.path() / "out.txt").string(), err.string());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->wait_for(std::chrono::seconds(60)), std::optional<int>(1)) << "the start ran on as a primary";
  EXPECT_THAT(test_support::read_file(err),
              HasSubstr("kelva is already running and did not take this start's arguments: the argument list is "));
  // It never set up the data directory as a primary would.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "data" / "kelva" / "user.db"));

  // A start that fits is handed over and ends at once.
  auto small = testing::Child::spawn({KELVA_EXE, "kelva://settings"}, env, "", "");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->wait_for(std::chrono::seconds(60)), std::optional<int>(0));
  // Only the list that fits arrived.
  const auto received = inbox.wait();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received.back(), (std::vector<std::string>{KELVA_EXE, "kelva://settings"}));
}

}  // namespace
}  // namespace kelva_lib::modes::gui
