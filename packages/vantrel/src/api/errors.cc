/*
 * Builds the errors the HTTP layer returns and answers questions about them afterwards. A factory
 * renders the text first and then attaches a typed payload (HttpClientError, ApiError or
 * RateLimited) to a base::Error. Callers can go on wrapping that error in context, because the
 * predicates look at the payloads, outermost first, and not at the text. Two predicates judge only
 * the outermost error payload, while the other two search down the chain until a payload decides.
 */
#include "vantrel/api/errors.h"

#include <fmt/format.h>

#include "base/json_writer.h"

namespace vantrel::api {

// Gives an error whose text depends on the cause. With no cause the message stands alone; a
// refusal joins both into one text, "message: cause"; otherwise the cause is the inner error and
// the message a context layer over it. The payload goes on last, so it is found whichever shape
// was chosen.
base::Error http_client_error(HttpErrorKind kind, std::string message, std::string cause, std::string url,
                              bool connect) {
  base::ErrorKind base_kind = base::ErrorKind::Network;
  if (kind == HttpErrorKind::Builder) base_kind = base::ErrorKind::InvalidArgument;
  if (kind == HttpErrorKind::Decode) base_kind = base::ErrorKind::Parse;
  // A refusal (a request not sent, a redirect not followed, an answer not read) says
  // why in its own text: a rendering of that text alone ("builder error") would not.
  const bool refusal =
      kind == HttpErrorKind::Builder || kind == HttpErrorKind::Redirect || kind == HttpErrorKind::Decode;
  base::Error e = cause.empty() ? base::Error(base_kind, std::move(message))
                  : refusal     ? base::Error(base_kind, fmt::format("{}: {}", message, cause))
                                : base::Error(base_kind, std::move(cause)).context(std::move(message));
  return std::move(e).with_payload(HttpClientError{.kind = kind, .connect = connect, .url = std::move(url)});
}

// Splits the count into whole seconds and a nanosecond remainder, then drops trailing zeros: 1500
// ms gives 1 and 500000000, printed as "1.5s". A whole number of seconds has no point at all, as
// in "30s".
std::string format_duration_secs(Duration d) {
  const auto ns = d.count();
  const long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  if (frac == 0) return fmt::format("{}s", secs);
  // Padding to nine digits keeps the zeros after the point: 250 ns becomes "000000250", then
  // "0.00000025s". Unpadded it would read as a quarter of a second.
  std::string digits = fmt::format("{:09d}", frac);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return fmt::format("{}.{}s", secs, digits);
}

// The texts become part of error messages that tests compare word for word, so a changed phrase
// changes what users and tests see. The views point at string literals and stay valid for the
// whole run.
std::optional<std::string_view> reason_phrase(uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

// An unlisted code still gives a full text: 499 becomes "499 <unknown status code>".
std::string status_text(uint16_t status) {
  auto reason = reason_phrase(status);
  return fmt::format("{} {}", status, reason ? *reason : std::string_view("<unknown status code>"));
}

// An ApiError holds either a PravelError or a Silent, so silent() is dereferenced without a check
// once pravel() is null. A third alternative would need its own branch here and in debug(). The
// response is written out again from its parsed value, so white space around the JSON received
// does not show.
std::string ApiError::message() const {
  if (const auto* p = pravel()) {
    return fmt::format("request failed with status {} {}", status_text(p->status), base::json::to_json(p->response));
  }
  return fmt::format("the host sent nothing for {}", format_duration_secs(silent()->duration));
}

std::string ApiError::debug() const {
  if (const auto* p = pravel()) {
    // Doubled braces are fmt's escape for a single one, so the output reads "PravelError {
    // response: ..., status: 403 }".
    return fmt::format("PravelError {{ response: {}, status: {} }}", base::json::to_json(p->response), p->status);
  }
  return fmt::format("Silent({})", format_duration_secs(silent()->duration));
}

// g++ 12 reports variant members of json::Value as maybe-uninitialized here, wrongly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
base::Error pravel_error(uint16_t status, base::json::Value response, bool token_sent) {
  ApiError e{ApiError::PravelError{.response = std::move(response), .status = status, .token_sent = token_sent}};
  // The text must be rendered before e is moved into the payload on the next line.
  std::string message = e.message();
  return base::Error(base::ErrorKind::Http, std::move(message)).with_payload(std::move(e));
}
#pragma GCC diagnostic pop

// The duration printed is the nominal one passed in, so the text says 30s even when a test build
// has shortened the real wait.
base::Error silent_error(Duration deadline) {
  ApiError e{ApiError::Silent{deadline}};
  std::string message = e.message();
  return base::Error(base::ErrorKind::Timeout, std::move(message)).with_payload(std::move(e));
}

// Adds a layer and leaves the inner error in place: its message becomes the second in the chain,
// and its 429 is still there for is_unreachable to find.
base::Error rate_limited(base::Error inner, uint32_t seconds) {
  return std::move(inner)
      .context(fmt::format("rate limited, retry after {}s", seconds))
      .with_payload(RateLimited{seconds});
}

const ApiError* find_api_error(const base::Error& e) { return e.find<ApiError>(); }

namespace {

// Calls pred(http, api) for the outermost frame carrying an error payload, looking
// through context layers (frames without one, RateLimited, ArtifactReplaced).
template <typename F>
bool the_error_is(const base::Error& e, F&& pred) {
  // Stays false when no frame carries either error payload. In the visitor, returning true means
  // go on to the next frame and false means stop.
  bool result = false;
  e.visit_payloads([&](const std::any& payload) {
    if (const auto* h = std::any_cast<HttpClientError>(&payload)) {
      result = pred(h, nullptr);
    } else if (const auto* a = std::any_cast<ApiError>(&payload)) {
      result = pred(nullptr, a);
    } else {
      return true;
    }
    return false;
  });
  return result;
}

// Walks every error payload of the chain, outermost first; the first element whose
// verdict is not "pass on" decides.
enum class Verdict { Pass, Yes, No };
// The judge gets exactly one non-null pointer per call. Other payloads, such as RateLimited, leave
// the verdict at Pass, so the walk goes on below them; a chain that runs out on Pass gives false.
template <typename F>
bool walk_chain(const base::Error& e, F&& judge) {
  Verdict v = Verdict::Pass;
  e.visit_payloads([&](const std::any& payload) {
    if (const auto* h = std::any_cast<HttpClientError>(&payload)) {
      v = judge(h, nullptr);
    } else if (const auto* a = std::any_cast<ApiError>(&payload)) {
      v = judge(nullptr, a);
    }
    return v == Verdict::Pass;
  });
  return v == Verdict::Yes;
}

}  // namespace

const HttpClientError* find_http_client_error(const base::Error& e) { return e.find<HttpClientError>(); }

bool is_connect_error(const base::Error& e) {
  return the_error_is(e, [](const HttpClientError* h, const ApiError*) { return h && h->connect; });
}

// A silence lying under a decode error does not count, since the HttpClientError is met first and
// ends the search.
bool is_silent_timeout(const base::Error& e) {
  return the_error_is(e, [](const HttpClientError*, const ApiError* a) { return a && a->silent(); });
}

bool is_unreachable(const base::Error& e) {
  return walk_chain(e, [](const HttpClientError* h, const ApiError* a) {
    if (h) {
      // Status and Decode mean that an answer did arrive, so they settle nothing and a deeper
      // payload may still say yes. The remaining kinds count as unreachable at once, Builder and
      // Redirect included.
      return (h->kind == HttpErrorKind::Status || h->kind == HttpErrorKind::Decode) ? Verdict::Pass : Verdict::Yes;
    }
    if (a->silent()) return Verdict::Yes;
    const uint16_t s = a->pravel()->status;
    // These four statuses count as the service being out of reach for now. Others, 500 among them,
    // pass on, and the result is false unless a deeper payload says otherwise.
    return (s == 429 || s == 502 || s == 503 || s == 504) ? Verdict::Yes : Verdict::Pass;
  });
}

// Needs both a 401 and a request that carried a token: a 401 to an anonymous request says nothing
// about any token. It is found under context layers too.
bool is_token_refused(const base::Error& e) {
  return walk_chain(e, [](const HttpClientError*, const ApiError* a) {
    return (a && a->pravel() && a->pravel()->status == 401 && a->pravel()->token_sent) ? Verdict::Yes : Verdict::Pass;
  });
}

}  // namespace vantrel::api
