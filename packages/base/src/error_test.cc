/*
 * Checks how errors render, propagate and keep their payload. Three small helpers form a call
 * chain: parse_positive fails, doubled adds a message through TRY_CTX, and check passes the
 * failure on as a Result<void>, so one bad number exercises both macros.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct ApiStatus {
  int status;
};

Result<int> parse_positive(int v) {
  if (v <= 0) return fail(ErrorKind::Parse, "not positive: {}", v);
  return v;
}

Result<int> doubled(int v) {
  int x = TRY_CTX(parse_positive(v), "read value {}", v);
  return x * 2;
}

Result<void> check(int v) {
  TRY(doubled(v));
  return {};
}

TEST(Error, RendersOuterChainAndDebugForms) {
  Error one(ErrorKind::Io, "disk full");
  EXPECT_EQ(one.message(), "disk full");
  EXPECT_EQ(one.chain(), "disk full");
  EXPECT_EQ(one.debug(), "disk full");

  Error two = Error(ErrorKind::Io, "disk full").context("write log");
  EXPECT_EQ(two.message(), "write log");
  EXPECT_EQ(two.root_message(), "disk full");
  EXPECT_EQ(two.chain(), "write log: disk full");
  EXPECT_EQ(two.debug(), "write log\n\nCaused by:\n    disk full");

  // The rvalue overload moves two away, so it must not be read below. With two causes the debug
  // text switches to numbered lines.
  Error three = std::move(two).context("setup");
  EXPECT_EQ(three.chain(), "setup: write log: disk full");
  EXPECT_EQ(three.debug(), "setup\n\nCaused by:\n    0: write log\n    1: disk full");
  EXPECT_EQ(fmt::format("{}", three), "setup");
}

TEST(Error, TryPropagatesAndAddsContext) {
  EXPECT_EQ(*doubled(4), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Parse);
  EXPECT_EQ(r.error().chain(), "read value -1: not positive: -1");
  EXPECT_TRUE(check(1));
  EXPECT_FALSE(check(0));
}

// The payload is attached before two further contexts, so find has to look past the outer frames;
// an error without a payload yields null.
TEST(Error, PayloadIsFoundThroughContextFrames) {
  Error e = Error(ErrorKind::Http, "status 401").with_payload(ApiStatus{401}).context("pull cards");
  Error outer = std::move(e).context("sync");
  const ApiStatus* s = outer.find<ApiStatus>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->status, 401);
  EXPECT_EQ(Error(ErrorKind::Other, "x").find<ApiStatus>(), nullptr);
}

}  // namespace
}  // namespace base
