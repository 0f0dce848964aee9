// The artifact download: first request (with its one API retry after a failed storage
// attempt), then the body, resumed after drops against the first answer's ETag.
#include <algorithm>

#include <fmt/format.h>

#include "vantrel/api/artifact.h"
#include "vantrel/api/endpoints.h"
#include "vantrel/api/responses.h"

namespace vantrel::api {
namespace {

// Sends one GET, with an open-ended range when an offset is given: 1000 becomes "bytes=1000-", the
// byte at index 1000 and all after it.
base::Result<Response> send_get(const std::string& url, std::optional<uint64_t> range_from) {
  return send_api_request([&](const Client& c) {
    Request r = build_get_url_request(c, url);
    if (range_from) r.set_header("Range", fmt::format("bytes={}-", *range_from));
    return r;
  });
}

bool is_2xx(const Response& r) { return r.status() >= 200 && r.status() <= 299; }

base::Error cancelled() { return base::Error(base::ErrorKind::Cancelled, "the artifact download was cancelled"); }

// The accepted first answer, and whether the API served it after the storage host failed.
struct FirstAnswer {
  Response response;
  bool served_through_api = false;
};

// Asks the normal URL first and the via-API one at most once, and only when storage_attempt_failed
// blames the storage host. A refusal by the API itself is returned at once.
base::Result<FirstAnswer> first_answer(uint32_t schema_version) {
  const std::string url = TRY(artifact_url(schema_version, false));
  const std::string api_url = TRY(artifact_url(schema_version, true));
  base::Result<Response> first = send_get(url, std::nullopt);
  if (!storage_attempt_failed(first, url)) {
    if (!first) return std::unexpected(std::move(first).error());
    if (!is_2xx(*first)) return std::unexpected(status_error(std::move(*first), false));
    return FirstAnswer{std::move(*first), false};
  }
  base::Error storage = first ? status_error(std::move(*first), false) : std::move(first).error();
  // The storage error is flattened to its whole chain here, so it can be put as context on the
  // retry's error and both causes stay readable.
  const std::string storage_text =
      std::move(storage).context("the storage host did not answer the artifact; asked through the API").chain();
  base::Result<Response> retry = send_get(api_url, std::nullopt);
  if (!retry) return std::unexpected(std::move(retry).error().context(storage_text));
  if (!is_2xx(*retry)) return std::unexpected(status_error(std::move(*retry), false).context(storage_text));
  return FirstAnswer{std::move(*retry), true};
}

}  // namespace

// Hands the body to `consume` in order, each byte once, across as many answers as it takes. The
// outer loop reads pieces; a drop enters the inner loop, which pauses and resumes until an answer
// is accepted or the download ends with an error. An error from `consume` ends it without a
// resume.
base::Result<DownloadReport> download_artifact(uint32_t schema_version, const ArtifactChunkConsumer& consume,
                                               base::Clock& clock, const base::CancelToken& cancel,
                                               const ArtifactStallNotice& stall) {
  // Taken before the first request, so the time spent waiting for that answer counts towards the
  // limit.
  const base::Instant started = clock.now();
  FirstAnswer first = TRY(first_answer(schema_version));
  Response body = std::move(first.response);

  DownloadReport report;
  // Resumes go straight to the URL that answered, after redirects, because the ETag kept below
  // belongs to that host's copy.
  const std::string answering_url = body.url();
  const std::optional<std::string> etag = header_text(body, "ETag");
  report.host = url_host(answering_url);
  report.content_type = header_text(body, "Content-Type");
  if (auto len = header_text(body, "Content-Length")) {
    uint64_t n = 0;
    bool ok = !len->empty();
    for (char c : *len) {
      // Refuses before the multiplication could overflow, whatever the next digit is. A length
      // that does not parse stays unset, and the time limit is then the ceiling.
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (ok) report.content_length = n;
  }
  report.via_ipv4 = body.route() == Route::Ipv4;
  report.served_through_api = first.served_through_api;
  // However the body comes (slow, dripping just above the floor, resumed again and
  // again), the whole download ends at its limit.
  const std::chrono::seconds limit = artifact_time_limit(report.content_length);
  // Measured on the caller's clock, while the rate window further down uses the steady clock.
  auto past_limit = [&]() -> std::optional<base::Error> {
    if (clock.now() - started < limit) return std::nullopt;
    return base::Error::make(base::ErrorKind::Timeout,
                             "the artifact download ran past its time limit of {} s at byte {}", limit.count(),
                             report.bytes);
  };

  uint32_t since_chunk = 0;  // resume requests since the last chunk arrived
  // The rate window of the answer being read: opened by its first bytes.
  bool window_open = false;
  std::chrono::steady_clock::time_point window_end{};
  uint64_t window_bytes = 0;
  bool stalled = false;
  const auto tell_stalled = [&](bool now) {
    // Repeated states are dropped, so the listener hears each change once and nothing at all if
    // the stream never stalls.
    if (now == stalled) return;
    stalled = now;
    if (stall) stall(now);
  };
  for (;;) {
    if (cancel.cancelled()) return std::unexpected(cancelled());
    // The silence deadline in two parts: the stall is told after the first.
    BodyChunk chunk = next_body_chunk_with_deadline(body, kArtifactStallNotice);
    if (chunk.kind == BodyChunk::Kind::Deadline) {
      tell_stalled(true);
      // Waits only for the rest of the deadline, so both waits together last kApiDeadline.
      chunk = next_body_chunk_with_deadline(body, kApiDeadline - kArtifactStallNotice);
    }
    std::optional<base::Error> slow;
    if (chunk.kind == BodyChunk::Kind::Piece) {
      since_chunk = 0;
      tell_stalled(false);
      // Added before the call, so the total passed to `consume` already includes this chunk.
      report.bytes += chunk.bytes.size();
      const auto* p = reinterpret_cast<const uint8_t*>(chunk.bytes.data());
      TRY(consume(std::span<const uint8_t>(p, chunk.bytes.size()), report.bytes, report.content_length));
      if (auto late = past_limit()) return std::unexpected(std::move(*late));
      const auto now = std::chrono::steady_clock::now();
      // The first chunk opens the window and its bytes are not counted; later chunks are added in
      // the condition below, whether or not the window has ended.
      if (!window_open) {
        window_open = true;
        window_end = deadline_after(kApiDeadline);
      } else if (window_bytes += chunk.bytes.size(); now >= window_end) {
        if (window_bytes < kArtifactFloorBytes) {
          slow = base::Error::make(base::ErrorKind::Timeout,
                                   "the artifact stream brought {} bytes in {}, below its floor of {}", window_bytes,
                                   format_duration_secs(kApiDeadline), kArtifactFloorBytes);
        }
        window_end = deadline_after(kApiDeadline);
        window_bytes = 0;
      }
      // A chunk that closes a slow window has already been consumed, so falling through to the
      // resume loses nothing.
      if (!slow) continue;
    }
    if (chunk.kind == BodyChunk::Kind::End) return report;

    // A drop: the stream failed, fell silent or ran below its floor.
    tell_stalled(true);
    // Closed so that the pause and the wait for the next answer do not count against that answer's
    // rate.
    window_open = false;
    window_bytes = 0;
    base::Error drop = slow                                                   ? std::move(*slow)
                       : chunk.kind == BodyChunk::Kind::Failed && chunk.error ? std::move(*chunk.error)
                                                                              : silent_error(kApiDeadline);
    for (;;) {
      if (!etag) return std::unexpected(std::move(drop).context("the artifact carries no ETag to resume against"));
      // Counts resumes over the whole download; unlike since_chunk, a new chunk does not set it
      // back.
      if (report.resumes >= kMaxResumes) {
        return std::unexpected(std::move(drop).context(
            fmt::format("the artifact stream dropped at byte {} after {} resumes", report.bytes, report.resumes)));
      }
      // Doubles while nothing arrives and stops at 2^4: 1, 2, 4, 8, 16, 16 seconds. A received
      // chunk starts it at 1 again.
      const auto pause = std::chrono::seconds(int64_t{1} << std::min<uint32_t>(since_chunk, 4));
      if (!clock.sleep_for(pause, cancel)) return std::unexpected(cancelled());
      // Checked again after the pause, so no request is sent once the limit has passed.
      if (auto late = past_limit()) return std::unexpected(std::move(*late));
      ++since_chunk;
      ++report.resumes;
      // Bytes received so far is also the index of the next byte needed: after 1000 bytes (0 to
      // 999) the range starts at 1000.
      base::Result<Response> resumed = send_get(answering_url, report.bytes);
      if (!resumed) {
        // A failed send becomes the new cause and uses up one resume, then the loop tries again.
        // An answer that fails the check below ends the download instead.
        drop = std::move(resumed).error();
        continue;
      }
      body = TRY(check_resume_response(std::move(*resumed), *etag, report.bytes));
      break;
    }
  }
}

}  // namespace vantrel::api
