// Fixtures of the window tests: a private X server (Xvfb), WebKitWebDriver, and a
// small W3C WebDriver client that drives the app's own window.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "test_support.h"

extern char** environ;

namespace kelva_lib::modes::gui::testing {

// A child process, killed and reaped when the object goes.
class Child {
 public:
  // `env` replaces the environment; stdout and stderr go to files (empty: inherited).
  static std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                      const std::string& out_path = "", const std::string& err_path = "",
                                      int extra_fd = -1) {
    std::vector<std::string> a = argv;
    std::vector<char*> args;
    for (auto& s : a) args.push_back(s.data());
    args.push_back(nullptr);
    std::vector<std::string> e;
    for (const auto& [k, v] : env) e.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!out_path.empty()) posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err_path.empty()) posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&fa, extra_fd, 3);
    auto c = std::unique_ptr<Child>(new Child);
    const int rc = posix_spawnp(&c->pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return nullptr;
    return c;
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      if (!wait_for(std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        wait_for(std::chrono::seconds(30));
      }
    }
  }
  pid_t pid() const { return pid_; }
  // Waits for the exit; its code (-1: killed by a signal), or nullopt on timeout.
  std::optional<int> wait_for(std::chrono::milliseconds timeout) {
    if (exited_) return code_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  Child() = default;
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

inline int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A private X server; its display is ":N".
class Xvfb {
 public:
  static std::unique_ptr<Xvfb> start() {
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    auto x = std::unique_ptr<Xvfb>(new Xvfb);
    std::map<std::string, std::string> env;
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    x->child_ = Child::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, env,
                             "/dev/null", "/dev/null", fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (x->child_ && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!x->child_ || number.empty()) return nullptr;
    x->display_ = ":" + number;
    return x;
  }
  const std::string& display() const { return display_; }

 private:
  Xvfb() = default;
  std::unique_ptr<Child> child_;
  std::string display_;
};

// A W3C WebDriver session on WebKitWebDriver.
class WebDriver {
 public:
  // Starts the driver with `env` (the app inherits it) and waits until it answers.
  static std::unique_ptr<WebDriver> start(const std::map<std::string, std::string>& env, const std::string& log_dir) {
    auto d = std::unique_ptr<WebDriver>(new WebDriver);
    d->port_ = free_port();
    d->child_ = Child::spawn({"WebKitWebDriver", "--port=" + std::to_string(d->port_)}, env,
                             log_dir + "/driver-stdout.txt", log_dir + "/driver-stderr.txt");
    if (!d->child_) return nullptr;
    d->http_ = std::make_unique<httplib::Client>("127.0.0.1", d->port_);
    d->http_->set_read_timeout(60, 0);
    d->http_->set_connection_timeout(5, 0);
    for (int i = 0; i < 1500; ++i) {
      if (auto r = d->http_->Get("/status"); r && r->status == 200) return d;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }

  // POSTs `body`; the "value" of the answer, or an error object {"error": …}.
  nlohmann::json post(const std::string& path, const nlohmann::json& body) {
    auto r = http_->Post(path, body.dump(), "application/json");
    return value_of(r);
  }
  nlohmann::json get(const std::string& path) { return value_of(http_->Get(path)); }

  // Starts the app at `binary` with `--automation`; false (and the reason) on failure.
  bool new_session(const std::string& binary, std::string& why) {
    nlohmann::json caps = {{"capabilities",
                            {{"alwaysMatch",
                              {{"browserName", "kelva"},
                               {"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}}}}}}};
    auto v = post("/session", caps);
    if (!v.contains("sessionId")) {
      why = v.dump();
      return false;
    }
    session_ = v["sessionId"].get<std::string>();
    return true;
  }
  // Runs `script` in the page (a returned Promise is awaited).
  nlohmann::json execute(const std::string& script) {
    return post("/session/" + session_ + "/execute/sync", {{"script", script}, {"args", nlohmann::json::array()}});
  }
  nlohmann::json session_get(const std::string& what) { return get("/session/" + session_ + "/" + what); }
  void quit() {
    if (session_.empty()) return;
    http_->Delete("/session/" + session_);
    session_.clear();
  }
  ~WebDriver() { quit(); }

 private:
  WebDriver() = default;
  static nlohmann::json value_of(const httplib::Result& r) {
    if (!r) return {{"error", "no answer from the driver"}};
    auto j = nlohmann::json::parse(r->body, nullptr, false);
    if (j.is_discarded() || !j.contains("value")) return {{"error", r->body}};
    return j["value"];
  }
  std::unique_ptr<Child> child_;
  std::unique_ptr<httplib::Client> http_;
  int port_ = 0;
  std::string session_;
};

// The app's environment under `root`: private home, runtime, data, config and cache
// directories, the X display, debug logs, and the fake server as API and site.
inline std::map<std::string, std::string> app_env(const std::filesystem::path& root, const std::string& display,
                                                  const std::string& api_url) {
  std::filesystem::create_directories(root / "rt");
  ::chmod((root / "rt").c_str(), 0700);
  return {{"HOME", root.string()},
          {"XDG_RUNTIME_DIR", (root / "rt").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"DISPLAY", display},
          {"KELVA_LOG", "debug"},
          {"KELVA_TEST_API_URL", api_url},
          {"KELVA_TEST_SITE_URL", api_url},
          {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
}

inline std::string base64_decode(const std::string& in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    const size_t i = kAlphabet.find(c);
    if (i == std::string::npos) continue;
    val = (val << 6) + static_cast<int>(i);
    bits += 6;
    if (bits >= 0) {
      out += static_cast<char>((val >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// The view's screenshot as `dir`/`name`.png; its path, or empty when the driver gave none.
inline std::filesystem::path save_screenshot(WebDriver& driver, const std::filesystem::path& dir, const std::string& name) {
  const auto shot = driver.session_get("screenshot");
  if (!shot.is_string()) return {};
  std::filesystem::create_directories(dir);
  const auto out = dir / (name + ".png");
  std::ofstream(out, std::ios::binary) << base64_decode(shot.get<std::string>());
  return out;
}

}  // namespace kelva_lib::modes::gui::testing
