// One dictionary switch of the account screen. A failure ends the sequence where it
// happens and shows nothing: the switch falls back to the listed state.

import type { DictLang } from '../settings/store';
import { logFailure } from '../shell/logger';
import type { DictionaryInfo } from '../shell/types';

export interface ToggleDeps {
  enableDictionary: (alpha: string, beta: string) => Promise<unknown>;
  disableDictionary: (alpha: string, beta: string) => Promise<unknown>;
  syncDictionaries: () => Promise<unknown>;
  invalidateAll: () => Promise<unknown>;
  listDictionaries: () => Promise<DictionaryInfo[]>;
  setLang: (lang: DictLang) => void;
}

export async function toggleDictionary(on: boolean, alpha: string, beta: string, deps: ToggleDeps): Promise<void> {
  if (on) {
    await deps.enableDictionary(alpha, beta);
    deps.syncDictionaries().catch(logFailure('sync_dictionaries_failed'));
    await deps.invalidateAll();
    return;
  }
  await deps.disableDictionary(alpha, beta);
  await deps.invalidateAll();
  const rest = await deps.listDictionaries();
  if (rest.length > 0) deps.setLang(rest[0].key as DictLang);
}
