import compileMessage from 'icu-minify/compile';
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

interface SyntaxNode {
  type: string;
  start: number;
  end: number;
  [field: string]: unknown;
}

function eachNode(node: unknown, visit: (node: SyntaxNode) => void): void {
  if (Array.isArray(node)) for (const child of node) eachNode(child, visit);
  else if (node && typeof node === 'object') {
    if (typeof (node as SyntaxNode).type === 'string') visit(node as SyntaxNode);
    for (const child of Object.values(node)) eachNode(child, visit);
  }
}

// The catalogues' messages are compiled when the bundle is built, and the page formats
// them with the runtime for compiled messages: it carries neither the ICU message parser
// nor the work of parsing each message on its first use. Every message string (a value
// in a catalogue's object literal) is replaced by its compiled form; a plain text
// compiles to itself, with its ICU quoting resolved. Tests and the development server
// keep the catalogues as written.
function compiledMessages(): Plugin {
  const catalogue = /\/src\/i18n\/(en|ja)\.ts$/;
  return {
    name: 'kelva-compiled-messages',
    apply: 'build',
    enforce: 'post',
    config: () => ({
      resolve: {
        alias: [{ find: /^use-intl\/format-message$/, replacement: 'use-intl/format-message/format-only' }],
      },
    }),
    transform(code, id) {
      if (!catalogue.test(id.split('?')[0])) return null;
      const messages: SyntaxNode[] = [];
      eachNode(this.parse(code), (node) => {
        const value = node.value as SyntaxNode | undefined;
        if (node.type === 'Property' && value?.type === 'Literal' && typeof value.value === 'string')
          messages.push(value);
      });
      let out = '';
      let at = 0;
      for (const m of messages.sort((a, b) => a.start - b.start)) {
        out += code.slice(at, m.start) + JSON.stringify(compileMessage(m.value as string));
        at = m.end;
      }
      return { code: out + code.slice(at), map: null };
    },
  };
}

export default defineConfig({
  plugins: [csp(), compiledMessages()],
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
