#include "pellum/models/user_setting.h"

#include <gtest/gtest.h>

namespace pellum::models {
namespace {

const base::Timestamp kT = *base::Timestamp::from_civil({2026, 10, 16, 9, 30, 0, 0});

TEST(ParseUserSetting, KindsAndValues) {
  using vantrel::records::UserSettingKind;
  auto budget = parse_user_setting({"session_budget", "30", kT, true});
  ASSERT_TRUE(budget) << budget.error().message();
  EXPECT_EQ(budget->kind, UserSettingKind::session_budget);
  EXPECT_EQ(budget->value, base::SettingValue::number(30));
  EXPECT_EQ(budget->updated_at, kT);
  auto voices = parse_user_setting({"voices", R"( {"jpn": {"female": true}} )", kT, false});
  ASSERT_TRUE(voices) << voices.error().message();
  EXPECT_EQ(voices->kind, UserSettingKind::voices);
  EXPECT_EQ(voices->value.kind(), base::SettingValue::Kind::Voices);
  EXPECT_EQ(parse_user_setting({"review_reminder", "null", kT, false})->kind, UserSettingKind::review_reminder);
  EXPECT_EQ(parse_user_setting({"answer_mode", "\"type\"", kT, false})->value, base::SettingValue::text("type"));

  struct Bad {
    const char* kind;
    const char* value;
    const char* error;
  };
  for (const Bad& bad :
       {Bad{"Voices", "{}", "unknown setting kind Voices"}, Bad{"", "1", "unknown setting kind "},
        Bad{"session_budget", "30.0", "data did not match any variant of untagged enum SettingValue"}}) {
    SCOPED_TRACE(bad.kind);
    auto r = parse_user_setting({bad.kind, bad.value, kT, false});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), bad.error);
  }
  EXPECT_FALSE(parse_user_setting({"voices", "{} x", kT, false}));  // trailing text
}

}  // namespace
}  // namespace pellum::models
