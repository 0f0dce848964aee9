// Reading answers of the API: a record from a 2xx body, the JSON of any other body,
// and the judging forms the endpoints use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json_value.h"
#include "vantrel/api/errors.h"
#include "vantrel/api/transport.h"

namespace vantrel::api {

// The whole body. The read has no overall time limit, but a body that sends nothing
// for 30 seconds fails (like a silent error body) instead of hanging. Any failure is
// the HTTP client's decode error carrying the answer's URL, over its cause.
base::Result<std::string> read_body_bytes(Response response);

// The body as a JSON value, read under a new 30-second deadline; never fails. The
// text is decoded with the charset of Content-Type (UTF-8 when none; malformed
// sequences become U+FFFD). A body that is not one JSON value gives the JSON string
// "non-json body: {}" with its first 200 characters, trimmed; a silent body reads as
// the text "the host sent nothing for 30s", a failed read as empty text.
base::json::Value read_json_body(Response response);
std::pair<uint16_t, base::json::Value> read_status_and_json_body(Response response);

// The seconds of a 429's Retry-After: "+"? digits, fitting 32 bits; else nothing.
std::optional<uint32_t> retry_after_secs(const Response& response);

// The failure of an answer outside 200-299: PravelError with the status and body
// (under RateLimited when `rate_limit` and Retry-After gives a number).
base::Error status_error(Response response, bool rate_limit);

// Decodes a 2xx body with `parse` (bytes -> Result<T>): the record form. Any other
// status fails with PravelError (rate limited on 429 + Retry-After).
template <typename T, typename Parse>
base::Result<T> read_json_response(Response response, Parse&& parse) {
  const uint16_t status = response.status();
  if (status < 200 || status > 299) return std::unexpected(status_error(std::move(response), true));
  const std::string url = response.url();
  std::string body = TRY(read_body_bytes(std::move(response)));
  base::Result<T> record = parse(std::string_view(body));
  if (!record) {
    return std::unexpected(std::move(record).error().context("error decoding response body").with_payload(
        HttpClientError{HttpErrorKind::Decode, false, url}));
  }
  return record;
}

// The status-only form: 2xx (and 404 when `accept_404`) completes without reading the
// body; any other status fails with PravelError (never rate limited).
base::Result<void> read_status_only(Response response, bool accept_404 = false);

}  // namespace vantrel::api
