// Browser tests of the dictionary screen, the feedback dialog and the word book,
// against the fake bridge with scripted command handlers.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A real MP3 for the audio button: espeak-ng speaks, lame encodes.
function makeMp3() {
  const dir = mkdtempSync(join(tmpdir(), 'kelva-mp3-'));
  try {
    execFileSync('espeak-ng', ['-w', join(dir, 'run.wav'), 'run']);
    execFileSync('lame', ['--quiet', join(dir, 'run.wav'), join(dir, 'run.mp3')]);
    return readFileSync(join(dir, 'run.mp3'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const sense = (id, over = {}) => ({
  id,
  homograph: 1,
  pos: 'verb',
  pos_translations: { eng: 'verb', jpn: '動詞' },
  definition: `definition ${id}`,
  translations: {},
  examples: [],
  ...over,
});

const runEntry = (mediaOrigin, card = null) => ({
  id: '0b6f1c1e-0000-4000-8000-000000000001',
  lang: 'eng',
  headword: 'run',
  frequency_rank: 1500,
  card,
  inflections: [
    {
      form: 'past',
      text: 'ran',
      homograph: 1,
      pos: 'verb',
      polarity: null,
      tone: null,
      form_translations: null,
      form_sequence: 2,
    },
    {
      form: 'present participle',
      text: 'running',
      homograph: 1,
      pos: 'verb',
      polarity: null,
      tone: null,
      form_translations: null,
      form_sequence: 1,
    },
    {
      form: 'third person',
      text: 'runs',
      homograph: 1,
      pos: 'verb',
      polarity: null,
      tone: null,
      form_translations: null,
      form_sequence: 3,
    },
  ],
  senses: [
    sense('s1', {
      definition: 'to move swiftly on foot',
      translations: { jpn: { qualifier: { text: 'on foot' }, glosses: [{ text: '走る' }, { text: '駆ける' }] } },
      examples: [
        {
          id: 'x1',
          sentences: [
            { lang: 'eng', text: 'She runs every morning.' },
            { lang: 'jpn', text: '彼女は毎朝走る。' },
          ],
        },
      ],
    }),
    sense('s2', {
      definition: 'to operate a machine',
      translations: { jpn: { qualifier: null, glosses: [{ text: '動かす' }] } },
    }),
    sense('s3', {
      homograph: 2,
      pos: 'noun',
      pos_translations: { eng: 'noun', jpn: '名詞' },
      definition: 'an act of running',
    }),
  ],
  pronunciations: [
    {
      id: 'p1',
      homograph: 1,
      ipa: 'rʌn',
      reading: null,
      sounds: [{ id: 'snd1', gender: 'male', mp3_url: `${mediaOrigin}/audio/run.mp3` }],
    },
  ],
  relations: Array.from({ length: 10 }, (_, i) => ({
    sense_id: 's1',
    kind: i === 0 ? 'antonym' : 'synonym',
    headword: `rel${i}`,
    entry_id: `r${i}`,
  })),
  spellings: [{ homograph: 1, text: 'runne', label: 'archaic', label_translations: null, inflection_texts: [] }],
});

const dictionaries = ['eng-jpn', 'eng', 'jpn'].map((key, i) => ({
  id: i + 1,
  key,
  lang_alpha: key.slice(0, 3),
  lang_beta: key.slice(-3),
  lang_alpha_synced_at: null,
  lang_beta_synced_at: null,
}));

// Handlers are source text: the page's policy forbids eval, the init script does not.
const dictionaryHandlers = (entryJson) => `(() => {
  let card = null;
  const entry = ${entryJson};
  return {
    paginate_entries(args) {
      if (args.q === 'rnu') return { entries: [], next_page: null, suggestions: ['run', 'rune'] };
      if (args.q === 'runs') {
        const id = (i) => entry.id.slice(0, -2) + String(i).padStart(2, '0');
        return { entries: Array.from({ length: 20 }, (_, i) => ({ ...entry, id: id(i), headword: 'run' + i, card: null })), next_page: null, suggestions: [] };
      }
      // 'tall': entries taller than the window each (30 numbered verb senses, the verb's
      // forms, 10 noun senses); 'short': one line of meaning each.
      if (args.q === 'tall' || args.q === 'short') {
        const id = (i) => entry.id.slice(0, -2) + String(i).padStart(2, '0');
        const sense = entry.senses[0];
        const senses = args.q === 'tall'
          ? Array.from({ length: 40 }, (_, i) => ({ ...sense, id: sense.id.slice(0, -2) + String(i).padStart(2, '0'), pos: i < 30 ? 'verb' : 'noun', definition: 'meaning ' + i }))
          : [{ ...sense, examples: [] }];
        const inflections = args.q === 'tall' ? entry.inflections : [];
        const one = { ...entry, senses, inflections, pronunciations: [], spellings: [], relations: [] };
        return { entries: Array.from({ length: 20 }, (_, i) => ({ ...one, id: id(i), headword: args.q + i, card: null })), next_page: null, suggestions: [] };
      }
      if (args.q !== 'run') return { entries: [], next_page: null, suggestions: [] };
      return { entries: [{ ...entry, card }], next_page: null, suggestions: [] };
    },
    create_card(args) {
      card = { id: 'c0ffee00-0000-4000-8000-000000000001', status: 'learning', inserted_at: '2026-03-01T00:00:00Z', notes: null, original_url: null, original_page_title: null, original_sentence: null };
      return { id: card.id };
    },
    delete_cards(args) { card = null; return null; },
    set_cards_status(args) { card = { ...card, status: args.status }; return []; },
  };
})()`;

const wordbookHandlers = (failMoves) => `(() => {
  const pad = (n) => String(n).padStart(3, '0');
  let cards = Array.from({ length: 120 }, (_, i) => ({
    id: 'card-' + pad(i), entry_id: 'e' + i, lang: 'eng', headword: 'word' + pad(i), frequency_rank: null,
    inflections: [], pronunciations: [], spellings: [], target_lang: 'eng',
    senses: [{ id: 's' + i, homograph: 1, pos: 'noun', pos_translations: null, definition: 'meaning ' + i, translations: {}, examples: [] }],
    status: i < 117 ? 'learning' : 'known', next_review_at: null,
    inserted_at: '2026-03-01T' + String(Math.floor(i / 60)).padStart(2, '0') + ':' + String(i % 60).padStart(2, '0') + ':00Z',
    updated_at: '2026-03-01T00:00:00Z', synced_at: null, notes: i === 119 ? 'a note\\nwith two lines' : null, accepted_answers: [],
    original_url: null, original_page_title: null, original_sentence: i === 118 ? 'I saw the word here.' : null,
    stability: null, difficulty: null, last_reviewed_at: null,
  }));
  const before = (a, b) => a.inserted_at > b.inserted_at || (a.inserted_at === b.inserted_at && a.id > b.id);
  return {
    count_cards() {
      const n = (s) => cards.filter((c) => c.status === s).length;
      return { learning: n('learning'), later: n('later'), known: n('known') };
    },
    paginate_cards(args) {
      let rows = cards.filter((c) => (!args.status || c.status === args.status) && (!args.q || c.headword.includes(args.q)));
      rows.sort((a, b) => (before(a, b) ? -1 : 1));
      if (args.after) rows = rows.filter((c) => before(args.after, c));
      const n = args.perPage ?? 20;
      const page = rows.slice(0, n);
      return { entries: page, next_cursor: rows.length > n ? { inserted_at: page[n - 1].inserted_at, id: page[n - 1].id } : null };
    },
    set_cards_status(args) {
      if (${failMoves}) throw 'Record not found';
      return args.cardIds.map((id) => {
        const c = cards.find((x) => x.id === id);
        c.status = args.status;
        return { ...c };
      });
    },
    delete_cards(args) { cards = cards.filter((c) => !args.cardIds.includes(c.id)); return null; },
    update_card(args) {
      const c = cards.find((x) => x.id === args.cardInput.id);
      c.notes = args.cardInput.notes;
      return { ...c };
    },
  };
})()`;

export async function screenTests({ context, origin, fakeBridge, base, test, expectEq, shot, waitText }) {
  const dist = process.argv[2];
  const csp = readFileSync(join(dist, 'index.html'), 'utf8');
  const mediaOrigin = /media-src (\S+?);/.exec(csp)?.[1] ?? 'https://storage.kelva.invalid';
  const mp3 = makeMp3();
  const audioRequests = [];
  await context.route(`${mediaOrigin}/**`, (route) => {
    audioRequests.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'audio/mpeg', body: mp3 });
  });

  // `init`: a script of the test's own, run before the page's.
  async function open(scenario, path, handlers = '{}', init = '') {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.addInitScript(
      `${fakeBridge}\nwindow.__installFakeBridge(${JSON.stringify(scenario)}, ${handlers});\n${init}`,
    );
    await page.goto(origin + path);
    page.errors = errors;
    return page;
  }
  const calls = (page, command) =>
    page.evaluate((name) => window.__calls.filter((c) => c.command === name).map((c) => c.args), command);
  const entryJson = JSON.stringify(runEntry(mediaOrigin));
  const dictBase = (over = {}) => base({ list_dictionaries: dictionaries, ...over });

  await test('dictionary: a title-bar search, the entry drawn, a tab switch keeping q', async () => {
    const page = await open({ commands: dictBase() }, '/home', dictionaryHandlers(entryJson));
    await page.locator('#titlebar-search').fill('run');
    await page.locator('#titlebar-search').press('Enter');
    await page.waitForURL(/\/dict\/eng\?q=run$/);
    await page.locator('.headword').first().waitFor();
    expectEq(
      JSON.stringify((await calls(page, 'paginate_entries'))[0]),
      JSON.stringify({ lang: 'eng', q: 'run', refresh: false }),
      'first search',
    );
    const tabs = await page.locator('.dict-tab').allInnerTexts();
    expectEq(tabs.join('|'), 'EN-JP|EN|JP', 'tab order');
    // Two homographs: the headword twice, the save control beside the first only.
    expectEq(await page.locator('.headword').count(), 2, 'headwords');
    expectEq(await page.getByRole('button', { name: 'Save' }).count(), 1, 'save buttons');
    await waitText(page, 'very common');
    await waitText(page, 'to move swiftly on foot');
    expectEq(await page.locator('.examples .muted').count(), 0, 'no example translations in a monolingual dictionary');
    // Related words: closed at first, the first 8 only, an antonym marked for screen readers.
    await page.getByText('Show related words').click();
    expectEq(await page.locator('.related .pill').count(), 8, 'related words');
    await waitText(page, 'antonym');
    await waitText(page, 'Word forms・verb');
    const forms = await page
      .locator('.inflection-cell')
      .evaluateAll((cells) => cells.map((c) => c.getAttribute('data-form')));
    expectEq(forms.join('|'), 'present participle|past|third person', 'forms in sequence order');
    await shot(page, 'dictionary-entry');
    await page.getByRole('link', { name: 'EN-JP' }).click();
    await page.waitForURL(/\/dict\/eng-jpn\?q=run$/);
    await waitText(page, '[on foot] 走る, 駆ける');
    await waitText(page, '彼女は毎朝走る。');
    expectEq((await calls(page, 'paginate_entries')).at(-1).lang, 'eng-jpn', 'search of the new tab');
    expectEq(await page.evaluate(() => localStorage.getItem('lang')), 'eng-jpn', 'remembered dictionary');
    await shot(page, 'dictionary-bilingual');
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('dictionary: the result warm-up is never painted, leaves nothing, asks and caches nothing', async () => {
    // Counts the warm-up's lists put in the page, and the frames about to be painted
    // with one in it.
    const watch = `(() => {
      const seen = { added: 0, framesWithIt: 0 };
      window.__warmUp = seen;
      new MutationObserver((records) => {
        for (const r of records)
          for (const n of r.addedNodes) if (n.nodeType === 1 && n.matches('.result-warm-up')) seen.added += 1;
      }).observe(document, { subtree: true, childList: true });
      const frame = () => {
        if (document.querySelector('.result-warm-up')) seen.framesWithIt += 1;
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    })();`;
    const page = await open({ commands: dictBase() }, '/home', dictionaryHandlers(entryJson), watch);
    await page.waitForFunction(() => window.__warmUp.added > 0);
    expectEq(await page.locator('.result-card').count(), 0, 'no result card at home');
    expectEq((await calls(page, 'paginate_entries')).length, 0, 'no search asked');
    // The warm-up's own headword: its first search is the bridge's, counted as a search.
    await page.locator('#titlebar-search').fill('run');
    await page.locator('#titlebar-search').press('Enter');
    await page.locator('[data-screen="dictionary"] .headword').first().waitFor();
    expectEq(
      JSON.stringify(await calls(page, 'paginate_entries')),
      JSON.stringify([{ lang: 'eng', q: 'run', refresh: false }]),
      'the search asked once, as a first search',
    );
    expectEq(await page.locator('.result-card').count(), 1, 'the result card of the answer only');
    expectEq(await page.locator('.result-warm-up').count(), 0, 'no warm-up list left');
    expectEq(await page.evaluate(() => window.__warmUp.framesWithIt), 0, 'frames painted with the warm-up');
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('dictionary: a full page shows all its entries in order, in a small window too', async () => {
    const page = await open({ commands: dictBase() }, '/home', dictionaryHandlers(entryJson));
    await page.setViewportSize({ width: 700, height: 500 });
    await page.locator('#titlebar-search').fill('runs');
    await page.locator('#titlebar-search').press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('.result-card').length === 20);
    const shown = await page
      .locator('.result-card .headword')
      .evaluateAll((heads) => [...new Set(heads.map((h) => h.textContent))]);
    expectEq(shown.join(' '), Array.from({ length: 20 }, (_, i) => `run${i}`).join(' '), 'entries in order');
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('dictionary: the first paint holds the entries that fill the window, three at most', async () => {
    const page = await open({ commands: dictBase() }, '/home', dictionaryHandlers(entryJson));
    await page.setViewportSize({ width: 700, height: 500 });
    // At the first frame with results: the cards, how many lie wholly below the list's
    // visible part, and whether they reach its bottom.
    const firstPaint = (q) =>
      page.evaluate(
        (q) =>
          new Promise((resolve) => {
            const observer = new MutationObserver(() => {
              if (document.querySelector('.result-card .headword')?.textContent !== `${q}0`) return;
              observer.disconnect();
              requestAnimationFrame(() => {
                const cards = [...document.querySelectorAll('.result-card')];
                const end = document.querySelector('.results').getBoundingClientRect().bottom;
                const below = cards.filter((c) => c.getBoundingClientRect().top >= end).length;
                const fills = cards.at(-1).getBoundingClientRect().bottom >= end;
                resolve({ cards: cards.length, below, fills });
              });
            });
            observer.observe(document.getElementById('root'), { subtree: true, childList: true });
            const input = document.getElementById('titlebar-search');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, q);
            input.form.requestSubmit();
          }),
        q,
      );
    for (const { q, cards } of [
      { q: 'tall', cards: 1 },
      { q: 'short', cards: 3 },
    ]) {
      const first = await firstPaint(q);
      if (first.cards !== cards || !first.fills || first.below > 1)
        throw new Error(`first paint of '${q}': ${JSON.stringify(first)}`);
      await page.waitForFunction(() => document.querySelectorAll('.result-card').length === 20);
    }
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('dictionary: a long entry paints the senses that fill the window, then all of them, in order, without moving', async () => {
    const page = await open({ commands: dictBase() }, '/home', dictionaryHandlers(entryJson));
    await page.setViewportSize({ width: 700, height: 500 });
    // At the first frame with results: the tops of the first card's senses, and whether they reach the list's bottom.
    const first = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const shown = () => [...document.querySelector('.result-card').querySelectorAll('.sense')];
          const observer = new MutationObserver(() => {
            if (!document.querySelector('.result-card')) return;
            observer.disconnect();
            requestAnimationFrame(() => {
              const end = document.querySelector('.results').getBoundingClientRect().bottom;
              const tops = shown().map((s) => s.getBoundingClientRect().top);
              resolve({ tops, fills: shown().at(-1).getBoundingClientRect().bottom >= end });
            });
          });
          observer.observe(document.getElementById('root'), { subtree: true, childList: true });
          const input = document.getElementById('titlebar-search');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'tall');
          input.form.requestSubmit();
        }),
    );
    if (!(first.tops.length < 40 && first.fills))
      throw new Error(`first paint of a long entry: ${JSON.stringify(first)}`);
    await page.waitForFunction(() => document.querySelector('.result-card').querySelectorAll('.sense').length === 40);
    const card = page.locator('.result-card').first();
    expectEq(
      (await card.locator('.sense-text').allInnerTexts()).join('|'),
      Array.from({ length: 40 }, (_, i) => `meaning ${i}`).join('|'),
      'every sense in order',
    );
    expectEq(
      (
        await card
          .locator('.pos-group')
          .evaluateAll((gs) =>
            gs.map(
              (g) =>
                `${g.dataset.group}:${g.querySelectorAll('.sense').length}:${g.querySelector('.inflections') !== null}`,
            ),
          )
      ).join(' '),
      '1-verb:30:true 1-noun:10:false',
      'groups whole, the verb with its forms',
    );
    const tops = await page.evaluate(
      (n) =>
        [...document.querySelectorAll('.result-card')[0].querySelectorAll('.sense')]
          .slice(0, n)
          .map((s) => s.getBoundingClientRect().top),
      first.tops.length,
    );
    expectEq(JSON.stringify(tops), JSON.stringify(first.tops), 'the painted senses stay where they were');
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('dictionary: another search submitted stops the entries still to come, Back shows them all', async () => {
    const page = await open({ commands: dictBase() }, '/home', dictionaryHandlers(entryJson));
    await page.setViewportSize({ width: 700, height: 500 });
    // The answer of 'rune' waits until the test lets it go.
    await page.evaluate(() => {
      window.__fakeCommand = (name, args) => {
        if (name !== 'paginate_entries' || args.q !== 'rune') return undefined;
        return new Promise((resolve) => {
          window.__release = () => resolve({ ok: true, value: { entries: [], next_page: null, suggestions: [] } });
        });
      };
    });
    // 'rune' is submitted as soon as the results of 'runs' are in the page, before their first paint.
    const first = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            const cards = document.querySelectorAll('.result-card').length;
            if (cards === 0) return;
            observer.disconnect();
            const input = document.getElementById('titlebar-search');
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'rune');
            input.form.requestSubmit();
            resolve(cards);
          });
          observer.observe(document.getElementById('root'), { subtree: true, childList: true });
          const input = document.getElementById('titlebar-search');
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'runs');
          input.form.requestSubmit();
        }),
    );
    await page.waitForFunction(() => typeof window.__release === 'function');
    await page.waitForTimeout(500);
    const held = await page.locator('.result-card').count();
    if (!(first < 20 && held === first))
      throw new Error(`entries of 'runs' while 'rune' was awaited: ${first} then ${held}`);
    await page.evaluate(() => window.__release());
    await waitText(page, 'No results for ‘rune’');
    await page.goBack();
    await page.waitForFunction(() => document.querySelectorAll('.result-card').length === 20);
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('dictionary: prompt without q, no results with suggestions, a suggestion searched', async () => {
    const page = await open({ commands: dictBase() }, '/dict/eng', dictionaryHandlers(entryJson));
    await waitText(page, 'Search a word to start');
    await waitText(page, 'Search (Super+F)');
    expectEq((await calls(page, 'paginate_entries')).length, 0, 'no search without q');
    await page.goto(`${origin}/dict/eng?q=rnu`);
    await waitText(page, 'No results for ‘rnu’');
    await shot(page, 'dictionary-no-results');
    await page.getByRole('link', { name: 'run', exact: true }).click();
    await page.waitForURL(/\/dict\/eng\?q=run$/);
    await page.locator('.headword').first().waitFor();
    await page.close();
  });

  await test('dictionary: save an entry, then remove it after the confirmation', async () => {
    const page = await open({ commands: dictBase() }, '/dict/eng?q=run', dictionaryHandlers(entryJson));
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('button', { name: 'Remove from wordbook' }).waitFor();
    expectEq(
      JSON.stringify(await calls(page, 'create_card')),
      JSON.stringify([{ entryId: '0b6f1c1e-0000-4000-8000-000000000001', targetLang: 'eng' }]),
      'create_card',
    );
    await shot(page, 'dictionary-saved');
    await page.getByRole('button', { name: 'Remove from wordbook' }).click();
    await waitText(page, 'Remove “run” from your wordbook?');
    await page.getByRole('button', { name: 'Cancel' }).click();
    expectEq((await calls(page, 'delete_cards')).length, 0, 'Cancel deletes nothing');
    await page.getByRole('button', { name: 'Remove from wordbook' }).click();
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await page.getByRole('button', { name: 'Save' }).waitFor();
    expectEq(
      JSON.stringify(await calls(page, 'delete_cards')),
      JSON.stringify([{ cardIds: ['c0ffee00-0000-4000-8000-000000000001'] }]),
      'delete_cards',
    );
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('dictionary: saving an entry refetches the search on screen, not every cached one', async () => {
    const page = await open({ commands: dictBase() }, '/dict/eng?q=run', dictionaryHandlers(entryJson));
    await page.getByRole('button', { name: 'Save' }).waitFor();
    const field = page.locator('#titlebar-search');
    const searches = ['walk', 'swim', 'jump', 'read', 'write', 'run'];
    for (const q of searches) {
      await field.fill(q);
      await field.press('Enter');
      await page.waitForURL(`**/dict/eng?q=${q}`);
    }
    await page.getByRole('button', { name: 'Save' }).waitFor();
    const before = (await calls(page, 'paginate_entries')).length;
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('button', { name: 'Remove from wordbook' }).waitFor();
    await page.waitForTimeout(300);
    const after = await calls(page, 'paginate_entries');
    expectEq(
      JSON.stringify(after.slice(before)),
      JSON.stringify([{ lang: 'eng', q: 'run', refresh: true }]),
      'refetched after the save',
    );
    // A cached search shown again is fetched anew.
    await field.fill('walk');
    await field.press('Enter');
    await page.waitForURL('**/dict/eng?q=walk');
    await page.waitForFunction(
      (n) => window.__calls.filter((c) => c.command === 'paginate_entries').length > n,
      after.length,
    );
    expectEq(
      JSON.stringify((await calls(page, 'paginate_entries')).at(-1)),
      JSON.stringify({ lang: 'eng', q: 'walk', refresh: true }),
      'stale search refetched when shown',
    );
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('dictionary: the audio button plays the MP3 of the switched-on voice', async () => {
    const page = await open({ commands: dictBase() }, '/dict/eng?q=run', dictionaryHandlers(entryJson));
    const play = page.getByRole('button', { name: 'Play' });
    await play.click();
    await page.waitForFunction(() => document.querySelector('.audio-button[data-playing]') !== null);
    await page.waitForFunction(() => document.querySelector('.audio-button[data-playing]') === null);
    expectEq(
      audioRequests.some((u) => u.endsWith('/audio/run.mp3')),
      true,
      'MP3 requested',
    );
    await page.close();
    // With the male voice of English off, the entry shows no button for its male sound.
    const muted = await open(
      { commands: dictBase(), storage: { voices: JSON.stringify({ eng: { male: false, female: true } }) } },
      '/dict/eng?q=run',
      dictionaryHandlers(entryJson),
    );
    await muted.locator('.headword').first().waitFor();
    expectEq(await muted.getByRole('button', { name: 'Play' }).count(), 0, 'no audio button');
    await muted.close();
  });

  await test('feedback: signed in the dialog sends the chosen issue or none, closing at once; signed out it asks to sign in', async () => {
    const account = { email: 'a@b.c', username: 'a' };
    const page = await open(
      { commands: dictBase({ get_account: account, create_feedback_report: null }) },
      '/dict/eng?q=run',
      dictionaryHandlers(entryJson),
    );
    await page.getByRole('button', { name: 'Report' }).click();
    await waitText(page, 'Submit Feedback');
    const labels = await page.locator('.radio-group label').allInnerTexts();
    expectEq(
      labels.map((l) => l.trim()).join('|'),
      'Wrong Definition|Wrong Pronunciation/Reading|Wrong Part of Speech|Wrong Example Sentence|Wrong Spelling|Audio Issues|Difficulty in Understanding|Other',
      'issues',
    );
    expectEq(await page.locator('textarea[name="notes"]').getAttribute('maxlength'), '500', 'note limit');
    await shot(page, 'feedback-dialog');
    await page.getByLabel('Wrong Part of Speech').check();
    await page.getByRole('button', { name: 'Submit' }).click();
    await page.getByText('Submit Feedback').waitFor({ state: 'detached' });
    expectEq(
      JSON.stringify(await calls(page, 'create_feedback_report')),
      JSON.stringify([
        { feedbackReport: { entry_id: '0b6f1c1e-0000-4000-8000-000000000001', issue: 'pos', notes: '' } },
      ]),
      'report',
    );
    await page.close();

    // No issue chosen, and a refused report: the dialog closes at once all the same, the
    // call is made, and its failure shows nothing.
    const refusal = 'invalid args `feedbackReport` for command `create_feedback_report`: issue: expected a string';
    for (const [choose, answer] of [
      [null, { error: refusal }],
      ['Other', { error: 'unauthenticated' }],
    ]) {
      const failing = await open(
        { commands: dictBase({ get_account: account, create_feedback_report: answer }) },
        '/dict/eng?q=run',
        dictionaryHandlers(entryJson),
      );
      await failing.getByRole('button', { name: 'Report' }).click();
      await waitText(failing, 'Submit Feedback');
      if (choose) await failing.getByLabel(choose).check();
      await failing.getByRole('button', { name: 'Submit' }).click();
      expectEq(await failing.getByText('Submit Feedback').count(), 0, `dialog closed at once (${choose})`);
      await failing.waitForFunction(() => window.__calls.some((c) => c.command === 'create_feedback_report'));
      expectEq(
        JSON.stringify((await calls(failing, 'create_feedback_report')).map((a) => a.feedbackReport.issue)),
        JSON.stringify([choose ? 'other' : null]),
        'issue sent',
      );
      await failing.waitForTimeout(300);
      expectEq(await failing.locator('[data-sonner-toast]').count(), 0, `nothing shown (${choose})`);
      expectEq(failing.errors.length, 0, 'page errors');
      await failing.close();
    }

    const out = await open({ commands: dictBase() }, '/dict/eng?q=run', dictionaryHandlers(entryJson));
    await out.getByRole('button', { name: 'Report' }).click();
    await out.waitForURL('**/account');
    await waitText(out, 'Please sign in');
    await out.close();
  });

  await test('word book: 120 cards page 50, 100, 120; select-all takes the loaded cards', async () => {
    const page = await open({ commands: base() }, '/wordbook/', wordbookHandlers(false));
    const learning = page.locator('[data-status="learning"]');
    await learning.locator('[data-card]').first().waitFor();
    expectEq(await learning.locator('[data-card]').count(), 50, 'first page');
    expectEq(await learning.locator('.section-count').innerText(), '117', 'learning count');
    expectEq(await page.locator('[data-status="later"] .empty').innerText(), 'No words here yet', 'empty section');
    expectEq(
      await page.getByLabel('Select all in Saved for later').isDisabled(),
      true,
      'select-all disabled when empty',
    );
    await shot(page, 'wordbook');
    await learning.getByLabel('Select all in Learning').check();
    await waitText(page, '50 selected');
    await page.getByLabel('Clear selection').click();
    await learning.getByRole('button', { name: 'Show more' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-status="learning"] [data-card]').length === 100);
    await learning.getByRole('button', { name: 'Show more' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-status="learning"] [data-card]').length === 117);
    expectEq(await learning.getByRole('button', { name: 'Show more' }).count(), 0, 'no more pages');
    const perPages = (await calls(page, 'paginate_cards')).map((a) => a.perPage);
    expectEq(
      perPages.every((n) => n === 50),
      true,
      'pages of 50',
    );
    await page.close();
  });

  await test('word book: a move updates the counts at once; the delete title; notes capped at 500', async () => {
    const page = await open({ commands: base() }, '/wordbook/', wordbookHandlers(false));
    const learning = page.locator('[data-status="learning"]');
    const known = page.locator('[data-status="known"]');
    await learning.locator('[data-card]').first().waitFor();
    for (const id of ['card-116', 'card-115', 'card-114']) await page.getByLabel(`Select word${id.slice(5)}`).check();
    await waitText(page, '3 selected');
    await shot(page, 'wordbook-selection');
    const countCalls = (await calls(page, 'count_cards')).length;
    await page.getByRole('toolbar').getByRole('button', { name: 'Known' }).click();
    await page.getByText('3 selected').waitFor({ state: 'detached' });
    expectEq(await learning.locator('.section-count').innerText(), '114', 'learning count after the move');
    expectEq(await known.locator('.section-count').innerText(), '6', 'known count after the move');
    const knownIds = await known
      .locator('[data-card]')
      .evaluateAll((rows) => rows.map((r) => r.getAttribute('data-card')));
    expectEq(knownIds.join(','), 'card-119,card-118,card-117,card-116,card-115,card-114', 'known list in date order');
    expectEq((await calls(page, 'count_cards')).length, countCalls, 'counts not refetched');

    await page.getByLabel('Select word113').check();
    await page.getByRole('toolbar').getByRole('button', { name: 'Delete' }).click();
    await waitText(page, 'Delete 1 card?');
    await page.getByRole('button', { name: 'Cancel' }).click();
    expectEq((await calls(page, 'delete_cards')).length, 0, 'Cancel deletes nothing');
    await page.getByLabel('Select word112').check();
    await page.getByRole('toolbar').getByRole('button', { name: 'Delete' }).click();
    await waitText(page, 'Delete 2 cards?');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
    await page.locator('[data-card="card-113"]').waitFor({ state: 'detached' });
    expectEq(
      JSON.stringify(await calls(page, 'delete_cards')),
      JSON.stringify([{ cardIds: ['card-113', 'card-112'] }]),
      'deleted ids',
    );

    const row = page.locator('[data-card="card-111"]');
    await row.hover();
    await row.getByRole('button', { name: 'Add note' }).click();
    const notes = row.locator('textarea[name="notes"]');
    await notes.fill('x'.repeat(500));
    await notes.press('y');
    expectEq((await notes.inputValue()).length, 500, 'the 501st character is refused');
    await row.getByRole('button', { name: 'Save' }).click();
    await notes.waitFor({ state: 'detached' });
    expectEq((await calls(page, 'update_card'))[0].cardInput.notes.length, 500, 'saved note');
    await row.getByRole('button', { name: 'Edit note' }).click();
    await notes.fill('   ');
    await notes.press('Control+Enter');
    await notes.waitFor({ state: 'detached' });
    expectEq((await calls(page, 'update_card'))[1].cardInput.notes, null, 'a note of spaces clears it');
    expectEq(page.errors.length, 0, 'page errors');
    await page.close();
  });

  await test('word book: a failed move says so and keeps the selection', async () => {
    const page = await open({ commands: base() }, '/wordbook/', wordbookHandlers(true));
    await page.locator('[data-status="learning"] [data-card]').first().waitFor();
    await page.getByLabel('Select word116').check();
    await page.getByRole('toolbar').getByRole('button', { name: 'Known' }).click();
    await waitText(page, 'Something went wrong. Please try again.');
    // The native text stays with it, folded behind "Details".
    await page.getByText('Record not found').waitFor({ state: 'attached' });
    await waitText(page, '1 selected');
    expectEq(page.errors.length, 0, 'no unhandled rejection');
    await page.close();
  });

  await test('word book: the search is trimmed and hides the counts; "/" focuses it', async () => {
    const page = await open({ commands: base() }, '/wordbook/', wordbookHandlers(false));
    await page.locator('[data-status="learning"] [data-card]').first().waitFor();
    await page.keyboard.press('/');
    const field = page.getByRole('searchbox', { name: 'Search your wordbook' });
    expectEq(await field.evaluate((el) => el === document.activeElement), true, 'focused by /');
    await field.fill(' word11 ');
    await page.waitForFunction(() => document.querySelectorAll('[data-status="learning"] [data-card]').length === 7);
    const searched = (await calls(page, 'paginate_cards')).filter((a) => a.q !== null).map((a) => a.q);
    expectEq([...new Set(searched)].join(','), 'word11', 'one trimmed search text');
    expectEq(await field.inputValue(), ' word11 ', 'the field keeps its text');
    expectEq(await page.locator('.section-count').count(), 0, 'no counts while searching');
    expectEq(await page.locator('[data-status="later"] .empty').innerText(), 'No matches', 'empty while searching');
    await page.close();
  });

  await context.unrouteAll({ behavior: 'ignoreErrors' });
}
