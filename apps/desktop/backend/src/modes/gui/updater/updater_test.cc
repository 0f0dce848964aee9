// The updater against nginx on loopback: release documents and packages signed by the
// minisign tool with a key made at test time.
#include "modes/gui/updater/updater.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "autostart.h"
#include "base/fake_clock.h"
#include "base/json_writer.h"
#include "fakes/nginx.h"
#include "modes/gui/commands.h"
#include "modes/gui/dispatch_test_support.h"
#include "modes/gui/updater/updater_test_support.h"
#include "pellum/platform/fake.h"
#include "pellum/track/track.h"
#include "vantrel/api/test_hooks.h"

namespace kelva_lib::modes::gui::updater {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The running version is 1.2.2. The endpoint is a relative path, so it is resolved against
// whatever API base URL the test hooks hold.
constexpr char kConfig[] = R"({"version":"1.2.2","plugins":{"updater":{"endpoints":)"
                           R"(["releases/desktop/{{target}}/{{arch}}/{{current_version}}"]}}})";
// The endpoint with its placeholders filled in. It names the running version, so its path stays
// the same whichever release a test publishes.
constexpr char kManifest[] = "releases/desktop/linux/x86_64/1.2.2";

// Events are emitted on the update task's thread while the test reads them, so both sides lock and
// events() hands out a copy.
class RecordingSink final : public EventSink {
 public:
  base::Result<void> emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    events_.push_back(std::string(event) + " " + payload);
    return {};
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// The spooled usage events, "name {props}".
std::vector<std::string> spooled(const pellum::db::PellumPool& pool) {
  std::vector<std::string> out;
  auto c = pool.get();
  // ASSERT macros need a void function, so a failure is recorded by hand and the empty list
  // returned.
  if (!c) {
    ADD_FAILURE() << c.error().message();
    return out;
  }
  auto batch = pellum::track::load_spool_batch(**c, INT64_MAX, 1000);
  if (!batch) {
    ADD_FAILURE() << batch.error().message();
    return out;
  }
  for (const auto& e : batch->events) out.push_back(e.name + " " + base::json::to_json(base::json::Value(*e.props)));
  return out;
}

// The event of a store of Idle; its version is null because only Downloading and Ready carry one.
constexpr char kIdle[] = R"(update_status {"phase":"idle","version":null})";

// One GUI process's updater: the app on a runtime (with `clock` when given), a
// managed pool, a recorded event sink, nginx as the API host.
class Env {
 public:
  explicit Env(base::Clock* clock = nullptr, std::string config = kConfig,
               uint64_t max_package = base::build::kUpdaterMaxPackageBytes)
      : h_(GuiServices{}, base::log::Level::Debug, clock), nginx_(fakes::Nginx::start().value()) {
    // The hooks redirect API calls for the whole test process, so the destructor resets them. A
    // test that needs another base URL installs its own hooks after the Env is built.
    vantrel::api::test_hooks::Config c;
    c.api_base_url = fmt::format("http://127.0.0.1:{}", nginx_->port());
    vantrel::api::test_hooks::install(c);
    pool_ = h_.manage_pool();
    h_.app().set_event_sink(sink_);
    UpdaterOptions o{.app_config = std::move(config),
                     .public_key = key_.public_key(),
                     .platform = &platform_,
                     .max_package_bytes = max_package};
    h_.app().state().manage(std::make_shared<AppUpdater>(std::move(o)));
  }
  ~Env() { vantrel::api::test_hooks::reset(); }

  AppHandle& app() { return h_.app(); }
  AppUpdater& updater() { return *h_.app().state().get<AppUpdater>(); }
  fakes::Nginx& nginx() { return *nginx_; }
  const testing::SigningKey& key() const { return key_; }
  gui::testing::CommandHarness& harness() { return h_; }
  pellum::platform::FakePlatform& platform() { return platform_; }

  // Serves the release document of `version` with its package; `signature` absent
  // leaves it out of the document.
  void publish(const std::string& version, const std::string& package, std::optional<std::string> signature) {
    // The package url is absolute and points at the same nginx, unlike the configured endpoint,
    // which is relative.
    base::json::Value::Object doc{{"version", version}, {"url", nginx_->url("pkg/kelva-" + version)}};
    if (signature) doc.emplace("signature", *signature);
    // A failed ASSERT here leaves only this helper: the test is marked failed, but its caller goes
    // on.
    ASSERT_TRUE(nginx_->write_file("pkg/kelva-" + version, package));
    ASSERT_TRUE(nginx_->write_file(kManifest, base::json::to_json(base::json::Value(doc))));
  }
  void publish_signed(const std::string& version, const std::string& package) {
    publish(version, package, sign(version, package));
  }
  // The release comment names `version`, so a caller can sign one version and publish the bytes
  // under another.
  std::string sign(const std::string& version, const std::string& package, bool legacy = false) const {
    return key_.sign(package, legacy, testing::SigningKey::release_comment(version));
  }

  // The index follows the order of UpdaterState: 0 Idle, 1 Checking, 2 Downloading, 3 Ready.
  size_t state_index() {
    std::lock_guard lock(updater().mu);
    return updater().updater_state.index();
  }
  std::optional<base::Instant> last_check() {
    std::lock_guard lock(updater().mu);
    return updater().last_check;
  }
  // Waits (up to 30 s) until the running task has left the state Idle or Ready and
  // the UI has been told (the event follows the stored state).
  void settle() {
    for (int i = 0; i < 3000; ++i) {
      const size_t s = state_index();
      if (s == 0 || s == 3) {
        const auto events = emitted();
        const char* phase = s == 0 ? R"("phase":"idle")" : R"("phase":"ready")";
        // The state is stored before its event goes out, so the state alone could let a test read
        // the event list too early.
        if (!events.empty() && events.back().find(phase) != std::string::npos) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the update task did not end within 30 s";
  }
  void check() {
    // Checking is stored before spawn_update_check returns, so settle cannot take the Idle from
    // before the call for the end of the task.
    spawn_update_check(app());
    settle();
  }

  // The updater's log lines, "LEVEL message".
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : h_.other_lines()) {
      // Lines of other log targets are dropped and the target is cut off, which leaves texts such
      // as "INFO update check: up to date".
      const std::string prefix = std::string(kTarget) + " ";
      if (l.starts_with(prefix)) out.push_back(l.substr(prefix.size()));
    }
    return out;
  }
  std::vector<std::string> tracked() { return spooled(pool_); }
  std::vector<std::string> emitted() const { return sink_->events(); }

 private:
  gui::testing::CommandHarness h_;
  std::unique_ptr<fakes::Nginx> nginx_;
  test_support::TempDir keys_;
  // The key files live in keys_, which is declared first so that its path exists when this
  // initializer runs.
  testing::SigningKey key_{keys_.path() / "release"};
  pellum::platform::FakePlatform platform_;
  pellum::db::PellumPool pool_{nullptr};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
};

// A row of a table: what the server publishes and the error the updater reports.
struct PublishCase {
  // `error` is matched as the start of the reported text, so a case can leave out a tail that
  // varies, such as the key in "signed by key ".
  const char* name;
  std::function<void(Env&)> publish;
  const char* error;
};

// Publishes `c` and runs a check that fails with its error: the updater ends Idle,
// the log lines are `lines` (the last one followed by the error), the UI events are
// `emitted`, and the usage events are `tracked` but for the last, which is
// update.fail with the error and ends with `tracked.back()`.
void expect_failure(Env& env, const PublishCase& c, std::vector<std::string> lines, std::vector<std::string> emitted,
                    std::vector<std::string> tracked) {
  // Publishing comes first, since the check starts at once and reads whatever the server holds by
  // then.
  c.publish(env);
  env.check();
  EXPECT_EQ(env.state_index(), 0u);
  // Each caller passes the last line as a bare prefix such as "WARN update check: "; the case's
  // error completes it.
  lines.back() += c.error;
  const auto seen = env.lines();
  ASSERT_EQ(seen.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(seen[i], ::testing::StartsWith(lines[i]));
  EXPECT_EQ(env.emitted(), emitted);
  const auto events = env.tracked();
  // Stops here on a count mismatch, since the loop below indexes both lists by the expected
  // length.
  ASSERT_EQ(events.size(), tracked.size());
  for (size_t i = 0; i + 1 < tracked.size(); ++i) EXPECT_EQ(events[i], tracked[i]);
  // The failure event is checked from both ends: its start up to the known part of the error, and
  // its tail with phase and target version. What lies between may vary.
  EXPECT_THAT(events.back(), ::testing::StartsWith(std::string(R"(update.fail {"error":")") + c.error));
  EXPECT_THAT(events.back(), ::testing::EndsWith(tracked.back()));
}

TEST(UpdaterCheck, NoNewerReleaseLeavesItIdle) {
  struct Case {
    const char* name;
    const char* version;  // served; nullptr: the server answers 204
  };
  // The third row relies on pre-release ordering: 1.2.2-rc.1 is lower than 1.2.2, so it is no
  // newer release although its text differs.
  for (const Case& c : {Case{"same version", "1.2.2"}, Case{"older version", "1.2.1"},
                        Case{"pre-release of it", "1.2.2-rc.1"}, Case{"no content", nullptr}}) {
    SCOPED_TRACE(c.name);
    // A new Env for each row, because log lines and events add up over the life of one.
    Env env;
    if (c.version) {
      env.publish_signed(c.version, "old");
    } else {
      // Replaces the base URL that the Env installed. The relative endpoint then falls under
      // /no-content, where the server answers 204.
      vantrel::api::test_hooks::Config hooks;
      hooks.api_base_url = fmt::format("http://127.0.0.1:{}/no-content", env.nginx().port());
      vantrel::api::test_hooks::install(hooks);
    }
    env.check();
    EXPECT_EQ(env.state_index(), 0u);
    EXPECT_THAT(env.lines(), ElementsAre("INFO update check: up to date"));
    // One event only: spawn_update_check stores Checking without emitting, so the UI hears nothing
    // until the check has ended.
    EXPECT_THAT(env.emitted(), ElementsAre(kIdle));
    EXPECT_THAT(env.tracked(), IsEmpty());
  }
}

TEST(UpdaterCheck, ANewerReleaseIsDownloadedVerifiedAndKept) {
  base::FakeClock clock;
  Env env(&clock);
  // 300000 filler bytes plus the 11 of "kelva 1.2.3" give the 300011 bytes that the log line below
  // must state.
  const std::string package = std::string(300000, 'p') + "kelva 1.2.3";
  env.publish_signed("1.2.3", package);
  env.check();

  // Must stop the test on failure, because std::get<Ready> throws when another state is held.
  ASSERT_EQ(env.state_index(), 3u);
  {
    // The reference into the state is used only while the lock is held, so the checks stay inside
    // this block.
    std::lock_guard lock(env.updater().mu);
    const auto& ready = std::get<Ready>(env.updater().updater_state);
    EXPECT_EQ(ready.package.read_all().value(), package);
    EXPECT_EQ(ready.update.version, "1.2.3");
    EXPECT_EQ(ready.update.current_version, "1.2.2");
  }
  EXPECT_THAT(env.lines(),
              ElementsAre("INFO update 1.2.3 available; downloading", "INFO update 1.2.3 downloaded (300011 bytes)"));
  EXPECT_THAT(env.emitted(), ElementsAre(R"(update_status {"phase":"downloading","version":"1.2.3"})",
                                         R"(update_status {"phase":"ready","version":"1.2.3"})"));
  // Nothing is recorded for the check itself; the offer comes before the download and the ready
  // event after it.
  EXPECT_THAT(env.tracked(),
              ElementsAre(R"(update.offer {"from":"1.2.2","to":"1.2.3"})", R"(update.ready {"to":"1.2.3"})"));
  const auto status = update_status_snapshot(env.app());
  EXPECT_EQ(status.phase, pellum::models::UpdatePhase::ready);
  EXPECT_EQ(status.version, "1.2.3");

  // A kept package blocks every further check, periodic or on focus.
  const auto started = env.last_check();
  // Five hours exceed both the one-hour focus rule and the four-hour period, so only the Ready
  // state can be what holds the checks back.
  clock.advance(std::chrono::hours(5));
  spawn_update_check(env.app());
  check_for_update_if_due(env.app());
  EXPECT_EQ(env.state_index(), 3u);
  // An unchanged stamp shows that the calls returned before claiming the state; no task was
  // started that could still end later.
  EXPECT_EQ(env.last_check(), started);
  EXPECT_EQ(env.lines().size(), 2u);
}

TEST(UpdaterCheck, ABadOrMissingSignatureFailsTheDownload) {
  const std::string package = "kelva 1.2.3 package bytes";
  // In the two tampered cases the signature is made for the original bytes and its trusted comment
  // is genuine. The check therefore passes and offers 1.2.3, and only the download, which sees the
  // extra "!", can fail.
  const PublishCase cases[] = {
      {.name = "tampered package",
       .publish = [&](Env& e) { e.publish("1.2.3", package + "!", e.sign("1.2.3", package)); },
       .error = "the package's signature: signature does not verify"},
      {.name = "legacy signature of a tampered package",
       .publish = [&](Env& e) { e.publish("1.2.3", package + "!", e.sign("1.2.3", package, /*legacy=*/true)); },
       .error = "the package's signature: signature does not verify"},
      {.name = "package gone",
       .publish =
           [&](Env& e) {
             // The document stays in place while its package is removed, so the check succeeds and
             // the download meets a 404.
             e.publish_signed("1.2.3", package);
             ASSERT_TRUE(e.nginx().remove_file("pkg/kelva-1.2.3"));
           },
       .error = "the package download answered 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    // The lists show how far each case gets: the offer and the downloading event come first, then
    // the failure in the download phase with its version.
    expect_failure(env, c, {"INFO update 1.2.3 available; downloading", "WARN update 1.2.3 download: "},
                   {R"(update_status {"phase":"downloading","version":"1.2.3"})", kIdle},
                   {R"(update.offer {"from":"1.2.2","to":"1.2.3"})", R"(","phase":"download","to":"1.2.3"})"});
  }
}

// The document is not signed; the trusted comment of the signature is. An offer is
// refused at the check, before any download, unless the signed comment names this
// product, this target and the offered version.
TEST(UpdaterCheck, AnOfferIsRefusedUnlessItsSignatureNamesThatVersionAndTarget) {
  // The same bytes serve all cases; what differs is who signed them and what the trusted comment
  // says. 9.9.9 is newer than 1.2.2, so the version comparison alone would let each offer through.
  const std::string old_build = "kelva 1.2.1, validly signed long ago";
  const PublishCase cases[] = {
      {.name = "an old build offered as 9.9.9",
       .publish = [&](Env& e) { e.publish("9.9.9", old_build, e.sign("1.2.1", old_build)); },
       .error = "the release is signed as version 1.2.1, not 9.9.9"},
      {.name = "a build of another target",
       .publish =
           [&](Env& e) { e.publish("9.9.9", old_build, e.key().sign(old_build, false, "kelva 9.9.9 windows x86_64")); },
       .error = "the release is signed for windows x86_64, not linux x86_64"},
      {.name = "a build of another product",
       .publish =
           [&](Env& e) { e.publish("9.9.9", old_build, e.key().sign(old_build, false, "other 9.9.9 linux x86_64")); },
       .error = "the release is signed for other, not kelva"},
      {.name = "the tool's own comment",
       .publish =
           [&](Env& e) { e.publish("9.9.9", old_build, e.key().sign(old_build, false, "timestamp:1 file:kelva")); },
       .error = "the release's signature: the signature's trusted comment does not name a release"},
      {.name = "a comment rewritten to the offered version",
       .publish =
           [&](Env& e) {
             // A minisign signature has four lines: untrusted comment, signature, trusted comment
             // and the signature over that comment. Index 2 is the trusted comment; changing it
             // leaves the package signature valid but breaks the fourth line.
             auto lines = test_support::split_lines(e.sign("1.2.1", old_build));
             lines.at(2) = "trusted comment: kelva 9.9.9 linux x86_64";
             std::string sig;
             for (const auto& l : lines) sig += l + "\n";
             e.publish("9.9.9", old_build, sig);
           },
       .error = "the release's signature: trusted comment signature does not verify"},
      {.name = "another key",
       .publish =
           [&](Env& e) {
             // A second key pair in its own directory. The comment is correct for 9.9.9, so the
             // refusal can only come from the key.
             test_support::TempDir d;
             testing::SigningKey other(d.path());
             e.publish("9.9.9", old_build, other.sign(old_build, false, testing::SigningKey::release_comment("9.9.9")));
           },
       .error = "the release's signature: signed by key "},
      {.name = "no signature",
       .publish = [&](Env& e) { e.publish("9.9.9", old_build, std::nullopt); },
       .error = "the release has no signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    // Nothing was offered or downloaded.
    expect_failure(env, c, {"WARN update check: "}, {kIdle}, {R"(","phase":"check","to":null})"});
  }
}

TEST(UpdaterCheck, APackageOverTheLimitIsRefusedWhileItDownloads) {
  // 64 << 10 is 65536 bytes. The limits tried are 1000, passed early in the download, and 65535,
  // passed only by the last byte.
  const std::string package(64 << 10, 'p');
  for (const uint64_t limit : {uint64_t{1000}, package.size() - 1}) {
    SCOPED_TRACE(limit);
    // The limit is part of the options, which are fixed when the AppUpdater is built, so each
    // limit needs its own Env.
    Env env(nullptr, kConfig, limit);
    env.publish_signed("1.2.3", package);
    env.check();
    EXPECT_EQ(env.state_index(), 0u);
    EXPECT_THAT(env.lines(), ElementsAre("INFO update 1.2.3 available; downloading",
                                         fmt::format("WARN update 1.2.3 download: the package is larger than the "
                                                     "limit of {} bytes",
                                                     limit)));
  }
  // Exactly at the limit it is kept.
  Env env(nullptr, kConfig, package.size());
  env.publish_signed("1.2.3", package);
  env.check();
  // The limit is inclusive: 65536 bytes are accepted with a limit of 65536.
  EXPECT_EQ(env.state_index(), 3u);
}

TEST(UpdaterCheck, AnUnreachableServerIsOnlyAWarningOtherFailuresAreRecorded) {
  struct Case {
    const char* name;
    std::function<void(Env&)> arrange;
    const char* warning;
    const char* recorded;  // nullptr: no update.fail
  };
  // All rows must warn. Only answers that came from a server are also recorded, while the refused
  // connection is filtered out by reportable_check_error.
  const Case cases[] = {
      {.name = "connection refused",
       .arrange =
           [](Env&) {
             vantrel::api::test_hooks::Config hooks;
             // Nothing is expected to listen on port 1 of the loopback address, so the connection
             // is refused at once instead of running into the timeout.
             hooks.api_base_url = "http://127.0.0.1:1";
             vantrel::api::test_hooks::install(hooks);
           },
       .warning = "WARN update check: ",
       .recorded = nullptr},
      {.name = "not a release document",
       .arrange = [](Env& e) { ASSERT_TRUE(e.nginx().write_file(kManifest, "<html>")); },
       .warning = "WARN update check: the release document is not a JSON object",
       .recorded = R"(update.fail {"error":"the release document is not a JSON object","phase":"check","to":null})"},
      {.name = "no version",
       .arrange = [](Env& e) { ASSERT_TRUE(e.nginx().write_file(kManifest, R"({"url":"x"})")); },
       .warning = "WARN update check: the release document has no version",
       .recorded = R"(update.fail {"error":"the release document has no version","phase":"check","to":null})"},
      {.name = "no release document",
       .arrange = [](Env&) {},
       .warning = "WARN update check: the release server answered 404 Not Found",
       .recorded = R"(update.fail {"error":"the release server answered 404 Not Found","phase":"check","to":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    // Runs after the Env has set up its server and hooks, so a row can replace either before the
    // check starts.
    c.arrange(env);
    env.check();
    EXPECT_EQ(env.state_index(), 0u);
    const auto lines = env.lines();
    // Guards lines[0] below, and shows that a failure is logged once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith(c.warning));
    EXPECT_THAT(env.emitted(), ElementsAre(kIdle));
    if (c.recorded) {
      EXPECT_THAT(env.tracked(), ElementsAre(c.recorded));
    } else {
      EXPECT_THAT(env.tracked(), IsEmpty());
    }
  }

  // An updater that cannot be built: the warning and the failure, with no version.
  Env env(nullptr, R"({"version":"1.2.2"})");
  // This configuration has a version but no plugins section, so Updater::build fails before any
  // request. The state still has to come back from Checking to Idle, or settle would time out.
  env.check();
  EXPECT_THAT(env.lines(), ElementsAre("WARN updater: no updater endpoint is configured"));
  EXPECT_THAT(env.tracked(),
              ElementsAre(R"(update.fail {"error":"no updater endpoint is configured","phase":"check","to":null})"));
  EXPECT_THAT(env.emitted(), ElementsAre(kIdle));
}

TEST(UpdaterCheck, AVersionIsOfferedOnceAndDownloadedAgainAfterAFailure) {
  Env env;
  constexpr char kBad[] = "the package's signature: signature does not verify";
  // Signed for "p" but served as "p!": the check accepts the offer and the download fails, so the
  // updater is Idle again and can retry.
  env.publish("1.2.3", "p!", env.sign("1.2.3", "p"));
  env.check();
  env.check();
  // The manifest path depends on the running version only, so this replaces the document for
  // 1.2.3.
  env.publish("1.2.4", "p!", env.sign("1.2.4", "p"));
  env.check();
  // Three checks give five events: offer and failure for 1.2.3, a lone failure for the retry, then
  // offer and failure for 1.2.4. The doubled braces are fmt's way of writing single ones.
  EXPECT_THAT(env.tracked(),
              ElementsAre(R"(update.offer {"from":"1.2.2","to":"1.2.3"})",
                          fmt::format(R"(update.fail {{"error":"{}","phase":"download","to":"1.2.3"}})", kBad),
                          fmt::format(R"(update.fail {{"error":"{}","phase":"download","to":"1.2.3"}})", kBad),
                          R"(update.offer {"from":"1.2.2","to":"1.2.4"})",
                          fmt::format(R"(update.fail {{"error":"{}","phase":"download","to":"1.2.4"}})", kBad)));
}

TEST(UpdaterCheck, FocusStartsACheckWhenNoneRanOrTheLastIsAnHourOld) {
  base::FakeClock clock;
  Env env(&clock);
  // The served version equals the running one, so each check ends Idle with exactly one log line,
  // and counting lines counts checks.
  env.publish_signed("1.2.2", "same");
  auto checks = [&] { return env.lines().size(); };

  check_for_update_if_due(env.app());  // none ran yet
  env.settle();
  EXPECT_EQ(checks(), 1u);
  const auto first = env.last_check();
  ASSERT_TRUE(first);

  // One second short of the limit. The fake clock moves only when told to, so the boundary can be
  // tested exactly.
  clock.advance(std::chrono::seconds(3599));
  check_for_update_if_due(env.app());
  // Returns at once if no check was started: the state is still Idle and the last event is the
  // idle one of the first check.
  env.settle();
  EXPECT_EQ(checks(), 1u);
  EXPECT_EQ(env.last_check(), first);

  // 3599 + 1 makes exactly 3600 s since the first check, which is enough.
  clock.advance(std::chrono::seconds(1));
  check_for_update_if_due(env.app());
  env.settle();
  EXPECT_EQ(checks(), 2u);
  // The stamp moves to the start of the second check, so the next hour is counted from there.
  EXPECT_EQ(env.last_check(), *first + std::chrono::seconds(3600));
}

TEST(UpdaterCheck, TheLoopChecksAtOnceAndEveryFourHours) {
  base::FakeClock clock;
  Env env(&clock);
  env.publish_signed("1.2.2", "same");
  // The loop returns only when the runtime shuts down, so it needs a task of its own.
  env.app().runtime().spawn_detached([&env] { initial_update_check(env.app()); });
  // The clock may be advanced only once the loop is asleep; time added earlier would not count
  // towards its sleep.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  env.settle();
  EXPECT_EQ(env.lines().size(), 1u);
  clock.advance(std::chrono::seconds(14399));
  // After 14399 s the loop must still be in its first sleep, one second before the four hours are
  // up.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(env.lines().size(), 1u);
  clock.advance(std::chrono::seconds(1));
  // The loop wakes on its own thread after the advance, so settle alone could still see the Idle
  // of the first check. Waiting for the second log line rules that out.
  for (int i = 0; i < 3000 && env.lines().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  env.settle();
  EXPECT_EQ(env.lines().size(), 2u);
}

TEST(UpdaterState, ReplaceIfChanged) {
  std::optional<std::string> slot;
  EXPECT_TRUE(replace_if_changed(slot, "1.2.3"));
  EXPECT_FALSE(replace_if_changed(slot, "1.2.3"));
  EXPECT_EQ(slot, "1.2.3");
  EXPECT_TRUE(replace_if_changed(slot, "1.2.4"));
  EXPECT_EQ(slot, "1.2.4");
}

// The UI's two commands on the updater's state.
TEST(UpdaterCommands, StatusHidesTheCheckAndInstallNeedsAReadyPackage) {
  GuiServices services;
  // The commands reach the updater only through these service functions, so the test wires in the
  // real ones.
  services.update_status = update_status_snapshot;
  services.install_pending_update = install_pending_update;
  gui::testing::CommandHarness h(std::move(services));
  // Empty options are enough: no check is started here, and an installation is refused before it
  // reads any of them.
  h.app().state().manage(std::make_shared<AppUpdater>(UpdaterOptions{}));
  auto& u = *h.app().state().get<AppUpdater>();
  struct Case {
    // A function rather than a value, because each state is made twice: once to store it and once
    // to compare its index afterwards.
    std::function<UpdaterState()> state;
    const char* status;
  };
  const Case cases[] = {
      {[] { return Idle{}; }, R"({"phase":"idle","version":null})"},
      {[] { return Checking{}; }, R"({"phase":"idle","version":null})"},
      {[] { return Downloading{"1.2.3"}; }, R"({"phase":"downloading","version":"1.2.3"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    {
      // The lock ends with this block, because both commands take the same mutex.
      std::lock_guard lock(u.mu);
      u.updater_state = c.state();
    }
    EXPECT_EQ(h.run(commands(), "get_update_status"), (gui::testing::CommandHarness::Answer{true, c.status}));
    // Drops the lines of the status request, so the list below holds only those of the
    // installation.
    h.clear_lines();
    EXPECT_EQ(h.run(commands(), "install_update"),
              (gui::testing::CommandHarness::Answer{false, R"("no update is ready to install")"}));
    EXPECT_THAT(h.lines(), ElementsAre("DEBUG request:install_update",
                                       "ERROR error:install_update no update is ready to install"));
    // A refused installation must leave the state as it was; storing Idle over a running
    // Downloading would let a second check start beside it.
    std::lock_guard lock(u.mu);
    EXPECT_EQ(u.updater_state.index(), c.state().index());
  }
}

// An installation on a fake platform with a stand-in restart: the agents, the file
// that is replaced, the events.
class UpdaterInstall : public ::testing::Test {
 protected:
  // Sets up an executable in a bin directory of its own and two processes running it: an agent,
  // which an installation must stop, and a single pass, which it must leave alone.
  void SetUp() override {
    exe_ = dir_.path() / "bin" / "kelva";
    std::filesystem::create_directories(exe_.parent_path());
    test_support::write_file(exe_, "the running build");
    ::chmod(exe_.c_str(), 0755);
    platform_.state([&](auto& s) {
      s.exe = exe_;
      s.processes.push_back({.pid = 501, .cmdline = {exe_.string(), "--sync-agent"}, .exe = exe_});
      s.processes.push_back({.pid = 502, .cmdline = {exe_.string(), "--sync-once"}, .exe = exe_});
      // state() hands back what the callback returns, as the reads further down use it; here the
      // value has no meaning.
      return 0;
    });
    pool_ = h_.manage_pool();
    h_.app().set_event_sink(sink_);
    // Configuration and key stay empty because an installation never builds an Updater; it works
    // only with the package already in the Ready state.
    UpdaterOptions o{.app_config = {},
                     .public_key = {},
                     .platform = &platform_,
                     .executable = exe_,
                     .restart = [this](AppHandle&, const std::filesystem::path& exe) -> base::Result<void> {
                       // Returns success, where a real restart would replace the process. That
                       // lets the test look at what the installation left behind.
                       restarts_.push_back(exe);
                       return {};
                     }};
    h_.app().state().manage(std::make_shared<AppUpdater>(std::move(o)));
  }

  // Puts the updater straight into Ready, with no download and no signature, so the tests start
  // where an installation does.
  void make_ready(const std::string& package) {
    auto file = PackageFile::create(dir_.path());
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->append(package));
    auto& u = *h_.app().state().get<AppUpdater>();
    std::lock_guard lock(u.mu);
    u.updater_state =
        Ready{std::move(*file), UpdateDescriptor{.version = "1.2.3", .current_version = "1.2.2", .url = {}}};
  }
  // Lists the names next to the executable, which shows whether a temporary copy was left there.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(exe_.parent_path())) out.push_back(e.path().filename());
    return out;
  }
  std::vector<std::string> tracked() { return spooled(pool_); }

  test_support::TempDir dir_;
  std::filesystem::path exe_;
  pellum::platform::FakePlatform platform_;
  gui::testing::CommandHarness h_;
  pellum::db::PellumPool pool_{nullptr};
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::vector<std::filesystem::path> restarts_;
};

TEST_F(UpdaterInstall, TheCheckedBytesReplaceTheExecutableAndTheProcessRestarts) {
  const std::string package = std::string(200000, 'n') + "the new build";
  make_ready(package);
  ASSERT_TRUE(install_pending_update(h_.app()));

  EXPECT_EQ(test_support::read_file(exe_), package);
  struct stat st{};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  // The new file must carry the mode 0755 that SetUp gave the old one. The mask 07777 also covers
  // the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_THAT(files(), ElementsAre("kelva"));
  EXPECT_THAT(restarts_, ElementsAre(exe_));
  // The agent was stopped (not the single pass); none is started by the old process.
  EXPECT_THAT(platform_.state([](auto& s) { return s.killed; }), ElementsAre(501));
  EXPECT_THAT(platform_.state([](auto& s) { return s.spawned; }), IsEmpty());
  // Nor by a start due from elsewhere in the process (setup's, after the page loaded):
  // it would run the replaced build on after the restart.
  ASSERT_TRUE(autostart::ensure_sync_agent_running(platform_));
  EXPECT_THAT(platform_.state([](auto& s) { return s.spawned; }), IsEmpty());
  // A successful installation leaves the hold on until the process ends. This process lives on, so
  // the hold is lifted for the tests that follow.
  autostart::release_agent_starts();
  EXPECT_THAT(tracked(), ElementsAre(R"(update.install {"how":"restart","to":"1.2.3"})"));
  EXPECT_THAT(h_.other_lines(), ::testing::Contains(std::string(kTarget) + " INFO update 1.2.3 installed; restarting"));
  // The state went back to Idle without an event: on success the process is about to be replaced,
  // so the UI is not told.
  EXPECT_THAT(sink_->events(), IsEmpty());

  // The package was consumed.
  auto again = install_pending_update(h_.app());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no update is ready to install");
}

TEST_F(UpdaterInstall, AFailedInstallKeepsTheExecutableAndStartsTheAgentAgain) {
  // A package that does not fit: the write fails half-way (as on a full disk).
  const std::string package(2 << 20, 'n');
  // The package of 2 << 20 bytes, 2 MiB, is written before the limit is lowered, so only the copy
  // made by the installation can hit it.
  make_ready(package);
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
  // the write fails with EFBIG, error 27, instead.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // 1 MiB, half the package. Only the soft limit is lowered, since a lowered hard limit could not
  // be raised again without privileges.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = install_pending_update(h_.app());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  // Assertions start only after limit and signal handler are restored, so a failing one cannot
  // leave the later tests with a 1 MiB limit.
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              ::testing::MatchesRegex("install update 1\\.2\\.3: write .*/bin/\\.kelva\\.update-.*: "
                                      "File too large \\(os error 27\\)"));
  EXPECT_EQ(test_support::read_file(exe_), "the running build");
  // The half-written .kelva.update- file must be gone, and the executable was never touched
  // because the copy is made beside it.
  EXPECT_THAT(files(), ElementsAre("kelva"));
  EXPECT_THAT(restarts_, IsEmpty());
  EXPECT_THAT(platform_.state([](auto& s) { return s.killed; }), ElementsAre(501));
  // The agent was stopped before the copy failed, so exactly one new one must be started, from the
  // executable that was kept.
  const auto spawned = platform_.state([](auto& s) { return s.spawned; });
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].exe, exe_);
  EXPECT_THAT(spawned[0].args, ElementsAre("--sync-agent"));
  const auto events = tracked();
  // The install event is recorded before the attempt, so a failed installation leaves both it and
  // the failure.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"(update.install {"how":"restart","to":"1.2.3"})");
  // The event's error starts directly with "write", without the "install update 1.2.3: " that the
  // caller's error has in front.
  EXPECT_THAT(events[1],
              ::testing::MatchesRegex(R"re(update\.fail \{"error":"write .*: File too large \(os error 27\)",)re"
                                      R"re("phase":"install","to":"1\.2\.3"\})re"));
  EXPECT_THAT(sink_->events(), ElementsAre(kIdle));
  // The package was taken out of the state and released, so a failed installation cannot be
  // repeated; a new check has to download it again.
  EXPECT_FALSE(install_pending_update(h_.app()));
}

TEST_F(UpdaterInstall, AnAgentThatCannotBeStartedAgainIsAWarning) {
  // Set before the installation, because the start of the agent is tried within the same call once
  // the replacement has failed.
  platform_.fail(pellum::platform::FakePlatform::Op::Spawn, base::Error(base::ErrorKind::Io, "no spawn"));
  make_ready("new");
  std::filesystem::remove(exe_);  // nothing to replace: the installation fails
  auto r = install_pending_update(h_.app());
  ASSERT_FALSE(r);
  // The caller gets the error of the installation itself; the failed agent start shows only as a
  // warning in the log and does not replace it.
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("install update 1.2.3: stat "));
  EXPECT_THAT(h_.other_lines(),
              ::testing::Contains(std::string(kTarget) + " WARN sync agent after update: spawn sync agent: no spawn"));
}

}  // namespace
}  // namespace kelva_lib::modes::gui::updater
