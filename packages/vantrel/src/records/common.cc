/*
 * Turns wire names into capitalised names without underscores, and words the error for a text over
 * its limit.
 */
#include "vantrel/records/common.h"

#include <fmt/format.h>

namespace vantrel::records {

std::string debug_name(std::string_view wire_name) {
  std::string out;
  bool upper = true;
  for (char c : wire_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // "time_zone" gives "TimeZone". Only a to z is raised, and a digit uses up the pending
    // capital: "_2b" gives "2b".
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

std::string text_too_long_message(size_t characters, size_t most) {
  return fmt::format("invalid length {}, expected a text of at most {} characters", characters, most);
}

}  // namespace vantrel::records
