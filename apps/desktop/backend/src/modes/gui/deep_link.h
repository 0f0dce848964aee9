// Links of the product's URL scheme ("kelva://settings", "kelva://auth?code=…&state=…")
// and what the GUI does with them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modes/gui/app.h"

namespace kelva_lib::modes::gui {

inline constexpr std::string_view kUrlScheme = "kelva";

// A parsed absolute URL in the generic form scheme://host/path?query#fragment. The
// scheme is lower-cased; the host keeps its case (the scheme is not a web scheme).
struct Link {
  std::string scheme;
  std::optional<std::string> host;  // none: no "//" authority
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // nullopt when `text` is not an absolute URL (no scheme, a control character or
  // blank inside, a malformed authority).
  static std::optional<Link> parse(std::string_view text);
  // The normalised text: the parts written back with the characters a URL may not
  // hold literally percent-encoded.
  std::string to_string() const;
  // The route inside the app: "/{host}{path}", "/{host}" for an empty path, or the
  // path alone when there is no host.
  std::string app_path() const;
  // The first value of `key` in the query (form-decoded), or none.
  std::optional<std::string> query_value(std::string_view key) const;
};

// The arguments of a start that are links of the product's scheme, in order.
std::vector<std::string> scheme_links(std::span<const std::string> args);

// A batch of links from the deep-link listener: the first one is used. A link with
// the host "auth" (in any case) is the browser login's callback (handed to the account services);
// any other becomes the UI event deep_link {url, path}. Only the host is logged.
void emit_deep_link_event(AppHandle& app, std::span<const std::string> urls);

// A second start of the GUI handed its arguments over: its links go to
// emit_deep_link_event, then "a new app instance was opened with [..]" is printed.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args);
// The line on_second_instance prints: "a new app instance was opened with [...]" and a
// line feed, the arguments in their debug form, the query of a sign-in link (its code
// and state) replaced by "…".
std::string second_instance_line(const std::vector<std::string>& args);

}  // namespace kelva_lib::modes::gui
