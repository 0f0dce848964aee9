import { describe, expect, it } from 'vitest';
import {
  activeTime,
  canExtend,
  cardTime,
  initialState,
  progress,
  type ReviewEvent,
  type ReviewState,
  reduce,
  remainingTime,
  sessionKey,
  sessionStats,
} from './reducer';
import { holderSurface, isStale, resumable, resumedQueue, sessionReadout } from './session';
import { sessionView } from './testCards';

type C = { id: string };
const c = (...ids: string[]): C[] => ids.map((id) => ({ id }));
const pace = { flip: 8, type: 12 };
const T0 = Date.UTC(2026, 2, 7, 10, 0, 0);

function run(events: [ReviewEvent<C>, number][], from: ReviewState<C> = initialState<C>()) {
  return events.reduce((s, [e, t]) => reduce(s, e, t), from);
}

const reviewing = (ids: string[], budget: number | null = null) =>
  run([
    [{ type: 'LOAD', cards: c(...ids), pace }, T0],
    [{ type: 'START', budget, sessionId: 's1', holder: 'desktop:i' }, T0],
  ]);

describe('reducer', () => {
  it('LOAD gives empty or ready; START only from ready', () => {
    const empty = reduce(initialState<C>(), { type: 'LOAD', cards: [], pace }, T0);
    expect(empty.status).toBe('empty');
    const start: ReviewEvent<C> = { type: 'START', budget: 5, sessionId: 's', holder: 'desktop:i' };
    expect(reduce(empty, start, T0)).toBe(empty);
    expect(reduce(initialState<C>(), start, T0).status).toBe('idle');
    const s = reviewing(['a', 'b'], 5);
    expect(s).toMatchObject({
      status: 'reviewing',
      pool: [],
      plannedCards: 2,
      budgetMinutes: 5,
      runningSince: T0,
      startedAt: T0,
    });
    expect(s.queue.map((x) => x.id)).toEqual(['a', 'b']);
    expect(reduce(s, start, T0)).toBe(s);
  });

  it('LOAD during a session refreshes only pool and pace; answered cards never return', () => {
    let s = reviewing(['a', 'b']);
    s = run(
      [
        [{ type: 'FLIP' }, T0 + 1000],
        [{ type: 'NEXT', correct: true }, T0 + 2000],
      ],
      s,
    );
    const newPace = { flip: 5, type: 6 };
    const after = reduce(s, { type: 'LOAD', cards: c('a', 'b', 'x'), pace: newPace }, T0 + 3000);
    expect(after.queue).toBe(s.queue);
    expect(after.pool.map((x) => x.id)).toEqual(['x']);
    expect(after.pace).toBe(newPace);
    expect(after.answered).toBe(1);
  });

  it('NEXT counts, streaks and ends drained or by timer only when time is up', () => {
    let s = reviewing(['a', 'b', 'c'], 1);
    s = run(
      [
        [{ type: 'FLIP' }, T0 + 10_000],
        [{ type: 'NEXT', correct: true }, T0 + 20_000],
        [{ type: 'FLIP' }, T0 + 30_000],
      ],
      s,
    );
    expect(s).toMatchObject({ answered: 1, correctCount: 1, streak: 1, bestStreak: 1, activeMsAtDeal: 20_000 });
    // The clock runs past the budget while a card is shown; only NEXT ends it.
    const late = T0 + 90_000;
    expect(remainingTime(s, late)).toBe(-30_000);
    expect(s.status).toBe('reviewing');
    const ended = reduce(s, { type: 'NEXT', correct: false }, late);
    expect(ended).toMatchObject({
      status: 'complete',
      endedBy: 'timer',
      activeMs: 90_000,
      runningSince: null,
      streak: 0,
    });
    const drained = run(
      [
        [{ type: 'FLIP' }, T0],
        [{ type: 'NEXT' }, T0 + 1000],
      ],
      reviewing(['a']),
    );
    expect(drained).toMatchObject({ status: 'complete', endedBy: 'drained', correctCount: 0, answeredIds: ['a'] });
  });

  it('NEXT without a revealed card changes nothing; the judgement decides without a flag', () => {
    const s = reviewing(['a', 'b']);
    expect(reduce(s, { type: 'NEXT', correct: true }, T0)).toBe(s);
    const j = { verdict: 'close' as const, correct: true, answer: 'x' };
    const after = run(
      [
        [{ type: 'REVEAL_TYPED', judgement: j }, T0],
        [{ type: 'NEXT' }, T0],
      ],
      s,
    );
    expect(after.correctCount).toBe(1);
    expect(after.judgement).toBeNull();
  });

  it('pauses and resumes follow their reasons', () => {
    const s = reviewing(['a', 'b']);
    const userPaused = reduce(s, { type: 'PAUSE' }, T0 + 5000);
    expect(userPaused).toMatchObject({ paused: 'user', activeMs: 5000, runningSince: null });
    expect(reduce(userPaused, { type: 'PAUSE', reason: 'hidden' }, T0)).toBe(userPaused);
    expect(reduce(userPaused, { type: 'RESUME', reason: 'hidden' }, T0 + 6000)).toBe(userPaused);
    expect(reduce(userPaused, { type: 'RESUME' }, T0 + 6000)).toMatchObject({ paused: null, runningSince: T0 + 6000 });
    const hidden = reduce(s, { type: 'PAUSE', reason: 'hidden' }, T0);
    expect(reduce(hidden, { type: 'RESUME', reason: 'hidden' }, T0).paused).toBeNull();
    const elsewhere = reduce(s, { type: 'TAKEN_OVER', holder: 'www:x' }, T0 + 1000);
    expect(elsewhere).toMatchObject({ paused: 'elsewhere', holder: 'www:x', activeMs: 1000 });
    expect(reduce(elsewhere, { type: 'RESUME' }, T0)).toBe(elsewhere);
    expect(reduce(s, { type: 'TAKEN_OVER', holder: 'desktop:i' }, T0)).toBe(s);
  });

  it('ENDED_ELSEWHERE counts a revealed typed answer but not a revealed flip', () => {
    const j = { verdict: 'correct' as const, correct: true, answer: 'x' };
    const typed = run(
      [
        [{ type: 'REVEAL_TYPED', judgement: j }, T0],
        [{ type: 'ENDED_ELSEWHERE' }, T0 + 10],
      ],
      reviewing(['a', 'b']),
    );
    expect(typed).toMatchObject({ status: 'complete', endedBy: 'elsewhere', answered: 1, correctCount: 1 });
    const flip = run(
      [
        [{ type: 'FLIP' }, T0],
        [{ type: 'ENDED_ELSEWHERE' }, T0 + 10],
      ],
      reviewing(['a', 'b']),
    );
    expect(flip).toMatchObject({ status: 'complete', endedBy: 'elsewhere', answered: 0 });
  });

  it('EXTEND after drained moves the pool into the queue and restarts the clock', () => {
    let s = reviewing(['a'], 5);
    s = run(
      [
        [{ type: 'FLIP' }, T0],
        [{ type: 'NEXT', correct: true }, T0 + 4000],
      ],
      s,
    );
    s = reduce(s, { type: 'LOAD', cards: c('a', 'b', 'c'), pace }, T0 + 5000);
    expect(canExtend(s)).toBe(true);
    const ext = reduce(s, { type: 'EXTEND', minutes: 5 }, T0 + 9000);
    expect(ext).toMatchObject({
      status: 'reviewing',
      budgetMinutes: 10,
      extendedMinutes: 5,
      runningSince: T0 + 9000,
      activeMsAtDeal: 4000,
      endedBy: null,
      pool: [],
    });
    expect(ext.queue.map((x) => x.id)).toEqual(['b', 'c']);
    const untimed = run(
      [
        [{ type: 'FLIP' }, T0],
        [{ type: 'NEXT' }, T0],
      ],
      reviewing(['a']),
    );
    const loaded = reduce(untimed, { type: 'LOAD', cards: c('b'), pace }, T0);
    expect(reduce(loaded, { type: 'EXTEND', minutes: 5 }, T0)).toBe(loaded);
  });

  it('RETRY_TYPED counts retries and keeps the front', () => {
    let s = reviewing(['a']);
    s = run(
      [
        [{ type: 'RETRY_TYPED', reason: 'script' }, T0],
        [{ type: 'RETRY_TYPED', reason: 'headword' }, T0],
      ],
      s,
    );
    expect(s).toMatchObject({ phase: 'front', retry: { reason: 'headword', count: 2 } });
    expect(reduce(s, { type: 'FLIP' }, T0).retry).toBeNull();
  });

  it('REMOVE from the pool, the head, another queued card and the last card', () => {
    const ready = reduce(initialState<C>(), { type: 'LOAD', cards: c('a'), pace }, T0);
    expect(reduce(ready, { type: 'REMOVE', cardId: 'a' }, T0).status).toBe('empty');
    let s = reduce(reviewing(['a', 'b', 'c']), { type: 'FLIP' }, T0 + 3000);
    const head = reduce(s, { type: 'REMOVE', cardId: 'a' }, T0 + 4000);
    expect(head).toMatchObject({ phase: 'front', activeMsAtDeal: 4000 });
    expect(head.queue.map((x) => x.id)).toEqual(['b', 'c']);
    const other = reduce(s, { type: 'REMOVE', cardId: 'c' }, T0 + 4000);
    expect(other).toMatchObject({ phase: 'revealed' });
    s = reviewing(['a']);
    expect(reduce(s, { type: 'REMOVE', cardId: 'a' }, T0 + 7000)).toMatchObject({
      status: 'complete',
      endedBy: 'drained',
      activeMs: 7000,
    });
    expect(reduce(s, { type: 'REMOVE', cardId: 'zz' }, T0)).toBe(s);
  });

  it('REPLACE swaps a card in queue and pool, else nothing', () => {
    const s = reviewing(['a', 'b']);
    const fresh = { id: 'b' };
    expect(reduce(s, { type: 'REPLACE', card: fresh }, T0).queue[1]).toBe(fresh);
    expect(reduce(s, { type: 'REPLACE', card: { id: 'q' } }, T0)).toBe(s);
  });

  it('RESUME_SESSION rebuilds the session from the stored view', () => {
    const s = reduce(
      initialState<C>(),
      { type: 'RESUME_SESSION', session: sessionView(), cards: c('c', 'b', 'a', 'x'), pace, holder: 'desktop:i' },
      T0,
    );
    expect(s).toMatchObject({
      status: 'reviewing',
      budgetMinutes: 10,
      answered: 1,
      correctCount: 1,
      answeredIds: ['a'],
      activeMs: 60_000,
      activeMsAtDeal: 60_000,
      runningSince: T0,
      holder: 'desktop:i',
      sessionId: 's9',
      startedAt: Date.parse('2026-03-07T09:00:00.000Z'),
    });
    expect(s.queue.map((x) => x.id)).toEqual(['b', 'c', 'x']);
    const drained = reduce(
      initialState<C>(),
      { type: 'RESUME_SESSION', session: sessionView(), cards: c('a'), pace, holder: 'desktop:i' },
      T0,
    );
    expect(drained).toMatchObject({ status: 'complete', endedBy: 'drained', runningSince: null });
    const timer = reduce(
      initialState<C>(),
      {
        type: 'RESUME_SESSION',
        session: sessionView({ active_ms: 600_000 }),
        cards: c('b'),
        pace,
        holder: 'desktop:i',
      },
      T0,
    );
    expect(timer).toMatchObject({ status: 'complete', endedBy: 'timer' });
  });

  it('derived values', () => {
    const s = reduce(reviewing(['a', 'b', 'c', 'd'], 2), { type: 'FLIP' }, T0);
    const t = T0 + 30_000;
    expect(activeTime(s, t)).toBe(30_000);
    expect(cardTime(s, t)).toBe(30_000);
    expect(progress(s, t)).toBe(0.25);
    expect(progress(s, T0 + 1e9)).toBe(1);
    expect(sessionKey(s)).toBe('s1:reviewing:false');
    expect(sessionKey(initialState())).toBeNull();
    const one = reduce(s, { type: 'NEXT', correct: true }, t);
    expect(sessionStats(one, T0 + 40_000)).toEqual({ cards: 1, accuracy: 1, secondsPerCard: 40, bestStreak: 1 });
    expect(sessionStats(reviewing(['a']))).toEqual({ cards: 0, accuracy: null, secondsPerCard: null, bestStreak: 0 });
    const untimed = run(
      [
        [{ type: 'FLIP' }, T0],
        [{ type: 'NEXT' }, T0],
      ],
      reviewing(['a', 'b', 'c']),
    );
    expect(progress(untimed, T0)).toBeCloseTo(1 / 3);
  });
});

describe('stored sessions', () => {
  it('readout, holder surface, resumed queue', () => {
    expect(sessionReadout(sessionView({ active_ms: 5 * 60_000 + 59_000, extended_minutes: 5 }))).toEqual({
      kind: 'time',
      elapsed: 5,
      budget: 15,
    });
    expect(sessionReadout(sessionView({ budget_minutes: null }))).toEqual({ kind: 'cards', answered: 1, total: 3 });
    expect(['www:1', 'desktop:x:y', 'extension', 'phone:1', '', null].map(holderSurface)).toEqual([
      'www',
      'desktop',
      'extension',
      null,
      null,
      null,
    ]);
    expect(resumedQueue(sessionView({ queue_ids: ['z', 'b', 'a'] }), c('a', 'q', 'b')).map((x) => x.id)).toEqual([
      'b',
      'q',
    ]);
  });

  it('staleness: six hours idle, the next local midnight, a later reader date', () => {
    const view = sessionView({
      started_local_date: '2026-03-07',
      utc_offset_minutes: 540,
      last_activity_at: '2026-03-07T09:00:00Z',
    });
    const at = (iso: string) => Date.parse(iso);
    expect(isStale(view, at('2026-03-07T14:59:59Z'), '2026-03-07')).toBe(false);
    // Local midnight in UTC+9 is 15:00 UTC on the 7th.
    expect(isStale(view, at('2026-03-07T15:00:00Z'), '2026-03-07')).toBe(true);
    expect(isStale(view, at('2026-03-07T10:00:00Z'), '2026-03-08')).toBe(true);
    const idle = sessionView({ utc_offset_minutes: 0, last_activity_at: '2026-03-07T09:00:00Z' });
    expect(isStale(idle, at('2026-03-07T15:00:00Z'), '2026-03-07')).toBe(false);
    expect(isStale(idle, at('2026-03-07T15:00:00.001Z'), '2026-03-07')).toBe(true);
  });

  it('resumable needs answers and an open session', () => {
    const now = Date.parse('2026-03-07T09:10:00.000Z');
    // Local dates follow the test machine's zone; use a session that started today there.
    const local = new Date(now);
    const today = `${local.getFullYear()}-${String(local.getMonth() + 1).padStart(2, '0')}-${String(local.getDate()).padStart(2, '0')}`;
    const open = sessionView({
      started_local_date: today,
      utc_offset_minutes: -local.getTimezoneOffset(),
      last_activity_at: '2026-03-07T09:05:00Z',
    });
    expect(resumable(open, now)).toBe(open);
    expect(resumable({ ...open, answered: 0 }, now)).toBeNull();
    expect(resumable({ ...open, ended_at: '2026-03-07T09:06:00Z' }, now)).toBeNull();
    expect(resumable({ ...open, last_activity_at: '2026-03-07T03:00:00Z' }, now)).toBeNull();
    expect(resumable(null, now)).toBeNull();
  });
});
