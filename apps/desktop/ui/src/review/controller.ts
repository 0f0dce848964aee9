// The review controller: runs the reducer, calls the session and grade stores
// for each change, and keeps the 30-second heartbeat loop while a session runs.
import { judge } from './judge';
import {
  activeTime,
  cardTime,
  initialState,
  isRunning,
  reduce,
  sessionKey,
  type Pace,
  type ReviewEvent,
  type ReviewState,
} from './reducer';
import { HEARTBEAT_MS } from './session';
import type { ReviewCard } from './cardView';
import { localDate, utcOffsetMinutes } from '../shell/dates';
import type { ReviewMode, ReviewPace, ReviewSessionView } from '../shell/types';
import { logFailure } from '../shell/logger';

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
  ): Promise<void | { holder?: string | null } | null>;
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

interface Scope {
  open: boolean;
  loop: { stop(): void } | null;
}

export type Card = ReviewCard;
export type State = ReviewState<Card>;

export function createReviewController(grades: GradeStore, sessions: SessionStore, options: ControllerOptions) {
  const { surface, holder } = options;
  if (!holder.startsWith(`${surface}:`) || holder.length <= surface.length + 1) {
    throw new Error(`holder ${holder} is not a ${surface}:<id> holder`);
  }
  const clock = options.now ?? (() => Date.now());
  const iso = (t: number) => new Date(t).toISOString();

  let state: State = initialState<Card>();
  const listeners = new Set<() => void>();
  let scope: Scope | null = null;
  let holding = false;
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

  function background(sessionId: string, call: () => Promise<unknown>): void {
    onSession(sessionId, call).catch(logFailure('review_session_call_failed'));
  }

  function closeScope(): void {
    if (!scope) return;
    scope.open = false;
    scope.loop?.stop();
    scope = null;
  }

  function startLoop(target: Scope, firstWait: number): void {
    target.loop?.stop();
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const loop = {
      stop() {
        stopped = true;
        if (timer !== null) clearTimeout(timer);
        timer = null;
      },
    };
    const wait = (ms: number, then: () => void) => {
      if (stopped) return;
      timer = setTimeout(() => {
        timer = null;
        if (!stopped) then();
      }, ms);
    };
    const beat = () => {
      heartbeat(() => stopped || !target.open).finally(() => wait(HEARTBEAT_MS, beat));
    };
    target.loop = loop;
    wait(firstWait, beat);
  }

  async function heartbeat(dropped: () => boolean): Promise<void> {
    const sessionId = state.sessionId;
    if (!sessionId) return;
    const active = activeTime(state, clock());
    try {
      const answer = await onSession(sessionId, () => sessions.heartbeat(sessionId, holder, active));
      if (dropped() || answer.ok) return;
      if ('ended' in answer && answer.ended) send({ type: 'ENDED_ELSEWHERE' });
      else if ('holder' in answer) send({ type: 'TAKEN_OVER', holder: answer.holder });
    } catch {
      // A failed heartbeat is ignored; the loop goes on.
    }
  }

  function send(event: ReviewEvent<Card>): void {
    const now = clock();
    const old = state;
    const next = reduce(old, event, now);
    if (next === old) return;
    state = next;
    for (const listener of [...listeners]) listener();

    const keyChanged = sessionKey(old) !== sessionKey(next);
    if (keyChanged) {
      closeScope();
      if (sessionKey(next) !== null) scope = { open: true, loop: null };
    }

    const id = next.sessionId;
    if (id) {
      const t = iso(now);
      switch (event.type) {
        case 'START':
          holding = true;
          background(id, () =>
            sessions.start({
              id,
              startedAt: t,
              startedLocalDate: localDate(now),
              utcOffsetMinutes: utcOffsetMinutes(now),
              surface,
              holder,
              budgetMinutes: next.budgetMinutes,
              plannedCards: next.plannedCards,
              queueIds: next.queue.map((c) => c.id),
              updatedAt: t,
            }),
          );
          break;
        case 'RESUME_SESSION':
          holding = next.status === 'reviewing';
          if (holding && event.session.holder !== holder) background(id, () => sessions.claim(id, holder, t));
          break;
        case 'PAUSE':
        case 'TAKEN_OVER':
          background(id, () => sessions.update(id, { activeMs: next.activeMs, updatedAt: t }));
          break;
        case 'EXTEND': {
          const update: SessionUpdate = {
            extendedMinutes: next.extendedMinutes,
            activeMs: next.activeMs,
            updatedAt: t,
          };
          if (!holding) update.holder = holder;
          holding = true;
          background(id, () => sessions.update(id, update));
          break;
        }
        default:
          break;
      }
      if (
        old.status !== 'complete' &&
        next.status === 'complete' &&
        (next.endedBy === 'timer' || next.endedBy === 'drained')
      ) {
        const endedBy = next.endedBy;
        background(id, () => sessions.end(id, endedBy, next.activeMs, t));
      }
    }

    if (isRunning(next) && (keyChanged || !isRunning(old))) {
      if (scope) startLoop(scope, old.paused !== null ? 0 : HEARTBEAT_MS);
    } else if (!isRunning(next) && isRunning(old)) {
      scope?.loop?.stop();
      if (scope) scope.loop = null;
    }
  }

  function gradeCall(cardId: string, correct: boolean, mode: ReviewMode): Promise<void> {
    const bound = scope;
    const context = { durationMs: cardTime(state, clock()), mode, sessionId: state.sessionId };
    const call = track(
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
    return call.catch((error) => Promise.reject(error instanceof StoreFailed ? error.original : error));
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
        view = await onSession(id, () => sessions.claim(id, holder, iso(clock())));
      } catch (error) {
        throw error instanceof StoreFailed ? error.original : error;
      }
      if (bound?.open) {
        send({ type: 'RESUME_SESSION', session: view, cards: [...state.queue, ...state.pool], pace: state.pace, holder });
      }
    },
    async settled(): Promise<void> {
      while (pending.size > 0) await Promise.allSettled([...pending]);
    },
  };
}

export type ReviewController = ReturnType<typeof createReviewController>;
