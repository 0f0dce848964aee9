#include "modes/gui/card_sync.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes/fake_api.h"
#include "modes/gui/dispatch_test_support.h"
#include "modes/sync.h"
#include "pellum/db/operations.h"
#include "pellum/track/track.h"
#include "vantrel/api/test_hooks.h"

namespace kelva_lib::modes::gui {
namespace {

namespace ps = pellum::sync;
using testing::CommandHarness;
using testing::RecordedEvents;

// The card half with the real phases against the fake API, on a GUI handle whose UI
// events are recorded.
class GuiCardSync : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = fakes::FakeApi::start().value();
    vantrel::api::test_hooks::Config c;
    c.api_base_url = api_->base_url();
    vantrel::api::test_hooks::install(c);
    h_.app().set_event_sink(events_);
    // One usage event waits in the spool, so the upload has something to send.
    pellum::track::track(pool_, pellum::track::OnboardingComplete{});
  }
  void TearDown() override { vantrel::api::test_hooks::reset(); }

  void run() { run_gui_sync(h_.app(), pool_, sync::real_phases(h_.runtime())); }
  // The usage-event uploads: whether each carried an Authorization header, and the
  // names of the events it held.
  std::vector<std::string> uploads() {
    std::vector<std::string> out;
    const auto opened = api_->opened_event_uploads();
    size_t i = 0;
    for (const auto& e : api_->journal()) {
      if (e.path != "/e") continue;
      std::string names;
      const auto body = nlohmann::json::parse(opened.at(i++));
      for (const auto& ev : body["events"]) names += " " + ev["name"].get<std::string>();
      out.push_back((e.header("Authorization") ? "auth" : "guest") + names);
    }
    return out;
  }

  CommandHarness h_;
  pellum::db::PellumPool pool_ = h_.manage_pool();
  std::unique_ptr<fakes::FakeApi> api_;
  std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
};

TEST_F(GuiCardSync, WithoutAnAccountOnlyTheEventsAndAGuestUploadHappen) {
  run();
  EXPECT_EQ(events_->seen(), (std::vector<std::string>{"cards_sync_started {}", "cards_sync_completed {}"}));
  EXPECT_EQ(uploads(), std::vector<std::string>{"guest onboarding.complete"});
  EXPECT_EQ(api_->journal().size(), 1u);
}

// A refused token signs the device out; the completion still goes out, and the
// recorded sign-out is uploaded without a token.
TEST_F(GuiCardSync, ARefusedTokenSignsOutAndStillCompletes) {
  ASSERT_TRUE(pellum::db::insert_account(pool_, api_->default_user().id, "r@example.invalid", "r", "revoked"));
  run();
  EXPECT_EQ(events_->seen(), (std::vector<std::string>{"cards_sync_started {}", "cards_sync_completed {}"}));
  EXPECT_FALSE(pellum::db::load_account(pool_).value());
  EXPECT_EQ(uploads(), std::vector<std::string>{"guest onboarding.complete sync.signed_out"});
}

TEST_F(GuiCardSync, DictionaryEventsOnTheCardChannelAreOnlyLogged) {
  forward_sync_event(h_.app(), ps::CardsPulled{});
  forward_sync_event(h_.app(), ps::DictInstalling{"all"});
  EXPECT_TRUE(events_->seen().empty());
  std::vector<std::string> lines;
  for (const auto& l : h_.other_lines()) {
    if (l.starts_with(kSyncEventsTarget)) lines.push_back(l.substr(kSyncEventsTarget.size() + 1));
  }
  EXPECT_EQ(lines, std::vector<std::string>{
                       "WARN dictionary progress on the cards sync channel: DictInstalling { lang: \"all\" }"});
}

}  // namespace
}  // namespace kelva_lib::modes::gui
