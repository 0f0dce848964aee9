// Small entry records for the entry model's and the screens' tests.
import type { EntryView, InflectionView, PronunciationView, SenseView } from '../shell/types';

export function sense(id: string, over: Partial<SenseView> = {}): SenseView {
  return {
    id,
    homograph: 1,
    pos: 'noun',
    pos_translations: null,
    definition: `definition ${id}`,
    translations: {},
    examples: [],
    ...over,
  };
}

export function pron(id: string, over: Partial<PronunciationView> = {}): PronunciationView {
  return { id, homograph: 1, ipa: null, reading: null, sounds: [], ...over };
}

export function infl(form: string, text: string, over: Partial<InflectionView> = {}): InflectionView {
  return {
    form,
    text,
    homograph: 1,
    pos: 'verb',
    polarity: null,
    tone: null,
    form_translations: null,
    form_sequence: null,
    ...over,
  };
}

export function entry(over: Partial<EntryView> = {}): EntryView {
  return {
    id: 'e1',
    lang: 'eng',
    headword: 'run',
    frequency_rank: null,
    card: null,
    inflections: [],
    senses: [sense('s1')],
    pronunciations: [],
    relations: [],
    spellings: [],
    ...over,
  };
}
