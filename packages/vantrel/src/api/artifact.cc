/*
 * Holds the checks and small helpers around one artifact download: telling a failed storage host
 * from a refusal by the API, accepting or refusing a resume answer, and working out the time
 * limit. Header values pass through header_text first, so an absent header and an unprintable one
 * look alike to the checks after it. A refused resume becomes an error, which carries an
 * ArtifactReplaced payload when the artifact itself is gone or changed; is_artifact_replaced looks
 * for that payload.
 */
#include "vantrel/api/artifact.h"

#include <curl/curl.h>
#include <fmt/format.h>

namespace vantrel::api {
namespace {

bool visible(std::string_view v) {
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// "bytes N-..." with N (an optional "+", then digits, within 64 bits) equal to `offset`.
bool content_range_starts_at(const std::optional<std::string>& range, uint64_t offset) {
  if (!range || !range->starts_with("bytes ")) return false;
  std::string_view rest = std::string_view(*range).substr(6);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view number = rest.substr(0, dash);
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return false;
  uint64_t n = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap round to a matching offset: after
    // 1844674407370955161 a digit 5 still fits 64 bits and a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  return n == offset;
}

}  // namespace

Request build_get_url_request(const Client& client, const std::string& url) { return Request(client, "GET", url); }

Request build_get_text_url_request(const Client& client, std::string url) {
  return Request(client, "GET", std::move(url));
}

std::optional<std::string> header_text(const Response& response, std::string_view name) {
  auto v = response.header(name);
  if (!v || !visible(*v)) return std::nullopt;
  return std::string(*v);
}

bool storage_attempt_failed(const base::Result<Response>& outcome, std::string_view requested_url) {
  if (!outcome) {
    bool failed = false;
    outcome.error().visit_payloads([&](const std::any& payload) {
      if (const auto* h = std::any_cast<HttpClientError>(&payload)) {
        failed = h->kind != HttpErrorKind::Status;
      } else if (const auto* a = std::any_cast<ApiError>(&payload)) {
        failed = a->silent();
      }
      // A later payload would overwrite `failed`, so the visitor returns false as soon as it is
      // true.
      return !failed;
    });
    return failed;
  }
  const uint16_t s = outcome->status();
  if (s >= 200 && s <= 299) return false;
  // The response's URL is the one that answered after redirects. If it is still the requested one,
  // the refusal came from the API itself and stands.
  return outcome->url() != requested_url;
}

base::Result<Response> check_resume_response(Response response, std::string_view etag, uint64_t offset) {
  const uint16_t status = response.status();
  const std::optional<std::string> range = header_text(response, "Content-Range");
  const std::optional<std::string> got_etag = header_text(response, "ETag");
  // The ETag is compared byte for byte, so the weak form W/"abc" does not match "abc".
  if (status == 206 && content_range_starts_at(range, offset) && got_etag && *got_etag == etag) return response;
  base::Error e = base::Error::make(
      base::ErrorKind::Http,
      "the artifact's resume at byte {} answered {} with content-range {} and etag {} where it asked for {}; "
      "not splicing another body onto it",
      offset, status_text(status), range ? *range : "absent", got_etag ? *got_etag : "absent", etag);
  // A missing ETag is refused above but does not count as a replacement; a different one does,
  // whatever the status.
  if (status == 404 || status == 410 || (got_etag && *got_etag != etag)) {
    e = std::move(e).context("the artifact was replaced while it downloaded").with_payload(ArtifactReplaced{});
  }
  return std::unexpected(std::move(e));
}

bool is_artifact_replaced(const base::Error& e) { return e.find<ArtifactReplaced>() != nullptr; }

BodyChunk next_body_chunk_with_deadline(Response& response, Duration deadline) { return response.next_chunk(deadline); }

std::optional<std::string> url_host(std::string_view url) {
  CURLU* u = curl_url();
  std::optional<std::string> out;
  // curl needs a terminated string, which a string_view does not promise.
  const std::string text(url);
  char* host = nullptr;
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
    // Copied before curl_free releases curl's buffer.
    out = host;
  }
  curl_free(host);
  curl_url_cleanup(u);
  return out;
}

std::string display_download_report(const DownloadReport& r) {
  return fmt::format("{} bytes from {} (content-length {}, content-type {}, {} resumes)", r.bytes,
                     r.host ? *r.host : "an unknown host",
                     r.content_length ? std::to_string(*r.content_length) : "absent",
                     r.content_type ? *r.content_type : "absent", r.resumes);
}

std::chrono::seconds artifact_time_limit(std::optional<uint64_t> content_length) {
  using std::chrono::seconds;
  const seconds ceiling = kArtifactTimeCeiling;
  if (!content_length) return ceiling;
  const auto deadline = std::chrono::duration_cast<seconds>(kApiDeadline);
  // With a 30 s deadline and 20 resumes this is 4 * 30 + 20 * (30 + 16 + 60) = 2240 s.
  const seconds waits = 4 * deadline + kMaxResumes * (deadline + seconds(16) + 2 * deadline);
  const uint64_t floor_rate = kArtifactFloorBytes / 30;  // bytes per second
  // Rounds up: at 16384 bytes per second, 600000 bytes take 36 full seconds and a rest, so 37.
  const uint64_t body_s = *content_length / floor_rate + (*content_length % floor_rate != 0);
  // Compared before the signed conversion and the sum, so a huge announced length gives the
  // ceiling instead of overflowing. The ceiling must not be below `waits`, because a negative
  // difference would turn into a huge unsigned number.
  if (body_s >= static_cast<uint64_t>((ceiling - waits).count())) return ceiling;
  return waits + seconds(static_cast<int64_t>(body_s));
}

}  // namespace vantrel::api
