import compileMessage from 'icu-minify/compile';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { createTranslator, type RichTranslationValues } from 'use-intl';
import { _createCache, _createIntlFormatters } from 'use-intl/core';
import formatWritten from 'use-intl/format-message';
import formatCompiled from 'use-intl/format-message/format-only';
import { describe, expect, it, vi } from 'vitest';
import en from './en';
import ja from './ja';
import { createJapaneseCatalogue, mergeCatalogue, messageFallback } from './messages';

type Tree = { [k: string]: string | Tree };
const messageAt = (tree: unknown, key: string) => key.split('.').reduce((t, k) => (t as Tree)[k], tree) as string;
const leaves = (tree: Tree, prefix = ''): string[] =>
  Object.entries(tree).flatMap(([k, v]) => (typeof v === 'string' ? [prefix + k] : leaves(v, `${prefix}${k}.`)));

// The catalogue's keys, by namespace: every message a screen may ask for, and no other.
const listed: Record<string, string> = {
  'cards.status': 'known later learning',
  'cards.wordbook':
    'addNote cancel clearSelection collapse delete deleteDescription deleteTitle editNote empty expand laterShort noMatches noteAdded notesPlaceholder save searchClear searchPlaceholder select selectAll selected showMore',
  'common.audioPlayer': 'female male play',
  'common.cardContext': 'cancel edit label placeholder save sentenceLabel',
  'common.cardNote': 'label placeholder',
  'common.contextmenu': 'copy',
  'common.deleteCardDialog': 'cancel delete description title',
  'common.failure': 'details',
  'common.inflectionTable': 'hideWordForms negative plain polite positive showWordForms wordForms',
  'common.loginCodeForm': 'label submit',
  'common.reviewClock': 'cardsLeft ofTotal pause paused resume',
  'common.reviewElsewhere': 'onDesktop onDevice onExtension onWeb resume title',
  'common.reviewStats': 'accuracy bestStreak cards perCard',
  'common.searchForm': 'placeholder',
  'common.sensesList': 'alsoWritten report',
  'common.sensesList.frequency': 'common rare uncommon veryCommon veryRare',
  'common.sensesList.relatedWords': 'antonym hide show',
  'common.signInFailure': 'address codeRefused copied copy ended noBrowser openElsewhere startAgain',
  'common.sidebar': 'account home label language review toggleTheme wordbook',
  'common.syncProgress': 'description downloading downloadingProgress installing keepGoing reconnecting title',
  'common.titlebar': 'back forward',
  'common.updaterBar': 'restartToUpdate restarting updateReady',
  'dictionary.feedbackDialog':
    'audioIssues detailsPlaceholder difficultyUnderstanding mustBeLoggedIn other pleaseSignIn report submit title wrongDefinition wrongExampleSentence wrongPartOfSpeech wrongPronunciation wrongSpelling',
  'dictionary.noResults': 'didYouMean empty',
  'dictionary.save': 'cancel failed remove removeDescription removeTitle status unsave',
  'dictionary.saveEntryForm': 'save',
  'dictionary.searchPrompt': 'search searchToStart',
  'dictionary.statusAlert': 'downloadNow failed failedOffline failedServer lastTried notInstalled retry trying',
  home: 'dayStreak daysLearned wordsSaved',
  'home.calendar': 'less more nextYear prevYear reviewed title',
  'home.gettingStarted':
    'dismiss done firstLookup firstLookupTip firstReview firstSave firstSaveTip hideForever hideUntilTomorrow progress signIn tip title',
  'home.recent': 'empty seeAll title',
  'home.review': 'done doneMinutes empty presetExtend readoutCards readoutTime resume seeOptions start title',
  'onboard.dictionaries': 'back continue eng engJpn jpn selectAtLeastOne selectDictionaries',
  'onboard.locale': 'continue selectLanguage',
  'onboard.login': 'back continueInBrowser createAccount failed noAccount signUpLater title waiting',
  review: 'gradeFailed',
  'review.cardOptionsDialog': 'deleteCard failed markKnown title typeMode typeModeDisabled',
  'review.complete': 'budgetDone done moreMinutes title',
  'review.elsewhere': 'failed',
  'review.empty': 'noCards',
  'review.flipMode': 'knew missed showAnswer',
  'review.modeSwitch': 'toFlip toType typeModeDisabled',
  'review.picker':
    'answerMode estimateCards everything everythingCards flipMode flipModeDescription minutes previewAnswer previewWord sessionLength showAnswer startMinutes startReview typeMode typeModeDescription',
  'review.typeMode':
    'close correct next placeholderEng placeholderJpn retryHeadword retryScriptEng retryScriptJpn submit tryAgain',
  'root.errorFallback': 'reload unexpectedError',
  'settings.dictionaryToggle': 'atLeastOneEnabled',
  'settings.general':
    'account appearance autoplayAudio autoplayAudioDescription credits darkMode dictionaries email emailReminder emailReminderDescription engEng engJpn femaleUsEnglish helpSupport jpnJpn maleUsEnglish manageAccount password pronunciation reminder review sessionEverything sessionLength sessionMinutes systemLanguage typeMode typeModeDescription username',
  'settings.signInDialog': 'cancel description failed logIn reopen title waiting',
  'settings.signOutDialog': 'cancel description logOut signOut title',
};
const listedKeys = Object.entries(listed)
  .flatMap(([namespace, keys]) => keys.split(' ').map((k) => `${namespace}.${k}`))
  .sort();

describe('catalogues', () => {
  it('English and Japanese hold exactly the 276 listed keys', () => {
    expect(listedKeys).toHaveLength(276);
    expect(leaves(en as unknown as Tree).sort()).toEqual(listedKeys);
    expect(leaves(ja as unknown as Tree).sort()).toEqual(listedKeys);
  });

  it.each([
    ['cards.status.learning', 'Learning', '学習中'],
    ['cards.status.later', 'Saved for later', 'あとで'],
    ['cards.status.known', 'Known', '習得済み'],
    ['common.sidebar.home', 'Home', 'ホーム'],
    ['common.sidebar.review', 'Review', '復習'],
    ['common.sidebar.wordbook', 'Wordbook', '単語帳'],
    ['common.sidebar.account', 'Account', 'アカウント'],
    ['review.flipMode.showAnswer', 'Show Answer', '答えを表示'],
    ['review.flipMode.knew', 'I knew it', '覚えていた'],
    ['review.flipMode.missed', 'I missed it', '忘れていた'],
    ['review.typeMode.correct', 'Correct', '正解'],
    ['review.typeMode.tryAgain', 'Try Again', 'もう一度'],
    ['common.updaterBar.updateReady', 'kelva {version} is ready.', 'kelva {version} の準備ができました。'],
  ])('%s', (key, english, japanese) => {
    expect(messageAt(en, key)).toBe(english);
    expect(messageAt(ja, key)).toBe(japanese);
  });

  it('formats plural forms with exact matches', () => {
    const t = createTranslator({ locale: 'en', messages: en, namespace: 'home.calendar' });
    expect([0, 1, 7].map((count) => t('reviewed', { count, date: 'Mar 7' }))).toEqual([
      'No cards reviewed on Mar 7',
      '1 card reviewed on Mar 7',
      '7 cards reviewed on Mar 7',
    ]);
    const w = createTranslator({ locale: 'en', messages: en, namespace: 'cards.wordbook' });
    expect(w('deleteTitle', { count: 1 })).toBe('Delete 1 card?');
    expect(w('deleteTitle', { count: 3 })).toBe('Delete 3 cards?');
    const jt = createTranslator({ locale: 'ja', messages: ja, namespace: 'cards.wordbook' });
    expect(jt('deleteTitle', { count: 3 })).toBe('3枚のカードを削除しますか？');
  });

  it('renders rich-text tags as components and fills placeholders', () => {
    const t = createTranslator({ locale: 'en', messages: en, namespace: 'onboard.dictionaries' });
    const node = t.rich('engJpn', { arrow: () => createElement('svg', { 'data-icon': 'arrow' }) });
    expect(renderToStaticMarkup(createElement('span', null, node))).toBe(
      '<span>English <svg data-icon="arrow"></svg> Japanese</span>',
    );
    const u = createTranslator({ locale: 'en', messages: en, namespace: 'common.updaterBar' });
    expect(u('updateReady', { version: '' })).toBe('kelva  is ready.');
    expect(u('updateReady', { version: '0.3.0' })).toBe('kelva 0.3.0 is ready.');
  });

  it('a missing key shows its dotted path and is reported', () => {
    const onError = vi.fn();
    const t = createTranslator({
      locale: 'en',
      messages: en,
      namespace: 'common.sidebar',
      onError,
      getMessageFallback: messageFallback,
    });
    expect(t('nothere' as never)).toBe('common.sidebar.nothere');
    expect(onError).toHaveBeenCalled();
  });
});

// The built bundle compiles every message and formats it with the runtime for compiled
// messages: both must say the same, for each count a plural may meet.
describe('compiled messages', () => {
  const flat = (out: unknown) => (Array.isArray(out) ? out.join('') : String(out));
  it.each([
    ['en', en],
    ['ja', ja],
  ] as const)('%s formats the same compiled as written', (locale, catalogue) => {
    const cache = _createCache();
    const options = { cache, formatters: _createIntlFormatters(cache), locale, timeZone: 'UTC' };
    for (const key of leaves(catalogue as unknown as Tree)) {
      const message = messageAt(catalogue, key);
      const counted = new Set([...message.matchAll(/\{\s*(\w+)\s*,\s*(?:plural|selectordinal)/g)].map((m) => m[1]));
      for (const count of [0, 1, 2, 21]) {
        const values: RichTranslationValues = {};
        for (const [, name] of message.matchAll(/\{\s*(\w+)/g)) values[name] = counted.has(name) ? count : `«${name}»`;
        for (const [, tag] of message.matchAll(/<(\w+)>/g))
          values[tag] = (chunks) => `<${tag}>${flat(chunks)}</${tag}>`;
        const written = flat(formatWritten(key, message, values, options as never));
        expect(flat(formatCompiled(key, compileMessage(message) as never, values, options as never)), key).toBe(
          written,
        );
      }
    }
  });
});

describe('Japanese catalogue loading', () => {
  it('merges over English so a missing key falls back, and loads the module once', async () => {
    const load = vi.fn(() => Promise.resolve({ default: { common: { sidebar: { home: 'ホーム' } } } }));
    const japanese = createJapaneseCatalogue(load);
    expect(japanese.loaded()).toBeNull();
    const first = await japanese();
    expect(japanese.loaded()).toBe(first);
    expect(first.common.sidebar.home).toBe('ホーム');
    expect(first.common.sidebar.review).toBe('Review');
    await japanese();
    await japanese();
    expect(load).toHaveBeenCalledTimes(1);
    expect(en.common.sidebar.home).toBe('Home'); // the English catalogue is not changed
  });

  it('a failed load leaves the caller on its messages and may be retried', async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValueOnce({ default: ja });
    const japanese = createJapaneseCatalogue(load);
    await expect(japanese()).rejects.toThrow('offline');
    expect(japanese.loaded()).toBeNull();
    expect((await japanese()).common.sidebar.home).toBe('ホーム');
  });

  it('mergeCatalogue keeps base keys and replaces given ones, compiled messages whole', () => {
    expect(mergeCatalogue({ a: { b: 'x', c: 'y' } }, { a: { c: 'z' } })).toEqual({ a: { b: 'x', c: 'z' } });
    expect(mergeCatalogue({ a: ['x ', ['n']] }, { a: [['n'], ' y'] })).toEqual({ a: [['n'], ' y'] });
  });
});
