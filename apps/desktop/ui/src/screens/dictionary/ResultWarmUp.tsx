// The page's first result list paid, once, for what every later one finds ready: the
// entry display's code run for the first time, the fonts of its texts (the Japanese
// fallback among them) looked up, its elements' style resolved and laid out. That
// made a user's first search twice as slow to paint as the next. Once the first
// screen has painted, two entries of the shape a search shows (an English word with
// Japanese translations, a Japanese word with English ones) are laid out once out of
// sight and removed.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { EntryDisplay } from '../../entry/EntryDisplay';
import { EntryModel } from '../../entry/model';
import type { EntryView, InflectionView, SenseView } from '../../shell/types';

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
    senses: [
      sense('warm-up-eng-1', 'verb', 'move swiftly on foot', 'jpn', [
        ['走る', 'はしる'],
        ['駆ける', 'かける'],
      ]),
      sense('warm-up-eng-2', 'noun', 'a score in baseball', 'jpn', [['得点', 'とくてん']]),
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

/** Lays the sample entries out once, after the first screen's paint, then renders nothing. */
export function ResultWarmUp() {
  const [phase, setPhase] = useState<'waiting' | 'shown' | 'done'>('waiting');
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // A timer set in a frame callback runs after that frame is painted.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPhase('shown'));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  useLayoutEffect(() => {
    if (phase !== 'shown') return;
    void box.current?.getBoundingClientRect().height; // style and layout, now
    setPhase('done');
  }, [phase]);
  if (phase !== 'shown') return null;
  return (
    <div className="dictionary result-warm-up" ref={box} aria-hidden="true">
      <div className="results">
        {samples.map((view) => {
          const entry = new EntryModel(view);
          const target = view.lang === 'eng' ? 'jpn' : 'eng';
          return (
            <article key={view.id} className="result-card">
              <EntryDisplay
                entry={entry}
                sourceLang={view.lang}
                targetLang={target}
                trailing={
                  <button type="button" className="button">
                    {entry.headword}
                  </button>
                }
              />
            </article>
          );
        })}
      </div>
    </div>
  );
}
