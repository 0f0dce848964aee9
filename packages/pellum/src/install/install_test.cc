/*
 * Checks what install registration sends to the fake API, signed out and signed in, and that its
 * failures show up only as log warnings.
 */
#include "pellum/install/install.h"

#include <string>

#include <gtest/gtest.h>

#include "account/test_support.h"

namespace pellum::install {
namespace {

class InstallRegistration : public account::testing::AccountWorld {
 protected:
  // The newest registration request, or empty when none was sent.
  std::optional<fakes::JournalEntry> last_post() {
    auto posts = requests("POST", "/installs");
    if (posts.empty()) return std::nullopt;
    return posts.back();
  }
};

// With and without an account: the same body, the token only when one is stored, and
// the id created on first use and sent again at the next start.
TEST_F(InstallRegistration, SendsTheInstallWithTheTokenWhenSignedIn) {
  register_install(*pool, "1.4.0");
  auto first = last_post();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->header("Authorization"));
  auto id = db::get_or_create_install_id(*pool);
  ASSERT_TRUE(id);
  // The id is read after the call, so a match shows that the id sent was also stored.
  EXPECT_EQ(first->body,
            fmt::format(R"({{"install":{{"id":"{}","os":"linux","platform":"desktop","version":"1.4.0"}}}})", *id));
  EXPECT_TRUE(logged("kelva_lib::modes::gui::setup DEBUG install registered"));

  const std::string token = sign_in_at_fake();
  // An empty version is sent as an empty string, not left out.
  register_install(*pool, "");
  auto second = last_post();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->header("Authorization"), "Bearer " + token);
  EXPECT_NE(second->body.find(fmt::format(R"("id":"{}")", *id)), std::string::npos);
  EXPECT_NE(second->body.find(R"("version":"")"), std::string::npos);
}

// Every failure is one warning with its chain, and nothing else changes.
TEST_F(InstallRegistration, FailuresOnlyWarn) {
  // The stored id fails to parse before any request is made, so the fake sees no POST.
  exec("INSERT INTO settings (key, value) VALUES ('install_id', 'not-a-uuid')");
  register_install(*pool, "1");
  EXPECT_FALSE(last_post());
  EXPECT_TRUE(logged("kelva_lib::modes::gui::setup WARN install registration: "));
  // With the bad id gone, the next call creates a usable one and the cases below get as far as the
  // server.
  exec("DELETE FROM settings WHERE key = 'install_id'");

  const std::string token = sign_in_at_fake();
  // One case is refused by status; the other succeeds by status but has a body that is not an
  // install.
  struct Case {
    int status;
    std::string body, line;
  } cases[] = {
      {.status = 401,
       .body = R"({"errors":[{"code":"unauthorized"}]})",
       .line = "WARN install registration: request failed with status 401"},
      {.status = 200, .body = R"({"unexpected":true})", .line = "WARN install registration: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Removes the previous case's fault so that only the new one can answer.
    api->clear_faults();
    api->add_fault({.method = "POST", .path = "/installs", .status = c.status, .body = c.body});
    register_install(*pool, "1");
    EXPECT_TRUE(logged("kelva_lib::modes::gui::setup " + c.line));
    // The log covers the whole test, so this also shows that no earlier call reported success.
    EXPECT_FALSE(logged("kelva_lib::modes::gui::setup DEBUG install registered"));
  }
  // Even the 401 leaves the account signed in with its token.
  EXPECT_EQ(scalar("SELECT token FROM accounts"), token);
}

}  // namespace
}  // namespace pellum::install
