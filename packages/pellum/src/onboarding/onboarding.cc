/*
 * Decides whether the onboarding checklist, the completion view or nothing is shown, using stamps
 * kept as text under setting keys. A milestone's stamp is written once and kept:
 * latch_onboarding_milestone sets it directly, and load_onboarding_view fills in those it can
 * infer from row counts before reading them all. Dismissal and completion store further keys that
 * a later load takes into account, and each spools a tracking event.
 */
#include "pellum/onboarding/onboarding.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/time_parse.h"
#include "pellum/db/row.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "pellum/track/track.h"

namespace pellum::onboarding {

namespace st = db::statements;
using base::Result;
using base::Timestamp;

namespace {

constexpr int64_t kStaleSeconds = 172800;   // 48 hours
constexpr int64_t kExpirySeconds = 604800;  // 7 days
constexpr int64_t kNanosPerSecond = 1'000'000'000;

Result<std::optional<std::string>> read_key(sqlite::Connection& c, const char* key) {
  return db::fetch_optional(c, st::get_setting(key), db::decode_text_column);
}

// The stamp under `key`; absent when missing or not RFC 3339.
Result<std::optional<Timestamp>> read_stamp(sqlite::Connection& c, const char* key) {
  auto text = TRY(read_key(c, key));
  if (!text) return std::optional<Timestamp>();
  auto t = base::parse_rfc3339(*text);
  if (!t) return std::optional<Timestamp>();
  return std::optional<Timestamp>(*t);
}

Result<void> insert_if_absent(sqlite::Connection& c, const char* key, Timestamp now) {
  TRY(db::sql::execute(c, st::insert_setting_if_absent(key, base::format_rfc3339(now))));
  return {};
}

Result<void> store(sqlite::Connection& c, const char* key, const std::string& value) {
  TRY(db::sql::execute(c, st::put_setting(key, value)));
  return {};
}

bool at_least_seconds_since(Timestamp now, Timestamp then, int64_t seconds) {
  return base::nanos_between(now, then) >= seconds * kNanosPerSecond;
}

}  // namespace

std::string_view milestone_name(OnboardingMilestone m) {
  static constexpr std::string_view k[] = {"FirstLookup", "FirstSave", "FirstReview", "SignIn"};
  return k[static_cast<size_t>(m)];
}

// Indexed by the enum's value, so this table and the one in milestone_name must follow the enum's
// order.
const char* milestone_key(OnboardingMilestone m) {
  static constexpr const char* k[] = {kFirstLookupAtKey, kFirstSaveAtKey, kFirstReviewAtKey, kSignedInAtKey};
  return k[static_cast<size_t>(m)];
}

void latch_onboarding_milestone(const db::PellumPool& pool, OnboardingMilestone m, const base::Clock& clock) {
  const Timestamp now = clock.wall_now();
  // The lambda gives TRY a function to return from. An error ends as a warning in the log, so the
  // caller does not learn of a failed latch.
  auto r = [&]() -> Result<void> {
    auto conn = TRY(pool.get());
    return insert_if_absent(*conn, milestone_key(m), now);
  }();
  if (!r) base::log::warn(kLogTarget, "onboarding latch {}: {}", milestone_name(m), r.error().message());
}

Result<bool> read_onboarding_flag(const db::PellumPool& pool, OnboardingMilestone m) {
  auto conn = TRY(pool.get());
  return TRY(read_key(*conn, milestone_key(m))).has_value();
}

Result<models::OnboardingView> load_onboarding_view(const db::PellumPool& pool, Timestamp now,
                                                    base::Date reader_local_date) {
  auto conn = TRY(pool.get());
  sqlite::Connection& c = *conn;

  auto started = TRY(read_stamp(c, kStartedAtKey));
  // Also taken when the stored text is not a readable time; the seven days then count from now.
  if (!started) {
    TRY(store(c, kStartedAtKey, base::format_rfc3339(now)));
    started = now;
  }

  const int64_t cards = TRY(db::fetch_one(c, st::count_cards(), db::decode_count));
  const int64_t reviews = TRY(db::fetch_one(c, st::count_reviews(), db::decode_count));
  const int64_t accounts = TRY(db::fetch_one(c, st::count_accounts(), db::decode_count));
  // Counts make up for a milestone that was not latched. The stamp is then the time of this load,
  // and one already there is kept. A first lookup is not inferred from a count.
  if (cards > 0) TRY(insert_if_absent(c, kFirstSaveAtKey, now));
  if (reviews > 0) TRY(insert_if_absent(c, kFirstReviewAtKey, now));
  if (accounts > 0) TRY(insert_if_absent(c, kSignedInAtKey, now));

  const auto lookup = TRY(read_stamp(c, kFirstLookupAtKey));
  const auto save = TRY(read_stamp(c, kFirstSaveAtKey));
  const auto review = TRY(read_stamp(c, kFirstReviewAtKey));
  const auto signed_in = TRY(read_stamp(c, kSignedInAtKey));
  // For this key and the next, presence alone counts; the text is not parsed.
  const bool hidden = TRY(read_key(c, kHiddenAtKey)).has_value();
  const bool complete_seen = TRY(read_key(c, kCompleteSeenAtKey)).has_value();
  std::optional<base::Date> snoozed_until;
  if (auto text = TRY(read_key(c, kSnoozedUntilKey))) {
    if (auto d = base::parse_date(*text)) snoozed_until = *d;
  }

  models::OnboardingView view;
  view.items = {.first_lookup = lookup.has_value(),
                .first_save = save.has_value(),
                .first_review = review.has_value(),
                .sign_in = signed_in.has_value()};
  const bool steps_done = lookup && save && review;
  const bool all_done = steps_done && signed_in;
  // Counts from the latest of the three steps, and tests steps_done first so that no empty
  // optional is read. It matters only while sign-in is missing, since all_done is handled before
  // it.
  const bool stale = steps_done && at_least_seconds_since(now, std::max({*lookup, *save, *review}), kStaleSeconds);
  const bool expired = at_least_seconds_since(now, *started, kExpirySeconds);
  const bool snoozed = snoozed_until && reader_local_date < *snoozed_until;

  using K = models::OnboardingViewKind;
  if (hidden) {
    view.view = K::hidden;
  } else if (all_done) {
    // Comes before snooze and the age limits, so completion is still shown after a week if it has
    // not been seen.
    view.view = complete_seen ? K::hidden : K::complete;
  } else {
    view.view = (snoozed || stale || expired) ? K::hidden : K::checklist;
  }
  return view;
}

Result<void> store_onboarding_dismissal(const db::PellumPool& pool, models::OnboardingDismissal dismissal,
                                        Timestamp now, base::Date reader_local_date) {
  auto conn = TRY(pool.get());
  track::DismissMode mode = track::DismissMode::forever;
  if (dismissal == models::OnboardingDismissal::forever) {
    TRY(store(*conn, kHiddenAtKey, base::format_rfc3339(now)));
  } else {
    // A dismissal on the 16th stores the 17th. The load compares with `<`, so the snooze covers
    // the 16th and ends on the 17th, by the reader's own date. If no next day exists, nothing is
    // stored.
    auto tomorrow = reader_local_date.plus_days(1);
    if (!tomorrow) {
      return base::fail(base::ErrorKind::InvalidArgument, "no day follows {}", base::format_date(reader_local_date));
    }
    TRY(store(*conn, kSnoozedUntilKey, base::format_date(*tomorrow)));
    mode = track::DismissMode::until_tomorrow;
  }
  // Reached only after the key is stored, so a failed write spools no event.
  track::spool_event(*conn, track::OnboardingDismiss{.mode = mode});
  return {};
}

Result<void> mark_onboarding_complete_seen(const db::PellumPool& pool, Timestamp now) {
  auto conn = TRY(pool.get());
  // A later call keeps the first stamp and spools no second event.
  if (TRY(read_key(*conn, kCompleteSeenAtKey))) return {};
  TRY(store(*conn, kCompleteSeenAtKey, base::format_rfc3339(now)));
  track::spool_event(*conn, track::OnboardingComplete{});
  return {};
}

}  // namespace pellum::onboarding
