CREATE TABLE user_settings (
    kind TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL,
    updated_at TIMESTAMP NOT NULL,
    pending INTEGER NOT NULL DEFAULT 0
);
