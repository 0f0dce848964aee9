ALTER TABLE cards ADD COLUMN status TEXT NOT NULL DEFAULT 'learning' CHECK(status IN ('learning', 'later', 'known'));
UPDATE cards SET status = 'known' WHERE srs_stage = 8;
UPDATE cards SET next_review_at = strftime('%Y-%m-%d %H:%M:%f+00:00', 'now') WHERE status = 'learning' AND next_review_at IS NULL;
ALTER TABLE cards DROP COLUMN srs_stage;
