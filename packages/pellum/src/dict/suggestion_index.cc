#include "dict/suggestion_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/unicode.h"
#include "base/utf8.h"
#include "db/dictionary_statements.h"
#include "dict/state_cache.h"

namespace pellum::dict::detail {
namespace {

namespace ds = db::dictionary_statements;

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

std::uint32_t character_signature(std::u32string_view s) {
  std::uint32_t bits = 0;
  for (char32_t c : s) bits |= std::uint32_t{1} << (c % 32);
  return bits;
}

bool signatures_within(std::uint32_t a, std::uint32_t b, std::uint64_t max) {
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
#if defined(__SSE2__)
  // The excesses of the 32 counts at once: saturating differences, summed in groups.
  const auto* pa = reinterpret_cast<const __m128i*>(a.counts.data());
  const auto* pb = reinterpret_cast<const __m128i*>(b.counts.data());
  const __m128i a0 = _mm_loadu_si128(pa);
  const __m128i a1 = _mm_loadu_si128(pa + 1);
  const __m128i b0 = _mm_loadu_si128(pb);
  const __m128i b1 = _mm_loadu_si128(pb + 1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i sum_a =
      _mm_add_epi64(_mm_sad_epu8(_mm_subs_epu8(a0, b0), zero), _mm_sad_epu8(_mm_subs_epu8(a1, b1), zero));
  const __m128i sum_b =
      _mm_add_epi64(_mm_sad_epu8(_mm_subs_epu8(b0, a0), zero), _mm_sad_epu8(_mm_subs_epu8(b1, a1), zero));
  const auto only_a = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum_a)) +
                      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum_a, sum_a)));
  const auto only_b = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum_b)) +
                      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum_b, sum_b)));
#else
  std::uint64_t only_a = 0;
  std::uint64_t only_b = 0;
  for (std::size_t i = 0; i < a.counts.size(); ++i) {
    const unsigned x = a.counts[i];
    const unsigned y = b.counts[i];
    only_a += x > y ? x - y : 0;
    only_b += y > x ? y - x : 0;
  }
#endif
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

namespace {

// Calls each(form, length, reading, rank) once per distinct lengthless form of at
// least kShortest characters that joins an entry, with its best reading, in the order
// of the forms' bytes. The forms come in that order from their index, so a form's rows
// are consecutive and only the one being read is held.
template <typename Each>
base::Result<void> each_best_reading(sqlite::Connection& conn, Each&& each) {
  auto st = TRY(conn.prepare(ds::kReadingsByForm));
  TRY(st.bind_all({kShortest}));
  std::string form;
  std::string reading;
  std::optional<std::int32_t> rank;
  std::size_t length = 0;
  bool any = false;
  while (TRY(st.step())) {
    const std::string_view f = st.column_text(0);
    const std::string_view r = st.column_text(2);
    const std::optional<std::int32_t> k =
        st.column_is_null(3) ? std::nullopt : std::optional(static_cast<std::int32_t>(st.column_int64(3)));
    if (any && f == form) {
      if (better_reading(k, r, rank, reading)) {
        reading.assign(r);
        rank = k;
      }
      continue;
    }
    if (any) each(std::string_view(form), length, std::string_view(reading), rank);
    form.assign(f);
    reading.assign(r);
    rank = k;
    length = static_cast<std::size_t>(st.column_int64(1));
    any = true;
  }
  if (any) each(std::string_view(form), length, std::string_view(reading), rank);
  return {};
}

}  // namespace

void SuggestionIndex::put_text(std::size_t& at, std::string_view s) {
  texts_.replace(at, s.size(), s);
  at += s.size();
}

SuggestionIndex::Text SuggestionIndex::add_text(std::string_view s) {
  const Text t{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(s.size())};
  texts_.append(s);
  return t;
}

base::Result<SuggestionIndex> SuggestionIndex::build(sqlite::Connection& conn) {
  // Two passes over the same rows (one read transaction): first the number of items of
  // each length and the bytes of their texts, then the items into the places that
  // leaves them and their texts into one store sized once. The texts that a search
  // compares (lower-cased headwords, lengthless forms) lie in the order of the items,
  // so a scan of one length reads them in sequence instead of all over the store; a
  // text that is offered follows the one compared (a reading its form, a headword as
  // stored its lower-cased form where they differ), so an item needs one offset.
  // Nothing but the index itself and the row being read is held.
  SuggestionIndex index;
  struct Lengths {
    std::vector<std::uint32_t> counts;
    std::vector<std::size_t> bytes;
    void add(std::size_t length, std::size_t size) {
      if (counts.size() <= length) {
        counts.resize(length + 1);
        bytes.resize(length + 1);
      }
      ++counts[length];
      bytes[length] += size;
    }
  };
  std::unordered_map<std::string, Lengths> headword_lengths;  // by language
  {
    auto st = TRY(conn.prepare(ds::kHeadwordSizes));
    TRY(st.bind_all({kShortest, kLongestHeadword}));
    while (TRY(st.step())) {
      // Twice the bytes where SQLite's (ASCII) LOWER() changes the headword: the
      // lower-cased form and the headword as stored.
      const auto size = static_cast<std::size_t>(st.column_int64(2)) * (st.column_int64(3) != 0 ? 2 : 1);
      headword_lengths[std::string(st.column_text(0))].add(static_cast<std::size_t>(st.column_int64(1)), size);
    }
  }
  Lengths reading_lengths;
  TRY(each_best_reading(conn, [&](std::string_view form, std::size_t length, std::string_view reading, auto) {
    reading_lengths.add(length, form.size() + reading.size());
  }));

  // Where each length's texts start in the store.
  std::unordered_map<std::string, std::vector<std::size_t>> headword_at;
  std::size_t total = 0;
  auto regions = [&total](const Lengths& l) {
    std::vector<std::size_t> at(l.bytes.size());
    for (std::size_t n = 0; n < l.bytes.size(); ++n) {
      at[n] = total;
      total += l.bytes[n];
    }
    return at;
  };
  for (const auto& [lang, l] : headword_lengths) headword_at[lang] = regions(l);
  std::vector<std::size_t> reading_at = regions(reading_lengths);
  // Room for the few texts that only full lower-casing changes, or changes in size:
  // they go after the rest.
  index.texts_.reserve(total + total / 32);
  index.texts_.resize(total);

  std::unordered_map<std::string, std::vector<std::uint32_t>> next;
  for (const auto& [lang, l] : headword_lengths) {
    ByLength<Headword>& h = index.headwords_[lang];
    h.first = starts_of(l.counts);
    h.items.resize(h.first.back());
    h.signatures.resize(h.first.back());
    next[lang] = h.first;
  }
  {
    auto st = TRY(conn.prepare(ds::kSuggestionHeadwords));
    TRY(st.bind_all({kShortest, kLongestHeadword}));
    std::u32string chars;
    while (TRY(st.step())) {
      const std::string lang(st.column_text(0));
      const auto length = static_cast<std::size_t>(st.column_int64(3));
      auto it = index.headwords_.find(lang);
      if (it == index.headwords_.end() || length + 1 >= it->second.first.size() ||
          next[lang][length] >= it->second.first[length + 1]) {
        return base::fail(base::ErrorKind::Database, "the headwords changed while the suggestion index was built");
      }
      const std::uint32_t slot = next[lang][length]++;
      Headword& h = it->second.items[slot];
      const std::string_view headword = st.column_text(1);
      const std::string lower = base::unicode::to_lower(headword);
      // Only ill-formed UTF-8 makes 40 characters by LENGTH() this long.
      if (headword.size() > 0xffff || lower.size() > 0xffff) {
        return base::fail(base::ErrorKind::Database, "a headword too long for the suggestion index");
      }
      // The lower-cased form in the headword's room, the stored headword right after it
      // where they differ; at the end when the room does not hold them.
      std::size_t& at = headword_at[lang][length];
      const bool same = lower == headword;
      const bool sql_lower_differs = st.column_int64(4) != 0;
      if (lower.size() == headword.size() && (same || sql_lower_differs)) {
        std::size_t in_room = at;
        h.offset = static_cast<std::uint32_t>(in_room);
        index.put_text(in_room, lower);
        if (!same) index.put_text(in_room, headword);
      } else {
        h.offset = index.add_text(lower).offset;
        if (!same) index.add_text(headword);
      }
      at += headword.size() * (sql_lower_differs ? 2 : 1);
      h.lower_size = static_cast<std::uint16_t>(lower.size());
      h.original_size = same ? 0 : static_cast<std::uint16_t>(headword.size());
      decode_into(lower, chars);
      it->second.signatures[slot] = character_signature(chars);
      if (!st.column_is_null(2)) h.rank = static_cast<std::int32_t>(st.column_int64(2));
    }
  }
  // Every reading that joins an entry, reduced to the best one per lengthless form.
  index.readings_.first = starts_of(reading_lengths.counts);
  index.readings_.items.resize(index.readings_.first.back());
  index.readings_.signatures.resize(index.readings_.first.back());
  std::vector<std::uint32_t> reading_next = index.readings_.first;
  std::u32string chars;
  bool changed = false;
  bool too_long = false;
  TRY(each_best_reading(
      conn, [&](std::string_view form, std::size_t length, std::string_view reading, std::optional<std::int32_t> rank) {
        if (form.size() > 0xffff || reading.size() > 0xffff) {
          too_long = true;
          return;
        }
        if (changed || length + 1 >= index.readings_.first.size() ||
            reading_next[length] >= index.readings_.first[length + 1]) {
          changed = true;
          return;
        }
        const std::uint32_t slot = reading_next[length]++;
        Reading& r = index.readings_.items[slot];
        std::size_t& at = reading_at[length];
        r.offset = static_cast<std::uint32_t>(at);
        r.form_size = static_cast<std::uint16_t>(form.size());
        r.reading_size = static_cast<std::uint16_t>(reading.size());
        index.put_text(at, form);
        index.put_text(at, reading);
        decode_into(form, chars);
        index.readings_.signatures[slot] = character_signature(chars);
        r.rank = rank.value_or(kUnrankedFrequency);
      }));
  if (changed)
    return base::fail(base::ErrorKind::Database, "the readings changed while the suggestion index was built");
  return index;
}

namespace {

template <typename T>
std::size_t by_length_bytes(const T& by_length) {
  return by_length.items.capacity() * sizeof(by_length.items[0]) +
         by_length.signatures.capacity() * sizeof(std::uint32_t) + by_length.first.capacity() * sizeof(std::uint32_t);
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
  std::uint32_t signature;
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
// difference is within limit(); clipped to the lengths that exist. Only the items whose
// signature is within limit() of the query's are given to `each`, with that limit.
template <typename B, typename Limit, typename F>
void for_window_nearest_first(const B& by_length, std::uint32_t signature, std::size_t n, const SuggestionWindow& w,
                              Limit&& limit, F&& each) {
  const std::vector<std::uint32_t>& first = by_length.first;
  auto length = [&](std::size_t len) {
    if (len < w.min_chars || len > w.max_chars || len + 1 >= first.size()) return;
    for (std::uint32_t i = first[len]; i < first[len + 1]; ++i) {
      const std::uint64_t max = limit();
      if (signatures_within(signature, by_length.signatures[i], max)) each(by_length.items[i], max);
    }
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
  for_window_nearest_first(
      it->second, q.signature, query.size(), *window, limit, [&](const Headword& h, std::uint64_t max) {
        const std::uint64_t d = candidate_distance(q, text(h.offset, h.lower_size), max, chars);
        if (d > max) return;
        out.push_back(
            Suggestion{.text = std::string(h.original_size == 0 ? text(h.offset, h.lower_size)
                                                                : text(h.offset + h.lower_size, h.original_size)),
                       .distance = d,
                       .frequency_rank = h.rank});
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
  for_window_nearest_first(readings_, q.signature, f.size(), *window, limit, [&](const Reading& r, std::uint64_t max) {
    const std::uint64_t d = candidate_distance(q, text(r.form()), max, chars);
    if (d > max) return;
    out.push_back(Suggestion{
        .text = std::string(text(latin_input ? r.form() : r.reading())), .distance = d, .frequency_rank = r.rank});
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
