import { describe, expect, it } from 'vitest';
import { EntryModel, frequencyBand, homographs, pickInflectionRows, readingGroups, voiceEnabled } from './model';
import { entry, infl, pron, sense } from './testEntries';

describe('homographs', () => {
  it('groups senses by homograph and part of speech and hands each group its parts', () => {
    const groups = homographs(
      entry({
        senses: [
          sense('a', { homograph: 1, pos: 'verb' }),
          sense('b', { homograph: 2, pos: 'noun' }),
          sense('c', { homograph: 1, pos: 'noun' }),
          sense('d', { homograph: 1, pos: 'verb' }),
        ],
        pronunciations: [pron('p1', { homograph: 1 }), pron('p2', { homograph: 2 }), pron('p9', { homograph: 9 })],
        inflections: [
          infl('past', 'ran', { homograph: 1, pos: 'verb' }),
          infl('plural', 'runs', { homograph: 1, pos: 'noun' }),
        ],
        relations: [
          { sense_id: 'c', kind: 'synonym', headword: 'dash', entry_id: 'x' },
          { sense_id: 'zz', kind: 'synonym', headword: 'lost', entry_id: 'y' },
        ],
        spellings: [{ homograph: 9, text: 'never', label: 'l', label_translations: null, inflection_texts: [] }],
      }),
    );
    expect(groups.map((g) => [g.key, g.senses.map((s) => s.id).join('')])).toEqual([
      ['1-verb', 'ad'],
      ['2-noun', 'b'],
      ['1-noun', 'c'],
    ]);
    expect(groups.map((g) => g.pronunciations.map((p) => p.id).join())).toEqual(['p1', 'p2', 'p1']);
    expect(groups.map((g) => g.inflections.map((i) => i.text).join())).toEqual(['ran', '', 'runs']);
    expect(groups.map((g) => g.relations.map((r) => r.headword).join())).toEqual(['', '', 'dash']);
    // A spelling of a homograph no sense has is in no group.
    expect(groups.every((g) => g.spellings.length === 0)).toBe(true);
  });

  it('orders forms by their first row sequence, a missing one last, ties alphabetically', () => {
    const [g] = homographs(
      entry({
        senses: [sense('a', { pos: 'verb' })],
        inflections: [
          infl('zeta', 'z1'),
          infl('past', 'ran', { form_sequence: 2 }),
          infl('alpha', 'a1'),
          infl('present', 'runs', { form_sequence: 1 }),
          infl('past', 'runned', { form_sequence: 7 }),
        ],
      }),
    );
    expect(g.inflectionsByForm.map(([form, rows]) => `${form}:${rows.length}`)).toEqual([
      'present:1',
      'past:2',
      'alpha:1',
      'zeta:1',
    ]);
  });
});

describe('readingGroups', () => {
  it('folds hiragana and katakana readings into one group, hiragana first', () => {
    const groups = readingGroups('jpn', [
      pron('k', { reading: 'ネコ' }),
      pron('h', { reading: 'ねこ' }),
      pron('dot', { reading: 'ね・こ' }),
      pron('none'),
    ]);
    expect(groups.map((g) => [g.key, g.label, g.pronunciations.map((p) => p.id).join()])).toEqual([
      ['ねこ', 'ねこ・ネコ', 'h,k'],
      ['#3', null, 'none'],
    ]);
  });

  it('keeps middle-dot readings when nothing else is left, and uses IPA outside Japanese', () => {
    expect(readingGroups('jpn', [pron('dot', { reading: 'ね・こ' })]).map((g) => g.label)).toEqual(['ね・こ']);
    expect(
      readingGroups('eng', [pron('a', { ipa: 'rʌn' }), pron('b', { ipa: '' })]).map((g) => [g.key, g.label]),
    ).toEqual([
      ['0', 'rʌn'],
      ['1', null],
    ]);
  });
});

describe('frequencyBand', () => {
  it.each([
    [2_000, 'eng', 'veryCommon'],
    [2_001, 'eng', 'common'],
    [8_000, 'eng', 'common'],
    [8_001, 'eng', 'uncommon'],
    [50_000, 'eng', 'rare'],
    [50_001, 'eng', 'veryRare'],
    [10_000, 'jpn', 'common'],
    [30_000, 'jpn', 'uncommon'],
    [60_000, 'jpn', 'rare'],
    [60_001, 'jpn', 'veryRare'],
    [9_000, 'fra', 'uncommon'],
  ])('rank %i in %s is %s', (rank, lang, band) => {
    expect(frequencyBand(rank, lang)).toBe(band);
  });
});

describe('pickInflectionRows', () => {
  const rows = [
    infl('f', 'tabenai', { polarity: 'negative', tone: 'plain' }),
    infl('f', 'tabemasen', { polarity: 'negative', tone: 'polite' }),
  ];
  it('falls back to the axes the rows show, naming them', () => {
    expect(pickInflectionRows(rows, 'positive', 'plain')).toEqual({ rows: [rows[0]], fallbackAxes: ['negative'] });
    expect(pickInflectionRows(rows, 'negative', 'plain')).toEqual({ rows: [rows[0]], fallbackAxes: [] });
    expect(pickInflectionRows([rows[1]], 'positive', 'plain').fallbackAxes).toEqual(['negative', 'polite']);
  });
  it('keeps every row sharing the best row axes, in order; null axes match anything', () => {
    const both = [infl('f', 'a'), infl('f', 'b', { polarity: 'negative' }), infl('f', 'c')];
    expect(pickInflectionRows(both, 'negative', 'polite').rows.map((r) => r.text)).toEqual(['a', 'c']);
    expect(pickInflectionRows([], 'positive', 'plain')).toEqual({ rows: [], fallbackAxes: [] });
  });
});

describe('EntryModel', () => {
  it('prefers a sound of a switched-on voice, else the first sound', () => {
    const female = { id: 's', gender: 'female', mp3_url: 'f.mp3' };
    const male = { id: 't', gender: 'male', mp3_url: 'm.mp3' };
    const onlyMale = voiceEnabled({ eng: { male: true, female: false } }, 'eng');
    expect(
      new EntryModel(entry({ pronunciations: [pron('p', { sounds: [female] })] })).preferredPlayableSound(onlyMale),
    ).toBe(female);
    expect(
      new EntryModel(entry({ pronunciations: [pron('p', { sounds: [female, male] })] })).preferredPlayableSound(
        onlyMale,
      ),
    ).toBe(male);
    expect(new EntryModel(entry()).preferredPlayableSound(onlyMale)).toBeNull();
  });
});
