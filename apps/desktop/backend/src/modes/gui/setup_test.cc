#include "modes/gui/setup.h"

#include <gtest/gtest.h>

#include "modes/gui/dispatch_test_support.h"
#include "pellum/platform/fake.h"

namespace kelva_lib::modes::gui {
namespace {

// A fatal step stops setup with its error before anything is managed or started (the
// third, the databases, is shown by the window tests: a pool that cannot open takes the
// pool's 30 s wait).
TEST(Setup, TheThreeFatalStepsStopItWithTheirError) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& root)> arrange;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"data directory is a file", [](const auto& root) { test_support::write_file(root / "kelva", "x"); },
       "Not a directory (os error 20)"},
      {"scheme registration refused", [](const auto&) {}, "scheme refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CommandHarness h;
    std::vector<std::string> lines;
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Debug),
                                   [&](base::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
    test_support::TempDir root;
    c.arrange(root.path());
    SetupOptions o;
    o.data_dir = root.path() / "kelva";
    pellum::platform::FakePlatform platform;
    platform.fail(pellum::platform::FakePlatform::Op::UrlScheme,
                  base::Error(base::ErrorKind::Io, "scheme refused"));
    o.platform = &platform;
    o.exe = "/usr/bin/kelva";
    bool logger_started = false;
    o.init_logger = [&] { logger_started = true; };
    auto r = setup(h.app(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(c.expected_prefix, 0), 0u) << r.error().message();
    EXPECT_FALSE(h.app().state().get<pellum::db::PellumPool>());
    for (const auto& l : lines) EXPECT_NE(l, "setup complete");
    EXPECT_EQ(logger_started, c.expected_prefix.rfind("Not a directory", 0) != 0);
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui
