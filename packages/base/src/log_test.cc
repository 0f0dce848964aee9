/*
 * Tables of inputs and expected results pin down how filters are parsed and matched, how text is
 * escaped and how long text is cut. The first three tests call the parser and the text helpers
 * directly. The last one installs its own sink and sends records through the logging calls, so it
 * shows that escaping and cutting both happen before a sink sees the text. That sink outlives the
 * call that sets it, hence it is swapped out again before its test ends.
 */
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
  // A level without a target sets the default, which is Error when none is given, and a bare
  // target is enabled down to Trace. The longer matching prefix wins: pellum=trace covers
  // pellum::flash, but pellum::dict=off silences even errors below pellum::dict.
  const Case cases[] = {
      {"info",
       {{.level = Level::Info, .target = "pellum::sync", .enabled = true},
        {.level = Level::Debug, .target = "pellum::sync", .enabled = false},
        {.level = Level::Warn, .target = "kelva", .enabled = true}}},
      {"debug",
       {{.level = Level::Debug, .target = "kelva_lib::modes::gui", .enabled = true},
        {.level = Level::Trace, .target = "kelva_lib::modes::gui", .enabled = false}}},
      {"warn,pellum::sync=debug",
       {{.level = Level::Debug, .target = "pellum::sync", .enabled = true},
        {.level = Level::Debug, .target = "pellum::sync::events", .enabled = true},
        {.level = Level::Info, .target = "pellum::syncer", .enabled = false},  // prefixes match whole path segments
        {.level = Level::Info, .target = "pellum::flash", .enabled = false},
        {.level = Level::Warn, .target = "pellum::flash", .enabled = true}}},
      {"pellum=trace, pellum::dict=off ,info",
       {{.level = Level::Trace, .target = "pellum::flash::replicator", .enabled = true},
        {.level = Level::Error, .target = "pellum::dict::checkpoint_worker", .enabled = false},
        {.level = Level::Info, .target = "kelva_lib::logger", .enabled = true},
        {.level = Level::Debug, .target = "kelva_lib::logger", .enabled = false}}},
      {"off", {{.level = Level::Error, .target = "kelva", .enabled = false}}},
      {"pellum::sync",
       {{.level = Level::Trace, .target = "pellum::sync", .enabled = true},
        {.level = Level::Warn, .target = "kelva", .enabled = false},
        {.level = Level::Error, .target = "kelva", .enabled = true}}},
      {"",
       {{.level = Level::Error, .target = "kelva", .enabled = true},
        {.level = Level::Warn, .target = "kelva", .enabled = false}}},
      {"DEBUG", {{.level = Level::Debug, .target = "kelva", .enabled = true}}},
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
  // An unknown level name or an empty target must fail the whole parse, not just be skipped.
  for (const char* bad : {"pellum=loud", "=debug"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Filter::parse(bad));
  }
}

TEST(LogValue, ControlCharactersAreEscapedSoARecordStaysOneLine) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The bytes \xc2\x85 and \xc2\x9b are UTF-8 for the controls U+0085 and U+009B, so each pair is
  // shown as one code, while U+00A0, just above that range, passes unchanged.
  const Case cases[] = {
      {"plain text, é 日本", "plain text, é 日本"},
      {std::string("a\0b", 3), "a\\0b"},
      {"line\r\n2024-01-01T00:00:00.000+00:00 1 gui [ERROR] [kelva] forged",
       "line\\r\\n2024-01-01T00:00:00.000+00:00 1 gui [ERROR] [kelva] forged"},
      {"\x1b[31mred\x1b[0m\ttab", "\\x1b[31mred\\x1b[0m\\ttab"},
      {"del \x7f, NEL \xc2\x85, CSI \xc2\x9b, nbsp \xc2\xa0", "del \\x7f, NEL \\x85, CSI \\x9b, nbsp \xc2\xa0"},
      {"a backslash \\n stays", "a backslash \\n stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(escape_controls(c.text), c.shown);
  }
}

TEST(LogValue, LongValuesAreCutAtACharacterWithAMarker) {
  EXPECT_EQ(cut("short", 5), "short");
  EXPECT_EQ(cut("abcdef", 4), "abcd…[2 more bytes]");
  // "é" is two bytes: a cut inside it goes back to its start.
  EXPECT_EQ(cut("abcé", 4), "abc…[2 more bytes]");
  // Four bytes would end inside the second three-byte character, so the cut backs up to 3, which
  // leaves out 6 - 3 = 3 bytes.
  EXPECT_EQ(cut("日本", 4), "日…[3 more bytes]");
  const std::string big(10'000'000, 'v');
  EXPECT_EQ(value(big), std::string(kMaxValue, 'v') + "…[" + std::to_string(big.size() - kMaxValue) + " more bytes]");
  EXPECT_EQ(value("x\ny"), "x\\ny");
}

TEST(LogValue, EveryWrittenRecordIsEscapedAndBounded) {
  std::vector<std::string> seen;
  replace_for_testing(Filter::with_level(Level::Info),
                      [&](Level, std::string_view, std::string_view m) { seen.emplace_back(m); });
  info("t", "value {}", "a\nb");
  write(Level::Info, "t", std::string(100 << 20, 'x'));
  // The sink captures the local seen by reference, so it must go before the test returns.
  replace_for_testing(Filter::with_level(Level::Info), nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "value a\\nb");
  // The slack of 64 covers the marker, at most 25 bytes here: 3 for the ellipsis, 1 for the
  // bracket, 9 digits and 12 for the closing words.
  EXPECT_LT(seen[1].size(), kMaxMessage + 64);
  EXPECT_TRUE(seen[1].ends_with(" more bytes]"));
}

}  // namespace
}  // namespace base::log
