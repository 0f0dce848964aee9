// Test helpers of the database tests: temporary data directories and small queries.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sqlite/connection.h"

namespace pellum::db::testing {

// Waits for `done`, at most 30 s.
template <typename F>
bool eventually(F&& done) {
  // The deadline comes from the monotonic clock, so a change of the system time neither shortens
  // nor stretches the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // The deadline is looked at only after `done` said no, so a condition that turns true during
    // the last sleep still counts as success.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Declare it before the connections that open files in it: locals are destroyed in reverse order,
// so those close before the directory is removed.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    // The process id and a random number keep test processes that run side by side out of each
    // other's files.
    path = std::filesystem::temp_directory_path() /
           ("kelva-db-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string file_head(const std::string& path, size_t n = 16) {
  std::ifstream in(path, std::ios::binary);
  std::string h(n, '\0');
  in.read(h.data(), static_cast<std::streamsize>(n));
  // Cut to what was really read: a 5-byte file gives 5 bytes, and a missing or empty one gives an
  // empty string.
  h.resize(static_cast<size_t>(in.gcount()));
  return h;
}

// All rows of a query, each column as text ("NULL" for NULL).
inline std::vector<std::vector<std::string>> rows(sqlite::Connection& c, std::string_view sql,
                                                  std::initializer_list<sqlite::Value> binds = {}) {
  std::vector<std::vector<std::string>> out;
  auto st = c.prepare(sql);
  // EXPECT and not ASSERT, which returns without a value and so does not compile in a function
  // that returns rows. A failure is recorded and the caller gets the rows read so far.
  EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().message());
  if (!st) return out;
  EXPECT_TRUE(st->bind_all(binds));
  while (true) {
    auto r = st->step();
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message());
    if (!r || !*r) break;
    std::vector<std::string> row;
    for (int i = 0; i < st->column_count(); ++i) {
      row.push_back(st->column_is_null(i) ? "NULL" : std::string(st->column_text(i)));
    }
    out.push_back(std::move(row));
  }
  return out;
}

inline std::string scalar(sqlite::Connection& c, std::string_view sql,
                          std::initializer_list<sqlite::Value> binds = {}) {
  auto r = rows(c, sql, binds);
  // Differs from "NULL", which stands for a row whose first column is null. A query that fails
  // before its first row ends here too, with its failure already recorded.
  if (r.empty() || r[0].empty()) return "<no row>";
  return r[0][0];
}

}  // namespace pellum::db::testing
