import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createReviewController, type HeartbeatAnswer, type SessionStore } from './controller';
import { cards, sessionView } from './testCards';

const HOLDER = 'desktop:install-1';
const T0 = Date.UTC(2026, 2, 7, 10, 0, 0);
const pace = { flip: 8, type: 12 };

function harness(
  opts: {
    heartbeat?: () => Promise<HeartbeatAnswer>;
    grade?: () => Promise<undefined | { holder?: string | null } | null>;
  } = {},
) {
  const log: string[] = [];
  const sessions: SessionStore = {
    start: vi.fn(async (input) => void log.push(`start ${input.id} ${input.queueIds.join(',')}`)),
    claim: vi.fn(async (id) => {
      log.push(`claim ${id}`);
      return sessionView({ id, holder: HOLDER, queue_ids: ['b', 'c'], graded_card_ids: ['a'] });
    }),
    update: vi.fn(async (id, u) => void log.push(`update ${id} ${JSON.stringify(u)}`)),
    end: vi.fn(async (id, by, ms) => void log.push(`end ${id} ${by} ${ms}`)),
    heartbeat: vi.fn(opts.heartbeat ?? (async () => ({ ok: true }) as HeartbeatAnswer)),
  };
  const grades = { grade: vi.fn(opts.grade ?? (async () => undefined)) };
  let n = 0;
  const controller = createReviewController(grades, sessions, {
    surface: 'desktop',
    holder: HOLDER,
    newId: () => `s${++n}`,
  });
  return { controller, sessions, grades, log };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('review controller', () => {
  it('refuses a holder that is not "<surface>:<id>"', () => {
    const make = (holder: string) => () =>
      createReviewController({ grade: async () => {} }, {} as SessionStore, {
        surface: 'desktop',
        holder,
        newId: () => 'x',
      });
    expect(make('desktop:')).toThrow('holder desktop: is not a desktop:<id> holder');
    expect(make('www:abc')).toThrow('holder www:abc is not a desktop:<id> holder');
    expect(make('desktop:a')).not.toThrow();
  });

  it('START in any status but ready calls no store', async () => {
    const { controller, sessions } = harness();
    controller.start(5);
    controller.send({ type: 'LOAD', cards: [], pace });
    controller.start(5);
    await controller.settled();
    expect(sessions.start).not.toHaveBeenCalled();
    expect(controller.getSnapshot().status).toBe('empty');
  });

  it('a flip session: start, grade with the card time, end when drained', async () => {
    const { controller, sessions, grades, log } = harness();
    const seen: string[] = [];
    controller.subscribe(() => seen.push(controller.getSnapshot().status));
    controller.send({ type: 'LOAD', cards: cards('a', 'b'), pace });
    controller.start(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(sessions.start).toHaveBeenCalledWith(
      expect.objectContaining({
        id: 's1',
        surface: 'desktop',
        holder: HOLDER,
        budgetMinutes: null,
        plannedCards: 2,
        queueIds: ['a', 'b'],
        startedAt: new Date(T0).toISOString(),
      }),
    );
    vi.advanceTimersByTime(4000);
    controller.send({ type: 'FLIP' });
    await controller.gradeFlip(true);
    expect(grades.grade).toHaveBeenCalledWith('a', true, { durationMs: 4000, mode: 'flip', sessionId: 's1' });
    vi.advanceTimersByTime(3000);
    controller.send({ type: 'FLIP' });
    await controller.gradeFlip(false);
    expect(grades.grade).toHaveBeenLastCalledWith('b', false, { durationMs: 3000, mode: 'flip', sessionId: 's1' });
    await controller.settled();
    expect(controller.getSnapshot()).toMatchObject({
      status: 'complete',
      endedBy: 'drained',
      answered: 2,
      correctCount: 1,
    });
    expect(log).toEqual(['start s1 a,b', 'end s1 drained 7000']);
    expect(seen).toEqual(['ready', 'reviewing', 'reviewing', 'reviewing', 'reviewing', 'complete']);
  });

  it('gradeFlip before the reveal does nothing', async () => {
    const { controller, grades } = harness();
    controller.send({ type: 'LOAD', cards: cards('a'), pace });
    controller.start(5);
    await controller.gradeFlip(true);
    expect(grades.grade).not.toHaveBeenCalled();
    expect(controller.getSnapshot().answered).toBe(0);
  });

  it('typed answers: retry, then a judged answer graded with its flag', async () => {
    const { controller, grades } = harness();
    controller.send({ type: 'LOAD', cards: cards('a', 'b'), pace });
    controller.start(null);
    await controller.submitTyped('   ');
    await controller.submitTyped('word-a');
    expect(controller.getSnapshot().retry).toEqual({ reason: 'headword', count: 1 });
    expect(grades.grade).not.toHaveBeenCalled();
    await controller.submitTyped('meanin a');
    expect(controller.getSnapshot()).toMatchObject({
      phase: 'revealed',
      judgement: { verdict: 'close', correct: true },
    });
    expect(grades.grade).toHaveBeenCalledWith('a', true, expect.objectContaining({ mode: 'type' }));
    controller.send({ type: 'NEXT' });
    expect(controller.getSnapshot()).toMatchObject({ answered: 1, correctCount: 1, phase: 'front' });
  });

  it('a grade failure rejects with the original error after the state moved on', async () => {
    const { controller } = harness({ grade: () => Promise.reject('database is locked') });
    controller.send({ type: 'LOAD', cards: cards('a', 'b'), pace });
    controller.start(null);
    controller.send({ type: 'FLIP' });
    await expect(controller.gradeFlip(true)).rejects.toBe('database is locked');
    expect(controller.getSnapshot().answered).toBe(1);
  });

  it('a grade answer naming another holder pauses the session elsewhere', async () => {
    const { controller, sessions } = harness({ grade: async () => ({ holder: 'www:other' }) });
    controller.send({ type: 'LOAD', cards: cards('a', 'b'), pace });
    controller.start(null);
    controller.send({ type: 'FLIP' });
    await controller.gradeFlip(true);
    expect(controller.getSnapshot()).toMatchObject({ paused: 'elsewhere', holder: 'www:other' });
    await controller.settled();
    expect(sessions.update).toHaveBeenCalledWith('s1', expect.objectContaining({ activeMs: 0 }));
  });

  it('heartbeats every 30 s while running, not while paused, and resumes at once', async () => {
    const { controller, sessions } = harness();
    controller.send({ type: 'LOAD', cards: cards('a'), pace });
    controller.start(5);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(sessions.heartbeat).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(sessions.heartbeat).toHaveBeenLastCalledWith('s1', HOLDER, 30_000);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(sessions.heartbeat).toHaveBeenCalledTimes(2);
    controller.send({ type: 'PAUSE' });
    await vi.advanceTimersByTimeAsync(120_000);
    expect(sessions.heartbeat).toHaveBeenCalledTimes(2);
    controller.send({ type: 'RESUME' });
    await vi.advanceTimersByTimeAsync(0);
    expect(sessions.heartbeat).toHaveBeenCalledTimes(3);
    expect(sessions.heartbeat).toHaveBeenLastCalledWith('s1', HOLDER, 60_000);
    expect(sessions.update).toHaveBeenCalledWith('s1', {
      activeMs: 60_000,
      updatedAt: new Date(T0 + 60_000).toISOString(),
    });
  });

  it('a heartbeat answer ends the session elsewhere or hands it over; a failure is ignored', async () => {
    const answers: (HeartbeatAnswer | Error)[] = [new Error('offline'), { ok: false, holder: 'extension:9' }];
    const { controller, sessions } = harness({
      heartbeat: async () => {
        const a = answers.shift()!;
        if (a instanceof Error) throw a;
        return a;
      },
    });
    controller.send({ type: 'LOAD', cards: cards('a', 'b'), pace });
    controller.start(null);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(controller.getSnapshot().paused).toBeNull();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(controller.getSnapshot()).toMatchObject({ paused: 'elsewhere', holder: 'extension:9' });
    await vi.advanceTimersByTimeAsync(90_000);
    expect(sessions.heartbeat).toHaveBeenCalledTimes(2);

    const ended = harness({ heartbeat: async () => ({ ok: false, ended: true }) });
    ended.controller.send({ type: 'LOAD', cards: cards('a', 'b'), pace });
    ended.controller.start(10);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(ended.controller.getSnapshot()).toMatchObject({ status: 'complete', endedBy: 'elsewhere' });
    await ended.controller.settled();
    expect(ended.sessions.end).not.toHaveBeenCalled();
  });

  it('takeBack claims the session and resumes it here', async () => {
    const { controller, sessions, log } = harness();
    controller.send({ type: 'LOAD', cards: cards('a', 'b', 'c'), pace });
    controller.start(null);
    controller.send({ type: 'TAKEN_OVER', holder: 'www:x' });
    await controller.takeBack();
    expect(sessions.claim).toHaveBeenCalledWith('s1', HOLDER, expect.any(String));
    expect(controller.getSnapshot()).toMatchObject({ status: 'reviewing', paused: null, holder: HOLDER, answered: 1 });
    expect(controller.getSnapshot().queue.map((c) => c.id)).toEqual(['b', 'c']);
    await controller.settled();
    expect(log.filter((l) => l.startsWith('claim'))).toEqual(['claim s1']);
  });

  it('a failed takeBack stays paused elsewhere', async () => {
    const { controller, sessions } = harness();
    (sessions.claim as ReturnType<typeof vi.fn>).mockRejectedValueOnce('offline');
    controller.send({ type: 'LOAD', cards: cards('a'), pace });
    controller.start(null);
    controller.send({ type: 'TAKEN_OVER', holder: 'www:x' });
    await expect(controller.takeBack()).rejects.toBe('offline');
    expect(controller.getSnapshot().paused).toBe('elsewhere');
  });

  it('resuming a stored session held elsewhere claims it; one drained at once ends it', async () => {
    const { controller, sessions } = harness();
    controller.resume(sessionView({ holder: 'www:x' }), cards('a', 'b'), pace);
    await controller.settled();
    expect(sessions.claim).toHaveBeenCalledWith('s9', HOLDER, new Date(T0).toISOString());
    const other = harness();
    other.controller.send({ type: 'LOAD', cards: cards('a'), pace });
    other.controller.resume(sessionView({ active_ms: 42_000 }), cards('a'), pace);
    await other.controller.settled();
    expect(other.sessions.claim).not.toHaveBeenCalled();
    expect(other.log).toEqual(['end s9 drained 42000']);
  });

  it('EXTEND adds the holder only when this surface was not holding', async () => {
    const { controller, sessions } = harness();
    // A stored session that already ended by its timer: resumed into "complete".
    controller.resume(sessionView({ active_ms: 600_000, holder: 'www:x' }), cards('b', 'c'), pace);
    controller.send({ type: 'EXTEND', minutes: 5 });
    await controller.settled();
    expect(sessions.update).toHaveBeenCalledWith('s9', {
      extendedMinutes: 5,
      activeMs: 600_000,
      updatedAt: new Date(T0).toISOString(),
      holder: HOLDER,
    });
    vi.advanceTimersByTime(1000);
    controller.send({ type: 'FLIP' });
    controller.send({ type: 'NEXT', correct: true });
    controller.send({ type: 'FLIP' });
    controller.send({ type: 'NEXT', correct: true });
    controller.send({ type: 'LOAD', cards: cards('d'), pace });
    controller.send({ type: 'EXTEND', minutes: 5 });
    await controller.settled();
    expect((sessions.update as ReturnType<typeof vi.fn>).mock.calls[1][1]).not.toHaveProperty('holder');
  });

  it('calls on one session reach the store in order even when an earlier one is slow', async () => {
    const order: string[] = [];
    let releaseEnd!: () => void;
    const { controller, sessions } = harness();
    (sessions.end as ReturnType<typeof vi.fn>).mockImplementation(
      () =>
        new Promise<void>((resolve) => {
          order.push('end sent');
          releaseEnd = () => {
            order.push('end done');
            resolve();
          };
        }),
    );
    (sessions.update as ReturnType<typeof vi.fn>).mockImplementation(async () => void order.push('update sent'));
    controller.send({ type: 'LOAD', cards: cards('a'), pace });
    controller.start(5);
    controller.send({ type: 'FLIP' });
    controller.send({ type: 'NEXT', correct: true });
    controller.send({ type: 'LOAD', cards: cards('a', 'b'), pace });
    controller.send({ type: 'EXTEND', minutes: 5 });
    await vi.advanceTimersByTimeAsync(0);
    expect(order).toEqual(['end sent']);
    releaseEnd();
    await controller.settled();
    expect(order).toEqual(['end sent', 'end done', 'update sent']);
  });

  it('store failures of start, update and end are swallowed', async () => {
    const { controller, sessions } = harness();
    (sessions.start as ReturnType<typeof vi.fn>).mockRejectedValue(new Error('x'));
    (sessions.end as ReturnType<typeof vi.fn>).mockRejectedValue(new Error('x'));
    controller.send({ type: 'LOAD', cards: cards('a'), pace });
    controller.start(null);
    controller.send({ type: 'FLIP' });
    await controller.gradeFlip(true);
    await controller.settled();
    expect(controller.getSnapshot().status).toBe('complete');
  });
});
