cmake_policy(VERSION 3.25)
# Runs the UI build into UI_BIN/dist, compresses every file with brotli and writes
# the asset table. Invoked by the build with -P.
set(lock ${UI_SRC}/package-lock.json)
set(stamp ${UI_SRC}/node_modules/.kelva-lock)
set(fresh FALSE)
if(EXISTS ${stamp})
  file(SHA256 ${lock} lock_hash)
  file(SHA256 ${stamp} stamp_hash)
  if(lock_hash STREQUAL stamp_hash)
    set(fresh TRUE)
  endif()
endif()
if(NOT fresh)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${UI_SRC} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_SRC}")
  endif()
  file(COPY_FILE ${lock} ${stamp})
endif()

set(ENV{KELVA_STORAGE_URL} "${STORAGE_URL}")
set(ENV{KELVA_SENTRY_DSN} "${SENTRY_DSN}")
execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${UI_BIN}/dist --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_SRC} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the web UI build failed")
endif()

file(REMOVE_RECURSE ${UI_BIN}/br)
file(GLOB_RECURSE files RELATIVE ${UI_BIN}/dist ${UI_BIN}/dist/*)
foreach(rel IN LISTS files)
  get_filename_component(dir ${UI_BIN}/br/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${BROTLI} --best --force --output=${UI_BIN}/br/${rel}.br ${UI_BIN}/dist/${rel}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${rel}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/asset_table.cmake)
kelva_write_asset_table(${UI_BIN}/dist ${UI_BIN}/br ${UI_BIN}/ui_assets.cc ${UI_BIN}/ui_assets.S)
