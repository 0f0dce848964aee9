CREATE TABLE accounts (
    user_id TEXT NOT NULL,
    email TEXT NOT NULL,
    token TEXT NOT NULL,
    synced_at TIMESTAMP,
    plan TEXT,
    reviews_synced_at TIMESTAMP,
    PRIMARY KEY (user_id)
);

CREATE TABLE cards (
    id TEXT NOT NULL,
    user_id TEXT,
    entry_id TEXT NOT NULL,
    target_lang TEXT NOT NULL,
    srs_stage INTEGER NOT NULL DEFAULT 0,
    next_review_at TIMESTAMP,
    inserted_at TIMESTAMP NOT NULL,
    updated_at TIMESTAMP NOT NULL,
    deleted_at TIMESTAMP,
    synced_at TIMESTAMP,
    notes TEXT CHECK(length(notes) <= 500),
    original_url TEXT,
    original_page_title TEXT,
    original_sentence TEXT,
    stability DOUBLE,
    difficulty DOUBLE,
    last_reviewed_at TIMESTAMP,
    PRIMARY KEY (id)
);

CREATE INDEX cards_user_id_idx ON cards(user_id);
CREATE INDEX cards_entry_id_idx ON cards(entry_id);

CREATE TABLE reviews (
    id TEXT NOT NULL,
    card_id TEXT NOT NULL,
    rating INTEGER NOT NULL,
    reviewed_at TIMESTAMP NOT NULL,
    synced_at TIMESTAMP,
    PRIMARY KEY (id)
);

CREATE INDEX reviews_card_id_idx ON reviews(card_id);

CREATE TABLE dictionaries (
    id INTEGER PRIMARY KEY NOT NULL,
    lang_alpha TEXT NOT NULL,
    lang_beta TEXT NOT NULL
);

CREATE UNIQUE INDEX dictionaries_lang_idx ON dictionaries(lang_alpha, lang_beta);

CREATE TABLE event_spool (
    id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
    name TEXT NOT NULL,
    occurred_at TIMESTAMP NOT NULL,
    props TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE settings (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);

CREATE TABLE sync_lease (
    id INTEGER PRIMARY KEY NOT NULL CHECK (id = 1),
    holder TEXT,
    expires_at TIMESTAMP
);

INSERT INTO sync_lease (id, holder, expires_at) VALUES (1, NULL, NULL);
