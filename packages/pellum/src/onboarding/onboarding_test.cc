/*
 * Tests what the onboarding checklist shows and what it stores. The state lives in rows of the
 * settings table: a test writes them with put, loads the view, and reads them back with setting.
 * The moment and the reader's date go in as two separate arguments, so nothing here depends on the
 * wall clock. Loading is more than a read, since it can write the start stamp, and so the order of
 * loads and writes within a test matters.
 */
#include "pellum/onboarding/onboarding.h"

#include <string>

#include <gtest/gtest.h>

#include "account/test_support.h"
#include "base/fake_clock.h"

namespace pellum::onboarding {
namespace {

using base::Timestamp;
using models::OnboardingViewKind;

// Exactly midnight UTC (20148 days of 86400 s), so adding 86400 lands on the start of March 2 and
// keeps moments in step with the dates the tests pass.
const Timestamp kT0 = *Timestamp::from_unix(1'740'787'200);  // 2025-03-01T00:00:00Z
const base::Date kMarch1 = *base::Date::from_ymd(2025, 3, 1);

Timestamp at(int64_t seconds_after_t0) { return *kT0.plus_seconds(seconds_after_t0); }
std::string stamp(int64_t seconds_after_t0) { return base::format_rfc3339(at(seconds_after_t0)); }

class Onboarding : public account::testing::AccountWorld {
 protected:
  // ASSERT_TRUE leaves only this helper: a failed write marks the test as failed, but the calling
  // test runs on.
  void put(const char* key, const std::string& value) { ASSERT_TRUE(db::put_setting(*pool, key, value)); }
  // A failed load is recorded and gives back a default view, so the caller's own checks still run
  // instead of dereferencing an error.
  models::OnboardingView view(Timestamp now, base::Date date = kMarch1) {
    auto v = load_onboarding_view(*pool, now, date);
    EXPECT_TRUE(v) << v.error().chain();
    return v ? *v : models::OnboardingView{};
  }
  // One digit for each step, in the order lookup, save, review, sign-in: "0111" means that only
  // the lookup is still open.
  std::string items(const models::OnboardingView& v) {
    return fmt::format("{}{}{}{}", int(v.items.first_lookup), int(v.items.first_save), int(v.items.first_review),
                       int(v.items.sign_in));
  }
  std::string setting(const char* key) {
    return scalar(fmt::format("SELECT value FROM settings WHERE key = '{}'", key));
  }
  // Joins the spooled events into one string, so a single comparison also catches an event too
  // many.
  std::string spooled() { return scalar("SELECT group_concat(name || ' ' || props, '; ') FROM event_spool"); }
};

TEST_F(Onboarding, FreshDatabaseStartsTheChecklist) {
  auto v = view(at(0));
  EXPECT_EQ(v.view, OnboardingViewKind::checklist);
  EXPECT_EQ(items(v), "0000");
  // The test stored no start; the load wrote this row itself.
  EXPECT_EQ(setting(kStartedAtKey), "2025-03-01T00:00:00+00:00");

  put(kStartedAtKey, "not a time");  // unreadable: replaced by the current time
  EXPECT_EQ(view(at(90)).view, OnboardingViewKind::checklist);
  EXPECT_EQ(setting(kStartedAtKey), "2025-03-01T00:01:30+00:00");
}

TEST_F(Onboarding, BackFillsFromExistingRows) {
  // The only card was deleted in February 2024, yet it still counts as a first save. The review
  // and the account row stand for the other two steps.
  exec(R"(
    INSERT INTO cards (id, user_id, entry_id, target_lang, inserted_at, updated_at, deleted_at)
      VALUES ('c1', NULL, 'e1', 'eng', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00', '2024-02-01 00:00:00+00:00');
    INSERT INTO reviews (id, card_id, rating, reviewed_at) VALUES ('r1', 'c1', 3, '2024-01-01 00:00:00+00:00');
    INSERT INTO accounts (user_id, email, token, username) VALUES ('u', 'e', 't', 'n');
  )");
  auto v = view(at(0));
  EXPECT_EQ(v.view, OnboardingViewKind::checklist);
  EXPECT_EQ(items(v), "0111");
  // Nothing in these rows tells of a lookup, so that step stays open and no stamp is made up for
  // it.
  EXPECT_EQ(setting(kFirstLookupAtKey), "<no row>");
}

// The view's rule table over stored stamps, the current time and the reader's date.
TEST_F(Onboarding, RuleTable) {
  // Both units are seconds. The pairs of cases sit on the edges: with the last of three steps at 1
  // h, now = 48 h is 47 h later and still shows the checklist, while 49 h is 48 h later and hides
  // it. An age of 604799 s shows it, 604800 s hides it.
  constexpr int64_t H = 3600, D = 86400;
  // The stored rows come on top of a start stamp at 0 that the loop writes; a case that names
  // kStartedAtKey itself replaces that one.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> stored;
    int64_t now;
    base::Date date;
    OnboardingViewKind want;
  } cases[] = {
      {.name = "three steps 47 h ago, not signed in",
       .stored = {{kFirstLookupAtKey, stamp(0)}, {kFirstSaveAtKey, stamp(0)}, {kFirstReviewAtKey, stamp(H)}},
       .now = 48 * H,
       .date = kMarch1,
       .want = OnboardingViewKind::checklist},
      {.name = "three steps 48 h ago, not signed in",
       .stored = {{kFirstLookupAtKey, stamp(0)}, {kFirstSaveAtKey, stamp(0)}, {kFirstReviewAtKey, stamp(H)}},
       .now = 49 * H,
       .date = kMarch1,
       .want = OnboardingViewKind::hidden},
      {.name = "two steps long ago is not stale",
       .stored = {{kFirstLookupAtKey, stamp(0)}, {kFirstSaveAtKey, stamp(0)}},
       .now = 6 * D,
       .date = kMarch1,
       .want = OnboardingViewKind::checklist},
      {.name = "started 7 days ago less a second",
       .stored = {},
       .now = 7 * D - 1,
       .date = kMarch1,
       .want = OnboardingViewKind::checklist},
      {.name = "started exactly 7 days ago",
       .stored = {},
       .now = 7 * D,
       .date = kMarch1,
       .want = OnboardingViewKind::hidden},
      {.name = "start in the future never expires",
       .stored = {{kStartedAtKey, stamp(30 * D)}},
       .now = 0,
       .date = kMarch1,
       .want = OnboardingViewKind::checklist},
      {.name = "hidden_at empty still hides",
       .stored = {{kHiddenAtKey, ""}},
       .now = 0,
       .date = kMarch1,
       .want = OnboardingViewKind::hidden},
      {.name = "snoozed until tomorrow",
       .stored = {{kSnoozedUntilKey, "2025-03-02"}},
       .now = 0,
       .date = kMarch1,
       .want = OnboardingViewKind::hidden},
      {.name = "snooze over on its date",
       .stored = {{kSnoozedUntilKey, "2025-03-02"}},
       .now = D,
       .date = *base::Date::from_ymd(2025, 3, 2),
       .want = OnboardingViewKind::checklist},
      {.name = "snooze that is no date",
       .stored = {{kSnoozedUntilKey, "tomorrow"}},
       .now = 0,
       .date = kMarch1,
       .want = OnboardingViewKind::checklist},
      {.name = "all four, not acknowledged",
       .stored = {{kFirstLookupAtKey, stamp(0)},
                  {kFirstSaveAtKey, stamp(0)},
                  {kFirstReviewAtKey, stamp(0)},
                  {kSignedInAtKey, stamp(0)}},
       .now = 30 * D,
       .date = kMarch1,
       .want = OnboardingViewKind::complete},
      {.name = "all four, acknowledged",
       .stored = {{kFirstLookupAtKey, stamp(0)},
                  {kFirstSaveAtKey, stamp(0)},
                  {kFirstReviewAtKey, stamp(0)},
                  {kSignedInAtKey, stamp(0)},
                  {kCompleteSeenAtKey, stamp(0)}},
       .now = 0,
       .date = kMarch1,
       .want = OnboardingViewKind::hidden},
      {.name = "an unreadable stamp counts as absent",
       .stored = {{kFirstLookupAtKey, "soon"}, {kFirstSaveAtKey, stamp(0)}, {kFirstReviewAtKey, stamp(0)}},
       .now = 3 * D,
       .date = kMarch1,
       .want = OnboardingViewKind::checklist},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so rows from the case before, stored or written by its load,
    // must go first.
    exec("DELETE FROM settings WHERE key LIKE 'onboarding.%'");
    put(kStartedAtKey, stamp(0));
    for (const auto& [k, v] : c.stored) put(k, v);
    EXPECT_EQ(view(at(c.now), c.date).view, c.want);
  }
}

// A snooze until tomorrow across the reader's date, a dismissal for good, and the
// acknowledgement recorded once.
TEST_F(Onboarding, DismissalsAndAcknowledgement) {
  ASSERT_TRUE(store_onboarding_dismissal(*pool, models::OnboardingDismissal::until_tomorrow, at(0), kMarch1));
  // The day after the date passed in, not a moment 24 hours later.
  EXPECT_EQ(setting(kSnoozedUntilKey), "2025-03-02");
  EXPECT_EQ(view(at(0), kMarch1).view, OnboardingViewKind::hidden);
  EXPECT_EQ(view(at(86400), *base::Date::from_ymd(2025, 3, 2)).view, OnboardingViewKind::checklist);

  // The last day of year 9999 has no next day here, so the call fails and the earlier snooze stays
  // as it was.
  auto last_day = store_onboarding_dismissal(*pool, models::OnboardingDismissal::until_tomorrow, at(0),
                                             *base::Date::from_ymd(9999, 12, 31));
  EXPECT_FALSE(last_day);
  EXPECT_EQ(setting(kSnoozedUntilKey), "2025-03-02");

  ASSERT_TRUE(store_onboarding_dismissal(*pool, models::OnboardingDismissal::forever, at(5), kMarch1));
  EXPECT_EQ(setting(kHiddenAtKey), "2025-03-01T00:00:05+00:00");

  ASSERT_TRUE(mark_onboarding_complete_seen(*pool, at(7)));
  // The second acknowledgement succeeds but changes nothing: the stamp stays at 7 s, not 9 s.
  ASSERT_TRUE(mark_onboarding_complete_seen(*pool, at(9)));
  EXPECT_EQ(setting(kCompleteSeenAtKey), "2025-03-01T00:00:07+00:00");
  // Five calls leave three events: neither the failed dismissal nor the repeated acknowledgement
  // is spooled.
  EXPECT_EQ(spooled(), R"(onboarding.dismiss {"mode":"until_tomorrow"}; onboarding.dismiss {"mode":"forever"}; )"
                       R"(onboarding.complete {})");
}

TEST_F(Onboarding, LatchKeepsTheFirstStampAndNeverFails) {
  base::FakeClock clock(at(0));
  latch_onboarding_milestone(*pool, OnboardingMilestone::FirstLookup, clock);
  clock.advance(std::chrono::seconds(60));
  latch_onboarding_milestone(*pool, OnboardingMilestone::FirstLookup, clock);
  // An overwrite by the second call would read 00:01:00 here.
  EXPECT_EQ(setting(kFirstLookupAtKey), "2025-03-01T00:00:00+00:00");
  // The latch writes its own milestone only; the start stamp is left to loading the view.
  EXPECT_EQ(setting(kStartedAtKey), "<no row>");
  auto flag = read_onboarding_flag(*pool, OnboardingMilestone::FirstLookup);
  ASSERT_TRUE(flag);
  EXPECT_TRUE(*flag);

  // From here on every insert into settings aborts, which forces the latch's write to fail.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'full'); END;");
  latch_onboarding_milestone(*pool, OnboardingMilestone::FirstSave, clock);
  // The latch reports the failure in the log alone, so a caller carries on as if nothing had
  // happened.
  EXPECT_TRUE(logged("pellum::onboarding WARN onboarding latch FirstSave: "));
}

}  // namespace
}  // namespace pellum::onboarding
