#include "pellum/sync/upload.h"

#include <nlohmann/json.hpp>

#include "pellum/db/statements.h"
#include "sync/sync_test_support.h"

namespace pellum::sync {
namespace {

using nlohmann::json;

class EventUpload : public testing::SyncFixture {
 protected:
  // `n` rows named "e1" … "e{n}" (their ids), in one statement.
  void spool(int n, std::string_view props = "{}") {
    exec(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?) "
        "INSERT INTO event_spool (name, occurred_at, props) "
        "SELECT 'e' || i, '2026-03-01 08:15:30.25+00:00', ? FROM k",
        {int64_t{n}, std::string(props)});
  }
  std::vector<json> uploads() {
    std::vector<json> out;
    for (const auto& text : api().opened_event_uploads()) {
      json j = json::parse(text, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << text;
      out.push_back(j);
    }
    return out;
  }
};

TEST_F(EventUpload, AnEmptySpoolSendsNothingAndLogsNothing) {
  sign_in();
  flush_event_spool(pool());
  EXPECT_TRUE(api().journal().empty());
  EXPECT_TRUE(lines("pellum::sync").empty());
}

// 12,000 rows: the first trim keeps the newest 5000, sent as ten batches of 500,
// oldest first, sealed with the payload key; a guest sends no Authorization header.
TEST_F(EventUpload, TrimsToTheNewest5000AndSendsTenBatches) {
  spool(12000);
  flush_event_spool(pool());
  auto up = uploads();
  ASSERT_EQ(up.size(), 10u);
  for (size_t b = 0; b < up.size(); ++b) {
    SCOPED_TRACE(b);
    ASSERT_EQ(up[b]["events"].size(), 500u);
    EXPECT_EQ(up[b]["events"][0]["name"], fmt::format("e{}", 7001 + 500 * b));
    EXPECT_EQ(up[b]["events"][499]["name"], fmt::format("e{}", 7500 + 500 * b));
  }
  EXPECT_EQ(up[0]["events"][0], json::parse(R"({"name":"e7001","occurred_at":"2026-03-01T08:15:30.250Z","props":{}})"));
  EXPECT_EQ(up[0]["context"]["os"], "linux");
  EXPECT_EQ(up[0]["context"]["schema_version"], 6);
  EXPECT_EQ(up[0]["context"]["install_id"].get<std::string>().size(), 36u);
  EXPECT_FALSE(up[0]["context"].contains("version"));
  for (const auto& e : api().journal()) {
    EXPECT_EQ(e.path, "/e");
    EXPECT_FALSE(e.header("Authorization"));
    EXPECT_EQ(e.header("x-kelva-source"), "desktop");
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM event_spool"), "0");
  EXPECT_EQ(lines("pellum::sync"), std::vector<std::string>{"DEBUG pellum::sync: flushed 5000 events"});
}

// What one row becomes: names up to 128 characters (not bytes), props only when an
// object; a row that cannot be read is left out and still deleted with its batch, and
// ids beyond 32 bits are fine.
TEST_F(EventUpload, RowsToItems) {
  sign_in();
  ASSERT_TRUE(db::put_setting(pool(), "client_version", "0.3.0"));
  std::string long_kana;
  for (int i = 0; i < 128; ++i) long_kana += "\xc3\xa9";  // é, two bytes each
  exec(
      "INSERT INTO event_spool (id, name, occurred_at, props) VALUES (3000000000, 'first', "
      "'2026-03-01 08:15:30+00:00', '{\"b\":1,\"a\":[true]}')");
  const struct {
    std::string name;
    std::string props;
  } rows_in[] = {{std::string(128, 'a'), "{}"}, {std::string(129, 'b'), "{}"}, {long_kana, "[]"},
                 {"null-props", "null"},        {"bad-props", "{nope"},        {"text-props", "\"x\""}};
  for (const auto& r : rows_in) {
    exec("INSERT INTO event_spool (name, occurred_at, props) VALUES (?, '2026-03-01 08:15:30.123456789+00:00', ?)",
         {r.name, r.props});
  }
  exec("INSERT INTO event_spool (name, occurred_at, props) VALUES ('bad-time', 'yesterday', '{}')");
  flush_event_spool(pool());

  auto up = uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0]["context"]["version"], "0.3.0");
  const json& ev = up[0]["events"];
  ASSERT_EQ(ev.size(), 6u) << ev.dump();
  EXPECT_EQ(ev[0], json::parse(R"({"name":"first","occurred_at":"2026-03-01T08:15:30Z","props":{"a":[true],"b":1}})"));
  EXPECT_EQ(ev[1]["name"], std::string(128, 'a'));
  EXPECT_EQ(ev[1]["occurred_at"], "2026-03-01T08:15:30.123456789Z");
  EXPECT_EQ(ev[2]["name"], long_kana);
  EXPECT_FALSE(ev[2].contains("props"));
  for (size_t i = 3; i < 6; ++i) EXPECT_FALSE(ev[i].contains("props")) << ev[i].dump();
  EXPECT_EQ(scalar("SELECT count(*) FROM event_spool"), "0");
  EXPECT_TRUE(api().journal()[0].header("Authorization")->starts_with("Bearer tok-"));
  bool warned = false;
  for (const auto& l : lines("pellum::track")) warned |= l.starts_with("WARN pellum::track: spooled event ");
  EXPECT_TRUE(warned);
  EXPECT_EQ(lines("pellum::sync").back(), "DEBUG pellum::sync: flushed 8 events");
}

// A refused batch stays (only the trim ran) and is sent again by the next flush;
// rows spooled after the flush read its bound wait for a later flush.
TEST_F(EventUpload, ARefusedBatchStaysForTheNextFlush) {
  spool(3);
  api().add_fault({.method = "POST", .path = "/e", .times = 1, .status = 503, .body = R"({"errors":[]})"});
  flush_event_spool(pool());
  EXPECT_EQ(scalar("SELECT count(*) FROM event_spool"), "3");
  EXPECT_EQ(lines("pellum::sync"),
            std::vector<std::string>{"WARN pellum::sync: events flush: request failed with status 503 Service "
                                     "Unavailable {\"errors\":[]}"});
  flush_event_spool(pool());
  EXPECT_EQ(scalar("SELECT count(*) FROM event_spool"), "0");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0]["events"].size(), 3u);
}

}  // namespace
}  // namespace pellum::sync
