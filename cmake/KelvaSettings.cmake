# Build settings. Development defaults point at hosts under .invalid; production builds
# pass their own values with -D. Everything here ends up in the generated
# <base/build_settings.h>.
set(KELVA_SITE_URL "https://kelva.invalid/" CACHE STRING "Base URL of the site (login page, account pages)")
set(KELVA_API_URL "https://api.kelva.invalid/" CACHE STRING "Base URL of the API")
set(KELVA_STORAGE_URL "https://storage.kelva.invalid/" CACHE STRING "Base URL of the storage host")
# 44 characters, no single quote; the same value must have written any existing database file.
set(KELVA_DB_KEY "kelva-development-database-key-0000000000000" CACHE STRING "SQLCipher passphrase of the local databases")
string(LENGTH "${KELVA_DB_KEY}" kelva_db_key_length)
if(NOT kelva_db_key_length EQUAL 44 OR KELVA_DB_KEY MATCHES "'")
  message(FATAL_ERROR "KELVA_DB_KEY must be 44 bytes long and hold no single quote")
endif()
# The program holds the database key only scrambled: byte i of the 44-byte value is
# key[i] XOR mask[i % 14]. The mask is derived from the key, so a build is reproducible.
string(HEX "${KELVA_DB_KEY}" kelva_db_key_hex)
string(SHA256 kelva_db_mask_hex "kelva database key mask:${KELVA_DB_KEY}")
set(KELVA_DB_KEY_SCRAMBLED "")
set(KELVA_DB_KEY_MASK "")
foreach(i RANGE 0 43)
  math(EXPR key_at "${i} * 2")
  math(EXPR mask_at "(${i} % 14) * 2")
  string(SUBSTRING "${kelva_db_key_hex}" ${key_at} 2 key_byte)
  string(SUBSTRING "${kelva_db_mask_hex}" ${mask_at} 2 mask_byte)
  math(EXPR scrambled "0x${key_byte} ^ 0x${mask_byte}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND KELVA_DB_KEY_SCRAMBLED ${scrambled})
  if(i LESS 14)
    list(APPEND KELVA_DB_KEY_MASK 0x${mask_byte})
  endif()
endforeach()
list(JOIN KELVA_DB_KEY_SCRAMBLED ", " KELVA_DB_KEY_SCRAMBLED)
list(JOIN KELVA_DB_KEY_MASK ", " KELVA_DB_KEY_MASK)
# The payload key is stored scrambled: 44 bytes of text XOR a 14-byte mask, both as hex.
set(KELVA_PAYLOAD_KEY_TEXT_HEX "" CACHE STRING "Scrambled payload key text, 44 bytes as hex (empty: development key)")
set(KELVA_PAYLOAD_KEY_MASK_HEX "" CACHE STRING "Payload key mask, 14 bytes as hex (empty: development mask)")
set(KELVA_SENTRY_DSN "" CACHE STRING "Crash-report DSN; empty turns crash reporting off")
set(KELVA_UPDATER_PUBKEY "" CACHE STRING "minisign public key (base64) that signs updates")
# A release executable is some tens of MiB; the bound leaves room for growth while a
# hostile answer cannot fill the disk or the memory.
set(KELVA_UPDATER_MAX_PACKAGE_MIB "256" CACHE STRING "Largest update package the updater downloads, in MiB")
if(NOT KELVA_UPDATER_MAX_PACKAGE_MIB MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "KELVA_UPDATER_MAX_PACKAGE_MIB must be a positive whole number")
endif()
# A full dictionary decompresses to a few hundred MiB; more than this is refused.
set(KELVA_ARTIFACT_MAX_BYTES "4294967296" CACHE STRING "Largest decompressed dictionary artifact written, in bytes")
if(NOT KELVA_ARTIFACT_MAX_BYTES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "KELVA_ARTIFACT_MAX_BYTES must be a positive whole number of bytes")
endif()
set(KELVA_ZSTD_DICT "${CMAKE_SOURCE_DIR}/data/entries.zdict" CACHE FILEPATH "Shared zstd dictionary of entry blobs")
# One pull run of a card-sync feed (cards, reviews, review sessions) requests at most
# this many pages; the next run goes on from the cursor of what was applied.
set(KELVA_SYNC_MAX_PULL_PAGES "10000" CACHE STRING "Most pages one run of a modification feed requests (card, review, session, each dictionary language)")
if(NOT KELVA_SYNC_MAX_PULL_PAGES MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "KELVA_SYNC_MAX_PULL_PAGES must be a positive whole number")
endif()
