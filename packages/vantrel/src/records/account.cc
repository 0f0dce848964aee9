/*
 * Maps account records to and from JSON by means of constexpr field tables, each row pairing a
 * wire key with a member. The json_record overloads hand the tables to the generic code of
 * base/json_record.h, which finds one by record type. The parse functions turn a body into a
 * record or an error, and write_account_params goes the other way. There is no mutable state here,
 * so the calls need no order.
 */
#include "vantrel/records/account.h"

#include "vantrel/records/common.h"

namespace vantrel::records {
namespace {

using base::json::field;
using base::json::kOmitNone;

// The array form takes its elements by position, so moving a row here changes which element fills
// which member.
constexpr base::json::Record kUserProfile{"UserProfile",
                                          {
                                              field<&UserProfile::bio>("bio"),
                                              field<&UserProfile::confirmed_at>("confirmed_at"),
                                              field<&UserProfile::developer>("developer"),
                                              field<&UserProfile::email>("email"),
                                              field<&UserProfile::family_name>("family_name"),
                                              field<&UserProfile::given_name>("given_name"),
                                              field<&UserProfile::has_password>("has_password"),
                                              field<&UserProfile::id>("id"),
                                              field<&UserProfile::locale>("locale"),
                                              field<&UserProfile::role>("role"),
                                              field<&UserProfile::time_zone>("time_zone"),
                                              field<&UserProfile::username>("username"),
                                          }};

constexpr base::json::Record kCreateSessionResponse{"CreateSessionResponse",
                                                    {
                                                        field<&CreateSessionResponse::expires_at>("expires_at"),
                                                        field<&CreateSessionResponse::token>("token"),
                                                        field<&CreateSessionResponse::user>("user"),
                                                    }};

constexpr base::json::Record kUser{"User",
                                   {
                                       field<&User::id>("id"),
                                       field<&User::username>("username"),
                                   }};

// Each of the six rows carries kOmitNone, so a member without a value is left out of the written
// object.
constexpr base::json::Record kAccountParams{"AccountParams",
                                            {
                                                field<&AccountParams::bio>("bio", kOmitNone),
                                                field<&AccountParams::family_name>("family_name", kOmitNone),
                                                field<&AccountParams::given_name>("given_name", kOmitNone),
                                                field<&AccountParams::locale>("locale", kOmitNone),
                                                field<&AccountParams::time_zone>("time_zone", kOmitNone),
                                                field<&AccountParams::username>("username", kOmitNone),
                                            }};

}  // namespace

// The std::type_identity argument carries no data: it selects the overload and lets
// argument-dependent lookup find it in this namespace. The 12 is the number of rows in
// kUserProfile, so a new row changes it too.
const base::json::Record<UserProfile, 12>& json_record(std::type_identity<UserProfile>) { return kUserProfile; }
const base::json::Record<CreateSessionResponse, 3>& json_record(std::type_identity<CreateSessionResponse>) {
  return kCreateSessionResponse;
}
const base::json::Record<User, 2>& json_record(std::type_identity<User>) { return kUser; }
const base::json::Record<AccountParams, 6>& json_record(std::type_identity<AccountParams>) { return kAccountParams; }

base::Result<CreateSessionResponse> parse_create_session_response(std::string_view body) {
  return base::json::parse<CreateSessionResponse>(body);
}
base::Result<UserProfile> parse_user_profile(std::string_view body) { return base::json::parse<UserProfile>(body); }

// The text goes into the caller's string through a Writer built on it. Nothing is returned, so the
// caller has no error to test.
void write_account_params(std::string& out, const AccountParams& params) {
  base::json::Writer w(out);
  base::json::write(w, params);
}

// Fixes the enum type, so that callers need not name the template; a failed conversion comes back
// in the Result.
base::Result<UserProfileLocale> user_profile_locale_from_str(std::string_view text) {
  return enum_from_str<UserProfileLocale>(text);
}

}  // namespace vantrel::records
