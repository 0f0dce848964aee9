/*
 * Checks how sync failures are worded, classified and acted on. The first two tests are plain
 * tables over failure_cause and extract_api_error, which need no database. The SyncErrors tests
 * run handle_sync_error against the fixture's database and test server, then compare the log
 * lines, the spooled usage events and the texts caught by a crash reporter installed in SetUp.
 * They pass the real account::clear_local_session as the sign-out function, so a refused token
 * really removes the account row.
 */
#include "pellum/sync/errors.h"

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "pellum/account/account.h"
#include "sync/sync_test_support.h"
#include "vantrel/api/errors.h"
#include "vantrel/records/card.h"

namespace pellum::sync {
namespace {

using base::json::Value;
using nlohmann::json;
namespace api = vantrel::api;

// An error as a phase would return it: a server answer wrapped in the context "pull cards", which
// therefore opens the chain in the expected logs. The default body is an empty object, printed as
// {}. With code 401 it counts as a refused token, unlike pravel_error called with false as its
// third argument.
base::Error status(uint16_t code, Value body = Value::Object{}) {
  return api::pravel_error(code, std::move(body)).context("pull cards");
}

// Adds a recording crash reporter to the sync fixture, so a test can tell whether a report went
// out and with which text.
class SyncErrors : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    // The reporter captures this and is stored process-wide, so TearDown has to remove it before
    // the fixture is destroyed.
    set_crash_reporter([this](std::string_view phase, const base::Error& e) {
      // The lock pairs with the one in reports(), so the list can be read while a report is being
      // added.
      std::lock_guard lock(mu_);
      reports_.push_back(fmt::format("{}: {}", phase, e.chain()));
    });
  }
  void TearDown() override {
    // Cleared before the base fixture is taken down, so that errors during the teardown no longer
    // reach this object.
    set_crash_reporter(nullptr);
    SyncFixture::TearDown();
  }
  // Returns the events ordered by id. The props are parsed rather than compared as text, so the
  // key order and spacing of the stored JSON do not matter.
  std::vector<json> spooled() {
    std::vector<json> out;
    for (const auto& r : rows("SELECT name, props FROM event_spool ORDER BY id")) {
      out.push_back(json{{"name", r[0]}, {"props", json::parse(r[1])}});
    }
    return out;
  }
  // Returns a copy taken under the lock, so the caller can inspect it freely.
  std::vector<std::string> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  // One "phase: chain" text for each call of the reporter.
  std::vector<std::string> reports_;
};

// The cause a one-line verdict gives a failed phase: what the server did, in a few
// words, whatever context the chain carries; any other failure's chain.
TEST(FailureCause, SaysInAFewWordsWhatWentWrong) {
  // The smallest body from which a code can be read: a list "errors" whose first entry has a text
  // "code".
  const Value coded = Value::Object{{"errors", Value::Array{Value::Object{{"code", "maintenance"}}}}};
  // The final true is the connect flag. The kind is Request, the same as in the "no answer" row,
  // so the two rows together show that the flag decides between "cannot reach the server" and "the
  // connection to the server failed".
  const auto connect = [] {
    return api::http_client_error(api::HttpErrorKind::Request, "error sending request for url (http://x/cards)",
                                  "Failed to connect to x port 443", "http://x/cards", true);
  };
  // The rows cover three groups. Answers and connection failures get a short phrase in which added
  // context does not appear, as "connect on both routes" shows. The two 401 rows differ only in
  // whether a token was sent. The oversized answer, the refused URL and the local errors have no
  // phrase, so their expected cause is the full chain, outermost context first.
  const struct {
    const char* name;
    base::Error error;
    std::string cause;
  } cases[] = {
      {.name = "connect", .error = connect(), .cause = "cannot reach the server"},
      {.name = "connect on both routes",
       .error = connect().context("ipv4 fallback also failed after: error sending request"),
       .cause = "cannot reach the server"},
      {.name = "status", .error = status(500), .cause = "the server answered 500"},
      {.name = "status with a code", .error = status(503, coded), .cause = "the server answered 503 (maintenance)"},
      {.name = "a 401 with no token sent",
       .error = api::pravel_error(401, Value::Object{}, false),
       .cause = "the server answered 401"},
      {.name = "a refused token", .error = status(401), .cause = "the server refused the device's token"},
      {.name = "silence",
       .error = api::silent_error(std::chrono::seconds(30)),
       .cause = "the server sent nothing for 30s"},
      {.name = "a body that breaks off",
       .error = api::http_client_error(api::HttpErrorKind::Body, "error reading a body from connection", "reset"),
       .cause = "the server's answer broke off"},
      {.name = "no answer",
       .error = api::http_client_error(api::HttpErrorKind::Request, "error sending request", "Empty reply"),
       .cause = "the connection to the server failed"},
      {.name = "an oversized answer",
       .error = api::http_client_error(api::HttpErrorKind::Decode, "error decoding response body",
                                       "the body passed its limit of 64 bytes"),
       .cause = "error decoding response body: the body passed its limit of 64 bytes"},
      {.name = "a refused URL",
       .error = api::http_client_error(api::HttpErrorKind::Builder, "builder error",
                                       "URL scheme is not http or https: file"),
       .cause = "builder error: URL scheme is not http or https: file"},
      {.name = "local",
       .error = base::Error(base::ErrorKind::Database, "disk I/O error").context("store cards").context("card pull"),
       .cause = "card pull: store cards: disk I/O error"},
      {.name = "one frame",
       .error = base::Error(base::ErrorKind::Other, "the card feed did not end within 10000 pages"),
       .cause = "the card feed did not end within 10000 pages"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the rows share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_cause(c.error), c.cause);
  }
}

// Checks the three fields that later go into the usage event. A status is expected only with the
// kind http, and a code only when the body holds one as text.
TEST(ExtractApiError, KindStatusAndCode) {
  const Value coded = Value::Object{{"errors", Value::Array{Value::Object{{"code", "gone"}}}}};
  // The bodies of the 500 and 502 rows each break the path to errors[0].code at a different step:
  // no key, an empty list, a number as the code, and a body that is no object. They must still
  // yield http and the status, with no code. The JSON and record rows hold a reading error without
  // any HTTP error around it and must come out as decode, while the database error has no typed
  // payload and comes out as apply.
  const struct {
    const char* name;
    base::Error error;
    SyncErrorKind kind;
    std::optional<uint16_t> status;
    std::optional<std::string> code;
  } cases[] = {
      {.name = "status with code",
       .error = status(409, coded),
       .kind = SyncErrorKind::http,
       .status = 409,
       .code = "gone"},
      {.name = "no errors key",
       .error = status(500, Value::Object{{"message", "x"}}),
       .kind = SyncErrorKind::http,
       .status = 500,
       .code = std::nullopt},
      {.name = "empty errors",
       .error = status(500, Value::Object{{"errors", Value::Array{}}}),
       .kind = SyncErrorKind::http,
       .status = 500,
       .code = std::nullopt},
      {.name = "code not text",
       .error = status(500, Value::Object{{"errors", Value::Array{Value::Object{{"code", 7}}}}}),
       .kind = SyncErrorKind::http,
       .status = 500,
       .code = std::nullopt},
      {.name = "body not an object",
       .error = status(502, Value("non-json body: <html>")),
       .kind = SyncErrorKind::http,
       .status = 502,
       .code = std::nullopt},
      {.name = "silence",
       .error = api::silent_error(std::chrono::seconds(30)),
       .kind = SyncErrorKind::transport,
       .status = std::nullopt,
       .code = std::nullopt},
      {.name = "connect",
       .error = api::http_client_error(api::HttpErrorKind::Request, "error sending request", "refused", "", true),
       .kind = SyncErrorKind::transport,
       .status = std::nullopt,
       .code = std::nullopt},
      {.name = "decode",
       .error = api::http_client_error(api::HttpErrorKind::Decode, "error decoding response body", "bad"),
       .kind = SyncErrorKind::decode,
       .status = std::nullopt,
       .code = std::nullopt},
      {.name = "local",
       .error = base::Error(base::ErrorKind::Database, "disk I/O error").context("save card"),
       .kind = SyncErrorKind::apply,
       .status = std::nullopt,
       .code = std::nullopt},
      // A JSON reading error outside an answer's decoding (a feed entry, a stored value).
      {.name = "json reading",
       .error = base::json::parse_value("{\"a\":").error().context("dictionary entry"),
       .kind = SyncErrorKind::decode,
       .status = std::nullopt,
       .code = std::nullopt},
      {.name = "record reading",
       .error = vantrel::records::parse_card("{}").error().context("card"),
       .kind = SyncErrorKind::decode,
       .status = std::nullopt,
       .code = std::nullopt},
      // The outermost typed error decides.
      {.name = "decode over status",
       .error = api::http_client_error(api::HttpErrorKind::Decode, "outer", ""),
       .kind = SyncErrorKind::decode,
       .status = std::nullopt,
       .code = std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Extracted once per row, so the three checks below look at the same result.
    const ApiErrorInfo info = extract_api_error(c.error);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.code, c.code);
  }
}

// The table of outcomes: what is logged, what usage event is spooled, and whether a
// crash report goes out.
TEST_F(SyncErrors, UnreachableAndOtherErrors) {
  // props lists the expected event without its "error" field, which the loop adds from the chain.
  // In these rows transient and report are opposites: the 503 and the silence are warnings without
  // a report, the other three are errors with one. The phase varies to show that its word reaches
  // the log line and the subsystem field.
  const struct {
    const char* name;
    base::Error error;
    SyncSubsystem phase;
    const char* log;
    json props;
    bool report;
  } cases[] = {
      {.name = "403",
       .error = status(403, Value::Object{{"errors", Value::Array{Value::Object{{"code", "forbidden"}}}}}),
       .phase = SyncSubsystem::cards,
       .log = "ERROR pellum::sync: sync cards error: pull cards: request failed with status 403 "
              "Forbidden {\"errors\":[{\"code\":\"forbidden\"}]}",
       .props =
           json{{"subsystem", "cards"}, {"transient", false}, {"kind", "http"}, {"status", 403}, {"code", "forbidden"}},
       .report = true},
      {.name = "503",
       .error = status(503),
       .phase = SyncSubsystem::settings,
       .log = "WARN pellum::sync: sync settings unreachable: pull cards: request failed with status 503 Service "
              "Unavailable "
              "{}",
       .props =
           json{{"subsystem", "settings"}, {"transient", true}, {"kind", "http"}, {"status", 503}, {"code", nullptr}},
       .report = false},
      {.name = "silence",
       .error = api::silent_error(std::chrono::seconds(30)).context("feed"),
       .phase = SyncSubsystem::dictionaries,
       .log = "WARN pellum::sync: sync dictionaries unreachable: feed: the host sent nothing for 30s",
       .props = json{{"subsystem", "dictionaries"},
                     {"transient", true},
                     {"kind", "transport"},
                     {"status", nullptr},
                     {"code", nullptr}},
       .report = false},
      {.name = "local",
       .error = base::Error(base::ErrorKind::Database, "disk I/O error").context("save card"),
       .phase = SyncSubsystem::cards,
       .log = "ERROR pellum::sync: sync cards error: save card: disk I/O error",
       .props =
           json{
               {"subsystem", "cards"}, {"transient", false}, {"kind", "apply"}, {"status", nullptr}, {"code", nullptr}},
       .report = true},
      {.name = "decode",
       .error = api::http_client_error(api::HttpErrorKind::Decode, "error decoding response body", "eof"),
       .phase = SyncSubsystem::cards,
       .log = "ERROR pellum::sync: sync cards error: error decoding response body: eof",
       .props = json{{"subsystem", "cards"},
                     {"transient", false},
                     {"kind", "decode"},
                     {"status", nullptr},
                     {"code", nullptr}},
       .report = true},
  };
  // Gives the test an account, so that the count after the loop can show that none of these errors
  // signed the user out.
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Spool, log lines and reports are emptied for each row, because the checks below expect
    // exactly one event and one line.
    exec("DELETE FROM event_spool");
    clear_lines();
    reports_.clear();
    // The sign-out function is the real one, so a row wrongly taken for a refusal would delete the
    // account.
    handle_sync_error(pool(), runtime(), c.error, c.phase, account::clear_local_session);
    EXPECT_EQ(lines("pellum::sync"), std::vector<std::string>{c.log});
    auto ev = spooled();
    // An ASSERT rather than an EXPECT, because ev[0] is read next and must exist.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["name"], "sync.fail");
    // Copied because the row is const and the error text still has to be added.
    json props = c.props;
    props["error"] = c.error.chain();
    EXPECT_EQ(ev[0]["props"], props);
    // The size is checked for silent rows too, so an unwanted report fails the test.
    EXPECT_EQ(reports().size(), c.report ? 1u : 0u);
    if (c.report) {
      EXPECT_EQ(reports()[0], fmt::format("{}: {}", track::word(c.phase), c.error.chain()));
    }
  }
  // The account row is still there after all five rows.
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), "1");
}

// A 401 signs out: the session is revoked in the background, the account row goes,
// "sync.signed_out" is spooled and nothing is reported. Without an account the event
// is still recorded.
TEST_F(SyncErrors, ARefusedTokenSignsOut) {
  sign_in();
  // Read before the error is handled, because the sign-out deletes the row that holds the token.
  const std::string token = scalar("SELECT token FROM accounts");
  // A second context on top of "pull cards" checks that the refusal is found below wrapped text.
  const base::Error refused = status(401).context("push cards");
  handle_sync_error(pool(), runtime(), refused, SyncSubsystem::cards, account::clear_local_session);
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), "0");
  // The revocation runs in the background, so the request may arrive after handle_sync_error has
  // returned; the account row, by contrast, is checked at once.
  EXPECT_TRUE(eventually([&] { return requests("DELETE", "/sessions") == 1; }));
  EXPECT_TRUE(eventually([&] { return !api().token_valid(token); }));
  // The refusal logs a single warning, without the chain of the error.
  EXPECT_EQ(lines("pellum::sync"),
            std::vector<std::string>{"WARN pellum::sync: sync cards refused the device token; signing out"});
  // The event carries the subsystem alone, with no error, status or kind as in sync.fail.
  EXPECT_EQ(spooled(), std::vector<json>{json::parse(R"({"name":"sync.signed_out","props":{"subsystem":"cards"}})")});
  EXPECT_TRUE(reports().empty());

  // A chain holding both a 401 and an unreachable cause is a refusal.
  base::Error both = api::silent_error(std::chrono::seconds(30))
                         .context("request failed with status 401 Unauthorized {}")
                         .with_payload(api::ApiError{api::ApiError::PravelError{Value::Object{}, 401}});
  // No account is left at this point, so this call also covers a sign-out with nothing to delete.
  handle_sync_error(pool(), runtime(), both, SyncSubsystem::settings, account::clear_local_session);
  // The spool was not cleared in between, so the first event is still there and the new one is at
  // index 1.
  EXPECT_EQ(spooled().size(), 2u);
  EXPECT_EQ(spooled()[1]["props"]["subsystem"], "settings");
  // Still the one request from the first sign-out: without an account there is no session to
  // revoke.
  EXPECT_EQ(requests("DELETE", "/sessions"), 1u);
}

// Covers the early return of handle_sync_error: when the sign-out fails, neither a usage event nor
// a crash report may follow.
TEST_F(SyncErrors, AFailedSignOutRecordsNothing) {
  // Renaming the table makes the sign-out fail in the database, while event_spool stays usable, so
  // an empty spool shows that no event was attempted.
  exec("ALTER TABLE accounts RENAME TO accounts_moved");
  handle_sync_error(pool(), runtime(), status(401), SyncSubsystem::cards, account::clear_local_session);
  const auto l = lines("pellum::sync");
  // The warning about the refused token, then the error of the sign-out. The ASSERT protects the
  // access to l[1].
  ASSERT_EQ(l.size(), 2u);
  // Only the start is compared, because the rest is the text of the database error.
  EXPECT_TRUE(l[1].starts_with("ERROR pellum::sync: sign out after refused token: ")) << l[1];
  EXPECT_TRUE(spooled().empty());
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace pellum::sync
