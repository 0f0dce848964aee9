/*
 * Tests the artifact helpers against real HTTP answers: nginx supplies genuine ETag and Range
 * behaviour, and the fake API supplies answers that a static server would not give. Requests go
 * through the same send_api_request path as the download, and the responses are then handed to the
 * check under test. Tests that install a hook configuration reset it at the end, since it is
 * shared by the whole process. The last test covers the report text and the host taken from a URL,
 * and needs no server.
 */
#include "vantrel/api/artifact.h"

#include <random>

#include <gtest/gtest.h>

#include "fakes/fake_api.h"
#include "fakes/nginx.h"
#include "vantrel/api/responses.h"
#include "vantrel/api/test_hooks.h"

namespace vantrel::api {
namespace {

namespace th = test_hooks;

std::string random_bytes(size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(5);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

base::Result<Response> get(const std::string& url, std::optional<std::string> range = std::nullopt) {
  // The lambda builds the request for whichever client it is handed and moves nothing out of its
  // captures, so calling it again gives the same request.
  return send_api_request([&](const Client& c) {
    Request r = build_get_url_request(c, url);
    if (range) r.set_header("Range", *range);
    return r;
  });
}

std::string read_all(Response r) {
  std::string out;
  // The loop ends on anything but a piece, so a failed or silent stream gives a short string and
  // shows up in the caller's comparison, not as an error.
  for (BodyChunk c; (c = next_body_chunk_with_deadline(r, kApiDeadline)).kind == BodyChunk::Kind::Piece;)
    out += c.bytes;
  return out;
}

// nginx serves the artifact with real ETag and Range answers.
class ResumeTest : public ::testing::Test {
 protected:
  // The sizes are written out as literals in the expected Content-Range texts below; changing one
  // means changing those too.
  static constexpr uint64_t kSize = 2097152;
  static constexpr uint64_t kHalf = 1048576;
  void SetUp() override {
    auto n = fakes::Nginx::start();
    ASSERT_TRUE(n.has_value()) << n.error().message();
    nginx_ = std::move(*n);
    body_ = random_bytes(kSize);
    // The file has to exist before the first request, because the ETag that the tests resume
    // against is taken from that answer.
    ASSERT_TRUE(nginx_->write_file("artifact.bin", body_).has_value());
    auto first = get(nginx_->url("artifact.bin"));
    ASSERT_TRUE(first.has_value()) << first.error().chain();
    ASSERT_EQ(first->status(), 200);
    // A missing or unprintable ETag becomes an empty string, which the next line turns into a
    // failure before any test body runs.
    etag_ = header_text(*first, "ETag").value_or("");
    ASSERT_FALSE(etag_.empty());
  }
  void TearDown() override { th::reset(); }

  // `asked` goes into the Range header and `checked` into the check. Keeping them apart lets a
  // test get an honest answer for one offset and judge it against another.
  base::Result<Response> resume(const std::string& path, uint64_t asked, uint64_t checked, std::string_view etag) {
    auto r = get(nginx_->url(path), fmt::format("bytes={}-", asked));
    EXPECT_TRUE(r.has_value());
    return check_resume_response(std::move(*r), etag, checked);
  }

  std::unique_ptr<fakes::Nginx> nginx_;
  std::string body_;
  std::string etag_;
};

TEST_F(ResumeTest, AcceptedOnlyWithTheFirstEtagAtTheExactOffset) {
  auto ok = resume("artifact.bin", kHalf, kHalf, etag_);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // The last position in Content-Range is inclusive, so it is the size less one: 2097152 - 1 =
  // 2097151.
  EXPECT_EQ(header_text(*ok, "Content-Range"), "bytes 1048576-2097151/2097152");
  EXPECT_EQ(read_all(std::move(*ok)), body_.substr(kHalf));

  // The server correctly answers from 1048577 while the check expects 1048576, so one byte would
  // be missing. The ETag matches, so this is a refusal and not a replacement.
  auto off_by_one = resume("artifact.bin", kHalf + 1, kHalf, etag_);
  ASSERT_FALSE(off_by_one.has_value());
  EXPECT_FALSE(is_artifact_replaced(off_by_one.error()));
  EXPECT_EQ(off_by_one.error().message(),
            fmt::format("the artifact's resume at byte 1048576 answered 206 Partial Content with content-range "
                        "bytes 1048577-2097151/2097152 and etag {0} where it asked for {0}; not splicing another "
                        "body onto it",
                        etag_));
}

TEST_F(ResumeTest, ServerIgnoringRangeIsRefusedNotReplaced) {
  // The answer is a full 200 with the right ETag. Appending it at the half would repeat the first
  // 1048576 bytes, so the status alone has to be enough to refuse it.
  auto r = resume("norange/artifact.bin", kHalf, kHalf, etag_);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(is_artifact_replaced(r.error()));
  EXPECT_EQ(r.error().message(),
            fmt::format("the artifact's resume at byte 1048576 answered 200 OK with content-range absent and etag {0} "
                        "where it asked for {0}; not splicing another body onto it",
                        etag_));
}

TEST_F(ResumeTest, ChangedGoneAndMissingArtifactsAreReplaced) {
  // nginx builds its ETag from modification time and size, so four more bytes change it even when
  // both writes fall in the same second.
  ASSERT_TRUE(nginx_->write_file("artifact.bin", body_ + "more").has_value());
  auto changed = resume("artifact.bin", kHalf, kHalf, etag_);
  ASSERT_FALSE(changed.has_value());
  EXPECT_TRUE(is_artifact_replaced(changed.error()));
  EXPECT_EQ(changed.error().message(), "the artifact was replaced while it downloaded");
  // Added context becomes the outer message, and the detailed refusal moves to index 1.
  EXPECT_TRUE(changed.error().messages()[1].starts_with("the artifact's resume at byte 1048576 answered 206"));

  for (const char* path : {"missing.bin", "gone/artifact.bin"}) {
    SCOPED_TRACE(path);
    auto r = resume(path, kHalf, kHalf, etag_);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(is_artifact_replaced(r.error()));
  }
  // An error without the ArtifactReplaced payload is not taken for a replacement.
  EXPECT_FALSE(is_artifact_replaced(base::Error(base::ErrorKind::Other, "x")));
}

// Answers no static server gives, from the fake.
TEST(ResumeCheck, RangeAndEtagForms) {
  auto api = fakes::FakeApi::start().value();
  th::Config c;
  c.api_base_url = api->base_url();
  th::install(c);
  struct Case {
    int status;
    fakes::HeaderList headers;
    bool accepted, replaced;
    // Text looked for in the error chain; it stays empty for accepted cases, where it is not read.
    std::string_view shows;
  };
  // The quotes belong to the ETag's value and take part in the comparison.
  const std::string e = "\"abc\"";
  const Case cases[] = {
      {.status = 206,
       .headers = {{"Content-Range", "bytes 1000-1999/2000"}, {"ETag", e}},
       .accepted = true,
       .replaced = false,
       .shows = ""},
      {.status = 206,
       .headers = {{"Content-Range", "bytes +1000-1999/2000"}, {"ETag", e}},
       .accepted = true,
       .replaced = false,
       .shows = ""},
      {.status = 206,
       .headers = {{"Content-Range", "bytes 0-1999/2000"}, {"ETag", e}},
       .accepted = false,
       .replaced = false,
       .shows = "content-range bytes 0-1999/2000"},
      {.status = 206, .headers = {{"ETag", e}}, .accepted = false, .replaced = false, .shows = "content-range absent"},
      {.status = 416,
       .headers = {{"Content-Range", "bytes */2000"}, {"ETag", e}},
       .accepted = false,
       .replaced = false,
       .shows = "416 Range Not Satisfiable"},
      {.status = 206,
       .headers = {{"Content-Range", "items 1000-1999/2000"}, {"ETag", e}},
       .accepted = false,
       .replaced = false,
       .shows = "items"},
      {.status = 206,
       .headers = {{"Content-Range", "bytes 1000-1999/2000"}},
       .accepted = false,
       .replaced = false,
       .shows = "etag absent"},
      {.status = 206,
       .headers = {{"Content-Range", "bytes 1000-1999/2000"}, {"ETag", "W/\"abc\""}},
       .accepted = false,
       .replaced = true,
       .shows = "etag W/\"abc\""},
      {.status = 206,
       .headers = {{"Content-Range", "bytes 1000-1999/2000"}, {"ETag", "\"ab\xc3\xa9\""}},
       .accepted = false,
       .replaced = false,
       .shows = "etag absent"},
      {.status = 206,
       .headers = {{"Content-Range", "bytes 1000\xc3\xa9-1999/2000"}, {"ETag", e}},
       .accepted = false,
       .replaced = false,
       .shows = "content-range absent"},
      {.status = 404, .headers = {}, .accepted = false, .replaced = true, .shows = "404 Not Found"},
      {.status = 410, .headers = {{"ETag", e}}, .accepted = false, .replaced = true, .shows = "410 Gone"},
  };
  int n = 0;
  for (const Case& k : cases) {
    // Each case has its own path, since the faults are not cleared between cases and an earlier
    // one must not answer a later request.
    const std::string path = "/x" + std::to_string(n++);
    SCOPED_TRACE(path);
    api->add_fault({.path = path,
                    .status = k.status,
                    .body = "...",
                    .content_type = "application/octet-stream",
                    .headers = k.headers});
    auto r = get(api->base_url() + path);
    ASSERT_TRUE(r.has_value());
    // The request sent no Range header. What counts is the canned answer, judged as a resume at
    // byte 1000.
    auto checked = check_resume_response(std::move(*r), e, 1000);
    EXPECT_EQ(checked.has_value(), k.accepted);
    if (!checked) {
      EXPECT_EQ(is_artifact_replaced(checked.error()), k.replaced);
      // Checks that the refusal names its cause, for example "etag absent" when the header was
      // there but held bytes outside printable ASCII.
      EXPECT_NE(checked.error().chain().find(k.shows), std::string::npos) << checked.error().chain();
    }
  }
  th::reset();
}

TEST(StorageAttempt, FailedOnlyWhereTheStorageHostAnswered) {
  auto api = fakes::FakeApi::start().value();
  auto nginx = fakes::Nginx::start().value();
  th::Config c;
  c.api_base_url = api->base_url();
  th::install(c);
  const std::string requested = api->base_url() + "/dictionary/artifact?schema_version=6";
  // The API redirects to the storage host, which refuses.
  api->set_artifact("sealed", "\"e1\"", nginx->url("forbidden/artifact.bin"));
  auto redirected = get(requested);
  ASSERT_TRUE(redirected.has_value());
  EXPECT_EQ(redirected->status(), 403);
  // The response reports the URL after the redirect, and this difference from `requested` is what
  // marks the 403 as the storage host's.
  EXPECT_EQ(redirected->url(), nginx->url("forbidden/artifact.bin"));
  EXPECT_TRUE(storage_attempt_failed(redirected, requested));
  // The API itself answers 503: its refusal stands.
  api->add_fault(
      {.path = "/dictionary/artifact", .status = 503, .body = R"({"errors":[{"code":"artifact_pending"}]})"});
  auto refused = get(requested);
  // Judged before the response is moved into the reader below; the check leaves the body unread,
  // so the 503's JSON can still be parsed.
  EXPECT_FALSE(storage_attempt_failed(refused, requested));
  auto [status, body] = read_status_and_json_body(std::move(*refused));
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(body.is_object());
  // The fault matches the same path with or without via=api, so it would answer the next request
  // too.
  api->clear_faults();
  // via=api is served by the API.
  auto via = get(requested + "&via=api");
  ASSERT_TRUE(via.has_value());
  EXPECT_EQ(via->status(), 200);
  EXPECT_FALSE(storage_attempt_failed(via, requested + "&via=api"));
  EXPECT_EQ(read_all(std::move(*via)), "sealed");

  // None of these carries an HTTP status answer. The first also has context added, which must not
  // hide the payload that the check looks for.
  const base::Result<Response> errors[] = {
      std::unexpected(silent_error(kApiDeadline).context("ipv4 fallback also failed after: x")),
      std::unexpected(http_client_error(HttpErrorKind::Decode, "d", "")),
      std::unexpected(http_client_error(HttpErrorKind::Request, "r", "", "", true)),
  };
  for (const auto& e : errors) EXPECT_TRUE(storage_attempt_failed(e, requested)) << e.error().chain();
  // A Status error and an API error with status 500 both mean that a server did answer, so neither
  // counts as a failed storage attempt.
  EXPECT_FALSE(storage_attempt_failed(std::unexpected(http_client_error(HttpErrorKind::Status, "s", "")), requested));
  EXPECT_FALSE(storage_attempt_failed(std::unexpected(pravel_error(500, {})), requested));
  th::reset();
}

TEST(DownloadReport, TextForm) {
  // A default report has no optional value set, which brings out each placeholder word.
  EXPECT_EQ(display_download_report({}),
            "0 bytes from an unknown host (content-length absent, content-type absent, 0 resumes)");
  DownloadReport r{.bytes = 2097152,
                   .host = "storage.example",
                   .content_length = 2097152,
                   .content_type = "application/octet-stream",
                   .resumes = 3};
  EXPECT_EQ(display_download_report(r),
            "2097152 bytes from storage.example (content-length 2097152, content-type application/octet-stream, 3 "
            "resumes)");
  // Port, path and query are dropped; text that curl cannot parse as a URL gives no host.
  EXPECT_EQ(url_host("https://storage.example:8443/a?b"), "storage.example");
  EXPECT_EQ(url_host("not a url"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::api
