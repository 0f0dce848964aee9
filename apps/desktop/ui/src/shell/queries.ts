// Query keys, their query functions and stale times. Every query function calls
// the command facade.
import { infiniteQueryOptions, queryOptions } from '@tanstack/react-query';
import { EntryModel } from '../entry/model';
import { ReviewCard } from '../review/cardView';
import { commands } from './commands';
import { localDate } from './dates';
import { queryClient } from './queryClient';
import type { CardCursor, CardStatus, SearchPage } from './types';

export const listDictionariesQuery = queryOptions({
  queryKey: ['list_dictionaries'],
  queryFn: () => commands.listDictionaries(),
});

export const accountQuery = queryOptions({
  queryKey: ['get_account'],
  queryFn: () => commands.getAccount(),
});

export const reviewQueueQuery = queryOptions({
  queryKey: ['list_cards_for_review'],
  queryFn: async () => {
    const view = await commands.listCardsForReview();
    return { cards: view.cards.map((c) => new ReviewCard(c)), pace: view.pace };
  },
  staleTime: 0,
  refetchInterval: 60_000,
  refetchIntervalInBackground: false,
});

export const installIdQuery = queryOptions({
  queryKey: ['get_install_id'],
  queryFn: () => commands.getInstallId(),
  staleTime: Infinity,
  gcTime: Infinity,
});

export const localReviewSessionQuery = () =>
  queryOptions({
    queryKey: ['get_local_review_session'],
    queryFn: () => commands.getLocalReviewSession(localDate()),
  });

export interface EntriesPage {
  entries: EntryModel[];
  next_page: number | null;
  suggestions: string[];
}

export const entriesQuery = (lang: string, q: string) =>
  queryOptions({
    queryKey: ['paginate_entries', lang, q],
    queryFn: async ({ queryKey }): Promise<EntriesPage> => {
      if (q === '') return { entries: [], next_page: null, suggestions: [] };
      // Only the first fetch of a search is counted as a search by the native side.
      const refresh = queryClient.getQueryData(queryKey) !== undefined;
      const page: SearchPage = await commands.paginateEntries({ lang, q, refresh });
      return { ...page, entries: page.entries.map((e) => new EntryModel(e)) };
    },
  });

export const cardsQuery = (status: CardStatus | null, q: string) =>
  infiniteQueryOptions({
    queryKey: ['paginate_cards', status, q],
    queryFn: ({ pageParam }) => commands.paginateCards({ q: q || null, status, after: pageParam, perPage: 50 }),
    initialPageParam: null as CardCursor | null,
    getNextPageParam: (page) => page.next_cursor,
  });

export const countCardsQuery = queryOptions({
  queryKey: ['count_cards'],
  queryFn: () => commands.countCards(),
});

export const recentCardsQuery = queryOptions({
  queryKey: ['recent_cards'],
  queryFn: async () => (await commands.paginateCards({ perPage: 4 })).entries,
});

export const onboardingQuery = () =>
  queryOptions({
    queryKey: ['get_onboarding'],
    queryFn: () => commands.getOnboarding(localDate()),
  });

export const reviewStatsQuery = queryOptions({
  queryKey: ['get_review_stats'],
  queryFn: () => commands.getReviewStats(),
});

export const reviewCalendarQuery = queryOptions({
  queryKey: ['get_review_calendar'],
  queryFn: () => commands.getReviewCalendar(),
});
