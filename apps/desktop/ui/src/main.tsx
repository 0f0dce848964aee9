import * as Tooltip from '@radix-ui/react-tooltip';
import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from '@tanstack/react-router';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './theme/theme.css';
import './theme/controls.css';
import { activeMessages, japanese, MessageProvider } from './i18n/messages';
import { applyThemeToBody, currentSettings, reconcileSettings } from './settings/store';
import { bridge } from './shell/bridge';
import { commands } from './shell/commands';
import { startCrashReports } from './shell/crash';
import { registerStartupListeners } from './shell/listeners';
import { logger } from './shell/logger';
import { followWindowFocus, invalidateActive, queryClient } from './shell/queryClient';
import { askFirstScreenData, createAppRouter } from './shell/router';
import { syncStatusStore } from './shell/syncStatus';
import { installContextMenu } from './ui/contextMenu';
import { NotificationArea } from './ui/notices';

// 1. The settings mirror has read local storage when its module loaded. What the first
// screen waits on is asked for now, and the Japanese catalogue loaded, while the
// script runs on.
const shell = bridge();
if (window.location.pathname === '/') askFirstScreenData();
// The first render waits for it, so the first screen is drawn in the stored language;
// a failed load is told by the message provider, which tries again.
const catalogue =
  currentSettings().locale === 'ja' ? japanese().catch((error) => logger.debug('japanese catalogue', error)) : null;
const router = createAppRouter();

// 2. Crash reports.
startCrashReports(router, shell.osName());

// 3. The first route is loaded now, its loaders taking the answers asked for above,
// and the view tree is first rendered once it and the catalogue have settled: that
// render draws the first screen whole, where one started before it drew an empty tree
// and the router began loading only once that was committed. The router sees the load
// done when it mounts and does not load again.
const firstRoute = router.load().catch((error) => logger.error('first route', error));

// 4. Listeners, the first reconcile and the first dictionary status; none awaited.
followWindowFocus();
registerStartupListeners({
  bridge: shell,
  commands,
  syncStatus: syncStatusStore,
  invalidateActive: () => invalidateActive(),
  reconcileSettings,
  navigate: (to) => void router.navigate({ to }),
});

// 5. The stored theme.
applyThemeToBody(currentSettings().theme);

// 6. The view tree.
installContextMenu(shell, () => activeMessages().common.contextmenu.copy);

void Promise.all([firstRoute, catalogue]).then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <MessageProvider>
          <Tooltip.Provider delayDuration={0}>
            <RouterProvider router={router} />
            <NotificationArea />
          </Tooltip.Provider>
        </MessageProvider>
      </QueryClientProvider>
    </StrictMode>,
  ),
);
