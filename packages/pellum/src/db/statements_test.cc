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

Value s(const char* t) { return std::string(t); }
Value i(int64_t n) { return n; }
const Timestamp kT = *Timestamp::from_civil({2026, 10, 16, 9, 30, 5, 250'000'000});
const Value kTs = std::string("2026-10-16 09:30:05.250+00:00");

CardRow card() {
  CardRow c;
  c.id = "c1";
  c.entry_id = "e1";
  c.target_lang = "eng";
  c.inserted_at = kT;
  c.updated_at = kT;
  c.accepted_answers = {"a"};
  return c;
}

ReviewSessionRow session() {
  ReviewSessionRow r;
  r.id = "s1";
  r.started_at = kT;
  r.started_local_date = *base::Date::from_ymd(2026, 10, 16);
  r.utc_offset_minutes = 540;
  r.planned_cards = 5;
  r.holder = "desktop:x";
  r.updated_at = kT;
  return r;
}

struct Case {
  const char* name;
  sql::Statement got;
  std::string text;
  V binds;
  bool reusable = true;
};

std::vector<Case> catalogue() {
  CardRow deleted = card();
  deleted.deleted_at = kT;
  ReviewRow review{"r1", "c1", 3, kT, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  ReviewRow full_review{"r2", "c1", 4, kT, kT, 1200, "type", "u1", "s1"};
  st::card_changeset full_wire{
      "c1", "u1", "e1", "eng", kT, kT, kT, kT, kT, "n", "url", "title", "sentence", 1.5, 6.0, kT, CardStatus::known,
      {"a"}};
  st::card_changeset bare_wire;
  bare_wire.id = "c1";
  bare_wire.entry_id = "e1";
  bare_wire.target_lang = "eng";
  bare_wire.inserted_at = kT;
  bare_wire.updated_at = kT;
  EntryRow entry{0, "u-1", "eng", "word", 1700000000000000, std::nullopt};
  const std::string card_cols =
      "`cards`.`id`, `cards`.`user_id`, `cards`.`entry_id`, `cards`.`target_lang`, `cards`.`next_review_at`, "
      "`cards`.`inserted_at`, `cards`.`updated_at`, `cards`.`deleted_at`, `cards`.`synced_at`, `cards`.`notes`, "
      "`cards`.`original_url`, `cards`.`original_page_title`, `cards`.`original_sentence`, `cards`.`stability`, "
      "`cards`.`difficulty`, `cards`.`last_reviewed_at`, `cards`.`status`, `cards`.`accepted_answers`";
  const std::string account_cols =
      "`accounts`.`user_id`, `accounts`.`email`, `accounts`.`token`, `accounts`.`synced_at`, "
      "`accounts`.`reviews_synced_at`, `accounts`.`username`, `accounts`.`review_sessions_synced_at`";
  const std::string review_cols =
      "`reviews`.`id`, `reviews`.`card_id`, `reviews`.`rating`, `reviews`.`reviewed_at`, `reviews`.`synced_at`, "
      "`reviews`.`duration_ms`, `reviews`.`mode`, `reviews`.`user_id`, `reviews`.`session_id`";
  const std::string session_cols =
      "`review_sessions`.`id`, `review_sessions`.`user_id`, `review_sessions`.`started_at`, "
      "`review_sessions`.`started_local_date`, `review_sessions`.`utc_offset_minutes`, `review_sessions`.`surface`, "
      "`review_sessions`.`budget_minutes`, `review_sessions`.`extended_minutes`, `review_sessions`.`planned_cards`, "
      "`review_sessions`.`queue_ids`, `review_sessions`.`holder`, `review_sessions`.`holder_seen_at`, "
      "`review_sessions`.`active_ms`, `review_sessions`.`ended_at`, `review_sessions`.`ended_by`, "
      "`review_sessions`.`updated_at`, `review_sessions`.`synced_at`";
  const std::string all_card_unqualified =
      "`id`, `user_id`, `entry_id`, `target_lang`, `next_review_at`, `inserted_at`, `updated_at`, `deleted_at`, "
      "`synced_at`, `notes`, `original_url`, `original_page_title`, `original_sentence`, `stability`, "
      "`difficulty`, `last_reviewed_at`, `status`, `accepted_answers`";
  const std::string user_setting_cols =
      "`user_settings`.`kind`, `user_settings`.`value`, `user_settings`.`updated_at`, `user_settings`.`pending`";
  const std::string dictionary_cols = "`dictionaries`.`id`, `dictionaries`.`lang_alpha`, `dictionaries`.`lang_beta`";
  const std::string language_cols = "`languages`.`name`, `languages`.`synced_at`, `languages`.`synced_id`";
  const std::string entry_cols =
      "`entries`.`id`, `entries`.`uuid`, `entries`.`lang`, `entries`.`headword`, `entries`.`updated_at`, "
      "`entries`.`frequency_rank`";
  return {
      {"get_setting",
       st::get_setting("k"),
       "SELECT `settings`.`value` FROM `settings` WHERE (`settings`.`key` = ?) LIMIT ?",
       {s("k"), i(1)}},
      {"put_setting",
       st::put_setting("k", "v"),
       "INSERT INTO `settings` (`key`, `value`) VALUES (?, ?) ON CONFLICT (`key`) DO UPDATE SET `value` = ?",
       {s("k"), s("v"), s("v")}},
      {"insert_setting_if_absent",
       st::insert_setting_if_absent("install_id", "x"),
       "INSERT INTO `settings` (`key`, `value`) VALUES (?, ?) ON CONFLICT DO NOTHING",
       {s("install_id"), s("x")}},
      {"delete_setting", st::delete_setting("k"), "DELETE FROM `settings` WHERE (`settings`.`key` = ?)", {s("k")}},
      {"upsert_user_setting",
       st::upsert_user_setting({"voices", "{}", kT, true}),
       "INSERT INTO `user_settings` (`kind`, `value`, `updated_at`, `pending`) VALUES (?, ?, ?, ?) "
       "ON CONFLICT (`kind`) DO UPDATE SET `value` = ?, `updated_at` = ?, `pending` = ?",
       {s("voices"), s("{}"), kTs, i(1), s("{}"), kTs, i(1)}},
      {"load_user_settings",
       st::load_user_settings(),
       "SELECT " + user_setting_cols + " FROM `user_settings` ORDER BY `user_settings`.`kind`",
       {}},
      {"user_setting_by_kind",
       st::user_setting_by_kind("voices"),
       "SELECT " + user_setting_cols + " FROM `user_settings` WHERE (`user_settings`.`kind` = ?) LIMIT ?",
       {s("voices"), i(1)}},
      {"pending_user_settings",
       st::pending_user_settings(),
       "SELECT " + user_setting_cols + " FROM `user_settings` WHERE (`user_settings`.`pending` = ?)",
       {i(1)}},
      {"clear_user_setting_pending",
       st::clear_user_setting_pending("voices", kT),
       "UPDATE `user_settings` SET `pending` = ? WHERE ((`user_settings`.`kind` = ?) AND "
       "(`user_settings`.`updated_at` = ?))",
       {i(0), s("voices"), kTs}},
      {"lease_holder", st::lease_holder(), "SELECT `sync_lease`.`holder` FROM `sync_lease` LIMIT ?", {i(1)}},
      {"lease_state",
       st::lease_state(),
       "SELECT `sync_lease`.`holder`, `sync_lease`.`expires_at` FROM `sync_lease` LIMIT ?",
       {i(1)}},
      {"lease_clear",
       st::lease_clear("pid:7"),
       "UPDATE `sync_lease` SET `holder` = ?, `expires_at` = ? WHERE (`sync_lease`.`holder` = ?)",
       {nullptr, nullptr, s("pid:7")}},
      {"lease_take",
       st::lease_take("pid:7", kT, kT),
       "UPDATE `sync_lease` SET `holder` = ?, `expires_at` = ? WHERE ((`sync_lease`.`expires_at` IS NULL) OR "
       "(`sync_lease`.`expires_at` < ?))",
       {s("pid:7"), kTs, kTs}},
      {"lease_renew",
       st::lease_renew("pid:7", kT),
       "UPDATE `sync_lease` SET `expires_at` = ? WHERE (`sync_lease`.`holder` = ?)",
       {kTs, s("pid:7")}},
      {"load_account", st::load_account(), "SELECT " + account_cols + " FROM `accounts` LIMIT ?", {i(1)}},
      {"insert_account",
       st::insert_account("u1", "e@x", "name", "tok"),
       "INSERT INTO `accounts` (`user_id`, `email`, `username`, `token`) VALUES (?, ?, ?, ?) RETURNING `user_id`, "
       "`email`, `token`, `synced_at`, `reviews_synced_at`, `username`, `review_sessions_synced_at`",
       {s("u1"), s("e@x"), s("name"), s("tok")}},
      {"account_by_id",
       st::account_by_id("u1"),
       "SELECT " + account_cols + " FROM `accounts` WHERE (`accounts`.`user_id` = ?)",
       {s("u1")}},
      {"set_cards_synced_at",
       st::set_cards_synced_at("u1", kT),
       "UPDATE `accounts` SET `synced_at` = ? WHERE (`accounts`.`user_id` = ?)",
       {kTs, s("u1")}},
      {"set_reviews_synced_at",
       st::set_reviews_synced_at("u1", kT),
       "UPDATE `accounts` SET `reviews_synced_at` = ? WHERE (`accounts`.`user_id` = ?)",
       {kTs, s("u1")}},
      {"set_review_sessions_synced_at",
       st::set_review_sessions_synced_at("u1", kT),
       "UPDATE `accounts` SET `review_sessions_synced_at` = ? WHERE (`accounts`.`user_id` = ?)",
       {kTs, s("u1")}},
      {"update_account_profile",
       st::update_account_profile("u1", "e@x", "n"),
       "UPDATE `accounts` SET `email` = ?, `username` = ? WHERE (`accounts`.`user_id` = ?)",
       {s("e@x"), s("n"), s("u1")}},
      {"count_accounts", st::count_accounts(), "SELECT COUNT(*) FROM `accounts`", {}},
      {"delete_account",
       st::delete_account("u1"),
       "DELETE FROM `accounts` WHERE (`accounts`.`user_id` = ?)",
       {s("u1")}},
      {"insert_card (guest, few values)",
       st::insert_card(card()),
       "INSERT INTO `cards` (`id`, `entry_id`, `target_lang`, `inserted_at`, `updated_at`, `status`, "
       "`accepted_answers`) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING " +
           all_card_unqualified,
       {s("c1"), s("e1"), s("eng"), kTs, kTs, s("learning"), s("[\"a\"]")}},
      {"insert_card_from_wire (guest, few values)",
       st::insert_card_from_wire(card()),
       "INSERT INTO `cards` (`id`, `entry_id`, `target_lang`, `inserted_at`, `updated_at`, `status`, "
       "`accepted_answers`) VALUES (?, ?, ?, ?, ?, ?, ?)",
       {s("c1"), s("e1"), s("eng"), kTs, kTs, s("learning"), s("[\"a\"]")}},
      {"card_by_id", st::card_by_id("c1"), "SELECT " + card_cols + " FROM `cards` WHERE (`cards`.`id` = ?)", {s("c1")}},
      {"card_by_id_limit_one",
       st::card_by_id_limit_one("c1"),
       "SELECT " + card_cols + " FROM `cards` WHERE (`cards`.`id` = ?) LIMIT ?",
       {s("c1"), i(1)}},
      {"cards_by_ids",
       st::cards_by_ids({"a", "b"}),
       "SELECT " + card_cols + " FROM `cards` WHERE (`cards`.`id` IN (?, ?))",
       {s("a"), s("b")},
       false},
      {"cards_by_ids (none)", st::cards_by_ids({}), "SELECT " + card_cols + " FROM `cards` WHERE (1=0)", {}},
      {"unsynced_cards",
       st::unsynced_cards("u1"),
       "SELECT " + card_cols + " FROM `cards` WHERE ((`cards`.`user_id` = ?) AND (`cards`.`synced_at` IS NULL))",
       {s("u1")}},
      {"unsynced_cards (no account)",
       st::unsynced_cards(std::nullopt),
       "SELECT " + card_cols + " FROM `cards` WHERE ((`cards`.`user_id` = ?) AND (`cards`.`synced_at` IS NULL))",
       {nullptr}},
      {"count_unsynced reviews",
       st::count_unsynced(sql::kReviews, "u1"),
       "SELECT COUNT(*) FROM `reviews` WHERE ((`reviews`.`user_id` = ?) AND (`reviews`.`synced_at` IS NULL))",
       {s("u1")}},
      {"mark_card_synced",
       st::mark_card_synced(card(), kT),
       "UPDATE `cards` SET `synced_at` = ? WHERE (((`cards`.`id` = ?) AND (`cards`.`updated_at` = ?)) AND "
       "(`cards`.`deleted_at` IS NULL))",
       {kTs, s("c1"), kTs}},
      {"mark_card_synced (tombstone)",
       st::mark_card_synced(deleted, kT),
       "UPDATE `cards` SET `synced_at` = ? WHERE (((`cards`.`id` = ?) AND (`cards`.`updated_at` = ?)) AND "
       "(`cards`.`deleted_at` = ?))",
       {kTs, s("c1"), kTs, kTs}},
      {"delete_card", st::delete_card("c1"), "DELETE FROM `cards` WHERE (`cards`.`id` = ?)", {s("c1")}},
      {"set_card_sentence",
       st::set_card_sentence({"c1", std::nullopt, kT, std::nullopt}),
       "UPDATE `cards` SET `original_sentence` = ?, `updated_at` = ?, `synced_at` = ? WHERE (`cards`.`id` = ?)",
       {nullptr, kTs, nullptr, s("c1")}},
      {"update_card",
       st::update_card({"c1", "n", std::nullopt, kT}),
       "UPDATE `cards` SET `notes` = ?, `synced_at` = ?, `updated_at` = ? WHERE (`cards`.`id` = ?)",
       {s("n"), nullptr, kTs, s("c1")}},
      {"set_card_status",
       st::set_card_status({"c1", CardStatus::later, std::nullopt, kT, std::nullopt}),
       "UPDATE `cards` SET `status` = ?, `next_review_at` = ?, `updated_at` = ?, `synced_at` = ? WHERE "
       "(`cards`.`id` = ?)",
       {s("later"), nullptr, kTs, nullptr, s("c1")}},
      {"apply_grade",
       st::apply_grade({"c1", CardStatus::learning, kT, 2.5, 5.0, kT, kT, std::nullopt}),
       "UPDATE `cards` SET `status` = ?, `next_review_at` = ?, `stability` = ?, `difficulty` = ?, "
       "`last_reviewed_at` = ?, `updated_at` = ?, `synced_at` = ? WHERE (`cards`.`id` = ?)",
       {s("learning"), kTs, 2.5, 5.0, kTs, kTs, nullptr, s("c1")}},
      {"tombstone_card",
       st::tombstone_card({"c1", std::nullopt, kT}),
       "UPDATE `cards` SET `synced_at` = ?, `deleted_at` = ? WHERE (`cards`.`id` = ?)",
       {nullptr, kTs, s("c1")}},
      {"update_card_from_wire (every value)",
       st::update_card_from_wire(full_wire),
       "UPDATE `cards` SET `user_id` = ?, `entry_id` = ?, `target_lang` = ?, `next_review_at` = ?, "
       "`inserted_at` = ?, `updated_at` = ?, `deleted_at` = ?, `synced_at` = ?, `notes` = ?, `original_url` = ?, "
       "`original_page_title` = ?, `original_sentence` = ?, `stability` = ?, `difficulty` = ?, "
       "`last_reviewed_at` = ?, `status` = ?, `accepted_answers` = ? WHERE (`cards`.`id` = ?)",
       {s("u1"), s("e1"), s("eng"), kTs, kTs, kTs, kTs, kTs, s("n"), s("url"), s("title"), s("sentence"), 1.5, 6.0, kTs,
        s("known"), s("[\"a\"]"), s("c1")}},
      {"update_card_from_wire (optionals absent: NULL, but no user_id)",
       st::update_card_from_wire(bare_wire),
       "UPDATE `cards` SET `entry_id` = ?, `target_lang` = ?, `next_review_at` = ?, `inserted_at` = ?, "
       "`updated_at` = ?, `deleted_at` = ?, `synced_at` = ?, `notes` = ?, `original_url` = ?, "
       "`original_page_title` = ?, `original_sentence` = ?, `stability` = ?, `difficulty` = ?, "
       "`last_reviewed_at` = ?, `status` = ?, `accepted_answers` = ? WHERE (`cards`.`id` = ?)",
       {s("e1"), s("eng"), nullptr, kTs, kTs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, s("learning"), s("[]"), s("c1")}},
      {"assign_guest_cards",
       st::assign_guest_cards("u1"),
       "UPDATE `cards` SET `user_id` = ? WHERE (`cards`.`user_id` IS NULL)",
       {s("u1")}},
      {"live_cards_of_entry",
       st::live_cards_of_entry("u1", "e1"),
       "SELECT " + card_cols +
           " FROM `cards` WHERE (((`cards`.`user_id` = ?) AND (`cards`.`entry_id` = ?)) AND (`cards`.`deleted_at` "
           "IS NULL))",
       {s("u1"), s("e1")}},
      {"due_learning_cards",
       st::due_learning_cards("u1", kT),
       "SELECT " + card_cols +
           " FROM `cards` WHERE (((((`cards`.`user_id` = ?) AND (`cards`.`deleted_at` IS NULL)) AND "
           "(`cards`.`status` = ?)) AND (`cards`.`next_review_at` IS NOT NULL)) AND (`cards`.`next_review_at` <= ?))",
       {s("u1"), s("learning"), kTs}},
      {"live_cards_of_entries",
       st::live_cards_of_entries("u1", {"e1", "e2"}),
       "SELECT " + card_cols +
           " FROM `cards` WHERE (((`cards`.`user_id` = ?) AND (`cards`.`entry_id` IN (?, ?))) AND "
           "(`cards`.`deleted_at` IS NULL))",
       {s("u1"), s("e1"), s("e2")},
       false},
      {"live_cards_of_entry (guest)",
       st::live_cards_of_entry(std::nullopt, "e1"),
       "SELECT " + card_cols +
           " FROM `cards` WHERE (((`cards`.`user_id` IS NULL) AND (`cards`.`entry_id` = ?)) AND "
           "(`cards`.`deleted_at` IS NULL))",
       {s("e1")}},
      {"count_cards", st::count_cards(), "SELECT COUNT(*) FROM `cards`", {}},
      {"count_live_cards",
       st::count_live_cards("u1", CardStatus::known),
       "SELECT COUNT(*) FROM `cards` WHERE (((`cards`.`deleted_at` IS NULL) AND (`cards`.`status` = ?)) AND "
       "(`cards`.`user_id` = ?))",
       {s("known"), s("u1")}},
      {"card_list_page (guest, first page)",
       st::card_list_page({.limit = 21}),
       "SELECT " + card_cols +
           " FROM `cards` WHERE ((`cards`.`deleted_at` IS NULL) AND (`cards`.`user_id` IS NULL)) ORDER BY "
           "`cards`.`inserted_at` DESC, `cards`.`id` DESC LIMIT ?",
       {i(21)}},
      {"card_list_page (status and cursor)",
       st::card_list_page(
           {.user_id = "u1", .status = CardStatus::later, .after = st::card_page_cursor{kT, "c9"}, .limit = 21}),
       "SELECT " + card_cols +
           " FROM `cards` WHERE ((((`cards`.`deleted_at` IS NULL) AND (`cards`.`user_id` = ?)) AND (`cards`.`status` "
           "= ?)) AND ((`cards`.`inserted_at` < ?) OR ((`cards`.`inserted_at` = ?) AND (`cards`.`id` < ?)))) ORDER BY "
           "`cards`.`inserted_at` DESC, `cards`.`id` DESC LIMIT ?",
       {s("u1"), s("later"), kTs, kTs, s("c9"), i(21)}},
      {"card_list_page (search)",
       st::card_list_page({.user_id = "u1", .fts_query = "\"wor\"*", .limit = 21}),
       "WITH matched_entries(entry_uuid) AS (SELECT entries.uuid FROM entries JOIN entries_fts ON entries.id = "
       "entries_fts.rowid WHERE entries_fts.headword MATCH ? UNION SELECT entries.uuid FROM entries JOIN "
       "spellings_fts ON entries.id = (spellings_fts.rowid >> 16) WHERE spellings_fts.text MATCH ?) SELECT cards.*, "
       "matched_entries.entry_uuid FROM cards JOIN matched_entries ON cards.entry_id = matched_entries.entry_uuid "
       "WHERE ((`cards`.`deleted_at` IS NULL) AND (`cards`.`user_id` = ?)) ORDER BY `cards`.`inserted_at` DESC, "
       "`cards`.`id` DESC LIMIT ?",
       {s("\"wor\"*"), s("\"wor\"*"), s("u1"), i(21)}},
      {"insert_review (no optional values)",
       st::insert_review(review, false),
       "INSERT INTO `reviews` (`id`, `card_id`, `rating`, `reviewed_at`) VALUES (?, ?, ?, ?)",
       {s("r1"), s("c1"), i(3), kTs}},
      {"insert_review (pulled)",
       st::insert_review(full_review, true),
       "INSERT INTO `reviews` (`id`, `card_id`, `rating`, `reviewed_at`, `synced_at`, `duration_ms`, `mode`, "
       "`user_id`, `session_id`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (`id`) DO NOTHING",
       {s("r2"), s("c1"), i(4), kTs, kTs, i(1200), s("type"), s("u1"), s("s1")}},
      {"unsynced_reviews (guest)",
       st::unsynced_reviews(std::nullopt),
       "SELECT " + review_cols +
           " FROM `reviews` WHERE ((`reviews`.`user_id` IS NULL) AND (`reviews`.`synced_at` IS NULL))",
       {}},
      {"mark_reviews_synced",
       st::mark_reviews_synced({"r1", "r2"}, kT),
       "UPDATE `reviews` SET `synced_at` = ? WHERE (`reviews`.`id` IN (?, ?))",
       {kTs, s("r1"), s("r2")},
       false},
      {"mark_reviews_synced (none)",
       st::mark_reviews_synced({}, kT),
       "UPDATE `reviews` SET `synced_at` = ? WHERE (1=0)",
       {kTs}},
      {"session_reviews",
       st::session_reviews("s1"),
       "SELECT `reviews`.`card_id`, `reviews`.`rating`, `reviews`.`reviewed_at`, `reviews`.`synced_at` FROM "
       "`reviews` WHERE (`reviews`.`session_id` = ?) ORDER BY `reviews`.`reviewed_at`, `reviews`.`id`",
       {s("s1")}},
      {"assign_guest_reviews",
       st::assign_guest_reviews("u1"),
       "UPDATE `reviews` SET `user_id` = ? WHERE (`reviews`.`user_id` IS NULL)",
       {s("u1")}},
      {"count_reviews", st::count_reviews(), "SELECT COUNT(*) FROM `reviews`", {}},
      {"recent_review_timings",
       st::recent_review_timings("u1", 500),
       "SELECT `reviews`.`reviewed_at`, `reviews`.`duration_ms`, `reviews`.`mode` FROM `reviews` WHERE "
       "(`reviews`.`user_id` = ?) ORDER BY `reviews`.`reviewed_at` DESC LIMIT ?",
       {s("u1"), i(500)}},
      {"latest_review_time (guest)",
       st::latest_review_time(std::nullopt),
       "SELECT `reviews`.`reviewed_at` FROM `reviews` WHERE (`reviews`.`user_id` IS NULL) ORDER BY "
       "`reviews`.`reviewed_at` DESC LIMIT ?",
       {i(1)}},
      {"local_today", st::local_today(), "SELECT date('now', 'localtime') AS today", {}},
      {"review_day_counts",
       st::review_day_counts("u1"),
       "SELECT date(reviewed_at, 'localtime') AS date, count(*) AS count\n"
       "         FROM reviews WHERE user_id = ? GROUP BY 1 ORDER BY 1",
       {s("u1")}},
      {"reviews_of_local_day (guest)",
       st::reviews_of_local_day(std::nullopt, *base::Date::from_ymd(2026, 10, 16)),
       "SELECT rating, duration_ms, session_id FROM reviews\n"
       "         WHERE user_id IS NULL AND date(reviewed_at, 'localtime') = ? ORDER BY reviewed_at, id",
       {s("2026-10-16")}},
      {"active_ms_of_local_day",
       st::active_ms_of_local_day("u1", *base::Date::from_ymd(2026, 10, 16)),
       "SELECT coalesce(sum(active_ms), 0) AS ms FROM review_sessions\n"
       "         WHERE user_id = ? AND started_local_date = ?",
       {s("u1"), s("2026-10-16")}},
      {"insert_review_session",
       st::insert_review_session(session()),
       "INSERT INTO `review_sessions` (`id`, `started_at`, `started_local_date`, `utc_offset_minutes`, `surface`, "
       "`extended_minutes`, `planned_cards`, `queue_ids`, `holder`, `active_ms`, `updated_at`) VALUES (?, ?, ?, "
       "?, ?, ?, ?, ?, ?, ?, ?)",
       {s("s1"), kTs, s("2026-10-16"), i(540), s("desktop"), i(0), i(5), s("[]"), s("desktop:x"), i(0), kTs}},
      {"save_review_session",
       st::save_review_session(session()),
       "UPDATE `review_sessions` SET `user_id` = ?, `started_at` = ?, `started_local_date` = ?, "
       "`utc_offset_minutes` = ?, `surface` = ?, `budget_minutes` = ?, `extended_minutes` = ?, `planned_cards` = ?, "
       "`queue_ids` = ?, `holder` = ?, `holder_seen_at` = ?, `active_ms` = ?, `ended_at` = ?, `ended_by` = ?, "
       "`updated_at` = ?, `synced_at` = ? WHERE (`review_sessions`.`id` = ?)",
       {nullptr, kTs, s("2026-10-16"), i(540), s("desktop"), nullptr, i(0), i(5), s("[]"), s("desktop:x"), nullptr,
        i(0), nullptr, nullptr, kTs, nullptr, s("s1")}},
      {"review_session_by_id_limit_one",
       st::review_session_by_id_limit_one("s1"),
       "SELECT " + session_cols + " FROM `review_sessions` WHERE (`review_sessions`.`id` = ?) LIMIT ?",
       {s("s1"), i(1)}},
      {"session_holder_update",
       st::session_holder_update("s1", std::nullopt),
       "UPDATE `review_sessions` SET `holder` = ? WHERE (`review_sessions`.`id` = ?)",
       {nullptr, s("s1")}},
      {"open_review_sessions (guest)",
       st::open_review_sessions(std::nullopt),
       "SELECT " + session_cols +
           " FROM `review_sessions` WHERE ((`review_sessions`.`user_id` IS NULL) AND (`review_sessions`.`ended_at` IS "
           "NULL)) ORDER BY `review_sessions`.`started_at` DESC",
       {}},
      {"owned_review_session",
       st::owned_review_session("u1", "s1"),
       "SELECT " + session_cols +
           " FROM `review_sessions` WHERE ((`review_sessions`.`user_id` = ?) AND (`review_sessions`.`id` = ?)) LIMIT ?",
       {s("u1"), s("s1"), i(1)}},
      {"latest_reopenable_session",
       st::latest_reopenable_session("u1"),
       "SELECT " + session_cols +
           " FROM `review_sessions` WHERE ((`review_sessions`.`user_id` = ?) AND (`review_sessions`.`ended_by` IN (?, "
           "?))) ORDER BY `review_sessions`.`ended_at` DESC LIMIT ?",
       {s("u1"), s("timer"), s("drained"), i(1)}},
      {"end_review_session",
       st::end_review_session({"s1", kT, ReviewSessionEndedBy::superseded, kT, std::nullopt}),
       "UPDATE `review_sessions` SET `ended_at` = ?, `ended_by` = ?, `updated_at` = ?, `synced_at` = ? WHERE "
       "(`review_sessions`.`id` = ?)",
       {kTs, s("superseded"), kTs, nullptr, s("s1")}},
      {"assign_guest_review_sessions",
       st::assign_guest_review_sessions("u1"),
       "UPDATE `review_sessions` SET `user_id` = ? WHERE (`review_sessions`.`user_id` IS NULL)",
       {s("u1")}},
      {"unsynced_review_sessions",
       st::unsynced_review_sessions("u1"),
       "SELECT " + session_cols +
           " FROM `review_sessions` WHERE ((`review_sessions`.`user_id` = ?) AND (`review_sessions`.`synced_at` IS "
           "NULL)) ORDER BY `review_sessions`.`started_at`",
       {s("u1")}},
      {"insert_spooled_event",
       st::insert_spooled_event("word.lookup", kT, "{}"),
       "INSERT INTO `event_spool` (`name`, `occurred_at`, `props`) VALUES (?, ?, ?)",
       {s("word.lookup"), kTs, s("{}")}},
      {"max_spooled_event_id",
       st::max_spooled_event_id(),
       "SELECT max(`event_spool`.`id`) FROM `event_spool` LIMIT ?",
       {i(1)}},
      {"spooled_events_through",
       st::spooled_events_through(41, 500),
       "SELECT `event_spool`.`id`, `event_spool`.`name`, `event_spool`.`occurred_at`, `event_spool`.`props` FROM "
       "`event_spool` WHERE (`event_spool`.`id` <= ?) ORDER BY `event_spool`.`id` ASC LIMIT ?",
       {i(41), i(500)}},
      {"delete_spooled_events_through",
       st::delete_spooled_events_through(41),
       "DELETE FROM `event_spool` WHERE (`event_spool`.`id` <= ?)",
       {i(41)}},
      {"trim_spooled_events",
       st::trim_spooled_events(5000),
       "DELETE FROM event_spool WHERE id <= (SELECT max(id) - 5000 FROM event_spool)",
       {}},
      {"list_dictionary_pairs", st::list_dictionary_pairs(), "SELECT " + dictionary_cols + " FROM `dictionaries`", {}},
      {"dictionary_for_pair",
       st::dictionary_for_pair("eng", "jpn"),
       "SELECT " + dictionary_cols +
           " FROM `dictionaries` WHERE ((`dictionaries`.`lang_alpha` = ?) AND (`dictionaries`.`lang_beta` = ?)) LIMIT "
           "?",
       {s("eng"), s("jpn"), i(1)}},
      {"count_other_dictionary_pairs",
       st::count_other_dictionary_pairs("eng", "jpn"),
       "SELECT COUNT(*) FROM `dictionaries` WHERE ((`dictionaries`.`lang_alpha` != ?) OR "
       "(`dictionaries`.`lang_beta` != ?))",
       {s("eng"), s("jpn")}},
      {"delete_dictionary_pair",
       st::delete_dictionary_pair("eng", "jpn"),
       "DELETE FROM `dictionaries` WHERE ((`dictionaries`.`lang_alpha` = ?) AND (`dictionaries`.`lang_beta` = ?))",
       {s("eng"), s("jpn")}},
      {"enable_dictionary_pair",
       st::enable_dictionary_pair("eng", "jpn"),
       "INSERT INTO `dictionaries` (`lang_alpha`, `lang_beta`) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING "
       "`id`, `lang_alpha`, `lang_beta`",
       {s("eng"), s("jpn")}},
      {"record_migration",
       st::record_migration("20270101000001"),
       "INSERT INTO `__kelva_schema_migrations` (`version`) VALUES (?)",
       {s("20270101000001")}},
      {"insert_entry",
       st::insert_entry(entry),
       "INSERT INTO `entries` (`uuid`, `lang`, `headword`, `updated_at`) VALUES (?, ?, ?, ?) RETURNING `id`, "
       "`uuid`, `lang`, `headword`, `updated_at`, `frequency_rank`",
       {s("u-1"), s("eng"), s("word"), i(1700000000000000)}},
      {"insert_entry_blob",
       st::insert_entry_blob(9, {1, 2}),
       "INSERT INTO `entry_blobs` (`entry_id`, `blob`) VALUES (?, ?)",
       {i(9), sqlite::Blob{{1, 2}}}},
      {"insert_spelling",
       st::insert_spelling(9, "word"),
       "INSERT INTO `spellings` (`id`, `text`) VALUES (?, ?)",
       {i(9), s("word")}},
      {"insert_inflection_text",
       st::insert_inflection_text(9, "words"),
       "INSERT INTO `inflection_texts` (`id`, `text`) VALUES (?, ?)",
       {i(9), s("words")}},
      {"insert_reading",
       st::insert_reading(9, "かー", 0, "か", "kaa"),
       "INSERT INTO `readings` (`id`, `reading`, `position`, `lengthless`, `romaji`) VALUES (?, ?, ?, ?, ?)",
       {i(9), s("かー"), i(0), s("か"), s("kaa")}},
      {"insert_inflection_reading",
       st::insert_inflection_reading(9, "かー", "か", "kaa"),
       "INSERT INTO `inflection_readings` (`id`, `reading`, `lengthless`, `romaji`) VALUES (?, ?, ?, ?)",
       {i(9), s("かー"), s("か"), s("kaa")}},
      {"all_languages", st::all_languages(), "SELECT " + language_cols + " FROM `languages`", {}},
      {"languages_by_names",
       st::languages_by_names({"eng", "jpn"}),
       "SELECT " + language_cols + " FROM `languages` WHERE (`languages`.`name` IN (?, ?))",
       {s("eng"), s("jpn")},
       false},
      {"languages_by_names (none)",
       st::languages_by_names({}),
       "SELECT " + language_cols + " FROM `languages` WHERE (1=0)",
       {}},
      {"entry_by_uuid",
       st::entry_by_uuid("u-1"),
       "SELECT " + entry_cols + " FROM `entries` WHERE (`entries`.`uuid` = ?) LIMIT ?",
       {s("u-1"), i(1)}},
      {"entries_by_uuids",
       st::entries_by_uuids({"u-1"}),
       "SELECT " + entry_cols + " FROM `entries` WHERE (`entries`.`uuid` IN (?))",
       {s("u-1")},
       false},
      {"entries_by_uuids (none)", st::entries_by_uuids({}), "SELECT " + entry_cols + " FROM `entries` WHERE (1=0)", {}},
      {"entry_blob_by_id",
       st::entry_blob_by_id(9),
       "SELECT `entry_blobs`.`blob` FROM `entry_blobs` WHERE (`entry_blobs`.`entry_id` = ?) LIMIT ?",
       {i(9), i(1)}},
      {"entry_blobs_by_ids",
       st::entry_blobs_by_ids({9, 10}),
       "SELECT `entry_blobs`.`entry_id`, `entry_blobs`.`blob` FROM `entry_blobs` WHERE (`entry_blobs`.`entry_id` IN "
       "(?, ?))",
       {i(9), i(10)},
       false},
      {"entry_blobs_by_ids (none)",
       st::entry_blobs_by_ids({}),
       "SELECT `entry_blobs`.`entry_id`, `entry_blobs`.`blob` FROM `entry_blobs` WHERE (1=0)",
       {}},
      {"delete_entry_by_uuid",
       st::delete_entry_by_uuid("u-1"),
       "DELETE FROM `entries` WHERE (`entries`.`uuid` = ?)",
       {s("u-1")}},
      {"set_language_checkpoint",
       st::set_language_checkpoint("jpn", 1700000000000001, "u-1"),
       "UPDATE `languages` SET `synced_at` = ?, `synced_id` = ? WHERE (`languages`.`name` = ?)",
       {i(1700000000000001), s("u-1"), s("jpn")}},
  };
}

TEST(StatementCatalogue, TextsBoundValuesAndEachPreparesOnAMigratedDatabase) {
  testing::TempDir dir;
  auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().chain();
  auto conn = pool->get();
  ASSERT_TRUE(conn);
  for (const auto& c : catalogue()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.text, c.text);
    EXPECT_EQ(c.got.binds, c.binds);
    EXPECT_EQ(c.got.reusable, c.reusable);
    auto prepared = (*conn)->prepare(c.got.text);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->parameter_count(), static_cast<int>(c.binds.size()));
  }
}

TEST(QueryBuilder, RefusesAnEmptyChangesetAndSkipsAbsentSkippables) {
  auto none = sql::update(sql::kCards, {sql::skippable("notes", std::optional<std::string>())},
                          sql::eq(sql::kCards, "id", std::string("c")));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "There are no changes to save. This query cannot be built");
  auto some = sql::update(sql::kCards,
                          {sql::skippable("notes", std::optional<std::string>()),
                           sql::skippable("original_url", std::optional<std::string>("u")),
                           sql::nullable("synced_at", std::optional<Timestamp>())},
                          sql::eq(sql::kCards, "id", std::string("c")));
  ASSERT_TRUE(some);
  EXPECT_EQ(some->text, "UPDATE `cards` SET `original_url` = ?, `synced_at` = ? WHERE (`cards`.`id` = ?)");
  EXPECT_EQ(some->binds, (V{s("u"), nullptr, s("c")}));
  auto paged =
      sql::select(sql::kCards, {"id"}, sql::owner(sql::kCards, std::nullopt) && sql::is_null(sql::kCards, "deleted_at"),
                  {sql::desc(sql::kCards, "inserted_at"), sql::desc(sql::kCards, "id")}, 21, 40);
  EXPECT_EQ(paged.text,
            "SELECT `cards`.`id` FROM `cards` WHERE ((`cards`.`user_id` IS NULL) AND (`cards`.`deleted_at` IS NULL)) "
            "ORDER BY `cards`.`inserted_at` DESC, `cards`.`id` DESC LIMIT ? OFFSET ?");
  EXPECT_EQ(paged.binds, (V{i(21), i(40)}));
}

// Raw statements reach SQLite as written; the dictionary reads and the event spool
// reads on a migrated database.
TEST(StatementsOnADatabase, RawStatementsDictionaryReadsAndTheEventSpool) {
  testing::TempDir dir;
  auto pool = open_user_database(dir.path, 1, dict::attach_dictionary);
  ASSERT_TRUE(pool) << pool.error().chain();
  auto conn = std::move(*pool->get());

  const std::string text = "SELECT value FROM settings WHERE key = ?1 OR key = ?1";
  ASSERT_TRUE(sql::execute(*conn, st::put_setting("k", "v")));
  auto raw = sql::raw(text, {s("k")});
  EXPECT_FALSE(raw.reusable);
  auto prepared = sql::prepare(*conn, raw);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->sql(), text);
  EXPECT_EQ(*fetch_all(*conn, raw, decode_text_column), std::vector<std::string>{"v"});

  auto entry = fetch_one(*conn, st::insert_entry({0, "u-1", "jpn", "語", 5, 12}), EntryRow::decode);
  ASSERT_TRUE(entry) << entry.error().message();
  ASSERT_TRUE(sql::execute(*conn, st::insert_entry_blob(entry->id, {7, 8})));
  EXPECT_EQ(*fetch_one(*conn, st::entry_by_uuid("u-1"), EntryRow::decode), *entry);
  EXPECT_EQ(fetch_one(*conn, st::entry_by_uuid("u-2"), EntryRow::decode).error().message(), "Record not found");
  EXPECT_EQ(fetch_all(*conn, st::entries_by_uuids({"u-1", "u-2"}), EntryRow::decode)->size(), 1u);
  EXPECT_EQ(*fetch_one(*conn, st::entry_blob_by_id(entry->id), decode_blob_column), (Bytes{7, 8}));
  EXPECT_TRUE(fetch_all(*conn, st::entry_blobs_by_ids({}), EntryBlobRow::decode)->empty());
  EXPECT_EQ(*fetch_all(*conn, st::entry_blobs_by_ids({entry->id, 99}), EntryBlobRow::decode),
            (std::vector<EntryBlobRow>{{entry->id, {7, 8}}}));
  EXPECT_TRUE(fetch_all(*conn, st::languages_by_names({}), LanguageRow::decode)->empty());

  // The by-id reads with and without LIMIT agree, also on a missing id; a soft-deleted
  // card is still read by id.
  CardRow deleted = card();
  deleted.deleted_at = kT;
  ASSERT_TRUE(sql::execute(*conn, st::insert_card(deleted)));
  for (const char* id : {"c1", "missing"}) {
    SCOPED_TRACE(id);
    auto plain = fetch_one(*conn, st::card_by_id(id), CardRow::decode);
    auto limited = fetch_one(*conn, st::card_by_id_limit_one(id), CardRow::decode);
    ASSERT_EQ(plain.has_value(), limited.has_value());
    if (plain) {
      EXPECT_EQ(*plain, *limited);
      EXPECT_EQ(plain->deleted_at, kT);
    } else {
      EXPECT_EQ(limited.error().message(), "Record not found");
    }
  }
  EXPECT_EQ(*fetch_one(*conn, st::count_reviews(), decode_count), 0);

  // An empty spool has one maximum row holding NULL; later events are above a read maximum.
  EXPECT_EQ(*fetch_one(*conn, st::max_spooled_event_id(), decode_optional_int64_column), std::nullopt);
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(sql::execute(*conn, st::insert_spooled_event("word.lookup", kT, "{}")));
  auto max = *fetch_one(*conn, st::max_spooled_event_id(), decode_optional_int64_column);
  ASSERT_TRUE(max);
  ASSERT_TRUE(sql::execute(*conn, st::insert_spooled_event("late", kT, "{}")));
  auto batch = fetch_all(*conn, st::spooled_events_through(*max, 2), SpooledEventRow::decode);
  ASSERT_TRUE(batch) << batch.error().message();
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_LT((*batch)[0].id, (*batch)[1].id);
  EXPECT_EQ((*batch)[0].occurred_at, kT);
  ASSERT_TRUE(sql::execute(*conn, st::delete_spooled_events_through(*max)));
  auto left = *fetch_all(*conn, st::spooled_events_through(1000, 500), SpooledEventRow::decode);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "late");
}

}  // namespace
}  // namespace pellum::db
