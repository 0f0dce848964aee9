// The card change operations: set status, delete, update note. Each calls one
// command, then patches the cached counts and card lists in place (no refetch of
// them) and marks every other cached query invalid.
import type { InfiniteData, QueryClient } from '@tanstack/react-query';
import { type Commands, commands as defaultCommands } from '../shell/commands';
import { queryClient as defaultClient, invalidateActive } from '../shell/queryClient';
import type { CardCounts, CardCursor, CardListPage, CardStatus, CardView } from '../shell/types';

/** The longest note a card keeps: the database holds at most 500 characters, and a text
 * field's limit of 500 UTF-16 units never lets more through. */
export const NOTE_LIMIT = 500;

export type CardList = InfiniteData<CardListPage, CardCursor | null>;
type ListKey = readonly ['paginate_cards', CardStatus | null, string];

// ---- Order -------------------------------------------------------------------------

const timeParts = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d+))?(Z|[+-]00:00)$/;

/** A UTC time text made comparable as text, nanoseconds kept (the native side writes them). */
export function timeKey(text: string): string {
  const m = timeParts.exec(text);
  if (m) return `${m[1]}.${(m[2] ?? '').padEnd(9, '0').slice(0, 9)}`;
  const ms = Date.parse(text);
  return Number.isNaN(ms)
    ? text
    : `${new Date(ms).toISOString().slice(0, 19)}.${String(ms % 1000).padStart(3, '0')}000000`;
}

/** Whether a comes before b in list order: later time first, then the greater id. */
export function comesBefore(a: { inserted_at: string; id: string }, b: { inserted_at: string; id: string }): boolean {
  const ta = timeKey(a.inserted_at);
  const tb = timeKey(b.inserted_at);
  return ta > tb || (ta === tb && a.id > b.id);
}

// ---- List patches (the same object back when nothing matched) --------------------------

export function replaceInList(list: CardList, card: CardView): CardList {
  let changed = false;
  const pages = list.pages.map((page) => {
    if (!page.entries.some((e) => e.id === card.id)) return page;
    changed = true;
    return { ...page, entries: page.entries.map((e) => (e.id === card.id ? card : e)) };
  });
  return changed ? { ...list, pages } : list;
}

export function removeFromList(list: CardList, ids: ReadonlySet<string>): CardList {
  let changed = false;
  const pages = list.pages.map((page) => {
    if (!page.entries.some((e) => ids.has(e.id))) return page;
    changed = true;
    return { ...page, entries: page.entries.filter((e) => !ids.has(e.id)) };
  });
  return changed ? { ...list, pages } : list;
}

export function insertInList(list: CardList, card: CardView): CardList {
  if (list.pages.some((p) => p.entries.some((e) => e.id === card.id))) return replaceInList(list, card);
  const last = list.pages[list.pages.length - 1];
  // Beyond the loaded pages: it shows up when its page is loaded.
  if (last?.next_cursor && comesBefore(last.next_cursor, card)) return list;
  if (!last) return { ...list, pages: [{ entries: [card], next_cursor: null }], pageParams: [null] };
  for (let p = 0; p < list.pages.length; p++) {
    const at = list.pages[p].entries.findIndex((e) => comesBefore(card, e));
    if (at >= 0) {
      const entries = [...list.pages[p].entries];
      entries.splice(at, 0, card);
      return { ...list, pages: list.pages.map((page, i) => (i === p ? { ...page, entries } : page)) };
    }
  }
  const pages = [...list.pages];
  pages[pages.length - 1] = { ...last, entries: [...last.entries, card] };
  return { ...list, pages };
}

/** A list keyed by status s and text q after cards took new statuses. */
export function moveInList(list: CardList, status: CardStatus | null, q: string, updated: CardView[]): CardList {
  const leaving = new Set(updated.filter((c) => c.status !== status).map((c) => c.id));
  let next = leaving.size ? removeFromList(list, leaving) : list;
  const needle = q.toLowerCase();
  for (const card of updated) {
    if (card.status === status && card.headword.toLowerCase().includes(needle)) next = insertInList(next, card);
  }
  return next;
}

export function shiftCounts(counts: CardCounts, from: CardStatus[], to: CardStatus | null): CardCounts {
  const next = { ...counts };
  for (const status of from) {
    if (status === to) continue;
    next[status] -= 1;
    if (to) next[to] += 1;
  }
  return next;
}

// ---- Operations ------------------------------------------------------------------------

export interface ChangeDeps {
  commands: Commands;
  client: QueryClient;
}

const defaults = (): ChangeDeps => ({ commands: defaultCommands, client: defaultClient });

function patchLists(client: QueryClient, patch: (list: CardList, key: ListKey) => CardList): void {
  for (const [key, list] of client.getQueriesData<CardList>({ queryKey: ['paginate_cards'] })) {
    if (!list) continue;
    const next = patch(list, key as unknown as ListKey);
    if (next !== list) client.setQueryData(key, next);
  }
}

function patchCounts(client: QueryClient, patch: (counts: CardCounts) => CardCounts): void {
  const counts = client.getQueryData<CardCounts>(['count_cards']);
  if (counts) client.setQueryData(['count_cards'], patch(counts));
}

const refreshOthers = (client: QueryClient) => void invalidateActive(['paginate_cards', 'count_cards'], client);

// The list commands change one card after another: a failure part-way leaves the
// cards before it changed, so the cached lists and counts are refetched before the
// failure goes on to the caller.
async function orRefetchLists<T>(client: QueryClient, call: Promise<T>): Promise<T> {
  try {
    return await call;
  } catch (error) {
    void client.invalidateQueries({ queryKey: ['paginate_cards'] });
    void client.invalidateQueries({ queryKey: ['count_cards'] });
    void invalidateActive([], client);
    throw error;
  }
}

export async function setStatus(
  cards: Pick<CardView, 'id' | 'status'>[],
  status: CardStatus,
  deps: ChangeDeps = defaults(),
): Promise<CardView[]> {
  const updated = await orRefetchLists(
    deps.client,
    deps.commands.setCardsStatus(
      cards.map((c) => c.id),
      status,
    ),
  );
  patchCounts(deps.client, (counts) =>
    shiftCounts(
      counts,
      cards.map((c) => c.status),
      status,
    ),
  );
  patchLists(deps.client, (list, [, s, q]) => moveInList(list, s, q, updated));
  refreshOthers(deps.client);
  return updated;
}

export async function deleteCards(
  cards: Pick<CardView, 'id' | 'status'>[],
  deps: ChangeDeps = defaults(),
): Promise<void> {
  const ids = [...new Set(cards.map((c) => c.id))];
  await orRefetchLists(deps.client, deps.commands.deleteCards(ids));
  patchCounts(deps.client, (counts) =>
    shiftCounts(
      counts,
      cards.map((c) => c.status),
      null,
    ),
  );
  const gone = new Set(ids);
  patchLists(deps.client, (list) => removeFromList(list, gone));
  refreshOthers(deps.client);
}

export async function updateNote(cardId: string, text: string, deps: ChangeDeps = defaults()): Promise<CardView> {
  const card = await deps.commands.updateCard({ id: cardId, notes: text === '' ? null : text });
  patchLists(deps.client, (list) => replaceInList(list, card));
  refreshOthers(deps.client);
  return card;
}
