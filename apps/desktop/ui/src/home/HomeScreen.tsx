// The home screen: the getting-started checklist, headline figures, today's review,
// recently saved cards and the review calendar. It reads cached queries only.

import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Tooltip from '@radix-ui/react-tooltip';
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate } from '@tanstack/react-router';
import { Check, Circle, CircleCheck, Ellipsis, NotebookPen } from 'lucide-react';
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useFormatter, useLocale, useTranslations } from 'use-intl';
import { SignInDialog } from '../account/AccountScreen';
import { ReviewCard } from '../review/cardView';
import { pageController } from '../review/page';
import { resumedQueue, sessionReadout } from '../review/session';
import { DictionaryStatusAlert } from '../screens/dictionary/DictionaryPage';
import { bridge } from '../shell/bridge';
import { commands } from '../shell/commands';
import { localDate } from '../shell/dates';
import {
  countCardsQuery,
  installIdQuery,
  listDictionariesQuery,
  localReviewSessionQuery,
  onboardingQuery,
  recentCardsQuery,
  reviewCalendarQuery,
  reviewQueueQuery,
  reviewStatsQuery,
} from '../shell/queries';
import { invalidateAll } from '../shell/queryClient';
import type { CardView, OnboardingView, ReviewCalendar, ReviewSessionView } from '../shell/types';
import { modifierHint } from '../ui/shortcuts';
import { calendarWeeks, dayLabels, meaningSummary, todayState, yearRange } from './homeRules';
import './home.css';
import { logFailure } from '../shell/logger';

const focusSearch = () => document.getElementById('titlebar-search')?.focus();

function GettingStarted({ onboarding, celebrate }: { onboarding: OnboardingView | undefined; celebrate: boolean }) {
  const t = useTranslations('home.gettingStarted');
  const [signIn, setSignIn] = useState(false);
  if (!onboarding) return null;
  const finished = celebrate || onboarding.view === 'complete';
  if (!finished && onboarding.view !== 'checklist') return null;
  const items = onboarding.items;
  const done = finished
    ? 4
    : [items.first_lookup, items.first_save, items.first_review, items.sign_in].filter(Boolean).length;
  const osName = (() => {
    try {
      return bridge().osName();
    } catch {
      return 'linux';
    }
  })();
  const shortcut = osName === 'windows' ? 'Ctrl+F' : `${modifierHint(osName)}F`;
  const dismiss = (dismissal: 'until_tomorrow' | 'forever') =>
    commands
      .dismissOnboarding(dismissal, localDate())
      .then(() => invalidateAll())
      .catch(logFailure('dismiss_onboarding_failed'));
  const rows: { key: keyof OnboardingView['items']; label: string; action: React.ReactNode }[] = [
    {
      key: 'first_lookup',
      label: t('firstLookup'),
      action: <Action label={t('firstLookup')} tip={t('firstLookupTip', { shortcut })} how={t('tip')} />,
    },
    {
      key: 'first_save',
      label: t('firstSave'),
      action: <Action label={t('firstSave')} tip={t('firstSaveTip')} how={t('tip')} />,
    },
    {
      key: 'first_review',
      label: t('firstReview'),
      action: (
        <Link to="/review" className="link">
          {t('firstReview')}
        </Link>
      ),
    },
    {
      key: 'sign_in',
      label: t('signIn'),
      action: (
        <button type="button" className="link-button" onClick={() => setSignIn(true)}>
          {t('signIn')}
        </button>
      ),
    },
  ];
  return (
    <section className="panel getting-started" data-view={finished ? 'complete' : 'checklist'}>
      <div className="panel-title">
        <h2>{t('title')}</h2>
        <span className="badge">{t('progress', { done, total: 4 })}</span>
        {!finished ? (
          <DropdownMenu.Root modal={false}>
            <DropdownMenu.Trigger className="icon-button" aria-label={t('dismiss')}>
              <Ellipsis size={14} aria-hidden />
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content className="menu" align="end">
                <DropdownMenu.Item className="menu-item" onSelect={() => void dismiss('until_tomorrow')}>
                  {t('hideUntilTomorrow')}
                </DropdownMenu.Item>
                <DropdownMenu.Item className="menu-item" onSelect={() => void dismiss('forever')}>
                  {t('hideForever')}
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        ) : null}
      </div>
      <ul className="checklist">
        {rows.map((r) => {
          const isDone = finished || items[r.key];
          return (
            <li key={r.key} data-item={r.key} data-done={isDone}>
              {isDone ? (
                <>
                  <CircleCheck size={16} className="icon-done" aria-hidden />
                  <span className="visually-hidden">{t('done')}</span>
                  <small className="muted">{r.label}</small>
                </>
              ) : (
                <>
                  <Circle size={16} className="icon" aria-hidden />
                  {r.action}
                </>
              )}
            </li>
          );
        })}
      </ul>
      <SignInDialog open={signIn} onOpenChange={setSignIn} />
    </section>
  );
}

function Action({ label, tip, how }: { label: string; tip: string; how: string }) {
  return (
    <span className="action">
      <button type="button" className="link-button" onClick={focusSearch}>
        {label}
      </button>
      <Tooltip.Root>
        <Tooltip.Trigger asChild>
          <button type="button" className="tip-button">
            {how}
          </button>
        </Tooltip.Trigger>
        <Tooltip.Portal>
          <Tooltip.Content className="tooltip">{tip}</Tooltip.Content>
        </Tooltip.Portal>
      </Tooltip.Root>
    </span>
  );
}

function TodaysLearning() {
  const t = useTranslations('home.review');
  const tp = useTranslations('review.picker');
  const ts = useTranslations('common.reviewStats');
  const navigate = useNavigate();
  const stats = useQuery(reviewStatsQuery).data;
  const session = useQuery(localReviewSessionQuery()).data ?? null;
  const queue = useQuery(reviewQueueQuery).data;
  const installId = useQuery(installIdQuery).data;
  const [options, setOptions] = useState(false);
  const due = queue?.cards ?? [];
  const today = stats?.today ?? { cards: 0, active_ms: 0, accuracy: null, best_streak: 0 };
  const state = todayState(session, today.cards, due.length);
  const extend = session !== null && session.ended_by === 'timer' && !session.expired;
  // The presets drive the page's review controller, then open the review screen on it.
  const controller = () => (queue && installId !== undefined ? pageController(installId) : null);
  const startSession = (budget: number | null) => {
    const c = controller();
    if (!c || !queue) return;
    c.send({ type: 'RESET' });
    c.send({ type: 'LOAD', cards: queue.cards, pace: queue.pace });
    c.start(budget);
    void navigate({ to: '/review' });
  };
  const extendSession = (stored: ReviewSessionView) => {
    const c = controller();
    if (!c || !queue) return;
    c.send({ type: 'RESET' });
    c.resume(stored, queue.cards, queue.pace);
    c.send({ type: 'EXTEND', minutes: 5 });
    void navigate({ to: '/review' });
  };
  const presets = (withExtension: boolean) => (
    <div className="presets">
      {withExtension && session ? (
        <button type="button" className="button" onClick={() => extendSession(session)}>
          {t('presetExtend', { minutes: 5 })}
        </button>
      ) : (
        <button type="button" className="button" onClick={() => startSession(5)}>
          {tp('minutes', { minutes: 5 })}
        </button>
      )}
      <button type="button" className="button" onClick={() => startSession(15)}>
        {tp('minutes', { minutes: 15 })}
      </button>
      <button type="button" className="button" onClick={() => startSession(30)}>
        {tp('minutes', { minutes: 30 })}
      </button>
      <button type="button" className="button" onClick={() => startSession(null)}>
        {tp('everything')}
      </button>
    </div>
  );
  const readout = session && state === 'in_progress' ? sessionReadout(session) : null;
  const first =
    state === 'in_progress' && session ? resumedQueue(session, due)[0] : state === 'not_started' ? due[0] : undefined;
  const minutes = Math.round(today.active_ms / 60_000);
  return (
    <section className="panel home-review" data-state={state}>
      <div className="panel-title">
        <h2>{t('title')}</h2>
        {readout ? (
          <span className="muted">
            {readout.kind === 'time'
              ? t('readoutTime', { elapsed: readout.elapsed, budget: readout.budget })
              : t('readoutCards', { answered: readout.answered, total: readout.total })}
          </span>
        ) : null}
      </div>
      {first ? <SmallCard card={first} /> : null}
      {state === 'in_progress' ? (
        <div className="row">
          <Link to="/review" className="button primary">
            {t('resume')}
          </Link>
          {options ? (
            presets(false)
          ) : (
            <button type="button" className="button" onClick={() => setOptions(true)}>
              {t('seeOptions')}
            </button>
          )}
        </div>
      ) : null}
      {state === 'complete' ? (
        <>
          <h3 className="done-heading">
            <Check size={16} aria-hidden /> {minutes > 0 ? t('doneMinutes', { minutes }) : t('done')}
          </h3>
          <div className="figures small">
            <Figure label={ts('cards')} value={String(today.cards)} />
            <Figure
              label={ts('accuracy')}
              value={today.accuracy === null ? '–' : `${Math.round(today.accuracy * 100)}%`}
            />
            <Figure
              label={ts('perCard')}
              value={today.cards > 0 ? `${(today.active_ms / today.cards / 1000).toFixed(2)}s` : '–'}
            />
            <Figure label={ts('bestStreak')} value={String(today.best_streak)} />
          </div>
          {due.length > 0 ? presets(extend) : null}
        </>
      ) : null}
      {state === 'not_started' ? (
        <Link to="/review" className="button primary">
          {t('start')}
        </Link>
      ) : null}
      {state === 'no_cards_due' ? <p className="muted centred">{t('empty')}</p> : null}
    </section>
  );
}

function SmallCard({ card }: { card: ReviewCard }) {
  return (
    <div className="small-card">
      <strong>{card.headword}</strong>
      {card.readingHint ? <small className="muted">{card.readingHint}</small> : null}
    </div>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className="figure">
      <span className="figure-value">{value}</span>
      <small className="muted">{label}</small>
    </div>
  );
}

function RecentlySaved() {
  const t = useTranslations('home.recent');
  const tw = useTranslations('cards.wordbook');
  const cards = useQuery(recentCardsQuery).data ?? [];
  const keys = (useQuery(listDictionariesQuery).data ?? []).map((d) => d.key);
  const lang = (c: CardView) => (c.lang !== c.target_lang && keys.includes('eng-jpn') ? 'eng-jpn' : c.lang);
  return (
    <section className="panel home-recent">
      <div className="panel-title">
        <h2>{t('title')}</h2>
        <Link to="/wordbook" className="link">
          {t('seeAll')}
        </Link>
      </div>
      {cards.length === 0 ? <p className="muted">{t('empty')}</p> : null}
      <ul className="recent-list">
        {cards.map((c) => {
          const view = new ReviewCard(c);
          const summary = meaningSummary(c);
          return (
            <li key={c.id}>
              <div className="row">
                <Link
                  to="/dict/$lang"
                  params={{ lang: lang(c) }}
                  search={{ q: c.headword }}
                  className="recent-headword"
                >
                  {c.headword}
                </Link>
                {view.pronunciation ? <small className="muted">{view.pronunciation}</small> : null}
                {c.notes ? (
                  <NotebookPen size={13} aria-label={tw('noteAdded')}>
                    <title>{tw('noteAdded')}</title>
                  </NotebookPen>
                ) : null}
              </div>
              {summary ? <p className="one-line">{summary}</p> : null}
              {c.original_sentence ? <p className="one-line muted">{c.original_sentence}</p> : null}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

/** A week column of the calendar with its texts: the month heading ('' for none) and the days' labels. */
interface CalendarColumn {
  month: string;
  days: ({ date: string; level: number; label: string } | null)[];
}

/**
 * Fills the calendar grid with its cells as plain elements: the weekday column, then a
 * column per week (its month heading, then Monday to Sunday). A year is some 430 elements,
 * most of the home screen's; made by the view tree they took most of its first render,
 * made here they cost what the elements themselves cost. Texts go in as text, never as
 * markup.
 */
function fillCalendarGrid(grid: HTMLElement, weekdays: string[], columns: CalendarColumn[]): void {
  const doc = grid.ownerDocument;
  const span = (className: string | null, text = '') => {
    const el = doc.createElement('span');
    if (className) el.className = className;
    if (text) el.textContent = text;
    return el;
  };
  const cells = doc.createDocumentFragment();
  const head = doc.createElement('div');
  head.className = 'calendar-weekdays';
  head.append(span(null), ...weekdays.map((w) => span(null, w)));
  cells.append(head);
  for (const column of columns) {
    const week = doc.createElement('div');
    week.className = 'calendar-week';
    week.append(span('calendar-month', column.month));
    for (const day of column.days) {
      if (!day) {
        week.append(span('calendar-day empty'));
        continue;
      }
      const cell = span('calendar-day');
      cell.setAttribute('role', 'img');
      cell.dataset.date = day.date;
      cell.dataset.level = String(day.level);
      cell.setAttribute('aria-label', day.label);
      cell.title = day.label;
      week.append(cell);
    }
    cells.append(week);
  }
  grid.replaceChildren(cells);
}

function Calendar({ calendar }: { calendar: ReviewCalendar }) {
  const t = useTranslations('home.calendar');
  const format = useFormatter();
  const { first, last } = yearRange(calendar);
  const [year, setYear] = useState(last);
  const scroller = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const locale = useLocale();
  const { weekdays, columns } = useMemo(() => {
    const dayDate = new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric', timeZone: 'UTC' });
    const label = dayLabels((count, date) => t('reviewed', { count, date }));
    const month = (m: number) => format.dateTime(Date.UTC(2000, m, 1), { month: 'short', timeZone: 'UTC' });
    const weekday = (i: number) => format.dateTime(Date.UTC(2024, 0, 1 + i), { weekday: 'short', timeZone: 'UTC' });
    return {
      weekdays: [0, 1, 2, 3, 4, 5, 6].map((i) => (i % 2 === 0 && i < 5 ? weekday(i) : '')),
      columns: calendarWeeks(calendar, year).map(
        (w): CalendarColumn => ({
          month: w.month !== null ? month(w.month) : '',
          days: w.days.map((d) =>
            d
              ? {
                  date: d.date,
                  level: d.level,
                  label: label(d.count, dayDate.format(Date.parse(`${d.date}T00:00:00Z`))),
                }
              : null,
          ),
        }),
      ),
    };
  }, [calendar, year, locale, t, format]);
  // Filled in the commit, before the screen is painted.
  useLayoutEffect(() => {
    if (grid.current) fillCalendarGrid(grid.current, weekdays, columns);
  }, [weekdays, columns]);
  // Scrolled in the commit as well, so the first paint already shows the latest weeks.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) el.scrollLeft = year === last ? el.scrollWidth : 0;
  }, [year, last]);
  return (
    <section className="panel home-calendar">
      <div className="panel-title">
        <h2>{t('title')}</h2>
        <div className="row">
          <button type="button" className="button" disabled={year <= first} onClick={() => setYear(year - 1)}>
            {t('prevYear')}
          </button>
          <span data-testid="calendar-year">{year}</span>
          <button type="button" className="button" disabled={year >= last} onClick={() => setYear(year + 1)}>
            {t('nextYear')}
          </button>
        </div>
      </div>
      <div className="calendar-scroll" ref={scroller}>
        <div className="calendar-grid" ref={grid} />
      </div>
      <div className="calendar-legend">
        <small>{t('less')}</small>
        {[0, 1, 2, 3, 4].map((l) => (
          <span key={l} className="calendar-day" data-level={l} />
        ))}
        <small>{t('more')}</small>
      </div>
    </section>
  );
}

export function HomeScreen({ celebrate }: { celebrate: boolean }) {
  const t = useTranslations('home');
  const stats = useQuery(reviewStatsQuery).data;
  const counts = useQuery(countCardsQuery).data;
  const onboarding = useQuery(onboardingQuery()).data;
  const calendar = useQuery(reviewCalendarQuery).data;
  return (
    <div className="screen home-screen" data-screen="home">
      <div className="home-alert">
        <DictionaryStatusAlert />
      </div>
      <GettingStarted onboarding={onboarding} celebrate={celebrate} />
      <div className="figures">
        <Figure label={t('dayStreak')} value={String(stats?.day_streak ?? 0)} />
        <Figure label={t('daysLearned')} value={String(stats?.days_learned ?? 0)} />
        <Figure label={t('wordsSaved')} value={String(counts ? counts.learning + counts.later + counts.known : 0)} />
      </div>
      <div className="two-panels">
        <TodaysLearning />
        <RecentlySaved />
      </div>
      {calendar ? <Calendar calendar={calendar} /> : null}
    </div>
  );
}
