// Message catalogues and the provider that picks one by the mirror's locale.
import { type ReactNode, useEffect, useLayoutEffect, useState } from 'react';
import { type IntlError, IntlErrorCode, IntlProvider } from 'use-intl';
import { useSettings } from '../settings/store';
import { systemTimeZone } from '../shell/dates';
import en, { type Messages } from './en';

export type { Messages };
export { en };

// A message is a text, or in the built bundle its compiled form (an array).
type Message = string | unknown[];
type Tree = { [key: string]: Message | Tree };

const isTree = (value: Message | Tree | undefined): value is Tree => typeof value === 'object' && !Array.isArray(value);

/** Deep-merges `over` onto a copy of `base`: keys missing in `over` keep base's message. */
export function mergeCatalogue<T extends Tree>(base: T, over: Tree): T {
  const out: Tree = { ...base };
  for (const [key, value] of Object.entries(over)) {
    const current = out[key];
    out[key] = isTree(value) && isTree(current) ? mergeCatalogue(current, value) : value;
  }
  return out as T;
}

export type CatalogueLoader = () => Promise<{ default: Tree }>;

/**
 * Loads and merges the Japanese catalogue once; a failed load may be tried again later.
 * `loaded()` is the merged catalogue once a load has finished, else null.
 */
export function createJapaneseCatalogue(load: CatalogueLoader) {
  let merged: Promise<Messages> | null = null;
  let ready: Messages | null = null;
  const japanese = () => {
    merged ??= load().then(
      (module) => {
        ready = mergeCatalogue(en as unknown as Tree, module.default) as unknown as Messages;
        return ready;
      },
      (error) => {
        merged = null;
        throw error;
      },
    );
    return merged;
  };
  japanese.loaded = () => ready;
  return japanese;
}

export const japanese = createJapaneseCatalogue(() => import('./ja'));

/** The time zone the formats use: the system's, read once when the script loads. */
export const timeZone = systemTimeZone() || 'UTC';

let currentMessages: Messages = en;

/** The catalogue in use, for code outside the view tree (the native context menu). */
export const activeMessages = () => currentMessages;

export function messageFallback({ namespace, key }: { namespace?: string; key: string }): string {
  return namespace ? `${namespace}.${key}` : key;
}

function onIntlError(error: IntlError): void {
  if (error.code === IntlErrorCode.MISSING_MESSAGE) console.error(error.message);
  else console.error(error);
}

export function MessageProvider({ children }: { children: ReactNode }) {
  const { locale } = useSettings();
  // A catalogue already loaded (the start waits for the stored locale's) is shown from
  // the first render: a Japanese start never draws its first screen in English.
  const [messages, setMessages] = useState<Messages>(() => (locale === 'ja' ? japanese.loaded() : null) ?? en);
  const lang = messages === en ? 'en' : 'ja';
  // The document's language follows the messages shown, before they are painted, so the
  // Japanese line-breaking rules of the theme apply to Japanese text only.
  useLayoutEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);
  useEffect(() => {
    let live = true;
    if (locale === 'en') setMessages(en);
    else if (locale === 'ja') {
      japanese().then(
        (merged) => live && setMessages(merged),
        (error) => console.error('the Japanese messages did not load; the current ones stay', error),
      );
    }
    return () => {
      live = false;
    };
  }, [locale]);
  currentMessages = messages;
  return (
    <IntlProvider
      locale={locale}
      timeZone={timeZone}
      messages={messages}
      onError={onIntlError}
      getMessageFallback={messageFallback}
    >
      {children}
    </IntlProvider>
  );
}
