/*
 * Checks how parse_user_setting turns rows into typed settings, first with rows that parse and
 * then with rows that must fail.
 */
#include "pellum/models/user_setting.h"

#include <gtest/gtest.h>

namespace pellum::models {
namespace {

const base::Timestamp kT = *base::Timestamp::from_civil(
    {.year = 2026, .month = 10, .day = 16, .hour = 9, .minute = 30, .second = 0, .nanos = 0});

TEST(ParseUserSetting, KindsAndValues) {
  using vantrel::records::UserSettingKind;
  auto budget = parse_user_setting({.kind = "session_budget", .value = "30", .updated_at = kT, .pending = true});
  // Stops the test here on failure, because the lines below read a value that exists only on
  // success.
  ASSERT_TRUE(budget) << budget.error().message();
  EXPECT_EQ(budget->kind, UserSettingKind::session_budget);
  EXPECT_EQ(budget->value, base::SettingValue::number(30));
  EXPECT_EQ(budget->updated_at, kT);
  // Spaces around the object must be accepted, while the last case shows that other text after the
  // value is not.
  auto voices = parse_user_setting(
      {.kind = "voices", .value = R"( {"jpn": {"female": true}} )", .updated_at = kT, .pending = false});
  ASSERT_TRUE(voices) << voices.error().message();
  EXPECT_EQ(voices->kind, UserSettingKind::voices);
  EXPECT_EQ(voices->value.kind(), base::SettingValue::Kind::Voices);
  // JSON null has to parse as a value of its own, not count as a failure.
  EXPECT_EQ(parse_user_setting({.kind = "review_reminder", .value = "null", .updated_at = kT, .pending = false})->kind,
            UserSettingKind::review_reminder);
  EXPECT_EQ(parse_user_setting({.kind = "answer_mode", .value = "\"type\"", .updated_at = kT, .pending = false})->value,
            base::SettingValue::text("type"));

  struct Bad {
    const char* kind;
    const char* value;
    const char* error;
  };
  // Case matters, so Voices is not voices. An empty kind leaves the message ending in a space.
  // 30.0 is refused although 30 parses above.
  for (const Bad& bad : {Bad{.kind = "Voices", .value = "{}", .error = "unknown setting kind Voices"},
                         Bad{.kind = "", .value = "1", .error = "unknown setting kind "},
                         Bad{.kind = "session_budget",
                             .value = "30.0",
                             .error = "data did not match any variant of untagged enum SettingValue"}}) {
    SCOPED_TRACE(bad.kind);
    auto r = parse_user_setting({.kind = bad.kind, .value = bad.value, .updated_at = kT, .pending = false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), bad.error);
  }
  EXPECT_FALSE(
      parse_user_setting({.kind = "voices", .value = "{} x", .updated_at = kT, .pending = false}));  // trailing text
}

}  // namespace
}  // namespace pellum::models
