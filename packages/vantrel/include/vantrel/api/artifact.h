// What the artifact download and the dictionary feed need of an answer beyond its
// status: header texts, the storage-attempt verdict, the resume check tied to the
// first answer's ETag, a deadline on every body chunk, and the download's report.
// None of these operations logs or retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vantrel/api/errors.h"
#include "vantrel/api/transport.h"

namespace vantrel::api {

// GET of `url` with no header of its own and no body (the caller adds a Range header
// to a resume). `url` stays the caller's.
Request build_get_url_request(const Client& client, const std::string& url);
// The same for a URL text the request takes over.
Request build_get_text_url_request(const Client& client, std::string url);

// The first value of the header as text, when every byte is a tab or 0x20-0x7E;
// otherwise (or when missing) nothing.
std::optional<std::string> header_text(const Response& response, std::string_view name);

// Whether an attempt failed at the storage host, so the artifact is asked of the API
// itself next: an error holding ApiError::Silent or an HTTP-client error of any kind
// but status; an answer outside 200-299 whose final URL differs from `requested_url`.
bool storage_attempt_failed(const base::Result<Response>& outcome, std::string_view requested_url);

// Accepts the answer to a resume at `offset` only when it is 206, its Content-Range
// begins "bytes {offset}-" and its ETag equals `etag` byte for byte. Otherwise fails
// with "the artifact's resume at byte {} answered {} with content-range {} and etag {}
// where it asked for {}; not splicing another body onto it", under ArtifactReplaced
// ("the artifact was replaced while it downloaded") for 404, 410 or another ETag.
base::Result<Response> check_resume_response(Response response, std::string_view etag, uint64_t offset);

// The ArtifactReplaced marker, looked for through the layers of the error.
bool is_artifact_replaced(const base::Error& e);

// The next chunk of the body, or the Deadline outcome when `deadline` passes first
// (the answer stays usable).
BodyChunk next_body_chunk_with_deadline(Response& response, Duration deadline);

// The host part of a URL, when it has one.
std::optional<std::string> url_host(std::string_view url);

// A finished artifact download.
struct DownloadReport {
  uint64_t bytes = 0;  // body bytes received; also the position a resume asks for
  std::optional<std::string> host;
  std::optional<uint64_t> content_length;
  std::optional<std::string> content_type;
  uint32_t resumes = 0;
  bool via_ipv4 = false;            // the first accepted answer came over the IPv4 route
  bool served_through_api = false;  // the storage attempt failed and the API served the body
};

// "{} bytes from {} (content-length {}, content-type {}, {} resumes)".
std::string display_download_report(const DownloadReport& report);

}  // namespace vantrel::api
