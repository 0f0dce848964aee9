// Helpers shared by this package's tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

namespace sqlite::test_support {

// A fresh directory under the system's temporary one, removed with its files.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("kelva-sqlite-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path / name).string(); }
};

}  // namespace sqlite::test_support
