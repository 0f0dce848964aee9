// Card views for the card tests.
import type { CardView } from '../shell/types';

export function cardView(id: string, over: Partial<CardView> = {}): CardView {
  return {
    id,
    entry_id: `entry-${id}`,
    lang: 'eng',
    headword: `word ${id}`,
    frequency_rank: null,
    inflections: [],
    senses: [],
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
