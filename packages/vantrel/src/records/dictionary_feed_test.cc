/*
 * Checks how a page of encrypted entries is read: one full page value by value, then a table of
 * small bodies, each with the error it should give. The page helper wraps a metadata text and a
 * default entry list into a body, and message_of cuts the position off an error so that the table
 * compares wording alone.
 */
#include "vantrel/records/dictionary_feed.h"

#include <gtest/gtest.h>

namespace vantrel::records {
namespace {

// Searches from the right, so only the final position is cut, even if quoted input in the message
// held the same words.
std::string message_of(const base::Error& e) {
  const std::string& m = e.message();
  auto at = m.rfind(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

std::string page(const std::string& metadata, const std::string& entries = R"(["abc"])") {
  return R"({"entries":)" + entries + R"(,"metadata":)" + metadata + "}";
}

// Besides the plain values this covers an unknown key with nested content (next), which is passed
// over, and white space after the page, which is allowed.
TEST(DictionaryFeedPage, Reads) {
  auto p = parse_encrypted_entries_page(
      page(
          R"({"after":"c2","artifact":{"id":"0B7E3F2A-1C4D-4E5F-8A9B-0C1D2E3F4A5B","updated_at":"2025-03-01T09:00:00+09:00"},)"
          R"("before":null,"limit":500,"remaining":20001,"next":{"x":[1]}})",
          R"(["abc","d=="])") +
      "\n  ");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->entries, (std::vector<std::string>{"abc", "d=="}));
  EXPECT_EQ(p->metadata.after, "c2");
  EXPECT_FALSE(p->metadata.before);
  EXPECT_EQ(p->metadata.limit, 500);
  EXPECT_EQ(p->metadata.remaining, 20001);
  ASSERT_TRUE(p->metadata.artifact);
  // The id was sent in upper case and prints in lower case, so the letters' case is not kept.
  EXPECT_EQ(p->metadata.artifact->id.to_string(), "0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b");
  // 09:00 at offset +09:00 is midnight UTC on 2025-03-01, which is 1740787200 in Unix seconds.
  EXPECT_EQ(p->metadata.artifact->updated_at, *base::Timestamp::from_unix(1740787200));
}

TEST(DictionaryFeedPage, FieldRules) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {.name = "only limit", .body = page(R"({"limit":500})"), .error = ""},
      {.name = "nulls", .body = page(R"({"after":null,"artifact":null,"remaining":null,"limit":500})"), .error = ""},
      {.name = "limit null", .body = page(R"({"limit":null})"), .error = "invalid type: null, expected i32"},
      {.name = "limit too big",
       .body = page(R"({"limit":2147483648})"),
       .error = "invalid value: integer `2147483648`, expected i32"},
      {.name = "remaining float",
       .body = page(R"({"limit":1,"remaining":1.5})"),
       .error = "invalid type: floating point `1.5`, expected i64"},
      {.name = "no entries", .body = R"({"metadata":{"limit":1}})", .error = "missing field `entries`"},
      {.name = "nothing", .body = "{}", .error = "missing field `entries`"},
      {.name = "entries empty", .body = page(R"({"limit":1})", "[]"), .error = ""},
      {.name = "entry not a string",
       .body = page(R"({"limit":1})", R"(["abc",5])"),
       .error = "invalid type: integer `5`, expected a string"},
      {.name = "artifact without updated_at",
       .body = page(R"({"limit":1,"artifact":{"id":"0b7e3f2a-1c4d-4e5f-8a9b-0c1d2e3f4a5b"}})"),
       .error = "missing field `updated_at`"},
      {.name = "metadata array of 5", .body = page("[null,null,null,500,null]"), .error = ""},
      {.name = "metadata array of 4",
       .body = page("[null,null,null,500]"),
       .error = "invalid length 4, expected struct ModifiedDictionaryEntriesMetadata with 5 elements"},
      {.name = "key twice", .body = page(R"({"limit":1,"limit":1})"), .error = "duplicate field `limit`"},
      {.name = "trailing", .body = page(R"({"limit":1})") + " x", .error = "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = parse_encrypted_entries_page(c.body);
    // An empty expected error stands for a successful read. The limit 2147483648 is one more than
    // an i32 can hold, so it is refused, not wrapped.
    EXPECT_EQ(p ? "" : message_of(p.error()), c.error);
  }
}

}  // namespace
}  // namespace vantrel::records
