#include <functional>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/fake_api.h"
#include "fakes/fault_proxy.h"
#include "fakes/nginx.h"
#include "vantrel/api/artifact.h"
#include "vantrel/api/test_hooks.h"

namespace vantrel::api {
namespace {

namespace th = test_hooks;

// Pauses end at once; their lengths are kept.
class PauseClock final : public base::Clock {
 public:
  base::Instant now() const override { return now_; }
  base::Timestamp wall_now() const override { return {}; }
  std::vector<int64_t> pauses_s;
  void advance(std::chrono::seconds s) { now_ += s; }

 protected:
  void wait(base::detail::SleepWaiter&, base::Instant deadline) override {
    pauses_s.push_back(std::chrono::duration_cast<std::chrono::seconds>(deadline - now_).count());
    now_ = deadline;
  }

 private:
  base::Instant now_{};
};

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

struct Received {
  std::string bytes;
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> calls;
};

ArtifactChunkConsumer collect(Received& r) {
  return [&r](std::span<const uint8_t> chunk, uint64_t received, std::optional<uint64_t> length) {
    r.bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    r.calls.emplace_back(received, length);
    return base::Result<void>{};
  };
}

// The API (the fake) redirects to the storage host: nginx behind the fault proxy.
class Download : public ::testing::Test {
 protected:
  static constexpr size_t kSize = 600000;
  void SetUp() override {
    api_ = fakes::FakeApi::start().value();
    nginx_ = fakes::Nginx::start().value();
    proxy_ = fakes::FaultProxy::start(nginx_->port(), 7).value();
    body_ = random_bytes(kSize, 3);
    ASSERT_TRUE(nginx_->write_file("artifact.bin", body_).has_value());
    api_->set_artifact(body_, "\"api-etag\"", proxy_->url("artifact.bin"));
    th::Config c;
    c.api_base_url = api_->base_url();
    th::install(c);
  }
  void TearDown() override { th::reset(); }

  base::Result<DownloadReport> run(Received& r) { return download_artifact(6, collect(r), clock_); }

  std::unique_ptr<fakes::FakeApi> api_;
  std::unique_ptr<fakes::Nginx> nginx_;
  std::unique_ptr<fakes::FaultProxy> proxy_;
  std::string body_;
  PauseClock clock_;
};

TEST_F(Download, SurvivesTwentyDropsAtRandomOffsetsAndTheTwentyFirstEndsIt) {
  for (uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    for (int i = 0; i < 20; ++i)
      proxy_->push({.drop_after_body_bytes = std::uniform_int_distribution<size_t>(1, 25000)(rng)});
    clock_.pauses_s.clear();
    Received got;
    auto report = run(got);
    ASSERT_TRUE(report.has_value()) << report.error().chain();
    EXPECT_EQ(got.bytes, body_);
    EXPECT_EQ(report->bytes, kSize);
    EXPECT_EQ(report->resumes, 20u);
    EXPECT_EQ(report->content_length, kSize);
    EXPECT_EQ(report->host, "127.0.0.1");
    EXPECT_FALSE(report->served_through_api);
    // Every drop followed a chunk, so every pause is the first one.
    EXPECT_EQ(clock_.pauses_s, std::vector<int64_t>(20, 1));
    // received counts every byte once; the length is the first answer's.
    EXPECT_EQ(got.calls.back().first, kSize);
    for (const auto& [received, length] : got.calls) EXPECT_EQ(length, kSize);
  }

  for (int i = 0; i < 21; ++i) proxy_->push({.drop_after_body_bytes = 1000});
  Received got;
  auto report = run(got);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "the artifact stream dropped at byte 21000 after 20 resumes");
  EXPECT_EQ(got.bytes, body_.substr(0, 21000));
}

TEST_F(Download, PausesDoubleWhileNothingArrivesAndStopAtSixteenSeconds) {
  proxy_->push({.drop_after_body_bytes = 5000});
  for (int i = 0; i < 6; ++i) proxy_->push({.drop_after_body_bytes = 0});
  proxy_->push({.drop_after_body_bytes = 100});  // a chunk: the next pause is 1 s again
  proxy_->push({.drop_after_body_bytes = 0});
  Received got;
  auto report = run(got);
  ASSERT_TRUE(report.has_value()) << report.error().chain();
  EXPECT_EQ(got.bytes, body_);
  EXPECT_EQ(clock_.pauses_s, (std::vector<int64_t>{1, 2, 4, 8, 16, 16, 16, 1, 2}));
  EXPECT_EQ(report->resumes, 9u);
}

TEST_F(Download, SilentBodyIsResumedAtTheByteReached) {
  th::Config c = th::current();
  c.time_scale = 0.1;  // 30 s of silence pass in 3 s
  th::install(c);
  proxy_->push({.stall_after_body_bytes = 300000});
  Received got;
  // The stall is told once, at the notice (0.5 s here) well before the drop (3 s), and
  // its end once the resumed body's first bytes come.
  struct Told {
    bool stalled;
    size_t bytes;
    std::chrono::steady_clock::duration at;
  };
  std::vector<Told> told;
  const auto start = std::chrono::steady_clock::now();
  auto report = download_artifact(6, collect(got), clock_, base::CancelToken(), [&](bool stalled) {
    told.push_back({.stalled = stalled, .bytes = got.bytes.size(), .at = std::chrono::steady_clock::now() - start});
  });
  ASSERT_TRUE(report.has_value()) << report.error().chain();
  EXPECT_EQ(got.bytes, body_);
  EXPECT_EQ(report->resumes, 1u);
  EXPECT_EQ(proxy_->connections(), 2u);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[0].stalled);
  EXPECT_EQ(told[0].bytes, 300000u);
  EXPECT_LT(told[0].at, std::chrono::milliseconds(2500)) << "told at the notice, not at the drop";
  EXPECT_FALSE(told[1].stalled);
  EXPECT_EQ(told[1].bytes, 300000u);
}

// A body that trickles in is never silent; below the floor it is resumed all the same.
TEST_F(Download, DrippedBodyIsResumedAtTheByteReached) {
  api_->set_artifact(body_, "\"api-etag\"");
  api_->add_fault({.path = "/dictionary/artifact", .times = 1, .drip_every = std::chrono::milliseconds(1)});
  th::Config c = th::current();
  c.time_scale = 0.01;  // a 30 s window passes in 0.3 s
  th::install(c);
  Received got;
  auto report = run(got);
  ASSERT_TRUE(report.has_value()) << report.error().chain();
  EXPECT_EQ(got.bytes, body_);
  EXPECT_EQ(report->resumes, 1u);
  const auto journal = api_->journal();
  ASSERT_EQ(journal.size(), 2u);
  const auto range = journal[1].header("Range");
  ASSERT_TRUE(range.has_value());
  EXPECT_NE(*range, "bytes=0-");  // the dripped bytes are kept
}

TEST_F(Download, StorageRefusalIsAskedOfTheApiButTheApisOwnRefusalIsNot) {
  api_->set_artifact(body_, "\"api-etag\"", nginx_->url("forbidden/artifact.bin"));
  Received got;
  auto report = run(got);
  ASSERT_TRUE(report.has_value()) << report.error().chain();
  EXPECT_TRUE(report->served_through_api);
  EXPECT_EQ(got.bytes, body_);
  auto j = api_->journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0].target, "/dictionary/artifact?schema_version=6");
  EXPECT_EQ(j[1].target, "/dictionary/artifact?schema_version=6&via=api");
  EXPECT_FALSE(j[0].header("Authorization").has_value());

  // The API fallback fails too: its error under the storage failure's whole text.
  api_->clear_journal();
  api_->add_fault({.path = "/dictionary/artifact", .times = 1, .redirect_to = nginx_->url("forbidden/artifact.bin")});
  api_->add_fault({.path = "/dictionary/artifact", .status = 500, .body = "{}"});
  got = {};
  report = run(got);
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(
      report.error().chain().starts_with("the storage host did not answer the artifact; asked through the API: "))
      << report.error().chain();

  // The API answers 503 itself: no retry.
  api_->clear_faults();
  api_->clear_journal();
  api_->add_fault(
      {.path = "/dictionary/artifact", .status = 503, .body = R"({"errors":[{"code":"artifact_pending"}]})"});
  report = run(got);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(),
            R"(request failed with status 503 Service Unavailable {"errors":[{"code":"artifact_pending"}]})");
  EXPECT_EQ(api_->journal().size(), 1u);
  EXPECT_FALSE(is_token_refused(report.error()));
}

TEST_F(Download, ResumeAnswersThatDoNotContinueTheBodyEndIt) {
  // From nginx: a server ignoring Range, a file removed or replaced while the body
  // streamed (changed by the consumer right after the first chunk).
  struct Case {
    const char* name;
    const char* path;
    std::function<void()> meanwhile;
    const char* answered;
    bool replaced;
  };
  const Case cases[] = {
      {.name = "range ignored",
       .path = "norange/artifact.bin",
       .meanwhile = [] {},
       .answered = "answered 200 OK",
       .replaced = false},
      {.name = "removed",
       .path = "artifact.bin",
       .meanwhile = [&] { ASSERT_TRUE(nginx_->remove_file("artifact.bin")); },
       .answered = "answered 404 Not Found",
       .replaced = true},
      {.name = "replaced",
       .path = "artifact.bin",
       .meanwhile = [&] { ASSERT_TRUE(nginx_->write_file("artifact.bin", body_ + "v2")); },
       .answered = "answered 206 Partial Content",
       .replaced = true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(nginx_->write_file("artifact.bin", body_).has_value());
    api_->set_artifact(body_, "", proxy_->url(k.path));
    proxy_->push({.drop_after_body_bytes = 1000});
    bool changed = false;
    auto report = download_artifact(
        6,
        [&](std::span<const uint8_t>, uint64_t, std::optional<uint64_t>) {
          if (!changed) k.meanwhile();
          changed = true;
          return base::Result<void>{};
        },
        clock_);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(is_artifact_replaced(report.error()), k.replaced) << report.error().chain();
    EXPECT_NE(report.error().chain().find(k.answered), std::string::npos) << report.error().chain();
  }

  // From the fake: a range one byte off, and 416.
  api_->set_artifact(body_, "\"e\"");
  const std::pair<int, fakes::HeaderList> fake_cases[] = {
      {206, {{"ETag", "\"e\""}, {"Content-Range", "bytes 1001-599999/600000"}}},
      {416, {{"ETag", "\"e\""}, {"Content-Range", "bytes */600000"}}},
  };
  for (const auto& [status, headers] : fake_cases) {
    SCOPED_TRACE(status);
    api_->clear_faults();
    api_->add_fault({.path = "/dictionary/artifact", .times = 1, .drop_after_bytes = 1000});
    api_->add_fault({.path = "/dictionary/artifact",
                     .status = status,
                     .body = "x",
                     .content_type = "application/octet-stream",
                     .headers = headers});
    Received got;
    auto report = run(got);
    ASSERT_FALSE(report.has_value());
    EXPECT_FALSE(is_artifact_replaced(report.error())) << report.error().chain();
    EXPECT_TRUE(report.error().chain().starts_with("the artifact's resume at byte 1000 answered "));
    EXPECT_EQ(got.bytes, body_.substr(0, 1000));
    EXPECT_EQ(api_->journal().back().header("Range"), "bytes=1000-");
  }
}

TEST_F(Download, WithoutEtagADropIsFinal) {
  api_->set_artifact(body_, "");
  api_->add_fault({.path = "/dictionary/artifact", .times = 1, .drop_after_bytes = 1000});
  Received got;
  auto report = run(got);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), "the artifact carries no ETag to resume against");
  EXPECT_TRUE(clock_.pauses_s.empty());
}

// A body that keeps coming, however slowly, ends once the download has taken as long
// as its announced length takes at the floor, plus the waits of every resume it may
// make; a length announced too large, or none, ends it at the ceiling.
TEST_F(Download, AWholeDownloadEndsAtItsTimeLimit) {
  using std::chrono::hours;
  using std::chrono::seconds;
  // 20 resumes of 30 s to notice, 16 s of pause and two sends of 30 s; two first sends
  // on each of two routes.
  const seconds waits(20 * (30 + 16 + 60) + 4 * 30);
  EXPECT_EQ(artifact_time_limit(kSize), waits + seconds(kSize / 16384 + 1));
  EXPECT_EQ(artifact_time_limit(uint64_t{300} << 20), waits + seconds(19200));
  EXPECT_EQ(artifact_time_limit(uint64_t{4} << 30), hours(6));
  EXPECT_EQ(artifact_time_limit(std::nullopt), hours(6));

  // A chunk that comes when the limit has passed ends it (the first connection breaks
  // after 1000 bytes, so the body is not whole by then).
  proxy_->push({.drop_after_body_bytes = 1000});
  Received got;
  auto report = download_artifact(
      6,
      [&](std::span<const uint8_t> chunk, uint64_t, std::optional<uint64_t>) {
        got.bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        clock_.advance(artifact_time_limit(kSize));
        return base::Result<void>{};
      },
      clock_);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), fmt::format("the artifact download ran past its time limit of {} s at byte {}",
                                                  artifact_time_limit(kSize).count(), got.bytes.size()));
  EXPECT_LE(got.bytes.size(), 1000u);
  EXPECT_TRUE(clock_.pauses_s.empty());

  // The pause before a resume counts too: the limit passes during it, and no resume is
  // asked for.
  proxy_->push({.drop_after_body_bytes = 1000});
  const size_t before = proxy_->connections();
  bool first = true;
  report = download_artifact(
      6,
      [&](std::span<const uint8_t>, uint64_t, std::optional<uint64_t>) {
        if (std::exchange(first, false)) clock_.advance(artifact_time_limit(kSize) - seconds(1));
        return base::Result<void>{};
      },
      clock_);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().message(), fmt::format("the artifact download ran past its time limit of {} s at byte 1000",
                                                  artifact_time_limit(kSize).count()));
  EXPECT_EQ(proxy_->connections(), before + 1);
}

TEST_F(Download, ConsumerErrorEndsTheDownloadUnchanged) {
  proxy_->push({.drop_after_body_bytes = 1000});
  auto report = download_artifact(
      6,
      [](std::span<const uint8_t>, uint64_t, std::optional<uint64_t>) -> base::Result<void> {
        return base::fail(base::ErrorKind::Io, "disk full");
      },
      clock_);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error().chain(), "disk full");
  EXPECT_TRUE(clock_.pauses_s.empty());
}

}  // namespace
}  // namespace vantrel::api
