// The tables the scheduling code reads and writes, as the user schema declares them
// (tests and benchmarks).
#pragma once

namespace pellum::srs::testing {

// One script of several statements, so it needs a call that runs them all. No foreign keys are
// declared, so a review can be stored without its card. The CHECK on status rejects any word but
// the three listed, and the one on notes allows 500 characters and also NULL. inserted_at and
// updated_at of a card have no default, so an insert must supply them, while accepted_answers and
// queue_ids start as the empty JSON list. user_id is nullable, which the owner filter relies on
// for rows without a user.
inline constexpr const char kTestSchema[] = R"(
    CREATE TABLE settings (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL, updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP);
    CREATE TABLE cards (
      id TEXT NOT NULL, user_id TEXT, entry_id TEXT NOT NULL, target_lang TEXT NOT NULL,
      next_review_at TIMESTAMP, inserted_at TIMESTAMP NOT NULL, updated_at TIMESTAMP NOT NULL,
      deleted_at TIMESTAMP, synced_at TIMESTAMP, notes TEXT CHECK(length(notes) <= 500),
      original_url TEXT, original_page_title TEXT, original_sentence TEXT,
      stability DOUBLE, difficulty DOUBLE, last_reviewed_at TIMESTAMP,
      status TEXT NOT NULL DEFAULT 'learning' CHECK(status IN ('learning', 'later', 'known')),
      accepted_answers TEXT NOT NULL DEFAULT '[]', PRIMARY KEY (id));
    CREATE INDEX cards_user_id_idx ON cards (user_id);
    CREATE TABLE reviews (
      id TEXT NOT NULL, card_id TEXT NOT NULL, rating INTEGER NOT NULL, reviewed_at TIMESTAMP NOT NULL,
      synced_at TIMESTAMP, duration_ms INTEGER, mode TEXT, user_id TEXT, session_id TEXT, PRIMARY KEY (id));
    CREATE TABLE review_sessions (
      id TEXT NOT NULL, user_id TEXT, started_at TIMESTAMP NOT NULL, started_local_date DATE NOT NULL,
      utc_offset_minutes INTEGER NOT NULL, surface TEXT NOT NULL, budget_minutes INTEGER,
      extended_minutes INTEGER NOT NULL DEFAULT 0, planned_cards INTEGER NOT NULL,
      queue_ids TEXT NOT NULL DEFAULT '[]', holder TEXT, holder_seen_at TIMESTAMP,
      active_ms BIGINT NOT NULL DEFAULT 0, ended_at TIMESTAMP, ended_by TEXT,
      updated_at TIMESTAMP NOT NULL, synced_at TIMESTAMP, PRIMARY KEY (id));
)";

}  // namespace pellum::srs::testing
