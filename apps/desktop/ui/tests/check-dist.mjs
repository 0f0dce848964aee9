// The UI build's output is exactly four assets: the document, one module script,
// one stylesheet and the Japanese catalogue chunk.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const dist = process.argv[2];
const files = [];
const walk = (dir) => {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path);
    else files.push(`/${relative(dist, path).split('\\').join('/')}`);
  }
};
walk(dist);
files.sort();

const patterns = [
  /^\/assets\/index-[\w-]+\.css$/,
  /^\/assets\/index-[\w-]+\.js$/,
  /^\/assets\/ja-[\w-]+\.js$/,
  /^\/index\.html$/,
];
let failed = 0;
const check = (ok, what) => {
  console.log(`${ok ? 'ok' : 'FAIL'} - ${what}`);
  if (!ok) failed++;
};
check(files.length === 4, `four assets (${files.join(', ')})`);
for (const p of patterns)
  check(
    files.some((f) => p.test(f)),
    `an asset matches ${p}`,
  );

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const script = files.find((f) => /index-.*\.js$/.test(f));
const style = files.find((f) => /index-.*\.css$/.test(f));
check(html.includes('<html lang="en">'), 'document language is en');
check(html.includes('<title>kelva</title>'), 'title is kelva');
check(html.includes('<div id="root"></div>'), 'one root element');
check(script !== undefined && html.includes(`src="${script}"`), 'module script linked');
check(style !== undefined && html.includes(`href="${style}"`), 'stylesheet linked');
const csp = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)?.[1] ?? '';
check(
  /script-src 'self'(;|$)/.test(csp) && /style-src 'self'(;|$)/.test(csp),
  'scripts and styles only from the app origin',
);
check(/default-src 'none'/.test(csp) && !csp.includes('unsafe'), 'no unsafe sources');
const entry = readFileSync(join(dist, script), 'utf8');
const ja = files.find((f) => /ja-.*\.js$/.test(f));
check(entry.includes(ja.slice(ja.lastIndexOf('/') + 1)), 'entry module loads the catalogue chunk on demand');
// Messages are compiled by the build: no ICU plural is left to parse, and no parser is carried.
const catalogueChunk = readFileSync(join(dist, ja), 'utf8');
check(!/, ?plural,/.test(entry) && !/, ?plural,/.test(catalogueChunk), 'messages compiled');
check(!entry.includes('MALFORMED_ARGUMENT'), 'no message parser in the entry module');
console.log(`${patterns.length + 11 - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
