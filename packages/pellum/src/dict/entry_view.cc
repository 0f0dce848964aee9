#include "pellum/dict/entry_view.h"

#include <fmt/format.h>

#include "base/build_settings.h"
#include "pellum/dict/labels.h"

namespace pellum::dict {
namespace {

// The other language's key of a label map: the entry's own language is removed.
LabelTranslations without_own_language(LabelTranslations map, std::string_view lang) {
  map.erase(std::string(lang));
  return map;
}

LabelTranslations pos_translations(std::string_view lang, std::string_view pos) {
  LabelTranslations map{{"eng", std::nullopt}, {"jpn", std::nullopt}};
  if (auto label = pos_label(lang, pos)) {
    map["eng"] = label->english;
    map["jpn"] = label->japanese;
  }
  return without_own_language(std::move(map), lang);
}

std::int32_t position(std::size_t i) { return static_cast<std::int32_t>(i); }

}  // namespace

std::string sound_url(std::string_view key) {
  std::string_view base = base::build::kStorageUrl;
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return fmt::format("{}/{}", base, key);
}

SoundView sound_view(const DeviceSound& sound, std::int32_t position, std::int32_t parent_id) {
  return SoundView{position, parent_id, sound.voice, sound.key, position, sound.gender,
                   sound_url(sound.key)};
}

EntryView device_entry_to_ui(const DeviceEntry& e) {
  EntryView view;
  view.id = e.id;
  view.lang = e.lang;
  view.headword = e.headword;
  view.frequency_rank = e.frequency_rank;

  view.inflections.reserve(e.inflections.size());
  for (std::size_t i = 0; i < e.inflections.size(); ++i) {
    const DeviceInflection& f = e.inflections[i];
    InflectionView iv{position(i), e.id, f.form, f.text, f.homograph, f.polarity, f.tone, f.pos,
                      {}, inflection_order(e.lang, f.form), {}};
    for (auto& [lang, label] : inflection_label_translations(e.lang, f.form)) {
      iv.form_translations.emplace(lang, std::move(label));
    }
    for (std::size_t j = 0; j < f.pronunciations.size(); ++j) {
      const DeviceInflectionPronunciation& p = f.pronunciations[j];
      InflectionPronunciationView pv{position(j), position(i), p.ipa, p.reading, p.dialect,
                                     p.accent, {}};
      for (std::size_t k = 0; k < p.sounds.size(); ++k) {
        pv.sounds.push_back(sound_view(p.sounds[k], position(k), position(j)));
      }
      iv.pronunciations.push_back(std::move(pv));
    }
    view.inflections.push_back(std::move(iv));
  }

  view.senses.reserve(e.senses.size());
  for (const DeviceSense& d : e.senses) {
    SenseView sv{d.id, e.id, d.homograph, d.pos, d.definition, {}, {},
                 pos_translations(e.lang, d.pos)};
    for (const auto& [lang, t] : d.translations) {
      TranslationView tv;
      if (t.qualifier) tv.qualifier = QualifierView{d.id, lang, t.qualifier->text};
      for (std::size_t g = 0; g < t.glosses.size(); ++g) {
        tv.glosses.push_back(GlossView{position(g), d.id, lang, t.glosses[g].text,
                                       t.glosses[g].readings});
      }
      sv.translations.emplace(lang, std::move(tv));
    }
    for (std::size_t x = 0; x < d.examples.size(); ++x) {
      ExampleView xv{position(x), d.id, {}};
      const auto& sentences = d.examples[x].sentences;
      for (std::size_t s = 0; s < sentences.size(); ++s) {
        xv.sentences.push_back(
            ExampleSentenceView{position(s), position(x), sentences[s].lang, sentences[s].text});
      }
      sv.examples.push_back(std::move(xv));
    }
    view.senses.push_back(std::move(sv));
  }

  view.pronunciations.reserve(e.pronunciations.size());
  for (std::size_t j = 0; j < e.pronunciations.size(); ++j) {
    const DevicePronunciation& p = e.pronunciations[j];
    PronunciationView pv{position(j), e.id, p.homograph, p.ipa, p.reading, p.dialect, p.accent, {}};
    for (std::size_t k = 0; k < p.sounds.size(); ++k) {
      pv.sounds.push_back(sound_view(p.sounds[k], position(k), position(j)));
    }
    view.pronunciations.push_back(std::move(pv));
  }

  view.relations.reserve(e.relations.size());
  for (const DeviceRelation& r : e.relations) {
    view.relations.push_back(
        RelationView{r.sense_id, r.homograph, r.pos, r.kind, r.headword, r.entry_id});
  }

  view.spellings.reserve(e.spellings.size());
  for (const DeviceSpelling& s : e.spellings) {
    LabelTranslations labels{{"eng", s.label_translations.eng}, {"jpn", s.label_translations.jpn}};
    view.spellings.push_back(SpellingView{s.homograph, s.text, s.label,
                                          without_own_language(std::move(labels), e.lang),
                                          s.inflection_texts});
  }
  return view;
}

}  // namespace pellum::dict
