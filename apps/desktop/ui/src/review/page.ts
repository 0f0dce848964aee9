// The page's one review controller and the two stores that connect it to the native
// commands. The review screen and the home screen share it; it lives as long as the
// page does.
import { commands } from '../shell/commands';
import { invalidateAll } from '../shell/queryClient';
import type { ReviewSessionPatch } from '../shell/types';
import {
  createReviewController,
  type GradeStore,
  type HeartbeatAnswer,
  type ReviewController,
  type SessionStore,
} from './controller';

export const gradeStore: GradeStore = {
  async grade(cardId, correct, context) {
    await commands.gradeCard(cardId, correct, {
      duration_ms: Math.round(context.durationMs),
      mode: context.mode,
      ...(context.sessionId !== null ? { session_id: context.sessionId } : {}),
    });
    void invalidateAll();
  },
};

export const sessionStore: SessionStore = {
  async start(input) {
    await commands.startReviewSession({
      id: input.id,
      started_at: input.startedAt,
      started_local_date: input.startedLocalDate,
      utc_offset_minutes: input.utcOffsetMinutes,
      surface: input.surface,
      budget_minutes: input.budgetMinutes,
      planned_cards: input.plannedCards,
      queue_ids: input.queueIds,
      holder: input.holder,
      updated_at: input.updatedAt,
    });
  },
  async update(id, update) {
    const patch: ReviewSessionPatch = { updated_at: update.updatedAt };
    if (update.activeMs !== undefined) patch.active_ms = Math.round(update.activeMs);
    if (update.extendedMinutes !== undefined) patch.extended_minutes = update.extendedMinutes;
    if (update.holder !== undefined) patch.holder = update.holder;
    await commands.updateReviewSession(id, patch);
  },
  async end(id, endedBy, activeMs, updatedAt) {
    await commands.updateReviewSession(id, {
      updated_at: updatedAt,
      active_ms: Math.round(activeMs),
      ended_by: endedBy,
    });
  },
  claim: (id, holder, updatedAt) => commands.updateReviewSession(id, { updated_at: updatedAt, holder }),
  async heartbeat(id, holder, activeMs): Promise<HeartbeatAnswer> {
    const outcome = await commands.heartbeatReviewSession(id, holder, Math.round(activeMs));
    if (outcome.type === 'ended') return { ok: false, ended: true };
    if (outcome.type === 'taken_over') return { ok: false, holder: outcome.holder };
    return { ok: true };
  },
};

let controller: ReviewController | null = null;

/** The page's controller, created on first use; later calls return it whatever the id. */
export function pageController(installId: string): ReviewController {
  controller ??= createReviewController(gradeStore, sessionStore, {
    surface: 'desktop',
    holder: `desktop:${installId}`,
    newId: () => crypto.randomUUID(),
  });
  return controller;
}
