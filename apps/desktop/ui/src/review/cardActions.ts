// The card changes the review screen offers: status "known", delete, and the note.
// Each goes through the card change operations, which patch the cached lists and
// counts in place; the session's own copy of the card follows the returned record.
import { type ChangeDeps, deleteCards, setStatus, updateNote } from '../cards/changes';
import { ReviewCard } from './cardView';
import type { ReviewController } from './controller';

export async function markCardKnown(card: ReviewCard, deps?: ChangeDeps): Promise<void> {
  await setStatus([card.card], 'known', deps);
}

export async function deleteCardFromReview(card: ReviewCard, deps?: ChangeDeps): Promise<void> {
  await deleteCards([card.card], deps);
}

/** Stores the note (an empty one clears it) and swaps the card in the session. */
export async function saveCardNotes(
  controller: ReviewController,
  card: ReviewCard,
  notes: string,
  deps?: ChangeDeps,
): Promise<void> {
  const updated = await updateNote(card.id, notes, deps);
  controller.send({ type: 'REPLACE', card: new ReviewCard(updated) });
}
