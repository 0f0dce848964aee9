#include "pellum/dict/labels.h"

#include <utility>

namespace pellum::dict {
namespace {

using PosTable = LabelMap<std::string>;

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
    t.reserve(39);
    for (const auto& [k, v] : rows) t.emplace(k, v);
    return t;
  }();
  return table;
}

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

struct InflectionRow {
  const char* key;
  std::uint32_t order;
  const char* label;
};

template <std::size_t N>
InflectionLabelTable build_inflection_table(const InflectionRow (&rows)[N]) {
  InflectionLabelTable t;
  t.reserve(N);
  for (const auto& r : rows) t.emplace(r.key, InflectionLabel{r.order, r.label});
  return t;
}

const InflectionLabelTable& en_inflection_labels() {
  static const InflectionLabelTable table = [] {
    const InflectionRow rows[] = {
        {"past tense", 10, "過去形"},
        {"past participle", 20, "過去分詞"},
        {"present participle", 30, "現在分詞"},
        {"third-person present", 40, "三人称単数現在形"},
        {"plural", 50, "複数形"},
        {"comparative", 60, "比較級"},
        {"superlative", 70, "最上級"},
    };
    return build_inflection_table(rows);
  }();
  return table;
}

const InflectionLabelTable& ja_conjugation_labels() {
  static const InflectionLabelTable table = [] {
    const InflectionRow rows[] = {
        {"現在形", 10, "present"},
        {"過去形", 20, "past"},
        {"意向形", 30, "volitional"},
        {"命令形", 40, "imperative"},
        {"可能形", 50, "potential"},
        {"受身形", 60, "passive"},
        {"使役形", 70, "causative"},
        {"て形", 80, "-te form"},
        {"仮定形", 90, "conditional"},
        {"たら形", 100, "conditional (-tara)"},
        {"連体形", 110, "attributive"},
        {"副詞形", 120, "adverbial"},
        {"連用形", 130, "stem"},
        {"たい形", 140, "desire (-tai)"},
        {"たかった形", 150, "desire, past (-takatta)"},
        {"ず形", 160, "negative (-zu)"},
        {"ぬ形", 170, "negative (-nu)"},
        {"ねば形", 180, "negative conditional (-neba)"},
    };
    return build_inflection_table(rows);
  }();
  return table;
}

}  // namespace

const std::string* pos_other_label(std::string_view lang, std::string_view pos) {
  const PosTable* t = lang == "eng" ? &en_pos_labels() : lang == "jpn" ? &ja_pos_labels() : nullptr;
  if (!t) return nullptr;
  auto it = t->find(pos);
  return it != t->end() ? &it->second : nullptr;
}

std::optional<PosLabel> pos_label(std::string_view lang, std::string_view pos) {
  const std::string* label = pos_other_label(lang, pos);
  if (!label) return std::nullopt;
  if (lang == "eng") return PosLabel{std::string(lang), std::string(pos), std::string(pos), *label};
  return PosLabel{std::string(lang), std::string(pos), *label, std::string(pos)};
}

const InflectionLabelTable* conjugation_table(std::string_view lang) {
  if (lang == "eng") return &en_inflection_labels();
  if (lang == "jpn") return &ja_conjugation_labels();
  return nullptr;
}

const InflectionLabel* inflection_label(std::string_view lang, std::string_view form) {
  if (const auto* t = conjugation_table(lang)) {
    if (auto it = t->find(form); it != t->end()) return &it->second;
  }
  return nullptr;
}

std::uint32_t inflection_order(std::string_view lang, std::string_view form) {
  const InflectionLabel* row = inflection_label(lang, form);
  return row ? row->order : kUnlistedFormOrder;
}

std::map<std::string, std::string> inflection_label_translations(std::string_view lang, std::string_view form) {
  std::map<std::string, std::string> out;
  if (const InflectionLabel* row = inflection_label(lang, form)) out.emplace(lang == "eng" ? "jpn" : "eng", row->label);
  return out;
}

}  // namespace pellum::dict
