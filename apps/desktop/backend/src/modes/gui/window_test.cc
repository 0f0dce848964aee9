#include "modes/gui/window.h"

#include <gtest/gtest.h>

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
      {"kelva-app://localhost/review", false, false, Show},
      {"kelva-app://localhost/home", false, true, Show},
      {"kelva-app://localhost/review", true, true, Refuse},  // no second window of the app
      {"kelva-app://localhost.example/", false, true, Refuse},
      {"https://example.com/article?a=1", true, true, OpenInBrowser},  // target=_blank
      {"http://example.com/", false, true, OpenInBrowser},
      {"HTTPS://example.com/", true, true, OpenInBrowser},
      {"https://example.com/", true, false, Refuse},   // window.open from a script
      {"https://example.com/", false, false, Refuse},  // a redirect or a script's navigation
      {"https:example.com", true, true, Refuse},
      {"javascript:alert(1)", true, true, Refuse},
      {"file:///etc/passwd", true, true, Refuse},
      {"kelva://auth?code=1", true, true, Refuse},
      {"mailto:someone@example.com", false, true, Refuse},
      {"data:text/html,hi", true, true, Refuse},
      {"", true, true, Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(navigation_outcome(c.uri, c.new_window, c.clicked), c.want);
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui
