// The data directory is the user's alone: the account token sits in the user
// database under a key every build carries, so nothing below it may be readable by
// another local user, whatever the umask of the process that made it.
//
// Directories below it are made 0700 and files 0600 when created (SQLite creates
// database files 0600 and gives a database's -wal, -shm and -journal files the
// database's own mode); what an earlier build or a wide umask left is narrowed at
// every start.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace kelva_lib {

// Creates `dir` with mode 0700 (its missing parents as the umask makes them); an
// existing directory is kept. The error is the operating system's, "{text} (os error {n})".
base::Result<void> create_private_dir(const std::filesystem::path& dir);

// Removes the group and other bits of `dir`, of every directory and file directly in
// it and of the files in its `log` directory. Symbolic links are not followed; a
// failure is skipped.
void narrow_data_dir_modes(const std::filesystem::path& dir);

// create_private_dir, then narrow_data_dir_modes: the first step of every mode.
base::Result<void> prepare_data_dir(const std::filesystem::path& dir);

}  // namespace kelva_lib
