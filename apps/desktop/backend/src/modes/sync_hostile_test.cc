// The real `kelva --sync-once` against a hostile server: each answer meant to make the
// process hold too much, recurse too deep or wait too long ends in a clear error (the
// card pull's, or a skipped record's) within its limit, and the local changes made
// before the pass are kept.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modes/sync_e2e_support.h"

namespace kelva_lib::modes::sync {
namespace {

using nlohmann::json;
using namespace testing;

class HostileServer : public SeededSyncOnce {};

TEST_F(HostileServer, EachAttackEndsInAClearErrorWithinItsLimit) {
  struct Case {
    std::string name;
    json fault;         // on GET /cards/modifications
    std::string error;  // in the pass's log
    std::chrono::seconds within;
    std::string net_scale = "1";
    bool pass_fails = true;
  };
  const std::vector<Case> cases = {
      {.name = "a huge page",
       .fault = {{"status", 200}, {"body", "{\"entries\":["}, {"huge_body_bytes", int64_t{1} << 30}},
       .error = "error decoding response body: the body passed its limit of 67108864 bytes",
       .within = std::chrono::seconds(60)},
      {.name = "a huge error body",
       .fault = {{"status", 500}, {"body", "{\"errors\":["}, {"huge_body_bytes", int64_t{1} << 30}},
       .error = "\"non-json body: the body passed its limit of 16384 bytes\"",
       .within = std::chrono::seconds(60)},
      // 30 s of silence last 3 s and the body's 120 s last 12 s; a byte every 0.5 s
      // never falls silent, and the page would take minutes.
      {.name = "a dripped page",
       .fault = {{"drip_ms", 500}},
       .error = "error decoding response body: the body did not end within 120s",
       .within = std::chrono::seconds(60),
       .net_scale = "0.1"},
      // A nested value is refused at the first level its record does not allow (never
      // read past the reader's nesting budget, skipped at any depth without recursion):
      // the card is skipped on its own and the pass goes on.
      {.name = "deep nesting",
       .fault = {{"status", 200},
                 {"body", "{\"entries\":[" + std::string(1 << 19, '[') + std::string(1 << 19, ']') +
                              "],\"metadata\":{\"after\":null,\"before\":null,\"limit\":100}}"}},
       .error = "skipped a card that cannot be read: invalid type: sequence, expected a string",
       .within = std::chrono::seconds(60),
       .net_scale = "1",
       .pass_fails = false},
      {.name = "a body that ends early",
       .fault = {{"drop_after_bytes", 40}},
       .error = "error decoding response body: error reading a body from connection",
       .within = std::chrono::seconds(60)},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->clear_faults());
    json fault = c.fault;
    fault["method"] = "GET";
    fault["path"] = "/cards/modifications";
    ASSERT_TRUE(server_->seed(json{{"faults", json::array({fault})}}.dump()));
    const int card = ++n;
    {
      auto pool = open_pool();
      add_local_card(pool, card, 1);
      add_local_review(pool, card, card);
    }
    std::filesystem::remove(data() / "log" / "kelva.log");
    auto environment = env();
    environment["KELVA_TEST_NET_TIME_SCALE"] = c.net_scale;
    const auto started = std::chrono::steady_clock::now();
    auto r = ts::run_process(KELVA_EXE, {"--sync-once"}, environment, tmp_.path());
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string log = log_text();
    EXPECT_EQ(r.exit_code, 0) << r.stderr_text << log;
    EXPECT_LT(took, c.within);
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    EXPECT_EQ(log.find("sync once phases failed: ") != std::string::npos, c.pass_fails) << log;

    // The card and its review made before the pass are on the server or still pending.
    const json st = state();
    auto pool = open_pool();
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM cards WHERE deleted_at IS NULL AND id = '" + card_uuid(card) + "'"),
              "1");
    EXPECT_EQ(scalar(pool, "SELECT count(*) FROM reviews WHERE id = '" + review_uuid(card) + "'"), "1");
    const bool card_sent = count_where(st["cards"], "id", card_uuid(card)) == 1;
    const bool card_pending =
        scalar(pool, "SELECT count(*) FROM cards WHERE synced_at IS NULL AND id = '" + card_uuid(card) + "'") == "1";
    EXPECT_TRUE(card_sent || card_pending);
    const bool review_sent = count_where(st["reviews"], "id", review_uuid(card)) == 1;
    const bool review_pending = scalar(pool, "SELECT count(*) FROM reviews WHERE synced_at IS NULL AND id = '" +
                                                 review_uuid(card) + "'") == "1";
    EXPECT_TRUE(review_sent || review_pending);
  }
}

}  // namespace
}  // namespace kelva_lib::modes::sync
