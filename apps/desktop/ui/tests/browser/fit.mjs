// Every screen at the window's default size (736×624) and its minimum (700×500), in
// English and Japanese: nothing scrolls sideways, no label is cut or wrapped inside a
// control, Japanese never breaks inside a word; home also at 1600×1000. And the
// styles that one screen must not lend another, the readable hover of filled buttons.

const signedIn = { email: 'reader@example.com', username: 'reader' };
const today = '2026-11-18';

// A year of reviews, busiest in spring, so the calendar draws every month.
function calendarDays() {
  const days = [];
  for (let t = Date.UTC(2025, 0, 1); t <= Date.parse(`${today}T00:00:00Z`); t += 86_400_000) {
    const d = new Date(t);
    if (d.getUTCDay() % 3 === 0) days.push({ date: d.toISOString().slice(0, 10), count: 1 + (d.getUTCDate() % 9) });
  }
  return days;
}

const meaning = (i) => ({
  id: `s${i}`,
  homograph: 1,
  pos: 'noun',
  pos_translations: { eng: 'noun', jpn: '名詞' },
  definition: `a long definition of the word number ${i}, long enough to run past its line`,
  translations: { jpn: { qualifier: null, glosses: [{ text: '言葉' }, { text: '単語' }] } },
  examples: [],
});

export async function fitTests({ open, test, expectEq, shot, base, card }) {
  const cards = (n) =>
    Array.from({ length: n }, (_, i) => ({
      ...card(i),
      headword: `extraordinary${i}`,
      senses: [meaning(i)],
      notes: i === 0 ? 'a note' : null,
      original_sentence: i === 1 ? 'It was an extraordinary day at the seaside.' : null,
    }));
  const entry = {
    id: '0b6f1c1e-0000-4000-8000-000000000001',
    lang: 'eng',
    headword: 'run',
    frequency_rank: 1500,
    card: null,
    inflections: [],
    senses: [meaning(1), meaning(2)],
    pronunciations: [],
    relations: [],
    spellings: [],
  };
  // A reader on the fourth day: the checklist half done, today's review finished by its
  // timer with cards still due, recent cards and a year of history.
  const busy = (over = {}) =>
    base({
      get_account: signedIn,
      list_cards_for_review: { cards: cards(30), pace: { flip: 8, type: 12 }, last_reviewed_at: null },
      get_review_stats: {
        day_streak: 12,
        days_learned: 148,
        today: { cards: 42, active_ms: 6 * 60_000, accuracy: 0.81, best_streak: 17 },
      },
      count_cards: { learning: 1234, later: 56, known: 789 },
      paginate_cards: { entries: cards(4), next_cursor: null },
      get_review_calendar: { today, days: calendarDays() },
      get_local_review_session: {
        id: '5a1f0c2e-8b3d-4e6f-9a7b-1c2d3e4f5a6b',
        started_at: `${today}T08:00:00Z`,
        started_local_date: today,
        utc_offset_minutes: 0,
        surface: 'desktop',
        budget_minutes: 5,
        extended_minutes: 0,
        planned_cards: 20,
        queue_ids: [],
        holder: 'desktop:install-1',
        holder_seen_at: `${today}T08:05:00Z`,
        active_ms: 5 * 60_000,
        ended_at: `${today}T08:06:00Z`,
        ended_by: 'timer',
        updated_at: `${today}T08:06:00Z`,
        answered: 42,
        correct: 34,
        accuracy: 0.81,
        streak: 3,
        best_streak: 17,
        graded_card_ids: [],
        last_activity_at: `${today}T08:06:00Z`,
        expired: false,
      },
      get_onboarding: {
        view: 'checklist',
        items: { first_lookup: true, first_save: true, first_review: false, sign_in: false },
      },
      paginate_entries: { entries: [entry], next_page: null, suggestions: [] },
      ...over,
    });
  const clock = Date.parse(`${today}T12:00:00Z`);

  // What a screen must never show: a sideways scroll, a control or label whose text is
  // cut or wrapped, a box poking out of the screen, Japanese broken inside a word.
  const problems = (page) =>
    page.evaluate(() => {
      const out = [];
      const name = (el) =>
        `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${el.textContent.trim().slice(0, 30)}"`;
      const screen = document.querySelector('[data-screen]');
      const root = document.documentElement;
      if (root.scrollWidth > innerWidth + 1)
        out.push(`the page scrolls sideways (${root.scrollWidth} > ${innerWidth})`);
      for (const el of document.querySelectorAll('*')) {
        const style = getComputedStyle(el);
        if (style.display === 'none' || style.visibility === 'hidden') continue;
        if (/(auto|scroll)/.test(style.overflowX) && el.scrollWidth > el.clientWidth + 1) {
          out.push(`scrolls sideways: ${name(el)} (${el.scrollWidth} > ${el.clientWidth})`);
        }
      }
      // The lines the element's text takes (icons beside it do not count).
      const lines = (el) => {
        const tops = new Set();
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const range = document.createRange();
          range.selectNodeContents(node);
          for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top + r.height / 2));
        }
        return [...tops].sort((a, b) => a - b).filter((t, i, all) => i === 0 || t - all[i - 1] > 4).length;
      };
      const labels =
        'button, a.button, .nav-link, .figure small, .stat-tile dt, .badge, .calendar-month, .calendar-weekdays span, .selection-bar > span, .dict-tab, .picker-title, .section-head h2, .panel-title h2';
      for (const el of document.querySelectorAll(labels)) {
        if (!el.textContent.trim() || el.getClientRects().length === 0) continue;
        if (el.closest('[data-sonner-toaster]') || el.matches('.panel-row, .sign-in-card')) continue;
        if (lines(el) > 1) out.push(`wraps: ${name(el)}`);
        // The text stays inside the element's box (a pill, a button).
        const box = el.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        // A month's name runs on over its following weeks; the save button's word is
        // folded away until it is hovered.
        const runsOn = el.matches('.calendar-month, .save-button');
        if (!runsOn && text.width > 0 && (text.right > box.right + 1 || text.left < box.left - 1))
          out.push(`overflows its box: ${name(el)}`);
        if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== 'visible')
          out.push(`cut: ${name(el)}`);
      }
      // The preset buttons share one row.
      for (const row of document.querySelectorAll('.presets')) {
        if (
          new Set([...row.querySelectorAll('.button')].map((b) => Math.round(b.getBoundingClientRect().top))).size > 1
        ) {
          out.push(`the presets wrap: ${row.textContent}`);
        }
      }
      // Month names never run into each other.
      const months = [...document.querySelectorAll('.calendar-month')]
        .filter((m) => m.textContent)
        .map((m) => {
          const range = document.createRange();
          range.selectNodeContents(m);
          return { text: m.textContent, rect: range.getBoundingClientRect() };
        });
      for (let i = 1; i < months.length; i++) {
        if (months[i].rect.left < months[i - 1].rect.right)
          out.push(`month names overlap: ${months[i - 1].text} ${months[i].text}`);
      }
      // Boxes of the screen stay inside it and inside the padding of their panel.
      if (screen) {
        const edge = screen.getBoundingClientRect().right;
        for (const el of screen.querySelectorAll('*')) {
          const r = el.getBoundingClientRect();
          if (r.width > 0 && r.right > edge + 1 && !el.closest('[style*="position: fixed"]')) {
            out.push(`past the screen's edge: ${name(el)} (${Math.round(r.right)} > ${Math.round(edge)})`);
            break;
          }
        }
        for (const panel of screen.querySelectorAll('.panel')) {
          const p = panel.getBoundingClientRect();
          for (const el of panel.querySelectorAll('.calendar-day, .calendar-month, .panel-title button')) {
            const r = el.getBoundingClientRect();
            if (r.width > 0 && (r.right > p.right - 4 || r.left < p.left + 4)) {
              out.push(`past its panel's padding: ${name(el)}`);
              break;
            }
          }
        }
      }
      if (document.documentElement.lang === 'ja') {
        if (getComputedStyle(document.body).lineBreak !== 'strict') out.push('Japanese lines break loosely');
        for (const el of document.querySelectorAll(labels)) {
          const style = getComputedStyle(el); // a label that never wraps cannot break either
          if (el.textContent.trim() && style.whiteSpace !== 'nowrap' && style.wordBreak !== 'keep-all')
            out.push(`Japanese label breaks inside words: ${name(el)}`);
        }
      }
      return out;
    });

  const screens = [
    { name: 'home', path: '/home', ready: '[data-screen="home"] .home-calendar' },
    { name: 'review-picker', path: '/review', ready: '[data-testid="review-picker"]' },
    { name: 'wordbook', path: '/wordbook', ready: '[data-screen="wordbook"] .card-row' },
    { name: 'dictionary', path: '/dict/eng?q=run', ready: '[data-screen="dictionary"] .result-card' },
    { name: 'account', path: '/account', ready: '[data-screen="account"] .account-footer' },
    {
      name: 'onboard-locale',
      path: '/onboard/locale',
      ready: '[data-screen="onboard-locale"]',
      scenario: base({ list_dictionaries: [] }),
    },
    { name: 'onboard-dictionaries', path: '/onboard/dictionaries', ready: '[data-screen="onboard-dictionaries"]' },
    { name: 'onboard-login', path: '/onboard/login', ready: '[data-screen="onboard-login"]', scenario: base() },
  ];
  const sizes = [
    [736, 624],
    [700, 500],
  ];
  for (const locale of ['en', 'ja']) {
    await test(`fit: every screen at 736×624 and 700×500 in ${locale === 'en' ? 'English' : 'Japanese'}`, async () => {
      const found = [];
      for (const s of screens) {
        const page = await open({ commands: s.scenario ?? busy(), storage: { locale } }, s.path, { clock });
        for (const [width, height] of sizes) {
          await page.setViewportSize({ width, height });
          await page.locator(s.ready).first().waitFor();
          if (locale === 'ja') await page.waitForFunction(() => document.documentElement.lang === 'ja');
          if (s.name === 'wordbook' && width === 736) {
            await page.locator('.row-check input').first().check();
            await page.locator('.selection-bar').waitFor();
          }
          await page.evaluate(() => document.fonts.ready);
          for (const p of await problems(page)) found.push(`${s.name} ${width}×${height}: ${p}`);
          await shot(page, `fit-${s.name}-${locale}-${width}x${height}`);
        }
        expectEq(page.errors.length, 0, `page errors on ${s.name}`);
        await page.close();
      }
      expectEq(found.join('\n'), '', 'layout problems');
    });
  }

  await test('fit: home and its review calendar from 700×500 to 1600×1000, both languages', async () => {
    const found = [];
    for (const locale of ['en', 'ja']) {
      const page = await open({ commands: busy(), storage: { locale } }, '/home', { clock });
      for (const [width, height] of [
        [700, 500],
        [736, 624],
        [1000, 700],
        [1600, 1000],
      ]) {
        await page.setViewportSize({ width, height });
        await page.locator('.home-calendar .calendar-day').first().waitFor();
        if (locale === 'ja') await page.waitForFunction(() => document.documentElement.lang === 'ja');
        await page.evaluate(() => document.fonts.ready);
        for (const p of await problems(page)) found.push(`${locale} ${width}×${height}: ${p}`);
        // Every week of the year is drawn and the first month's label is whole.
        const grid = await page.evaluate(() => {
          const panel = document.querySelector('.home-calendar').getBoundingClientRect();
          const months = [...document.querySelectorAll('.calendar-month')].filter((m) => m.textContent);
          const first = months[0].getBoundingClientRect();
          return {
            weeks: document.querySelectorAll('.calendar-week').length,
            firstInside: first.left >= panel.left,
            months: months.length,
          };
        });
        expectEq(grid.weeks >= 46, true, `${locale} ${width}: weeks drawn`);
        expectEq(grid.firstInside, true, `${locale} ${width}: first month label inside the panel`);
        expectEq(grid.months, 11, `${locale} ${width}: month labels`);
        if (width !== 1000) {
          await shot(page, `fit-home-${locale}-${width}x${height}`);
          await page.locator('.home-calendar').scrollIntoViewIfNeeded();
          await shot(page, `fit-home-calendar-${locale}-${width}x${height}`);
          await page.locator('[data-screen="home"]').evaluate((el) => el.scrollTo(0, 0));
        }
      }
      await page.close();
    }
    expectEq(found.join('\n'), '', 'layout problems');
  });

  await test('styles: no screen lends its headword styles to another', async () => {
    const page = await open({ commands: busy() }, '/wordbook', { clock });
    const headword = page.locator('.card-row .card-headword').first();
    await headword.waitFor();
    const wb = await headword.evaluate((el) => ({
      size: getComputedStyle(el).fontSize,
      weight: getComputedStyle(el).fontWeight,
    }));
    expectEq(wb.size, '14px', 'word-book headword size');
    expectEq(wb.weight, '600', 'word-book headword weight');
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Home' }).click();
    const recent = page.locator('.home-recent a').filter({ hasText: 'extraordinary0' });
    await recent.waitFor();
    const home = await recent.evaluate((el) => {
      const s = getComputedStyle(el);
      return {
        size: s.fontSize,
        line: s.textDecorationLine,
        color: s.color,
        text: getComputedStyle(document.body).color,
      };
    });
    expectEq(home.size, '14px', 'recent headword size');
    expectEq(home.line, 'none', 'recent headword underline');
    expectEq(home.color, home.text, 'recent headword colour');
    await page.close();
  });

  // The text of a hovered filled button keeps its contrast with the background.
  const contrast = (locator) =>
    locator.evaluate((el) => {
      const rgb = (c) => {
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.fillStyle = c;
        ctx.fillRect(0, 0, 1, 1);
        return [...ctx.getImageData(0, 0, 1, 1).data].slice(0, 3);
      };
      const lum = ([r, g, b]) => {
        const f = (v) => {
          const c = v / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const s = getComputedStyle(el);
      const [a, b] = [lum(rgb(s.color)), lum(rgb(s.backgroundColor))].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    });
  await test('styles: hovered primary buttons stay readable', async () => {
    const idle = { day_streak: 0, days_learned: 0, today: { cards: 0, active_ms: 0, accuracy: null, best_streak: 0 } };
    const cases = [
      {
        path: '/onboard/locale',
        scenario: base({ list_dictionaries: [] }),
        role: 'link',
        name: 'Continue',
        shotName: 'hover-onboard-locale-continue',
      },
      {
        path: '/onboard/dictionaries',
        scenario: base(),
        role: 'button',
        name: 'Continue',
        shotName: 'hover-onboard-dictionaries-continue',
      },
      {
        path: '/onboard/login',
        scenario: base(),
        role: 'button',
        name: 'Continue in browser',
        shotName: 'hover-onboard-sign-in',
      },
      {
        path: '/home',
        scenario: busy({ get_local_review_session: null, get_review_stats: idle }),
        role: 'link',
        name: 'Start',
        shotName: 'hover-home-start',
      },
    ];
    for (const c of cases) {
      const page = await open({ commands: c.scenario }, c.path, { clock });
      const button = page.getByRole(c.role, { name: c.name, exact: true }).first();
      await button.waitFor();
      await button.hover();
      const ratio = await contrast(button);
      await shot(page, c.shotName);
      expectEq(ratio >= 3, true, `${c.name}: contrast ${ratio.toFixed(2)} when hovered`);
      await page.close();
    }
    // The note editor's Save in the word book.
    const page = await open({ commands: busy() }, '/wordbook', { clock });
    await page.locator('.card-row').first().hover();
    await page.locator('.card-row').first().getByRole('button', { name: 'Edit note' }).click();
    const save = page.locator('.note-editor').getByRole('button', { name: 'Save' });
    await save.hover();
    const ratio = await contrast(save);
    await shot(page, 'hover-wordbook-note-save');
    expectEq(ratio >= 3, true, `note Save: contrast ${ratio.toFixed(2)} when hovered`);
    await page.close();
  });

  await test('review: reached from the sidebar, the picker has the focus on its chosen length; Enter starts', async () => {
    const deck = Array.from({ length: 300 }, (_, i) => card(i));
    const page = await open(
      {
        commands: base({ list_cards_for_review: { cards: deck, pace: { flip: 8, type: 12 }, last_reviewed_at: null } }),
      },
      '/home',
      { review: { cards: deck, pace: { flip: 8, type: 12 } }, clock },
    );
    await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'Review' }).click();
    await page.getByTestId('review-picker').waitFor();
    // The focused control: the checked length's radio, named by its title.
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return el?.matches('input[name="session-length"]:checked')
          ? el.closest('.picker-option').querySelector('.picker-title').textContent
          : el?.outerHTML;
      });
    const first = await focused();
    expectEq(
      ['5 min', '15 min', '30 min', 'All'].includes(first),
      true,
      `the focus is on the chosen length (${first})`,
    );
    await page.keyboard.press(first === 'All' ? 'ArrowLeft' : 'ArrowRight');
    const second = await focused();
    expectEq(
      second !== first && ['5 min', '15 min', '30 min', 'All'].includes(second),
      true,
      `an arrow chooses another length (${second})`,
    );
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Show Answer' }).waitFor();
    await page.close();
  });

  await test('small ones: the word-book search keeps its height, onboarding boxes are themed, the download sheet leaves the calendar reachable', async () => {
    const page = await open({ commands: busy() }, '/wordbook', { clock });
    const search = page.locator('.wordbook-search');
    await search.waitFor();
    const before = (await search.boundingBox()).height;
    await search.locator('input').fill('extra');
    await search.getByRole('button', { name: 'Clear search' }).waitFor();
    expectEq((await search.boundingBox()).height, before, 'search box height with text');
    await page.close();

    const onboard = await open({ commands: base() }, '/onboard/dictionaries');
    const box = onboard.locator('input[name="eng-jpn"]');
    await box.waitFor();
    const colours = await box.evaluate((el) => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--primary)';
      document.body.append(probe);
      const primary = getComputedStyle(probe).color;
      probe.remove();
      return { accent: getComputedStyle(el).accentColor, primary };
    });
    expectEq(colours.accent, colours.primary, 'check box accent colour');
    await onboard.close();

    const downloading = { provisioned: false, phase: 'downloading', downloaded_mb: 1, total_mb: 4, error: null };
    const home = await open({ commands: busy({ get_dictionary_sync_status: downloading }) }, '/home', { clock });
    await home.setViewportSize({ width: 736, height: 624 });
    const sheet = home.locator('.progress-sheet');
    await sheet.waitFor();
    await home.locator('.home-calendar .calendar-legend').waitFor();
    await home.locator('[data-screen="home"]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await home.waitForFunction(() => {
      const legend = document.querySelector('.home-calendar').getBoundingClientRect();
      return legend.bottom <= document.querySelector('.progress-sheet').getBoundingClientRect().top;
    });
    await shot(home, 'fit-home-download-sheet');
    await home.close();
  });
}
