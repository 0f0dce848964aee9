#include "vantrel/api/transport.h"

#include <gtest/gtest.h>

#include "fakes/fake_api.h"
#include "vantrel/api/test_hooks.h"

namespace vantrel::api {
namespace {

namespace th = test_hooks;

// The fake API reached through a made-up host name. Each route's connections are
// pointed at an address of the test's choice: by default the default route reaches
// the fake's [::1] listener and the IPv4 route its 127.0.0.1 listener, so the journal
// shows which route carried a request.
constexpr double kShort = 0.1;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = fakes::FakeApi::start().value();
    token_ = api_->issue_token();
    route_to("[::1]", api_->port(), "127.0.0.1", api_->port());
  }
  void TearDown() override { th::reset(); }

  std::string host() const { return fmt::format("api.kelva.test:{}", api_->port()); }
  std::string base() const { return "http://" + host(); }

  // `scale` shortens the 30-second deadline (to 3 s) for tests that wait for one to
  // pass. A wait that must see a real answer runs at full length (set_scale(1.0)
  // before it starts): a loaded machine may take more than 3 s to answer.
  void route_to(std::string v6host, int v6port, std::string v4host, int v4port, double scale = 1.0) {
    th::Config c;
    c.api_base_url = base();
    c.default_route_connect_to = {
        fmt::format("{}:{}:{}", "api.kelva.test:" + std::to_string(api_->port()), v6host, v6port)};
    c.ipv4_route_connect_to = {
        fmt::format("{}:{}:{}", "api.kelva.test:" + std::to_string(api_->port()), v4host, v4port)};
    c.time_scale = scale;
    th::install(c);
  }

  // Waits that start from now on take `scale` times their nominal length.
  static void set_scale(double scale) {
    auto c = th::current();
    c.time_scale = scale;
    th::install(c);
  }

  RequestBuilder get(std::string path) {
    return [this, path](const Client& c) {
      Request r(c, "GET", api_base_url() + path);
      r.set_bearer(token_);
      return r;
    };
  }
  RequestBuilder put(std::string path, std::string body) {
    return [this, path, body](const Client& c) {
      Request r(c, "PUT", api_base_url() + path);
      r.set_bearer(token_);
      r.set_json_body(body);
      return r;
    };
  }
  std::vector<std::string> addrs() const {
    std::vector<std::string> out;
    for (const auto& e : api_->journal()) out.push_back(e.local_addr);
    return out;
  }

  std::unique_ptr<fakes::FakeApi> api_;
  std::string token_;
};

TEST_F(TransportTest, FirstCallGoesOutOnTheDefaultRoute) {
  ASSERT_FALSE(prefer_ipv4_route());
  auto r = send_api_request(get("/settings"));
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->route(), Route::Default);
  EXPECT_EQ(r->url(), base() + "/settings");
  EXPECT_EQ(addrs(), std::vector<std::string>{"::1"});
  const auto j = api_->journal();
  EXPECT_EQ(j[0].header("Authorization"), "Bearer " + token_);
  EXPECT_EQ(j[0].header("Host"), host());
  EXPECT_EQ(j[0].header("Accept"), "*/*");
  EXPECT_FALSE(prefer_ipv4_route());
}

TEST_F(TransportTest, ConnectFailureIsRetriedOnIpv4WhichThenStaysFirst) {
  route_to("[::1]", api_->closed_port(), "127.0.0.1", api_->port());
  api_->add_fault({.method = "PUT", .path = "/settings", .times = 1, .status = 500, .body = "{}"});
  // Any method is retried after a connect failure; the 500 is returned as it is.
  auto r = send_api_request(put("/settings", R"({"settings":[]})"));
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->status(), 500);
  EXPECT_EQ(r->route(), Route::Ipv4);
  EXPECT_TRUE(prefer_ipv4_route());
  auto next = send_api_request(get("/settings"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->route(), Route::Ipv4);
  EXPECT_EQ(addrs(), (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));

  // Now the IPv4 route cannot connect while the default route answers: back again.
  route_to("[::1]", api_->port(), "127.0.0.1", api_->closed_port());
  auto back = send_api_request(get("/settings"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->route(), Route::Default);
  EXPECT_FALSE(prefer_ipv4_route());
}

TEST_F(TransportTest, BothRoutesFailing) {
  route_to("[::1]", api_->closed_port(), "127.0.0.1", api_->closed_port());
  auto first_error = send_with_deadline(get("/settings")(api_client(false)), kApiDeadline).error();
  ASSERT_TRUE(is_connect_error(first_error));

  auto r = send_api_request(get("/settings"));
  ASSERT_FALSE(r.has_value());
  const auto messages = r.error().messages();
  EXPECT_EQ(messages[0], "ipv4 fallback also failed after: " + first_error.message());
  EXPECT_TRUE(messages[1].starts_with("error sending request for url (")) << messages[1];
  EXPECT_TRUE(is_connect_error(r.error())) << "looks through the context to the retry's error";
  EXPECT_FALSE(prefer_ipv4_route());

  th::set_prefer_ipv4_route(true);
  r = send_api_request(get("/settings"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("default route also failed after: ")) << r.error().message();
  EXPECT_TRUE(prefer_ipv4_route());
}

// A signed URL's query (and any user name before the host) never reaches an error text.
TEST_F(TransportTest, AFailedRequestNamesOnlyTheHostAndPathOfItsUrl) {
  route_to("[::1]", api_->closed_port(), "127.0.0.1", api_->closed_port());
  const std::string url =
      fmt::format("http://user:pw@api.kelva.test:{}/artifact/en.zst?X-Signature=s3cret#frag", api_->port());
  auto r = send_with_deadline(Request(api_client(false), "GET", url), kApiDeadline);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            fmt::format("error sending request for url (http://api.kelva.test:{}/artifact/en.zst)", api_->port()));
  for (const char* secret : {"s3cret", "pw", "frag"}) EXPECT_EQ(r.error().debug().find(secret), std::string::npos);
}

TEST_F(TransportTest, SilentGetIsRetriedSilentPutIsNot) {
  route_to("[::1]", api_->silent_port_v6(), "127.0.0.1", api_->port(), kShort);
  auto put_result = send_api_request(put("/settings", "{}"));
  ASSERT_FALSE(put_result.has_value());
  EXPECT_EQ(put_result.error().message(), "the host sent nothing for 30s");
  EXPECT_EQ(put_result.error().chain(), "the host sent nothing for 30s");
  EXPECT_TRUE(is_silent_timeout(put_result.error()));
  EXPECT_FALSE(prefer_ipv4_route());
  EXPECT_TRUE(api_->journal().empty());

  // The retry is built just before it is sent: from there on the real answer gets the
  // full deadline.
  auto get_result = send_api_request([this](const Client& c) {
    Request r = get("/settings")(c);
    if (r.route() == Route::Ipv4) set_scale(1.0);
    return r;
  });
  ASSERT_TRUE(get_result.has_value()) << get_result.error().chain();
  EXPECT_EQ(get_result->route(), Route::Ipv4);
  EXPECT_TRUE(prefer_ipv4_route());
}

TEST_F(TransportTest, ConnectFailureThenDeadlineOnTheRetry) {
  route_to("[::1]", api_->closed_port(), "127.0.0.1", api_->silent_port(), kShort);
  auto r = send_api_request(get("/settings"));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("ipv4 fallback also failed after: error sending request"));
  EXPECT_EQ(r.error().root_message(), "the host sent nothing for 30s");
  EXPECT_TRUE(is_silent_timeout(r.error()));
  EXPECT_FALSE(prefer_ipv4_route());
}

TEST_F(TransportTest, SilentPostLeavesTheFlagEvenWhenTheOtherRouteWorks) {
  route_to("[::1]", api_->silent_port_v6(), "127.0.0.1", api_->port(), kShort);
  auto r = send_api_request([this](const Client& c) {
    Request q(c, "POST", api_base_url() + "/reviews/sessions/x/heartbeat");
    q.set_bearer(token_);
    q.set_json_body("{}");
    return q;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_silent_timeout(r.error()));
  EXPECT_FALSE(prefer_ipv4_route());
}

TEST_F(TransportTest, OtherFailuresAreNotRetried) {
  api_->add_fault({.path = "/settings", .close_before_headers = true});
  auto r = send_api_request(get("/settings"));
  ASSERT_FALSE(r.has_value());
  const auto* h = find_http_client_error(r.error());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->kind, HttpErrorKind::Request);
  EXPECT_FALSE(is_connect_error(r.error()));
  EXPECT_EQ(api_->journal().size(), 1u);
  EXPECT_FALSE(prefer_ipv4_route());
}

TEST_F(TransportTest, TokenWithControlCharactersIsRefusedUnsent) {
  const std::string secret = "abc\r\nX-Injected: 1";
  auto r = send_api_request([&](const Client& c) {
    Request q(c, "GET", api_base_url() + "/settings");
    q.set_bearer(secret);
    return q;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(find_http_client_error(r.error())->kind, HttpErrorKind::Builder);
  EXPECT_EQ(r.error().chain().find("abc"), std::string::npos) << r.error().chain();
  EXPECT_EQ(r.error().debug().find("abc"), std::string::npos);
  EXPECT_TRUE(api_->journal().empty());
  for (std::string_view bad : {std::string_view("a\tb"), std::string_view("tok\x7f"), std::string_view("t\0k", 3)}) {
    Request q(api_client(false), "GET", base());
    q.set_bearer(bad);
    EXPECT_EQ(q.invalid().has_value(), bad != "a\tb") << bad;
  }
}

TEST_F(TransportTest, RedirectsAreFollowedWithTheirFinalUrl) {
  api_->add_fault({.path = "/start", .redirect_to = base() + "/settings"});
  auto r = send_api_request(get("/start"));
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->url(), base() + "/settings");

  // To another host the credentials stay behind.
  api_->clear_journal();
  api_->add_fault({.path = "/away", .redirect_to = fmt::format("http://127.0.0.1:{}/account", api_->port())});
  r = send_api_request(get("/away"));
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  EXPECT_EQ(r->status(), 401);
  const auto j = api_->journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_TRUE(j[0].header("Authorization").has_value());
  EXPECT_FALSE(j[1].header("Authorization").has_value());

  // More than 10 in a row is the redirect kind.
  api_->add_fault({.path = "/loop", .redirect_to = base() + "/loop"});
  r = send_api_request(get("/loop"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(find_http_client_error(r.error())->kind, HttpErrorKind::Redirect);
}

// A request the client refuses to send, or a redirect it refuses to follow, says why in
// its own text (the one a log line or the window shows alone), not only in a cause.
TEST_F(TransportTest, ARefusalSaysWhyInItsOwnText) {
  api_->add_fault({.path = "/to-file", .redirect_to = "file:///etc/passwd"});
  api_->add_fault({.path = "/loop", .redirect_to = base() + "/loop"});
  const struct {
    const char* name;
    RequestBuilder build;
    HttpErrorKind kind;
    std::string message;
  } cases[] = {
      {.name = "a file: URL",
       .build = [](const Client& c) { return Request(c, "GET", "file:///etc/passwd"); },
       .kind = HttpErrorKind::Builder,
       .message = "builder error: URL scheme is not http or https: file"},
      {.name = "a header with a control character",
       .build =
           [&](const Client& c) {
             Request q(c, "GET", base() + "/settings");
             q.set_header("X-Note", "a\nb");
             return q;
           },
       .kind = HttpErrorKind::Builder,
       .message = "builder error: the value of header X-Note holds a control character"},
      {.name = "a redirect to a file: URL",
       .build = get("/to-file"),
       .kind = HttpErrorKind::Redirect,
       .message = "error following redirect for url (file:///etc/passwd): only https redirects are followed"},
      {.name = "a redirect loop",
       .build = get("/loop"),
       .kind = HttpErrorKind::Redirect,
       .message = fmt::format("error following redirect for url ({}/loop): too many redirects", base())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = send_api_request(c.build);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(find_http_client_error(r.error())->kind, c.kind);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().chain(), c.message);
  }
}

TEST_F(TransportTest, BodyChunksHaveTheirOwnDeadline) {
  const std::string body(5000, 'x');
  api_->add_fault({.path = "/slow", .status = 200, .body = body, .stall_after_bytes = 1000});
  auto r = send_api_request(get("/slow"));
  ASSERT_TRUE(r.has_value()) << r.error().chain();
  // The bytes the fake sends arrive on the full deadline; then the stall on a short one.
  std::string got;
  BodyChunk c;
  while (got.size() < 1000 && (c = r->next_chunk(kApiDeadline)).kind == BodyChunk::Kind::Piece) got += c.bytes;
  EXPECT_EQ(got, body.substr(0, 1000));
  set_scale(kShort);
  c = r->next_chunk(kApiDeadline);
  ASSERT_EQ(c.kind, BodyChunk::Kind::Deadline);
  EXPECT_EQ(c.deadline, kApiDeadline);
  // The answer stays usable: the next wait has a new deadline.
  EXPECT_EQ(r->next_chunk(kApiDeadline).kind, BodyChunk::Kind::Deadline);
  api_->release_stalls();  // the fake now drops the connection
  c = r->next_chunk(std::nullopt);
  ASSERT_EQ(c.kind, BodyChunk::Kind::Failed);
  EXPECT_EQ(find_http_client_error(*c.error)->kind, HttpErrorKind::Body);
}

TEST_F(TransportTest, TaskScopedBaseOverride) {
  const std::string before = api_base_url();
  {
    th::ScopedApiBaseOverride o("http://elsewhere.test");
    EXPECT_EQ(api_base_url(), "http://elsewhere.test");
  }
  EXPECT_EQ(api_base_url(), before);
  th::reset();
  EXPECT_EQ(api_base_url().find('/', 8), std::string::npos) << "no trailing slash: " << api_base_url();
  EXPECT_TRUE(api_base_url().starts_with("https://"));
}

}  // namespace
}  // namespace vantrel::api
