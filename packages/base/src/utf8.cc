/*
 * Decodes, checks, repairs and encodes UTF-8. decode_one sets the rules: the other readers advance
 * by the length it returns, which is at least 1 even for bad input, so their loops end.
 * valid_up_to adds shortcuts for common text but leaves every refusal to decode_one, which keeps
 * checking and repairing in agreement.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace base::utf8 {

// The text must not be empty. On a bad byte, length covers only the bytes before it, so that byte
// is examined again as a possible lead: in E2 82 'b' the first two make one replacement and 'b'
// survives.
Step decode_one(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {.scalar = b0, .length = 1, .valid = true};

  size_t need = 0;          // continuation bytes after the lead
  unsigned char lo = 0x80;  // allowed range of the first continuation byte
  unsigned char hi = 0xBF;
  char32_t c = 0;
  // C0 and C1 are left out because they could only encode values below 0x80, which must take one
  // byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlongs
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {.scalar = kReplacement, .length = 1, .valid = false};  // a continuation byte or an impossible lead
  }

  size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= s.size())
      return {.scalar = kReplacement, .length = i, .valid = false};  // truncated: one U+FFFD for the rest
    const auto b = static_cast<unsigned char>(s[i]);
    // Only the first continuation byte has a narrowed range; later ones take 80 to BF.
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {.scalar = kReplacement, .length = i, .valid = false};
    // Each continuation adds six bits: C3 A9 starts as 3, then 3 << 6 | 0x29 gives 0xE9.
    c = (c << 6) | (b & 0x3F);
  }
  return {.scalar = c, .length = i, .valid = true};
}

// Returns the offset of the first ill-formed sequence, or the size when there is none.
size_t valid_up_to(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    // ASCII 32 and then 8 bytes at a time.
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    if (s.size() - pos >= 32) {
      uint64_t w[4];
      // memcpy allows any alignment, and byte order does not matter because the mask is the same
      // for every byte.
      std::memcpy(w, s.data() + pos, 32);
      if (((w[0] | w[1] | w[2] | w[3]) & kHigh) == 0) {
        pos += 32;
        continue;
      }
    }
    if (s.size() - pos >= 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + pos, 8);
      if ((w & kHigh) == 0) {
        pos += 8;
        continue;
      }
    }
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      continue;
    }
    // The common two- and three-byte forms here; the leads with narrower second-byte
    // ranges (E0, ED) and four-byte forms through decode_one.
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80; };
    // A sequence that is cut short or has a bad continuation fails these tests and falls through
    // to decode_one.
    if (b >= 0xC2 && b <= 0xDF && s.size() - pos >= 2 && continuation(1)) {
      pos += 2;
      continue;
    }
    if (b >= 0xE1 && b <= 0xEF && b != 0xED && s.size() - pos >= 3 && continuation(1) && continuation(2)) {
      pos += 3;
      continue;
    }
    Step st = decode_one(s.substr(pos));
    if (!st.valid) return pos;
    pos += st.length;
  }
  return pos;
}

// Valid text is copied in one go; decoding step by step starts only at the first fault.
std::string to_valid_lossy(std::string_view s) {
  size_t ok = valid_up_to(s);
  if (ok == s.size()) return std::string(s);
  std::string out(s.substr(0, ok));
  // Only a starting size: a replacement takes three bytes, so FF FE grows from two bytes to six.
  out.reserve(s.size() + 8);
  s.remove_prefix(ok);
  while (!s.empty()) {
    Step st = decode_one(s);
    if (st.valid) {
      out.append(s.substr(0, st.length));
    } else {
      append(out, kReplacement);
    }
    s.remove_prefix(st.length);
  }
  return out;
}

std::u32string decode_lossy(std::string_view s) {
  std::u32string out;
  // Each step uses at least one byte, so there are never more scalars than bytes.
  out.reserve(s.size());
  while (!s.empty()) {
    Step st = decode_one(s);
    out.push_back(st.scalar);
    s.remove_prefix(st.length);
  }
  return out;
}

// Picks the shortest form for c, which must be a Unicode scalar value, as that is not checked.
// U+FFFD takes the three-byte branch and becomes EF BF BD.
void append(std::string& out, char32_t c) {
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

std::string encode(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) append(out, c);
  return out;
}

// Each ill-formed part counts as one, matching the length of decode_lossy's result; FF FE counts
// as 2.
size_t count_scalars(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(decode_one(s).length);
    ++n;
  }
  return n;
}

// Returns a view into s, so the caller's text must outlive it. The cut falls between decoding
// steps, and an n beyond the end gives the whole text.
std::string_view truncate_scalars(std::string_view s, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < s.size(); ++i) pos += decode_one(s.substr(pos)).length;
  return s.substr(0, pos);
}

}  // namespace base::utf8
