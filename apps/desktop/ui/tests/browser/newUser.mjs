// What a new user with no server and no dictionary yet is told: failures in plain
// words, their technical text folded behind "Details", a sign-in whose browser never opened, a search
// before the dictionary is installed, and a Retry that shows it is working.

const OFFLINE = 'ipv4 fallback also failed after: error sending request for url (http://127.0.0.1:9/cards)';
const OFFLINE_SENTENCE = "Kelva can't reach its server. Check your internet connection and try again.";

export async function newUserTests({ open, test, expectEq, shot, base, card }) {
  const status = (over) => ({
    provisioned: false,
    phase: 'idle',
    downloaded_mb: null,
    total_mb: null,
    error: null,
    ...over,
  });
  const text = (page) => page.evaluate(() => document.body.innerText);

  await test('new user: a sign-in whose browser did not open says it failed, why, and can be closed', async () => {
    const page = await open({ commands: base({ start_browser_login: { error: 'no URL opener' } }) }, '/account');
    await page.getByRole('button', { name: /Log in or sign up/ }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText("Couldn't complete sign-in").waitFor();
    expectEq(
      (await text(page)).includes('Finish logging in in your browser'),
      false,
      'no waiting line after a failed opener',
    );
    await dialog.getByText('no URL opener').waitFor({ state: 'attached' });
    await shot(page, 'new-user-sign-in-failed');
    // The close button in the title row closes it.
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.close();

    const offline = await open(
      { commands: base({ start_browser_login: { pending: true }, submit_login_code: { error: OFFLINE } }) },
      '/account',
    );
    await offline.getByRole('button', { name: /Log in or sign up/ }).click();
    await offline.getByText('Finish logging in in your browser…').waitFor();
    await offline.getByRole('textbox').fill('  code-1  ');
    await offline.getByRole('button', { name: 'Submit' }).click();
    await offline.getByText(OFFLINE_SENTENCE).waitFor();
    await offline.getByText(OFFLINE).waitFor({ state: 'attached' });
    expectEq((await text(offline)).includes('Finish logging in in your browser'), false, 'no waiting line once failed');
    await shot(offline, 'new-user-sign-in-offline');
    await offline.close();
  });

  await test('new user: a search before the dictionary is installed says so, with the download state', async () => {
    const none = { entries: [], next_page: null, suggestions: [] };
    const page = await open(
      { commands: base({ paginate_entries: none, get_dictionary_sync_status: status() }) },
      '/dict/eng?q=eat',
    );
    await page.getByTestId('not-installed').waitFor();
    expectEq((await text(page)).includes('No results for'), false, 'no "No results"');
    expectEq(await page.getByText("The dictionary hasn't been installed yet").count(), 2, 'the alert and the answer');
    await page.evaluate(
      (s) => window.__kelva.emit('dictionary_sync_status', s),
      status({ phase: 'downloading', downloaded_mb: 2, total_mb: 5 }),
    );
    await page.getByTestId('not-installed').getByText('Downloading the dictionary... 40%').waitFor();
    await shot(page, 'new-user-search-not-installed');
    await page.evaluate((s) => window.__kelva.emit('dictionary_sync_status', s), status({ provisioned: true }));
    await page.getByText('No results for ‘eat’').waitFor();
    await page.close();
  });

  await test('new user: Retry spins until the next status, a failed download reads in plain words', async () => {
    const failed = status({ phase: 'failed', error: OFFLINE });
    const page = await open(
      { commands: base({ get_dictionary_sync_status: failed, sync_dictionaries: null }) },
      '/home',
    );
    const alert = page.locator('.home-alert [role="alert"]');
    await alert
      .getByText("The dictionary couldn't be downloaded because Kelva can't reach its server.", { exact: false })
      .waitFor();
    await alert.getByText(OFFLINE).waitFor({ state: 'attached' });
    const retry = alert.getByRole('button', { name: 'Retry' });
    await retry.click();
    expectEq(await retry.getAttribute('aria-busy'), 'true', 'busy after the press');
    expectEq(await retry.isDisabled(), true, 'disabled while it works');
    await shot(page, 'new-user-retry-busy');
    // The download fails again: the alert is back and usable.
    await page.evaluate((s) => window.__kelva.emit('dictionary_sync_status', s), failed);
    await page.waitForFunction(
      () => document.querySelector('.home-alert button')?.getAttribute('aria-busy') === 'false',
    );
    await page.close();

    const refused = await open(
      {
        commands: base({
          get_dictionary_sync_status: failed,
          sync_dictionaries: { error: 'request failed with status 503 Service Unavailable null' },
        }),
      },
      '/home',
    );
    await refused.locator('.home-alert').getByRole('button', { name: 'Retry' }).click();
    await refused
      .locator('[data-sonner-toast]')
      .getByText('The server ran into a problem. Please try again in a few minutes.')
      .waitFor();
    expectEq(await refused.locator('.home-alert button').isDisabled(), false, 'usable again after a failed call');
    await shot(refused, 'new-user-retry-refused');
    await refused.close();
  });

  await test('new user: a failed word-book move names the kind of failure over its technical text', async () => {
    const cards = Array.from({ length: 3 }, (_, i) => ({ ...card(i), senses: [] }));
    const page = await open(
      {
        commands: base({
          paginate_cards: { entries: cards, next_cursor: null },
          count_cards: { learning: 3, later: 0, known: 0 },
          set_cards_status: { error: OFFLINE },
        }),
      },
      '/wordbook',
    );
    await page.locator('.card-row .row-check input').first().check();
    await page.locator('.selection-bar').getByRole('button', { name: 'Known' }).click();
    const toast = page.locator('[data-sonner-toast]');
    await toast.getByText(OFFLINE_SENTENCE).waitFor();
    await toast.getByText(OFFLINE).waitFor({ state: 'attached' });
    await shot(page, 'new-user-move-offline');
    await page.close();
  });
}
