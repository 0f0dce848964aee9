#include "crash_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "sentry_test_support.h"
#include "test_support.h"

namespace kelva_lib::crash_report {
namespace {

using test_support::parse_with_sentry_sdk;
using test_support::Receiver;
using test_support::TempDir;
using test_support::write_file;

TEST(Dsn, ParsesTheKeyHostAndProject) {
  auto d = Dsn::parse("https://0123456789abcdef0123456789abcdef@o1.ingest.example.invalid/4507");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->public_key, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(d->envelope_url(), "https://o1.ingest.example.invalid/api/4507/envelope/");

  auto prefixed = Dsn::parse("http://key:secret@127.0.0.1:9000/sentry/42");
  ASSERT_TRUE(prefixed);
  EXPECT_EQ(prefixed->secret_key, "secret");
  EXPECT_EQ(prefixed->envelope_url(), "http://127.0.0.1:9000/sentry/api/42/envelope/");

  for (const char* bad :
       {"", "key@host/1", "ftp://key@host/1", "https://host/1", "https://key@host/", "https://key@host/abc"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Dsn::parse(bad));
  }
}

std::string hex(const base::Uuid& id) {
  std::string s = id.to_string();
  std::erase(s, '-');
  return s;
}

TEST(CrashReport, ScopedErrorEventParsesWithTheSentrySdk) {
  Receiver receiver;
  base::Uuid scoped_id;
  base::Uuid plain_id;
  {
    // The guard's flush waits long enough for both sends on a loaded machine.
    Guard guard =
        init({.dsn = receiver.dsn(), .release = "v0.2.9-linux", .shutdown_timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(is_enabled());
    configure_scope([](Scope& s) { s.set_tag("os.kind", "linux"); });
    const base::Error err =
        base::Error(base::ErrorKind::Http, "status 500").context("pull cards").context("sync cards");
    with_scope([](Scope& s) { s.set_tag("sync.subsystem", "cards"); }, [&] { scoped_id = capture_error(err); });
    plain_id = capture_message("outside the scope", Level::Warning);
  }  // the guard flushes
  EXPECT_FALSE(is_enabled());

  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.path, "/api/42/envelope/");
    EXPECT_EQ(r.content_type, "application/x-sentry-envelope");
    EXPECT_THAT(r.auth, ::testing::HasSubstr("sentry_key=0123456789abcdef0123456789abcdef"));
    EXPECT_THAT(r.auth, ::testing::HasSubstr("sentry_version=7"));
  }

  auto scoped = parse_with_sentry_sdk(requests[0].body);
  EXPECT_EQ(scoped["event_id"], hex(scoped_id));
  EXPECT_EQ(scoped["items"], nlohmann::json::array({"event"}));
  EXPECT_EQ(scoped["level"], "error");
  EXPECT_EQ(scoped["release"], "v0.2.9-linux");
  EXPECT_EQ(scoped["tags"], (nlohmann::json{{"sync.subsystem", "cards"}, {"os.kind", "linux"}}));
  EXPECT_EQ(scoped["exceptions"],
            nlohmann::json::parse(R"([["http","status 500"],["context","pull cards"],["context","sync cards"]])"));

  auto plain = parse_with_sentry_sdk(requests[1].body);
  EXPECT_EQ(plain["event_id"], hex(plain_id));
  EXPECT_EQ(plain["level"], "warning");
  EXPECT_EQ(plain["tags"], (nlohmann::json{{"os.kind", "linux"}}));  // the scope ended
  EXPECT_EQ(plain["message"]["formatted"], "outside the scope");
}

TEST(CrashReport, EmptyDsnSendsNothing) {
  Receiver receiver;
  {
    Guard guard = init({.dsn = "", .release = "v0.2.9-linux"});
    EXPECT_FALSE(is_enabled());
    EXPECT_TRUE(capture_error(base::Error(base::ErrorKind::Other, "boom")).is_nil());
    EXPECT_TRUE(capture_panic("boom").is_nil());
  }
  // The same capture with the receiver's DSN does arrive, so the silence above is the DSN's doing.
  {
    Guard guard = init({.dsn = receiver.dsn(), .release = "v0.2.9-linux"});
    EXPECT_FALSE(capture_message("hello", Level::Info).is_nil());
    EXPECT_TRUE(flush(std::chrono::seconds(30)));
  }
  EXPECT_EQ(receiver.requests().size(), 1u);
}

// The built executable reports a panic on its main thread as a fatal event.
TEST(CrashReport, ExecutableReportsAPanic) {
#ifndef KELVA_TEST_HOOKS
  GTEST_SKIP() << "needs the test build's DSN seam";
#endif
  Receiver receiver;
  TempDir scratch;
  auto r = test_support::run_process(KELVA_EXE, {"--sync-once"}, {{"KELVA_TEST_SENTRY_DSN", receiver.dsn()}},
                                     scratch.path());
  EXPECT_EQ(r.exit_code, 101);
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  auto event = parse_with_sentry_sdk(requests[0].body);
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "v0.2.9-linux");
  EXPECT_EQ(event["exceptions"], nlohmann::json::parse(R"([["panic","Could not determine data dir"]])"));
}

}  // namespace
}  // namespace kelva_lib::crash_report
