import { describe, expect, it, vi } from 'vitest';
import type { StoredSetting } from '../shell/types';
import { applyVoice, createSettingsStore, defaultVoices, type KeyValueStorage, readStored } from './store';

function memory(initial: Record<string, string> = {}): KeyValueStorage & { map: Map<string, string> } {
  const map = new Map(Object.entries(initial));
  return { map, getItem: (k) => map.get(k) ?? null, setItem: (k, v) => void map.set(k, v) };
}

function setup(stored: Record<string, string> = {}, rows: StoredSetting[] | Error = []) {
  const storage = memory(stored);
  const setSetting = vi.fn(() => Promise.resolve(null));
  const applyTheme = vi.fn();
  const store = createSettingsStore({
    storage,
    getSettings: () => (rows instanceof Error ? Promise.reject(rows) : Promise.resolve(rows)),
    setSetting,
    applyTheme,
  });
  return { store, storage, setSetting, applyTheme };
}

const row = (kind: StoredSetting['kind'], value: StoredSetting['value']): StoredSetting => ({
  kind,
  value,
  updated_at: '2026-03-07T10:00:00Z',
});

describe('settings mirror', () => {
  it('a fresh machine shows the defaults and a reconcile pushes nothing', async () => {
    const { store, setSetting } = setup();
    expect(store.get()).toEqual({
      answerMode: 'flip',
      sessionBudget: 15,
      voices: defaultVoices(),
      reviewReminder: true,
      autoplaySearchResult: false,
      lang: 'eng',
      locale: 'en',
      theme: 'light',
    });
    await store.reconcileSettings();
    expect(setSetting).not.toHaveBeenCalled();
  });

  it.each([
    ['answerMode', 'type', 'type'],
    ['sessionBudget', 'null', null],
    ['sessionBudget', '30', 30],
    ['reviewReminder', 'false', false],
    ['reviewReminder', 'no', true],
    ['autoplaySearchResult', 'true', true],
    ['autoplaySearchResult', 'TRUE', false],
    ['lang', 'eng-jpn', 'eng-jpn'],
    ['locale', 'ja', 'ja'],
    ['theme', 'dark', 'dark'],
    // Unreadable or out-of-range texts fall back to the key's default.
    ['sessionBudget', '{oops', 15],
    ['sessionBudget', '"15"', 15],
    ['sessionBudget', '2.5', 15],
    ['voices', 'not json', defaultVoices()],
    ['voices', '{"eng":{"male":"yes"}}', defaultVoices()],
    ['answerMode', 'swipe', 'flip'],
    ['theme', 'blue', 'light'],
  ] as const)('stored %s %j reads as %j', (key, text, want) => {
    expect(readStored(key, text)).toEqual(want);
  });

  it('a voices map lacking a language or gender keeps those defaults', () => {
    expect(readStored('voices', '{"eng":{"female":true}}')).toEqual({
      eng: { male: true, female: true },
      jpn: { male: true, female: true },
    });
  });

  it('"Everything" stores the text null and pushes session_budget null', () => {
    const { store, storage, setSetting } = setup();
    store.setSessionBudget(null);
    expect(store.get().sessionBudget).toBeNull();
    expect(storage.map.get('sessionBudget')).toBe('null');
    expect(setSetting).toHaveBeenCalledWith('session_budget', null);
  });

  it('writing the value a key holds stores it and tells no subscriber; another value does', () => {
    const { store, storage } = setup();
    const seen = vi.fn();
    store.subscribe(seen);
    const before = store.get();
    store.setLang('eng');
    expect(store.get()).toBe(before);
    expect(storage.map.get('lang')).toBe('eng');
    expect(seen).not.toHaveBeenCalled();
    store.setLang('jpn');
    expect(store.get().lang).toBe('jpn');
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('the native value wins over local storage at a reconcile', async () => {
    const { store, storage, setSetting } = setup({ answerMode: 'flip' }, [row('answer_mode', 'type')]);
    const seen = vi.fn();
    store.subscribe(seen);
    await store.reconcileSettings();
    expect(store.get().answerMode).toBe('type');
    expect(storage.map.get('answerMode')).toBe('type');
    expect(seen).toHaveBeenCalledTimes(1);
    expect(setSetting).not.toHaveBeenCalled();
  });

  it('a local value without a native row is pushed; an unwritten default is not', async () => {
    const { store, setSetting } = setup({ reviewReminder: 'false' }, [row('answer_mode', 'flip')]);
    await store.reconcileSettings();
    expect(setSetting.mock.calls).toEqual([['review_reminder', false]]);
  });

  it('native values are written to local storage as JSON text', async () => {
    const voices = { eng: { male: false, female: true }, jpn: { male: true, female: false } };
    const { store, storage } = setup({}, [row('voices', voices), row('session_budget', 30)]);
    await store.reconcileSettings();
    expect(store.get().voices).toEqual(voices);
    expect(JSON.parse(storage.map.get('voices')!)).toEqual(voices);
    expect(storage.map.get('sessionBudget')).toBe('30');
  });

  it('a native null session budget is a value, not a missing one', async () => {
    const { store, storage } = setup({ sessionBudget: '30' }, [row('session_budget', null)]);
    await store.reconcileSettings();
    expect(store.get().sessionBudget).toBeNull();
    expect(storage.map.get('sessionBudget')).toBe('null');
  });

  it('a native value of the wrong shape falls back to the default', async () => {
    const { store, storage } = setup({ sessionBudget: '30' }, [
      row('session_budget', 'lots'),
      row('answer_mode', 3),
      row('voices', { eng: 'yes' } as never),
    ]);
    await store.reconcileSettings();
    expect(store.get().sessionBudget).toBe(15);
    expect(store.get().answerMode).toBe('flip');
    expect(store.get().voices).toEqual(defaultVoices());
    expect(storage.map.get('sessionBudget')).toBe('15');
  });

  it('a failing get_settings leaves the store unchanged', async () => {
    const { store } = setup({ answerMode: 'type' }, new Error('no pool'));
    const before = store.get();
    await expect(store.reconcileSettings()).rejects.toThrow('no pool');
    expect(store.get()).toBe(before);
  });

  it('a local-only key changed while get_settings waits survives the reconcile', async () => {
    let answer!: (rows: StoredSetting[]) => void;
    const storage = memory();
    const store = createSettingsStore({
      storage,
      getSettings: () => new Promise((r) => (answer = r)),
      setSetting: () => Promise.resolve(null),
      applyTheme: () => {},
    });
    const running = store.reconcileSettings();
    store.setLang('jpn');
    answer([row('answer_mode', 'type')]);
    await running;
    expect(store.get().lang).toBe('jpn');
    expect(store.get().answerMode).toBe('type');
  });

  it('a failed set_setting keeps the local choice and writes a console error', async () => {
    const storage = memory();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = createSettingsStore({
      storage,
      getSettings: () => Promise.resolve([]),
      setSetting: () => Promise.reject('offline'),
      applyTheme: () => {},
    });
    store.setAnswerMode('type');
    await new Promise((r) => setTimeout(r, 0));
    expect(store.get().answerMode).toBe('type');
    expect(storage.map.get('answerMode')).toBe('type');
    expect(error).toHaveBeenCalledWith('set_setting', { key: 'answerMode', error: 'offline' });
    error.mockRestore();
  });

  it('local-only writers never call set_setting; the theme is applied at once', () => {
    const { store, setSetting, applyTheme, storage } = setup();
    store.setTheme('dark');
    store.setLocale('ja');
    store.setAutoplaySearchResult(true);
    expect(applyTheme).toHaveBeenCalledWith('dark');
    expect(storage.map.get('autoplaySearchResult')).toBe('true');
    expect(setSetting).not.toHaveBeenCalled();
  });
});

describe('voices rule', () => {
  it.each([
    [
      'male off while female off turns female on',
      { male: true, female: false },
      'male',
      false,
      { male: false, female: true },
    ],
    [
      'female off while male on leaves male on',
      { male: true, female: true },
      'female',
      false,
      { male: true, female: false },
    ],
    ['switching on leaves the other alone', { male: false, female: true }, 'male', true, { male: true, female: true }],
  ] as const)('%s', (_n, eng, gender, on, want) => {
    const voices = { eng: { ...eng }, jpn: { male: true, female: true } };
    const out = applyVoice(voices, 'eng', gender, on);
    expect(out.eng).toEqual(want);
    expect(out.jpn).toEqual({ male: true, female: true });
    expect(voices.eng).toEqual(eng); // the old map is not changed
  });

  it('setVoice pushes the whole map', () => {
    const { store, setSetting } = setup();
    store.setVoice('eng', 'male', false);
    expect(setSetting).toHaveBeenCalledWith('voices', {
      eng: { male: false, female: true },
      jpn: { male: true, female: true },
    });
  });
});
