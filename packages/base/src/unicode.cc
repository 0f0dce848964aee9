/*
 * Lower-cases UTF-8 text, by plain arithmetic when it is all ASCII and through ICU otherwise.
 * Ill-formed bytes are replaced before ICU sees the text, and if ICU fails, that repaired text is
 * returned with its case unchanged.
 */
#include "base/unicode.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "base/utf8.h"

namespace base::unicode {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// One case map per thread: ICU case maps are not shared across threads.
UCaseMap* root_case_map() {
  // The initializer runs once per thread, so a failed open leaves null for that thread and is not
  // tried again.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", U_FOLD_CASE_DEFAULT, &err));
    if (U_FAILURE(err)) m.reset();
    return m;
  }();
  return map.get();
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view input) {
  if (is_ascii(input)) {
    std::string out(input);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string src = utf8::to_valid_lossy(input);
  UCaseMap* map = root_case_map();
  if (!map) return src;
  // Lower-casing can lengthen text: U+0130 goes from two bytes to three. If this guess is too
  // small, ICU reports the needed length in n and the second attempt uses exactly that.
  std::string out(src.size() + src.size() / 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                                           static_cast<int32_t>(src.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) return src;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return src;
}

}  // namespace base::unicode
