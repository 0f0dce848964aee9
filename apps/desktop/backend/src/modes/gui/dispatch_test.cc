/*
 * Drives the command layer from a named call to its JSON answer. A test binds bodies to catalogue
 * names in a table, then hands a call to handle_invoke or dispatch. The body reads state and
 * arguments through its Invocation, and its result or failure comes back through the call's Reply,
 * possibly on another thread, so tests wait on the pending answer. Bodies are bound before the
 * first call that needs them. The harness also captures log lines, which show whether a body got
 * as far as its request line.
 */
#include "modes/gui/dispatch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "entry.h"
#include "modes/gui/dispatch_test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using testing::CommandHarness;

TEST(CommandCatalogue, NamesAreUniqueWithinTheRoutedLengths) {
  std::set<std::string_view> names;
  size_t inline_count = 0;
  for (const auto& e : command_catalogue()) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(names.insert(e.name).second);
    // The bounds are the lengths of real names: "log" has 3 bytes and
    // "acknowledge_onboarding_complete" has 31. A command outside them, or any added or removed
    // one, needs these numbers and the totals below changed with it.
    EXPECT_GE(e.name.size(), 3u);
    EXPECT_LE(e.name.size(), 31u);
    if (e.runs == Runs::Inline) ++inline_count;
  }
  EXPECT_EQ(names.size(), 47u);
  EXPECT_EQ(inline_count, 5u);
}

// Every catalogue name reaches its own body, inline ones before handle_invoke returns.
TEST(CommandDispatch, EveryCatalogueNameIsRouted) {
  CommandHarness h;
  CommandTable table;
  for (const auto& e : command_catalogue()) {
    // Each body owns a copy of its name and answers with it, so a call routed to the wrong body
    // fails twice: in the check here and in the answer compared below.
    table.bind(e.name, [name = std::string(e.name)](Invocation& inv) -> base::Result<Answer> {
      EXPECT_EQ(inv.command(), name);
      return answer(name);
    });
  }
  for (const auto& e : command_catalogue()) {
    SCOPED_TRACE(e.name);
    auto [call, answer] = h.call(std::string(e.name), base::json::Value::Object{});
    ASSERT_TRUE(handle_invoke(h.app(), table, call));
    // Readiness is checked without waiting, straight after handle_invoke returns. Nothing is
    // asserted for the other commands here, since their answer may or may not have arrived yet.
    if (e.runs == Runs::Inline) {
      EXPECT_TRUE(answer->ready());
    }
    EXPECT_EQ(answer->wait(), (CommandHarness::Answer{true, "\"" + std::string(e.name) + "\""}));
  }
}

// Matching is exact in case, spacing and length. The bound names are the shortest, the longest and
// one in between, so a loose match on a near miss such as "get_accoun" would reach a body and
// answer null instead of failing.
TEST(CommandDispatch, NamesOutsideTheCatalogueAreNotFound) {
  CommandHarness h;
  CommandTable table;
  table.bind("log", [](Invocation&) -> base::Result<Answer> { return answer_null(); });
  table.bind("get_account", [](Invocation&) -> base::Result<Answer> { return answer_null(); });
  table.bind("acknowledge_onboarding_complete", [](Invocation&) -> base::Result<Answer> { return answer_null(); });
  EXPECT_EQ(h.run(table, "log"), (CommandHarness::Answer{true, "null"}));
  EXPECT_EQ(h.run(table, "acknowledge_onboarding_complete"), (CommandHarness::Answer{true, "null"}));
  // "lo" (2 bytes) and "acknowledge_onboarding_completed" (32) fall just outside the catalogue's
  // lengths, while "show_card" has an ordinary length and is simply not a command.
  for (std::string name : {"", "lo", "acknowledge_onboarding_completed", "Get_account", "get_account ", " get_account",
                           "get_accoun", "GET_ACCOUNT", "show_card"}) {
    SCOPED_TRACE(name);
    auto [call, answer] = h.call(name, base::json::Value::Object{});
    EXPECT_FALSE(handle_invoke(h.app(), table, call));
    EXPECT_FALSE(call.reply.answered());  // untouched: the shell answers it
    // The refused call still holds its reply, so the same object can be moved into dispatch, which
    // answers the not-found text itself.
    dispatch(h.app(), table, std::move(call));
    EXPECT_EQ(answer->wait(), (CommandHarness::Answer{false, "\"Command " + name + " not found\""}));
  }
  EXPECT_TRUE(h.lines().empty());
}

// A body in the shape of paginate_entries: managed state, then its data arguments.
base::Result<Answer> paginate_probe(Invocation& inv) {
  // TRY returns the first failure, so the order of these reads decides which error is answered
  // when several inputs are bad. The request line comes after all of them and is written only when
  // every read succeeded.
  auto pool = TRY(inv.db_pool());
  auto lang = TRY(inv.arg<std::string>("lang"));
  auto page = TRY(inv.optional_arg<int32_t>("page"));
  auto refresh = TRY(inv.arg<bool>("refresh"));
  inv.request("{} page={}", lang, pellum::models::debug_optional(page));
  return answer(fmt::format("{}/{}/{}", lang, pellum::models::debug_optional(page), refresh));
}

TEST(CommandDispatch, ArgumentsAreReadWithTheConventionsTexts) {
  CommandHarness h;
  h.manage_pool();
  CommandTable table;
  table.bind("paginate_entries", paginate_probe);
  // The first placeholder takes the argument's key and the second the reason. The pattern is an
  // ordinary string, not a compile-time constant, hence fmt::runtime at each use.
  const std::string bad = "invalid args `{}` for command `paginate_entries`: {}";
  struct Case {
    const char* args;  // JSON text; nullptr: a raw bytes payload
    CommandHarness::Answer expected;
  };
  // A missing page and a null page both read as None, while refresh is required and rejects null.
  // Both ends of the int32 range pass and 2147483648, one past the top, fails. The unknown key
  // "extra" is ignored. The bytes payload fails on lang because that is the first argument read.
  const Case cases[] = {
      {R"({"lang":"eng","refresh":true})", {true, R"("eng/None/true")"}},
      {R"({"lang":"eng","page":null,"refresh":false})", {true, R"("eng/None/false")"}},
      {R"({"lang":"eng","page":2147483647,"refresh":true,"extra":[1]})", {true, R"("eng/Some(2147483647)/true")"}},
      {R"({"lang":"eng","page":-2147483648,"refresh":true})", {true, R"("eng/Some(-2147483648)/true")"}},
      {R"({"lang":"eng","page":2147483648,"refresh":true})",
       {false,
        "\"" + fmt::format(fmt::runtime(bad), "page", "invalid value: integer `2147483648`, expected i32") + "\""}},
      {R"({"lang":"eng","page":1.5,"refresh":true})",
       {false,
        "\"" + fmt::format(fmt::runtime(bad), "page", "invalid type: floating point `1.5`, expected i32") + "\""}},
      {R"({"lang":"eng"})",
       {false, "\"" +
                   fmt::format(fmt::runtime(bad), "refresh", "command paginate_entries missing required key refresh") +
                   "\""}},
      {R"({"lang":"eng","refresh":null})",
       {false, "\"" + fmt::format(fmt::runtime(bad), "refresh", "invalid type: null, expected a boolean") + "\""}},
      {R"({"refresh":true})",
       {false,
        "\"" + fmt::format(fmt::runtime(bad), "lang", "command paginate_entries missing required key lang") + "\""}},
      {nullptr,
       {false, "\"" +
                   fmt::format(fmt::runtime(bad), "lang",
                               "command paginate_entries expected a value for key lang but the IPC call used a "
                               "bytes payload") +
                   "\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args ? c.args : "bytes");
    // Left empty for the bytes case. It has to be passed explicitly, because run otherwise
    // defaults to an empty object, which gives the missing-key text instead.
    std::optional<base::json::Value> args;
    if (c.args) args = base::json::parse<base::json::Value>(c.args).value();
    EXPECT_EQ(h.run(table, "paginate_entries", std::move(args)), c.expected);
  }
  // Only the runs that reached the body wrote their request line; failures wrote nothing.
  EXPECT_EQ(h.lines(), (std::vector<std::string>{
                           "DEBUG request:paginate_entries eng page=None",
                           "DEBUG request:paginate_entries eng page=None",
                           "DEBUG request:paginate_entries eng page=Some(2147483647)",
                           "DEBUG request:paginate_entries eng page=Some(-2147483648)",
                       }));
}

TEST(CommandDispatch, StateNotManagedIsAnsweredBeforeTheBody) {
  CommandHarness h;  // no pool managed
  CommandTable table;
  table.bind("paginate_entries", paginate_probe);
  // The empty object lacks lang as well, yet the answer names dbPool: the probe asks for the pool
  // first and stops there, before its request line.
  EXPECT_EQ(h.run(table, "paginate_entries", base::json::Value::Object{}),
            (CommandHarness::Answer{false,
                                    "\"state not managed for field `dbPool` on command `paginate_entries`. You must "
                                    "call `.manage()` before using this command\""}));
  EXPECT_TRUE(h.lines().empty());
}

TEST(CommandDispatch, BodyFailuresAnswerTheOutermostMessageAndLogIt) {
  CommandHarness h;
  CommandTable table;
  table.bind("count_cards", [](Invocation& inv) -> base::Result<Answer> {
    inv.request();
    base::Error e(base::ErrorKind::Database, "disk I/O error");
    // Each context wraps the one before, so the last added is the outermost. Only that text is
    // answered and logged; "count cards" and "disk I/O error" appear in neither.
    return base::fail(std::move(e).context("count cards").context("at \"least\" one"));
  });
  table.bind("get_account", [](Invocation&) -> base::Result<Answer> {
    // unlogged leaves the answer as it would be but keeps the ERROR line out, which is why the log
    // expected below has nothing for get_account.
    return base::fail(unlogged(base::Error(base::ErrorKind::Other, "quiet")));
  });
  // The quotes inside the message are escaped in the answer because it is JSON; the log line below
  // carries them bare.
  EXPECT_EQ(h.run(table, "count_cards"), (CommandHarness::Answer{false, R"("at \"least\" one")"}));
  EXPECT_EQ(h.run(table, "get_account"), (CommandHarness::Answer{false, R"("quiet")"}));
  EXPECT_EQ(h.lines(),
            (std::vector<std::string>{"DEBUG request:count_cards", "ERROR error:count_cards at \"least\" one"}));
}

// A summary quotes arguments as the UI sent them: one line, control characters
// escaped, cut at a few hundred bytes.
TEST(CommandDispatch, RequestSummariesAreEscapedAndCut) {
  CommandHarness h;
  CommandTable table;
  static constexpr char kHead[] = "en\0\r\n2026-01-01T00:00:00.000+00:00 1 gui [ERROR] \x1b[2J";
  // The explicit length keeps the embedded NUL and drops only the terminator. Built from the
  // pointer alone, the string would end after "en".
  const std::string forged = std::string(kHead, sizeof kHead - 1) + std::string(10'000'000, 'j');
  table.bind("get_dictionary", [&](Invocation& inv) -> base::Result<Answer> {
    inv.request("{}-{}", forged, "ja");
    inv.response("{}", "a\nb");
    return answer_null();
  });
  EXPECT_EQ(h.run(table, "get_dictionary"), (CommandHarness::Answer{true, "null"}));
  const auto lines = h.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(
      "DEBUG request:get_dictionary en\\0\\r\\n2026-01-01T00:00:00.000+00:00 1 gui [ERROR] \\x1b[2Jjjj"))
      << lines[0].substr(0, 100);
  // 300 bytes of summary are kept. With the 29-byte "DEBUG request:get_dictionary " before them
  // and the 23-byte cut marker after, the line comes to 352 bytes.
  EXPECT_LT(lines[0].size(), 400u);
  // 6 bytes more: the escapes of NUL, CR, LF and ESC.
  EXPECT_TRUE(lines[0].ends_with(fmt::format("…[{} more bytes]", forged.size() + 3 + 6 - 300)))
      << lines[0].substr(lines[0].size() - 40);
  EXPECT_EQ(lines[1], "DEBUG response:get_dictionary a\\nb");
}

// Task and inline bodies alike: the call is answered, the exception logged, and the
// next call runs (an inline body runs on the window's loop, which must not unwind).
TEST(CommandDispatch, AThrowingBodyIsAnsweredLoggedAndTheProcessGoesOn) {
  for (const char* name : {"count_cards", "get_update_status", "open_browser"}) {
    SCOPED_TRACE(name);
    // A new harness for each name starts with empty captured lines, so the panic line found below
    // belongs to this iteration.
    CommandHarness h;
    CommandTable table;
    table.bind(name, [](Invocation&) -> base::Result<Answer> { throw std::runtime_error("invariant"); });
    table.bind("get_account", [](Invocation&) -> base::Result<Answer> { return answer_null(); });
    EXPECT_EQ(h.run(table, name),
              (CommandHarness::Answer{false, fmt::format(R"("command {} panicked: invariant")", name)}));
    EXPECT_EQ(h.run(table, "get_account"), (CommandHarness::Answer{true, "null"}));
    // The exception is logged under the runtime's own target, not the gui one, so it shows up in
    // other_lines and not in lines.
    EXPECT_THAT(h.other_lines(), ::testing::Contains("base::runtime ERROR task panicked: invariant"));
  }
}

// Task commands run concurrently: a second call answers while the first still waits.
TEST(CommandDispatch, TaskCommandsDoNotWaitForEachOther) {
  // The harness runs two workers. The waiting body holds one of them, which leaves the other free
  // for the second call.
  CommandHarness h;
  CommandTable table;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  table.bind("count_cards", [&](Invocation&) -> base::Result<Answer> {
    std::unique_lock lock(mu);
    // The time limit lets the body return even if release is never set, so a failed test cannot
    // leave the worker blocked for good.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    return answer_null();
  });
  table.bind("get_account", [](Invocation&) -> base::Result<Answer> { return answer_null(); });
  auto [slow, slow_answer] = h.call("count_cards", base::json::Value::Object{});
  ASSERT_TRUE(handle_invoke(h.app(), table, slow));
  EXPECT_EQ(h.run(table, "get_account"), (CommandHarness::Answer{true, "null"}));
  // The first body is still waiting, because release has not been set. Together with the answer
  // just received, this shows that the second call overtook it.
  EXPECT_FALSE(slow_answer->ready());
  {
    // The flag changes under the mutex the body waits with. Otherwise the change and its
    // notification could fall between the body's check and its sleep, and the wake-up would be
    // lost.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(slow_answer->wait(), (CommandHarness::Answer{true, "null"}));
}

// Both mistakes surface while the table is being filled, before any call is made. "get_acount" is
// one letter short of a catalogue name, and repeating a name is refused even when the body is the
// same.
TEST(CommandTable, BindingAnUnknownOrRepeatedNamePanics) {
  CommandTable table;
  auto body = [](Invocation&) -> base::Result<Answer> { return answer_null(); };
  EXPECT_THROW(table.bind("get_acount", body), Panic);
  table.bind("get_account", body);
  EXPECT_THROW(table.bind("get_account", body), Panic);
}

}  // namespace
}  // namespace kelva_lib::modes::gui
