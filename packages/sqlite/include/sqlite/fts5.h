// What FTS5 itself makes of a text, for callers that reason about a MATCH before
// running it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/connection.h"

namespace sqlite {

// The tokens, in order, that FTS5's default tokenizer (unicode61 with its default
// options, as a table declared without a tokenize option has) makes of `text` inside a
// quoted MATCH phrase: the terms such a phrase looks up in the index. Nothing when the
// tokenizer gives a token two forms at one place (the phrase then matches either).
Result<std::optional<std::vector<std::string>>> fts5_phrase_tokens(Connection& conn, std::string_view text);

}  // namespace sqlite
