// A stateful stand-in for the native review commands, installed after the fake
// bridge: due cards (graded, marked or deleted ones leave the queue), review sessions
// with the patch rules of update_review_session, grades, the card list operations,
// heartbeats with a scripted outcome, and the stored session get_review_session
// offers. The test reads and steers it through window.__review.
window.__installReviewFake = (options) => {
  const ok = (value) => Promise.resolve({ ok: true, value });
  const fail = (error) => Promise.resolve({ ok: false, error });
  const review = {
    cards: options.cards,
    pace: options.pace,
    graded: new Set(),
    grades: [],
    sessions: {},
    stored: options.stored ?? null,
    heartbeat: { type: 'held' },
    gradeError: null,
    // A refusal that update_card answers while set (as the database refuses a long note).
    noteError: null,
    // Milliseconds (page clock) before the answer to a patch that ends a session is
    // given; the patch is applied only then, as a late-landing call would be.
    endDelayMs: 0,
    arrivals: [],
  };
  window.__review = review;
  const iso = () => new Date().toISOString();
  const view = (s) => {
    const mine = review.grades.filter((g) => g.context.session_id === s.id);
    let streak = 0;
    let best = 0;
    for (const g of mine) {
      streak = g.correct ? streak + 1 : 0;
      best = Math.max(best, streak);
    }
    const correct = mine.filter((g) => g.correct).length;
    return {
      ...s,
      answered: mine.length,
      correct,
      accuracy: mine.length ? correct / mine.length : null,
      streak,
      best_streak: best,
      graded_card_ids: mine.map((g) => g.cardId),
      last_activity_at: s.holder_seen_at ?? s.started_at,
      expired: false,
    };
  };
  const patchSession = (s, patch) => {
    if (patch.holder != null) {
      s.holder = patch.holder;
      s.holder_seen_at = iso();
    }
    if (patch.active_ms != null) s.active_ms = Math.max(s.active_ms, patch.active_ms);
    if (patch.extended_minutes != null) {
      if (patch.extended_minutes > s.extended_minutes && s.ended_at && ['timer', 'drained'].includes(s.ended_by)) {
        s.ended_at = null;
        s.ended_by = null;
      }
      s.extended_minutes = patch.extended_minutes;
    }
    if (patch.ended_by != null) {
      s.ended_by = patch.ended_by;
      s.ended_at = iso();
    }
    s.updated_at = patch.updated_at;
  };
  window.__fakeCommand = (name, args) => {
    switch (name) {
      case 'list_cards_for_review':
        return ok({
          cards: review.cards.filter((c) => !review.graded.has(c.id)),
          pace: review.pace,
          last_reviewed_at: null,
        });
      case 'get_review_session':
      case 'get_local_review_session':
        return ok(review.stored);
      case 'grade_card': {
        if (review.gradeError) return fail(review.gradeError);
        review.grades.push(args);
        review.graded.add(args.cardId);
        return ok(review.cards.find((c) => c.id === args.cardId));
      }
      case 'start_review_session': {
        const i = args.input;
        review.sessions[i.id] = {
          ...i,
          extended_minutes: 0,
          holder_seen_at: i.holder ? iso() : null,
          active_ms: 0,
          ended_at: null,
          ended_by: null,
        };
        return ok(view(review.sessions[i.id]));
      }
      case 'update_review_session': {
        // A session known only from the stored one is copied in on its first update.
        if (!review.sessions[args.id] && review.stored?.id === args.id) review.sessions[args.id] = { ...review.stored };
        const s = review.sessions[args.id] ?? null;
        if (!s) return fail('Record not found');
        review.arrivals.push({ at: Date.now(), patch: args.patch });
        if (args.patch.ended_by && review.endDelayMs > 0) {
          return new Promise((resolve) =>
            setTimeout(() => {
              patchSession(s, args.patch);
              review.arrivals.push({ at: Date.now(), answered: args.patch });
              resolve({ ok: true, value: view(s) });
            }, review.endDelayMs),
          );
        }
        patchSession(s, args.patch);
        return ok(view(s));
      }
      case 'heartbeat_review_session':
        return ok(review.heartbeat);
      case 'set_cards_status':
        for (const id of args.cardIds) review.graded.add(id);
        return ok(args.cardIds.map((id) => ({ ...review.cards.find((c) => c.id === id), status: args.status })));
      case 'delete_cards':
        for (const id of args.cardIds) review.graded.add(id);
        return ok(null);
      case 'update_card': {
        if (review.noteError) return fail(review.noteError);
        const c = review.cards.find((x) => x.id === args.cardInput.id);
        c.notes = args.cardInput.notes ?? null;
        return ok(c);
      }
      default:
        return undefined;
    }
  };
};
