/*
 * Checks the two text parsers of the updater without a server. One test orders parsed versions
 * pairwise; the other feeds release documents to parse_release and compares the fields or the
 * exact error text.
 */
#include "modes/gui/updater/release.h"

#include <gtest/gtest.h>

namespace kelva_lib::modes::gui::updater {
namespace {

TEST(SemVer, OrdersAsSemanticVersions) {
  // Each is lower than the next.
  const char* ascending[] = {"0.2.9",         "0.2.10",           "0.10.0",     "1.0.0-alpha",
                             "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",      "1.0.1",
                             "2.0.0"};
  // Only neighbours are compared, in both directions; the rest of the order follows because each
  // pair links to the next.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    const auto a = SemVer::parse(ascending[i]).value();
    const auto b = SemVer::parse(ascending[i + 1]).value();
    EXPECT_LT(a, b);
    EXPECT_GT(b, a);
  }
  // Equality is defined through the ordering, so build text ignored there is ignored here too.
  EXPECT_EQ(SemVer::parse("1.2.3+build.7").value(), SemVer::parse("1.2.3").value());
  // The last text fails on range: 99999999999999999999 is above the largest uint64_t,
  // 18446744073709551615.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3-01",
                          "-1.2.3", "1.2.99999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SemVer::parse(bad));
  }
}

TEST(ReleaseDocument, NeedsAVersionAndAPackageUrl) {
  const auto d = parse_release(R"({"version":"1.2.3","url":"https://h/p","signature":"sig","notes":"x"})", "1.2.2");
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(d->version, "1.2.3");
  EXPECT_EQ(d->current_version, "1.2.2");
  EXPECT_EQ(d->url, "https://h/p");
  EXPECT_EQ(d->signature, "sig");
  // An empty signature counts as absent, so later code has one case for a missing one. The running
  // version "1" passes although it is not a semantic version: parse_release does not judge it.
  EXPECT_EQ(parse_release(R"({"version":"1.2.3","url":"u","signature":""})", "1").value().signature, std::nullopt);
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"[]", "the release document is not a JSON object"},
      {R"({"version":"1.2.3"})", "the release document has no package url"},
      {R"({"version":7,"url":"u"})", "the release document has no version"},
      {R"({"version":"latest","url":"u"})", "the release document's version: latest is not a semantic version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = parse_release(c.json, "1.2.2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui::updater
