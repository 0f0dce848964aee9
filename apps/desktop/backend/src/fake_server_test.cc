// The standalone fake server as the end-to-end tests use it: seeded from JSON, its
// API answering a seeded token, the artifact redirected to its storage host, and the
// control port showing what it received.
#include "fakes/fake_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace {

using nlohmann::json;

int port_of(const std::string& url) { return std::atoi(url.substr(url.rfind(':') + 1).c_str()); }

TEST(FakeServer, ServesItsSeedAndReportsWhatItReceived) {
  kelva_lib::test_support::TempDir tmp;
  kelva_lib::test_support::write_file(tmp.path() / "artifact.bin", "sealed artifact bytes");
  const json seed{
      {"tokens", {"tok-seeded"}},
      {"cards",
       {json{{"id", "6a1f4e0c-2d3b-4c5a-8e9f-0a1b2c3d4e5f"},
             {"server_updated_at", "2026-01-02T03:04:05Z"},
             {"updated_at", "2026-01-02T03:04:05Z"}}}},
      {"artifact", {{"file", (tmp.path() / "artifact.bin").string()}, {"etag", "\"e1\""}, {"storage", true}}},
      {"faults", {json{{"method", "GET"}, {"path", "/settings"}, {"status", 503}, {"body", "{}"}, {"times", 1}}}}};
  auto server = fakes::FakeServerProcess::start(seed.dump());
  ASSERT_TRUE(server) << server.error().chain();
  auto& s = **server;
  ASSERT_FALSE(s.storage_url().empty());

  httplib::Client api("127.0.0.1", port_of(s.api_url()));
  api.set_read_timeout(30);
  httplib::Headers auth{{"Authorization", "Bearer tok-seeded"}};
  auto cards = api.Get("/cards/modifications", auth);
  ASSERT_TRUE(cards);
  EXPECT_EQ(cards->status, 200);
  EXPECT_EQ(json::parse(cards->body)["entries"].size(), 1u);
  EXPECT_EQ(api.Get("/cards/modifications", httplib::Headers{{"Authorization", "Bearer other"}})->status, 401);
  EXPECT_EQ(api.Get("/settings", auth)->status, 503);  // the seeded fault, once
  EXPECT_EQ(api.Get("/settings", auth)->status, 200);

  auto redirect = api.Get("/dictionary/artifact?schema_version=6");
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 302);
  const std::string location = redirect->get_header_value("Location");
  ASSERT_TRUE(location.starts_with(s.storage_url() + "/")) << location;
  httplib::Client storage("127.0.0.1", port_of(s.storage_url()));
  auto artifact = storage.Get(location.substr(s.storage_url().size()));
  ASSERT_TRUE(artifact);
  EXPECT_EQ(artifact->body, "sealed artifact bytes");

  // Seeding later and reading the state back through the control port.
  auto token = s.new_token();
  ASSERT_TRUE(token);
  ASSERT_TRUE(s.seed(json{{"settings", {{"settings", json::array({json{{"kind", "answer_mode"}}})}}}}.dump()));
  auto state = s.state();
  ASSERT_TRUE(state);
  const json st = json::parse(*state);
  EXPECT_EQ(st["cards"].size(), 1u);
  EXPECT_EQ(st["settings"]["settings"][0]["kind"], "answer_mode");
  ASSERT_EQ(st["journal"].size(), 5u);
  EXPECT_EQ(st["journal"][0]["target"], "/cards/modifications");
  EXPECT_EQ(st["journal"][0]["headers"]["Authorization"], "Bearer tok-seeded");
  EXPECT_EQ(api.Get("/account", httplib::Headers{{"Authorization", "Bearer " + *token}})->status, 200);
}

TEST(FakeServer, RefusesABadSeed) {
  EXPECT_FALSE(fakes::FakeServerProcess::start("[1, 2"));
  EXPECT_FALSE(fakes::FakeServerProcess::start(R"({"artifact": {"file": "/nonexistent/file"}})"));
}

}  // namespace
