/*
 * Runs the fake server as a child process and drives it over HTTP. The starter writes the seed to
 * a temporary directory, spawns the executable with its stdout on a pipe and waits for one line of
 * JSON that says where the servers listen. The control port from that line then serves the other
 * methods, which go through one shared request helper. Destroying the object stops the child
 * before its directory is removed.
 */
#include "fakes/fake_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace fakes {

namespace fs = std::filesystem;

std::string fake_server_exe() { return KELVA_FAKE_SERVER_EXE; }

// The object exists before the first step that can fail, so each early return runs the destructor,
// which stops a child already spawned and removes the directory already made.
base::Result<std::unique_ptr<FakeServerProcess>> FakeServerProcess::start(std::string_view seed_json) {
  std::unique_ptr<FakeServerProcess> p(new FakeServerProcess());
  std::string templ = (fs::temp_directory_path() / "kelva-fake-server-XXXXXX").string();
  if (!::mkdtemp(templ.data())) return base::fail(base::ErrorKind::Io, "fake server: no temporary directory");
  p->dir_ = templ;
  const std::string seed_path = p->dir_ + "/seed.json";
  {
    // The inner scope closes the file, so its bytes are on disk before the child opens it.
    std::ofstream out(seed_path, std::ios::binary);
    out << seed_json;
    if (!out) return base::fail(base::ErrorKind::Io, "fake server: cannot write {}", seed_path);
  }
  int fds[2];
  // O_CLOEXEC keeps both original ends out of the child. The dup2 onto descriptor 1 yields a copy
  // without that flag, so the child's stdout survives the exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::fail(base::ErrorKind::Io, "fake server: no pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  const std::string exe = fake_server_exe();
  std::string seed_flag = "--seed";
  std::string seed_arg = seed_path;
  char* argv[] = {const_cast<char*>(exe.c_str()), seed_flag.data(), seed_arg.data(), nullptr};
  const int rc = ::posix_spawn(&p->pid_, exe.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  // posix_spawn returns the error number itself instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    ::close(fds[0]);
    p->pid_ = -1;
    return base::fail(base::ErrorKind::Io, "fake server: cannot start {}: {}", exe, std::strerror(rc));
  }
  // The ready line, within 30 s.
  std::string line;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A line may arrive in several reads. Each turn computes the time left anew, so a poll cut short
  // by a signal doesn't extend the deadline. With the parent's write end closed, a child that
  // exits early makes read return 0, which ends the wait at once.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{fds[0], POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Exceptions are off: an empty or partial line gives a discarded value and ends in the error
  // below.
  const auto ready = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
  if (ready.is_discarded() || !ready.is_object()) {
    return base::fail(base::ErrorKind::Io, "fake server: no ready line (got \"{}\")", line);
  }
  p->api_ = ready.value("api", "");
  p->closed_port_ = ready.value("closed_port", 0);
  // The server reports null here when its start-up seed needed no storage host; storage_ then
  // keeps its initial value.
  if (ready["storage"].is_string()) p->storage_ = ready["storage"].get<std::string>();
  const std::string control = ready.value("control", "");
  p->control_port_ = std::atoi(control.substr(control.rfind(':') + 1).c_str());
  return p;
}

FakeServerProcess::~FakeServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waiting reaps the child and makes sure it has ended before its directory goes; a signal that
    // interrupts the wait just repeats it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

base::Result<std::string> FakeServerProcess::call(const std::string& method, const std::string& path,
                                                  const std::string& body) const {
  httplib::Client c("127.0.0.1", control_port_);
  c.set_connection_timeout(30);
  c.set_read_timeout(30);
  httplib::Result r = method == "GET"      ? c.Get(path)
                      : method == "DELETE" ? c.Delete(path)
                                           : c.Post(path, body, "application/json");
  if (!r) return base::fail(base::ErrorKind::Network, "fake server control {} {}: no answer", method, path);
  // Redirects count as failures too. The response body goes into the error, since the server puts
  // its reason there.
  if (r->status >= 300) {
    return base::fail(base::ErrorKind::Http, "fake server control {} {}: {} {}", method, path, r->status, r->body);
  }
  return r->body;
}

base::Result<std::string> FakeServerProcess::state() const { return call("GET", "/state", ""); }
base::Result<void> FakeServerProcess::seed(std::string_view seed_json) const {
  TRY(call("POST", "/seed", std::string(seed_json)));
  return {};
}
base::Result<std::string> FakeServerProcess::new_token() const {
  const std::string body = TRY(call("POST", "/token", ""));
  return nlohmann::json::parse(body).value("token", "");
}
base::Result<void> FakeServerProcess::clear_faults() const {
  TRY(call("DELETE", "/faults", ""));
  return {};
}
base::Result<void> FakeServerProcess::clear_journal() const {
  TRY(call("DELETE", "/journal", ""));
  return {};
}
base::Result<void> FakeServerProcess::release_stalls() const {
  TRY(call("POST", "/release-stalls", ""));
  return {};
}

}  // namespace fakes
