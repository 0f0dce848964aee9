// A structure built from the dictionary and kept while the dictionary stays as it was.
//
// Each dictionary file gets an observer: a connection of its own that never writes,
// so its data_version moves with every commit any connection of any process makes to
// the file. A kept structure is handed out only when the observer saw no commit since
// the structure was built, neither before nor after the caller's read transaction
// took its snapshot; so the caller reads exactly the state the structure holds. While
// a feed pass commits page after page, a structure is rebuilt at most once per
// kRebuildInterval and the callers read the tables meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "pellum/dict/schema.h"
#include "sqlite/connection.h"
#include "sqlite/setup.h"

namespace pellum::dict::detail {

inline constexpr std::chrono::seconds kRebuildInterval{10};

template <typename T>
class StateCache {
 public:
  // The T of the dictionary state that `conn` reads, inside the caller's open read
  // transaction, called before anything else in it reads `dict`: the kept one, or one built now by `build(conn)`. Null when there is
  // none to use: the dictionary is in memory or not attached, its state moved while
  // being looked at, its observer cannot be opened, or a rebuild for this file
  // happened within kRebuildInterval.
  template <typename Build>
  base::Result<std::shared_ptr<const T>> get(sqlite::Connection& conn, Build&& build) {
    auto file = dictionary_file_path(conn);
    if (!file) {
      if (file.error().kind() == base::ErrorKind::NotFound) return nullptr;
      return std::unexpected(std::move(file).error());
    }
    std::lock_guard lock(mutex_);
    Slot* slot = slot_for(*file);
    if (!slot) return nullptr;
    const auto before = observe(*slot);
    TRY(sqlite::data_version(conn, "dict"));  // the caller's snapshot is taken here at the latest
    const auto after = observe(*slot);
    if (!before || !after || *before != *after) return nullptr;
    if (slot->value && slot->value_generation == *before) return slot->value;
    const auto now = std::chrono::steady_clock::now();
    if (slot->value && now - slot->built_at < kRebuildInterval) return nullptr;
    slot->value = std::make_shared<const T>(TRY(build(conn)));
    slot->value_generation = *before;
    slot->built_at = now;
    return slot->value;
  }

 private:
  // The files of the pools a process has open: one in the application, more in tests.
  static constexpr std::size_t kFiles = 4;
  struct Slot {
    std::string file;
    sqlite::Connection observer;
    std::int64_t data_version = 0;
    std::uint64_t generation = 0;  // counts the changes the observer saw
    std::shared_ptr<const T> value;
    std::uint64_t value_generation = 0;
    std::chrono::steady_clock::time_point built_at;
  };

  Slot* slot_for(const std::string& file) {
    for (Slot& s : slots_) {
      if (s.file == file) return &s;
    }
    auto observer = sqlite::open_keyed_connection(file);
    if (!observer) return nullptr;
    auto version = sqlite::data_version(*observer, "main");
    if (!version) return nullptr;
    if (slots_.size() >= kFiles) slots_.erase(slots_.begin());
    slots_.push_back(Slot{file, std::move(*observer), *version, 1, nullptr, 0, {}});
    return &slots_.back();
  }

  // The observer's generation now; none when it cannot read.
  static std::optional<std::uint64_t> observe(Slot& s) {
    auto version = sqlite::data_version(s.observer, "main");
    if (!version) return std::nullopt;
    if (*version != s.data_version) {
      s.data_version = *version;
      ++s.generation;
    }
    return s.generation;
  }

  std::mutex mutex_;
  std::vector<Slot> slots_;
};

}  // namespace pellum::dict::detail
