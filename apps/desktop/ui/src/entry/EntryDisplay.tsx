// The entry display: headword with readings and audio, spellings, frequency band,
// and per homograph and part of speech the numbered senses, examples, related
// words and the table of word forms.

import { ArrowLeftRight, ChevronRight, Loader2, Volume2 } from 'lucide-react';
import { type ComponentType, type ReactNode, useEffect, useRef, useState } from 'react';
import { useLocale, useTranslations } from 'use-intl';
import { translationText } from '../cards/summary';
import { useSettings } from '../settings/store';
import { logFailure } from '../shell/logger';
import type { ExampleView, InflectionView, RelationView, SpellingView } from '../shell/types';
import { Tip } from '../ui/Tip';
import {
  frequencyBand,
  type HomographGroup,
  pickInflectionRows,
  readingGroups,
  translated,
  uiLanguage,
  voiceEnabled,
} from './model';

/** What the display reads of an entry: the entry model and the review card both offer it. */
export interface DisplayedEntry {
  headword: string;
  lang: string;
  frequencyRank: number | null;
  homographs: HomographGroup[];
}

export interface EntryDisplayProps {
  entry: DisplayedEntry;
  sourceLang: string;
  targetLang: string;
  collapseInflections?: boolean;
  RelatedLink?: ComponentType<{ headword: string; children: ReactNode }>;
  trailing?: ReactNode;
  /**
   * Shows only the first this many senses, in display order, and nothing after the
   * last of them (the rest of its group, the later groups and homographs): the start of
   * the display as it will be once whole. All of them when absent.
   */
  senseLimit?: number;
}

/** The senses of an entry, all its groups together. */
export const senseCount = (entry: DisplayedEntry) => entry.homographs.reduce((n, g) => n + g.senses.length, 0);

export function EntryDisplay({
  entry,
  sourceLang,
  targetLang,
  collapseInflections = false,
  RelatedLink,
  trailing,
  senseLimit = Number.POSITIVE_INFINITY,
}: EntryDisplayProps) {
  const t = useTranslations('common.sensesList');
  const uiLang = uiLanguage(useLocale());
  const { voices } = useSettings();
  const enabled = voiceEnabled(voices, entry.lang);
  const bilingual = sourceLang !== targetLang;
  const groups = entry.homographs;
  const numbers = [...new Set(groups.map((g) => g.homograph))].sort((a, b) => a - b);
  // The senses each group shows under the limit, in display order.
  const allowed = new Map<HomographGroup, number>();
  let left = senseLimit;
  for (const number of numbers)
    for (const g of groups)
      if (g.homograph === number) {
        allowed.set(g, Math.min(left, g.senses.length));
        left -= allowed.get(g) ?? 0;
      }

  return (
    <div className="entry-display">
      {numbers.map((number, n) => {
        const mine = groups.filter((g) => g.homograph === number);
        const head = mine[0];
        // A homograph past the limit is not started; one the limit cuts ends at its last sense shown.
        if (n > 0 && !allowed.get(head)) return null;
        return (
          <section key={number} className="homograph" data-homograph={number}>
            <header className="entry-head">
              <div className="entry-head-main">
                <h2 className="headword">{entry.headword}</h2>
                {readingGroups(entry.lang, head.pronunciations).map((rg) => {
                  const withSounds = rg.pronunciations.find((p) => p.sounds.length > 0);
                  return (
                    <span key={rg.key} className="reading-group">
                      {rg.label !== null && <span className="reading muted">{rg.label}</span>}
                      {(withSounds?.sounds ?? [])
                        .filter((s) => enabled(s.gender))
                        .map((s) => (
                          <AudioButton key={s.id} audioUrl={s.mp3_url} gender={s.gender} />
                        ))}
                    </span>
                  );
                })}
              </div>
              {n === 0 && trailing && <div className="entry-trailing">{trailing}</div>}
            </header>
            <SpellingList spellings={head.spellings} uiLang={uiLang} />
            {n === 0 && entry.frequencyRank !== null && (
              <span className="band-label" data-band={frequencyBand(entry.frequencyRank, entry.lang)}>
                {t(`frequency.${frequencyBand(entry.frequencyRank, entry.lang)}`)}
              </span>
            )}
            {mine.map((g, i) =>
              i > 0 && !allowed.get(g) ? null : (
                <GroupBody
                  key={g.key}
                  group={g}
                  shown={allowed.get(g) ?? 0}
                  bilingual={bilingual}
                  sourceLang={sourceLang}
                  targetLang={targetLang}
                  uiLang={uiLang}
                  collapse={collapseInflections}
                  RelatedLink={RelatedLink}
                />
              ),
            )}
          </section>
        );
      })}
    </div>
  );
}

function GroupBody({
  group,
  shown,
  bilingual,
  sourceLang,
  targetLang,
  uiLang,
  collapse,
  RelatedLink,
}: {
  group: HomographGroup;
  /** How many of its senses are shown; its word forms only with all of them. */
  shown: number;
  bilingual: boolean;
  sourceLang: string;
  targetLang: string;
  uiLang: string;
  collapse: boolean;
  RelatedLink?: EntryDisplayProps['RelatedLink'];
}) {
  const posTarget = translated(group.posTranslations, targetLang);
  return (
    <div className="pos-group" data-group={group.key}>
      <p className="pos-line">{posTarget ? `${group.pos} / ${posTarget}` : group.pos}</p>
      <ol className="senses">
        {group.senses.slice(0, shown).map((sense) => {
          const related = group.relations.filter((r) => r.sense_id === sense.id);
          return (
            <li key={sense.id} className="sense">
              <p className="sense-text">{bilingual ? (translationText(sense, targetLang) ?? '') : sense.definition}</p>
              <ExampleList
                examples={sense.examples}
                sourceLang={sourceLang}
                targetLang={targetLang}
                bilingual={bilingual}
              />
              {RelatedLink && related.length > 0 && <RelatedWords relations={related} RelatedLink={RelatedLink} />}
            </li>
          );
        })}
      </ol>
      {shown === group.senses.length && group.inflectionsByForm.length > 0 && (
        <InflectionTable
          forms={group.inflectionsByForm}
          posLabel={translated(group.posTranslations, uiLang) ?? group.pos}
          uiLang={uiLang}
          collapsible={collapse}
        />
      )}
    </div>
  );
}

export function ExampleList({
  examples,
  sourceLang,
  targetLang,
  bilingual,
}: {
  examples: ExampleView[];
  sourceLang: string;
  targetLang: string;
  bilingual: boolean;
}) {
  if (examples.length === 0) return null;
  return (
    <ul className="examples">
      {examples.map((ex) => (
        <li key={ex.id}>
          <p>{ex.sentences.find((s) => s.lang === sourceLang)?.text ?? ''}</p>
          {bilingual && <p className="muted">{ex.sentences.find((s) => s.lang === targetLang)?.text ?? ''}</p>}
        </li>
      ))}
    </ul>
  );
}

export function SpellingList({ spellings, uiLang }: { spellings: SpellingView[]; uiLang: string }) {
  const t = useTranslations('common.sensesList');
  if (spellings.length === 0) return null;
  return (
    <p className="spellings">
      <span className="muted">{t('alsoWritten')}</span>
      {spellings.map((s, i) => (
        <span key={i} className="spelling">
          {s.text} <small className="muted">{translated(s.label_translations, uiLang) ?? s.label}</small>
        </span>
      ))}
    </p>
  );
}

export function RelatedWords({
  relations,
  RelatedLink,
}: {
  relations: RelationView[];
  RelatedLink: NonNullable<EntryDisplayProps['RelatedLink']>;
}) {
  const t = useTranslations('common.sensesList.relatedWords');
  return (
    <DisclosureRow show={t('show')} hide={t('hide')} className="related">
      <ul className="pills">
        {relations.slice(0, 8).map((r, i) => (
          <li key={i}>
            <RelatedLink headword={r.headword}>
              {r.kind === 'antonym' && (
                <>
                  <ArrowLeftRight size={12} aria-hidden />
                  <span className="sr-only">{t('antonym')}</span>
                </>
              )}
              {r.headword}
            </RelatedLink>
          </li>
        ))}
      </ul>
    </DisclosureRow>
  );
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function InflectionTable({
  forms,
  posLabel,
  uiLang,
  collapsible,
}: {
  forms: [string, InflectionView[]][];
  posLabel: string;
  uiLang: string;
  collapsible: boolean;
}) {
  const t = useTranslations('common.inflectionTable');
  const [polite, setPolite] = useState(false);
  const [negative, setNegative] = useState(false);
  const rows = forms.flatMap(([, r]) => r);
  const toggles = (
    <span className="inflection-toggles">
      {rows.some((r) => r.tone !== null) && (
        <button type="button" className="pill-toggle" aria-pressed={polite} onClick={() => setPolite(!polite)}>
          {t('polite')}
        </button>
      )}
      {rows.some((r) => r.polarity !== null) && (
        <button type="button" className="pill-toggle" aria-pressed={negative} onClick={() => setNegative(!negative)}>
          {t('negative')}
        </button>
      )}
    </span>
  );
  const cells = forms
    .map(([form, formRows]) => ({
      form,
      formRows,
      picked: pickInflectionRows(formRows, negative ? 'negative' : 'positive', polite ? 'polite' : 'plain'),
    }))
    .filter((c) => c.picked.rows.length > 0);
  const grid = (
    <div className="inflection-grid">
      {cells.map(({ form, formRows, picked }, i) => (
        <div
          key={form}
          className="inflection-cell"
          data-form={form}
          data-wide={i === cells.length - 1 && cells.length % 2 === 1 ? '' : undefined}
        >
          <span className="muted">{capitalised(translated(formRows[0].form_translations, uiLang) ?? form)}</span>
          <span className="forms">
            {picked.rows.map((r) => r.text).join('/')}
            {picked.fallbackAxes.length > 0 && (
              <small className="muted axes"> {picked.fallbackAxes.map((a) => t(a as 'negative')).join(' ')}</small>
            )}
          </span>
        </div>
      ))}
    </div>
  );
  if (collapsible) {
    return (
      <DisclosureRow
        show={`${t('showWordForms')}・${posLabel}`}
        hide={`${t('hideWordForms')}・${posLabel}`}
        trailing={toggles}
        className="inflections"
      >
        {grid}
      </DisclosureRow>
    );
  }
  return (
    <div className="inflections">
      <div className="inflection-heading">
        <span>
          {t('wordForms')}・{posLabel}
        </span>
        {toggles}
      </div>
      {grid}
    </div>
  );
}

export function DisclosureRow({
  show,
  hide,
  trailing,
  className,
  children,
}: {
  show: string;
  hide: string;
  trailing?: ReactNode;
  className?: string;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  return (
    <details className={`disclosure ${className ?? ''}`} open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>
        <ChevronRight size={14} className="chevron" aria-hidden />
        <span className="disclosure-labels">
          <span aria-hidden={open} data-shown={!open}>
            {show}
          </span>
          <span aria-hidden={!open} data-shown={open}>
            {hide}
          </span>
        </span>
        {open && trailing && (
          // biome-ignore lint/a11y/noStaticElementInteractions: only keeps clicks on the trailing controls from toggling the details
          // biome-ignore lint/a11y/useKeyWithClickEvents: the controls inside take the keyboard themselves
          <span className="disclosure-trailing" onClick={(e) => e.preventDefault()}>
            {trailing}
          </span>
        )}
      </summary>
      {children}
    </details>
  );
}

export function AudioButton({ audioUrl, gender }: { audioUrl: string; gender: string }) {
  const t = useTranslations('common.audioPlayer');
  const [playing, setPlaying] = useState(0);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const play = () => {
    // Every press starts a playback of its own; nothing stops a running one.
    const audio = new Audio(audioUrl);
    audio.addEventListener('playing', () => live.current && setPlaying((n) => n + 1), { once: true });
    const done = () => live.current && setPlaying((n) => Math.max(0, n - 1));
    audio.addEventListener('ended', done, { once: true });
    audio.play().catch(logFailure('audio_play_failed')); // an unplayable URL leaves the button idle
  };
  const tip = gender === 'male' ? t('male') : gender === 'female' ? t('female') : '';
  return (
    <Tip text={tip} side="bottom">
      <button
        type="button"
        className="icon-button audio-button"
        aria-label={t('play')}
        data-playing={playing > 0 ? '' : undefined}
        data-url={audioUrl}
        onClick={play}
      >
        {playing > 0 ? <Loader2 size={15} className="pulse" aria-hidden /> : <Volume2 size={15} aria-hidden />}
      </button>
    </Tip>
  );
}

/** Plays one URL once (the search result's autoplay). */
export function playOnce(url: string): void {
  new Audio(url).play().catch(logFailure('audio_play_failed'));
}
