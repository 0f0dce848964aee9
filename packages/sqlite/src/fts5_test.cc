/*
 * Checks fts5_phrase_tokens against a real index: each sample text is stored in an FTS5 table, its
 * terms are read back through an fts5vocab table in offset order, and both lists must be equal.
 */
#include "sqlite/fts5.h"

#include <gtest/gtest.h>

namespace sqlite {
namespace {

// The tokens of a phrase are the terms FTS5 indexes for the same text, in order.
TEST(Fts5PhraseTokens, AreTheTermsTheIndexHoldsForTheText) {
  auto conn = Connection::open_in_memory();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(
      conn->execute_batch("CREATE VIRTUAL TABLE t USING fts5(body);"
                          "CREATE VIRTUAL TABLE temp.v USING fts5vocab(main, t, instance);"));
  const std::vector<std::string> texts = {
      "House", "Ça va, l'été", "ねこ・いぬ",     "ＡＢＣ full width", "e-mail  2024", "食べた", "ー", "\"quoted\"",
      "",      "!?",           "Straße ΣΊΣΥΦΟΣ", "カタカナ ひらがな",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // With one row at a time, ordering by offset is enough to give the terms of this text.
    ASSERT_TRUE(conn->execute("DELETE FROM t"));
    ASSERT_TRUE(conn->execute("INSERT INTO t (rowid, body) VALUES (1, ?)", {text}));
    std::vector<std::string> indexed;
    auto st = conn->prepare("SELECT term FROM temp.v ORDER BY offset");
    ASSERT_TRUE(st);
    while (*st->step()) indexed.emplace_back(st->column_text(0));
    auto tokens = fts5_phrase_tokens(*conn, text);
    ASSERT_TRUE(tokens) << tokens.error().chain();
    // Texts without terms, such as "!?", must give an empty list, not nullopt.
    ASSERT_TRUE(*tokens);
    EXPECT_EQ(**tokens, indexed);
  }
}

}  // namespace
}  // namespace sqlite
