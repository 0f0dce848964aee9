// The account records: the login answer `CreateSessionResponse`, the profile
// `UserProfile`, the short `User` of a feedback report, the update body `AccountParams`
// and the enumerations `UserProfileLocale` and `UserProfileRole`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_record.h"
#include "base/time.h"
#include "base/uuid.h"

namespace vantrel::records {

enum class UserProfileLocale { en, ja };
inline constexpr std::string_view kLocaleNames[] = {"en", "ja"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<UserProfileLocale>) {
  return kLocaleNames;
}

enum class UserProfileRole { admin, editor, agent };
inline constexpr std::string_view kRoleNames[] = {"admin", "editor", "agent"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<UserProfileRole>) { return kRoleNames; }

struct UserProfile {
  std::optional<std::string> bio;
  std::optional<base::Timestamp> confirmed_at;
  bool developer = false;
  std::string email;
  std::optional<std::string> family_name;
  std::optional<std::string> given_name;
  bool has_password = false;
  base::Uuid id;
  UserProfileLocale locale = UserProfileLocale::en;
  std::optional<UserProfileRole> role;
  std::optional<std::string> time_zone;
  std::string username;
};

struct CreateSessionResponse {
  std::optional<base::Timestamp> expires_at;
  std::string token;
  UserProfile user;
};

struct User {
  base::Uuid id;
  std::string username;
};

// Body of PUT /account; empty fields are left out.
struct AccountParams {
  std::optional<std::string> bio{};
  std::optional<std::string> family_name{};
  std::optional<std::string> given_name{};
  std::optional<UserProfileLocale> locale{};
  std::optional<std::string> time_zone{};
  std::optional<std::string> username{};
};

const base::json::Record<UserProfile, 12>& json_record(std::type_identity<UserProfile>);
const base::json::Record<CreateSessionResponse, 3>& json_record(std::type_identity<CreateSessionResponse>);
const base::json::Record<User, 2>& json_record(std::type_identity<User>);
const base::json::Record<AccountParams, 6>& json_record(std::type_identity<AccountParams>);

base::Result<CreateSessionResponse> parse_create_session_response(std::string_view body);
base::Result<UserProfile> parse_user_profile(std::string_view body);

void write_account_params(std::string& out, const AccountParams& params);
// "en" or "ja" exactly; anything else fails with "invalid value".
base::Result<UserProfileLocale> user_profile_locale_from_str(std::string_view text);

}  // namespace vantrel::records
