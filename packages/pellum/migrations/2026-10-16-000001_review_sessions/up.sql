CREATE TABLE review_sessions (
    id TEXT NOT NULL,
    user_id TEXT,
    started_at TIMESTAMP NOT NULL,
    started_local_date DATE NOT NULL,
    utc_offset_minutes INTEGER NOT NULL,
    surface TEXT NOT NULL,
    budget_minutes INTEGER,
    extended_minutes INTEGER NOT NULL DEFAULT 0,
    planned_cards INTEGER NOT NULL,
    queue_ids TEXT NOT NULL DEFAULT '[]',
    holder TEXT,
    holder_seen_at TIMESTAMP,
    active_ms BIGINT NOT NULL DEFAULT 0,
    ended_at TIMESTAMP,
    ended_by TEXT,
    updated_at TIMESTAMP NOT NULL,
    synced_at TIMESTAMP,
    PRIMARY KEY (id)
);
CREATE INDEX review_sessions_user_id_ended_at_idx ON review_sessions(user_id, ended_at);
ALTER TABLE reviews ADD COLUMN session_id TEXT;
CREATE INDEX reviews_session_id_idx ON reviews(session_id);
ALTER TABLE accounts ADD COLUMN review_sessions_synced_at TIMESTAMP;
