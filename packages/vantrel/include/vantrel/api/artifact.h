// What the artifact download and the dictionary feed need of an answer beyond its
// status: header texts, the storage-attempt verdict, the resume check tied to the
// first answer's ETag, a deadline on every body chunk, and the download's report.
// None of these operations logs or retries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime.h"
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
  std::optional<std::string> content_type{};
  uint32_t resumes = 0;
  bool via_ipv4 = false;            // the first accepted answer came over the IPv4 route
  bool served_through_api = false;  // the storage attempt failed and the API served the body
};

// "{} bytes from {} (content-length {}, content-type {}, {} resumes)".
std::string display_download_report(const DownloadReport& report);

// Resume requests one download may make.
inline constexpr uint32_t kMaxResumes = 20;

// The slowest artifact body taken: once an answer's first bytes are in, each 30 s
// brings at least this many (16 KiB/s, at which a dictionary of a few hundred MiB
// would still take hours), or the stream counts as dropped and is resumed like a
// silent one. So a peer that drips holds a download for at most the resumes' windows.
inline constexpr uint64_t kArtifactFloorBytes = 30 * 16384;

// How long a body may send nothing before the download tells its stall notice so
// (the drop itself still comes at the 30 s deadline).
inline constexpr Duration kArtifactStallNotice = std::chrono::seconds(5);

// Told true when the body has sent nothing for kArtifactStallNotice or dropped and is
// being resumed, and false when bytes flow again; only on a change. This system's own
// rule: the download says when it stands still, so a screen can say so.
using ArtifactStallNotice = std::function<void(bool stalled)>;

// The longest one download may take, from its first request: its announced length at
// the floor (16 KiB/s, rounded up to whole seconds), plus the waits the transfer may
// make besides the body: two first sends (the storage attempt and the API retry) on
// each of two routes, and for each of kMaxResumes resumes the 30 s that ended the
// stream, the longest pause and two sends. At most kArtifactTimeCeiling, which is also
// the limit of a body of unannounced length: at the floor the ceiling still brings an
// artifact of some 300 MiB, more than twice the real-size dictionary's (126 MiB
// sealed), and a peer that announces gigabytes or drips just above the floor holds a
// pass for hours, not days.
inline constexpr std::chrono::hours kArtifactTimeCeiling{6};
std::chrono::seconds artifact_time_limit(std::optional<uint64_t> content_length);

// Takes each body chunk in order, every byte exactly once (a resumed body continues at
// the next byte), with the bytes received so far (this chunk included) and the
// Content-Length of the first accepted answer. Its error ends the download at once,
// unchanged: no resume, no other route, no API retry.
using ArtifactChunkConsumer = std::function<base::Result<void>(std::span<const uint8_t> chunk, uint64_t received,
                                                               std::optional<uint64_t> content_length)>;

// Downloads the artifact of `schema_version`: GET {api}/dictionary/artifact?schema_version=N
// with no Authorization (the API may redirect to the storage host). A storage attempt
// that fails (silence, a transport error, a status outside 200-299 from where the API
// redirected) is followed by one request with via=api. A body that breaks off or sends
// nothing for 30 s (or less than kArtifactFloorBytes in 30 s) is resumed at the byte
// reached, against the first answer's ETag,
// after 1, 2, 4, 8, 16, 16, ... s on `clock` (counted from the last chunk), at most
// kMaxResumes times; a resume answered otherwise than 206 at that byte with that ETag
// ends it (under ArtifactReplaced for 404, 410 or another ETag). A download still
// running at artifact_time_limit on `clock` ends at its next chunk or pause with "the
// artifact download ran past its time limit of {} s at byte {}". Every request goes
// through the route fallback. Writes no log line. A cancelled `cancel` ends it with a
// Cancelled error at its next pause or chunk. `stall` (when given) hears when the body
// stands still and when it moves again.
base::Result<DownloadReport> download_artifact(uint32_t schema_version, const ArtifactChunkConsumer& consume,
                                               base::Clock& clock = base::app_clock(),
                                               const base::CancelToken& cancel = base::CancelToken(),
                                               const ArtifactStallNotice& stall = {});

}  // namespace vantrel::api
