#include "dict/suggestion_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>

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

// Where the items of each length start, for `counts[n]` items of length n; the slot of
// the item after the last one at the back.
std::vector<std::uint32_t> starts_of(const std::vector<std::uint32_t>& counts) {
  std::vector<std::uint32_t> first(counts.size() + 1, 0);
  for (std::size_t n = 0; n < counts.size(); ++n) first[n + 1] = first[n] + counts[n];
  return first;
}

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// The characters of `text` in `out` (its storage reused from call to call).
void decode_into(std::string_view text, std::u32string& out) {
  out.clear();
  for (char32_t c : base::utf8::scalars(text)) out.push_back(c);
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

CharacterCounts CharacterCounts::of(std::u32string_view text) {
  CharacterCounts c;
  for (char32_t ch : text) {
    std::uint8_t& n = c.counts[ch % 32];
    if (n != 255) ++n;
  }
  return c;
}

CharacterCounts CharacterCounts::of_ascii(std::string_view text) {
  CharacterCounts c;
  for (char ch : text) {
    std::uint8_t& n = c.counts[static_cast<unsigned char>(ch) % 32];
    if (n != 255) ++n;
  }
  return c;
}

bool counts_within(const CharacterCounts& a, const CharacterCounts& b, std::uint64_t max) {
  unsigned only_a = 0;
  unsigned only_b = 0;
  for (std::size_t i = 0; i < a.counts.size(); ++i) {
    const unsigned x = a.counts[i];
    const unsigned y = b.counts[i];
    only_a += x > y ? x - y : 0;
    only_b += y > x ? y - x : 0;
  }
  return only_a <= max && only_b <= max;
}

CharacterMasks::CharacterMasks(std::u32string_view text) : text_(text) {
  if (!usable()) return;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (c < ascii_.size()) {
      ascii_[c] |= bit;
      continue;
    }
    std::size_t k = 0;
    while (k < other_count_ && others_[k] != c) ++k;
    if (k == other_count_) {
      others_[k] = c;
      ++other_count_;
    }
    other_masks_[k] |= bit;
  }
}

namespace {

// edit_distance_within over the characters of `b` (char32_t, or the bytes of ASCII text).
template <typename Chars>
std::uint64_t distance_within(const CharacterMasks& a, Chars b, std::uint64_t max) {
  const std::size_t m = a.text().size();
  const std::size_t n = b.size();
  const std::size_t gap = m > n ? m - n : n - m;
  if (gap > max) return max + 1;  // every alignment inserts or deletes that many
  if (!a.usable()) return edit_distance(a.text(), std::u32string(b.begin(), b.end()));
  if (m == 0) return n;
  // The table of edit_distance column by column (a character of b each), its column
  // held as bits of the vertical differences, +1 in vp and -1 in vn (Hyyrö's
  // bit-vector form of the optimal string alignment distance). Bit i of d0 marks the
  // cells whose value equals their diagonal neighbour's; `exchange` adds those an
  // exchange of two adjacent characters reaches. Only the table's last row is kept as
  // a number: a step along it changes it by one at most, so once it exceeds `max` by
  // more than the characters left, so does the distance.
  std::uint64_t vp = ~std::uint64_t{0};
  std::uint64_t vn = 0;
  std::uint64_t d0 = 0;
  std::uint64_t previous_eq = 0;
  const std::uint64_t last = std::uint64_t{1} << (m - 1);
  std::uint64_t distance = m;
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t eq = a.of(static_cast<char32_t>(b[j]));
    const std::uint64_t exchange = ((~d0 & eq) << 1) & previous_eq;
    d0 = (((eq & vp) + vp) ^ vp) | eq | vn | exchange;
    std::uint64_t hp = vn | ~(d0 | vp);
    const std::uint64_t hn = d0 & vp;
    distance += (hp & last) != 0;
    distance -= (hn & last) != 0;
    if (distance > max + (n - j - 1)) return max + 1;
    hp = (hp << 1) | 1;
    vp = (hn << 1) | ~(d0 | hp);
    vn = hp & d0;
    previous_eq = eq;
  }
  return distance <= max ? distance : max + 1;
}

}  // namespace

std::uint64_t edit_distance_within(const CharacterMasks& a, std::u32string_view b, std::uint64_t max) {
  return distance_within(a, b, max);
}

std::uint64_t edit_distance_within(std::u32string_view a, std::u32string_view b, std::uint64_t max) {
  return edit_distance_within(CharacterMasks(a), b, max);
}

SuggestionIndex::Text SuggestionIndex::add_text(std::string_view s) {
  const Text t{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(s.size())};
  texts_.append(s);
  return t;
}

base::Result<SuggestionIndex> SuggestionIndex::build(sqlite::Connection& conn) {
  SuggestionIndex index;
  {
    // Two passes over the same rows (one read transaction): the number of headwords of
    // each language and length, then the headwords into the places that leaves them.
    constexpr const char* kWhere = " FROM entries WHERE LENGTH(headword) BETWEEN ?1 AND ?2";
    // The first pass also sizes the text store: each headword's bytes, twice where
    // SQLite's (ASCII) LOWER() already changes it, with room for the few that only full
    // lower-casing changes. It is the index's largest part, and growing it by doubling
    // held up to three times its size while the build ran.
    std::unordered_map<std::string, std::vector<std::uint32_t>> counts;
    std::size_t text_bytes = 0;
    {
      auto st = TRY(conn.prepare(
          std::string("SELECT lang, LENGTH(headword), LENGTH(CAST(headword AS BLOB)), headword <> LOWER(headword)") +
          kWhere));
      TRY(st.bind_all({kShortest, kLongestHeadword}));
      while (TRY(st.step())) {
        auto& c = counts[std::string(st.column_text(0))];
        c.resize(static_cast<std::size_t>(kLongestHeadword) + 1);
        ++c[static_cast<std::size_t>(st.column_int64(1))];
        text_bytes += static_cast<std::size_t>(st.column_int64(2)) * (st.column_int64(3) != 0 ? 2 : 1);
      }
    }
    index.texts_.reserve(text_bytes + text_bytes / 32);
    std::unordered_map<std::string, std::vector<std::uint32_t>> next;
    for (const auto& [lang, c] : counts) {
      ByLength<Headword>& h = index.headwords_[lang];
      h.first = starts_of(c);
      h.items.resize(h.first.back());
      next[lang] = h.first;
    }
    auto st = TRY(conn.prepare(std::string("SELECT lang, headword, frequency_rank, LENGTH(headword)") + kWhere));
    TRY(st.bind_all({kShortest, kLongestHeadword}));
    std::u32string chars;
    while (TRY(st.step())) {
      const std::string lang(st.column_text(0));
      const auto length = static_cast<std::size_t>(st.column_int64(3));
      auto it = index.headwords_.find(lang);
      if (it == index.headwords_.end() || next[lang][length] >= it->second.first[length + 1]) {
        return base::fail(base::ErrorKind::Database, "the headwords changed while the suggestion index was built");
      }
      Headword& h = it->second.items[next[lang][length]++];
      const std::string_view headword = st.column_text(1);
      const std::string lower = base::unicode::to_lower(headword);
      // Only ill-formed UTF-8 makes 40 characters by LENGTH() this long.
      if (headword.size() > 0xffff || lower.size() > 0xffff) {
        return base::fail(base::ErrorKind::Database, "a headword too long for the suggestion index");
      }
      const Text text = index.add_text(headword);
      h.text_offset = text.offset;
      h.text_size = static_cast<std::uint16_t>(text.size);
      if (lower == headword) {
        h.lower_offset = text.offset;
        h.lower_size = h.text_size;
      } else {
        const Text t = index.add_text(lower);
        h.lower_offset = t.offset;
        h.lower_size = static_cast<std::uint16_t>(t.size);
      }
      decode_into(lower, chars);
      h.signature = character_signature(chars);
      if (!st.column_is_null(2)) h.rank = static_cast<std::int32_t>(st.column_int64(2));
    }
  }
  {
    // Every reading that joins an entry, reduced to the best one per lengthless form:
    // the rows are kept (their texts in a store of their own), ordered by form with the
    // best reading first, and the first of each form is taken.
    // The rows and their texts are counted first, so that each is held once at its
    // size rather than grown by doubling (which held old and new blocks at once).
    constexpr const char* kFrom =
        "\n         FROM readings JOIN entries ON entries.id = readings.id >> 16\n"
        "         WHERE LENGTH(readings.lengthless) >= ?1";
    std::size_t row_count = 0;
    std::size_t row_bytes = 0;
    {
      auto st = TRY(conn.prepare(
          std::string("SELECT COUNT(*), "
                      "TOTAL(LENGTH(CAST(readings.lengthless AS BLOB)) + LENGTH(CAST(readings.reading AS BLOB)))") +
          kFrom));
      TRY(st.bind_all({kShortest}));
      if (TRY(st.step())) {
        row_count = static_cast<std::size_t>(st.column_int64(0));
        row_bytes = static_cast<std::size_t>(st.column_int64(1));
      }
    }
    auto st = TRY(conn.prepare(std::string("SELECT readings.lengthless, LENGTH(readings.lengthless), readings.reading, "
                                           "entries.frequency_rank") +
                               kFrom));
    TRY(st.bind_all({kShortest}));
    struct Row {
      Text form;  // in `store`
      Text reading;
      std::int32_t rank = 0;
      bool ranked = false;
      std::uint32_t length = 0;
    };
    std::string store;
    store.reserve(row_bytes);
    std::vector<Row> rows;
    rows.reserve(row_count);
    auto keep = [&store](std::string_view s) {
      const Text t{static_cast<std::uint32_t>(store.size()), static_cast<std::uint32_t>(s.size())};
      store.append(s);
      return t;
    };
    while (TRY(st.step())) {
      Row r;
      r.form = keep(st.column_text(0));
      r.reading = keep(st.column_text(2));
      r.ranked = !st.column_is_null(3);
      if (r.ranked) r.rank = static_cast<std::int32_t>(st.column_int64(3));
      r.length = static_cast<std::uint32_t>(st.column_int64(1));
      rows.push_back(r);
    }
    auto in_store = [&store](Text t) { return std::string_view(store).substr(t.offset, t.size); };
    auto rank_of = [](const Row& r) { return r.ranked ? std::optional<std::int32_t>(r.rank) : std::nullopt; };
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      const int c = in_store(a.form).compare(in_store(b.form));
      if (c != 0) return c < 0;
      return better_reading(rank_of(a), in_store(a.reading), rank_of(b), in_store(b.reading));
    });
    std::vector<std::size_t> best;  // the first row of each form
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i == 0 || in_store(rows[i].form) != in_store(rows[i - 1].form)) best.push_back(i);
    }
    std::vector<std::uint32_t> counts;
    for (std::size_t i : best) {
      if (counts.size() <= rows[i].length) counts.resize(rows[i].length + 1);
      ++counts[rows[i].length];
    }
    std::size_t best_bytes = 0;
    for (std::size_t i : best) best_bytes += rows[i].form.size + rows[i].reading.size;
    index.texts_.reserve(index.texts_.size() + best_bytes);
    index.readings_.first = starts_of(counts);
    index.readings_.items.resize(best.size());
    std::vector<std::uint32_t> next = index.readings_.first;
    std::u32string chars;
    for (std::size_t i : best) {
      const Row& row = rows[i];
      Reading& r = index.readings_.items[next[row.length]++];
      r.form = index.add_text(in_store(row.form));
      r.reading = index.add_text(in_store(row.reading));
      decode_into(in_store(row.form), chars);
      r.signature = character_signature(chars);
      r.rank = row.ranked ? row.rank : kUnrankedFrequency;
    }
  }
  index.texts_.shrink_to_fit();
  return index;
}

namespace {

template <typename T>
std::size_t by_length_bytes(const T& by_length) {
  return by_length.items.capacity() * sizeof(by_length.items[0]) + by_length.first.capacity() * sizeof(std::uint32_t);
}

}  // namespace

std::size_t SuggestionIndex::bytes() const {
  std::size_t n = sizeof(SuggestionIndex) + by_length_bytes(readings_) + texts_.capacity();
  // NOLINTNEXTLINE(bugprone-sizeof-container): the string object itself, then its buffer
  for (const auto& [lang, by_length] : headwords_) n += sizeof(lang) + lang.capacity() + by_length_bytes(by_length);
  return n;
}

void SuggestionCutoff::add(const Suggestion& s) {
  auto same = std::find_if(best_.begin(), best_.end(), [&](const Found& f) { return f.text == s.text; });
  if (same != best_.end()) {
    same->distance = std::min(same->distance, s.distance);
  } else if (best_.size() < kSuggestionsOffered) {
    best_.push_back({s.text, s.distance});
  } else if (s.distance < best_.back().distance) {
    // The farthest goes: every text not kept is at least as far as the new farthest.
    best_.back() = {s.text, s.distance};
  } else {
    return;
  }
  std::stable_sort(best_.begin(), best_.end(), [](const Found& a, const Found& b) { return a.distance < b.distance; });
}

namespace {

// The query as the candidates are compared with it.
struct Query {
  explicit Query(std::u32string_view chars)
      : signature(character_signature(chars)), counts(CharacterCounts::of(chars)), masks(chars) {}
  std::uint64_t signature;
  CharacterCounts counts;
  CharacterMasks masks;
};

// The distance of a candidate's UTF-8 text within `max`: ASCII text as its bytes
// (counted first: most candidates that pass the signatures fail the counts), other
// text decoded into `chars`.
std::uint64_t candidate_distance(const Query& q, std::string_view text, std::uint64_t max, std::u32string& chars) {
  const CharacterMasks& query = q.masks;
  if (is_ascii(text)) {
    if (!counts_within(q.counts, CharacterCounts::of_ascii(text), max)) return max + 1;
    return distance_within(query, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()), max);
  }
  decode_into(text, chars);
  return distance_within(query, std::u32string_view(chars), max);
}

// The items of the window's lengths, those of the query's length `n` first and then
// farther ones (a text is at least the difference of the lengths away), while that
// difference is within limit(); clipped to the lengths that exist.
template <typename T, typename Limit, typename F>
void for_window_nearest_first(const std::vector<T>& items, const std::vector<std::uint32_t>& first, std::size_t n,
                              const SuggestionWindow& w, Limit&& limit, F&& each) {
  auto length = [&](std::size_t len) {
    if (len < w.min_chars || len > w.max_chars || len + 1 >= first.size()) return;
    for (std::uint32_t i = first[len]; i < first[len + 1]; ++i) each(items[i]);
  };
  for (std::size_t gap = 0; gap <= limit(); ++gap) {
    if (gap <= n) length(n - gap);
    if (gap != 0) length(n + gap);
  }
}

}  // namespace

std::optional<std::vector<Suggestion>> SuggestionIndex::headwords(std::string_view lang, std::u32string_view query,
                                                                  SuggestionCutoff* cutoff) const {
  std::vector<Suggestion> out;
  const auto window = suggestion_window(query.size());
  if (!window) return out;
  if (window->max_chars > static_cast<std::size_t>(kLongestHeadword)) return std::nullopt;
  const auto it = headwords_.find(std::string(lang));
  if (it == headwords_.end()) return out;
  const Query q(query);
  auto limit = [&] { return cutoff ? cutoff->limit(window->max_distance) : window->max_distance; };
  std::u32string chars;
  for_window_nearest_first(it->second.items, it->second.first, query.size(), *window, limit, [&](const Headword& h) {
    const std::uint64_t max = limit();
    if (!signatures_within(q.signature, h.signature, max)) return;
    const std::uint64_t d = candidate_distance(q, text(h.lower_offset, h.lower_size), max, chars);
    if (d > max) return;
    out.push_back(Suggestion{std::string(text(h.text_offset, h.text_size)), d, h.rank});
    if (cutoff) cutoff->add(out.back());
  });
  return out;
}

std::optional<std::vector<Suggestion>> SuggestionIndex::readings(std::string_view form, bool latin_input,
                                                                 SuggestionCutoff* cutoff) const {
  std::vector<Suggestion> out;
  const std::u32string f = base::utf8::decode_lossy(form);
  const auto window = suggestion_window(f.size());
  if (!window) return out;
  const Query q(f);
  auto limit = [&] { return cutoff ? cutoff->limit(window->max_distance) : window->max_distance; };
  std::u32string chars;
  for_window_nearest_first(readings_.items, readings_.first, f.size(), *window, limit, [&](const Reading& r) {
    const std::uint64_t max = limit();
    if (!signatures_within(q.signature, r.signature, max)) return;
    const std::uint64_t d = candidate_distance(q, text(r.form), max, chars);
    if (d > max) return;
    out.push_back(Suggestion{std::string(text(latin_input ? r.form : r.reading)), d, r.rank});
    if (cutoff) cutoff->add(out.back());
  });
  return out;
}

namespace {

// Never destroyed: builds may still end on their threads while the process exits.
StateCache<SuggestionIndex>& suggestion_index_cache() {
  static auto* cache = new StateCache<SuggestionIndex>(&SuggestionIndex::build, "suggestion index");
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const SuggestionIndex>> current_suggestion_index(sqlite::Connection& conn) {
  return suggestion_index_cache().get(conn);
}

void refresh_suggestion_index(const std::string& dictionary_file) { suggestion_index_cache().refresh(dictionary_file); }

}  // namespace pellum::dict::detail
