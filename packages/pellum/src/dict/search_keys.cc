#include "dict/search_keys.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "base/unicode.h"
#include "dict/state_cache.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/dict/kana.h"

namespace pellum::dict::detail {
namespace {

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

}  // namespace

base::Result<SearchKeys> SearchKeys::build(sqlite::Connection& conn) {
  SearchKeys keys;
  std::int64_t count = 0;
  std::int64_t max_id = 0;
  {
    auto st = TRY(conn.prepare("SELECT COUNT(*), COALESCE(MAX(id), 0) FROM entries"));
    if (TRY(st.step())) {
      count = st.column_int64(0);
      max_id = st.column_int64(1);
    }
  }
  // Held by position: ids beyond twice the count (and a margin) would waste the space.
  if (max_id > 2 * count + 65536) return keys;
  keys.entries_.resize(static_cast<std::size_t>(max_id) + 1);
  auto st = TRY(conn.prepare("SELECT id, lang, headword, frequency_rank, LENGTH(headword) FROM entries"));
  while (TRY(st.step())) {
    const std::int64_t id = st.column_int64(0);
    if (id < 0 || id > max_id) return keys;  // not usable
    Entry& e = keys.entries_[static_cast<std::size_t>(id)];
    const std::string_view lang = st.column_text(1);
    auto it = std::find(keys.langs_.begin(), keys.langs_.end(), lang);
    if (it == keys.langs_.end()) {
      if (keys.langs_.size() > 0xffff) return keys;
      keys.langs_.emplace_back(lang);
      it = keys.langs_.end() - 1;
    }
    e.lang = static_cast<std::uint16_t>(it - keys.langs_.begin());
    const std::string_view headword = st.column_text(2);
    e.headword_offset = static_cast<std::uint32_t>(keys.headwords_.size());
    e.headword_size = static_cast<std::uint32_t>(headword.size());
    keys.headwords_.append(headword);
    e.rank = st.column_is_null(3) ? kUnranked : st.column_int64(3);
    e.length = st.column_int64(4);
    e.present = true;
  }
  keys.usable_ = keys.headwords_.size() <= 0xffffffffu;
  return keys;
}

namespace {

// Never destroyed: builds may still end on their threads while the process exits.
StateCache<SearchKeys>& search_keys_cache() {
  static auto* cache = new StateCache<SearchKeys>(&SearchKeys::build);
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const SearchKeys>> current_search_keys(sqlite::Connection& conn) {
  auto keys = TRY(search_keys_cache().get(conn));
  if (keys && !keys->usable()) return nullptr;
  return keys;
}

void refresh_search_keys(const std::string& dictionary_file) { search_keys_cache().refresh(dictionary_file); }

base::Result<EntryRowPage> search_entry_rows_with(sqlite::Connection& conn, const SearchKeys& keys,
                                                  std::string_view lang, std::string_view q,
                                                  const SearchPaging& paging) {
  using Entry = SearchKeys::Entry;
  const std::string query = base::unicode::to_lower(q);

  // The best match of each entry: first the surface arms (few rows as a rule) ...
  std::unordered_map<std::int64_t, Match> surfaces;
  {
    const SearchStatement arms = build_surface_arms_statement(q);
    auto st = TRY(conn.prepare_cached(arms.sql));
    TRY(st.bind_all(arms.values));
    while (TRY(st.step())) {
      const Match m{st.column_int64(1), st.column_int64(2)};
      auto [it, inserted] = surfaces.try_emplace(st.column_int64(0), m);
      if (!inserted && better(m, it->second)) it->second = m;
    }
  }
  // ... then the headwords, whose full-text match may hold most of the dictionary.
  struct Candidate {
    const Entry* entry;
    std::int64_t id;
    Match match;
  };
  std::vector<Candidate> candidates;
  std::vector<bool> wanted_lang(keys.langs_.size(), false);
  for (const std::string& piece : split_search_lang(lang)) {
    auto it = std::find(keys.langs_.begin(), keys.langs_.end(), piece);
    if (it != keys.langs_.end()) wanted_lang[static_cast<std::size_t>(it - keys.langs_.begin())] = true;
  }
  {
    auto st = TRY(conn.prepare_cached("SELECT rowid FROM entries_fts WHERE entries_fts.headword MATCH ?"));
    TRY(st.bind_all({fts_phrase(q) + "*"}));
    while (TRY(st.step())) {
      const std::int64_t id = st.column_int64(0);
      const Entry* e = keys.find(id);
      if (!e) continue;  // the statement keeps only ids of entries rows
      Match m{ascii_lower_equals(keys.headword(*e), query) ? 0 : 6, 0};
      if (auto it = surfaces.find(id); it != surfaces.end()) {
        if (better(m, it->second)) it->second = m;
        continue;
      }
      if (wanted_lang[e->lang]) candidates.push_back({e, id, m});
    }
  }
  for (const auto& [id, m] : surfaces) {
    const Entry* e = keys.find(id);
    if (e && wanted_lang[e->lang]) candidates.push_back({e, id, m});
  }

  // The statement's order: arm, position, rank, headword length (longer first, arms
  // 0 to 3), headword bytes; the id last only to make the order total.
  auto before = [&keys](const Candidate& a, const Candidate& b) {
    if (a.match.arm != b.match.arm) return a.match.arm < b.match.arm;
    if (a.match.position != b.match.position) return a.match.position < b.match.position;
    if (a.entry->rank != b.entry->rank) return a.entry->rank < b.entry->rank;
    const std::int64_t la = a.match.arm >= 4 ? 0 : a.entry->length;
    const std::int64_t lb = b.match.arm >= 4 ? 0 : b.entry->length;
    if (la != lb) return la > lb;
    const int c = keys.headword(*a.entry).compare(keys.headword(*b.entry));
    if (c != 0) return c < 0;
    return a.id < b.id;
  };
  const std::size_t offset = static_cast<std::size_t>(paging.offset);
  const std::size_t end = std::min(candidates.size(), offset + static_cast<std::size_t>(paging.limit));
  std::vector<std::int64_t> ids;
  if (offset < end) {
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(end), candidates.end(),
                      before);
    for (std::size_t i = offset; i < end; ++i) ids.push_back(candidates[i].id);
  }

  // The page's rows, in rank order.
  std::unordered_map<std::int64_t, db::EntryRow> rows;
  if (!ids.empty()) {
    auto read = db::for_each_in_list_run(ids, [&](const std::vector<std::int64_t>& run) -> base::Result<void> {
      for (auto& row : TRY(db::fetch_all(conn, db::statements::entries_by_ids(run), db::EntryRow::decode))) {
        const std::int64_t id = row.id;
        rows.insert_or_assign(id, std::move(row));
      }
      return {};
    });
    if (!read) return std::unexpected(std::move(read).error());
  }
  EntryRowPage page;
  page.rows.reserve(ids.size());
  for (std::int64_t id : ids) {
    auto it = rows.find(id);
    if (it == rows.end()) {
      return base::fail(base::ErrorKind::Database, "entry {} left the dictionary during the search", id);
    }
    page.rows.push_back(std::move(it->second));
  }
  if (static_cast<std::int64_t>(page.rows.size()) > static_cast<std::int64_t>(paging.per_page)) {
    page.rows.pop_back();
    page.next_page = paging.page + 1;
  }
  return page;
}

}  // namespace pellum::dict::detail
