// The page's first result list paid, once, for what every later one finds ready: the
// result card's code run for the first time and still interpreted on its next few runs
// (the entry display, the save button, the report link, the related words' links), the
// location of a search built, the fonts of its texts (the Japanese fallback among
// them) looked up, its elements' style resolved and laid out. That made a user's first
// search slower to paint than the next. Once the first screen has painted, two entries
// of the shape a search shows (an English word with Japanese translations, a Japanese
// word with English ones) go through the same result card, out of sight and inert, in
// a few passes of one task each, and are removed before any paint. Nothing is asked of
// the native side, nothing is added to the query cache, and nothing is navigated.
import { useRouter } from '@tanstack/react-router';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { EntryModel } from '../../entry/model';
import { currentSettings } from '../../settings/store';
import { afterNextPaint } from '../../shell/afterPaint';
import { accountQuery } from '../../shell/queries';
import { queryClient } from '../../shell/queryClient';
import type { EntryView, InflectionView, SenseView } from '../../shell/types';
import { SearchResultCard } from './DictionaryPage';

const sense = (id: string, pos: string, definition: string, lang: string, glosses: [string, string?][]): SenseView => ({
  id,
  homograph: 1,
  pos,
  pos_translations: null,
  definition,
  translations: {
    [lang]: {
      qualifier: null,
      glosses: glosses.map(([text, reading]) => (reading ? { text, readings: [reading] } : { text })),
    },
  },
  examples: [
    {
      id: `${id}-x`,
      sentences: [
        { lang: 'eng', text: 'She runs every morning before work.' },
        { lang: 'jpn', text: '彼女は毎朝仕事の前に走る。' },
      ],
    },
  ],
});

const form = (pos: string, formName: string, text: string, sequence: number): InflectionView => ({
  form: formName,
  text,
  homograph: 1,
  pos,
  polarity: null,
  tone: null,
  form_translations: null,
  form_sequence: sequence,
});

const samples: EntryView[] = [
  {
    id: 'warm-up-eng',
    lang: 'eng',
    headword: 'run',
    frequency_rank: 120,
    card: null,
    inflections: [
      form('verb', 'past', 'ran', 1),
      form('verb', 'past_participle', 'run', 2),
      form('verb', 'present_participle', 'running', 3),
    ],
    // A frequent word's many senses: the code of one sense runs as often as in a real list.
    senses: [
      sense('warm-up-eng-1', 'verb', 'move swiftly on foot', 'jpn', [
        ['走る', 'はしる'],
        ['駆ける', 'かける'],
      ]),
      ...(
        [
          ['verb', 'direct or control; of a business or activity', '経営する', 'けいえいする'],
          ['verb', 'extend or continue for a certain space or time', '続く', 'つづく'],
          ['verb', 'flow, as of liquids', '流れる', 'ながれる'],
          ['verb', 'perform as expected when applied', '動く', 'うごく'],
          ['verb', 'be a candidate for an office', '立候補する', 'りっこうほする'],
          ['noun', 'a score in baseball', '得点', 'とくてん'],
          ['noun', 'a race run on foot', '競走', 'きょうそう'],
          ['noun', 'an unbroken series of events', '連続', 'れんぞく'],
          ['noun', 'the act of testing something', '試行', 'しこう'],
        ] as const
      ).map(([pos, definition, gloss, reading], i) =>
        sense(`warm-up-eng-${i + 2}`, pos, definition, 'jpn', [[gloss, reading]]),
      ),
    ],
    pronunciations: [{ id: 'warm-up-eng-p', homograph: 1, ipa: 'rʌn', reading: null, sounds: [] }],
    relations: [{ sense_id: 'warm-up-eng-1', kind: 'synonym', headword: 'sprint', entry_id: 'warm-up-eng-r' }],
    spellings: null,
  },
  {
    id: 'warm-up-jpn',
    lang: 'jpn',
    headword: '走る',
    frequency_rank: 900,
    card: null,
    inflections: [form('v5r', 'past', '走った', 1), form('v5r', 'te', '走って', 2)],
    senses: [sense('warm-up-jpn-1', 'v5r', '', 'eng', [['to run'], ['to travel (of a vehicle)']])],
    pronunciations: [{ id: 'warm-up-jpn-p', homograph: 1, ipa: null, reading: 'はしる', sounds: [] }],
    relations: null,
    spellings: [{ homograph: 1, text: '奔る', label: 'rare', label_translations: null, inflection_texts: [] }],
  },
];

// The passes: the script engine compiles a function only after a few dozen runs, and
// one pass runs the code of a sense ten times, that of a card twice.
const passes = 3;

/** Lays the sample result cards out in a few passes after the first screen's paint, then renders nothing. */
export function ResultWarmUp() {
  const router = useRouter();
  const [done, setDone] = useState(0);
  const [shown, setShown] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (shown || done >= passes) return;
    // The first pass waits for the first screen's paint; each next one is a task of its own.
    if (done === 0) return afterNextPaint(() => setShown(true));
    const timer = setTimeout(() => setShown(true));
    return () => clearTimeout(timer);
  }, [shown, done]);
  useLayoutEffect(() => {
    if (!shown) return;
    void box.current?.getBoundingClientRect().height; // style and layout, now
    setShown(false); // gone before this task ends: never painted
    setDone((n) => n + 1);
  }, [shown]);
  if (!shown) return null;
  // The dictionary a search from the title bar goes to, and the account as cached (read
  // without making an entry or asking for it).
  const lang = currentSettings().lang;
  const account = queryClient.getQueryData(accountQuery.queryKey);
  // What a search's navigation does first: the location of the dictionary with a query
  // built and matched to its routes (neither is committed).
  router.matchRoutes(
    router.buildLocation({
      to: '/dict/$lang',
      params: { lang },
      search: { q: samples[done % samples.length].headword },
    }),
  );
  return (
    <div className="screen dictionary result-warm-up" ref={box} aria-hidden="true" inert>
      <div className="results">
        {samples.map((view) => (
          <SearchResultCard
            key={view.id}
            lang={lang}
            account={account}
            entry={new EntryModel(view)}
            translate={lang.includes('-')}
            autoplay={false}
          />
        ))}
      </div>
    </div>
  );
}
