/*
 * Converts kana to lowercase romaji and prepares typed queries for matching against such romaji.
 * Kana text is folded to hiragana, looked up in a table built on first use, and then has its small
 * tsu and long marks resolved. A Latin query goes through romaji_candidates, which gives up to two
 * spellings: one close to what was typed and one respelled by the rules. lengthless_candidates
 * builds on that with forms that ignore vowel length. fts_phrase stands apart and quotes raw text
 * for a full-text query.
 */
#include "pellum/dict/kana.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "base/utf8.h"

namespace pellum::dict {
namespace {

// Not in the kana table, so it passes through the lookup unchanged and is still there for the
// doubling step.
constexpr char32_t kSmallTsu = U'\u3063';
// Lies above the range that katakana_to_hiragana shifts, so the same code point serves both
// scripts.
constexpr char32_t kLongMark = U'\u30FC';

// One or two hiragana keys to romaji. Two-character keys are tried first.
constexpr const char* kKanaRomaji =
    "きゃ:kya きゅ:kyu きょ:kyo ぎゃ:gya ぎゅ:gyu ぎょ:gyo\n"
    "しゃ:sha しゅ:shu しょ:sho しぇ:she じゃ:ja じゅ:ju じょ:jo じぇ:je\n"
    "ちゃ:cha ちゅ:chu ちょ:cho ちぇ:che ぢゃ:ja ぢゅ:ju ぢょ:jo\n"
    "にゃ:nya にゅ:nyu にょ:nyo ひゃ:hya ひゅ:hyu ひょ:hyo\n"
    "びゃ:bya びゅ:byu びょ:byo ぴゃ:pya ぴゅ:pyu ぴょ:pyo\n"
    "みゃ:mya みゅ:myu みょ:myo りゃ:rya りゅ:ryu りょ:ryo\n"
    "ふぁ:fa ふぃ:fi ふぇ:fe ふぉ:fo ふゅ:fyu\n"
    "てぃ:ti でぃ:di とぅ:tu どぅ:du てゅ:tyu でゅ:dyu\n"
    "うぃ:wi うぇ:we うぉ:wo ゔぁ:va ゔぃ:vi ゔぇ:ve ゔぉ:vo ゔゅ:vyu\n"
    "つぁ:tsa つぃ:tsi つぇ:tse つぉ:tso いぇ:ye\n"
    "くぁ:kwa くぃ:kwi くぇ:kwe くぉ:kwo ぐぁ:gwa\n"
    "あ:a い:i う:u え:e お:o\n"
    "か:ka き:ki く:ku け:ke こ:ko が:ga ぎ:gi ぐ:gu げ:ge ご:go\n"
    "さ:sa し:shi す:su せ:se そ:so ざ:za じ:ji ず:zu ぜ:ze ぞ:zo\n"
    "た:ta ち:chi つ:tsu て:te と:to だ:da ぢ:ji づ:zu で:de ど:do\n"
    "な:na に:ni ぬ:nu ね:ne の:no\n"
    "は:ha ひ:hi ふ:fu へ:he ほ:ho ば:ba び:bi ぶ:bu べ:be ぼ:bo\n"
    "ぱ:pa ぴ:pi ぷ:pu ぺ:pe ぽ:po\n"
    "ま:ma み:mi む:mu め:me も:mo や:ya ゆ:yu よ:yo\n"
    "ら:ra り:ri る:ru れ:re ろ:ro わ:wa ゐ:i ゑ:e を:o ん:n ゔ:vu\n"
    "ぁ:a ぃ:i ぅ:u ぇ:e ぉ:o ゃ:ya ゅ:yu ょ:yo ゎ:wa ゕ:ka ゖ:ke";

// Packs the first code point into the high 32 bits and the second into the low 32. A single kana
// has 0 in the low half, which keeps き apart from きゃ.
std::uint64_t kana_key(char32_t first, char32_t second = 0) {
  return (static_cast<std::uint64_t>(first) << 32) | second;
}

using KanaTable = std::unordered_map<std::uint64_t, std::string>;

KanaTable build_kana_table() {
  KanaTable table;
  // The list holds 153 pairs; the number only avoids rehashing and is not a limit.
  table.reserve(153);
  const std::string_view all = kKanaRomaji;
  std::size_t i = 0;
  while (i < all.size()) {
    while (i < all.size() && (all[i] == ' ' || all[i] == '\n')) ++i;
    // Separators after the last item end the scan here instead of yielding an empty item.
    if (i == all.size()) break;
    std::size_t end = i;
    while (end < all.size() && all[end] != ' ' && all[end] != '\n') ++end;
    const std::string_view item = all.substr(i, end - i);
    // A byte search is enough, because in UTF-8 the byte for ':' cannot occur inside a kana.
    const std::size_t colon = item.find(':');
    // A malformed item stops the process the first time the table is needed.
    if (colon == std::string_view::npos) {
      std::fputs("kana:romaji\n", stderr);
      std::abort();
    }
    const std::u32string key = base::utf8::decode_lossy(item.substr(0, colon));
    // Keys must be one or two code points, since a third would be ignored. If a key appears twice,
    // emplace keeps the first romaji.
    table.emplace(kana_key(key[0], key.size() > 1 ? key[1] : 0), std::string(item.substr(colon + 1)));
    i = end;
  }
  return table;
}

// The static local is built once, on the first call, and its initialisation is thread-safe; later
// calls return the same table.
const KanaTable& kana_table() {
  static const KanaTable table = build_kana_table();
  return table;
}

// Knows lowercase only, so text has to be lowercased before vowels are tested.
bool is_vowel(char32_t c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }
bool is_lower_ascii(char32_t c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_letter(char32_t c) { return is_lower_ascii(c) || (c >= 'A' && c <= 'Z'); }
// An empty set contains nothing, which is why a rule with an empty not_after is never blocked.
bool contains(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

// One rule of the spelling pass: a pattern (and an alternative tried when the first
// does not match), its replacement, the characters that must follow it and those that
// must not precede it.
struct RomajiRule {
  std::u32string_view pattern;
  std::u32string_view alternative;
  std::u32string_view replacement;
  // Empty means no condition. Otherwise one of these must come next, so a match at the end of the
  // word fails.
  std::u32string_view follow;
  std::u32string_view not_after;
  bool nn = false;  // "nn" -> "n" unless followed by a vowel, y or n
};

// Order matters, since each rule sees the output of those before it. "syu" first becomes "shu",
// and the hu rule then leaves it alone because of the s in its not_after. The t in the si rule
// likewise keeps "tsi" intact.
constexpr RomajiRule kRomajiRules[] = {
    // romaji_rule_nn
    {.pattern = U"nn", .alternative = U"", .replacement = U"n", .follow = U"", .not_after = U"", .nn = true},
    // romaji_rule_sy
    {.pattern = U"sy", .alternative = U"", .replacement = U"sh", .follow = U"auo", .not_after = U""},
    // romaji_rule_ty
    {.pattern = U"ty", .alternative = U"", .replacement = U"ch", .follow = U"auo", .not_after = U""},
    // romaji_rule_zy
    {.pattern = U"zy", .alternative = U"jy", .replacement = U"j", .follow = U"auo", .not_after = U""},
    // romaji_rule_si
    {.pattern = U"si", .alternative = U"", .replacement = U"shi", .follow = U"", .not_after = U"t"},
    // romaji_rule_ti
    {.pattern = U"ti", .alternative = U"", .replacement = U"chi", .follow = U"", .not_after = U""},
    // romaji_rule_tu
    {.pattern = U"tu", .alternative = U"", .replacement = U"tsu", .follow = U"", .not_after = U""},
    // romaji_rule_hu
    {.pattern = U"hu", .alternative = U"", .replacement = U"fu", .follow = U"", .not_after = U"cs"},
    // romaji_rule_zi
    {.pattern = U"zi", .alternative = U"di", .replacement = U"ji", .follow = U"", .not_after = U""},
    // romaji_rule_du
    {.pattern = U"du", .alternative = U"", .replacement = U"zu", .follow = U"", .not_after = U""},
    // romaji_rule_wo
    {.pattern = U"wo", .alternative = U"", .replacement = U"o", .follow = U"", .not_after = U""},
};

// Returns how many characters were consumed and what to write in their place, or nothing if the
// rule does not apply at i.
std::optional<std::pair<std::size_t, std::u32string>> apply_rule(const RomajiRule& rule, std::u32string_view w,
                                                                 std::size_t i) {
  if (rule.nn) {
    if (w.substr(i, 2) != U"nn") return std::nullopt;
    // "shinnbun" becomes "shinbun" and a final "nn" becomes "n", but "konna" and "konnyaku" keep
    // both letters.
    if (i + 2 < w.size() && contains(U"aiueoyn", w[i + 2])) return std::nullopt;
    return std::pair{std::size_t{2}, std::u32string(U"n")};
  }
  // Looks at the input of this pass, not at what has already been written.
  if (i > 0 && contains(rule.not_after, w[i - 1])) return std::nullopt;
  auto r = romaji_rewrite(w, i, rule.pattern, rule.replacement, rule.follow);
  if (!r && !rule.alternative.empty()) {
    r = romaji_rewrite(w, i, rule.alternative, rule.replacement, rule.follow);
  }
  return r;
}

// Goes left to right once and does not rescan its own output, so "tutu" becomes "tsutsu" and the
// loop always moves forward.
std::u32string rule_pass(const RomajiRule& rule, std::u32string_view w) {
  std::u32string out;
  out.reserve(w.size() + 4);
  std::size_t i = 0;
  while (i < w.size()) {
    if (auto r = apply_rule(rule, w, i)) {
      out += r->second;
      i += r->first;
    } else {
      out.push_back(w[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

// Accepts the span from U+3041 to U+30FF, which includes the long mark, so "ラーメン" passes. A single
// kanji, space or Latin letter makes it false, and so does empty text.
bool is_kana_text(std::string_view s) {
  if (s.empty()) return false;
  for (char32_t c : base::utf8::decode_lossy(s)) {
    if (c < U'\u3041' || c > U'\u30FF') return false;
  }
  return true;
}

std::u32string katakana_to_hiragana(std::u32string_view chars) {
  std::u32string out(chars);
  for (char32_t& c : out) {
    // The two blocks run parallel at a distance of 0x60: カ U+30AB becomes か U+304B. Characters
    // outside the range are left as they are.
    if (c >= U'\u30A1' && c <= U'\u30F6') c -= 0x60;
  }
  return out;
}

std::u32string long_mark_to_vowel(std::u32string_view chars) {
  std::u32string out;
  out.reserve(chars.size() + 2);
  std::size_t i = 0;
  while (i < chars.size()) {
    // The vowel and its mark become two vowels, so "raーmen" turns into "raamen". In a run of marks
    // only the first is resolved per call, and a mark without a vowel before it stays.
    if (is_vowel(chars[i]) && i + 1 < chars.size() && chars[i + 1] == kLongMark) {
      out.push_back(chars[i]);
      out.push_back(chars[i]);
      i += 2;
    } else {
      out.push_back(chars[i]);
      ++i;
    }
  }
  return out;
}

std::string kana_to_romaji(std::string_view s) {
  // The table has hiragana keys only, so katakana must be folded before the lookup.
  const std::u32string hira = katakana_to_hiragana(base::utf8::decode_lossy(s));
  const KanaTable& table = kana_table();

  std::u32string scanned;
  scanned.reserve(hira.size() * 2);
  std::size_t i = 0;
  while (i < hira.size()) {
    // The pair has to be tried first, or きゃ would come out as "kiya" instead of "kya".
    if (i + 1 < hira.size()) {
      if (auto it = table.find(kana_key(hira[i], hira[i + 1])); it != table.end()) {
        scanned.append(it->second.begin(), it->second.end());
        i += 2;
        continue;
      }
    }
    if (auto it = table.find(kana_key(hira[i])); it != table.end()) {
      scanned.append(it->second.begin(), it->second.end());
    } else {
      // Unknown characters, including small tsu and the long mark, are kept for the later steps.
      scanned.push_back(hira[i]);
    }
    ++i;
  }

  // A small tsu before a letter doubles that letter.
  std::u32string doubled;
  doubled.reserve(scanned.size());
  for (std::size_t k = 0; k < scanned.size(); ++k) {
    // がっこう is "gaっkou" at this point and becomes "gakkou"; the extra increment skips the letter
    // already written. A small tsu with no letter after it is copied and dropped at the end.
    if (scanned[k] == kSmallTsu && k + 1 < scanned.size() && is_lower_ascii(scanned[k + 1])) {
      doubled.push_back(scanned[k + 1]);
      doubled.push_back(scanned[k + 1]);
      ++k;
    } else {
      doubled.push_back(scanned[k]);
    }
  }

  // The second call resolves a second mark in a row: "aーー" becomes "aaー" and then "aaa".
  const std::u32string lengthened = long_mark_to_vowel(long_mark_to_vowel(doubled));
  std::string out;
  out.reserve(lengthened.size());
  for (char32_t c : lengthened) {
    // Whatever is not a to z is dropped here, including leftover marks, spaces, digits, capitals
    // and kanji.
    if (is_lower_ascii(c)) out.push_back(static_cast<char>(c));
  }
  return out;
}

// The returned count covers the follow character too, which is copied after the replacement: "sya"
// with follow "auo" consumes three and gives "sha".
std::optional<std::pair<std::size_t, std::u32string>> romaji_rewrite(std::u32string_view chars, std::size_t pos,
                                                                     std::u32string_view pattern,
                                                                     std::u32string_view replacement,
                                                                     std::u32string_view follow) {
  // The position test comes first because substr throws when pos is past the end. A tail shorter
  // than the pattern simply does not match.
  if (pos > chars.size() || chars.substr(pos, pattern.size()) != pattern) return std::nullopt;
  if (follow.empty()) return std::pair{pattern.size(), std::u32string(replacement)};
  const std::size_t next = pos + pattern.size();
  if (next >= chars.size() || !contains(follow, chars[next])) return std::nullopt;
  std::u32string emit(replacement);
  emit.push_back(chars[next]);
  return std::pair{pattern.size() + 1, std::move(emit)};
}

// Brings typed spellings in line with kana_to_romaji: "matcha" becomes "maccha", as まっちゃ does, and
// "shimbun" becomes "shinbun", as しんぶん does.
std::string canonical_romaji(std::u32string_view chars) {
  std::u32string t;
  t.reserve(chars.size());
  std::size_t i = 0;
  while (i < chars.size()) {
    if (auto r = romaji_rewrite(chars, i, U"tch", U"cch", U"")) {
      t += r->second;
      i += r->first;
    } else {
      t.push_back(chars[i]);
      ++i;
    }
  }
  // Written as k + 1 < size because size - 1 would wrap around on empty text.
  for (std::size_t k = 0; k + 1 < t.size(); ++k) {
    if (t[k] == 'm' && (t[k + 1] == 'b' || t[k + 1] == 'p')) t[k] = 'n';
  }
  return base::utf8::encode(t);
}

// Returns nothing for a query that cannot be romaji, one spelling if the rules change nothing, and
// otherwise the typed spelling followed by the respelled one. "huzi" gives "huzi" and "fuji".
std::vector<std::string> romaji_candidates(std::string_view query) {
  const std::u32string q = base::utf8::decode_lossy(query);
  if (q.empty() || !is_ascii_letter(q[0])) return {};
  for (char32_t c : q) {
    if (!is_ascii_letter(c) && c != ' ' && c != '\'' && c != '-') return {};
  }

  std::u32string normalised;
  normalised.reserve(q.size());
  for (char32_t c : q) {
    if (c >= 'A' && c <= 'Z') {
      // Lowercasing happens in the same loop, so the hyphen test below sees a lowercase vowel even
      // in "RA-MEN", which becomes "raamen".
      normalised.push_back(c - 'A' + 'a');
    } else if (c == '-' && !normalised.empty() && is_vowel(normalised.back())) {
      normalised.push_back(normalised.back());
    } else {
      normalised.push_back(c);
    }
  }
  std::u32string n;
  n.reserve(normalised.size());
  for (char32_t c : normalised) {
    // Spaces, apostrophes and leftover hyphens go, so "shin'you" becomes "shinyou", the form
    // kana_to_romaji gives for しんよう.
    if (is_lower_ascii(c)) n.push_back(c);
  }

  std::string first = canonical_romaji(n);
  std::u32string w = n;
  // The rules run before canonical_romaji because they can create "tch": "matti" becomes "matchi"
  // and then "macchi".
  for (const RomajiRule& rule : kRomajiRules) w = rule_pass(rule, w);
  std::string second = canonical_romaji(w);
  if (second == first) return {std::move(first)};
  return {std::move(first), std::move(second)};
}

std::string collapse_double_vowels(std::string_view s) {
  const std::u32string in = base::utf8::decode_lossy(s);
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Comparing with the previous input character shrinks a run of any length to one vowel. Double
    // consonants stay.
    if (i > 0 && is_vowel(in[i]) && in[i] == in[i - 1]) continue;
    out.push_back(in[i]);
  }
  return base::utf8::encode(out);
}

// "toukyou" becomes "tokyo". The first collapse lets "ouu" reach "ou" before the replacement, and
// the last one is needed because "ouo" turns into "oo".
std::string lengthless(std::string_view romaji) {
  const std::string once = collapse_double_vowels(romaji);
  std::string replaced;
  replaced.reserve(once.size());
  for (std::size_t i = 0; i < once.size(); ++i) {
    if (once[i] == 'o' && i + 1 < once.size() && once[i + 1] == 'u') {
      replaced.push_back('o');
      ++i;
    } else {
      replaced.push_back(once[i]);
    }
  }
  return collapse_double_vowels(replaced);
}

// Gives a variant only for texts ending in "wa", so the result may be shorter than the input.
// "konnichiwa" yields "konnichiha", which is how こんにちは is romanised here.
std::vector<std::string> wa_to_ha(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    const std::u32string cs = base::utf8::decode_lossy(t);
    if (cs.size() >= 2 && cs[cs.size() - 2] == 'w' && cs.back() == 'a') {
      out.push_back(base::utf8::encode(std::u32string_view(cs).substr(0, cs.size() - 2)) + "ha");
    }
  }
  return out;
}

std::vector<std::string> lengthless_candidates(std::string_view query) {
  const std::vector<std::string> candidates = romaji_candidates(query);
  std::vector<std::string> all = candidates;
  for (std::string& v : wa_to_ha(candidates)) all.push_back(std::move(v));
  std::vector<std::string> out;
  // Duplicates are removed after shortening, keeping the first. A linear search is enough, as
  // there are at most two candidates and two variants.
  for (const std::string& c : all) {
    std::string form = lengthless(c);
    bool seen = false;
    for (const std::string& o : out) seen = seen || o == form;
    if (!seen) out.push_back(std::move(form));
  }
  return out;
}

// Inside double quotes FTS5 reads the text as a string, not as operators. A quote in the text is
// doubled, so a"b becomes "a""b", and an empty query becomes a pair of quotes.
std::string fts_phrase(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 2);
  out.push_back('"');
  for (char c : query) {
    if (c == '\0') continue;  // FTS5 refuses a query holding one
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace pellum::dict
