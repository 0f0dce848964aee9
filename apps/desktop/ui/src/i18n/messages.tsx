// Message catalogues and the provider that picks one by the mirror's locale.
import { type ReactNode, useEffect, useState } from 'react';
import { type IntlError, IntlErrorCode, IntlProvider } from 'use-intl';
import { useSettings } from '../settings/store';
import { systemTimeZone } from '../shell/dates';
import en, { type Messages } from './en';

export type { Messages };
export { en };

type Tree = { [key: string]: string | Tree };

/** Deep-merges `over` onto a copy of `base`: keys missing in `over` keep base's text. */
export function mergeCatalogue<T extends Tree>(base: T, over: Tree): T {
  const out: Tree = { ...base };
  for (const [key, value] of Object.entries(over)) {
    const current = out[key];
    out[key] = typeof value === 'object' && typeof current === 'object' ? mergeCatalogue(current, value) : value;
  }
  return out as T;
}

export type CatalogueLoader = () => Promise<{ default: Tree }>;

/** Loads and merges the Japanese catalogue once; a failed load may be tried again later. */
export function createJapaneseCatalogue(load: CatalogueLoader) {
  let merged: Promise<Messages> | null = null;
  return () => {
    merged ??= load().then(
      (module) => mergeCatalogue(en as unknown as Tree, module.default) as unknown as Messages,
      (error) => {
        merged = null;
        throw error;
      },
    );
    return merged;
  };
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
  const [messages, setMessages] = useState<Messages>(en);
  useEffect(() => {
    let live = true;
    // The document's language follows the messages shown, so the Japanese line-breaking
    // rules of the theme apply to Japanese text only.
    const show = (next: Messages, lang: string) => {
      setMessages(next);
      document.documentElement.lang = lang;
    };
    if (locale === 'en') show(en, 'en');
    else if (locale === 'ja') {
      japanese().then(
        (merged) => live && show(merged, 'ja'),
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
