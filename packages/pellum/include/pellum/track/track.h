// Usage events: the 19 kinds with their wire names and properties, and their recording
// into the local spool (`event_spool`). Recording never fails its caller: a lost event
// is one warning "track {name}: {error}" (target pellum::track) and nothing else.
//
//   track::track(pool, track::CardCreate{.card_id = id, .target_lang = "eng", .from_web = false});
//
// A spool row holds the wire name, the time of recording (database timestamp text) and
// the properties as compact JSON object text with its keys in ascending byte order
// ("{}" for a kind without properties), e.g.
//   dictionary.search  {"found":true,"lang":"eng","result_count":3}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "base/runtime.h"
#include "pellum/db/pool.h"
#include "pellum/db/rows.h"
#include "sqlite/connection.h"

namespace pellum::track {

inline constexpr const char kLogTarget[] = "pellum::track";

// The word sets of the properties.
enum class SyncSubsystem { cards, dictionaries, settings };
enum class FailKind { transport, http, decode, apply };
enum class Fallback { ipv4, api, resume, restart };
enum class ProvisionReason { fresh, schema_bump, reprovision };
enum class ProvisionOutcome { ok, fail, deferred };
enum class FeedRefusalCode { artifact_pending, schema_unsupported };
enum class DismissMode { forever, until_tomorrow };
enum class UpdatePhase { check, download, install };
enum class UpdateHow { restart, quit };

std::string_view word(SyncSubsystem v);
std::string_view word(FailKind v);
std::string_view word(Fallback v);
std::string_view word(ProvisionReason v);
std::string_view word(ProvisionOutcome v);
std::string_view word(FeedRefusalCode v);
std::string_view word(DismissMode v);
std::string_view word(UpdatePhase v);
std::string_view word(UpdateHow v);

// The kinds, in declaration order; each carries exactly its properties.
struct WordLookup {
  std::string lang;
  bool found = false;
  int64_t result_count = 0;
};
struct DictionarySearch {
  std::string lang;
  bool found = false;
  int64_t result_count = 0;
};
struct CardCreate {
  std::string card_id;
  std::string target_lang;
  bool from_web = false;
};
// A stability that is absent or not finite is written as null.
struct ReviewGrade {
  std::string card_id;
  bool correct = false;
  std::optional<double> stability;
};
struct OnboardingDismiss {
  DismissMode mode = DismissMode::forever;
};
struct OnboardingComplete {};
struct AppUpdate {
  std::string from;
  std::string to;
};
struct SyncFail {
  SyncSubsystem subsystem = SyncSubsystem::cards;
  std::string error;
  bool transient = false;
  FailKind kind = FailKind::apply;
  std::optional<int64_t> status{};
  std::optional<std::string> code{};
};
struct SyncSignedOut {
  SyncSubsystem subsystem = SyncSubsystem::cards;
};
struct SyncRecover {
  SyncSubsystem subsystem = SyncSubsystem::dictionaries;
  Fallback fallback = Fallback::ipv4;
};
struct DictProvisionStart {
  ProvisionReason reason = ProvisionReason::fresh;
  int64_t schema_version = 6;
};
struct DictProvision {
  ProvisionOutcome outcome = ProvisionOutcome::ok;
  ProvisionReason reason = ProvisionReason::fresh;
  int64_t schema_version = 6;
  int64_t seconds = 0;
};
struct DictFeedRefused {
  std::string lang;
  FeedRefusalCode code = FeedRefusalCode::artifact_pending;
};
struct DictCatchUp {
  std::string lang;
  int64_t rows = 0;
  int64_t pages = 0;
  int64_t seconds = 0;
};
struct DictDecodeFail {
  int64_t schema_version = 6;
  std::string error;
};
struct UpdateOffer {
  std::string from;
  std::string to;
};
struct UpdateReady {
  std::string to;
};
struct UpdateInstall {
  std::string to;
  UpdateHow how = UpdateHow::restart;
};
struct UpdateFail {
  UpdatePhase phase = UpdatePhase::check;
  std::optional<std::string> to;
  std::string error;
};

using TrackEvent =
    std::variant<WordLookup, DictionarySearch, CardCreate, ReviewGrade, OnboardingDismiss, OnboardingComplete,
                 AppUpdate, SyncFail, SyncSignedOut, SyncRecover, DictProvisionStart, DictProvision, DictFeedRefused,
                 DictCatchUp, DictDecodeFail, UpdateOffer, UpdateReady, UpdateInstall, UpdateFail>;

// "word.lookup", "dictionary.search", "card.create", … (at most 20 characters).
std::string_view event_name(const TrackEvent& event);

// The property object (a sorted map). Fails when a text property is not UTF-8, so
// that no altered text is spooled.
base::Result<base::json::Value::Object> track_event_props(const TrackEvent& event);

// Writes one spool row (autocommit) stamped with clock.wall_now(); a failed insert is
// the warning. The props object is written as compact JSON.
void insert_spooled_event(sqlite::Connection& conn, std::string_view name, const base::json::Value::Object& props,
                          const base::Clock& clock = base::app_clock());
// Records on a connection the caller holds.
void spool_event(sqlite::Connection& conn, const TrackEvent& event, const base::Clock& clock = base::app_clock());
// Records on a connection borrowed from the pool (its wait limit applies).
void track(const db::PellumPool& pool, const TrackEvent& event, const base::Clock& clock = base::app_clock());

// The context sent once per upload batch: install_id ("" when it cannot be read or
// made), os, schema_version 6, and version (the stored client_version; left out when
// absent or unreadable). Never fails.
base::json::Value::Object event_context(const db::PellumPool& pool);

// One batch of spooled rows for the upload: the oldest rows with id <= max_id, at most
// `limit`. A row that cannot be read (a time that does not parse, a name that is not
// UTF-8 text) is left out with a warning "spooled event {id} unreadable: {}" but counts
// for `last_id`, so deleting through it drops it instead of letting it block the spool.
// Props text that is not exactly one JSON object leaves the event without props.
struct SpooledEvent {
  int64_t id = 0;
  std::string name;
  base::Timestamp occurred_at;
  std::optional<base::json::Value::Object> props;
};
struct SpoolBatch {
  std::vector<SpooledEvent> events;
  std::optional<int64_t> last_id;  // the highest id read, readable or not
  int64_t rows = 0;                // rows read, readable or not
};
base::Result<SpoolBatch> load_spool_batch(sqlite::Connection& conn, int64_t max_id, int64_t limit);

}  // namespace pellum::track
