// The releases of the application on the API host, as the updater sees them: the
// check that asks whether a newer release exists and the download of its signed
// package.
//
// The check is GET {api}/{endpoint} for each endpoint of the embedded configuration
// (`plugins.updater.endpoints`, with "{{target}}", "{{arch}}" and "{{current_version}}"
// filled in). 204 means no newer release; 200 carries the release document
//   {"version": "1.2.3", "url": "https://…/kelva-1.2.3", "signature": "<.minisig text>"}
// and a version not newer than the running one also counts as no newer release.
//
// The document itself is not signed; what binds a release is the trusted comment of
// its signature, "kelva {version} linux x86_64", which the release key signs together
// with the package's signature. A newer release is offered only when that comment
// verifies, names this product and target and the document's version, and that
// signed version is newer than the running one; so an old build cannot be offered
// under a new number.
//
// The package is streamed to an unlinked temporary file while it is hashed, up to
// a size limit, and kept only when its signature verifies with the configured public
// key; the install copies that file, so the bytes it writes are exactly the bytes
// that were checked.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "modes/gui/updater/install.h"
#include "modes/gui/updater/minisign.h"
#include "vantrel/api/errors.h"

namespace kelva_lib::modes::gui::updater {

inline constexpr std::string_view kTarget = "kelva_lib::modes::gui::updater";
inline constexpr vantrel::api::Duration kCheckTimeout = std::chrono::seconds(30);
inline constexpr vantrel::api::Duration kDownloadTimeout = std::chrono::seconds(600);
// The placeholders' values on this platform.
inline constexpr std::string_view kReleaseTarget = "linux";
inline constexpr std::string_view kReleaseArch = "x86_64";

// A semantic version "MAJOR.MINOR.PATCH", with an optional "-pre.release" (which
// orders before the plain version) and "+build" (ignored in comparisons).
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;

  static base::Result<SemVer> parse(std::string_view text);
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// What a release's trusted comment states: "{product} {version} {target} {arch}".
struct SignedRelease {
  std::string product, version, target, arch;

  static base::Result<SignedRelease> parse(std::string_view trusted_comment);
};
inline constexpr std::string_view kReleaseProduct = "kelva";

// A newer release that a check found.
struct UpdateDescriptor {
  std::string version;          // the release's
  std::string current_version;  // the running one's
  std::string url;              // of the package
  std::optional<std::string> signature{};
  vantrel::api::Duration download_timeout = kCheckTimeout;
};

class Updater {
 public:
  // From the embedded configuration (`version`, `plugins.updater.endpoints`) and the
  // public key text. Fails when either is missing or malformed.
  static base::Result<Updater> build(std::string_view app_config_json, std::string_view public_key,
                                     vantrel::api::Duration timeout);

  // The newer release, or nothing. Transport failures keep their HTTP-client error or
  // silence (so vantrel::api::is_unreachable can judge them); an unusable answer is
  // a plain error.
  base::Result<std::optional<UpdateDescriptor>> check() const;

  // The package, once its signature verified: streamed into a PackageFile in `dir`
  // (empty: the system's temporary directory) within the descriptor's timeout, and
  // refused as soon as it passes `max_bytes`.
  base::Result<PackageFile> download(const UpdateDescriptor& update, const std::filesystem::path& dir,
                                     uint64_t max_bytes) const;

  const std::string& current_version() const { return current_version_; }

 private:
  Updater() = default;
  std::vector<std::string> endpoints_;
  std::string current_version_;
  SemVer current_;
  MinisignKey key_;
  vantrel::api::Duration timeout_ = kCheckTimeout;
};

// The release document of a check answer: for tests and the check.
base::Result<UpdateDescriptor> parse_release(std::string_view json, const std::string& current_version);

// The release the document's signature vouches for, checked against the document:
// the comment verifies with `key` and names this product, this target and the
// document's version. Errors say which of these fails.
base::Result<SemVer> signed_version(const UpdateDescriptor& update, const MinisignKey& key);

}  // namespace kelva_lib::modes::gui::updater
