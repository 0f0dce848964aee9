#include "dict/search_keys.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "base/utf8.h"
#include "db/dictionary_statements.h"
#include "dict/state_cache.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "sqlite/fts5.h"

namespace pellum::dict::detail {
namespace {

namespace ds = db::dictionary_statements;

constexpr std::int64_t kUnranked = 2147483647;

// SQLite's LOWER() without ICU lower-cases ASCII letters only; the statement compares
// that with the fully lower-cased query, byte for byte.
bool ascii_lower_equals(std::string_view stored, std::string_view query) {
  if (stored.size() != query.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    char c = stored[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != query[i]) return false;
  }
  return true;
}

struct Match {
  std::int64_t arm;
  std::int64_t position;
};

bool better(const Match& a, const Match& b) { return std::tie(a.arm, a.position) < std::tie(b.arm, b.position); }

// Probes per text; with 10 to 20 bits per text about one in a hundred absent texts or
// fewer passes.
constexpr int kProbes = 7;

// FTS5 looks a token up by at most its first this many bytes.
constexpr std::size_t kLongestToken = 32768;

// The schema holding the dictionary's tables, as an unqualified name finds them.
base::Result<std::string> dictionary_schema(sqlite::Connection& conn) {
  auto st = TRY(conn.prepare(ds::kDictionaryTablesSchema));
  if (!TRY(st.step())) return base::fail(base::ErrorKind::NotFound, "no dictionary tables on the connection");
  std::string schema(st.column_text(0));
  st.reset();
  return schema;
}

// Calls each(term) with every term of the full-text index `table` of `schema`.
template <typename Each>
base::Result<void> each_term(sqlite::Connection& conn, const std::string& schema, std::string_view table, Each&& each) {
  TRY(conn.execute_batch(ds::kDropTermVocabularyIfAny));
  TRY(conn.execute_batch(ds::create_term_vocabulary(schema, table)));
  {
    auto st = TRY(conn.prepare(ds::kVocabularyTerms));
    while (TRY(st.step())) each(st.column_text(0));
  }
  return conn.execute_batch(ds::kDropTermVocabulary);
}

// The filters below are built in two passes over their texts, one counting them and
// one adding them to a filter sized for that count, so that no list of the texts (or
// their hashes) is held beside the kept structures while they are built.

base::Result<TextFilter> term_filter(sqlite::Connection& conn, const std::string& schema, std::string_view table) {
  std::size_t count = 0;
  TRY(each_term(conn, schema, table, [&](std::string_view) { ++count; }));
  TextFilter f = TextFilter::sized_for(count);
  TRY(each_term(conn, schema, table, [&](std::string_view term) { f.add_hash(TextFilter::hash(term)); }));
  return f;
}

// Calls each(prefix) with the terms and every prefix of each that ends where a
// character does (as every token FTS5 makes of a query does), each text once. The
// vocabulary comes in term order, so a prefix that the term before has too was given
// with it: only the longer ones are given again.
template <typename Each>
base::Result<void> each_prefix(sqlite::Connection& conn, const std::string& schema, std::string_view table,
                               Each&& each) {
  std::string previous;
  return each_term(conn, schema, table, [&](std::string_view term) {
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(term.begin(), term.end(), previous.begin(), previous.end()).first - term.begin());
    for (std::size_t end = shared + 1; end <= term.size(); ++end) {
      if (end == term.size() || (static_cast<unsigned char>(term[end]) & 0xC0) != 0x80) each(term.substr(0, end));
    }
    previous.assign(term);
  });
}

base::Result<TextFilter> prefix_filter(sqlite::Connection& conn, const std::string& schema, std::string_view table) {
  std::size_t count = 0;
  TRY(each_prefix(conn, schema, table, [&](std::string_view) { ++count; }));
  TextFilter f = TextFilter::sized_for(count);
  TRY(each_prefix(conn, schema, table, [&](std::string_view prefix) { f.add_hash(TextFilter::hash(prefix)); }));
  return f;
}

// The filter of the distinct values of `column` of `table` (the value's index walks
// them in order).
base::Result<TextFilter> column_filter(sqlite::Connection& conn, std::string_view table, std::string_view column) {
  std::size_t count = 0;
  {
    auto st = TRY(conn.prepare(ds::count_distinct(table, column)));
    if (TRY(st.step())) count = static_cast<std::size_t>(st.column_int64(0));
  }
  TextFilter f = TextFilter::sized_for(count);
  auto st = TRY(conn.prepare(ds::distinct_values(table, column)));
  while (TRY(st.step())) f.add_hash(TextFilter::hash(st.column_text(0)));
  return f;
}

// The text a quoted phrase of fts_phrase stands for.
std::string phrase_text(std::string_view q) {
  std::string text(q);
  std::erase(text, '\0');
  return text;
}

}  // namespace

std::uint64_t TextFilter::hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

TextFilter TextFilter::of(std::vector<std::uint64_t> distinct) {
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  TextFilter f = sized_for(distinct.size());
  for (const std::uint64_t h : distinct) f.add_hash(h);
  return f;
}

TextFilter TextFilter::sized_for(std::size_t count) {
  TextFilter f;
  const std::uint64_t bits = std::bit_ceil(std::max<std::uint64_t>(64, count * 10));
  f.bits_.assign(static_cast<std::size_t>(bits / 64), 0);
  f.mask_ = bits - 1;
  return f;
}

void TextFilter::add_hash(std::uint64_t h) {
  const std::uint64_t step = std::rotl(h, 31) | 1;
  std::uint64_t at = h;
  for (int i = 0; i < kProbes; ++i, at += step) {
    const std::uint64_t bit = at & mask_;
    bits_[static_cast<std::size_t>(bit >> 6)] |= std::uint64_t{1} << (bit & 63);
  }
}

bool TextFilter::may_hold_hash(std::uint64_t h) const {
  if (bits_.empty()) return true;  // holds nothing known
  const std::uint64_t step = std::rotl(h, 31) | 1;
  std::uint64_t at = h;
  for (int i = 0; i < kProbes; ++i, at += step) {
    const std::uint64_t bit = at & mask_;
    if (!(bits_[static_cast<std::size_t>(bit >> 6)] & (std::uint64_t{1} << (bit & 63)))) return false;
  }
  return true;
}

std::size_t SearchKeys::bytes() const {
  std::size_t n = sizeof(SearchKeys) + entries_.capacity() * sizeof(Entry) + headwords_.capacity();
  for (const TextFilter* f : {&spelling_prefixes_, &inflection_terms_, &reading_terms_, &inflection_reading_terms_,
                              &reading_forms_, &inflection_reading_forms_}) {
    n += f->bytes();
  }
  // NOLINTNEXTLINE(bugprone-sizeof-container): the string object itself, then its buffer
  for (const std::string& l : langs_) n += sizeof(l) + l.capacity();
  for (const auto& [text, page] : prepared_) {
    n += sizeof(std::pair<const std::string, PreparedPage>) + text.capacity() +
         page.ids.capacity() * sizeof(std::int64_t) + page.complete.capacity() / 8;
  }
  return n;
}

bool SearchKeys::arm_may_match(const SurfaceArm& arm, const std::optional<std::vector<std::string>>& tokens) const {
  // A phrase matches a row only where each of its tokens is a term of the index (the
  // last one as a prefix for the spellings).
  auto all_held = [&](const TextFilter& f) {
    if (!tokens || tokens->empty()) return true;
    bool held = true;
    for (const std::string& t : *tokens) {
      if (t.size() >= kLongestToken) return true;
      held = held && f.may_hold(t);
    }
    return held;
  };
  auto any_form = [&](const TextFilter& f) {
    return std::any_of(arm.forms.begin(), arm.forms.end(), [&](const std::string& form) { return f.may_hold(form); });
  };
  switch (arm.source) {
    case SurfaceSource::kSpellings: return all_held(spelling_prefixes_);
    case SurfaceSource::kInflections: return all_held(inflection_terms_);
    case SurfaceSource::kReadings: return all_held(reading_terms_);
    case SurfaceSource::kInflectionReadings: return all_held(inflection_reading_terms_);
    case SurfaceSource::kReadingForms: return any_form(reading_forms_);
    case SurfaceSource::kInflectionReadingForms: return any_form(inflection_reading_forms_);
  }
  return true;
}

base::Result<SearchKeys> SearchKeys::build(sqlite::Connection& conn) { return build(conn, PreparedQueries{}); }

base::Result<SearchKeys> SearchKeys::build(sqlite::Connection& conn, const PreparedQueries& prepared) {
  SearchKeys keys;
  std::int64_t count = 0;
  std::int64_t max_id = 0;
  std::int64_t headword_bytes = 0;
  {
    auto st = TRY(conn.prepare(ds::kEntryTotals));
    if (TRY(st.step())) {
      count = st.column_int64(0);
      max_id = st.column_int64(1);
      headword_bytes = st.column_int64(2);
    }
  }
  // Held by position: ids beyond twice the count (and a margin) would waste the space.
  if (max_id > 2 * count + 65536) return keys;
  keys.entries_.resize(static_cast<std::size_t>(max_id) + 2);
  // Sized once: grown by doubling, the store held its old and new blocks at once.
  keys.headwords_.reserve(static_cast<std::size_t>(std::max<std::int64_t>(headword_bytes, 0)));
  // The entries below `filled` have their headword offset (absent ones that of the next).
  std::size_t filled = 0;
  auto fill_to = [&keys, &filled](std::size_t end) {
    const auto offset = static_cast<std::uint32_t>(keys.headwords_.size());
    for (; filled < end; ++filled) keys.entries_[filled].headword_offset = offset;
  };
  auto st = TRY(conn.prepare(ds::kEntryRankingFields));
  while (TRY(st.step())) {
    const std::int64_t id = st.column_int64(0);
    if (id < 0 || id > max_id || static_cast<std::size_t>(id) < filled) return keys;  // not usable
    fill_to(static_cast<std::size_t>(id));
    Entry& e = keys.entries_[static_cast<std::size_t>(id)];
    const std::string_view lang = st.column_text(1);
    auto it = std::find(keys.langs_.begin(), keys.langs_.end(), lang);
    if (it == keys.langs_.end()) {
      if (keys.langs_.size() > 0xff) return keys;
      keys.langs_.emplace_back(lang);
      it = keys.langs_.end() - 1;
    }
    e.lang = static_cast<std::uint8_t>(it - keys.langs_.begin());
    const std::string_view headword = st.column_text(2);
    if (keys.headwords_.size() + headword.size() > 0xffffffffu) return keys;
    e.headword_offset = static_cast<std::uint32_t>(keys.headwords_.size());
    keys.headwords_.append(headword);
    filled = static_cast<std::size_t>(id) + 1;
    const std::int64_t rank = st.column_is_null(3) ? kUnranked : st.column_int64(3);
    const std::int64_t length = st.column_int64(4);
    // Ranks beyond 32 bits fail the row reader anyway; the statement answers then, as
    // it does for headwords longer than the keys hold.
    if (rank < std::numeric_limits<std::int32_t>::min() || rank > kUnranked) return keys;
    if (length < 0 || length > std::numeric_limits<std::uint16_t>::max()) return keys;
    e.rank = static_cast<std::int32_t>(rank);
    e.length = static_cast<std::uint16_t>(length);
    e.present = true;
  }
  fill_to(keys.entries_.size());
  keys.headwords_.shrink_to_fit();

  const std::string schema = TRY(dictionary_schema(conn));
  keys.spelling_prefixes_ = TRY(prefix_filter(conn, schema, "spellings_fts"));
  keys.inflection_terms_ = TRY(term_filter(conn, schema, "inflections_fts"));
  keys.reading_terms_ = TRY(term_filter(conn, schema, "readings_fts"));
  keys.inflection_reading_terms_ = TRY(term_filter(conn, schema, "inflection_readings_fts"));
  keys.reading_forms_ = TRY(column_filter(conn, "readings", "lengthless"));
  keys.inflection_reading_forms_ = TRY(column_filter(conn, "inflection_readings", "lengthless"));
  TRY(keys.prepare(conn, prepared));
  keys.usable_ = true;
  return keys;
}

namespace {

// Never destroyed: builds may still end on their threads while the process exits.
StateCache<SearchKeys>& search_keys_cache() {
  static auto* cache = new StateCache<SearchKeys>(&SearchKeys::build, "ranking keys");
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const SearchKeys>> current_search_keys(sqlite::Connection& conn) {
  auto keys = TRY(search_keys_cache().get(conn));
  if (keys && !keys->usable()) return nullptr;
  return keys;
}

void refresh_search_keys(const std::string& dictionary_file) { search_keys_cache().refresh(dictionary_file); }

std::vector<bool> SearchKeys::wanted_langs(std::string_view lang) const {
  std::vector<bool> wanted(langs_.size(), false);
  for (const std::string& piece : split_search_lang(lang)) {
    auto it = std::find(langs_.begin(), langs_.end(), piece);
    if (it != langs_.end()) wanted[static_cast<std::size_t>(it - langs_.begin())] = true;
  }
  return wanted;
}

bool SearchKeys::before(const Candidate& a, const Candidate& b) const {
  if (a.arm != b.arm) return a.arm < b.arm;
  if (a.position != b.position) return a.position < b.position;
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.length != b.length) return a.length > b.length;
  const int c = headword(*a.entry).compare(headword(*b.entry));
  if (c != 0) return c < 0;
  return a.id < b.id;
}

base::Result<std::vector<SearchKeys::Candidate>> SearchKeys::candidates(sqlite::Connection& conn, const SearchQuery& q,
                                                                        const std::vector<bool>& wanted_lang) const {
  const std::string& query = q.lower;

  // The best match of each entry: first the surface arms (few rows as a rule), sorted
  // by id with the best match first, one per entry ...
  struct Surface {
    std::int64_t id;
    Match match;
  };
  std::vector<Surface> surfaces;
  {
    // The phrase's tokens as the full-text indexes take them; when they cannot be had,
    // every arm runs.
    std::optional<std::vector<std::string>> tokens;
    if (auto t = sqlite::fts5_phrase_tokens(conn, phrase_text(q.text))) tokens = std::move(*t);
    for (const SurfaceArm& arm : surface_arms(q)) {
      if (!arm_may_match(arm, tokens)) continue;
      auto st = TRY(conn.prepare_cached(arm.sql));
      TRY(st.bind_all(arm.values));
      while (TRY(st.step())) surfaces.push_back({st.column_int64(0), {st.column_int64(1), st.column_int64(2)}});
    }
    std::sort(surfaces.begin(), surfaces.end(),
              [](const Surface& a, const Surface& b) { return a.id != b.id ? a.id < b.id : better(a.match, b.match); });
    surfaces.erase(
        std::unique(surfaces.begin(), surfaces.end(), [](const Surface& a, const Surface& b) { return a.id == b.id; }),
        surfaces.end());
  }
  // ... then the headwords, whose full-text match may hold most of the dictionary. A
  // candidate carries its ranking fields, so that choosing the page reads no entry
  // again but for ties.
  auto candidate = [](std::int64_t id, const Entry& e, const Match& m) {
    return Candidate{.id = id,
                     .position = m.position,
                     .arm = m.arm,
                     .rank = e.rank,
                     .length = m.arm >= 4 ? 0u : std::uint32_t{e.length},
                     .entry = &e};
  };
  std::vector<Candidate> out;
  {
    auto st = TRY(conn.prepare_cached(ds::kHeadwordMatches));
    TRY(st.bind_all({q.phrase + "*"}));
    while (TRY(st.step())) {
      const std::int64_t id = st.column_int64(0);
      const Entry* e = find(id);
      if (!e) continue;  // the statement keeps only ids of entries rows
      const Match m{ascii_lower_equals(headword(*e), query) ? 0 : 6, 0};
      if (!surfaces.empty()) {
        auto it = std::lower_bound(surfaces.begin(), surfaces.end(), id,
                                   [](const Surface& s, std::int64_t v) { return s.id < v; });
        if (it != surfaces.end() && it->id == id) {
          if (better(m, it->match)) it->match = m;
          continue;
        }
      }
      if (wanted_lang[e->lang]) out.push_back(candidate(id, *e, m));
    }
  }
  for (const Surface& s : surfaces) {
    const Entry* e = find(s.id);
    if (e && wanted_lang[e->lang]) out.push_back(candidate(s.id, *e, s.match));
  }
  return out;
}

bool SearchKeys::prepared_ids(const SearchQuery& q, const std::vector<bool>& wanted_lang, std::size_t end,
                              std::vector<std::int64_t>& ids) const {
  const auto it = prepared_.find(q.text);
  if (it == prepared_.end()) return false;
  const PreparedPage& p = it->second;
  // The prepared entries of the wanted languages are the ranked matches up to the last
  // kept entry of a language that has more: past it, that language's next entry may
  // come anywhere.
  std::vector<std::size_t> kept(langs_.size(), 0);
  ids.clear();
  for (const std::int64_t id : p.ids) {
    if (ids.size() == end) return true;
    const std::uint8_t lang = find(id)->lang;
    if (!wanted_lang[lang]) continue;
    ids.push_back(id);
    if (++kept[lang] == per_lang_ && !p.complete[lang]) return ids.size() == end;
  }
  return true;
}

base::Result<void> SearchKeys::prepare(sqlite::Connection& conn, const PreparedQueries& options) {
  per_lang_ = options.per_lang;
  if (per_lang_ == 0) return {};
  // The one- and two-character beginnings of the headwords and how many each begins.
  std::unordered_map<std::string, std::size_t> counts;
  for (std::size_t id = 0; id + 1 < entries_.size(); ++id) {
    if (!entries_[id].present) continue;
    std::string text(headword(entries_[id]));
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::size_t end = 0;
    for (int chars = 0; chars < 2 && end < text.size(); ++chars) {
      const base::utf8::Step step = base::utf8::decode_one(std::string_view(text).substr(end));
      if (step.length == 0) break;
      end += step.length;
      ++counts[text.substr(0, end)];
    }
  }
  const std::vector<bool> every_lang(langs_.size(), true);
  for (const auto& [text, count] : counts) {
    if (count < options.min_headwords) continue;
    const SearchQuery q = SearchQuery::of(text);
    if (q.text != text) continue;  // not valid UTF-8: never a query's text
    std::vector<Candidate> all = TRY(candidates(conn, q, every_lang));
    // Each language's first entries, then all of them in one order.
    PreparedPage page;
    page.complete.assign(langs_.size(), true);
    std::vector<Candidate> first;
    for (std::size_t lang = 0; lang < langs_.size(); ++lang) {
      const auto mid =
          std::partition(all.begin(), all.end(), [&](const Candidate& c) { return c.entry->lang != lang; });
      const auto n = static_cast<std::size_t>(all.end() - mid);
      const auto kept = mid + static_cast<std::ptrdiff_t>(std::min(n, per_lang_));
      std::partial_sort(mid, kept, all.end(), [this](const Candidate& a, const Candidate& b) { return before(a, b); });
      page.complete[lang] = n <= per_lang_;
      first.insert(first.end(), mid, kept);
      all.erase(mid, all.end());
    }
    std::sort(first.begin(), first.end(), [this](const Candidate& a, const Candidate& b) { return before(a, b); });
    page.ids.reserve(first.size());
    for (const Candidate& c : first) page.ids.push_back(c.id);
    prepared_.emplace(text, std::move(page));
  }
  return {};
}

base::Result<EntryIdPage> search_entry_ids_with(sqlite::Connection& conn, const SearchKeys& keys, std::string_view lang,
                                                const SearchQuery& q, const SearchPaging& paging) {
  using Candidate = SearchKeys::Candidate;
  const std::vector<bool> wanted_lang = keys.wanted_langs(lang);
  const std::size_t offset = static_cast<std::size_t>(paging.offset);
  const std::size_t want = offset + static_cast<std::size_t>(paging.limit);
  std::vector<std::int64_t> ranked;
  if (!keys.prepared_ids(q, wanted_lang, want, ranked)) {
    std::vector<Candidate> candidates = TRY(keys.candidates(conn, q, wanted_lang));
    const std::size_t end = std::min(candidates.size(), want);
    if (offset < end) {
      std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(end), candidates.end(),
                        [&keys](const Candidate& a, const Candidate& b) { return keys.before(a, b); });
    }
    ranked.clear();
    ranked.reserve(end);
    for (std::size_t i = 0; i < end; ++i) ranked.push_back(candidates[i].id);
  }
  EntryIdPage page;
  if (offset < ranked.size()) page.ids.assign(ranked.begin() + static_cast<std::ptrdiff_t>(offset), ranked.end());
  if (static_cast<std::int64_t>(page.ids.size()) > static_cast<std::int64_t>(paging.per_page)) {
    page.ids.pop_back();
    page.next_page = paging.page + 1;
  }
  return page;
}

base::Result<EntryRowPage> search_entry_rows_with(sqlite::Connection& conn, const SearchKeys& keys,
                                                  std::string_view lang, const SearchQuery& q,
                                                  const SearchPaging& paging) {
  const EntryIdPage ids = TRY(search_entry_ids_with(conn, keys, lang, q, paging));
  // The page's rows, in rank order.
  std::unordered_map<std::int64_t, db::EntryRow> rows;
  if (!ids.ids.empty()) {
    auto read = db::for_each_in_list_run(ids.ids, [&](const std::vector<std::int64_t>& run) -> base::Result<void> {
      for (auto& row : TRY(db::fetch_all(conn, db::statements::entries_by_ids(run), db::EntryRow::decode))) {
        const std::int64_t id = row.id;
        rows.insert_or_assign(id, std::move(row));
      }
      return {};
    });
    if (!read) return std::unexpected(std::move(read).error());
  }
  EntryRowPage page;
  page.rows.reserve(ids.ids.size());
  for (std::int64_t id : ids.ids) {
    auto it = rows.find(id);
    if (it == rows.end()) {
      return base::fail(base::ErrorKind::Database, "entry {} left the dictionary during the search", id);
    }
    page.rows.push_back(std::move(it->second));
  }
  page.next_page = ids.next_page;
  return page;
}

}  // namespace pellum::dict::detail
