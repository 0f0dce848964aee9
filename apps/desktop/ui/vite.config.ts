import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Build inputs come from the CMake build settings (see CMakeLists.txt):
// KELVA_STORAGE_URL is the host pronunciation audio is played from,
// KELVA_SENTRY_DSN the crash-report destination (empty turns reporting off).
function originOf(url: string | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).origin;
  } catch {
    return null;
  }
}

// The policy is strict: scripts, styles and fonts only from the app's own origin,
// media only from the storage host, no frames, plugins, forms or base changes.
function contentSecurityPolicy(): string {
  const media = originOf(process.env.KELVA_STORAGE_URL);
  const reports = originOf(process.env.KELVA_SENTRY_DSN);
  return [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    "img-src 'self' data:",
    "font-src 'self'",
    `media-src ${media ?? "'none'"}`,
    `connect-src 'self'${reports ? ` ${reports}` : ''}`,
    "object-src 'none'",
    "frame-src 'none'",
    "worker-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

function csp(): Plugin {
  return {
    name: 'kelva-csp',
    transformIndexHtml: (html) => html.replace('%KELVA_CSP%', contentSecurityPolicy()),
  };
}

export default defineConfig({
  plugins: [csp()],
  define: {
    __KELVA_SENTRY_DSN__: JSON.stringify(process.env.KELVA_SENTRY_DSN ?? ''),
  },
  oxc: { jsx: { runtime: 'automatic' } },
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The whole application is one module by design.
    chunkSizeWarningLimit: 2048,
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        // Libraries marked "use client" are fine in a client-only bundle.
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
