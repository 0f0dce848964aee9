#include "pellum/sync/pass.h"

#include "dict/dict_test_support.h"
#include "pellum/account/account.h"
#include "pellum/db/operations.h"
#include "sync/sync_test_support.h"
#include "vantrel/api/errors.h"

namespace pellum::sync {
namespace {

// Phases that record what ran and fail or answer as a test script says; every event
// and every call lands in one trace.
class ScriptedPass : public testing::SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    phases_.replicate_flashcards = [this](const db::PellumPool&, const SyncEventSink& sink) -> base::Result<void> {
      trace_.push_back("cards");
      if (cards_error_) return base::fail(*cards_error_);
      sink(CardsPulled{});
      return {};
    };
    phases_.sync_user_settings = [this](const db::PellumPool&) -> base::Result<void> {
      trace_.push_back("settings");
      if (settings_error_) return base::fail(*settings_error_);
      return {};
    };
    phases_.dictionary_schema_version = [this](const db::PellumPool&) -> base::Result<int> {
      trace_.push_back("version");
      return version_;
    };
    phases_.provision_dictionary_artifact = [this](const db::PellumPool&, ProvisionReason reason,
                                                   const SyncEventSink&) -> base::Result<Provisioned> {
      trace_.push_back(fmt::format("provision {}", track::word(reason)));
      if (provision_error_) return base::fail(*provision_error_);
      return deferred_ ? Provisioned::Deferred : Provisioned::Installed;
    };
    phases_.ensure_dictionary_triggers = [this](const db::PellumPool&) -> base::Result<void> {
      trace_.push_back("triggers");
      return {};
    };
    phases_.replicate_dictionary = [this](const db::PellumPool&, const db::LanguageRow& row) -> base::Result<bool> {
      trace_.push_back("feed " + row.name);
      if (auto e = feed_error_.find(row.name); e != feed_error_.end()) return base::fail(e->second);
      auto it = feed_.find(row.name);
      if (it == feed_.end() || it->second.empty()) return false;
      auto answer = it->second.front();
      if (it->second.size() > 1) it->second.erase(it->second.begin());
      if (!answer) return base::fail(base::ErrorKind::Database, "disk I/O error");
      return *answer;
    };
    phases_.flush_event_spool = [this](const db::PellumPool&) { trace_.push_back("flush"); };
    phases_.clear_local_session = account::clear_local_session;
  }
  SyncEventSink sink() {
    return [this](SyncEvent e) { trace_.push_back(debug_text(e)); };
  }
  void languages(std::initializer_list<const char*> names) {
    for (const char* n : names) exec("INSERT INTO dict.languages (name) VALUES (?)", {std::string(n)});
  }
  std::vector<std::string> spooled_names() {
    std::vector<std::string> out;
    for (const auto& r : rows("SELECT name, json_extract(props, '$.subsystem') FROM event_spool ORDER BY id")) {
      out.push_back(r[0] + " " + r[1]);
    }
    return out;
  }

  SyncPhases phases_;
  std::vector<std::string> trace_;
  std::optional<base::Error> cards_error_, settings_error_, provision_error_;
  int version_ = kDictionarySchemaVersion;
  bool deferred_ = false;
  // Per language, the answers of its feed runs in turn (the last repeats): nullopt is
  // a failure, true asks for a fresh artifact.
  std::map<std::string, std::vector<std::optional<bool>>> feed_;
  // Per language, the error of its every feed run (before feed_).
  std::map<std::string, base::Error> feed_error_;
};

TEST_F(ScriptedPass, TheCardHalfRunsEveryPhaseWhateverFails) {
  EXPECT_TRUE(sync_user_data(pool(), runtime(), sink(), phases_).empty());
  EXPECT_EQ(trace_,
            (std::vector<std::string>{"CardsStarted", "cards", "CardsPulled", "settings", "CardsCompleted", "flush"}));
  EXPECT_TRUE(spooled_names().empty());

  // Both phases fail: each is handled under its own name, in order, and the half
  // still completes and uploads.
  trace_.clear();
  cards_error_ = vantrel::api::pravel_error(503, base::json::Value::Object{});
  settings_error_ = base::Error(base::ErrorKind::Database, "database is locked");
  EXPECT_EQ(sync_user_data(pool(), runtime(), sink(), phases_),
            (FailedPhases{{track::SyncSubsystem::cards, "the server answered 503"},
                          {track::SyncSubsystem::settings, "database is locked"}}));
  EXPECT_EQ(trace_, (std::vector<std::string>{"CardsStarted", "cards", "settings", "CardsCompleted", "flush"}));
  EXPECT_EQ(spooled_names(), (std::vector<std::string>{"sync.fail cards", "sync.fail settings"}));
}

// The dictionary half: which phases run for each schema version and provisioning
// outcome.
TEST_F(ScriptedPass, TheDictionaryPhaseByVersionAndProvisioning) {
  languages({"eng", "jpn"});
  const struct {
    const char* name;
    int version;
    bool deferred;
    std::vector<std::string> trace;
  } cases[] = {
      {.name = "current",
       .version = 6,
       .deferred = false,
       .trace = {"version", "triggers", R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng",
                 R"(DictCompleted { lang: "eng", sync_type: Checkpoint })",
                 R"(DictStarted { lang: "jpn", sync_type: Checkpoint })", "feed jpn",
                 R"(DictCompleted { lang: "jpn", sync_type: Checkpoint })", "flush"}},
      {.name = "fresh",
       .version = 0,
       .deferred = false,
       .trace = {"version", "provision fresh", "triggers", R"(DictStarted { lang: "eng", sync_type: Checkpoint })",
                 "feed eng", R"(DictCompleted { lang: "eng", sync_type: Checkpoint })",
                 R"(DictStarted { lang: "jpn", sync_type: Checkpoint })", "feed jpn",
                 R"(DictCompleted { lang: "jpn", sync_type: Checkpoint })", "flush"}},
      {.name = "older", .version = 5, .deferred = true, .trace = {"version", "provision schema_bump", "flush"}},
      {.name = "newer", .version = 7, .deferred = true, .trace = {"version", "provision schema_bump", "flush"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trace_.clear();
    version_ = c.version;
    deferred_ = c.deferred;
    EXPECT_TRUE(sync_dictionary_data(pool(), runtime(), sink(), phases_).empty());
    EXPECT_EQ(trace_, c.trace);
  }
  EXPECT_TRUE(spooled_names().empty());
}

// Three languages, the second fails: the third still runs, and the phase fails with
// the second's error, handled once under dictionaries. A server that cannot be reached
// ends the loop where it is found: the next language would ask it again. An empty
// languages table is no error.
TEST_F(ScriptedPass, AFailingLanguageFailsThePhaseAndTheNextLanguageStillRuns) {
  EXPECT_TRUE(sync_dictionary_data(pool(), runtime(), sink(), phases_).empty());
  EXPECT_EQ(trace_, (std::vector<std::string>{"version", "triggers", "flush"}));

  trace_.clear();
  languages({"eng", "jpn", "kor"});
  feed_["jpn"] = {std::nullopt};
  EXPECT_EQ(sync_dictionary_data(pool(), runtime(), sink(), phases_),
            (FailedPhases{{track::SyncSubsystem::dictionaries, "disk I/O error"}}));
  EXPECT_EQ(trace_,
            (std::vector<std::string>{"version", "triggers", R"(DictStarted { lang: "eng", sync_type: Checkpoint })",
                                      "feed eng", R"(DictCompleted { lang: "eng", sync_type: Checkpoint })",
                                      R"(DictStarted { lang: "jpn", sync_type: Checkpoint })", "feed jpn",
                                      R"(DictFailed { lang: "jpn", sync_type: Checkpoint, error: "disk I/O error" })",
                                      R"(DictStarted { lang: "kor", sync_type: Checkpoint })", "feed kor",
                                      R"(DictCompleted { lang: "kor", sync_type: Checkpoint })", "flush"}));
  EXPECT_EQ(spooled_names(), std::vector<std::string>{"sync.fail dictionaries"});

  trace_.clear();
  feed_error_.emplace("jpn", vantrel::api::silent_error(std::chrono::seconds(30)));
  EXPECT_EQ(sync_dictionary_data(pool(), runtime(), sink(), phases_),
            (FailedPhases{{track::SyncSubsystem::dictionaries, "the server sent nothing for 30s"}}));
  EXPECT_EQ(trace_.size(), 9u);
  EXPECT_EQ(trace_[7], R"(DictFailed { lang: "jpn", sync_type: Checkpoint, error: "the host sent nothing for 30s" })");
  EXPECT_EQ(trace_.back(), "flush");
}

// A language that asks for a fresh artifact after another failed: the artifact is still
// provisioned and every language synced again, and the phase ends with the first failure.
TEST_F(ScriptedPass, AHandOverAfterAFailedLanguageStillProvisionsAndThePhaseStillFails) {
  languages({"eng", "jpn"});
  feed_["eng"] = {std::nullopt, false};
  feed_["jpn"] = {true, false};
  auto r = update_dictionaries(pool(), sink(), phases_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "disk I/O error");
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        "version", "triggers", R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng",
                        R"(DictFailed { lang: "eng", sync_type: Checkpoint, error: "disk I/O error" })",
                        R"(DictStarted { lang: "jpn", sync_type: Checkpoint })", "feed jpn", "provision reprovision",
                        R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng",
                        R"(DictCompleted { lang: "eng", sync_type: Checkpoint })",
                        R"(DictStarted { lang: "jpn", sync_type: Checkpoint })", "feed jpn",
                        R"(DictCompleted { lang: "jpn", sync_type: Checkpoint })"}));
}

// A language row that cannot be read (text that is not UTF-8, a name that is no
// language code) is skipped with a warning: the other languages' feeds still run, so a
// newer artifact can replace the dictionary.
TEST_F(ScriptedPass, UnreadableLanguageRowsAreSkippedWithAWarning) {
  dict::testing::LogCapture log;
  exec("INSERT INTO dict.languages (name) VALUES (CAST(x'ff6e67' AS TEXT)), ('english')");
  exec("INSERT INTO dict.languages (name, synced_id) VALUES ('jpn', CAST(x'ff' AS TEXT))");
  languages({"eng"});
  feed_["eng"] = {true, false};
  EXPECT_TRUE(update_dictionaries(pool(), sink(), phases_));
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        "version", "triggers", R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng",
                        "provision reprovision", R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng",
                        R"(DictCompleted { lang: "eng", sync_type: Checkpoint })"}));
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    if (line.level == base::log::Level::Warn) warnings.push_back(line.message);
  }
  ASSERT_EQ(warnings.size(), 6u);  // each of the three rows, on each of the two reads
  // In key order: "eng", "english", "jpn", then the name that is not UTF-8.
  EXPECT_EQ(warnings[0],
            "skipped dictionary language row 2 that cannot be read: \"english\" is not a three-letter code");
  for (size_t i : {1, 2}) {
    EXPECT_TRUE(warnings[i].starts_with(fmt::format("skipped dictionary language row {} that cannot be read: ", i + 2)))
        << warnings[i];
    EXPECT_NE(warnings[i].find("utf-8"), std::string::npos) << warnings[i];
  }
}

// The feed asks for a fresh artifact on the first language: provisioning with reason
// reprovision, then every language again from a fresh read, without another trigger
// repair; a second request in the same run ends the phase with no third provisioning.
TEST_F(ScriptedPass, TheFeedAsksForAFreshArtifactAtMostOncePerRun) {
  languages({"eng", "jpn"});
  feed_["eng"] = {true, false};
  EXPECT_TRUE(update_dictionaries(pool(), sink(), phases_));
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        "version", "triggers", R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng",
                        "provision reprovision", R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng",
                        R"(DictCompleted { lang: "eng", sync_type: Checkpoint })",
                        R"(DictStarted { lang: "jpn", sync_type: Checkpoint })", "feed jpn",
                        R"(DictCompleted { lang: "jpn", sync_type: Checkpoint })"}));

  trace_.clear();
  feed_["eng"] = {true};
  EXPECT_TRUE(update_dictionaries(pool(), sink(), phases_));
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        "version", "triggers", R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng",
                        "provision reprovision", R"(DictStarted { lang: "eng", sync_type: Checkpoint })", "feed eng"}));

  // A deferred reprovision ends the phase with success too.
  trace_.clear();
  deferred_ = true;
  EXPECT_TRUE(update_dictionaries(pool(), sink(), phases_));
  EXPECT_EQ(trace_.back(), "provision reprovision");

  // A failed provisioning is the phase's error.
  provision_error_ = base::Error(base::ErrorKind::Io, "disk full");
  auto r = update_dictionaries(pool(), sink(), phases_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "disk full");
}

TEST_F(ScriptedPass, TheStampIsRfc3339WithAZeroOffset) {
  const struct {
    base::Timestamp at;
    const char* text;
  } cases[] = {
      {*base::Timestamp::from_unix(1767225600), "2026-01-01T00:00:00+00:00"},
      {base::Timestamp::from_unix(1767225600)->plus_nanos(250'000'000).value(), "2026-01-01T00:00:00.250+00:00"},
      {base::Timestamp::from_unix(1767225600)->plus_nanos(7).value(), "2026-01-01T00:00:00.000000007+00:00"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(stamp_agent_synced_at(pool(), c.at));
    EXPECT_EQ(scalar("SELECT value FROM settings WHERE key = 'agent_synced_at'"), c.text);
  }
}

}  // namespace
}  // namespace pellum::sync
