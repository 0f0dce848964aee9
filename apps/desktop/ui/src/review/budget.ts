// How long a review of n cards takes at the user's pace, and the session lengths
// offered for it (the review picker, the home screen and the sidebar badge).

export interface BudgetOption {
  /** Minutes of the session; null for the all-cards option. */
  budget: number | null;
  cards: number;
  minutes: number;
}

export interface BudgetEstimate {
  minutes: number;
  options: BudgetOption[];
  suggested: number | null;
  badge: number;
}

const PRESETS = [5, 15, 30];

export function secondsPerCard(pace: number | null | undefined): number {
  return typeof pace === 'number' && Number.isFinite(pace) && pace > 0 ? pace : 10;
}

export function budgetEstimate(
  n: number,
  pace: number | null | undefined,
  preferred: number | null = 15,
): BudgetEstimate {
  const s = secondsPerCard(pace);
  const minutes = n <= 0 ? 0 : Math.max(1, Math.ceil((n * s) / 60));
  const cardsIn = (k: number) => Math.max(1, Math.round((k * 60) / s));
  const options: BudgetOption[] = PRESETS.filter((k) => k < minutes).map((k) => ({
    budget: k,
    cards: Math.min(n, cardsIn(k)),
    minutes: k,
  }));
  options.push({ budget: null, cards: n, minutes });
  const suggested = preferred !== null && options.some((o) => o.budget === preferred) ? preferred : null;
  return { minutes, options, suggested, badge: Math.min(15, minutes) };
}

/** Remaining milliseconds as m:ss; time past the budget shows 0:00. */
export function formatRemaining(ms: number): string {
  const t = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`;
}
