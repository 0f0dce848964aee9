// The JSON forms of the entry views the UI receives: compact, keys in the order of
// each view, every key always written (an empty optional as null, an empty list as
// []). Each view has a field table, so base::json::write() writes a view, a list of
// views or a record holding them (the card view writes its entry lists so).
#pragma once

#include <string>
#include <type_traits>

#include "base/json_record.h"
#include "base/json_writer.h"
#include "pellum/dict/entry_view.h"
#include "pellum/dict/lookup.h"
#include "pellum/dict/pairs.h"

namespace pellum::dict {

// Found by the record walker through the view types. A sound of an inflection's
// pronunciation (the same type as SoundView) is written by its parent's table, with
// the key "inflection_pronunciation_id" in place of "pronunciation_id".
const base::json::Record<CardSummary, 7>& json_record(std::type_identity<CardSummary>);
const base::json::Record<SoundView, 7>& json_record(std::type_identity<SoundView>);
const base::json::Record<InflectionPronunciationView, 7>& json_record(std::type_identity<InflectionPronunciationView>);
const base::json::Record<InflectionView, 11>& json_record(std::type_identity<InflectionView>);
const base::json::Record<PronunciationView, 8>& json_record(std::type_identity<PronunciationView>);
const base::json::Record<GlossView, 5>& json_record(std::type_identity<GlossView>);
const base::json::Record<QualifierView, 3>& json_record(std::type_identity<QualifierView>);
const base::json::Record<TranslationView, 2>& json_record(std::type_identity<TranslationView>);
const base::json::Record<ExampleSentenceView, 4>& json_record(std::type_identity<ExampleSentenceView>);
const base::json::Record<ExampleView, 3>& json_record(std::type_identity<ExampleView>);
const base::json::Record<SenseView, 8>& json_record(std::type_identity<SenseView>);
const base::json::Record<RelationView, 6>& json_record(std::type_identity<RelationView>);
const base::json::Record<SpellingView, 5>& json_record(std::type_identity<SpellingView>);
const base::json::Record<EntryView, 10>& json_record(std::type_identity<EntryView>);
const base::json::Record<SearchPage, 3>& json_record(std::type_identity<SearchPage>);
const base::json::Record<DictionaryInfo, 6>& json_record(std::type_identity<DictionaryInfo>);

}  // namespace pellum::dict
