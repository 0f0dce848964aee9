// Card records for the review tests.

import type { CardView, ReviewSessionView } from '../shell/types';
import { ReviewCard } from './cardView';

export function cardView(id: string, over: Partial<CardView> = {}): CardView {
  return {
    id,
    entry_id: `entry-${id}`,
    lang: 'jpn',
    headword: `word-${id}`,
    frequency_rank: null,
    inflections: [],
    senses: [
      {
        id: `sense-${id}`,
        homograph: 1,
        pos: 'noun',
        pos_translations: null,
        definition: '',
        examples: [],
        translations: { eng: { qualifier: null, glosses: [{ text: `meaning ${id}` }] } },
      },
    ],
    pronunciations: [],
    spellings: [],
    target_lang: 'eng',
    status: 'learning',
    next_review_at: null,
    inserted_at: '2026-03-01T00:00:00Z',
    updated_at: '2026-03-01T00:00:00Z',
    synced_at: null,
    notes: null,
    accepted_answers: [],
    original_url: null,
    original_page_title: null,
    original_sentence: null,
    stability: null,
    difficulty: null,
    last_reviewed_at: null,
    ...over,
  };
}

export const cards = (...ids: string[]) => ids.map((id) => new ReviewCard(cardView(id)));

export function sessionView(over: Partial<ReviewSessionView> = {}): ReviewSessionView {
  return {
    id: 's9',
    started_at: '2026-03-07T09:00:00.000Z',
    started_local_date: '2026-03-07',
    utc_offset_minutes: 0,
    surface: 'www',
    budget_minutes: 10,
    extended_minutes: 0,
    planned_cards: 3,
    queue_ids: ['a', 'b', 'c'],
    holder: 'www:x',
    holder_seen_at: null,
    active_ms: 60_000,
    ended_at: null,
    ended_by: null,
    updated_at: '2026-03-07T09:05:00.000Z',
    answered: 1,
    correct: 1,
    accuracy: 1,
    streak: 1,
    best_streak: 1,
    graded_card_ids: ['a'],
    last_activity_at: '2026-03-07T09:05:00.000Z',
    expired: false,
    ...over,
  };
}
