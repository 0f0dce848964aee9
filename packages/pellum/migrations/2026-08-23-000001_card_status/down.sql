ALTER TABLE cards ADD COLUMN srs_stage INTEGER NOT NULL DEFAULT 0;
UPDATE cards SET srs_stage = 8 WHERE status = 'known';
ALTER TABLE cards DROP COLUMN status;
