/*
 * Asks the configured endpoints for a release, decides whether it is newer than the running
 * version and downloads its package into a PackageFile. Updater::build comes first and collects
 * the version, endpoints and key that check and download share. check turns an answer into an
 * UpdateDescriptor, and download takes such a descriptor, stores and hashes the bytes as they
 * arrive and returns the file only when the signature verifies. The version a server states counts
 * only once the signed trusted comment names the same one.
 */
#include "modes/gui/updater/release.h"

#include <algorithm>
#include <charconv>
#include <functional>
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

// Takes plain decimal text as a whole: "0" and "10" pass, while "", "01", "+1", "1a" and values
// beyond 64 bits fail. `out` is meaningful only after true.
bool parse_number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Keeps empty parts, so "1..2" gives "1", "" and "2" and callers can refuse the gap. There is at
// least one part, even for empty text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    // Without a further separator `at` is npos, and npos - start is still at least the length of
    // the rest, so substr takes everything that is left.
    parts.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  // The search goes on behind the inserted text, so a replacement that itself contains `what` is
  // not replaced again.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) {
    s.replace(at, what.size(), with);
  }
  return s;
}

// 65,536 bytes. It applies to answers read whole by get, not to packages, which have the caller's
// own limit.
constexpr size_t kMaxReleaseDocument = 64 << 10;

// Each piece of the body to `piece`, before the absolute limit `until` (a silence
// error naming `nominal` after it).
base::Result<void> read_until(api::Response& response, std::chrono::steady_clock::time_point until,
                              api::Duration nominal, const std::function<base::Result<void>(std::string_view)>& piece) {
  // `until` is one fixed moment for the whole body. A limit that started anew with each piece
  // would let a slow server hold the transfer open without end.
  for (;;) {
    api::BodyChunk chunk = response.next_chunk_until(until);
    switch (chunk.kind) {
      // An error from the callback leaves the function here, which is how the size limits stop a
      // transfer midway.
      case api::BodyChunk::Kind::Piece: TRY(piece(chunk.bytes)); break;
      case api::BodyChunk::Kind::End: return {};
      case api::BodyChunk::Kind::Failed: return base::fail(std::move(*chunk.error));
      case api::BodyChunk::Kind::Deadline: return base::fail(api::silent_error(nominal));
    }
  }
}

// GET `url` (the route fallback of the API client applies to the request); the
// answer and the absolute limit of `timeout`.
base::Result<std::pair<api::Response, std::chrono::steady_clock::time_point>> send_get(const std::string& url,
                                                                                       api::Duration timeout) {
  // Taken before the request goes out, so the time spent until the headers arrive is missing from
  // what the body may use.
  const auto until = api::deadline_after(timeout);
  api::Response response =
      TRY(api::send_api_request([&](const api::Client& c) { return api::build_get_url_request(c, url); }));
  return std::pair{std::move(response), until};
}

// GET `url`: the answer's status and whole body (at most kMaxReleaseDocument bytes)
// within `timeout`.
base::Result<std::pair<uint16_t, std::string>> get(const std::string& url, api::Duration timeout) {
  auto [response, until] = TRY(send_get(url, timeout));
  std::string body;
  TRY(read_until(response, until, timeout, [&](std::string_view piece) -> base::Result<void> {
    // Tested before the piece is added, so the body never grows past the limit: with 65,000 bytes
    // held, 536 more fit and 537 are refused.
    if (body.size() + piece.size() > kMaxReleaseDocument) {
      return base::fail(base::ErrorKind::Http, "the release server's answer is longer than {} bytes",
                        kMaxReleaseDocument);
    }
    body += piece;
    return {};
  }));
  // The status is passed on unjudged; check decides what each one means.
  return std::pair{response.status(), std::move(body)};
}

// One frame "{what}: {error with its causes}", so every rendering of it says all.
base::Error flat(std::string_view what, const base::Error& e) {
  return base::Error(e.kind(), fmt::format("{}: {}", what, e.chain()));
}

// Null both for a missing member and for one that is not a string. The result points into `doc`,
// so the document must outlive it.
const std::string* string_member(const base::json::Value& doc, std::string_view key) {
  const base::json::Value* v = doc.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

base::Result<SemVer> SemVer::parse(std::string_view text) {
  auto bad = [&] { return base::fail(base::ErrorKind::Parse, "{} is not a semantic version", text); };
  std::string_view core = text;
  // Build metadata goes first because it may contain a dash: in "1.2.3+a-b" that dash must not
  // start a pre-release. It is dropped, since it has no part in the ordering.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) core = core.substr(0, plus);
  SemVer v;
  // Only the first dash separates. In "1.0.0-rc-1.2" the identifiers are "rc-1" and "2".
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(core.substr(dash + 1), '.')) {
      if (id.empty() || id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") !=
                            std::string_view::npos) {
        return bad();
      }
      // The comparison below relies on this: it ranks numeric identifiers by length first, which
      // works only without leading zeros.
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

// Orders by semantic version precedence: 1.0.0-alpha.2 < 1.0.0-alpha.10 < 1.0.0-alpha.beta <
// 1.0.0. The first step compares 2 with 10 as numbers, the second puts a number before a word, and
// the third puts a pre-release before its release.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    // Numeric identifiers stay text and are compared as such, so one too long for 64 bits cannot
    // overflow.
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
  // With all shared identifiers equal the longer list is the later one: 1.0.0-rc < 1.0.0-rc.1. Two
  // versions without a pre-release compare equal here.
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
  // Refused here so that check can take the value of a second parse of the same text without
  // testing it.
  if (auto v = SemVer::parse(*version); !v) return base::fail(flat("the release document's version", v.error()));
  UpdateDescriptor d{.version = *version, .current_version = current_version, .url = *url};
  // A missing or empty signature is no error yet. It leaves the member unset, and signed_version
  // refuses the release for it.
  if (const std::string* sig = string_member(*doc, "signature"); sig && !sig->empty()) d.signature = *sig;
  return d;
}

base::Result<SignedRelease> SignedRelease::parse(std::string_view comment) {
  const auto words = split(comment, ' ');
  // Single spaces only: a double one makes an empty part. Together with the count of four this
  // keeps a word from sliding into the wrong field.
  if (words.size() != 4 || std::any_of(words.begin(), words.end(), [](std::string_view w) { return w.empty(); })) {
    return base::fail(base::ErrorKind::Crypto,
                      "the signature's trusted comment does not name a release (\"PRODUCT VERSION TARGET ARCH\")");
  }
  return SignedRelease{.product = std::string(words[0]),
                       .version = std::string(words[1]),
                       .target = std::string(words[2]),
                       .arch = std::string(words[3])};
}

// Verifies the trusted comment and then ties it to this product, this platform and the offered
// version. The package's bytes play no part here; download checks those.
base::Result<SemVer> signed_version(const UpdateDescriptor& update, const MinisignKey& key) {
  if (!update.signature) return base::fail(base::ErrorKind::Crypto, "the release has no signature");
  // The steps sit in a lambda so that an error from any of them gets the same "the release's
  // signature" in front.
  auto release = [&]() -> base::Result<SignedRelease> {
    const MinisignSignature sig = TRY(MinisignSignature::parse(*update.signature));
    return SignedRelease::parse(TRY(verify_trusted_comment(sig, key)));
  }();
  if (!release) return base::fail(flat("the release's signature", release.error()));
  // The key may sign other products as well, so a valid signature alone does not make this a
  // release of ours.
  if (release->product != kReleaseProduct) {
    return base::fail(base::ErrorKind::Crypto, "the release is signed for {}, not {}", release->product,
                      kReleaseProduct);
  }
  if (release->target != kReleaseTarget || release->arch != kReleaseArch) {
    return base::fail(base::ErrorKind::Crypto, "the release is signed for {} {}, not {} {}", release->target,
                      release->arch, kReleaseTarget, kReleaseArch);
  }
  // Compares the text, so "1.2.0" and "1.2.0+5" differ although they rank equal. Without this
  // check an old signed release could be offered under a higher number.
  if (release->version != update.version) {
    return base::fail(base::ErrorKind::Crypto, "the release is signed as version {}, not {}", release->version,
                      update.version);
  }
  return SemVer::parse(release->version);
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
  // Kept both as text, for the endpoint placeholders and the descriptor, and parsed, for the
  // comparison in check.
  u.current_version_ = *version;
  auto current = SemVer::parse(*version);
  if (!current) return base::fail(flat("the running version", current.error()));
  u.current_ = std::move(*current);
  const base::json::Value* plugins = config->find("plugins");
  // Each step gives null when the one before it found nothing, so a missing section ends at the
  // endpoint error below.
  const base::json::Value* updater = plugins ? plugins->find("updater") : nullptr;
  const base::json::Value* endpoints = updater ? updater->find("endpoints") : nullptr;
  if (endpoints && endpoints->is_array()) {
    for (const auto& e : endpoints->as_array()) {
      // Entries that are not strings, or are empty, are passed over; one good endpoint is enough.
      if (e.is_string() && !e.as_string().empty()) u.endpoints_.push_back(e.as_string());
    }
  }
  // check depends on this: with an empty list its loop would end without an error to return.
  if (u.endpoints_.empty()) return base::fail(base::ErrorKind::Parse, "no updater endpoint is configured");
  u.key_ = TRY(MinisignKey::parse(public_key));
  return u;
}

// Tries the endpoints in order. A failed request or a status other than 200 and 204 moves on to
// the next one; a 200 or 204 settles the matter, even if the document turns out to be malformed or
// its signature wrong.
base::Result<std::optional<UpdateDescriptor>> Updater::check() const {
  std::optional<base::Error> last;
  for (const std::string& endpoint : endpoints_) {
    // With version 1.2.0 running, "/u/{{current_version}}" becomes "u/1.2.0" once the leading
    // slashes are gone, ready to follow the base address and its one slash.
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
    // No content is the server's way of saying that there is no update, so the remaining endpoints
    // are not asked.
    if (status == 204) return std::nullopt;
    if (status != 200) {
      last = base::Error::make(base::ErrorKind::Http, "the release server answered {}", api::status_text(status));
      continue;
    }
    UpdateDescriptor d = TRY(parse_release(body, current_version_));
    // A release that is not newer than the running version is never offered.
    if (SemVer::parse(d.version).value() <= current_) return std::nullopt;
    // Nor is one whose signature does not vouch for that version: newer is decided
    // on the signed version, which must be the offered one.
    if (TRY(signed_version(d, key_)) <= current_) return std::nullopt;
    return d;
  }
  // Reached only when no endpoint gave a 200 or 204. build made sure there is at least one, so
  // `last` is set; it holds the latest failure.
  return base::fail(std::move(*last));
}

base::Result<PackageFile> Updater::download(const UpdateDescriptor& update, const std::filesystem::path& dir,
                                            uint64_t max_bytes) const {
  // Whatever can be refused without the package is refused before the request goes out.
  if (!update.signature) return base::fail(base::ErrorKind::Crypto, "the release has no signature");
  auto parsed = MinisignSignature::parse(*update.signature);
  if (!parsed) return base::fail(flat("the package's signature", parsed.error()));
  const MinisignSignature& sig = *parsed;
  // The descriptor is a parameter, so its signature is verified here again instead of relying on
  // an earlier check. Only the failure matters; the version is not used.
  TRY(signed_version(update, key_));
  auto [response, until] = TRY(send_get(update.url, update.download_timeout));
  const uint16_t status = response.status();
  if (status < 200 || status > 299) {
    return base::fail(base::ErrorKind::Http, "the package download answered {}", api::status_text(status));
  }
  auto too_large = [&] {
    return base::fail(base::ErrorKind::Http, "the package is larger than the limit of {} bytes", max_bytes);
  };
  // Spares a transfer that is bound to fail. A missing or unreadable length passes, because the
  // count of bytes received below is the real limit.
  if (auto length = response.header("Content-Length")) {
    uint64_t announced = 0;
    if (parse_number(*length, announced) && announced > max_bytes) return too_large();
  }
  // When a later step fails, the destructor closes the descriptor, and the unlinked file
  // disappears with it.
  PackageFile file = TRY(PackageFile::create(dir));
  Blake2b512 hash;
  TRY(read_until(response, until, update.download_timeout, [&](std::string_view piece) -> base::Result<void> {
    // The subtraction cannot wrap, since each piece stored so far passed this same test. With a
    // limit of 100 and 90 bytes stored, 10 more fit and 11 are refused. A sum could overflow for a
    // limit near the top of 64 bits.
    if (piece.size() > max_bytes - file.size()) return too_large();
    // Hashed and stored in the same pass, so the prehashed form needs no second reading of the
    // file.
    hash.update({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()});
    return file.append(piece);
  }));
  auto verified = [&]() -> base::Result<std::string> {
    if (sig.prehashed) return verify_minisign_digest(TRY(hash.finish()), sig, key_);
    // The legacy form signs the bytes themselves; the limit bounds what is read back.
    const std::string bytes = TRY(file.read_all());
    return verify_minisign({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, sig, key_);
  }();
  // Until this test has passed, the bytes in `file` are unverified and must not leave the
  // function.
  if (!verified) return base::fail(flat("the package's signature", verified.error()));
  return file;
}

}  // namespace kelva_lib::modes::gui::updater
