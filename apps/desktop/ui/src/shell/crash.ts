// Crash reports go to the native side's destination under the same release name.
import * as Sentry from '@sentry/react';
import type { AnyRouter } from '@tanstack/react-router';
import appConfig from '../../../backend/app-config.json';

declare const __KELVA_SENTRY_DSN__: string;

export const releaseName = (os: string) => `v${appConfig.version}-${os}`;

export function startCrashReports(router: AnyRouter, os: string): void {
  const dsn = __KELVA_SENTRY_DSN__;
  if (!dsn) return; // reporting is off in builds without a destination
  Sentry.init({
    dsn,
    release: releaseName(os),
    tracesSampleRate: 0.1,
    integrations: [Sentry.tanstackRouterBrowserTracingIntegration(router)],
  });
}

const reported = new Set<string>();

/** Reports an error-view message once per distinct message. */
export function reportFallback(message: string): void {
  if (reported.has(message)) return;
  reported.add(message);
  Sentry.captureMessage(message, { tags: { location: 'error-fallback' } });
}
