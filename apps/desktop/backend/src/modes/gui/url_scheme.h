// Registration of the product's URL scheme for the current user, so that opening a
// kelva:// link starts this executable with the link as its argument: a desktop entry
// with MimeType=x-scheme-handler/kelva; in $XDG_DATA_HOME/applications and the
// default handler in $XDG_CONFIG_HOME/mimeapps.list, written directly (each file
// replaced atomically; the other lines of mimeapps.list are kept).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelva_lib::modes::gui {

inline constexpr std::string_view kSchemeDesktopFile = "com.quenbrook.kelva.desktop";

struct SchemeDirs {
  std::filesystem::path applications;  // where the desktop entry goes
  std::filesystem::path mimeapps;      // the mimeapps.list file
};
// From XDG_DATA_HOME / XDG_CONFIG_HOME (absolute paths only), else under HOME.
base::Result<SchemeDirs> scheme_dirs();

// One argument of a desktop entry's Exec key: quoted when it holds a reserved
// character, with the characters the quoting needs escaped, then escaped again as
// a desktop entry string value ("%" doubled).
std::string desktop_exec_arg(std::string_view arg);

// `mimeapps` with `key`=`value` set in its [Default Applications] group (added when
// missing); every other line kept as it was.
std::string set_default_application(std::string_view mimeapps, std::string_view key, std::string_view value);

// Writes both files for `exe`. Errors name the file: "write {}: {}".
base::Result<void> register_url_scheme(const SchemeDirs& dirs, const std::filesystem::path& exe);

}  // namespace kelva_lib::modes::gui
