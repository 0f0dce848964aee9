// The pooled entry points: the signed-in user (or the guest) read from the account, the
// queue's cards as views with their entries.
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "models/card_test_support.h"
#include "pellum/srs/srs.h"
#include "srs/test_time.h"

namespace pellum::srs {
namespace {

using models::testing::card_id;
using models::testing::ids_of;
using models::testing::kUser;
using testing::at;
using testing::plus;

class PooledSrs : public models::testing::CardDb {
 protected:
  // The command's answer, written from the rows, against the views' answer; both read
  // now, so nothing may change the queue between them.
  void expect_answer_equals_views_answer() {
    auto views = list_cards_for_review_query(*pool);
    auto json = list_cards_for_review_json(*pool);
    ASSERT_TRUE(views) << views.error().chain();
    ASSERT_TRUE(json) << json.error().chain();
    EXPECT_EQ(json->cards.size(), views->cards.size());
    EXPECT_EQ(models::answer_json(*json), models::answer_json(*views));
  }

  db::CardRow due(int n, int64_t entry, base::Timestamp next_review_at, std::optional<double> stability = std::nullopt,
                  std::optional<std::string> user = std::string(kUser)) {
    auto c = card(card_id(n), entry, at(2026, 1, 1), std::move(user));
    c.next_review_at = next_review_at;
    if (stability) {
      c.stability = stability;
      c.difficulty = 5.0;
      c.last_reviewed_at = at(2026, 10, 10);
    }
    return c;
  }
};

TEST_F(PooledSrs, QueueOfCardViewsInQueueOrder) {
  sign_in();
  add_entry(1, "apple");
  add_entry(2, "pear");
  const auto now = at(2026, 10, 20, 10, 0, 1);
  insert(due(1, 1, at(2026, 10, 20, 10, 59, 59)));          // no retrievability: last
  insert(due(2, 2, at(2026, 10, 19), 5.0));                 // lower retrievability
  insert(due(3, 1, at(2026, 10, 18), 50.0));                // highest
  insert(due(4, 99, at(2026, 10, 18), 60.0));               // its entry is gone: left out
  insert(due(5, 1, at(2026, 10, 20, 11, 0, 1)));            // after the cutoff
  insert(due(6, 1, at(2026, 10, 18), 50.0, std::nullopt));  // the guest's
  insert(due(7, 2, at(2026, 10, 20, 10, 30)));              // no retrievability, due before card 1
  auto views = schedule_due_cards(*pool, now);
  ASSERT_TRUE(views) << views.error().chain();
  EXPECT_EQ(ids_of(*views), (std::vector<std::string>{card_id(3), card_id(2), card_id(7), card_id(1)}));
  EXPECT_EQ((*views)[1].headword, "pear");
  EXPECT_EQ((*views)[0].stability, 50.0);
}

// The queue's views are read straight from the rows; they must equal, field by field,
// the views made from the same rows decoded as every card row is, and a row that does
// not decode must fail the queue with the same error.
TEST_F(PooledSrs, QueueViewsEqualTheViewsOfTheDecodedRows) {
  sign_in();
  add_entry(1, "apple");
  add_entry(2, "pear");
  const auto now = at(2026, 10, 20, 10, 0, 1);
  for (int n = 1; n <= 6; ++n) {
    auto c = due(n, n % 2 + 1, at(2026, 10, 18, n), n % 3 ? std::optional<double>(n * 7.0) : std::nullopt);
    if (n % 2) {
      c.notes = "note \"" + std::to_string(n) + "\"\n\x01\\";
      c.original_url = "https://example.invalid/" + std::to_string(n);
      c.original_page_title = "";
      c.original_sentence = "それは林檎です";
      c.accepted_answers = {"一", "two"};
      c.synced_at.reset();
    }
    insert(c);
  }
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  // Times as other writers store them: 'T' and 'Z', no fraction, a Julian day, an offset.
  ASSERT_TRUE((**conn).execute_batch(
      "UPDATE cards SET inserted_at = '2026-01-01T08:00:00Z' WHERE id = '" + card_id(2) +
      "';"
      "UPDATE cards SET updated_at = 2461329.5, synced_at = '2026-10-16 18:30:05.25+09:00' WHERE id = '" +
      card_id(3) +
      "';"
      "UPDATE cards SET last_reviewed_at = '2026-10-10 00:00' WHERE id = '" +
      card_id(4) +
      "';"
      "UPDATE cards SET accepted_answers = '[ ]' WHERE id = '" +
      card_id(5) + "';"));

  auto expected_views = [&]() -> base::Result<std::vector<models::CardView>> {
    auto due_cards = TRY(schedule_due_cards(**conn, std::string(kUser), now));
    std::vector<db::CardRow> rows;
    for (auto& d : due_cards) rows.push_back(std::move(d.card));
    return models::card_views_for_rows(**conn, std::move(rows));
  };
  auto json_of = [](const std::vector<models::CardView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(base::json::to_json(v));
    return out;
  };
  auto want = expected_views();
  ASSERT_TRUE(want) << want.error().chain();
  ASSERT_EQ(want->size(), 6u);
  auto got = due_card_views(**conn, std::string(kUser), now);
  ASSERT_TRUE(got) << got.error().chain();
  EXPECT_EQ(json_of(*got), json_of(*want));
  // Written from the rows without the views: the same bytes.
  auto pieces = due_card_views_json(**conn, std::string(kUser), now);
  ASSERT_TRUE(pieces) << pieces.error().chain();
  constexpr auto kAscii = base::json::Charset::kAscii;
  EXPECT_EQ(
      models::answer_json(
          models::ReviewQueueJson{.cards = *std::move(pieces), .pace = {1.5, 2.0}, .last_reviewed_at = std::nullopt},
          kAscii),
      models::answer_json(ReviewQueueView{.cards = *want, .pace = {1.5, 2.0}, .last_reviewed_at = std::nullopt},
                          kAscii));

  for (const std::string bad :
       {"synced_at = 'yesterday'", "notes = CAST(x'ff' AS TEXT)", "target_lang = CAST(x'c3' AS TEXT)",
        "accepted_answers = '[1]'", "inserted_at = 'x'", "last_reviewed_at = '2026-02-30 00:00:00+00:00'"}) {
    SCOPED_TRACE(bad);
    // Checked in a transaction that is rolled back, so each case sees one bad row.
    ASSERT_TRUE((**conn).execute_batch("SAVEPOINT bad; UPDATE cards SET " + bad + " WHERE id = '" + card_id(3) + "'"));
    auto want_error = expected_views();
    auto got_error = due_card_views(**conn, std::string(kUser), now);
    auto pieces_error = due_card_views_json(**conn, std::string(kUser), now);
    ASSERT_TRUE((**conn).execute_batch("ROLLBACK TO bad; RELEASE bad"));
    ASSERT_FALSE(want_error);
    ASSERT_FALSE(got_error);
    ASSERT_FALSE(pieces_error);
    EXPECT_EQ(got_error.error().message(), want_error.error().message());
    EXPECT_EQ(pieces_error.error().message(), want_error.error().message());
  }
}

// A queue long enough to be read and built on several threads equals its cards viewed
// one by one, in queue order, without the cards whose entry is gone.
TEST_F(PooledSrs, ALongQueueEqualsItsCardsViewedOneByOne) {
  sign_in();
  constexpr int kEntries = 600;
  constexpr int kCards = 9'000;
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((**conn).execute_batch("BEGIN"));
  for (int e = 1; e <= kEntries; ++e) {
    dict::fixture::add_entry(**conn, {.id = e, .headword = "word" + std::to_string(e)});
    auto blob = dict::encode_entry_blob(
        {.id = dict::fixture::test_uuid(e), .lang = "eng", .headword = "word" + std::to_string(e)});
    ASSERT_TRUE(blob);
    dict::fixture::exec(**conn, "INSERT INTO entry_blobs (entry_id, blob) VALUES (?, ?)", {e, sqlite::Blob{*blob}});
  }
  const auto now = at(2026, 10, 20, 10, 0, 1);
  for (int n = 1; n <= kCards; ++n) {
    // Entries above kEntries are gone; a fifth of the cards were never graded.
    const int64_t entry = (n * 7) % (kEntries + 40) + 1;
    auto row = due(n, entry, plus(at(2026, 10, 18), -(n % 977) * 60),
                   n % 5 ? std::optional<double>(1.0 + n % 113) : std::nullopt);
    // Texts longer than the blocks the rows' texts are kept in, between short ones.
    if (n % 1000 == 1) row.original_sentence = std::string(70'000 + n, 'x');
    ASSERT_TRUE(db::sql::execute(**conn, models::card_to_changeset(row)));
  }
  ASSERT_TRUE((**conn).execute_batch("COMMIT"));

  auto due_cards = schedule_due_cards(**conn, std::string(kUser), now);
  ASSERT_TRUE(due_cards) << due_cards.error().chain();
  ASSERT_EQ(due_cards->size(), static_cast<size_t>(kCards));
  std::vector<std::string> want;
  for (auto& d : *due_cards) {
    auto view = models::card_with_entry(**conn, std::move(d.card));
    if (!view && view.error().message() == "Record not found") continue;
    ASSERT_TRUE(view) << view.error().chain();
    want.push_back(base::json::to_json(*view));
  }
  ASSERT_GT(want.size(), 8'000u);
  ASSERT_LT(want.size(), static_cast<size_t>(kCards));
  auto got = due_card_views(**conn, std::string(kUser), now);
  ASSERT_TRUE(got) << got.error().chain();
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(base::json::to_json((*got)[i]), want[i]) << i;
  // The list written from the rows, put together on several threads: the same bytes.
  auto pieces = due_card_views_json(**conn, std::string(kUser), now);
  ASSERT_TRUE(pieces) << pieces.error().chain();
  std::string list;
  for (const auto& w : want) list += (list.empty() ? "" : ",") + w;
  EXPECT_EQ(models::answer_json(models::ReviewQueueJson{
                .cards = *std::move(pieces), .pace = {1.5, 2.0}, .last_reviewed_at = std::nullopt}),
            R"({"cards":[)" + list + R"(],"pace":{"flip":1.5,"type":2.0},"last_reviewed_at":null})");
}

TEST_F(PooledSrs, ReviewQueueViewAndGrading) {
  add_entry(1, "apple");
  const auto now = *base::Timestamp::from_unix(base::Timestamp::now_system().unix_seconds());
  insert(due(1, 1, plus(now, -60), std::nullopt, std::nullopt));
  insert(due(2, 1, plus(now, -60)));  // the user's, invisible while nobody is signed in

  auto empty = list_cards_for_review_query(*pool);
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(ids_of(empty->cards), (std::vector<std::string>{card_id(1)}));
  EXPECT_EQ(empty->pace.flip, 10.0);
  EXPECT_EQ(empty->pace.type, 10.0);
  EXPECT_FALSE(empty->last_reviewed_at);
  expect_answer_equals_views_answer();

  auto graded = grade_card(*pool, card_id(1), true, {.mode = models::ReviewMode::type}, now);
  ASSERT_TRUE(graded) << graded.error().chain();
  EXPECT_GT(*graded->next_review_at, plus(now, 86'399));
  auto after = list_cards_for_review_query(*pool);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->cards.empty());  // graded a day ahead
  EXPECT_EQ(after->last_reviewed_at, now);
  expect_answer_equals_views_answer();  // an empty list and a review time
  EXPECT_EQ(scalar("SELECT ifnull(user_id, 'NULL') || ' ' || mode || ' ' || rating FROM reviews"), "NULL type 3");

  sign_in();
  auto user = list_cards_for_review_query(*pool);
  ASSERT_TRUE(user);
  EXPECT_EQ(ids_of(user->cards), (std::vector<std::string>{card_id(2)}));
  EXPECT_FALSE(user->last_reviewed_at);  // the guest's review is not the user's
  expect_answer_equals_views_answer();
}

TEST_F(PooledSrs, FailedReviewInsertLeavesTheCardUnchanged) {
  sign_in();
  auto c = due(1, 1, at(2026, 10, 19), 3.0);
  c.status = db::CardStatus::later;
  insert(c);
  const std::string before = scalar(
      "SELECT quote(status) || quote(next_review_at) || quote(stability) || "
      "quote(difficulty) || quote(last_reviewed_at) || quote(updated_at) || "
      "quote(synced_at) FROM cards");
  {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((**conn).execute_batch(
        "CREATE TEMP TRIGGER no_reviews BEFORE INSERT ON main.reviews BEGIN SELECT RAISE(ABORT, 'reviews refused'); "
        "END;"));
  }
  auto graded = grade_card(*pool, card_id(1), false, {}, at(2026, 10, 20));
  ASSERT_FALSE(graded);
  EXPECT_EQ(graded.error().message(), "reviews refused");
  EXPECT_EQ(scalar("SELECT quote(status) || quote(next_review_at) || quote(stability) || quote(difficulty) || "
                   "quote(last_reviewed_at) || quote(updated_at) || quote(synced_at) FROM cards"),
            before);
  EXPECT_EQ(scalar("SELECT count(*) FROM reviews"), "0");
  {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    EXPECT_FALSE((**conn).in_transaction());  // the connection went back clean
    ASSERT_TRUE((**conn).execute_batch("DROP TRIGGER temp.no_reviews"));
  }
  EXPECT_TRUE(grade_card(*pool, card_id(1), false, {}, at(2026, 10, 20)));
}

TEST_F(PooledSrs, FailedAccountReadFailsTheGradeInsteadOfGradingAsTheGuest) {
  sign_in();
  insert(due(1, 1, at(2026, 10, 19), 3.0));
  {
    // The pool's one connection now reads `accounts` from a view without its columns.
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((**conn).execute_batch("CREATE TEMP VIEW accounts AS SELECT 1 AS unrelated"));
  }
  auto graded = grade_card(*pool, card_id(1), true, {}, at(2026, 10, 20));
  ASSERT_FALSE(graded);
  EXPECT_EQ(graded.error().kind(), base::ErrorKind::Database);
  EXPECT_EQ(scalar("SELECT count(*) FROM reviews"), "0");
  {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((**conn).execute_batch("DROP VIEW temp.accounts"));
  }
  EXPECT_TRUE(grade_card(*pool, card_id(1), true, {}, at(2026, 10, 20)));
}

TEST_F(PooledSrs, StatisticsOfTheSignedInUserOrTheGuest) {
  const auto now = base::Timestamp::now_system();
  auto review = [&](const std::string& id, const char* user, int rating) {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        (**conn).execute("INSERT INTO reviews (id, card_id, rating, reviewed_at, user_id) VALUES (?1, 'c', ?2, ?3, ?4)",
                         {id, int64_t{rating}, base::format_db_timestamp(now),
                          user ? sqlite::Value(std::string(user)) : sqlite::Value(nullptr)}));
  };
  review("g1", nullptr, 3);
  review("u1", kUser, 1);
  review("u2", kUser, 3);
  auto guest = review_day_stats(*pool);
  ASSERT_TRUE(guest) << guest.error().chain();
  EXPECT_EQ(guest->today.cards, 1);
  EXPECT_EQ(guest->today.accuracy, 1.0);
  EXPECT_EQ(guest->day_streak, 1);
  sign_in();
  auto user = review_day_stats(*pool);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->today.cards, 2);
  EXPECT_EQ(user->today.accuracy, 0.5);
  auto calendar = review_calendar(*pool);
  ASSERT_TRUE(calendar);
  ASSERT_EQ(calendar->days.size(), 1u);
  EXPECT_EQ(calendar->days[0].count, 2);
  EXPECT_EQ(calendar->days[0].date, calendar->today);
}

}  // namespace
}  // namespace pellum::srs
