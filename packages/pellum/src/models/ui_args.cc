/*
 * Describes how command arguments are read from JSON, finds them in a call, and formats some of
 * them as log text. The constant records tie struct members to JSON keys, and the json_record
 * overloads hand them out by type. required_arg and optional_arg look up a key and report failures
 * through invalid_args, so the message names both command and key. The debug overloads stand apart
 * from that path and only produce text.
 */
#include "pellum/models/ui_args.h"

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace pellum::models {
namespace {

using base::json::field;

// Field order matters as well as the names: a struct may also arrive as an array read by position,
// so [120,"flip",null] gives duration_ms 120, mode flip and no session_id. Moving a field changes
// which element fills it.
constexpr base::json::Record kGradeContext{"GradeContext",
                                           {
                                               field<&GradeContext::duration_ms>("duration_ms"),
                                               field<&GradeContext::mode>("mode"),
                                               field<&GradeContext::session_id>("session_id"),
                                           }};

constexpr base::json::Record kReviewSessionStart{
    "ReviewSessionStart",
    {
        field<&ReviewSessionStart::id>("id"),
        field<&ReviewSessionStart::started_at>("started_at"),
        field<&ReviewSessionStart::started_local_date>("started_local_date"),
        field<&ReviewSessionStart::utc_offset_minutes>("utc_offset_minutes"),
        field<&ReviewSessionStart::surface>("surface"),
        field<&ReviewSessionStart::budget_minutes>("budget_minutes"),
        field<&ReviewSessionStart::planned_cards>("planned_cards"),
        field<&ReviewSessionStart::queue_ids>("queue_ids"),
        field<&ReviewSessionStart::holder>("holder"),
        field<&ReviewSessionStart::updated_at>("updated_at"),
    }};

constexpr base::json::Record kReviewSessionPatch{"ReviewSessionPatch",
                                                 {
                                                     field<&ReviewSessionPatch::updated_at>("updated_at"),
                                                     field<&ReviewSessionPatch::holder>("holder"),
                                                     field<&ReviewSessionPatch::extended_minutes>("extended_minutes"),
                                                     field<&ReviewSessionPatch::active_ms>("active_ms"),
                                                     field<&ReviewSessionPatch::ended_by>("ended_by"),
                                                 }};

constexpr base::json::Record kCardInput{"CardInput",
                                        {
                                            field<&CardInput::id>("id"),
                                            field<&CardInput::notes>("notes"),
                                        }};

constexpr base::json::Record kCardCursor{"CardCursor",
                                         {
                                             field<&CardCursor::inserted_at>("inserted_at"),
                                             field<&CardCursor::id>("id"),
                                         }};

// Text in double quotes with backslash escapes, as the log forms show it.
std::string quoted(std::string_view s) { return base::json::describe_string(s).substr(7); }

}  // namespace

// The type_identity argument only selects the overload and carries no data. The number in the
// return type must equal the number of fields in the record, so adding a field means changing
// both.
const base::json::Record<GradeContext, 3>& json_record(std::type_identity<GradeContext>) { return kGradeContext; }
const base::json::Record<ReviewSessionStart, 10>& json_record(std::type_identity<ReviewSessionStart>) {
  return kReviewSessionStart;
}
const base::json::Record<ReviewSessionPatch, 5>& json_record(std::type_identity<ReviewSessionPatch>) {
  return kReviewSessionPatch;
}
const base::json::Record<CardInput, 2>& json_record(std::type_identity<CardInput>) { return kCardInput; }
const base::json::Record<CardCursor, 2>& json_record(std::type_identity<CardCursor>) { return kCardCursor; }

// Puts the key and command in front of the inner message. The inner error's kind is dropped: the
// result is InvalidArgument whatever went wrong inside.
base::Error invalid_args(std::string_view command, std::string_view key, const base::Error& inner) {
  return base::Error(base::ErrorKind::InvalidArgument,
                     fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner.message()));
}

// The result points into args, so args must outlive its use. Null args means that the call carried
// bytes instead of JSON. A key that holds JSON null counts as present and is returned like other
// values.
base::Result<const base::json::Value*> required_arg(std::string_view command, std::string_view key,
                                                    const base::json::Value* args) {
  if (!args) {
    return base::fail(
        invalid_args(command, key,
                     base::Error::make(base::ErrorKind::InvalidArgument,
                                       "command {} expected a value for key {} but the IPC call used a bytes payload",
                                       command, key)));
  }
  const base::json::Value* v = args->find(key);
  if (!v) {
    return base::fail(invalid_args(
        command, key,
        base::Error::make(base::ErrorKind::InvalidArgument, "command {} missing required key {}", command, key)));
  }
  return v;
}

// Succeeds with a null pointer when the key is missing or holds JSON null, so callers must test
// the pointer as well as the result.
base::Result<const base::json::Value*> optional_arg(std::string_view command, std::string_view key,
                                                    const base::json::Value* args) {
  // A bytes payload is an error even for an optional argument; with null args this call can only
  // build that error.
  if (!args) return required_arg(command, key, args);
  const base::json::Value* v = args->find(key);
  if (!v || v->is_null()) return static_cast<const base::json::Value*>(nullptr);
  return v;
}

// Doubled braces print as single ones. holder is formatted by hand so that its text is quoted, as
// in Some("www:1").
std::string debug(const ReviewSessionPatch& p) {
  return fmt::format(
      "ReviewSessionPatch {{ updated_at: {}, holder: {}, extended_minutes: {}, active_ms: {}, ended_by: {} }}",
      base::format_api_timestamp(p.updated_at), p.holder ? fmt::format("Some({})", quoted(*p.holder)) : "None",
      debug_optional(p.extended_minutes), debug_optional(p.active_ms), debug_optional(p.ended_by));
}

std::string debug(const CardCursor& c) {
  return fmt::format("CardCursor {{ inserted_at: {}, id: {} }}", base::format_api_timestamp(c.inserted_at),
                     quoted(c.id.to_string()));
}

std::string debug(const std::optional<CardCursor>& c) { return c ? fmt::format("Some({})", debug(*c)) : "None"; }

// Wraps each value in the name of its kind. Text is quoted, so Text("15") can't be mistaken for
// Number(15).
std::string debug(const base::SettingValue& v) {
  using K = base::SettingValue::Kind;
  switch (v.kind()) {
    case K::Null: return "Null";
    case K::Bool: return v.as_bool() ? "Bool(true)" : "Bool(false)";
    case K::Number: return fmt::format("Number({})", v.as_number());
    case K::Text: return fmt::format("Text({})", quoted(v.as_text()));
    // Two nested maps, language then voice, printed in the maps' own order, as in Voices({"jpn":
    // {"male": true}}). A language without voices prints as "jpn": {}.
    case K::Voices: {
      std::string out = "Voices({";
      bool first = true;
      for (const auto& [lang, switches] : v.as_voices()) {
        if (!first) out += ", ";
        first = false;
        out += quoted(lang) + ": {";
        bool inner_first = true;
        for (const auto& [voice, on] : switches) {
          if (!inner_first) out += ", ";
          inner_first = false;
          out += fmt::format("{}: {}", quoted(voice), on);
        }
        out += "}";
      }
      return out + "})";
    }
  }
  // The cases above all return, so this is reached only for a kind outside them.
  return "Null";
}

}  // namespace pellum::models
