#include "pellum/db/wire.h"

#include <gtest/gtest.h>

#include "base/log.h"

namespace pellum::db {
namespace {

const Timestamp kT = *Timestamp::from_civil({2026, 10, 16, 9, 30, 0, 0});
const char* kId = "0190c8a2-7c1e-7b4a-9f00-00000000000a";
const char* kOther = "0190c8a2-7c1e-7b4a-9f00-00000000000b";

// Collects the warnings logged while it lives.
struct Warnings {
  std::vector<std::string> lines;
  Warnings() {
    base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Warn),
                                   [this](base::log::Level, std::string_view target, std::string_view m) {
                                     lines.push_back(std::string(target) + ": " + std::string(m));
                                   });
  }
  ~Warnings() { base::log::replace_for_testing(base::log::Filter::with_level(base::log::Level::Off), nullptr); }
};

TEST(Wire, CardRowsAreSentOrSkippedNeverCoerced) {
  CardRow row;
  row.id = kId;
  row.entry_id = kOther;
  row.target_lang = "jpn";
  row.inserted_at = kT;
  row.updated_at = kT;
  row.user_id = "u1";
  row.deleted_at = kT;
  row.notes = "n";
  row.status = CardStatus::known;
  auto wire = card_to_wire(row);
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->id.to_string(), kId);
  EXPECT_EQ(wire->entry_id.to_string(), kOther);
  EXPECT_EQ(wire->target_lang, vantrel::records::CardParamsCardTargetLang::jpn);
  EXPECT_EQ(wire->notes, "n");
  EXPECT_EQ(wire->status, CardStatus::known);
  struct Bad {
    const char* id;
    const char* lang;
    const char* warning;
  };
  for (const Bad& bad : {Bad{"not-a-uuid", "eng", "pellum::sync: card not-a-uuid not sent: id \"not-a-uuid\" is not a UUID"},
                         Bad{kId, "fra", "pellum::sync: card 0190c8a2-7c1e-7b4a-9f00-00000000000a not sent: unknown "
                                         "language \"fra\""}}) {
    SCOPED_TRACE(bad.warning);
    Warnings warnings;
    CardRow b = row;
    b.id = bad.id;
    b.target_lang = bad.lang;
    EXPECT_FALSE(card_to_wire(b));
    EXPECT_EQ(warnings.lines, std::vector<std::string>{bad.warning});
  }
}

TEST(Wire, ReviewRowsAreSentOrSkippedNeverCoerced) {
  ReviewRow row{kId, kOther, 3, kT, std::nullopt, 900, "Flip", "u1", std::nullopt};
  auto wire = review_to_wire(row);
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->rating, 3u);
  EXPECT_FALSE(wire->mode);  // not exactly "flip" or "type"
  EXPECT_EQ(wire->duration_ms, 900);
  row.mode = "type";
  EXPECT_EQ(review_to_wire(row)->mode, vantrel::records::ReviewMode::type);
  for (int rating : {0, 5, 7}) {
    ReviewRow b = row;
    b.rating = rating;
    EXPECT_FALSE(review_to_wire(b)) << rating;
  }
  ReviewRow bad_session = row;
  bad_session.session_id = "session-1";
  ASSERT_TRUE(review_to_wire(bad_session));
  EXPECT_FALSE(review_to_wire(bad_session)->session_id);
  bad_session.session_id = kOther;
  EXPECT_EQ(review_to_wire(bad_session)->session_id->to_string(), kOther);
  ReviewRow bad_card = row;
  bad_card.card_id = "x";
  EXPECT_FALSE(review_to_wire(bad_card));
}

}  // namespace
}  // namespace pellum::db
