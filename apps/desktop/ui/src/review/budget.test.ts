import { describe, expect, it } from 'vitest';
import { budgetEstimate, formatRemaining } from './budget';

describe('budget estimate', () => {
  it('offers the presets below the estimate and always all cards', () => {
    const e = budgetEstimate(40, 8, 15);
    expect(e.minutes).toBe(6);
    expect(e.options).toEqual([
      { budget: 5, cards: 38, minutes: 5 },
      { budget: null, cards: 40, minutes: 6 },
    ]);
    expect(e.suggested).toBeNull();
    expect(budgetEstimate(40, 8, 5).suggested).toBe(5);
    expect(budgetEstimate(40, 8, null).suggested).toBeNull();
  });

  it('falls back to 10 s per card and handles an empty or huge queue', () => {
    for (const pace of [0, -3, NaN, Infinity, null]) {
      expect(budgetEstimate(6, pace).minutes).toBe(1);
    }
    expect(budgetEstimate(0, 8)).toEqual({
      minutes: 0,
      options: [{ budget: null, cards: 0, minutes: 0 }],
      suggested: null,
      badge: 0,
    });
    const big = budgetEstimate(1000, 12, 30);
    expect(big.options.map((o) => o.budget)).toEqual([5, 15, 30, null]);
    expect(big.options[0].cards).toBe(25);
    expect(big.suggested).toBe(30);
    expect(big.badge).toBe(15);
    // A preset never promises more cards than there are.
    expect(budgetEstimate(3, 200).options[0]).toEqual({ budget: 5, cards: 2, minutes: 5 });
  });

  it('shows the remaining time as m:ss and 0:00 past the budget', () => {
    expect([299_999, 300_000, 61_000, 999, -5_000].map(formatRemaining)).toEqual([
      '4:59',
      '5:00',
      '1:01',
      '0:00',
      '0:00',
    ]);
  });
});
