// The home screen's dictionary status alert and its review presets (over the stateful
// review fake), and the live switch of the interface language from the account screen
// and the onboarding language screen.

const HOLDER = 'desktop:install-1';
const signedIn = { email: 'reader@example.com', username: 'reader' };

export async function homeTests({ open, test, expectEq, shot, waitText, base, card }) {
  const calls = (page, name) =>
    page.evaluate((n) => window.__calls.filter((c) => c.command === n).map((c) => c.args ?? null), name);
  const status = (over) => ({
    provisioned: false,
    phase: 'idle',
    downloaded_mb: null,
    total_mb: null,
    error: null,
    ...over,
  });
  const emitStatus = (page, over) =>
    page.evaluate((s) => window.__kelva.emit('dictionary_sync_status', s), status(over));
  const deck = (n) => Array.from({ length: n }, (_, i) => card(i));
  const stored = (over) => ({
    id: '5a1f0c2e-8b3d-4e6f-9a7b-1c2d3e4f5a6b',
    started_at: '2026-03-04T08:00:00Z',
    started_local_date: '2026-03-04',
    utc_offset_minutes: 0,
    surface: 'desktop',
    budget_minutes: 5,
    extended_minutes: 0,
    planned_cards: 20,
    queue_ids: [],
    holder: HOLDER,
    holder_seen_at: '2026-03-04T08:05:00Z',
    active_ms: 2 * 60_000,
    ended_at: null,
    ended_by: null,
    updated_at: '2026-03-04T08:05:00Z',
    answered: 3,
    correct: 3,
    accuracy: 1,
    streak: 3,
    best_streak: 3,
    graded_card_ids: [],
    last_activity_at: '2026-03-04T08:05:00Z',
    expired: false,
    ...over,
  });

  await test('home: the dictionary status alert, its buttons, and hidden while downloading or provisioned', async () => {
    const page = await open(
      { commands: base({ get_dictionary_sync_status: status({}), sync_dictionaries: null }) },
      '/home',
    );
    const alert = page.locator('.home-screen [role="alert"]');
    await waitText(page, "The dictionary hasn't been installed yet");
    await page.getByRole('button', { name: 'Download Now' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'sync_dictionaries').length === 1);
    await shot(page, 'home-dictionary-not-installed');
    await emitStatus(page, { phase: 'downloading', downloaded_mb: 3, total_mb: 12 });
    await waitText(page, 'Downloading the dictionary... 25%');
    expectEq(await alert.count(), 0, 'no alert while downloading');
    await emitStatus(page, { phase: 'failed', error: 'request failed: connection reset' });
    await waitText(page, "The dictionary download didn't finish. Check your connection and try again.");
    await page.getByText('request failed: connection reset').waitFor({ state: 'attached' });
    await shot(page, 'home-dictionary-failed');
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'sync_dictionaries').length === 2);
    await emitStatus(page, { provisioned: true, phase: 'idle' });
    await alert.waitFor({ state: 'detached' });
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('home: a preset starts a session of its length on the page controller and opens it', async () => {
    for (const [label, budget] of [
      ['15 min', 15],
      ['All', null],
    ]) {
      // A session in progress offers the presets behind "See options".
      const page = await open({ commands: base() }, '/home', {
        review: { cards: deck(20), pace: { flip: 8, type: 12 }, stored: stored({}) },
      });
      await page.locator('.home-review[data-state="in_progress"]').waitFor();
      await page.getByRole('button', { name: 'See options' }).click();
      await page.getByRole('button', { name: label, exact: true }).click();
      await page.waitForURL('**/review');
      await page.getByRole('button', { name: 'Show Answer' }).waitFor();
      const started = (await calls(page, 'start_review_session')).map((a) => a.input);
      expectEq(started.length, 1, `${label}: one session started`);
      expectEq(started[0].budget_minutes, budget, `${label}: budget`);
      expectEq(started[0].holder, HOLDER, `${label}: holder`);
      expectEq(started[0].queue_ids.length, 20, `${label}: the cached due cards`);
      await page.close();
    }
  });

  await test('home: +5 min reopens a session its timer ended: the end, then the extension with the holder', async () => {
    const ended = stored({ active_ms: 5 * 60_000, ended_at: '2026-03-04T08:06:00Z', ended_by: 'timer', holder: null });
    const page = await open(
      {
        commands: base({
          get_review_stats: {
            day_streak: 1,
            days_learned: 1,
            today: { cards: 3, active_ms: 5 * 60_000, accuracy: 1, best_streak: 3 },
          },
        }),
      },
      '/home',
      { review: { cards: deck(20), pace: { flip: 8, type: 12 }, stored: ended } },
    );
    await page.locator('.home-review[data-state="complete"]').waitFor();
    await shot(page, 'home-complete-extend');
    await page.getByRole('button', { name: '+5 min' }).click();
    await page.waitForURL('**/review');
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    await page.waitForFunction(() => window.__calls.filter((c) => c.command === 'update_review_session').length >= 2);
    const patches = (await calls(page, 'update_review_session')).map((a) => a.patch);
    expectEq(patches[0].ended_by, 'timer', 'first the end by the timer');
    expectEq(patches[1].extended_minutes, 5, 'then the raised extension');
    expectEq(patches[1].holder, HOLDER, "this surface's holder");
    expectEq(patches[1].active_ms, 5 * 60_000, 'the active time');
    const session = await page.evaluate(() => window.__review.sessions['5a1f0c2e-8b3d-4e6f-9a7b-1c2d3e4f5a6b']);
    expectEq(`${session.ended_by} ${session.extended_minutes}`, 'null 5', 'the stored session reopened');
    expectEq((await calls(page, 'start_review_session')).length, 0, 'no new session');
    await page.close();
  });

  await test('account: the language select reads EN/JA and switches the UI live; signed in it sends the locale', async () => {
    const page = await open({ commands: base({ get_account: signedIn, update_account: signedIn }) }, '/account');
    const catalogues = [];
    page.on('request', (r) => /\/assets\/ja-[^/]*\.js$/.test(new URL(r.url()).pathname) && catalogues.push(r.url()));
    const select = page.getByRole('button', { name: 'System Language' });
    await select.waitFor();
    expectEq((await select.innerText()).trim(), 'EN', 'closed face in English');
    await select.click();
    const choices = await page.getByRole('menuitemradio').allInnerTexts();
    expectEq(choices.map((c) => c.trim()).join('|'), 'English|日本語', 'the choices');
    await page.getByRole('menuitemradio', { name: '日本語' }).click();
    await waitText(page, 'アカウント');
    // The same select, now labelled in Japanese.
    const japanese = page.locator('.select-face[aria-label="言語"]');
    await japanese.waitFor();
    expectEq((await japanese.innerText()).trim(), 'JA', 'closed face in Japanese');
    expectEq(await page.evaluate(() => localStorage.getItem('locale')), 'ja', 'stored locale');
    await shot(page, 'account-japanese');
    // Back to English and again to Japanese: the catalogue is fetched once.
    await japanese.click();
    await page.getByRole('menuitemradio', { name: 'English' }).click();
    await waitText(page, 'Wordbook');
    await select.click();
    await page.getByRole('menuitemradio', { name: '日本語' }).click();
    await waitText(page, 'アカウント');
    expectEq(catalogues.length, 1, 'Japanese catalogue loads');
    const locales = (await calls(page, 'update_account')).filter((a) => 'locale' in a).map((a) => a.locale);
    expectEq(locales.join(','), 'ja,en,ja', 'locales sent to the account');
    await page.close();
  });

  await test('onboarding: choosing 日本語 turns the onboarding Japanese at once and sends nothing', async () => {
    const page = await open({ commands: base({ list_dictionaries: [] }) });
    await page.waitForURL('**/onboard/locale');
    await waitText(page, 'Select language');
    await page.locator('#onboard-locale-select').selectOption('ja');
    await waitText(page, '言語を選択');
    expectEq(await page.evaluate(() => localStorage.getItem('locale')), 'ja', 'stored locale');
    await shot(page, 'onboard-locale-japanese');
    await page.getByRole('link', { name: '続ける' }).click();
    await page.waitForURL('**/onboard/dictionaries');
    await page.getByRole('button', { name: '続ける' }).waitFor();
    expectEq((await calls(page, 'update_account')).length, 0, 'nothing sent');
    await page.close();
  });
}
