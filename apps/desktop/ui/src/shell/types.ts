// Records exchanged with the native commands, as their JSON answers write them.

export type Lang = 'eng' | 'jpn' | string;
export type CardStatus = 'learning' | 'later' | 'known';
export type LogLevel = 'info' | 'error';
export type UserSettingKind = 'answer_mode' | 'session_budget' | 'voices' | 'review_reminder';
export type VoicesMap = Record<string, Record<string, boolean>>;
export type SettingValue = null | boolean | number | string | VoicesMap;
export type OnboardingDismissal = 'until_tomorrow' | 'forever';
export type ReviewMode = 'flip' | 'type';
export type ReviewSessionSurface = 'www' | 'desktop' | 'extension';
export type ReviewSessionEndedBy = 'timer' | 'drained' | 'user' | 'expired' | 'superseded';

export interface DictionarySyncStatus {
  provisioned: boolean;
  phase: 'idle' | 'downloading' | 'installing' | 'failed';
  downloaded_mb: number | null;
  total_mb: number | null;
  error: string | null;
  /** Downloading, but the stream has fallen silent or dropped and is being resumed. */
  stalled: boolean;
}

export interface UpdateStatus {
  phase: 'idle' | 'downloading' | 'ready';
  version: string | null;
}

export interface AccountSummary {
  email: string;
  username: string;
}

export interface StoredSetting {
  kind: UserSettingKind;
  value: SettingValue;
  updated_at: string;
}

export interface OnboardingView {
  view: 'hidden' | 'checklist' | 'complete';
  items: { first_lookup: boolean; first_save: boolean; first_review: boolean; sign_in: boolean };
}

export interface DictionaryInfo {
  id: number;
  key: string;
  lang_alpha: string;
  lang_beta: string;
  lang_alpha_synced_at: string | null;
  lang_beta_synced_at: string | null;
}

export interface GlossView {
  text: string;
  readings?: string[];
}
export interface TranslationView {
  qualifier: { text: string } | null;
  glosses: GlossView[];
}
export interface ExampleView {
  id: string;
  sentences: { lang: string; text: string }[];
}
export interface SenseView {
  id: string;
  homograph: number;
  pos: string;
  pos_translations: { eng: string | null; jpn: string | null } | null;
  definition: string;
  translations: Record<string, TranslationView>;
  examples: ExampleView[];
}
export interface SoundView {
  id: string;
  gender: string;
  mp3_url: string;
}
export interface PronunciationView {
  id: string;
  homograph: number;
  ipa: string | null;
  reading: string | null;
  sounds: SoundView[];
}
export interface InflectionView {
  form: string;
  text: string;
  homograph: number;
  pos: string;
  polarity: 'positive' | 'negative' | null;
  tone: 'plain' | 'polite' | null;
  form_translations: { eng: string | null; jpn: string | null } | null;
  form_sequence: number | null;
}
export interface RelationView {
  sense_id: string;
  kind: string;
  headword: string;
  entry_id: string;
}
export interface SpellingView {
  homograph: number;
  text: string;
  label: string;
  label_translations: { eng: string | null; jpn: string | null } | null;
  inflection_texts: string[];
}

export interface CardSummary {
  id: string;
  status: CardStatus;
  inserted_at: string;
  notes: string | null;
  original_url: string | null;
  original_page_title: string | null;
  original_sentence: string | null;
}

export interface EntryView {
  id: string;
  lang: Lang;
  headword: string;
  frequency_rank: number | null;
  card: CardSummary | null;
  inflections: InflectionView[];
  senses: SenseView[];
  pronunciations: PronunciationView[];
  relations: RelationView[] | null;
  spellings: SpellingView[] | null;
}

export interface SearchPage {
  entries: EntryView[];
  next_page: number | null;
  suggestions: string[];
}

export interface CardView {
  id: string;
  entry_id: string;
  lang: Lang;
  headword: string;
  frequency_rank: number | null;
  inflections: InflectionView[];
  senses: SenseView[];
  pronunciations: PronunciationView[];
  spellings: SpellingView[] | null;
  target_lang: string;
  status: CardStatus;
  next_review_at: string | null;
  inserted_at: string;
  updated_at: string;
  synced_at: string | null;
  notes: string | null;
  accepted_answers: string[];
  original_url: string | null;
  original_page_title: string | null;
  original_sentence: string | null;
  stability: number | null;
  difficulty: number | null;
  last_reviewed_at: string | null;
}

export interface CardCounts {
  learning: number;
  later: number;
  known: number;
}
export interface CardCursor {
  inserted_at: string;
  id: string;
}
export interface CardListPage {
  entries: CardView[];
  next_cursor: CardCursor | null;
}
export interface CardInput {
  id: string;
  notes?: string | null;
}
export interface PaginateCardsInput {
  q?: string | null;
  status?: CardStatus | null;
  after?: CardCursor | null;
  perPage?: number;
}
export interface PaginateEntriesInput {
  lang: string;
  q: string;
  refresh: boolean;
}

export interface ReviewPace {
  flip: number | null;
  type: number | null;
}
export interface ReviewQueueView {
  cards: CardView[];
  pace: ReviewPace;
  last_reviewed_at: string | null;
}

export interface ReviewSessionStart {
  id: string;
  started_at: string;
  started_local_date: string;
  utc_offset_minutes: number;
  surface: ReviewSessionSurface;
  budget_minutes: number | null;
  planned_cards: number;
  queue_ids: string[];
  holder: string | null;
  updated_at: string;
}
export interface ReviewSessionPatch {
  updated_at: string;
  holder?: string;
  extended_minutes?: number;
  active_ms?: number;
  ended_by?: ReviewSessionEndedBy;
}
export interface ReviewSessionView {
  id: string;
  started_at: string;
  started_local_date: string;
  utc_offset_minutes: number;
  surface: ReviewSessionSurface;
  budget_minutes: number | null;
  extended_minutes: number;
  planned_cards: number;
  queue_ids: string[];
  holder: string | null;
  holder_seen_at: string | null;
  active_ms: number;
  ended_at: string | null;
  ended_by: ReviewSessionEndedBy | null;
  updated_at: string;
  answered: number;
  correct: number;
  accuracy: number | null;
  streak: number;
  best_streak: number;
  graded_card_ids: string[];
  last_activity_at: string;
  expired: boolean;
}
export type HeartbeatOutcome =
  { type: 'held' } | { type: 'taken_over'; holder: string } | { type: 'ended' } | { type: 'offline' };
export interface GradeContext {
  duration_ms: number | null;
  mode: ReviewMode | null;
  session_id?: string | null;
}
export interface ReviewDayStats {
  day_streak: number;
  days_learned: number;
  today: { cards: number; active_ms: number; accuracy: number | null; best_streak: number };
}
export interface ReviewCalendar {
  today: string;
  days: { date: string; count: number }[];
}
export interface FeedbackReportInput {
  entry_id: string;
  issue:
    | 'definition'
    | 'pronunciation'
    | 'pos'
    | 'example'
    | 'spelling'
    | 'audio'
    | 'understanding'
    | 'other'
    // No issue chosen: sent as it is, and refused by the command.
    | null;
  notes?: string | null;
}
