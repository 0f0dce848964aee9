// The route tree. Only the entry at "/" chooses between onboarding and home;
// nothing guards the layout's children.
import { useEffect } from 'react';
import {
  createRootRoute,
  createRoute,
  createRouter,
  createBrowserHistory,
  Outlet,
  redirect,
  type RouterHistory,
} from '@tanstack/react-router';
import { ErrorView, NotFoundView } from './ErrorView';
import { queryClient } from './queryClient';
import { accountQuery, installIdQuery, listDictionariesQuery, reviewQueueQuery } from './queries';
import { refreshAccountAtStart } from './startupAccount';
import { commands } from './commands';
import { systemTimeZone } from './dates';
import { AppLayout } from '../layout/AppLayout';
import { OnboardPlaceholder, Placeholder } from '../screens/Placeholder';
import { ReviewScreen } from '../screens/review/ReviewScreen';

let startupDone = false;

function RootView() {
  useEffect(() => {
    if (startupDone) return;
    startupDone = true;
    void refreshAccountAtStart({
      commands,
      client: queryClient,
      storage: localStorage,
      timeZone: systemTimeZone(),
    });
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

const indexRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/',
  loader: async () => {
    let dictionaries;
    try {
      dictionaries = await queryClient.ensureQueryData(listDictionariesQuery);
    } catch {
      throw redirect({ to: '/home' });
    }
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
  component: () => <Placeholder name="home" />,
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
  component: () => <Placeholder name="dictionary" />,
});

const wordbookRoute = createRoute({
  getParentRoute: () => appRoute,
  path: '/wordbook/',
  component: () => <Placeholder name="wordbook" />,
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
  component: () => <Placeholder name="account" />,
});

const onboardLocaleRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/onboard/locale',
  component: () => <OnboardPlaceholder name="onboard-locale" />,
});

const onboardDictionariesRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/onboard/dictionaries',
  component: () => <OnboardPlaceholder name="onboard-dictionaries" />,
});

const onboardLoginRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/onboard/login',
  loader: async () => {
    const account = await queryClient.ensureQueryData(accountQuery);
    if (account !== null) throw redirect({ to: '/home' });
  },
  component: () => <OnboardPlaceholder name="onboard-login" />,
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

export type AppRouter = ReturnType<typeof createAppRouter>;
