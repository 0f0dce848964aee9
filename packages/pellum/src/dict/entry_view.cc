/*
 * Turns a stored dictionary entry into the tree of views that the UI reads. One template, to_ui,
 * walks the entry's lists in stored order, numbers most nested items by their index in their own
 * list, and copies the parent's id or index into children. Labels in other languages are looked up
 * from the form or part of speech while those texts are still in place, so several moves below
 * come late on purpose. Sounds go through sound_view, which also builds their URL from the storage
 * base and the key.
 */
#include "pellum/dict/entry_view.h"

#include <fmt/format.h>

#include "base/build_settings.h"
#include "pellum/dict/labels.h"

namespace pellum::dict {
namespace {

// The label map of a part of speech: the languages other than the entry's own, each
// with its label, or null when the part of speech has none.
LabelTranslations pos_translations(std::string_view lang, std::string_view pos) {
  // One look-up serves whichever keys are added: "noun" in an eng entry gives {jpn: 名詞}, and "名詞"
  // in a jpn entry gives {eng: noun}. A null result still adds the key with a null value, so
  // readers can count on the key being there.
  const std::string* label = pos_other_label(lang, pos);
  LabelTranslations map;
  if (lang != "eng") map.emplace("eng", label ? std::optional(*label) : std::nullopt);
  if (lang != "jpn") map.emplace("jpn", label ? std::optional(*label) : std::nullopt);
  return map;
}

// A spelling's labels without the entry's own language.
LabelTranslations spelling_labels(DeviceLabelTranslations labels, std::string_view lang) {
  // The own language is dropped even when a text is stored for it: an eng spelling holding
  // "British" and "英国" keeps just {jpn: 英国}. An entry in a third language keeps both keys, null
  // where nothing is stored.
  LabelTranslations map;
  if (lang != "eng") map.emplace("eng", std::move(labels.eng));
  if (lang != "jpn") map.emplace("jpn", std::move(labels.jpn));
  return map;
}

// Ids in the views are signed 32-bit numbers, so this holds for lists shorter than 2^31 items.
std::int32_t position(std::size_t i) { return static_cast<std::int32_t>(i); }

}  // namespace

std::string sound_url(std::string_view key) {
  std::string_view base = base::build::kStorageUrl;
  // The empty test has to come first, since back() on an empty view is undefined.
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return fmt::format("{}/{}", base, key);
}

SoundView sound_view(DeviceSound sound, std::int32_t position, std::int32_t parent_id) {
  // Built before the return because the braces below are evaluated left to right and move
  // sound.key into the view ahead of mp3_url.
  std::string url = sound_url(sound.key);
  // The index serves as both id and sequence, so it is unique just within one pronunciation's list
  // of sounds.
  return SoundView{.id = position,
                   .pronunciation_id = parent_id,
                   .voice = std::move(sound.voice),
                   .key = std::move(sound.key),
                   .sequence = position,
                   .gender = std::move(sound.gender),
                   .mp3_url = std::move(url)};
}

namespace {

// The view of `e`, a const DeviceEntry (std::move of its texts copies them).
template <typename Entry>
EntryView to_ui(Entry& e) {
  // Members not assigned below, such as card, keep their default values.
  EntryView view;
  // id and lang are copied rather than moved, as the loops below still read both from e.
  view.id = e.id;
  view.lang = e.lang;
  view.headword = std::move(e.headword);
  view.frequency_rank = e.frequency_rank;

  view.inflections.reserve(e.inflections.size());
  for (std::size_t i = 0; i < e.inflections.size(); ++i) {
    auto& f = e.inflections[i];
    // inflection_order and inflection_label_translations, from one look-up of the form.
    const InflectionLabel* label = inflection_label(e.lang, f.form);
    // A form without a label gets kUnlistedFormOrder in place of a table order. form itself stays
    // empty until the look-ups by it are done.
    InflectionView iv{.id = position(i),
                      .entry_id = e.id,
                      .form = {},
                      .text = std::move(f.text),
                      .homograph = f.homograph,
                      .polarity = std::move(f.polarity),
                      .tone = std::move(f.tone),
                      .pos = std::move(f.pos),
                      .form_translations = {},
                      .form_sequence = label ? label->order : kUnlistedFormOrder,
                      .pronunciations = {}};
    // The single key is the opposite language: jpn for an eng entry, eng for one in another
    // language. Unlike pos_translations, a missing label leaves the map empty instead of adding a
    // null.
    if (label) iv.form_translations.emplace(e.lang == "eng" ? "jpn" : "eng", label->label);
    iv.form = std::move(f.form);
    iv.pronunciations.reserve(f.pronunciations.size());
    for (std::size_t j = 0; j < f.pronunciations.size(); ++j) {
      auto& p = f.pronunciations[j];
      InflectionPronunciationView pv{.id = position(j),
                                     .inflection_id = position(i),
                                     .ipa = std::move(p.ipa),
                                     .reading = std::move(p.reading),
                                     .dialect = std::move(p.dialect),
                                     .accent = p.accent,
                                     .sounds = {}};
      pv.sounds.reserve(p.sounds.size());
      for (std::size_t k = 0; k < p.sounds.size(); ++k) {
        // The parent is index j within this inflection, so it identifies a pronunciation only
        // together with the inflection.
        pv.sounds.push_back(sound_view(std::move(p.sounds[k]), position(k), position(j)));
      }
      iv.pronunciations.push_back(std::move(pv));
    }
    view.inflections.push_back(std::move(iv));
  }

  view.senses.reserve(e.senses.size());
  for (auto& d : e.senses) {
    // pos_translations is computed last and reads d.pos, so d.pos is moved after this initializer.
    // id is filled at the end of the loop because glosses, qualifiers and examples copy d.id.
    SenseView sv{.id = {},
                 .entry_id = e.id,
                 .homograph = d.homograph,
                 .pos = {},
                 .definition = std::move(d.definition),
                 .translations = {},
                 .examples = {},
                 .pos_translations = pos_translations(e.lang, d.pos)};
    sv.pos = std::move(d.pos);
    for (auto& [lang, t] : d.translations) {
      TranslationView tv;
      if (t.qualifier)
        tv.qualifier = QualifierView{.sense_id = d.id, .lang = lang, .text = std::move(t.qualifier->text)};
      tv.glosses.reserve(t.glosses.size());
      // g starts at 0 for each language, so gloss ids repeat between languages of one sense.
      for (std::size_t g = 0; g < t.glosses.size(); ++g) {
        tv.glosses.push_back(GlossView{.id = position(g),
                                       .sense_id = d.id,
                                       .lang = lang,
                                       .text = std::move(t.glosses[g].text),
                                       .readings = std::move(t.glosses[g].readings)});
      }
      // The end hint makes insertion cheap when the languages arrive in ascending order; it
      // affects speed, not the result.
      sv.translations.emplace_hint(sv.translations.end(), lang, std::move(tv));
    }
    sv.examples.reserve(d.examples.size());
    for (std::size_t x = 0; x < d.examples.size(); ++x) {
      ExampleView xv{.id = position(x), .sense_id = d.id, .sentences = {}};
      auto& sentences = d.examples[x].sentences;
      xv.sentences.reserve(sentences.size());
      for (std::size_t s = 0; s < sentences.size(); ++s) {
        xv.sentences.push_back(ExampleSentenceView{.id = position(s),
                                                   .example_id = position(x),
                                                   .lang = std::move(sentences[s].lang),
                                                   .text = std::move(sentences[s].text)});
      }
      sv.examples.push_back(std::move(xv));
    }
    // The children have their copies by now, so this is the last use of d.id.
    sv.id = std::move(d.id);
    view.senses.push_back(std::move(sv));
  }

  view.pronunciations.reserve(e.pronunciations.size());
  for (std::size_t j = 0; j < e.pronunciations.size(); ++j) {
    auto& p = e.pronunciations[j];
    PronunciationView pv{.id = position(j),
                         .entry_id = e.id,
                         .homograph = p.homograph,
                         .ipa = std::move(p.ipa),
                         .reading = std::move(p.reading),
                         .dialect = std::move(p.dialect),
                         .accent = p.accent,
                         .sounds = {}};
    pv.sounds.reserve(p.sounds.size());
    for (std::size_t k = 0; k < p.sounds.size(); ++k) {
      pv.sounds.push_back(sound_view(std::move(p.sounds[k]), position(k), position(j)));
    }
    view.pronunciations.push_back(std::move(pv));
  }

  view.relations.reserve(e.relations.size());
  for (auto& r : e.relations) {
    // entry_id comes from the relation, where the views above take e.id; it names the entry at the
    // other end.
    view.relations.push_back(RelationView{.sense_id = std::move(r.sense_id),
                                          .homograph = r.homograph,
                                          .pos = std::move(r.pos),
                                          .kind = std::move(r.kind),
                                          .headword = std::move(r.headword),
                                          .entry_id = std::move(r.entry_id)});
  }

  view.spellings.reserve(e.spellings.size());
  for (auto& sp : e.spellings) {
    view.spellings.push_back(
        SpellingView{.homograph = sp.homograph,
                     .text = std::move(sp.text),
                     .label = std::move(sp.label),
                     .label_translations = spelling_labels(std::move(sp.label_translations), e.lang),
                     .inflection_texts = std::move(sp.inflection_texts)});
  }
  return view;
}

}  // namespace

// With a const argument Entry is deduced as const DeviceEntry, so each std::move in to_ui selects
// a copy and e stays whole.
EntryView device_entry_copy_to_ui(const DeviceEntry& e) { return to_ui(e); }

}  // namespace pellum::dict
