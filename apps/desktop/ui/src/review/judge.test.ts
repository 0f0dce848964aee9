import { describe, expect, it } from 'vitest';
import { allowedEdits, type JudgeCard, judge, normalize, osaDistance, variants } from './judge';

const card = (
  glosses: (string | { text: string; readings?: string[] })[],
  extra: Partial<JudgeCard> = {},
): JudgeCard => ({
  headword: 'word',
  accepted_answers: [],
  senses: [
    {
      id: 's',
      homograph: 1,
      pos: 'noun',
      pos_translations: null,
      definition: '',
      examples: [],
      translations: {
        eng: { qualifier: null, glosses: glosses.map((g) => (typeof g === 'string' ? { text: g } : g)) },
      },
    },
  ],
  ...extra,
});

describe('normalize and variants', () => {
  it.each([
    ['Café', 'cafe'],
    ['ＡＢＣ', 'abc'],
    ['カタカナ', 'かたかな'],
    ['コーヒー', 'こーひー'],
    ['  hello,   world!! ', 'hello world'],
    ['が', 'が'],
    ['食べ る', '食べる'],
  ])('%s -> %s', (input, want) => {
    expect(normalize(input)).toBe(want);
  });

  it('splits, drops parentheses and articles, without duplicates', () => {
    expect(variants('(of a person) kind; the dog；to run')).toEqual([
      'of a person kind',
      'kind',
      'the dog',
      'to run',
      'dog',
      'run',
    ]);
    expect(variants('!!!')).toEqual([]);
  });

  it('edit budget and distance', () => {
    expect([3, 4, 5, 6, 8, 9].map(allowedEdits)).toEqual([0, 1, 1, 2, 2, 3]);
    expect(osaDistance('recieve', 'receive')).toBe(1);
    expect(osaDistance('ca', 'abc')).toBe(3); // no substring edited twice
    expect(osaDistance('kitten', 'sitting')).toBe(3);
  });
});

describe('judge', () => {
  const cases: [string, JudgeCard, string, string, string?][] = [
    ['article variant of the answer', card(['dog']), 'The dog', 'correct'],
    ['"to" variant', card(['run']), 'to run', 'correct'],
    ['parenthesised stretch kept', card(['(of a person) kind']), 'of a person kind', 'correct'],
    ['parenthesised stretch dropped', card(['(of a person) kind']), 'kind', 'correct'],
    ['swap within budget', card(['receive']), 'recieve', 'close'],
    ['length 3 allows no edit', card(['cot']), 'cat', 'incorrect'],
    ['katakana matches hiragana reading', card([{ text: '猫', readings: ['ねこ'] }]), 'ネコ', 'correct'],
    ['full-width Latin letters', card(['dog']), 'ｄｏｇ', 'correct'],
    ['the headword itself', card(['perro'], { headword: 'Dog!' }), 'dog', 'retry', 'headword'],
    ['headword that is also accepted', card(['dog'], { headword: 'dog' }), 'dog', 'correct'],
    ['latin answer to all-Japanese answers', card(['犬', 'いぬ'], { headword: 'dog' }), 'inu', 'retry', 'script'],
    ['Japanese answer to Latin answers', card(['dog']), 'いぬ', 'retry', 'script'],
    ['punctuation only', card(['dog']), ' ?! ', 'incorrect'],
    ['accepted answers split at full-width semicolon', card([], { accepted_answers: ['cat；dog'] }), 'dog', 'correct'],
    ['exact match beats closeness', card(['dogs', 'dog']), 'dog', 'correct'],
    ['wrong and far', card(['house']), 'banana', 'incorrect'],
    ['close after removing the article', card(['the receive']), 'the recieve', 'close'],
  ];
  it.each(cases)('%s', (_name, c, typed, verdict, reason) => {
    const j = judge(c, typed);
    expect(j.verdict).toBe(verdict);
    expect(j.correct).toBe(verdict === 'correct' || verdict === 'close');
    expect(j.reason).toBe(reason);
  });

  it('answer is the trimmed text, empty when nothing usable', () => {
    expect(judge(card(['dog']), '  The dog ').answer).toBe('The dog');
    expect(judge(card(['dog']), ' ... ').answer).toBe('');
  });

  it('an empty accepted set never asks for another script', () => {
    expect(judge(card([]), 'dog').verdict).toBe('incorrect');
  });
});
