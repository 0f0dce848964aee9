// The dictionary screen: the dictionary tabs, the status alert, and the prompt, the
// no-results view or the list of entries of one search.

import * as Dialog from '@radix-ui/react-dialog';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { Bookmark, BookmarkMinus, Check, Loader2, SearchX } from 'lucide-react';
import { memo, type ReactNode, startTransition, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useFormatter, useLocale, useTranslations } from 'use-intl';
import { deleteCards, setStatus } from '../../cards/changes';
import { cardStatuses, StatusIcon } from '../../cards/StatusIcon';
import { EntryDisplay, playOnce, senseCount } from '../../entry/EntryDisplay';
import { type EntryModel, voiceEnabled } from '../../entry/model';
import { describeFailure } from '../../i18n/failures';
import { useDownloadStateText } from '../../layout/ProgressSheet';
import { useSettings } from '../../settings/store';
import { afterNextPaint } from '../../shell/afterPaint';
import { bridge } from '../../shell/bridge';
import { commands } from '../../shell/commands';
import { accountQuery, entriesQuery, listDictionariesQuery } from '../../shell/queries';
import { invalidateActive } from '../../shell/queryClient';
import { useSuperseded } from '../../shell/searches';
import { useDictionarySyncStatus as useSyncStatus } from '../../shell/syncStatus';
import type { AccountSummary, CardStatus, CardSummary } from '../../shell/types';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { notifyFailure, TechnicalDetails } from '../../ui/notices';
import { modifierHint } from '../../ui/shortcuts';
import { Tip } from '../../ui/Tip';
import { FeedbackLink } from './FeedbackDialog';
import './dictionary.css';
import { logFailure } from '../../shell/logger';

const tabs: [string, string][] = [
  ['eng-jpn', 'EN-JP'],
  ['eng', 'EN'],
  ['jpn', 'JP'],
];

type RelatedLinkProps = { headword: string; children: ReactNode };

// One link component per language, made once: a component made during a render would be a
// new type each time, and React would rebuild every related link of every result.
const relatedLinks = new Map<string, (props: RelatedLinkProps) => ReactNode>();
function relatedLinkFor(lang: string) {
  let link = relatedLinks.get(lang);
  if (!link) {
    link = ({ headword, children }) => (
      <Link to="/dict/$lang" params={{ lang }} search={{ q: headword }} className="pill">
        {children}
      </Link>
    );
    relatedLinks.set(lang, link);
  }
  return link;
}

export function DictionaryPage({ lang, q }: { lang: string; q: string | undefined }) {
  const page = useQuery(entriesQuery(lang, q ?? ''));
  const account = useQuery(accountQuery);
  let body: ReactNode = null;
  const status = useSyncStatus();
  if (!q) body = <SearchPrompt />;
  else if (page.data && page.data.entries.length === 0 && !status.provisioned) body = <NotInstalledYet />;
  else if (page.data && page.data.entries.length === 0)
    body = <NoResults lang={lang} q={q} suggestions={page.data.suggestions} />;
  else if (page.data)
    body = <ResultList key={q} lang={lang} q={q} account={account.data} entries={page.data.entries} />;
  return (
    <section className="screen dictionary" data-screen="dictionary">
      <DictionaryTabs lang={lang} q={q} />
      <div className="status-alert-slot">
        <DictionaryStatusAlert />
      </div>
      {body}
    </section>
  );
}

export function DictionaryTabs({ lang, q }: { lang: string; q: string | undefined }) {
  const dictionaries = useQuery(listDictionariesQuery);
  const keys = new Set((dictionaries.data ?? []).map((d) => d.key));
  return (
    <nav className="dict-tabs" aria-label="Dictionaries">
      {tabs
        .filter(([key]) => keys.has(key))
        .map(([key, label]) => (
          <Link
            key={key}
            to="/dict/$lang"
            params={{ lang: key }}
            search={q ? { q } : {}}
            className="dict-tab"
            data-active={key === lang ? 'true' : undefined}
            aria-current={key === lang ? 'page' : undefined}
          >
            {label}
          </Link>
        ))}
    </nav>
  );
}

// A pressed Download Now or Retry reads "Trying again…" for at least this long, so a
// failure that comes back at once still shows that it was tried.
const kMinTryingMs = 1200;

export function DictionaryStatusAlert() {
  const t = useTranslations('dictionary.statusAlert');
  const locale = useLocale();
  const format = useFormatter();
  const status = useSyncStatus();
  // A pressed Download Now or Retry spins until the next status arrives (and at least
  // kMinTryingMs) or the call fails.
  const [starting, setStarting] = useState(false);
  const pressedAt = useRef(0);
  // When a failure last came in while the alert was shown (the first status is older).
  const [lastTried, setLastTried] = useState<number | null>(null);
  const seen = useRef(status);
  useEffect(() => {
    if (seen.current === status) return;
    seen.current = status;
    if (status.phase === 'failed') setLastTried(Date.now());
    const id = setTimeout(() => setStarting(false), Math.max(0, pressedAt.current + kMinTryingMs - Date.now()));
    return () => clearTimeout(id);
  }, [status]);
  if (status.provisioned || status.phase === 'downloading' || status.phase === 'installing') return null;
  const start = () => {
    setStarting(true);
    pressedAt.current = Date.now();
    commands.syncDictionaries().then(
      () => setTimeout(() => setStarting(false), 3000), // no status came: the button is usable again
      (error) => {
        setStarting(false);
        notifyFailure(t('failed'), error);
      },
    );
  };
  const button = (label: string) => (
    <button type="button" className="button" disabled={starting} aria-busy={starting} onClick={start}>
      {starting && <Loader2 size={14} className="spin" aria-hidden />}
      {label}
    </button>
  );
  if (status.phase === 'failed') {
    // One sentence for the one failure: what failed and, when its kind is known, why.
    const kind = status.error ? describeFailure(status.error, locale).kind : null;
    const sentence = kind === 'offline' ? t('failedOffline') : kind === 'server' ? t('failedServer') : t('failed');
    return (
      <div className="alert destructive" role="alert">
        <div className="alert-text">
          <p className="alert-title">{sentence}</p>
          {starting ? (
            <p className="muted" data-testid="dictionary-trying">
              {t('trying')}
            </p>
          ) : lastTried !== null ? (
            <p className="muted" data-testid="dictionary-last-tried">
              {t('lastTried', { time: format.dateTime(lastTried, { timeStyle: 'medium' }) })}
            </p>
          ) : null}
          {status.error && <TechnicalDetails key={status.error} text={status.error} />}
        </div>
        {button(t('retry'))}
      </div>
    );
  }
  return (
    <div className="alert" role="alert">
      <p>{t('notInstalled')}</p>
      {button(t('downloadNow'))}
    </div>
  );
}

/** A search before any dictionary is installed: no entry can match yet, and says so. */
function NotInstalledYet() {
  const t = useTranslations('dictionary.statusAlert');
  const status = useSyncStatus();
  const downloading = useDownloadStateText(status);
  const busy = status.phase === 'downloading' || status.phase === 'installing';
  return (
    <div className="no-results" data-testid="not-installed">
      <SearchX size={48} aria-hidden className="muted" />
      <p>{t('notInstalled')}</p>
      {busy ? <p className="muted">{downloading}</p> : null}
    </div>
  );
}

function SearchPrompt() {
  const t = useTranslations('dictionary.searchPrompt');
  const shortcut = `(${modifierHint(bridge().osName())}F)`;
  return (
    <div className="search-prompt">
      <p>{t('searchToStart')}</p>
      <button type="button" className="link-button" onClick={() => document.getElementById('titlebar-search')?.focus()}>
        {t('search', { shortcut })}
      </button>
    </div>
  );
}

function NoResults({ lang, q, suggestions }: { lang: string; q: string; suggestions: string[] }) {
  const t = useTranslations('dictionary.noResults');
  return (
    <div className="no-results">
      <SearchX size={48} aria-hidden className="muted" />
      <p>{t('empty', { q })}</p>
      {suggestions.length > 0 && (
        <p className="suggestions">
          {t('didYouMean')}{' '}
          {suggestions.map((s) => (
            <Link key={s} to="/dict/$lang" params={{ lang }} search={{ q: s }} className="suggestion">
              {s}
            </Link>
          ))}
        </p>
      )}
    </div>
  );
}

// The most entries laid out before a search's first paint.
const firstEntries = 3;
// The senses of the first entry laid out at first: about a window's worth of a frequent
// word's, whose entry can hold forty and more.
const firstSenses = 8;

/**
 * The entries of one search. The first paint holds the entries that fill the window;
 * the others follow once it is painted, so the answer shows without waiting for
 * entries below the fold. It starts with the first entry alone: a frequent word can
 * fill the window by itself, and each entry laid out before the paint delays it.
 * While the entries still end inside the list's visible part, as many more as would
 * reach its bottom if they were as tall as those laid out, and one more, are added
 * before the paint, up to `firstEntries` in all. A search of another query submitted
 * meanwhile stops the entries that were still to come: this list is about to be
 * replaced, and rendering them would hold up the new answer.
 * A long first entry starts the same way with its first `firstSenses` senses: as many
 * more as would reach the bottom are added before the paint while its last one shown
 * ends inside the visible part, and the rest follow with the other entries. What is
 * added after the paint lies below the visible part, so nothing painted moves.
 */
function ResultList({
  lang,
  q,
  account,
  entries,
}: {
  lang: string;
  q: string;
  account: AccountSummary | null | undefined;
  entries: EntryModel[];
}) {
  const [shown, setShown] = useState(() => Math.min(1, entries.length));
  const [senses, setSenses] = useState(firstSenses);
  const cut = entries.length > 0 && senses < senseCount(entries[0]);
  const superseded = useSuperseded(lang, q);
  // The count on screen when another search was submitted. The store's change renders
  // at once, ahead of a deferred render under way, so `shown` there is still the
  // count on screen; that render, taken up again afterwards, then adds nothing.
  const [kept, setKept] = useState<number | null>(null);
  if (superseded && kept === null) setKept(shown);
  if (!superseded && kept !== null) setKept(null);
  const count = superseded && kept !== null ? Math.min(shown, kept) : shown;
  const list = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (superseded || (shown >= entries.length && !cut)) return;
    // The list is a scroll box as tall as the screen leaves it: its entries, not its
    // box, tell how far down they reach.
    const end = Math.min(list.current?.getBoundingClientRect().bottom ?? 0, window.innerHeight);
    if (cut) {
      // Its senses, not its card (whose foot follows the last one shown), tell how far it reaches.
      const shownSenses = list.current?.firstElementChild?.querySelectorAll('.sense');
      const top = shownSenses?.[0]?.getBoundingClientRect().top;
      const bottom = shownSenses?.[shownSenses.length - 1]?.getBoundingClientRect().bottom;
      if (top !== undefined && bottom !== undefined && bottom < end) {
        const each = (bottom - top) / senses;
        setSenses((n) => n + (each > 0 ? Math.ceil((end - bottom) / each) + 1 : n)); // before this paint
        return;
      }
    } else {
      const first = list.current?.firstElementChild?.getBoundingClientRect();
      const last = list.current?.lastElementChild?.getBoundingClientRect();
      if (first && last && last.bottom < end && shown < firstEntries) {
        const each = (last.bottom - first.top) / shown;
        const more = each > 0 ? Math.ceil((end - last.bottom) / each) + 1 : firstEntries;
        setShown((n) => Math.min(entries.length, firstEntries, n + more)); // before this paint
        return;
      }
    }
    return afterNextPaint(() =>
      startTransition(() => {
        setShown(entries.length);
        setSenses(Number.POSITIVE_INFINITY);
      }),
    );
  }, [shown, senses, cut, entries.length, superseded]);
  return (
    <div className="results" ref={list}>
      {entries.slice(0, count).map((entry, i) => (
        <SearchResultCard
          key={entry.id}
          lang={lang}
          account={account}
          entry={entry}
          translate={lang.includes('-')}
          autoplay={i === 0}
          senseLimit={i === 0 ? senses : undefined}
        />
      ))}
    </div>
  );
}

// Memoized: the screen renders again for its other queries (account, status) while
// the entries stay the same.
export const SearchResultCard = memo(function SearchResultCard({
  lang,
  account,
  entry,
  translate,
  autoplay,
  senseLimit,
}: {
  lang: string;
  account: AccountSummary | null | undefined;
  entry: EntryModel;
  translate: boolean;
  autoplay: boolean;
  senseLimit?: number;
}) {
  const { autoplaySearchResult, voices } = useSettings();
  const targetLang = translate
    ? entry.lang === 'eng'
      ? 'jpn'
      : entry.lang === 'jpn'
        ? 'eng'
        : entry.lang
    : entry.lang;
  useEffect(() => {
    if (!autoplay || !autoplaySearchResult) return;
    const sound = entry.preferredPlayableSound(voiceEnabled(voices, entry.lang));
    if (sound) playOnce(sound.mp3_url);
  }, [entry, autoplay, autoplaySearchResult, voices]);
  return (
    <article className="result-card" data-entry={entry.id}>
      <EntryDisplay
        entry={entry}
        sourceLang={entry.lang}
        targetLang={targetLang}
        RelatedLink={relatedLinkFor(lang)}
        senseLimit={senseLimit}
        trailing={
          entry.card ? (
            <SavedCardControl card={entry.card} headword={entry.headword} />
          ) : (
            <SaveEntryButton entryId={entry.id} targetLang={targetLang} />
          )
        }
      />
      <FeedbackLink entryId={entry.id} account={account} />
    </article>
  );
});

function SaveEntryButton({ entryId, targetLang }: { entryId: string; targetLang: string }) {
  const t = useTranslations('dictionary.saveEntryForm');
  const save = () => {
    // Every cached answer may show the new card: all are marked invalid, and only the
    // ones on screen refetch now; the others refetch when they are shown again.
    commands.createCard(entryId, targetLang).then(
      () => invalidateActive(),
      logFailure('create_card_failed'), // the entry stays unsaved and nothing is shown
    );
  };
  return (
    <button type="button" className="save-button" aria-label={t('save')} onClick={save}>
      <Bookmark size={16} aria-hidden />
      <span className="save-word" aria-hidden>
        {t('save')}
      </span>
    </button>
  );
}

function SavedCardControl({ card, headword }: { card: CardSummary; headword: string }) {
  const t = useTranslations('dictionary.save');
  const names = useTranslations('cards.status');
  const [confirming, setConfirming] = useState(false);
  const fail = (error: unknown) => notifyFailure(t('failed'), error);
  const choose = (status: CardStatus) => {
    if (status === card.status) return;
    setStatus([card], status).catch(fail);
  };
  return (
    <div className="saved-control">
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        trigger={
          <Tip text={t('unsave')}>
            <Dialog.Trigger className="icon-button" aria-label={t('unsave')}>
              <BookmarkMinus size={16} aria-hidden className="filled" />
            </Dialog.Trigger>
          </Tip>
        }
        title={t('removeTitle', { headword })}
        description={t('removeDescription')}
        cancel={t('cancel')}
        confirm={t('remove')}
        onConfirm={() => deleteCards([card]).catch(fail)}
      />
      <DropdownMenu.Root modal={false}>
        <Tip text={names(card.status)}>
          <DropdownMenu.Trigger className="icon-button" aria-label={t('status')}>
            <StatusIcon status={card.status} />
          </DropdownMenu.Trigger>
        </Tip>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu-content" align="end" sideOffset={4}>
            <DropdownMenu.RadioGroup value={card.status} onValueChange={(v) => choose(v as CardStatus)}>
              {cardStatuses.map((status) => (
                <DropdownMenu.RadioItem key={status} className="menu-item" value={status}>
                  <StatusIcon status={status} />
                  {names(status)}
                  <span className="menu-check end">
                    <DropdownMenu.ItemIndicator>
                      <Check size={14} />
                    </DropdownMenu.ItemIndicator>
                  </span>
                </DropdownMenu.RadioItem>
              ))}
            </DropdownMenu.RadioGroup>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
}
