/*
 * Splits a text into terms with SQLite's own unicode61 tokenizer. The function asks the connection
 * for the FTS5 interface, creates a tokenizer through it and runs the text past take_token, which
 * gathers the terms in a Tokens. The result is empty-handed (nullopt) when the text cannot be
 * given as one plain list of terms.
 */
#include "sqlite/fts5.h"

#include <sqlite3.h>

#include <limits>

namespace sqlite {
namespace {

struct Tokens {
  std::vector<std::string> tokens;
  bool colocated = false;
};

// A colocated token is a synonym at the position before it, which a flat list cannot express, so
// it only sets the flag.
int take_token(void* context, int flags, const char* token, int size, int, int) {
  auto* out = static_cast<Tokens*>(context);
  if (flags & FTS5_TOKEN_COLOCATED) {
    out->colocated = true;
  } else {
    out->tokens.emplace_back(token, static_cast<size_t>(size));
  }
  return SQLITE_OK;
}

}  // namespace

Result<std::optional<std::vector<std::string>>> fts5_phrase_tokens(Connection& conn, std::string_view text) {
  // xTokenize takes its length as an int.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  // The connection's FTS5 interface, handed out through a pointer-typed parameter.
  fts5_api* api = nullptr;
  {
    auto st = TRY(conn.prepare_cached("SELECT fts5(?1)"));
    // fts5() fills `api` during the step, and only if the pointer type string matches exactly.
    const int rc = sqlite3_bind_pointer(st.raw(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    if (rc != SQLITE_OK) return std::unexpected(database_error(conn.raw(), rc));
    TRY(st.step());
  }
  if (!api) return base::fail(base::ErrorKind::Database, "the full-text module is not available");
  void* user_data = nullptr;
  fts5_tokenizer module{};
  int rc = api->xFindTokenizer(api, "unicode61", &user_data, &module);
  if (rc != SQLITE_OK) return std::unexpected(database_error(conn.raw(), rc));
  Fts5Tokenizer* tokenizer = nullptr;
  rc = module.xCreate(user_data, nullptr, 0, &tokenizer);
  if (rc != SQLITE_OK) return std::unexpected(database_error(conn.raw(), rc));
  Tokens out;
  // The phrase's text is tokenized as FTS5 parses a query ("prefix" changes nothing
  // for this tokenizer).
  rc = module.xTokenize(tokenizer, &out, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()), take_token);
  // Deleted before the check of rc, so a failed run frees it too.
  module.xDelete(tokenizer);
  if (rc != SQLITE_OK) return std::unexpected(database_error(conn.raw(), rc));
  if (out.colocated) return std::nullopt;
  return std::optional(std::move(out.tokens));
}

}  // namespace sqlite
