// Install registration, user settings, feedback reports and the usage-event upload.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_value.h"
#include "base/time.h"
#include "base/uuid.h"
#include "vantrel/records/account.h"
#include "vantrel/records/dictionary_entry.h"

namespace vantrel::records {

// The order must match kInstallOsNames, because enum_from_str casts the index of the matching name
// to the enumerator: "linux" is found at index 2 and becomes linux_. The trailing underscore
// avoids the `linux` macro that GNU-mode compilers predefine; the wire name has none.
enum class InstallOs { macos, windows, linux_, ios, android };
inline constexpr std::string_view kInstallOsNames[] = {"macos", "windows", "linux", "ios", "android"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<InstallOs>) { return kInstallOsNames; }
// The operating system this build reports ("linux").
InstallOs this_install_os();

// Same pairing by position: a value inserted here needs its name at the same index below, or later
// names map to the wrong enumerator.
enum class InstallPlatform { desktop, extension, mobile };
inline constexpr std::string_view kInstallPlatformNames[] = {"desktop", "extension", "mobile"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<InstallPlatform>) {
  return kInstallPlatformNames;
}

enum class UserSettingKind { answer_mode, session_budget, voices, review_reminder };
inline constexpr std::string_view kUserSettingKindNames[] = {"answer_mode", "session_budget", "voices",
                                                             "review_reminder"};
// Unqualified calls such as the one in enum_from_str find this overload by argument-dependent
// lookup through the enumeration inside type_identity, so it must stay in the enumeration's
// namespace.
constexpr std::span<const std::string_view> json_variants(std::type_identity<UserSettingKind>) {
  return kUserSettingKindNames;
}

enum class CreateFeedbackReportParamsFeedbackReportIssue {
  definition,
  pronunciation,
  pos,
  example,
  spelling,
  audio,
  understanding,
  other
};
// Read row by row, in the enumerators' order: "understanding" is index 6 and "other" index 7. The
// array takes its size from this list, so the compiler does not notice an enumerator without a
// name.
inline constexpr std::string_view kFeedbackIssueNames[] = {"definition", "pronunciation", "pos",           "example",
                                                           "spelling",   "audio",         "understanding", "other"};
constexpr std::span<const std::string_view> json_variants(
    std::type_identity<CreateFeedbackReportParamsFeedbackReportIssue>) {
  return kFeedbackIssueNames;
}

struct Install {
  base::Uuid id;
  base::Timestamp inserted_at;
  base::Timestamp last_launch_at;
  // The default is set explicitly because a zero value would mean macos, the first enumerator.
  InstallOs os = InstallOs::linux_;
  InstallPlatform platform = InstallPlatform::desktop;
  std::string version;
};

// The four fields of Install that the client supplies; the two timestamps exist only in the
// answer.
struct InstallParamsInstall {
  base::Uuid id;
  InstallOs os = InstallOs::linux_;
  InstallPlatform platform = InstallPlatform::desktop;
  std::string version;
};

// The type does not tie `value` to `kind`: any JSON value can sit beside any kind, so code using
// it must check the shape itself.
struct UserSetting {
  UserSettingKind kind = UserSettingKind::answer_mode;
  base::Timestamp updated_at;
  base::json::Value value;  // held as read; null is a value
};

struct UserSettings {
  std::vector<UserSetting> settings;
};

// Carries the whole dictionary entry, where the request record below names it only by `entry_id`.
struct FeedbackReport {
  DictionaryEntry entry;
  std::string id;  // held as text, not read as a UUID
  CreateFeedbackReportParamsFeedbackReportIssue issue = CreateFeedbackReportParamsFeedbackReportIssue::other;
  std::optional<std::string> notes;
  std::optional<base::Timestamp> resolved_at;
  User user;
};

// Both the request's inner record and the UI argument `feedbackReport`.
struct CreateFeedbackReportParamsFeedbackReport {
  base::Uuid entry_id;
  CreateFeedbackReportParamsFeedbackReportIssue issue = CreateFeedbackReportParamsFeedbackReportIssue::other;
  std::optional<std::string> notes;  // left out when none
};

struct TrackEventsParamsEventsItem {
  std::optional<std::string> anonymous_id{};
  // A plain string, so the type does not enforce the length limit; validate_event_name does. That
  // limit counts scalars, not bytes: 128 kana take 384 bytes in UTF-8 and still fit.
  std::string name;
  std::optional<base::Timestamp> occurred_at{};
  // Being optional, it keeps absent props distinct from an empty object.
  std::optional<base::json::Value::Object> props{};
  std::optional<std::string> session_id{};
};

struct TrackEventsParams {
  std::optional<base::json::Value::Object> context;
  std::vector<TrackEventsParamsEventsItem> events;
};

// The second template argument is the number of fields, here the six members of Install, so adding
// a member to the JSON form means changing it too. The type_identity parameter only selects the
// overload; no record is needed to ask for its table.
const base::json::Record<Install, 6>& json_record(std::type_identity<Install>);
const base::json::Record<InstallParamsInstall, 4>& json_record(std::type_identity<InstallParamsInstall>);
const base::json::Record<UserSetting, 3>& json_record(std::type_identity<UserSetting>);
const base::json::Record<UserSettings, 1>& json_record(std::type_identity<UserSettings>);
const base::json::Record<FeedbackReport, 6>& json_record(std::type_identity<FeedbackReport>);
const base::json::Record<CreateFeedbackReportParamsFeedbackReport, 3>& json_record(
    std::type_identity<CreateFeedbackReportParamsFeedbackReport>);
const base::json::Record<TrackEventsParamsEventsItem, 5>& json_record(std::type_identity<TrackEventsParamsEventsItem>);
const base::json::Record<TrackEventsParams, 2>& json_record(std::type_identity<TrackEventsParams>);

base::Result<Install> parse_install(std::string_view body);
base::Result<UserSettings> parse_user_settings(std::string_view body);
base::Result<FeedbackReport> parse_feedback_report(std::string_view body);

// {"install":{"id":…,"os":…,"platform":…,"version":…}}
void write_install_params(std::string& out, const InstallParamsInstall& install);
// {"settings":[{"kind":…,"updated_at":…,"value":…},…]}
void write_user_settings(std::string& out, const UserSettings& settings);
// The report as a value tree, and the body {"feedback_report":{…}}.
base::json::Value write_feedback_report(const CreateFeedbackReportParamsFeedbackReport& report);
// Returns the body as a new string, unlike the neighbouring writers that take `out`.
std::string write_feedback_report_params(const CreateFeedbackReportParamsFeedbackReport& report);
void write_track_events(std::string& out, const TrackEventsParams& params);
void write_track_event(std::string& out, const TrackEventsParamsEventsItem& item);

// An event name of at most 128 scalars; longer fails with "longer than 128 characters".
base::Result<std::string> validate_event_name(std::string_view name);

}  // namespace vantrel::records
