/*
 * Checks form decoding, single-key lookup and cutting the query out of a URL, mostly on malformed
 * or repeated input.
 */
#include "base/form_query.h"

#include <gtest/gtest.h>

namespace base::form_query {
namespace {

TEST(FormQuery, DecodesPairsWithTheFirstOfARepeatedKeyAndValidUtf8) {
  // Here %zz and the cut-off %4 stay literal, && yields no pair, the second a loses, and the stray
  // byte FF becomes U+FFFD.
  EXPECT_EQ(decode("a=1+2&b=%41%zz%4&c&d=x=y&&a=3%20&%E3%81%82=%FF%e3%81%82"),
            (std::map<std::string, std::string>{
                {"a", "1 2"}, {"b", "A%zz%4"}, {"c", ""}, {"d", "x=y"}, {"\xE3\x81\x82", "\xEF\xBF\xBD\xE3\x81\x82"}}));
  EXPECT_TRUE(decode("").empty());

  const std::string_view q = "code=a%2Bb+c&state=s1&empty=&flag&code=second";
  EXPECT_EQ(value(q, "code"), "a+b c");
  EXPECT_EQ(value(q, "empty"), "");
  EXPECT_EQ(value(q, "flag"), "");
  EXPECT_EQ(value(q, "missing"), std::nullopt);
  // Keys are decoded before the comparison: %63 is c.
  EXPECT_EQ(value("%63ode=x", "code"), "x");

  EXPECT_EQ(of_url("kelva://auth?code=a&state=b#frag"), "code=a&state=b");
  EXPECT_EQ(of_url("kelva://auth#x?y"), "");  // not reached: the '?' lies in the fragment
  EXPECT_EQ(of_url("kelva://auth"), "");
}

}  // namespace
}  // namespace base::form_query
