// The dictionaries step of onboarding: enables the chosen pairs one after another and
// starts their download.
import type { DictLang } from '../settings/store';

export const onboardingPairs: { key: DictLang; alpha: string; beta: string }[] = [
  { key: 'eng', alpha: 'eng', beta: 'eng' },
  { key: 'jpn', alpha: 'jpn', beta: 'jpn' },
  { key: 'eng-jpn', alpha: 'eng', beta: 'jpn' },
];

export interface EnableDeps {
  enableDictionary: (alpha: string, beta: string) => Promise<unknown>;
  setLang: (lang: DictLang) => void;
  syncDictionaries: () => Promise<unknown>;
  invalidateAll: () => Promise<unknown>;
}

/**
 * Enables each chosen pair in the fixed order eng, jpn, eng-jpn (whatever the display
 * order), so `lang` ends as the last of them, then starts the download and refreshes
 * every query. The first failure rejects; pairs enabled before it stay enabled.
 */
export async function enableChosenDictionaries(chosen: ReadonlySet<DictLang>, deps: EnableDeps): Promise<void> {
  for (const pair of onboardingPairs) {
    if (!chosen.has(pair.key)) continue;
    await deps.enableDictionary(pair.alpha, pair.beta);
    deps.setLang(pair.key);
  }
  await deps.syncDictionaries();
  await deps.invalidateAll();
}
