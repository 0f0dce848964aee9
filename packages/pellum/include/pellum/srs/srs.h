// Grading, the due queue, the pace and the review statistics over the user database.
//
// Every operation takes the connection it runs on and the signed-in user's id (none
// for a guest: the rows whose user_id is NULL). Read-then-write steps run in one
// BEGIN IMMEDIATE transaction, so a write of another connection or process (the sync
// agent) cannot land between the read and the write and be lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "pellum/db/rows.h"
#include "pellum/srs/fsrs.h"
#include "pellum/srs/queue.h"
#include "pellum/srs/stats.h"
#include "vantrel/records/fsrs.h"

namespace sqlite {
class Connection;
}

namespace pellum::srs {

using UserId = std::optional<std::string>;

// ---- Trained parameters -------------------------------------------------------

// "fsrs_parameters:" followed by the user id.
std::string fsrs_parameters_key(std::string_view user_id);
// The user's stored parameters; none for a guest and for any failure.
std::optional<vantrel::records::TrainedParameters> fsrs_parameters_setting(sqlite::Connection& conn,
                                                                          const UserId& user);
// The scheduler of the user's trained parameters, or of the defaults when there are
// none or the scheduler refuses them.
base::Result<Fsrs> load_fsrs_model(sqlite::Connection& conn, const UserId& user);

// ---- Grading --------------------------------------------------------------------

struct GradeContext {
  std::optional<int32_t> duration_ms;
  std::optional<std::string> mode;  // "flip", "type" or none
  std::optional<std::string> session_id;
};

struct Grade {
  std::string card_id;
  base::Timestamp now;
  float stability = 0;
  float difficulty = 0;
  float interval_days = 0;
  Rating rating = Rating::Good;
  GradeContext context;
};

// The card (all columns) by id alone (deleted or another user's cards too); "Record not found".
base::Result<db::CardRow> load_card_by_id(sqlite::Connection& conn, std::string_view card_id);

// Writes a grade: the card update and the review insert in one BEGIN IMMEDIATE
// transaction; any failure rolls both back. Returns the card as re-read.
base::Result<db::CardRow> apply_grade(sqlite::Connection& conn, const Grade& grade);

// Grades one answer end to end: model, card, memory state, next states, choice, write.
base::Result<db::CardRow> grade_card(sqlite::Connection& conn, const UserId& user, std::string_view card_id,
                                      bool correct, const GradeContext& context, base::Timestamp now);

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

// ---- Statistics ---------------------------------------------------------------------

struct ReviewDayStats {
  int32_t day_streak = 0;
  int32_t days_learned = 0;
  ReviewToday today;
};

struct ReviewCalendar {
  base::Date today;
  std::vector<ReviewCalendarDay> days;
};

// Today in the machine's zone, as the database engine computes it.
base::Result<base::Date> local_today(sqlite::Connection& conn);
base::Result<std::vector<ReviewCalendarDay>> review_days(sqlite::Connection& conn, const UserId& user);
base::Result<ReviewDayStats> review_day_stats(sqlite::Connection& conn, const UserId& user);
base::Result<ReviewCalendar> review_calendar(sqlite::Connection& conn, const UserId& user);

}  // namespace pellum::srs
