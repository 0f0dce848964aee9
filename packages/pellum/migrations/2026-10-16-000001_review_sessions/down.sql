ALTER TABLE accounts DROP COLUMN review_sessions_synced_at;
DROP INDEX reviews_session_id_idx;
ALTER TABLE reviews DROP COLUMN session_id;
DROP TABLE review_sessions;
