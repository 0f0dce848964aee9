/*
 * Checks the conversion of card and review rows, both the record that comes out and the exact
 * warnings logged on the way. Each test starts from one good row, then changes one field in a copy
 * per case, so a failure points at that field. The tables run a fresh log collector for each case,
 * which keeps the warnings of one case out of the next.
 */
#include "pellum/db/wire.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace pellum::db {
namespace {

const Timestamp kT =
    *Timestamp::from_civil({.year = 2026, .month = 10, .day = 16, .hour = 9, .minute = 30, .second = 0, .nanos = 0});
// The two ids differ in their last digit only, so a conversion that swapped the id with the linked
// id would fail the comparisons.
const char* kId = "0190c8a2-7c1e-7b4a-9f00-00000000000a";
const char* kOther = "0190c8a2-7c1e-7b4a-9f00-00000000000b";

// Collects the warnings logged while it lives.
struct Warnings {
  std::vector<std::string> lines;
  Warnings() {
    // The callback keeps `this`, so the object must stay where it was made. The logger's sink is
    // replaced as a whole: of two collectors alive at once, only the later one receives lines.
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Warn),
                                   [this](base::log::Level, std::string_view target, std::string_view m) {
                                     lines.push_back(std::string(target) + ": " + std::string(m));
                                   });
  }
  // Takes the callback out before `lines` is destroyed. Logging is left off afterwards, not put
  // back to what it was.
  ~Warnings() { base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr); }
};

constexpr const char kWorker[] = "pellum::flash::push_worker";

TEST(Wire, CardRowsAreSentWithAKnownLanguageOrSkippedForABadId) {
  CardRow row;
  row.id = kId;
  row.entry_id = kOther;
  row.target_lang = "jpn";
  row.inserted_at = kT;
  row.updated_at = kT;
  row.user_id = "u1";
  // A deletion time does not stop the conversion: the row is still expected to come out.
  row.deleted_at = kT;
  row.notes = "n";
  row.status = CardStatus::known;
  auto wire = card_to_wire(row, kWorker);
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->id.to_string(), kId);
  EXPECT_EQ(wire->entry_id.to_string(), kOther);
  EXPECT_EQ(wire->target_lang, vantrel::records::CardParamsCardTargetLang::jpn);
  EXPECT_EQ(wire->notes, "n");
  EXPECT_EQ(wire->status, CardStatus::known);
  struct Case {
    const char* id;
    const char* lang;
    bool sent;
    const char* warning;  // nullptr: none
  };
  // One accepted language, two that fall back to "eng" (an unknown and an empty one), and a bad
  // id, which is the only case not sent.
  const Case cases[] = {
      {.id = kId, .lang = "eng", .sent = true, .warning = nullptr},
      {.id = kId,
       .lang = "fra",
       .sent = true,
       .warning =
           "pellum::flash::push_worker: card 0190c8a2-7c1e-7b4a-9f00-00000000000a: unknown language \"fra\" sent as "
           "\"eng\""},
      {.id = kId,
       .lang = "",
       .sent = true,
       .warning = "pellum::flash::push_worker: card 0190c8a2-7c1e-7b4a-9f00-00000000000a: unknown language \"\" sent "
                  "as \"eng\""},
      {.id = "not-a-uuid",
       .lang = "eng",
       .sent = false,
       .warning = "pellum::flash::push_worker: card not-a-uuid not sent: id \"not-a-uuid\" is not a UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    Warnings warnings;
    CardRow b = row;
    b.id = c.id;
    b.target_lang = c.lang;
    auto sent = card_to_wire(b, kWorker);
    ASSERT_EQ(sent.has_value(), c.sent);
    if (sent) {
      // Holds for each case that is sent: "eng" is kept, while "fra" and the empty text are
      // replaced by it. "jpn" is covered above.
      EXPECT_EQ(sent->target_lang, vantrel::records::CardParamsCardTargetLang::eng);
    }
    // The whole list is compared, so an extra warning fails as much as a missing one. The bad id
    // gives just one because entry_id is still valid.
    EXPECT_EQ(warnings.lines, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

TEST(Wire, ReviewRowsAreSentWithTheirRatingClampedOrSkippedForABadId) {
  constexpr const char kReviews[] = "pellum::flash::review_push_worker";
  ReviewRow row{.id = kId,
                .card_id = kOther,
                .rating = 3,
                .reviewed_at = kT,
                .synced_at = std::nullopt,
                .duration_ms = 900,
                .mode = "Flip",
                .user_id = "u1",
                .session_id = std::nullopt};
  auto wire = review_to_wire(row, kReviews);
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->rating, 3u);
  EXPECT_FALSE(wire->mode);  // not exactly "flip" or "type"
  EXPECT_EQ(wire->duration_ms, 900);
  row.mode = "type";
  EXPECT_EQ(review_to_wire(row, kReviews)->mode, vantrel::records::ReviewMode::type);
  const struct {
    int32_t rating;
    // Both ends and both sides of the range 1 to 4: -2 and 0 are raised to 1, 5 and 7 are lowered
    // to 4, and 1 and 4 pass unchanged.
    uint32_t sent;
  } ratings[] = {{-2, 1}, {0, 1}, {1, 1}, {4, 4}, {5, 4}, {7, 4}};
  for (const auto& r : ratings) {
    SCOPED_TRACE(r.rating);
    Warnings warnings;
    ReviewRow b = row;
    b.rating = r.rating;
    auto sent = review_to_wire(b, kReviews);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->rating, r.sent);
    // The cast makes both sides unsigned. A rating of -2 becomes 4294967294, which differs from
    // the 1 that is sent, so a warning is expected as it should be.
    if (static_cast<uint32_t>(r.rating) == r.sent) {
      EXPECT_TRUE(warnings.lines.empty());
    } else {
      EXPECT_EQ(warnings.lines,
                std::vector<std::string>{fmt::format(
                    "pellum::flash::review_push_worker: review {}: rating {} sent as {}", kId, r.rating, r.sent)});
    }
  }
  ReviewRow bad_session = row;
  bad_session.session_id = "session-1";
  // Asserted first because the next line reads through the optional. A session id that does not
  // parse costs the review its link, not its sending.
  ASSERT_TRUE(review_to_wire(bad_session, kReviews));
  EXPECT_FALSE(review_to_wire(bad_session, kReviews)->session_id);
  bad_session.session_id = kOther;
  EXPECT_EQ(review_to_wire(bad_session, kReviews)->session_id->to_string(), kOther);
  ReviewRow bad_card = row;
  // Unlike the session, the card link is required: the review's own id is valid here, and the row
  // is still refused.
  bad_card.card_id = "x";
  EXPECT_FALSE(review_to_wire(bad_card, kReviews));
}

}  // namespace
}  // namespace pellum::db
