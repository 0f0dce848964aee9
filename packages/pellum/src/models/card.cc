#include "pellum/models/card.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "base/memory.h"
#include "base/parallel.h"
#include "base/time_parse_db.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/row.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/dict/kana.h"
#include "sqlite/connection.h"

namespace pellum::models {
namespace {

using base::Result;

}  // namespace

// ---- Rows and views -------------------------------------------------------------------

db::CardRow new_card_ids() {
  db::CardRow c;
  c.id = base::Uuid::random_v4().to_string();
  c.next_review_at = base::Timestamp::now_system();
  c.inserted_at = base::Timestamp::now_system();
  c.updated_at = base::Timestamp::now_system();
  c.status = CardStatus::learning;
  return c;
}

namespace {

// The entry's part of a card view, shared by the views of all its cards.
struct EntryPart {
  std::string lang;
  std::string headword;
  std::optional<int32_t> frequency_rank;
  SharedList<dict::InflectionView> inflections;
  SharedList<dict::SenseView> senses;
  SharedList<dict::PronunciationView> pronunciations;
  SharedList<dict::SpellingView> spellings;
};

// The four lists of an entry part, in one allocation: a view copying them touches one
// reference count, not four scattered ones.
struct EntryLists {
  std::vector<dict::InflectionView> inflections;
  std::vector<dict::SenseView> senses;
  std::vector<dict::PronunciationView> pronunciations;
  std::vector<dict::SpellingView> spellings;
};

template <typename T>
SharedList<T> share(const std::shared_ptr<const EntryLists>& lists, const std::vector<T>& list) {
  return SharedList<T>(std::shared_ptr<const std::vector<T>>(lists, &list));
}

EntryPart entry_part(dict::EntryView e) {
  auto lists = std::make_shared<const EntryLists>(EntryLists{.inflections = std::move(e.inflections),
                                                             .senses = std::move(e.senses),
                                                             .pronunciations = std::move(e.pronunciations),
                                                             .spellings = std::move(e.spellings)});
  return EntryPart{.lang = std::move(e.lang),
                   .headword = std::move(e.headword),
                   .frequency_rank = e.frequency_rank,
                   .inflections = share(lists, lists->inflections),
                   .senses = share(lists, lists->senses),
                   .pronunciations = share(lists, lists->pronunciations),
                   .spellings = share(lists, lists->spellings)};
}

void add_entry_part(CardView& v, const EntryPart& e) {
  v.lang = e.lang;
  v.headword = e.headword;
  v.frequency_rank = e.frequency_rank;
  v.inflections = e.inflections;
  v.senses = e.senses;
  v.pronunciations = e.pronunciations;
  v.spellings = e.spellings;
}

// A text field of the view from a decoded row (moved) or from a kept row's text (a
// kept text with no data is a NULL column).
void take_text(std::string& to, std::string& from) { to = std::move(from); }
void take_text(std::string& to, std::string_view from) { to.assign(from); }
void take_text(std::optional<std::string>& to, std::optional<std::string>& from) { to = std::move(from); }
void take_text(std::optional<std::string>& to, std::string_view from) {
  if (from.data()) {
    to.emplace(from);
  } else {
    to.reset();
  }
}

// The card part of a view, from a decoded card row (its texts moved out) or from a row
// kept by CardViewRows: the one list of the fields a view takes from its card, but the
// accepted answers, which each source keeps its own way.
template <typename Source>
void set_card_part(CardView& v, Source& s) {
  take_text(v.id, s.id);
  take_text(v.entry_id, s.entry_id);
  take_text(v.target_lang, s.target_lang);
  v.status = s.status;
  v.next_review_at = s.next_review_at;
  v.inserted_at = s.inserted_at;
  v.updated_at = s.updated_at;
  v.synced_at = s.synced_at;
  take_text(v.notes, s.notes);
  take_text(v.original_url, s.original_url);
  take_text(v.original_page_title, s.original_page_title);
  take_text(v.original_sentence, s.original_sentence);
  v.stability = s.stability;
  v.difficulty = s.difficulty;
  v.last_reviewed_at = s.last_reviewed_at;
}

void add_card_part(CardView& v, db::CardRow&& c) {
  set_card_part(v, c);
  v.accepted_answers = std::move(c.accepted_answers);
}

}  // namespace

CardView assemble_card_view(db::CardRow c, dict::EntryView e) {
  CardView v;
  add_entry_part(v, entry_part(std::move(e)));
  add_card_part(v, std::move(c));
  return v;
}

Result<CardView> card_with_entry(sqlite::Connection& conn, db::CardRow card, const dict::LookupHooks& hooks) {
  dict::EntryView view = TRY(dict::load_entry_by_uuid(conn, card.entry_id, hooks));
  return assemble_card_view(std::move(card), std::move(view));
}

size_t EntryNumbering::probe(std::string_view uuid, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].number != UINT32_MAX && !(slots_[i].hash == hash && uuids_[slots_[i].number] == uuid)) {
    i = (i + 1) & mask;
  }
  return i;
}

void EntryNumbering::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.number == UINT32_MAX) continue;
    size_t i = s.hash & mask;
    while (slots_[i].number != UINT32_MAX) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

uint32_t EntryNumbering::number(std::string_view uuid) {
  if ((uuids_.size() + 1) * 2 > slots_.size()) grow();
  const size_t hash = std::hash<std::string_view>{}(uuid);
  Slot& slot = slots_[probe(uuid, hash)];
  if (slot.number == UINT32_MAX) {
    slot = Slot{hash, static_cast<uint32_t>(uuids_.size())};
    uuids_.push_back(uuid);
  }
  return slot.number;
}

std::optional<uint32_t> EntryNumbering::find(std::string_view uuid) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[probe(uuid, std::hash<std::string_view>{}(uuid))];
  if (slot.number == UINT32_MAX) return std::nullopt;
  return slot.number;
}

namespace {

// Entries decoded by one thread at least, and views built by one thread at least: below
// these, starting a thread costs more than it saves.
constexpr size_t kEntriesPerThread = 256;
constexpr size_t kViewsPerThread = 4096;
constexpr size_t kViewsPerRun = 1024;

// The parts made by make(view) of the distinct `uuids`' entries, in their order; none
// for an entry that is missing. Each entry's part is made once, however many cards it
// serves, on the threads that decode the entries.
template <typename Make, typename Part = std::invoke_result_t<Make&, dict::EntryView&&>>
Result<std::vector<std::optional<Part>>> entry_parts(sqlite::Connection& conn, const std::vector<std::string>& uuids,
                                                     const dict::LookupHooks& hooks, const Make& make) {
  EntryNumbering numbering;
  std::vector<uint32_t> first_at;  // by number: the position of the UUID's first use
  for (size_t i = 0; i < uuids.size(); ++i) {
    if (numbering.number(uuids[i]) == first_at.size()) first_at.push_back(static_cast<uint32_t>(i));
  }
  std::vector<std::optional<Part>> parts(uuids.size());
  auto read_run = [&](const std::vector<std::string>& run) -> Result<void> {
    // The parts as delivered, each with the position it goes to (decoded in parallel),
    // then put in place in delivery order: of two equal ids the later wins.
    constexpr uint32_t kNowhere = UINT32_MAX;
    std::vector<std::pair<uint32_t, std::optional<Part>>> delivered(run.size(), {kNowhere, std::nullopt});
    TRY(dict::each_entry_by_uuids(conn, run, hooks, base::threads_for(run.size(), kEntriesPerThread),
                                  [&](size_t k, dict::EntryView&& view) {
                                    if (auto n = numbering.find(view.id)) {
                                      delivered[k] = {first_at[*n], make(std::move(view))};
                                    }
                                  }));
    for (auto& [at, part] : delivered) {
      if (at != kNowhere) parts[at] = std::move(part);
    }
    return {};
  };
  if (!uuids.empty()) TRY(db::for_each_in_list_run(uuids, read_run));
  return parts;
}

// The views of `count` cards in view order: card k has entry part entry_of(k), and
// card_part(k, view) puts in its own fields (called once per card, from several threads
// for a long list). The cards' views share their entry's lists.
template <typename EntryOf, typename CardPart>
std::vector<CardView> assemble_views(const std::vector<std::optional<EntryPart>>& parts, size_t count,
                                     EntryOf&& entry_of, CardPart&& card_part) {
  // Where each run's views begin: the cards before it whose entry is there.
  const size_t runs = (count + kViewsPerRun - 1) / kViewsPerRun;
  std::vector<size_t> run_begin(runs + 1, 0);
  for (size_t k = 0; k < count; ++k) {
    if (parts[entry_of(k)]) ++run_begin[k / kViewsPerRun + 1];
  }
  for (size_t r = 0; r < runs; ++r) run_begin[r + 1] += run_begin[r];
  std::vector<CardView> out;
  out.reserve(run_begin[runs]);
  base::prefer_huge_pages(out.data(), out.capacity() * sizeof(CardView));
  out.resize(run_begin[runs]);
  base::run_parallel(runs, base::threads_for(count, kViewsPerThread), [&](size_t r) {
    size_t at = run_begin[r];
    for (size_t k = r * kViewsPerRun; k < std::min(count, (r + 1) * kViewsPerRun); ++k) {
      const auto& part = parts[entry_of(k)];
      if (!part) continue;
      CardView& v = out[at++];
      add_entry_part(v, *part);
      card_part(k, v);
    }
  });
  return out;
}

}  // namespace

Result<std::vector<CardView>> card_views_by_entry(sqlite::Connection& conn, CardsByEntry cards,
                                                  const dict::LookupHooks& hooks) {
  const auto parts = TRY(entry_parts(conn, cards.entry_uuids, hooks, entry_part));
  return assemble_views(
      parts, cards.cards.size(), [&](size_t k) { return cards.entry_of[k]; },
      [&](size_t k, CardView& v) { add_card_part(v, std::move(*cards.cards[k])); });
}

// ---- Card rows kept for their views ---------------------------------------------------

// Texts kept while more rows are read: views of them stay valid.
class CardViewRows::Texts {
 public:
  std::string_view keep(std::string_view s) {
    if (s.empty()) return std::string_view("");
    return {static_cast<const char*>(bytes_.keep(s.data(), s.size())), s.size()};
  }
  // A text column that may be NULL.
  std::string_view keep_nullable(const std::optional<std::string>& s) {
    return s ? keep(std::string_view(*s)) : std::string_view();
  }

 private:
  base::StableBytes bytes_;
};

CardViewRows::CardViewRows()
    : tables_(std::make_unique<std::unique_ptr<Table>[]>(kTables)), texts_(std::make_unique<Texts>()) {}
CardViewRows::~CardViewRows() = default;
CardViewRows::CardViewRows(CardViewRows&&) noexcept = default;
CardViewRows& CardViewRows::operator=(CardViewRows&&) noexcept = default;

// The columns in the order of the cards table (db::CardRow::decode's order).
enum CardColumn : int {
  kId,
  kUserId,
  kEntryId,
  kTargetLang,
  kNextReviewAt,
  kInsertedAt,
  kUpdatedAt,
  kDeletedAt,
  kSyncedAt,
  kNotes,
  kOriginalUrl,
  kOriginalPageTitle,
  kOriginalSentence,
  kStability,
  kDifficulty,
  kLastReviewedAt,
  kStatus,
  kAcceptedAnswers,
  kCardColumns
};

// The usual row read directly: false as soon as a column is anything this reading is
// not sure to read as db::CardRow::decode does (the caller then decodes the row that way).
bool CardViewRows::read_fast(const sqlite::Statement& st, Row& r) {
  if (st.column_count() < kCardColumns) return false;
  // A text column: valid UTF-8, kept; NULL only where allowed (then no data).
  auto text = [&](int i, bool nullable, Text* out) {
    const std::optional<std::string_view> t = st.column_text_or_null(i);
    if (!t) {
      if (out) *out = Text();
      return nullable;
    }
    if (!base::utf8::is_valid(*t)) return false;
    if (out) *out = texts_->keep(*t);
    return true;
  };
  // A time column (a text that parses is ASCII, so its UTF-8 check is implied).
  auto time = [&](int i, std::optional<base::Timestamp>& out) {
    const std::optional<std::string_view> t = st.column_text_or_null(i);
    if (!t) {
      out.reset();
      return true;
    }
    auto parsed = base::parse_db_timestamp(*t);
    if (!parsed) return false;
    out = *parsed;
    return true;
  };
  std::optional<base::Timestamp> inserted, updated, deleted;
  if (!text(kId, false, &r.id) || !text(kUserId, true, nullptr) || !text(kEntryId, false, &r.entry_id) ||
      !text(kTargetLang, false, &r.target_lang) || !time(kNextReviewAt, r.next_review_at) ||
      !time(kInsertedAt, inserted) || !inserted || !time(kUpdatedAt, updated) || !updated ||
      !time(kDeletedAt, deleted) || !time(kSyncedAt, r.synced_at) || !text(kNotes, true, &r.notes) ||
      !text(kOriginalUrl, true, &r.original_url) || !text(kOriginalPageTitle, true, &r.original_page_title) ||
      !text(kOriginalSentence, true, &r.original_sentence)) {
    return false;
  }
  r.inserted_at = *inserted;
  r.updated_at = *updated;
  r.stability = st.column_double_or_null(kStability);
  r.difficulty = st.column_double_or_null(kDifficulty);
  if (!time(kLastReviewedAt, r.last_reviewed_at)) return false;
  const auto status_text = st.column_text_or_null(kStatus);
  if (!status_text) return false;
  auto status = db::parse_card_status(*status_text);
  if (!status) return false;
  r.status = *status;
  const auto answers = st.column_text_or_null(kAcceptedAnswers);
  if (!answers) return false;
  if (*answers == "[]") {
    r.answers.clear();
    return true;
  }
  if (!base::utf8::is_valid(*answers)) return false;
  auto list = db::decode_string_list(*answers);
  if (!list) return false;
  r.answers = std::move(*list);
  return true;
}

void CardViewRows::keep(db::CardRow&& c, Row& r) {
  r.id = texts_->keep(c.id);
  r.entry_id = texts_->keep(c.entry_id);
  r.target_lang = texts_->keep(c.target_lang);
  r.notes = texts_->keep_nullable(c.notes);
  r.original_url = texts_->keep_nullable(c.original_url);
  r.original_page_title = texts_->keep_nullable(c.original_page_title);
  r.original_sentence = texts_->keep_nullable(c.original_sentence);
  r.next_review_at = c.next_review_at;
  r.inserted_at = c.inserted_at;
  r.updated_at = c.updated_at;
  r.synced_at = c.synced_at;
  r.last_reviewed_at = c.last_reviewed_at;
  r.stability = c.stability;
  r.difficulty = c.difficulty;
  r.status = c.status;
  r.answers = std::move(c.accepted_answers);
}

Result<void> CardViewRows::add(const sqlite::Statement& st) {
  if (size_ % kBlock == 0) {
    const size_t t = size_ / (kBlock * kTable);
    if (t == kTables) return base::fail(base::ErrorKind::Other, "more card rows than can be kept");
    if (!tables_[t]) tables_[t] = std::make_unique<Table>();
    tables_[t]->blocks[size_ / kBlock % kTable] = std::make_unique<Row[]>(kBlock);
  }
  Row& r = row(size_);
  if (!read_fast(st, r)) {
    // Decoded as every card row is: its exact value, or its exact error.
    db::CardRow c = TRY(db::CardRow::decode(st));
    r = Row();
    keep(std::move(c), r);
  }
  ++size_;
  return {};
}

void CardViewRows::number_entries() {
  entry_of_.reserve(size_);
  for (size_t i = entry_of_.size(); i < size_; ++i) entry_of_.push_back(entries_.number(row(i).entry_id));
}

void CardViewRows::take_card_part(size_t i, CardView& v) {
  Row& r = row(i);
  set_card_part(v, r);
  v.accepted_answers = std::move(r.answers);
}

void CardViewRows::copy_card_part(size_t i, CardView& v) const {
  const Row& r = row(i);
  set_card_part(v, r);
  v.accepted_answers = r.answers;
}

namespace {

// The entries of the views in `order`, numbered in the order the views meet them:
// entry_of[k] is view k's entry in uuids.
struct ViewEntries {
  std::vector<std::string> uuids;
  std::vector<uint32_t> entry_of;
};

ViewEntries entries_in_view_order(CardViewRows& rows, std::span<const size_t> order) {
  rows.number_entries();
  const auto& uuids = rows.entries().uuids();
  std::vector<uint32_t> renumbered(uuids.size(), UINT32_MAX);
  ViewEntries out;
  out.entry_of.reserve(order.size());
  for (size_t i : order) {
    uint32_t& n = renumbered[rows.entry_of(i)];
    if (n == UINT32_MAX) {
      n = static_cast<uint32_t>(out.uuids.size());
      out.uuids.emplace_back(uuids[rows.entry_of(i)]);
    }
    out.entry_of.push_back(n);
  }
  return out;
}

// The entry part of a view's JSON, from the entry alone.
std::string entry_json(dict::EntryView&& e) {
  CardView v;
  add_entry_part(v, entry_part(std::move(e)));
  std::string out;
  write_card_entry_part(out, v, base::json::Charset::kAscii);
  return out;
}

}  // namespace

Result<std::vector<CardView>> card_views_in_order(sqlite::Connection& conn, CardViewRows& rows,
                                                  std::span<const size_t> order, const dict::LookupHooks& hooks) {
  const ViewEntries entries = entries_in_view_order(rows, order);
  const auto parts = TRY(entry_parts(conn, entries.uuids, hooks, entry_part));
  return assemble_views(
      parts, order.size(), [&](size_t k) { return entries.entry_of[k]; },
      [&](size_t k, CardView& v) { rows.take_card_part(order[k], v); });
}

// ---- Card views' JSON while the rows are read ------------------------------------------

// A block's card pieces: the heads and tails of its rows, in row order.
struct CardViewsJsonBuilder::Run {
  std::string text;
  std::vector<CardViewsJson::Card> cards;
};

CardViewsJsonBuilder::CardViewsJsonBuilder(const dict::LookupHooks& hooks) : hooks_(hooks) {}

CardViewsJsonBuilder::~CardViewsJsonBuilder() {
  if (feed_) feed_->stop();
}

Result<void> CardViewsJsonBuilder::add(const sqlite::Statement& st) {
  TRY(rows_.add(st));
  const size_t count = rows_.size();
  if (count % kViewsPerRun != 0) return {};
  // A block is complete: its pieces may be written. The writers leave a core to the
  // rows.
  if (!feed_) {
    const size_t threads = std::max<size_t>(2, base::threads_for(SIZE_MAX, 1) - 1);
    feed_ = std::make_unique<base::PartFeed>(threads, [this](size_t r) { write_run(r); });
  }
  {
    base::MutexLock lock(runs_mu_);
    runs_.emplace_back();
  }
  pieces_end_.store(count, std::memory_order_relaxed);
  feed_->ready(count / kViewsPerRun);
  return {};
}

void CardViewsJsonBuilder::write_run(size_t r) {
  Run* run = nullptr;
  {
    base::MutexLock lock(runs_mu_);
    run = &runs_[r];
  }
  const size_t first = r * kViewsPerRun;
  const size_t end = std::min(pieces_end_.load(std::memory_order_relaxed), first + kViewsPerRun);
  std::string& text = run->text;
  run->cards.resize(end - first);
  CardView v;
  for (size_t i = first; i < end; ++i) {
    // Room for the run at the first card's size and an eighth more, so that the run's
    // text is not copied at each doubling.
    if (i == first + 1) text.reserve((text.size() + text.size() / 8) * (end - first));
    rows_.copy_card_part(i, v);
    CardViewsJson::Card& c = run->cards[i - first];
    c.run = r;
    c.at = text.size();
    base::json::Writer w(text, base::json::Charset::kAscii);
    write_card_head(w, v);
    c.head = text.size() - c.at;
    write_card_tail(w, v);
    c.tail = text.size() - c.at - c.head;
  }
}

Result<CardViewsJson> CardViewsJsonBuilder::finish(sqlite::Connection& conn, std::span<const size_t> order) {
  const size_t count = rows_.size();
  const size_t runs = (count + kViewsPerRun - 1) / kViewsPerRun;
  {
    base::MutexLock lock(runs_mu_);
    while (runs_.size() < runs) runs_.emplace_back();
  }
  pieces_end_.store(count, std::memory_order_relaxed);
  // A list shorter than a block has its pieces written here, after its entries.
  if (!feed_) feed_ = std::make_unique<base::PartFeed>(1, [this](size_t r) { write_run(r); });
  feed_->ready(runs);
  // The entries are read here while the helpers write the last pieces.
  rows_.number_entries();
  const auto& uuids = rows_.entries().uuids();
  auto parts = entry_parts(conn, std::vector<std::string>(uuids.begin(), uuids.end()), hooks_, entry_json);
  feed_->finish(runs);
  feed_.reset();
  if (!parts) return base::fail(std::move(parts.error()));

  CardViewsJson out;
  out.runs.reserve(runs);
  out.cards.reserve(count);
  {
    base::MutexLock lock(runs_mu_);
    for (Run& run : runs_) {
      out.runs.push_back(std::move(run.text));
      out.cards.insert(out.cards.end(), run.cards.begin(), run.cards.end());
    }
  }
  // The views of the cards whose entry is there, in order; each entry's part once.
  std::vector<uint32_t> entry_at(parts->size(), UINT32_MAX);
  out.views.reserve(order.size());
  for (const size_t i : order) {
    const uint32_t e = rows_.entry_of(i);
    if (entry_at[e] == UINT32_MAX) {
      if (!(*parts)[e]) continue;  // the entry is missing
      entry_at[e] = static_cast<uint32_t>(out.entries.size());
      out.entries.push_back(std::move(*(*parts)[e]));
    }
    out.views.push_back({static_cast<uint32_t>(i), entry_at[e]});
  }
  return out;
}

Result<std::vector<CardView>> card_views_for_rows(sqlite::Connection& conn, std::vector<db::CardRow> cards,
                                                  const dict::LookupHooks& hooks) {
  CardsByEntry by_entry;
  by_entry.cards.reserve(cards.size());
  by_entry.entry_of.reserve(cards.size());
  EntryNumbering entries;
  for (auto& c : cards) {
    by_entry.cards.push_back(&c);
    by_entry.entry_of.push_back(entries.number(c.entry_id));
  }
  by_entry.entry_uuids.assign(entries.uuids().begin(), entries.uuids().end());
  return card_views_by_entry(conn, std::move(by_entry), hooks);
}

Result<db::CardRow> load_card(sqlite::Connection& conn, std::string_view card_id) {
  return db::fetch_one(conn, db::statements::card_by_id_limit_one(std::string(card_id)), db::CardRow::decode);
}

Result<CardView> card_for_command(const db::PellumPool& pool, std::string_view card_id,
                                  const dict::LookupHooks& hooks) {
  auto conn = TRY(pool.get());
  db::CardRow card = TRY(load_card(*conn, card_id));
  return card_with_entry(*conn, std::move(card), hooks);
}

// ---- Listing and counts -----------------------------------------------------------------

Result<CardListPage> paginate_cards_query(sqlite::Connection& conn, const UserId& user,
                                          std::optional<std::string_view> filter, std::optional<CardStatus> status,
                                          const std::optional<CardCursor>& cursor, std::optional<int32_t> page_size,
                                          const dict::LookupHooks& hooks) {
  // In 64 bits and clamped: the row limit size + 1 cannot overflow, and a negative
  // size never turns into SQLite's "no limit". Nothing asked for is an empty page.
  const int64_t size = std::min<int64_t>(page_size.value_or(kDefaultPageSize), kMaxPageSize);
  if (size <= 0) return CardListPage{};
  const bool search = filter && !filter->empty();
  db::statements::card_page_query q{.user_id = user, .status = status, .limit = size + 1};
  // The FTS5 query is bound, never spliced into the statement: the filter as one
  // phrase whose last token is a prefix.
  if (search) q.fts_query = dict::fts_phrase(*filter) + "*";
  if (cursor) q.after = db::statements::card_page_cursor{cursor->inserted_at, cursor->id.to_string()};
  std::vector<db::CardRow> rows =
      TRY(db::fetch_all(conn, db::statements::card_list_page(q), search ? decode_card_row : db::CardRow::decode));
  CardListPage page;
  if (rows.size() > static_cast<size_t>(size)) {
    rows.pop_back();
    const db::CardRow& last = rows.back();
    page.next_cursor = CardCursor{last.inserted_at, TRY_CTX(base::Uuid::parse(last.id), "card id {}", last.id)};
  }
  page.entries = TRY(card_views_for_rows(conn, std::move(rows), hooks));
  return page;
}

Result<CardListPage> paginate_cards_query(const db::PellumPool& pool, std::optional<std::string_view> filter,
                                          std::optional<CardStatus> status, const std::optional<CardCursor>& cursor,
                                          std::optional<int32_t> page_size, const dict::LookupHooks& hooks) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  return paginate_cards_query(*conn, user, filter, status, cursor, page_size, hooks);
}

Result<int64_t> count_cards_query(const UserId& user, sqlite::Connection& conn, CardStatus status) {
  return db::fetch_one(conn, db::statements::count_live_cards(user, status), db::decode_count);
}

Result<CardCounts> count_cards(const db::PellumPool& pool) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  CardCounts c;
  c.learning = TRY(count_cards_query(user, *conn, CardStatus::learning));
  c.later = TRY(count_cards_query(user, *conn, CardStatus::later));
  c.known = TRY(count_cards_query(user, *conn, CardStatus::known));
  return c;
}

}  // namespace pellum::models
