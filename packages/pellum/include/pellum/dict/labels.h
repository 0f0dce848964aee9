// Part-of-speech and inflection labels in the reader's other language.
//
// Entries name their parts of speech and inflected forms in their own language
// ("noun", "名詞", "past tense", "て形"); these fixed tables give the label in the
// other language and the display order of inflected forms. Only the exact language
// codes "eng" and "jpn" select a table. Keys compare as whole texts, exactly.
// The tables are built once per process on first use and are read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pellum::dict {

// The order number of a form that is not in the table: after every listed form.
inline constexpr std::uint32_t kUnlistedFormOrder = 1000000;

struct PosLabel {
  std::string lang;
  std::string pos;
  std::string english;
  std::string japanese;
  bool operator==(const PosLabel&) const = default;
};

struct InflectionLabel {
  std::uint32_t order;
  std::string label;
};

struct LabelHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using LabelMap = std::unordered_map<std::string, V, LabelHash, std::equal_to<>>;
using InflectionLabelTable = LabelMap<InflectionLabel>;

// "eng": `pos` with its Japanese label; "jpn": its English label with `pos`.
std::optional<PosLabel> pos_label(std::string_view lang, std::string_view pos);
// pos_label's label in the language other than `lang` (the table's text); null when
// there is none.
const std::string* pos_other_label(std::string_view lang, std::string_view pos);

// The English inflection table for "eng", the Japanese conjugation table for "jpn".
const InflectionLabelTable* conjugation_table(std::string_view lang);

// The form's row of the table of `lang`; null when there is no table or no such form.
const InflectionLabel* inflection_label(std::string_view lang, std::string_view form);

// The form's order number, kUnlistedFormOrder when there is no table or no such form.
std::uint32_t inflection_order(std::string_view lang, std::string_view form);

// {"jpn": label} for a listed English form, {"eng": label} for a listed Japanese
// form, otherwise empty.
std::map<std::string, std::string> inflection_label_translations(std::string_view lang, std::string_view form);

}  // namespace pellum::dict
