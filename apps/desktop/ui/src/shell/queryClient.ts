import { focusManager, QueryClient } from '@tanstack/react-query';
import { bridge } from './bridge';

// One cache for the whole application. A failing query is retried three times
// after 1, 2 and 4 seconds (doubling, capped at 30 s) before its error shows.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 30_000,
        retry: 3,
        retryDelay: (attempt) => Math.min(1000 * 2 ** attempt, 30_000),
      },
    },
  });
}

export const queryClient = createQueryClient();

/** The cache's focus state follows the native window (refetch on focus, polling). */
export function followWindowFocus(): void {
  focusManager.setEventListener((setFocused) => bridge().onWindowFocus((focused) => setFocused(focused)));
}

/** Marks every query invalid unless its name is excepted; refetches the observed ones. */
export function invalidateActive(except: string[] = [], client: QueryClient = queryClient): Promise<void> {
  return client.invalidateQueries({
    predicate: (query) => !except.includes(String(query.queryKey[0])),
    refetchType: 'active',
  });
}

/** Marks every query invalid and refetches all of them, observed or not. */
export function invalidateAll(client: QueryClient = queryClient): Promise<void> {
  return client.invalidateQueries({ refetchType: 'all' });
}
