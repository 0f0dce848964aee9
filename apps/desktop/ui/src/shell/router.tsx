// The route tree. Only the entry at "/" chooses between onboarding and home;
// nothing guards the layout's children.

import {
  createBrowserHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  type RouterHistory,
  redirect,
} from '@tanstack/react-router';
import { useEffect } from 'react';
import { AccountScreen } from '../account/AccountScreen';
import { HomeScreen } from '../home/HomeScreen';
import { AppLayout } from '../layout/AppLayout';
import { OnboardDictionaries, OnboardLocale, OnboardLogin } from '../onboard/OnboardScreens';
import { DictionaryPage } from '../screens/dictionary/DictionaryPage';
import { ReviewScreen } from '../screens/review/ReviewScreen';
import { WordbookPage } from '../screens/wordbook/WordbookPage';
import { type DictLang, settingsStore } from '../settings/store';
import { afterNextPaint } from './afterPaint';
import { commands } from './commands';
import { localDate, systemTimeZone } from './dates';
import { ErrorView, NotFoundView } from './ErrorView';
import { logFailure, logger } from './logger';
import {
  accountQuery,
  cardsQuery,
  countCardsQuery,
  entriesQuery,
  installIdQuery,
  listDictionariesQuery,
  localReviewSessionQuery,
  onboardingQuery,
  recentCardsQuery,
  reviewCalendarQuery,
  reviewQueueQuery,
  reviewStatsQuery,
} from './queries';
import { queryClient } from './queryClient';
import { refreshAccountAtStart } from './startupAccount';
import type { CardStatus, OnboardingView } from './types';

let startupDone = false;

function RootView() {
  useEffect(() => {
    if (startupDone) return;
    startupDone = true;
    // The first screen does not show it: it waits for that screen's paint.
    afterNextPaint(
      () =>
        void refreshAccountAtStart({
          commands,
          client: queryClient,
          storage: localStorage,
          timeZone: systemTimeZone(),
        }),
    );
  }, []);
  return (
    <div className="root-view">
      <Outlet />
    </div>
  );
}

const rootRoute = createRootRoute({
  component: RootView,
  errorComponent: ({ error }) => <ErrorView error={error} />,
  notFoundComponent: NotFoundView,
});

// The first screen's data, asked for once per page: at script start when the page
// opens at "/" (before the first route is loaded, so the native side answers while the
// script runs on), else by the entry's loader. Home is the usual first screen: the data
// it and the layout read (the layout's account among it) is asked for while the
// dictionaries are listed, not after the redirect or once the layout has mounted, and
// the onboarding view fetched then is the fresh one the entry's own move to home shows
// (any later entry to home fetches it again).
let firstScreenAsked = false;
let startOnboarding: Promise<OnboardingView> | null = null;

export function askFirstScreenData(): void {
  if (firstScreenAsked) return;
  firstScreenAsked = true;
  for (const q of [
    listDictionariesQuery,
    reviewQueueQuery,
    installIdQuery,
    accountQuery,
    reviewStatsQuery,
    countCardsQuery,
    recentCardsQuery,
    reviewCalendarQuery,
    localReviewSessionQuery(),
  ]) {
    void queryClient.prefetchQuery(q as Parameters<typeof queryClient.prefetchQuery>[0]);
  }
  startOnboarding = queryClient.fetchQuery({ ...onboardingQuery(), staleTime: 0 });
  // Its failure reaches the home loader that takes it; unclaimed, it is only noted.
  startOnboarding.catch((error) => logger.debug('start-up onboarding view', error));
}

const indexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/',
  loader: async () => {
    askFirstScreenData();
    let dictionaries: Awaited<ReturnType<typeof commands.listDictionaries>>;
    try {
      dictionaries = await queryClient.ensureQueryData(listDictionariesQuery);
    } catch {
      throw redirect({ to: '/home' });
    }
    if (dictionaries.length === 0) startOnboarding = null;
    throw redirect({ to: dictionaries.length > 0 ? '/home' : '/onboard/locale' });
  },
});

const appRoute = createRoute({
  getParentRoute: () => rootRoute,
  id: '_app',
  loader: () =>
    Promise.all([
      queryClient.ensureQueryData(listDictionariesQuery),
      queryClient.ensureQueryData(reviewQueueQuery),
      queryClient.ensureQueryData(installIdQuery),
    ]),
  // Moving between the layout's children does not run the loader again.
  shouldReload: false,
  component: AppLayout,
});

const homeRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/home',
  loader: async ({ preload }) => {
    if (!preload) {
      // Opens the stored session the way the review screen does; its answer replaces the cache.
      commands
        .getReviewSession(localDate())
        .then((s) => queryClient.setQueryData(localReviewSessionQuery().queryKey, s))
        .catch(logFailure('get_review_session_failed'));
    }
    const cached = Promise.all(
      [reviewStatsQuery, countCardsQuery, recentCardsQuery, reviewCalendarQuery, localReviewSessionQuery()].map((q) =>
        queryClient.ensureQueryData(q as Parameters<typeof queryClient.ensureQueryData>[0]),
      ),
    );
    if (preload) {
      await cached;
      return { celebrate: false };
    }
    // The onboarding view is fetched afresh beside the cached queries, not after them;
    // the start's own entry takes the one asked for at script start.
    const fresh = startOnboarding ?? queryClient.fetchQuery({ ...onboardingQuery(), staleTime: 0 });
    startOnboarding = null;
    const [, onboarding] = await Promise.all([cached, fresh]);
    if (onboarding.view !== 'complete') return { celebrate: false };
    commands.acknowledgeOnboardingComplete().catch(logFailure('acknowledge_onboarding_failed'));
    return { celebrate: true };
  },
  component: function Home() {
    const { celebrate } = homeRoute.useLoaderData();
    return <HomeScreen celebrate={celebrate} />;
  },
});

const reviewRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/review',
  component: ReviewScreen,
});

const dictRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/dict/$lang',
  validateSearch: (search: Record<string, unknown>): { q?: string } =>
    typeof search.q === 'string' && search.q !== '' ? { q: search.q } : {},
  loaderDeps: ({ search }) => ({ q: search.q ?? '' }),
  loader: ({ params, deps, preload }) => {
    // The next title-bar search goes to the dictionary shown last (not one only preloaded).
    if (!preload) settingsStore.setLang(params.lang as DictLang);
    // Cached answers are used at once and refetched in the background when stale.
    return Promise.all([
      queryClient.ensureQueryData({ ...accountQuery, revalidateIfStale: true }),
      queryClient.ensureQueryData({ ...entriesQuery(params.lang, deps.q), revalidateIfStale: true }),
    ]);
  },
  component: function Dictionary() {
    const { lang } = dictRoute.useParams();
    const { q } = dictRoute.useSearch();
    return <DictionaryPage key={lang} lang={lang} q={q} />;
  },
});

const wordbookRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/wordbook/',
  loader: () =>
    Promise.all([
      queryClient.ensureQueryData(countCardsQuery),
      ...(['learning', 'later', 'known'] as CardStatus[]).map((status) =>
        queryClient.ensureInfiniteQueryData(cardsQuery(status, '')),
      ),
    ]),
  component: WordbookPage,
});

const accountRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/account',
  loader: async () => {
    // A cached value is served at once; a stale one is refetched in the background.
    const cached = queryClient.getQueryData(accountQuery.queryKey);
    if (cached !== undefined) {
      void queryClient.prefetchQuery(accountQuery);
      return cached;
    }
    return queryClient.ensureQueryData(accountQuery);
  },
  component: AccountScreen,
});

const onboardLocaleRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/onboard/locale',
  component: OnboardLocale,
});

const onboardDictionariesRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/onboard/dictionaries',
  component: OnboardDictionaries,
});

const onboardLoginRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/onboard/login',
  loader: async () => {
    const account = await queryClient.ensureQueryData(accountQuery);
    if (account !== null) throw redirect({ to: '/home' });
  },
  component: OnboardLogin,
});

export const routeTree = rootRoute.addChildren([
  indexRoute,
  appRoute.addChildren([homeRoute, reviewRoute, dictRoute, wordbookRoute, accountRoute]),
  onboardLocaleRoute,
  onboardDictionariesRoute,
  onboardLoginRoute,
]);

export function createAppRouter(history: RouterHistory = createBrowserHistory()) {
  return createRouter({
    routeTree,
    history,
    defaultPreload: 'intent',
    // The query cache decides what is fetched again, never the router.
    defaultPreloadStaleTime: 0,
    defaultErrorComponent: ({ error }) => <ErrorView error={error} />,
    defaultNotFoundComponent: NotFoundView,
  });
}
