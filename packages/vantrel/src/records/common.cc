#include "vantrel/records/common.h"

namespace vantrel::records {

std::string debug_name(std::string_view wire_name) {
  std::string out;
  bool upper = true;
  for (char c : wire_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

}  // namespace vantrel::records
