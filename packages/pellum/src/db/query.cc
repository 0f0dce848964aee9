// g++ 12 reports std::variant members of sqlite::Value as maybe-uninitialized when
// they are moved into vectors (a known false positive of that compiler).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "pellum/db/query.h"

#include <array>

#include <fmt/format.h>

#include "pellum/db/migrations.h"

namespace pellum::db::sql {

namespace {

using C = std::string_view;
// The order is a contract: column_list, a select without columns and RETURNING write the columns
// in this order, and AccountRow::decode reads them by position. A column added or moved here has
// to change there in the same way.
constexpr std::array<C, 7> kAccountCols = {
    "user_id", "email", "token", "synced_at", "reviews_synced_at", "username", "review_sessions_synced_at"};
// CardRow::decode reads these by position through its shared field list. A swap of two columns of
// one type, such as notes and original_url, would raise no error and just fill the wrong fields.
constexpr std::array<C, 18> kCardCols = {"id",
                                         "user_id",
                                         "entry_id",
                                         "target_lang",
                                         "next_review_at",
                                         "inserted_at",
                                         "updated_at",
                                         "deleted_at",
                                         "synced_at",
                                         "notes",
                                         "original_url",
                                         "original_page_title",
                                         "original_sentence",
                                         "stability",
                                         "difficulty",
                                         "last_reviewed_at",
                                         "status",
                                         "accepted_answers"};
// Same order as ReviewRow::decode, where user_id and session_id come last.
constexpr std::array<C, 9> kReviewCols = {"id",          "card_id", "rating",  "reviewed_at", "synced_at",
                                          "duration_ms", "mode",    "user_id", "session_id"};
// Same order as ReviewSessionRow::decode, with ended_at and ended_by before updated_at.
constexpr std::array<C, 17> kReviewSessionCols = {
    "id",         "user_id",        "started_at",       "started_local_date", "utc_offset_minutes",
    "surface",    "budget_minutes", "extended_minutes", "planned_cards",      "queue_ids",
    "holder",     "holder_seen_at", "active_ms",        "ended_at",           "ended_by",
    "updated_at", "synced_at"};
constexpr std::array<C, 3> kDictionaryCols = {"id", "lang_alpha", "lang_beta"};
constexpr std::array<C, 4> kEventCols = {"id", "name", "occurred_at", "props"};
constexpr std::array<C, 2> kSettingCols = {"key", "value"};
constexpr std::array<C, 4> kUserSettingCols = {"kind", "value", "updated_at", "pending"};
// SyncLease::decode reads holder and expires_at but not id, so a query for it has to name those
// two columns instead of taking the whole list.
constexpr std::array<C, 3> kSyncLeaseCols = {"id", "holder", "expires_at"};
constexpr std::array<C, 2> kMigrationCols = {"version", "run_on"};
constexpr std::array<C, 6> kEntryCols = {"id", "uuid", "lang", "headword", "updated_at", "frequency_rank"};
constexpr std::array<C, 2> kEntryBlobCols = {"entry_id", "blob"};
// Shared by spellings and inflection_texts, so a change here changes the statements of both
// tables.
constexpr std::array<C, 2> kIdTextCols = {"id", "text"};
constexpr std::array<C, 5> kReadingCols = {"id", "reading", "position", "romaji", "lengthless"};
constexpr std::array<C, 4> kInflectionReadingCols = {"id", "reading", "romaji", "lengthless"};
constexpr std::array<C, 3> kLanguageCols = {"name", "synced_at", "synced_id"};

// Wraps a name in backticks and doubles a backtick inside it, so the name can't end its own
// quoting: a`b becomes `a``b`.
std::string quote(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  return out + "`";
}

// With qualify the columns come out as `cards`.`id`, without it as `id`. insert uses the short
// form for RETURNING, the SELECT lists use the long one. An empty span gives an empty string.
std::string join_columns(const Table& t, std::span<const std::string_view> cols, bool qualify) {
  std::string out;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (i) out += ", ";
    out += qualify ? qualified(t, cols[i]) : quote(cols[i]);
  }
  return out;
}

// The value is bound and not written into the text, so comparisons of one column with different
// values share one text. The operator goes in as it stands and has to be valid SQL.
Expr compare(const Table& t, std::string_view col, std::string_view op, sqlite::Value v) {
  return Expr(fmt::format("({} {} ?)", qualified(t, col), op), {std::move(v)});
}

// The binds of a go before those of b because the question marks appear in that order in the text.
// The outer parentheses keep the grouping when the result is combined again. One part that isn't
// reusable makes the whole expression not reusable.
Expr combine(const Expr& a, std::string_view op, const Expr& b) {
  std::vector<sqlite::Value> binds = a.binds();
  binds.insert(binds.end(), b.binds().begin(), b.binds().end());
  return Expr(fmt::format("({} {} {})", a.text(), op, b.text()), std::move(binds), a.reusable() && b.reusable());
}

// The binds go after those already in the statement, so this has to run after a SET list and
// before LIMIT is added. It can clear the reusable flag but not set it again.
void append_where(Statement& s, const std::optional<Expr>& where) {
  if (!where) return;
  s.text += " WHERE " + where->text();
  s.binds.insert(s.binds.end(), where->binds().begin(), where->binds().end());
  s.reusable = s.reusable && where->reusable();
}

// The number is bound, so LIMIT 10 and LIMIT 50 have the same text and can use the same cached
// statement.
void append_count(Statement& s, std::string_view word, std::optional<int64_t> n) {
  if (!n) return;
  s.text += fmt::format(" {} ?", word);
  s.binds.push_back(*n);
}

}  // namespace

const Table kAccounts{"accounts", kAccountCols};
const Table kCards{"cards", kCardCols};
const Table kReviews{"reviews", kReviewCols};
const Table kReviewSessions{"review_sessions", kReviewSessionCols};
const Table kDictionaries{"dictionaries", kDictionaryCols};
const Table kEventSpool{"event_spool", kEventCols};
const Table kSettings{"settings", kSettingCols};
const Table kUserSettings{"user_settings", kUserSettingCols};
const Table kSyncLease{"sync_lease", kSyncLeaseCols};
const Table kMigrations{kMigrationsTable, kMigrationCols};
const Table kEntries{"entries", kEntryCols};
const Table kEntryBlobs{"entry_blobs", kEntryBlobCols};
const Table kSpellings{"spellings", kIdTextCols};
const Table kInflectionTexts{"inflection_texts", kIdTextCols};
const Table kReadings{"readings", kReadingCols};
const Table kInflectionReadings{"inflection_readings", kInflectionReadingCols};
const Table kLanguages{"languages", kLanguageCols};

// Table and column are quoted apart: quoted as one string, cards.id would name a single column
// with a dot in it.
std::string qualified(const Table& t, std::string_view column) { return quote(t.name) + "." + quote(column); }

// Unlike the built-in operators these don't short-circuit: both sides are built. C++ precedence
// decides the grouping, so a && b || c gives ((a AND b) OR c).
Expr operator&&(const Expr& a, const Expr& b) { return combine(a, "AND", b); }
Expr operator||(const Expr& a, const Expr& b) { return combine(a, "OR", b); }

// In SQL a comparison with NULL is not true, so a null value bound here matches no row. Use
// is_null to find rows without a value.
Expr eq(const Table& t, std::string_view col, sqlite::Value v) { return compare(t, col, "=", std::move(v)); }
// Rows where the column is NULL are left out too, as NULL != ? is not true. Add is_null with || to
// keep them.
Expr ne(const Table& t, std::string_view col, sqlite::Value v) { return compare(t, col, "!=", std::move(v)); }
Expr lt(const Table& t, std::string_view col, sqlite::Value v) { return compare(t, col, "<", std::move(v)); }
Expr le(const Table& t, std::string_view col, sqlite::Value v) { return compare(t, col, "<=", std::move(v)); }
Expr gt(const Table& t, std::string_view col, sqlite::Value v) { return compare(t, col, ">", std::move(v)); }
Expr ge(const Table& t, std::string_view col, sqlite::Value v) { return compare(t, col, ">=", std::move(v)); }
Expr is_null(const Table& t, std::string_view col) { return Expr(fmt::format("({} IS NULL)", qualified(t, col)), {}); }
Expr is_not_null(const Table& t, std::string_view col) {
  return Expr(fmt::format("({} IS NOT NULL)", qualified(t, col)), {});
}
// An empty list becomes a condition that matches no row. Otherwise there is one mark for each
// value, so three values give (?, ?, ?). The text changes with the length of the list, so the
// expression is marked not reusable and prepare keeps it out of the statement cache.
Expr in(const Table& t, std::string_view col, std::vector<sqlite::Value> values) {
  if (values.empty()) return Expr("(1=0)", {});
  std::string marks;
  for (size_t i = 0; i < values.size(); ++i) marks += i ? ", ?" : "?";
  return Expr(fmt::format("({} IN ({}))", qualified(t, col), marks), std::move(values), false);
}
// Rows without an owner have NULL in user_id, and = NULL would match none of them, so a missing id
// needs IS NULL.
Expr owner(const Table& t, const std::optional<std::string>& user_id) {
  if (user_id) return eq(t, "user_id", *user_id);
  return is_null(t, "user_id");
}

std::string column_list(const Table& t) { return join_columns(t, t.columns, true); }

// An empty column list means the table's columns in their declared order, which the positional
// decoders rely on. Binds follow the text: first the condition, then limit, then offset. SQLite
// accepts OFFSET only after LIMIT, so a caller that passes an offset has to pass a limit as well.
Statement select(const Table& t, std::vector<std::string_view> columns, const std::optional<Expr>& where,
                 std::vector<Order> order, std::optional<int64_t> limit, std::optional<int64_t> offset) {
  Statement s;
  std::span<const std::string_view> cols = columns.empty() ? t.columns : std::span<const std::string_view>(columns);
  s.text = fmt::format("SELECT {} FROM {}", join_columns(t, cols, true), quote(t.name));
  append_where(s, where);
  if (!order.empty()) {
    s.text += " ORDER BY ";
    for (size_t i = 0; i < order.size(); ++i) {
      if (i) s.text += ", ";
      s.text += qualified(*order[i].table, order[i].column);
      if (order[i].descending) s.text += " DESC";
      // ASC is SQL's default, so this changes the text but not the sorting. An order may set
      // either this or descending, since DESC ASC is not valid SQL.
      if (order[i].asc_written) s.text += " ASC";
    }
  }
  append_count(s, "LIMIT", limit);
  append_count(s, "OFFSET", offset);
  return s;
}

Statement count(const Table& t, const std::optional<Expr>& where) {
  Statement s;
  s.text = fmt::format("SELECT COUNT(*) FROM {}", quote(t.name));
  append_where(s, where);
  return s;
}

// On an empty table max gives one row holding NULL, so the result has to be read as optional. The
// limit applies to that one result row and doesn't narrow the rows max looks at.
Statement select_max(const Table& t, std::string_view col, std::optional<int64_t> limit) {
  Statement s;
  s.text = fmt::format("SELECT max({}) FROM {}", qualified(t, col), quote(t.name));
  append_count(s, "LIMIT", limit);
  return s;
}

// The condition is required here, unlike in select and count, so leaving it out by mistake can't
// empty the table.
Statement delete_from(const Table& t, Expr where) {
  Statement s;
  s.text = fmt::format("DELETE FROM {}", quote(t.name));
  append_where(s, where);
  return s;
}

// A change without a value is left out if it is Skippable and writes NULL otherwise. With a value
// for email, a Skippable notes without one and another kind of change to status without one, the
// text is SET `email` = ?, `status` = ? and the second bind is NULL.
Result<Statement> update(const Table& t, std::vector<Set> changes, Expr where) {
  Statement s;
  s.text = fmt::format("UPDATE {} SET ", quote(t.name));
  bool first = true;
  for (auto& c : changes) {
    if (!c.value && c.kind == Set::Kind::Skippable) continue;
    if (!first) s.text += ", ";
    first = false;
    // The column stands without its table, as SQLite doesn't accept a qualified name on the left
    // side in SET.
    s.text += quote(c.column) + " = ?";
    s.binds.push_back(c.value ? std::move(*c.value) : sqlite::Value(nullptr));
  }
  // Still true when no change was written. UPDATE with an empty SET list is not valid SQL, so the
  // caller gets an error here and not from SQLite.
  if (first) {
    return base::fail(base::ErrorKind::InvalidArgument, "There are no changes to save. This query cannot be built");
  }
  append_where(s, where);
  return s;
}

// The column names are kept as views, so their strings have to outlive the Conflict, as literals
// do. The list must not be empty, because insert writes DO UPDATE SET in front of it.
Conflict do_update(std::string_view target, std::vector<std::pair<std::string_view, sqlite::Value>> set) {
  return {.kind = Conflict::Kind::DoUpdate, .target = target, .assignments = std::move(set)};
}

// A column without a value is left out of the statement and gets its default from the schema. To
// store NULL, pass a Value holding nullptr. Binds are the inserted values first, then those of the
// conflict assignments, as in the text.
Statement insert(const Table& t, std::vector<std::pair<std::string_view, std::optional<sqlite::Value>>> values,
                 Conflict conflict, bool returning) {
  Statement s;
  std::string cols, marks;
  for (auto& [col, v] : values) {
    if (!v) continue;
    if (!cols.empty()) {
      cols += ", ";
      marks += ", ";
    }
    cols += quote(col);
    marks += "?";
    s.binds.push_back(std::move(*v));
  }
  // SQLite has no form with empty parentheses, so a row made of defaults alone needs its own
  // syntax.
  if (cols.empty()) {
    s.text = fmt::format("INSERT INTO {} DEFAULT VALUES", quote(t.name));
  } else {
    s.text = fmt::format("INSERT INTO {} ({}) VALUES ({})", quote(t.name), cols, marks);
  }
  if (conflict.kind != Conflict::Kind::None) {
    s.text += " ON CONFLICT";
    if (conflict.target) s.text += " (" + quote(*conflict.target) + ")";
    if (conflict.kind == Conflict::Kind::DoNothing) {
      s.text += " DO NOTHING";
    } else {
      s.text += " DO UPDATE SET ";
      for (size_t i = 0; i < conflict.assignments.size(); ++i) {
        if (i) s.text += ", ";
        s.text += quote(conflict.assignments[i].first) + " = ?";
        s.binds.push_back(std::move(conflict.assignments[i].second));
      }
    }
  }
  // These are the table's columns in declared order, so the positional decoders can read the
  // result. When DO NOTHING skips the row, SQLite returns no row at all.
  if (returning) s.text += " RETURNING " + join_columns(t, t.columns, false);
  return s;
}

InsertForm::InsertForm(const Table& t, Conflict conflict, bool returning)
    : table_(t), conflict_(std::move(conflict)), returning_(returning) {}

// Values have to come in the order of the table's columns, since the index picks both the bit and
// the column. Values x, none, y give present = 1 + 4 = 5, binds x and y, and the text for the
// first and third column. The text is built once for each such pattern. The values are moved out
// of the caller's span.
Statement InsertForm::operator()(std::span<std::optional<sqlite::Value>> values) const {
  Statement s;
  s.binds.reserve(values.size());
  uint64_t present = 0;  // a table has far fewer than 64 columns
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    present |= uint64_t{1} << i;
    s.binds.push_back(std::move(*values[i]));
  }
  // The texts are shared by callers on different threads. The binds are gathered before the lock,
  // so it covers just the lookup, a first build and the copy of the text.
  std::lock_guard lock(mu_);
  auto [text, added] = texts_.try_emplace(present);
  if (added) {
    std::vector<std::pair<std::string_view, std::optional<sqlite::Value>>> shape;
    for (size_t i = 0; i < table_.columns.size(); ++i) {
      const bool has_value = (present & (uint64_t{1} << i)) != 0;
      // insert looks at whether a value is there, so nullptr stands in for the real one and still
      // gets its mark. Only the text of this insert is kept; its binds are dropped.
      shape.emplace_back(table_.columns[i], has_value ? std::optional<sqlite::Value>(nullptr) : std::nullopt);
    }
    text->second = insert(table_, std::move(shape), conflict_, returning_).text;
  }
  s.text = text->second;
  return s;
}

// The text is used as given, so values belong in binds. It is marked not reusable, so each run is
// prepared anew.
Statement raw(std::string text, std::vector<sqlite::Value> binds) {
  return Statement{.text = std::move(text), .binds = std::move(binds), .reusable = false};
}

// Binds are matched to the question marks by order alone, which is why each builder adds text and
// binds together. A failed prepare or bind returns its error before the statement runs.
Result<sqlite::Statement> prepare(sqlite::Connection& conn, const Statement& s) {
  auto st = TRY(s.reusable ? conn.prepare_cached(s.text) : conn.prepare(s.text));
  TRY(st.bind_all(s.binds));
  return st;
}

Result<int64_t> execute(sqlite::Connection& conn, const Statement& s) {
  auto st = TRY(prepare(conn, s));
  return st.execute();
}

}  // namespace pellum::db::sql
