#include "pellum/dict/entry_view.h"

#include <fmt/format.h>

#include "base/build_settings.h"
#include "pellum/dict/labels.h"

namespace pellum::dict {
namespace {

// The part-of-speech labels in the languages other than the entry's own: null where
// no label is known.
LabelTranslations pos_translations(std::string_view lang, std::string_view pos) {
  const std::optional<PosLabel> label = pos_label(lang, pos);
  LabelTranslations map;
  if (lang != "eng") map.emplace("eng", label ? std::optional(label->english) : std::nullopt);
  if (lang != "jpn") map.emplace("jpn", label ? std::optional(label->japanese) : std::nullopt);
  return map;
}

std::int32_t position(std::size_t i) { return static_cast<std::int32_t>(i); }

SoundView take_sound(DeviceSound&& sound, std::int32_t position, std::int32_t parent_id) {
  std::string url = sound_url(sound.key);
  return SoundView{position, parent_id, std::move(sound.voice), std::move(sound.key), position,
                   std::move(sound.gender), std::move(url)};
}

}  // namespace

std::string sound_url(std::string_view key) {
  std::string_view base = base::build::kStorageUrl;
  if (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return fmt::format("{}/{}", base, key);
}

SoundView sound_view(const DeviceSound& sound, std::int32_t position, std::int32_t parent_id) {
  return take_sound(DeviceSound(sound), position, parent_id);
}

EntryView device_entry_to_ui(const DeviceEntry& e) { return device_entry_to_ui(DeviceEntry(e)); }

// Every text is moved from the entry into its one place in the view; the ids that
// children repeat are copied from the view.
EntryView device_entry_to_ui(DeviceEntry&& e) {
  EntryView view;
  view.id = std::move(e.id);
  view.lang = std::move(e.lang);
  view.headword = std::move(e.headword);
  view.frequency_rank = e.frequency_rank;
  const std::string& id = view.id;
  const std::string& lang = view.lang;

  const InflectionLabelTable* forms = conjugation_table(lang);
  view.inflections.reserve(e.inflections.size());
  for (std::size_t i = 0; i < e.inflections.size(); ++i) {
    DeviceInflection& f = e.inflections[i];
    const InflectionLabel* label = nullptr;
    if (forms) {
      if (auto it = forms->find(f.form); it != forms->end()) label = &it->second;
    }
    InflectionView iv{position(i),
                      id,
                      std::move(f.form),
                      std::move(f.text),
                      f.homograph,
                      std::move(f.polarity),
                      std::move(f.tone),
                      std::move(f.pos),
                      {},
                      label ? label->order : kUnlistedFormOrder,
                      {}};
    if (label) iv.form_translations.emplace(lang == "eng" ? "jpn" : "eng", label->label);
    iv.pronunciations.reserve(f.pronunciations.size());
    for (std::size_t j = 0; j < f.pronunciations.size(); ++j) {
      DeviceInflectionPronunciation& p = f.pronunciations[j];
      InflectionPronunciationView pv{position(j),         position(i), std::move(p.ipa), std::move(p.reading),
                                     std::move(p.dialect), p.accent,    {}};
      pv.sounds.reserve(p.sounds.size());
      for (std::size_t k = 0; k < p.sounds.size(); ++k) {
        pv.sounds.push_back(take_sound(std::move(p.sounds[k]), position(k), position(j)));
      }
      iv.pronunciations.push_back(std::move(pv));
    }
    view.inflections.push_back(std::move(iv));
  }

  view.senses.reserve(e.senses.size());
  for (DeviceSense& d : e.senses) {
    LabelTranslations pos_labels = pos_translations(lang, d.pos);
    SenseView sv{std::move(d.id), id, d.homograph, std::move(d.pos), std::move(d.definition), {}, {},
                 std::move(pos_labels)};
    for (auto& [tlang, t] : d.translations) {
      TranslationView tv;
      if (t.qualifier) tv.qualifier = QualifierView{sv.id, tlang, std::move(t.qualifier->text)};
      tv.glosses.reserve(t.glosses.size());
      for (std::size_t g = 0; g < t.glosses.size(); ++g) {
        tv.glosses.push_back(
            GlossView{position(g), sv.id, tlang, std::move(t.glosses[g].text), std::move(t.glosses[g].readings)});
      }
      sv.translations.emplace(tlang, std::move(tv));
    }
    sv.examples.reserve(d.examples.size());
    for (std::size_t x = 0; x < d.examples.size(); ++x) {
      ExampleView xv{position(x), sv.id, {}};
      auto& sentences = d.examples[x].sentences;
      xv.sentences.reserve(sentences.size());
      for (std::size_t s = 0; s < sentences.size(); ++s) {
        xv.sentences.push_back(ExampleSentenceView{position(s), position(x), std::move(sentences[s].lang),
                                                   std::move(sentences[s].text)});
      }
      sv.examples.push_back(std::move(xv));
    }
    view.senses.push_back(std::move(sv));
  }

  view.pronunciations.reserve(e.pronunciations.size());
  for (std::size_t j = 0; j < e.pronunciations.size(); ++j) {
    DevicePronunciation& p = e.pronunciations[j];
    PronunciationView pv{position(j),          id,       p.homograph, std::move(p.ipa), std::move(p.reading),
                         std::move(p.dialect), p.accent, {}};
    pv.sounds.reserve(p.sounds.size());
    for (std::size_t k = 0; k < p.sounds.size(); ++k) {
      pv.sounds.push_back(take_sound(std::move(p.sounds[k]), position(k), position(j)));
    }
    view.pronunciations.push_back(std::move(pv));
  }

  view.relations.reserve(e.relations.size());
  for (DeviceRelation& r : e.relations) {
    view.relations.push_back(RelationView{std::move(r.sense_id), r.homograph, std::move(r.pos), std::move(r.kind),
                                          std::move(r.headword), std::move(r.entry_id)});
  }

  view.spellings.reserve(e.spellings.size());
  for (DeviceSpelling& s : e.spellings) {
    LabelTranslations labels;  // the languages other than the entry's own
    if (lang != "eng") labels.emplace("eng", std::move(s.label_translations.eng));
    if (lang != "jpn") labels.emplace("jpn", std::move(s.label_translations.jpn));
    view.spellings.push_back(SpellingView{s.homograph, std::move(s.text), std::move(s.label), std::move(labels),
                                          std::move(s.inflection_texts)});
  }
  return view;
}

}  // namespace pellum::dict
