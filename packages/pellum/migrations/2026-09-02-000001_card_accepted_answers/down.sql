ALTER TABLE cards DROP COLUMN accepted_answers;
