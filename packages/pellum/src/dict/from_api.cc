/*
 * Turns a dictionary entry record into plain Device structs, with one function per record type.
 * device_entry_from_api drives the rest: it copies the scalar fields and hands each nested list to
 * convert_all with the matching converter, down to the sounds inside a pronunciation. On the way,
 * the ids that are kept become strings and enums become their display text. The source is only
 * read, and no state is held between calls.
 */
#include "pellum/dict/from_api.h"

namespace pellum::dict {

namespace rec = vantrel::records;

namespace {

// Out comes first because it cannot be deduced and is named at each call, while List and F are
// deduced. The result has the order and length of the input, duplicates included, and an empty
// list gives an empty vector.
template <typename Out, typename List, typename F>
std::vector<Out> convert_all(const List& in, F f) {
  std::vector<Out> out;
  out.reserve(in.size());
  for (const auto& v : in) out.push_back(f(v));
  return out;
}

// An unset optional stays unset and f is not called for it; a set one yields a string that owns
// its text.
template <typename E, typename F>
std::optional<std::string> display(const std::optional<E>& v, F f) {
  if (!v) return std::nullopt;
  return std::string(f(*v));
}

}  // namespace

// The record's alphabet, id and mp3_url are not carried over.
DeviceSound device_sound_from_api(const rec::DictionarySound& v) {
  return DeviceSound{.voice = v.voice, .key = v.key, .gender = std::string(rec::gender_display(v.gender))};
}

DeviceInflectionPronunciation device_inflection_pronunciation_from_api(
    const rec::DictionaryInflectionPronunciation& v) {
  return DeviceInflectionPronunciation{.ipa = v.ipa,
                                       .reading = v.reading,
                                       .dialect = v.dialect,
                                       .accent = v.accent,
                                       .sounds = convert_all<DeviceSound>(v.sounds, device_sound_from_api)};
}

DeviceInflection device_inflection_from_api(const rec::DictionaryInflection& v) {
  // Designated initialisers must follow the declaration order of the struct, and a field left out
  // takes its default, so a field added to the struct needs its own line here to be filled.
  return DeviceInflection{.form = v.form,
                          .text = v.text,
                          .homograph = v.homograph,
                          .polarity = display(v.polarity, rec::polarity_display),
                          .tone = display(v.tone, rec::tone_display),
                          .pos = v.pos,
                          .pronunciations = convert_all<DeviceInflectionPronunciation>(
                              v.pronunciations, device_inflection_pronunciation_from_api)};
}

DevicePronunciation device_pronunciation_from_api(const rec::DictionaryPronunciation& v) {
  return DevicePronunciation{.homograph = v.homograph,
                             .ipa = v.ipa,
                             .reading = v.reading,
                             .dialect = v.dialect,
                             .accent = v.accent,
                             .sounds = convert_all<DeviceSound>(v.sounds, device_sound_from_api)};
}

DeviceSense device_sense_from_api(const rec::DictionarySense& v) {
  // Translations and examples start empty and are filled by the loops below.
  DeviceSense s{.id = v.id.to_string(),
                .pos = v.pos,
                .definition = v.definition,
                .homograph = v.homograph,
                .translations = {},
                .examples = {}};
  for (const auto& [lang, t] : v.translations) {
    DeviceTranslation dt;
    dt.glosses.reserve(t.glosses.size());
    // Readings are copied through an iterator pair, so the source container need not have the same
    // type as the one in DeviceGloss.
    for (const auto& g : t.glosses) dt.glosses.push_back(DeviceGloss{g.text, {g.readings.begin(), g.readings.end()}});
    // Only the qualifier's text is kept; without a qualifier the field stays unset.
    if (t.qualifier) dt.qualifier = DeviceQualifier{t.qualifier->text};
    s.translations.emplace(lang, std::move(dt));
  }
  s.examples.reserve(v.examples.size());
  for (const auto& ex : v.examples) {
    DeviceExample de;
    de.sentences.reserve(ex.sentences.size());
    for (const auto& sent : ex.sentences) {
      // Sentences keep their order but lose their ids, and the language is stored as display text.
      de.sentences.push_back(DeviceExampleSentence{std::string(rec::lang_display(sent.lang)), sent.text});
    }
    s.examples.push_back(std::move(de));
  }
  return s;
}

DeviceRelation device_relation_from_api(const rec::DictionaryRelation& v) {
  return DeviceRelation{.sense_id = v.sense_id.to_string(),
                        .homograph = v.homograph,
                        .pos = v.pos,
                        .kind = v.kind,
                        .headword = v.headword,
                        .entry_id = v.entry_id.to_string()};
}

DeviceSpelling device_spelling_from_api(const rec::DictionarySpelling& v) {
  return DeviceSpelling{
      .homograph = v.homograph,
      .text = v.text,
      .label = v.label,
      .label_translations = DeviceLabelTranslations{v.label_translations.eng, v.label_translations.jpn},
      .inflection_texts = v.inflection_texts};
}

// frequency_rank is copied as it is, so an entry without a rank stays without one.
DeviceEntry device_entry_from_api(const rec::DictionaryEntry& e) {
  return DeviceEntry{
      .id = e.id.to_string(),
      .lang = std::string(rec::lang_display(e.lang)),
      .headword = e.headword,
      .frequency_rank = e.frequency_rank,
      .inflections = convert_all<DeviceInflection>(e.inflections, device_inflection_from_api),
      .senses = convert_all<DeviceSense>(e.senses, device_sense_from_api),
      .pronunciations = convert_all<DevicePronunciation>(e.pronunciations, device_pronunciation_from_api),
      .relations = convert_all<DeviceRelation>(e.relations, device_relation_from_api),
      .spellings = convert_all<DeviceSpelling>(e.spellings, device_spelling_from_api)};
}

}  // namespace pellum::dict
