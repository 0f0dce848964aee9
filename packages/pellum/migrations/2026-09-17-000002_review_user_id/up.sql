ALTER TABLE reviews ADD COLUMN user_id TEXT;

-- A review belongs to its card's owner; a guest card's reviews go to the stored
-- account, if any.
UPDATE reviews SET user_id = COALESCE(
    (SELECT cards.user_id FROM cards WHERE cards.id = reviews.card_id),
    (SELECT accounts.user_id FROM accounts LIMIT 1)
);

-- Trained parameters become per-user.
UPDATE settings
SET key = 'fsrs_parameters:' || (SELECT accounts.user_id FROM accounts LIMIT 1)
WHERE key = 'fsrs_parameters' AND EXISTS (SELECT 1 FROM accounts);
