# Build settings. Development defaults point at hosts under .invalid; production builds
# pass their own values with -D. Everything here ends up in the generated
# <base/build_settings.h>.
set(KELVA_SITE_URL "https://kelva.invalid/" CACHE STRING "Base URL of the site (login page, account pages)")
set(KELVA_API_URL "https://api.kelva.invalid/" CACHE STRING "Base URL of the API")
set(KELVA_STORAGE_URL "https://storage.kelva.invalid/" CACHE STRING "Base URL of the storage host")
# 44 characters, no single quote; the same value must have written any existing database file.
set(KELVA_DB_KEY "kelva-development-database-key-0000000000000" CACHE STRING "SQLCipher passphrase of the local databases")
# The payload key is stored scrambled: 44 bytes of text XOR a 14-byte mask, both as hex.
set(KELVA_PAYLOAD_KEY_TEXT_HEX "" CACHE STRING "Scrambled payload key text, 44 bytes as hex (empty: development key)")
set(KELVA_PAYLOAD_KEY_MASK_HEX "" CACHE STRING "Payload key mask, 14 bytes as hex (empty: development mask)")
set(KELVA_SENTRY_DSN "" CACHE STRING "Crash-report DSN; empty turns crash reporting off")
set(KELVA_UPDATER_PUBKEY "" CACHE STRING "minisign public key (base64) that signs updates")
set(KELVA_ZSTD_DICT "${CMAKE_SOURCE_DIR}/data/entries.zdict" CACHE FILEPATH "Shared zstd dictionary of entry blobs")
