import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';

const log = vi.fn((..._args: unknown[]) => Promise.resolve(null));
vi.mock('./commands', () => ({ commands: { log: (...args: unknown[]) => log(...args) } }));
const { logFailure } = await import('./logger');

const sources = (dir: string): string[] =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });

describe('failures nothing shows', () => {
  it('go to the console and the native log under their event', () => {
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    logFailure('logout_failed')(new Error('database is locked'));
    expect(log).toHaveBeenCalledWith('error', { message: 'database is locked', event: 'logout_failed' });
    expect(console).toHaveBeenCalledWith('logout_failed', expect.any(Error));
    console.mockRestore();
  });

  it('no handler in the UI sources swallows a failure silently', () => {
    const root = fileURLToPath(new URL('..', import.meta.url));
    const silent = sources(root).flatMap((file) =>
      readFileSync(file, 'utf8')
        .split('\n')
        .map((line, i) => ({ where: `${file.slice(root.length)}:${i + 1}`, line }))
        .filter(({ line }) => /(catch\(\s*\(\)\s*=>\s*\{\s*\}\s*\))|(^\s*\(\)\s*=>\s*\{\s*\},)/.test(line))
        .map(({ where }) => where),
    );
    expect(silent).toEqual([]);
  });
});
