/*
 * Tests how a dictionary is provisioned from a downloaded artifact and then kept current by a
 * paged feed, end to end against a fake API and real database files. The fixture collects what a
 * run leaves behind: sync events, spooled usage events, log lines, artifact files, the lease and
 * the dictionary's contents. Faults queued on the fake API produce dropped, stalled, replaced and
 * endless responses, and its journal shows which requests were made. Lease tests play a second
 * process by taking the lease as "pid:1", or start this binary again as a child. The feed tests
 * skip the download and install a small artifact database directly.
 */
#include "pellum/dict/provisioning.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/json_record.h"
#include "cipher_utils/base64.h"
#include "dict/artifact_test_support.h"
#include "dict/dict_test_support.h"
#include "fakes/fake_api.h"
#include "fakes/nginx.h"
#include "pellum/db/operations.h"
#include "pellum/dict/artifact.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/search.h"
#include "vantrel/api/errors.h"
#include "vantrel/api/test_hooks.h"

namespace pellum::dict {
namespace {

using namespace pellum::dict::testing;
namespace th = vantrel::api::test_hooks;
using checkpoint_worker::FeedOutcome;
using replicator::Provisioned;

// An event of a type not listed here comes out as "cards", so an unexpected event shows up in a
// comparison instead of being dropped.
std::string event_name(const sync::SyncEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, sync::DictStarted>) return "started";
        if constexpr (std::is_same_v<T, sync::DictProgress>) return "progress";
        if constexpr (std::is_same_v<T, sync::DictInstalling>) return "installing";
        if constexpr (std::is_same_v<T, sync::DictCompleted>) return "completed";
        if constexpr (std::is_same_v<T, sync::DictDeferred>) return "deferred";
        if constexpr (std::is_same_v<T, sync::DictFailed>) return "failed";
        return "cards";
      },
      e);
}

// Consecutive progress events collapse into one name.
std::vector<std::string> event_names(const std::vector<sync::SyncEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    std::string n = event_name(e);
    // Only neighbours collapse: progress, progress, installing gives progress, installing, while a
    // progress after another event is listed again. How many progress events a download sends is
    // therefore left open.
    if (n == "progress" && !out.empty() && out.back() == n) continue;
    out.push_back(n);
  }
  return out;
}

// A data directory with its pool, the fake API, nginx as the storage host, a runtime
// on a clock 1000 times faster than real time, and captured events.
class Provisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening attaches the dictionary but installs nothing, so a test starts at schema version 0
    // until it provisions or installs one itself.
    auto pool = db::open_user_database(dir_.path, 2, dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().message();
    pool_.emplace(std::move(*pool));
    api_ = fakes::FakeApi::start().value();
    nginx_ = fakes::Nginx::start().value();
    runtime_ = base::Runtime::open({.workers = 2, .clock = &clock_}).value();
    th::Config c;
    c.api_base_url = api_->base_url();
    // The hooks are not passed to the code under test but apply to the whole process, which is why
    // TearDown resets them.
    th::install(c);
  }
  void TearDown() override {
    // Lets go of responses that a stall fault still holds back, before the fake API is destroyed
    // with the fixture.
    api_->release_stalls();
    th::reset();
  }

  ProvisioningContext ctx() { return ProvisioningContext{*pool_, *runtime_}; }
  // The lock is needed because a run may report events from another thread. Tests read events_
  // without it, once the run has returned or been joined. The sink holds `this` and must not
  // outlive the fixture.
  sync::SyncEventSink sink() {
    return [this](sync::SyncEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    };
  }
  base::Result<replicator::ProvisionResult> provision(ProvisionReason reason = ProvisionReason::fresh) {
    return replicator::provision_dictionary_artifact(ctx(), sink(), reason);
  }
  // The spooled usage events since the last clear_usage(): "name props".
  std::vector<std::string> usage() {
    auto conn = pool_->get();
    std::vector<std::string> out;
    for (auto& row : db::testing::rows(**conn, "SELECT name, props FROM event_spool ORDER BY id")) {
      out.push_back(row.at(0) + " " + row.at(1));
    }
    return out;
  }
  std::vector<std::string> usage_names() {
    std::vector<std::string> out;
    // Cuts at the first space, so `dict.provision_start {"reason":...}` becomes
    // `dict.provision_start`. The props that follow may contain spaces without harm.
    for (const auto& u : usage()) out.push_back(u.substr(0, u.find(' ')));
    return out;
  }
  void clear_usage() {
    auto conn = pool_->get();
    ASSERT_TRUE((*conn)->execute_batch("DELETE FROM event_spool"));
  }
  // Serves `bytes` from nginx, where the API redirects.
  void serve_from_storage(const std::string& bytes) {
    ASSERT_TRUE(nginx_->write_file("dictionary.artifact", bytes).has_value());
    api_->set_artifact(bytes, "", nginx_->url("dictionary.artifact"));
  }
  std::vector<std::string> found(std::string_view q) { return found_headwords(*pool_, q); }
  LanguageRow language(const std::string& name) {
    auto conn = pool_->get();
    auto st = (*conn)->prepare("SELECT name, synced_at, synced_id FROM dict.languages WHERE name = ?1");
    EXPECT_TRUE(st->bind_text(1, name));
    // Expects the language to have a row; step() gives false when there is none and the test is
    // marked as failed.
    EXPECT_TRUE(*st->step());
    LanguageRow row{.name = std::string(st->column_text(0)), .synced_at = std::nullopt, .synced_id = std::nullopt};
    // Nulls are checked first because SQLite reads a null column as 0 or as no text, and a row
    // without a checkpoint must stay distinct from one with a checkpoint at 0.
    if (!st->column_is_null(1)) row.synced_at = st->column_int64(1);
    if (!st->column_is_null(2)) row.synced_id = std::string(st->column_text(2));
    return row;
  }
  // Probes by taking the lease and giving it straight back, so a free lease is free again
  // afterwards and a held one is not disturbed. Errors count as not free.
  bool lease_free() {
    auto taken = db::acquire_sync_lease(*pool_, "pid:1", std::chrono::seconds(120));
    if (!taken || !*taken) return false;
    return db::release_sync_lease(*pool_, "pid:1").value_or(false);
  }
  // The artifact files beside the dictionary.
  std::vector<std::string> artifact_files() {
    std::vector<std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(dir_.path)) {
      const std::string name = f.path().filename().string();
      if (name.starts_with("dictionary.db.artifact")) out.push_back(name);
    }
    // Directory iteration has no defined order; sorting lets tests compare whole lists and rely on
    // positions.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  std::optional<db::PellumPool> pool_;
  std::unique_ptr<fakes::FakeApi> api_;
  std::unique_ptr<fakes::Nginx> nginx_;
  // Declared before runtime_, which keeps a pointer to it, so that the clock is destroyed after
  // the runtime.
  base::SystemClock clock_{1000.0};
  std::unique_ptr<base::Runtime> runtime_;
  std::mutex mu_;
  std::vector<sync::SyncEvent> events_;
};

TEST_F(Provisioning, ArtifactThroughTheStorageRedirectIsInstalledAndTheFeedThenMovesTheCheckpointPerPage) {
  // Holds the entries apple1 to apple40: the helper takes a prefix, the first number and a count.
  // The search for apple12 below therefore proves that the contents arrived, not just the schema
  // version.
  serve_from_storage(sealed_artifact(dir_.path, "first", word_entries("apple", 1, 40)));
  ASSERT_EQ(*dictionary_schema_version(*pool_), 0);
  auto r = provision(*provision_reason_for(0));
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->kind, Provisioned::Installed);
  EXPECT_EQ(event_names(events_), (std::vector<std::string>{"started", "progress", "installing", "completed"}));
  for (const auto& e : events_) {
    if (const auto* p = std::get_if<sync::DictProgress>(&e)) {
      EXPECT_EQ(p->total_count, 1);
    }
  }
  const auto spooled = usage();
  ASSERT_EQ(spooled.size(), 2u);
  EXPECT_EQ(spooled[0], R"(dict.provision_start {"reason":"fresh","schema_version":6})");
  // Only the beginning is compared because the seconds depend on how long the run took.
  EXPECT_TRUE(
      spooled[1].starts_with(R"(dict.provision {"outcome":"ok","reason":"fresh","schema_version":6,"seconds":)"))
      << spooled[1];
  EXPECT_TRUE(lease_free());
  // A finished run leaves no downloaded file beside the dictionary and, as checked above, no
  // lease.
  EXPECT_EQ(artifact_files(), std::vector<std::string>{});
  EXPECT_EQ(*dictionary_schema_version(*pool_), 6);
  EXPECT_EQ(found("apple12"), std::vector<std::string>{"apple12"});
  EXPECT_FALSE(api_->journal()[0].header("Authorization").has_value());

  // The feed: two pages (45 entries, then 2), applied in runs of 20.
  auto page1 = word_entries("feed", 1000, 45);
  auto page2 = word_entries("feed", 2000, 2);
  // The first page carries the cursor "page-1", which leads to the second; the second has no
  // cursor, and that ends the feed.
  api_->set_dictionary_feed("eng", {feed_page(page1, "page-1", 2), feed_page(page2, std::nullopt, 0)});
  // The artifact brought this checkpoint along. Its time and id are what the requests below send
  // as since and since_id.
  const LanguageRow before = language("eng");
  LogCapture logs;
  auto fed = checkpoint_worker::replicate_dictionary(ctx(), before);
  ASSERT_TRUE(fed) << fed.error().chain();
  EXPECT_EQ(fed->outcome, FeedOutcome::Done);
  EXPECT_EQ(fed->skipped, 0u);
  EXPECT_EQ(found("feed1044"), std::vector<std::string>{"feed1044"});
  EXPECT_EQ(found("feed2001"), std::vector<std::string>{"feed2001"});
  EXPECT_EQ(language("eng").synced_id, page2.back().id.to_string());
  EXPECT_EQ(language("eng").synced_at, page2.back().updated_at.unix_micros());
  int moves = 0;
  // Each comparison adds 0 or 1. Two pages give two moves, although 45 entries in runs of 20 need
  // three runs for the first page alone: the checkpoint moves per page, not per run.
  for (const auto& l : logs.lines()) moves += l.message.starts_with("eng synched to ");
  EXPECT_EQ(moves, 2);
  std::vector<std::string> targets;
  for (const auto& j : api_->journal()) {
    if (j.path == "/dictionary/eng/modifications") targets.push_back(j.target);
  }
  const std::string since =
      fmt::format("/dictionary/eng/modifications?schema_version=6&since=2023-11-14T22%3A13%3A20Z&since_id={}",
                  entry_uuid(0).to_string());
  // Both requests carry the since and since_id the run began with. The checkpoint has moved in the
  // database by the second one, but only the after cursor is added.
  EXPECT_EQ(targets, (std::vector<std::string>{since + "&limit=500", since + "&after=page-1&limit=500"}));
  EXPECT_EQ(usage().size(), 2u);  // no catch-up: no page held 500 entries
}

TEST_F(Provisioning, DefersToAnotherLiveHolder) {
  serve_from_storage(sealed_artifact(dir_.path, "a", word_entries("apple", 1, 3)));
  // pid:1 stands for the other holder because that process exists on any running Linux system, so
  // the lease does not look abandoned.
  ASSERT_TRUE(*db::acquire_sync_lease(*pool_, "pid:1", std::chrono::seconds(120)));
  auto r = provision(ProvisionReason::schema_bump);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->kind, Provisioned::Deferred);
  EXPECT_EQ(event_names(events_), std::vector<std::string>{"deferred"});
  // A deferred run records a single event with 0 seconds and no dict.provision_start, since it
  // stops before any request is made.
  EXPECT_EQ(usage(),
            std::vector<std::string>{
                R"(dict.provision {"outcome":"deferred","reason":"schema_bump","schema_version":6,"seconds":0})"});
  EXPECT_TRUE(api_->journal().empty());
  EXPECT_EQ(artifact_files(), std::vector<std::string>{});
  // A second acquire is refused even for the same holder id, so this shows that the deferred run
  // left the other holder's lease in place.
  EXPECT_FALSE(*db::acquire_sync_lease(*pool_, "pid:1", std::chrono::seconds(120)));
}

TEST_F(Provisioning, AnArtifactThatCameOnlyOverIpv4IsRecordedBeforeTheInstall) {
  api_->set_artifact(sealed_artifact(dir_.path, "a", word_entries("apple", 1, 5)), "\"v1\"");
  // The default route cannot connect to the API; the IPv4 route can.
  th::Config c = th::current();
  // The entry reads host:port:connect-host:connect-port. Connections meant for the API's port go
  // to a closed one and are refused, which leaves only the fallback route.
  c.default_route_connect_to = {fmt::format("127.0.0.1:{}:127.0.0.1:{}", api_->port(), api_->closed_port())};
  th::install(c);
  LogCapture logs;
  auto r = provision();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(usage_names(), (std::vector<std::string>{"dict.provision_start", "sync.recover", "dict.provision"}));
  EXPECT_EQ(usage()[1], R"(sync.recover {"fallback":"ipv4","subsystem":"dictionaries"})");
  // Positions are stored as index + 1, so that 0 can mean "not logged". The check then needs both
  // messages, with the warning before the install.
  size_t warned = 0, installing = 0;
  const auto lines = logs.lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].message == "dictionary artifact downloaded only via the ipv4 fallback") warned = i + 1;
    if (lines[i].message == "dictionary artifact downloaded; installing") installing = i + 1;
  }
  EXPECT_TRUE(warned != 0 && warned < installing);
}

TEST_F(Provisioning, ReplacedArtifactRestartsOnceAndOtherFailuresDoNot) {
  const std::string bytes = sealed_artifact(dir_.path, "a", word_entries("apple", 1, 200));
  api_->set_artifact(bytes, "\"v1\"");
  // Queues two faults that are used up in turn. The download breaks off after 500 bytes, and the
  // attempt to resume at byte 500 is answered under the ETag "v2" instead of "v1", so the rest
  // belongs to another artifact. Requests after that get the real one.
  auto replaced_once = [&] {
    api_->add_fault({.path = "/dictionary/artifact", .times = 1, .drop_after_bytes = 500});
    api_->add_fault({.path = "/dictionary/artifact",
                     .times = 1,
                     .status = 206,
                     .body = "x",
                     .headers = {{"ETag", "\"v2\""}, {"Content-Range", "bytes 500-999/1000"}}});
  };
  replaced_once();
  LogCapture logs;
  auto r = provision();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(usage_names(), (std::vector<std::string>{"dict.provision_start", "sync.recover", "dict.provision"}));
  EXPECT_EQ(usage()[1], R"(sync.recover {"fallback":"restart","subsystem":"dictionaries"})");
  bool warned = false;
  for (const auto& l : logs.lines()) {
    warned |=
        l.level == base::log::Level::Warn &&
        l.message.starts_with("the artifact was replaced while it downloaded: the artifact's resume at byte 500") &&
        l.message.ends_with("; starting the download over on the current artifact");
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(found("apple150"), std::vector<std::string>{"apple150"});

  // Replaced twice: the second failure is final.
  clear_usage();
  events_.clear();
  // Four faults in all: the download and its resume, then the restarted download and its resume.
  // The single restart is used up by then and the run fails.
  replaced_once();
  replaced_once();
  r = provision();
  ASSERT_FALSE(r);
  EXPECT_TRUE(vantrel::api::is_artifact_replaced(r.error()));
  // There is no sync.recover here, although the download was restarted: the event stands for a
  // recovery that worked.
  EXPECT_EQ(usage_names(), (std::vector<std::string>{"dict.provision_start", "dict.provision"}));
  ASSERT_EQ(event_names(events_).back(), "failed");
  // The event carries the whole error chain, the same text the caller gets, not just the outermost
  // message.
  EXPECT_EQ(std::get<sync::DictFailed>(events_.back()).error, r.error().chain());
  EXPECT_EQ(artifact_files(), std::vector<std::string>{});
  EXPECT_TRUE(lease_free());

  // A body that fails its tag is not fetched again; the dictionary stays.
  std::string tampered = bytes;
  // Flips the lowest bit of the last byte. The length stays right, so the download itself
  // completes and the failure comes from authenticating the body.
  tampered.back() = static_cast<char>(tampered.back() ^ 1);
  api_->clear_faults();
  // Emptied so that the count of 1 below covers this run alone and proves that no second download
  // was tried.
  api_->clear_journal();
  api_->set_artifact(tampered, "\"v3\"");
  events_.clear();
  r = provision();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().chain().starts_with("artifact body was ")) << r.error().chain();
  EXPECT_TRUE(r.error().chain().ends_with(": encrypted payload failed authentication"));
  EXPECT_EQ(api_->journal().size(), 1u);
  EXPECT_EQ(std::get<sync::DictFailed>(events_.back()).error, r.error().chain());
  EXPECT_EQ(found("apple150"), std::vector<std::string>{"apple150"});
  EXPECT_EQ(artifact_files(), std::vector<std::string>{});
}

TEST_F(Provisioning, LostLeaseStopsBeforeInstalling) {
  th::Config c = th::current();
  c.time_scale = 0.1;  // the stalled body falls silent after 3 s
  th::install(c);
  api_->set_artifact(sealed_artifact(dir_.path, "a", word_entries("apple", 1, 50)), "\"v1\"");
  api_->add_fault({.path = "/dictionary/artifact", .times = 1, .stall_after_bytes = 300});
  // Runs on the runtime's workers, because this thread has to change the lease while the download
  // is stalled.
  auto run = runtime_->spawn([this] { return provision(); });
  // Once the download is under way, another process takes the lease over.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A run takes the lease before its first request, so an entry in the journal means that the
  // lease is held and can be released below. The deadline keeps a run that never gets there from
  // hanging the test.
  while (api_->journal().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The run is in this process and holds the lease under lease_holder_id(), so the test can
  // release it in its name and hand it to pid:1.
  ASSERT_TRUE(*db::release_sync_lease(*pool_, db::lease_holder_id()));
  ASSERT_TRUE(*db::acquire_sync_lease(*pool_, "pid:1", std::chrono::seconds(120)));
  auto r = run.join().value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the provisioning lease was lost to another process; the artifact is not installed");
  // Still 0: the artifact was not installed although the lease was lost only after the download
  // had begun.
  EXPECT_EQ(*dictionary_schema_version(*pool_), 0);
  EXPECT_EQ(artifact_files(), std::vector<std::string>{});
  EXPECT_EQ(event_names(events_).back(), "failed");
}

// Another process takes the lease after the download, before the heartbeat could see
// it: the renewal right before the install finds it gone and nothing is installed.
TEST_F(Provisioning, LeaseTakenBetweenHeartbeatsStopsTheInstall) {
  api_->set_artifact(sealed_artifact(dir_.path, "a", word_entries("apple", 1, 5)), "\"v1\"");
  // The sink is called from inside the run, so the lease changes hands at an exact point: after
  // DictInstalling is reported and before the renewal that follows it. No timing is involved.
  auto taken_at_install = [this](sync::SyncEvent e) {
    if (std::holds_alternative<sync::DictInstalling>(e)) {
      EXPECT_TRUE(*db::release_sync_lease(*pool_, db::lease_holder_id()));
      EXPECT_TRUE(*db::acquire_sync_lease(*pool_, "pid:1", std::chrono::seconds(120)));
    }
    // Passed on to the normal sink, so that events_ still records the run and can be checked for
    // the final "failed".
    sink()(std::move(e));
  };
  auto r = replicator::provision_dictionary_artifact(ctx(), taken_at_install, ProvisionReason::fresh);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the provisioning lease was lost to another process; the artifact is not installed");
  EXPECT_EQ(*dictionary_schema_version(*pool_), 0);
  EXPECT_EQ(artifact_files(), std::vector<std::string>{});
  EXPECT_EQ(event_names(events_).back(), "failed");
}

// Each run downloads into a file named for its holder; files that runs of ended
// processes left behind (and the shared file of earlier builds) are removed, a live
// holder's file is left alone.
TEST_F(Provisioning, EachRunHasItsOwnArtifactFile) {
  const std::string dict = dir_.file("dictionary.db");
  write_file(dict + ".artifact", "old shared file");
  // 999999999 is above the highest process id Linux hands out, so this holder cannot be alive,
  // while pid:1 in the next file is.
  write_file(dict + ".artifact.pid:999999999.1", "left by a killed run");
  write_file(dict + ".artifact.pid:1.4", "a live holder's");
  api_->set_artifact(sealed_artifact(dir_.path, "a", word_entries("apple", 1, 5)), "\"v1\"");
  std::vector<std::string> during;
  auto look_at_install = [&](sync::SyncEvent e) {
    // The install is the one moment when the run's own file is complete and not yet removed, so
    // the directory is listed there. By then the leftovers have to be gone.
    if (std::holds_alternative<sync::DictInstalling>(e)) during = artifact_files();
    sink()(std::move(e));
  };
  auto r = replicator::provision_dictionary_artifact(ctx(), look_at_install, ProvisionReason::fresh);
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(during.size(), 2u) << fmt::format("{}", fmt::join(during, " "));
  // The list is sorted, and '.' comes before the digits, so "pid:1.4" precedes the file of a
  // longer process id even if that id also begins with 1.
  EXPECT_EQ(during[0], "dictionary.db.artifact.pid:1.4");
  EXPECT_TRUE(during[1].starts_with("dictionary.db.artifact." + db::lease_holder_id() + ".")) << during[1];
  EXPECT_EQ(artifact_files(), std::vector<std::string>{"dictionary.db.artifact.pid:1.4"});
}

TEST(ProvisionHeartbeat, RenewsEveryThirtySecondsAndNoticesALostLease) {
  TempDir dir;
  auto pool = db::open_user_database(dir.path, 1, dict::attach_dictionary).value();
  base::FakeClock clock;
  const base::Timestamp t0 = clock.wall_now();
  const std::string me = db::lease_holder_id();
  ASSERT_TRUE(*db::acquire_sync_lease(pool, me, std::chrono::seconds(120), t0));
  std::atomic<bool> lost{false};
  // token is how a caller tells the heartbeat to stop; lost and lost_signal are how the heartbeat
  // reports back. This test never cancels token, so the thread can only end because the lease was
  // lost.
  base::CancelToken token, lost_signal;
  std::thread beat([&] { replicator::renew_provisioning_lease(pool, me, clock, token, lost, lost_signal); });
  for (int i = 0; i < 3; ++i) {
    // Time may only move once the heartbeat is asleep on the fake clock. An advance before that
    // would not wake it, and the number of renewals would no longer be certain.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(std::chrono::seconds(30));
  }
  // The heartbeat sleeping again means that its third renewal has been written, so the lease can
  // be read now.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Three renewals: the lease runs to t0 + 90 + 120 s.
  EXPECT_TRUE(*db::provisioning_lease_held_elsewhere(pool, *t0.plus_seconds(209)));
  EXPECT_FALSE(*db::provisioning_lease_held_elsewhere(pool, *t0.plus_seconds(211)));
  // Taken over: the next renewal reports it and the heartbeat stops.
  ASSERT_TRUE(*db::release_sync_lease(pool, me));
  ASSERT_TRUE(*db::acquire_sync_lease(pool, "pid:1", std::chrono::seconds(120), clock.wall_now()));
  clock.advance(std::chrono::seconds(30));
  beat.join();
  EXPECT_TRUE(lost.load());
  EXPECT_TRUE(lost_signal.cancelled());
  // A lost lease is reported through its own signal and leaves the caller's token alone, so the
  // two reasons to stop can be told apart.
  EXPECT_FALSE(token.cancelled());
}

// The child of the two-process test: provisions the data directory it is given.
// Exit 0 installed, 3 deferred (with DictDeferred as its only event), 1 otherwise.
TEST(ProvisionChild, DISABLED_Run) {
  const char* data = std::getenv("KELVA_TEST_PROVISION_DATA");
  const char* api = std::getenv("KELVA_TEST_PROVISION_API");
  // Without the variables this is not a child, for example when someone runs all disabled tests by
  // hand, and the test is skipped.
  if (!data || !api) GTEST_SKIP();
  th::Config c;
  c.api_base_url = api;
  th::install(c);
  auto pool = db::open_user_database(data, 1, dict::attach_dictionary);
  if (!pool) std::_Exit(1);
  auto runtime = base::Runtime::open({.workers = 2}).value();
  std::vector<std::string> events;
  auto r = replicator::provision_dictionary_artifact(
      ProvisioningContext{*pool, *runtime}, [&](sync::SyncEvent e) { events.push_back(event_name(e)); },
      ProvisionReason::fresh);
  if (!r) std::_Exit(1);
  // A deferral with any other list of events exits with 4, so the parent, which expects 3, notices
  // it.
  if (r->kind == Provisioned::Deferred) std::_Exit(events == std::vector<std::string>{"deferred"} ? 3 : 4);
  std::_Exit(0);
}

// The variables are set after the fork, so they reach the child and leave this process's
// environment as it was.
pid_t spawn_child(const std::string& data, const std::string& api) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KELVA_TEST_PROVISION_DATA", data.c_str(), 1);
    ::setenv("KELVA_TEST_PROVISION_API", api.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=ProvisionChild.DISABLED_Run", "--gtest_also_run_disabled_tests",
            static_cast<char*>(nullptr));
    // Reached only if execl fails, because it does not return otherwise. 127 is the shell's code
    // for a command that could not be run and matches no outcome of the child test.
    std::_Exit(127);
  }
  return pid;
}

TEST_F(Provisioning, TwoProcessesAtOnceOneDefersAndAKilledHolderIsEvicted) {
  api_->set_artifact(sealed_artifact(dir_.path, "a", word_entries("apple", 1, 20)), "\"v1\"");
  // Stalls the first child's download after 100 bytes, which keeps that child alive and holding
  // the lease. The fault applies once, so the run at the end of the test gets the whole artifact.
  api_->add_fault({.path = "/dictionary/artifact", .times = 1, .stall_after_bytes = 100});
  const pid_t holder = spawn_child(dir_.path.string(), api_->base_url());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the lease and not for a fixed time, since the second child may only start once the
  // first one holds it. Otherwise the second could win and stall nothing.
  while (!*db::provisioning_lease_held_elsewhere(*pool_) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(*db::provisioning_lease_held_elsewhere(*pool_));

  const pid_t second = spawn_child(dir_.path.string(), api_->base_url());
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  ASSERT_TRUE(WIFEXITED(status));
  // 3 means that it deferred and reported DictDeferred as its only event.
  EXPECT_EQ(WEXITSTATUS(status), 3);

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The holder has been killed and waited for. The wait matters: a killed child keeps its process
  // id as a zombie until its parent collects it, and would still appear to exist.
  LogCapture logs;
  auto r = provision();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->kind, Provisioned::Installed);
  bool evicted = false;
  for (const auto& l : logs.lines())
    evicted |= l.message == fmt::format("sync lease holder pid:{} is gone; evicting", holder);
  EXPECT_TRUE(evicted);
  EXPECT_EQ(found("apple7"), std::vector<std::string>{"apple7"});
}

// --- the feed worker -----------------------------------------------------------------------

class Feed : public Provisioning {
 protected:
  // The base fixture comes first because it opens the pool and the directory. Installing the file
  // directly gives each feed test a dictionary with the entries base1 to base3 and a row for eng,
  // without a download in the journal or the usage spool.
  void SetUp() override {
    Provisioning::SetUp();
    write_artifact_database(dir_.file("base.db"), word_entries("base", 1, 3));
    ASSERT_TRUE(artifact::install_artifact_file(dir_.file("dictionary.db"), dir_.file("base.db")));
  }
  base::Result<checkpoint_worker::FeedResult> run(const LanguageRow& row,
                                                  size_t max_pages = checkpoint_worker::kMaxFeedPages) {
    return checkpoint_worker::replicate_dictionary(ctx(), row, max_pages);
  }
  // Counts only the eng feed's path, so other requests to the fake API do not disturb the totals.
  size_t feed_requests() {
    size_t n = 0;
    for (const auto& e : api_->journal()) n += e.path == "/dictionary/eng/modifications";
    return n;
  }
  // The warnings of the feed worker, from `logs`.
  static std::vector<std::string> warnings(const LogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& l : logs.lines()) {
      // Filtered by target as well as level, so warnings from other parts of the run cannot break
      // an exact comparison.
      if (l.level == base::log::Level::Warn && l.target == checkpoint_worker::kLogTarget) out.push_back(l.message);
    }
    return out;
  }
};

TEST_F(Feed, HandsOverOnlyOnAFarBehindFirstPageWithANewerArtifact) {
  const std::string artifact =
      fmt::format(R"({{"id":"{}","updated_at":"2030-01-01T00:00:00Z"}})", entry_uuid(9).to_string());
  // A row without a checkpoint, as for a language that has not been synced yet. An artifact of any
  // age counts as newer than that.
  const LanguageRow fresh{.name = "eng", .synced_at = std::nullopt, .synced_id = std::nullopt};
  struct Case {
    const char* name;
    std::optional<int64_t> remaining;
    bool with_artifact;
    LanguageRow row;
    FeedOutcome want;
  };
  // The worker hands over when more than 20000 entries remain, so 20001 does and 20000 does not.
  // In the last case the checkpoint, 1956528000000000 microseconds, is 2032-01-01, two years after
  // the artifact's 2030-01-01: installing it would go backwards, so the feed is followed even with
  // 50000 remaining.
  const Case cases[] = {
      {.name = "no checkpoint, 20001 behind",
       .remaining = 20001,
       .with_artifact = true,
       .row = fresh,
       .want = FeedOutcome::ProvisionNeeded},
      {.name = "exactly 20000", .remaining = 20000, .with_artifact = true, .row = fresh, .want = FeedOutcome::Done},
      {.name = "no artifact", .remaining = 50000, .with_artifact = false, .row = fresh, .want = FeedOutcome::Done},
      {.name = "artifact older than the checkpoint",
       .remaining = 50000,
       .with_artifact = true,
       .row =
           LanguageRow{.name = "eng", .synced_at = int64_t{1956528000000000}, .synced_id = entry_uuid(1).to_string()},
       .want = FeedOutcome::Done},
  };
  uint32_t n = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto entries = word_entries("hand", n, 2);
    // Each case gets its own entries, hand100, hand110 and so on, so a word that is found can only
    // come from the case being checked.
    n += 10;
    api_->set_dictionary_feed("eng", {feed_page(entries, std::nullopt, k.remaining,
                                                k.with_artifact ? std::optional(artifact) : std::nullopt)});
    auto r = run(k.row);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->outcome, k.want);
    // A handover applies nothing from the page it received, since the artifact is going to replace
    // the dictionary; every other case applies the page as usual.
    EXPECT_EQ(found(entries[0].headword).size(), k.want == FeedOutcome::Done ? 1u : 0u);
  }
  // A fresh row sends neither since nor since_id.
  EXPECT_EQ(api_->journal()[0].target, "/dictionary/eng/modifications?schema_version=6&limit=500");
}

TEST_F(Feed, RefusalsBadEntriesAndTokenlessRefusals) {
  const LanguageRow row = language("eng");
  struct Case {
    int status;
    const char* body;
    bool done;
    const char* refused;
  };
  // Only the first two codes end the run without an error, each recorded as a usage event. The
  // same status with another code or without readable JSON is a failure, and so is a 401.
  const Case cases[] = {
      {.status = 503,
       .body = R"({"errors":[{"code":"artifact_pending"}]})",
       .done = true,
       .refused = "artifact_pending"},
      {.status = 503,
       .body = R"({"errors":[{"code":"schema_unsupported"}]})",
       .done = true,
       .refused = "schema_unsupported"},
      {.status = 503, .body = R"({"errors":[{"code":"maintenance"}]})", .done = false, .refused = nullptr},
      {.status = 503, .body = "not json", .done = false, .refused = nullptr},
      {.status = 401, .body = R"({"errors":[{"code":"unauthorized"}]})", .done = false, .refused = nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    clear_usage();
    // The previous case's fault is removed before the next is added, so one case's answer cannot
    // serve another.
    api_->clear_faults();
    api_->add_fault({.path = "/dictionary/eng/modifications", .status = k.status, .body = k.body});
    auto r = run(row);
    EXPECT_EQ(r.has_value(), k.done);
    if (k.refused) {
      EXPECT_EQ(usage(),
                std::vector<std::string>{fmt::format(R"(dict.feed_refused {{"code":"{}","lang":"eng"}})", k.refused)});
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(usage().empty());
      // No token went with the request: a 401 refuses none.
      EXPECT_FALSE(vantrel::api::is_token_refused(r.error()));
    }
  }
  api_->clear_faults();

  // Unreadable entries (a bad tag, Base64 that is not, a record that does not read) are
  // skipped with a warning naming the language and the entry; the rest of the page is
  // applied and the checkpoint moves to its last readable entry. The next run goes on
  // from there.
  auto entries = word_entries("bad", 500, 4);
  std::vector<std::string> sealed;
  for (const auto& e : entries) sealed.push_back(sealed_entry(e));
  // Swaps one character for another valid Base64 letter, so the text still decodes and the failure
  // comes from the authentication tag.
  sealed[1][40] = sealed[1][40] == 'A' ? 'B' : 'A';
  const std::string unreadable_id = entry_uuid(777).to_string();
  // The page now holds, in order: 500, the altered 501, this record, 502, 503 and, after the next
  // line, the text that is not Base64. This record opens but lacks fields, so its id is known and
  // the warning can name it; the other two are named by position, #2 and #6.
  sealed.insert(sealed.begin() + 2, sealed_text(fmt::format(R"({{"id":"{}","lang":"eng"}})", unreadable_id)));
  sealed.push_back("not base64!");
  api_->set_dictionary_feed("eng", {feed_page_of(sealed, std::nullopt)});
  LogCapture logs;
  auto r = run(row);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->outcome, FeedOutcome::Done);
  EXPECT_EQ(r->skipped, 3u);
  for (uint32_t n : {500u, 502u, 503u}) EXPECT_EQ(found(fmt::format("bad{}", n)).size(), 1u) << n;
  EXPECT_TRUE(found("bad501").empty());
  // The checkpoint is at 503, the last entry that could be read, and not held back by the
  // unreadable ones before it.
  EXPECT_EQ(language("eng").synced_id, entries.back().id.to_string());
  std::vector<std::string> warned;
  for (const auto& l : logs.lines()) {
    if (l.level == base::log::Level::Warn && l.target == checkpoint_worker::kLogTarget) {
      // Keeps the part that names the language and the entry and cuts off the reason.
      warned.push_back(l.message.substr(0, l.message.find(" that cannot be read")));
    }
  }
  EXPECT_EQ(warned, (std::vector<std::string>{"eng: skipped a feed entry #2 of the page",
                                              "eng: skipped a feed entry " + unreadable_id,
                                              "eng: skipped a feed entry #6 of the page"}));

  // A language name that is no three-letter code is not put into a URL.
  api_->clear_journal();
  // The name would change the path of the request, so it is refused as an invalid argument before
  // anything is sent; the empty journal confirms that.
  r = run(LanguageRow{.name = "../x", .synced_at = std::nullopt, .synced_id = std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::ErrorKind::InvalidArgument);
  EXPECT_TRUE(api_->journal().empty());
}

// A feed that does not end fails the language's run within a few requests, with an
// error naming the language's feed: a page cursor that comes back, pages without an
// entry under ever new cursors, or more pages than a run may ask for. What the run
// applied stays, the checkpoint at the last entry it read, and the warning of a cut
// says so.
TEST_F(Feed, AFeedThatDoesNotEndFailsTheRunNamingTheFeed) {
  struct Case {
    const char* name;
    uint32_t first_entry;
    size_t pages;  // of one entry each, "page-1"... after each but the last
    std::optional<fakes::Fault> fault;
    size_t max_pages;
    std::string error;
    // With a returning cursor the second answer repeats page-0 and ends the run at 2. With an
    // endless feed one real page is followed by the 20 empty ones that are tolerated, which makes
    // 21. With a limit of 3 the run stops at 3 of the 5 pages.
    size_t requests;
    size_t applied;  // pages whose entry is found afterwards
    std::vector<std::string> warned;
  };
  const std::string path = "/dictionary/eng/modifications";
  const Case cases[] = {
      // The fault only bounds a worker without the guard.
      {.name = "a page cursor that comes back",
       .first_entry = 800,
       .pages = 1,
       .fault = fakes::Fault{.path = path, .status = 500, .skip = 50},
       .max_pages = checkpoint_worker::kMaxFeedPages,
       .error = "the eng dictionary feed sent back the page cursor page-0 a second time",
       .requests = 2,
       .applied = 1,
       .warned = {}},
      {.name = "pages without an entry",
       .first_entry = 810,
       .pages = 2,
       .fault = fakes::Fault{.path = path, .times = 100, .skip = 1, .endless_feed = true},
       .max_pages = checkpoint_worker::kMaxFeedPages,
       .error = "the eng dictionary feed sent 20 pages in a row without a record",
       .requests = 21,
       .applied = 1,
       .warned = {"eng dictionary pull stopped after 21 pages; the next run goes on from its cursor"}},
      {.name = "more pages than a run may ask for",
       .first_entry = 820,
       .pages = 5,
       .fault = std::nullopt,
       .max_pages = 3,
       .error = "the eng dictionary feed did not end within 3 pages",
       .requests = 3,
       .applied = 3,
       .warned = {"eng dictionary pull stopped after 3 pages; the next run goes on from its cursor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pages;
    for (size_t i = 0; i < c.pages; ++i) {
      // A single page points back to itself, while in a longer feed each page names the next and
      // the last has no cursor.
      const bool last = i + 1 == c.pages;
      // A page that comes back names itself: "page-0" is the first page's cursor.
      std::optional<std::string> after = c.pages == 1 ? std::optional<std::string>("page-0")
                                         : last       ? std::nullopt
                                                      : std::optional(fmt::format("page-{}", i + 1));
      pages.push_back(feed_page(word_entries("cut", c.first_entry + static_cast<uint32_t>(i), 1), after));
    }
    api_->set_dictionary_feed("eng", pages);
    // Also removes the fault of the case before, which would otherwise answer requests of this
    // one.
    api_->clear_faults();
    if (c.fault) api_->add_fault(*c.fault);
    api_->clear_journal();
    LogCapture logs;
    // The row is read again for each case, so a run starts from the checkpoint the previous one
    // left. This is also how the next run goes on after a cut.
    auto r = run(language("eng"), c.max_pages);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(feed_requests(), c.requests);
    for (size_t i = 0; i < c.pages; ++i) {
      EXPECT_EQ(found(fmt::format("cut{}", c.first_entry + i)).size(), i < c.applied ? 1u : 0u) << i;
    }
    // The last applied entry is first_entry + applied - 1: for the page limit 820 + 3 - 1 = 822.
    // The failed run keeps this progress.
    EXPECT_EQ(language("eng").synced_id, entry_uuid(c.first_entry + static_cast<uint32_t>(c.applied) - 1).to_string());
    EXPECT_EQ(warnings(logs), c.warned);
  }
  api_->clear_faults();
}

// Unreadable entries are skipped, but a page none of whose entries can be read (a
// wrong key, a changed format) fails the run with an error that names the feed and
// counts what the run could not read, the first entry's failure as its cause. The
// pages before it stay, and the checkpoint stays at the last readable entry.
TEST_F(Feed, APageOfOnlyUnreadableEntriesFailsTheRun) {
  const auto readable = word_entries("good", 900, 2);
  std::vector<std::string> first;
  for (const auto& e : readable) first.push_back(sealed_entry(e));
  // One unreadable entry beside two readable ones does not fail the first page, but it counts
  // towards the total for the run.
  first.push_back("not base64!");
  std::string tampered = sealed_entry(word_entry(910, "good910"));
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
  // The tampered entry comes first, so its failure to open is the cause in the error chain, and
  // not the incomplete record after it.
  const std::vector<std::string> unreadable = {
      tampered, sealed_text(fmt::format(R"({{"id":"{}","lang":"eng"}})", entry_uuid(911).to_string()))};
  api_->set_dictionary_feed("eng", {feed_page_of(first, "page-1"), feed_page_of(unreadable, "page-2"),
                                    feed_page(word_entries("good", 920, 1), std::nullopt)});
  api_->clear_journal();
  auto r = run(language("eng"));
  ASSERT_FALSE(r);
  // 2 is the size of the failing page; 3 adds the entry that was skipped on the first page.
  EXPECT_EQ(r.error().message(),
            "none of the 2 entries of a page of the eng dictionary feed can be read (3 unreadable in this run)");
  EXPECT_EQ(r.error().chain(), r.error().message() + ": the entry does not open with the payload key: Error");
  // The third page is never asked for, although the second one gave a cursor to it, and so good920
  // is not found below.
  EXPECT_EQ(feed_requests(), 2u);
  EXPECT_EQ(found("good901").size(), 1u);
  EXPECT_TRUE(found("good920").empty());
  EXPECT_EQ(language("eng").synced_id, readable.back().id.to_string());
}

TEST_F(Feed, FullPagesRecordTheCatchUp) {
  // 500 entries fill a page, since that is the limit the worker asks for. A full page is what
  // makes a run count as a catch-up; the earlier test with pages of 45 and 2 entries records none.
  auto full = word_entries("full", 10000, 500);
  auto tail = word_entries("tail", 20000, 1);
  api_->set_dictionary_feed("eng", {feed_page(full, "page-1"), feed_page(tail, std::nullopt)});
  auto r = run(language("eng"));
  ASSERT_TRUE(r) << r.error().chain();
  const auto spooled = usage();
  // One event covers the whole run: 2 pages and 500 + 1 = 501 rows, not one event per full page.
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_TRUE(spooled[0].starts_with(R"(dict.catch_up {"lang":"eng","pages":2,"rows":501,"seconds":)")) << spooled[0];
  EXPECT_EQ(language("eng").synced_id, tail.back().id.to_string());
}

}  // namespace
}  // namespace pellum::dict
