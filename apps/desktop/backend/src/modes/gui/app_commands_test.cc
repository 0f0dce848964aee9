/*
 * Runs the application commands through the command harness and checks both the JSON answer and
 * the exact log lines each one leaves. The services a command needs are replaced by lambdas that
 * record calls or return a chosen error, so no browser, updater or sync is started. Most cases use
 * a table holding just these commands, and the last one looks them up in the full table. The log
 * format is compared with the output of a real python3, which must therefore be installed.
 */
#include "modes/gui/app_commands.h"

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/build_settings.h"
#include "base/log.h"
#include "modes/gui/commands.h"
#include "modes/gui/dispatch_test_support.h"

namespace kelva_lib::modes::gui {
namespace {

using testing::CommandHarness;
using A = CommandHarness::Answer;

// Built once and shared by the tests, which only read it; each test's state lives in its own
// harness.
const CommandTable& app_table() {
  static const CommandTable t = [] {
    CommandTable table;
    register_app_commands(table);
    return table;
  }();
  return t;
}

// Python's json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
// of each input line.
std::vector<std::string> python_dumps(const std::vector<std::string>& inputs, const std::filesystem::path& dir) {
  // Each input takes one line of the file, so an input must not contain a raw newline. If python3
  // cannot run, the result is empty, and the caller's size check reports that.
  const auto in = dir / "log-inputs.txt";
  std::string text;
  for (const auto& i : inputs) text += i + "\n";
  test_support::write_file(in, text);
  const std::string cmd =
      "python3 -c 'import json,sys\nfor l in open(sys.argv[1], encoding=\"utf-8\"):\n"
      " print(json.dumps(json.loads(l), sort_keys=True, separators=(\",\",\":\"), ensure_ascii=False))' " +
      in.string();
  const auto out = test_support::shell_output(cmd);
  return test_support::split_lines(out ? out->text : "");
}

TEST(LogCommand, WritesTheDataAsPythonsCompactSortedDump) {
  // The inputs cover what could differ between the two writers: key order (by code point, so "B"
  // before "_" before "a"), nested objects, escapes, text beyond ASCII, number forms and a
  // repeated key.
  CommandHarness h;
  const std::vector<std::string> data = {
      R"({"message":"m","event":"update_error"})",
      R"(null)",
      R"(42)",
      R"(-7)",
      R"("abc")",
      R"({"b":{"z":[1,2,{"y":true,"x":false}],"a":null},"a":"é \" \\ \n\t\u0001 \u007f 日本 😀"})",
      R"({"B":1,"a":2,"_":3,"aa":4,"é":5,"z":6})",
      R"([0.5,2.25,-0.125,1.0e2,[],{}])",
      R"({"dup":1,"dup":2})",
  };
  const auto expected = python_dumps(data, h.dir());
  ASSERT_EQ(expected.size(), data.size()) << "python3 did not run";
  for (size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(data[i]);
    h.clear_lines();
    // Alternating by index sends entries 0, 2, 4 and so on as info and the others as error, so
    // both levels are covered in one pass.
    const std::string level = i % 2 ? "error" : "info";
    EXPECT_EQ(h.run_json(app_table(), "log", R"({"level":")" + level + R"(","data":)" + data[i] + "}"),
              (A{true, "null"}));
    // The log keeps control characters escaped (DEL stays raw in the dump).
    EXPECT_EQ(h.lines(), (std::vector<std::string>{(i % 2 ? "ERROR" : "INFO") + std::string(" js.log: ") +
                                                   base::log::escape_controls(expected[i])}));
  }
}

TEST(LogCommand, OneCallWritesOneLineOfAtMostAFewKiB) {
  CommandHarness h;
  const std::string huge = "\\u001b[2J\\r\\n" + std::string(10'000'000, 'x') + "\u007f";
  EXPECT_EQ(h.run_json(app_table(), "log", R"({"level":"error","data":{"stack":")" + huge + R"("}})"),
            (A{true, "null"}));
  const auto lines = h.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"(ERROR js.log: {"stack":"\u001b[2J\r\nxxx)")) << lines[0].substr(0, 80);
  // The limit of 4096 bytes and the 14 of "ERROR js.log: " make 4110, which leaves room below 4200
  // for the closing note on how much was cut.
  EXPECT_LT(lines[0].size(), 4200u);
  EXPECT_TRUE(lines[0].ends_with(" more bytes]")) << lines[0].substr(lines[0].size() - 40);
}

TEST(LogCommand, RefusesOtherLevelsAndMissingDataWithoutALogLine) {
  CommandHarness h;
  EXPECT_EQ(
      h.run_json(app_table(), "log", R"({"level":"warn","data":1})"),
      (A{false, R"("invalid args `level` for command `log`: unknown variant `warn`, expected `info` or `error`")"}));
  EXPECT_EQ(h.run_json(app_table(), "log", R"({"level":"info"})"),
            (A{false, R"("invalid args `data` for command `log`: command log missing required key data")"}));
  // data null is a value, not a missing key.
  EXPECT_EQ(h.run_json(app_table(), "log", R"({"level":"info","data":null})"), (A{true, "null"}));
  // Just the last call appears, so neither of the two refused calls wrote anything.
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"INFO js.log: null"}));
}

TEST(GetInstallId, CreatesOneVersion4IdAndAnswersItEveryTime) {
  CommandHarness h;
  // Has to run before manage_pool(), since a managed state stays for the life of the handle. This
  // failed call also leaves no line in the log compared at the end.
  EXPECT_EQ(h.run(app_table(), "get_install_id"),
            (A{false,
               "\"state not managed for field `dbPool` on command `get_install_id`. You must call "
               "`.manage()` before using this command\""}));
  h.manage_pool();
  const A first = h.run(app_table(), "get_install_id");
  ASSERT_TRUE(first.ok) << first;
  // The "4" opening the third group is the UUID version, and [89ab] opening the fourth is its
  // variant.
  EXPECT_TRUE(std::regex_match(first.json,
                               std::regex(R"("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")")))
      << first.json;
  // An equal second answer shows that the id was stored by the first call and not made anew.
  EXPECT_EQ(h.run(app_table(), "get_install_id"), first);
  // Skips the opening JSON quote and takes the 36 characters of the id: 32 hex digits and 4
  // hyphens.
  const std::string id = first.json.substr(1, 36);
  EXPECT_EQ(h.lines(),
            (std::vector<std::string>{"DEBUG request:get_install_id", "DEBUG response:get_install_id " + id,
                                      "DEBUG request:get_install_id", "DEBUG response:get_install_id " + id}));
}

TEST(OpenBrowser, OpensOnlySitePathsAndAnswersTheOpenersError) {
  std::vector<std::string> opened;
  bool refuse = false;
  GuiServices services;
  // The lambda holds references, so setting `refuse` later in the test changes the opener already
  // handed to the harness.
  services.open_url = [&](std::string_view url) -> base::Result<void> {
    if (refuse) return base::fail(base::ErrorKind::Io, "no handler for https");
    opened.emplace_back(url);
    return {};
  };
  CommandHarness h(std::move(services));
  const std::string site = base::build::kSiteUrl;
  for (std::string path : {"", "/support", "/account/settings", "/credits?x=1#y"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(h.run(app_table(), "open_browser", base::json::Value::Object{{"path", path}}), (A{true, "null"}));
    EXPECT_EQ(opened.back(), site + path);
  }
  // "@evil.example" and ".evil.example" matter because they hold no slash at all: put straight
  // after a host name, the first would turn it into user info and the second into a subdomain of
  // another site.
  for (std::string path : {"support", "//evil.example", "@evil.example", ".evil.example", "/a\nb", "/a\x7f"}) {
    SCOPED_TRACE(path);
    const A a = h.run(app_table(), "open_browser", base::json::Value::Object{{"path", path}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.json.find("refusing to open path"), std::string::npos) << a.json;
  }
  // Still the four accepted paths, so a refused one never reached the opener.
  EXPECT_EQ(opened.size(), 4u);
  refuse = true;
  const A a = h.run(app_table(), "open_browser", base::json::Value::Object{{"path", "/support"}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("no handler for https"), std::string::npos) << a.json;
  // Neither the refusals nor the opener's failure is logged, because open_browser marks both
  // errors as unlogged.
  EXPECT_TRUE(h.lines().empty());
}

TEST(UpdateCommands, StatusAndInstallGoThroughTheUpdater) {
  // A harness without services covers the empty update_status function, which must give a default
  // status and not a failed call.
  CommandHarness idle;
  EXPECT_EQ(idle.run(app_table(), "get_update_status"), (A{true, R"({"phase":"idle","version":null})"}));
  EXPECT_EQ(idle.run(app_table(), "open_devtools"), (A{true, "null"}));

  GuiServices services;
  services.update_status = [](AppHandle&) {
    return pellum::models::UpdateStatus{pellum::models::UpdatePhase::ready, "0.3.0"};
  };
  services.install_pending_update = [](AppHandle&) -> base::Result<void> {
    return base::fail(base::ErrorKind::Io, "install update 0.3.0: disk full");
  };
  CommandHarness h(std::move(services));
  EXPECT_EQ(h.run(app_table(), "get_update_status"), (A{true, R"({"phase":"ready","version":"0.3.0"})"}));
  EXPECT_EQ(h.run(app_table(), "install_update"), (A{false, R"("install update 0.3.0: disk full")"}));
  // The installer's own error is logged, unlike those of open_browser, because the command passes
  // it on without marking it unlogged.
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"DEBUG request:install_update",
                                                 "ERROR error:install_update install update 0.3.0: disk full"}));
}

TEST(SyncFlashcards, EveryCallStartsOneMoreSyncAndAnswersAtOnce) {
  // Atomic because the detached tasks raise it while the test thread reads it.
  std::atomic<int> runs{0};
  GuiServices services;
  services.run_gui_sync = [&](AppHandle&, pellum::db::PellumPool) { ++runs; };
  CommandHarness h(std::move(services));
  h.manage_pool();
  EXPECT_EQ(h.run(app_table(), "sync_flashcards"), (A{true, "null"}));
  EXPECT_EQ(h.run(app_table(), "sync_flashcards"), (A{true, "null"}));
  // The commands answer before their tasks have run, so the test polls for up to 30 seconds (3000
  // waits of 10 ms) and stops as soon as both have counted.
  for (int i = 0; i < 3000 && runs < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(h.lines(), (std::vector<std::string>{"DEBUG request:sync_flashcards", "DEBUG request:sync_flashcards"}));
}

TEST(AppCommands, TheApplicationTableBindsThem) {
  for (auto name : {"log", "open_devtools", "open_browser", "get_update_status", "install_update", "sync_flashcards",
                    "get_install_id"}) {
    SCOPED_TRACE(name);
    // Looks in commands() and not in app_table(), so it fails if the full table leaves out
    // register_app_commands.
    EXPECT_NE(commands().body(*CommandTable::route(name)), nullptr);
  }
}

}  // namespace
}  // namespace kelva_lib::modes::gui
