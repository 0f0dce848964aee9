/*
 * Pins down the SQL that the statement builders produce, then checks that SQLite accepts it and
 * that reads return what writes stored. A table of cases pairs each builder call with hand-written
 * text, bound values in placeholder order and a reuse flag, and one test walks that table against
 * a migrated database, preparing the statements without running them. A second test drives the
 * update and select builders directly and needs no database. The last test runs statements on one
 * connection in sequence, so later steps depend on the rows that earlier steps inserted, left out
 * or deleted.
 */
#include "pellum/db/statements.h"

#include <gtest/gtest.h>

#include "db/test_support.h"
#include "pellum/db/pool.h"
#include "pellum/db/run.h"
#include "pellum/dict/schema.h"

namespace pellum::db {
namespace {

using sqlite::Value;
using V = std::vector<Value>;
namespace st = statements;

// Goes through std::string so that the expected value owns its text instead of keeping a pointer.
// The argument must not be null, because std::string cannot be built from a null pointer.
Value s(const char* t) { return std::string(t); }
// The int64_t parameter widens plain literals, so i(1) in an expectation is a 64-bit integer
// value. Flags are expected this way too: pending = true is bound as i(1), and clearing it binds
// i(0).
Value i(int64_t n) { return n; }
// One fixed instant serves for the timestamps in the fixtures, which keeps the expected binds
// independent of the clock. The dereference relies on this being a valid civil date and time. The
// 250,000,000 nanoseconds are a quarter of a second, which is the .250 in the text form below.
const Timestamp kT = *Timestamp::from_civil(
    {.year = 2026, .month = 10, .day = 16, .hour = 9, .minute = 30, .second = 5, .nanos = 250'000'000});
// The text that kT is bound as: a space between date and time, three fractional digits here, and
// an explicit zero offset. Because timestamps travel as text, SQL conditions such as `expires_at`
// < ? or `next_review_at` <= ? compare strings, and their order follows time only while values
// share this layout and offset. A change of format therefore affects comparisons with rows already
// stored, not just how they look.
const Value kTs = std::string("2026-10-16 09:30:05.250+00:00");

// Builds the smallest card the insert cases use. The owner is left unset, which makes it a guest
// card, and so are the other optional fields, so insert_card names just seven columns. Status is
// not set here either, yet the insert binds "learning", so that value comes from the row type's
// own default.
CardRow card() {
  CardRow c;
  c.id = "c1";
  c.entry_id = "e1";
  c.target_lang = "eng";
  c.inserted_at = kT;
  c.updated_at = kT;
  // The list is stored in a single column as JSON text, so this value is expected as the string
  // ["a"]. An empty list becomes [], not NULL, as the bare wire update shows.
  c.accepted_answers = {"a"};
  return c;
}

// Builds an open guest session: no owner, no end time and no sync time. The fields left alone here
// show their defaults in the expected insert: surface "desktop", zero extended minutes, an empty
// queue written as [], and zero active milliseconds.
ReviewSessionRow session() {
  ReviewSessionRow r;
  r.id = "s1";
  r.started_at = kT;
  // The local date is kept as its own value and bound without a time, as 2026-10-16. It agrees
  // with the offset below: 09:30 UTC plus 540 minutes is 18:30 on the same day.
  r.started_local_date = *base::Date::from_ymd(2026, 10, 16);
  r.utc_offset_minutes = 540;
  r.planned_cards = 5;
  r.holder = "desktop:x";
  r.updated_at = kT;
  return r;
}

// One row of the table: what a builder returned next to what it must return. The expected members
// are written out by hand, so a change in a builder shows up as a mismatch instead of moving both
// sides at once.
struct Case {
  // Used only as the trace label in failure output. Where one builder has several cases, the part
  // in parentheses tells which branch is meant.
  const char* name;
  // Filled in while the table is being built, so the builders run before any SQL is prepared and
  // without access to a connection.
  sql::Statement got;
  std::string text;
  // Values in the order of the ? marks in the text. Their number must also equal the parameter
  // count SQLite reports after preparing, so a forgotten bind is caught even if the builder and
  // the expectation share the mistake.
  V binds;
  // Defaults to true and is set to false for the cases with a non-empty IN list, whose text
  // changes with the number of ids: two ids give (?, ?), three would give (?, ?, ?). An empty list
  // gives the fixed text (1=0), so those cases keep the default.
  bool reusable = true;
};

// Holds the cases that the first test walks through. A new builder, or a new branch in an existing
// one, needs its own entry here to be covered by that test. The locals come first because several
// cases share the same rows and column lists.
std::vector<Case> catalogue() {
  // A deleted copy of the card, used to reach the other branch of mark_card_synced. That update
  // matches on id, `updated_at` and the deletion state of the row passed in, so a card edited or
  // deleted since it was read is not marked as synced. For a live card the last condition is IS
  // NULL with three binds; for this one it is `deleted_at` = ? with four, because = never matches
  // NULL.
  CardRow deleted = card();
  deleted.deleted_at = kT;
  // Has no optional value set, so the insert must leave those five columns out entirely and bind
  // four values, not bind NULLs.
  ReviewRow review{.id = "r1",
                   .card_id = "c1",
                   .rating = 3,
                   .reviewed_at = kT,
                   .synced_at = std::nullopt,
                   .duration_ms = std::nullopt,
                   .mode = std::nullopt,
                   .user_id = std::nullopt,
                   .session_id = std::nullopt};
  // The counterpart with all nine values present. It is passed with the second argument true,
  // which adds ON CONFLICT (`id`) DO NOTHING, so inserting a review that is already stored leaves
  // the existing row as it is.
  ReviewRow full_review{.id = "r2",
                        .card_id = "c1",
                        .rating = 4,
                        .reviewed_at = kT,
                        .synced_at = kT,
                        .duration_ms = 1200,
                        .mode = "type",
                        .user_id = "u1",
                        .session_id = "s1"};
  // Initialised by position, so the values have to follow the field order of the struct. The five
  // equal timestamps in a row mean that a swap among those fields would still compile and bind the
  // same values; keep the order in mind when fields are added or moved.
  st::card_changeset full_wire{
      "c1", "u1", "e1", "eng", kT, kT, kT, kT, kT, "n", "url", "title", "sentence", 1.5, 6.0, kT, CardStatus::known,
      {"a"}};
  // Leaves the optional fields unset to show two different treatments of absence. Most absent
  // values are written as NULL, which clears whatever the local row held. An absent user_id drops
  // out of the SET list instead, so the card keeps its current owner.
  st::card_changeset bare_wire;
  bare_wire.id = "c1";
  bare_wire.entry_id = "e1";
  bare_wire.target_lang = "eng";
  bare_wire.inserted_at = kT;
  bare_wire.updated_at = kT;
  // The id of 0 is only a filler: the insert does not name `id`, and RETURNING hands back the one
  // the database assigned. The absent frequency rank is left out of the column list as well.
  // Unlike card times, `updated_at` is an integer here and is bound as such.
  EntryRow entry{.id = 0,
                 .uuid = "u-1",
                 .lang = "eng",
                 .headword = "word",
                 .updated_at = 1700000000000000,
                 .frequency_rank = std::nullopt};
  // Columns are listed by name and qualified with their table, in a fixed order, so a reordering
  // in the builder fails the comparison even though SQLite would accept it. Card reads also show
  // how owners are matched: live_cards_of_entry turns a missing user into `user_id` IS NULL with
  // no bind, whereas unsynced_cards keeps `user_id` = ? and binds NULL. An equality with NULL is
  // never true in SQL, so without an account that second read returns no rows.
  const std::string card_cols =
      "`cards`.`id`, `cards`.`user_id`, `cards`.`entry_id`, `cards`.`target_lang`, `cards`.`next_review_at`, "
      "`cards`.`inserted_at`, `cards`.`updated_at`, `cards`.`deleted_at`, `cards`.`synced_at`, `cards`.`notes`, "
      "`cards`.`original_url`, `cards`.`original_page_title`, `cards`.`original_sentence`, `cards`.`stability`, "
      "`cards`.`difficulty`, `cards`.`last_reviewed_at`, `cards`.`status`, `cards`.`accepted_answers`";
  // This order differs from the one insert_account writes in: there `username` comes before
  // `token`, while reads and RETURNING place it near the end. The two lists must not be merged.
  // The three sync times are updated by separate statements, so moving one forward leaves the
  // others alone.
  const std::string account_cols =
      "`accounts`.`user_id`, `accounts`.`email`, `accounts`.`token`, `accounts`.`synced_at`, "
      "`accounts`.`reviews_synced_at`, `accounts`.`username`, `accounts`.`review_sessions_synced_at`";
  // Used by the full-row review reads; session_reviews and recent_review_timings select fewer
  // columns and spell them out. session_reviews orders by `reviewed_at` and then `id`, so reviews
  // with the same time still come back in a fixed order.
  const std::string review_cols =
      "`reviews`.`id`, `reviews`.`card_id`, `reviews`.`rating`, `reviews`.`reviewed_at`, `reviews`.`synced_at`, "
      "`reviews`.`duration_ms`, `reviews`.`mode`, `reviews`.`user_id`, `reviews`.`session_id`";
  // The same seventeen columns appear in save_review_session, which sets sixteen of them and uses
  // `id` in WHERE. That save writes absent values as NULL, while insert_review_session skips them,
  // which is why the same fixture gives eleven binds in one and seventeen in the other. The
  // reopenable read accepts only sessions ended by "timer" or "drained", so one ended as
  // "superseded" is not picked.
  const std::string session_cols =
      "`review_sessions`.`id`, `review_sessions`.`user_id`, `review_sessions`.`started_at`, "
      "`review_sessions`.`started_local_date`, `review_sessions`.`utc_offset_minutes`, `review_sessions`.`surface`, "
      "`review_sessions`.`budget_minutes`, `review_sessions`.`extended_minutes`, `review_sessions`.`planned_cards`, "
      "`review_sessions`.`queue_ids`, `review_sessions`.`holder`, `review_sessions`.`holder_seen_at`, "
      "`review_sessions`.`active_ms`, `review_sessions`.`ended_at`, `review_sessions`.`ended_by`, "
      "`review_sessions`.`updated_at`, `review_sessions`.`synced_at`";
  // The eighteen card columns again without the table prefix, as the RETURNING clause of
  // insert_card writes them. insert_card_from_wire has no RETURNING clause, so its expected text
  // stops after VALUES. When a card column is added, both lists need it.
  const std::string all_card_unqualified =
      "`id`, `user_id`, `entry_id`, `target_lang`, `next_review_at`, `inserted_at`, `updated_at`, `deleted_at`, "
      "`synced_at`, `notes`, `original_url`, `original_page_title`, `original_sentence`, `stability`, "
      "`difficulty`, `last_reviewed_at`, `status`, `accepted_answers`";
  // The `pending` column marks settings still to be sent. Clearing it matches on `updated_at` as
  // well as `kind`: if the setting was changed after the copy being cleared was read, the times
  // differ, no row matches and the newer value stays pending.
  const std::string user_setting_cols =
      "`user_settings`.`kind`, `user_settings`.`value`, `user_settings`.`updated_at`, `user_settings`.`pending`";
  // A pair is looked up in the order given, so ("eng", "jpn") does not match a row stored as
  // ("jpn", "eng"). Counting the other pairs uses != joined by OR, because a pair is different as
  // soon as one side differs; AND would miss ("eng", "deu").
  const std::string dictionary_cols = "`dictionaries`.`id`, `dictionaries`.`lang_alpha`, `dictionaries`.`lang_beta`";
  // The checkpoint is made of two columns, a time and an id, and set_language_checkpoint writes
  // both in one update so that they cannot drift apart.
  const std::string language_cols = "`languages`.`name`, `languages`.`synced_at`, `languages`.`synced_id`";
  // Qualified list for entry reads. The insert's RETURNING clause repeats these six names without
  // the prefix, and both forms are decoded with EntryRow::decode in the last test.
  const std::string entry_cols =
      "`entries`.`id`, `entries`.`uuid`, `entries`.`lang`, `entries`.`headword`, `entries`.`updated_at`, "
      "`entries`.`frequency_rank`";
  // Paging continues from a cursor, not an offset: rows must be older than the cursor time, or
  // equal in time with a smaller id, which matches the descending sort and neither repeats nor
  // skips cards that share a time. The search case binds its query twice, once for headwords and
  // once for spellings, and UNION keeps an entry matched by both from appearing twice. A
  // spelling's rowid holds the entry id above its low 16 bits: 589827 >> 16 is 9, with 3 left
  // over.
  return {
      {.name = "get_setting",
       .got = st::get_setting("k"),
       .text = "SELECT `settings`.`value` FROM `settings` WHERE (`settings`.`key` = ?) LIMIT ?",
       .binds = {s("k"), i(1)}},
      {.name = "put_setting",
       .got = st::put_setting("k", "v"),
       .text = "INSERT INTO `settings` (`key`, `value`) VALUES (?, ?) ON CONFLICT (`key`) DO UPDATE SET `value` = ?",
       .binds = {s("k"), s("v"), s("v")}},
      {.name = "insert_setting_if_absent",
       .got = st::insert_setting_if_absent("install_id", "x"),
       .text = "INSERT INTO `settings` (`key`, `value`) VALUES (?, ?) ON CONFLICT DO NOTHING",
       .binds = {s("install_id"), s("x")}},
      {.name = "delete_setting",
       .got = st::delete_setting("k"),
       .text = "DELETE FROM `settings` WHERE (`settings`.`key` = ?)",
       .binds = {s("k")}},
      {.name = "upsert_user_setting",
       .got = st::upsert_user_setting({.kind = "voices", .value = "{}", .updated_at = kT, .pending = true}),
       .text = "INSERT INTO `user_settings` (`kind`, `value`, `updated_at`, `pending`) VALUES (?, ?, ?, ?) "
               "ON CONFLICT (`kind`) DO UPDATE SET `value` = ?, `updated_at` = ?, `pending` = ?",
       .binds = {s("voices"), s("{}"), kTs, i(1), s("{}"), kTs, i(1)}},
      {.name = "load_user_settings",
       .got = st::load_user_settings(),
       .text = "SELECT " + user_setting_cols + " FROM `user_settings` ORDER BY `user_settings`.`kind`",
       .binds = {}},
      {.name = "user_setting_by_kind",
       .got = st::user_setting_by_kind("voices"),
       .text = "SELECT " + user_setting_cols + " FROM `user_settings` WHERE (`user_settings`.`kind` = ?) LIMIT ?",
       .binds = {s("voices"), i(1)}},
      {.name = "pending_user_settings",
       .got = st::pending_user_settings(),
       .text = "SELECT " + user_setting_cols + " FROM `user_settings` WHERE (`user_settings`.`pending` = ?)",
       .binds = {i(1)}},
      {.name = "clear_user_setting_pending",
       .got = st::clear_user_setting_pending("voices", kT),
       .text = "UPDATE `user_settings` SET `pending` = ? WHERE ((`user_settings`.`kind` = ?) AND "
               "(`user_settings`.`updated_at` = ?))",
       .binds = {i(0), s("voices"), kTs}},
      {.name = "lease_holder",
       .got = st::lease_holder(),
       .text = "SELECT `sync_lease`.`holder` FROM `sync_lease` LIMIT ?",
       .binds = {i(1)}},
      {.name = "lease_state",
       .got = st::lease_state(),
       .text = "SELECT `sync_lease`.`holder`, `sync_lease`.`expires_at` FROM `sync_lease` LIMIT ?",
       .binds = {i(1)}},
      {.name = "lease_clear",
       .got = st::lease_clear("pid:7"),
       .text = "UPDATE `sync_lease` SET `holder` = ?, `expires_at` = ? WHERE (`sync_lease`.`holder` = ?)",
       .binds = {nullptr, nullptr, s("pid:7")}},
      {.name = "lease_take",
       .got = st::lease_take("pid:7", kT, kT),
       .text = "UPDATE `sync_lease` SET `holder` = ?, `expires_at` = ? WHERE ((`sync_lease`.`expires_at` IS NULL) OR "
               "(`sync_lease`.`expires_at` < ?))",
       .binds = {s("pid:7"), kTs, kTs}},
      {.name = "lease_renew",
       .got = st::lease_renew("pid:7", kT),
       .text = "UPDATE `sync_lease` SET `expires_at` = ? WHERE (`sync_lease`.`holder` = ?)",
       .binds = {kTs, s("pid:7")}},
      {.name = "load_account",
       .got = st::load_account(),
       .text = "SELECT " + account_cols + " FROM `accounts` LIMIT ?",
       .binds = {i(1)}},
      {.name = "insert_account",
       .got = st::insert_account("u1", "e@x", "name", "tok"),
       .text =
           "INSERT INTO `accounts` (`user_id`, `email`, `username`, `token`) VALUES (?, ?, ?, ?) RETURNING `user_id`, "
           "`email`, `token`, `synced_at`, `reviews_synced_at`, `username`, `review_sessions_synced_at`",
       .binds = {s("u1"), s("e@x"), s("name"), s("tok")}},
      {.name = "account_by_id",
       .got = st::account_by_id("u1"),
       .text = "SELECT " + account_cols + " FROM `accounts` WHERE (`accounts`.`user_id` = ?)",
       .binds = {s("u1")}},
      {.name = "set_cards_synced_at",
       .got = st::set_cards_synced_at("u1", kT),
       .text = "UPDATE `accounts` SET `synced_at` = ? WHERE (`accounts`.`user_id` = ?)",
       .binds = {kTs, s("u1")}},
      {.name = "set_reviews_synced_at",
       .got = st::set_reviews_synced_at("u1", kT),
       .text = "UPDATE `accounts` SET `reviews_synced_at` = ? WHERE (`accounts`.`user_id` = ?)",
       .binds = {kTs, s("u1")}},
      {.name = "set_review_sessions_synced_at",
       .got = st::set_review_sessions_synced_at("u1", kT),
       .text = "UPDATE `accounts` SET `review_sessions_synced_at` = ? WHERE (`accounts`.`user_id` = ?)",
       .binds = {kTs, s("u1")}},
      {.name = "update_account_profile",
       .got = st::update_account_profile("u1", "e@x", "n"),
       .text = "UPDATE `accounts` SET `email` = ?, `username` = ? WHERE (`accounts`.`user_id` = ?)",
       .binds = {s("e@x"), s("n"), s("u1")}},
      {.name = "count_accounts", .got = st::count_accounts(), .text = "SELECT COUNT(*) FROM `accounts`", .binds = {}},
      {.name = "delete_account",
       .got = st::delete_account("u1"),
       .text = "DELETE FROM `accounts` WHERE (`accounts`.`user_id` = ?)",
       .binds = {s("u1")}},
      {.name = "insert_card (guest, few values)",
       .got = st::insert_card(card()),
       .text = "INSERT INTO `cards` (`id`, `entry_id`, `target_lang`, `inserted_at`, `updated_at`, `status`, "
               "`accepted_answers`) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING " +
               all_card_unqualified,
       .binds = {s("c1"), s("e1"), s("eng"), kTs, kTs, s("learning"), s("[\"a\"]")}},
      {.name = "insert_card_from_wire (guest, few values)",
       .got = st::insert_card_from_wire(card()),
       .text = "INSERT INTO `cards` (`id`, `entry_id`, `target_lang`, `inserted_at`, `updated_at`, `status`, "
               "`accepted_answers`) VALUES (?, ?, ?, ?, ?, ?, ?)",
       .binds = {s("c1"), s("e1"), s("eng"), kTs, kTs, s("learning"), s("[\"a\"]")}},
      {.name = "card_by_id",
       .got = st::card_by_id("c1"),
       .text = "SELECT " + card_cols + " FROM `cards` WHERE (`cards`.`id` = ?)",
       .binds = {s("c1")}},
      {.name = "card_by_id_limit_one",
       .got = st::card_by_id_limit_one("c1"),
       .text = "SELECT " + card_cols + " FROM `cards` WHERE (`cards`.`id` = ?) LIMIT ?",
       .binds = {s("c1"), i(1)}},
      {.name = "cards_by_ids",
       .got = st::cards_by_ids({"a", "b"}),
       .text = "SELECT " + card_cols + " FROM `cards` WHERE (`cards`.`id` IN (?, ?))",
       .binds = {s("a"), s("b")},
       .reusable = false},
      {.name = "cards_by_ids (none)",
       .got = st::cards_by_ids({}),
       .text = "SELECT " + card_cols + " FROM `cards` WHERE (1=0)",
       .binds = {}},
      {.name = "unsynced_cards",
       .got = st::unsynced_cards("u1"),
       .text =
           "SELECT " + card_cols + " FROM `cards` WHERE ((`cards`.`user_id` = ?) AND (`cards`.`synced_at` IS NULL))",
       .binds = {s("u1")}},
      {.name = "unsynced_cards (no account)",
       .got = st::unsynced_cards(std::nullopt),
       .text =
           "SELECT " + card_cols + " FROM `cards` WHERE ((`cards`.`user_id` = ?) AND (`cards`.`synced_at` IS NULL))",
       .binds = {nullptr}},
      {.name = "count_unsynced reviews",
       .got = st::count_unsynced(sql::kReviews, "u1"),
       .text = "SELECT COUNT(*) FROM `reviews` WHERE ((`reviews`.`user_id` = ?) AND (`reviews`.`synced_at` IS NULL))",
       .binds = {s("u1")}},
      {.name = "mark_card_synced",
       .got = st::mark_card_synced(card(), kT),
       .text = "UPDATE `cards` SET `synced_at` = ? WHERE (((`cards`.`id` = ?) AND (`cards`.`updated_at` = ?)) AND "
               "(`cards`.`deleted_at` IS NULL))",
       .binds = {kTs, s("c1"), kTs}},
      {.name = "mark_card_synced (tombstone)",
       .got = st::mark_card_synced(deleted, kT),
       .text = "UPDATE `cards` SET `synced_at` = ? WHERE (((`cards`.`id` = ?) AND (`cards`.`updated_at` = ?)) AND "
               "(`cards`.`deleted_at` = ?))",
       .binds = {kTs, s("c1"), kTs, kTs}},
      {.name = "delete_card",
       .got = st::delete_card("c1"),
       .text = "DELETE FROM `cards` WHERE (`cards`.`id` = ?)",
       .binds = {s("c1")}},
      {.name = "set_card_sentence",
       .got = st::set_card_sentence(
           {.id = "c1", .original_sentence = std::nullopt, .updated_at = kT, .synced_at = std::nullopt}),
       .text = "UPDATE `cards` SET `original_sentence` = ?, `updated_at` = ?, `synced_at` = ? WHERE (`cards`.`id` = ?)",
       .binds = {nullptr, kTs, nullptr, s("c1")}},
      {.name = "update_card",
       .got = st::update_card({.id = "c1", .notes = "n", .synced_at = std::nullopt, .updated_at = kT}),
       .text = "UPDATE `cards` SET `notes` = ?, `synced_at` = ?, `updated_at` = ? WHERE (`cards`.`id` = ?)",
       .binds = {s("n"), nullptr, kTs, s("c1")}},
      {.name = "set_card_status",
       .got = st::set_card_status({.id = "c1",
                                   .status = CardStatus::later,
                                   .next_review_at = std::nullopt,
                                   .updated_at = kT,
                                   .synced_at = std::nullopt}),
       .text = "UPDATE `cards` SET `status` = ?, `next_review_at` = ?, `updated_at` = ?, `synced_at` = ? WHERE "
               "(`cards`.`id` = ?)",
       .binds = {s("later"), nullptr, kTs, nullptr, s("c1")}},
      {.name = "apply_grade",
       .got = st::apply_grade({.id = "c1",
                               .status = CardStatus::learning,
                               .next_review_at = kT,
                               .stability = 2.5,
                               .difficulty = 5.0,
                               .last_reviewed_at = kT,
                               .updated_at = kT,
                               .synced_at = std::nullopt}),
       .text = "UPDATE `cards` SET `status` = ?, `next_review_at` = ?, `stability` = ?, `difficulty` = ?, "
               "`last_reviewed_at` = ?, `updated_at` = ?, `synced_at` = ? WHERE (`cards`.`id` = ?)",
       .binds = {s("learning"), kTs, 2.5, 5.0, kTs, kTs, nullptr, s("c1")}},
      {.name = "tombstone_card",
       .got = st::tombstone_card({.id = "c1", .synced_at = std::nullopt, .deleted_at = kT}),
       .text = "UPDATE `cards` SET `synced_at` = ?, `deleted_at` = ? WHERE (`cards`.`id` = ?)",
       .binds = {nullptr, kTs, s("c1")}},
      {.name = "update_card_from_wire (every value)",
       .got = st::update_card_from_wire(full_wire),
       .text =
           "UPDATE `cards` SET `user_id` = ?, `entry_id` = ?, `target_lang` = ?, `next_review_at` = ?, "
           "`inserted_at` = ?, `updated_at` = ?, `deleted_at` = ?, `synced_at` = ?, `notes` = ?, `original_url` = ?, "
           "`original_page_title` = ?, `original_sentence` = ?, `stability` = ?, `difficulty` = ?, "
           "`last_reviewed_at` = ?, `status` = ?, `accepted_answers` = ? WHERE (`cards`.`id` = ?)",
       .binds = {s("u1"), s("e1"), s("eng"), kTs, kTs, kTs, kTs, kTs, s("n"), s("url"), s("title"), s("sentence"), 1.5,
                 6.0, kTs, s("known"), s("[\"a\"]"), s("c1")}},
      {.name = "update_card_from_wire (optionals absent: NULL, but no user_id)",
       .got = st::update_card_from_wire(bare_wire),
       .text = "UPDATE `cards` SET `entry_id` = ?, `target_lang` = ?, `next_review_at` = ?, `inserted_at` = ?, "
               "`updated_at` = ?, `deleted_at` = ?, `synced_at` = ?, `notes` = ?, `original_url` = ?, "
               "`original_page_title` = ?, `original_sentence` = ?, `stability` = ?, `difficulty` = ?, "
               "`last_reviewed_at` = ?, `status` = ?, `accepted_answers` = ? WHERE (`cards`.`id` = ?)",
       .binds = {s("e1"), s("eng"), nullptr, kTs, kTs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, s("learning"), s("[]"), s("c1")}},
      {.name = "assign_guest_cards",
       .got = st::assign_guest_cards("u1"),
       .text = "UPDATE `cards` SET `user_id` = ? WHERE (`cards`.`user_id` IS NULL)",
       .binds = {s("u1")}},
      {.name = "live_cards_of_entry",
       .got = st::live_cards_of_entry("u1", "e1"),
       .text = "SELECT " + card_cols +
               " FROM `cards` WHERE (((`cards`.`user_id` = ?) AND (`cards`.`entry_id` = ?)) AND (`cards`.`deleted_at` "
               "IS NULL))",
       .binds = {s("u1"), s("e1")}},
      {.name = "due_learning_cards",
       .got = st::due_learning_cards("u1", kT),
       .text =
           "SELECT " + card_cols +
           " FROM `cards` WHERE (((((`cards`.`user_id` = ?) AND (`cards`.`deleted_at` IS NULL)) AND "
           "(`cards`.`status` = ?)) AND (`cards`.`next_review_at` IS NOT NULL)) AND (`cards`.`next_review_at` <= ?))",
       .binds = {s("u1"), s("learning"), kTs}},
      {.name = "live_cards_of_entries",
       .got = st::live_cards_of_entries("u1", {"e1", "e2"}),
       .text = "SELECT " + card_cols +
               " FROM `cards` WHERE (((`cards`.`user_id` = ?) AND (`cards`.`entry_id` IN (?, ?))) AND "
               "(`cards`.`deleted_at` IS NULL))",
       .binds = {s("u1"), s("e1"), s("e2")},
       .reusable = false},
      {.name = "live_cards_of_entry (guest)",
       .got = st::live_cards_of_entry(std::nullopt, "e1"),
       .text = "SELECT " + card_cols +
               " FROM `cards` WHERE (((`cards`.`user_id` IS NULL) AND (`cards`.`entry_id` = ?)) AND "
               "(`cards`.`deleted_at` IS NULL))",
       .binds = {s("e1")}},
      {.name = "count_cards", .got = st::count_cards(), .text = "SELECT COUNT(*) FROM `cards`", .binds = {}},
      {.name = "count_live_cards",
       .got = st::count_live_cards("u1", CardStatus::known),
       .text = "SELECT COUNT(*) FROM `cards` WHERE (((`cards`.`deleted_at` IS NULL) AND (`cards`.`status` = ?)) AND "
               "(`cards`.`user_id` = ?))",
       .binds = {s("known"), s("u1")}},
      {.name = "card_list_page (guest, first page)",
       .got = st::card_list_page({.limit = 21}),
       .text = "SELECT " + card_cols +
               " FROM `cards` WHERE ((`cards`.`deleted_at` IS NULL) AND (`cards`.`user_id` IS NULL)) ORDER BY "
               "`cards`.`inserted_at` DESC, `cards`.`id` DESC LIMIT ?",
       .binds = {i(21)}},
      {.name = "card_list_page (status and cursor)",
       .got = st::card_list_page(
           {.user_id = "u1", .status = CardStatus::later, .after = st::card_page_cursor{kT, "c9"}, .limit = 21}),
       .text =
           "SELECT " + card_cols +
           " FROM `cards` WHERE ((((`cards`.`deleted_at` IS NULL) AND (`cards`.`user_id` = ?)) AND (`cards`.`status` "
           "= ?)) AND ((`cards`.`inserted_at` < ?) OR ((`cards`.`inserted_at` = ?) AND (`cards`.`id` < ?)))) ORDER BY "
           "`cards`.`inserted_at` DESC, `cards`.`id` DESC LIMIT ?",
       .binds = {s("u1"), s("later"), kTs, kTs, s("c9"), i(21)}},
      {.name = "card_list_page (search)",
       .got = st::card_list_page({.user_id = "u1", .fts_query = "\"wor\"*", .limit = 21}),
       .text =
           "WITH matched_entries(entry_uuid) AS (SELECT entries.uuid FROM entries JOIN entries_fts ON entries.id = "
           "entries_fts.rowid WHERE entries_fts.headword MATCH ? UNION SELECT entries.uuid FROM entries JOIN "
           "spellings_fts ON entries.id = (spellings_fts.rowid >> 16) WHERE spellings_fts.text MATCH ?) SELECT "
           "cards.*, "
           "matched_entries.entry_uuid FROM cards JOIN matched_entries ON cards.entry_id = matched_entries.entry_uuid "
           "WHERE ((`cards`.`deleted_at` IS NULL) AND (`cards`.`user_id` = ?)) ORDER BY `cards`.`inserted_at` DESC, "
           "`cards`.`id` DESC LIMIT ?",
       .binds = {s("\"wor\"*"), s("\"wor\"*"), s("u1"), i(21)}},
      {.name = "insert_review (no optional values)",
       .got = st::insert_review(review, false),
       .text = "INSERT INTO `reviews` (`id`, `card_id`, `rating`, `reviewed_at`) VALUES (?, ?, ?, ?)",
       .binds = {s("r1"), s("c1"), i(3), kTs}},
      {.name = "insert_review (pulled)",
       .got = st::insert_review(full_review, true),
       .text = "INSERT INTO `reviews` (`id`, `card_id`, `rating`, `reviewed_at`, `synced_at`, `duration_ms`, `mode`, "
               "`user_id`, `session_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (`id`) DO NOTHING",
       .binds = {s("r2"), s("c1"), i(4), kTs, kTs, i(1200), s("type"), s("u1"), s("s1")}},
      {.name = "unsynced_reviews (guest)",
       .got = st::unsynced_reviews(std::nullopt),
       .text = "SELECT " + review_cols +
               " FROM `reviews` WHERE ((`reviews`.`user_id` IS NULL) AND (`reviews`.`synced_at` IS NULL))",
       .binds = {}},
      {.name = "mark_reviews_synced",
       .got = st::mark_reviews_synced({"r1", "r2"}, kT),
       .text = "UPDATE `reviews` SET `synced_at` = ? WHERE (`reviews`.`id` IN (?, ?))",
       .binds = {kTs, s("r1"), s("r2")},
       .reusable = false},
      {.name = "mark_reviews_synced (none)",
       .got = st::mark_reviews_synced({}, kT),
       .text = "UPDATE `reviews` SET `synced_at` = ? WHERE (1=0)",
       .binds = {kTs}},
      {.name = "session_reviews",
       .got = st::session_reviews("s1"),
       .text = "SELECT `reviews`.`card_id`, `reviews`.`rating`, `reviews`.`reviewed_at`, `reviews`.`synced_at` FROM "
               "`reviews` WHERE (`reviews`.`session_id` = ?) ORDER BY `reviews`.`reviewed_at`, `reviews`.`id`",
       .binds = {s("s1")}},
      {.name = "assign_guest_reviews",
       .got = st::assign_guest_reviews("u1"),
       .text = "UPDATE `reviews` SET `user_id` = ? WHERE (`reviews`.`user_id` IS NULL)",
       .binds = {s("u1")}},
      {.name = "count_reviews", .got = st::count_reviews(), .text = "SELECT COUNT(*) FROM `reviews`", .binds = {}},
      {.name = "recent_review_timings",
       .got = st::recent_review_timings("u1", 500),
       .text = "SELECT `reviews`.`reviewed_at`, `reviews`.`duration_ms`, `reviews`.`mode` FROM `reviews` WHERE "
               "(`reviews`.`user_id` = ?) ORDER BY `reviews`.`reviewed_at` DESC LIMIT ?",
       .binds = {s("u1"), i(500)}},
      {.name = "latest_review_time (guest)",
       .got = st::latest_review_time(std::nullopt),
       .text = "SELECT `reviews`.`reviewed_at` FROM `reviews` WHERE (`reviews`.`user_id` IS NULL) ORDER BY "
               "`reviews`.`reviewed_at` DESC LIMIT ?",
       .binds = {i(1)}},
      {.name = "local_today",
       .got = st::local_today(),
       .text = "SELECT date('now', 'localtime') AS today",
       .binds = {}},
      {.name = "review_day_counts",
       .got = st::review_day_counts("u1"),
       .text = "SELECT date(reviewed_at, 'localtime') AS date, count(*) AS count\n"
               "         FROM reviews WHERE user_id = ? GROUP BY 1 ORDER BY 1",
       .binds = {s("u1")}},
      {.name = "reviews_of_local_day (guest)",
       .got = st::reviews_of_local_day(std::nullopt, *base::Date::from_ymd(2026, 10, 16)),
       .text = "SELECT rating, duration_ms, session_id FROM reviews\n"
               "         WHERE user_id IS NULL AND date(reviewed_at, 'localtime') = ? ORDER BY reviewed_at, id",
       .binds = {s("2026-10-16")}},
      {.name = "active_ms_of_local_day",
       .got = st::active_ms_of_local_day("u1", *base::Date::from_ymd(2026, 10, 16)),
       .text = "SELECT coalesce(sum(active_ms), 0) AS ms FROM review_sessions\n"
               "         WHERE user_id = ? AND started_local_date = ?",
       .binds = {s("u1"), s("2026-10-16")}},
      {.name = "insert_review_session",
       .got = st::insert_review_session(session()),
       .text =
           "INSERT INTO `review_sessions` (`id`, `started_at`, `started_local_date`, `utc_offset_minutes`, `surface`, "
           "`extended_minutes`, `planned_cards`, `queue_ids`, `holder`, `active_ms`, `updated_at`) VALUES (?, ?, ?, "
           "?, ?, ?, ?, ?, ?, ?, ?)",
       .binds = {s("s1"), kTs, s("2026-10-16"), i(540), s("desktop"), i(0), i(5), s("[]"), s("desktop:x"), i(0), kTs}},
      {.name = "save_review_session",
       .got = st::save_review_session(session()),
       .text = "UPDATE `review_sessions` SET `user_id` = ?, `started_at` = ?, `started_local_date` = ?, "
               "`utc_offset_minutes` = ?, `surface` = ?, `budget_minutes` = ?, `extended_minutes` = ?, `planned_cards` "
               "= ?, "
               "`queue_ids` = ?, `holder` = ?, `holder_seen_at` = ?, `active_ms` = ?, `ended_at` = ?, `ended_by` = ?, "
               "`updated_at` = ?, `synced_at` = ? WHERE (`review_sessions`.`id` = ?)",
       .binds = {nullptr, kTs, s("2026-10-16"), i(540), s("desktop"), nullptr, i(0), i(5), s("[]"), s("desktop:x"),
                 nullptr, i(0), nullptr, nullptr, kTs, nullptr, s("s1")}},
      {.name = "review_session_by_id_limit_one",
       .got = st::review_session_by_id_limit_one("s1"),
       .text = "SELECT " + session_cols + " FROM `review_sessions` WHERE (`review_sessions`.`id` = ?) LIMIT ?",
       .binds = {s("s1"), i(1)}},
      {.name = "session_holder_update",
       .got = st::session_holder_update("s1", std::nullopt),
       .text = "UPDATE `review_sessions` SET `holder` = ? WHERE (`review_sessions`.`id` = ?)",
       .binds = {nullptr, s("s1")}},
      {.name = "open_review_sessions (guest)",
       .got = st::open_review_sessions(std::nullopt),
       .text =
           "SELECT " + session_cols +
           " FROM `review_sessions` WHERE ((`review_sessions`.`user_id` IS NULL) AND (`review_sessions`.`ended_at` IS "
           "NULL)) ORDER BY `review_sessions`.`started_at` DESC",
       .binds = {}},
      {.name = "owned_review_session",
       .got = st::owned_review_session("u1", "s1"),
       .text =
           "SELECT " + session_cols +
           " FROM `review_sessions` WHERE ((`review_sessions`.`user_id` = ?) AND (`review_sessions`.`id` = ?)) LIMIT ?",
       .binds = {s("u1"), s("s1"), i(1)}},
      {.name = "latest_reopenable_session",
       .got = st::latest_reopenable_session("u1"),
       .text =
           "SELECT " + session_cols +
           " FROM `review_sessions` WHERE ((`review_sessions`.`user_id` = ?) AND (`review_sessions`.`ended_by` IN (?, "
           "?))) ORDER BY `review_sessions`.`ended_at` DESC LIMIT ?",
       .binds = {s("u1"), s("timer"), s("drained"), i(1)}},
      {.name = "end_review_session",
       .got = st::end_review_session({.id = "s1",
                                      .ended_at = kT,
                                      .ended_by = ReviewSessionEndedBy::superseded,
                                      .updated_at = kT,
                                      .synced_at = std::nullopt}),
       .text = "UPDATE `review_sessions` SET `ended_at` = ?, `ended_by` = ?, `updated_at` = ?, `synced_at` = ? WHERE "
               "(`review_sessions`.`id` = ?)",
       .binds = {kTs, s("superseded"), kTs, nullptr, s("s1")}},
      {.name = "assign_guest_review_sessions",
       .got = st::assign_guest_review_sessions("u1"),
       .text = "UPDATE `review_sessions` SET `user_id` = ? WHERE (`review_sessions`.`user_id` IS NULL)",
       .binds = {s("u1")}},
      {.name = "unsynced_review_sessions",
       .got = st::unsynced_review_sessions("u1"),
       .text = "SELECT " + session_cols +
               " FROM `review_sessions` WHERE ((`review_sessions`.`user_id` = ?) AND (`review_sessions`.`synced_at` IS "
               "NULL)) ORDER BY `review_sessions`.`started_at`",
       .binds = {s("u1")}},
      {.name = "insert_spooled_event",
       .got = st::insert_spooled_event("word.lookup", kT, "{}"),
       .text = "INSERT INTO `event_spool` (`name`, `occurred_at`, `props`) VALUES (?, ?, ?)",
       .binds = {s("word.lookup"), kTs, s("{}")}},
      {.name = "max_spooled_event_id",
       .got = st::max_spooled_event_id(),
       .text = "SELECT max(`event_spool`.`id`) FROM `event_spool` LIMIT ?",
       .binds = {i(1)}},
      {.name = "spooled_events_through",
       .got = st::spooled_events_through(41, 500),
       .text =
           "SELECT `event_spool`.`id`, `event_spool`.`name`, `event_spool`.`occurred_at`, `event_spool`.`props` FROM "
           "`event_spool` WHERE (`event_spool`.`id` <= ?) ORDER BY `event_spool`.`id` ASC LIMIT ?",
       .binds = {i(41), i(500)}},
      {.name = "delete_spooled_events_through",
       .got = st::delete_spooled_events_through(41),
       .text = "DELETE FROM `event_spool` WHERE (`event_spool`.`id` <= ?)",
       .binds = {i(41)}},
      {.name = "trim_spooled_events",
       .got = st::trim_spooled_events(5000),
       .text = "DELETE FROM event_spool WHERE id <= (SELECT max(id) - 5000 FROM event_spool)",
       .binds = {}},
      {.name = "list_dictionary_pairs",
       .got = st::list_dictionary_pairs(),
       .text = "SELECT " + dictionary_cols + " FROM `dictionaries`",
       .binds = {}},
      {.name = "dictionary_for_pair",
       .got = st::dictionary_for_pair("eng", "jpn"),
       .text =
           "SELECT " + dictionary_cols +
           " FROM `dictionaries` WHERE ((`dictionaries`.`lang_alpha` = ?) AND (`dictionaries`.`lang_beta` = ?)) LIMIT "
           "?",
       .binds = {s("eng"), s("jpn"), i(1)}},
      {.name = "count_other_dictionary_pairs",
       .got = st::count_other_dictionary_pairs("eng", "jpn"),
       .text = "SELECT COUNT(*) FROM `dictionaries` WHERE ((`dictionaries`.`lang_alpha` != ?) OR "
               "(`dictionaries`.`lang_beta` != ?))",
       .binds = {s("eng"), s("jpn")}},
      {.name = "delete_dictionary_pair",
       .got = st::delete_dictionary_pair("eng", "jpn"),
       .text =
           "DELETE FROM `dictionaries` WHERE ((`dictionaries`.`lang_alpha` = ?) AND (`dictionaries`.`lang_beta` = ?))",
       .binds = {s("eng"), s("jpn")}},
      {.name = "enable_dictionary_pair",
       .got = st::enable_dictionary_pair("eng", "jpn"),
       .text = "INSERT INTO `dictionaries` (`lang_alpha`, `lang_beta`) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING "
               "`id`, `lang_alpha`, `lang_beta`",
       .binds = {s("eng"), s("jpn")}},
      {.name = "record_migration",
       .got = st::record_migration("20270101000001"),
       .text = "INSERT INTO `__kelva_schema_migrations` (`version`) VALUES (?)",
       .binds = {s("20270101000001")}},
      {.name = "insert_entry",
       .got = st::insert_entry(entry),
       .text = "INSERT INTO `entries` (`uuid`, `lang`, `headword`, `updated_at`) VALUES (?, ?, ?, ?) RETURNING `id`, "
               "`uuid`, `lang`, `headword`, `updated_at`, `frequency_rank`",
       .binds = {s("u-1"), s("eng"), s("word"), i(1700000000000000)}},
      {.name = "insert_entry_blob",
       .got = st::insert_entry_blob(9, {1, 2}),
       .text = "INSERT INTO `entry_blobs` (`entry_id`, `blob`) VALUES (?, ?)",
       .binds = {i(9), sqlite::Blob{{1, 2}}}},
      {.name = "insert_spelling",
       .got = st::insert_spelling(9, "word"),
       .text = "INSERT INTO `spellings` (`id`, `text`) VALUES (?, ?)",
       .binds = {i(9), s("word")}},
      {.name = "insert_inflection_text",
       .got = st::insert_inflection_text(9, "words"),
       .text = "INSERT INTO `inflection_texts` (`id`, `text`) VALUES (?, ?)",
       .binds = {i(9), s("words")}},
      {.name = "insert_reading",
       .got = st::insert_reading(9, "かー", 0, "か", "kaa"),
       .text = "INSERT INTO `readings` (`id`, `reading`, `position`, `lengthless`, `romaji`) VALUES (?, ?, ?, ?, ?)",
       .binds = {i(9), s("かー"), i(0), s("か"), s("kaa")}},
      {.name = "insert_inflection_reading",
       .got = st::insert_inflection_reading(9, "かー", "か", "kaa"),
       .text = "INSERT INTO `inflection_readings` (`id`, `reading`, `lengthless`, `romaji`) VALUES (?, ?, ?, ?)",
       .binds = {i(9), s("かー"), s("か"), s("kaa")}},
      {.name = "all_languages",
       .got = st::all_languages(),
       .text = "SELECT " + language_cols + " FROM `languages`",
       .binds = {}},
      {.name = "languages_by_names",
       .got = st::languages_by_names({"eng", "jpn"}),
       .text = "SELECT " + language_cols + " FROM `languages` WHERE (`languages`.`name` IN (?, ?))",
       .binds = {s("eng"), s("jpn")},
       .reusable = false},
      {.name = "languages_by_names (none)",
       .got = st::languages_by_names({}),
       .text = "SELECT " + language_cols + " FROM `languages` WHERE (1=0)",
       .binds = {}},
      {.name = "entry_by_uuid",
       .got = st::entry_by_uuid("u-1"),
       .text = "SELECT " + entry_cols + " FROM `entries` WHERE (`entries`.`uuid` = ?) LIMIT ?",
       .binds = {s("u-1"), i(1)}},
      {.name = "entries_by_uuids",
       .got = st::entries_by_uuids({"u-1"}),
       .text = "SELECT " + entry_cols + " FROM `entries` WHERE (`entries`.`uuid` IN (?))",
       .binds = {s("u-1")},
       .reusable = false},
      {.name = "entries_by_uuids (none)",
       .got = st::entries_by_uuids({}),
       .text = "SELECT " + entry_cols + " FROM `entries` WHERE (1=0)",
       .binds = {}},
      {.name = "entry_blob_by_id",
       .got = st::entry_blob_by_id(9),
       .text = "SELECT `entry_blobs`.`blob` FROM `entry_blobs` WHERE (`entry_blobs`.`entry_id` = ?) LIMIT ?",
       .binds = {i(9), i(1)}},
      {.name = "entry_blobs_by_ids",
       .got = st::entry_blobs_by_ids({9, 10}),
       .text = "SELECT `entry_blobs`.`entry_id`, `entry_blobs`.`blob` FROM `entry_blobs` WHERE "
               "(`entry_blobs`.`entry_id` IN "
               "(?, ?))",
       .binds = {i(9), i(10)},
       .reusable = false},
      {.name = "entry_blobs_by_ids (none)",
       .got = st::entry_blobs_by_ids({}),
       .text = "SELECT `entry_blobs`.`entry_id`, `entry_blobs`.`blob` FROM `entry_blobs` WHERE (1=0)",
       .binds = {}},
      {.name = "delete_entry_by_uuid",
       .got = st::delete_entry_by_uuid("u-1"),
       .text = "DELETE FROM `entries` WHERE (`entries`.`uuid` = ?)",
       .binds = {s("u-1")}},
      {.name = "set_language_checkpoint",
       .got = st::set_language_checkpoint("jpn", 1700000000000001, "u-1"),
       .text = "UPDATE `languages` SET `synced_at` = ?, `synced_id` = ? WHERE (`languages`.`name` = ?)",
       .binds = {i(1700000000000001), s("u-1"), s("jpn")}},
  };
}

// Comparing text alone would accept a misspelt column if the expectation had the same slip.
// Preparing each statement on a real schema closes that gap, since SQLite resolves table and
// column names at that point. Nothing is stepped, so the inserts and deletes in the table leave
// the database unchanged and the order of cases does not matter.
TEST(StatementCatalogue, TextsBoundValuesAndEachPreparesOnAMigratedDatabase) {
  // Declared before the pool and the connection so that it is destroyed after them, once they no
  // longer use the database under its path.
  testing::TempDir dir;
  // The dictionary hook is needed because the table includes statements on dictionary tables such
  // as `entries` and `spellings_fts`. They have to resolve on the same connection as `cards`,
  // which the search case joins with them.
  auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
  // An assertion, not an expectation, because the next line dereferences the pool. The streamed
  // chain puts the reason for the failed open in the test output.
  ASSERT_TRUE(pool) << pool.error().chain();
  auto conn = pool->get();
  // Stops here if no connection was handed out, since the loop dereferences the result for each
  // case.
  ASSERT_TRUE(conn);
  // The returned vector is a temporary, but the range-based for keeps it alive until the loop
  // ends, so the references to its cases stay valid.
  for (const auto& c : catalogue()) {
    // Adds the case name to any failure below. Without it the loop would report the same line for
    // different statements.
    SCOPED_TRACE(c.name);
    // An exact comparison, including spaces, backticks and parentheses. The statements written by
    // hand, such as review_day_counts, contain a line break and indentation that must match too.
    EXPECT_EQ(c.got.text, c.text);
    // Compares values and their order together. An expected nullptr means that NULL is bound,
    // which is different from having no bind: lease_clear binds two NULLs before the holder it
    // matches on.
    EXPECT_EQ(c.got.binds, c.binds);
    // Checks the flag apart from the text: cards_by_ids with two ids must be false, while the same
    // builder with no ids must be true.
    EXPECT_EQ(c.got.reusable, c.reusable);
    // Uses the builder's text, not the expected one, so SQLite judges what callers would really
    // send even when the comparison above has failed.
    auto prepared = (*conn)->prepare(c.got.text);
    // Needed before the parameter count can be read. A rejected statement ends the whole test, so
    // the cases after it are not checked in that run.
    ASSERT_TRUE(prepared) << prepared.error().message();
    // The catalogue's texts use plain ? marks, so each occurrence counts as one parameter. For the
    // search case that means four: the query twice, the user and the limit. The cast avoids
    // comparing a signed count with an unsigned size.
    EXPECT_EQ(prepared->parameter_count(), static_cast<int>(c.binds.size()));
  }
}

// Covers how updates treat missing values and how conditions and paging are assembled, at the
// level below the named statements.
TEST(QueryBuilder, RefusesAnEmptyChangesetAndSkipsAbsentSkippables) {
  // The single change is a skippable value that is absent, so nothing remains for the SET list.
  // The builder reports an error in that case, as an UPDATE with an empty SET list is not valid
  // SQL.
  auto none = sql::update(sql::kCards, {sql::skippable("notes", std::optional<std::string>())},
                          sql::eq(sql::kCards, "id", std::string("c")));
  // The error can only be read from a failed result, so a success has to stop the test here.
  ASSERT_FALSE(none);
  // Compares the full wording, so changing the message means changing this line as well.
  EXPECT_EQ(none.error().message(), "There are no changes to save. This query cannot be built");
  // Three changes, one for each outcome: an absent skippable disappears, a present skippable is
  // written, and an absent nullable is still written as NULL. Choosing between skippable and
  // nullable therefore decides whether a missing value keeps or clears the stored one.
  auto some = sql::update(sql::kCards,
                          {sql::skippable("notes", std::optional<std::string>()),
                           sql::skippable("original_url", std::optional<std::string>("u")),
                           sql::nullable("synced_at", std::optional<Timestamp>())},
                          sql::eq(sql::kCards, "id", std::string("c")));
  ASSERT_TRUE(some);
  // The remaining columns keep the order in which they were passed, and `notes` leaves neither a
  // name nor a stray comma behind.
  EXPECT_EQ(some->text, "UPDATE `cards` SET `original_url` = ?, `synced_at` = ? WHERE (`cards`.`id` = ?)");
  // Binds follow the text: first the SET values, then the value from WHERE. The extra parentheses
  // keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(some->binds, (V{s("u"), nullptr, s("c")}));
  // Combines an owner condition for a guest with a null check, two sort keys, a limit and an
  // offset. Unlike update, select hands back the statement directly and not a result that has to
  // be checked first.
  auto paged =
      sql::select(sql::kCards, {"id"}, sql::owner(sql::kCards, std::nullopt) && sql::is_null(sql::kCards, "deleted_at"),
                  {sql::desc(sql::kCards, "inserted_at"), sql::desc(sql::kCards, "id")}, 21, 40);
  // Joining with && wraps each side and the whole in parentheses, so further conditions can be
  // added without changing how the existing ones group.
  EXPECT_EQ(paged.text,
            "SELECT `cards`.`id` FROM `cards` WHERE ((`cards`.`user_id` IS NULL) AND (`cards`.`deleted_at` IS NULL)) "
            "ORDER BY `cards`.`inserted_at` DESC, `cards`.`id` DESC LIMIT ? OFFSET ?");
  // Neither null check needs a value, which leaves just the limit of 21 and the offset of 40, in
  // that order.
  EXPECT_EQ(paged.binds, (V{i(21), i(40)}));
}

// Raw statements reach SQLite as written; the dictionary reads and the event spool
// reads on a migrated database.
TEST(StatementsOnADatabase, RawStatementsDictionaryReadsAndTheEventSpool) {
  // A new directory gives this test its own database. The steps below count on that: no reviews
  // exist when they are counted, and the event spool is empty at first.
  testing::TempDir dir;
  // Here the dictionary tables are written and read, not just named in prepared statements, so
  // they must be available on the connection.
  auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().chain();
  // Moves the connection handle out of the temporary result, so it is held for the rest of the
  // test and *conn is the connection itself. In the first test the result wrapper is kept and
  // needs one more dereference.
  auto conn = std::move(*pool->get());

  // The numbered parameter ?1 appears twice but is a single parameter to SQLite, so one bound
  // value serves both places. With two plain ? marks the same value would have to be bound twice.
  const std::string text = "SELECT value FROM settings WHERE key = ?1 OR key = ?1";
  // Stores the row that the raw query reads back further down.
  ASSERT_TRUE(sql::execute(*conn, st::put_setting("k", "v")));
  auto raw = sql::raw(text, {s("k")});
  // A statement made through sql::raw with bound values comes back as not reusable. That is not
  // true of hand-written SQL in general: the catalogue expects local_today and review_day_counts
  // to be reusable.
  EXPECT_FALSE(raw.reusable);
  auto prepared = sql::prepare(*conn, raw);
  ASSERT_TRUE(prepared);
  // Shows that the text is handed to SQLite without quoting names or renumbering parameters.
  EXPECT_EQ(prepared->sql(), text);
  // Both sides of the OR match the same row, and a row is returned once however many conditions it
  // meets, so the result is a single "v".
  EXPECT_EQ(*fetch_all(*conn, raw, decode_text_column), std::vector<std::string>{"v"});

  // Runs the insert as a query, because its RETURNING clause yields the stored row. The id given
  // as 0 is not written; the decoded row carries the assigned id, which the blob steps need.
  auto entry =
      fetch_one(*conn,
                st::insert_entry(
                    {.id = 0, .uuid = "u-1", .lang = "jpn", .headword = "語", .updated_at = 5, .frequency_rank = 12}),
                EntryRow::decode);
  // Later lines use entry->id and *entry, so a failed insert must end the test here with its
  // message.
  ASSERT_TRUE(entry) << entry.error().message();
  // The blob lives in its own table and is tied to the entry by the returned id, so the entry has
  // to be inserted first.
  ASSERT_TRUE(sql::execute(*conn, st::insert_entry_blob(entry->id, {7, 8})));
  // Compares the whole row, so the values returned by the insert and those read by a separate
  // SELECT must agree, including the assigned id and the rank of 12.
  EXPECT_EQ(*fetch_one(*conn, st::entry_by_uuid("u-1"), EntryRow::decode), *entry);
  // For a single-row read, finding nothing is an error with this message and not an empty success.
  // Callers that allow a missing row have to handle that error.
  EXPECT_EQ(fetch_one(*conn, st::entry_by_uuid("u-2"), EntryRow::decode).error().message(), "Record not found");
  // A list read behaves differently: an unknown uuid is simply absent from the result. Two are
  // asked for and one exists, so the size is 1 and results cannot be paired with the inputs by
  // position.
  EXPECT_EQ(fetch_all(*conn, st::entries_by_uuids({"u-1", "u-2"}), EntryRow::decode)->size(), 1u);
  // Reads the same two bytes back through the one-column decoder, which takes the blob without its
  // entry id.
  EXPECT_EQ(*fetch_one(*conn, st::entry_blob_by_id(entry->id), decode_blob_column), (Bytes{7, 8}));
  // With no ids the condition is 1=0, so the query runs and gives an empty list, even though a
  // blob is stored by now. Callers need no special case for an empty input.
  EXPECT_TRUE(fetch_all(*conn, st::entry_blobs_by_ids({}), EntryBlobRow::decode)->empty());
  // Only one blob has been stored, so asking for 99 as well adds nothing. Each returned row
  // includes its entry id, which lets a caller tell whose blob it is when some are missing.
  EXPECT_EQ(*fetch_all(*conn, st::entry_blobs_by_ids({entry->id, 99}), EntryBlobRow::decode),
            (std::vector<EntryBlobRow>{{entry->id, {7, 8}}}));
  // The same rule for languages: an empty list of names means no rows, not all languages.
  EXPECT_TRUE(fetch_all(*conn, st::languages_by_names({}), LanguageRow::decode)->empty());

  // The by-id reads with and without LIMIT agree, also on a missing id; a soft-deleted
  // card is still read by id.
  CardRow deleted = card();
  // The copy keeps the id "c1", which the loop below looks up. Setting the deletion time makes it
  // a card that the live-card reads would filter out.
  deleted.deleted_at = kT;
  // Executed without fetching, although the statement also returns the row, because the test reads
  // the card back by id instead.
  ASSERT_TRUE(sql::execute(*conn, st::insert_card(deleted)));
  for (const char* id : {"c1", "missing"}) {
    // Tells in the output whether a failure belongs to the stored card or to the missing one.
    SCOPED_TRACE(id);
    // This text has no LIMIT clause, unlike the next one. Neither has a condition on `deleted_at`,
    // so code that wants live cards only must check that field itself.
    auto plain = fetch_one(*conn, st::card_by_id(id), CardRow::decode);
    auto limited = fetch_one(*conn, st::card_by_id_limit_one(id), CardRow::decode);
    // Has to stop the test on a mismatch, because the branches below check one result and then use
    // the other: *limited is valid only if both succeeded, and limited.error() only if both
    // failed.
    ASSERT_EQ(plain.has_value(), limited.has_value());
    if (plain) {
      EXPECT_EQ(*plain, *limited);
      // The deletion time survives being written as text and parsed again, including its quarter
      // of a second.
      EXPECT_EQ(plain->deleted_at, kT);
    } else {
      // The LIMIT form must give the same error as the plain read, so the two can be exchanged
      // without changing how callers treat a missing card.
      EXPECT_EQ(limited.error().message(), "Record not found");
    }
  }
  // COUNT(*) yields a row even for an empty table, so the single-row fetch succeeds and gives 0
  // instead of "Record not found".
  EXPECT_EQ(*fetch_one(*conn, st::count_reviews(), decode_count), 0);

  // An empty spool has one maximum row holding NULL; later events are above a read maximum.
  EXPECT_EQ(*fetch_one(*conn, st::max_spooled_event_id(), decode_optional_int64_column), std::nullopt);
  // The insert names no id, so the database assigns one to each of the three events.
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(sql::execute(*conn, st::insert_spooled_event("word.lookup", kT, "{}")));
  // Takes the upper bound that both the batch read and the delete use below. With it fixed, events
  // added in the meantime stay out of both.
  auto max = *fetch_one(*conn, st::max_spooled_event_id(), decode_optional_int64_column);
  // The inner optional has to hold a value before *max is used as a bound.
  ASSERT_TRUE(max);
  // Plays the part of an event that arrives after the bound was read. Its id is higher than *max,
  // so it must survive the delete.
  ASSERT_TRUE(sql::execute(*conn, st::insert_spooled_event("late", kT, "{}")));
  // Three events lie within the bound, but the limit of 2 cuts the batch short, which shows that
  // both restrictions apply together.
  auto batch = fetch_all(*conn, st::spooled_events_through(*max, 2), SpooledEventRow::decode);
  ASSERT_TRUE(batch) << batch.error().message();
  // The size is asserted because the next lines index the first two elements.
  ASSERT_EQ(batch->size(), 2u);
  // Ids rise within a batch, so a limited read takes the oldest ids first.
  EXPECT_LT((*batch)[0].id, (*batch)[1].id);
  EXPECT_EQ((*batch)[0].occurred_at, kT);
  // Removes by id bound and not by what was fetched. The third event goes too, although the batch
  // of two did not contain it, so a caller using this bound must have read everything up to it
  // first.
  ASSERT_TRUE(sql::execute(*conn, st::delete_spooled_events_through(*max)));
  // 1000 is far above the handful of ids assigned here and 500 is more than the rows left, so
  // neither argument hides a remaining event.
  auto left = *fetch_all(*conn, st::spooled_events_through(1000, 500), SpooledEventRow::decode);
  // One row means that the three earlier events are gone. It also guards the index on the next
  // line.
  ASSERT_EQ(left.size(), 1u);
  // The surviving row is the one added after the bound was taken, and not a leftover from the
  // first three.
  EXPECT_EQ(left[0].name, "late");
}

}  // namespace
}  // namespace pellum::db
