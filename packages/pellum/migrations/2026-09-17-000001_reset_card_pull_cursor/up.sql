-- The next card pull starts from the beginning.
UPDATE accounts SET synced_at = NULL;
