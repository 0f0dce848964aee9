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

// What a peer can make the process hold: each body is read up to a limit that fits
// its endpoint, and never beyond it.
inline constexpr size_t kRecordBodyLimit = size_t{1} << 20;  // one record (account, card, settings…)
inline constexpr size_t kPageBodyLimit = size_t{64} << 20;   // a page of a modification feed
inline constexpr size_t kErrorBodyLimit = size_t{16} << 10;  // the body of an answer outside 200-299

// The body of a 2xx answer ends within this long of its headers, so with the send's
// own deadline no request can take more than two and a half minutes however slowly
// its peer drips.
inline constexpr Duration kApiBodyDeadline = std::chrono::seconds(120);

// The whole body, at most `limit` bytes. A body that sends nothing for 30 seconds
// fails (like a silent error body) instead of hanging, and so does one that has not
// ended kApiBodyDeadline after its headers ("the body did not end within 120s") or
// that passes its limit ("the body passed its limit of {} bytes"). Any failure is the
// HTTP client's decode error carrying the answer's URL (body_decode_error).
base::Result<std::string> read_body_bytes(Response response, size_t limit);

// The body as a JSON value, read under a new 30-second deadline and at most
// kErrorBodyLimit bytes; never fails. The text is decoded with the charset of
// Content-Type (UTF-8 when none; malformed sequences become U+FFFD). A body that is
// not one JSON value gives the JSON string "non-json body: {}" with its first 200
// characters, trimmed; a silent body reads as the text "the host sent nothing for
// 30s", a longer one as "the body passed its limit of 16384 bytes", a failed read as
// empty text.
base::json::Value read_json_body(Response response);
std::pair<uint16_t, base::json::Value> read_status_and_json_body(Response response);

// The seconds of a 429's Retry-After: "+"? digits, fitting 32 bits; else nothing.
std::optional<uint32_t> retry_after_secs(const Response& response);

// The HTTP client's decode error of the answer at `url` that `cause` made unreadable:
// one frame "error decoding response body: {cause's chain}", so that its own text says
// why; the cause's payloads are not kept.
base::Error body_decode_error(const base::Error& cause, const std::string& url);

// The failure of an answer outside 200-299: PravelError with the status and body
// (under RateLimited when `rate_limit` and Retry-After gives a number).
base::Error status_error(Response response, bool rate_limit);

// Decodes a 2xx body of at most `limit` bytes with `parse` (bytes -> Result<T>): the
// record form. Any other status fails with PravelError (rate limited on 429 +
// Retry-After).
template <typename T, typename Parse>
base::Result<T> read_json_response(Response response, Parse&& parse, size_t limit) {
  const uint16_t status = response.status();
  if (status < 200 || status > 299) return std::unexpected(status_error(std::move(response), true));
  const std::string url = response.url();
  std::string body = TRY(read_body_bytes(std::move(response), limit));
  base::Result<T> record = parse(std::string_view(body));
  if (!record) return std::unexpected(body_decode_error(record.error(), url));
  return record;
}

// The status-only form: 2xx (and 404 when `accept_404`) completes without reading the
// body; any other status fails with PravelError (never rate limited).
base::Result<void> read_status_only(Response response, bool accept_404 = false);

}  // namespace vantrel::api
