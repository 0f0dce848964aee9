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

base::Error status(uint16_t code, Value body = Value::Object{}) {
  return api::pravel_error(code, std::move(body)).context("pull cards");
}

class SyncErrors : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    set_crash_reporter([this](std::string_view phase, const base::Error& e) {
      std::lock_guard lock(mu_);
      reports_.push_back(fmt::format("{}: {}", phase, e.chain()));
    });
  }
  void TearDown() override {
    set_crash_reporter(nullptr);
    SyncFixture::TearDown();
  }
  std::vector<json> spooled() {
    std::vector<json> out;
    for (const auto& r : rows("SELECT name, props FROM event_spool ORDER BY id")) {
      out.push_back(json{{"name", r[0]}, {"props", json::parse(r[1])}});
    }
    return out;
  }
  std::vector<std::string> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }
  std::vector<std::string> reports_;
};

// The cause a one-line verdict gives a failed phase: what the server did, in a few
// words, whatever context the chain carries; any other failure's chain.
TEST(FailureCause, SaysInAFewWordsWhatWentWrong) {
  const Value coded = Value::Object{{"errors", Value::Array{Value::Object{{"code", "maintenance"}}}}};
  const auto connect = [] {
    return api::http_client_error(api::HttpErrorKind::Request, "error sending request for url (http://x/cards)",
                                  "Failed to connect to x port 443", "http://x/cards", true);
  };
  const struct {
    const char* name;
    base::Error error;
    std::string cause;
  } cases[] = {
      {"connect", connect(), "cannot reach the server"},
      {"connect on both routes", connect().context("ipv4 fallback also failed after: error sending request"),
       "cannot reach the server"},
      {"status", status(500), "the server answered 500"},
      {"status with a code", status(503, coded), "the server answered 503 (maintenance)"},
      {"a 401 with no token sent", api::pravel_error(401, Value::Object{}, false), "the server answered 401"},
      {"a refused token", status(401), "the server refused the device's token"},
      {"silence", api::silent_error(std::chrono::seconds(30)), "the server sent nothing for 30s"},
      {"a body that breaks off",
       api::http_client_error(api::HttpErrorKind::Body, "error reading a body from connection", "reset"),
       "the server's answer broke off"},
      {"no answer", api::http_client_error(api::HttpErrorKind::Request, "error sending request", "Empty reply"),
       "the connection to the server failed"},
      {"an oversized answer",
       api::http_client_error(api::HttpErrorKind::Decode, "error decoding response body",
                              "the body passed its limit of 64 bytes"),
       "error decoding response body: the body passed its limit of 64 bytes"},
      {"a refused URL",
       api::http_client_error(api::HttpErrorKind::Builder, "builder error", "URL scheme is not http or https: file"),
       "builder error: URL scheme is not http or https: file"},
      {"local", base::Error(base::ErrorKind::Database, "disk I/O error").context("store cards").context("card pull"),
       "card pull: store cards: disk I/O error"},
      {"one frame", base::Error(base::ErrorKind::Other, "the card feed did not end within 10000 pages"),
       "the card feed did not end within 10000 pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_cause(c.error), c.cause);
  }
}

TEST(ExtractApiError, KindStatusAndCode) {
  const Value coded = Value::Object{{"errors", Value::Array{Value::Object{{"code", "gone"}}}}};
  const struct {
    const char* name;
    base::Error error;
    SyncErrorKind kind;
    std::optional<uint16_t> status;
    std::optional<std::string> code;
  } cases[] = {
      {"status with code", status(409, coded), SyncErrorKind::http, 409, "gone"},
      {"no errors key", status(500, Value::Object{{"message", "x"}}), SyncErrorKind::http, 500, std::nullopt},
      {"empty errors", status(500, Value::Object{{"errors", Value::Array{}}}), SyncErrorKind::http, 500, std::nullopt},
      {"code not text", status(500, Value::Object{{"errors", Value::Array{Value::Object{{"code", 7}}}}}),
       SyncErrorKind::http, 500, std::nullopt},
      {"body not an object", status(502, Value("non-json body: <html>")), SyncErrorKind::http, 502, std::nullopt},
      {"silence", api::silent_error(std::chrono::seconds(30)), SyncErrorKind::transport, std::nullopt, std::nullopt},
      {"connect", api::http_client_error(api::HttpErrorKind::Request, "error sending request", "refused", "", true),
       SyncErrorKind::transport, std::nullopt, std::nullopt},
      {"decode", api::http_client_error(api::HttpErrorKind::Decode, "error decoding response body", "bad"),
       SyncErrorKind::decode, std::nullopt, std::nullopt},
      {"local", base::Error(base::ErrorKind::Database, "disk I/O error").context("save card"), SyncErrorKind::apply,
       std::nullopt, std::nullopt},
      // A JSON reading error outside an answer's decoding (a feed entry, a stored value).
      {"json reading", base::json::parse_value("{\"a\":").error().context("dictionary entry"), SyncErrorKind::decode,
       std::nullopt, std::nullopt},
      {"record reading", vantrel::records::parse_card("{}").error().context("card"), SyncErrorKind::decode,
       std::nullopt, std::nullopt},
      // The outermost typed error decides.
      {"decode over status", api::http_client_error(api::HttpErrorKind::Decode, "outer", ""), SyncErrorKind::decode,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiErrorInfo info = extract_api_error(c.error);
    EXPECT_EQ(info.kind, c.kind);
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.code, c.code);
  }
}

// The table of outcomes: what is logged, what usage event is spooled, and whether a
// crash report goes out.
TEST_F(SyncErrors, UnreachableAndOtherErrors) {
  const struct {
    const char* name;
    base::Error error;
    SyncSubsystem phase;
    const char* log;
    json props;
    bool report;
  } cases[] = {
      {"403", status(403, Value::Object{{"errors", Value::Array{Value::Object{{"code", "forbidden"}}}}}),
       SyncSubsystem::cards,
       "ERROR pellum::sync: sync cards error: pull cards: request failed with status 403 "
       "Forbidden {\"errors\":[{\"code\":\"forbidden\"}]}",
       json{{"subsystem", "cards"}, {"transient", false}, {"kind", "http"}, {"status", 403}, {"code", "forbidden"}},
       true},
      {"503", status(503), SyncSubsystem::settings,
       "WARN pellum::sync: sync settings unreachable: pull cards: request failed with status 503 Service Unavailable "
       "{}",
       json{{"subsystem", "settings"}, {"transient", true}, {"kind", "http"}, {"status", 503}, {"code", nullptr}},
       false},
      {"silence", api::silent_error(std::chrono::seconds(30)).context("feed"), SyncSubsystem::dictionaries,
       "WARN pellum::sync: sync dictionaries unreachable: feed: the host sent nothing for 30s",
       json{{"subsystem", "dictionaries"},
            {"transient", true},
            {"kind", "transport"},
            {"status", nullptr},
            {"code", nullptr}},
       false},
      {"local", base::Error(base::ErrorKind::Database, "disk I/O error").context("save card"), SyncSubsystem::cards,
       "ERROR pellum::sync: sync cards error: save card: disk I/O error",
       json{{"subsystem", "cards"}, {"transient", false}, {"kind", "apply"}, {"status", nullptr}, {"code", nullptr}},
       true},
      {"decode", api::http_client_error(api::HttpErrorKind::Decode, "error decoding response body", "eof"),
       SyncSubsystem::cards, "ERROR pellum::sync: sync cards error: error decoding response body: eof",
       json{{"subsystem", "cards"}, {"transient", false}, {"kind", "decode"}, {"status", nullptr}, {"code", nullptr}},
       true},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM event_spool");
    clear_lines();
    reports_.clear();
    handle_sync_error(pool(), runtime(), c.error, c.phase, account::clear_local_session);
    EXPECT_EQ(lines("pellum::sync"), std::vector<std::string>{c.log});
    auto ev = spooled();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["name"], "sync.fail");
    json props = c.props;
    props["error"] = c.error.chain();
    EXPECT_EQ(ev[0]["props"], props);
    EXPECT_EQ(reports().size(), c.report ? 1u : 0u);
    if (c.report) {
      EXPECT_EQ(reports()[0], fmt::format("{}: {}", track::word(c.phase), c.error.chain()));
    }
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), "1");
}

// A 401 signs out: the session is revoked in the background, the account row goes,
// "sync.signed_out" is spooled and nothing is reported. Without an account the event
// is still recorded.
TEST_F(SyncErrors, ARefusedTokenSignsOut) {
  sign_in();
  const std::string token = scalar("SELECT token FROM accounts");
  const base::Error refused = status(401).context("push cards");
  handle_sync_error(pool(), runtime(), refused, SyncSubsystem::cards, account::clear_local_session);
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), "0");
  EXPECT_TRUE(eventually([&] { return requests("DELETE", "/sessions") == 1; }));
  EXPECT_TRUE(eventually([&] { return !api().token_valid(token); }));
  EXPECT_EQ(lines("pellum::sync"),
            std::vector<std::string>{"WARN pellum::sync: sync cards refused the device token; signing out"});
  EXPECT_EQ(spooled(), std::vector<json>{json::parse(R"({"name":"sync.signed_out","props":{"subsystem":"cards"}})")});
  EXPECT_TRUE(reports().empty());

  // A chain holding both a 401 and an unreachable cause is a refusal.
  base::Error both = api::silent_error(std::chrono::seconds(30))
                         .context("request failed with status 401 Unauthorized {}")
                         .with_payload(api::ApiError{api::ApiError::PravelError{Value::Object{}, 401}});
  handle_sync_error(pool(), runtime(), both, SyncSubsystem::settings, account::clear_local_session);
  EXPECT_EQ(spooled().size(), 2u);
  EXPECT_EQ(spooled()[1]["props"]["subsystem"], "settings");
  EXPECT_EQ(requests("DELETE", "/sessions"), 1u);
}

TEST_F(SyncErrors, AFailedSignOutRecordsNothing) {
  exec("ALTER TABLE accounts RENAME TO accounts_moved");
  handle_sync_error(pool(), runtime(), status(401), SyncSubsystem::cards, account::clear_local_session);
  const auto l = lines("pellum::sync");
  ASSERT_EQ(l.size(), 2u);
  EXPECT_TRUE(l[1].starts_with("ERROR pellum::sync: sign out after refused token: ")) << l[1];
  EXPECT_TRUE(spooled().empty());
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace pellum::sync
