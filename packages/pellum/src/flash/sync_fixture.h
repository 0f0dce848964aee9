// Test fixture of the card-sync workers: the card database with a signed-in account of
// the fake API's user, the fake as the server, the flash log lines, and server records
// written as the API sends them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "flash/test_support.h"
#include "models/card_test_support.h"
#include "pellum/db/operations.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "srs/test_time.h"

namespace pellum::flash::testing {

using nlohmann::json;
using srs::testing::at;
using srs::testing::plus;

inline std::string api_time(base::Timestamp t) { return base::format_api_timestamp(t); }

// A card as the server sends it: learning, no optional values, unless `extra` says more.
inline json server_card(const std::string& id, base::Timestamp updated, base::Timestamp server_updated,
                        json extra = json::object()) {
  json c = {{"accepted_answers", json::array()},
            {"entry_id", dict::fixture::test_uuid(1)},
            {"id", id},
            {"inserted_at", api_time(at(2026, 9, 1))},
            {"server_updated_at", api_time(server_updated)},
            {"status", "learning"},
            {"target_lang", "eng"},
            {"updated_at", api_time(updated)}};
  c.update(extra);
  return c;
}

class SyncTest : public models::testing::CardDb {
 protected:
  explicit SyncTest(std::string target) : target_(std::move(target)) {}
  void SetUp() override {
    CardDb::SetUp();
    net_ = std::make_unique<ApiAndLog>(target_);
    api_ = &net_->api();
    add_entry(1, "cat");
  }
  void TearDown() override { net_.reset(); }

  const std::string& user() const { return user_; }
  void sign_in_at_fake() {
    user_ = api_->default_user().id;
    token_ = api_->issue_token();
    ASSERT_TRUE(db::insert_account(*pool, user_, "reader@example.invalid", "reader", token_));
  }
  db::AccountRow account() { return db::load_account(*pool).value().value(); }
  // A card of the signed-in user, synced at `t` unless it is changed afterwards.
  db::CardRow user_card(const std::string& id, base::Timestamp t) { return card(id, 1, t, user_); }
  std::optional<db::CardRow> stored(const std::string& id) {
    auto c = pool->get();
    EXPECT_TRUE(c);
    return db::fetch_optional(**c, db::statements::card_by_id(id), db::CardRow::decode).value();
  }
  void exec(const std::string& sql) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto done = (*c)->execute(sql, {});
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().chain();
  }
  // The requests of one method whose path starts with `path`, in order.
  std::vector<fakes::JournalEntry> requests(std::string_view method, std::string_view path = "") {
    std::vector<fakes::JournalEntry> out;
    for (auto& e : api_->journal()) {
      if (e.method == method && e.path.starts_with(path)) out.push_back(std::move(e));
    }
    return out;
  }
  std::vector<std::string> lines() { return net_->lines(); }
  bool logged(std::string_view prefix) { return net_->logged(prefix); }

  std::string target_;
  std::unique_ptr<ApiAndLog> net_;
  fakes::FakeApi* api_ = nullptr;
  std::string user_;
  std::string token_;
};

}  // namespace pellum::flash::testing
