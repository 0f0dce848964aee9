/*
 * The change detector is tested alone on a series of values, then one read at a time through the
 * harness's pool, without the thread or its waits. The second test compares the emitted events and
 * the log lines with the stamps it wrote.
 */
#include "modes/gui/db_watcher.h"

#include <mutex>

#include <gtest/gtest.h>

#include "modes/gui/dispatch_test_support.h"
#include "pellum/db/operations.h"

namespace kelva_lib::modes::gui {
namespace {

TEST(AgentStampWatch, EmitsOnEveryChangeAfterTheFirstRead) {
  AgentStampWatch w;
  using O = std::optional<std::string>;
  // The wrapper O makes a present value explicit, so that it stands beside std::nullopt for an
  // absent one.
  EXPECT_FALSE(w.observe(O("t1")));  // the first read only remembers, even a stamp
  EXPECT_FALSE(w.observe(O("t1")));
  EXPECT_TRUE(w.observe(O("t2")));
  EXPECT_TRUE(w.observe(std::nullopt));  // removed
  EXPECT_FALSE(w.observe(std::nullopt));
  EXPECT_TRUE(w.observe(O("t3")));  // appears
  // A fresh watch that first reads an absence must still report the first stamp to appear.
  AgentStampWatch absent;
  EXPECT_FALSE(absent.observe(std::nullopt));
  EXPECT_TRUE(absent.observe(O("t1")));
}

TEST(DbWatcher, ReadsTheStampThroughThePool) {
  testing::CommandHarness h;
  auto pool = h.manage_pool();
  auto events = std::make_shared<testing::RecordedEvents>();
  h.app().set_event_sink(events);
  std::vector<std::string> lines;
  base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Debug),
                                 [&](base::log::Level, std::string_view t, std::string_view m) {
                                   // Keeps other modules' debug lines out of the exact comparison
                                   // below.
                                   if (t == "kelva_lib::modes::gui::setup") lines.emplace_back(m);
                                 });
  AgentStampWatch w;
  ASSERT_TRUE(pellum::db::put_setting(pool, pellum::db::kAgentSyncedAtKey, "a"));
  EXPECT_FALSE(watch_agent_stamp_once(h.app(), pool, w));
  ASSERT_TRUE(pellum::db::put_setting(pool, pellum::db::kAgentSyncedAtKey, "b"));
  EXPECT_TRUE(watch_agent_stamp_once(h.app(), pool, w));
  // The stamp is still "b", so this read adds neither an event nor a line.
  EXPECT_FALSE(watch_agent_stamp_once(h.app(), pool, w));
  ASSERT_TRUE(pellum::db::delete_setting(pool, pellum::db::kAgentSyncedAtKey));
  EXPECT_TRUE(watch_agent_stamp_once(h.app(), pool, w));
  EXPECT_EQ(events->seen(), (std::vector<std::string>{"db_changed null", "db_changed null"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"db_changed (agent synced at Some(\"b\"))",
                                             "db_changed (agent synced at None)"}));
  // The log callback refers to the local vector, so it must be replaced before the test returns.
  base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
