// The dictionary, card and feedback commands through the dispatcher, against a seeded
// dictionary and user database; the pushes and the report against the fake API.
#include "modes/gui/card_commands.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/json_writer.h"
#include "fakes/fake_api.h"
#include "modes/gui/dispatch_test_support.h"
#include "pellum/db/operations.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/dict/pairs.h"
#include "pellum/dict/schema.h"
#include "vantrel/api/test_hooks.h"

namespace kelva_lib::modes::gui {
namespace {

using testing::CommandHarness;
using A = CommandHarness::Answer;

// Built once and shared by the tests of this file. It holds the dictionary and card commands
// alone, so a command of another group cannot be run through it.
const CommandTable& table() {
  static const CommandTable t = [] {
    CommandTable table;
    register_dictionary_commands(table);
    register_card_commands(table);
    return table;
  }();
  return t;
}

// The seeded entries end in `a` and `b`, their senses in `a1` and `b1`. Ids ending in `ff` are
// left unseeded and serve as the unknown ones.
constexpr const char* kApple = "00000000-0000-4000-8000-00000000000a";
constexpr const char* kPear = "00000000-0000-4000-8000-00000000000b";

// Makes an entry with a single noun sense. The parsed ids are used without a check, so both must
// be well-formed UUID text.
vantrel::records::ModifiedDictionaryEntry entry(const char* uuid, const char* headword, const char* sense_uuid) {
  vantrel::records::ModifiedDictionaryEntry e;
  e.id = *base::Uuid::parse(uuid);
  e.headword = headword;
  e.updated_at = base::Timestamp::now_system();
  vantrel::records::DictionarySense s;
  s.id = *base::Uuid::parse(sense_uuid);
  s.homograph = 1;
  s.pos = "noun";
  s.definition = std::string("a ") + headword;
  e.senses.push_back(s);
  return e;
}

// Waits for `done`, at most 30 s.
bool eventually(const std::function<bool()>& done) {
  // 3000 rounds of 10 ms make the 30 s, not counting the time `done` itself takes.
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, for a change that came during the last sleep.
  return done();
}

// Each test gets a fresh harness and a pool seeded with "apple" and "pear". Commands go in as JSON
// through `run`, while `scalar` looks at the database directly, so a test can compare the answer
// with what was stored.
class CardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    pool.emplace(h.manage_pool());
    // Comes before the entries are applied, as they are written through the same pool. A failed
    // assertion in `SetUp` keeps the test body from running.
    ASSERT_TRUE(pellum::dict::attach_dictionary(*pool));
    std::vector<vantrel::records::ModifiedDictionaryEntry> entries{
        entry(kApple, "apple", "00000000-0000-4000-8000-0000000000a1"),
        entry(kPear, "pear", "00000000-0000-4000-8000-0000000000b1")};
    auto applied = pellum::dict::apply_entries_in_runs(*pool, "eng", entries);
    ASSERT_TRUE(applied) << applied.error().chain();
  }
  A run(std::string name, std::string_view json) { return h.run_json(table(), std::move(name), json); }
  std::string scalar(const std::string& sql) {
    auto c = pool->get();
    EXPECT_TRUE(c);
    auto st = (*c)->prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    // Copied while the statement is still alive, since SQLite's column text does not outlast it.
    return std::string(st->column_text(0));
  }
  // The value under `key` of an object answer, as compact JSON.
  static std::string field(const A& a, std::string_view key) {
    auto v = base::json::parse<base::json::Value>(a.json);
    EXPECT_TRUE(v);
    if (!v || !v->is_object()) return "";
    const auto& o = v->as_object();
    auto it = o.find(key);
    // Strings keep their JSON quotes, so a status reads as "learning" with the quotes included,
    // and an id can be pasted straight into a request. A missing key gives an empty string, which
    // differs from a null value's "null".
    return it == o.end() ? "" : base::json::to_json(it->second);
  }
  // Declared before the pool, so it is destroyed after it.
  CommandHarness h;
  std::optional<pellum::db::PellumPool> pool;
};

TEST_F(CardCommands, SearchSaveListRemove) {
  ASSERT_TRUE(pellum::dict::enable_dictionary_pair(*pool, "eng", "eng"));
  auto found = run("paginate_entries", R"({"lang":"eng","q":"apple","refresh":false})");
  ASSERT_TRUE(found.ok) << found.json;
  EXPECT_NE(found.json.find(R"("headword":"apple")"), std::string::npos) << found.json;
  EXPECT_NE(found.json.find(R"("card":null)"), std::string::npos);
  // One letter off "apple": the search answers successfully with no entries rather than with a
  // near match.
  auto none = run("paginate_entries", R"({"lang":"eng","q":"applf","refresh":false})");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(field(none, "entries"), "[]");

  auto created = run("create_card", std::string(R"({"entryId":")") + kApple + R"(","targetLang":"eng"})");
  ASSERT_TRUE(created.ok) << created.json;
  // Still in its quotes, as the patterns and requests below expect; `substr(1, 36)` takes the bare
  // UUID out where a log line is compared.
  const std::string id = field(created, "id");
  EXPECT_EQ(field(created, "status"), R"("learning")");
  EXPECT_EQ(field(created, "synced_at"), "null");
  auto again = run("paginate_entries", R"({"lang":"eng","q":"apple","refresh":true})");
  EXPECT_NE(again.json.find(R"("card":{"id":)" + id), std::string::npos) << again.json;
  // The tracker reaches `create_card` twice, in the create hooks and in the lookup hooks; the
  // event must still be spooled once only.
  EXPECT_EQ(scalar("SELECT count(*) FROM event_spool WHERE name = 'card.create'"), "1");

  EXPECT_EQ(run("count_cards", "{}"), (A{true, R"({"learning":1,"later":0,"known":0})"}));
  auto listed = run("paginate_cards", R"({"q":"app","status":"learning","perPage":50})");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_NE(listed.json.find(id), std::string::npos);
  // A page size of 0 is accepted: no entries and no cursor, although one card exists.
  EXPECT_EQ(run("paginate_cards", R"({"perPage":0})"), (A{true, R"({"entries":[],"next_cursor":null})"}));
  // The search text holds an unpaired quote, which has to be taken as text and not as query
  // syntax. An error answer is no object and would make `field` return an empty string, so "[]"
  // also shows that the command succeeded.
  EXPECT_EQ(field(run("paginate_cards", R"({"q":"say \"ap"})"), "entries"), "[]");

  auto removed = run("delete_cards", "{\"cardIds\":[" + id + "]}");
  EXPECT_EQ(removed, (A{true, "null"}));
  auto after = run("paginate_entries", R"({"lang":"eng","q":"apple","refresh":true})");
  EXPECT_NE(after.json.find(R"("card":null)"), std::string::npos) << after.json;
  EXPECT_EQ(run("count_cards", "{}"), (A{true, R"({"learning":0,"later":0,"known":0})"}));

  const auto lines = h.lines();
  // The request line names the language but not the word searched for.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG request:paginate_entries eng"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG response:create_card " + id.substr(1, 36)), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "DEBUG response:count_cards CardCounts { learning: 1, later: 0, known: 0 }"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DEBUG request:paginate_cards Some(Learning) after: None"),
            lines.end());
}

// The search's writes (the first-lookup milestone, the usage event) wait for no
// lock of the user database: a search answers while another connection holds the
// write lock, and its writes are made once the lock is free, before the workers stop.
TEST_F(CardCommands, SearchAnswersBeforeItsWrites) {
  ASSERT_TRUE(pellum::dict::enable_dictionary_pair(*pool, "eng", "eng"));
  // Unlike `scalar`, this reads on a connection it is given, so the counts below can be taken on
  // the one that holds the lock.
  auto count = [](sqlite::Connection& c, const char* sql) {
    auto st = c.prepare(sql);
    EXPECT_TRUE(st);
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->column_int64(0);
  };
  // The properties are compared as stored text, so key order and spacing count. The result count
  // is 1 because only "apple" matches.
  constexpr const char* kEvents =
      "SELECT count(*) FROM event_spool WHERE name = 'dictionary.search' AND props = "
      "'{\"found\":true,\"lang\":\"eng\",\"result_count\":1}'";
  constexpr const char* kMilestone = "SELECT count(*) FROM settings WHERE key = 'onboarding.first_lookup_at'";
  {
    auto held = pool->get();
    ASSERT_TRUE(held);
    // `BEGIN IMMEDIATE` takes SQLite's write lock at once, without a write of its own, so no other
    // connection can write until the rollback.
    ASSERT_TRUE((*held)->execute_batch("BEGIN IMMEDIATE"));
    auto found = run("paginate_entries", R"({"lang":"eng","q":"apple","refresh":false})");
    ASSERT_TRUE(found.ok) << found.json;
    EXPECT_NE(found.json.find(R"("headword":"apple")"), std::string::npos) << found.json;
    // Both counts are 0 although the search has already answered: its writes are still waiting for
    // the lock.
    EXPECT_EQ(count(**held, kEvents), 0);
    EXPECT_EQ(count(**held, kMilestone), 0);
    ASSERT_TRUE((*held)->execute_batch("ROLLBACK"));
  }
  // After the shutdown the pending writes are done, so the counts below are exact and need no
  // polling.
  h.runtime().shutdown();
  auto c = pool->get();
  ASSERT_TRUE(c);
  EXPECT_EQ(count(**c, kEvents), 1);
  EXPECT_EQ(count(**c, kMilestone), 1);
  // A write that gave up on the lock should show as a warning, so there must be none.
  for (const auto& line : h.other_lines()) EXPECT_EQ(line.find(" WARN "), std::string::npos) << line;
}

TEST_F(CardCommands, ErrorsAndArgumentChecks) {
  struct Case {
    const char* name;
    std::string args;
    A want;
  };
  // The cases run in order on one database. The three refused languages (an unknown code, one with
  // a NUL and markup, and one of 1 << 20 characters, which is 1 MiB) all want the same message,
  // because the error does not repeat the text.
  const std::vector<Case> cases = {
      {.name = "create_card",
       .args = R"({"entryId":"00000000-0000-4000-8000-0000000000ff","targetLang":"eng"})",
       .want = {false, R"("Record not found")"}},
      {.name = "create_card",
       .args = std::string(R"({"entryId":")") + kApple + R"(","targetLang":"fra"})",
       .want =
           {false,
            R"("invalid args `targetLang` for command `create_card`: not a known language code, expected `eng` or `jpn`")"}},
      {.name = "create_card",
       .args = std::string(R"({"entryId":")") + kApple + R"(","targetLang":"eng\u0000<b>"})",
       .want =
           {false,
            R"("invalid args `targetLang` for command `create_card`: not a known language code, expected `eng` or `jpn`")"}},
      {.name = "create_card",
       .args = std::string(R"({"entryId":")") + kApple + R"(","targetLang":")" + std::string(1 << 20, 'x') + "\"}",
       .want =
           {false,
            R"("invalid args `targetLang` for command `create_card`: not a known language code, expected `eng` or `jpn`")"}},
      {.name = "show_card",
       .args = R"({"cardId":"00000000-0000-4000-8000-0000000000ff"})",
       .want = {false, R"("Record not found")"}},
      {.name = "set_cards_status", .args = R"({"cardIds":[],"status":"known"})", .want = {true, "[]"}},
      {.name = "delete_cards", .args = R"({"cardIds":[]})", .want = {true, "null"}},
      {.name = "delete_card_by_entry_id",
       .args = std::string(R"({"entryId":")") + kPear + R"("})",
       .want = {true, "null"}},
      {.name = "set_card_status",
       .args = R"({"cardId":"00000000-0000-4000-8000-0000000000ff","status":"Known"})",
       .want =
           {false,
            R"("invalid args `status` for command `set_card_status`: unknown variant `Known`, expected one of `learning`, `later`, `known`")"}},
      {.name = "get_dictionary",
       .args = R"({"langAlpha":"eng","langBeta":"jpn"})",
       .want = {false, R"("Record not found")"}},
      {.name = "disable_dictionary",
       .args = R"({"langAlpha":"eng","langBeta":"eng"})",
       .want = {false, R"("at least one dictionary must stay enabled")"}},
  };
  // The only pair enabled here, so the `disable_dictionary` case would switch off the last one and
  // is refused.
  ASSERT_TRUE(pellum::dict::enable_dictionary_pair(*pool, "eng", "eng"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.name, c.args);
    if (std::string_view(c.name) == "set_card_status") {
      EXPECT_FALSE(got.ok);  // the reader's own message follows the prefix
      // `rfind` with position 0 can match only at the start, so this is a prefix test. The `want`
      // of this case is not compared.
      EXPECT_EQ(got.json.rfind(R"("invalid args `status` for command `set_card_status`: )", 0), 0u) << got.json;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  EXPECT_EQ(
      run("paginate_entries", R"({"lang":"eng","q":"a"})"),
      (A{false,
         R"("invalid args `refresh` for command `paginate_entries`: command paginate_entries missing required key refresh")"}));
  // Enabling a pair that is already enabled gives the same id again rather than a second pair.
  EXPECT_EQ(field(run("enable_dictionary", R"({"langAlpha":"eng","langBeta":"eng"})"), "id"),
            field(run("enable_dictionary", R"({"langAlpha":"eng","langBeta":"eng"})"), "id"));
}

TEST_F(CardCommands, EditsOfOneCard) {
  auto created = run("create_card", std::string(R"({"entryId":")") + kPear + R"(","targetLang":"jpn"})");
  ASSERT_TRUE(created.ok) << created.json;
  const std::string id = field(created, "id");
  auto noted = run("update_card", "{\"cardInput\":{\"id\":" + id + ",\"notes\":\"ripe\"}}");
  EXPECT_EQ(field(noted, "notes"), R"("ripe")");
  // 501 characters are too many. The `show_card` after it checks that the refused edit left the
  // earlier notes in place.
  auto too_long = run("update_card", "{\"cardInput\":{\"id\":" + id + ",\"notes\":\"" + std::string(501, 'x') + "\"}}");
  EXPECT_FALSE(too_long.ok);
  EXPECT_EQ(field(run("show_card", "{\"cardId\":" + id + "}"), "notes"), R"("ripe")");
  // The doubled backslash leaves a JSON `\n` in the request, so the sentence arrives with two
  // leading spaces and a trailing newline, and both are trimmed.
  auto sentence = run("set_card_sentence", "{\"cardId\":" + id + ",\"sentence\":\"  A pear.\\n\"}");
  EXPECT_EQ(field(sentence, "original_sentence"), R"("A pear.")");
  // A known card is out of the review schedule, so it has no next review time.
  auto known = run("set_card_status", "{\"cardId\":" + id + ",\"status\":\"known\"}");
  EXPECT_EQ(field(known, "next_review_at"), "null");
  auto by_entry = run("delete_card_by_entry_id", std::string(R"({"entryId":")") + kPear + R"("})");
  EXPECT_EQ(by_entry, (A{true, "null"}));
  EXPECT_EQ(run("count_cards", "{}"), (A{true, R"({"learning":0,"later":0,"known":0})"}));
  const auto lines = h.lines();
  const std::string bare = id.substr(1, 36);
  for (const std::string& want :
       {"DEBUG request:create_card " + std::string(kPear) + " jpn", "DEBUG request:update_card " + bare,
        std::string("DEBUG response:update_card ok"), "DEBUG request:set_card_status " + bare + " Known",
        "DEBUG request:delete_card_by_entry_id " + std::string(kPear)}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  }
  for (const auto& l : lines) EXPECT_EQ(l.find("ripe"), std::string::npos) << l;  // notes are never logged
}

TEST_F(CardCommands, PushesAndTheReportReachTheFakeApi) {
  auto api = fakes::FakeApi::start();
  ASSERT_TRUE(api) << api.error().chain();
  vantrel::api::test_hooks::Config config;
  config.api_base_url = (*api)->base_url();
  vantrel::api::test_hooks::install(config);
  // Resets the hooks even when an assertion leaves the test early. Declared after `api`, it runs
  // before the fake server is destroyed.
  struct Reset {
    ~Reset() { vantrel::api::test_hooks::reset(); }
  } reset;
  // The token is issued by the fake API itself, so the pushes are accepted. The account must exist
  // before the first card is made.
  ASSERT_TRUE(pellum::db::insert_account(*pool, (*api)->default_user().id, "neo@example.invalid", "neo",
                                         (*api)->issue_token()));
  // Counts over the whole journal since the server started, so each expected number is a total and
  // not a difference.
  auto requests = [&](std::string_view method, std::string_view path) {
    size_t n = 0;
    for (const auto& e : (*api)->journal()) n += e.method == method && e.path == path;
    return n;
  };

  auto created = run("create_card", std::string(R"({"entryId":")") + kApple + R"(","targetLang":"eng"})");
  ASSERT_TRUE(created.ok) << created.json;
  const std::string id = field(created, "id").substr(1, 36);
  // The new card is posted at once and marked synced with the server's answer.
  ASSERT_TRUE(eventually([&] { return requests("POST", "/cards") == 1; }));
  ASSERT_TRUE(eventually([&] { return scalar("SELECT synced_at IS NOT NULL FROM cards") == "1"; }));
  ASSERT_TRUE(run("set_cards_status", R"({"cardIds":[")" + id + R"("],"status":"later"})").ok);
  ASSERT_TRUE(eventually([&] { return requests("PUT", "/cards/" + id) == 1; }));
  ASSERT_TRUE(eventually([&] { return scalar("SELECT synced_at IS NOT NULL FROM cards") == "1"; }));
  ASSERT_TRUE(run("delete_cards", R"({"cardIds":[")" + id + R"("]})").ok);
  ASSERT_TRUE(eventually([&] { return scalar("SELECT count(*) FROM cards") == "0"; }));
  // Checked without waiting: this relies on the local row going away only after the server has
  // been asked to delete the card.
  EXPECT_EQ(requests("DELETE", "/cards/" + id), 1u);

  // Drops the card commands' lines, so that the first line left is the first report's request.
  h.clear_lines();
  EXPECT_EQ(run("create_feedback_report",
                std::string(R"({"feedbackReport":{"entry_id":")") + kApple + R"(","issue":"pos","notes":""}})"),
            (A{true, "null"}));
  EXPECT_EQ(run("create_feedback_report",
                std::string(R"({"feedbackReport":{"entry_id":")") + kApple + R"(","issue":"audio"}})"),
            (A{true, "null"}));
  // No wait is needed here: unlike the card pushes, a report has reached the server by the time
  // its command answers.
  std::vector<std::string> bodies;
  for (const auto& e : (*api)->journal())
    if (e.path == "/feedback") bodies.push_back(e.body);
  ASSERT_EQ(bodies.size(), 2u);
  // Empty notes are sent as an empty string, while notes that were left out, as in the second
  // body, are not sent at all.
  EXPECT_EQ(bodies[0], std::string(R"({"feedback_report":{"entry_id":")") + kApple + R"(","issue":"pos","notes":""}})");
  EXPECT_EQ(bodies[1], std::string(R"({"feedback_report":{"entry_id":")") + kApple + R"(","issue":"audio"}})");
  const auto lines = h.lines();
  EXPECT_EQ(lines.front(), std::string("DEBUG request:create_feedback_report Pos ") + kApple);
  EXPECT_EQ(lines[1], "DEBUG response:create_feedback_report ok");

  (*api)->add_fault({.method = "POST", .path = "/feedback", .status = 500, .body = R"({"errors":[]})"});
  auto refused = run("create_feedback_report",
                     std::string(R"({"feedbackReport":{"entry_id":")") + kApple + R"(","issue":"other"}})");
  EXPECT_FALSE(refused.ok);
  {
    auto c = pool->get();
    ASSERT_TRUE(c);
    // Removing the account row signs the device out, so the next report fails as unauthenticated.
    // The block gives the connection back before that command runs.
    ASSERT_TRUE((*c)->execute("DELETE FROM accounts", {}).has_value());
  }
  h.clear_lines();
  EXPECT_EQ(run("create_feedback_report",
                std::string(R"({"feedbackReport":{"entry_id":")") + kApple + R"(","issue":"other"}})"),
            (A{false, R"("unauthenticated")"}));
  EXPECT_EQ(h.lines().back(), "ERROR error:create_feedback_report unauthenticated");
  // No issue chosen: the argument is refused before anything is logged or sent.
  h.clear_lines();
  const auto posts = bodies.size() + 1;  // the refused 500 above
  auto no_issue =
      run("create_feedback_report", std::string(R"({"feedbackReport":{"entry_id":")") + kApple + R"(","issue":null}})");
  EXPECT_FALSE(no_issue.ok);
  EXPECT_TRUE(no_issue.json.starts_with(R"("invalid args `feedbackReport` for command `create_feedback_report`: )"))
      << no_issue.json;
  EXPECT_TRUE(h.lines().empty());
  // The total must be 3: two accepted reports and the one answered with 500. The report without an
  // account and the one without an issue add nothing.
  size_t sent = 0;
  for (const auto& e : (*api)->journal()) sent += e.path == "/feedback";
  EXPECT_EQ(sent, posts);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
