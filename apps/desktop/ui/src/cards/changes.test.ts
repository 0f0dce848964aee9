import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it, vi } from 'vitest';
import { cardView } from '../review/testCards';
import type { Commands } from '../shell/commands';
import type { CardListPage, CardView } from '../shell/types';
import { type CardList, comesBefore, deleteCards, insertInList, setStatus, updateNote } from './changes';

const at = (i: number) => `2026-03-01T00:00:${String(i).padStart(2, '0')}Z`;
const list = (...pages: CardListPage[]): CardList => ({ pages, pageParams: pages.map(() => null) });
const ids = (l: CardList | undefined) => l?.pages.map((p) => p.entries.map((e) => e.id).join(','));

function setup(answers: Partial<Record<keyof Commands, unknown>>) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const commands = Object.fromEntries(
    Object.entries(answers).map(([name, answer]) => [
      name,
      vi.fn(() => (answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer))),
    ]),
  ) as unknown as Commands;
  return { client, commands };
}

describe('list order', () => {
  it('compares times to the nanosecond, then ids', () => {
    expect(
      comesBefore({ inserted_at: '2026-03-01T00:00:00.5Z', id: 'a' }, { inserted_at: '2026-03-01T00:00:00Z', id: 'z' }),
    ).toBe(true);
    expect(
      comesBefore(
        { inserted_at: '2026-03-01T00:00:00.000000002Z', id: 'a' },
        { inserted_at: '2026-03-01T00:00:00.000000001Z', id: 'z' },
      ),
    ).toBe(true);
    expect(comesBefore({ inserted_at: at(1), id: 'b' }, { inserted_at: at(1), id: 'a' })).toBe(true);
    expect(comesBefore({ inserted_at: at(1), id: 'a' }, { inserted_at: at(1), id: 'a' })).toBe(false);
  });

  it('inserts in date order, not beyond the loaded cursor, and into an empty list', () => {
    const a = cardView('a', { inserted_at: at(9) });
    const c = cardView('c', { inserted_at: at(5) });
    const loaded = list({ entries: [a, c], next_cursor: { inserted_at: at(5), id: 'c' } });
    expect(ids(insertInList(loaded, cardView('b', { inserted_at: at(7) })))).toEqual(['a,b,c']);
    // Older than the cursor: left for its own page.
    expect(insertInList(loaded, cardView('old', { inserted_at: at(1) }))).toBe(loaded);
    const done = list({ entries: [a, c], next_cursor: null });
    expect(ids(insertInList(done, cardView('old', { inserted_at: at(1) })))).toEqual(['a,c,old']);
    expect(ids(insertInList(list(), a))).toEqual(['a']);
  });
});

describe('setStatus', () => {
  it('moves cards between cached lists and counts at once, matching the lists search text', async () => {
    const moved = cardView('m', { headword: 'Running', inserted_at: at(5), status: 'known' });
    const { client, commands } = setup({ setCardsStatus: [moved] });
    client.setQueryData(['count_cards'], { learning: 3, later: 0, known: 1 });
    client.setQueryData(
      ['paginate_cards', 'learning', ''],
      list({ entries: [cardView('x'), { ...moved, status: 'learning' }], next_cursor: null }),
    );
    client.setQueryData(
      ['paginate_cards', 'known', ''],
      list({
        entries: [
          cardView('k1', { inserted_at: at(9), status: 'known' }),
          cardView('k2', { inserted_at: at(1), status: 'known' }),
        ],
        next_cursor: null,
      }),
    );
    client.setQueryData(['paginate_cards', 'known', 'run'], list({ entries: [], next_cursor: null }));
    const otherSearch = list({ entries: [], next_cursor: null });
    client.setQueryData(['paginate_cards', 'known', 'walk'], otherSearch);

    await setStatus([{ id: 'm', status: 'learning' }], 'known', { commands, client });

    expect(commands.setCardsStatus).toHaveBeenCalledWith(['m'], 'known');
    expect(client.getQueryData(['count_cards'])).toEqual({ learning: 2, later: 0, known: 2 });
    expect(ids(client.getQueryData(['paginate_cards', 'learning', '']))).toEqual(['x']);
    expect(ids(client.getQueryData(['paginate_cards', 'known', '']))).toEqual(['k1,m,k2']);
    expect(ids(client.getQueryData(['paginate_cards', 'known', 'run']))).toEqual(['m']);
    expect(client.getQueryData(['paginate_cards', 'known', 'walk'])).toBe(otherSearch);
  });

  it('leaves the counts when a card keeps its status', async () => {
    const same = cardView('s', { status: 'later' });
    const { client, commands } = setup({ setCardsStatus: [same] });
    client.setQueryData(['count_cards'], { learning: 0, later: 1, known: 0 });
    await setStatus([{ id: 's', status: 'later' }], 'later', { commands, client });
    expect(client.getQueryData(['count_cards'])).toEqual({ learning: 0, later: 1, known: 0 });
  });

  it('on a failure part-way touches no cached data but marks the lists and counts stale', async () => {
    const { client, commands } = setup({ setCardsStatus: new Error('Record not found') });
    client.setQueryData(['count_cards'], { learning: 2, later: 0, known: 0 });
    const learning = list({ entries: [cardView('a'), cardView('b')], next_cursor: null });
    client.setQueryData(['paginate_cards', 'learning', ''], learning);
    await expect(
      setStatus(
        [
          { id: 'a', status: 'learning' },
          { id: 'b', status: 'learning' },
        ],
        'known',
        { commands, client },
      ),
    ).rejects.toBe('Record not found');
    expect(client.getQueryData(['paginate_cards', 'learning', ''])).toBe(learning);
    expect(client.getQueryState(['paginate_cards', 'learning', ''])?.isInvalidated).toBe(true);
    expect(client.getQueryState(['count_cards'])?.isInvalidated).toBe(true);
  });
});

describe('deleteCards and updateNote', () => {
  it('deletes distinct ids and lowers each status count', async () => {
    const { client, commands } = setup({ deleteCards: null });
    client.setQueryData(['count_cards'], { learning: 2, later: 1, known: 0 });
    client.setQueryData(
      ['paginate_cards', null, ''],
      list({ entries: [cardView('a'), cardView('b', { status: 'later' }), cardView('c')], next_cursor: null }),
    );
    await deleteCards(
      [
        { id: 'a', status: 'learning' },
        { id: 'b', status: 'later' },
      ],
      { commands, client },
    );
    expect(commands.deleteCards).toHaveBeenCalledWith(['a', 'b']);
    expect(client.getQueryData(['count_cards'])).toEqual({ learning: 1, later: 0, known: 0 });
    expect(ids(client.getQueryData(['paginate_cards', null, '']))).toEqual(['c']);
  });

  it('sends null for a cleared note and replaces the card where it is cached', async () => {
    const noted: CardView = cardView('a', { notes: null });
    const { client, commands } = setup({ updateCard: noted });
    const before = list({ entries: [cardView('a', { notes: 'old' })], next_cursor: null });
    client.setQueryData(['paginate_cards', 'learning', ''], before);
    const other = list({ entries: [cardView('z')], next_cursor: null });
    client.setQueryData(['paginate_cards', 'known', ''], other);
    expect(await updateNote('a', '', { commands, client })).toBe(noted);
    expect(commands.updateCard).toHaveBeenCalledWith({ id: 'a', notes: null });
    expect((client.getQueryData(['paginate_cards', 'learning', '']) as CardList).pages[0].entries[0]).toEqual(noted);
    expect(client.getQueryData(['paginate_cards', 'known', ''])).toBe(other);
  });
});
