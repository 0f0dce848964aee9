// Shared pieces of the API records: the page cursor metadata and enumeration helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/json_record.h"
#include "base/utf8.h"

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

// "invalid length {}, expected a text of at most {} characters".
std::string text_too_long_message(size_t characters, size_t most);

// The codec of a text member (std::string or std::optional<std::string>) of at most N
// characters (Unicode scalar values), for a field whose length the system bounds: a
// longer text fails, at its end, with text_too_long_message.
template <typename T, size_t N>
struct BoundedTextCodec {
  static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>);
  // The message when `s` is too long.
  static std::optional<std::string> too_long(const std::string& s) {
    if (s.size() <= N) return std::nullopt;  // bytes are never fewer than characters
    const size_t n = base::utf8::count_scalars(s);
    if (n <= N) return std::nullopt;
    return text_too_long_message(n, N);
  }
  static base::Result<void> read_into(base::json::Reader& r, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      TRY(r.read_string_into(out));
      if (auto bad = too_long(out)) return std::unexpected(r.error(*bad));
      return {};
    } else {
      if (TRY(r.read_null())) {
        out.reset();
        return {};
      }
      return BoundedTextCodec<std::string, N>::read_into(r, out ? *out : out.emplace());
    }
  }
  static base::Result<T> read(base::json::Reader& r) {
    T out;
    TRY(read_into(r, out));
    return out;
  }
  static base::Result<T> from_value(const base::json::Value& v) {
    T out = TRY(base::json::Codec<T>::from_value(v));
    const std::string* text = nullptr;
    if constexpr (std::is_same_v<T, std::string>) {
      text = &out;
    } else if (out) {
      text = &*out;
    }
    if (text) {
      if (auto bad = too_long(*text)) return base::fail(base::ErrorKind::Parse, "{}", *bad);
    }
    return out;
  }
  static void write(base::json::Writer& w, const T& x) { base::json::Codec<T>::write(w, x); }
};

}  // namespace vantrel::records
