/*
 * Turns HTTP responses into body bytes, JSON values or errors. Success bodies go through
 * read_body_bytes, which fails when a limit or deadline is passed. Error bodies go through
 * read_json_body, which always yields a value, so that the status is never lost to a bad body.
 * status_error ties that value to the status and, when asked, to the Retry-After header. A
 * Response is consumed by reading its body, so whatever is needed from its headers has to be taken
 * first.
 */
#include "vantrel/api/responses.h"

#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "base/json_reader.h"
#include "base/utf8.h"

namespace vantrel::api {
namespace {

bool visible(std::string_view v) {
  for (char ch : v) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed.
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The charset parameter of a Content-Type value, lower-cased, or "".
std::string charset_of(std::string_view content_type) {
  const std::string ct = lower(content_type);
  size_t at = ct.find("charset=");
  if (at == std::string::npos) return "";
  // Skips the eight characters of "charset=". The view points into the local ct, hence the copy on
  // return. A value of "windows-1252" in quotes loses the opening quote here and ends at the
  // closing one.
  std::string_view v = std::string_view(ct).substr(at + 8);
  if (!v.empty() && v.front() == '"') v.remove_prefix(1);
  size_t end = v.find_first_of("\"; \t");
  return std::string(v.substr(0, end));
}

// The text read with ICU's converter of that charset (malformed or unmapped bytes
// become its substitute character); nothing when ICU knows no such charset. Error
// bodies are at most kErrorBodyLimit bytes, well within ICU's 32-bit lengths.
std::optional<std::string> convert_with_icu(std::string_view bytes, const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), conv, status);
  // Closed before the status is looked at, so the converter is released on failure as well.
  ucnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string decode_text(std::string_view bytes, const std::string& charset) {
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" || charset == "ascii") {
    std::string out;
    // In Latin-1 the byte value is the code point: 0xe9 is U+00E9, appended as the two bytes c3
    // a9.
    for (char ch : bytes) base::utf8::append(out, static_cast<unsigned char>(ch));
    return out;
  }
  if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
    if (auto text = convert_with_icu(bytes, charset)) return std::move(*text);
  }
  return base::utf8::to_valid_lossy(bytes);
}

// The characters with Unicode's White_Space property, not just the ASCII ones.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string trim_unicode(std::string_view s) {
  std::u32string u = base::utf8::decode_lossy(s);
  size_t b = 0, e = u.size();
  while (b < e && is_white(u[b])) ++b;
  while (e > b && is_white(u[e - 1])) --e;
  return base::utf8::encode(std::u32string_view(u).substr(b, e - b));
}

}  // namespace

// Flattens the cause's whole chain into one text and keeps its kind, but not its payloads. A
// silence while reading a success body is therefore a Decode error to the predicates, and
// is_unreachable says no.
base::Error body_decode_error(const base::Error& cause, const std::string& url) {
  return base::Error(cause.kind(), fmt::format("error decoding response body: {}", cause.chain()))
      .with_payload(HttpClientError{.kind = HttpErrorKind::Decode, .connect = false, .url = url});
}

base::Result<std::string> read_body_bytes(Response response, size_t limit) {
  // Two clocks run: this one is set once for the whole body, while the silence deadline in the
  // loop starts again for each chunk.
  const auto body_until = deadline_after(kApiBodyDeadline);
  std::string out;
  for (;;) {
    const auto silence_until = deadline_after(kApiDeadline);
    BodyChunk c = response.next_chunk_until(std::min(silence_until, body_until));
    switch (c.kind) {
      case BodyChunk::Kind::Piece:
        // out never exceeds limit, so the subtraction cannot wrap, whereas adding the sizes could.
        // With a limit of 1000 and 990 bytes held, a piece of 10 fits and one of 11 fails.
        if (c.bytes.size() > limit - out.size()) {
          return std::unexpected(body_decode_error(
              base::Error::make(base::ErrorKind::Parse, "the body passed its limit of {} bytes", limit),
              response.url()));
        }
        out += c.bytes;
        break;
      case BodyChunk::Kind::End: return out;
      case BodyChunk::Kind::Failed: return std::unexpected(body_decode_error(*c.error, response.url()));
      case BodyChunk::Kind::Deadline:
        // The wait ended at the earlier of the two deadlines, so comparing them tells which one
        // passed; a tie is reported as silence.
        if (silence_until <= body_until) {
          return std::unexpected(body_decode_error(silent_error(kApiDeadline), response.url()));
        }
        return std::unexpected(
            body_decode_error(base::Error::make(base::ErrorKind::Timeout, "the body did not end within {}",
                                                format_duration_secs(kApiBodyDeadline)),
                              response.url()));
    }
  }
}

base::json::Value read_json_body(Response response) {
  // One deadline covers the whole error body and is not renewed by chunks.
  const auto until = deadline_after(kApiDeadline);
  std::string bytes;
  std::string text;
  bool have_text = false;
  for (bool reading = true; reading;) {
    BodyChunk c = response.next_chunk_until(until);
    switch (c.kind) {
      case BodyChunk::Kind::Piece:
        if (c.bytes.size() > kErrorBodyLimit - bytes.size()) {
          text = fmt::format("the body passed its limit of {} bytes", kErrorBodyLimit);
          have_text = true;
          reading = false;
          break;
        }
        bytes += c.bytes;
        break;
      case BodyChunk::Kind::End: reading = false; break;
      case BodyChunk::Kind::Failed:
        // Bytes already received are dropped, so the result is the string "non-json body: " with
        // nothing after it.
        have_text = true;  // a failed read is empty text
        reading = false;
        break;
      case BodyChunk::Kind::Deadline:
        // Only the words of the silence are kept, as body text. The error built later carries the
        // status and does not count as a silent timeout.
        text = silent_error(kApiDeadline).message();
        have_text = true;
        reading = false;
        break;
    }
  }
  if (!have_text) {
    const auto ct = response.header("Content-Type");
    text = decode_text(bytes, ct ? charset_of(*ct) : "");
  }
  if (auto v = base::json::parse_value(text, base::json::Reader::Input::kText)) return std::move(*v);
  // Cuts to 200 characters first and trims afterwards, so leading white space uses up part of the
  // 200.
  return base::json::Value(fmt::format("non-json body: {}", trim_unicode(base::utf8::truncate_scalars(text, 200))));
}

std::pair<uint16_t, base::json::Value> read_status_and_json_body(Response response) {
  const uint16_t status = response.status();
  return {status, read_json_body(std::move(response))};
}

std::optional<uint32_t> retry_after_secs(const Response& response) {
  if (response.status() != 429) return std::nullopt;
  auto value = response.header("Retry-After");
  if (!value || !visible(*value)) return std::nullopt;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so n is at most UINT32_MAX before the next multiplication and the
    // 64-bit value cannot overflow, however long the header is.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

base::Error status_error(Response response, bool rate_limit) {
  // The header and the authorization flag must be read before the response is moved into the body
  // reader below.
  const std::optional<uint32_t> retry = rate_limit ? retry_after_secs(response) : std::nullopt;
  const bool token_sent = response.sent_authorization();
  auto [status, body] = read_status_and_json_body(std::move(response));
  base::Error e = pravel_error(status, std::move(body), token_sent);
  if (retry) return rate_limited(std::move(e), *retry);
  return e;
}

// On success the body is left unread. An error from here never has the RateLimited layer, even for
// a 429 with Retry-After.
base::Result<void> read_status_only(Response response, bool accept_404) {
  const uint16_t s = response.status();
  if ((s >= 200 && s <= 299) || (accept_404 && s == 404)) return {};
  return std::unexpected(status_error(std::move(response), false));
}

}  // namespace vantrel::api
