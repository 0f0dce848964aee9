ALTER TABLE accounts DROP COLUMN username;
