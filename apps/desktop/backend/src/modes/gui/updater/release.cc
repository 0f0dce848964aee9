#include "modes/gui/updater/release.h"

#include <charconv>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/json_value.h"
#include "vantrel/api/artifact.h"
#include "vantrel/api/transport.h"

namespace kelva_lib::modes::gui::updater {
namespace {

namespace api = vantrel::api;

bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

// The whole body, before the absolute limit `until` (a silence error naming `nominal` after it).
base::Result<std::string> read_until(api::Response& response, std::chrono::steady_clock::time_point until,
                                     api::Duration nominal) {
  std::string body;
  for (;;) {
    api::BodyChunk chunk = response.next_chunk_until(until);
    switch (chunk.kind) {
      case api::BodyChunk::Kind::Piece: body += chunk.bytes; break;
      case api::BodyChunk::Kind::End: return body;
      case api::BodyChunk::Kind::Failed: return base::fail(std::move(*chunk.error));
      case api::BodyChunk::Kind::Deadline: return base::fail(api::silent_error(nominal));
    }
  }
}

// GET `url`: the answer's status and whole body within `timeout` (the route fallback
// of the API client applies to the request).
base::Result<std::pair<uint16_t, std::string>> get(const std::string& url, api::Duration timeout) {
  const auto until = api::deadline_after(timeout);
  api::Response response =
      TRY(api::send_api_request([&](const api::Client& c) { return api::build_get_url_request(c, url); }));
  const uint16_t status = response.status();
  std::string body = TRY(read_until(response, until, timeout));
  return std::pair{status, std::move(body)};
}

// One frame "{what}: {error with its causes}", so every rendering of it says all.
base::Error flat(std::string_view what, const base::Error& e) {
  return base::Error(e.kind(), fmt::format("{}: {}", what, e.chain()));
}

const std::string* string_member(const base::json::Value& doc, std::string_view key) {
  const base::json::Value* v = doc.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

base::Result<SemVer> SemVer::parse(std::string_view text) {
  auto bad = [&] { return base::fail(base::ErrorKind::Parse, "{} is not a semantic version", text); };
  std::string_view core = text;
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) core = core.substr(0, plus);
  SemVer v;
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(core.substr(dash + 1), '.')) {
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos) {
        return bad();
      }
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return bad();
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3 || !parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) ||
      !parse_number(parts[2], v.patch)) {
    return bad();
  }
  return v;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return a.pre.size() <=> b.pre.size();
}

base::Result<UpdateDescriptor> parse_release(std::string_view json, const std::string& current_version) {
  auto doc = base::json::parse_value(json);
  if (!doc || !doc->is_object()) {
    return base::fail(base::ErrorKind::Parse, "the release document is not a JSON object");
  }
  const std::string* version = string_member(*doc, "version");
  const std::string* url = string_member(*doc, "url");
  if (!version) return base::fail(base::ErrorKind::Parse, "the release document has no version");
  if (!url || url->empty()) return base::fail(base::ErrorKind::Parse, "the release document has no package url");
  if (auto v = SemVer::parse(*version); !v) return base::fail(flat("the release document's version", v.error()));
  UpdateDescriptor d{.version = *version, .current_version = current_version, .url = *url};
  if (const std::string* sig = string_member(*doc, "signature"); sig && !sig->empty()) d.signature = *sig;
  return d;
}

base::Result<Updater> Updater::build(std::string_view app_config_json, std::string_view public_key,
                                     api::Duration timeout) {
  auto config = base::json::parse_value(app_config_json);
  if (!config || !config->is_object()) {
    return base::fail(base::ErrorKind::Parse, "the application configuration is not a JSON object");
  }
  Updater u;
  u.timeout_ = timeout;
  const std::string* version = string_member(*config, "version");
  if (!version) return base::fail(base::ErrorKind::Parse, "the application configuration has no version");
  u.current_version_ = *version;
  auto current = SemVer::parse(*version);
  if (!current) return base::fail(flat("the running version", current.error()));
  u.current_ = std::move(*current);
  const base::json::Value* plugins = config->find("plugins");
  const base::json::Value* updater = plugins ? plugins->find("updater") : nullptr;
  const base::json::Value* endpoints = updater ? updater->find("endpoints") : nullptr;
  if (endpoints && endpoints->is_array()) {
    for (const auto& e : endpoints->as_array()) {
      if (e.is_string() && !e.as_string().empty()) u.endpoints_.push_back(e.as_string());
    }
  }
  if (u.endpoints_.empty()) return base::fail(base::ErrorKind::Parse, "no updater endpoint is configured");
  u.key_ = TRY(MinisignKey::parse(public_key));
  return u;
}

base::Result<std::optional<UpdateDescriptor>> Updater::check() const {
  std::optional<base::Error> last;
  for (const std::string& endpoint : endpoints_) {
    std::string path = replace_all(endpoint, "{{target}}", kReleaseTarget);
    path = replace_all(std::move(path), "{{arch}}", kReleaseArch);
    path = replace_all(std::move(path), "{{current_version}}", current_version_);
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    auto answer = get(api::api_base_url() + "/" + path, timeout_);
    if (!answer) {
      last = std::move(answer).error();
      continue;
    }
    const auto& [status, body] = *answer;
    if (status == 204) return std::nullopt;
    if (status != 200) {
      last = base::Error::make(base::ErrorKind::Http, "the release server answered {}", api::status_text(status));
      continue;
    }
    UpdateDescriptor d = TRY(parse_release(body, current_version_));
    // A release that is not newer than the running version is never offered.
    if (SemVer::parse(d.version).value() <= current_) return std::nullopt;
    return d;
  }
  return base::fail(std::move(*last));
}

base::Result<std::string> Updater::download(const UpdateDescriptor& update) const {
  if (!update.signature) return base::fail(base::ErrorKind::Crypto, "the release has no signature");
  auto [status, body] = TRY(get(update.url, update.download_timeout));
  if (status < 200 || status > 299) {
    return base::fail(base::ErrorKind::Http, "the package download answered {}", api::status_text(status));
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  if (auto ok = verify_minisign(bytes, *update.signature, key_); !ok) {
    return base::fail(flat("the package's signature", ok.error()));
  }
  return std::move(body);
}

}  // namespace kelva_lib::modes::gui::updater
