// The onboarding checklist: four milestones stamped the first time they happen, and the
// view the UI shows (the checklist, the completion notice, or nothing). All state lives
// in the `settings` table as RFC 3339 UTC stamps (a text that does not parse counts as
// absent) and, for the snooze, a calendar date "YYYY-MM-DD". Log target:
// pellum::onboarding.
//
// The view, from the stored state, the current time and the reader's local date:
//   hidden_at present (any text)         hidden
//   all four milestones stamped          complete until acknowledged, then hidden
//   otherwise                            checklist, unless snoozed (reader date earlier
//                                        than snoozed_until), stale (the three in-app
//                                        steps done and the latest of them >= 48 h ago)
//                                        or expired (started >= 7 days ago): hidden
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/runtime.h"
#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/models/ui_args.h"
#include "pellum/models/ui_results.h"

namespace pellum::onboarding {

inline constexpr const char kLogTarget[] = "pellum::onboarding";

inline constexpr const char kStartedAtKey[] = "onboarding.started_at";
inline constexpr const char kFirstLookupAtKey[] = "onboarding.first_lookup_at";
inline constexpr const char kFirstSaveAtKey[] = "onboarding.first_save_at";
inline constexpr const char kFirstReviewAtKey[] = "onboarding.first_review_at";
inline constexpr const char kSignedInAtKey[] = "onboarding.signed_in_at";
inline constexpr const char kHiddenAtKey[] = "onboarding.hidden_at";
inline constexpr const char kSnoozedUntilKey[] = "onboarding.snoozed_until";
inline constexpr const char kCompleteSeenAtKey[] = "onboarding.complete_seen_at";

enum class OnboardingMilestone { FirstLookup, FirstSave, FirstReview, SignIn };
std::string_view milestone_name(OnboardingMilestone m);  // "FirstLookup", …
const char* milestone_key(OnboardingMilestone m);

// Stamps the milestone with clock.wall_now() unless it is stamped already. Never fails:
// a failure is the warning "onboarding latch {name}: {error}".
void latch_onboarding_milestone(const db::PellumPool& pool, OnboardingMilestone m,
                                const base::Clock& clock = base::app_clock());
// Whether the milestone's key holds any value.
base::Result<bool> read_onboarding_flag(const db::PellumPool& pool, OnboardingMilestone m);

// Stamps the start when it is missing or unreadable, back-fills first_save, first_review
// and signed_in when cards, reviews or an account exist, then computes the view.
base::Result<models::OnboardingView> load_onboarding_view(const db::PellumPool& pool, base::Timestamp now,
                                                          base::Date reader_local_date);
// "forever" stores hidden_at = now; "until_tomorrow" stores snoozed_until = the reader's
// date plus one day (failing, storing nothing, when there is no next day). Then records
// "onboarding.dismiss".
base::Result<void> store_onboarding_dismissal(const db::PellumPool& pool, models::OnboardingDismissal dismissal,
                                              base::Timestamp now, base::Date reader_local_date);
// Stamps complete_seen_at and records "onboarding.complete", only the first time.
base::Result<void> mark_onboarding_complete_seen(const db::PellumPool& pool, base::Timestamp now);

}  // namespace pellum::onboarding
