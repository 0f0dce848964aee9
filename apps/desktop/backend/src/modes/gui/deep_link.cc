/*
 * Turns link text into a Link, writes it back normalised, and routes the links a start of the
 * application brings. on_second_instance filters the arguments with scheme_links and passes the
 * result to emit_deep_link_event, which parses the first link and sends it either to the account
 * services or to the UI. The printed line is built separately from the full argument list, not
 * from the filtered links.
 */
#include "modes/gui/deep_link.h"

#include <cstdio>

#include "base/form_query.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "pellum/auth/login.h"

namespace kelva_lib::modes::gui {
namespace {

constexpr std::string_view kSetupTarget = "kelva_lib::modes::gui::setup";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters written percent-encoded in each part: controls, blanks, bytes beyond
// ASCII and the delimiters that would end the part or cannot stand in a URL.
bool needs_escape(unsigned char c, std::string_view extra) {
  // '%' is not in the set, so an escape already in the link passes through: %2B stays %2B and does
  // not become %252B.
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || extra.find(static_cast<char>(c)) != extra.npos;
}

void append_escaped(std::string& out, std::string_view part, std::string_view extra) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : part) {
    if (needs_escape(c, extra)) {
      // Works byte by byte, so a UTF-8 character gives one escape per byte: 日 is E6 97 A5 and
      // becomes %E6%97%A5.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// The argument list in its debug form, each sign-in link's query shown as "…".
std::string quoted_list(const std::vector<std::string>& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    std::string arg = args[i];
    // The '?' itself stays, which shows that a query was there; other links keep theirs whole.
    if (const size_t q = arg.find('?'); q != std::string::npos && pellum::auth::is_auth_callback_link(arg))
      arg.replace(q + 1, arg.npos, "…");
    out += base::json::describe_string(arg).substr(7);
  }
  return out + "]";
}

}  // namespace

std::optional<Link> Link::parse(std::string_view text) {
  for (unsigned char c : text) {
    // Bytes from 0x80 up are let through here and encoded only by to_string.
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  const size_t colon = text.find(':');
  // The order matters: for an empty text the colon is not found, so text[0] is not read.
  if (colon == 0 || colon == text.npos || !is_alpha(text[0])) return std::nullopt;
  Link link;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    // scheme_links compares with the lower-case kUrlScheme, so KELVA: has to become kelva here.
    link.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  std::string_view rest = text.substr(colon + 1);
  // The fragment is cut off before the query is looked for, because a '?' after the '#' belongs to
  // the fragment: "a#b?c" has the fragment "b?c" and no query.
  if (auto hash = rest.find('#'); hash != rest.npos) {
    link.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != rest.npos) {
    link.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != authority.npos || authority.find('[') != authority.npos) return std::nullopt;
    for (char c : authority) {
      if (c == '<' || c == '>' || c == '^' || c == '|' || c == '\\' || c == '%') return std::nullopt;
    }
    link.host = std::string(authority);
    rest = end == rest.npos ? std::string_view() : rest.substr(end);
  }
  link.path = std::string(rest);
  return link;
}

std::string Link::to_string() const {
  std::string out = scheme + ":";
  if (host) out += "//" + *host;
  append_escaped(out, path, "#?`{}");
  if (query) {
    out += '?';
    append_escaped(out, *query, "#");
  }
  if (fragment) {
    out += '#';
    append_escaped(out, *fragment, "`");
  }
  return out;
}

std::string Link::app_path() const {
  if (!host) return path;
  return "/" + *host + path;
}

std::optional<std::string> Link::query_value(std::string_view key) const {
  if (!query) return std::nullopt;
  return base::form_query::value(*query, key);
}

std::vector<std::string> scheme_links(std::span<const std::string> args) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    auto link = Link::parse(a);
    // The argument is kept as it was given, not in its normalised form.
    if (link && link->scheme == kUrlScheme) links.push_back(a);
  }
  return links;
}

void emit_deep_link_event(AppHandle& app, std::span<const std::string> urls) {
  // An ordinary case: a second start without links hands over an empty list.
  if (urls.empty()) return;
  auto link = Link::parse(urls.front());
  if (!link) return;
  base::log::info(kSetupTarget, "deep link received: {}", link->host.value_or(""));
  // The callback gets the parsed link, with its query, and nothing is emitted to the UI for it.
  if (pellum::auth::is_auth_callback_link(urls.front())) {
    app.services().handle_auth_callback(app, *link);
    return;
  }
  std::string payload;
  base::json::Writer w(payload);
  w.begin_object().key("url").string(link->to_string()).key("path").string(link->app_path()).end_object();
  if (auto r = app.emit("deep_link", std::move(payload)); !r) {
    base::log::warn(kSetupTarget, "failed to emit deep_link event: {}", r.error());
  }
}

std::string second_instance_line(const std::vector<std::string>& args) {
  return fmt::format("a new app instance was opened with {}\n", quoted_list(args));
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args) {
  const auto links = scheme_links(args);
  // The links are handled before the line is printed.
  emit_deep_link_event(app, links);
  const std::string line = second_instance_line(args);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kelva_lib::modes::gui
