/*
 * Turns dictionary entries, search pages and dictionary records into JSON text. A write_ function
 * that takes a Writer emits one complete object into it, so larger views are built by calling the
 * writers of their parts right after the key they belong to. The functions that return a string
 * own the output buffer and put a Writer over it. Members go out in a fixed order and absent
 * values as an explicit null, so views of one kind have the same keys.
 */
#include "pellum/models/entry_view_json.h"

namespace pellum::models {

namespace json = base::json;

namespace {

// Writes exactly one value in either case. The caller has already written the key, and skipping
// the value would leave that key with nothing after it.
void opt_string(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

// The cast to int64_t lets one template serve different integer types. Zero is written as 0; only
// an absent value becomes null.
template <typename T>
void opt_int(json::Writer& w, const std::optional<T>& v) {
  if (v) {
    w.i64(static_cast<int64_t>(*v));
  } else {
    w.null();
  }
}

void opt_timestamp(json::Writer& w, const std::optional<base::Timestamp>& v) {
  if (v) {
    w.timestamp(*v);
  } else {
    w.null();
  }
}

// write_item is called once per item and must write exactly one value, or the array would no
// longer match the vector. Items keep their order, and an empty vector gives [].
template <typename T, typename F>
void list(json::Writer& w, const std::vector<T>& items, F write_item) {
  w.begin_array();
  for (const auto& item : items) write_item(w, item);
  w.end_array();
}

// Builds an object keyed by language. A language whose label is absent keeps its key, giving
// {"jpn":null}, which differs from a language that isn't in the map.
void label_map(json::Writer& w, const dict::LabelTranslations& m) {
  w.begin_object();
  for (const auto& [lang, label] : m) {
    w.key(lang);
    opt_string(w, label);
  }
  w.end_object();
}

}  // namespace

void write_card_summary(json::Writer& w, const dict::CardSummary& v) {
  w.begin_object();
  w.key("id").string(v.id);
  // The status goes out as the text db::name gives it, so a change to those names changes this
  // JSON.
  w.key("status").string(db::name(v.status));
  w.key("inserted_at").timestamp(v.inserted_at);
  w.key("notes");
  opt_string(w, v.notes);
  w.key("original_url");
  opt_string(w, v.original_url);
  w.key("original_page_title");
  opt_string(w, v.original_page_title);
  w.key("original_sentence");
  opt_string(w, v.original_sentence);
  w.end_object();
}

void write_inflection_sound_view(json::Writer& w, const dict::InflectionSoundView& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  // The JSON key is longer than the field name, unlike in write_sound_view, where both are
  // pronunciation_id. The two sound objects are therefore not interchangeable for a reader.
  w.key("inflection_pronunciation_id").i64(v.pronunciation_id);
  w.key("voice").string(v.voice);
  w.key("key").string(v.key);
  w.key("sequence").i64(v.sequence);
  w.key("gender").string(v.gender);
  w.key("mp3_url").string(v.mp3_url);
  w.end_object();
}

void write_sound_view(json::Writer& w, const dict::SoundView& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  w.key("pronunciation_id").i64(v.pronunciation_id);
  w.key("voice").string(v.voice);
  w.key("key").string(v.key);
  w.key("sequence").i64(v.sequence);
  w.key("gender").string(v.gender);
  w.key("mp3_url").string(v.mp3_url);
  w.end_object();
}

void write_inflection_pronunciation_view(json::Writer& w, const dict::InflectionPronunciationView& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  w.key("inflection_id").i64(v.inflection_id);
  w.key("ipa");
  opt_string(w, v.ipa);
  w.key("reading");
  opt_string(w, v.reading);
  w.key("dialect");
  opt_string(w, v.dialect);
  w.key("accent");
  opt_int(w, v.accent);
  w.key("sounds");
  list(w, v.sounds, write_inflection_sound_view);
  w.end_object();
}

void write_inflection_view(json::Writer& w, const dict::InflectionView& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  w.key("entry_id").string(v.entry_id);
  w.key("form").string(v.form);
  w.key("text").string(v.text);
  w.key("homograph").i64(v.homograph);
  w.key("polarity");
  opt_string(w, v.polarity);
  w.key("tone");
  opt_string(w, v.tone);
  w.key("pos").string(v.pos);
  w.key("form_translations");
  label_map(w, v.form_translations);
  w.key("form_sequence").i64(v.form_sequence);
  w.key("pronunciations");
  list(w, v.pronunciations, write_inflection_pronunciation_view);
  w.end_object();
}

void write_pronunciation_view(json::Writer& w, const dict::PronunciationView& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  w.key("entry_id").string(v.entry_id);
  w.key("homograph").i64(v.homograph);
  w.key("ipa");
  opt_string(w, v.ipa);
  w.key("reading");
  opt_string(w, v.reading);
  w.key("dialect");
  opt_string(w, v.dialect);
  w.key("accent");
  opt_int(w, v.accent);
  w.key("sounds");
  list(w, v.sounds, write_sound_view);
  w.end_object();
}

void write_gloss_view(json::Writer& w, const dict::GlossView& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  w.key("sense_id").string(v.sense_id);
  w.key("lang").string(v.lang);
  w.key("text").string(v.text);
  w.key("readings");
  // Plain strings need a lambda, since Writer::string is a member function and list calls
  // write_item with the writer and the item.
  list(w, v.readings, [](json::Writer& ww, const std::string& s) { ww.string(s); });
  w.end_object();
}

void write_qualifier_view(json::Writer& w, const dict::QualifierView& v) {
  w.begin_object();
  w.key("sense_id").string(v.sense_id);
  w.key("lang").string(v.lang);
  w.key("text").string(v.text);
  w.end_object();
}

void write_translation_view(json::Writer& w, const dict::TranslationView& v) {
  w.begin_object();
  w.key("qualifier");
  // Glosses may come without a qualifier; the key stays and its value is null.
  if (v.qualifier) {
    write_qualifier_view(w, *v.qualifier);
  } else {
    w.null();
  }
  w.key("glosses");
  list(w, v.glosses, write_gloss_view);
  w.end_object();
}

void write_example_sentence_view(json::Writer& w, const dict::ExampleSentenceView& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  w.key("example_id").i64(v.example_id);
  w.key("lang").string(v.lang);
  w.key("text").string(v.text);
  w.end_object();
}

void write_example_view(json::Writer& w, const dict::ExampleView& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  w.key("sense_id").string(v.sense_id);
  w.key("sentences");
  list(w, v.sentences, write_example_sentence_view);
  w.end_object();
}

void write_sense_view(json::Writer& w, const dict::SenseView& v) {
  w.begin_object();
  w.key("id").string(v.id);
  w.key("entry_id").string(v.entry_id);
  w.key("homograph").i64(v.homograph);
  w.key("pos").string(v.pos);
  w.key("definition").string(v.definition);
  // Written inline because the values are nested translation objects rather than labels, so
  // label_map doesn't fit. Keys follow the map's iteration order, and an empty map gives {}.
  w.key("translations").begin_object();
  for (const auto& [lang, t] : v.translations) {
    w.key(lang);
    write_translation_view(w, t);
  }
  w.end_object();
  w.key("examples");
  list(w, v.examples, write_example_view);
  w.key("pos_translations");
  label_map(w, v.pos_translations);
  w.end_object();
}

void write_relation_view(json::Writer& w, const dict::RelationView& v) {
  w.begin_object();
  w.key("sense_id").string(v.sense_id);
  w.key("homograph").i64(v.homograph);
  w.key("pos").string(v.pos);
  w.key("kind").string(v.kind);
  w.key("headword").string(v.headword);
  w.key("entry_id").string(v.entry_id);
  w.end_object();
}

void write_spelling_view(json::Writer& w, const dict::SpellingView& v) {
  w.begin_object();
  w.key("homograph").i64(v.homograph);
  w.key("text").string(v.text);
  w.key("label").string(v.label);
  w.key("label_translations");
  label_map(w, v.label_translations);
  w.key("inflection_texts");
  list(w, v.inflection_texts, [](json::Writer& ww, const std::string& s) { ww.string(s); });
  w.end_object();
}

void write_entry_view(json::Writer& w, const dict::EntryView& v) {
  w.begin_object();
  w.key("id").string(v.id);
  w.key("lang").string(v.lang);
  w.key("headword").string(v.headword);
  w.key("frequency_rank");
  opt_int(w, v.frequency_rank);
  // Null when the entry has no card, otherwise the nested summary.
  w.key("card");
  if (v.card) {
    write_card_summary(w, *v.card);
  } else {
    w.null();
  }
  w.key("inflections");
  list(w, v.inflections, write_inflection_view);
  w.key("senses");
  list(w, v.senses, write_sense_view);
  w.key("pronunciations");
  list(w, v.pronunciations, write_pronunciation_view);
  w.key("relations");
  list(w, v.relations, write_relation_view);
  w.key("spellings");
  list(w, v.spellings, write_spelling_view);
  w.end_object();
}

// Shared by the string overload and write_dictionary_infos, so a dictionary looks the same alone
// and within a list.
void write_dictionary_info(json::Writer& w, const dict::DictionaryInfo& v) {
  w.begin_object();
  w.key("id").i64(v.id);
  w.key("key").string(v.key);
  w.key("lang_alpha").string(v.lang_alpha);
  w.key("lang_beta").string(v.lang_beta);
  w.key("lang_alpha_synced_at");
  opt_timestamp(w, v.lang_alpha_synced_at);
  w.key("lang_beta_synced_at");
  opt_timestamp(w, v.lang_beta_synced_at);
  w.end_object();
}

// The Writer fills the local string, so out has to be declared before w. With no entries, no next
// page and no suggestions the result is {"entries":[],"next_page":null,"suggestions":[]}.
std::string write_search_page(const dict::SearchPage& page) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("entries");
  list(w, page.entries, write_entry_view);
  w.key("next_page");
  opt_int(w, page.next_page);
  w.key("suggestions");
  list(w, page.suggestions, [](json::Writer& ww, const std::string& s) { ww.string(s); });
  w.end_object();
  return out;
}

// Returns a whole document, where the two-argument overload writes into one already under way.
std::string write_dictionary_info(const dict::DictionaryInfo& info) {
  std::string out;
  json::Writer w(out);
  write_dictionary_info(w, info);
  return out;
}

// Loops by hand because list takes a vector and this is a span. An empty span gives [].
std::string write_dictionary_infos(std::span<const dict::DictionaryInfo> infos) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& info : infos) write_dictionary_info(w, info);
  w.end_array();
  return out;
}

}  // namespace pellum::models
