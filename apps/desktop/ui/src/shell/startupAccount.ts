// Once per start: refresh the stored account and report a changed time zone.
import type { QueryClient } from '@tanstack/react-query';
import type { KeyValueStorage } from '../settings/store';
import type { Commands } from './commands';
import { logFailure } from './logger';

export async function refreshAccountAtStart(deps: {
  commands: Pick<Commands, 'fetchAndUpdateAccount' | 'updateAccount'>;
  client: QueryClient;
  storage: KeyValueStorage;
  timeZone: string;
}): Promise<void> {
  let account: Awaited<ReturnType<Commands['fetchAndUpdateAccount']>>;
  try {
    account = await deps.commands.fetchAndUpdateAccount();
  } catch {
    return;
  }
  deps.client.invalidateQueries({ queryKey: ['get_account'] }).catch(logFailure('account_refetch_failed'));
  if (account === null) return;
  const tz = deps.timeZone;
  if (!tz || tz === deps.storage.getItem('reportedTimeZone')) return;
  try {
    await deps.commands.updateAccount({ timeZone: tz });
    deps.storage.setItem('reportedTimeZone', tz);
  } catch {
    // The next start tries again.
  }
}
