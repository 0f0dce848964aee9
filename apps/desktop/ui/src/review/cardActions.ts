// The card changes the review screen offers: status "known", delete, and the note.
// Each answers the native side's result; cached lists and counts are refetched.
import { commands } from '../shell/commands';
import { invalidateActive } from '../shell/queryClient';
import { ReviewCard } from './cardView';
import { pageControllerIfCreated } from './page';

export async function markCardKnown(card: ReviewCard): Promise<void> {
  await commands.setCardStatus(card.id, 'known');
  void invalidateActive();
}

export async function deleteCardFromReview(card: ReviewCard): Promise<void> {
  await commands.deleteCard(card.id);
  void invalidateActive();
}

/** Stores the trimmed note (an empty one clears it) and swaps the card in the session. */
export async function saveCardNotes(card: ReviewCard, notes: string): Promise<void> {
  const updated = await commands.updateCard({ id: card.id, notes: notes === '' ? null : notes });
  pageControllerIfCreated()?.send({ type: 'REPLACE', card: new ReviewCard(updated) });
  void invalidateActive();
}
