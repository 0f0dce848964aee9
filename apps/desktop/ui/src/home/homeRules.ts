// The home screen's pure rules: today's review state, the calendar grid and its colour
// levels, and the one-line meaning of a recently saved card.
import type { CardView, ReviewCalendar, ReviewSessionView } from '../shell/types';

export type TodayState = 'in_progress' | 'complete' | 'not_started' | 'no_cards_due';

export function todayState(
  session: ReviewSessionView | null | undefined,
  reviewedToday: number,
  due: number,
): TodayState {
  if (session && session.ended_at === null && !session.expired && session.answered > 0) return 'in_progress';
  if (reviewedToday > 0) return 'complete';
  if (due > 0) return 'not_started';
  return 'no_cards_due';
}

/** 0 without reviews, else 1 to 4 relative to the year's busiest day. */
export function calendarLevel(count: number, highest: number): number {
  if (count <= 0 || highest <= 0) return 0;
  return Math.max(1, Math.ceil((count / highest) * 4));
}

export interface CalendarDay {
  date: string; // YYYY-MM-DD
  count: number;
  level: number;
}
export interface CalendarWeek {
  /** Monday first; null outside the year or after the last day shown. */
  days: (CalendarDay | null)[];
  /** The month (0-11) whose first day falls in this week, or null. */
  month: number | null;
}

const DAY_MS = 86_400_000;
const iso = (t: number) => new Date(t).toISOString().slice(0, 10);
const utc = (date: string) => Date.parse(`${date}T00:00:00Z`);

/**
 * A day's label, `message(count, date)` formatted once per distinct count with a slot
 * where the date goes and the date put in after. A year's calendar labels up to 366
 * days with few distinct counts; a label per day through the translator was the
 * largest part of the home screen's first render. A message without the slot (one that
 * leaves the date out) is formatted for each day as before.
 */
export function dayLabels(message: (count: number, date: string) => string): (count: number, date: string) => string {
  const slot = '\uE000';
  const byCount = new Map<number, string>();
  return (count, date) => {
    let text = byCount.get(count);
    if (text === undefined) {
      text = message(count, slot);
      byCount.set(count, text);
    }
    return text.includes(slot) ? text.replaceAll(slot, () => date) : message(count, date);
  };
}

export function yearRange(calendar: ReviewCalendar): { first: number; last: number } {
  const last = Number(calendar.today.slice(0, 4));
  const oldest = calendar.days.reduce<string | null>((m, d) => (m === null || d.date < m ? d.date : m), null);
  return { first: oldest ? Math.min(last, Number(oldest.slice(0, 4))) : last, last };
}

/** Week columns of `year`: from the week of 1 January to the week of the last day shown. */
export function calendarWeeks(calendar: ReviewCalendar, year: number): CalendarWeek[] {
  const counts = new Map<string, number>();
  let highest = 0;
  for (const d of calendar.days) {
    if (!d.date.startsWith(`${year}-`)) continue;
    counts.set(d.date, d.count);
    highest = Math.max(highest, d.count);
  }
  const start = Date.UTC(year, 0, 1);
  const end = String(year) === calendar.today.slice(0, 4) ? utc(calendar.today) : Date.UTC(year, 11, 31);
  const monday = start - ((new Date(start).getUTCDay() + 6) % 7) * DAY_MS;
  const weeks: CalendarWeek[] = [];
  for (let w = monday; w <= end; w += 7 * DAY_MS) {
    const days: (CalendarDay | null)[] = [];
    let month: number | null = null;
    for (let i = 0; i < 7; i++) {
      const t = w + i * DAY_MS;
      if (t < start || t > end) {
        days.push(null);
        continue;
      }
      const date = iso(t);
      if (date.endsWith('-01')) month = new Date(t).getUTCMonth();
      const count = counts.get(date) ?? 0;
      days.push({ date, count, level: calendarLevel(count, highest) });
    }
    weeks.push({ days, month });
  }
  return weeks;
}

/** The meaning line of a saved card; empty when there is nothing to show. */
export function meaningSummary(card: Pick<CardView, 'lang' | 'target_lang' | 'senses'>): string {
  if (card.target_lang === card.lang) return card.senses.map((s) => s.definition).join('; ');
  const parts: string[] = [];
  for (const sense of card.senses) {
    const tr = sense.translations?.[card.target_lang];
    if (!tr || tr.glosses.length === 0) continue;
    const glosses = tr.glosses.map((g) => g.text).join(', ');
    parts.push(tr.qualifier ? `[${tr.qualifier.text}] ${glosses}` : glosses);
  }
  return parts.join(', ');
}
