// The card view object: a CardView record with the derived properties the review
// screens read.
import { foldKatakana, homographs, otherForms, type ReadingGroup, readingGroups } from '../entry/model';
import type { CardView } from '../shell/types';

export class ReviewCard {
  constructor(readonly card: CardView) {}
  get id() {
    return this.card.id;
  }
  get headword() {
    return this.card.headword;
  }
  get lang() {
    return this.card.lang;
  }
  get notes() {
    return this.card.notes;
  }
  get senses() {
    return this.card.senses;
  }
  get pronunciations() {
    return this.card.pronunciations;
  }
  get status() {
    return this.card.status;
  }
  get entryId() {
    return this.card.entry_id;
  }
  get frequencyRank() {
    return this.card.frequency_rank;
  }
  get targetLang() {
    return this.card.target_lang;
  }
  get insertedAt() {
    return this.card.inserted_at;
  }
  get accepted_answers() {
    return this.card.accepted_answers;
  }
  get context() {
    return this.card.original_sentence;
  }
  get contextUrl() {
    return this.card.original_url;
  }
  get contextPageTitle() {
    return this.card.original_page_title;
  }
  get typeModeEnabled() {
    return this.card.lang !== this.card.target_lang;
  }
  get leadingReadingGroup(): ReadingGroup | null {
    return readingGroups(this.card.lang, this.card.pronunciations ?? [])[0] ?? null;
  }
  get reading(): string | null {
    return this.leadingReadingGroup?.pronunciations[0]?.reading ?? null;
  }
  get pronunciation(): string | null {
    return this.leadingReadingGroup?.label ?? null;
  }
  get readingHint(): string | null {
    const reading = this.reading;
    return reading && foldKatakana(reading) !== foldKatakana(this.card.headword) ? reading : null;
  }
  get otherForms() {
    return otherForms(this.card);
  }
  get homographs() {
    return homographs({ ...this.card, relations: [] });
  }
}
