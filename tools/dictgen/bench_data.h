// The real-size dictionary the benchmarks share: built once by dictgen from EDICT and
// WordNet into KELVA_BENCH_DICT_DIR (default: <build>/dictgen-data) when it is not there
// yet, which takes a few minutes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "build.h"

namespace dictgen {

inline std::filesystem::path bench_data_dir() {
  if (const char* d = std::getenv("KELVA_BENCH_DICT_DIR")) return d;
  return std::filesystem::path(KELVA_BINARY_DIR) / "dictgen-data";
}

// The data directory, built first when missing or left incomplete; exits on failure.
inline std::filesystem::path ensure_bench_dictionary(const char* who) {
  namespace fs = std::filesystem;
  const fs::path dir = bench_data_dir();
  if (!fs::exists(dir / "dictionary.db") || fs::exists(dir / ".incomplete")) {
    std::fprintf(stderr, "%s: building the dictionary in %s\n", who, dir.c_str());
    fs::create_directories(dir);
    if (std::FILE* f = std::fopen((dir / ".incomplete").c_str(), "w")) std::fclose(f);
    auto r = build_dictionary({.out_dir = dir});
    if (!r) {
      std::fprintf(stderr, "%s: %s\n", who, r.error().chain().c_str());
      std::exit(1);
    }
    fs::remove(dir / ".incomplete");
  }
  return dir;
}

}  // namespace dictgen
