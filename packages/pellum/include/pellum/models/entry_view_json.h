// The JSON forms of the entry views the UI receives: compact, keys in the order of
// each view, every key always written (an empty optional as null, an empty list as
// []). The card view writes its entry lists with the same writers.
#pragma once

#include <span>
#include <string>

#include "base/json_writer.h"
#include "pellum/dict/entry_view.h"
#include "pellum/dict/lookup.h"
#include "pellum/dict/pairs.h"

namespace pellum::models {

// The answer of paginate_entries.
std::string write_search_page(const dict::SearchPage& page);
// One pair (get_dictionary, enable_dictionary) and the list of list_dictionaries.
std::string write_dictionary_info(const dict::DictionaryInfo& info);
std::string write_dictionary_infos(std::span<const dict::DictionaryInfo> infos);

void write_dictionary_info(base::json::Writer& w, const dict::DictionaryInfo& info);
void write_entry_view(base::json::Writer& w, const dict::EntryView& v);
void write_card_summary(base::json::Writer& w, const dict::CardSummary& v);
void write_inflection_view(base::json::Writer& w, const dict::InflectionView& v);
void write_inflection_pronunciation_view(base::json::Writer& w, const dict::InflectionPronunciationView& v);
void write_inflection_sound_view(base::json::Writer& w, const dict::InflectionSoundView& v);
void write_pronunciation_view(base::json::Writer& w, const dict::PronunciationView& v);
void write_sound_view(base::json::Writer& w, const dict::SoundView& v);
void write_sense_view(base::json::Writer& w, const dict::SenseView& v);
void write_translation_view(base::json::Writer& w, const dict::TranslationView& v);
void write_gloss_view(base::json::Writer& w, const dict::GlossView& v);
void write_qualifier_view(base::json::Writer& w, const dict::QualifierView& v);
void write_example_view(base::json::Writer& w, const dict::ExampleView& v);
void write_example_sentence_view(base::json::Writer& w, const dict::ExampleSentenceView& v);
void write_relation_view(base::json::Writer& w, const dict::RelationView& v);
void write_spelling_view(base::json::Writer& w, const dict::SpellingView& v);

}  // namespace pellum::models
