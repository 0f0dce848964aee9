import { beforeEach, describe, expect, it } from 'vitest';
import { createDetachedBridge, setBridge } from '../shell/bridge';
import { gradeStore, sessionStore } from './page';

const calls: { command: string; args: unknown }[] = [];
let answer: unknown = null;

beforeEach(() => {
  calls.length = 0;
  answer = null;
  setBridge({
    ...createDetachedBridge(),
    invoke: (command, args) => {
      calls.push({ command, args });
      return Promise.resolve(answer);
    },
  });
});

describe('the review stores over the commands', () => {
  it('send only the given patch fields, with whole milliseconds', async () => {
    await sessionStore.update('s1', { activeMs: 1234.6, updatedAt: 't' });
    await sessionStore.update('s1', { activeMs: 0, extendedMinutes: 5, holder: 'desktop:i', updatedAt: 't' });
    await sessionStore.end('s1', 'timer', 300_000.4, 't');
    await sessionStore.claim('s1', 'desktop:i', 't');
    expect(calls.map((c) => c.args)).toEqual([
      { id: 's1', patch: { updated_at: 't', active_ms: 1235 } },
      { id: 's1', patch: { updated_at: 't', active_ms: 0, extended_minutes: 5, holder: 'desktop:i' } },
      { id: 's1', patch: { updated_at: 't', active_ms: 300_000, ended_by: 'timer' } },
      { id: 's1', patch: { updated_at: 't', holder: 'desktop:i' } },
    ]);
  });

  it('leave the session out of a grade without one, and map the heartbeat outcomes', async () => {
    await gradeStore.grade('c1', true, { durationMs: 4200.7, mode: 'type', sessionId: null });
    await gradeStore.grade('c1', false, { durationMs: 0, mode: 'flip', sessionId: 's1' });
    expect(calls.filter((c) => c.command === 'grade_card').map((c) => c.args)).toEqual([
      { cardId: 'c1', correct: true, context: { duration_ms: 4201, mode: 'type' } },
      { cardId: 'c1', correct: false, context: { duration_ms: 0, mode: 'flip', session_id: 's1' } },
    ]);
    const outcomes: [unknown, unknown][] = [
      [{ type: 'held' }, { ok: true }],
      [{ type: 'offline' }, { ok: true }],
      [{ type: 'ended' }, { ok: false, ended: true }],
      [
        { type: 'taken_over', holder: 'www:x' },
        { ok: false, holder: 'www:x' },
      ],
    ];
    for (const [outcome, mapped] of outcomes) {
      answer = outcome;
      expect(await sessionStore.heartbeat('s1', 'desktop:i', 99.5)).toEqual(mapped);
    }
    expect(calls.at(-1)).toEqual({
      command: 'heartbeat_review_session',
      args: { id: 's1', holder: 'desktop:i', activeMs: 100 },
    });
  });
});
