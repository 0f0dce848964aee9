/*
 * Checks how kana becomes romaji, which romaji spellings a typed Latin query can stand for, and
 * how both sides lose their vowel length so that they can meet. One group of tests runs tables of
 * literal inputs and expected outputs, with the input put in the failure trace. The others pin
 * single steps, such as one rewrite rule, the long mark or the wa to ha variant. Kana range checks
 * and the quoting of a full-text phrase are covered at the end.
 */
#include "pellum/dict/kana.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pellum::dict {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Texts = std::vector<std::string>;

// The last field is expected from the romaji of the same row, not from the kana: lengthless runs
// on the output of kana_to_romaji.
struct RomajiCase {
  const char* input;
  const char* romaji;
  const char* lengthless;
};

// とうきょう keeps its written vowels as toukyou while the long marks of トーキョー double the vowel before
// them to tookyoo; both then shorten to tokyo. Characters that are not kana vanish, so ヶ月 leaves
// just ke.
TEST(KanaToRomaji, WorkedExamples) {
  const RomajiCase cases[] = {
      {.input = "とうきょう", .romaji = "toukyou", .lengthless = "tokyo"},
      {.input = "トーキョー", .romaji = "tookyoo", .lengthless = "tokyo"},
      {.input = "がっこう", .romaji = "gakkou", .lengthless = "gakko"},
      {.input = "コーヒー", .romaji = "koohii", .lengthless = "kohi"},
      {.input = "ラーメン", .romaji = "raamen", .lengthless = "ramen"},
      {.input = "おかあさん", .romaji = "okaasan", .lengthless = "okasan"},
      {.input = "しんぶん", .romaji = "shinbun", .lengthless = "shinbun"},
      {.input = "まっちゃ", .romaji = "maccha", .lengthless = "maccha"},
      {.input = "しゅっぱつ", .romaji = "shuppatsu", .lengthless = "shuppatsu"},
      {.input = "ヴァイオリン", .romaji = "vaiorin", .lengthless = "vaiorin"},
      {.input = "ティーシャツ", .romaji = "tiishatsu", .lengthless = "tishatsu"},
      {.input = "こんにちは", .romaji = "konnichiha", .lengthless = "konnichiha"},
      {.input = "アーー", .romaji = "aaa", .lengthless = "a"},
      {.input = "ヶ月", .romaji = "ke", .lengthless = "ke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string romaji = kana_to_romaji(c.input);
    EXPECT_EQ(romaji, c.romaji);
    EXPECT_EQ(lengthless(romaji), c.lengthless);
  }
}

// A mark or small っ with nothing to act on yields no text, and a run such as っっか doubles the
// consonant once, to kka. Small kana without a combined reading are read on their own, so きぇ is
// kie. Lower-case Latin letters pass through, while capitals, digits and kanji are dropped.
TEST(KanaToRomaji, EdgeCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"ー", ""},           {"っ", ""},
      {"ん", "n"},      {"ぁ", "a"},          {"ゃ", "ya"},
      {"きぇ", "kie"},  {"ABCかな", "kana"},  {"abcかな", "abckana"},
      {"あっ", "a"},    {"っっか", "kka"},    {"ンー", "n"},
      {"きゃ", "kya"},  {"は", "ha"},         {"を", "o"},
      {"ぢづ", "jizu"}, {"でぃどぅ", "didu"}, {"ヵヴ", "kavu"},
      {"東京123!", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(kana_to_romaji(in), out);
  }
}

// The moved characters go down by 0x60: ァ U+30A1 becomes ぁ U+3041 and ヶ U+30F6 becomes ゖ U+3096. ヷ
// at U+30F7 is the first one past that range.
TEST(KatakanaToHiragana, MovesOnlyTheKatakanaBlock) {
  EXPECT_EQ(katakana_to_hiragana(U"ァヴヵヶ"), U"ぁゔゕゖ");
  // ヷ..ヺ, the middle dot and the long mark stay; so do hiragana and Latin letters.
  EXPECT_EQ(katakana_to_hiragana(U"ヷヺ・ーあA"), U"ヷヺ・ーあA");
}

TEST(LongMarkToVowel, DoublesAVowelBeforeTheMark) {
  EXPECT_EQ(long_mark_to_vowel(U"aー"), U"aa");
  // A mark needs a vowel directly before it; after a consonant or at the start of the text it
  // stays as it is.
  EXPECT_EQ(long_mark_to_vowel(U"kー"), U"kー");
  EXPECT_EQ(long_mark_to_vowel(U"ーa"), U"ーa");
  // One call resolves just the first mark of a run, because the second one follows a mark and not
  // a vowel in the given text. The next line shows that a second call finishes it.
  EXPECT_EQ(long_mark_to_vowel(U"aーー"), U"aaー");
  EXPECT_EQ(long_mark_to_vowel(long_mark_to_vowel(U"aーー")), U"aaa");
}

// Both lists are compared as vectors, so the order of the candidates counts as well as their
// content.
struct CandidateCase {
  const char* query;
  Texts romaji;
  Texts lengthless;
};

// When a rewrite rule applies, the spelling as typed comes first and the rewritten one after it:
// sinbun, then shinbun. Canonical changes replace the typed form instead, so tempura gives tenpura
// alone. A hyphen after a vowel lengthens it (ko-hi- is koohii), and konnichiha appears in the
// lengthless list only.
TEST(RomajiCandidates, WorkedExamples) {
  const CandidateCase cases[] = {
      {.query = "Tokyo", .romaji = {"tokyo"}, .lengthless = {"tokyo"}},
      {.query = "toukyou", .romaji = {"toukyou"}, .lengthless = {"tokyo"}},
      {.query = "sinbun", .romaji = {"sinbun", "shinbun"}, .lengthless = {"sinbun", "shinbun"}},
      {.query = "tukue", .romaji = {"tukue", "tsukue"}, .lengthless = {"tukue", "tsukue"}},
      {.query = "huzi", .romaji = {"huzi", "fuji"}, .lengthless = {"huzi", "fuji"}},
      {.query = "tyotto", .romaji = {"tyotto", "chotto"}, .lengthless = {"tyotto", "chotto"}},
      {.query = "jyuu", .romaji = {"jyuu", "juu"}, .lengthless = {"jyu", "ju"}},
      {.query = "kannji", .romaji = {"kannji", "kanji"}, .lengthless = {"kannji", "kanji"}},
      {.query = "onna", .romaji = {"onna"}, .lengthless = {"onna"}},
      {.query = "tempura", .romaji = {"tenpura"}, .lengthless = {"tenpura"}},
      {.query = "matcha", .romaji = {"maccha"}, .lengthless = {"maccha"}},
      {.query = "ko-hi-", .romaji = {"koohii"}, .lengthless = {"kohi"}},
      {.query = "Shin'ichi", .romaji = {"shinichi"}, .lengthless = {"shinichi"}},
      {.query = "konnichiwa", .romaji = {"konnichiwa"}, .lengthless = {"konnichiwa", "konnichiha"}},
      {.query = "wo", .romaji = {"wo", "o"}, .lengthless = {"wo", "o"}},
      {.query = "ti-zu", .romaji = {"tiizu", "chiizu"}, .lengthless = {"tizu", "chizu"}},
      {.query = "1abc", .romaji = {}, .lengthless = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(romaji_candidates(c.query), c.romaji);
    EXPECT_EQ(lengthless_candidates(c.query), c.lengthless);
  }
}

TEST(RomajiCandidates, EdgeCases) {
  // An empty list means the whole query was refused; one bad character is enough, as in ab1, and
  // the Latin part is not salvaged.
  const std::pair<const char*, Texts> cases[] = {
      // Refused: empty, a digit, a leading apostrophe, full-width Latin, kana, accents.
      {"", {}},
      {"'abc", {}},
      {"ａｂｃ", {}},
      {"かな", {}},
      {"café", {}},
      {"tokyoとうきょう", {}},
      {"ab1", {}},
      // Spaces, apostrophes and hyphens after consonants are dropped.
      {"a b", {"ab"}},
      {"n-", {"n"}},
      {"e-", {"ee"}},
      {"e--", {"eee"}},
      {"ra-men", {"raamen"}},
      // The nn rule: only before a consonant or at the end.
      {"honn", {"honn", "hon"}},
      {"nn", {"nn", "n"}},
      {"shinbunn", {"shinbunn", "shinbun"}},
      {"kon'nichiwa", {"konnichiwa"}},
      // Rule 5 is blocked after t, rule 8 after c and s.
      {"tsi", {"tsi"}},
      {"chu", {"chu"}},
      {"shu", {"shu"}},
      // Follow sets: the pattern at the very end does not match.
      {"sya", {"sya", "sha"}},
      {"sy", {"sy"}},
      {"jyo", {"jyo", "jo"}},
      {"di", {"di", "ji"}},
      {"du", {"du", "zu"}},
      // Canonical forms.
      {"tchotto", {"cchotto"}},
      {"sampo", {"sanpo"}},
      {"SAMBA", {"sanba"}},
  };
  for (const auto& [query, want] : cases) {
    SCOPED_TRACE(query);
    EXPECT_EQ(romaji_candidates(query), want);
  }
}

// The arguments are the text, a position, the pattern, its replacement and the letters of which
// one must follow; an empty set asks for no follower.
TEST(RomajiRewrite, FollowSetRules) {
  using R = std::optional<std::pair<std::size_t, std::u32string>>;
  EXPECT_EQ(romaji_rewrite(U"tchi", 0, U"tch", U"cch", U""), (R{{3, U"cch"}}));
  // The number is the count of characters used up, not an end position: from index 1, sya takes 3
  // characters although it ends at index 4. The following letter is consumed too and therefore
  // repeated in the replacement.
  EXPECT_EQ(romaji_rewrite(U"xsya", 1, U"sy", U"sh", U"auo"), (R{{3, U"sha"}}));
  EXPECT_EQ(romaji_rewrite(U"syi", 0, U"sy", U"sh", U"auo"), R{});
  // With a follow set, a pattern that ends the text has no letter to satisfy it and gives no
  // rewrite.
  EXPECT_EQ(romaji_rewrite(U"sy", 0, U"sy", U"sh", U"auo"), R{});
  EXPECT_EQ(romaji_rewrite(U"s", 0, U"sy", U"sh", U""), R{});
}

// Only doubled vowels and ou shorten; ei in sensei and doubled consonants stay. In ouo the
// shortened ou meets another o, and the result is still a single o.
TEST(Lengthless, CollapsesVowelLengthOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"toukyou", "tokyo"}, {"tookyoo", "tokyo"}, {"koohii", "kohi"}, {"sensei", "sensei"},
      {"ouo", "o"},         {"gakkou", "gakko"},  {"onna", "onna"},   {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(lengthless(in), out);
  }
  EXPECT_EQ(collapse_double_vowels("ooo"), "o");
  EXPECT_EQ(collapse_double_vowels("kkaa"), "kka");
}

TEST(LengthlessCandidates, WaToHa) {
  EXPECT_THAT(lengthless_candidates("wa"), ElementsAre("wa", "ha"));
  EXPECT_THAT(lengthless_candidates("Wa"), ElementsAre("wa", "ha"));
  EXPECT_THAT(lengthless_candidates("ha"), ElementsAre("ha"));
  // Returns just the changed variants, so a and waka, which do not end in wa, are left out and not
  // passed through.
  EXPECT_THAT(wa_to_ha({"a", "wa", "kowa", "waka"}), ElementsAre("ha", "koha"));
  EXPECT_THAT(lengthless_candidates("1abc"), IsEmpty());
}

// One character outside U+3041 to U+30FF makes the whole text fail, and empty text fails too. The
// middle dot and ゝ lie inside the range.
TEST(IsKanaText, RangeBothEndsIncluded) {
  EXPECT_FALSE(is_kana_text(""));
  EXPECT_TRUE(is_kana_text("カード"));
  EXPECT_FALSE(is_kana_text("カードA"));
  EXPECT_TRUE(is_kana_text("\u3041\u30FF・ゝ"));
  EXPECT_FALSE(is_kana_text("\u3040"));
  EXPECT_FALSE(is_kana_text("東京"));
}

// Inner quotes are doubled so they cannot end the phrase early; spaces and letter case are kept,
// and empty input still gives a pair of quotes.
TEST(FtsPhrase, QuotesTheWholeQueryAsOnePhrase) {
  EXPECT_EQ(fts_phrase("it's"), "\"it's\"");
  EXPECT_EQ(fts_phrase("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(fts_phrase(" Apple "), "\" Apple \"");
  EXPECT_EQ(fts_phrase(""), "\"\"");
  // The explicit length carries the NUL bytes into the view; built from the pointer alone, it
  // would stop after a.
  EXPECT_EQ(fts_phrase(std::string_view("a\0b\0", 4)), "\"ab\"");
}

}  // namespace
}  // namespace pellum::dict
