/*
 * Checks how stored card rows become the views the interface shows, how they are listed in pages,
 * filtered and counted, and how status changes and deletions are written and pushed. Tests build
 * rows with the fixture's card(), store them with insert(), call the model functions on the pool
 * and compare the views with raw SQL or with the pushes recorded. Who is signed in decides what
 * lists and counts see, while lookups and edits by id work without an account. Edits take the
 * current time as an argument, so the times they write can be compared exactly.
 */
#include "pellum/models/card.h"

#include <chrono>
#include <future>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "base/runtime.h"
#include "models/card_test_support.h"
#include "srs/test_time.h"

namespace pellum::models {
namespace {

using srs::testing::at;
using srs::testing::plus;
using testing::card_id;
using testing::ids_of;
using testing::kUser;

using testing::RecordingPushes;

class CardViews : public testing::CardDb {};

// A card whose entry is not in the dictionary is dropped from a list but is an error when asked
// for alone. An entry that is there without its blob is an error in both the list and its message.
TEST_F(CardViews, ListsSkipMissingEntriesAndSingleViewsFail) {
  add_entry(1, "apple");
  const auto t = at(2026, 10, 1);
  insert(card("a", 1, t));
  insert(card("b", 1, t));
  // Entry 99 is never added, so this card has a row but nothing to show.
  insert(card("gone", 99, t));
  auto deleted = card("d", 1, t);
  deleted.deleted_at = t;
  insert(deleted);
  {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    std::vector<db::CardRow> rows;
    // The card without an entry sits in the middle, so the result also shows that the others keep
    // their order around the gap.
    for (const char* id : {"a", "gone", "b"}) rows.push_back(*load_card(**conn, id));
    auto views = card_views_for_rows(**conn, rows);
    ASSERT_TRUE(views) << views.error().chain();
    EXPECT_EQ(ids_of(*views), (std::vector<std::string>{"a", "b"}));  // one entry serves both
    EXPECT_EQ((*views)[1].headword, "apple");
    EXPECT_EQ((*views)[1].entry_id, dict::fixture::test_uuid(1));
    EXPECT_EQ((*views)[1].synced_at, t);
    EXPECT_TRUE(card_views_for_rows(**conn, {})->empty());
  }
  // The card's row exists; its entry does not. The message is the same as for an id that no card
  // has.
  auto alone = card_for_command(*pool, "gone");
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message(), "Record not found");
  EXPECT_EQ(card_for_command(*pool, "nope").error().message(), "Record not found");
  auto marked = card_for_command(*pool, "d");  // marked deleted, still found by id
  ASSERT_TRUE(marked) << marked.error().chain();
  EXPECT_EQ(marked->headword, "apple");

  add_entry(2, "pear", {}, /*with_blob=*/false);
  insert(card("no-blob", 2, t));
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  // Card "a" is fine by itself, yet the one missing blob fails the whole list; no partial result
  // comes back.
  std::vector<db::CardRow> rows{*load_card(**conn, "a"), *load_card(**conn, "no-blob")};
  auto failed = card_views_for_rows(**conn, rows);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "missing blob for entry " + dict::fixture::test_uuid(2));
}

// number() gives each new uuid the next number from 0 and returns the old number for a known one;
// find() only looks up and never adds.
TEST(EntryNumbering, NumbersInOrderOfFirstUseThroughTableGrowth) {
  std::vector<std::string> uuids;
  for (int i = 0; i < 1000; ++i) uuids.push_back(dict::fixture::test_uuid(i));
  EntryNumbering numbering;
  EXPECT_FALSE(numbering.find(uuids[0]));
  // Each step adds one uuid and asks again for an older one. At i = 5 the new one gets 5 and
  // uuids[2] must still be 2, so numbers lost or changed while the table grows would show up.
  for (uint32_t i = 0; i < uuids.size(); ++i) {
    ASSERT_EQ(numbering.number(uuids[i]), i);
    ASSERT_EQ(numbering.number(uuids[i / 2]), i / 2);  // seen before: its number again
  }
  // The repeated calls added nothing: 2000 calls to number() leave 1000 uuids, each at the index
  // that is its number.
  ASSERT_EQ(numbering.uuids().size(), uuids.size());
  EXPECT_EQ(numbering.uuids()[999], uuids[999]);
  EXPECT_EQ(numbering.find(uuids[777]), 777u);
  EXPECT_FALSE(numbering.find("unknown"));
  EXPECT_FALSE(numbering.find(""));
}

// A new card as the create flow makes it: stored through the card insert and read back
// whole, due at once, learning, unsynced.
TEST_F(CardViews, NewCardRoundTrip) {
  add_entry(1, "apple");
  // This supplies the id and the times; owner, entry, language and sentence are filled in below,
  // before the insert.
  db::CardRow row = new_card_ids();
  const auto id = base::Uuid::parse(row.id);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), row.id);  // lower case
  // The first two groups and their dashes take 8 + 1 + 4 + 1 = 14 characters, so index 14 is the
  // first digit of the third group, where a UUID keeps its version.
  EXPECT_EQ(row.id[14], '4');          // version 4
  EXPECT_NE(new_card_ids().id, row.id);
  row.user_id = kUser;
  row.entry_id = dict::fixture::test_uuid(1);
  row.target_lang = "jpn";
  row.original_sentence = "An apple a day.";
  insert(row);
  // Read as raw SQL to check the stored form: accepted answers are JSON text, an empty list being
  // [], and synced_at is NULL.
  EXPECT_EQ(scalar("SELECT status || ' ' || accepted_answers || ' ' || ifnull(synced_at, '-') FROM cards"),
            "learning [] -");
  auto view = card_for_command(*pool, row.id);
  ASSERT_TRUE(view) << view.error().chain();
  EXPECT_EQ(view->next_review_at, row.next_review_at);
  EXPECT_EQ(view->inserted_at, row.inserted_at);
  EXPECT_EQ(view->original_sentence, row.original_sentence);
  EXPECT_EQ(view->target_lang, "jpn");
  // The row never set this: it is the language of the entry, while target_lang above belongs to
  // the card.
  EXPECT_EQ(view->lang, "eng");
  EXPECT_TRUE(view->accepted_answers.empty());
}

// More distinct entries than SQLite binds in one statement: the IN list is split.
TEST_F(CardViews, EntryListsBeyondTheVariableLimit) {
  add_entry(1, "apple");
  add_entry(40'000, "zebra");
  std::vector<db::CardRow> rows;
  // These rows are never inserted, since the views are built from the rows passed in. SQLite's
  // default limit is 32,766 variables, so 40,000 entries need at least two statements. Only the
  // first and the last entry exist, so losing either end of the list would show.
  for (int64_t e = 1; e <= 40'000; ++e) rows.push_back(card(card_id(static_cast<int>(e)), e, at(2026, 1, 1)));
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  auto views = card_views_for_rows(**conn, std::move(rows));
  ASSERT_TRUE(views) << views.error().chain();
  EXPECT_EQ(ids_of(*views), (std::vector<std::string>{card_id(1), card_id(40'000)}));
}

class CardList : public testing::CardDb {
 protected:
  // Puts cursor and size first, as the arguments the tests vary most. An absent size asks for the
  // default page, an absent cursor for the first one.
  base::Result<CardListPage> page(std::optional<CardCursor> cursor, std::optional<int32_t> size,
                                  std::optional<std::string_view> filter = std::nullopt,
                                  std::optional<CardStatus> status = std::nullopt) {
    return paginate_cards_query(*pool, filter, status, cursor, size);
  }
};

// The order is insert time descending, then id descending. The cursor holds both values; with the
// time alone, a page ending among the seven equal cards would skip or repeat some of them.
TEST_F(CardList, KeysetPagingWithEqualInsertTimesNeitherSkipsNorRepeats) {
  sign_in();
  add_entry(1, "apple");
  const auto same = at(2026, 10, 5, 12);
  std::vector<std::string> expected;
  insert(card(card_id(100), 1, at(2026, 10, 6)));
  expected.push_back(card_id(100));
  for (int n = 7; n >= 1; --n) {  // seven at one instant: by id descending
    insert(card(card_id(n), 1, same));
    expected.push_back(card_id(n));
  }
  // Each of these is older than the one before. Their ids are higher than those of the seven, yet
  // they come later: time counts before id.
  for (int i = 0; i < 5; ++i) {
    insert(card(card_id(200 + i), 1, plus(same, -(i + 1) * 60)));
    expected.push_back(card_id(200 + i));
  }
  // Three cards that must stay out: one deleted, one of a guest, one of another user. They share
  // the instant of the seven, so a leak would turn up in the middle of the list.
  auto gone = card(card_id(50), 1, same);
  gone.deleted_at = same;
  insert(gone);
  insert(card(card_id(51), 1, same, std::nullopt));  // a guest card
  insert(card(card_id(52), 1, same, "another-user"));

  for (int32_t size : {1, 2, 3, 13, 14}) {
    SCOPED_TRACE(size);
    std::vector<std::string> seen;
    std::optional<CardCursor> cursor;
    int pages = 0;
    do {
      auto p = page(cursor, size);
      ASSERT_TRUE(p) << p.error().chain();
      for (auto& id : ids_of(p->entries)) seen.push_back(id);
      cursor = p->next_cursor;
      // Stops the loop if a cursor fails to advance; the longest correct run is 13 pages, at size
      // 1.
      ASSERT_LT(++pages, 20);
    } while (cursor);
    EXPECT_EQ(seen, expected);
    // This is 13 / size rounded up: size 2 gives 14 / 2 = 7 pages, size 3 gives 15 / 3 = 5, and
    // sizes 13 and 14 give one.
    EXPECT_EQ(pages, (13 + size - 1) / size);  // 13 cards fill the last page exactly: no extra empty page
  }
  // A cursor between two cards of the same instant continues with the lower id.
  auto p = page(CardCursor{same, *base::Uuid::parse(card_id(4))}, 2);
  ASSERT_TRUE(p);
  EXPECT_EQ(ids_of(p->entries), (std::vector<std::string>{card_id(3), card_id(2)}));
}

// Zero and negative sizes answer an empty page without a cursor; sizes above the cap
// are cut to it (the row limit size + 1 never wraps).
TEST_F(CardList, PageSizesAreClamped) {
  add_entry(1, "apple");
  // Guest cards with nobody signed in, so all three are visible and an empty page can only come
  // from its size.
  for (int i = 1; i <= 3; ++i) insert(card(card_id(i), 1, at(2026, 1, i), std::nullopt));
  // The smallest int32 matters because adding 1 leaves it negative, and SQLite reads a negative
  // LIMIT as no limit at all.
  for (int32_t empty : {0, -1, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(empty);
    auto p = page(std::nullopt, empty);
    ASSERT_TRUE(p) << p.error().chain();
    EXPECT_TRUE(p->entries.empty());
    EXPECT_FALSE(p->next_cursor);
  }
  // The cap, one above it, and the largest int32, where size + 1 would overflow if it were
  // computed before the cut.
  for (int32_t big : {kMaxPageSize, kMaxPageSize + 1, std::numeric_limits<int32_t>::max()}) {
    SCOPED_TRACE(big);
    auto p = page(std::nullopt, big);
    ASSERT_TRUE(p) << p.error().chain();
    EXPECT_EQ(p->entries.size(), 3u);
    EXPECT_FALSE(p->next_cursor);
  }
}

TEST_F(CardList, DefaultPageStatusFilterAndCounts) {
  add_entry(1, "apple");
  add_entry(2, "banana", {"apricot-ish"});
  add_entry(3, "cherry");
  add_entry(4, "it's");
  // Cards 0 to 20 take apple, banana and cherry in turn, seven each, and each is newer than the
  // last. The banana cards (1, 4, ... 19) are known, the rest learning.
  for (int i = 0; i < 21; ++i) {  // guest cards: nobody is signed in
    auto c = card(card_id(i), 1 + i % 3, plus(at(2026, 10, 1), i), std::nullopt);
    if (i % 3 == 1) c.status = CardStatus::known;
    insert(c);
  }
  insert(card(card_id(30), 4, at(2026, 9, 1), std::nullopt));
  auto gone = card(card_id(31), 1, at(2026, 9, 1), std::nullopt);
  gone.deleted_at = gone.inserted_at;
  insert(gone);
  insert(card(card_id(32), 1, at(2026, 9, 1)));  // the user's, invisible to the guest

  auto first = page(std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().chain();
  // The guest sees 22 cards: these 21 and card 30. The default page holds 20, from card 20 down to
  // card 1, which leaves cards 0 and 30 for the second.
  EXPECT_EQ(first->entries.size(), 20u);
  ASSERT_TRUE(first->next_cursor);
  auto second = page(first->next_cursor, std::nullopt, "");  // an empty filter is the plain form
  ASSERT_TRUE(second);
  EXPECT_EQ(ids_of(second->entries), (std::vector<std::string>{card_id(0), card_id(30)}));
  EXPECT_FALSE(second->next_cursor);

  auto known = page(std::nullopt, 7, std::nullopt, CardStatus::known);
  ASSERT_TRUE(known);
  EXPECT_EQ(known->entries.size(), 7u);
  EXPECT_FALSE(known->next_cursor);  // exactly the page size

  // "ap" finds apple by its headword and banana by its spelling, each card once.
  auto ap = page(std::nullopt, 100, "ap");
  ASSERT_TRUE(ap) << ap.error().chain();
  // Seven apple cards and seven banana cards; cherry and "it's" match neither by headword nor by
  // spelling.
  EXPECT_EQ(ap->entries.size(), 14u);
  for (const auto& v : ap->entries) EXPECT_NE(v.headword, "cherry");
  auto ap_known = page(std::nullopt, 3, "ap", CardStatus::known);
  ASSERT_TRUE(ap_known);
  EXPECT_EQ(ids_of(ap_known->entries), (std::vector<std::string>{card_id(19), card_id(16), card_id(13)}));
  ASSERT_TRUE(ap_known->next_cursor);
  // The cursor holds just a time and an id, so the filter and status have to be passed again with
  // it. Of the known cards 19, 16, 13, 10, 7, 4 and 1, this is the second group of three.
  EXPECT_EQ(ids_of(page(ap_known->next_cursor, 3, "ap", CardStatus::known)->entries),
            (std::vector<std::string>{card_id(10), card_id(7), card_id(4)}));

  // Quotes and apostrophes are text to search for, never SQL or FTS syntax.
  struct Case {
    std::string_view filter;
    size_t found;
  };
  for (const Case& c : {Case{"it's", 1}, Case{"it'", 1}, Case{"say \"hi", 0}, Case{"'); DROP TABLE cards; --", 0},
                        Case{"\"", 0}, Case{"NEAR(a b)", 0}}) {
    SCOPED_TRACE(c.filter);
    auto r = page(std::nullopt, 100, c.filter);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->entries.size(), c.found);
  }
  // The table is still there with every row: 21 from the loop and cards 30, 31 and 32.
  EXPECT_EQ(scalar("SELECT count(*) FROM cards"), "24");

  auto guest = count_cards(*pool);
  ASSERT_TRUE(guest) << guest.error().chain();
  // Fourteen from the loop and card 30. The deleted card 31 and the user's card 32 are not
  // counted.
  EXPECT_EQ(guest->learning, 15);
  EXPECT_EQ(guest->known, 7);
  EXPECT_EQ(guest->later, 0);
  sign_in();
  auto user = count_cards(*pool);
  ASSERT_TRUE(user);
  // The same pool now answers for the account: the guest's cards drop out and card 32 is the only
  // one left.
  EXPECT_EQ(user->learning, 1);
  EXPECT_EQ(user->known + user->later, 0);
  EXPECT_EQ(ids_of(page(std::nullopt, std::nullopt)->entries), (std::vector<std::string>{card_id(32)}));
}

class CardEdits : public testing::CardDb {};

TEST_F(CardEdits, StatusChanges) {
  add_entry(1, "apple");
  const auto due = at(2026, 10, 3);
  auto a = card(card_id(1), 1, at(2026, 10, 1));
  a.next_review_at = due;
  a.stability = 4.5;
  insert(a);
  insert(card(card_id(2), 42, at(2026, 10, 1)));  // its entry is not in the dictionary
  const auto now = at(2026, 10, 20, 12);
  RecordingPushes pushes;

  struct Step {
    CardStatus status;
    base::Timestamp now;
    std::optional<base::Timestamp> next_review_at;
  };
  // The steps run in turn on one card. Leaving learning clears the due time, so coming back cannot
  // restore October 3 and makes the card due at that moment.
  for (const Step& s :
       {Step{.status = CardStatus::learning, .now = now, .next_review_at = due},  // the same status: due time kept
        Step{.status = CardStatus::known, .now = plus(now, 1), .next_review_at = std::nullopt},
        Step{.status = CardStatus::later, .now = plus(now, 2), .next_review_at = std::nullopt},
        Step{.status = CardStatus::learning, .now = plus(now, 3), .next_review_at = plus(now, 3)}}) {  // due at once
    SCOPED_TRACE(static_cast<int>(s.status));
    auto v = set_status_for_cards(*pool, card_id(1), s.status, pushes, {}, s.now);
    ASSERT_TRUE(v) << v.error().chain();
    EXPECT_EQ(v->status, s.status);
    EXPECT_EQ(v->next_review_at, s.next_review_at);
    EXPECT_EQ(v->updated_at, s.now);
    EXPECT_FALSE(v->synced_at);
    // A status change leaves the scheduling state alone, so the stability survives all four steps.
    EXPECT_EQ(v->stability, 4.5);
    ASSERT_FALSE(pushes.updated.empty());
    EXPECT_EQ(pushes.updated.back().updated_at, s.now);  // the re-read row is pushed
  }
  // The first step set the status the card already had; it was still written and pushed.
  EXPECT_EQ(pushes.updated.size(), 4u);

  const std::string before = scalar("SELECT group_concat(updated_at || status, ',') FROM cards");
  auto unknown = set_status_for_cards(*pool, "nope", CardStatus::known, pushes, {}, now);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Record not found");
  EXPECT_EQ(scalar("SELECT group_concat(updated_at || status, ',') FROM cards"), before);

  // The status is written before the view is built, and it is the view that fails for lack of an
  // entry. An error here therefore does not mean that nothing changed.
  auto orphan = set_status_for_cards(*pool, card_id(2), CardStatus::later, pushes, {}, now);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "Record not found");
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  const auto kept = load_card(**conn, card_id(2));
  EXPECT_EQ(kept->status, CardStatus::later);  // the write stays, unsynced
  EXPECT_FALSE(kept->synced_at);
  EXPECT_EQ(pushes.updated.size(), 4u);  // and no push
}

// No entry is added: deleting needs just the card's row, not its place in the dictionary.
TEST_F(CardEdits, Deletions) {
  sign_in();
  auto a = card(card_id(1), 1, at(2026, 10, 1));
  insert(a);
  const auto now = at(2026, 10, 20, 12);
  RecordingPushes pushes;
  for (int round = 0; round < 2; ++round) {  // a second deletion moves deleted_at forward
    SCOPED_TRACE(round);
    ASSERT_TRUE(delete_local_card(*pool, card_id(1), pushes, plus(now, round)));
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    const auto after = *load_card(**conn, card_id(1));
    EXPECT_EQ(after.deleted_at, plus(now, round));
    // Deletion leaves updated_at as it was; the cleared synced_at is what marks the row as waiting
    // for sync.
    EXPECT_EQ(after.updated_at, a.updated_at);
    EXPECT_FALSE(after.synced_at);
  }
  EXPECT_EQ(pushes.deleted, (std::vector<std::string>{card_id(1), card_id(1)}));
  auto unknown = delete_local_card(*pool, "nope", pushes, now);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Record not found");
  EXPECT_EQ(pushes.deleted.size(), 2u);
  // The card's owner is signed in, so zero means that the deleted card is left out, not that it
  // belongs to someone else.
  EXPECT_EQ(count_cards(*pool)->learning, 0);
}

// The detached pushes run on the runtime with the pool; a list of deletions is pushed in
// order, and a failed push does not stop the following ones.
TEST_F(CardEdits, DetachedPushesRunTheCardSyncPushes) {
  std::mutex mu;
  std::vector<std::string> calls;
  std::promise<void> done;
  auto runtime = base::Runtime::open({.workers = 2});  // stopped first, before what its tasks use
  ASSERT_TRUE(runtime);
  // Both functions run on the runtime's threads, hence the lock around the shared list.
  CardSyncPushes sync{.push_updated_card = [&](const db::PellumPool&, const db::CardRow& c) -> base::Result<void> {
                        std::lock_guard lock(mu);
                        calls.push_back("update " + c.id);
                        return {};
                      },
                      .push_deleted_card = [&](const db::PellumPool&, const std::string& id) -> base::Result<void> {
                        std::lock_guard lock(mu);
                        calls.push_back("delete " + id);
                        // Tells the test that the list is through. A promise can be set only once,
                        // so "last" must occur once in the list.
                        if (id == "last") done.set_value();
                        // The call is recorded before it is refused, so "b" still appears in the
                        // expected order.
                        if (id == "b") return base::fail(base::ErrorKind::Other, "refused");
                        return {};
                      }};
  DetachedCardPushes pushes(**runtime, *pool, sync);
  pushes.push_updated_card(card("u", 1, at(2026, 1, 1)));
  pushes.push_deleted_cards({"a", "b", "c", "last"});
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The update is a task of its own and may still be running, so the list is read under the lock.
  std::lock_guard lock(mu);
  std::vector<std::string> deletes;
  // With two workers the update can land anywhere among the deletions, or later, so only the order
  // of the deletions is compared.
  for (const auto& c : calls) {
    if (c.starts_with("delete ")) deletes.push_back(c);
  }
  EXPECT_EQ(deletes, (std::vector<std::string>{"delete a", "delete b", "delete c", "delete last"}));
}

}  // namespace
}  // namespace pellum::models
