// The texts of a new or edited card: the origin texts cut to their limits in
// characters (Unicode scalar values, not bytes) and the normalised sentence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellum::models {

inline constexpr size_t kOriginUrlLimit = 2048;
inline constexpr size_t kOriginPageTitleLimit = 500;
inline constexpr size_t kOriginSentenceLimit = 1000;

// At most `limit` characters; a text that fits is returned unchanged; the cut always
// ends on a character boundary.
std::optional<std::string> truncate_chars(std::optional<std::string> text, size_t limit);

struct CardOrigin {
  std::optional<std::string> url;
  std::optional<std::string> page_title;
  std::optional<std::string> sentence;
};

// Each origin text cut to its limit; nothing trimmed, an empty text stays empty.
CardOrigin truncate_card_origin(CardOrigin origin);

// Unicode white space (the White_Space property).
bool is_unicode_white_space(char32_t c);

// Trimmed of Unicode white space on both ends; nothing left gives none; then at most
// 1000 characters.
std::optional<std::string> normalize_card_sentence(std::optional<std::string> sentence);

}  // namespace pellum::models
