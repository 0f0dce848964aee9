// The fixture of the real-window tests: a private X server, the standalone fake server
// and WebKitWebDriver, with the app's home, data, runtime, config and cache directories
// in a temporary folder. start_app() has the driver start the test build's kelva and
// waits for its first screen.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_server.h"
#include "modes/gui/window_test_support.h"
#include "test_support.h"

namespace kelva_lib::modes::gui::testing {

class AppWindowTest : public ::testing::Test {
 protected:
  // The fake server's seed (see fakes/fake_server.h).
  virtual std::string server_seed() const { return "{}"; }
  // Runs before the driver starts, with the data directory free to be written.
  virtual void prepare_device() {}

  void SetUp() override {
    xvfb_ = Xvfb::start();
    ASSERT_TRUE(xvfb_) << "Xvfb did not start";
    auto server = fakes::FakeServerProcess::start(server_seed());
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    const auto root = dir_.path();
    std::filesystem::create_directories(root / "rt");
    ::chmod((root / "rt").c_str(), 0700);
    env_ = {{"HOME", root.string()},
            {"XDG_RUNTIME_DIR", (root / "rt").string()},
            {"XDG_DATA_HOME", (root / "data").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_CACHE_HOME", (root / "cache").string()},
            {"DISPLAY", xvfb_->display()},
            {"KELVA_LOG", "debug"},
            {"KELVA_TEST_API_URL", server_->api_url()},
            {"KELVA_TEST_SITE_URL", server_->api_url()},
            {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
    ASSERT_NO_FATAL_FAILURE(prepare_device());
    driver_ = WebDriver::start(env_, root.string());
    ASSERT_TRUE(driver_) << "WebKitWebDriver did not start";
  }
  // The app started a sync agent for itself; it goes with the test.
  void TearDown() override {
    driver_.reset();
    kill_sync_agents(KELVA_EXE, "XDG_DATA_HOME=" + (dir_.path() / "data").string());
  }

  std::filesystem::path data_dir() const { return dir_.path() / "data" / "kelva"; }
  std::string log_text() const { return test_support::read_file(data_dir() / "log" / "kelva.log"); }

  // Runs `script` until it returns something other than null (up to 30 s).
  nlohmann::json wait_for(const std::string& script) {
    for (int i = 0; i < 300; ++i) {
      auto v = driver_->execute(script);
      if (!v.is_null()) return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "timed out: " << script;
    return nullptr;
  }
  // Calls a command through the page's bridge; its {ok, value | error} (the reply is
  // its JSON text).
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    return driver_->execute("return window.webkit.messageHandlers.kelva.postMessage({type: 'invoke', command: " +
                            nlohmann::json(command).dump() + ", args: " + args.dump() + "}).then(JSON.parse);");
  }
  // Starts the app and waits until the entry route has chosen the first screen and it
  // has rendered; its path is first_route_.
  void start_app() {
    std::string why;
    ASSERT_TRUE(driver_->new_session(KELVA_EXE, why)) << why << "\n" << log_text();
    auto path = wait_for(
        "const r = document.getElementById('root');"
        "return r && r.innerText.trim() !== '' && location.pathname !== '/' ? location.pathname : null;");
    ASSERT_TRUE(path.is_string());
    first_route_ = path.get<std::string>();
  }
  // Runs `script` (which returns true or null) until it holds; false after 30 s.
  bool holds(const std::string& script) { return wait_for(script) == nlohmann::json(true); }
  // Clicks the first element `selector` finds, once there is one.
  bool click_css(const std::string& selector) {
    return holds("const el = document.querySelector(" + nlohmann::json(selector).dump() +
                 ");"
                 "if (!el) return null; el.click(); return true;");
  }
  // The interface language, chosen from the sidebar's menu as a reader would.
  void choose_language(const std::string& locale) {
    ASSERT_TRUE(driver_->click("//button[@aria-label='Language' or @aria-label='言語']"));
    ASSERT_TRUE(driver_->click(std::string("//*[@role='menuitemradio'][normalize-space()='") +
                               (locale == "ja" ? "日本語" : "English") + "']"));
    ASSERT_TRUE(holds("return document.documentElement.lang === " + nlohmann::json(locale).dump() + " ? true : null;"))
        << locale;
  }
  // The onboarding language select, changed as the user's choice changes it.
  void choose_onboarding_language(const std::string& locale) {
    ASSERT_TRUE(holds(
        "const s = document.getElementById('onboard-locale-select'); if (!s) return null;"
        "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, " +
        nlohmann::json(locale).dump() + "); s.dispatchEvent(new Event('change', {bubbles: true})); return true;"));
    ASSERT_TRUE(holds("return document.documentElement.lang === " + nlohmann::json(locale).dump() + " ? true : null;"));
  }
  // A picture of the window once it is painted, after checking that nothing scrolls
  // sideways (the page or any of its scrolling boxes).
  void screen_shot(const std::string& name) {
    const nlohmann::json wide = driver_->execute(
        "const out = [];"
        "if (document.documentElement.scrollWidth > innerWidth + 1) out.push('the page');"
        "for (const el of document.querySelectorAll('*')) {"
        "  const s = getComputedStyle(el);"
        "  if (/(auto|scroll)/.test(s.overflowX) && el.scrollWidth > el.clientWidth + 1) out.push(el.className);"
        "}"
        "return out;");
    EXPECT_EQ(wide, nlohmann::json::array()) << name << " scrolls sideways";
    driver_->execute("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot(name);
  }
  // The picture with the pointer over the element `xpath` finds.
  void hover_shot(const std::string& xpath, const std::string& name) {
    ASSERT_TRUE(driver_->hover(xpath)) << name;
    screen_shot(name);
  }
  // Saves the window's picture as build/test/artifacts/<name>.png and says so.
  std::filesystem::path shot(const std::string& name) {
    const auto out = std::filesystem::path(KELVA_BINARY_DIR) / "artifacts" / (name + ".png");
    EXPECT_TRUE(driver_->screenshot(out)) << name;
    std::printf("screenshot: %s (%s)\n", out.c_str(),
                driver_->execute("return location.pathname + location.search;").dump().c_str());
    return out;
  }

  test_support::TempDir dir_;
  std::unique_ptr<fakes::FakeServerProcess> server_;
  std::unique_ptr<Xvfb> xvfb_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<WebDriver> driver_;
  std::string first_route_;
};

}  // namespace kelva_lib::modes::gui::testing
