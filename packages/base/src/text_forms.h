// The usual forms of UUID and timestamp texts read without building a message, for the
// JSON reader that meets them in place; Uuid::parse and parse_rfc3339 give the verdict
// (and the fault) on anything these refuse.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/time.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base::detail {

// The value of one hex digit of either case, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

#if defined(__SSE2__)
// The hex digits of sixteen bytes as one byte per pair: byte k of the result is the
// value of the digits at places 2k and 2k+1 (k < 8; the upper half is zero). `ok` has
// a bit set for each byte that is a hex digit of either case.
[[gnu::always_inline]] inline __m128i hex_pairs16(__m128i v, unsigned& ok) {
  // Signed compares: bytes of 0x80 and above are negative and fall in no range.
  auto in_range = [](__m128i x, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'f');
  ok = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(in_range(v, '0', '9'), letter)));
  // Digit values: the low nibble, plus 9 for letters.
  const __m128i values = _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  // In each 16-bit lane the even place is the high nibble, the odd place the low one.
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(values, 4), _mm_set1_epi16(0x00F0)), _mm_srli_epi16(values, 8));
}

// The hyphenated form: the 32 digits are gathered from three loads into two registers
// by whole-register byte shifts, checked and paired there, and the 16 bytes are stored
// at once (a later 16-byte load of `out` then reads straight from that store).
[[gnu::always_inline]] inline bool parse_hyphenated(const unsigned char* p, uint8_t* out) {
  const __m128i kPlaces = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));       // places 0..15
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));  // 16..31
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 20));  // 20..35
  // A mask of the bytes from..to-1.
  auto bytes = [&](int from, int to) {
    return _mm_andnot_si128(_mm_cmplt_epi8(kPlaces, _mm_set1_epi8(static_cast<char>(from))),
                            _mm_cmplt_epi8(kPlaces, _mm_set1_epi8(static_cast<char>(to))));
  };
  // Digits 0..15 are places 0..7, 9..12, 14..17; digits 16..31 places 19..22, 24..35.
  const __m128i first =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(a, bytes(0, 8)), _mm_and_si128(_mm_srli_si128(a, 1), bytes(8, 12))),
                   _mm_or_si128(_mm_and_si128(_mm_srli_si128(a, 2), bytes(12, 14)), _mm_slli_si128(b, 14)));
  const __m128i second = _mm_or_si128(_mm_and_si128(_mm_srli_si128(b, 3), bytes(0, 4)), _mm_and_si128(c, bytes(4, 16)));
  unsigned ok_first, ok_second;
  const __m128i pairs = _mm_packus_epi16(hex_pairs16(first, ok_first), hex_pairs16(second, ok_second));
  // Hyphens at places 8, 13, 18 and 23.
  const __m128i hyphen = _mm_set1_epi8('-');
  const unsigned hyphens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, hyphen))) |
                           static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, hyphen))) << 16;
  constexpr unsigned kHyphens = 1u << 8 | 1u << 13 | 1u << 18 | 1u << 23;
  if ((ok_first & ok_second) != 0xFFFF || (hyphens & kHyphens) != kHyphens) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pairs);
  return true;
}
#endif

// The hyphenated 8-4-4-4-12 form in the 36 bytes at `text`, hex digits of either case;
// false when those bytes are not that form. Inline where SSE2 is, for the JSON reader's
// UUIDs read in place.
#if defined(__SSE2__)
[[gnu::always_inline]] inline bool read_hyphenated_uuid(const char* text, std::array<uint8_t, 16>& out) {
  return parse_hyphenated(reinterpret_cast<const unsigned char*>(text), out.data());
}
#else
bool read_hyphenated_uuid(const char* text, std::array<uint8_t, 16>& out);
#endif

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
