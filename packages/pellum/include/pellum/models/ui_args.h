// The records and enumerations that UI commands take as arguments, read from the JSON
// value the shell has already parsed (no positions in the error texts), and the taking
// of one named argument out of a call's argument object.
//
// Ids that name cards and review sessions are read as UUIDs here, at the boundary, so
// a malformed id fails the command ("UUID parsing failed: …") instead of reaching SQL
// or the API; they are written back as lower-case hyphenated text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_value.h"
#include "base/setting_value.h"
#include "base/time.h"
#include "base/uuid.h"
#include "vantrel/records/card.h"
#include "vantrel/records/common.h"
#include "vantrel/records/install.h"
#include "vantrel/records/review.h"
#include "vantrel/records/review_session.h"

namespace pellum::models {

using vantrel::records::CardStatus;
using vantrel::records::CreateFeedbackReportParamsFeedbackReport;
using vantrel::records::ReviewMode;
using vantrel::records::ReviewSessionEndedBy;
using vantrel::records::ReviewSessionSurface;
using vantrel::records::UserSettingKind;

enum class OnboardingDismissal { until_tomorrow, forever };
inline constexpr std::string_view kOnboardingDismissalNames[] = {"until_tomorrow", "forever"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<OnboardingDismissal>) {
  return kOnboardingDismissalNames;
}

enum class LogLevel { info, error };
inline constexpr std::string_view kLogLevelNames[] = {"info", "error"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<LogLevel>) { return kLogLevelNames; }

// `context` of grade_card. Every field optional; the array form has all three.
struct GradeContext {
  std::optional<int32_t> duration_ms{};
  std::optional<ReviewMode> mode{};
  std::optional<base::Uuid> session_id{};
};

// `input` of start_review_session.
struct ReviewSessionStart {
  base::Uuid id;
  base::Timestamp started_at;
  base::Date started_local_date;
  int32_t utc_offset_minutes = 0;
  ReviewSessionSurface surface = ReviewSessionSurface::desktop;
  std::optional<int32_t> budget_minutes;
  int32_t planned_cards = 0;
  std::vector<base::Uuid> queue_ids;
  std::optional<std::string> holder;
  base::Timestamp updated_at;
};

// `patch` of update_review_session: only `updated_at` is required.
struct ReviewSessionPatch {
  base::Timestamp updated_at;
  std::optional<std::string> holder;
  std::optional<int32_t> extended_minutes;
  std::optional<int64_t> active_ms;
  std::optional<ReviewSessionEndedBy> ended_by;
};

// `cardInput` of update_card.
struct CardInput {
  base::Uuid id;
  std::optional<std::string> notes;
};

// The word-book cursor: `after` of paginate_cards, `next_cursor` of its page.
struct CardCursor {
  base::Timestamp inserted_at;
  base::Uuid id;
};

const base::json::Record<GradeContext, 3>& json_record(std::type_identity<GradeContext>);
const base::json::Record<ReviewSessionStart, 10>& json_record(std::type_identity<ReviewSessionStart>);
const base::json::Record<ReviewSessionPatch, 5>& json_record(std::type_identity<ReviewSessionPatch>);
const base::json::Record<CardInput, 2>& json_record(std::type_identity<CardInput>);
const base::json::Record<CardCursor, 2>& json_record(std::type_identity<CardCursor>);

// ---- Taking arguments.
//
// `args` is the call's argument value (an object of camelCase keys; any other value
// makes every key absent), or nullptr when the call carried a raw bytes payload.
// Failures read "invalid args `{key}` for command `{command}`: {inner}".
base::Error invalid_args(std::string_view command, std::string_view key, const base::Error& inner);

// The value under `key`, null included; fails when the key is absent.
base::Result<const base::json::Value*> required_arg(std::string_view command, std::string_view key,
                                                    const base::json::Value* args);
// The value under `key`, or nullptr when absent or null.
base::Result<const base::json::Value*> optional_arg(std::string_view command, std::string_view key,
                                                    const base::json::Value* args);

// A required argument read as T (a record, an enumeration, a text, SettingValue…).
template <typename T>
base::Result<T> take_arg(std::string_view command, std::string_view key, const base::json::Value* args) {
  const base::json::Value* v = TRY(required_arg(command, key, args));
  auto r = base::json::read_value<T>(*v);
  if (!r) return base::fail(invalid_args(command, key, r.error()));
  return std::move(*r);
}

// An optional argument: absent and null give none.
template <typename T>
base::Result<std::optional<T>> take_optional_arg(std::string_view command, std::string_view key,
                                                 const base::json::Value* args) {
  const base::json::Value* v = TRY(optional_arg(command, key, args));
  if (!v) return std::optional<T>();
  auto r = base::json::read_value<T>(*v);
  if (!r) return base::fail(invalid_args(command, key, r.error()));
  return std::optional<T>(std::move(*r));
}

// ---- Log forms of the request lines.
std::string debug(const ReviewSessionPatch& p);
std::string debug(const CardCursor& c);
std::string debug(const std::optional<CardCursor>& c);
std::string debug(const base::SettingValue& v);
// "Some(5)" / "None" for any optional whose value formats with fmt, and enumerations
// by their CamelCase name ("Some(Learning)").
template <typename T>
std::string debug_optional(const std::optional<T>& v) {
  if (!v) return "None";
  if constexpr (base::json::HasVariants<T>) {
    return fmt::format("Some({})", vantrel::records::debug_name(*v));
  } else {
    return fmt::format("Some({})", *v);
  }
}

}  // namespace pellum::models
