// The account's resources: sign-in (the login-code exchange, the revoke and the site's
// login page), install registration, the profile and the settings.
#include <algorithm>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "base/uuid.h"
#include "fake_api_impl.h"

namespace fakes {
namespace {

// The S256 challenge of a PKCE verifier: unpadded Base64url of its SHA-256.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : digest) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(acc >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
  return out;
}

}  // namespace

// POST /sessions, DELETE /sessions, GET /authorize.
std::optional<Answer> FakeApi::Impl::route_sign_in(const httplib::Request& req, const json& body) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  if (p == "/sessions" && m == "POST") {
    auto key = std::make_pair(body.value("code", ""), body.value("verifier", ""));
    if (body.value("method", "") != "login_code" || !(login_codes.count(key) || take_pkce_code(key))) {
      return json_answer(401, errors("invalid_login_code"));
    }
    login_codes.erase(key);
    const std::string token = issue();
    return json_answer(200, json{{"expires_at", "2099-01-01T00:00:00Z"}, {"token", token}, {"user", profile}});
  }
  if (p == "/authorize" && m == "GET") {
    // The site's login page in a browser that is signed in: it hands the browser
    // straight back to the app with a login code for the page's challenge.
    const std::string state = req.get_param_value("state");
    const std::string challenge = req.get_param_value("challenge");
    if (state.empty() || challenge.empty()) return json_answer(400, errors("invalid_request"));
    const std::string code = new_login_code(challenge);
    return Answer{.status = 302,
                  .body = "",
                  .content_type = "",
                  .headers = {},
                  .redirect = fmt::format("kelva://auth?code={}&state={}", code, state)};
  }
  if (p == "/sessions" && m == "DELETE") {
    if (!authorized(req)) return unauthorized();
    tokens.erase(req.get_header_value("Authorization").substr(7));
    return no_content();
  }
  return std::nullopt;
}

// POST /installs: the token is optional, but one that is sent must be valid.
std::optional<Answer> FakeApi::Impl::route_installs(const httplib::Request& req, const json& body) {
  if (req.path != "/installs" || req.method != "POST") return std::nullopt;
  if (req.has_header("Authorization") && !authorized(req)) return unauthorized();
  json in = body.value("install", json::object());
  const std::string id = in.value("id", "");
  const std::string t = now();
  json& rec = installs[id];
  if (rec.is_null()) rec = json{{"id", id}, {"inserted_at", t}};
  rec["last_launch_at"] = t;
  rec["os"] = in.value("os", "linux");
  rec["platform"] = in.value("platform", "desktop");
  rec["version"] = in.value("version", "");
  return json_answer(200, rec);
}

// /account: a PUT merges its members into the profile; every method answers the profile.
std::optional<Answer> FakeApi::Impl::route_account(const httplib::Request& req, const json& body) {
  if (req.path != "/account") return std::nullopt;
  if (!authorized(req)) return unauthorized();
  if (req.method == "PUT") {
    for (auto& [k, v] : body.items()) profile[k] = v;
  }
  return json_answer(200, profile);
}

// /settings: a PUT keeps, per kind, the newer of the stored and the sent setting; every
// method answers the whole list.
std::optional<Answer> FakeApi::Impl::route_settings(const httplib::Request& req, const json& body) {
  if (req.path != "/settings") return std::nullopt;
  if (!authorized(req)) return unauthorized();
  if (req.method == "PUT") {
    json& list = settings["settings"];
    for (const json& s : body.value("settings", json::array())) {
      auto it = std::find_if(list.begin(), list.end(), [&](const json& x) { return x["kind"] == s["kind"]; });
      if (it == list.end()) {
        list.push_back(s);
      } else if (time_key(s.value("updated_at", "")) >= time_key(it->value("updated_at", ""))) {
        *it = s;
      }
    }
  }
  return json_answer(200, settings);
}

std::string FakeApi::Impl::issue() {
  std::string token = fmt::format("tok-{}-{}", next_token++, base::Uuid::random_v4().to_string());
  tokens.insert(token);
  return token;
}

std::string FakeApi::Impl::new_login_code(std::string_view challenge) {
  std::string code = "code-" + base::Uuid::random_v4().to_string();
  pkce_codes[code] = std::string(challenge);
  return code;
}

// The browser login's codes: (code, verifier) matches when the verifier's S256
// challenge is the one the code was issued for. One use.
bool FakeApi::Impl::take_pkce_code(const std::pair<std::string, std::string>& key) {
  auto it = pkce_codes.find(key.first);
  if (it == pkce_codes.end() || s256(key.second) != it->second) return false;
  pkce_codes.erase(it);
  return true;
}

}  // namespace fakes
