/*
 * Finds up to three near spellings for a query, allowing edits up to a quarter of its length. Each
 * language piece yields candidates from the index when it can answer, or else from a table scan,
 * and the pooled candidates are sorted once and stripped of repeated texts. Either source may
 * serve any piece, so both have to give the same answers. The two scan functions return unsorted
 * lists that may repeat a text; ordering and the limit of three belong to the search.
 */
#include "pellum/dict/suggestions.h"

#include <algorithm>
#include <numeric>

#include "base/unicode.h"
#include "base/utf8.h"
#include "db/dictionary_statements.h"
#include "dict/suggestion_index.h"
#include "pellum/db/rows.h"
#include "sqlite/transaction.h"

namespace pellum::dict {

namespace ds = db::dictionary_statements;

// The quarter is rounded down: 4 to 7 characters allow one edit, 8 to 11 two. For n = 11 the
// lengths are 9 to 13. An edit changes the length by at most one, so a text outside the range is
// beyond max_distance anyway.
std::optional<SuggestionWindow> suggestion_window(std::size_t n) {
  if (n <= 3) return std::nullopt;
  const std::size_t quarter = n / 4;
  return SuggestionWindow{.min_chars = n - quarter, .max_chars = n + quarter, .max_distance = quarter};
}

std::uint64_t edit_distance(std::u32string_view a, std::u32string_view b) {
  const std::size_t m = b.size();
  // Rows i-2, i-1 and i of the alignment table.
  std::vector<std::uint64_t> before(m + 1), prev(m + 1), cur(m + 1);
  // Row 0: j insertions make the first j characters of b from nothing. With an empty a the loop
  // never runs and this row gives the answer, m.
  std::iota(prev.begin(), prev.end(), std::uint64_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::uint64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::uint64_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // An exchange of neighbours costs one edit on top of the prefixes before both pairs. For
      // "ab" and "ba" at i = j = 2, before[0] + 1 = 1 beats two substitutions. The guards on i and
      // j keep the indexes in range and `before` unread until it holds a real row.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, before[j - 2] + 1);
      }
      cur[j] = d;
    }
    // The order of the swaps matters: `before` takes row i-1, then `prev` takes row i, and `cur`
    // is left with the oldest row to overwrite.
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

// Only the headword is lower-cased here, so the query must come in lower case already.
std::optional<Suggestion> suggestion_candidate(std::u32string_view query, std::uint64_t max_distance,
                                               std::string_view headword, std::optional<std::int32_t> frequency_rank) {
  const std::uint64_t d = edit_distance(query, base::utf8::decode_lossy(base::unicode::to_lower(headword)));
  if (d > max_distance) return std::nullopt;
  return Suggestion{
      .text = std::string(headword), .distance = d, .frequency_rank = frequency_rank.value_or(kUnrankedFrequency)};
}

namespace {

bool suggestion_before(const Suggestion& a, const Suggestion& b) {
  if (a.distance != b.distance) return a.distance < b.distance;
  if (a.frequency_rank != b.frequency_rank) return a.frequency_rank < b.frequency_rank;
  return a.text < b.text;  // char_traits<char> compares as unsigned bytes
}

}  // namespace

// Both branches give the same order and keep equal elements in place; short lists are
// insertion-sorted without a temporary buffer.
void sort_suggestions(std::vector<Suggestion>& list) {
  if (list.size() > 20) {
    std::stable_sort(list.begin(), list.end(), suggestion_before);
    return;
  }
  for (std::size_t i = 1; i < list.size(); ++i) {
    for (std::size_t j = i; j > 0 && suggestion_before(list[j], list[j - 1]); --j) {
      std::swap(list[j], list[j - 1]);
    }
  }
}

base::Result<std::vector<Suggestion>> headword_suggestions(sqlite::Connection& conn, std::string_view lang,
                                                           std::u32string_view query) {
  const auto window = suggestion_window(query.size());
  if (!window) return std::vector<Suggestion>{};
  auto st = TRY(conn.prepare_cached(ds::kHeadwordCandidates));
  TRY(st.bind_all(
      {std::string(lang), static_cast<std::int64_t>(window->min_chars), static_cast<std::int64_t>(window->max_chars)}));
  std::vector<Suggestion> out;
  while (TRY(st.step())) {
    const db::HeadwordRankRow row = TRY(db::HeadwordRankRow::decode_named(st));
    if (auto s = suggestion_candidate(query, window->max_distance, row.headword, row.frequency_rank)) {
      out.push_back(std::move(*s));
    }
  }
  return out;
}

base::Result<std::vector<Suggestion>> reading_suggestions(sqlite::Connection& conn, std::string_view form,
                                                          bool latin_input) {
  const std::u32string f = base::utf8::decode_lossy(form);
  const auto window = suggestion_window(f.size());
  if (!window) return std::vector<Suggestion>{};

  std::vector<std::string> forms;
  {
    // The forms are collected first, so this statement is gone before the lookups per form begin.
    auto st = TRY(conn.prepare_cached(ds::kLengthlessForms));
    TRY(st.bind_all({static_cast<std::int64_t>(window->min_chars), static_cast<std::int64_t>(window->max_chars)}));
    while (TRY(st.step())) forms.push_back(TRY(db::LengthlessRow::decode_named(st)).lengthless);
  }

  std::vector<Suggestion> out;
  for (const std::string& t : forms) {
    const std::uint64_t d = edit_distance(f, base::utf8::decode_lossy(t));
    // Checked before the lookup, so only near forms cost a second query.
    if (d > window->max_distance) continue;
    auto best = TRY(conn.prepare_cached(ds::kBestReadingOfForm));
    TRY(best.bind_all({t}));
    // A form can be listed without having a best reading, as when its entry is missing; it is not
    // offered.
    if (!TRY(best.step())) continue;
    db::ReadingRankRow row = TRY(db::ReadingRankRow::decode_named(best));
    out.push_back(Suggestion{.text = latin_input ? std::string(t) : std::move(row.reading),
                             .distance = d,
                             .frequency_rank = row.frequency_rank.value_or(kUnrankedFrequency)});
  }
  return out;
}

base::Result<std::vector<std::string>> search_suggestions(sqlite::Connection& conn,
                                                          const std::vector<std::string>& lang_pieces,
                                                          const SearchQuery& query) {
  const std::u32string_view q = query.lower_chars;
  if (q.size() > kMaxSuggestionQueryChars) return std::vector<std::string>{};

  // One read transaction: the index found for its state answers what the scans of
  // that state would; without an index (no state identity) the tables are scanned.
  return sqlite::run_in_transaction(conn, [&](sqlite::Connection& c) -> base::Result<std::vector<std::string>> {
    // Looked up inside the transaction, so that index and scans answer for the same state.
    const std::shared_ptr<const detail::SuggestionIndex> index = TRY(detail::current_suggestion_index(c));
    // The index leaves out what cannot be offered once enough nearer texts are found.
    detail::SuggestionCutoff cutoff;
    std::vector<Suggestion> all;
    auto append = [&all](std::vector<Suggestion> more) {
      for (auto& s : more) all.push_back(std::move(s));
    };
    auto headwords = [&](std::string_view lang) -> base::Result<std::vector<Suggestion>> {
      if (index) {
        // An empty list is a complete answer and is returned; only a missing one leads to the
        // scan.
        if (auto found = index->headwords(lang, q, &cutoff)) return std::move(*found);
      }
      return headword_suggestions(c, lang, q);
    };
    auto readings = [&](std::string_view form, bool latin_input) -> base::Result<std::vector<Suggestion>> {
      if (index) {
        if (auto found = index->readings(form, latin_input, &cutoff)) return std::move(*found);
      }
      return reading_suggestions(c, form, latin_input);
    };
    for (const std::string& piece : lang_pieces) {
      if (piece != "jpn") {
        append(TRY(headwords(piece)));
      } else if (query.kana) {
        // Relies on a kana query having at least one form.
        append(TRY(readings(query.suggestion_forms.front(), false)));
      } else if (query.suggestion_forms.empty()) {
        append(TRY(headwords("jpn")));
      } else {
        for (const std::string& form : query.suggestion_forms) append(TRY(readings(form, true)));
      }
    }

    sort_suggestions(all);
    std::vector<std::string> texts;
    for (const Suggestion& s : all) {
      if (texts.size() == detail::kSuggestionsOffered) break;
      // The list is sorted, so a text's first appearance is its best: "Paris" at ranks 9 and 4500,
      // equally distant, takes one place, at rank 9.
      if (std::find(texts.begin(), texts.end(), s.text) == texts.end()) texts.push_back(s.text);
    }
    return texts;
  });
}

}  // namespace pellum::dict
