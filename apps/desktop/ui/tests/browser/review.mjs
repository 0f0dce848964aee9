// The review screen in Chromium over the stateful review fake, its timers on
// Playwright's page clock: timed sessions in both answer modes, focus pauses,
// another surface taking the session, an extension racing a late end, keyboard-only
// review and the resume of a stored session.

const T0 = new Date('2026-03-10T09:00:00Z').getTime();
const HOLDER = 'desktop:install-1';

const pad = (n) => String(n).padStart(2, '0');
const localDate = (t) => {
  const d = new Date(t);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

export async function reviewTests({ open, test, expectEq, shot, waitText, base, card }) {
  // Japanese cards whose English meaning can be typed.
  const reviewCard = (i) => ({
    ...card(i),
    lang: 'jpn',
    target_lang: 'eng',
    headword: `w${i}`,
    senses: [
      {
        id: `s-${i}`,
        homograph: 1,
        pos: 'noun',
        pos_translations: null,
        definition: '',
        examples: [],
        translations: { eng: { qualifier: null, glosses: [{ text: `meaning ${i}` }] } },
      },
    ],
  });
  const deck = (n) => Array.from({ length: n }, (_, i) => reviewCard(i));
  const fake = (n, extra = {}) => ({ cards: deck(n), pace: { flip: 8, type: 12 }, ...extra });
  const calls = (page, name) =>
    page.evaluate((n) => window.__calls.filter((c) => c.command === n).map((c) => c.args), name);
  const patches = async (page) => (await calls(page, 'update_review_session')).map((a) => a.patch);
  const remainingSeconds = async (page) => {
    const [m, s] = (await page.getByTestId('remaining').innerText()).split(':').map(Number);
    return m * 60 + s;
  };
  const within = (value, low, high, what) => {
    if (!(value >= low && value <= high)) throw new Error(`${what}: ${value} not in [${low}, ${high}]`);
  };
  const startTimed = async (page, minutes) => {
    await page.getByTestId('review-picker').waitFor();
    await page.getByText(`${minutes} min`, { exact: true }).click();
    await page.getByRole('button', { name: `Start ${minutes} min` }).click();
  };
  const flipAndGrade = async (page, knew) => {
    await page.getByRole('button', { name: 'Show Answer' }).click();
    await page.getByRole('button', { name: knew ? 'I knew it' : 'I missed it' }).click();
  };
  const blur = (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')));
  const focus = (page) => page.evaluate(() => window.dispatchEvent(new Event('focus')));

  await test('review: a five-minute flip session runs to the completion panel', async () => {
    const page = await open({ commands: base() }, '/review', { review: fake(60), clock: T0 });
    await page.getByTestId('review-picker').waitFor();
    // 60 cards at 8 s: 5 minutes (38 cards) or all; the preferred 15 is not offered.
    const options = await page.locator('.picker-option').allInnerTexts();
    expectEq(options.map((o) => o.replace(/\s+/g, ' ').trim()).join('|'), '5 min ≈ 38 cards|All 60 cards', 'options');
    await page.getByRole('button', { name: 'Start Review' }).waitFor();
    await page.getByText('5 min', { exact: true }).click();
    await shot(page, 'review-picker');
    await page.getByRole('button', { name: 'Start 5 min' }).click();
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    await shot(page, 'review-flip-front');

    const [{ input }] = await calls(page, 'start_review_session');
    expectEq(input.budget_minutes, 5, 'budget');
    expectEq(input.planned_cards, 60, 'planned cards');
    expectEq(input.queue_ids.length, 60, 'queue ids');
    expectEq(`${input.surface} ${input.holder}`, `desktop ${HOLDER}`, 'surface and holder');
    expectEq(input.started_local_date, localDate(Date.parse(input.started_at)), 'local date');

    for (const knew of [true, true, false]) {
      await page.clock.fastForward(60_000);
      await page.getByRole('button', { name: 'Show Answer' }).click();
      if (knew) await shot(page, 'review-flip-back');
      await page.getByRole('button', { name: knew ? 'I knew it' : 'I missed it' }).click();
    }
    within(await remainingSeconds(page), 110, 121, 'remaining after three minutes');
    const beats = await calls(page, 'heartbeat_review_session');
    if (beats.length < 2) throw new Error(`only ${beats.length} heartbeats`);
    for (const b of beats) {
      expectEq(b.holder, HOLDER, 'heartbeat holder');
      expectEq(Number.isInteger(b.activeMs), true, 'integer active time');
    }

    // The clock runs past the budget while a card is shown; the next answer ends it.
    await page.clock.fastForward(130_000);
    await page.getByText('0:00', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    await flipAndGrade(page, true);
    await waitText(page, "That's your 5 minutes.");
    const tiles = await page.locator('.stat-tile').allInnerTexts();
    const figures = Object.fromEntries(tiles.map((t) => t.split('\n').map((x) => x.trim())));
    expectEq(`${figures.Cards} ${figures.Accuracy} ${figures['Best streak']}`, '4 75% 2', 'tiles');
    within(Number.parseFloat(figures['Per card']), 77, 80, 'seconds per card');
    await page.getByRole('button', { name: '+5 more min' }).waitFor();
    await shot(page, 'review-complete');

    const grades = await calls(page, 'grade_card');
    expectEq(grades.map((g) => g.correct).join(), 'true,true,false,true', 'grades');
    for (const g of grades) {
      expectEq(`${g.context.mode} ${g.context.session_id}`, `flip ${input.id}`, 'grade context');
      expectEq(Number.isInteger(g.context.duration_ms), true, 'integer duration');
    }
    within(grades[1].context.duration_ms, 60_000, 62_000, 'time on the second card');
    const ends = (await patches(page)).filter((p) => p.ended_by);
    expectEq(ends.length, 1, 'one end');
    expectEq(ends[0].ended_by, 'timer', 'ended by');
    within(ends[0].active_ms, 300_000, 320_000, 'active time at the end');
    await page.getByRole('button', { name: 'Done for today' }).click();
    await page.waitForURL('**/home');
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('review: a five-minute type session judges, retries and survives a failed grade', async () => {
    const page = await open({ commands: base(), storage: { answerMode: 'type' } }, '/review', {
      review: fake(60),
      clock: T0,
    });
    await startTimed(page, 5);
    const field = page.getByPlaceholder('EN meaning');
    await field.waitFor();
    expectEq(await field.evaluate((el) => el === document.activeElement), true, 'field focused');
    expectEq(await page.getByRole('button', { name: 'Submit' }).isDisabled(), true, 'blank field cannot submit');

    await field.fill('W0');
    await field.press('Enter');
    await waitText(page, "That's the word itself. Type its meaning.");
    expectEq((await calls(page, 'grade_card')).length, 0, 'a retry is not graded');
    await field.fill('the meaning 0');
    await field.press('Enter');
    await page.getByTestId('verdict').getByText('Correct').waitFor();
    expectEq(await field.getAttribute('readonly'), '', 'read-only on the back');
    await shot(page, 'review-type-correct');
    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByRole('button', { name: 'Submit' }).waitFor();
    expectEq(await field.inputValue(), '', 'emptied for the next card');

    await field.fill('meanign 1');
    await field.press('Enter');
    await waitText(page, 'Close: check your spelling');
    await field.press('ArrowRight');
    await field.fill('nothing');
    await field.press('Enter');
    await waitText(page, 'Try Again');
    await field.press('Enter');

    await page.evaluate(() => (window.__review.gradeError = 'database is locked'));
    await field.fill('meaning 3');
    await field.press('Enter');
    await waitText(page, 'Could not save your answer');
    await page.getByTestId('verdict').getByText('Correct').waitFor();
    await page.evaluate(() => (window.__review.gradeError = null));

    await page.clock.fastForward(300_000);
    await field.press('Enter');
    await waitText(page, "That's your 5 minutes.");
    const grades = await calls(page, 'grade_card');
    expectEq(
      grades.map((g) => `${g.correct}/${g.context.mode}`).join(),
      'true/type,true/type,false/type,true/type',
      'grades',
    );
    expectEq(await page.evaluate(() => window.__review.grades.length), 3, 'grades stored');
    const figures = (await page.locator('.stat-tile').allInnerTexts()).map((t) => t.replace(/\s+/g, ' '));
    expectEq(figures.slice(0, 2).join('|'), 'Cards 4|Accuracy 75%', 'failed grade still counts here');
    expectEq((await patches(page)).filter((p) => p.ended_by === 'timer').length, 1, 'ended by the timer');
    await page.close();
  });

  await test('review: losing focus pauses the clock; a pause the user chose outlasts focus', async () => {
    const page = await open({ commands: base() }, '/review', { review: fake(60), clock: T0 });
    await startTimed(page, 5);
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    await page.clock.fastForward(40_000);
    const before = await remainingSeconds(page);
    await blur(page);
    await page.getByTestId('paused').waitFor();
    await page.clock.fastForward(120_000);
    await focus(page);
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    within(await remainingSeconds(page), before - 3, before, 'time while hidden does not count');
    const paused = (await patches(page)).filter((p) => p.active_ms !== undefined && !p.ended_by);
    expectEq(paused.length >= 1, true, 'the pause reports the active time');

    await page.getByRole('button', { name: 'Pause' }).click();
    await page.getByTestId('paused').waitFor();
    await blur(page);
    await focus(page);
    await page.clock.fastForward(1_000);
    expectEq(await page.getByTestId('paused').isVisible(), true, 'still paused by the user');
    await shot(page, 'review-paused');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    await page.close();
  });

  await test('review: another surface takes the session over, it is taken back, then it ends elsewhere', async () => {
    const page = await open({ commands: base() }, '/review', { review: fake(60), clock: T0 });
    await startTimed(page, 5);
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    await page.evaluate(() => (window.__review.heartbeat = { type: 'taken_over', holder: 'www:abc' }));
    await page.clock.fastForward(31_000);
    await waitText(page, 'Paused here');
    await waitText(page, "You're reviewing on the web.");
    expectEq(await page.getByRole('button', { name: 'Pause' }).count(), 0, 'no pause toggle');
    await shot(page, 'review-taken-over');

    await page.evaluate(() => (window.__review.heartbeat = { type: 'held' }));
    await page.getByRole('button', { name: 'Resume' }).click();
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    const claims = (await patches(page)).filter((p) => p.holder === HOLDER);
    expectEq(claims.length, 1, 'one claim');

    await page.evaluate(() => (window.__review.heartbeat = { type: 'ended' }));
    await page.clock.fastForward(31_000);
    await waitText(page, 'Review Complete');
    expectEq(await page.getByRole('button', { name: '+5 more min' }).count(), 0, 'no extension');
    expectEq((await patches(page)).filter((p) => p.ended_by).length, 0, 'not ended from here');
    await page.close();
  });

  await test('review: an extension is not undone by the end landing late, nor by a sync', async () => {
    const page = await open({ commands: base() }, '/review', { review: fake(60), clock: T0 });
    await startTimed(page, 5);
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    await page.clock.fastForward(301_000);
    await page.evaluate(() => (window.__review.endDelayMs = 10_000));
    await flipAndGrade(page, true);
    await waitText(page, "That's your 5 minutes.");
    await page.getByRole('button', { name: '+5 more min' }).click();
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    within(await remainingSeconds(page), 290, 300, 'five more minutes');
    let arrivals = await page.evaluate(() =>
      window.__review.arrivals.map((a) => (a.answered ? 'answered' : Object.keys(a.patch).sort().join('+'))),
    );
    expectEq(arrivals.filter((a) => a.includes('extended_minutes')).length, 0, 'the extension waits for the end');

    await page.clock.fastForward(10_000);
    await page.waitForFunction(() => window.__review.arrivals.some((a) => a.patch?.extended_minutes === 5));
    arrivals = await page.evaluate(() =>
      window.__review.arrivals.map((a) =>
        a.answered ? 'answered' : a.patch.ended_by ? 'end' : a.patch.extended_minutes ? 'extend' : 'other',
      ),
    );
    const order = arrivals.filter((a) => a !== 'other').join(',');
    expectEq(order, 'end,answered,extend', 'order at the store');
    const stored = await page.evaluate(() => Object.values(window.__review.sessions)[0]);
    expectEq(`${stored.ended_by} ${stored.extended_minutes}`, 'null 5', 'stored session open and extended');

    // A sync's push and absorb reach the screen only as refetches.
    await page.evaluate(() => {
      window.__kelva.emit('cards_sync_completed', null);
      window.__kelva.emit('db_changed', null);
    });
    await page.clock.fastForward(2_000);
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    within(await remainingSeconds(page), 280, 300, 'still the extended budget');
    await page.close();
  });

  await test('review: keyboard only: start, reveal, grade, next and done', async () => {
    const page = await open({ commands: base() }, '/review', { review: fake(3), clock: T0 });
    await page.getByTestId('review-picker').waitFor();
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    expectEq((await page.getByTestId('card-count').innerText()).replace(/\s+/g, ' '), '1 / 3 cards', 'untimed count');
    await page.clock.fastForward(300);
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'I knew it' }).waitFor();
    // Freeze the clock: Enter right after the next card appears must not flip it.
    await page.clock.pauseAt(new Date((await page.evaluate(() => Date.now())) + 1_000));
    await page.keyboard.press('ArrowRight');
    await page.getByText('w1', { exact: true }).waitFor();
    for (let i = 0; i < 3; i++) await page.keyboard.press('Enter');
    expectEq(await page.getByRole('button', { name: 'I missed it' }).count(), 0, 'not flipped within 250 ms');
    await page.clock.runFor(300);
    // A held Enter's repeats flip nothing, on the page or on the focused Show Answer.
    for (const target of ['window', 'button']) {
      await page.evaluate((t) => {
        const to = t === 'window' ? document.body : document.activeElement;
        to.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', repeat: true, bubbles: true, cancelable: true }));
      }, target);
    }
    expectEq(await page.getByRole('button', { name: 'I missed it' }).count(), 0, 'repeats do not flip');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowLeft');
    await page.getByText('w2', { exact: true }).waitFor();
    await page.clock.runFor(300);
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowRight');
    await waitText(page, 'Review Complete');
    await page.clock.resume();
    expectEq((await calls(page, 'grade_card')).map((g) => g.correct).join(), 'true,false,true', 'grades');
    expectEq((await patches(page)).filter((p) => p.ended_by === 'drained').length, 1, 'ended as drained');
    await page.keyboard.press('Enter');
    await page.waitForURL('**/home');
    await page.close();
  });

  // On a busy machine the Enter that starts the session can reach the Show Answer it
  // focused only after the first card has been up longer than the flip guard: the
  // keyboard activation of that same press must not reveal the card.
  await test('review: the Enter that starts a session does not reveal its first card, however late', async () => {
    const page = await open({ commands: base() }, '/review', { review: fake(3), clock: T0 });
    await page.getByTestId('review-picker').waitFor();
    await page.evaluate(() =>
      document.activeElement.dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
      ),
    );
    const show = page.getByRole('button', { name: 'Show Answer' });
    await show.waitFor();
    await page.clock.runFor(400);
    expectEq(await page.evaluate(() => document.activeElement?.textContent), 'Show Answer', 'focused');
    await page.evaluate(() =>
      document.activeElement.dispatchEvent(new MouseEvent('click', { bubbles: true, detail: 0 })),
    );
    expectEq(await page.getByRole('button', { name: 'I knew it' }).count(), 0, 'the starting press reveals nothing');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'I knew it' }).waitFor();
    await page.close();
  });

  // 食べる with two senses (a qualifier on the first), a reading, two voices, a word form,
  // a second spelling, a rank, and the sentence it was saved from.
  const taberu = {
    ...card(100),
    id: 'card-taberu',
    lang: 'jpn',
    target_lang: 'eng',
    headword: '食べる',
    frequency_rank: 1500,
    senses: [
      {
        id: 't1',
        homograph: 1,
        pos: 'verb',
        pos_translations: { jpn: '動詞' },
        definition: '',
        examples: [
          {
            id: 'x1',
            sentences: [
              { lang: 'jpn', text: 'ご飯を食べる。' },
              { lang: 'eng', text: 'I eat rice.' },
            ],
          },
        ],
        translations: { eng: { qualifier: { text: 'food' }, glosses: [{ text: 'to eat' }, { text: 'to consume' }] } },
      },
      {
        id: 't2',
        homograph: 1,
        pos: 'verb',
        pos_translations: { jpn: '動詞' },
        definition: '',
        examples: [],
        translations: { eng: { qualifier: null, glosses: [{ text: 'to live on' }] } },
      },
    ],
    pronunciations: [
      {
        id: 'p1',
        homograph: 1,
        ipa: null,
        reading: 'たべる',
        sounds: [
          { id: 'sm', gender: 'male', mp3_url: 'https://storage.kelva.invalid/m.mp3' },
          { id: 'sf', gender: 'female', mp3_url: 'https://storage.kelva.invalid/f.mp3' },
        ],
      },
    ],
    inflections: [
      {
        form: 'past',
        text: '食べた',
        homograph: 1,
        pos: 'verb',
        polarity: null,
        tone: null,
        form_translations: { jpn: '過去形' },
        form_sequence: 1,
      },
    ],
    spellings: [{ homograph: 1, text: '喰べる', label: 'rare kanji', label_translations: null, inflection_texts: [] }],
    original_sentence: '毎日ご飯を食べる。',
    original_url: 'https://example.com/article',
    original_page_title: '  An article  ',
  };
  const backDeck = () => ({ cards: [taberu, reviewCard(1), reviewCard(2)], pace: { flip: 8, type: 12 } });
  // Only the male Japanese voice is on.
  const maleOnly = { voices: JSON.stringify({ jpn: { male: true, female: false } }) };
  const texts = (page, selector) => page.locator(selector).evaluateAll((els) => els.map((e) => e.textContent.trim()));

  await test('review: the back is the entry display, in English and in Japanese', async () => {
    for (const locale of ['en', 'ja']) {
      const page = await open({ commands: base(), storage: { ...maleOnly, locale } }, '/review', {
        review: backDeck(),
        clock: T0,
      });
      await page.getByTestId('review-picker').waitFor();
      await page.keyboard.press('Enter');
      await page.locator('.card-front').waitFor();
      await shot(page, `review-front-${locale}`);
      await page.locator('.review-actions .primary-button').click();
      await page.locator('.card-back .entry-display').waitFor();
      await shot(page, `review-back-${locale}`);
      expectEq((await texts(page, '.card-back .headword')).join('|'), '食べる', `${locale}: the headword once`);
      expectEq((await texts(page, '.card-back .reading')).join('|'), 'たべる', `${locale}: the reading once`);
      expectEq((await texts(page, '.card-back .pos-line')).join('|'), 'verb', `${locale}: part of speech`);
      const senses = (await texts(page, '.card-back .sense-text')).join('|');
      expectEq(senses, '[food] to eat, to consume|to live on', `${locale}: glosses`);
      expectEq(
        (await texts(page, '.card-back .examples li')).join('|'),
        'ご飯を食べる。I eat rice.',
        `${locale}: example`,
      );
      expectEq(await page.locator('.card-back .audio-button').count(), 1, `${locale}: the male voice only`);
      expectEq(
        await page.locator('.card-back .audio-button').getAttribute('data-url'),
        'https://storage.kelva.invalid/m.mp3',
        `${locale}: sound`,
      );
      expectEq(await page.locator('.card-back .spelling').count(), 1, `${locale}: spellings`);
      expectEq(await page.locator('.card-back .band-label').getAttribute('data-band'), 'veryCommon', `${locale}: band`);
      // The word forms start collapsed, labelled with the part of speech in the UI language.
      const summary = (await texts(page, '.card-back .inflections summary [data-shown="true"]')).join('|');
      expectEq(summary, locale === 'en' ? 'Show word forms・verb' : '活用形を表示・動詞', `${locale}: word forms`);
      expectEq(await page.locator('.card-back .inflection-grid').isVisible(), false, `${locale}: collapsed`);
      expectEq(await page.getByTestId('source-link').innerText(), 'An article', `${locale}: source title`);
      expectEq(page.errors.length, 0, `${locale}: page errors`);
      await page.close();
    }
  });

  await test('review: card options and the note use the list operations; a refused note says so', async () => {
    // The dialog's buttons take their clicks as events: Playwright's wait for a still
    // layout never ends over the dialog.
    const page = await open({ commands: base() }, '/review', { review: backDeck() });
    await page.getByTestId('review-picker').waitFor();
    await page.getByRole('button', { name: 'Start Review' }).click();
    await page.getByRole('button', { name: 'Show Answer' }).click();
    const note = page.getByPlaceholder('Add note');
    await note.fill('x'.repeat(600));
    expectEq((await note.inputValue()).length, 500, 'the note field takes 500 characters');
    await page.evaluate(() => (window.__review.noteError = 'CHECK constraint failed: length(notes) <= 500'));
    await note.blur();
    await waitText(page, 'Could not update the card');
    await page.evaluate(() => (window.__review.noteError = null));
    await note.fill('  a short note ');
    await note.blur();
    await page.waitForFunction(() => window.__review.cards[0].notes === 'a short note');
    expectEq((await calls(page, 'update_card')).at(-1).cardInput.notes, 'a short note', 'trimmed note saved');
    await page.getByRole('button', { name: 'I knew it' }).click();

    await page.getByText('w1', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Options' }).click();
    await page.getByRole('button', { name: 'Mark as Known' }).dispatchEvent('click');
    await page.getByText('w2', { exact: true }).waitFor();
    expectEq(
      JSON.stringify(await calls(page, 'set_cards_status')),
      JSON.stringify([{ cardIds: ['card-1'], status: 'known' }]),
      'status',
    );

    await page.getByRole('button', { name: 'Options' }).click();
    await page.getByRole('button', { name: 'Delete Card' }).dispatchEvent('click');
    await page.getByRole('button', { name: 'Delete', exact: true }).dispatchEvent('click');
    await waitText(page, 'Review Complete');
    expectEq(JSON.stringify(await calls(page, 'delete_cards')), JSON.stringify([{ cardIds: ['card-2'] }]), 'delete');
    const single = await page.evaluate(
      () => window.__calls.filter((c) => ['set_card_status', 'delete_card'].includes(c.command)).length,
    );
    expectEq(single, 0, 'no single-card commands');
    await page.close();
  });

  await test('review: a stored session of today is resumed on entry, one of yesterday is not', async () => {
    const offset = -new Date(T0).getTimezoneOffset();
    const stored = (startedAt) => ({
      id: 'c0ffee00-0000-4000-8000-000000000001',
      started_at: new Date(startedAt).toISOString(),
      started_local_date: localDate(startedAt),
      utc_offset_minutes: offset,
      surface: 'www',
      budget_minutes: 5,
      extended_minutes: 0,
      planned_cards: 3,
      queue_ids: ['card-0', 'card-1', 'card-2'],
      holder: 'www:x',
      holder_seen_at: null,
      active_ms: 60_000,
      ended_at: null,
      ended_by: null,
      updated_at: new Date(startedAt).toISOString(),
      answered: 1,
      correct: 1,
      accuracy: 1,
      streak: 1,
      best_streak: 1,
      graded_card_ids: ['card-0'],
      last_activity_at: new Date(startedAt + 60_000).toISOString(),
      expired: false,
    });
    const today = await open({ commands: base() }, '/review', {
      review: fake(3, { stored: stored(T0 - 600_000) }),
      clock: T0,
    });
    await today.getByText('w1', { exact: true }).waitFor();
    within(await remainingSeconds(today), 235, 240, 'the stored active time');
    await today.waitForFunction(() => window.__calls.some((c) => c.command === 'update_review_session'));
    expectEq((await patches(today))[0].holder, HOLDER, 'claimed from the web');
    await today.close();
    const old = await open({ commands: base() }, '/review', {
      review: fake(3, { stored: stored(T0 - 86_400_000) }),
      clock: T0,
    });
    await old.getByTestId('review-picker').waitFor();
    await old.waitForFunction(() => window.__calls.some((c) => c.command === 'get_review_session'));
    expectEq(await old.getByTestId('review-picker').isVisible(), true, 'picker for yesterday');
    await old.close();
  });
}
