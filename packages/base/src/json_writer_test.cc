#include "base/json_writer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_record.h"

namespace base::json {
namespace {

// Every class of byte the string scan stops at, and its neighbours that it copies, at
// every place around the 16-byte blocks it reads and the last block it reads again.
// Written as ASCII, the same pieces give the \u escapes of their UTF-16 units (a
// surrogate pair above U+FFFF, U+FFFD for each ill-formed subpart) where UTF-8 gives
// their bytes; everything ASCII comes out as it does in UTF-8.
TEST(JsonWriter, StringsWithEveryEscapeClassAtEveryOffset) {
  struct Piece {
    std::string in;
    std::string out;
    std::string ascii{};  // written as ASCII; empty: the same as `out`
  };
  const std::vector<Piece> pieces = {
      {.in = "\"", .out = "\\\""},
      {.in = "\\", .out = "\\\\"},
      {.in = "\b", .out = "\\b"},
      {.in = "\t", .out = "\\t"},
      {.in = "\n", .out = "\\n"},
      {.in = "\f", .out = "\\f"},
      {.in = "\r", .out = "\\r"},
      {.in = std::string(1, '\0'), .out = "\\u0000"},
      {.in = "\x01", .out = "\\u0001"},
      {.in = "\x0b", .out = "\\u000b"},
      {.in = "\x1f", .out = "\\u001f"},
      {.in = " ", .out = " "},
      {.in = "/", .out = "/"},
      {.in = "\x7f", .out = "\x7f"},
      {.in = "\xC3\xA9", .out = "\xC3\xA9", .ascii = "\\u00e9"},                         // é
      {.in = "\xE8\xA8\x80", .out = "\xE8\xA8\x80", .ascii = "\\u8a00"},                 // 言
      {.in = "\xEF\xBF\xBF", .out = "\xEF\xBF\xBF", .ascii = "\\uffff"},                 // the last of the BMP
      {.in = "\xF0\x9F\x98\x80", .out = "\xF0\x9F\x98\x80", .ascii = "\\ud83d\\ude00"},  // an emoji
      {.in = "\xF4\x8F\xBF\xBF", .out = "\xF4\x8F\xBF\xBF", .ascii = "\\udbff\\udfff"},  // U+10FFFF
      {.in = "\x80", .out = "\xEF\xBF\xBD", .ascii = "\\ufffd"},                         // a lone continuation byte
      {.in = "\xFF", .out = "\xEF\xBF\xBD", .ascii = "\\ufffd"},
      {.in = "\xC0\xAF", .out = "\xEF\xBF\xBD\xEF\xBF\xBD", .ascii = "\\ufffd\\ufffd"},  // an overlong form
      {.in = "\xED\xA0\x80",
       .out = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       .ascii = "\\ufffd\\ufffd\\ufffd"},                             // a surrogate
      {.in = "\xE2\x82", .out = "\xEF\xBF\xBD", .ascii = "\\ufffd"},  // cut short
      {.in = "\xE2\x82\"", .out = "\xEF\xBF\xBD\\\"", .ascii = "\\ufffd\\\""},
      {.in = "\xF0\x9F\x98", .out = "\xEF\xBF\xBD", .ascii = "\\ufffd"},
      {.in = "\xE6\xB0\xB4\xE3\x81\xBF\n", .out = "\xE6\xB0\xB4\xE3\x81\xBF\\n", .ascii = "\\u6c34\\u307f\\n"},
  };
  for (const Piece& piece : pieces) {
    for (const Charset charset : {Charset::kUtf8, Charset::kAscii}) {
      const std::string& piece_out = charset == Charset::kAscii && !piece.ascii.empty() ? piece.ascii : piece.out;
      for (size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
        for (size_t at = 0; at <= length; ++at) {
          const std::string in = std::string(at, 'a') + piece.in + std::string(length - at, 'b');
          const std::string want = "\"" + std::string(at, 'a') + piece_out + std::string(length - at, 'b') + "\"";
          SCOPED_TRACE(testing::Message() << "piece " << testing::PrintToString(piece.in) << " at " << at << " of "
                                          << length << (charset == Charset::kAscii ? " as ASCII" : ""));
          std::string out;
          append_string(out, in, charset);
          ASSERT_EQ(out, want);
          // Twice in a row: the ill-formed and escaped pieces must not leak into the next.
          std::string twice;
          Writer(twice, charset).begin_array().string(in).string(in).end_array();
          ASSERT_EQ(twice, "[" + want + "," + want + "]");
        }
      }
    }
  }
}

TEST(JsonWriter, KeysThatNeedEscapes) {
  std::string out;
  Writer(out).begin_object().key("a\"b").i64(1).key("\xFF").null().key("").boolean(false).end_object();
  EXPECT_EQ(out, "{\"a\\\"b\":1,\"\xEF\xBF\xBD\":null,\"\":false}");
  std::string ascii;
  Writer(ascii, Charset::kAscii).begin_object().key("\xC3\xA9\xFF").string("\xF0\x9F\x98\x80").end_object();
  EXPECT_EQ(ascii, R"({"\u00e9\ufffd":"\ud83d\ude00"})");
}

// A long list makes room for itself from its first items: a rest longer than they
// suggest, or one of many megabytes, still comes out whole.
TEST(JsonWriter, LongLists) {
  auto joined = [](const std::vector<std::string>& items) {
    std::string out = "[";
    size_t length = 2;
    for (const std::string& item : items) length += item.size() + 3;
    out.reserve(length);
    for (const std::string& item : items) {
      if (out.size() > 1) out += ',';
      out += '"';
      out += item;
      out += '"';
    }
    out += ']';
    return out;
  };
  std::vector<std::string> growing;
  for (size_t i = 0; i < 1000; ++i) growing.push_back(std::string(i < 16 ? 1 : i, 'x'));
  EXPECT_EQ(to_json(growing), joined(growing));
  const std::vector<std::string> large(80, std::string(150'000, 'y'));
  EXPECT_EQ(to_json(large), joined(large));
}

}  // namespace
}  // namespace base::json
