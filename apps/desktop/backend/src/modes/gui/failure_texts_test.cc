// The failure texts a screen can show, made by the failing operations themselves
// (commands, the browser login's event and the dictionary download's status) against
// the loopback fake API, with the kind the UI must read off each. They must equal
// apps/desktop/ui/src/i18n/failureTexts.json, which the UI's tests classify: a reworded
// native message fails here until the fixture is rewritten (KELVA_UPDATE_FIXTURES=1
// writes it), and then in the UI's tests until its kinds read the new text.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_api.h"
#include "modes/gui/commands.h"
#include "modes/gui/dictionary_sync.h"
#include "modes/gui/dispatch_test_support.h"
#include "modes/gui/login_commands.h"
#include "modes/gui/services.h"
#include "modes/sync.h"
#include "pellum/auth/login.h"
#include "test_support.h"
#include "vantrel/api/test_hooks.h"

namespace kelva_lib::modes::gui {
namespace {

using nlohmann::json;
namespace th = vantrel::api::test_hooks;

// Loopback ports and connect times differ from run to run; the texts keep their place.
std::string without_ports(const std::string& text) {
  std::string out =
      std::regex_replace(text, std::regex(R"((127\.0\.0\.1|\[::1\]|localhost)(:| port )\d+)"), "$1$2PORT");
  return std::regex_replace(out, std::regex(R"(after \d+ ms)"), "after N ms");
}

class FailureTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = fakes::FakeApi::start().value();
    services_.open_url = [this](std::string_view) -> base::Result<void> {
      if (refuse_) return std::unexpected(refused_by_gio());
      return {};
    };
    h_ = std::make_unique<testing::CommandHarness>(services_, base::log::Level::Off);
    h_->app().set_event_sink(events_);
    pool_ = h_->manage_pool();
    h_->app().state().manage(pending_);
    point_at(api_->base_url());
  }
  void TearDown() override { th::reset(); }

  void point_at(const std::string& base, double time_scale = 1.0) {
    th::Config c;
    c.api_base_url = base;
    c.time_scale = time_scale;
    th::install(c);
  }
  std::string closed() const { return "http://127.0.0.1:" + std::to_string(api_->closed_port()); }
  std::string silent() const { return "http://127.0.0.1:" + std::to_string(api_->silent_port()); }

  // A command's failure text (the answer is a JSON string).
  std::string failed(const std::string& command, const json& args = json::object()) {
    const auto a = h_->run_json(commands(), command, args.dump());
    EXPECT_FALSE(a.ok) << command << " " << a.json;
    return json::parse(a.json).get<std::string>();
  }
  void start_login() { ASSERT_TRUE(h_->run_json(commands(), "start_browser_login", "{}").ok); }
  std::string code_refused_as(const std::string& base, double time_scale = 1.0) {
    start_login();
    point_at(base, time_scale);
    const std::string text = failed("submit_login_code", {{"code", "c-1"}});
    point_at(api_->base_url());
    return text;
  }
  // The error of the dictionary status after a real provisioning against the API.
  std::string download_failure(const std::string& base, double time_scale = 1.0) {
    point_at(base, time_scale);
    auto phases = modes::sync::real_phases(h_->runtime());
    pellum::models::DictionarySyncStatus status;
    const pellum::sync::SyncEventSink sink = [&](const pellum::sync::SyncEvent& e) { apply_sync_event(status, e); };
    (void)phases.provision_dictionary_artifact(*pool_, pellum::sync::ProvisionReason::fresh, sink);
    point_at(api_->base_url());
    EXPECT_EQ(status.phase, pellum::models::DictionarySyncPhase::failed);
    return status.error.value_or("");
  }

  fakes::FakeApi& api() { return *api_; }

  std::unique_ptr<fakes::FakeApi> api_;
  GuiServices services_;
  bool refuse_ = false;
  std::unique_ptr<testing::CommandHarness> h_;
  std::shared_ptr<testing::RecordedEvents> events_ = std::make_shared<testing::RecordedEvents>();
  std::optional<pellum::db::PellumPool> pool_;
  std::shared_ptr<pellum::auth::PendingLoginState> pending_ = std::make_shared<pellum::auth::PendingLoginState>();
};

TEST_F(FailureTexts, EachKindsRealTextsAreTheUisFixture) {
  json texts = json::array();
  auto add = [&](const char* kind, const char* from, const std::string& text) {
    EXPECT_FALSE(text.empty()) << from;
    texts.push_back({{"kind", kind}, {"from", from}, {"text", without_ports(text)}});
  };

  // Unreachable and timed out: no server, or one that never answers.
  add("offline", "submit_login_code, no server", code_refused_as(closed()));
  add("offline", "submit_login_code, a server that never answers", code_refused_as(silent(), 0.02));
  add("offline", "dictionary download, no server", download_failure(closed()));
  add("offline", "dictionary download, a server that never answers", download_failure(silent(), 0.02));

  // A server fault.
  api().add_fault({.method = "POST", .path = "/sessions", .times = 1, .status = 503, .body = "{}"});
  add("server", "submit_login_code, 503", code_refused_as(api_->base_url()));
  api().add_fault({.method = "GET", .path = "/dictionary/artifact", .status = 500, .body = "{}"});
  add("server", "dictionary download, 500", download_failure(api_->base_url()));
  api().clear_faults();

  // Refusals: a code the server does not take, by paste and through the browser's link.
  add("refused", "submit_login_code, 401 invalid_login_code", code_refused_as(api_->base_url()));
  api().add_fault({.method = "POST", .path = "/sessions", .times = 1, .status = 403, .body = "{}"});
  add("refused", "submit_login_code, 403", code_refused_as(api_->base_url()));
  start_login();
  const auto page = pellum::auth::pending_login_page_url(*pending_);
  ASSERT_TRUE(page);
  const std::string state = page->substr(page->find("state=") + 6, page->find('&') - page->find("state=") - 6);
  pellum::auth::handle_auth_callback(login_app(h_->app()), *pending_, "kelva://auth?code=wrong&state=" + state);
  std::string login_failed;
  for (int i = 0; i < 300 && login_failed.empty(); ++i) {
    for (const auto& e : events_->seen()) {
      if (e.starts_with("login_failed ")) login_failed = json::parse(e.substr(13)).get<std::string>();
    }
    if (login_failed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  add("refused", "login_failed, 401 invalid_login_code", login_failed);

  // No browser, and a code pasted once no login is pending.
  refuse_ = true;
  add("noBrowser", "start_browser_login, no handler", failed("start_browser_login"));
  refuse_ = false;
  pending_->clear();
  add("noPendingLogin", "submit_login_code, no login pending", failed("submit_login_code", {{"code", "c-1"}}));

  const std::string written =
      json{{"_", "Written by the native test FailureTexts; KELVA_UPDATE_FIXTURES=1 rewrites it."}, {"texts", texts}}
          .dump(2) +
      "\n";
  const auto fixture = std::filesystem::path(KELVA_SOURCE_DIR) / "apps/desktop/ui/src/i18n/failureTexts.json";
  if (const char* update = std::getenv("KELVA_UPDATE_FIXTURES"); update && std::string_view(update) == "1") {
    std::ofstream(fixture) << written;
  }
  const auto fresh = std::filesystem::path(KELVA_BINARY_DIR) / "artifacts" / "failureTexts.json";
  std::filesystem::create_directories(fresh.parent_path());
  std::ofstream(fresh) << written;
  EXPECT_EQ(test_support::read_file(fixture), written)
      << "the native failure texts changed: check " << fresh << " and rerun with KELVA_UPDATE_FIXTURES=1";
}

}  // namespace
}  // namespace kelva_lib::modes::gui
