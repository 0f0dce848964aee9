// Card creation, note and sentence edits, the list forms of status changes and
// deletes, and deletion by entry: against a seeded dictionary and user database,
// then with the pushes running against the fake API.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime.h"
#include "flash/test_support.h"
#include "models/card_test_support.h"
#include "pellum/flash/replicator.h"
#include "pellum/models/card.h"
#include "srs/test_time.h"

namespace pellum::models {
namespace {

using srs::testing::at;
using testing::card_id;
using testing::kUser;
using testing::RecordingPushes;

// Fixture for the tests here: a fresh database with entry 1, "apple", a recorder in place of real
// pushes, and counters that the create hooks feed.
class CardCreation : public testing::CardDb {
 protected:
  void SetUp() override {
    CardDb::SetUp();
    add_entry(1, "apple");
  }
  // The condition is pasted into the SQL as it stands. The default "1" is true for every row, so
  // it counts cards marked deleted too.
  std::string count(const std::string& where = "1") { return scalar("SELECT count(*) FROM cards WHERE " + where); }
  // The lambdas write to this fixture, so counts from several create_card calls in one test add
  // up.
  CardCreateHooks hooks() {
    return {.latch_first_save = [this] { ++latched; },
            .track = [this](const dict::UsageEvent& e) { events.push_back(e); }};
  }
  RecordingPushes pushes;
  int latched = 0;
  std::vector<dict::UsageEvent> events;
};

// Saving the same entry twice gives two cards with their own ids; nothing merges them. Each save
// also brings one push, one hook call and one usage event.
TEST_F(CardCreation, EverySaveInsertsANewLearningCardDueAtOnce) {
  sign_in();
  const std::string entry = dict::fixture::test_uuid(1);
  auto first = create_card(*pool, entry, "jpn", pushes, hooks());
  ASSERT_TRUE(first) << first.error().chain();
  auto second = create_card(*pool, entry, "fra", pushes, hooks());  // any target text, stored as given
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(count(), "2");
  EXPECT_EQ(first->entry_id, entry);
  EXPECT_EQ(first->headword, "apple");
  EXPECT_EQ(first->status, CardStatus::learning);
  ASSERT_TRUE(first->next_review_at);
  // Due at once means a review time no later than the insert time, so a new card never waits for
  // its first review.
  EXPECT_LE(*first->next_review_at, first->inserted_at);
  EXPECT_FALSE(first->synced_at);
  EXPECT_FALSE(first->notes);
  EXPECT_FALSE(first->original_url || first->original_page_title || first->original_sentence);
  EXPECT_TRUE(first->accepted_answers.empty());
  EXPECT_EQ(second->target_lang, "fra");
  EXPECT_EQ(scalar("SELECT group_concat(DISTINCT user_id) FROM cards"), kUser);

  ASSERT_EQ(pushes.created.size(), 2u);
  EXPECT_EQ(pushes.created[0].id, first->id);
  // The hook runs on the second save as well: create_card does not itself tell a first save from
  // later ones, so that is left to the hook.
  EXPECT_EQ(latched, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0],
            (dict::UsageEvent{"card.create",
                              {{"card_id", first->id}, {"target_lang", std::string("jpn")}, {"from_web", false}}}));
}

// Nobody signs in here, so the owner is stored as NULL. The unknown entry must fail before the
// insert: row count, pushes and hook calls all stay at one.
TEST_F(CardCreation, AGuestCardHasNoOwnerAndAnUnknownEntryWritesNothing) {
  auto guest = create_card(*pool, dict::fixture::test_uuid(1), "eng", pushes, hooks());
  ASSERT_TRUE(guest) << guest.error().chain();
  EXPECT_EQ(count("user_id IS NULL"), "1");

  auto unknown = create_card(*pool, dict::fixture::test_uuid(99), "eng", pushes, hooks());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "Record not found");
  EXPECT_EQ(count(), "1");
  EXPECT_EQ(pushes.created.size(), 1u);
  EXPECT_EQ(latched, 1);
}

TEST_F(CardCreation, NotesAndSentences) {
  auto noted = card(card_id(1), 1, at(2026, 10, 1));
  noted.deleted_at = at(2026, 10, 2);  // found and edited all the same
  insert(noted);
  auto id = *base::Uuid::parse(card_id(1));
  struct NoteCase {
    const char* name;
    std::optional<std::string> notes;
    bool ok;
    std::string stored;
  };
  // The cases run in order on one row, so each starts from what the last one stored. The refused
  // 501 characters ("ripe" and 497 x) must leave the 500 x of the case before; a text cut to 500
  // would start with "ripe" and be noticed.
  for (const NoteCase& c :
       {NoteCase{.name = "text", .notes = "ripe", .ok = true, .stored = "ripe"},
        NoteCase{.name = "empty text", .notes = "", .ok = true, .stored = ""},
        NoteCase{.name = "absent", .notes = std::nullopt, .ok = true, .stored = "NULL"},
        NoteCase{.name = "500 characters", .notes = std::string(500, 'x'), .ok = true, .stored = std::string(500, 'x')},
        NoteCase{.name = "501 characters",
                 .notes = "ripe" + std::string(497, 'x'),
                 .ok = false,
                 .stored = std::string(500, 'x')}}) {
    SCOPED_TRACE(c.name);
    const size_t pushed = pushes.updated.size();
    auto r = update_card_notes(*pool, {.id = id, .notes = c.notes}, pushes);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().chain());
    // The ifnull keeps a cleared note (NULL) apart from an empty one, which is stored as empty
    // text.
    EXPECT_EQ(scalar("SELECT ifnull(notes, 'NULL') FROM cards"), c.stored);
    EXPECT_EQ(pushes.updated.size(), pushed + (c.ok ? 1 : 0));
  }
  // card() filled in synced_at, so the dash shows that the edits cleared it and the row counts as
  // not yet synced.
  EXPECT_EQ(scalar("SELECT ifnull(synced_at, '-') FROM cards"), "-");

  const std::string long_text(1001, 's');
  struct SentenceCase {
    const char* name;
    std::optional<std::string> sentence;
    std::string stored;
  };
  // Unlike notes, a sentence that is too long is cut, not refused, and it is trimmed first. The
  // last case has 2 + 1001 + 1 characters: trimming leaves 1001 and the cut 1000. Cutting first
  // would keep two spaces and only 998 letters.
  for (const SentenceCase& c :
       {SentenceCase{.name = "trimmed", .sentence = " \n I ate one.\t ", .stored = "I ate one."},
        SentenceCase{.name = "spaces only", .sentence = "   ", .stored = "NULL"},
        SentenceCase{.name = "absent", .sentence = std::nullopt, .stored = "NULL"},
        SentenceCase{
            .name = "1001 characters", .sentence = "  " + long_text + " ", .stored = std::string(1000, 's')}}) {
    SCOPED_TRACE(c.name);
    auto r = set_card_sentence(*pool, card_id(1), c.sentence, pushes);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(scalar("SELECT ifnull(original_sentence, 'NULL') FROM cards"), c.stored);
  }
  auto missing = update_card_notes(*pool, {.id = *base::Uuid::parse(card_id(9)), .notes = "x"}, pushes);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Record not found");
  EXPECT_EQ(set_card_sentence(*pool, card_id(9), "x", pushes).error().message(), "Record not found");
}

TEST_F(CardCreation, ListFormsStopAtTheFirstMissingCard) {
  // Card 2 is left out on purpose, as the gap the lists run into. The cards have an owner although
  // nobody is signed in: these edits go by id alone.
  for (int n : {1, 3}) insert(card(card_id(n), 1, at(2026, 10, 1)));
  auto none = set_status_for_card_list(*pool, {}, CardStatus::known, pushes);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(delete_local_cards(*pool, {}, pushes));

  // There is no rollback across the list. Card 1 is changed and pushed, card 2 stops the call, and
  // card 3 keeps its status although it exists.
  auto failed = set_status_for_card_list(*pool, {card_id(1), card_id(2), card_id(3)}, CardStatus::known, pushes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Record not found");
  EXPECT_EQ(scalar("SELECT group_concat(status, ',') FROM (SELECT status FROM cards ORDER BY id)"), "known,learning");
  ASSERT_EQ(pushes.updated.size(), 1u);
  EXPECT_EQ(pushes.updated[0].id, card_id(1));

  // A repeated id is handled each time it occurs, so the result has one view per id given, not per
  // card.
  auto twice = set_status_for_card_list(*pool, {card_id(3), card_id(3)}, CardStatus::later, pushes);
  ASSERT_TRUE(twice);
  EXPECT_EQ(testing::ids_of(*twice), (std::vector<std::string>{card_id(3), card_id(3)}));

  // The same rule for deletions, with the list reversed: card 3 is deleted and pushed, card 2
  // stops the call, and card 1 stays live.
  auto deleted = delete_local_cards(*pool, {card_id(3), card_id(2), card_id(1)}, pushes);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "Record not found");
  EXPECT_EQ(pushes.deleted, (std::vector<std::string>{card_id(3)}));
  EXPECT_EQ(count("deleted_at IS NULL"), "1");
}

// Of six cards, only 1 and 2 meet every condition: made from entry 1, owned by the signed-in user
// and not yet deleted. Each other card breaks just one of them.
TEST_F(CardCreation, DeletionByEntryTakesOnlyTheUsersLiveCards) {
  sign_in();
  add_entry(2, "pear");
  insert(card(card_id(1), 1, at(2026, 10, 1)));
  insert(card(card_id(2), 1, at(2026, 10, 2)));
  insert(card(card_id(3), 1, at(2026, 10, 1), "0d0d0d0d-0000-4000-8000-000000000000"));  // another user's
  insert(card(card_id(4), 1, at(2026, 10, 1), std::nullopt));                            // a guest's
  auto old = card(card_id(5), 1, at(2026, 10, 1));
  old.deleted_at = at(2026, 10, 3);
  insert(old);
  insert(card(card_id(6), 2, at(2026, 10, 1)));

  // Kept for comparison at the end: a card already marked deleted must keep its first deletion
  // time.
  const std::string old_deleted_at = scalar("SELECT deleted_at FROM cards WHERE id = '" + card_id(5) + "'");
  ASSERT_TRUE(delete_cards_of_entry(*pool, dict::fixture::test_uuid(1), pushes));
  EXPECT_EQ(pushes.deletion_tasks, 1);
  // Sorted because the order in which the cards of an entry are deleted is not part of what is
  // checked.
  std::vector<std::string> sorted = pushes.deleted;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{card_id(1), card_id(2)}));
  EXPECT_EQ(scalar("SELECT group_concat(id, ',') FROM (SELECT id FROM cards WHERE deleted_at IS NULL ORDER BY id)"),
            card_id(3) + "," + card_id(4) + "," + card_id(6));
  EXPECT_EQ(scalar("SELECT deleted_at FROM cards WHERE id = '" + card_id(5) + "'"), old_deleted_at);

  // Nothing left to delete: still one task, pushing nothing.
  ASSERT_TRUE(delete_cards_of_entry(*pool, dict::fixture::test_uuid(1), pushes));
  EXPECT_EQ(pushes.deletion_tasks, 2);
  EXPECT_EQ(pushes.deleted.size(), 2u);
}

// A tombstone that fails part-way leaves every card live and starts no push.
TEST_F(CardCreation, DeletionByEntryIsAllOrNothing) {
  sign_in();
  for (int n : {1, 2, 3}) insert(card(card_id(n), 1, at(2026, 10, n)));
  {
    // The trigger lets the first tombstone through, when no card is marked yet, and aborts the
    // second, which sees one. ABORT undoes just the failing statement, so three live cards
    // afterwards mean that the deletion rolled back the first one too. The block gives up this
    // connection before the deletion runs.
    auto c = pool->get();
    ASSERT_TRUE(c);
    ASSERT_TRUE(
        (*c)->execute_batch("CREATE TRIGGER refuse BEFORE UPDATE OF deleted_at ON cards "
                            "WHEN (SELECT count(*) FROM cards WHERE deleted_at IS NOT NULL) > 0 "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));  // the second tombstone fails
  }
  auto r = delete_cards_of_entry(*pool, dict::fixture::test_uuid(1), pushes);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("refused"), std::string::npos) << r.error().chain();
  EXPECT_EQ(count("deleted_at IS NULL"), "3");
  EXPECT_EQ(pushes.deletion_tasks, 0);
  EXPECT_TRUE(pushes.deleted.empty());
}

// Waits for `done`, at most 30 s (the detached pushes report nothing back).
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, for a condition that came true during the final sleep.
  return done();
}

// The list forms and the deletion by entry, connected to card sync: each changed card
// reaches the server and the deleted rows go once the server took them.
TEST_F(CardCreation, ListEditsReachTheServer) {
  flash::testing::ApiAndLog net(flash::replicator::kLogTarget);
  auto& api = net.api();
  // The account takes the fake server's own user id and token in place of sign_in's fixed ones.
  // The cards get the same owner, without which the deletion by entry would pass them over.
  ASSERT_TRUE(db::insert_account(*pool, api.default_user().id, "neo@example.invalid", "neo", api.issue_token()));
  for (int n : {1, 2, 3, 4}) insert(card(card_id(n), 1, at(2026, 10, 1), api.default_user().id));
  auto runtime = base::Runtime::open({.workers = 2});  // stopped before the pool and the fake
  ASSERT_TRUE(runtime);
  DetachedCardPushes detached(**runtime, *pool, flash::replicator::card_sync_pushes());

  ASSERT_TRUE(set_status_for_card_list(*pool, {card_id(1), card_id(2)}, CardStatus::known, detached));
  // The edit returns before its pushes have run, so the test waits for both log lines before it
  // reads the rows.
  ASSERT_TRUE(eventually([&] {
    return net.logged("DEBUG card update synced " + card_id(1)) && net.logged("DEBUG card update synced " + card_id(2));
  }));
  // The status change cleared synced_at, so a value here was written again by the push.
  EXPECT_EQ(count("synced_at IS NOT NULL AND status = 'known'"), "2");

  ASSERT_TRUE(delete_local_cards(*pool, {card_id(3)}, detached));
  ASSERT_TRUE(delete_cards_of_entry(*pool, dict::fixture::test_uuid(1), detached));
  // Tombstones count here as well, so zero means that the rows themselves are gone.
  ASSERT_TRUE(eventually([&] { return count() == "0"; }));
  size_t deletes = 0;
  for (const auto& e : api.journal()) deletes += e.method == "DELETE";
  // One DELETE for card 3 from the list form and three for cards 1, 2 and 4 from the entry form,
  // which skips card 3 as already deleted.
  EXPECT_EQ(deletes, 4u);
}

}  // namespace
}  // namespace pellum::models
