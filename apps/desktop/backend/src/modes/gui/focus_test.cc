/*
 * Runs catch_up_on_focus against a fake server and a user database in a temporary directory, for a
 * guest, for a server that is ahead and for a failing database. The fixture points the API client
 * at the fake server and collects warnings in lines_, while run() counts how often the sync
 * callback fires. A test that needs an account calls sign_in() before run().
 */
#include "modes/gui/focus.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "fakes/fake_api.h"
#include "pellum/db/operations.h"
#include "pellum/dict/schema.h"
#include "test_support.h"
#include "vantrel/api/test_hooks.h"

namespace kelva_lib::modes::gui {
namespace {

namespace th = vantrel::api::test_hooks;

// Card sync's session services, never reached here: the server reports no session.
class NoSessionSync final : public pellum::srs::session::SessionSync {
 public:
  // Fails the running test if it is reached, and still returns an error so the caller can unwind.
  base::Result<pellum::db::ReviewSessionRow> absorb_review_session(const pellum::db::PellumPool&,
                                                                   const vantrel::records::ReviewSession&,
                                                                   const pellum::srs::session::UserId&) override {
    ADD_FAILURE() << "absorb";
    return base::fail(base::ErrorKind::Other, "unexpected absorb");
  }
  base::Result<void> push_sessions_for_account(const pellum::db::PellumPool&) override { return {}; }
};

class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_.emplace(pellum::db::open_user_database(dir_.path(), 1, pellum::dict::attach_dictionary).value());
    api_ = fakes::FakeApi::start().value();
    th::Config c;
    c.api_base_url = api_->base_url();
    th::install(c);
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Warn),
                                   [this](base::log::Level, std::string_view t, std::string_view m) {
                                     std::lock_guard lock(mu_);
                                     lines_.push_back(std::string(t) + " " + std::string(m));
                                   });
  }
  // The log sink captures the fixture, so it is replaced here, before lines_ and mu_ are
  // destroyed.
  void TearDown() override {
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr);
    th::reset();
  }
  // The user id and token both come from the fake server, so the local account row matches a user
  // it knows.
  void sign_in() {
    ASSERT_TRUE(
        pellum::db::insert_account(*pool_, api_->default_user().id, "neo@example.invalid", "neo", api_->issue_token()));
  }
  // The callback runs before catch_up_on_focus returns, so it can count into a local by reference.
  int run() {
    int started = 0;
    catch_up_on_focus(*pool_, sync_, [&] { ++started; });
    return started;
  }

  // Declared before pool_ because members are destroyed in reverse order: the pool goes before the
  // directory that holds its database.
  test_support::TempDir dir_;
  std::optional<pellum::db::PellumPool> pool_;
  std::unique_ptr<fakes::FakeApi> api_;
  NoSessionSync sync_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// No account row exists here; the empty journal shows that no request reached the server.
TEST_F(FocusTest, GuestAsksNothingAndStartsNoSync) {
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(api_->journal().empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FocusTest, StartsTheCardSyncWhenTheServerIsAhead) {
  sign_in();
  // This first run sets the baseline: 0 here and 1 after seeding ties the start to the new card.
  EXPECT_EQ(run(), 0);  // nothing on the server, nothing unsynced here
  api_->seed_card(R"({"id":"0b4f6f7e-3b7c-4f38-9a8e-6c2d1e0f9a11","entry_id":"11111111-2222-4333-8444-555555555555",)"
                  R"("target_lang":"eng","status":"learning","updated_at":"2026-10-20T09:00:00Z",)"
                  R"("server_updated_at":"2026-10-20T09:00:00Z","inserted_at":"2026-10-20T09:00:00Z"})");
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FocusTest, ErrorIsLoggedAsAWarning) {
  sign_in();
  // With its table gone the exchange fails inside SQLite, whose "no such table" text must survive
  // into the logged warning.
  ASSERT_TRUE(pool_->get().value()->execute_batch("DROP TABLE review_sessions;").has_value());
  EXPECT_EQ(run(), 0);
  std::lock_guard lock(mu_);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("kelva_lib::modes::gui catch up on focus: ")) << lines_[0];
  EXPECT_NE(lines_[0].find("no such table"), std::string::npos) << lines_[0];
}

}  // namespace
}  // namespace kelva_lib::modes::gui
