import { describe, expect, it } from 'vitest';
import { makeCommands } from './commands';

// member, arguments, command, argument object (undefined = none)
const table: [string, unknown[], string, Record<string, unknown> | undefined][] = [
  ['log', ['info', { event: 'x' }], 'log', { level: 'info', data: { event: 'x' } }],
  ['openDevtools', [], 'open_devtools', undefined],
  ['openBrowser', ['/support'], 'open_browser', { path: '/support' }],
  ['getUpdateStatus', [], 'get_update_status', undefined],
  ['installUpdate', [], 'install_update', undefined],
  ['syncDictionaries', [], 'sync_dictionaries', undefined],
  ['getDictionarySyncStatus', [], 'get_dictionary_sync_status', undefined],
  ['syncFlashcards', [], 'sync_flashcards', undefined],
  ['startBrowserLogin', [], 'start_browser_login', undefined],
  ['getBrowserLoginUrl', [], 'get_browser_login_url', undefined],
  ['submitLoginCode', ['abc'], 'submit_login_code', { code: 'abc' }],
  ['logout', [], 'logout', undefined],
  ['getAccount', [], 'get_account', undefined],
  ['updateAccount', [{ locale: 'ja' }], 'update_account', { locale: 'ja' }],
  ['getSettings', [], 'get_settings', undefined],
  ['setSetting', ['session_budget', null], 'set_setting', { kind: 'session_budget', value: null }],
  ['fetchAndUpdateAccount', [], 'fetch_and_update_account', undefined],
  ['listDictionaries', [], 'list_dictionaries', undefined],
  ['getDictionary', ['eng', 'jpn'], 'get_dictionary', { langAlpha: 'eng', langBeta: 'jpn' }],
  ['enableDictionary', ['eng', 'eng'], 'enable_dictionary', { langAlpha: 'eng', langBeta: 'eng' }],
  ['disableDictionary', ['jpn', 'jpn'], 'disable_dictionary', { langAlpha: 'jpn', langBeta: 'jpn' }],
  [
    'paginateEntries',
    [{ lang: 'eng', q: 'run', refresh: false }],
    'paginate_entries',
    { lang: 'eng', q: 'run', refresh: false },
  ],
  [
    'paginateCards',
    [{ q: null, status: 'later', after: null, perPage: 50 }],
    'paginate_cards',
    { q: null, status: 'later', after: null, perPage: 50 },
  ],
  ['countCards', [], 'count_cards', undefined],
  ['listCardsForReview', [], 'list_cards_for_review', undefined],
  ['getReviewStats', [], 'get_review_stats', undefined],
  ['getReviewCalendar', [], 'get_review_calendar', undefined],
  ['showCard', ['c1'], 'show_card', { cardId: 'c1' }],
  ['createCard', ['e1', 'jpn'], 'create_card', { entryId: 'e1', targetLang: 'jpn' }],
  ['updateCard', [{ id: 'c1', notes: 'n' }], 'update_card', { cardInput: { id: 'c1', notes: 'n' } }],
  ['deleteCard', ['c1'], 'delete_card', { cardId: 'c1' }],
  ['setCardStatus', ['c1', 'known'], 'set_card_status', { cardId: 'c1', status: 'known' }],
  ['setCardsStatus', [['c1', 'c2'], 'later'], 'set_cards_status', { cardIds: ['c1', 'c2'], status: 'later' }],
  ['deleteCards', [['c1']], 'delete_cards', { cardIds: ['c1'] }],
  ['setCardSentence', ['c1', null], 'set_card_sentence', { cardId: 'c1', sentence: null }],
  [
    'gradeCard',
    ['c1', true, { duration_ms: 1200, mode: 'flip', session_id: 's1' }],
    'grade_card',
    { cardId: 'c1', correct: true, context: { duration_ms: 1200, mode: 'flip', session_id: 's1' } },
  ],
  ['getInstallId', [], 'get_install_id', undefined],
  ['getLocalReviewSession', ['2026-03-07'], 'get_local_review_session', { readerLocalDate: '2026-03-07' }],
  ['getReviewSession', ['2026-03-07'], 'get_review_session', { readerLocalDate: '2026-03-07' }],
  ['startReviewSession', [{ id: 's1' }], 'start_review_session', { input: { id: 's1' } }],
  [
    'updateReviewSession',
    ['s1', { updated_at: 't' }],
    'update_review_session',
    { id: 's1', patch: { updated_at: 't' } },
  ],
  [
    'heartbeatReviewSession',
    ['s1', 'desktop:i', 5],
    'heartbeat_review_session',
    { id: 's1', holder: 'desktop:i', activeMs: 5 },
  ],
  [
    'createFeedbackReport',
    [{ entry_id: 'e', issue: 'audio' }],
    'create_feedback_report',
    { feedbackReport: { entry_id: 'e', issue: 'audio' } },
  ],
  ['getOnboarding', ['2026-03-07'], 'get_onboarding', { readerLocalDate: '2026-03-07' }],
  [
    'dismissOnboarding',
    ['forever', '2026-03-07'],
    'dismiss_onboarding',
    { dismissal: 'forever', readerLocalDate: '2026-03-07' },
  ],
  ['acknowledgeOnboardingComplete', [], 'acknowledge_onboarding_complete', undefined],
];

describe('command facade', () => {
  it('has exactly the 46 members, in order, and none for delete_card_by_entry_id', () => {
    const facade = makeCommands(() => Promise.resolve(null));
    expect(Object.keys(facade)).toEqual(table.map(([member]) => member));
    expect(Object.keys(facade)).toHaveLength(46);
    expect(table.map(([, , command]) => command)).not.toContain('delete_card_by_entry_id');
  });

  it.each(table)('%s calls its command with its argument object', async (member, args, command, expected) => {
    const calls: [string, unknown][] = [];
    const facade = makeCommands((c, a) => {
      calls.push([c, a]);
      return Promise.resolve('answer');
    });
    const fn = (facade as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[member];
    await expect(fn(...args)).resolves.toBe('answer');
    expect(calls).toEqual([[command, expected]]);
  });

  it('passes a rejection through unchanged, without retrying', async () => {
    let count = 0;
    const facade = makeCommands(() => {
      count++;
      return Promise.reject('at least one dictionary must stay enabled');
    });
    await expect(facade.disableDictionary('eng', 'eng')).rejects.toBe('at least one dictionary must stay enabled');
    expect(count).toBe(1);
  });
});
