/*
 * Checks how responses become errors, against a fake server that runs in the test. Each test
 * registers faults by path, fetches the path through the real send_api_request, and hands the
 * Response to the reader under test. Waits are shortened through the time scale in the test hooks,
 * which is process-wide and has to be set after the headers are in. The last test needs no server:
 * it builds error chains by hand and puts the four predicates to each.
 */
#include "vantrel/api/responses.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "fakes/fake_api.h"
#include "vantrel/api/test_hooks.h"

namespace vantrel::api {
namespace {

namespace th = test_hooks;

// Gives each test its own fake server and points the API address at it. The server must be running
// before its address can be put into the Config.
class ResponsesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = fakes::FakeApi::start().value();
    th::Config c;
    c.api_base_url = api_->base_url();
    th::install(c);
  }
  // The installed Config outlives the fixture, so without this a later test would inherit the old
  // server's address and any time scale left behind.
  void TearDown() override { th::reset(); }

  // Waits that start from now on take `scale` times their length (0.1: 30 s take 3 s).
  // Shortened only once a real answer's headers are in, so that only the silence meant
  // to pass runs on the short deadline: a loaded machine may take seconds to answer.
  static void set_scale(double scale) {
    // Starts from the current Config because install replaces all of it; a fresh one would lose
    // the fake server's address.
    auto c = th::current();
    c.time_scale = scale;
    th::install(c);
  }

  // Returns with the body still unread, which lets a test change the time scale between the
  // headers and the body. It uses EXPECT because gtest's ASSERT macros work only in functions
  // returning void.
  Response answer(const std::string& path, std::optional<std::string> token = std::nullopt) {
    auto r = send_api_request([&](const Client& c) {
      Request req(c, "GET", api_base_url() + path);
      if (token) req.set_bearer(*token);
      return req;
    });
    EXPECT_TRUE(r.has_value()) << r.error().chain();
    return std::move(*r);
  }
  // Asks for the rate-limit layer, so a 429 with a usable Retry-After comes back wrapped; tests of
  // the plain form call read_status_only instead.
  base::Error failure(const std::string& path, std::optional<std::string> token = std::nullopt) {
    return status_error(answer(path, std::move(token)), true);
  }

  std::unique_ptr<fakes::FakeApi> api_;
};

TEST_F(ResponsesTest, StatusErrorTexts) {
  api_->add_fault({.path = "/a", .status = 401, .body = R"({"errors":[]})"});
  api_->add_fault({.path = "/b", .status = 404, .body = R"({"errors":[]})"});
  // The spaces around this JSON must be gone from the message, since the message is written from
  // the parsed value and not from the bytes received.
  api_->add_fault({.path = "/c", .status = 403, .body = R"( {"errors":[{"code":"x"}]} )"});
  // 499 has no reason phrase, and a bare 7 is a complete JSON document, so this covers the
  // fallback text and a response that is not an object.
  api_->add_fault({.path = "/d", .status = 499, .body = "7"});
  // The same fault answers twice, with and without a token. The two messages must be equal, and
  // only is_token_refused may tell the errors apart.
  base::Error a = failure("/a", "tok");
  EXPECT_EQ(a.message(), R"(request failed with status 401 Unauthorized {"errors":[]})");
  EXPECT_TRUE(is_token_refused(a));
  EXPECT_FALSE(is_unreachable(a));
  // A 401 to a request that carried no token refuses no token.
  base::Error tokenless = failure("/a");
  EXPECT_EQ(tokenless.message(), a.message());
  EXPECT_FALSE(is_token_refused(tokenless));
  EXPECT_EQ(failure("/b").message(), R"(request failed with status 404 Not Found {"errors":[]})");
  base::Error c = failure("/c");
  EXPECT_EQ(c.message(), R"(request failed with status 403 Forbidden {"errors":[{"code":"x"}]})");
  EXPECT_FALSE(is_token_refused(c));
  EXPECT_EQ(find_api_error(c)->debug(), R"(PravelError { response: {"errors":[{"code":"x"}]}, status: 403 })");
  EXPECT_EQ(failure("/d").message(), "request failed with status 499 <unknown status code> 7");
}

TEST_F(ResponsesTest, NonJsonBodiesBecomeAString) {
  std::string page = "<html>\n<head><title>502 \"Bad\" Gateway</title></head>\n<body>";
  // Makes the page longer than 200 characters, so that the cut is put to the test.
  page += std::string(300, 'x') + "</body></html>";
  api_->add_fault({.path = "/html", .status = 502, .body = "  " + page, .content_type = "text/html"});
  base::Error e = failure("/html");
  const auto* p = find_api_error(e)->pravel();
  ASSERT_TRUE(p && p->response.is_string());
  // The body begins with two spaces. They count towards the 200 characters kept and are trimmed
  // afterwards, which leaves 198 of the page.
  const std::string want = "non-json body: " + page.substr(0, 198);
  EXPECT_EQ(p->response.as_string(), want);
  // The text is held as a JSON string, so the message shows its newlines and quotes escaped.
  EXPECT_TRUE(e.message().starts_with(
      R"(request failed with status 502 Bad Gateway "non-json body: <html>\n<head><title>502 \"Bad\" Gateway)"))
      << e.message();
  EXPECT_TRUE(is_unreachable(e));

  api_->add_fault({.path = "/empty", .status = 500, .body = ""});
  // An empty body is not JSON either, so it takes the same path and leaves only the prefix.
  EXPECT_EQ(find_api_error(failure("/empty"))->pravel()->response.as_string(), "non-json body: ");
  // Characters, not bytes, are counted; latin-1 bodies are decoded as such.
  api_->add_fault({.path = "/latin",
                   .status = 500,
                   .body = std::string(250, '\xe9'),
                   .content_type = "text/plain; charset=ISO-8859-1"});
  // 200 times U+00E9 in UTF-8, which is 400 bytes: the 250 Latin-1 bytes become 250 characters and
  // are then cut to 200.
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "\xc3\xa9";
  EXPECT_EQ(find_api_error(failure("/latin"))->pravel()->response.as_string(), "non-json body: " + e200);
}

// An error body is read in the charset its Content-Type names; a charset nobody knows
// reads as UTF-8.
TEST_F(ResponsesTest, ErrorBodiesAreDecodedInTheirCharset) {
  struct Case {
    std::string name, body, content_type, want;
  };
  // The bodies hold raw bytes in the charset named, and want is the UTF-8 text after decoding. The
  // windows-1252 bytes 0x93, 0x80 and 0x94 would come out as control characters if read as
  // Latin-1. The UTF-16 body is nine two-byte units, and its length of 18 is given because a plain
  // C string would end at the first NUL.
  const std::vector<Case> cases = {
      {.name = "shift_jis",
       .body = "{\"m\":\"\x83\x47\x83\x89\x81\x5b\"}",
       .content_type = "application/json; charset=Shift_JIS",
       .want = "\u30a8\u30e9\u30fc"},
      {.name = "windows-1252",
       .body = "{\"m\":\"\x93\x80 5\x94\"}",
       .content_type = "application/json; charset=\"windows-1252\"",
       .want = "\u201c\u20ac 5\u201d"},
      {.name = "utf-16le",
       .body = std::string("{\0\"\0m\0\"\0:\0\"\0\xe9\0\"\0}\0", 18),
       .content_type = "application/json;charset=UTF-16LE",
       .want = "\u00e9"},
      {.name = "unknown",
       .body = "{\"m\":\"caf\xc3\xa9\"}",
       .content_type = "application/json; charset=x-no-such-charset",
       .want = "caf\u00e9"},
      {.name = "none", .body = "{\"m\":\"caf\xc3\xa9\"}", .content_type = "application/json", .want = "caf\u00e9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A path for each case keeps one case's fault from answering another's request.
    const std::string path = "/charset-" + c.name;
    api_->add_fault({.path = path, .status = 400, .body = c.body, .content_type = c.content_type});
    base::Error e = failure(path);
    const auto* p = find_api_error(e)->pravel();
    ASSERT_NE(p, nullptr);
    // A body decoded wrongly may fail to parse and become a "non-json body" string; this stops the
    // case before as_object() is called on it.
    ASSERT_TRUE(p->response.is_object()) << e.message();
    EXPECT_EQ(p->response.as_object().at("m").as_string(), c.want);
  }
}

TEST_F(ResponsesTest, SilentErrorBodyIsTextNotSilence) {
  // With a stall after 0 bytes the status and headers arrive, but nothing of the body does.
  api_->add_fault({.path = "/mute", .status = 500, .body = "{\"errors\":[]}", .stall_after_bytes = 0});
  Response mute = answer("/mute");
  set_scale(0.1);
  base::Error e = status_error(std::move(mute), true);
  const auto* a = find_api_error(e);
  ASSERT_TRUE(a && a->pravel());
  EXPECT_EQ(a->pravel()->status, 500);
  // The wait really took about 3 s at scale 0.1, yet the text names the nominal 30 s.
  EXPECT_EQ(a->pravel()->response.as_string(), "non-json body: the host sent nothing for 30s");
  // The server did answer with a status, so the error is a 500 and not a silence, and 500 is not
  // among the statuses that count as unreachable.
  EXPECT_FALSE(is_silent_timeout(e));
  EXPECT_FALSE(is_unreachable(e));
}

TEST_F(ResponsesTest, RetryAfter) {
  // 4294967295 is the largest 32-bit value and is accepted; one more is refused. "+" has no digits
  // left once its sign is removed. The value with bytes above 0x7e fails the check for visible
  // characters, while "1 2" passes that check and fails at the space in the digit loop.
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {"120", 120},
      {"+120", 120},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"-1", std::nullopt},
      {"120.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"4294967296", std::nullopt},
      {"+", std::nullopt},
      {"12\xc3\xa9", std::nullopt},
      {"1 2", std::nullopt},
  };
  int n = 0;
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    const std::string path = "/r" + std::to_string(n++);
    api_->add_fault({.path = path, .status = 429, .body = "{}", .headers = {{"Retry-After", value}}});
    Response r = answer(path);
    // Only looks at the headers, so r is still whole and can be moved into status_error next.
    EXPECT_EQ(retry_after_secs(r), want);
    base::Error e = status_error(std::move(r), true);
    // Holds with and without the extra layer, because the walk passes over RateLimited to the 429
    // below it.
    EXPECT_TRUE(is_unreachable(e));
    if (want) {
      EXPECT_EQ(e.message(), fmt::format("rate limited, retry after {}s", *want));
      // The second message is that of the wrapped error, which has to survive unchanged under the
      // rate-limit text.
      EXPECT_EQ(e.messages()[1], "request failed with status 429 Too Many Requests {}");
      ASSERT_NE(e.find<RateLimited>(), nullptr);
    } else {
      EXPECT_EQ(e.message(), "request failed with status 429 Too Many Requests {}");
      EXPECT_EQ(e.find<RateLimited>(), nullptr);
    }
  }
  // Only 429 is looked at; the status-only form never adds the layer.
  api_->add_fault({.path = "/busy", .status = 503, .body = "{}", .headers = {{"Retry-After", "30"}}});
  base::Error busy = failure("/busy");
  EXPECT_EQ(busy.find<RateLimited>(), nullptr);
  EXPECT_TRUE(is_unreachable(busy));
  api_->add_fault({.path = "/limited", .status = 429, .body = "{}", .headers = {{"Retry-After", "5"}}});
  // The header is valid here, so the layer is missing only because this function does not ask for
  // it.
  auto only = read_status_only(answer("/limited"));
  ASSERT_FALSE(only.has_value());
  EXPECT_EQ(only.error().find<RateLimited>(), nullptr);
}

// Stands in for an endpoint's parser: malformed JSON returns early through TRY, and well-formed
// JSON that is not an object fails with a message of its own.
base::Result<base::json::Value> parse_object(std::string_view body) {
  auto v = TRY(base::json::parse_value(body));
  if (!v.is_object()) return base::fail(base::ErrorKind::Parse, "invalid type, expected a map");
  return v;
}

TEST_F(ResponsesTest, TwoHundredBodiesThatDoNotDecode) {
  // Four ways for a 200 to go wrong: nothing to parse, a connection dropped after 100 of 4002
  // bytes, a body that never starts, and text after the closing brace.
  api_->add_fault({.path = "/empty", .status = 200, .body = ""});
  api_->add_fault({.path = "/cut", .status = 200, .body = std::string(4000, ' ') + "{}", .drop_after_bytes = 100});
  api_->add_fault({.path = "/mute", .status = 200, .body = "{}", .stall_after_bytes = 0});
  api_->add_fault({.path = "/trail", .status = 200, .body = "{} x"});
  for (const char* path : {"/empty", "/cut", "/mute", "/trail"}) {
    SCOPED_TRACE(path);
    Response got = answer(path);
    const bool silent = std::string_view(path) == "/mute";
    if (silent) set_scale(0.1);
    auto r = read_json_response<base::json::Value>(std::move(got), parse_object, kRecordBodyLimit);
    // Back to full length before the next path, so that its headers are not awaited on the short
    // deadline.
    if (silent) set_scale(1.0);
    ASSERT_FALSE(r.has_value());
    const auto* h = find_http_client_error(r.error());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, HttpErrorKind::Decode);
    EXPECT_EQ(h->url, api_->base_url() + path);
    // The outermost text says why, so that a rendering of it alone still does.
    EXPECT_TRUE(r.error().message().starts_with("error decoding response body: ")) << r.error().message();
    // Equal texts mean there is a single layer: the cause was folded into the message and not left
    // below it.
    EXPECT_EQ(r.error().message(), r.error().chain());
    // True of "/mute" as well, since the silence survives only as text and its payload is not in
    // the chain.
    EXPECT_FALSE(is_unreachable(r.error()));
    EXPECT_FALSE(is_token_refused(r.error()));
  }
  // No fault is registered for this path, so the fake server's own answer is read, and that must
  // fail too.
  auto ok = read_json_response<base::json::Value>(answer("/settings-are-401"), parse_object, kRecordBodyLimit);
  EXPECT_FALSE(ok.has_value());
}

// A peer cannot make a read hold more than the endpoint's limit, nor take longer than
// the body's deadline by sending slowly.
TEST_F(ResponsesTest, BodiesEndAtTheirLimits) {
  // Small enough to test the exact edge: "{}" with 998 spaces is 1000 bytes and passes, and with
  // 999 it is 1001 and fails.
  constexpr size_t kLimit = 1000;
  api_->add_fault({.path = "/at-limit", .status = 200, .body = "{}" + std::string(kLimit - 2, ' ')});
  api_->add_fault({.path = "/over", .status = 200, .body = "{}" + std::string(kLimit - 1, ' ')});
  api_->add_fault({.path = "/huge", .status = 200, .body = "{}", .huge_body_bytes = size_t{1} << 30});
  auto at = read_json_response<base::json::Value>(answer("/at-limit"), parse_object, kLimit);
  EXPECT_TRUE(at.has_value()) << at.error().chain();
  for (const char* path : {"/over", "/huge"}) {
    SCOPED_TRACE(path);
    auto r = read_json_response<base::json::Value>(answer(path), parse_object, kLimit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "error decoding response body: the body passed its limit of 1000 bytes");
    // The limit error, too, is one layer with its cause folded in.
    EXPECT_EQ(r.error().chain(), r.error().message());
    EXPECT_EQ(find_http_client_error(r.error())->kind, HttpErrorKind::Decode);
  }

  // An error body is read up to its own limit, whatever follows.
  api_->add_fault({.path = "/huge-error", .status = 500, .body = "{}", .huge_body_bytes = size_t{1} << 30});
  const base::Error huge_error = failure("/huge-error");
  const auto* p = find_api_error(huge_error)->pravel();
  ASSERT_NE(p, nullptr);
  // Error bodies have a fixed limit of their own, kErrorBodyLimit, and passing it gives
  // replacement text where a success body gives a Decode error. The status 500 is kept.
  EXPECT_EQ(p->response.as_string(), "non-json body: the body passed its limit of 16384 bytes");

  // A body dripped a byte at a time never falls silent, but ends at the body's deadline.
  api_->add_fault({.path = "/drip",
                   .status = 200,
                   .body = std::string(400, ' ') + "{}",
                   .drip_every = std::chrono::milliseconds(20)});
  Response drip = answer("/drip");
  // Bytes come every 20 ms, far inside the 0.3 s of silence, and 402 bytes are under kLimit. That
  // leaves only the body deadline to end the read.
  set_scale(0.01);  // 30 s of silence take 0.3 s, the 120 s deadline 1.2 s
  const auto started = std::chrono::steady_clock::now();
  auto dripped = read_json_response<base::json::Value>(std::move(drip), parse_object, kLimit);
  const auto took = std::chrono::steady_clock::now() - started;
  set_scale(1.0);
  ASSERT_FALSE(dripped.has_value());
  EXPECT_EQ(dripped.error().chain(), "error decoding response body: the body did not end within 120s");
  // The whole body would need about 8 s (402 bytes at 20 ms each), so finishing within 5 s shows
  // that the read was cut off, with room for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Uses a plain TEST, without the fixture, because the errors are built directly and nothing is
// sent.
TEST(ApiErrors, PredicatesWalkTheChain) {
  const base::Error silent = silent_error(kApiDeadline);
  EXPECT_EQ(silent.message(), "the host sent nothing for 30s");
  EXPECT_EQ(find_api_error(silent)->debug(), "Silent(30s)");
  EXPECT_EQ(format_duration_secs(std::chrono::milliseconds(1500)), "1.5s");
  EXPECT_EQ(format_duration_secs(std::chrono::nanoseconds(250)), "0.00000025s");

  struct Case {
    const char* name;
    base::Error e;
    // The expected answers of is_unreachable, is_token_refused, is_connect_error and
    // is_silent_timeout, in that order.
    bool unreachable, refused, connect, silent;
  };
  // The only error here with the connect flag set. Its message and cause stay separate layers, as
  // Request is not a refusal.
  const base::Error connect = http_client_error(HttpErrorKind::Request, "send", "refused", "u", true);
  // The rows marked refused leave out the token argument of pravel_error, so they rely on its
  // default meaning that a token was sent. Rows wrapped in context must answer just as the bare
  // error does.
  Case cases[] = {
      {.name = "connect", .e = connect, .unreachable = true, .refused = false, .connect = true, .silent = false},
      {.name = "connect under the fallback context",
       .e = connect.context("ipv4 fallback also failed after: x"),
       .unreachable = true,
       .refused = false,
       .connect = true,
       .silent = false},
      {.name = "silent", .e = silent, .unreachable = true, .refused = false, .connect = false, .silent = true},
      {.name = "builder",
       .e = http_client_error(HttpErrorKind::Builder, "b", ""),
       .unreachable = true,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "redirect",
       .e = http_client_error(HttpErrorKind::Redirect, "r", ""),
       .unreachable = true,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "body",
       .e = http_client_error(HttpErrorKind::Body, "b", ""),
       .unreachable = true,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "decode",
       .e = http_client_error(HttpErrorKind::Decode, "d", ""),
       .unreachable = false,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "status",
       .e = http_client_error(HttpErrorKind::Status, "s", ""),
       .unreachable = false,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "401",
       .e = pravel_error(401, {}),
       .unreachable = false,
       .refused = true,
       .connect = false,
       .silent = false},
      {.name = "403",
       .e = pravel_error(403, {}),
       .unreachable = false,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "500",
       .e = pravel_error(500, {}),
       .unreachable = false,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "502",
       .e = pravel_error(502, {}),
       .unreachable = true,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "503",
       .e = pravel_error(503, {}),
       .unreachable = true,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "504",
       .e = pravel_error(504, {}),
       .unreachable = true,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "429 limited",
       .e = rate_limited(pravel_error(429, {}), 3),
       .unreachable = true,
       .refused = false,
       .connect = false,
       .silent = false},
      {.name = "401 in a context",
       .e = pravel_error(401, {}).context("settings push"),
       .unreachable = false,
       .refused = true,
       .connect = false,
       .silent = false},
      // The decode error passes on to a silent cause; the silence is not "the error".
      {.name = "decode over silence",
       .e = silent.context("decode").with_payload(HttpClientError{.kind = HttpErrorKind::Decode}),
       .unreachable = true,
       .refused = false,
       .connect = false,
       .silent = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four predicates are asked of every row, so a change that makes one of them too broad
    // shows up on the rows meant for the others.
    EXPECT_EQ(is_unreachable(c.e), c.unreachable);
    EXPECT_EQ(is_token_refused(c.e), c.refused);
    EXPECT_EQ(is_connect_error(c.e), c.connect);
    EXPECT_EQ(is_silent_timeout(c.e), c.silent);
  }
}

}  // namespace
}  // namespace vantrel::api
