// The API transport: base URLs, the two process-wide HTTP clients (the default route
// and an IPv4-only one), built requests and answers, the send under a deadline and the
// route fallback every API call goes through.
//
// All calls block the calling task. An answer is returned once the final response's
// status line and headers have arrived; its body is read afterwards, chunk by chunk.
//
//   auto answer = TRY(send_api_request([&](const Client& c) {
//     Request r(c, "GET", api_base_url() + "/settings");
//     r.set_bearer(token);
//     return r;
//   }));
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "vantrel/api/errors.h"

namespace vantrel::api {

// The deadline of every attempt, up to the final response's headers, and of reading
// the body of an answer outside 200-299.
inline constexpr Duration kApiDeadline = std::chrono::seconds(30);

// The base URLs: scheme and host, no path, no trailing slash.
std::string api_base_url();
std::string storage_base_url();
std::string site_base_url();

enum class Route { Default, Ipv4 };
std::string_view route_name(Route route);  // "default route", "ipv4 fallback"

// One route's HTTP client, built on first use and shared by the whole process (its
// connections, DNS cache and TLS sessions are pooled across calls).
class Client {
 public:
  Route route() const { return route_; }
  struct Shared;
  Shared& shared() const { return *shared_; }
  explicit Client(Route route);
  ~Client();

 private:
  Route route_;
  std::unique_ptr<Shared> shared_;
};

// The shared client of a route: the IPv4 one when `ipv4`.
const Client& api_client(bool ipv4);

struct Header {
  std::string name;
  std::string value;
};

// A built request for one client. Setting a header value that holds a control
// character makes the request invalid: its send fails with a builder error that does
// not quote the value, and nothing is sent.
class Request {
 public:
  Request(const Client& client, std::string method, std::string url);

  void set_header(std::string name, std::string value);
  // Authorization "Bearer {}"; a token with control characters is refused.
  void set_bearer(std::string_view token);
  // The body bytes with Content-Type application/json.
  void set_json_body(std::string bytes);

  Route route() const { return route_; }
  const std::string& method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<Header>& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }
  const std::optional<base::Error>& invalid() const { return invalid_; }

 private:
  Route route_;
  std::string method_;
  std::string url_;
  std::vector<Header> headers_;
  std::optional<std::string> body_;
  std::optional<base::Error> invalid_;
};

// True only for GET: such requests can be sent again after their deadline.
bool is_replayable_request(const Request& request);

// One piece of an answer's body.
struct BodyChunk {
  enum class Kind { Piece, End, Failed, Deadline };
  Kind kind = Kind::End;
  std::string bytes{};                 // Piece
  std::optional<base::Error> error{};  // Failed: the HTTP client's body error
  Duration deadline{};                 // Deadline: the duration that passed
};

// An answer: status, headers and the final URL (after redirects); the body is unread.
class Response {
 public:
  struct Transfer;
  explicit Response(std::unique_ptr<Transfer> t);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  uint16_t status() const;
  const std::string& url() const;  // the URL that finally answered
  Route route() const;             // the route whose client got this answer
  const std::vector<Header>& headers() const;
  // The first value of a header (names compare without regard to case), raw bytes.
  std::optional<std::string_view> header(std::string_view name) const;
  // Whether the request that got this answer (its last hop) carried Authorization.
  bool sent_authorization() const;

  // The next piece of the body. With a deadline, waits at most that long (the data
  // that is ready when the timer fires wins); without one, waits for as long as the
  // connection stays open.
  BodyChunk next_chunk(std::optional<Duration> deadline);
  // The same with an absolute limit from deadline_after(); a Deadline outcome then
  // carries no duration.
  BodyChunk next_chunk_until(std::chrono::steady_clock::time_point until);

 private:
  std::unique_ptr<Transfer> t_;
};

// The point in time at which a wait of `nominal` ends (the test build may scale it).
std::chrono::steady_clock::time_point deadline_after(Duration nominal);

// Sends under `deadline`, which covers name resolution, connecting, TLS, redirects,
// writing the request and the wait for the final status line and headers. When it
// passes first the send is abandoned (its connection closed) and the error is
// ApiError::Silent carrying `deadline` itself.
base::Result<Response> send_with_deadline(const Request& request, Duration deadline);

// Builds a call's request for a given client.
using RequestBuilder = std::function<Request(const Client&)>;

// The route fallback: sends on the route that last worked; after a connect failure
// (any method) or a deadline on a GET, builds the request again for the other route
// and sends once more. A retry that gets an answer makes its route the first choice
// for the rest of the process; a failed retry returns its error under
// "ipv4 fallback also failed after: {}" / "default route also failed after: {}".
base::Result<Response> send_api_request(const RequestBuilder& build);

// The process-wide route flag: true while the IPv4 route is tried first.
bool prefer_ipv4_route();

}  // namespace vantrel::api
