// The review session as a pure state machine: (state, event, now) -> state.
// An event that does not apply returns the same state object.

import type { ReviewPace, ReviewSessionView } from '../shell/types';
import type { Judgement, RetryReason } from './judge';
import { resumedQueue } from './session';

export type Status = 'idle' | 'empty' | 'ready' | 'reviewing' | 'complete';
export type PauseReason = 'user' | 'hidden' | 'elsewhere';
export type EndedBy = 'timer' | 'drained' | 'elsewhere';
export interface Pace {
  flip: number;
  type: number;
}

export interface ReviewState<C extends { id: string } = { id: string }> {
  status: Status;
  pool: C[];
  pace: Pace | ReviewPace;
  queue: C[];
  budgetMinutes: number | null;
  extendedMinutes: number;
  answered: number;
  answeredIds: string[];
  phase: 'front' | 'revealed';
  judgement: Judgement | null;
  retry: { reason: RetryReason; count: number } | null;
  paused: PauseReason | null;
  activeMs: number;
  runningSince: number | null;
  activeMsAtDeal: number;
  correctCount: number;
  streak: number;
  bestStreak: number;
  sessionId: string | null;
  holder: string | null;
  startedAt: number | null;
  plannedCards: number;
  endedBy: EndedBy | null;
}

export type ReviewEvent<C extends { id: string } = { id: string }> =
  | { type: 'LOAD'; cards: C[]; pace: Pace | ReviewPace }
  | { type: 'RESET' }
  | { type: 'START'; budget: number | null; sessionId: string; holder: string }
  | { type: 'RESUME_SESSION'; session: ReviewSessionView; cards: C[]; pace: Pace | ReviewPace; holder: string }
  | { type: 'TAKEN_OVER'; holder: string }
  | { type: 'ENDED_ELSEWHERE' }
  | { type: 'EXTEND'; minutes: number }
  | { type: 'PAUSE'; reason?: PauseReason }
  | { type: 'RESUME'; reason?: PauseReason }
  | { type: 'FLIP' }
  | { type: 'REVEAL_TYPED'; judgement: Judgement }
  | { type: 'RETRY_TYPED'; reason: RetryReason }
  | { type: 'NEXT'; correct?: boolean }
  | { type: 'REMOVE'; cardId: string }
  | { type: 'REPLACE'; card: C };

export function initialState<C extends { id: string }>(): ReviewState<C> {
  return {
    status: 'idle',
    pool: [],
    pace: { flip: 0, type: 0 },
    queue: [],
    budgetMinutes: null,
    extendedMinutes: 0,
    answered: 0,
    answeredIds: [],
    phase: 'front',
    judgement: null,
    retry: null,
    paused: null,
    activeMs: 0,
    runningSince: null,
    activeMsAtDeal: 0,
    correctCount: 0,
    streak: 0,
    bestStreak: 0,
    sessionId: null,
    holder: null,
    startedAt: null,
    plannedCards: 0,
    endedBy: null,
  };
}

type S = ReviewState<{ id: string }>;

export function clockStop(s: S, t: number): { activeMs: number; runningSince: null } {
  return {
    activeMs: s.runningSince !== null ? s.activeMs + Math.max(0, t - s.runningSince) : s.activeMs,
    runningSince: null,
  };
}

export const activeTime = (s: S, t: number) => clockStop(s, t).activeMs;
export const cardTime = (s: S, t: number) => Math.max(0, activeTime(s, t) - s.activeMsAtDeal);
export const remainingTime = (s: S, t: number) => (s.budgetMinutes ?? 0) * 60_000 - activeTime(s, t);
export const cardsLeft = (s: S) => s.queue.length + s.pool.length;
export const untimedTotal = (s: S) => s.answered + s.queue.length;
export const isRunning = (s: S) => s.status === 'reviewing' && s.paused === null;

export function progress(s: S, t: number): number {
  if (s.budgetMinutes === null) {
    const total = untimedTotal(s);
    return total === 0 ? 0 : s.answered / total;
  }
  const budget = s.budgetMinutes * 60_000;
  if (budget <= 0) return 1;
  return Math.min(1, Math.max(0, activeTime(s, t) / budget));
}

export function canExtend(s: S): boolean {
  return (
    s.status === 'complete' &&
    s.budgetMinutes !== null &&
    (s.endedBy === 'timer' || s.endedBy === 'drained') &&
    cardsLeft(s) > 0
  );
}

export function sessionStats(s: S, t?: number) {
  const active = t === undefined ? s.activeMs : activeTime(s, t);
  return {
    cards: s.answered,
    accuracy: s.answered ? s.correctCount / s.answered : null,
    secondsPerCard: s.answered ? active / s.answered / 1000 : null,
    bestStreak: s.bestStreak,
  };
}

export function sessionKey(s: S): string | null {
  return s.sessionId === null ? null : `${s.sessionId}:${s.status}:${s.paused === 'elsewhere'}`;
}

function complete<T extends S>(s: T, endedBy: EndedBy, now: number): T {
  return {
    ...s,
    ...clockStop(s, now),
    status: 'complete',
    phase: 'front',
    judgement: null,
    retry: null,
    paused: null,
    endedBy,
  };
}

export function reduce<C extends { id: string }>(
  state: ReviewState<C>,
  event: ReviewEvent<C>,
  now: number,
): ReviewState<C> {
  const s = state;
  switch (event.type) {
    case 'LOAD': {
      if (s.status === 'reviewing' || s.status === 'complete') {
        const queued = new Set(s.queue.map((c) => c.id));
        const answered = new Set(s.answeredIds);
        return {
          ...s,
          pool: event.cards.filter((c) => !queued.has(c.id) && !answered.has(c.id)),
          pace: event.pace,
        };
      }
      return {
        ...initialState<C>(),
        status: event.cards.length ? 'ready' : 'empty',
        pool: [...event.cards],
        pace: event.pace,
      };
    }
    case 'RESET':
      return initialState<C>();
    case 'START':
      if (s.status !== 'ready') return s;
      return {
        ...initialState<C>(),
        status: 'reviewing',
        pace: s.pace,
        queue: s.pool,
        budgetMinutes: event.budget,
        runningSince: now,
        sessionId: event.sessionId,
        holder: event.holder,
        startedAt: now,
        plannedCards: s.pool.length,
      };
    case 'RESUME_SESSION': {
      const v = event.session;
      const queue = resumedQueue(v, event.cards);
      const budget = v.budget_minutes === null ? null : v.budget_minutes + v.extended_minutes;
      const active = v.active_ms;
      const ending: EndedBy | null =
        queue.length === 0 ? 'drained' : budget !== null && active >= budget * 60_000 ? 'timer' : null;
      return {
        ...initialState<C>(),
        status: ending ? 'complete' : 'reviewing',
        pace: event.pace,
        queue,
        budgetMinutes: budget,
        extendedMinutes: v.extended_minutes,
        answered: v.answered,
        correctCount: v.correct,
        streak: v.streak,
        bestStreak: v.best_streak,
        answeredIds: [...v.graded_card_ids],
        plannedCards: v.planned_cards,
        sessionId: v.id,
        activeMs: active,
        activeMsAtDeal: active,
        runningSince: ending ? null : now,
        holder: event.holder,
        startedAt: Date.parse(v.started_at),
        endedBy: ending,
      };
    }
    case 'TAKEN_OVER':
      if (s.status !== 'reviewing' || event.holder === s.holder) return s;
      return { ...s, ...clockStop(s, now), paused: 'elsewhere', holder: event.holder };
    case 'ENDED_ELSEWHERE': {
      if (s.status !== 'reviewing') return s;
      const counted = s.phase === 'revealed' && s.judgement ? reduce(s, { type: 'NEXT' }, now) : s;
      return complete(counted, 'elsewhere', now);
    }
    case 'EXTEND':
      if (s.budgetMinutes === null || !canExtend(s)) return s;
      return {
        ...s,
        status: 'reviewing',
        queue: [...s.queue, ...s.pool],
        pool: [],
        budgetMinutes: s.budgetMinutes + event.minutes,
        extendedMinutes: s.extendedMinutes + event.minutes,
        phase: 'front',
        judgement: null,
        retry: null,
        paused: null,
        runningSince: now,
        activeMsAtDeal: s.activeMs,
        endedBy: null,
      };
    case 'PAUSE':
      if (s.status !== 'reviewing' || s.paused !== null) return s;
      return { ...s, ...clockStop(s, now), paused: event.reason ?? 'user' };
    case 'RESUME':
      if (s.status !== 'reviewing' || s.paused === null || s.paused === 'elsewhere') return s;
      if (event.reason === 'hidden' && s.paused !== 'hidden') return s;
      return { ...s, paused: null, runningSince: now };
    case 'FLIP':
      if (s.status !== 'reviewing' || s.phase !== 'front') return s;
      return { ...s, phase: 'revealed', retry: null };
    case 'REVEAL_TYPED':
      if (s.status !== 'reviewing' || s.phase !== 'front') return s;
      return { ...s, phase: 'revealed', judgement: event.judgement, retry: null };
    case 'RETRY_TYPED':
      if (s.status !== 'reviewing' || s.phase !== 'front') return s;
      return { ...s, retry: { reason: event.reason, count: (s.retry?.count ?? 0) + 1 } };
    case 'NEXT': {
      if (s.status !== 'reviewing' || s.phase !== 'revealed' || s.queue.length === 0) return s;
      const correct = event.correct ?? s.judgement?.correct ?? false;
      const [head, ...rest] = s.queue;
      const streak = correct ? s.streak + 1 : 0;
      const base: ReviewState<C> = { ...s, queue: rest };
      const ending: EndedBy | null =
        rest.length === 0 ? 'drained' : s.budgetMinutes !== null && remainingTime(base, now) <= 0 ? 'timer' : null;
      const next: ReviewState<C> = {
        ...base,
        answered: s.answered + 1,
        answeredIds: [...s.answeredIds, head.id],
        correctCount: s.correctCount + (correct ? 1 : 0),
        streak,
        bestStreak: Math.max(s.bestStreak, streak),
        activeMsAtDeal: activeTime(s, now),
        phase: 'front',
        judgement: null,
        retry: null,
        paused: null,
      };
      if (ending) return { ...next, ...clockStop(s, now), status: 'complete', endedBy: ending };
      // A card answered while paused restarts the stopped clock: the session runs again.
      return { ...next, runningSince: s.runningSince ?? now };
    }
    case 'REMOVE': {
      const id = event.cardId;
      if (s.pool.some((c) => c.id === id)) {
        const pool = s.pool.filter((c) => c.id !== id);
        const status = s.status === 'ready' && s.pool.length === 1 ? 'empty' : s.status;
        return { ...s, pool, status };
      }
      if (s.status !== 'reviewing' || !s.queue.some((c) => c.id === id)) return s;
      const queue = s.queue.filter((c) => c.id !== id);
      if (queue.length === 0) return complete({ ...s, queue }, 'drained', now);
      if (s.queue[0].id === id) {
        return { ...s, queue, phase: 'front', judgement: null, retry: null, activeMsAtDeal: activeTime(s, now) };
      }
      return { ...s, queue };
    }
    case 'REPLACE': {
      const id = event.card.id;
      if (!s.queue.some((c) => c.id === id) && !s.pool.some((c) => c.id === id)) return s;
      const swap = (list: C[]) => list.map((c) => (c.id === id ? event.card : c));
      return { ...s, queue: swap(s.queue), pool: swap(s.pool) };
    }
  }
}
