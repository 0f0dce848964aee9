/*
 * Runs a private nginx on loopback that serves files from a temporary directory, for use as a
 * storage host. Starting it picks a free port, writes a configuration, spawns nginx and waits
 * until it really listens, trying again with another port if that fails. Files are then added or
 * removed directly in the served directory while nginx runs. The object owns both the process and
 * the directory, and its destructor ends the first before deleting the second.
 */
#include "fakes/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace fakes {
namespace {

namespace fs = std::filesystem;

// Binds to port 0 to learn a port the kernel considers free, then releases it so nginx can take
// it. Another process may get there first, which is why the caller retries. The result is 0 if
// binding fails.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

bool connectable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

const char* nginx_binary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return nullptr;
}

}  // namespace

base::Result<std::unique_ptr<Nginx>> Nginx::start() {
  const char* bin = nginx_binary();
  if (!bin) return base::fail(base::ErrorKind::NotFound, "nginx is not installed (scripts/setup installs it)");
  std::string templ = (fs::temp_directory_path() / "kelva-nginx-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return base::fail(base::ErrorKind::Io, "nginx fixture: no temporary directory");
  // From here on the object owns the directory, so later error returns remove it through the
  // destructor.
  std::unique_ptr<Nginx> n(new Nginx());
  n->dir_ = templ;
  std::error_code ec;
  fs::create_directories(fs::path(n->dir_) / "files", ec);
  fs::create_directories(fs::path(n->dir_) / "tmp", ec);

  // Each attempt uses a new port and rewrites the configuration in the same directory.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int port = free_port();
    const std::string& d = n->dir_;
    // In this format string {0} is the directory and {1} the port; doubled braces come out as
    // single ones. With daemon and master_process off, nginx stays the very process spawned here,
    // so its pid can be waited for and signalled. The temp paths lie in the directory so that no
    // system directory has to be writable.
    const std::string conf = fmt::format(R"(daemon off;
master_process off;
worker_processes 1;
pid {0}/nginx.pid;
error_log {0}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path {0}/tmp/body;
  proxy_temp_path {0}/tmp/proxy;
  fastcgi_temp_path {0}/tmp/fastcgi;
  uwsgi_temp_path {0}/tmp/uwsgi;
  scgi_temp_path {0}/tmp/scgi;
  server {{
    listen 127.0.0.1:{1};
    root {0}/files;
    location /norange/ {{ alias {0}/files/; max_ranges 0; }}
    location /gone/ {{ return 410; }}
    location /forbidden/ {{ return 403; }}
    location /no-content/ {{ return 204; }}
  }}
}}
)",
                                         d, port);
    std::ofstream(fs::path(d) / "nginx.conf") << conf;
    const std::string conf_path = (fs::path(d) / "nginx.conf").string();
    // nginx writes its pid file only once it listens: a connection alone may reach
    // another process that took the port after free_port() let it go.
    const fs::path pid_file = fs::path(d) / "nginx.pid";
    // A file left by an attempt that was killed would make the new nginx look ready too early.
    fs::remove(pid_file, ec);
    // argv points into these strings, so args must stay unchanged until the spawn.
    std::vector<std::string> args = {bin, "-p", d, "-c", conf_path, "-e", d + "/error.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, bin, nullptr, nullptr, argv.data(), environ) != 0) {
      return base::fail(base::ErrorKind::Io, "nginx fixture: cannot start nginx");
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool up = false;
    bool exited = false;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // An nginx that cannot bind its port exits. Seeing that here reaps it and moves on to the
      // next port without waiting out the 30 s.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (fs::exists(pid_file, ec) && connectable(port)) {
        up = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (up) {
      n->pid_ = pid;
      n->port_ = port;
      return n;
    }
    // An exited child was already reaped above, and its pid may belong to another process by now,
    // so only one still running is killed.
    if (!exited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  return base::fail(base::ErrorKind::Io, "nginx fixture: nginx did not come up (see {}/error.log)", n->dir_);
}

Nginx::~Nginx() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Gives nginx up to 200 * 10 ms = 2 s to end by itself. If it did, this loop has reaped it,
    // and the check below gets -1 instead of 0 and skips the SIGKILL.
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string Nginx::url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}/{}", port_, path); }

base::Result<void> Nginx::write_file(std::string_view name, std::string_view bytes) {
  const fs::path final_path = fs::path(dir_) / "files" / name;
  const fs::path tmp = final_path.string() + ".tmp";
  std::error_code dir_ec;
  // The name may contain subdirectories, such as "a/b.bin". An error here isn't examined, because
  // opening the file would then fail as well.
  fs::create_directories(final_path.parent_path(), dir_ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return base::fail(base::ErrorKind::Io, "nginx fixture: cannot write {}", name);
  }
  std::error_code ec;
  // The temporary file is in the same directory, so the rename replaces the target in one step: a
  // request meets the old file or the complete new one, not a half-written one.
  fs::rename(tmp, final_path, ec);
  if (ec) return base::fail(base::ErrorKind::Io, "nginx fixture: cannot write {}: {}", name, ec.message());
  return {};
}

base::Result<void> Nginx::remove_file(std::string_view name) {
  std::error_code ec;
  // Removing a file that doesn't exist sets no error, so it counts as success.
  fs::remove(fs::path(dir_) / "files" / name, ec);
  if (ec) return base::fail(base::ErrorKind::Io, "nginx fixture: cannot remove {}", name);
  return {};
}

}  // namespace fakes
