#include "pellum/srs/srs.h"

#include <cmath>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "pellum/srs/grading.h"
#include "sqlite/connection.h"
#include "sqlite/transaction.h"
#include "base/time_parse.h"

namespace pellum::srs {
namespace {

using base::Result;

base::Error not_found() { return base::Error(base::ErrorKind::NotFound, "Record not found"); }

// The two fixed forms of the user filter; the id is always bound.
const char* user_filter(const UserId& user) { return user ? "user_id = ?1" : "user_id IS NULL"; }

Result<void> bind_user(sqlite::Statement& st, const UserId& user) {
  if (user) return st.bind_text(1, *user);
  return {};
}

std::optional<std::string> opt_text(const sqlite::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return std::string(st.column_text(i));
}
std::optional<double> opt_double(const sqlite::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return st.column_double(i);
}
std::optional<int32_t> opt_int32(const sqlite::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return static_cast<int32_t>(st.column_int64(i));
}
Result<base::Timestamp> timestamp(const sqlite::Statement& st, int i) {
  return base::parse_rfc3339(st.column_text(i));
}
Result<std::optional<base::Timestamp>> opt_timestamp(const sqlite::Statement& st, int i) {
  if (st.column_is_null(i)) return std::optional<base::Timestamp>();
  return std::optional<base::Timestamp>(TRY(timestamp(st, i)));
}

sqlite::Value text_or_null(const std::optional<std::string>& v) {
  if (v) return *v;
  return nullptr;
}
sqlite::Value time_value(base::Timestamp t) { return base::format_db_timestamp(t); }

constexpr const char kScheduleColumns[] =
    "id, user_id, status, next_review_at, stability, difficulty, last_reviewed_at, updated_at, synced_at";

Result<CardSchedule> read_schedule(const sqlite::Statement& st) {
  CardSchedule c;
  c.id = std::string(st.column_text(0));
  c.user_id = opt_text(st, 1);
  c.status = std::string(st.column_text(2));
  c.next_review_at = TRY(opt_timestamp(st, 3));
  c.stability = opt_double(st, 4);
  c.difficulty = opt_double(st, 5);
  c.last_reviewed_at = TRY(opt_timestamp(st, 6));
  c.updated_at = TRY(timestamp(st, 7));
  c.synced_at = TRY(opt_timestamp(st, 8));
  return c;
}

}  // namespace

// ---- Trained parameters -------------------------------------------------------

std::string fsrs_parameters_key(std::string_view user_id) { return "fsrs_parameters:" + std::string(user_id); }

Result<TrainedParameters> parse_trained_parameters(std::string_view text) {
  using nlohmann::json;
  auto bad = [](std::string_view why) { return base::fail(base::ErrorKind::Parse, "trained parameters: {}", why); };
  // A repeated key of the top-level object is an error, not "last one wins".
  bool repeated = false;
  std::set<std::string> keys;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    return true;
  };
  json v = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded()) return bad("not a JSON value");
  if (repeated) return bad("duplicate field");
  const json *params, *trained_at, *review_count;
  if (v.is_object()) {
    auto field = [&](const char* name) -> const json* {
      auto it = v.find(name);
      return it == v.end() ? nullptr : &*it;
    };
    params = field("params");
    trained_at = field("trained_at");
    review_count = field("review_count");
    if (!params) return bad("missing field `params`");
    if (!trained_at) return bad("missing field `trained_at`");
    if (!review_count) return bad("missing field `review_count`");
  } else if (v.is_array() && v.size() == 3) {
    params = &v[0];
    trained_at = &v[1];
    review_count = &v[2];
  } else {
    return bad("expected an object or an array of three values");
  }
  TrainedParameters out;
  if (!params->is_array()) return bad("`params` is not a list");
  for (const auto& p : *params) {
    if (!p.is_number()) return bad("`params` holds a value that is not a number");
    out.params.push_back(p.get<float>());
  }
  if (!trained_at->is_string()) return bad("`trained_at` is not a text");
  auto t = base::parse_rfc3339(trained_at->get_ref<const std::string&>());
  if (!t) return bad("`trained_at` is not an RFC 3339 date-time");
  out.trained_at = *t;
  if (!review_count->is_number_unsigned()) return bad("`review_count` is not an unsigned integer");
  out.review_count = review_count->get<uint64_t>();
  return out;
}

std::optional<TrainedParameters> fsrs_parameters_setting(sqlite::Connection& conn, const UserId& user) {
  if (!user) return std::nullopt;
  auto st = conn.prepare_cached("SELECT value FROM settings WHERE key = ?1 LIMIT 1");
  if (!st || !st->bind_text(1, fsrs_parameters_key(*user))) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto parsed = parse_trained_parameters(st->column_text(0));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<Fsrs> load_fsrs_model(sqlite::Connection& conn, const UserId& user) {
  if (auto trained = fsrs_parameters_setting(conn, user)) {
    if (auto fsrs = Fsrs::open(trained->params)) return *fsrs;
  }
  return Fsrs::open(kDefaultFsrsParameters);
}

// ---- Grading --------------------------------------------------------------------

Result<CardSchedule> load_card_schedule(sqlite::Connection& conn, std::string_view card_id) {
  auto st = TRY(conn.prepare_cached(std::string("SELECT ") + kScheduleColumns + " FROM cards WHERE id = ?1 LIMIT 1"));
  TRY(st.bind_text(1, card_id));
  if (!TRY(st.step())) return std::unexpected(not_found());
  auto card = TRY(read_schedule(st));
  st.reset();
  return card;
}

Result<CardSchedule> apply_grade(sqlite::Connection& conn, const Grade& g) {
  const base::Timestamp due = TRY(next_review_time(g.now, g.interval_days));
  return sqlite::run_in_transaction(
      conn,
      [&](sqlite::Connection& c) -> Result<CardSchedule> {
        TRY(c.execute(
            "UPDATE cards SET status = ?1, next_review_at = ?2, stability = ?3, difficulty = ?4, "
            "last_reviewed_at = ?5, updated_at = ?6, synced_at = ?7 WHERE id = ?8",
            {std::string("learning"), time_value(due), double{g.stability}, double{g.difficulty},
             time_value(g.now), time_value(g.now), nullptr, g.card_id}));
        CardSchedule card = TRY(load_card_schedule(c, g.card_id));
        // A negative duration is not a duration: stored as NULL.
        sqlite::Value duration = nullptr;
        if (g.context.duration_ms && *g.context.duration_ms >= 0) duration = int64_t{*g.context.duration_ms};
        TRY(c.execute(
            "INSERT INTO reviews (id, card_id, rating, reviewed_at, synced_at, duration_ms, mode, user_id, "
            "session_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {base::Uuid::random_v4().to_string(), card.id, int64_t{static_cast<int>(g.rating)},
             time_value(g.now), nullptr, duration,
             text_or_null(g.context.mode), text_or_null(card.user_id), text_or_null(g.context.session_id)}));
        return card;
      },
      sqlite::TxMode::Immediate);
}

Result<CardSchedule> grade_card(sqlite::Connection& conn, const UserId& user, std::string_view card_id,
                                bool correct, const GradeContext& context, base::Timestamp now) {
  const Fsrs fsrs = TRY(load_fsrs_model(conn, user));
  const CardSchedule card = TRY(load_card_schedule(conn, card_id));
  const MemoryStateAt state = memory_state_of(card.stability, card.difficulty, card.last_reviewed_at, now);
  const NextStates next = TRY(fsrs.next_states(state.memory, kDesiredRetention, state.elapsed_days));
  const GradeChoice choice = choose_grade(next, correct);
  return apply_grade(conn, Grade{card.id, now, choice.memory.stability, choice.memory.difficulty,
                                 choice.interval_days, choice.rating, context});
}

// ---- Due queue and pace -----------------------------------------------------------

Result<std::vector<DueCard>> schedule_due_cards(sqlite::Connection& conn, const UserId& user, base::Timestamp now) {
  std::optional<TrainedParameters> trained = fsrs_parameters_setting(conn, user);
  const float decay = decay_of_parameters(trained ? &trained->params : nullptr);
  auto cutoff = due_cutoff(now);
  if (!cutoff) return base::fail(base::ErrorKind::InvalidArgument, "due cutoff out of range");
  const std::string sql = std::string("SELECT ") + kScheduleColumns + " FROM cards WHERE " + user_filter(user) +
                          " AND deleted_at IS NULL AND status = ?2 AND next_review_at IS NOT NULL"
                          " AND next_review_at <= ?3 ORDER BY next_review_at ASC";
  auto st = TRY(conn.prepare_cached(sql));
  TRY(bind_user(st, user));
  TRY(st.bind_text(2, "learning"));
  TRY(st.bind_text(3, base::format_db_timestamp(*cutoff)));
  std::vector<CardSchedule> rows;
  while (TRY(st.step())) rows.push_back(TRY(read_schedule(st)));

  std::vector<std::optional<float>> r;
  r.reserve(rows.size());
  for (const auto& c : rows) r.push_back(card_retrievability(c.stability, c.difficulty, c.last_reviewed_at, now, decay));
  std::vector<DueCard> out;
  out.reserve(rows.size());
  for (size_t i : queue_order(r)) out.push_back({std::move(rows[i]), r[i]});
  return out;
}

Result<ReviewPace> review_pace(sqlite::Connection& conn, const UserId& user) {
  auto st = TRY(conn.prepare_cached(std::string("SELECT reviewed_at, duration_ms, mode FROM reviews WHERE ") +
                                    user_filter(user) + " ORDER BY reviewed_at DESC LIMIT ?2"));
  TRY(bind_user(st, user));
  TRY(st.bind_int64(2, kPaceSampleSize));
  std::vector<PaceSample> samples;
  while (TRY(st.step())) samples.push_back({TRY(timestamp(st, 0)), opt_int32(st, 1), opt_text(st, 2)});
  return review_pace_of(samples);
}

Result<std::optional<base::Timestamp>> last_review_time(sqlite::Connection& conn, const UserId& user) {
  auto st = TRY(conn.prepare_cached(std::string("SELECT reviewed_at FROM reviews WHERE ") + user_filter(user) +
                                    " ORDER BY reviewed_at DESC LIMIT 1"));
  TRY(bind_user(st, user));
  if (!TRY(st.step())) return std::optional<base::Timestamp>();
  auto t = TRY(timestamp(st, 0));
  st.reset();
  return std::optional<base::Timestamp>(t);
}

// ---- Statistics ---------------------------------------------------------------------

namespace {

// The statements, exactly; "{}" takes one of the two user filters.
std::string stats_sql(std::string_view form, const UserId& user) {
  std::string out(form);
  out.replace(out.find("{}"), 2, user ? "user_id = ?" : "user_id IS NULL");
  return out;
}
constexpr std::string_view kReviewDaysSql =
    "SELECT date(reviewed_at, 'localtime') AS date, count(*) AS count\n"
    "         FROM reviews WHERE {} GROUP BY 1 ORDER BY 1";
constexpr std::string_view kTodayReviewsSql =
    "SELECT rating, duration_ms, session_id FROM reviews\n"
    "         WHERE {} AND date(reviewed_at, 'localtime') = ? ORDER BY reviewed_at, id";
constexpr std::string_view kSessionMsSql =
    "SELECT coalesce(sum(active_ms), 0) AS ms FROM review_sessions\n"
    "         WHERE {} AND started_local_date = ?";

// Binds the user id (signed-in form only) and then the date text.
Result<void> bind_user_and_date(sqlite::Statement& st, const UserId& user, base::Date d) {
  int i = 1;
  if (user) TRY(st.bind_text(i++, *user));
  return st.bind_text(i, base::format_date(d));
}

}  // namespace

Result<base::Date> local_today(sqlite::Connection& conn) {
  auto st = TRY(conn.prepare_cached("SELECT date('now', 'localtime') AS today"));
  if (!TRY(st.step())) return std::unexpected(not_found());
  auto d = TRY(base::parse_date(st.column_text(0)));
  st.reset();
  return d;
}

Result<std::vector<ReviewCalendarDay>> review_days(sqlite::Connection& conn, const UserId& user) {
  auto st = TRY(conn.prepare_cached(stats_sql(kReviewDaysSql, user)));
  TRY(bind_user(st, user));
  std::vector<ReviewCalendarDay> days;
  while (TRY(st.step())) {
    days.push_back({TRY(base::parse_date(st.column_text(0))), static_cast<int32_t>(st.column_int64(1))});
  }
  return days;
}

Result<ReviewDayStats> review_day_stats(sqlite::Connection& conn, const UserId& user) {
  const base::Date today = TRY(local_today(conn));
  const auto days = TRY(review_days(conn, user));
  std::vector<TodayReview> reviews;
  {
    auto st = TRY(conn.prepare_cached(stats_sql(kTodayReviewsSql, user)));
    TRY(bind_user_and_date(st, user, today));
    while (TRY(st.step())) {
      reviews.push_back({static_cast<int32_t>(st.column_int64(0)), opt_int32(st, 1), opt_text(st, 2)});
    }
  }
  int64_t session_ms = 0;
  {
    auto st = TRY(conn.prepare_cached(stats_sql(kSessionMsSql, user)));
    TRY(bind_user_and_date(st, user, today));
    if (TRY(st.step())) session_ms = st.column_int64(0);
    st.reset();
  }
  ReviewDayStats out;
  out.today = today_figures(reviews, session_ms);
  out.day_streak = day_streak(today, days);
  out.days_learned = static_cast<int32_t>(days.size());
  return out;
}

Result<ReviewCalendar> review_calendar(sqlite::Connection& conn, const UserId& user) {
  ReviewCalendar out;
  out.today = TRY(local_today(conn));
  out.days = TRY(review_days(conn, user));
  return out;
}

}  // namespace pellum::srs
