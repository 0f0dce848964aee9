ALTER TABLE reviews DROP COLUMN mode;
ALTER TABLE reviews DROP COLUMN duration_ms;
