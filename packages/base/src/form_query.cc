/*
 * Splits form-encoded query text into pairs and decodes them. The pair walker cuts the raw text at
 * & and = before anything is decoded, so an escaped separator such as %26 stays inside its key or
 * value. Both decode and value rely on that order and on the walker's left-to-right visits.
 */
#include "base/form_query.h"

#include "base/utf8.h"
#include "text_forms.h"

namespace base::form_query {
namespace {

using detail::hex_value;

// Calls `f(key, value)` for each non-empty pair of `query`, undecoded, in order, until it
// returns false.
template <typename F>
void for_each_pair(std::string_view query, F&& f) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (!f(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1))) return;
  }
}

}  // namespace

std::string decode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  // Escapes can spell any byte, so UTF-8 is repaired only once the whole component is put
  // together.
  return utf8::to_valid_lossy(out);
}

std::map<std::string, std::string> decode(std::string_view query) {
  std::map<std::string, std::string> out;
  for_each_pair(query, [&](std::string_view k, std::string_view v) {
    // emplace does not overwrite, so the first of a repeated key wins, as in value.
    out.emplace(decode_component(k), decode_component(v));
    return true;
  });
  return out;
}

std::optional<std::string> value(std::string_view query, std::string_view key) {
  std::optional<std::string> found;
  for_each_pair(query, [&](std::string_view k, std::string_view v) {
    if (decode_component(k) != key) return true;
    found = decode_component(v);
    return false;
  });
  return found;
}

std::string_view of_url(std::string_view url) {
  const size_t q = url.find_first_of("?#");
  // A # that comes first starts the fragment, and a ? after it is no query.
  if (q == std::string_view::npos || url[q] == '#') return {};
  std::string_view rest = url.substr(q + 1);
  return rest.substr(0, rest.find('#'));
}

}  // namespace base::form_query
