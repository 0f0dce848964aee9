ALTER TABLE cards ADD COLUMN accepted_answers TEXT NOT NULL DEFAULT '[]';
