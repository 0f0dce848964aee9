// The reader's shared error texts and character tests, for the files that make up the
// JSON reader (the reader itself, the value tree, the descriptions).
#pragma once

#include <string_view>

namespace base::json::detail {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kTrailingComma = "trailing comma";

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace base::json::detail
