#include "modes/gui/window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kelva_lib::modes::gui {
namespace {

TEST(NavigationOutcome, ShowsTheAppOpensClickedWebLinksAndRefusesTheRest) {
  using enum NavigationOutcome;
  struct Case {
    const char* uri;
    bool new_window;
    bool clicked;
    NavigationOutcome want;
  } cases[] = {
      {.uri = "kelva-app://localhost/review", .new_window = false, .clicked = false, .want = Show},
      {.uri = "kelva-app://localhost/home", .new_window = false, .clicked = true, .want = Show},
      {.uri = "kelva-app://localhost/review",
       .new_window = true,
       .clicked = true,
       .want = Refuse},  // no second window of the app
      {.uri = "kelva-app://localhost.example/", .new_window = false, .clicked = true, .want = Refuse},
      {.uri = "https://example.com/article?a=1",
       .new_window = true,
       .clicked = true,
       .want = OpenInBrowser},  // target=_blank
      {.uri = "http://example.com/", .new_window = false, .clicked = true, .want = OpenInBrowser},
      {.uri = "HTTPS://example.com/", .new_window = true, .clicked = true, .want = OpenInBrowser},
      {.uri = "https://example.com/",
       .new_window = true,
       .clicked = false,
       .want = Refuse},  // window.open from a script
      {.uri = "https://example.com/",
       .new_window = false,
       .clicked = false,
       .want = Refuse},  // a redirect or a script's navigation
      {.uri = "https:example.com", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "javascript:alert(1)", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "file:///etc/passwd", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "kelva://auth?code=1", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "mailto:someone@example.com", .new_window = false, .clicked = true, .want = Refuse},
      {.uri = "data:text/html,hi", .new_window = true, .clicked = true, .want = Refuse},
      {.uri = "", .new_window = true, .clicked = true, .want = Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(navigation_outcome(c.uri, c.new_window, c.clicked), c.want);
  }
}

TEST(GpuRenderNode, OnlyARenderNodeCounts) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool want;
  } cases[] = {
      {.name = "a render node", .files = {"card0", "renderD128"}, .want = true},
      {.name = "the second GPU's node alone", .files = {"renderD129"}, .want = true},
      {.name = "a display card without a render node (no GPU to render with)", .files = {"card0"}, .want = false},
      {.name = "names that only start like one",
       .files = {"renderD", "renderDx", "renderD12a", "xrenderD128"},
       .want = false},
      {.name = "an empty directory", .files = {}, .want = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelva_lib::test_support::TempDir dir;
    for (const auto& f : c.files) std::ofstream(dir.path() / f) << "";
    EXPECT_EQ(has_gpu_render_node(dir.path()), c.want);
  }
  kelva_lib::test_support::TempDir dir;
  EXPECT_FALSE(has_gpu_render_node(dir.path() / "dri")) << "no such directory";
}

TEST(ReplyText, WrapsTheAnswerAndEscapesEveryCharacterBeyondAscii) {
  struct Case {
    const char* name;
    bool ok;
    std::string json;
    std::string want;
  } cases[] = {
      {.name = "ascii value as it is",
       .ok = true,
       .json = R"({"q":"water \"tap\"","n":[1,2]})",
       .want = R"({"ok":true,"value":{"q":"water \"tap\"","n":[1,2]}})"},
      {.name = "error",
       .ok = false,
       .json = R"("Command x not found")",
       .want = R"({"ok":false,"error":"Command x not found"})"},
      {.name = "latin-1", .ok = true, .json = "\"caf\xC3\xA9\"", .want = R"({"ok":true,"value":"caf\u00e9"})"},
      {.name = "japanese",
       .ok = true,
       .json = "[\"\xE6\xB0\xB4\",\"\xE3\x81\xBF\xE3\x81\x9A\"]",
       .want = R"({"ok":true,"value":["\u6c34","\u307f\u305a"]})"},
      {.name = "above U+FFFF: a surrogate pair",
       .ok = true,
       .json = "\"\xF0\x9F\x98\x80\"",
       .want = R"({"ok":true,"value":"\ud83d\ude00"})"},
      {.name = "not UTF-8: one replacement each",
       .ok = true,
       .json = "\"a\xE2\x82"
               "b\xFF\"",
       .want = R"({"ok":true,"value":"a\ufffdb\ufffd"})"},
      {.name = "cut at the end", .ok = true, .json = "\"\xE6\xB0", .want = R"({"ok":true,"value":"\ufffd})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reply_text(c.ok, c.json), c.want);
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui
