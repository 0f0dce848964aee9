/*
 * Translates part-of-speech and inflection labels between English and Japanese from fixed tables,
 * selected by the exact codes "eng" and "jpn". Each table is a function-local static, filled on
 * its first use and constant afterwards, so concurrent first calls are initialised once by the
 * language's rules and the pointers handed out stay valid while the statics live. Part-of-speech
 * lookups go through pos_other_label; inflection lookups go through conjugation_table and then
 * inflection_label. An unknown language or label is an ordinary miss, reported as null, an empty
 * result or the order for unlisted forms.
 */
#include "pellum/dict/labels.h"

#include <utility>

namespace pellum::dict {
namespace {

using PosTable = LabelMap<std::string>;

// English label to Japanese label. Keys are matched whole and as written, so "auxiliary" and
// "auxiliary verb" are separate rows with separate answers.
const PosTable& en_pos_labels() {
  static const PosTable table = [] {
    const std::pair<const char*, const char*> rows[] = {
        {"abbreviation", "略語"},
        {"adjective", "形容詞"},
        {"adverb", "副詞"},
        {"adverbial phrase", "副詞句"},
        {"affix", "接辞"},
        {"article", "冠詞"},
        {"auxiliary verb", "助動詞"},
        {"auxiliary", "補助"},
        {"character", "文字"},
        {"clause", "節"},
        {"combining form", "連結形"},
        {"conjunction", "接続詞"},
        {"contraction", "短縮形"},
        {"copula", "コピュラ"},
        {"counter", "助数詞"},
        {"determiner", "限定詞"},
        {"exclamation", "感嘆詞"},
        {"idiom", "熟語"},
        {"infinitive marker", "不定詞マーカー"},
        {"interjection", "感動詞"},
        {"modal verb", "モーダル動詞"},
        {"noun", "名詞"},
        {"number", "数詞"},
        {"numeral", "数字"},
        {"ordinal number", "序数"},
        {"particle", "助詞"},
        {"phrasal verb", "句動詞"},
        {"phrase", "句"},
        {"prefix", "接頭辞"},
        {"preposition", "前置詞"},
        {"prepositional phrase", "前置詞句"},
        {"pronoun", "代名詞"},
        {"proper noun", "固有名詞"},
        {"proverb", "諺"},
        {"punctuation", "句読点"},
        {"suffix", "接尾辞"},
        {"syllable", "音節"},
        {"symbol", "記号"},
        {"verb", "動詞"},
    };
    PosTable t;
    // Room for the rows above, to avoid rehashing while filling; a different row count changes
    // only the cost, not the result.
    t.reserve(39);
    // emplace keeps the first row of a repeated key, so a later duplicate would be dropped without
    // notice.
    for (const auto& [k, v] : rows) t.emplace(k, v);
    return t;
  }();
  return table;
}

// Japanese label to English label. This is not the table above reversed: 形容詞 gives "i-adjective"
// here, while "adjective" gives 形容詞 there. Compound labels such as 名詞・する動詞 need their own row,
// because nothing splits them at the dot.
const PosTable& ja_pos_labels() {
  static const PosTable table = [] {
    const std::pair<const char*, const char*> rows[] = {
        {"名詞", "noun"},
        {"動詞", "verb"},
        {"形容詞", "i-adjective"},
        {"形容動詞", "na-adjective"},
        {"副詞", "adverb"},
        {"連体詞", "pre-noun adjectival"},
        {"接続詞", "conjunction"},
        {"感動詞", "interjection"},
        {"助動詞", "auxiliary verb"},
        {"助詞", "particle"},
        {"接続助詞", "conjunctive particle"},
        {"終助詞", "sentence-ending particle"},
        {"副助詞", "adverbial particle"},
        {"接尾辞", "suffix"},
        {"接頭辞", "prefix"},
        {"代名詞", "pronoun"},
        {"固有名詞", "proper noun"},
        {"数詞", "numeral"},
        {"助数詞", "counter"},
        {"疑問詞", "interrogative"},
        {"補助動詞", "subsidiary verb"},
        {"擬音語", "onomatopoeia"},
        {"擬態語", "mimetic word"},
        {"擬音語・擬態語", "onomatopoeia / mimetic word"},
        {"表現", "expression"},
        {"挨拶", "greeting"},
        {"諺", "proverb"},
        {"慣用句", "idiom"},
        {"連語", "collocation"},
        {"成句", "set phrase"},
        {"四字熟語", "four-character idiom"},
        {"部首", "radical"},
        {"記号", "symbol"},
        {"名詞・形容動詞", "noun / na-adjective"},
        {"名詞・する動詞", "noun / suru verb"},
        {"名詞・副詞", "noun / adverb"},
        {"名詞・形容動詞・する動詞", "noun / na-adjective / suru verb"},
        {"副詞・形容動詞", "adverb / na-adjective"},
        {"副詞・する動詞", "adverb / suru verb"},
    };
    PosTable t;
    t.reserve(39);
    for (const auto& [k, v] : rows) t.emplace(k, v);
    return t;
  }();
  return table;
}

// One source row of an inflection table. A smaller order sorts first; it must be unique within its
// table and below kUnlistedFormOrder, or listed forms would tie with each other or with unlisted
// ones.
struct InflectionRow {
  const char* key;
  std::uint32_t order;
  const char* label;
};

// The row count is deduced from the array, so the reserved size follows the list when rows are
// added. A repeated key keeps its first row, as in the part-of-speech tables.
template <std::size_t N>
InflectionLabelTable build_inflection_table(const InflectionRow (&rows)[N]) {
  InflectionLabelTable t;
  t.reserve(N);
  for (const auto& r : rows) t.emplace(r.key, InflectionLabel{r.order, r.label});
  return t;
}

// English form names with Japanese labels, in display order from 10 to 70. The steps of ten leave
// room to insert a form without renumbering the rest.
const InflectionLabelTable& en_inflection_labels() {
  static const InflectionLabelTable table = [] {
    const InflectionRow rows[] = {
        {.key = "past tense", .order = 10, .label = "過去形"},
        {.key = "past participle", .order = 20, .label = "過去分詞"},
        {.key = "present participle", .order = 30, .label = "現在分詞"},
        {.key = "third-person present", .order = 40, .label = "三人称単数現在形"},
        {.key = "plural", .order = 50, .label = "複数形"},
        {.key = "comparative", .order = 60, .label = "比較級"},
        {.key = "superlative", .order = 70, .label = "最上級"},
    };
    return build_inflection_table(rows);
  }();
  return table;
}

// Japanese form names with English labels, ordered from 10 to 180. Related forms need distinct
// labels as well as orders: 仮定形 is "conditional" and たら形 is "conditional (-tara)".
const InflectionLabelTable& ja_conjugation_labels() {
  static const InflectionLabelTable table = [] {
    const InflectionRow rows[] = {
        {.key = "現在形", .order = 10, .label = "present"},
        {.key = "過去形", .order = 20, .label = "past"},
        {.key = "意向形", .order = 30, .label = "volitional"},
        {.key = "命令形", .order = 40, .label = "imperative"},
        {.key = "可能形", .order = 50, .label = "potential"},
        {.key = "受身形", .order = 60, .label = "passive"},
        {.key = "使役形", .order = 70, .label = "causative"},
        {.key = "て形", .order = 80, .label = "-te form"},
        {.key = "仮定形", .order = 90, .label = "conditional"},
        {.key = "たら形", .order = 100, .label = "conditional (-tara)"},
        {.key = "連体形", .order = 110, .label = "attributive"},
        {.key = "副詞形", .order = 120, .label = "adverbial"},
        {.key = "連用形", .order = 130, .label = "stem"},
        {.key = "たい形", .order = 140, .label = "desire (-tai)"},
        {.key = "たかった形", .order = 150, .label = "desire, past (-takatta)"},
        {.key = "ず形", .order = 160, .label = "negative (-zu)"},
        {.key = "ぬ形", .order = 170, .label = "negative (-nu)"},
        {.key = "ねば形", .order = 180, .label = "negative conditional (-neba)"},
    };
    return build_inflection_table(rows);
  }();
  return table;
}

}  // namespace

// Finds the label in the other language: "eng" with "noun" gives 名詞. The result points into a
// static table, so the caller must not free it, and it is null for an unknown language as well as
// for an unlisted label.
const std::string* pos_other_label(std::string_view lang, std::string_view pos) {
  const PosTable* t = lang == "eng" ? &en_pos_labels() : lang == "jpn" ? &ja_pos_labels() : nullptr;
  if (!t) return nullptr;
  auto it = t->find(pos);
  return it != t->end() ? &it->second : nullptr;
}

// Puts the text asked for in the field of its own language and the table's label in the other one:
// "jpn" with 名詞 gives english "noun" and japanese 名詞. An unlisted label gives nullopt, never a
// half-filled PosLabel.
std::optional<PosLabel> pos_label(std::string_view lang, std::string_view pos) {
  const std::string* label = pos_other_label(lang, pos);
  if (!label) return std::nullopt;
  // Any language but "eng" and "jpn" has already returned above, so the code after this branch can
  // take the label to be Japanese. A third table in pos_other_label would break that.
  if (lang == "eng")
    return PosLabel{
        .lang = std::string(lang), .pos = std::string(pos), .english = std::string(pos), .japanese = *label};
  return PosLabel{.lang = std::string(lang), .pos = std::string(pos), .english = *label, .japanese = std::string(pos)};
}

// Null means the language has no table; near matches such as "en" or "ENG" are not accepted.
const InflectionLabelTable* conjugation_table(std::string_view lang) {
  if (lang == "eng") return &en_inflection_labels();
  if (lang == "jpn") return &ja_conjugation_labels();
  return nullptr;
}

// Points into the static table and gives null for a miss, whether the language or the form is
// unknown. The two functions below build on this, so both treat the two cases alike.
const InflectionLabel* inflection_label(std::string_view lang, std::string_view form) {
  if (const auto* t = conjugation_table(lang)) {
    if (auto it = t->find(form); it != t->end()) return &it->second;
  }
  return nullptr;
}

// Unlisted forms all get the same order, which puts them after the listed ones but does not rank
// them among themselves.
std::uint32_t inflection_order(std::string_view lang, std::string_view form) {
  const InflectionLabel* row = inflection_label(lang, form);
  return row ? row->order : kUnlistedFormOrder;
}

// Holds at most one translation, keyed by the other language: "eng" with "plural" gives jpn 複数形,
// and "jpn" with て形 gives eng "-te form". A miss gives an empty map.
std::map<std::string, std::string> inflection_label_translations(std::string_view lang, std::string_view form) {
  std::map<std::string, std::string> out;
  // A row exists only for "eng" or "jpn", so anything other than "eng" here is Japanese and its
  // label is English.
  if (const InflectionLabel* row = inflection_label(lang, form)) out.emplace(lang == "eng" ? "jpn" : "eng", row->label);
  return out;
}

}  // namespace pellum::dict
