import { useRouter, useRouterState } from '@tanstack/react-router';
import { ChevronLeft, ChevronRight, Search } from 'lucide-react';
import { type FormEvent, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { currentSettings } from '../settings/store';
import { bridge } from '../shell/bridge';
import { entriesQuery } from '../shell/queries';
import { queryClient } from '../shell/queryClient';
import { searchSubmitted } from '../shell/searches';
import { modifierHint, useShortcut } from '../ui/shortcuts';
import { canGoBack, canGoForward, emptyHistory, trackHistory } from './rules';

function useHistoryTracker() {
  const key = useRouterState({
    select: (s) => {
      const state = s.location.state as { __TSR_key?: string; key?: string } | undefined;
      return state?.__TSR_key ?? state?.key;
    },
  });
  const [tracker, setTracker] = useState(emptyHistory);
  const next = trackHistory(tracker, key);
  if (next !== tracker) setTracker(next);
  return next;
}

export function Titlebar() {
  const t = useTranslations('common.titlebar');
  const ts = useTranslations('common.searchForm');
  const router = useRouter();
  const os = bridge().osName();
  const tracker = useHistoryTracker();
  const back = canGoBack(tracker);
  const forward = canGoForward(tracker);
  const field = useRef<HTMLInputElement>(null);

  useShortcut({ key: '[', mod: true, enabled: back, handler: () => router.history.back() });
  useShortcut({ key: ']', mod: true, enabled: forward, handler: () => router.history.forward() });
  useShortcut({
    key: 'f',
    mod: true,
    enabled: true,
    handler: (event) => {
      event.preventDefault();
      field.current?.focus();
      field.current?.select();
    },
  });

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const q = field.current?.value ?? '';
    const lang = currentSettings().lang;
    searchSubmitted(lang, q);
    // The search starts with the submission; the dictionary route's loader then waits
    // for this same fetch instead of starting it once the navigation reaches it.
    if (q) void queryClient.prefetchQuery(entriesQuery(lang, q));
    router.navigate({
      to: '/dict/$lang',
      params: { lang },
      search: q ? { q } : {},
    });
  };

  return (
    <header className="titlebar drag-region" data-platform={os}>
      <button
        type="button"
        className="icon-button"
        aria-label={t('back')}
        disabled={!back}
        onClick={() => router.history.back()}
      >
        <ChevronLeft size={18} />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={t('forward')}
        disabled={!forward}
        onClick={() => router.history.forward()}
      >
        <ChevronRight size={18} />
      </button>
      {/* biome-ignore lint/a11y/useSemanticElements: a form submits on Enter; its role names the landmark */}
      <form className="search-form" role="search" onSubmit={submit}>
        <Search size={15} className="search-icon" aria-hidden />
        <input
          ref={field}
          id="titlebar-search"
          name="q"
          type="text"
          autoComplete="off"
          placeholder={ts('placeholder')}
          onKeyDown={(e) => {
            if (e.key === 'Escape') e.currentTarget.blur();
          }}
        />
        <kbd>{modifierHint(os)}F</kbd>
      </form>
    </header>
  );
}
