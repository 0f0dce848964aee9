// Builds a dictionary database from EDICT and WordNet through the entry writer of the
// dictionary feed, so the stored entries, surfaces and full-text tables are exactly
// those the app reads. The result is a data directory (user.db, dictionary.db) keyed
// with the build's database key, marked installed (schema version 6).
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace dictgen {

struct BuildOptions {
  std::filesystem::path out_dir;
  std::optional<std::filesystem::path> edict = "/usr/share/edict/edict";
  std::optional<std::filesystem::path> wordnet = "/usr/share/wordnet";
  size_t limit = 0;  // entries per source; 0: all
  bool verbose = true;
};

struct BuildReport {
  size_t japanese = 0;
  size_t english = 0;
};

base::Result<BuildReport> build_dictionary(const BuildOptions& options);

// The artifact database the maker serves for a built dictionary: the same schema and
// rows in a plain (unencrypted) SQLite file with user_version 6, before compression
// and sealing. `artifact` is replaced.
base::Result<void> export_artifact(const std::filesystem::path& dictionary_db, const std::filesystem::path& artifact);

}  // namespace dictgen
