import { describe, expect, it } from 'vitest';
import { initialSyncStatus } from '../shell/syncStatus';
import { canGoBack, canGoForward, emptyHistory, progressSheet, reviewBadge, trackHistory } from './rules';

describe('review badge', () => {
  it.each([
    [30, { flip: 8, type: 12 }, 'flip', 4],
    [200, { flip: 10, type: 10 }, 'flip', 15],
    [0, { flip: 8, type: 8 }, 'flip', 0],
    [undefined, undefined, 'flip', 0],
    [6, { flip: 0, type: 12 }, 'flip', 1],
    [30, { flip: 8, type: null }, 'type', 5],
    [30, { flip: 8, type: Number.NaN }, 'type', 5],
    [1, { flip: 1, type: 1 }, 'flip', 1],
    [12, { flip: 20, type: 30 }, 'type', 6],
  ] as const)('%s cards at %j in %s mode -> %s', (n, pace, mode, want) => {
    expect(reviewBadge(n, pace as never, mode)).toBe(want);
  });
});

describe('history tracker', () => {
  it('moves between known keys and cuts forward on a new one', () => {
    let t = trackHistory(emptyHistory(), undefined);
    expect(t).toEqual({ keys: ['initial'], position: 0 });
    expect([canGoBack(t), canGoForward(t)]).toEqual([false, false]);
    t = trackHistory(trackHistory(t, 'k1'), 'k2');
    expect([canGoBack(t), canGoForward(t)]).toEqual([true, false]);
    t = trackHistory(t, 'k1'); // back
    expect([canGoBack(t), canGoForward(t)]).toEqual([true, true]);
    t = trackHistory(t, 'k3'); // a new page after Back clears Forward
    expect(t).toEqual({ keys: ['initial', 'k1', 'k3'], position: 2 });
    expect(canGoForward(t)).toBe(false);
    expect(trackHistory(t, 'k3')).toBe(t);
  });
});

describe('progress sheet', () => {
  const status = (over: object) => ({ ...initialSyncStatus(), ...over });
  it.each([
    [{ phase: 'idle' }, false, false, 0, false],
    [{ phase: 'failed', stalled: true }, false, false, 0, false],
    [{ phase: 'downloading', total_mb: null, downloaded_mb: 3 }, true, false, 0, false],
    [{ phase: 'downloading', total_mb: 0, downloaded_mb: 3 }, true, false, 0, false],
    [{ phase: 'downloading', total_mb: 50, downloaded_mb: 12.5 }, true, false, 25, false],
    [{ phase: 'downloading', total_mb: 50, downloaded_mb: null }, true, false, 0, false],
    [{ phase: 'downloading', total_mb: 50, downloaded_mb: 80 }, true, false, 100, false],
    [{ phase: 'downloading', total_mb: 50, downloaded_mb: 10, stalled: true }, true, false, 20, true],
    [{ phase: 'installing', total_mb: 50, downloaded_mb: 50 }, true, true, 100, false],
  ])('%j', (over, open, installing, percent, stalled) => {
    expect(progressSheet(status(over) as never)).toEqual({ open, installing, percent, stalled });
  });
});
