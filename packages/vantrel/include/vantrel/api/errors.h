// The errors of the API client and the predicates that sort them.
//
// Typed errors travel as payloads of base::Error frames:
//   HttpClientError  the HTTP client's own failure, with its kind
//   ApiError         PravelError (a status outside 200-299 and the body as JSON) or
//                    Silent (the deadline passed before the awaited answer)
//   RateLimited      a context layer over a 429 PravelError that carried Retry-After
// Frames without a payload are context layers. "The error" of a chain, looked for
// through its context layers but not into its causes, is its outermost frame that
// carries an error payload (HttpClientError or ApiError).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json_value.h"

namespace vantrel::api {

using Duration = std::chrono::nanoseconds;

// The kinds of the HTTP client's errors, by meaning.
enum class HttpErrorKind {
  Builder,   // building the request failed (bad URL, bad header value)
  Request,   // sending failed: no connection, TLS, a reset before the answer's head
  Redirect,  // following redirects failed
  Status,    // made from an answer's status (never asked for by this client)
  Body,      // a body failed while sent, or while read chunk by chunk
  Decode,    // reading a whole body failed, or it does not fit the expected record
  Upgrade,   // a protocol upgrade failed
};

struct HttpClientError {
  HttpErrorKind kind = HttpErrorKind::Request;
  // The connection could not be set up (name resolution, TCP, TLS handshake, proxy).
  bool connect = false;
  std::string url{};
};

// An HTTP-client error: the outer frame `message` (with the payload) over `cause`
// (the client's own report), or a single frame when `cause` is empty. A refusal (the
// builder, redirect and decode kinds) is one frame "{message}: {cause}", so that its
// own text says why.
base::Error http_client_error(HttpErrorKind kind, std::string message, std::string cause, std::string url = {},
                              bool connect = false);

// "the host sent nothing for {}" with the duration as seconds ("30s", "0.25s").
std::string format_duration_secs(Duration d);

// The reason phrase of a status code, or nothing.
std::optional<std::string_view> reason_phrase(uint16_t status);
// "404 Not Found", or "499 <unknown status code>".
std::string status_text(uint16_t status);

// The API's own error: PravelError (the API answered outside 200-299; `response` is
// the body as read_json_body reads it, never absent) or Silent (the deadline passed
// first; `duration` is the deadline that was set, not a measured time).
struct ApiError {
  struct PravelError {
    base::json::Value response;
    uint16_t status = 0;
    // Whether the refused request carried a bearer token: a 401 to a request without
    // one (the dictionary feed, the artifact) refuses no token.
    bool token_sent = true;
  };
  struct Silent {
    Duration duration{};
  };
  std::variant<PravelError, Silent> value;

  const PravelError* pravel() const { return std::get_if<PravelError>(&value); }
  const Silent* silent() const { return std::get_if<Silent>(&value); }
  // "request failed with status {} {}" / "the host sent nothing for {}".
  std::string message() const;
  // "PravelError { response: {...}, status: 404 }" / "Silent(30s)".
  std::string debug() const;
};

// As error values (ErrorKind Http / Timeout), the ApiError as the frame's payload.
base::Error pravel_error(uint16_t status, base::json::Value response, bool token_sent = true);
base::Error silent_error(Duration deadline);

// The context RateLimited over a 429: "rate limited, retry after {}s".
struct RateLimited {
  uint32_t seconds = 0;
};
base::Error rate_limited(base::Error inner, uint32_t seconds);

// The marker laid on a rejected resume when the artifact changed on the server.
struct ArtifactReplaced {};

const ApiError* find_api_error(const base::Error& e);
const HttpClientError* find_http_client_error(const base::Error& e);

// The predicates. The first two look at "the error" (through context layers, not
// into causes); the last two walk the whole chain, outermost first.
bool is_connect_error(const base::Error& e);
bool is_silent_timeout(const base::Error& e);
// A transport failure, a deadline, or a PravelError of 429, 502, 503 or 504.
bool is_unreachable(const base::Error& e);
// A PravelError of 401 to a request that carried a token (the device token was refused).
bool is_token_refused(const base::Error& e);

}  // namespace vantrel::api
