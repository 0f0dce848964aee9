// Derivations over a dictionary entry record shared by the entry display and the
// review card: homograph groups, reading groups, other forms, katakana folding.
import type {
  EntryView,
  InflectionView,
  PronunciationView,
  RelationView,
  SenseView,
  SpellingView,
  VoicesMap,
} from '../shell/types';

const katakana = /[\u30a1-\u30f6]/;

export function foldKatakana(text: string): string {
  return text.replace(/[\u30a1-\u30f6]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0x60));
}

export const holdsKatakana = (text: string) => katakana.test(text);

export interface ReadingGroup {
  key: string;
  label: string | null;
  pronunciations: PronunciationView[];
}

export function readingGroups(lang: string, pronunciations: PronunciationView[]): ReadingGroup[] {
  if (lang !== 'jpn') {
    return pronunciations.map((p, i) => ({
      key: String(i),
      label: p.ipa ? p.ipa : null,
      pronunciations: [p],
    }));
  }
  const indexed = pronunciations.map((p, i) => ({ p, i }));
  let kept = indexed.filter(({ p }) => !(p.reading ?? '').includes('・'));
  if (kept.length === 0) kept = indexed;
  const groups = new Map<string, PronunciationView[]>();
  for (const { p, i } of kept) {
    const key = p.reading ? foldKatakana(p.reading) : `#${i}`;
    const list = groups.get(key);
    if (list) list.push(p);
    else groups.set(key, [p]);
  }
  return [...groups.entries()].map(([key, list]) => {
    const ordered = [
      ...list.filter((p) => !holdsKatakana(p.reading ?? '')),
      ...list.filter((p) => holdsKatakana(p.reading ?? '')),
    ];
    const readings: string[] = [];
    for (const p of ordered) if (p.reading && !readings.includes(p.reading)) readings.push(p.reading);
    return { key, label: readings.length ? readings.join('・') : null, pronunciations: ordered };
  });
}

export interface HomographGroup {
  key: string;
  homograph: number;
  pos: string;
  posTranslations: SenseView['pos_translations'];
  senses: SenseView[];
  pronunciations: PronunciationView[];
  inflections: InflectionView[];
  inflectionsByForm: [string, InflectionView[]][];
  relations: RelationView[];
  spellings: SpellingView[];
}

type EntryParts = Pick<EntryView, 'senses' | 'pronunciations' | 'inflections'> & {
  relations?: RelationView[] | null;
  spellings?: SpellingView[] | null;
};

const lastSequence = Number.MAX_SAFE_INTEGER;

// Building a collator costs more than sorting a table of forms with it: one per locale.
const collators = new Map<string, Intl.Collator>();
function collatorFor(locale: string): Intl.Collator {
  let collator = collators.get(locale);
  if (!collator) {
    collator = new Intl.Collator(locale);
    collators.set(locale, collator);
  }
  return collator;
}

export function homographs(entry: EntryParts, locale = 'en'): HomographGroup[] {
  const groups = new Map<string, HomographGroup>();
  const senseGroup = new Map<string, string>();
  for (const sense of entry.senses ?? []) {
    const key = `${sense.homograph}-${sense.pos}`;
    let group = groups.get(key);
    if (!group) {
      group = {
        key,
        homograph: sense.homograph,
        pos: sense.pos,
        posTranslations: sense.pos_translations,
        senses: [],
        pronunciations: [],
        inflections: [],
        inflectionsByForm: [],
        relations: [],
        spellings: [],
      };
      groups.set(key, group);
    }
    group.senses.push(sense);
    senseGroup.set(sense.id, key);
  }
  const all = [...groups.values()];
  for (const p of entry.pronunciations ?? [])
    for (const g of all) if (g.homograph === p.homograph) g.pronunciations.push(p);
  for (const i of entry.inflections ?? [])
    for (const g of all) if (g.homograph === i.homograph && g.pos === i.pos) g.inflections.push(i);
  for (const r of entry.relations ?? []) {
    const key = senseGroup.get(r.sense_id);
    if (key) groups.get(key)!.relations.push(r);
  }
  for (const s of entry.spellings ?? []) for (const g of all) if (g.homograph === s.homograph) g.spellings.push(s);
  const collator = collatorFor(locale);
  for (const g of all) {
    const byForm = new Map<string, InflectionView[]>();
    for (const i of g.inflections) {
      const list = byForm.get(i.form);
      if (list) list.push(i);
      else byForm.set(i.form, [i]);
    }
    const seq = (rows: InflectionView[]) => rows[0].form_sequence ?? lastSequence;
    g.inflectionsByForm = [...byForm.entries()].sort(
      ([fa, ra], [fb, rb]) => seq(ra) - seq(rb) || collator.compare(fa, fb),
    );
  }
  return all;
}

export function otherForms(entry: Pick<EntryView, 'inflections'> & { spellings?: SpellingView[] | null }): string[] {
  const out = (entry.inflections ?? []).map((i) => i.text);
  for (const s of entry.spellings ?? []) out.push(s.text, ...s.inflection_texts);
  return out;
}

/** The read-only model of one dictionary entry record. */
export class EntryModel {
  private groups: HomographGroup[] | undefined;
  constructor(readonly entry: EntryView) {}
  get id() {
    return this.entry.id;
  }
  get headword() {
    return this.entry.headword;
  }
  get lang() {
    return this.entry.lang;
  }
  get frequencyRank() {
    return this.entry.frequency_rank;
  }
  get card() {
    return this.entry.card ?? null;
  }
  get otherForms() {
    return otherForms(this.entry);
  }
  get leadingPronunciation(): PronunciationView | null {
    return readingGroups(this.entry.lang, this.entry.pronunciations ?? [])[0]?.pronunciations[0] ?? null;
  }
  /** Derived once: the record never changes, and every render of the entry reads it. */
  get homographs() {
    this.groups ??= homographs(this.entry);
    return this.groups;
  }
  preferredPlayableSound(accepts: (gender: string) => boolean) {
    const sounds = this.leadingPronunciation?.sounds ?? [];
    return sounds.find((s) => accepts(s.gender)) ?? sounds[0] ?? null;
  }
}

// ---- Frequency bands ----------------------------------------------------------------

export type FrequencyBand = 'veryCommon' | 'common' | 'uncommon' | 'rare' | 'veryRare';

// Upper bounds, inclusive, of the first four bands; above the last is veryRare.
const bandLimits: Record<string, [number, number, number, number]> = {
  eng: [2_000, 8_000, 20_000, 50_000],
  jpn: [2_000, 10_000, 30_000, 60_000],
};
const bandNames: FrequencyBand[] = ['veryCommon', 'common', 'uncommon', 'rare'];

export function frequencyBand(rank: number, lang: string): FrequencyBand {
  const limits = bandLimits[lang] ?? bandLimits.eng;
  const i = limits.findIndex((limit) => rank <= limit);
  return i < 0 ? 'veryRare' : bandNames[i];
}

// ---- Inflection rows ----------------------------------------------------------------

export type Polarity = 'positive' | 'negative';
export type Tone = 'plain' | 'polite';

export interface PickedRows {
  rows: InflectionView[];
  /** The axes the rows show instead of the wanted ones: polarity first, then tone. */
  fallbackAxes: string[];
}

export function pickInflectionRows(rows: InflectionView[], polarity: Polarity, tone: Tone): PickedRows {
  if (rows.length === 0) return { rows: [], fallbackAxes: [] };
  const score = (r: InflectionView) =>
    (r.polarity === null || r.polarity === polarity ? 2 : 0) + (r.tone === null || r.tone === tone ? 1 : 0);
  let best = rows[0];
  for (const r of rows) if (score(r) > score(best)) best = r;
  const fallbackAxes: string[] = [];
  if (best.polarity !== null && best.polarity !== polarity) fallbackAxes.push(best.polarity);
  if (best.tone !== null && best.tone !== tone) fallbackAxes.push(best.tone);
  return { rows: rows.filter((r) => r.polarity === best.polarity && r.tone === best.tone), fallbackAxes };
}

// ---- Voices and languages -----------------------------------------------------------

/** A sound plays only when its language's voice of its gender is switched on exactly. */
export const voiceEnabled = (voices: VoicesMap, lang: string) => (gender: string) => voices[lang]?.[gender] === true;

/** The language code of a display locale: en is eng, ja is jpn, others as they are. */
export const uiLanguage = (locale: string) => (locale === 'en' ? 'eng' : locale === 'ja' ? 'jpn' : locale);

/** A per-language label record's text for a language, when present and not empty. */
export function translated(
  labels: { eng: string | null; jpn: string | null } | null | undefined,
  lang: string,
): string | null {
  const text = labels ? (labels as Record<string, string | null>)[lang] : null;
  return text ? text : null;
}
