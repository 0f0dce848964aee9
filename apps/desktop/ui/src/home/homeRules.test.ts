import { createTranslator } from 'use-intl';
import { describe, expect, it } from 'vitest';
import en from '../i18n/en';
import ja from '../i18n/ja';
import type { ReviewSessionView } from '../shell/types';
import { calendarLevel, calendarWeeks, dayLabels, meaningSummary, todayState, yearRange } from './homeRules';

const session = (over: Partial<ReviewSessionView>) =>
  ({ ended_at: null, expired: false, answered: 3, ...over }) as ReviewSessionView;

describe('today state', () => {
  it.each([
    [session({}), 0, 0, 'in_progress'], // answered and open, even with nothing due
    [session({ ended_at: '2026-03-31T00:00:00Z' }), 4, 2, 'complete'],
    [session({ expired: true }), 0, 2, 'not_started'],
    [session({ answered: 0 }), 0, 0, 'no_cards_due'],
    [null, 0, 5, 'not_started'],
  ] as const)('%# → %s', (s, reviewed, due, want) => {
    expect(todayState(s, reviewed, due)).toBe(want);
  });
});

describe('calendar', () => {
  it("day labels are the translator's, in English and Japanese, however often a count recurs", () => {
    for (const [locale, messages] of [
      ['en', en],
      ['ja', ja],
    ] as const) {
      const t = createTranslator({ locale, messages, namespace: 'home.calendar' });
      const direct = (count: number, date: string) => t('reviewed', { count, date });
      const label = dayLabels(direct);
      for (const [count, date] of [
        [0, 'Mar 7'],
        [1, 'Mar 8'],
        [0, '3月9日'],
        [5, 'Mar 10'],
        [1, '$& $1'], // replacement patterns stay text
      ] as const) {
        expect(label(count, date)).toBe(direct(count, date));
      }
    }
    const t = createTranslator({ locale: 'ja', messages: ja, namespace: 'home.calendar' });
    expect(dayLabels((count, date) => t('reviewed', { count, date }))(3, '3月9日')).toBe('3月9日：3枚復習');
  });

  it('a message that leaves the date out, or repeats it, still gets the right text', () => {
    let calls = 0;
    const none = dayLabels((count) => `${++calls} ${count}`);
    expect([none(2, 'a'), none(2, 'b')]).toEqual(['2 2', '3 2']);
    const twice = dayLabels((count, date) => `${date}: ${count} (${date})`);
    expect([twice(1, 'Mar 7'), twice(1, 'Mar 8')]).toEqual(['Mar 7: 1 (Mar 7)', 'Mar 8: 1 (Mar 8)']);
  });

  it('levels: none, at least one, relative to the busiest day', () => {
    expect([0, 1, 3, 5, 10].map((c) => calendarLevel(c, 10))).toEqual([0, 1, 2, 2, 4]);
    expect(calendarLevel(1, 1000)).toBe(1);
  });

  it('grid of the current year runs from the week of 1 January to today, Monday first', () => {
    // 2026-01-01 is a Thursday; today 2026-03-04 is a Wednesday.
    const cal = {
      today: '2026-03-04',
      days: [
        { date: '2026-03-02', count: 3 },
        { date: '2026-02-10', count: 10 },
        { date: '2024-05-01', count: 1 },
      ],
    };
    const weeks = calendarWeeks(cal, 2026);
    expect(weeks[0].days.slice(0, 3)).toEqual([null, null, null]);
    expect(weeks[0].days[3]?.date).toBe('2026-01-01');
    expect(weeks[0].month).toBe(0);
    const last = weeks[weeks.length - 1];
    expect(last.days.map((d) => d?.date ?? null)).toEqual([
      '2026-03-02',
      '2026-03-03',
      '2026-03-04',
      null,
      null,
      null,
      null,
    ]);
    expect(last.days[0]?.level).toBe(2);
    expect(weeks.find((w) => w.month === 2)).toBe(weeks[weeks.length - 2]); // 1 March is a Sunday
    expect(yearRange(cal)).toEqual({ first: 2024, last: 2026 });
    // An earlier year runs to 31 December.
    const past = calendarWeeks(cal, 2024);
    expect(past[past.length - 1].days.filter(Boolean).pop()?.date).toBe('2024-12-31');
    expect(past.flatMap((w) => w.days).find((d) => d?.date === '2024-05-01')?.level).toBe(4);
  });
});

describe('meaning summary', () => {
  const sense = (definition: string, translations: object) => ({ definition, translations }) as never;
  it('definitions for a same-language card, glosses with qualifiers otherwise', () => {
    expect(
      meaningSummary({ lang: 'eng', target_lang: 'eng', senses: [sense('to move fast', {}), sense('to manage', {})] }),
    ).toBe('to move fast; to manage');
    const senses = [
      sense('x', { jpn: { qualifier: null, glosses: [{ text: '走る' }, { text: '駆ける' }] } }),
      sense('y', { jpn: { qualifier: { text: 'business' }, glosses: [{ text: '経営する' }] } }),
      sense('z', { jpn: { qualifier: null, glosses: [] } }),
    ];
    expect(meaningSummary({ lang: 'eng', target_lang: 'jpn', senses })).toBe('走る, 駆ける, [business] 経営する');
  });
});
