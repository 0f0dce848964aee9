// UTF-8 text: validation, decoding by scalar value, cutting at a number of scalars,
// and lossy conversion.
//
// Well-formed means the Unicode definition: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF. Lossy decoding replaces each maximal
// ill-formed subpart with one U+FFFD (the Unicode "best practice", which is also what
// common lossy converters do): "a\xE2\x82b" gives "a\uFFFDb", "\xFF\xFE" gives two.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// One decoded step: the scalar (U+FFFD for an ill-formed subpart), the bytes it took,
// and whether those bytes were well-formed.
struct Step {
  char32_t scalar;
  size_t length;  // >= 1
  bool valid;
};
// Decodes at the start of `s`, which must not be empty.
Step decode_one(std::string_view s);

// The length of the longest well-formed prefix (s.size() when all of it is valid).
size_t valid_up_to(std::string_view s);
inline bool is_valid(std::string_view s) { return valid_up_to(s) == s.size(); }

// `s` with every ill-formed subpart replaced by U+FFFD.
std::string to_valid_lossy(std::string_view s);
std::u32string decode_lossy(std::string_view s);

void append(std::string& out, char32_t scalar);  // scalar must be a Unicode scalar value
std::string encode(std::u32string_view scalars);

// The number of scalars (ill-formed subparts count one each).
size_t count_scalars(std::string_view s);
// The prefix holding the first `n` scalars of `s` (all of `s` when it has fewer); it
// never ends inside a multi-byte sequence.
std::string_view truncate_scalars(std::string_view s, size_t n);

// Iterates the scalars of a text:  for (char32_t c : base::utf8::scalars(text)) …
// Ill-formed subparts come out as U+FFFD.
class Scalars {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = char32_t;

    iterator() = default;
    char32_t operator*() const { return decode_one(rest_).scalar; }
    iterator& operator++() {
      rest_.remove_prefix(decode_one(rest_).length);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    // The byte offset of the current scalar in the iterated text.
    size_t offset(std::string_view whole) const { return whole.size() - rest_.size(); }
    friend bool operator==(const iterator& a, const iterator& b) { return a.rest_.size() == b.rest_.size(); }

   private:
    friend class Scalars;
    explicit iterator(std::string_view rest) : rest_(rest) {}
    std::string_view rest_;
  };

  explicit Scalars(std::string_view s) : s_(s) {}
  iterator begin() const { return iterator(s_); }
  iterator end() const { return iterator(s_.substr(s_.size())); }

 private:
  std::string_view s_;
};
inline Scalars scalars(std::string_view s) { return Scalars(s); }

}  // namespace base::utf8
