// Shared pieces of the API records: the page cursor metadata and enumeration helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_record.h"

namespace vantrel::records {

// The debug (log) form of an enumeration value: its wire name in CamelCase
// ("until_tomorrow" gives "UntilTomorrow").
std::string debug_name(std::string_view wire_name);

template <typename T>
  requires base::json::HasVariants<T>
std::string debug_name(T v) {
  return debug_name(base::json::variant_name(v));
}

// The enumeration value whose wire name equals `text` byte for byte; the error text is
// "invalid value".
template <typename T>
  requires base::json::HasVariants<T>
base::Result<T> enum_from_str(std::string_view text) {
  auto names = json_variants(std::type_identity<T>{});
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<T>(i);
  return base::fail(base::ErrorKind::Parse, "invalid value");
}

}  // namespace vantrel::records
