// The review controller: runs the reducer, calls the session and grade stores
// for each change, and keeps the 30-second heartbeat loop while a session runs.

import { localDate, utcOffsetMinutes } from '../shell/dates';
import { logFailure } from '../shell/logger';
import type { ReviewMode, ReviewPace, ReviewSessionView } from '../shell/types';
import type { ReviewCard } from './cardView';
import { judge } from './judge';
import {
  activeTime,
  cardTime,
  initialState,
  isRunning,
  type Pace,
  type ReviewEvent,
  type ReviewState,
  reduce,
  sessionKey,
} from './reducer';
import { HEARTBEAT_MS } from './session';

export type Surface = 'www' | 'desktop' | 'extension';

export interface SessionStartInput {
  id: string;
  startedAt: string;
  startedLocalDate: string;
  utcOffsetMinutes: number;
  surface: Surface;
  budgetMinutes: number | null;
  plannedCards: number;
  queueIds: string[];
  holder: string;
  updatedAt: string;
}

export interface SessionUpdate {
  activeMs?: number;
  extendedMinutes?: number;
  holder?: string;
  updatedAt: string;
}

export type HeartbeatAnswer = { ok: true } | { ok: false; ended: true } | { ok: false; holder: string };

export interface SessionStore {
  start(input: SessionStartInput): Promise<void>;
  claim(sessionId: string, holder: string, updatedAt: string): Promise<ReviewSessionView>;
  update(sessionId: string, update: SessionUpdate): Promise<void>;
  end(sessionId: string, endedBy: 'timer' | 'drained', activeMs: number, updatedAt: string): Promise<void>;
  heartbeat(sessionId: string, holder: string, activeMs: number): Promise<HeartbeatAnswer>;
}

export interface GradeStore {
  grade(
    cardId: string,
    correct: boolean,
    context: { durationMs: number; mode: ReviewMode; sessionId: string | null },
  ): Promise<undefined | { holder?: string | null } | null>;
}

export interface ControllerOptions {
  surface: Surface;
  holder: string;
  newId: () => string;
  /** Milliseconds since the epoch; read once per dispatch. */
  now?: () => number;
}

/** A store failure, carrying the store's own error. */
export class StoreFailed extends Error {
  readonly tag = 'StoreFailed';
  constructor(readonly original: unknown) {
    super('StoreFailed');
  }
}

export type Card = ReviewCard;
export type State = ReviewState<Card>;

// ---- Store calls -------------------------------------------------------------------

/** The controller's store calls: tracked until they settle, and serialised per session. */
function storeCalls() {
  const pending = new Set<Promise<unknown>>();
  // Calls that change one session run one after another, in the order they were
  // made, so that an end and a later extension cannot reach the store reversed.
  const chains = new Map<string, Promise<unknown>>();

  function track<T>(promise: Promise<T>): Promise<T> {
    pending.add(promise);
    const done = () => pending.delete(promise);
    promise.then(done, done);
    return promise;
  }

  /** Runs `call` after the session's earlier calls; a failure comes back as StoreFailed. */
  function onSession<T>(sessionId: string, call: () => Promise<T>): Promise<T> {
    const previous = chains.get(sessionId) ?? Promise.resolve();
    const result = previous.then(call);
    const settledTail = result.then(
      () => undefined,
      () => undefined,
    );
    chains.set(sessionId, settledTail);
    settledTail.then(() => {
      if (chains.get(sessionId) === settledTail) chains.delete(sessionId);
    });
    return track(result.catch((error) => Promise.reject(new StoreFailed(error))));
  }

  return {
    track,
    onSession,
    /** A session call whose failure is ignored: the local state has already moved on. */
    background(sessionId: string, call: () => Promise<unknown>): void {
      onSession(sessionId, call).catch(logFailure('review_session_call_failed'));
    },
    async settled(): Promise<void> {
      while (pending.size > 0) await Promise.allSettled([...pending]);
    },
  };
}

type StoreCalls = ReturnType<typeof storeCalls>;

// ---- Heartbeat scopes --------------------------------------------------------------

/** One session key's lifetime: answers that arrive after it closed are dropped. */
interface Scope {
  open: boolean;
  loop: { stop(): void } | null;
}

/** Starts the scope's heartbeat loop (replacing its previous one): a wait, then beats
 * with `every` milliseconds between the end of one and the start of the next. */
function startLoop(target: Scope, firstWait: number, every: number, beat: (stopped: () => boolean) => Promise<void>) {
  target.loop?.stop();
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const wait = (ms: number, then: () => void) => {
    if (stopped) return;
    timer = setTimeout(() => {
      timer = null;
      if (!stopped) then();
    }, ms);
  };
  const next = () => {
    beat(() => stopped || !target.open).finally(() => wait(every, next));
  };
  target.loop = {
    stop() {
      stopped = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
  wait(firstWait, next);
}

// ---- Session store effects ---------------------------------------------------------

interface EffectContext {
  sessions: SessionStore;
  calls: StoreCalls;
  surface: Surface;
  holder: string;
  /** Whether this surface holds the session; read and set by the effects. */
  holding: { value: boolean };
}

/** The session-store calls that one applied event causes (only with a session id). */
function sessionEffects(ctx: EffectContext, event: ReviewEvent<Card>, old: State, next: State, now: number): void {
  const id = next.sessionId;
  if (!id) return;
  const { sessions, calls, holder, holding } = ctx;
  const t = new Date(now).toISOString();
  switch (event.type) {
    case 'START':
      holding.value = true;
      calls.background(id, () =>
        sessions.start({
          id,
          startedAt: t,
          startedLocalDate: localDate(now),
          utcOffsetMinutes: utcOffsetMinutes(now),
          surface: ctx.surface,
          holder,
          budgetMinutes: next.budgetMinutes,
          plannedCards: next.plannedCards,
          queueIds: next.queue.map((c) => c.id),
          updatedAt: t,
        }),
      );
      break;
    case 'RESUME_SESSION':
      holding.value = next.status === 'reviewing';
      if (holding.value && event.session.holder !== holder) calls.background(id, () => sessions.claim(id, holder, t));
      break;
    case 'PAUSE':
    case 'TAKEN_OVER':
      calls.background(id, () => sessions.update(id, { activeMs: next.activeMs, updatedAt: t }));
      break;
    case 'EXTEND': {
      const update: SessionUpdate = { extendedMinutes: next.extendedMinutes, activeMs: next.activeMs, updatedAt: t };
      if (!holding.value) update.holder = holder;
      holding.value = true;
      calls.background(id, () => sessions.update(id, update));
      break;
    }
    default:
      break;
  }
  const endedHere = next.endedBy === 'timer' || next.endedBy === 'drained';
  if (old.status !== 'complete' && next.status === 'complete' && endedHere) {
    const endedBy = next.endedBy as 'timer' | 'drained';
    calls.background(id, () => sessions.end(id, endedBy, next.activeMs, t));
  }
}

// ---- The controller ----------------------------------------------------------------

function checkHolder(surface: Surface, holder: string): void {
  if (!holder.startsWith(`${surface}:`) || holder.length <= surface.length + 1) {
    throw new Error(`holder ${holder} is not a ${surface}:<id> holder`);
  }
}

const originalOf = (error: unknown) => (error instanceof StoreFailed ? error.original : error);

export function createReviewController(grades: GradeStore, sessions: SessionStore, options: ControllerOptions) {
  const { surface, holder } = options;
  checkHolder(surface, holder);
  const clock = options.now ?? (() => Date.now());
  const calls = storeCalls();
  const effects: EffectContext = { sessions, calls, surface, holder, holding: { value: false } };

  let state: State = initialState<Card>();
  const listeners = new Set<() => void>();
  let scope: Scope | null = null;

  async function heartbeat(dropped: () => boolean): Promise<void> {
    const sessionId = state.sessionId;
    if (!sessionId) return;
    const active = activeTime(state, clock());
    try {
      const answer = await calls.onSession(sessionId, () => sessions.heartbeat(sessionId, holder, active));
      if (dropped() || answer.ok) return;
      if ('ended' in answer && answer.ended) send({ type: 'ENDED_ELSEWHERE' });
      else if ('holder' in answer) send({ type: 'TAKEN_OVER', holder: answer.holder });
    } catch {
      // A failed heartbeat is ignored; the loop goes on.
    }
  }

  // A changed session key closes the current scope (ending its loop) and opens a fresh one.
  function followSessionKey(old: State, next: State): boolean {
    if (sessionKey(old) === sessionKey(next)) return false;
    if (scope) {
      scope.open = false;
      scope.loop?.stop();
    }
    scope = sessionKey(next) !== null ? { open: true, loop: null } : null;
    return true;
  }

  // The loop runs while the session runs; it starts at once after a pause.
  function followRunning(old: State, next: State, keyChanged: boolean): void {
    if (isRunning(next) && (keyChanged || !isRunning(old))) {
      if (scope) startLoop(scope, old.paused !== null ? 0 : HEARTBEAT_MS, HEARTBEAT_MS, heartbeat);
    } else if (!isRunning(next) && isRunning(old) && scope) {
      scope.loop?.stop();
      scope.loop = null;
    }
  }

  function send(event: ReviewEvent<Card>): void {
    const now = clock();
    const old = state;
    const next = reduce(old, event, now);
    if (next === old) return;
    state = next;
    for (const listener of [...listeners]) listener();
    const keyChanged = followSessionKey(old, next);
    sessionEffects(effects, event, old, next, now);
    followRunning(old, next, keyChanged);
  }

  // The grade of one card; a holder in the answer that is not ours means another
  // surface took the session, as long as the scope of the call is still open.
  function gradeCall(cardId: string, correct: boolean, mode: ReviewMode): Promise<void> {
    const bound = scope;
    const context = { durationMs: cardTime(state, clock()), mode, sessionId: state.sessionId };
    const call = calls.track(
      (async () => {
        let answer: Awaited<ReturnType<GradeStore['grade']>>;
        try {
          answer = await grades.grade(cardId, correct, context);
        } catch (error) {
          throw new StoreFailed(error);
        }
        const other = answer && typeof answer === 'object' ? answer.holder : null;
        if (other && other !== holder && bound?.open) send({ type: 'TAKEN_OVER', holder: other });
      })(),
    );
    return call.catch((error) => Promise.reject(originalOf(error)));
  }

  const current = () => (state.status === 'reviewing' ? state.queue[0] : undefined);

  return {
    getSnapshot: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    send,
    start(budget: number | null) {
      send({ type: 'START', budget, sessionId: options.newId(), holder });
    },
    resume(session: ReviewSessionView, cards: Card[], pace: Pace | ReviewPace) {
      send({ type: 'RESUME_SESSION', session, cards, pace, holder });
    },
    gradeFlip(correct: boolean): Promise<void> {
      const card = current();
      if (!card || state.phase !== 'revealed') return Promise.resolve();
      const done = gradeCall(card.id, correct, 'flip');
      send({ type: 'NEXT', correct });
      return done;
    },
    submitTyped(text: string): Promise<void> {
      const card = current();
      if (!card || state.phase !== 'front' || text.trim() === '') return Promise.resolve();
      const judgement = judge(card, text);
      if (judgement.verdict === 'retry') {
        send({ type: 'RETRY_TYPED', reason: judgement.reason! });
        return Promise.resolve();
      }
      send({ type: 'REVEAL_TYPED', judgement });
      return gradeCall(card.id, judgement.correct, 'type');
    },
    async takeBack(): Promise<void> {
      const id = state.sessionId;
      if (!id || state.status !== 'reviewing' || state.paused !== 'elsewhere') return;
      const bound = scope;
      let view: ReviewSessionView;
      try {
        view = await calls.onSession(id, () => sessions.claim(id, holder, new Date(clock()).toISOString()));
      } catch (error) {
        throw originalOf(error);
      }
      if (bound?.open) {
        const cards = [...state.queue, ...state.pool];
        send({ type: 'RESUME_SESSION', session: view, cards, pace: state.pace, holder });
      }
    },
    settled: calls.settled,
  };
}

export type ReviewController = ReturnType<typeof createReviewController>;
