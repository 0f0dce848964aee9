#include "pellum/dict/suggestions.h"

#include <algorithm>
#include <numeric>

#include "base/unicode.h"
#include "base/utf8.h"

namespace pellum::dict {

std::optional<SuggestionWindow> suggestion_window(std::size_t n) {
  if (n <= 3) return std::nullopt;
  const std::size_t quarter = n / 4;
  return SuggestionWindow{n - quarter, n + quarter, quarter};
}

std::uint64_t edit_distance(std::u32string_view a, std::u32string_view b) {
  const std::size_t m = b.size();
  // Rows i-2, i-1 and i of the alignment table.
  std::vector<std::uint64_t> before(m + 1), prev(m + 1), cur(m + 1);
  std::iota(prev.begin(), prev.end(), std::uint64_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const std::uint64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::uint64_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d = std::min(d, before[j - 2] + 1);
      }
      cur[j] = d;
    }
    std::swap(before, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

std::optional<Suggestion> suggestion_candidate(std::u32string_view query,
                                               std::uint64_t max_distance,
                                               std::string_view headword,
                                               std::optional<std::int32_t> frequency_rank) {
  const std::uint64_t d = edit_distance(query, base::utf8::decode_lossy(base::unicode::to_lower(headword)));
  if (d > max_distance) return std::nullopt;
  return Suggestion{std::string(headword), d, frequency_rank.value_or(kUnrankedFrequency)};
}

namespace {

bool suggestion_before(const Suggestion& a, const Suggestion& b) {
  if (a.distance != b.distance) return a.distance < b.distance;
  if (a.frequency_rank != b.frequency_rank) return a.frequency_rank < b.frequency_rank;
  return a.text < b.text;  // char_traits<char> compares as unsigned bytes
}

}  // namespace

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

}  // namespace pellum::dict
