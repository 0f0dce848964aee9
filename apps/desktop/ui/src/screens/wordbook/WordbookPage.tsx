// The word book: a search field and one collapsible section per card status, each
// listing its cards newest first, 50 at a time, with selection, moves, deletes and
// notes.

import * as Dialog from '@radix-ui/react-dialog';
import { keepPreviousData, useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { ChevronDown, Loader2, NotebookPen, Search, Trash2, X } from 'lucide-react';
import { type FormEvent, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslations } from 'use-intl';
import { CardSummaryLines } from '../../cards/CardSummaryLines';
import { deleteCards, NOTE_LIMIT, setStatus, updateNote } from '../../cards/changes';
import { cardStatuses, StatusIcon } from '../../cards/StatusIcon';
import { cardsQuery, countCardsQuery } from '../../shell/queries';
import type { CardStatus, CardView } from '../../shell/types';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { notifyFailure } from '../../ui/notices';
import { Tip } from '../../ui/Tip';
import './wordbook.css';
import { logFailure } from '../../shell/logger';

type Selection = Map<string, CardView>;

export function WordbookPage() {
  const [query, setQuery] = useState('');
  const [selection, setSelection] = useState<Selection>(new Map());
  const [busy, setBusy] = useState(false);
  const counts = useQuery(countCardsQuery);
  const failed = useTranslations('dictionary.save')('failed');

  const toggle = (cards: CardView[], checked: boolean) =>
    setSelection((current) => {
      const next = new Map(current);
      for (const card of cards) {
        if (checked) {
          if (!next.has(card.id)) next.set(card.id, card);
        } else next.delete(card.id);
      }
      return next;
    });

  // One action on the selection at a time; it takes the selection as it started.
  const act = async (run: (cards: CardView[]) => Promise<unknown>) => {
    const cards = [...selection.values()];
    setBusy(true);
    try {
      await run(cards);
      setSelection(new Map());
    } catch (error) {
      notifyFailure(failed, error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="screen wordbook" data-screen="wordbook" data-selecting={selection.size > 0 ? '' : undefined}>
      <WordbookSearch
        onQuery={(q) => {
          setQuery(q);
          setSelection(new Map());
        }}
      />
      {cardStatuses.map((status) => (
        <WordbookSection
          key={status}
          status={status}
          query={query}
          count={query === '' && counts.data ? counts.data[status] : undefined}
          selection={selection}
          onToggle={toggle}
        />
      ))}
      {selection.size > 0 && (
        <WordbookSelectionBar
          count={selection.size}
          busy={busy}
          onMove={(status) => void act((cards) => setStatus(cards, status))}
          onDelete={() => void act((cards) => deleteCards(cards))}
          onClear={() => setSelection(new Map())}
        />
      )}
    </section>
  );
}

/** A trailing-edge debounce with a way to run the pending call at once. */
function useDebounced(fn: (text: string) => void, ms: number) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef<string | null>(null);
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return useMemo(() => {
    const flush = () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (pending.current !== null) {
        const text = pending.current;
        pending.current = null;
        latest.current(text);
      }
    };
    const call = (text: string) => {
      pending.current = text;
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(flush, ms);
    };
    return { call, flush };
  }, [ms]);
}

function WordbookSearch({ onQuery }: { onQuery: (q: string) => void }) {
  const t = useTranslations('cards.wordbook');
  const [text, setText] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const debounced = useDebounced((value) => onQuery(value.trim()), 200);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== '/' || event.repeat) return;
      const target = event.target as HTMLElement | null;
      if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
      event.preventDefault();
      field.current?.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="wordbook-search">
      <Search size={15} className="search-icon" aria-hidden />
      <input
        ref={field}
        type="search"
        autoComplete="off"
        value={text}
        placeholder={t('searchPlaceholder')}
        aria-label={t('searchPlaceholder')}
        onChange={(e) => {
          setText(e.target.value);
          debounced.call(e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape') e.currentTarget.blur();
        }}
      />
      {text !== '' && (
        <button
          type="button"
          className="icon-button"
          aria-label={t('searchClear')}
          onClick={() => {
            setText('');
            debounced.call('');
            debounced.flush();
            field.current?.focus();
          }}
        >
          <X size={14} />
        </button>
      )}
    </div>
  );
}

function Checkbox({
  label,
  checked,
  indeterminate = false,
  disabled = false,
  onChange,
}: {
  label: string;
  checked: boolean;
  indeterminate?: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = indeterminate;
  }, [indeterminate]);
  return (
    <input
      ref={ref}
      type="checkbox"
      className="checkbox"
      aria-label={label}
      checked={checked}
      disabled={disabled}
      onChange={(e) => onChange(e.target.checked)}
    />
  );
}

function WordbookSection({
  status,
  query,
  count,
  selection,
  onToggle,
}: {
  status: CardStatus;
  query: string;
  count: number | undefined;
  selection: Selection;
  onToggle: (cards: CardView[], checked: boolean) => void;
}) {
  const t = useTranslations('cards.wordbook');
  const names = useTranslations('cards.status');
  const [expanded, setExpanded] = useState(true);
  // The previous key's list stays on screen until the new key's first page arrives.
  const list = useInfiniteQuery({ ...cardsQuery(status, query), placeholderData: keepPreviousData });
  const cards = list.data?.pages.flatMap((p) => p.entries) ?? [];
  const chosen = cards.filter((c) => selection.has(c.id)).length;
  const label = names(status);
  return (
    <section className="wordbook-section" data-status={status}>
      <header className="section-head">
        <Checkbox
          label={t('selectAll', { section: label })}
          checked={cards.length > 0 && chosen === cards.length}
          indeterminate={chosen > 0 && chosen < cards.length}
          disabled={cards.length === 0}
          onChange={(checked) => onToggle(cards, checked)}
        />
        <StatusIcon status={status} />
        <h2>{label}</h2>
        {count !== undefined && <span className="section-count">{count}</span>}
        <button
          type="button"
          className="icon-button section-toggle"
          aria-label={expanded ? t('collapse') : t('expand')}
          aria-expanded={expanded}
          onClick={() => setExpanded(!expanded)}
        >
          <ChevronDown size={16} className="chevron" data-collapsed={!expanded ? '' : undefined} />
        </button>
      </header>
      {expanded && (
        <div className="section-body">
          {cards.length === 0 && <p className="muted empty">{query !== '' ? t('noMatches') : t('empty')}</p>}
          {cards.map((card) => (
            <WordbookCardRow
              key={card.id}
              card={card}
              selected={selection.has(card.id)}
              onToggle={(checked) => onToggle([card], checked)}
            />
          ))}
          {list.hasNextPage && (
            <button
              type="button"
              className="button show-more"
              disabled={list.isFetchingNextPage}
              onClick={() => void list.fetchNextPage().catch(logFailure('paginate_cards_failed'))}
            >
              {list.isFetchingNextPage && <Loader2 size={14} className="spin" aria-hidden />}
              {t('showMore')}
            </button>
          )}
        </div>
      )}
    </section>
  );
}

function WordbookCardRow({
  card,
  selected,
  onToggle,
}: {
  card: CardView;
  selected: boolean;
  onToggle: (checked: boolean) => void;
}) {
  const t = useTranslations('cards.wordbook');
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const hasNote = !!card.notes;
  const submit = (form: HTMLFormElement) => {
    const text = String(new FormData(form).get('notes') ?? '').trim();
    setSaving(true);
    updateNote(card.id, text)
      .then(
        () => setEditing(false),
        logFailure('update_note_failed'), // no message: the editor stays open with the typed text
      )
      .finally(() => setSaving(false));
  };
  const noteButton = (
    <Tip text={hasNote ? t('noteAdded') : t('addNote')}>
      <button
        type="button"
        className="icon-button note-button"
        aria-label={hasNote ? t('editNote') : t('addNote')}
        aria-expanded={editing}
        data-visible={hasNote || editing ? '' : undefined}
        onClick={() => setEditing(!editing)}
      >
        <NotebookPen size={14} aria-hidden />
      </button>
    </Tip>
  );
  return (
    <div className="card-row" data-card={card.id} data-selected={selected ? '' : undefined}>
      <span className="row-check" data-visible={selected ? '' : undefined}>
        <Checkbox label={t('select', { headword: card.headword })} checked={selected} onChange={onToggle} />
      </span>
      <div className="row-main">
        <CardSummaryLines card={card} trailing={noteButton} />
        {!editing && hasNote && <p className="card-note muted">{card.notes}</p>}
        {editing && (
          <form
            className="note-editor"
            onSubmit={(e: FormEvent<HTMLFormElement>) => {
              e.preventDefault();
              submit(e.currentTarget);
            }}
          >
            <textarea
              className="text-area"
              name="notes"
              autoFocus
              maxLength={NOTE_LIMIT}
              defaultValue={card.notes ?? ''}
              placeholder={t('notesPlaceholder')}
              aria-label={t('notesPlaceholder')}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Escape') setEditing(false);
                if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                  e.preventDefault();
                  e.currentTarget.form?.requestSubmit();
                }
              }}
            />
            <div className="note-buttons">
              <button type="button" className="button" onClick={() => setEditing(false)}>
                {t('cancel')}
              </button>
              <button type="submit" className="button primary" disabled={saving}>
                {saving && <Loader2 size={14} className="spin" aria-hidden />}
                {t('save')}
              </button>
            </div>
          </form>
        )}
      </div>
    </div>
  );
}

function WordbookSelectionBar({
  count,
  busy,
  onMove,
  onDelete,
  onClear,
}: {
  count: number;
  busy: boolean;
  onMove: (status: CardStatus) => void;
  onDelete: () => void;
  onClear: () => void;
}) {
  const t = useTranslations('cards.wordbook');
  const names = useTranslations('cards.status');
  const [confirming, setConfirming] = useState(false);
  return (
    <div className="selection-bar" role="toolbar">
      <span>{t('selected', { count })}</span>
      {cardStatuses.map((status) => (
        <button key={status} type="button" className="button" disabled={busy} onClick={() => onMove(status)}>
          <StatusIcon status={status} />
          {status === 'later' ? t('laterShort') : names(status)}
        </button>
      ))}
      <ConfirmDialog
        open={confirming}
        onOpenChange={setConfirming}
        trigger={
          <Dialog.Trigger className="button destructive" disabled={busy}>
            <Trash2 size={14} aria-hidden />
            {t('delete')}
          </Dialog.Trigger>
        }
        title={t('deleteTitle', { count })}
        description={t('deleteDescription')}
        cancel={t('cancel')}
        confirm={t('delete')}
        onConfirm={onDelete}
      />
      <button type="button" className="icon-button" aria-label={t('clearSelection')} onClick={onClear}>
        <X size={14} />
      </button>
    </div>
  );
}
