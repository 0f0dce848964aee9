// Test fixture of the card code: the pool as the application has it (a keyed user
// database at the current schema with the dictionary attached), entries with their
// blobs, and card rows written through the card insert.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/test_support.h"
#include "dict/test_dictionary.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/db/query.h"
#include "pellum/db/statements.h"
#include "pellum/dict/entry_blob.h"
#include "pellum/dict/schema.h"
#include "pellum/models/card.h"
#include "pellum/models/ui_results.h"

namespace pellum::models::testing {

inline constexpr const char* kUser = "5f1e2d3c-4b5a-4968-8776-655443322110";

// Card ids in lower-case UUID form; text order follows n.
inline std::string card_id(int n) { return fmt::format("c0000000-0000-4000-8000-{:012x}", n); }

inline std::vector<std::string> ids_of(const std::vector<CardView>& views) {
  std::vector<std::string> out;
  for (const auto& v : views) out.push_back(v.id);
  return out;
}

// The pushes an edit asked for, in order, without running any.
class RecordingPushes : public CardPushes {
 public:
  void push_created_card(db::CardRow card) override { created.push_back(std::move(card)); }
  void push_updated_card(db::CardRow card) override { updated.push_back(std::move(card)); }
  void push_deleted_card(std::string id) override { deleted.push_back(std::move(id)); }
  void push_deleted_cards(std::vector<std::string> ids) override {
    ++deletion_tasks;
    for (auto& id : ids) deleted.push_back(std::move(id));
  }
  std::vector<db::CardRow> created;
  std::vector<db::CardRow> updated;
  std::vector<std::string> deleted;
  int deletion_tasks = 0;
};

class CardDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = db::init_user_database(dir.file("user.db"), dir.file("dictionary.db"), 1, dict::attach_dictionary);
    ASSERT_TRUE(p) << p.error().chain();
    pool.emplace(std::move(*p));
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto a = dict::attach_dictionary(**c);
    ASSERT_TRUE(a) << a.error().chain();
  }

  void sign_in(const std::string& user_id = kUser) {
    ASSERT_TRUE(db::insert_account(*pool, user_id, "a@example.invalid", "a", "t"));
  }

  // An entry with its row, surfaces and (unless told otherwise) its blob.
  void add_entry(int64_t id, const std::string& headword, std::vector<std::string> spellings = {},
                 bool with_blob = true) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    dict::fixture::add_entry(**c, {.id = id, .headword = headword, .spellings = std::move(spellings)});
    if (!with_blob) return;
    auto blob = dict::encode_entry_blob(
        dict::DeviceEntry{.id = dict::fixture::test_uuid(id), .lang = "eng", .headword = headword});
    ASSERT_TRUE(blob) << blob.error().chain();
    dict::fixture::exec(**c, "INSERT INTO entry_blobs (entry_id, blob) VALUES (?, ?)", {id, sqlite::Blob{*blob}});
  }

  // A card of `user` (none: a guest card) made from entry `entry`.
  db::CardRow card(const std::string& id, int64_t entry, base::Timestamp inserted_at,
                   std::optional<std::string> user = std::string(kUser)) {
    db::CardRow row;
    row.id = id;
    row.user_id = std::move(user);
    row.entry_id = dict::fixture::test_uuid(entry);
    row.target_lang = "eng";
    row.inserted_at = inserted_at;
    row.updated_at = inserted_at;
    row.synced_at = inserted_at;
    return row;
  }

  void insert(const db::CardRow& row) {
    auto c = pool->get();
    ASSERT_TRUE(c);
    auto st = db::sql::prepare(**c, card_to_changeset(row));
    ASSERT_TRUE(st) << st.error().chain();
    while (true) {
      auto r = st->step();
      ASSERT_TRUE(r) << r.error().chain();
      if (!*r) break;
    }
  }

  std::string scalar(const std::string& sql) {
    auto c = pool->get();
    EXPECT_TRUE(c);
    return db::testing::scalar(**c, sql);
  }

  db::testing::TempDir dir;
  std::optional<db::PellumPool> pool;
};

}  // namespace pellum::models::testing
