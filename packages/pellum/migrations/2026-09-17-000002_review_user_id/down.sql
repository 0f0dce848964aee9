UPDATE OR REPLACE settings SET key = 'fsrs_parameters' WHERE key LIKE 'fsrs_parameters:%';
ALTER TABLE reviews DROP COLUMN user_id;
