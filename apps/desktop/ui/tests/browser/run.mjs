// Drives Debian's Chromium (never a downloaded browser) over the built UI, served
// from loopback the way the shell serves its assets, with a scripted fake bridge.
// Usage: node run.mjs <dist dir> <screenshot dir>

import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { failureTests } from './failures.mjs';
import { fitTests } from './fit.mjs';
import { homeTests } from './home.mjs';
import { newUserTests } from './newUser.mjs';
import { reviewTests } from './review.mjs';
import { screenTests } from './screens.mjs';

const dist = resolve(process.argv[2] ?? 'dist');
const shots = resolve(process.argv[3] ?? 'screenshots');
mkdirSync(shots, { recursive: true });
const here = fileURLToPath(new URL('.', import.meta.url));
const fakeBridge = readFileSync(join(here, 'fakeBridge.js'), 'utf8');
const reviewFake = readFileSync(join(here, 'reviewFake.js'), 'utf8');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};
const isFile = (p) => existsSync(p) && statSync(p).isFile();

// The asset rule of the shell: the path, the path + ".html", the path + "/index.html", else /index.html.
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const candidates = [path, `${path}.html`, `${path.replace(/\/$/, '')}/index.html`, '/index.html'];
  const file = candidates.map((c) => join(dist, c)).find((f) => f.startsWith(dist) && isFile(f));
  res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = mkdtempSync(join(tmpdir(), 'kelva-ui-browser-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
  ],
  viewport: { width: 1100, height: 760 },
});

const dictionaries = [
  { id: 1, key: 'eng', lang_alpha: 'eng', lang_beta: 'eng', lang_alpha_synced_at: null, lang_beta_synced_at: null },
];
const card = (i) => ({
  id: `card-${i}`,
  entry_id: `e-${i}`,
  lang: 'eng',
  headword: `w${i}`,
  frequency_rank: null,
  inflections: [],
  senses: [],
  pronunciations: [],
  spellings: [],
  target_lang: 'jpn',
  status: 'learning',
  next_review_at: null,
  inserted_at: '2026-03-01T00:00:00Z',
  updated_at: '2026-03-01T00:00:00Z',
  synced_at: null,
  notes: null,
  accepted_answers: [],
  original_url: null,
  original_page_title: null,
  original_sentence: null,
  stability: null,
  difficulty: null,
  last_reviewed_at: null,
});
const base = (over = {}) => ({
  list_dictionaries: dictionaries,
  list_cards_for_review: {
    cards: Array.from({ length: 30 }, (_, i) => card(i)),
    pace: { flip: 8, type: 12 },
    last_reviewed_at: null,
  },
  get_install_id: 'install-1',
  get_account: null,
  fetch_and_update_account: null,
  get_settings: [],
  get_dictionary_sync_status: { provisioned: true, phase: 'idle', downloaded_mb: null, total_mb: null, error: null },
  get_update_status: { phase: 'idle', version: null },
  log: null,
  install_update: { pending: true },
  get_review_stats: {
    day_streak: 0,
    days_learned: 0,
    today: { cards: 0, active_ms: 0, accuracy: null, best_streak: 0 },
  },
  count_cards: { learning: 0, later: 0, known: 0 },
  paginate_cards: { entries: [], next_cursor: null },
  get_review_calendar: { today: '2026-03-04', days: [] },
  get_local_review_session: null,
  get_review_session: null,
  get_onboarding: {
    view: 'hidden',
    items: { first_lookup: false, first_save: false, first_review: false, sign_in: false },
  },
  acknowledge_onboarding_complete: null,
  ...over,
});

// `review` installs the stateful review fake with those options; `clock` installs
// Playwright's clock at that time before the page loads; `init` is more script to run
// before the page's own.
async function open(scenario, path = '/', { review, clock, timezone, init: more } = {}) {
  const page = await context.newPage();
  if (timezone)
    await (await context.newCDPSession(page)).send('Emulation.setTimezoneOverride', { timezoneId: timezone });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (clock !== undefined) await page.clock.install({ time: clock });
  let init = `${fakeBridge}\nwindow.__installFakeBridge(${JSON.stringify(scenario)});`;
  if (review) init += `\n${reviewFake}\nwindow.__installReviewFake(${JSON.stringify(review)});`;
  if (more) init += `\n${more}`;
  await page.addInitScript(init);
  await page.goto(origin + path);
  page.errors = errors;
  return page;
}

let passed = 0;
let failed = 0;
// KELVA_UI_ONLY=text runs only the tests whose name contains it.
const only = process.env.KELVA_UI_ONLY;
async function test(name, body) {
  if (only && !name.includes(only)) return;
  try {
    await body();
    passed++;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed++;
    console.log(
      `FAIL - ${name}\n  ${String(error?.stack ?? error)
        .split('\n')
        .slice(0, 6)
        .join('\n  ')}`,
    );
  }
}
function expectEq(actual, wanted, what) {
  if (actual !== wanted) throw new Error(`${what}: got ${JSON.stringify(actual)}, wanted ${JSON.stringify(wanted)}`);
}
const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });
// Waits get Playwright's 30 s everywhere: a slow machine may take seconds to start a page.
const waitText = (page, text) => page.getByText(text, { exact: false }).first().waitFor();

await test('start-up without dictionaries goes to onboarding', async () => {
  const page = await open({ commands: base({ list_dictionaries: [] }) });
  await page.waitForURL('**/onboard/locale');
  await page.locator('[data-screen="onboard-locale"]').waitFor();
  await shot(page, 'startup-onboarding');
  expectEq(page.errors.length, 0, 'page errors');
  await page.close();
});

await test('start-up with dictionaries, or when listing them fails, goes home', async () => {
  for (const dicts of [dictionaries, { error: 'no pool' }]) {
    const page = await open({ commands: base({ list_dictionaries: dicts }) });
    await page.waitForURL('**/home');
    if (dicts !== dictionaries) {
      await page.close();
      continue;
    }
    await page.locator('[data-screen="home"]').waitFor();
    // The home screen's data is asked for once, while the dictionaries are listed.
    const counts = await page.evaluate(() => {
      const n = {};
      for (const c of window.__calls) if (c.command) n[c.command] = (n[c.command] ?? 0) + 1;
      return n;
    });
    for (const name of [
      'get_review_stats',
      'count_cards',
      'paginate_cards',
      'get_review_calendar',
      'get_local_review_session',
      'get_install_id',
      'get_onboarding',
      // The home's loader: the first route is loaded once, not again when the view mounts.
      'get_review_session',
    ]) {
      expectEq(counts[name], 1, `${name} calls`);
    }
    await page.close();
  }
});

await test('start-up asks for the first screen data at once; a later entry to home fetches onboarding afresh', async () => {
  // With the dictionaries still unlisted, the home's and the layout's data is already asked for.
  const page = await open({ commands: base({ list_dictionaries: { pending: true } }) });
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'get_onboarding'));
  const asked = await page.evaluate(() => window.__calls.map((c) => c.command));
  for (const name of [
    'list_cards_for_review',
    'get_install_id',
    'get_account',
    'get_review_stats',
    'get_review_calendar',
  ]) {
    expectEq(asked.includes(name), true, `${name} asked before the dictionaries are listed`);
  }
  await page.close();
  // A start that goes to onboarding, then home: the view shown is the one asked for on entry.
  const later = await open({ commands: base({ list_dictionaries: [] }) });
  await later.waitForURL('**/onboard/locale');
  await later.evaluate(() => {
    window.__fakeCommand = (name) =>
      name === 'get_onboarding'
        ? {
            ok: true,
            value: {
              view: 'checklist',
              items: { first_lookup: true, first_save: false, first_review: false, sign_in: false },
            },
          }
        : undefined;
    window.__kelva.emit('deep_link', { path: '/settings' });
  });
  await later.waitForURL('**/account');
  await later.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Home' }).click();
  await later.locator('.getting-started[data-view="checklist"]').waitFor();
  expectEq(later.errors.length, 0, 'page errors');
  await later.close();
});

await test('start-up: the account is refreshed once the home has had its first frame', async () => {
  // How many calls were made when the home came into the document, and at its first frame.
  const init = `new MutationObserver((_, observer) => {
    if (!document.querySelector('[data-screen="home"]')) return;
    observer.disconnect();
    const atHome = window.__calls.length;
    requestAnimationFrame(() => { window.__homeFrame = { atHome, atFrame: window.__calls.length }; });
  }).observe(document, { childList: true, subtree: true });`;
  const page = await open({ commands: base() }, '/', { init });
  await page.waitForFunction(() => window.__calls.some((c) => c.command === 'fetch_and_update_account'));
  const { frame, refresh } = await page.evaluate(() => ({
    frame: window.__homeFrame,
    refresh: window.__calls.findIndex((c) => c.command === 'fetch_and_update_account'),
  }));
  expectEq(refresh >= frame.atFrame, true, `refresh (call ${refresh}) after the first frame (${frame.atFrame} calls)`);
  expectEq(page.errors.length, 0, 'page errors');
  await page.close();
});

await test('layout: sidebar links in order, review badge, title bar, light theme', async () => {
  const page = await open({ commands: base() });
  await page.waitForURL('**/home');
  const nav = page.getByRole('navigation', { name: 'Main' });
  await nav.waitFor();
  const labels = await nav.getByRole('link').allInnerTexts();
  expectEq(labels.map((l) => l.trim()).join('|'), 'Home|Review|Wordbook|Account', 'sidebar links');
  const review = nav.getByRole('link', { name: 'Review' });
  await page.locator('[data-badge-minutes]').waitFor();
  expectEq(await review.getAttribute('data-badge-minutes'), '4', 'badge minutes for 30 cards at 8 s');
  expectEq(await page.locator('.titlebar').getAttribute('data-platform'), 'linux', 'platform mark');
  expectEq((await page.locator('.search-form kbd').innerText()).trim(), 'Super+F', 'shortcut hint');
  expectEq(await page.getByRole('button', { name: 'Back' }).isDisabled(), true, 'Back disabled at start');
  expectEq(await page.evaluate(() => document.body.className), 'light', 'body class');
  expectEq(
    await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
    'oklch(1 0 0)',
    'light background',
  );
  await shot(page, 'layout-light');
  // Moving to another child keeps the layout and enables Back.
  await nav.getByRole('link', { name: 'Wordbook' }).click();
  await page.waitForURL(/\/wordbook\/?$/);
  expectEq(await page.getByRole('button', { name: 'Back' }).isDisabled(), false, 'Back after a move');
  // Submitting an empty search opens the dictionary of the current lang without a query.
  await page.locator('#titlebar-search').press('Enter');
  await page.waitForURL(/\/dict\/eng$/);
  expectEq(page.errors.length, 0, 'page errors');
  await page.close();
});

await test('dark theme from storage and the toggle switching it at once', async () => {
  const page = await open({ commands: base(), storage: { theme: 'dark' } });
  await page.waitForURL('**/home');
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  expectEq(await page.evaluate(() => document.body.className), 'dark', 'body class');
  expectEq(
    await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
    'oklch(0.147 0.004 49.25)',
    'dark background',
  );
  await shot(page, 'layout-dark');
  await page.getByRole('button', { name: 'Toggle dark mode' }).click();
  expectEq(await page.evaluate(() => document.body.className), 'light', 'after toggle');
  expectEq(await page.evaluate(() => localStorage.getItem('theme')), 'light', 'stored theme');
  await page.close();
});

await test('Japanese locale loads the catalogue and the language menu switches back', async () => {
  const page = await open({ commands: base(), storage: { locale: 'ja' } });
  await page.waitForURL('**/home');
  await waitText(page, 'ホーム');
  const labels = await page.getByRole('navigation').getByRole('link').allInnerTexts();
  expectEq(labels.map((l) => l.trim()).join('|'), 'ホーム|復習|単語帳|アカウント', 'sidebar in Japanese');
  await shot(page, 'layout-japanese');
  await page.getByRole('button', { name: '言語' }).click();
  await page.getByRole('menuitemradio', { name: 'English' }).click();
  await waitText(page, 'Wordbook');
  expectEq(await page.evaluate(() => localStorage.getItem('locale')), 'en', 'stored locale');
  const updates = await page.evaluate(() => window.__calls.filter((c) => c.command === 'update_account').length);
  expectEq(updates, 0, 'no update_account while signed out');
  await page.close();
});

await test('Japanese start: the home is in Japanese from its first frame', async () => {
  // The sidebar's text when the home came into the document, and at its first frame.
  const init = `new MutationObserver((_, observer) => {
    if (!document.querySelector('[data-screen="home"]')) return;
    observer.disconnect();
    const nav = () => document.querySelector('nav')?.textContent ?? '';
    const atHome = nav();
    requestAnimationFrame(() => {
      window.__homeFrame = { atHome, atFrame: nav(), lang: document.documentElement.lang };
    });
  }).observe(document, { childList: true, subtree: true });`;
  const page = await open({ commands: base(), storage: { locale: 'ja' } }, '/', { init });
  await page.waitForFunction(() => window.__homeFrame);
  const frame = await page.evaluate(() => window.__homeFrame);
  expectEq(frame.atHome.includes('ホーム'), true, `Japanese when the home came in: ${frame.atHome}`);
  expectEq(frame.atFrame.includes('ホーム'), true, `Japanese at the first frame: ${frame.atFrame}`);
  expectEq(frame.lang, 'ja', 'document language at the first frame');
  expectEq(page.errors.length, 0, 'page errors');
  await page.close();
});

await test('update banner appears on an update_status event and installs on press', async () => {
  const page = await open({ commands: base() });
  await page.waitForURL('**/home');
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  expectEq(await page.locator('.update-banner').getAttribute('data-visible'), 'false', 'hidden while idle');
  await page.evaluate(() => window.__kelva.emit('update_status', { phase: 'ready', version: '0.3.0' }));
  await waitText(page, 'kelva 0.3.0 is ready.');
  await waitText(page, 'Restart to update');
  await page.waitForTimeout(300); // the height transition
  await shot(page, 'update-banner');
  await page.getByRole('button', { name: /is ready/ }).click();
  await waitText(page, 'Restarting');
  const installs = await page.evaluate(() => window.__calls.filter((c) => c.command === 'install_update').length);
  expectEq(installs, 1, 'install_update calls');
  await page.close();
});

await test('dictionary download progress sheet follows status events', async () => {
  const page = await open({ commands: base() });
  await page.waitForURL('**/home');
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  await page.evaluate(() =>
    window.__kelva.emit('dictionary_sync_status', {
      provisioned: false,
      phase: 'downloading',
      downloaded_mb: 12.5,
      total_mb: 50,
      error: null,
    }),
  );
  await waitText(page, 'Downloading the dictionary... 25%');
  await shot(page, 'progress-sheet');
  await page.evaluate(() =>
    window.__kelva.emit('dictionary_sync_status', {
      provisioned: true,
      phase: 'idle',
      downloaded_mb: null,
      total_mb: null,
      error: null,
    }),
  );
  await page.getByText('Downloading the dictionary').waitFor({ state: 'detached' });
  await page.close();
});

await test('deep link to settings opens the account screen; an unknown path shows the error view', async () => {
  const page = await open({ commands: base() });
  await page.waitForURL('**/home');
  await page.evaluate(() => window.__kelva.emit('deep_link', { path: '/settings' }));
  await page.waitForURL('**/account');
  await page.close();
  const lost = await open({ commands: base() }, '/no/such/page');
  await waitText(lost, 'Unexpected Error');
  await waitText(lost, 'Page not found');
  await shot(lost, 'error-view');
  await lost.close();
});

await test('a failed install is logged and the banner offers the restart again', async () => {
  const page = await open({ commands: base({ install_update: { error: 'no update is ready to install' } }) });
  await page.waitForURL('**/home');
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  await page.evaluate(() => window.__kelva.emit('update_status', { phase: 'ready', version: null }));
  await waitText(page, 'kelva  is ready.');
  await page.getByRole('button', { name: /is ready/ }).click();
  await waitText(page, 'Restart to update');
  const logged = await page.evaluate(() => window.__calls.filter((c) => c.command === 'log').map((c) => c.args));
  expectEq(
    JSON.stringify(logged),
    JSON.stringify([{ level: 'error', data: { message: 'no update is ready to install', event: 'update_error' } }]),
    'backend log',
  );
  await page.close();
});

await test('the native context menu copies the clicked text or the trimmed selection', async () => {
  const page = await open({ commands: base(), menu: 'copy' });
  await page.waitForURL('**/home');
  const heading = page.getByRole('heading', { name: 'Recently Saved' });
  await heading.click({ button: 'right' });
  await page.waitForFunction(() => window.__copied.length === 1);
  const field = page.locator('#titlebar-search');
  await field.fill('  run fast  ');
  await field.selectText();
  await field.click({ button: 'right' });
  await page.waitForFunction(() => window.__copied.length === 2);
  const menus = await page.evaluate(() => window.__calls.filter((c) => c.type === 'menu').map((c) => c.items));
  expectEq(JSON.stringify(menus[0]), JSON.stringify([{ id: 'copy', label: 'Copy' }]), 'menu items');
  expectEq(
    JSON.stringify(await page.evaluate(() => window.__copied)),
    JSON.stringify(['Recently Saved', 'run fast']),
    'copied texts',
  );
  await page.close();
});

await test('Super+F focuses the search field; signed in, /onboard/login goes home', async () => {
  const page = await open({ commands: base() });
  await page.waitForURL('**/home');
  await page.getByRole('navigation', { name: 'Main' }).waitFor();
  await page.keyboard.press('Meta+f');
  expectEq(await page.evaluate(() => document.activeElement?.id), 'titlebar-search', 'focused field');
  await page.keyboard.press('Escape');
  expectEq(await page.evaluate(() => document.activeElement?.id ?? ''), '', 'focus removed by Escape');
  await page.close();
  const signedIn = await open({ commands: base({ get_account: { email: 'a@b.c', username: 'a' } }) }, '/onboard/login');
  await signedIn.waitForURL('**/home');
  await signedIn.close();
});

await reviewTests({ open, test, expectEq, shot, waitText, base, card });
await screenTests({ context, origin, fakeBridge, base, test, expectEq, shot, waitText });
await homeTests({ open, test, expectEq, shot, waitText, base, card });
await fitTests({ open, test, expectEq, shot, waitText, base, card });
await newUserTests({ open, test, expectEq, shot, waitText, base, card });
await failureTests({ open, test, expectEq, shot, base });
const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((m) => m.command === c).map((m) => m.args ?? null), command);
const items = (on) => ({ first_lookup: on, first_save: on, first_review: on, sign_in: on });
const signedIn = { email: 'reader@example.com', username: 'reader' };

await test('onboarding: enables eng, jpn, eng-jpn in that order, lang eng-jpn, login_complete goes home', async () => {
  const page = await open({
    commands: base({
      list_dictionaries: [],
      enable_dictionary: dictionaries[0],
      sync_dictionaries: null,
      start_browser_login: null,
    }),
  });
  await page.waitForURL('**/onboard/locale');
  await page.getByRole('link', { name: 'Continue' }).click();
  await page.waitForURL('**/onboard/dictionaries');
  await page.locator('input[name="eng"]').check();
  await page.locator('input[name="jpn"]').check();
  await shot(page, 'onboard-dictionaries');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.waitForURL('**/onboard/login');
  const enabled = await calls(page, 'enable_dictionary');
  expectEq(
    JSON.stringify(enabled),
    JSON.stringify([
      { langAlpha: 'eng', langBeta: 'eng' },
      { langAlpha: 'jpn', langBeta: 'jpn' },
      { langAlpha: 'eng', langBeta: 'jpn' },
    ]),
    'enable order',
  );
  expectEq(await page.evaluate(() => localStorage.getItem('lang')), 'eng-jpn', 'lang');
  expectEq((await calls(page, 'sync_dictionaries')).length, 1, 'download started');
  await page.getByRole('button', { name: 'Continue in browser' }).click();
  await waitText(page, 'Finish logging in in your browser');
  await shot(page, 'onboard-login-waiting');
  await page.evaluate(() => window.__kelva.emit('login_complete', null));
  await page.waitForURL('**/home');
  expectEq(page.errors.length, 0, 'page errors');
  await page.close();
});

await test('onboarding: nothing chosen asks for one; a failing enable shows its own error', async () => {
  const page = await open(
    { commands: base({ list_dictionaries: [], enable_dictionary: { error: 'disk full' } }) },
    '/onboard/dictionaries',
  );
  await page.locator('input[name="eng-jpn"]').uncheck();
  await page.getByRole('button', { name: 'Continue' }).click();
  await waitText(page, 'Please select at least one dictionary');
  expectEq((await calls(page, 'enable_dictionary')).length, 0, 'nothing enabled');
  await page.locator('input[name="jpn"]').check();
  await page.getByRole('button', { name: 'Continue' }).click();
  await waitText(page, 'disk full');
  await shot(page, 'onboard-enable-failed');
  await page.close();
});

await test('the time zone is reported once when an account exists at start', async () => {
  const page = await open(
    { commands: base({ fetch_and_update_account: signedIn, get_account: signedIn, update_account: signedIn }) },
    '/',
    { timezone: 'Asia/Tokyo' },
  );
  await page.waitForURL('**/home');
  await page.waitForFunction(() => localStorage.getItem('reportedTimeZone') === 'Asia/Tokyo');
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Account' }).click();
  await page.waitForURL('**/account');
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Home' }).click();
  await page.waitForURL('**/home');
  expectEq(
    JSON.stringify(await calls(page, 'update_account')),
    JSON.stringify([{ timeZone: 'Asia/Tokyo' }]),
    'update_account calls',
  );
  await page.close();
  // The same zone already reported: nothing is sent.
  const again = await open(
    {
      commands: base({ fetch_and_update_account: signedIn, update_account: signedIn }),
      storage: { reportedTimeZone: 'Asia/Tokyo' },
    },
    '/',
    { timezone: 'Asia/Tokyo' },
  );
  await again.waitForURL('**/home');
  await again.getByRole('navigation', { name: 'Main' }).waitFor();
  expectEq((await calls(again, 'update_account')).length, 0, 'no second report');
  await again.close();
});

const session = (over) => ({
  id: 's1',
  started_at: '2026-03-04T08:00:00Z',
  started_local_date: '2026-03-04',
  utc_offset_minutes: 0,
  surface: 'desktop',
  budget_minutes: 15,
  extended_minutes: 0,
  planned_cards: 30,
  queue_ids: [],
  holder: null,
  holder_seen_at: null,
  active_ms: 4 * 60_000,
  ended_at: null,
  ended_by: null,
  updated_at: '2026-03-04T08:04:00Z',
  answered: 6,
  correct: 5,
  accuracy: 0.83,
  streak: 2,
  best_streak: 4,
  graded_card_ids: [],
  last_activity_at: '2026-03-04T08:04:00Z',
  expired: false,
  ...over,
});
const stats = (cards, activeMs) => ({
  day_streak: 3,
  days_learned: 12,
  today: { cards, active_ms: activeMs, accuracy: cards ? 0.8 : null, best_streak: 4 },
});

await test('home: the four review states from seeded data', async () => {
  const noneDue = { cards: [], pace: { flip: 8, type: 12 }, last_reviewed_at: null };
  const cases = [
    ['in_progress', { get_local_review_session: session({}), get_review_session: session({}) }, 'Resume'],
    [
      'complete',
      {
        get_review_stats: stats(10, 5 * 60_000),
        get_local_review_session: session({ ended_at: '2026-03-04T08:20:00Z', ended_by: 'timer' }),
      },
      '5 min Review Done',
    ],
    ['not_started', {}, 'Start'],
    ['no_cards_due', { list_cards_for_review: noneDue }, 'No words to review today'],
  ];
  for (const [state, over, text] of cases) {
    const page = await open({ commands: base({ count_cards: { learning: 2, later: 1, known: 4 }, ...over }) }, '/home');
    const panel = page.locator(`.home-review[data-state="${state}"]`);
    await panel.waitFor();
    await panel.getByText(text, { exact: true }).first().waitFor();
    if (state === 'complete') {
      await panel.getByText('+5 min').waitFor(); // ended by its timer, cards still due
      await panel.getByText('80%').waitFor();
      await panel.getByText('30.00s').waitFor();
    }
    if (state === 'in_progress') await panel.getByText('4 / 15 min').waitFor();
    expectEq(await page.locator('.figures > .figure').nth(2).locator('.figure-value').innerText(), '7', 'words saved');
    await shot(page, `home-${state}`);
    await page.close();
  }
});

await test('home: calendar levels and year steps', async () => {
  const page = await open(
    {
      commands: base({
        get_review_calendar: {
          today: '2026-03-04',
          days: [
            { date: '2026-02-10', count: 10 },
            { date: '2026-03-02', count: 3 },
            { date: '2025-06-01', count: 1 },
          ],
        },
      }),
    },
    '/home',
  );
  const day = (d) => page.locator(`.calendar-day[data-date="${d}"]`);
  await day('2026-03-02').waitFor();
  expectEq(await day('2026-03-02').getAttribute('data-level'), '2', 'ceil(3/10*4)');
  expectEq(await day('2026-02-10').getAttribute('data-level'), '4', 'busiest day');
  expectEq(await day('2026-03-01').getAttribute('data-level'), '0', 'no reviews');
  expectEq(await day('2026-03-02').getAttribute('aria-label'), '3 cards reviewed on Mar 2', 'label');
  expectEq(await day('2026-03-02').getAttribute('title'), '3 cards reviewed on Mar 2', 'tooltip');
  expectEq(await page.getByRole('img', { name: 'No cards reviewed on Mar 1' }).count(), 1, 'a day as an image');
  expectEq((await page.locator('.calendar-weekdays span').allInnerTexts()).join('|'), '|Mon||Wed||Fri||', 'weekdays');
  const months = async () => (await page.locator('.calendar-month').allInnerTexts()).filter(Boolean).join('|');
  expectEq(await months(), 'Jan|Feb|Mar', 'month headings');
  expectEq(await page.locator('.calendar-week').count(), 10, 'weeks from the one of 1 January to today');
  expectEq(await page.getByRole('button', { name: 'Next year' }).isDisabled(), true, 'next disabled at today');
  await page.getByRole('button', { name: 'Previous year' }).click();
  await day('2025-12-31').waitFor();
  expectEq(await day('2025-06-01').getAttribute('data-level'), '4', 'its own year scale');
  expectEq(await months(), 'Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec', 'a whole year');
  expectEq(await day('2026-03-02').count(), 0, 'the other year gone');
  expectEq(await page.getByRole('button', { name: 'Previous year' }).isDisabled(), true, 'first year');
  await page.close();
});

await test('home: hiding the checklist until tomorrow', async () => {
  const page = await open(
    {
      commands: base({
        get_onboarding: {
          sequence: [
            { view: 'checklist', items: { ...items(false), first_lookup: true } },
            { view: 'hidden', items: items(false) },
          ],
        },
        dismiss_onboarding: null,
      }),
    },
    '/home',
  );
  const list = page.locator('.getting-started');
  await list.waitFor();
  expectEq(await list.locator('.badge').innerText(), '1 / 4', 'progress');
  await shot(page, 'home-checklist');
  await page.getByRole('button', { name: 'Hide the checklist' }).click();
  await page.getByRole('menuitem', { name: 'Hide until tomorrow' }).click();
  await list.waitFor({ state: 'detached' });
  const dismissals = await calls(page, 'dismiss_onboarding');
  expectEq(dismissals.length, 1, 'one dismissal');
  expectEq(dismissals[0].dismissal, 'until_tomorrow', 'dismissal');
  expectEq(
    dismissals[0].readerLocalDate,
    await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    }),
    'reader date',
  );
  await page.close();
});

await test('home: "complete" is shown and acknowledged once', async () => {
  const page = await open(
    {
      commands: base({
        get_onboarding: {
          sequence: [
            { view: 'complete', items: items(true) },
            { view: 'hidden', items: items(true) },
          ],
        },
      }),
    },
    '/home',
  );
  const list = page.locator('.getting-started[data-view="complete"]');
  await list.waitFor();
  expectEq(await list.locator('.badge').innerText(), '4 / 4', 'finished');
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Account' }).click();
  await page.waitForURL('**/account');
  await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Home' }).click();
  await page.waitForURL('**/home');
  await page.locator('.home-review').waitFor();
  await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'get_onboarding').length >= 2);
  expectEq((await calls(page, 'acknowledge_onboarding_complete')).length, 1, 'acknowledged once');
  await page.close();
});

await test('account: signed-out and signed-in views, a trimmed login code', async () => {
  const out = await open({ commands: base({ start_browser_login: null, submit_login_code: signedIn }) }, '/account');
  await waitText(out, 'Log in or sign up');
  expectEq(await out.getByText('Account Information').count(), 0, 'no account section');
  expectEq(await out.getByRole('switch', { name: 'English - English' }).isDisabled(), true, 'only dictionary locked');
  await shot(out, 'account-signed-out');
  await out.getByRole('button', { name: /Log in or sign up/ }).click();
  await waitText(out, 'Log in to kelva');
  const field = out.locator('input[name="code"]');
  await field.fill('   ');
  await field.press('Enter');
  await field.fill('  abc-123  ');
  await out.getByRole('button', { name: 'Submit' }).click();
  await out.getByText('Log in to kelva').waitFor({ state: 'detached' });
  expectEq(
    JSON.stringify(await calls(out, 'submit_login_code')),
    JSON.stringify([{ code: 'abc-123' }]),
    'code sent trimmed, once',
  );
  expectEq((await calls(out, 'start_browser_login')).length, 1, 'the dialog started a browser login');
  await out.close();
  const inside = await open({ commands: base({ get_account: signedIn }) }, '/account');
  await waitText(inside, 'Account Information');
  await waitText(inside, 'reader@example.com');
  await shot(inside, 'account-signed-in');
  await inside.close();
});

await context.close();
server.close();
rmSync(profile, { recursive: true, force: true });
console.log(`screenshots in ${shots}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
