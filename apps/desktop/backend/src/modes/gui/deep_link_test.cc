#include "modes/gui/deep_link.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modes/gui/dispatch_test_support.h"

namespace kelva_lib::modes::gui {
namespace {

// Each text is parsed once and checked part by part, then written back. The table covers an empty
// path, a link without a host, an upper-case scheme beside a host that keeps its case, and
// characters that only the normalised form encodes.
TEST(Link, ParsesAndWritesBackTheSchemesLinks) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: no host
    const char* path;
    const char* app_path;
    const char* normalised;
  };
  const Case cases[] = {
      {.text = "kelva://settings",
       .host = "settings",
       .path = "",
       .app_path = "/settings",
       .normalised = "kelva://settings"},
      {.text = "kelva://cards/123",
       .host = "cards",
       .path = "/123",
       .app_path = "/cards/123",
       .normalised = "kelva://cards/123"},
      {.text = "kelva://cards/abc?x=1",
       .host = "cards",
       .path = "/abc",
       .app_path = "/cards/abc",
       .normalised = "kelva://cards/abc?x=1"},
      {.text = "KELVA://Auth/?code=a#frag",
       .host = "Auth",
       .path = "/",
       .app_path = "/Auth/",
       .normalised = "kelva://Auth/?code=a#frag"},
      {.text = "kelva:/just/a/path",
       .host = nullptr,
       .path = "/just/a/path",
       .app_path = "/just/a/path",
       .normalised = "kelva:/just/a/path"},
      {.text = "kelva://cards/日本",
       .host = "cards",
       .path = "/日本",
       .app_path = "/cards/日本",
       .normalised = "kelva://cards/%E6%97%A5%E6%9C%AC"},
      {.text = "kelva://cards/a\"b",
       .host = "cards",
       .path = "/a\"b",
       .app_path = "/cards/a\"b",
       .normalised = "kelva://cards/a%22b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto link = Link::parse(c.text);
    // ASSERT rather than EXPECT, since the lines below dereference the link.
    ASSERT_TRUE(link);
    EXPECT_EQ(link->scheme, "kelva");
    EXPECT_EQ(link->host, c.host ? std::optional<std::string>(c.host) : std::nullopt);
    EXPECT_EQ(link->path, c.path);
    EXPECT_EQ(link->app_path(), c.app_path);
    EXPECT_EQ(link->to_string(), c.normalised);
  }
  // In order: no colon twice, an empty scheme, a scheme starting with a digit, a blank, a line
  // feed, user information before the host, and a '%' in the host.
  for (const char* bad :
       {"", "settings", "://x", "1kelva://x", "kelva://a b", "kelva://x\n", "kelva://u@host/", "kelva://ho%st/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Link::parse(bad));
  }
}

TEST(Link, ReadsFormEncodedQueryValues) {
  // One query holds the cases: %2B decodes to a plus while a bare '+' decodes to a blank, "empty="
  // and "flag" both read as empty text, and the second code must not replace the first.
  auto link = Link::parse("kelva://auth?code=a%2Bb+c&state=s1&empty=&flag&code=second").value();
  EXPECT_EQ(link.query_value("code"), "a+b c");
  EXPECT_EQ(link.query_value("state"), "s1");
  EXPECT_EQ(link.query_value("empty"), "");
  EXPECT_EQ(link.query_value("flag"), "");
  EXPECT_EQ(link.query_value("missing"), std::nullopt);
  // A link with no query at all answers like a missing key.
  EXPECT_EQ(Link::parse("kelva://auth").value().query_value("code"), std::nullopt);
}

TEST(DeepLinks, TheLoginCallbackGoesToTheAccountAndOtherLinksToTheUi) {
  std::vector<std::string> callbacks;
  GuiServices services;
  // Dereferences the value at once, so each callback link in this test must carry a code.
  services.handle_auth_callback = [&](AppHandle&, const Link& l) { callbacks.push_back(*l.query_value("code")); };
  testing::CommandHarness h(std::move(services));
  std::vector<std::string> lines;
  // No filter by target here: any debug line from another module would break the comparison at the
  // end.
  base::log::replace_for_testing(
      base::log::Filter::with_level(base::log::Level::Debug),
      [&](base::log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
  auto sink = std::make_shared<testing::RecordedEvents>();
  h.app().set_event_sink(sink);

  const std::vector<std::string> auth = {"kelva://auth?code=secret-code&state=s"};
  emit_deep_link_event(h.app(), auth);
  // The host keeps its upper case in the parsed link and in the log, yet must still count as the
  // callback.
  const std::vector<std::string> upper = {"kelva://AUTH?code=secret-code&state=s"};
  emit_deep_link_event(h.app(), upper);
  const std::vector<std::string> two = {"kelva://cards/abc?x=1", "kelva://settings"};
  emit_deep_link_event(h.app(), two);
  const std::vector<std::string> none;
  emit_deep_link_event(h.app(), none);
  // Fails to parse, so it returns before the host is logged.
  const std::vector<std::string> bad = {"not a link"};
  emit_deep_link_event(h.app(), bad);

  // The host is case-insensitive: the upper-case link is the callback too.
  EXPECT_EQ(callbacks, (std::vector<std::string>{"secret-code", "secret-code"}));
  EXPECT_EQ(sink->seen(), (std::vector<std::string>{
                              R"(deep_link {"url":"kelva://cards/abc?x=1","path":"/cards/abc"})",
                          }));
  EXPECT_EQ(lines, (std::vector<std::string>{"deep link received: auth", "deep link received: AUTH",
                                             "deep link received: cards"}));
  // The callback writes to the local vector and must not outlive it.
  base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
}

TEST(DeepLinks, TheSecondStartLineHidesTheSignInQuery) {
  const std::vector<std::string> args = {"/usr/bin/kelva",       "kelva://auth?code=c0de&state=5tate",
                                         "KELVA://auth/?code=c", "kelva://AUTH?code=c0de",
                                         "kelva://authors?x=1",  "kelva://cards/1?x=1",
                                         "kelva://auth"};
  // The '?' stays in front of the "…", and the program path is printed like any other argument.
  EXPECT_EQ(second_instance_line(args),
            "a new app instance was opened with [\"/usr/bin/kelva\", \"kelva://auth?…\", \"KELVA://auth/?…\", "
            "\"kelva://AUTH?…\", \"kelva://authors?x=1\", \"kelva://cards/1?x=1\", \"kelva://auth\"]\n");
}

TEST(DeepLinks, ASecondStartForwardsOnlyTheSchemesLinks) {
  // The program path and the flag do not parse as links; the https address does, and is dropped
  // for its scheme.
  const std::vector<std::string> args = {"/usr/bin/kelva", "--flag", "https://example.invalid/", "kelva://settings",
                                         "kelva://cards/1"};
  EXPECT_EQ(scheme_links(args), (std::vector<std::string>{"kelva://settings", "kelva://cards/1"}));
}

}  // namespace
}  // namespace kelva_lib::modes::gui
