// The command facade: one member per native command the UI calls. Each member
// passes its camelCase argument object to the bridge and returns the promise as is:
// no retries, no catching, no added behaviour.
import { bridge } from './bridge';
import type {
  AccountSummary,
  CardCounts,
  CardInput,
  CardListPage,
  CardStatus,
  CardView,
  DictionaryInfo,
  DictionarySyncStatus,
  FeedbackReportInput,
  GradeContext,
  HeartbeatOutcome,
  LogLevel,
  OnboardingDismissal,
  OnboardingView,
  PaginateCardsInput,
  PaginateEntriesInput,
  ReviewCalendar,
  ReviewDayStats,
  ReviewQueueView,
  ReviewSessionPatch,
  ReviewSessionStart,
  ReviewSessionView,
  SearchPage,
  SettingValue,
  StoredSetting,
  UpdateStatus,
  UserSettingKind,
} from './types';

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export function makeCommands(invoke: Invoke) {
  const call = <T>(command: string, args?: Record<string, unknown>) => invoke(command, args) as Promise<T>;
  return {
    log: (level: LogLevel, data: unknown) => call<null>('log', { level, data }),
    openDevtools: () => call<null>('open_devtools'),
    openBrowser: (path: string) => call<null>('open_browser', { path }),
    getUpdateStatus: () => call<UpdateStatus>('get_update_status'),
    installUpdate: () => call<null>('install_update'),
    syncDictionaries: () => call<null>('sync_dictionaries'),
    getDictionarySyncStatus: () => call<DictionarySyncStatus>('get_dictionary_sync_status'),
    syncFlashcards: () => call<null>('sync_flashcards'),
    startBrowserLogin: () => call<null>('start_browser_login'),
    getBrowserLoginUrl: () => call<string | null>('get_browser_login_url'),
    submitLoginCode: (code: string) => call<AccountSummary>('submit_login_code', { code }),
    logout: () => call<null>('logout'),
    getAccount: () => call<AccountSummary | null>('get_account'),
    updateAccount: (fields: { locale: string } | { timeZone: string }) =>
      call<AccountSummary | null>('update_account', fields),
    getSettings: () => call<StoredSetting[]>('get_settings'),
    setSetting: (kind: UserSettingKind, value: SettingValue) => call<StoredSetting>('set_setting', { kind, value }),
    fetchAndUpdateAccount: () => call<AccountSummary | null>('fetch_and_update_account'),
    listDictionaries: () => call<DictionaryInfo[]>('list_dictionaries'),
    getDictionary: (langAlpha: string, langBeta: string) =>
      call<DictionaryInfo>('get_dictionary', { langAlpha, langBeta }),
    enableDictionary: (langAlpha: string, langBeta: string) =>
      call<DictionaryInfo>('enable_dictionary', { langAlpha, langBeta }),
    disableDictionary: (langAlpha: string, langBeta: string) =>
      call<null>('disable_dictionary', { langAlpha, langBeta }),
    paginateEntries: (input: PaginateEntriesInput) =>
      call<SearchPage>('paginate_entries', input as unknown as Record<string, unknown>),
    paginateCards: (input: PaginateCardsInput) =>
      call<CardListPage>('paginate_cards', input as unknown as Record<string, unknown>),
    countCards: () => call<CardCounts>('count_cards'),
    listCardsForReview: () => call<ReviewQueueView>('list_cards_for_review'),
    getReviewStats: () => call<ReviewDayStats>('get_review_stats'),
    getReviewCalendar: () => call<ReviewCalendar>('get_review_calendar'),
    showCard: (cardId: string) => call<CardView>('show_card', { cardId }),
    createCard: (entryId: string, targetLang: string) => call<CardView>('create_card', { entryId, targetLang }),
    updateCard: (cardInput: CardInput) => call<CardView>('update_card', { cardInput }),
    deleteCard: (cardId: string) => call<null>('delete_card', { cardId }),
    setCardStatus: (cardId: string, status: CardStatus) => call<CardView>('set_card_status', { cardId, status }),
    setCardsStatus: (cardIds: string[], status: CardStatus) =>
      call<CardView[]>('set_cards_status', { cardIds, status }),
    deleteCards: (cardIds: string[]) => call<null>('delete_cards', { cardIds }),
    setCardSentence: (cardId: string, sentence: string | null) =>
      call<CardView>('set_card_sentence', { cardId, sentence }),
    gradeCard: (cardId: string, correct: boolean, context: GradeContext) =>
      call<CardView>('grade_card', { cardId, correct, context }),
    getInstallId: () => call<string>('get_install_id'),
    getLocalReviewSession: (readerLocalDate: string) =>
      call<ReviewSessionView | null>('get_local_review_session', { readerLocalDate }),
    getReviewSession: (readerLocalDate: string) =>
      call<ReviewSessionView | null>('get_review_session', { readerLocalDate }),
    startReviewSession: (input: ReviewSessionStart) => call<ReviewSessionView>('start_review_session', { input }),
    updateReviewSession: (id: string, patch: ReviewSessionPatch) =>
      call<ReviewSessionView>('update_review_session', { id, patch }),
    heartbeatReviewSession: (id: string, holder: string, activeMs: number) =>
      call<HeartbeatOutcome>('heartbeat_review_session', { id, holder, activeMs }),
    createFeedbackReport: (feedbackReport: FeedbackReportInput) =>
      call<null>('create_feedback_report', { feedbackReport }),
    getOnboarding: (readerLocalDate: string) => call<OnboardingView>('get_onboarding', { readerLocalDate }),
    dismissOnboarding: (dismissal: OnboardingDismissal, readerLocalDate: string) =>
      call<null>('dismiss_onboarding', { dismissal, readerLocalDate }),
    acknowledgeOnboardingComplete: () => call<null>('acknowledge_onboarding_complete'),
  };
}

export type Commands = ReturnType<typeof makeCommands>;

/** The facade over the current bridge. */
export const commands: Commands = makeCommands((command, args) => bridge().invoke(command, args));
