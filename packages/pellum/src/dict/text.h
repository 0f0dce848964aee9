// Character-level helpers of the dictionary code (internal).
#pragma once

#include <string>
#include <string_view>

namespace pellum::dict::text {

// The Unicode scalar values of UTF-8 text; an invalid sequence gives U+FFFD per byte.
std::u32string chars(std::string_view utf8);
// UTF-8 of scalar values.
std::string utf8(std::u32string_view chars);
void append_utf8(std::string& out, char32_t c);
// Full Unicode default lower-case mapping (with the final-sigma rule), through ICU.
std::string lower(std::string_view utf8);

}  // namespace pellum::dict::text
