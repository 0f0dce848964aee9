// Test support for the dictionary storage tests: a temporary directory, a connection
// with a dictionary file attached as `dict`, and a log capture.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "db/test_support.h"
#include "sqlite/connection.h"
#include "sqlite/setup.h"

namespace pellum::dict::testing {

namespace fs = std::filesystem;

using db::testing::TempDir;

// A user database connection with `dictionary.db` attached as `dict` (keyed, or a
// plain file the sqlite3 tool can read) and foreign keys on, as on pooled connections.
inline sqlite::Connection open_with_dict(const TempDir& dir, bool keyed = true) {
  auto conn = sqlite::open_keyed_connection(dir.file("user.db"));
  EXPECT_TRUE(conn) << conn.error().message();
  auto a = sqlite::attach_database(*conn, dir.file("dictionary.db"), "dict", keyed);
  EXPECT_TRUE(a) << a.error().message();
  auto fk = sqlite::set_foreign_keys(*conn, true);
  EXPECT_TRUE(fk) << fk.error().message();
  return std::move(*conn);
}

inline int64_t query_int(sqlite::Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().message() << " in " << sql;
  if (!st) return -1;
  auto r = st->step();
  EXPECT_TRUE(r && *r) << sql;
  return st->column_int64(0);
}

inline std::vector<std::string> query_texts(sqlite::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  for (auto& row : db::testing::rows(c, sql)) out.push_back(row.at(0));
  return out;
}

inline void exec(sqlite::Connection& c, const std::string& sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << r.error().message() << " in " << sql;
}

// Captures log lines of every level while alive.
class LogCapture {
 public:
  struct Line {
    base::log::Level level;
    std::string target;
    std::string message;
  };
  LogCapture() {
    base::log::replace_for_testing(
        base::log::Filter::with_level(base::log::Level::Trace),
        [this](base::log::Level l, std::string_view t, std::string_view m) {
          std::lock_guard lock(mu_);
          lines_.push_back({.level = l, .target = std::string(t), .message = std::string(m)});
        });
  }
  ~LogCapture() { base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr); }
  std::vector<Line> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace pellum::dict::testing
