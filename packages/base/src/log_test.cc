#include "base/log.h"

#include <gtest/gtest.h>

namespace base::log {
namespace {

TEST(LogFilter, LevelsPerTargetPrefix) {
  struct Probe {
    Level level;
    const char* target;
    bool enabled;
  };
  struct Case {
    const char* filter;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"info",
       {{Level::Info, "pellum::sync", true}, {Level::Debug, "pellum::sync", false}, {Level::Warn, "kelva", true}}},
      {"debug", {{Level::Debug, "kelva_lib::modes::gui", true}, {Level::Trace, "kelva_lib::modes::gui", false}}},
      {"warn,pellum::sync=debug",
       {{Level::Debug, "pellum::sync", true},
        {Level::Debug, "pellum::sync::events", true},
        {Level::Info, "pellum::syncer", false},  // prefixes match whole path segments
        {Level::Info, "pellum::flash", false},
        {Level::Warn, "pellum::flash", true}}},
      {"pellum=trace, pellum::dict=off ,info",
       {{Level::Trace, "pellum::flash::replicator", true},
        {Level::Error, "pellum::dict::checkpoint_worker", false},
        {Level::Info, "kelva_lib::logger", true},
        {Level::Debug, "kelva_lib::logger", false}}},
      {"off", {{Level::Error, "kelva", false}}},
      {"pellum::sync", {{Level::Trace, "pellum::sync", true}, {Level::Warn, "kelva", false}, {Level::Error, "kelva", true}}},
      {"", {{Level::Error, "kelva", true}, {Level::Warn, "kelva", false}}},
      {"DEBUG", {{Level::Debug, "kelva", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto f = Filter::parse(c.filter);
    ASSERT_TRUE(f) << f.error().message();
    for (const auto& p : c.probes) {
      SCOPED_TRACE(fmt::format("{} {}", level_name(p.level), p.target));
      EXPECT_EQ(f->enabled(p.level, p.target), p.enabled);
    }
  }
  for (const char* bad : {"pellum=loud", "=debug"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Filter::parse(bad));
  }
}

}  // namespace
}  // namespace base::log
