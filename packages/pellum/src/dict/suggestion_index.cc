#include "dict/suggestion_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "base/unicode.h"
#include "base/utf8.h"
#include "dict/state_cache.h"

namespace pellum::dict::detail {
namespace {

// Texts outside every window are left out: the shortest window starts at 3 characters
// (a 4-character query), a headword window ends at 40 at most (32 + 32/4). Lengthless
// forms of long kana queries can be longer, so readings have no upper bound.
constexpr std::int64_t kShortest = 3;
constexpr std::int64_t kLongestHeadword =
    static_cast<std::int64_t>(kMaxSuggestionQueryChars + kMaxSuggestionQueryChars / 4);

template <typename T>
std::vector<T>& bucket(std::vector<std::vector<T>>& by_length, std::int64_t length) {
  if (by_length.size() <= static_cast<std::size_t>(length)) by_length.resize(static_cast<std::size_t>(length) + 1);
  return by_length[static_cast<std::size_t>(length)];
}

// The buckets of a window, clipped to those that exist.
template <typename T, typename F>
void for_window(const std::vector<std::vector<T>>& by_length, const SuggestionWindow& w, F&& each) {
  for (std::size_t n = w.min_chars; n <= w.max_chars && n < by_length.size(); ++n) {
    for (const T& item : by_length[n]) each(item);
  }
}

// Ranked before unranked, the lower rank first, then the reading's bytes: the order
// of the best-reading statement of reading_suggestions.
bool better_reading(std::optional<std::int32_t> rank, std::string_view reading, std::optional<std::int32_t> best_rank,
                    std::string_view best_reading) {
  if (rank.has_value() != best_rank.has_value()) return rank.has_value();
  if (rank && *rank != *best_rank) return *rank < *best_rank;
  return reading < best_reading;
}

}  // namespace

std::uint64_t character_signature(std::u32string_view s) {
  std::uint64_t bits = 0;
  for (char32_t c : s) bits |= std::uint64_t{1} << (c % 64);
  return bits;
}

bool signatures_within(std::uint64_t a, std::uint64_t b, std::uint64_t max) {
  const auto only_a = static_cast<std::uint64_t>(std::popcount(a & ~b));
  const auto only_b = static_cast<std::uint64_t>(std::popcount(b & ~a));
  return only_a <= max && only_b <= max;
}

std::uint64_t edit_distance_within(std::u32string_view a, std::u32string_view b, std::uint64_t max) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  const std::size_t gap = n > m ? n - m : m - n;
  if (gap > max) return max + 1;  // every alignment inserts or deletes that many
  constexpr std::size_t kColumns = 64;
  if (m + 1 > kColumns || max >= kColumns) return edit_distance(a, b);
  // The table of edit_distance, row by row, with every value above `max` held at
  // max + 1 (the minimum over paths keeps values up to `max` exact). A cell more than
  // `max` off the diagonal is above `max`, so only the band around it is computed.
  // Once two neighbouring rows lie wholly above `max`, so does every later row.
  const std::uint64_t over = max + 1;
  std::array<std::uint64_t, kColumns> rows[3];
  std::uint64_t* before = rows[0].data();
  std::uint64_t* prev = rows[1].data();
  std::uint64_t* cur = rows[2].data();
  for (std::size_t j = 0; j <= m; ++j) prev[j] = std::min<std::uint64_t>(j, over);
  std::fill_n(before, m + 1, over);
  std::uint64_t prev_min = 0;
  for (std::size_t i = 1; i <= n; ++i) {
    std::fill_n(cur, m + 1, over);
    cur[0] = std::min<std::uint64_t>(i, over);
    const std::size_t lo = i > max ? i - max : 1;
    const std::size_t hi = std::min(m, i + max);
    std::uint64_t row_min = cur[0];
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::uint64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::uint64_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, before[j - 2] + 1);
      d = std::min(d, over);
      cur[j] = d;
      row_min = std::min(row_min, d);
    }
    if (row_min > max && prev_min > max) return over;
    prev_min = row_min;
    std::uint64_t* spare = before;
    before = prev;
    prev = cur;
    cur = spare;
  }
  return prev[m];
}

SuggestionIndex::Text SuggestionIndex::add_text(std::string_view s) {
  const Text t{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(s.size())};
  texts_.append(s);
  return t;
}

SuggestionIndex::Text SuggestionIndex::add_chars(std::u32string_view s) {
  const Text t{static_cast<std::uint32_t>(lowers_.size()), static_cast<std::uint32_t>(s.size())};
  lowers_.append(s);
  return t;
}

base::Result<SuggestionIndex> SuggestionIndex::build(sqlite::Connection& conn) {
  SuggestionIndex index;
  {
    auto st = TRY(conn.prepare(
        "SELECT lang, headword, frequency_rank, LENGTH(headword) FROM entries\n"
        "         WHERE LENGTH(headword) BETWEEN ?1 AND ?2"));
    TRY(st.bind_all({kShortest, kLongestHeadword}));
    while (TRY(st.step())) {
      const std::string_view headword = st.column_text(1);
      Headword h;
      h.text = index.add_text(headword);
      const std::u32string lower = base::utf8::decode_lossy(base::unicode::to_lower(headword));
      h.signature = character_signature(lower);
      h.lower = index.add_chars(lower);
      if (!st.column_is_null(2)) h.rank = static_cast<std::int32_t>(st.column_int64(2));
      bucket(index.headwords_[std::string(st.column_text(0))], st.column_int64(3)).push_back(h);
    }
  }
  {
    // Every reading that joins an entry, reduced to the best one per lengthless form.
    auto st = TRY(conn.prepare(
        "SELECT readings.lengthless, LENGTH(readings.lengthless), readings.reading, entries.frequency_rank\n"
        "         FROM readings JOIN entries ON entries.id = readings.id >> 16\n"
        "         WHERE LENGTH(readings.lengthless) >= ?1"));
    TRY(st.bind_all({kShortest}));
    struct Best {
      std::int64_t length;
      std::string reading;
      std::optional<std::int32_t> rank;
    };
    std::unordered_map<std::string, Best> best;
    while (TRY(st.step())) {
      const std::string_view form = st.column_text(0);
      const std::string_view reading = st.column_text(2);
      std::optional<std::int32_t> rank;
      if (!st.column_is_null(3)) rank = static_cast<std::int32_t>(st.column_int64(3));
      auto it = best.find(std::string(form));
      if (it == best.end()) {
        best.emplace(std::string(form), Best{st.column_int64(1), std::string(reading), rank});
      } else if (better_reading(rank, reading, it->second.rank, it->second.reading)) {
        it->second.reading = std::string(reading);
        it->second.rank = rank;
      }
    }
    for (const auto& [form, b] : best) {
      Reading r;
      r.text = index.add_text(form);
      r.reading = index.add_text(b.reading);
      const std::u32string chars = base::utf8::decode_lossy(form);
      r.signature = character_signature(chars);
      r.form = index.add_chars(chars);
      r.rank = b.rank.value_or(kUnrankedFrequency);
      bucket(index.readings_, b.length).push_back(r);
    }
  }
  return index;
}

std::optional<std::vector<Suggestion>> SuggestionIndex::headwords(std::string_view lang, std::string_view q) const {
  std::vector<Suggestion> out;
  const std::u32string query = base::utf8::decode_lossy(q);
  const auto window = suggestion_window(query.size());
  if (!window) return out;
  if (window->max_chars > static_cast<std::size_t>(kLongestHeadword)) return std::nullopt;
  const auto it = headwords_.find(std::string(lang));
  if (it == headwords_.end()) return out;
  const std::uint64_t signature = character_signature(query);
  for_window(it->second, *window, [&](const Headword& h) {
    if (!signatures_within(signature, h.signature, window->max_distance)) return;
    const std::uint64_t d = edit_distance_within(query, chars(h.lower), window->max_distance);
    if (d <= window->max_distance) out.push_back(Suggestion{std::string(text(h.text)), d, h.rank});
  });
  return out;
}

std::optional<std::vector<Suggestion>> SuggestionIndex::readings(std::string_view form, bool latin_input) const {
  std::vector<Suggestion> out;
  const std::u32string f = base::utf8::decode_lossy(form);
  const auto window = suggestion_window(f.size());
  if (!window) return out;
  const std::uint64_t signature = character_signature(f);
  for_window(readings_, *window, [&](const Reading& r) {
    if (!signatures_within(signature, r.signature, window->max_distance)) return;
    const std::uint64_t d = edit_distance_within(f, chars(r.form), window->max_distance);
    if (d <= window->max_distance) {
      out.push_back(Suggestion{std::string(text(latin_input ? r.text : r.reading)), d, r.rank});
    }
  });
  return out;
}

namespace {

// Never destroyed: builds may still end on their threads while the process exits.
StateCache<SuggestionIndex>& suggestion_index_cache() {
  static auto* cache = new StateCache<SuggestionIndex>(&SuggestionIndex::build);
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const SuggestionIndex>> current_suggestion_index(sqlite::Connection& conn) {
  return suggestion_index_cache().get(conn);
}

void refresh_suggestion_index(const std::string& dictionary_file) {
  suggestion_index_cache().refresh(dictionary_file);
}

}  // namespace pellum::dict::detail
