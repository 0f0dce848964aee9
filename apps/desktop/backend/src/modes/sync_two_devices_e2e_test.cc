// Two devices of one account and one fake server, every pass the real `kelva
// --sync-once`: edits made on either device, the same card edited on both (the older
// edit reaching the server last), different cards edited on each, and a review session
// superseded on one device. After the passes A, B and the server hold the same cards,
// reviews, review sessions and settings, field by field.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "base/time.h"
#include "base/time_parse.h"
#include "modes/sync_e2e_support.h"
#include "pellum/db/row.h"
#include "pellum/srs/session.h"
#include "sqlite/connection.h"

namespace kelva_lib::modes::sync {
namespace {

using namespace testing;
using base::Timestamp;

// What every copy of a row must agree on, as text; timestamps as Unix microseconds.
using Fields = std::map<std::string, std::string>;
using Table = std::map<std::string, Fields>;  // by id

// Local rows and server answers write timestamps in different forms, so both are reduced to whole
// microseconds. An absent value becomes the text "null", the same word the JSON helpers give, so a
// missing time compares equal on every copy.
std::string micros(const std::optional<Timestamp>& t) { return t ? std::to_string(t->unix_micros()) : "null"; }
std::string text(const std::optional<std::string>& s) { return s ? *s : "null"; }
std::string api_micros(const json& v) {
  if (v.is_null()) return "null";
  return micros(*base::parse_api_timestamp(v.get<std::string>()));
}
std::string json_text(const json& v) { return v.is_null() ? "null" : v.get<std::string>(); }

// Adds a second device to the seeded fixture. Device A keeps the base fixture's data directory and
// B gets its own, while both talk to the same server. Each copy, local or remote, is read into a
// Table of text fields keyed by row, so that one equality check covers a whole table.
class TwoDevices : public SeededSyncOnce {
 protected:
  // B starts with an account and no cards, reviews or settings of its own, so whatever it holds
  // after its first pass came from the server. The directory must exist before the pool opens a
  // database in it.
  void SetUp() override {
    SeededSyncOnce::SetUp();
    std::filesystem::create_directories(data_of('B'));
    auto pool = pool_of('B');
    ASSERT_TRUE(pellum::db::insert_account(pool, kUser, "reader@example.com", "reader", kToken));
  }
  std::filesystem::path home_of(char device) const {
    return device == 'A' ? tmp_.path() / "data" : tmp_.path() / "device-b";
  }
  // The process gets the home as XDG_DATA_HOME and keeps its files in `kelva` below it, so the
  // tests open the same database that the passes write.
  std::filesystem::path data_of(char device) const { return home_of(device) / "kelva"; }
  // Opens a new pool at each call. The test keeps these in short blocks, so they are closed before
  // the process opens the same database.
  pellum::db::PellumPool pool_of(char device) const {
    auto pool = pellum::db::open_user_database(data_of(device), 1, pellum::dict::attach_dictionary);
    EXPECT_TRUE(pool) << pool.error().chain();
    return std::move(*pool);
  }
  // Exit code 0 is not enough, because a pass with failed phases also exits with 0; stderr must
  // therefore hold exactly the one completion line. The environment differs between devices only
  // in the data directory.
  void pass(char device) {
    auto e = env();
    e["XDG_DATA_HOME"] = home_of(device).string();
    auto r = ts::run_process(KELVA_EXE, {"--sync-once"}, e, tmp_.path());
    ASSERT_EQ(r.exit_code, 0) << device << ": " << r.stderr_text;
    EXPECT_EQ(r.stderr_text, "sync once complete\n") << device;
  }
  // Clearing `synced_at` marks the row as waiting to be sent. The caller gives the edit time in
  // Unix seconds, so which edit is newer does not depend on the order in which the test makes
  // them.
  static void edit_notes(const pellum::db::PellumPool& pool, int card, const std::string& notes, int64_t at) {
    auto c = pool.get();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute("UPDATE cards SET notes = ?1, updated_at = ?2, synced_at = NULL WHERE id = ?3",
                              {notes, base::format_db_timestamp(*Timestamp::from_unix(at)), card_uuid(card)}));
  }
  // Uses the real time, unlike the edits with fixed stamps. Starting a session ends the one still
  // open on that device as superseded, which is what the test relies on.
  static void start_session(const pellum::db::PellumPool& pool, int n) {
    const Timestamp now = Timestamp::now_system();
    pellum::models::ReviewSessionStart start;
    start.id = *base::Uuid::parse(session_uuid(n));
    start.started_at = start.updated_at = now;
    start.started_local_date = base::local_date(now);
    start.planned_cards = 5;
    auto r = pellum::srs::session::start_review_session(pool, start, now);
    ASSERT_TRUE(r) << r.error().chain();
  }

  // --- the three copies, in one shape ---------------------------------------------

  template <typename Row, typename Fill>
  static Table local_table(const pellum::db::PellumPool& pool, const std::string& table, Fill&& fill) {
    auto c = pool.get();
    EXPECT_TRUE(c);
    auto st = (*c)->prepare("SELECT * FROM " + table);
    EXPECT_TRUE(st);
    auto rows = pellum::db::load_all(*st, Row::decode);
    EXPECT_TRUE(rows) << rows.error().chain();
    Table out;
    for (const auto& row : *rows) out[row_key(row)] = fill(row);
    return out;
  }
  template <typename Row>
  static std::string row_key(const Row& row) {
    // Rows with an `id` are keyed by it and the others, the settings, by `kind`. The check depends
    // on the template parameter, so the branch not taken is never compiled for that row type.
    if constexpr (requires { row.id; }) {
      return row.id;
    } else {
      return row.kind;
    }
  }

  // The sync stamp is reduced to yes or no because its time is local to a device. The server's
  // rows always say "yes", so a card still waiting to be sent breaks the agreement even when its
  // other fields match.
  static Table local_cards(const pellum::db::PellumPool& pool) {
    return local_table<pellum::db::CardRow>(pool, "cards", [](const pellum::db::CardRow& r) {
      return Fields{{"entry_id", r.entry_id},
                    {"target_lang", r.target_lang},
                    {"notes", text(r.notes)},
                    {"status", std::string(base::json::variant_name(r.status))},
                    {"updated_at", micros(r.updated_at)},
                    {"deleted_at", micros(r.deleted_at)},
                    {"synced", r.synced_at ? "yes" : "no"}};
    });
  }
  static Table local_reviews(const pellum::db::PellumPool& pool) {
    return local_table<pellum::db::ReviewRow>(pool, "reviews", [](const pellum::db::ReviewRow& r) {
      return Fields{{"card_id", r.card_id},
                    {"rating", std::to_string(r.rating)},
                    {"reviewed_at", micros(r.reviewed_at)},
                    {"synced", r.synced_at ? "yes" : "no"}};
    });
  }
  static Table local_sessions(const pellum::db::PellumPool& pool) {
    return local_table<pellum::db::ReviewSessionRow>(
        pool, "review_sessions", [](const pellum::db::ReviewSessionRow& r) {
          return Fields{{"started_at", micros(r.started_at)},
                        {"planned_cards", std::to_string(r.planned_cards)},
                        {"ended_at", micros(r.ended_at)},
                        {"ended_by", r.ended_by ? std::string(base::json::variant_name(*r.ended_by)) : "null"},
                        {"updated_at", micros(r.updated_at)},
                        {"synced", r.synced_at ? "yes" : "no"}};
        });
  }
  // Settings carry a `pending` flag rather than a sync stamp, so the answer is inverted here. The
  // value is stored as JSON text, quotes included, and is compared as it stands.
  static Table local_settings(const pellum::db::PellumPool& pool) {
    return local_table<pellum::db::UserSettingRow>(pool, "user_settings", [](const pellum::db::UserSettingRow& r) {
      return Fields{{"value", r.value}, {"updated_at", micros(r.updated_at)}, {"synced", r.pending ? "no" : "yes"}};
    });
  }

  // Reads the server's state afresh at each call. Settings lie one level deeper than the other
  // lists, and an item without an `id` is keyed by its `kind`, matching the keys of the local
  // tables.
  Table server_table(const char* key, auto&& fill) const {
    const json st = state();
    Table out;
    const json& list = std::string(key) == "settings" ? st["settings"]["settings"] : st[key];
    for (const auto& item : list) out[item.value("id", item.value("kind", ""))] = fill(item);
    return out;
  }
  Table server_cards() const {
    // Optional fields are read with a null default, so a field the server leaves out and one it
    // sends as null both become "null", as an empty local column does.
    return server_table("cards", [](const json& c) {
      return Fields{{"entry_id", c["entry_id"].get<std::string>()},
                    {"target_lang", c["target_lang"].get<std::string>()},
                    {"notes", json_text(c.value("notes", json()))},
                    {"status", c["status"].get<std::string>()},
                    {"updated_at", api_micros(c["updated_at"])},
                    {"deleted_at", api_micros(c.value("deleted_at", json()))},
                    {"synced", "yes"}};
    });
  }
  Table server_reviews() const {
    return server_table("reviews", [](const json& r) {
      return Fields{{"card_id", r["card_id"].get<std::string>()},
                    {"rating", r["rating"].dump()},
                    {"reviewed_at", api_micros(r["reviewed_at"])},
                    {"synced", "yes"}};
    });
  }
  Table server_sessions() const {
    return server_table("review_sessions", [](const json& s) {
      return Fields{
          {"started_at", api_micros(s["started_at"])},           {"planned_cards", s["planned_cards"].dump()},
          {"ended_at", api_micros(s.value("ended_at", json()))}, {"ended_by", json_text(s.value("ended_by", json()))},
          {"updated_at", api_micros(s["updated_at"])},           {"synced", "yes"}};
    });
  }
  Table server_settings() const {
    // Dumping the value gives JSON text like the local column: the string flip becomes "flip" with
    // its quotes, and the number 25 becomes 25.
    return server_table("settings", [](const json& s) {
      return Fields{{"value", s["value"].dump()}, {"updated_at", api_micros(s["updated_at"])}, {"synced", "yes"}};
    });
  }

  // A, B and the server, table by table.
  void expect_agreement() {
    auto a = pool_of('A');
    auto b = pool_of('B');
    const struct {
      const char* name;
      Table server, a, b;
    } tables[] = {
        {.name = "cards", .server = server_cards(), .a = local_cards(a), .b = local_cards(b)},
        {.name = "reviews", .server = server_reviews(), .a = local_reviews(a), .b = local_reviews(b)},
        {.name = "review_sessions", .server = server_sessions(), .a = local_sessions(a), .b = local_sessions(b)},
        {.name = "settings", .server = server_settings(), .a = local_settings(a), .b = local_settings(b)},
    };
    // Map equality covers the keys as well as the fields, so a row missing or extra on either side
    // fails too. Comparing each device with the server also settles that A equals B.
    for (const auto& t : tables) {
      SCOPED_TRACE(t.name);
      EXPECT_EQ(t.a, t.server) << "A: " << json(t.a).dump() << "\nserver: " << json(t.server).dump();
      EXPECT_EQ(t.b, t.server) << "B: " << json(t.b).dump() << "\nserver: " << json(t.server).dump();
    }
  }
};

// First both devices take in the seeded data, then A's edits travel one way to B, and last both
// edit before either syncs. The order of the passes is part of each step: a device sees the
// other's change only if the other has synced before it.
TEST_F(TwoDevices, EditsOnBothDevicesConvergeOnEveryCopy) {
  pass('A');
  pass('B');

  // A edits, B syncs.
  {
    auto a = pool_of('A');
    edit_notes(a, 2, "from A", 1795000000);
    start_session(a, 10);  // ends the server's session 1 on A
    set_local_setting(a, "session_budget", "20", 1795000000);
  }
  pass('A');
  pass('B');
  {
    auto b = pool_of('B');
    EXPECT_EQ(scalar(b, "SELECT notes FROM cards WHERE id = '" + card_uuid(2) + "'"), "from A");
    EXPECT_EQ(scalar(b, "SELECT ended_by FROM review_sessions WHERE id = '" + session_uuid(1) + "'"), "superseded");
    // The open session left on B is the one A started, since the server's earlier one arrived as
    // superseded.
    EXPECT_EQ(scalar(b, "SELECT count(*) FROM review_sessions WHERE ended_at IS NULL"), "1");
  }

  // Both edit card 1, B later than A, but A's older edit reaches the server last; each
  // edits a card of its own; B supersedes A's session; both review and set a setting.
  {
    auto a = pool_of('A');
    auto b = pool_of('B');
    // Card 1 is the contested one: B's edit is 100 seconds newer than A's. Card 2 was last edited
    // by A at 1795000000 and has already reached both devices, so B's edit of it meets no rival.
    edit_notes(b, 1, "newer, from B", 1795000200);
    edit_notes(a, 1, "older, from A", 1795000100);
    edit_notes(b, 2, "B's own edit", 1795000300);
    add_local_card(a, 3, 3);
    add_local_review(a, 3, 3);
    add_local_review(b, 4, 1);
    start_session(b, 11);
    set_local_setting(b, "answer_mode", "\"flip\"", 1795000400);
    set_local_setting(a, "session_budget", "25", 1795000500);
  }
  // B has to go first, so that A's older edit of card 1 arrives at a server that already has the
  // newer one.
  pass('B');
  pass('A');
  // Two rounds: B learns that the server holds an older card 1 and sends its own
  // again, and A takes it in.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // B goes first in each round, so what it sends again is on the server when A's pass follows.
    pass('B');
    pass('A');
  }
  expect_agreement();
  // Agreement alone would also hold if every copy had settled on the older text, so the winner is
  // checked by name.
  auto a = pool_of('A');
  EXPECT_EQ(scalar(a, "SELECT notes FROM cards WHERE id = '" + card_uuid(1) + "'"), "newer, from B");
  // The inner query sorts by id to give the joined text a fixed order. Session 10 was started on A
  // but superseded on B by 11, so A can only have learned of its end through the server.
  EXPECT_EQ(scalar(a,
                   "SELECT group_concat(id || ' ' || ifnull(ended_by, 'open'), ', ') FROM "
                   "(SELECT id, ended_by FROM review_sessions ORDER BY id)"),
            session_uuid(1) + " superseded, " + session_uuid(10) + " superseded, " + session_uuid(11) + " open");
}

}  // namespace
}  // namespace kelva_lib::modes::sync
