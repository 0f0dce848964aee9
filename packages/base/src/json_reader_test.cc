#include "base/json_reader.h"

#include <bit>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/time_parse.h"

namespace base::json {
namespace {

enum class Mode { kFlip, kType };
inline constexpr std::string_view kModeNames[] = {"flip", "type"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<Mode>) { return kModeNames; }

enum class Status { kLearning, kLater, kKnown };
inline constexpr std::string_view kStatusNames[] = {"learning", "later", "known"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<Status>) { return kStatusNames; }

struct Item {
  Uuid card_id;
  std::optional<int32_t> duration_ms;
  std::optional<Mode> mode;
  int32_t rating = 0;
  friend bool operator==(const Item&, const Item&) = default;
};
inline constexpr Record kItemRecord{"Item",
                                    {
                                        field<&Item::card_id>("card_id"),
                                        field<&Item::duration_ms>("duration_ms", kArrayDefault),
                                        field<&Item::mode>("mode"),
                                        field<&Item::rating>("rating"),
                                    }};
constexpr const auto& json_record(std::type_identity<Item>) { return kItemRecord; }

struct Page {
  std::vector<Item> entries;
  std::optional<std::string> after;
};
inline constexpr Record kPageRecord{"Page",
                                    {
                                        field<&Page::entries>("entries"),
                                        field<&Page::after>("after"),
                                    }};
constexpr const auto& json_record(std::type_identity<Page>) { return kPageRecord; }

// Fields whose absent key leaves a default other than the type's empty value.
struct Held {
  std::vector<Item> items;
  std::optional<std::string> note;
  std::string label = "none";
  int32_t level = 3;
  friend bool operator==(const Held&, const Held&) = default;
};
inline constexpr Record kHeldRecord{"Held",
                                    {
                                        field<&Held::items>("items", kOptional),
                                        field<&Held::note>("note"),
                                        field<&Held::label>("label", kOptional | kArrayDefault),
                                        field<&Held::level>("level", kOptional | kArrayDefault),
                                    }};
constexpr const auto& json_record(std::type_identity<Held>) { return kHeldRecord; }

constexpr std::string_view kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string err(const auto& r) { return r ? std::string("<ok>") : r.error().message(); }

struct Case {
  std::string input;
  std::string want;  // error text, or "" for success
};

TEST(JsonRecord, ErrorsWithPositions) {
  const std::string id = std::string(kId);
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected struct Item at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}", "missing field `card_id` at line 1 column 2"},
      {"{\"card_id\":\"" + id + "\"}", "missing field `rating` at line 1 column 50"},
      {"{\"card_id\":\"" + id + "\",\"card_id\":1}", "duplicate field `card_id` at line 1 column 59"},
      {"{\"Card_Id\":1,\"rating\":1}", "missing field `card_id` at line 1 column 24"},
      {"{\"card_id\":\"" + id + "\",\"rating\":3.0}",
       "invalid type: floating point `3.0`, expected i32 at line 1 column 62"},
      {"{\"card_id\":\"" + id + "\",\"rating\":2147483648}",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 69"},
      {"{\"card_id\":\"" + id + "\",\"rating\":\"3\"}", "invalid type: string \"3\", expected i32 at line 1 column 62"},
      {"{\"card_id\":\"" + id + "\",\"rating\":01}", "invalid number at line 1 column 61"},
      {"{\"card_id\":\"" + id + "\",\"rating\":-}", "invalid number at line 1 column 61"},
      {"{\"card_id\":\"" + id + "\",\"rating\":1,}", "trailing comma at line 1 column 62"},
      {"{\"card_id\":\"" + id + "\" \"rating\":1}", "expected `,` or `}` at line 1 column 51"},
      {"{\"card_id\":\"" + id + "\",\"rating\" 1}", "expected `:` at line 1 column 60"},
      {"{\"card_id\":\"" + id + "\",5:1}", "key must be a string at line 1 column 51"},
      {"{\"card_id\":\"" + id + "\",\"rating\":1", "EOF while parsing an object at line 1 column 60"},
      {"{\"card_id\":\"" + id + "\",\"mode\":\"Flip\",\"rating\":1}",
       "unknown variant `Flip`, expected `flip` or `type` at line 1 column 63"},
      {"{\"card_id\":\"" + id + "\",\"mode\":{\"type\":1},\"rating\":1}",
       "invalid type: integer `1`, expected unit at line 1 column 66"},
      {"{\"card_id\":\"" + id + "\",\"mode\":{\"type\":null,\"flip\":null},\"rating\":1}",
       "expected value at line 1 column 69"},
      {"{\"card_id\":\"" + id + "\",\"mode\":{},\"rating\":1}", "expected value at line 1 column 59"},
      {"{\"card_id\":\"" + id + "\",\"mode\":5,\"rating\":1}", "expected value at line 1 column 58"},
      {"{\"card_id\":\"" + id + "\",\"mode\":nul,\"rating\":1}", "expected ident at line 1 column 61"},
      {"{\"card_id\":\"zz\",\"rating\":1}", "UUID parsing failed: invalid length: found 2 at line 1 column 15"},
      {"{\"card_id\":null,\"rating\":1}", "invalid type: null, expected a formatted UUID string at line 1 column 15"},
      {"[\"" + id + "\"]", "invalid length 2, expected struct Item with 4 elements at line 1 column 40"},
      {"[\"" + id + "\",null,null,1,2]", "trailing characters at line 1 column 53"},
      {"[\"" + id + "\",null,null,1,]", "trailing comma at line 1 column 53"},
      {"{\"card_id\":\"" + id + "\",\"rating\":1} x", "trailing characters at line 1 column 63"},
      {"{\"card_id\":\"" + id + "\",\n\"rating\":1e999}", "number out of range at line 2 column 14"},
      {"{\"card_id\":\"" + id + "\",\"x\":\"a\x01\",\"rating\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 57"},
      {"{\"card_id\":\"" + id + "\",\"x\":\"\\q\",\"rating\":1}", "invalid escape at line 1 column 57"},
      {"{\"card_id\":\"" + id + "\",\"x\":[1,}", "expected value at line 1 column 58"},
      // A skipped value that ends with the input fails as reading it would.
      {"{\"x\":1.", "EOF while parsing a value at line 1 column 7"},
      {"{\"x\":[-", "EOF while parsing a value at line 1 column 7"},
      {"{\"x\":1e+", "EOF while parsing a value at line 1 column 8"},
      // Valid forms.
      {"{\"card_id\":\"" + id + "\",\"rating\":1}", ""},
      {"{\"card_id\":\"" + id + "\",\"rating\":-1,\"x\":{\"deep\":[[[{\"a\":null}]]],\"b\":\"\\ud800\"}}", ""},
      {"[\"" + id + "\",null,{\"type\":null},3] \n\t\r ", ""},
      {"[\"" + id + "\",1,\"flip\",-2147483648]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse<Item>(c.input);
    EXPECT_EQ(err(r), c.want.empty() ? "<ok>" : c.want);
  }
}

TEST(JsonRecord, ReadsBothFormsAlike) {
  auto a = parse<Item>("{\"rating\":4,\"mode\":\"type\",\"card_id\":\"67E55044-10B1-426F-9247-BB680E5FE0C8\"}");
  auto b = parse<Item>(std::string("[\"{") + std::string(kId) + "}\",null,{\"type\":null},4]");
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(a->card_id.to_string(), kId);
  EXPECT_EQ(b->card_id, a->card_id);
  EXPECT_EQ(a->mode, Mode::kType);
  EXPECT_EQ(b->mode, Mode::kType);
  EXPECT_EQ(a->duration_ms, std::nullopt);
  EXPECT_EQ(a->rating, 4);
}

// Read over a record that holds the values of an earlier text, a text gives the record
// that reading it fresh gives: absent keys take their defaults, lists shrink and grow,
// optionals empty and fill.
TEST(JsonRecord, ReadingOverARecordGivesTheFreshRecord) {
  const std::string item = R"({"card_id":")" + std::string(kId) + R"(","duration_ms":5,"mode":"flip","rating":2})";
  const std::string bare = "[\"" + std::string(kId) + "\",null,null,1]";
  const std::string full = R"({"items":[)" + item + "," + item + "," + item +
                           R"(],"note":"a longer note than fits in place","label":"set","level":9})";
  const std::vector<std::string> texts = {
      full,
      "{}",
      R"({"note":null})",
      "[[" + bare + "],\"n\"]",
      full,
      "[[" + item + "],null,\"l\"]",
      R"({"items":[)" + bare + "," + item + R"(],"note":"b"})",
      R"({"level":1,"items":[]})",
      full,
  };
  Held held;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    auto fresh = parse<Held>(texts[i]);
    ASSERT_TRUE(fresh) << fresh.error().message();
    auto over = parse_into(texts[i], held);
    ASSERT_TRUE(over) << over.error().message();
    EXPECT_EQ(held, *fresh);
  }
  // A failed read leaves the record to be read over again.
  EXPECT_EQ(err(parse_into(R"({"items":[{"rating":1}]})", held)), "missing field `card_id` at line 1 column 22");
  ASSERT_TRUE(parse_into("{}", held));
  EXPECT_EQ(held, Held{});
}

TEST(JsonRecord, NestingBudget) {
  // Unknown values of any depth are skipped without touching the budget.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto ok = parse<Page>("{\"x\":" + deep + ",\"entries\":[]}");
  EXPECT_TRUE(ok) << ok.error().message();
  // Values count: 127 levels of arrays inside a value are fine, 128 are not.
  auto v127 = parse_value(std::string(127, '[') + std::string(127, ']'));
  EXPECT_TRUE(v127);
  auto v128 = parse_value(std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(err(v128), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonRecord, Utf8CheckOnlyForBytes) {
  std::string bad = "{\"entries\":[],\"after\":\"\xff\"}";
  EXPECT_EQ(err(parse<Page>(bad)), "invalid unicode code point at line 1 column 25");
  EXPECT_TRUE(parse<Page>(bad, Reader::Input::kText));
}

// Strings are scanned sixteen and eight bytes at a time: whatever byte ends the string or
// needs a check, and wherever it falls in a block, it is found at its place. Read into a
// string (empty, or holding a longer text whose buffer is read over), with the input
// ending at the closing quote or running on past it, a string reads as read_string()
// reads it, with the same errors.
TEST(JsonRecord, StringBytesAtEveryOffsetOfAWord) {
  // read_string()'s outcome ("=" and the text, or the error), checked against the reads
  // into strings.
  auto read = [](const std::string& input, Reader::Input kind = Reader::Input::kBytes, bool closed = true) {
    auto s = Reader(input, kind).read_string();
    const std::string want = s ? "=" + *s : s.error().message();
    for (const std::string& tail : {std::string(), std::string(closed ? 16 : 0, ' ')}) {
      for (const std::string& held : {std::string(), std::string(40, 'x')}) {
        std::string into = held;
        auto r = Reader(input + tail, kind).read_string_into(into);
        EXPECT_EQ(r ? "=" + into : r.error().message(), want) << tail.size() << " " << held.size();
      }
    }
    return want;
  };
  for (size_t before = 0; before < 18; ++before) {
    for (size_t after : {0u, 1u, 7u, 8u, 9u}) {
      SCOPED_TRACE(::testing::Message() << before << " " << after);
      const std::string a(before, 'a'), b(after, 'b');
      const std::string column = std::to_string(before + after + 3);
      // Valid UTF-8 and escapes come back decoded.
      for (const auto& [mid, want] : std::vector<std::pair<std::string, std::string>>{
               {"\xC3\xA9", "\xC3\xA9"}, {"\\n", "\n"}, {"\\u00e9", "\xC3\xA9"}, {"", ""}}) {
        EXPECT_EQ(read("\"" + a + mid + b + "\""), "=" + a + want + b);
      }
      // A byte that is no UTF-8 fails checked bytes after the closing quote, not text.
      const std::string bad = "\"" + a + "\xFF" + b + "\"";
      EXPECT_EQ(read(bad), "invalid unicode code point at line 1 column " + column);
      EXPECT_EQ(read(bad, Reader::Input::kText), "=" + a + "\xFF" + b);
      // A control byte ends the scan where it is.
      EXPECT_EQ(read("\"" + a + "\x01" + b + "\""),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(before + 2));
      // So does the end of the input.
      EXPECT_EQ(read("\"" + a + b, Reader::Input::kBytes, false),
                "EOF while parsing a string at line 1 column " + std::to_string(before + after + 1));
    }
  }
  // Not a string: the reads into strings fail as read_string() does, `out` untouched.
  for (const std::string input : {"12", "null", "  ", "[\"a\"]"}) {
    SCOPED_TRACE(input);
    std::string into = "kept";
    EXPECT_EQ(err(Reader(input).read_string_into(into)), err(Reader(input).read_string()));
    EXPECT_EQ(into, "kept");
  }
}

// Keys and UUIDs are read where they stand when they have their usual form; every other
// form takes the general path, with the same results and messages.
TEST(JsonRecord, KeysAndUuidsInTheirUsualFormAndOthers) {
  const std::string id = std::string(kId);
  const std::vector<Case> cases = {
      // An escaped key is the key it spells; a key that is a prefix or an extension of
      // the one expected is another key.
      {"{\"card\\u005fid\":\"" + id + "\",\"rating\":1}", ""},
      {"{\"card_i\":\"" + id + "\",\"rating\":1}", "missing field `card_id` at line 1 column 60"},
      {"{\"card_idx\":\"" + id + "\",\"rating\":1}", "missing field `card_id` at line 1 column 62"},
      {"{\"card_id\":\"" + id + "\",\"card\\u005fid\":1}", "duplicate field `card_id` at line 1 column 64"},
      {"{\"card_id", "EOF while parsing a string at line 1 column 9"},
      {"{\"card_id\"", "EOF while parsing an object at line 1 column 10"},
      {"{\"\":1,\"card_id\":\"" + id + "\",\"rating\":1}", ""},
      // Keys in the expected order, with and without whitespace, given twice, without colon.
      {"{ \"card_id\" :\"" + id + "\" , \"rating\"\t:1}", ""},
      {"{\"card_id\":\"" + id + "\",\"card_id\":1}", "duplicate field `card_id` at line 1 column 59"},
      {"{\"card_id\"x", "expected `:` at line 1 column 11"},
      // UUIDs: escaped digits, the other forms, and 36 characters that are no UUID.
      {"{\"card_id\":\"\\u0036" + id.substr(1) + "\",\"rating\":1}", ""},
      {"{\"card_id\":\"67e5504410b1426f9247bb680e5fe0c8\",\"x\":\"\",\"rating\":1}", ""},
      {"{\"card_id\":\"{" + id + "}\",\"rating\":1}", ""},
      {"{\"card_id\":\"" + id.substr(0, 35) + "z\",\"rating\":1}",
       "UUID parsing failed: invalid character: found `z` at 36 at line 1 column 49"},
      {"{\"card_id\":\"" + id.substr(0, 34) + "\\\"c\",\"rating\":1}",
       "UUID parsing failed: invalid character: found `\"` at 35 at line 1 column 50"},
      {"{\"card_id\":\"" + id + "\"", "EOF while parsing an object at line 1 column 49"},
      {"{\"card_id\":\"" + id, "EOF while parsing a string at line 1 column 48"},
      {"{\"card_id\":\"" + id + "\" x", "expected `,` or `}` at line 1 column 51"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = parse<Item>(c.input);
    EXPECT_EQ(err(r), c.want.empty() ? "<ok>" : c.want);
    if (r) {
      EXPECT_EQ(r->card_id.to_string(), kId);
    }
  }
}

// A list read without storage takes its block from a guess: the length of the list of
// its type read before, or, for a page's entries, the rest of the input at its first
// element's length. Whatever the guess, the list holds its own values, and the block
// stays within its bounds.
TEST(JsonRecord, ListBlocksFromAGuessHoldTheListsValues) {
  const std::string id = std::string(kId);
  auto item = [&](int rating, size_t pad) {
    return "{\"card_id\":\"" + id + "\"," + (pad ? "\"x\":\"" + std::string(pad, 'p') + "\"," : "") +
           "\"rating\":" + std::to_string(rating) + "}";
  };
  auto list = [&](size_t length, size_t first_pad, size_t pad) {
    std::string out = "[";
    for (size_t i = 0; i < length; ++i) out += (i ? "," : "") + item(static_cast<int>(i), i ? pad : first_pad);
    return out + "]";
  };
  // Each length undoes the guess of the one before: longer, shorter, none, beyond the
  // longest length kept.
  for (size_t length : {3, 1, 5, 0, 2, 70, 1, 4}) {
    SCOPED_TRACE(length);
    std::vector<Item> items;
    ASSERT_TRUE(parse_into(list(length, 0, 0), items));
    ASSERT_EQ(items.size(), length);
    for (size_t i = 0; i < length; ++i) EXPECT_EQ(items[i].rating, static_cast<int>(i));
    EXPECT_LE(items.capacity(), std::max<size_t>(64, 2 * length));
  }
  // A page's entries whose first is far shorter or far longer than the rest, or the
  // only one, or a null far shorter than any entry.
  using Entries = ListCodecOf<std::vector<std::optional<Item>>, Codec<std::optional<Item>>, ListBlock::kFromFirst>;
  const std::vector<std::string> pages = {
      list(40, 0, 300), list(40, 3000, 0), list(1, 0, 0),
      list(0, 0, 0),    list(12, 0, 0),    "[null," + list(30, 200, 200).substr(1),
  };
  for (const std::string& page : pages) {
    SCOPED_TRACE(page.substr(0, 80));
    Reader r(page);
    std::vector<std::optional<Item>> entries;
    ASSERT_TRUE(Entries::read_into(r, entries));
    EXPECT_TRUE(r.finish());
    const auto plain = parse<std::vector<std::optional<Item>>>(page);
    ASSERT_TRUE(plain);
    EXPECT_EQ(entries, *plain);
    EXPECT_LE(entries.capacity() * sizeof(std::optional<Item>),
              std::max(4 * sizeof(std::optional<Item>), 2 * page.size()));
  }
}

// Names are matched where they stand; anything else that is a string is decoded and
// matched as the general reading does, with its errors.
TEST(JsonRecord, VariantNamesWhereTheyStandAndOtherwise) {
  struct VariantCase {
    std::string input;
    std::optional<Status> want;
    std::string error;
  };
  const std::vector<VariantCase> cases = {
      {.input = "\"learning\"", .want = Status::kLearning, .error = ""},
      {.input = "\"later\"", .want = Status::kLater, .error = ""},
      {.input = " \"known\" ", .want = Status::kKnown, .error = ""},
      {.input = "\"l\\u0061ter\"", .want = Status::kLater, .error = ""},
      {.input = "{\"known\":null}", .want = Status::kKnown, .error = ""},
      {.input = "\"lat\"",
       .want = std::nullopt,
       .error = "unknown variant `lat`, expected one of `learning`, `later`, `known` at line 1 column 5"},
      {.input = "\"laterx\"",
       .want = std::nullopt,
       .error = "unknown variant `laterx`, expected one of `learning`, `later`, `known` at line 1 column 8"},
      {.input = "\"\"",
       .want = std::nullopt,
       .error = "unknown variant ``, expected one of `learning`, `later`, `known` at line 1 column 2"},
      {.input = "\"later", .want = std::nullopt, .error = "EOF while parsing a string at line 1 column 6"},
      {.input = "\"known\\\"\"",
       .want = std::nullopt,
       .error = "unknown variant `known\"`, expected one of `learning`, `later`, `known` at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Reader r(c.input);
    auto v = read<Status>(r);
    EXPECT_EQ(err(v), c.error.empty() ? "<ok>" : c.error);
    if (v && c.want) {
      EXPECT_EQ(*v, *c.want);
      EXPECT_TRUE(r.finish());
    }
  }
}

// Keys of every length around the words they are compared by.
struct Keyed {
  friend bool operator==(const Keyed&, const Keyed&) = default;
  int32_t a = 0;
  int32_t b = 0;
  int32_t c = 0;
  int32_t d = 0;
  int32_t e = 0;
  int32_t f = 0;
};
inline constexpr Record kKeyedRecord{"Keyed",
                                     {
                                         field<&Keyed::a>("k"),
                                         field<&Keyed::b>("kkkkk"),
                                         field<&Keyed::c>("kkkkkk"),
                                         field<&Keyed::d>("kkkkkkkkkkkkk"),
                                         field<&Keyed::e>("kkkkkkkkkkkkkk"),
                                         field<&Keyed::f>("kkkkkkkkkkkkkkkkkkkkkkkk"),
                                     }};
constexpr const auto& json_record(std::type_identity<Keyed>) { return kKeyedRecord; }

// A key read where it stands must be exactly the field's: a key that differs from it in
// any one byte is another key, and a member whose quotes or colon are not where they
// belong fails, never reading the field. Whitespace and keys near the end of the input
// take the general path to the same outcome.
TEST(JsonRecord, KeysComparedWhereTheyStand) {
  const std::vector<std::string> keys = {
      "k", "kkkkk", "kkkkkk", "kkkkkkkkkkkkk", "kkkkkkkkkkkkkk", "kkkkkkkkkkkkkkkkkkkkkkkk"};
  // The record with member `changed` given by `edit`.
  auto record = [&](size_t changed, const std::function<void(std::string&)>& edit) {
    std::string out = "{";
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string member = "\"" + keys[i] + "\":" + std::to_string(i + 1);
      if (i == changed) edit(member);
      out += (i ? "," : "") + member;
    }
    return out + "}";
  };
  const auto whole = parse<Keyed>(record(keys.size(), {}));
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->f, 6);
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t colon = keys[i].size() + 2;
    for (size_t at = 0; at <= colon; ++at) {
      const std::string input = record(i, [&](std::string& m) { m[at] = 'x'; });
      SCOPED_TRACE(input);
      auto r = parse<Keyed>(input);
      if (at == 0 || at >= colon - 1) {
        EXPECT_FALSE(r);
      } else {
        EXPECT_EQ(err(r), "missing field `" + keys[i] + "` at line 1 column " + std::to_string(input.size()));
      }
    }
    for (size_t at : {size_t{0}, colon}) {
      const std::string input = record(i, [&](std::string& m) { m.insert(at, " "); });
      SCOPED_TRACE(input);
      auto r = parse<Keyed>(input);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *whole);
    }
  }
  EXPECT_EQ(err(parse<Keyed>("{\"k\":1")), "EOF while parsing an object at line 1 column 6");
  EXPECT_EQ(err(parse<Keyed>("{\"k\":")), "EOF while parsing a value at line 1 column 5");
  EXPECT_EQ(err(parse<Keyed>("{\"k\"")), "EOF while parsing an object at line 1 column 4");
}

// A record whose table is a constant expression is read by a reader compiled from it,
// which hands over to the type-erased walker at the first key it does not take: both
// give the same record or the same error, wherever the handover comes, fresh and read
// over a record that holds other values.
template <typename T>
void expect_readers_agree(const std::vector<std::string>& texts, const T& held) {
  auto erased = [](const std::string& text, T& out) -> Result<void> {
    Reader r(text);
    TRY(json_record(std::type_identity<T>{}).read_into(r, out));
    return r.finish();
  };
  for (const std::string& text : texts) {
    // Every prefix of each text too: an end of input after any byte.
    for (size_t n = 0; n <= text.size(); ++n) {
      const std::string input = text.substr(0, n);
      SCOPED_TRACE(input);
      T compiled{}, walked{};
      const auto a = parse_into(input, compiled), b = erased(input, walked);
      ASSERT_EQ(err(a), err(b));
      if (a) {
        EXPECT_TRUE(compiled == walked);
      }
      T compiled_over = held, walked_over = held;
      const auto c = parse_into(input, compiled_over), d = erased(input, walked_over);
      ASSERT_EQ(err(c), err(d));
      if (c) {
        EXPECT_TRUE(compiled_over == walked_over && compiled_over == compiled);
      }
    }
  }
}

TEST(JsonRecord, CompiledAndTypeErasedReadersAgree) {
  const std::string id(kId);
  const std::string item = R"({"card_id":")" + id + R"(","duration_ms":5,"mode":"flip","rating":2})";
  expect_readers_agree<Item>(
      {
          item,
          R"({"duration_ms":5,"card_id":")" + id + R"(","rating":2,"mode":"type"})",
          R"({"card_id":")" + id + R"(","mode":"flip","rating":2})",
          R"({"card_id":")" + id + R"(","duration_ms":5,"mode":null})",
          R"({"card_id":")" + id + R"(","duration_ms":5,"mode":"flip","rating":2,"x":[1]})",
          R"({"card_id":")" + id + R"(","duration_ms":5,"mode":"flip","rating":2,"rating":3})",
          R"({"card_id":")" + id + R"(","duration_ms":5,"mode":"flip","rating":2,"card_id":1})",
          R"({"card_id":")" + id + R"(","x":1,"duration_ms":5,"mode":"flip","rating":2})",
          R"({"card_id":")" + id + R"(" ,"duration_ms": 5,"mode":"flip",)" + "\n" + R"("rating":2 })",
          R"({"card_id":")" + id + R"(","duration_ms":5,"mode":"flip","rating":2.5})",
          "[\"" + id + "\",5,\"type\",2]",
          "[\"" + id + "\"]",
      },
      *parse<Item>(item));
  Held held;
  held.items = {*parse<Item>(item), *parse<Item>(item)};
  held.note = "a note longer than the inline buffer of a string";
  held.label = "set";
  held.level = 9;
  expect_readers_agree<Held>(
      {
          R"({"items":[)" + item + "," + item + R"(],"note":"n","label":"l","level":1})",
          R"({"items":[],"label":"l"})",
          R"({"note":"n","level":1})",
          R"({"items":[],"note":null,"label":"l","level":1,"note":"again"})",
          R"({"level":1,"label":"l","note":"n","items":[]})",
          R"({"items":[],"note":"n","label":5,"level":1})",
          "{}",
          "[[],\"n\"]",
      },
      held);
  expect_readers_agree<Keyed>(
      {
          R"({"k":1,"kkkkk":2,"kkkkkk":3,"kkkkkkkkkkkkk":4,"kkkkkkkkkkkkkk":5,"kkkkkkkkkkkkkkkkkkkkkkkk":6})",
          R"({"k":1,"kkkkk":2,"kkkkkkkkkkkkk":4,"kkkkkk":3,"kkkkkkkkkkkkkkkkkkkkkkkk":6})",
          R"({"k":1,"kkkkk":2,"kkkkkk":3,"kkkkkkkkkkkkk":4,"kkkkkkkkkkkkkx":5,"kkkkkkkkkkkkkkkkkkkkkkkk":6})",
      },
      Keyed{.a = 9, .b = 9, .c = 9, .d = 9, .e = 9, .f = 9});
}

TEST(JsonRecord, StringEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u00e9\ud83d\ude00")", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) {
    Reader r(in);
    auto s = r.read_string();
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(*s, want);
  }
  const std::vector<Case> bad = {
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\u00g0")", "invalid escape at line 1 column 7"},
      {R"("\u00)", "EOF while parsing a string at line 1 column 5"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.input);
    Reader r(c.input);
    EXPECT_EQ(err(r.read_string()), c.want);
  }
}

TEST(JsonRecord, ValueFlavour) {
  auto v = parse_value(R"({"card_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","rating":2147483648})");
  ASSERT_TRUE(v);
  EXPECT_EQ(err(read_value<Item>(*v)), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(err(read_value<Item>(Value())), "invalid type: null, expected struct Item");
  auto arr = parse_value(R"(["67e55044-10b1-426f-9247-bb680e5fe0c8",null,null,1,2])");
  EXPECT_EQ(err(read_value<Item>(*arr)), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(err(read_value<Mode>(Value(5))), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(err(read_value<Mode>(*parse_value("{}"))), "invalid value: map, expected map with a single key");
  EXPECT_EQ(err(read_value<Status>(Value("Later"))),
            "unknown variant `Later`, expected one of `learning`, `later`, `known`");
  auto m = read_value<Mode>(*parse_value(R"({"type":null})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, Mode::kType);
}

TEST(JsonRecord, NumbersIntoFloatsAndValues) {
  Reader r("3");
  EXPECT_EQ(*r.read_f64(), 3.0);
  Reader z("-0");
  EXPECT_EQ(err(z.read_i64()), "invalid type: floating point `-0.0`, expected i64 at line 1 column 2");
  Reader big("18446744073709551616");
  EXPECT_EQ(err(big.read_u64()),
            "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  Reader neg("-5");
  EXPECT_EQ(err(neg.read_u32()), "invalid value: integer `-5`, expected u32 at line 1 column 2");
  auto tiny = parse_value("1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->as_float(), 0.0);
  EXPECT_EQ(err(parse_value("1.")), "EOF while parsing a value at line 1 column 2");
  EXPECT_EQ(err(parse_value("1.x")), "invalid number at line 1 column 3");
  EXPECT_EQ(err(parse_value("+1")), "expected value at line 1 column 1");
  EXPECT_EQ(err(parse_value(".5")), "expected value at line 1 column 1");
  EXPECT_EQ(err(parse_value("NaN")), "expected value at line 1 column 1");
}

TEST(JsonWriter, ExactBytes) {
  std::string out;
  Writer w(out);
  w.begin_object()
      .key("s")
      .string("q\"b\\s/\x7f\x1f\b\t\n\f\r\x01\xC3\xA9")
      .key("bad")
      .string(
          "a\xff"
          "b\xE2\x82")
      .key("n")
      .f64(std::nan(""))
      .key("i")
      .i64(-42)
      .key("f")
      .f64(5)
      .key("a")
      .begin_array()
      .f64(1e16)
      .f64(1.5e-7)
      .f32(0.4f)
      .end_array()
      .key("t")
      .timestamp(*Timestamp::from_unix(1740816930, 250'000'000))
      .key("u")
      .timestamp(*Timestamp::from_unix(1740816930, 1000))
      .key("d")
      .date(*Date::from_ymd(2026, 12, 14))
      .end_object();
  EXPECT_EQ(out,
            "{\"s\":\"q\\\"b\\\\s/\x7f\\u001f\\b\\t\\n\\f\\r\\u0001\xC3\xA9\","
            "\"bad\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\",\"n\":null,\"i\":-42,\"f\":5.0,"
            "\"a\":[1e16,1.5e-7,0.4],\"t\":\"2025-03-01T08:15:30.250Z\","
            "\"u\":\"2025-03-01T08:15:30.000001Z\",\"d\":\"2026-12-14\"}");
}

TEST(JsonWriter, ValuesInKeyOrder) {
  auto v = parse_value(R"({"b":[1,-2,0.5,null,true],"a":{"z":"x","A":false},"a":1})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_json(*v), R"({"a":1,"b":[1,-2,0.5,null,true]})");
}

TEST(TimeParse, Rfc3339AndDates) {
  auto t = parse_rfc3339("2025-03-01T09:15:30+01:00");
  ASSERT_TRUE(t);
  EXPECT_EQ(format_api_timestamp(*t), "2025-03-01T08:15:30Z");
  EXPECT_EQ(format_api_timestamp(*parse_rfc3339("2025-03-01T08:15:30.1234567891Z")), "2025-03-01T08:15:30.123456789Z");
  const std::vector<Case> bad = {
      {"2025-03-01", "premature end of input"},
      {"2025-03-01T08:15:30", "premature end of input"},
      {"2025-03-01X08:15:30Z", "input contains invalid characters"},
      {"2025-13-01T08:15:30Z", "input is out of range"},
      {"2025-02-29T08:15:30Z", "input is out of range"},
      {"2025-03-01T24:00:00Z", "input is out of range"},
      {"2025-03-01T08:15:30Zx", "trailing input"},
      {"2025-03-01T08:15:30.Z", "input contains invalid characters"},
      {"", "premature end of input"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(err(parse_rfc3339(c.input)), c.want);
  }
  EXPECT_EQ(err(parse_api_timestamp("2025-03-01T09:15:30+01:00")), "input contains invalid characters");
  EXPECT_EQ(err(parse_date("2026-12-14T00:00:00Z")), "trailing input");
  EXPECT_EQ(format_date(*parse_date("2024-02-29")), "2024-02-29");
}

// Digits are checked and decoded several at a time: every byte value at every digit
// place of both forms is accepted exactly when it is a hex digit of either case, and
// decodes to its own value; a hyphen's place takes nothing else.
TEST(UuidParse, EveryByteAtEveryDigit) {
  auto hex = [](int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const std::string hyphenated(kId);
  std::string simple;
  for (char c : hyphenated)
    if (c != '-') simple.push_back(c);
  for (const std::string& form : {hyphenated, simple}) {
    for (size_t at = 0; at < form.size(); ++at) {
      if (form[at] == '-') {
        for (int b = 0; b < 256; ++b) {
          std::string in = form;
          in[at] = static_cast<char>(b);
          ASSERT_EQ(Uuid::parse(in).has_value(), b == '-') << in;
        }
        continue;
      }
      for (int b = 0; b < 256; ++b) {
        std::string in = form;
        in[at] = static_cast<char>(b);
        auto u = Uuid::parse(in);
        ASSERT_EQ(u.has_value(), hex(b) >= 0) << in << " byte " << b;
        if (!u) continue;
        std::string want = hyphenated;
        const size_t place = form.size() == 36 ? at : at + (at >= 8) + (at >= 12) + (at >= 16) + (at >= 20);
        want[place] = "0123456789abcdef"[hex(b)];
        ASSERT_EQ(u->to_string(), want) << in;
      }
    }
  }
}

// The API's usual form is read at fixed places; its neighbours and faults give what the
// general reading gives.
TEST(TimeParse, UsualFormAndItsNeighbours) {
  struct Want {
    std::string input;
    int64_t seconds = 0;
    uint32_t nanos = 0;
    std::string error;
  };
  const std::vector<Want> cases = {
      {.input = "2025-03-01T08:15:30Z", .seconds = 1740816930, .nanos = 0, .error = ""},
      {.input = "2025-03-01t08:15:30z", .seconds = 1740816930, .nanos = 0, .error = ""},
      {.input = "2025-03-01 08:15:30Z", .seconds = 1740816930, .nanos = 0, .error = ""},
      {.input = "2025-03-01T08:15:30.1Z", .seconds = 1740816930, .nanos = 100'000'000, .error = ""},
      {.input = "2025-03-01T08:15:30.12345678Z", .seconds = 1740816930, .nanos = 123'456'780, .error = ""},
      {.input = "2025-03-01T08:15:30.000000001Z", .seconds = 1740816930, .nanos = 1, .error = ""},
      {.input = "2025-03-01T08:15:30.9999999999999Z", .seconds = 1740816930, .nanos = 999'999'999, .error = ""},
      {.input = "2025-03-01T09:15:30.5+01:00", .seconds = 1740816930, .nanos = 500'000'000, .error = ""},
      {.input = "0001-01-01T00:00:00Z", .seconds = Timestamp::kMinSeconds, .nanos = 0, .error = ""},
      {.input = "9999-12-31T23:59:59.999999999Z", .seconds = Timestamp::kMaxSeconds, .nanos = 999'999'999, .error = ""},
      {.input = "2024-02-29T00:00:00Z", .seconds = 1709164800, .nanos = 0, .error = ""},
      {.input = "2000-02-29T00:00:00Z", .seconds = 951782400, .nanos = 0, .error = ""},
      {.input = "2100-02-29T00:00:00Z", .seconds = 0, .nanos = 0, .error = "input is out of range"},
      {.input = "0000-12-31T23:59:59Z", .seconds = 0, .nanos = 0, .error = "input is out of range"},
      {.input = "2025-00-01T08:15:30Z", .seconds = 0, .nanos = 0, .error = "input is out of range"},
      {.input = "2025-03-00T08:15:30Z", .seconds = 0, .nanos = 0, .error = "input is out of range"},
      {.input = "2025-03-32T08:15:30Z", .seconds = 0, .nanos = 0, .error = "input is out of range"},
      {.input = "2025-03-01T08:60:30Z", .seconds = 0, .nanos = 0, .error = "input is out of range"},
      {.input = "2025-03-01T08:15:60Z", .seconds = 0, .nanos = 0, .error = "input is out of range"},
      {.input = "2025-03-01T08:15:3aZ", .seconds = 0, .nanos = 0, .error = "input contains invalid characters"},
      {.input = "2025-03-01T08:15:30.1a3Z", .seconds = 0, .nanos = 0, .error = "input contains invalid characters"},
      {.input = "2025-03-01T08:15:30,5Z", .seconds = 0, .nanos = 0, .error = "input contains invalid characters"},
      {.input = "2025-03-01T08-15:30Z", .seconds = 0, .nanos = 0, .error = "input contains invalid characters"},
      {.input = "2025/03/01T08:15:30Z", .seconds = 0, .nanos = 0, .error = "input contains invalid characters"},
      {.input = "2025-03-01T08:15:30.5zZ", .seconds = 0, .nanos = 0, .error = "trailing input"},
      {.input = "2025-03-01T08:15:30ZZ", .seconds = 0, .nanos = 0, .error = "trailing input"},
      {.input = "2025-03-01T08:15:3Z", .seconds = 0, .nanos = 0, .error = "input contains invalid characters"},
      {.input = "2025-3-01T08:15:30.5Z", .seconds = 0, .nanos = 0, .error = "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto t = parse_rfc3339(c.input);
    if (!c.error.empty()) {
      EXPECT_EQ(err(t), c.error);
      continue;
    }
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->unix_seconds(), c.seconds);
    EXPECT_EQ(t->subsec_nanos(), c.nanos);
    if (c.input.back() == 'Z') {
      EXPECT_EQ(err(parse_api_timestamp(c.input)), "<ok>");
    }
  }
}

// Short decimals are converted by one division where that is exact enough; every
// number reads to the bits of the full conversion, on both sides of the limits of that
// division (2^53, 22 fraction digits) and with an exponent.
TEST(JsonNumbers, DecimalsReadAsTheFullConversion) {
  auto same_bits = [](const std::string& text) {
    double want = 0;
    std::from_chars(text.data(), text.data() + text.size(), want);
    Reader r(text);
    auto got = r.read_f64();
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want)) << text;
  };
  for (const char* text : {"0.0",
                           "-0.0",
                           "0.1",
                           "-0.1",
                           "3.25",
                           "5.5",
                           "0.30000000000000004",
                           "9007199254740992.0",
                           "9007199254740993.0",
                           "900719925474099.3",
                           "900719925474099.5",
                           "0.9007199254740993",
                           "1.0000000000000000000001",
                           "1.00000000000000000000001",
                           "0.0000000000000000000001",
                           "0.00000000000000000000001",
                           "1.7976931348623157",
                           "18446744073709551615.5",
                           "18446744073709551616.5",
                           "123456789012345678901234567890.5",
                           "2.5e-3",
                           "25e-4",
                           "1.5E2"})
    same_bits(text);
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200000; ++i) {
    const uint64_t r = next();
    const int int_digits = static_cast<int>(r % 18), frac_digits = 1 + static_cast<int>(r / 18 % 25);
    std::string text = r >> 63 ? "-" : "";
    text += int_digits == 0 ? "0" : std::to_string(1 + next() % 9);
    for (int k = 1; k < int_digits; ++k) text.push_back(static_cast<char>('0' + next() % 10));
    text.push_back('.');
    for (int k = 0; k < frac_digits; ++k) text.push_back(static_cast<char>('0' + next() % 10));
    same_bits(text);
  }
}

// Short unsigned integers are read on their own; the edges of that reading (nine digits
// and ten, a leading zero, a fraction or exponent behind short digits, the end of the
// input) read as the general reading does.
TEST(JsonNumbers, ShortIntegersAndTheirNeighbours) {
  const std::vector<Case> cases = {
      {"0", "0"},
      {"7 ,", "7"},
      {"999999999]", "999999999"},
      {"1234567890", "1234567890"},
      {"1234567890]", "1234567890"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-12", "-12"},
      {"01", "invalid number at line 1 column 2"},
      {"7.0", "invalid type: floating point `7.0`, expected i32 at line 1 column 3"},
      {"123456789.5", "invalid type: floating point `123456789.5`, expected i32 at line 1 column 11"},
      {"12E1", "invalid type: floating point `120.0`, expected i32 at line 1 column 4"},
      {"9e", "EOF while parsing a value at line 1 column 2"},
      {"9e]", "invalid number at line 1 column 3"},
      {"5.]", "invalid number at line 1 column 3"},
      {"3}", "3"},
      {" 4,", "4"},
      {"7e5,", "invalid type: floating point `700000.0`, expected i32 at line 1 column 3"},
      {"6E1]", "invalid type: floating point `60.0`, expected i32 at line 1 column 3"},
      {"0.5,", "invalid type: floating point `0.5`, expected i32 at line 1 column 3"},
      {"-5,", "-5"},
      {"x,", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Reader r(c.input);
    auto v = r.read_i32();
    EXPECT_EQ(v ? std::to_string(*v) : v.error().message(), c.want);
    // Into a member: the same outcome and position; the member unchanged on failure.
    Reader into(c.input);
    int32_t member = -77;
    auto done = into.read_i32_into(member);
    EXPECT_EQ(done ? std::to_string(member) : done.error().message(), c.want);
    if (done) {
      EXPECT_EQ(into.offset(), r.offset());
    } else {
      EXPECT_EQ(member, -77);
    }
  }
}

// A JSON string holding `body`, read with read_timestamp twice: with room behind it (the
// usual form is then read where it stands) and at the very end of the input (where it
// never is); both readings must agree in value, message and position.
std::string read_timestamp_both_ways(const std::string& body, std::optional<Timestamp>* value = nullptr) {
  const std::string json = "\"" + body + "\"", padded = json + std::string(40, ' ');
  Reader roomy(padded);
  Reader tight(json);
  auto a = roomy.read_timestamp();
  auto b = tight.read_timestamp();
  EXPECT_EQ(err(a), err(b));
  if (a && b) {
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(roomy.offset(), json.size());
  }
  // Read into a member: the same outcome, and a member left as it was on failure.
  Reader into(padded);
  const Timestamp before = *Timestamp::from_unix(7);
  Timestamp member = before;
  auto c = into.read_timestamp_into(member);
  EXPECT_EQ(err(c), err(a));
  EXPECT_EQ(member, a ? *a : before);
  if (a) {
    EXPECT_EQ(into.offset(), json.size());
  }
  if (value) *value = a ? std::optional<Timestamp>(*a) : std::nullopt;
  return err(a);
}

TEST(TimeParse, ReaderInPlaceAndAtTheEnd) {
  const std::vector<Case> cases = {
      {"2025-03-01T08:15:30Z", ""},
      {"2025-03-01t08:15:30.250z", ""},
      {"2025-03-01 08:15:30.1Z", ""},
      {"2025-03-01T08:15:30.12345678Z", ""},
      {"2025-03-01T08:15:30.123456789Z", ""},
      {"2025-03-01T08:15:30.1234567891Z", ""},
      {"2025-03-01T09:15:30.5+01:00", ""},
      {"\\u0032025-03-01T08:15:30Z", ""},
      {"2025-03-01T08:15:30\\u005a", ""},
      {"2025-03-01T08:15:30.", "premature end of input at line 1 column 22"},
      {"2025-03-01T08:15:30.Z", "input contains invalid characters at line 1 column 23"},
      {"2025-03-01T08:15:30.5", "premature end of input at line 1 column 23"},
      {"2025-03-01T08:15:30ZZ", "trailing input at line 1 column 23"},
      {"2025-03-01T08:15:30.5Z\\\"", "trailing input at line 1 column 26"},
      {"2025-03-01T08:15:30Z\\n", "trailing input at line 1 column 24"},
      {"2025-03-01T08:15:30\xC3\xA9", "input contains invalid characters at line 1 column 23"},
      {"2025-03-01T08:15:30\xFF", "invalid unicode code point at line 1 column 22"},
      {"2025-02-29T08:15:30Z", "input is out of range at line 1 column 22"},
      {"2025-03-01T24:00:00Z", "input is out of range at line 1 column 22"},
      {"0000-01-01T00:00:00Z", "input is out of range at line 1 column 22"},
      {"2025-03-01T08:15:30", "premature end of input at line 1 column 21"},
      {"", "premature end of input at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_timestamp_both_ways(c.input), c.want.empty() ? "<ok>" : c.want);
  }
}

// Every byte value at every place of the longest usual form: a digit place takes the
// digits that keep its field in range, a punctuation place its own characters; the
// instant is the calendar's for the fields as written.
TEST(TimeParse, ReaderEveryByteAtEveryPlace) {
  const std::string form = "2025-03-01T08:15:30.123456789Z";
  auto number = [](const std::string& s, size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  for (size_t at = 0; at < form.size(); ++at) {
    const bool digit_place = form[at] >= '0' && form[at] <= '9';
    for (int b = 0; b < 256; ++b) {
      // A backslash last escapes the closing quote: the string then runs on into what
      // follows it, which differs between the two readings.
      if (b == '\\' && at == form.size() - 1) continue;
      std::string body = form;
      body[at] = static_cast<char>(b);
      bool want = false;
      if (digit_place) {
        if (b >= '0' && b <= '9') {
          want = is_valid_civil_date(number(body, 0, 4), number(body, 5, 2), number(body, 8, 2)) &&
                 number(body, 11, 2) < 24 && number(body, 14, 2) < 60 && number(body, 17, 2) < 60;
        }
      } else if (at == 10) {
        want = b == 'T' || b == 't' || b == ' ';
      } else if (at == form.size() - 1) {
        want = b == 'Z' || b == 'z';
      } else {
        want = b == form[at];
      }
      SCOPED_TRACE(testing::Message() << "place " << at << " byte " << b);
      std::optional<Timestamp> got;
      read_timestamp_both_ways(body, &got);
      ASSERT_EQ(got.has_value(), want);
      if (!got) continue;
      const CivilDateTime c{.year = number(body, 0, 4),
                            .month = number(body, 5, 2),
                            .day = number(body, 8, 2),
                            .hour = number(body, 11, 2),
                            .minute = number(body, 14, 2),
                            .second = number(body, 17, 2),
                            .nanos = static_cast<uint32_t>(number(body, 20, 9))};
      ASSERT_EQ(*got, *Timestamp::from_civil(c));
    }
  }
}

// The date fields against the calendar: days that exist read to their instant, the
// others (month or day 0, the 31st of short months, 29 February outside leap years)
// are out of range.
TEST(TimeParse, ReaderCalendar) {
  for (int year : {1, 4, 100, 400, 1600, 1900, 1969, 1970, 2000, 2024, 2025, 2100, 9999}) {
    for (int month = 0; month <= 13; ++month) {
      for (int day = 0; day <= 32; ++day) {
        const std::string body = fmt::format("{:04}-{:02}-{:02}T12:34:56.5Z", year, month, day);
        SCOPED_TRACE(body);
        std::optional<Timestamp> got;
        const std::string e = read_timestamp_both_ways(body, &got);
        if (!is_valid_civil_date(year, month, day)) {
          EXPECT_EQ(e, "input is out of range at line 1 column 24");
          continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *Timestamp::from_civil({.year = year,
                                                .month = month,
                                                .day = day,
                                                .hour = 12,
                                                .minute = 34,
                                                .second = 56,
                                                .nanos = 500'000'000}));
      }
    }
  }
}

TEST(UuidParse, FormsAndMessages) {
  const std::string want = std::string(kId);
  for (std::string in : {"67e5504410b1426f9247bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                         "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    SCOPED_TRACE(in);
    auto u = Uuid::parse(in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->to_string(), want);
  }
  // The length picks the form (32, 36, 38 or 45 characters); any other length fails at once.
  const std::vector<Case> bad = {
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e55044-10b1-426f-9247", "invalid length: found 23"},
      {"zzzz", "invalid length: found 4"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8a", "invalid length: found 37"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid length: found 37"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid length: found 41"},
      // 32: digits only.
      {"67e55044-10b1426f9247bb680e5fe0c", "invalid character: found `-` at 9"},
      {"67e5504410b1426f9247bb680e5fe0cG", "invalid character: found `G` at 32"},
      // 36: hyphenated.
      {"67e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 36"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xc3\xa9", "invalid character: found `\xc3\xa9` at 35"},
      {"67e5504410b1426f9247bb680e5fe0c8abcd", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247b-b680e5fe0c8", "invalid group length in group 3: expected 4, found 5"},
      // 38: in braces; positions count the brace.
      {"{67e55044-10b1-426f-9247-bb680e5fe0cz}", "invalid character: found `z` at 37"},
      {"{67e55044-10b1-426f-9247bb-680e5fe0c8}", "invalid group length in group 3: expected 4, found 6"},
      {"(67e55044-10b1-426f-9247-bb680e5fe0c8)", "invalid character: found `(` at 1"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8ab", "invalid group length in group 4: expected 12, found 14"},
      // 45: behind the lower-case urn prefix; positions count the prefix.
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cz", "invalid character: found `z` at 45"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 1"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(err(Uuid::parse(c.input)), c.want);
  }
}

}  // namespace
}  // namespace base::json
