/*
 * Joins the scheduling calculations to the database: it grades cards, builds the queue of due
 * cards and gathers review statistics. The work is done by functions that take a connection and a
 * user; the overloads that take a pool look up the current user, borrow a connection and pass both
 * on. A grade reads the card, derives its next memory state and writes the card and a review row
 * in one transaction. The queue is built by scanning the due rows unsorted, computing how well
 * each card is still remembered, and sorting indices rather than rows. The user is looked up
 * before a connection is borrowed, so these functions hold none while the account is read.
 */
#include "pellum/srs/srs.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "base/parallel.h"
#include "base/time_parse.h"
#include "base/uuid.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/row.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/models/card.h"
#include "pellum/srs/grading.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"

namespace pellum::srs {
namespace {

using base::Result;

}  // namespace

// ---- Trained parameters -------------------------------------------------------

std::optional<vantrel::records::TrainedParameters> fsrs_parameters_setting(sqlite::Connection& conn,
                                                                           const UserId& user) {
  // The setting's key is made from the user id, so a guest has no trained parameters.
  if (!user) return std::nullopt;
  auto value =
      db::fetch_optional(conn, db::statements::get_setting(fsrs_parameters_key(*user)), db::decode_text_column);
  // A failed read and a missing setting are treated alike, and so is text that does not parse
  // below. The caller sees no parameters and no error, which makes trained parameters optional
  // everywhere they are used.
  if (!value || !*value) return std::nullopt;
  auto parsed = vantrel::records::parse_trained_parameters(**value);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Trained parameters that the model refuses to open are passed over in favour of the defaults, so
// this fails only when the defaults themselves cannot be opened.
Result<Fsrs> load_fsrs_model(sqlite::Connection& conn, const UserId& user) {
  if (auto trained = fsrs_parameters_setting(conn, user)) {
    if (auto fsrs = Fsrs::open(trained->params)) return *fsrs;
  }
  return Fsrs::open(kDefaultFsrsParameters);
}

// Here even a failed account read or a pool without a connection counts as no parameters. Code
// that must tell a signed-out user from a failed read has to call current_user_id itself, as the
// pooled grade_card does.
std::optional<vantrel::records::TrainedParameters> fsrs_parameters_setting(const db::PellumPool& pool) {
  auto user = db::current_user_id(pool);
  if (!user || !*user) return std::nullopt;
  auto conn = pool.get();
  if (!conn) return std::nullopt;
  return fsrs_parameters_setting(**conn, *user);
}

Result<Fsrs> load_fsrs_model(const db::PellumPool& pool) {
  if (auto trained = fsrs_parameters_setting(pool)) {
    if (auto fsrs = Fsrs::open(trained->params)) return *fsrs;
  }
  return Fsrs::open(kDefaultFsrsParameters);
}

// ---- Grading --------------------------------------------------------------------

Result<db::CardRow> write_card_grade(sqlite::Connection& conn, const db::statements::card_grade_changeset& c) {
  return db::update_returning_card(conn, db::statements::apply_grade(c), c.id);
}

// Fills in just a fresh random id; write_grade sets the remaining fields before the row is
// inserted.
db::ReviewRow new_review_record() {
  db::ReviewRow r;
  r.id = base::Uuid::random_v4().to_string();
  return r;
}

namespace {

// The card update and the review insert of a grade, on a connection inside a transaction.
Result<db::CardRow> write_grade(sqlite::Connection& c, const Grade& g) {
  // Computed before the first write, so a due time that cannot be formed returns an error with the
  // card still untouched.
  const base::Timestamp due = TRY(next_review_time(g.now, g.interval_days));
  // A grade moves the card to learning whatever its status was, and clears synced_at so that the
  // row no longer counts as synced. The row returned is the stored one after the update.
  db::CardRow card = TRY(write_card_grade(c, {.id = g.card_id,
                                              .status = db::CardStatus::learning,
                                              .next_review_at = due,
                                              .stability = double{g.stability},
                                              .difficulty = double{g.difficulty},
                                              .last_reviewed_at = g.now,
                                              .updated_at = g.now,
                                              .synced_at = std::nullopt}));
  db::ReviewRow review = new_review_record();
  review.card_id = card.id;
  review.rating = static_cast<int32_t>(g.rating);
  review.reviewed_at = g.now;
  // A negative duration is not a duration: stored as NULL.
  if (g.context.duration_ms && *g.context.duration_ms >= 0) review.duration_ms = g.context.duration_ms;
  // The enum value is used as an index into the names, so the order of the enum and of the name
  // table must stay the same.
  if (g.context.mode)
    review.mode = std::string(vantrel::records::kReviewModeNames[static_cast<size_t>(*g.context.mode)]);
  // The owner comes from the stored card, not from the caller, so a guest's card gives a review
  // with no user.
  review.user_id = card.user_id;
  if (g.context.session_id) review.session_id = g.context.session_id->to_string();
  // If this insert fails, the error leaves the transaction's callback and the card update made
  // above is rolled back with it.
  TRY(db::sql::execute(c, review_insert_values(review)));
  return card;
}

}  // namespace

// Writes a grade whose memory state and interval the caller has already worked out, without
// comparing them with the stored card. The immediate mode takes SQLite's write lock at the start
// of the transaction, not at the first update.
Result<db::CardRow> apply_grade(sqlite::Connection& conn, const Grade& g) {
  return sqlite::run_in_transaction(
      conn, [&](sqlite::Connection& c) { return write_grade(c, g); }, sqlite::TxMode::Immediate);
}

Result<db::CardRow> grade_card(sqlite::Connection& conn, const UserId& user, std::string_view card_id, bool correct,
                               const GradeContext& context, base::Timestamp now) {
  // Loaded ahead of the transaction, so the write lock is not held while the settings are read and
  // the model is opened.
  const Fsrs fsrs = TRY(load_fsrs_model(conn, user));
  // The card is read in the transaction that writes the grade: a change of the card by
  // another connection or process (the sync agent) lands before the read or after the
  // write, never between them, so the new state is never built on a stale one.
  return sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> Result<db::CardRow> {
        const db::CardRow card = TRY(models::load_card(c, card_id));
        // The next states depend on the time passed since the last review, so the memory state is
        // taken for the same now that is stored as the review time.
        const MemoryStateAt state = memory_state_of(card, now);
        const NextStates next = TRY(fsrs.next_states(state.memory, kDesiredRetention, state.elapsed_days));
        // The answer is only right or wrong; this step turns it into a rating with its memory
        // state and interval. A correct answer on a new card is stored as rating 3, for example.
        const GradeChoice choice = choose_grade(next, correct);
        // Calls write_grade directly and not apply_grade, because a transaction is already open on
        // this connection.
        return write_grade(c, Grade{.card_id = card.id,
                                    .now = now,
                                    .stability = choice.memory.stability,
                                    .difficulty = choice.memory.difficulty,
                                    .interval_days = choice.interval_days,
                                    .rating = choice.rating,
                                    .context = context});
      },
      sqlite::TxMode::Immediate);
}

Result<db::CardRow> grade_card(const db::PellumPool& pool, std::string_view card_id, bool correct,
                               const GradeContext& context, base::Timestamp now) {
  // A failed read of the account is an error, not a signed-out user: grading with the
  // default parameters would schedule the card on the wrong model.
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  return grade_card(*conn, user, card_id, correct, context, now);
}

// ---- Due queue and pace -----------------------------------------------------------

namespace {

// The due rows in the order the due query delivers them (due-date order), with their
// retrievability. The rows are kept in blocks, so none is moved again once read.
class DueRows {
 public:
  // Index 2500 lies in block 2 at offset 452, since 2 * 1024 = 2048. This works because a new
  // block is begun only when the last one is full.
  db::CardRow& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  size_t size() const { return retrievability_.size(); }
  // This span and the one below point into growing vectors, so they are valid only until the next
  // add.
  std::span<const std::optional<float>> retrievability() const { return retrievability_; }
  std::span<const std::optional<base::Timestamp>> due() const { return due_; }

  void add(db::CardRow row, float decay, base::Timestamp now) {
    // Reserving the whole block at once keeps emplace_back from reallocating it. When the outer
    // vector grows it moves the blocks' handles, and the rows stay where they are.
    if (blocks_.empty() || blocks_.back().size() == kBlock) blocks_.emplace_back().reserve(kBlock);
    // Retrievability and due time are taken before the row is moved into its block further down.
    // The two vectors and the blocks each gain one element per call, so one index means the same
    // card in all of them.
    retrievability_.push_back(card_retrievability(row, now, decay));
    due_.push_back(row.next_review_at);
    blocks_.back().emplace_back(std::move(row));
  }

 private:
  static constexpr size_t kBlock = 1024;
  std::vector<std::vector<db::CardRow>> blocks_;
  std::vector<std::optional<float>> retrievability_;
  std::vector<std::optional<base::Timestamp>> due_;
};

// Steps the due query (rows in no order), handing each row to read(st, decay).
template <typename Read>
Result<void> each_due_row(sqlite::Connection& conn, const UserId& user, base::Timestamp now, Read&& read) {
  // The decay belongs to the parameter set, so it is worked out once per scan and handed over with
  // each row. Without trained parameters a null pointer is passed to select the default.
  const auto trained = fsrs_parameters_setting(conn, user);
  const float decay = decay_of_parameters(trained ? &trained->params : nullptr);
  // The cutoff can lie later than now: at 10:00:01 a card due at 10:59:59 is in the queue and one
  // due at 11:00:01 is not. A time too close to the end of the range has no cutoff and is reported
  // as an invalid argument.
  auto cutoff = due_cutoff(now);
  if (!cutoff) return base::fail(base::ErrorKind::InvalidArgument, "due cutoff out of range");
  auto st = TRY(db::sql::prepare(conn, db::statements::due_learning_cards(user, *cutoff)));
  while (TRY(st.step())) {
    auto read_row = read(static_cast<const sqlite::Statement&>(st), decay);
    if (!read_row) {
      // Ends the half-stepped query before the callback's error is passed on. One bad row stops
      // the scan, so the caller gets an error and not a shortened queue.
      st.reset();
      return read_row;
    }
  }
  return {};
}

Result<DueRows> read_due_rows(sqlite::Connection& conn, const UserId& user, base::Timestamp now) {
  DueRows rows;
  auto read = [&](const sqlite::Statement& st, float decay) -> Result<void> {
    rows.add(TRY(db::CardRow::decode(st)), decay, now);
    return {};
  };
  TRY(each_due_row(conn, user, now, read));
  return rows;
}

}  // namespace

Result<std::vector<DueCard>> schedule_due_cards(sqlite::Connection& conn, const UserId& user, base::Timestamp now) {
  DueRows rows = TRY(read_due_rows(conn, user, now));
  std::vector<DueCard> out;
  out.reserve(rows.size());
  // The order is a list of indices, and each row is moved out when its turn comes, so an index may
  // appear only once. The retrievability is kept apart from the rows and stays readable after the
  // move. Cards whose dictionary entry is gone remain in this list, unlike in the view lists
  // below.
  for (size_t i : queue_order(rows.retrievability(), rows.due()))
    out.push_back({std::move(rows[i]), rows.retrievability()[i]});
  return out;
}

// Estimates the pace from the latest reviews, at most kPaceSampleSize of them. With no reviews at
// all, both modes come out at the default of 10.0.
Result<ReviewPace> review_pace(sqlite::Connection& conn, const UserId& user) {
  std::vector<PaceSample> samples;
  for (auto& r : TRY(db::fetch_all(conn, db::statements::recent_review_timings(user, kPaceSampleSize),
                                   db::ReviewPaceRow::decode))) {
    samples.push_back({.reviewed_at = r.reviewed_at, .duration_ms = r.duration_ms, .mode = std::move(r.mode)});
  }
  return review_pace_of(samples);
}

// Empty when the user has no reviews; a failed read is an error and not an empty result.
Result<std::optional<base::Timestamp>> last_review_time(sqlite::Connection& conn, const UserId& user) {
  return db::fetch_optional(conn, db::statements::latest_review_time(user),
                            [](const sqlite::Statement& row) { return db::PositionalRow(row).get<base::Timestamp>(); });
}

namespace {

// The queue order of the due rows. The due query gives them in no order: their due-time
// order, the queue's tie-break, is made here with the rest, for a fraction of what
// sorting whole rows in SQL costs.
std::vector<size_t> due_order(const models::CardViewRows& rows, base::Timestamp now, float decay) {
  // Filled by row index, so the indices that come back refer directly to the rows.
  std::vector<std::optional<float>> retrievability(rows.size());
  std::vector<std::optional<base::Timestamp>> due(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    retrievability[i] =
        card_retrievability(rows.stability(i), rows.difficulty(i), rows.last_reviewed_at(i), now, decay);
    due[i] = rows.next_review_at(i);
  }
  // Cards with a higher retrievability come first and those without one come last, by due time.
  // Stabilities 50 and 5 with equal last reviews come in that order, followed by ungraded cards
  // due at 10:30 and 10:59:59.
  return queue_order(retrievability, due);
}

}  // namespace

Result<std::vector<models::CardView>> due_card_views(sqlite::Connection& conn, const UserId& user, base::Timestamp now,
                                                     const dict::LookupHooks& hooks) {
  // The rows are kept only as far as their views need them, and each view is made
  // once, in queue order.
  models::CardViewRows rows;
  // Takes the value passed with each row, which is the same for the whole scan. It stays 0 when no
  // row is due, and then there is nothing to order.
  float decay = 0;
  TRY(each_due_row(conn, user, now, [&](const sqlite::Statement& st, float d) {
    decay = d;
    return rows.add(st);
  }));
  // The queue order and the numbering of the entries, side by side for a long queue.
  constexpr size_t kRowsPerThread = 4096;
  std::vector<size_t> order;
  // One part writes order and the other numbers the entries inside rows, so neither may come to
  // depend on what the other produces. Both results are needed by the call after this. Short
  // queues get fewer threads according to kRowsPerThread.
  base::run_parallel(2, base::threads_for(rows.size(), kRowsPerThread), [&](size_t part) {
    if (part == 1) {
      rows.number_entries();
    } else {
      order = due_order(rows, now, decay);
    }
  });
  // A card whose entry no longer exists gets no view, so the result can be shorter than order.
  return models::card_views_in_order(conn, rows, order, hooks);
}

// Follows the same scan and ordering as due_card_views but writes JSON from the rows without
// making the views. The two must give the same bytes and fail with the same message on a bad row,
// so a change to one needs its match in the other.
Result<models::CardViewsJson> due_card_views_json(sqlite::Connection& conn, const UserId& user, base::Timestamp now,
                                                  const dict::LookupHooks& hooks) {
  models::CardViewsJsonBuilder json(hooks);
  float decay = 0;
  TRY(each_due_row(conn, user, now, [&](const sqlite::Statement& st, float d) {
    decay = d;
    return json.add(st);
  }));
  // The order can be made only after the scan, when the builder holds all the rows.
  const std::vector<size_t> order = due_order(json.rows(), now, decay);
  return json.finish(conn, order);
}

Result<std::vector<models::CardView>> schedule_due_cards(const db::PellumPool& pool,
                                                         std::optional<base::Timestamp> fixed_now,
                                                         const dict::LookupHooks& hooks) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  // A caller can fix the time to get a repeatable queue; without it the system clock is read once
  // for the whole call.
  return due_card_views(*conn, user, fixed_now.value_or(base::Timestamp::now_system()), hooks);
}

Result<ReviewPace> review_pace(const db::PellumPool& pool) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  return review_pace(*conn, user);
}

namespace {

// The queue record `Queue` with its cards from cards(conn, user, now): the user and
// the connection read once, then the queue, the pace and the newest review.
template <typename Queue, typename Cards>
Result<Queue> review_queue(const db::PellumPool& pool, const Cards& cards) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  // Each step below returns its error at once, so a queue is never handed out with its pace or its
  // last review time missing because of a failed read.
  Queue view;
  view.cards = TRY(cards(*conn, user, base::Timestamp::now_system()));
  view.pace = TRY(review_pace(*conn, user));
  view.last_reviewed_at = TRY(last_review_time(*conn, user));
  return view;
}

}  // namespace

Result<ReviewQueueView> list_cards_for_review_query(const db::PellumPool& pool, const dict::LookupHooks& hooks) {
  return review_queue<ReviewQueueView>(pool, [&](sqlite::Connection& conn, const UserId& user, base::Timestamp now) {
    return due_card_views(conn, user, now, hooks);
  });
}

// Differs from list_cards_for_review_query only in the record type and in how the cards are
// produced; pace and last review time come from the same code.
Result<models::ReviewQueueJson> list_cards_for_review_json(const db::PellumPool& pool, const dict::LookupHooks& hooks) {
  return review_queue<models::ReviewQueueJson>(pool,
                                               [&](sqlite::Connection& conn, const UserId& user, base::Timestamp now) {
                                                 return due_card_views_json(conn, user, now, hooks);
                                               });
}

// ---- Statistics ---------------------------------------------------------------------

Result<base::Date> local_today(sqlite::Connection& conn) {
  // The current day is asked of the database and arrives as text, so a value that does not parse
  // is returned as an error.
  auto row = TRY(db::fetch_one(conn, db::statements::local_today(), db::TodayRow::decode_named));
  return base::parse_date(row.today);
}

// Gives one element for each day that has reviews, with the number of reviews on it. A single
// unreadable date fails the whole list.
Result<std::vector<ReviewCalendarDay>> review_days(sqlite::Connection& conn, const UserId& user) {
  std::vector<ReviewCalendarDay> days;
  for (const auto& r :
       TRY(db::fetch_all(conn, db::statements::review_day_counts(user), db::ReviewDayCountRow::decode_named))) {
    days.push_back({TRY(base::parse_date(r.date)), r.count});
  }
  return days;
}

Result<ReviewDayStats> review_day_stats(sqlite::Connection& conn, const UserId& user) {
  // Read once and used for the day's reviews, the active time and the streak, so these agree on
  // the day even when midnight passes between the queries.
  const base::Date today = TRY(local_today(conn));
  const auto days = TRY(review_days(conn, user));
  std::vector<TodayReview> reviews;
  for (auto& r :
       TRY(db::fetch_all(conn, db::statements::reviews_of_local_day(user, today), db::DayReviewRow::decode_named))) {
    reviews.push_back({.rating = r.rating, .duration_ms = r.duration_ms, .session_id = std::move(r.session_id)});
  }
  // Uses fetch_one, so the query has to deliver a row even for a day without sessions.
  const int64_t session_ms =
      TRY(db::fetch_one(conn, db::statements::active_ms_of_local_day(user, today), db::ActiveMsRow::decode_named)).ms;
  ReviewDayStats out;
  // Two reviews today rated 1 and 3 give 2 cards and an accuracy of 0.5.
  out.today = today_figures(reviews, session_ms);
  out.day_streak = day_streak(today, days);
  // Counts days with at least one review, not reviews: several reviews on a single day add one.
  out.days_learned = static_cast<int32_t>(days.size());
  return out;
}

Result<ReviewCalendar> review_calendar(sqlite::Connection& conn, const UserId& user) {
  ReviewCalendar out;
  // The calendar carries its own idea of today, so whoever displays it can match the days against
  // it without consulting another clock.
  out.today = TRY(local_today(conn));
  out.days = TRY(review_days(conn, user));
  return out;
}

Result<ReviewDayStats> review_day_stats(const db::PellumPool& pool) {
  // A failed account read is returned as an error; falling back to the guest here would show
  // somebody else's figures.
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  return review_day_stats(*conn, user);
}

Result<ReviewCalendar> review_calendar(const db::PellumPool& pool) {
  const UserId user = TRY(db::current_user_id(pool));
  auto conn = TRY(pool.get());
  return review_calendar(*conn, user);
}

}  // namespace pellum::srs
