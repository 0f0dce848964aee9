// The owner filter of the hand-written scheduling and session statements: the two fixed
// forms, the user id always bound as ?1, so each form is prepared once.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "sqlite/connection.h"

namespace pellum::srs {

inline const char* user_filter(const std::optional<std::string>& user) { return user ? "user_id = ?1" : "user_id IS NULL"; }

inline base::Result<void> bind_user(sqlite::Statement& st, const std::optional<std::string>& user) {
  if (user) return st.bind_text(1, *user);
  return {};
}

}  // namespace pellum::srs
