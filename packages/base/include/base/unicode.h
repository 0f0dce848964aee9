// Unicode case mapping (ICU).
#pragma once

#include <string>
#include <string_view>

namespace base::unicode {

// Full lower-casing, independent of any locale: one scalar may become several
// ("İ" gives "i̇"), and a final capital sigma becomes "ς" ("ΟΔΟΣ" gives "οδος" with a
// final ς). Ill-formed UTF-8 is first replaced by U+FFFD.
std::string to_lower(std::string_view s);

}  // namespace base::unicode
