/*
 * Runs the review commands in two layers. The bodies at the end of the dispatcher's part read a
 * command's arguments and the pool from the invocation, and call the function of the same purpose
 * in the review namespace, which logs, calls the core and returns the typed result. What a command
 * sets going besides its own work comes in through ReviewServices, built anew for an invocation
 * but sharing one session-sync object across the process. Local writes come first; pushes and
 * uploads are handed to the executor only once those have succeeded.
 */
#include "modes/gui/review_commands.h"

#include <utility>

#include <fmt/format.h>

#include "base/time_parse.h"
#include "modes/gui/app_commands.h"
#include "modes/gui/commands.h"
#include "modes/gui/dispatch.h"
#include "pellum/flash/replicator.h"
#include "pellum/onboarding/onboarding.h"
#include "pellum/srs/session_exchange.h"
#include "pellum/srs/srs.h"
#include "pellum/track/track.h"

namespace kelva_lib::modes::gui::review {
namespace session = pellum::srs::session;

std::string session_summary(const std::optional<ReviewSessionView>& view) {
  if (!view) return "none";
  return fmt::format("{} ({} answered)", view->id, view->answered);
}

void upload_grade_default(const PellumPool& pool, const pellum::db::CardRow& card) {
  pellum::flash::replicator::sync_card_changes_task(pool, card);
}

// Runs after every successful grade, right or wrong, and does not check here whether the review is
// the first: it asks for the milestone each time.
void after_grade_default(const PellumPool& pool, const CardView& view, bool correct) {
  pellum::onboarding::latch_onboarding_milestone(pool, pellum::onboarding::OnboardingMilestone::FirstReview);
  pellum::track::track(pool,
                       pellum::track::ReviewGrade{.card_id = view.id, .correct = correct, .stability = view.stability});
}

// Keeps the parser's own message behind the prefix: "2026-13-01" fails with "reader_local_date:
// input is out of range".
base::Result<base::Date> reader_local_date(std::string_view text) {
  auto date = base::parse_date(text);
  if (!date)
    return base::fail(base::Error::make(base::ErrorKind::InvalidArgument, "reader_local_date: {}", date.error()));
  return *date;
}

// A failure of the core call returns through TRY, so the request line is then the only one written
// here and no push starts.
base::Result<ReviewSessionView> start_review_session(const PellumPool& pool, const ReviewServices& services,
                                                     const ReviewSessionStart& input) {
  const std::string id = input.id.to_string();
  const CommandLines lines("start_review_session");
  lines.request("{} {} min, {} cards", id, pellum::models::debug_optional(input.budget_minutes), input.planned_cards);
  auto view = TRY(session::start_review_session(pool, input, services.now()));
  // Pushing needs both the executor and the session sync; without either the session is still
  // started, but only locally.
  if (services.executor && services.sessions)
    session::spawn_push_after_start(*services.executor, pool, services.sessions);
  lines.response("{}", id);
  return view;
}

base::Result<ReviewSessionView> update_review_session(const PellumPool& pool, const ReviewServices& services,
                                                      const base::Uuid& id, const ReviewSessionPatch& patch) {
  const std::string text = id.to_string();
  const CommandLines lines("update_review_session");
  // The patch's debug text is built only when debug lines are logged, which spares the formatting
  // at other levels.
  if (CommandLines::logs_debug()) lines.request("{} {}", text, pellum::models::debug(patch));
  auto update = TRY(session::update_review_session_query(pool, text, patch, services.now()));
  // Copied out first because the whole update, view included, is moved into the push below.
  ReviewSessionView view = update.view;
  if (services.executor && services.sessions) {
    session::spawn_push_review_session(*services.executor, pool, services.sessions, std::move(update), patch);
  }
  lines.response("{}", text);
  return view;
}

base::Result<std::optional<ReviewSessionView>> get_local_review_session(const PellumPool& pool,
                                                                        const ReviewServices& services,
                                                                        std::string_view reader_date) {
  const CommandLines lines("get_local_review_session");
  lines.request("{}", reader_date);
  // Parsed after the request line, so a malformed date still leaves its request in the log ahead
  // of the error.
  const base::Date date = TRY(reader_local_date(reader_date));
  auto view = TRY(session::open_session_for_date(pool, date, services.now()));
  if (CommandLines::logs_debug()) lines.response("{}", session_summary(view));
  return view;
}

// Requires services.sessions to be set, as it is dereferenced directly. The id, holder and active
// time go to the core as given, with no range check: a negative active_ms is passed on unchanged.
base::Result<HeartbeatOutcome> heartbeat_review_session(const PellumPool& pool, const ReviewServices& services,
                                                        std::string_view id, const std::string& holder,
                                                        int64_t active_ms) {
  const CommandLines lines("heartbeat_review_session");
  lines.request("{} {}", id, holder);
  auto outcome = TRY(session::review_session_heartbeat(pool, *services.sessions, id, holder, active_ms));
  lines.response("{}", session::outcome_log_name(outcome));
  return outcome;
}

base::Result<std::optional<ReviewSessionView>> get_review_session(const PellumPool& pool,
                                                                  const ReviewServices& services,
                                                                  std::string_view reader_date) {
  const CommandLines lines("get_review_session");
  lines.request("{}", reader_date);
  const base::Date date = TRY(reader_local_date(reader_date));
  // The session sync is required here too. The date is already parsed at this point, so a bad one
  // fails before any exchange with the server.
  auto answer = TRY(session::sync_review_session(pool, *services.sessions, date, services.now()));
  // Started before the answer is returned but not waited for; the view given back is the one the
  // exchange above produced.
  if (answer.sync_due && services.start_gui_sync) services.start_gui_sync();
  if (CommandLines::logs_debug()) {
    lines.response("{} (sync due: {})", session_summary(answer.view), answer.sync_due);
  }
  // A member of a local is not moved implicitly on return, so without the explicit move the view
  // would be copied.
  return std::move(answer.view);
}

base::Result<ReviewQueueJson> list_cards_for_review(const PellumPool& pool) {
  const CommandLines lines("list_cards_for_review");
  lines.request();
  auto queue = TRY(pellum::srs::list_cards_for_review_json(pool));
  // Both paces are printed to one decimal, so a typing pace of 10 seconds reads "10.0s (type)".
  lines.response("{} result(s) at {:.1f}s/card (flip), {:.1f}s (type)", queue.cards.size(), queue.pace.flip,
                 queue.pace.type);
  return queue;
}

base::Result<CardView> grade_card(const PellumPool& pool, const ReviewServices& services, const base::Uuid& card_id,
                                  bool correct, const GradeContext& context) {
  const std::string id = card_id.to_string();
  const CommandLines lines("grade_card");
  lines.request("{} {}", id, correct);
  // The card must exist with its entry before anything is written.
  TRY(pellum::models::card_for_command(pool, id));
  // Grading takes the system clock directly; services.now serves the session commands and does not
  // affect a grade's time.
  const base::Timestamp now = base::Timestamp::now_system();
  auto row = TRY(pellum::srs::grade_card(pool, id, correct, context, now));
  CardView view;
  {
    // The inner scope lets go of the connection before after_grade, which is given the pool and
    // may need a connection of its own.
    auto conn = TRY(pool.get());
    view = TRY(pellum::models::card_with_entry(*conn, row));
  }
  // Runs on the calling thread, so the milestone and usage event are handled before the answer
  // goes out, unlike the upload below.
  if (services.after_grade) services.after_grade(pool, view, correct);
  if (services.executor && services.upload_grade) {
    // The task may run after this function has returned, so it holds its own pool, function and
    // row. The row can be moved because the view was built from it earlier.
    services.executor->post([pool, upload = services.upload_grade, row = std::move(row)] { upload(pool, row); });
  }
  lines.response("ok");
  return view;
}

base::Result<ReviewDayStats> get_review_stats(const PellumPool& pool) {
  const CommandLines lines("get_review_stats");
  lines.request();
  auto stats = TRY(pellum::srs::review_day_stats(pool));
  if (CommandLines::logs_debug()) lines.response("{}", pellum::models::debug(stats));
  return stats;
}

base::Result<ReviewCalendar> get_review_calendar(const PellumPool& pool) {
  const CommandLines lines("get_review_calendar");
  lines.request();
  auto calendar = TRY(pellum::srs::review_calendar(pool));
  lines.response("{} day(s)", calendar.days.size());
  return calendar;
}

}  // namespace kelva_lib::modes::gui::review

// ---- The dispatcher's bodies --------------------------------------------------------

namespace kelva_lib::modes::gui {
namespace {

using pellum::models::ReviewSessionPatch;
using pellum::models::ReviewSessionStart;

// The review commands' services in the GUI process.
review::ReviewServices services_of(AppHandle& app, const pellum::db::PellumPool& pool) {
  // Created once, on the first call, and shared by later ones, so all review commands in the
  // process work through the same session-sync object.
  static const auto sessions = std::make_shared<pellum::flash::replicator::CardSyncSessions>();
  review::ReviewServices s;
  s.executor = &app.runtime();
  s.sessions = sessions;
  // The pool is captured by value but the application by reference, so the application must
  // outlive the services and whatever they start.
  s.start_gui_sync = [&app, pool] { spawn_gui_sync(app, pool); };
  s.upload_grade = review::upload_grade_default;
  s.after_grade = review::after_grade_default;
  return s;
}

// An argument that cannot be read returns here, before the review function has created its
// CommandLines, so such a failure writes no request line.
base::Result<Answer> start_review_session_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto input = TRY(inv.arg<ReviewSessionStart>("input"));
  return answer(TRY(review::start_review_session(pool, services_of(inv.app(), pool), input)));
}

base::Result<Answer> update_review_session_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto id = TRY(inv.arg<base::Uuid>("id"));
  auto patch = TRY(inv.arg<ReviewSessionPatch>("patch"));
  return answer(TRY(review::update_review_session(pool, services_of(inv.app(), pool), id, patch)));
}

// The date is read as plain text and parsed by the review function, so a malformed date, unlike a
// missing argument, is logged with its request line.
base::Result<Answer> get_local_review_session_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto date = TRY(inv.arg<std::string>("readerLocalDate"));
  return answer(TRY(review::get_local_review_session(pool, services_of(inv.app(), pool), date)));
}

// The id stays text here, while update and grade_card insist on a UUID. activeMs must be a JSON
// integer: -5 is accepted, 12.0 is refused.
base::Result<Answer> heartbeat_review_session_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto id = TRY(inv.arg<std::string>("id"));
  auto holder = TRY(inv.arg<std::string>("holder"));
  auto active_ms = TRY(inv.arg<int64_t>("activeMs"));
  return answer(TRY(review::heartbeat_review_session(pool, services_of(inv.app(), pool), id, holder, active_ms)));
}

base::Result<Answer> get_review_session_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto date = TRY(inv.arg<std::string>("readerLocalDate"));
  return answer(TRY(review::get_review_session(pool, services_of(inv.app(), pool), date)));
}

base::Result<Answer> list_cards_for_review_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  return answer(TRY(review::list_cards_for_review(pool)));
}

base::Result<Answer> grade_card_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto card_id = TRY(inv.arg<base::Uuid>("cardId"));
  auto correct = TRY(inv.arg<bool>("correct"));
  auto context = TRY(inv.arg<pellum::models::GradeContext>("context"));
  return answer(TRY(review::grade_card(pool, services_of(inv.app(), pool), card_id, correct, context)));
}

base::Result<Answer> get_review_stats_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  return answer(TRY(review::get_review_stats(pool)));
}

base::Result<Answer> get_review_calendar_body(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  return answer(TRY(review::get_review_calendar(pool)));
}

}  // namespace

// The names are the ones the window invokes, so renaming one here breaks its callers.
void register_review_commands(CommandTable& t) {
  t.bind("start_review_session", start_review_session_body);
  t.bind("update_review_session", update_review_session_body);
  t.bind("get_local_review_session", get_local_review_session_body);
  t.bind("heartbeat_review_session", heartbeat_review_session_body);
  t.bind("get_review_session", get_review_session_body);
  t.bind("list_cards_for_review", list_cards_for_review_body);
  t.bind("grade_card", grade_card_body);
  t.bind("get_review_stats", get_review_stats_body);
  t.bind("get_review_calendar", get_review_calendar_body);
}

}  // namespace kelva_lib::modes::gui
