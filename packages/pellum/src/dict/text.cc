/*
 * Converts text between UTF-8 and single code points, and lower-cases it by way of ICU's UTF-16
 * functions. No function reports an error: decoding puts a replacement character where bytes are
 * malformed, and lower-casing hands back its input when ICU fails.
 */
#include "dict/text.h"

#include <unicode/ustring.h>

#include <vector>

namespace pellum::dict::text {

std::u32string chars(std::string_view s) {
  std::u32string out;
  // Every pass consumes at least one byte and adds one character, so the byte count is an upper
  // bound.
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Stays 0 for a stray continuation byte or a lead byte of 0xF8 and above, which marks the
    // sequence as invalid.
    std::size_t len = 0;
    char32_t c = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, c = b0 & 0x07, min = 0x10000;
    }
    // The length is checked before the loop, so a sequence cut off at the end is never read past
    // n.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 that needs two bytes.
    // Surrogates and values above U+10FFFF are rejected too.
    if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(U'\uFFFD');
      // Moves on by one byte only, so a valid character after a broken sequence survives: E3 81 41
      // gives two replacement characters and then A.
      ++i;
      continue;
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

// Expects a scalar value and does not check it. U+732B takes the three-byte branch and becomes E7
// 8C AB.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8(std::u32string_view cs) {
  std::string out;
  out.reserve(cs.size());
  for (char32_t c : cs) append_utf8(out, c);
  return out;
}

std::string lower(std::string_view s) {
  if (s.empty()) return {};
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  // The first call only measures. It leaves an overflow error in err, which must be cleared
  // because ICU functions do nothing when they are handed a failure.
  u_strFromUTF8WithSub(nullptr, 0, &len16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD,
                       nullptr, &err);
  std::vector<UChar> src(static_cast<std::size_t>(len16) + 1);
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(src.data(), len16 + 1, nullptr, s.data(), static_cast<int32_t>(s.size()),
                       0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return std::string(s);

  // Lower-casing can grow the text (İ gives two code units); retry with the size ICU asks for.
  std::vector<UChar> dst(static_cast<std::size_t>(len16) + 8);
  err = U_ZERO_ERROR;
  int32_t dst_len = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16,
                                 "", &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    // After an overflow, dst_len is the length needed; the extra unit leaves room for the
    // terminator.
    dst.resize(static_cast<std::size_t>(dst_len) + 1);
    err = U_ZERO_ERROR;
    dst_len = u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "",
                           &err);
  }
  if (U_FAILURE(err)) return std::string(s);

  int32_t len8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &len8, dst.data(), dst_len, &err);
  // Sized without room for ICU's terminator, since std::string keeps its own. The resulting
  // not-terminated warning is therefore expected and does not count as a failure.
  std::string out(static_cast<std::size_t>(len8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len8, nullptr, dst.data(), dst_len, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::string(s);
  return out;
}

}  // namespace pellum::dict::text
