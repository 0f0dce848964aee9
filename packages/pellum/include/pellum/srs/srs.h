// Grading, the due queue, the pace and the review statistics over the user database.
//
// The entry points take the pool: they read the signed-in user's id (none for a guest:
// the rows whose user_id is NULL) and borrow one connection per step. The steps below
// them take the connection they run on and the user id. Read-then-write steps run in
// one BEGIN IMMEDIATE transaction, so a write of another connection or process (the
// sync agent) cannot land between the read and the write and be lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pellum/db/operations.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/db/statements.h"
#include "pellum/dict/lookup.h"
#include "pellum/models/ui_results.h"
#include "pellum/srs/fsrs.h"
#include "pellum/srs/queue.h"
#include "pellum/srs/stats.h"
#include "vantrel/records/fsrs.h"

namespace sqlite {
class Connection;
}

namespace pellum::srs {

using UserId = std::optional<std::string>;
using models::GradeContext;
using models::ReviewCalendar;
using models::ReviewDayStats;
using models::ReviewQueueView;

// ---- Trained parameters -------------------------------------------------------

// "fsrs_parameters:" followed by the user id.
using db::fsrs_parameters_key;
// The user's stored parameters; none for a guest and for any failure.
std::optional<vantrel::records::TrainedParameters> fsrs_parameters_setting(sqlite::Connection& conn,
                                                                           const UserId& user);
// The scheduler of the user's trained parameters, or of the defaults when there are
// none or the scheduler refuses them.
base::Result<Fsrs> load_fsrs_model(sqlite::Connection& conn, const UserId& user);
// The same for the signed-in user; failing to read who that is counts as no parameters.
std::optional<vantrel::records::TrainedParameters> fsrs_parameters_setting(const db::PellumPool& pool);
base::Result<Fsrs> load_fsrs_model(const db::PellumPool& pool);

// ---- Grading --------------------------------------------------------------------

struct Grade {
  std::string card_id;
  base::Timestamp now;
  float stability = 0;
  float difficulty = 0;
  float interval_days = 0;
  Rating rating = Rating::Good;
  GradeContext context;
};

// The card update of a grade, then the card re-read by id ("Record not found").
base::Result<db::CardRow> write_card_grade(sqlite::Connection& conn, const db::statements::card_grade_changeset& c);
// A review record with a fresh v4 id; the other fields are the caller's.
db::ReviewRow new_review_record();
// The insert of one review, its columns in table order (id, card_id, rating,
// reviewed_at, synced_at, duration_ms, mode, user_id, session_id); absent values NULL.
inline db::statements::Statement review_insert_values(const db::ReviewRow& review) {
  return db::statements::insert_review(review, /*ignore_existing=*/false);
}

// Writes a grade: the card update and the review insert in one BEGIN IMMEDIATE
// transaction; any failure rolls both back. Returns the card as re-read.
base::Result<db::CardRow> apply_grade(sqlite::Connection& conn, const Grade& grade);

// Grades one answer end to end: model, card, memory state, next states, choice, write.
// The card is read and written in one BEGIN IMMEDIATE transaction.
base::Result<db::CardRow> grade_card(sqlite::Connection& conn, const UserId& user, std::string_view card_id,
                                     bool correct, const GradeContext& context, base::Timestamp now);
// The same for the signed-in user, on one pooled connection after the model is loaded.
base::Result<db::CardRow> grade_card(const db::PellumPool& pool, std::string_view card_id, bool correct,
                                     const GradeContext& context, base::Timestamp now = base::Timestamp::now_system());

// ---- Due queue and pace -----------------------------------------------------------

struct DueCard {
  db::CardRow card;
  std::optional<float> retrievability;
};

// The user's learning cards due by the next whole UTC hour after `now`, in queue order
// (highest retrievability first, cards without one after, ties by due time).
base::Result<std::vector<DueCard>> schedule_due_cards(sqlite::Connection& conn, const UserId& user,
                                                      base::Timestamp now);
base::Result<ReviewPace> review_pace(sqlite::Connection& conn, const UserId& user);
base::Result<std::optional<base::Timestamp>> last_review_time(sqlite::Connection& conn, const UserId& user);
// schedule_due_cards as card views in queue order, their entries loaded in one batch;
// cards whose entry is not in the dictionary are left out.
base::Result<std::vector<models::CardView>> due_card_views(sqlite::Connection& conn, const UserId& user,
                                                           base::Timestamp now, const dict::LookupHooks& hooks = {});
// due_card_views' list as its JSON pieces (the same bytes when written), the views
// never built.
base::Result<models::CardViewsJson> due_card_views_json(sqlite::Connection& conn, const UserId& user,
                                                        base::Timestamp now, const dict::LookupHooks& hooks = {});

// The signed-in user's due queue as card views (due_card_views). `fixed_now` replaces
// the clock.
base::Result<std::vector<models::CardView>> schedule_due_cards(const db::PellumPool& pool,
                                                               std::optional<base::Timestamp> fixed_now = std::nullopt,
                                                               const dict::LookupHooks& hooks = {});
base::Result<ReviewPace> review_pace(const db::PellumPool& pool);
// The queue, the pace and the newest review's time, read on one connection.
base::Result<ReviewQueueView> list_cards_for_review_query(const db::PellumPool& pool,
                                                          const dict::LookupHooks& hooks = {});
// The same queue as its answer's JSON pieces (the same bytes as the view's answer):
// what the list_cards_for_review command answers, without building 50,000 views to
// write them once and free them.
base::Result<models::ReviewQueueJson> list_cards_for_review_json(const db::PellumPool& pool,
                                                                 const dict::LookupHooks& hooks = {});

// ---- Statistics ---------------------------------------------------------------------

// Today in the machine's zone, as the database engine computes it.
base::Result<base::Date> local_today(sqlite::Connection& conn);
base::Result<std::vector<ReviewCalendarDay>> review_days(sqlite::Connection& conn, const UserId& user);
base::Result<ReviewDayStats> review_day_stats(sqlite::Connection& conn, const UserId& user);
base::Result<ReviewCalendar> review_calendar(sqlite::Connection& conn, const UserId& user);
base::Result<ReviewDayStats> review_day_stats(const db::PellumPool& pool);
base::Result<ReviewCalendar> review_calendar(const db::PellumPool& pool);

}  // namespace pellum::srs
