/*
 * Maps installs, user settings, feedback reports and tracked events to and from JSON. Constant
 * field tables describe the records, and the json_record overloads hand them to the shared parse
 * and write functions. Some bodies need more than a table: the install is wrapped in an outer
 * object, the feedback report is built as a value tree, and the event list is written key by key.
 * The flags on a field decide whether an empty optional is left out and whether the array form may
 * stop before it.
 */
#include "vantrel/records/install.h"

#include "base/build_settings.h"
#include "base/utf8.h"

namespace vantrel::records {
namespace {

using base::json::field;
using base::json::kArrayDefault;
using base::json::kOmitNone;

// A free-form JSON object (`context`, `props`); written with its members in ascending
// byte order of the keys.
struct ObjectCodec {
  static base::Result<base::json::Value::Object> read(base::json::Reader& r) {
    // read_value accepts a value of any kind, so the first character is checked beforehand;
    // otherwise as_object below could be asked for an object that the value does not hold. An
    // array or a number ends here with a type error.
    if (r.peek() != '{') return base::fail(r.invalid_type(base::json::kExpectMap));
    base::json::Value v = TRY(r.read_value());
    // The tree is local and about to be dropped, so its members are moved out, not copied.
    return std::move(v.as_object());
  }
  static void write(base::json::Writer& w, const base::json::Value::Object& o) {
    w.begin_object();
    for (const auto& [k, v] : o) {
      w.key(k);
      w.value(v);
    }
    w.end_object();
  }
};

struct OptionalObjectCodec {
  static base::Result<std::optional<base::json::Value::Object>> read(base::json::Reader& r) {
    // read_null tells whether a null was there, so null gives an empty optional, while {} gives an
    // object with no members. The two stay distinct.
    if (TRY(r.read_null())) return std::optional<base::json::Value::Object>();
    return std::optional<base::json::Value::Object>(TRY(ObjectCodec::read(r)));
  }
  static void write(base::json::Writer& w, const std::optional<base::json::Value::Object>& o) {
    if (o) {
      ObjectCodec::write(w, *o);
    } else {
      // Reached when an empty optional is written through this codec directly; the tables below
      // set kOmitNone on their fields, which drops the key before a null is needed.
      w.null();
    }
  }
};

constexpr base::json::Record kInstall{"Install",
                                      {
                                          field<&Install::id>("id"),
                                          field<&Install::inserted_at>("inserted_at"),
                                          field<&Install::last_launch_at>("last_launch_at"),
                                          field<&Install::os>("os"),
                                          field<&Install::platform>("platform"),
                                          field<&Install::version>("version"),
                                      }};

constexpr base::json::Record kInstallParamsInstall{"InstallParamsInstall",
                                                   {
                                                       field<&InstallParamsInstall::id>("id"),
                                                       field<&InstallParamsInstall::os>("os"),
                                                       field<&InstallParamsInstall::platform>("platform"),
                                                       field<&InstallParamsInstall::version>("version"),
                                                   }};

constexpr base::json::Record kUserSetting{"UserSetting",
                                          {
                                              field<&UserSetting::kind>("kind"),
                                              field<&UserSetting::updated_at>("updated_at"),
                                              field<&UserSetting::value>("value"),
                                          }};

constexpr base::json::Record kUserSettings{"UserSettings",
                                           {
                                               field<&UserSettings::settings>("settings"),
                                           }};

// kArrayDefault lets the array form end before notes, but resolved_at comes after it without that
// flag. An array of entry, id and issue therefore still fails, at resolved_at, with length 4.
constexpr base::json::Record kFeedbackReport{"FeedbackReport",
                                             {
                                                 field<&FeedbackReport::entry>("entry"),
                                                 field<&FeedbackReport::id>("id"),
                                                 field<&FeedbackReport::issue>("issue"),
                                                 field<&FeedbackReport::notes>("notes", kArrayDefault),
                                                 field<&FeedbackReport::resolved_at>("resolved_at"),
                                                 field<&FeedbackReport::user>("user"),
                                             }};

// The two flags act in different directions: kArrayDefault matters when reading an array form,
// kOmitNone when writing an empty notes.
constexpr base::json::Record kCreateFeedbackReport{
    "CreateFeedbackReportParamsFeedbackReport",
    {
        field<&CreateFeedbackReportParamsFeedbackReport::entry_id>("entry_id"),
        field<&CreateFeedbackReportParamsFeedbackReport::issue>("issue"),
        field<&CreateFeedbackReportParamsFeedbackReport::notes>("notes", kArrayDefault | kOmitNone),
    }};

// Only name lacks kOmitNone, so an event with nothing else set is written as
// {"name":"card.create"}. props needs the codec named here because it is an optional free-form
// object.
constexpr base::json::Record kTrackEventsItem{
    "TrackEventsParamsEventsItem",
    {
        field<&TrackEventsParamsEventsItem::anonymous_id>("anonymous_id", kOmitNone),
        field<&TrackEventsParamsEventsItem::name>("name"),
        field<&TrackEventsParamsEventsItem::occurred_at>("occurred_at", kOmitNone),
        field<&TrackEventsParamsEventsItem::props, OptionalObjectCodec>("props", kOmitNone),
        field<&TrackEventsParamsEventsItem::session_id>("session_id", kOmitNone),
    }};

constexpr base::json::Record kTrackEvents{
    "TrackEventsParams",
    {
        field<&TrackEventsParams::context, OptionalObjectCodec>("context", kOmitNone),
        field<&TrackEventsParams::events>("events"),
    }};

}  // namespace

InstallOs this_install_os() {
  // The index of the matching name is cast straight to the enum, so the names must stand in the
  // same order as the InstallOs values. Putting a name in the middle of one list alone would shift
  // the results after it.
  for (size_t i = 0; i < std::size(kInstallOsNames); ++i)
    if (kInstallOsNames[i] == base::build::kOsName) return static_cast<InstallOs>(i);
  // A build whose system name is not in the list reports itself as Linux.
  return InstallOs::linux_;
}

// The number in each return type is the count of fields in the table, so adding or removing a
// field means changing it as well.
const base::json::Record<Install, 6>& json_record(std::type_identity<Install>) { return kInstall; }
const base::json::Record<InstallParamsInstall, 4>& json_record(std::type_identity<InstallParamsInstall>) {
  return kInstallParamsInstall;
}
const base::json::Record<UserSetting, 3>& json_record(std::type_identity<UserSetting>) { return kUserSetting; }
const base::json::Record<UserSettings, 1>& json_record(std::type_identity<UserSettings>) { return kUserSettings; }
const base::json::Record<FeedbackReport, 6>& json_record(std::type_identity<FeedbackReport>) { return kFeedbackReport; }
const base::json::Record<CreateFeedbackReportParamsFeedbackReport, 3>& json_record(
    std::type_identity<CreateFeedbackReportParamsFeedbackReport>) {
  return kCreateFeedbackReport;
}
const base::json::Record<TrackEventsParamsEventsItem, 5>& json_record(std::type_identity<TrackEventsParamsEventsItem>) {
  return kTrackEventsItem;
}
const base::json::Record<TrackEventsParams, 2>& json_record(std::type_identity<TrackEventsParams>) {
  return kTrackEvents;
}

base::Result<Install> parse_install(std::string_view body) { return base::json::parse<Install>(body); }
base::Result<UserSettings> parse_user_settings(std::string_view body) { return base::json::parse<UserSettings>(body); }
base::Result<FeedbackReport> parse_feedback_report(std::string_view body) {
  return base::json::parse<FeedbackReport>(body);
}

void write_install_params(std::string& out, const InstallParamsInstall& install) {
  base::json::Writer w(out);
  // The record is nested under "install", giving {"install":{...}}. The same writer must do the
  // wrapping and the record, so that the inner object lands as the value of the key just written.
  w.begin_object().key("install");
  base::json::write(w, install);
  w.end_object();
}

void write_user_settings(std::string& out, const UserSettings& settings) {
  base::json::Writer w(out);
  base::json::write(w, settings);
}

// Returns a value tree instead of text, so that a caller can place the report inside a larger
// body, as write_feedback_report_params does. The keys are spelled out here and must be kept in
// step with the field table for the same type.
base::json::Value write_feedback_report(const CreateFeedbackReportParamsFeedbackReport& report) {
  base::json::Value::Object o;
  o.emplace("entry_id", base::json::Value(report.entry_id.to_string()));
  o.emplace("issue", base::json::Value(base::json::variant_name(report.issue)));
  // Only a missing note is left out. An empty note is still a value and is sent as "notes":"".
  if (report.notes) o.emplace("notes", base::json::Value(*report.notes));
  return base::json::Value(std::move(o));
}

// Wraps the report as {"feedback_report":{...}} and turns the whole tree into text in one go.
std::string write_feedback_report_params(const CreateFeedbackReportParamsFeedbackReport& report) {
  base::json::Value::Object body;
  body.emplace("feedback_report", write_feedback_report(report));
  return base::json::to_json(base::json::Value(std::move(body)));
}

void write_track_events(std::string& out, const TrackEventsParams& params) {
  base::json::Writer w(out);
  w.begin_object();
  // Mirrors kOmitNone in the table: without a context the key is not written at all. Inside the
  // test the plain ObjectCodec is enough, since there is an object to write.
  if (params.context) {
    w.key("context");
    ObjectCodec::write(w, *params.context);
  }
  // Written even when there are no events, so empty parameters give {"events":[]}.
  w.key("events");
  w.begin_array();
  for (const auto& item : params.events) base::json::write(w, item);
  w.end_array();
  w.end_object();
}

// Writes one event alone, without the surrounding list or context, in the same form that it has
// inside the list.
void write_track_event(std::string& out, const TrackEventsParamsEventsItem& item) {
  base::json::Writer w(out);
  base::json::write(w, item);
}

base::Result<std::string> validate_event_name(std::string_view name) {
  // Counts Unicode scalars, not bytes: 128 kana take 384 bytes in UTF-8 and still pass, while 129
  // ASCII letters fail. An empty name passes too.
  if (base::utf8::count_scalars(name) > 128)
    return base::fail(base::ErrorKind::InvalidArgument, "longer than 128 characters");
  return std::string(name);
}

}  // namespace vantrel::records
