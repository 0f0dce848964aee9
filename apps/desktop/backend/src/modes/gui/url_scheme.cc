/*
 * Builds two small text files and puts each in place through a temporary file and a rename.
 * scheme_dirs picks the locations from the environment; register_url_scheme takes them with the
 * executable's path, writes the desktop entry, then rewrites mimeapps.list from its current text.
 * The text work in desktop_exec_arg and set_default_application touches no files, so strings alone
 * can test it. A failure comes back as an Io error and ends the sequence.
 */
#include "modes/gui/url_scheme.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "modes/gui/deep_link.h"

namespace kelva_lib::modes::gui {
namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// A relative or empty value counts as unset; for an empty one v[0] is the terminating NUL, which
// fails the comparison.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return std::filesystem::path(v);
  return std::nullopt;
}

// Writes `data` to a temporary file beside `path` and renames it over `path`.
base::Result<void> replace_file(const std::filesystem::path& path, std::string_view data) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return base::fail(base::ErrorKind::Io, "write {}: {} (os error {})", path.native(), ec.message(), ec.value());
  // In the target's own directory, so the rename stays within one filesystem and a reader finds
  // either the old file or the new one.
  const std::string tmp = path.native() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::fail(base::ErrorKind::Io, "write {}: {}", path.native(), os_error(errno));
  size_t done = 0;
  while (done < data.size()) {
    // A write may take fewer bytes than asked, so each round resumes at `done`.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close and unlink may overwrite errno.
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::fail(base::ErrorKind::Io, "write {}: {}", path.native(), os_error(err));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::fail(base::ErrorKind::Io, "write {}: {}", path.native(), os_error(err));
  }
  return {};
}

// Drops a trailing "\r" too, so headers in a file with CRLF line ends still compare equal.
std::string trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == s.npos) return "";
  const size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

base::Result<SchemeDirs> scheme_dirs() {
  auto home = absolute_env("HOME");
  auto data = absolute_env("XDG_DATA_HOME");
  auto config = absolute_env("XDG_CONFIG_HOME");
  // HOME matters only when one of the two is missing; this check is what makes each `*home` below
  // valid.
  if ((!data || !config) && !home) {
    return base::fail(base::ErrorKind::Io, "neither XDG_DATA_HOME/XDG_CONFIG_HOME nor HOME is set");
  }
  SchemeDirs d;
  d.applications = (data ? *data : *home / ".local" / "share") / "applications";
  d.mimeapps = (config ? *config : *home / ".config") / "mimeapps.list";
  return d;
}

std::string desktop_exec_arg(std::string_view arg) {
  bool reserved = arg.empty();
  for (char c : arg) {
    if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c)) reserved = true;
  }
  std::string quoted;
  if (reserved) {
    quoted += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  // As a string value: backslashes doubled, then field codes' "%" doubled.
  std::string out;
  // The second pass also doubles the backslashes the quoting added: "$" became "\$" and ends as
  // "\\$", while one original backslash ends as four.
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string set_default_application(std::string_view mimeapps, std::string_view key, std::string_view value) {
  std::istringstream in{std::string(mimeapps)};
  std::string out;
  bool in_group = false, seen_group = false, written = false;
  const std::string entry = fmt::format("{}={}\n", key, value);
  for (std::string line; std::getline(in, line);) {
    const std::string t = trim(line);
    if (t.starts_with("[")) {
      // The group ends without the key, so the entry goes in before the next header; after it, the
      // entry would belong to another group.
      if (in_group && !written) {
        out += entry;
        written = true;
      }
      in_group = t == "[Default Applications]";
      seen_group = seen_group || in_group;
    } else if (in_group && !written) {
      const size_t eq = t.find('=');
      if (eq != t.npos && trim(std::string_view(t).substr(0, eq)) == key) {
        out += entry;
        written = true;
        continue;
      }
    } else if (in_group && written) {
      const size_t eq = t.find('=');
      if (eq != t.npos && trim(std::string_view(t).substr(0, eq)) == key) continue;  // a repeated key
    }
    out += line;
    out += '\n';
  }
  if (in_group && !written) {
    out += entry;
    written = true;
  }
  // Without the group nothing has been written yet; a blank line sets the new group off from
  // earlier text.
  if (!seen_group) {
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += "[Default Applications]\n" + entry;
  }
  return out;
}

base::Result<void> register_url_scheme(const SchemeDirs& dirs, const std::filesystem::path& exe) {
  const std::string mime = fmt::format("x-scheme-handler/{}", kUrlScheme);
  // "%u" stays outside desktop_exec_arg, which would double its "%" and make it literal text
  // instead of the field code for the link.
  const std::string entry = fmt::format(
      "[Desktop Entry]\nType=Application\nName=kelva\nExec={} %u\nTerminal=false\nNoDisplay=true\nMimeType={};\n",
      desktop_exec_arg(exe.native()), mime);
  // The desktop entry goes first: if it fails, mimeapps.list is not touched and never names an
  // entry that was not written.
  TRY(replace_file(dirs.applications / kSchemeDesktopFile, entry));
  std::string current;
  {
    std::ifstream in(dirs.mimeapps, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      current = ss.str();
    }
  }
  return replace_file(dirs.mimeapps, set_default_application(current, mime, kSchemeDesktopFile));
}

}  // namespace kelva_lib::modes::gui
