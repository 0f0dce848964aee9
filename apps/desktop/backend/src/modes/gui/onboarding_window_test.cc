// The screens a new user meets before any dictionary is installed, in the real window
// at its default size (736×624), in English and in Japanese: the three onboarding steps
// with their filled buttons hovered, the browser sign-in waiting, home and a search
// while the dictionary is not installed, and the sign-in dialog. The fake server holds
// no dictionary, so the download started by onboarding fails. Screenshots go to
// build/test/artifacts/screens-*.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "modes/gui/window_fixture.h"

namespace kelva_lib::modes::gui {
namespace {

using nlohmann::json;

class NewUser : public testing::AppWindowTest {
 protected:
  // The app's "browser" is a file the test could read; it opens nothing.
  void prepare_device() override { env_["KELVA_TEST_OPENER_FILE"] = (dir_.path() / "opened.txt").string(); }

  bool at_path(const std::string& path) {
    return holds("return location.pathname === " + json(path).dump() + " ? true : null;");
  }
  bool shows(const std::string& needle) {
    return holds("return document.body.innerText.includes(" + json(needle).dump() + ") ? true : null;");
  }
  // The dictionaries step, submitted with its first choice, then the login step.
  void through_dictionaries(const std::string& lang) {
    ASSERT_TRUE(at_path("/onboard/dictionaries"));
    ASSERT_TRUE(holds("return document.querySelector('input[name=\"eng-jpn\"]') ? true : null;"));
    hover_shot("//form//button[@type='submit']", "screens-" + lang + "-hover-onboard-dictionaries-continue");
    ASSERT_TRUE(click_css("form button[type='submit']"));
    ASSERT_TRUE(at_path("/onboard/login")) << log_text();
    screen_shot("screens-" + lang + "-onboard-login");
    hover_shot("//*[@data-screen='onboard-login']//button[contains(@class, 'primary')]",
               "screens-" + lang + "-hover-onboard-sign-in");
    ASSERT_TRUE(click_css("[data-screen='onboard-login'] button.primary"));
    ASSERT_TRUE(holds("return document.querySelector('.login-code-form') ? true : null;"));
    screen_shot("screens-" + lang + "-onboard-login-waiting");
  }
};

TEST_F(NewUser, OnboardingSearchAndSignInInBothLanguagesAtTheDefaultSize) {
  ASSERT_NO_FATAL_FAILURE(start_app());
  ASSERT_EQ(first_route_, "/onboard/locale");
  ASSERT_TRUE(driver_->set_viewport(736, 624));
  const std::string continue_link = "//*[@data-screen='onboard-locale']//a[contains(@class, 'primary')]";

  // The language step in English, then in Japanese; the Japanese path to the login step.
  screen_shot("screens-en-onboard-locale");
  hover_shot(continue_link, "screens-en-hover-onboard-continue");
  ASSERT_NO_FATAL_FAILURE(choose_onboarding_language("ja"));
  screen_shot("screens-ja-onboard-locale");
  hover_shot(continue_link, "screens-ja-hover-onboard-continue");
  ASSERT_TRUE(click_css("[data-screen='onboard-locale'] a.primary"));
  ASSERT_NO_FATAL_FAILURE(through_dictionaries("ja"));

  // Back to the language step, and the English path.
  ASSERT_TRUE(click_css(".onboard-back"));
  ASSERT_TRUE(at_path("/onboard/dictionaries"));
  ASSERT_TRUE(click_css(".onboard-back"));
  ASSERT_TRUE(at_path("/onboard/locale"));
  ASSERT_NO_FATAL_FAILURE(choose_onboarding_language("en"));
  ASSERT_TRUE(click_css("[data-screen='onboard-locale'] a.primary"));
  ASSERT_NO_FATAL_FAILURE(through_dictionaries("en"));

  // Later: home and a search while the dictionary is not installed, then the sign-in
  // dialog, in each language.
  ASSERT_TRUE(click_css("[data-screen='onboard-login'] a[href='/home']"));
  ASSERT_TRUE(at_path("/home"));
  for (const std::string lang : {"en", "ja"}) {
    SCOPED_TRACE(lang);
    ASSERT_NO_FATAL_FAILURE(choose_language(lang));
    ASSERT_TRUE(click_css("nav a[href='/home']"));
    ASSERT_TRUE(holds("return document.querySelector('.home-alert [role=\"alert\"]') ? true : null;")) << log_text();
    screen_shot("screens-" + lang + "-home-new-user");
    ASSERT_TRUE(driver_->clear("//input[@id='titlebar-search']"));
    ASSERT_TRUE(driver_->type("//input[@id='titlebar-search']", "eat\uE007"));
    ASSERT_TRUE(holds("return document.querySelector('[data-testid=\"not-installed\"]') ? true : null;"))
        << driver_->execute("return document.body.innerText;");
    EXPECT_TRUE(
        shows(lang == "en" ? "The dictionary hasn't been installed yet" : "辞書はまだインストールされていません"));
    screen_shot("screens-" + lang + "-search-not-installed");
    ASSERT_TRUE(click_css("nav a[href='/account']"));
    ASSERT_TRUE(click_css(".sign-in-card"));
    ASSERT_TRUE(holds("return document.querySelector('[role=\"dialog\"] .login-code-form') ? true : null;"));
    screen_shot("screens-" + lang + "-sign-in");
    ASSERT_TRUE(click_css("[role='dialog'] .dialog-head button"));  // the visible close button
    ASSERT_TRUE(holds("return document.querySelector('[role=\"dialog\"]') ? null : true;"));
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui
