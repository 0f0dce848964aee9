// The usual forms of UUID and timestamp texts read without building a message, for the
// JSON reader that meets them in place; Uuid::parse and parse_rfc3339 give the verdict
// (and the fault) on anything these refuse.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/time.h"

namespace base::detail {

// The hyphenated 8-4-4-4-12 form in the 36 bytes at `text`, hex digits of either case;
// false when those bytes are not that form.
bool read_hyphenated_uuid(const char* text, std::array<uint8_t, 16>& out);

// "YYYY-MM-DDThh:mm:ss[.fraction]Z" (separator T, t or space; zone Z or z): the
// instant parse_rfc3339 gives; nullopt for any other text.
std::optional<Timestamp> read_usual_timestamp(std::string_view text);

// The first `end` bytes of `text` as "YYYY-MM-DD?hh:mm:ss[.fraction]" read at fixed
// places, in UTC; the caller has checked the zone that follows. The separator is a
// space, or also T or t with `any_separator`. Nullopt for any other text, a fraction
// beyond nine digits, or a date or time out of range.
std::optional<Timestamp> read_fixed_date_time(std::string_view text, size_t end, bool any_separator);

// The longest text read_fixed_date_time_at reads (a nine-digit fraction), and the bytes
// it needs readable at `p` whatever the text.
inline constexpr size_t kFixedDateTimeMax = 29;
inline constexpr size_t kFixedDateTimeReadable = 30;

// read_fixed_date_time on the text that starts at `p`, where `n` bytes can be read, for
// a reader that meets it in place: the instant, with the length of the form found there
// in `length` (19 to 29 bytes, the fraction taken whole); `length` is 0 when the text
// there does not start with the form, its fraction runs beyond nine digits, a field is
// out of range, or n < kFixedDateTimeReadable. (The instant comes back in registers,
// the length alone through memory.)
Timestamp read_fixed_date_time_at(const char* p, size_t n, bool any_separator, size_t& length);

}  // namespace base::detail
