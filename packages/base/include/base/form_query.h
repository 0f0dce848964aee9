// application/x-www-form-urlencoded queries, as the query of a URL carries them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace base::form_query {

// One key or value: '+' is a space and %XX a byte; a '%' without two hex digits stays as
// it is. The bytes are then read as UTF-8, each ill-formed part replaced by U+FFFD, so
// the result is always valid UTF-8.
std::string decode_component(std::string_view s);

// The pairs of `query` (split at '&', key and value at the first '=', empty pairs
// skipped), decoded. When a key repeats, its first value holds.
std::map<std::string, std::string> decode(std::string_view query);

// The decoded value of `key` in `query` under the same rules, or nothing.
std::optional<std::string> value(std::string_view query, std::string_view key);

// The query of a URL: after the first '?', up to a '#'; empty when there is none (a '?'
// within the fragment starts no query).
std::string_view of_url(std::string_view url);

}  // namespace base::form_query
