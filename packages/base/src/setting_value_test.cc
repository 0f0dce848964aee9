/*
 * Pins the mapping between JSON text and the variant from both sides: which shape picks which
 * kind, which error a refusal carries, and the exact text written back. Accepted table rows are
 * round-tripped, so each must already be spelled as the writer spells it.
 */
#include "base/setting_value.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(SettingValue, ReadsTheVariantFromTheShape) {
  using K = SettingValue::Kind;
  struct Case {
    const char* json;
    std::optional<K> kind;  // nullopt: the untagged-enum error
  } cases[] = {
      {"null", K::Null},
      {"true", K::Bool},
      {"15", K::Number},
      {"0", K::Number},
      {"4294967295", K::Number},
      {"\"15\"", K::Text},
      {"{}", K::Voices},
      {"{\"eng\":{\"male\":true}}", K::Voices},
      {"15.0", std::nullopt},
      {"-1", std::nullopt},
      {"4294967296", std::nullopt},
      {"1e2", std::nullopt},
      {"[]", std::nullopt},
      {"{\"eng\":{\"male\":1}}", std::nullopt},
      {"{\"eng\":true}", std::nullopt},
  };
  // The number rows straddle the 32-bit limit: 4294967295 is the last one accepted and 4294967296
  // the first refused.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = SettingValue::from_json_text(c.json);
    if (c.kind) {
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(v->kind(), *c.kind);
      EXPECT_EQ(v->to_json_text(), c.json);  // compact, the same text back
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message(), kSettingValueMismatch);
    }
  }
  EXPECT_EQ(SettingValue::from_json_text("15")->as_number(), 15u);
  // Whitespace on either side of the value is skipped and does not count as trailing characters.
  EXPECT_EQ(SettingValue::from_json_text(" \"x\"\r\n\t")->as_text(), "x");
}

TEST(SettingValue, MalformedTextFailsWithTheReadersError) {
  auto trailing = SettingValue::from_json_text("true x");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().message().find("trailing characters"), std::string::npos);
  auto broken = SettingValue::from_json_text("{\"eng\":");
  ASSERT_FALSE(broken);
  // The text stops before the member's value, so parsing fails before any shape can be judged.
  EXPECT_NE(broken.error().message(), kSettingValueMismatch);
  // A repeated member keeps the last value.
  auto dup = SettingValue::from_json_text("{\"eng\":{\"male\":true,\"male\":false}}");
  ASSERT_TRUE(dup);
  EXPECT_FALSE(dup->as_voices().at("eng").at("male"));
}

TEST(SettingValue, WritesCompactJson) {
  EXPECT_EQ(SettingValue::number(0).to_json_text(), "0");
  EXPECT_EQ(SettingValue::text("a\nb\"\\\x01").to_json_text(), "\"a\\nb\\\"\\\\\\u0001\"");
  // Listed with jpn first on purpose: the expected text has eng first, which shows that keys come
  // out sorted.
  SettingValue::Voices v{{"jpn", {{"female", false}, {"male", true}}}, {"eng", {}}};
  EXPECT_EQ(SettingValue::voices(v).to_json_text(), "{\"eng\":{},\"jpn\":{\"female\":false,\"male\":true}}");
  EXPECT_EQ(SettingValue::voices(v).to_json_value(), json::parse_value(SettingValue::voices(v).to_json_text()).value());
  EXPECT_EQ(SettingValue::number(7).to_json_value(), json::Value(uint64_t{7}));
}

}  // namespace
}  // namespace base
