DROP TABLE accounts;
DROP TABLE cards;
DROP TABLE reviews;
DROP TABLE dictionaries;
DROP TABLE event_spool;
DROP TABLE settings;
DROP TABLE sync_lease;
