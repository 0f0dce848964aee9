// Test fixture: an in-memory user database at the current schema.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "base/time.h"
#include "pellum/db/migrations.h"
#include "sqlite/connection.h"

namespace pellum::srs::testing {

// Runs the real migrations instead of a copied table script, so tests built on it see the same
// schema as the program. The caller owns the returned connection, and the database lives only as
// long as that connection does.
inline sqlite::Connection open_test_db() {
  auto conn = sqlite::Connection::open_in_memory();
  EXPECT_TRUE(conn.has_value());
  auto r = pellum::db::run_pending_migrations(*conn);
  EXPECT_TRUE(r.has_value()) << r.error().chain();
  return std::move(*conn);
}

// Column values for insert_card. A field left unset is stored as NULL, except status, which falls
// back to "learning". A null user_id gives a card without an owner, which is what the "user_id IS
// NULL" form of user_filter selects.
struct CardSeed {
  std::string id;
  const char* user_id = nullptr;
  std::optional<base::Timestamp> next_review_at{};
  std::optional<double> stability{}, difficulty{};
  std::optional<base::Timestamp> last_reviewed_at{};
  std::string status = "learning";
  std::optional<base::Timestamp> deleted_at{};
};

inline sqlite::Value opt_time(const std::optional<base::Timestamp>& t) {
  if (t) return base::format_db_timestamp(*t);
  return nullptr;
}
inline sqlite::Value opt_num(const std::optional<double>& v) {
  if (v) return *v;
  return nullptr;
}

// The fixed instant t0 (2023-11-14 22:13:20 UTC) is bound once as ?4 and fills inserted_at,
// updated_at and synced_at, so rows are the same on each run. The value list follows the parameter
// numbers, not the column order: deleted_at is ?5 although synced_at, after it, reuses ?4.
inline void insert_card(sqlite::Connection& conn, const CardSeed& c) {
  const auto t0 = base::format_db_timestamp(*base::Timestamp::from_unix(1'700'000'000));
  auto r = conn.execute(
      "INSERT INTO cards (id, user_id, entry_id, target_lang, next_review_at, inserted_at, updated_at, deleted_at, "
      "synced_at, stability, difficulty, last_reviewed_at, status) VALUES (?1, ?2, 'e1', 'eng', ?3, ?4, ?4, ?5, ?4, "
      "?6, ?7, ?8, ?9)",
      {c.id, c.user_id ? sqlite::Value(std::string(c.user_id)) : sqlite::Value(nullptr), opt_time(c.next_review_at), t0,
       opt_time(c.deleted_at), opt_num(c.stability), opt_num(c.difficulty), opt_time(c.last_reviewed_at), c.status});
  EXPECT_TRUE(r.has_value()) << r.error().chain();
}

// The card id is fixed to 'c', so a test that reads reviews together with their card must seed a
// card with the id "c". synced_at is not named in the statement and stays NULL.
inline void insert_review(sqlite::Connection& conn, const std::string& id, const char* user_id, int rating,
                          base::Timestamp at, std::optional<int64_t> duration_ms = std::nullopt,
                          const char* mode = nullptr, const char* session_id = nullptr) {
  // A null pointer must be caught before std::string is built from it; it becomes SQL NULL, while
  // "" stays an empty text.
  auto text = [](const char* s) { return s ? sqlite::Value(std::string(s)) : sqlite::Value(nullptr); };
  auto r = conn.execute(
      "INSERT INTO reviews (id, card_id, rating, reviewed_at, duration_ms, mode, user_id, session_id) "
      "VALUES (?1, 'c', ?2, ?3, ?4, ?5, ?6, ?7)",
      {id, int64_t{rating}, base::format_db_timestamp(at),
       duration_ms ? sqlite::Value(*duration_ms) : sqlite::Value(nullptr), text(mode), text(user_id),
       text(session_id)});
  EXPECT_TRUE(r.has_value()) << r.error().chain();
}

}  // namespace pellum::srs::testing
