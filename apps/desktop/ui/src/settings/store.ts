// The settings mirror: the user's preferences in memory, backed by local storage,
// four of them reconciled with the native settings store.
import { useSyncExternalStore } from 'react';
import { commands } from '../shell/commands';
import { logFailure } from '../shell/logger';
import type { SettingValue, StoredSetting, UserSettingKind, VoicesMap } from '../shell/types';

export type AnswerMode = 'flip' | 'type';
export type DictLang = 'eng' | 'jpn' | 'eng-jpn';
export type Locale = 'en' | 'ja';
export type Theme = 'light' | 'dark';

export interface Settings {
  answerMode: AnswerMode;
  sessionBudget: number | null;
  voices: VoicesMap;
  reviewReminder: boolean;
  autoplaySearchResult: boolean;
  lang: DictLang;
  locale: Locale;
  theme: Theme;
}

export type SettingKey = keyof Settings;

export const defaultVoices = (): VoicesMap => ({
  eng: { male: true, female: false },
  jpn: { male: true, female: true },
});

export const defaultSettings = (): Settings => ({
  answerMode: 'flip',
  sessionBudget: 15,
  voices: defaultVoices(),
  reviewReminder: true,
  autoplaySearchResult: false,
  lang: 'eng',
  locale: 'en',
  theme: 'light',
});

/** The synchronised keys, in reconcile order, with their setting kinds. */
export const syncedKinds: [SettingKey, UserSettingKind][] = [
  ['answerMode', 'answer_mode'],
  ['sessionBudget', 'session_budget'],
  ['voices', 'voices'],
  ['reviewReminder', 'review_reminder'],
];

const verbatim = new Set<SettingKey>(['answerMode', 'lang', 'locale', 'theme']);

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// A value of the wrong shape (a hand-edited store, an older or newer writer) yields
// undefined here, and the caller falls back to the key's default instead of failing.
function checked(key: SettingKey, value: unknown): Settings[SettingKey] | undefined {
  switch (key) {
    case 'answerMode':
      return value === 'flip' || value === 'type' ? value : undefined;
    case 'sessionBudget':
      return value === null || (typeof value === 'number' && Number.isInteger(value) && value > 0)
        ? (value as number | null)
        : undefined;
    case 'voices': {
      if (!isObject(value)) return undefined;
      // A missing language or gender keeps its default flag.
      const out = defaultVoices();
      for (const [lang, genders] of Object.entries(value)) {
        if (!isObject(genders)) return undefined;
        const merged: Record<string, boolean> = { ...(out[lang] ?? {}) };
        for (const [gender, on] of Object.entries(genders)) {
          if (typeof on !== 'boolean') return undefined;
          merged[gender] = on;
        }
        out[lang] = merged;
      }
      return out;
    }
    case 'reviewReminder':
    case 'autoplaySearchResult':
      return typeof value === 'boolean' ? value : undefined;
    case 'lang':
      return value === 'eng' || value === 'jpn' || value === 'eng-jpn' ? value : undefined;
    case 'locale':
      return value === 'en' || value === 'ja' ? value : undefined;
    case 'theme':
      return value === 'light' || value === 'dark' ? value : undefined;
  }
}

/** Reads one key's stored text; absent or unreadable texts give the default. */
export function readStored(key: SettingKey, text: string | null): Settings[SettingKey] {
  const fallback = defaultSettings()[key];
  if (text === null) return fallback;
  if (key === 'reviewReminder') return text !== 'false';
  if (key === 'autoplaySearchResult') return text === 'true';
  if (verbatim.has(key)) return orDefault(key, text);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return fallback;
  }
  return orDefault(key, parsed);
}

/** The value when it has the key's shape, else the key's default (null is a value). */
function orDefault(key: SettingKey, value: unknown): Settings[SettingKey] {
  const ok = checked(key, value);
  return ok === undefined ? defaultSettings()[key] : ok;
}

export function encodeStored(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

/** The voices rule: a language never ends with both voices off. */
export function applyVoice(voices: VoicesMap, lang: string, gender: 'male' | 'female', on: boolean): VoicesMap {
  const next: VoicesMap = {};
  for (const [l, g] of Object.entries(voices)) next[l] = { ...g };
  next[lang] = { ...(next[lang] ?? {}), [gender]: on };
  if (!on) next[lang][gender === 'male' ? 'female' : 'male'] = true;
  return next;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SettingsDeps {
  storage: KeyValueStorage;
  getSettings: () => Promise<StoredSetting[]>;
  setSetting: (kind: UserSettingKind, value: SettingValue) => Promise<unknown>;
  applyTheme: (theme: Theme) => void;
}

export function applyThemeToBody(theme: Theme): void {
  document.body.classList.remove('light', 'dark');
  document.body.classList.add(theme);
}

export function createSettingsStore(deps: SettingsDeps) {
  const keys = Object.keys(defaultSettings()) as SettingKey[];
  const initial = defaultSettings() as unknown as Record<SettingKey, unknown>;
  for (const key of keys) initial[key] = readStored(key, safeGet(deps.storage, key));
  let record = initial as unknown as Settings;
  const listeners = new Set<() => void>();

  const notify = () => {
    for (const l of listeners) l();
  };

  function localWrite<K extends SettingKey>(key: K, value: Settings[K]): void {
    // A value the key already holds is stored but keeps the record, so nothing that
    // reads the settings renders again (the dictionary route sets its language at
    // every search, while the previous results are still on screen).
    if (Object.is(record[key], value)) {
      safeSet(deps.storage, key, encodeStored(value));
      return;
    }
    record = { ...record, [key]: value };
    safeSet(deps.storage, key, encodeStored(value));
    notify();
  }

  function syncedWrite<K extends SettingKey>(key: K, value: Settings[K]): void {
    localWrite(key, value);
    const kind = syncedKinds.find(([k]) => k === key)![1];
    deps.setSetting(kind, value as SettingValue).catch((error) => {
      console.error('set_setting', { key, error });
    });
  }

  async function reconcileSettings(): Promise<void> {
    const rows = await deps.getSettings();
    const copy = { ...record } as Record<SettingKey, unknown>;
    for (const [key, kind] of syncedKinds) {
      const row = rows.find((r) => r.kind === kind);
      if (row) {
        const value = orDefault(key, row.value);
        copy[key] = value;
        safeSet(deps.storage, key, encodeStored(value));
      } else if (safeGet(deps.storage, key) !== null) {
        deps.setSetting(kind, copy[key] as SettingValue).catch(logFailure('set_setting_failed'));
      }
    }
    record = copy as unknown as Settings;
    notify();
  }

  return {
    get: () => record,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    setLocale: (locale: Locale) => localWrite('locale', locale),
    setLang: (lang: DictLang) => localWrite('lang', lang),
    setAnswerMode: (mode: AnswerMode) => syncedWrite('answerMode', mode),
    setSessionBudget: (minutes: number | null) => syncedWrite('sessionBudget', minutes),
    setReviewReminder: (on: boolean) => syncedWrite('reviewReminder', on),
    setAutoplaySearchResult: (on: boolean) => localWrite('autoplaySearchResult', on),
    setTheme(theme: Theme) {
      localWrite('theme', theme);
      deps.applyTheme(theme);
    },
    setVoice(lang: string, gender: 'male' | 'female', on: boolean) {
      syncedWrite('voices', applyVoice(record.voices, lang, gender, on));
    },
    reconcileSettings,
  };
}

function safeGet(storage: KeyValueStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

function safeSet(storage: KeyValueStorage, key: string, value: string): void {
  try {
    storage.setItem(key, value);
  } catch {
    // A full or unavailable storage keeps the in-memory value.
  }
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;

const memoryStorage = (): KeyValueStorage => {
  const map = new Map<string, string>();
  return { getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v) };
};

/** The page's store, read from local storage when the script loads. */
export const settingsStore: SettingsStore = createSettingsStore({
  storage: typeof localStorage !== 'undefined' ? localStorage : memoryStorage(),
  getSettings: () => commands.getSettings(),
  setSetting: (kind, value) => commands.setSetting(kind, value),
  applyTheme: (theme) => (typeof document !== 'undefined' ? applyThemeToBody(theme) : undefined),
});

export const currentSettings = () => settingsStore.get();
export const reconcileSettings = () => settingsStore.reconcileSettings();

export function useSettings(): Settings {
  return useSyncExternalStore(settingsStore.subscribe, settingsStore.get, settingsStore.get);
}
