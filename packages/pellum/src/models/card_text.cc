/*
 * Shortens card text to fixed limits and trims sentences. Limits count Unicode scalars rather than
 * bytes, so a cut falls between characters. truncate_card_origin only shortens, while
 * normalize_card_sentence also strips outer white space and turns a blank sentence into nullopt.
 */
#include "pellum/models/card_text.h"

#include "base/utf8.h"

namespace pellum::models {

std::optional<std::string> truncate_chars(std::optional<std::string> text, size_t limit) {
  if (!text) return text;
  const std::string_view cut = base::utf8::truncate_scalars(*text, limit);
  // cut is a view into text, so only its size is taken and it must not be read after the resize.
  if (cut.size() != text->size()) text->resize(cut.size());
  return text;
}

CardOrigin truncate_card_origin(CardOrigin origin) {
  origin.url = truncate_chars(std::move(origin.url), kOriginUrlLimit);
  origin.page_title = truncate_chars(std::move(origin.page_title), kOriginPageTitleLimit);
  origin.sentence = truncate_chars(std::move(origin.sentence), kOriginSentenceLimit);
  return origin;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<std::string> normalize_card_sentence(std::optional<std::string> sentence) {
  if (!sentence) return sentence;
  std::string_view s = *sentence;
  // Leading white space, scalar by scalar.
  while (!s.empty()) {
    const auto step = base::utf8::decode_one(s);
    // A malformed sequence ends the trim, so broken bytes are kept as text.
    if (!step.valid || !is_unicode_white_space(step.scalar)) break;
    s.remove_prefix(step.length);
  }
  // Trailing: walk forward remembering where the last non-space scalar ended.
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    const auto step = base::utf8::decode_one(s.substr(i));
    i += step.length;
    if (!step.valid || !is_unicode_white_space(step.scalar)) end = i;
  }
  s = s.substr(0, end);
  if (s.empty()) return std::nullopt;
  // Trimming comes first, so outer spaces don't use up the limit. A cut that lands just after an
  // inner space leaves that space at the end.
  return truncate_chars(std::string(s), kOriginSentenceLimit);
}

}  // namespace pellum::models
