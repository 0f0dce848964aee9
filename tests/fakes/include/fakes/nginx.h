// nginx on a loopback port with a temporary configuration, serving the files of a
// directory with real ETag and Range answers (the storage host in artifact tests).
//
//   auto storage = fakes::Nginx::start().value();
//   storage->write_file("artifact.bin", bytes);
//   storage->url("artifact.bin")            // http://127.0.0.1:{port}/artifact.bin
//
// Besides the files at "/", "/norange/" serves the same files ignoring Range (200),
// "/gone/" answers 410, "/forbidden/" 403 and "/no-content/" 204. The server stops with the object.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fakes {

class Nginx {
 public:
  static base::Result<std::unique_ptr<Nginx>> start();
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}/{path}".
  std::string url(std::string_view path) const;
  // Writes (or replaces) a served file, with its directories; a replaced file gets a
  // new ETag.
  base::Result<void> write_file(std::string_view name, std::string_view bytes);
  base::Result<void> remove_file(std::string_view name);

 private:
  Nginx() = default;
  std::string dir_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace fakes
