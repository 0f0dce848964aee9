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

// Creates `dir` and its missing parents, each with mode 0700 whatever the umask. An
// existing `dir` is kept when it is a directory of this user's own; one that is a
// symbolic link, or another user's, is refused: "refusing {dir}: it is a symbolic link,
// not a directory", "refusing {dir}: it belongs to uid {n}, not to this user (uid {m})".
// Any other error is the operating system's, "{text} (os error {n})".
base::Result<void> create_private_dir(const std::filesystem::path& dir);

// Removes the group and other bits of `dir`, of every directory and file directly in
// it and of the files in its `log` directory. Symbolic links are not followed; a
// failure is skipped.
void narrow_data_dir_modes(const std::filesystem::path& dir);

// create_private_dir, then narrow_data_dir_modes: the first step of every mode. A
// refused data directory is neither narrowed nor used.
base::Result<void> prepare_data_dir(const std::filesystem::path& dir);

}  // namespace kelva_lib
