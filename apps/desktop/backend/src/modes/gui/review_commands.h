// The review commands' bodies: local review sessions, the heartbeat, the open session
// exchanged with the server, the due queue, grading and the statistics. Each takes its
// inputs already read, writes its command's "request:" and "response:" lines through
// the dispatcher's CommandLines and returns its result or the error whose outermost
// message the dispatcher answers and logs as the "error:" line. The work is the core's
// (pellum::srs); changes the server must learn of are pushed by detached tasks after
// the local commit, never awaited.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime.h"
#include "base/time.h"
#include "base/uuid.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "pellum/models/card.h"
#include "pellum/models/ui_args.h"
#include "pellum/models/ui_results.h"
#include "pellum/srs/session.h"

namespace kelva_lib::modes::gui::review {

using pellum::db::PellumPool;
using pellum::models::CardView;
using pellum::models::GradeContext;
using pellum::models::HeartbeatOutcome;
using pellum::models::ReviewCalendar;
using pellum::models::ReviewDayStats;
using pellum::models::ReviewQueueJson;
using pellum::models::ReviewSessionPatch;
using pellum::models::ReviewSessionStart;
using pellum::models::ReviewSessionView;

// What the review commands start besides their own work. Empty functions are skipped.
struct ReviewServices {
  // Runs the detached pushes; must outlive them.
  base::Executor* executor = nullptr;
  // Card sync's session merge and push; the heartbeat and get_review_session need it.
  std::shared_ptr<pellum::srs::session::SessionSync> sessions;
  // Starts the GUI card sync detached (get_review_session, when a sync is due).
  std::function<void()> start_gui_sync;
  // The upload after a grade (sessions, the graded card, reviews); run on `executor`.
  std::function<void(const PellumPool& pool, const pellum::db::CardRow& card)> upload_grade;
  // The first-review milestone and the "review.grade" usage event; never fails.
  std::function<void(const PellumPool& pool, const CardView& view, bool correct)> after_grade;
  // The clock of the session commands.
  std::function<base::Timestamp()> now = [] { return base::Timestamp::now_system(); };
};

// The upload a grade starts: card sync's task (sessions, the graded card, reviews).
void upload_grade_default(const PellumPool& pool, const pellum::db::CardRow& card);
// What follows a grade: the first-review milestone and the "review.grade" usage event.
void after_grade_default(const PellumPool& pool, const CardView& view, bool correct);

// `readerLocalDate` read as YYYY-MM-DD; failure: "reader_local_date: {parser message}".
base::Result<base::Date> reader_local_date(std::string_view text);

base::Result<ReviewSessionView> start_review_session(const PellumPool& pool, const ReviewServices& services,
                                                     const ReviewSessionStart& input);
base::Result<ReviewSessionView> update_review_session(const PellumPool& pool, const ReviewServices& services,
                                                      const base::Uuid& id, const ReviewSessionPatch& patch);
base::Result<std::optional<ReviewSessionView>> get_local_review_session(const PellumPool& pool,
                                                                        const ReviewServices& services,
                                                                        std::string_view reader_date);
base::Result<HeartbeatOutcome> heartbeat_review_session(const PellumPool& pool, const ReviewServices& services,
                                                        std::string_view id, const std::string& holder,
                                                        int64_t active_ms);
base::Result<std::optional<ReviewSessionView>> get_review_session(const PellumPool& pool,
                                                                  const ReviewServices& services,
                                                                  std::string_view reader_date);

// The answer of list_cards_for_review_query written straight from the rows and the
// entries (the same bytes; the views are never built).
base::Result<ReviewQueueJson> list_cards_for_review(const PellumPool& pool);
base::Result<CardView> grade_card(const PellumPool& pool, const ReviewServices& services, const base::Uuid& card_id,
                                  bool correct, const GradeContext& context);
base::Result<ReviewDayStats> get_review_stats(const PellumPool& pool);
base::Result<ReviewCalendar> get_review_calendar(const PellumPool& pool);

// "none", or "{id} ({answered} answered)": the session part of the response lines.
std::string session_summary(const std::optional<ReviewSessionView>& view);

}  // namespace kelva_lib::modes::gui::review
