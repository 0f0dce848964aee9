// What the user reads when sign-in, the network or the server fails, over the real
// native failure texts (src/i18n/failureTexts.json, written by the native test
// FailureTexts): a browser that cannot be opened, a refused code and a sign-in that
// ended, the home alert's one sentence and its Retry, and a stalled download.
import { readFileSync } from 'node:fs';

const fixture = JSON.parse(readFileSync(new URL('../../src/i18n/failureTexts.json', import.meta.url), 'utf8'));
const real = (kind, from) => {
  const found = fixture.texts.find((t) => t.kind === kind && (!from || t.from.includes(from)));
  if (!found) throw new Error(`no ${kind} text from ${from} in failureTexts.json`);
  return found.text;
};
const ADDRESS = 'http://127.0.0.1:9/authorize?state=s-1&challenge=c-1';

export async function failureTests({ open, test, expectEq, shot, base }) {
  const signedIn = { email: 'reader@example.com', username: 'reader' };
  const calls = (page, name) =>
    page.evaluate((n) => window.__calls.filter((c) => c.command === n).map((c) => c.args ?? null), name);
  const visible = (locator) => locator.isVisible();
  // The technical text is in the alert but folded: hidden until Details is opened.
  const foldedThenShown = async (scope, technical, what) => {
    const line = scope.locator('.failure-technical pre');
    expectEq(await line.count(), 1, `${what}: one technical text`);
    expectEq(await visible(line), false, `${what}: technical text folded away`);
    expectEq((await line.textContent()).trim(), technical.trim(), `${what}: the native text kept`);
    await scope.getByText('Details', { exact: true }).click();
    await line.waitFor();
    expectEq(await visible(line), true, `${what}: shown under Details`);
  };

  await test('failures: no browser could be opened says so, gives the address and its copy, and the code still signs in', async () => {
    const noBrowser = real('noBrowser');
    const screens = [
      ['/account', (p) => p.getByRole('button', { name: /Log in or sign up/ }).click(), 'dialog'],
      ['/onboard/login', (p) => p.getByRole('button', { name: 'Continue in browser' }).click(), 'onboard'],
    ];
    for (const [path, begin, name] of screens) {
      const page = await open(
        {
          commands: base({
            start_browser_login: { error: noBrowser },
            get_browser_login_url: ADDRESS,
            submit_login_code: signedIn,
          }),
        },
        path,
      );
      await begin(page);
      const alert = page.locator('.sign-in-alert');
      await alert.getByText('No web browser could be opened').waitFor();
      expectEq(await page.getByText("Couldn't complete sign-in").count(), 0, `${name}: not "couldn't complete"`);
      const field = alert.getByRole('textbox', { name: 'Sign-in address' });
      expectEq(await field.inputValue(), ADDRESS, `${name}: the address`);
      expectEq(await field.getAttribute('readonly'), '', `${name}: read-only`);
      await alert.getByRole('button', { name: 'Copy' }).click();
      await alert.getByRole('button', { name: 'Copied' }).waitFor();
      expectEq(
        JSON.stringify(await page.evaluate(() => window.__copied)),
        JSON.stringify([ADDRESS]),
        `${name}: copied`,
      );
      await foldedThenShown(alert, noBrowser, name);
      await shot(page, `failures-no-browser-${name}`);
      await page.locator('input[name="code"]').fill('code-from-elsewhere');
      await page.getByRole('button', { name: 'Submit' }).click();
      await page.waitForFunction(() => window.__calls.some((c) => c.command === 'submit_login_code'));
      if (name === 'dialog') await page.getByRole('dialog').waitFor({ state: 'detached' });
      else await page.waitForURL('**/home');
      await page.close();
    }
  });

  await test('failures: a refused code says it was not accepted; a code after the login ended offers to start again', async () => {
    const refused = real('refused', 'login_failed');
    const ended = real('noPendingLogin');
    const page = await open(
      { commands: base({ start_browser_login: null, submit_login_code: { error: ended } }) },
      '/onboard/login',
    );
    await page.getByRole('button', { name: 'Continue in browser' }).click();
    await page.getByText('Finish logging in in your browser…').waitFor();
    // The browser's code came back through the link and the server refused it.
    await page.evaluate((t) => window.__kelva.emit('login_failed', t), refused);
    const alert = page.locator('.sign-in-alert');
    await alert.getByText("The code wasn't accepted, or it has expired.", { exact: false }).waitFor();
    await foldedThenShown(alert, refused, 'refused');
    await shot(page, 'failures-code-refused');
    // That login is used up: a pasted code is answered with "no pending browser login".
    await page.locator('input[name="code"]').fill('another-code');
    await page.getByRole('button', { name: 'Submit' }).click();
    await alert.getByText('This sign-in has ended. Start the sign-in again to get a new code.').waitFor();
    expectEq(await visible(page.getByText(ended, { exact: true })), false, 'the raw line is not the message');
    await shot(page, 'failures-sign-in-ended');
    const before = (await calls(page, 'start_browser_login')).length;
    await alert.getByRole('button', { name: 'Start the sign-in again' }).click();
    await page.getByText('Finish logging in in your browser…').waitFor();
    expectEq((await calls(page, 'start_browser_login')).length, before + 1, 'started again');
    expectEq(await page.locator('.sign-in-alert').count(), 0, 'the alert goes');
    await page.close();
  });

  await test('failures: the home alert says the one failure once, its text behind Details, and Retry shows it tried', async () => {
    const offline = real('offline', 'dictionary download');
    const failed = {
      provisioned: false,
      phase: 'failed',
      downloaded_mb: null,
      total_mb: null,
      error: offline,
      stalled: false,
    };
    const page = await open(
      { commands: base({ get_dictionary_sync_status: failed, sync_dictionaries: null }) },
      '/home',
    );
    const alert = page.locator('.home-alert [role="alert"]');
    const sentence =
      "The dictionary couldn't be downloaded because Kelva can't reach its server. Check your internet connection and try again.";
    await alert.getByText(sentence).waitFor();
    const text = await alert.innerText();
    expectEq(text.split('Check your internet connection').length, 2, 'one sentence, not two');
    expectEq(text.includes("didn't finish"), false, 'not the generic sentence beside it');
    await foldedThenShown(alert, offline, 'home alert');
    // Retry: the failure comes back at once, and the alert still shows that it tried.
    await alert.getByRole('button', { name: 'Retry' }).click();
    await page.evaluate(
      (s) => window.__kelva.emit('dictionary_sync_status', { ...s, phase: 'downloading', error: null }),
      failed,
    );
    await page.evaluate((s) => window.__kelva.emit('dictionary_sync_status', s), failed);
    await alert.getByText('Trying again…').waitFor();
    await alert.getByText(/^Last tried at \d{1,2}:\d\d:\d\d/).waitFor();
    expectEq(await alert.getByRole('button', { name: 'Retry' }).isDisabled(), false, 'usable again');
    await shot(page, 'failures-home-retried');
    await page.close();
  });

  await test('failures: a stalled download says "Reconnecting…", and the bar stands where its percentage says', async () => {
    const status = (over) => ({
      provisioned: false,
      phase: 'downloading',
      downloaded_mb: 20,
      total_mb: 100,
      error: null,
      stalled: false,
      ...over,
    });
    const page = await open({ commands: base({ get_dictionary_sync_status: status({}) }) }, '/home');
    const sheet = page.locator('.progress-sheet');
    await sheet.getByText('Downloading the dictionary... 20%').waitFor();
    const barShare = () =>
      page.evaluate(() => {
        const bar = document.querySelector('.progress-sheet .progress-bar').getBoundingClientRect();
        const track = document.querySelector('.progress-sheet .progress-track').getBoundingClientRect();
        return Math.round((bar.width / track.width) * 100);
      });
    // The stream is fast: each MiB's status moves the bar to its percentage at once.
    for (let mb = 21; mb <= 96; mb += 5) {
      await page.evaluate((s) => window.__kelva.emit('dictionary_sync_status', s), status({ downloaded_mb: mb }));
    }
    await page.evaluate((s) => window.__kelva.emit('dictionary_sync_status', s), status({ downloaded_mb: 96 }));
    await sheet.getByText('Downloading the dictionary... 96%').waitFor();
    expectEq(await barShare(), 96, 'the bar agrees with its text');
    // Then it stands still: the sheet says so, the bar keeps its place.
    await page.evaluate(
      (s) => window.__kelva.emit('dictionary_sync_status', s),
      status({ downloaded_mb: 96, stalled: true }),
    );
    await sheet.getByText('Reconnecting…').waitFor();
    expectEq(await barShare(), 96, 'the bar keeps its place while stalled');
    expectEq(await sheet.getByRole('progressbar').getAttribute('aria-valuenow'), '96', 'its value');
    await shot(page, 'failures-download-reconnecting');
    await page.evaluate((s) => window.__kelva.emit('dictionary_sync_status', s), status({ downloaded_mb: 97 }));
    await sheet.getByText('Downloading the dictionary... 97%').waitFor();
    await page.close();
  });
}
