// Fixtures of the window tests: a private X server (Xvfb), WebKitWebDriver, and a
// small W3C WebDriver client that drives the app's own window.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
  static std::unique_ptr<Child> spawn(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& env, const std::string& out_path = "",
                                      const std::string& err_path = "", int extra_fd = -1) {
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
    if (!out_path.empty())
      posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err_path.empty())
      posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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

// Kills the sync agents that the app under test started for itself: processes running
// `exe` with the argument "--sync-agent" whose environment holds `env_entry` (such as
// the test's private "XDG_DATA_HOME=..."), so agents of other tests and of the user
// are left alone. Returns how many were killed.
inline int kill_sync_agents(const std::filesystem::path& exe, const std::string& env_entry) {
  auto split = [](const std::string& bytes) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\0') continue;
      parts.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
    return parts;
  };
  std::error_code ec;
  const auto ours = std::filesystem::canonical(exe, ec);
  int killed = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e2;
    if (std::filesystem::read_symlink(entry.path() / "exe", e2) != ours) continue;
    const auto args = split(test_support::read_file(entry.path() / "cmdline"));
    const auto env = split(test_support::read_file(entry.path() / "environ"));
    if (std::find(args.begin(), args.end(), "--sync-agent") == args.end()) continue;
    if (std::find(env.begin(), env.end(), env_entry) == env.end()) continue;
    if (::kill(static_cast<pid_t>(std::stol(name)), SIGKILL) == 0) ++killed;
  }
  return killed;
}

// The CPU time a process has used so far (user and system), in milliseconds; 0 when
// it cannot be read.
inline double cpu_ms(pid_t pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name, which stands in parentheses and may hold blanks.
  const auto close = stat.rfind(')');
  unsigned long utime = 0, stime = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) !=
          2) {
    return 0;
  }
  return static_cast<double>(utime + stime) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waits until the process has used at most `busy` of CPU time in each of two half
// seconds in a row (work it started in the background, such as building its search
// structures, is done); false when that has not happened within `limit`.
inline bool wait_until_idle(pid_t pid, std::chrono::milliseconds limit,
                            std::chrono::milliseconds busy = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  double before = cpu_ms(pid);
  int quiet = 0;
  while (quiet < 2) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double now = cpu_ms(pid);
    quiet = now - before <= static_cast<double>(busy.count()) ? quiet + 1 : 0;
    before = now;
  }
  return true;
}

// A private X server; its display is ":N". Its messages go to `log_path` when one is
// given (a test that loses its display can show why).
class Xvfb {
 public:
  static std::unique_ptr<Xvfb> start(const std::string& log_path = "") {
    int fds[2];
    if (::pipe(fds) != 0) return nullptr;
    auto x = std::unique_ptr<Xvfb>(new Xvfb);
    std::map<std::string, std::string> env;
    if (const char* p = std::getenv("PATH")) env["PATH"] = p;
    // -noreset: by default the server resets when its last client leaves and refuses
    // the clients that connect meanwhile, such as an updated kelva that replaced its
    // process (and with it every connection) by the new build.
    x->child_ =
        Child::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"}, env,
                     "/dev/null", log_path.empty() ? "/dev/null" : log_path, fds[1]);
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

  // The element that `xpath` finds first, waiting up to 30 s for it; "" when none came.
  std::string find(const std::string& xpath) {
    for (int i = 0; i < 300; ++i) {
      auto v = post("/session/" + session_ + "/element", {{"using", "xpath"}, {"value", xpath}});
      for (const auto& [key, id] : v.items()) {
        if (key.rfind("element-", 0) == 0 && id.is_string()) return id.get<std::string>();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  // Clicks the element (a real pointer click at its centre); false when it never came.
  bool click(const std::string& xpath) {
    const std::string id = find(xpath);
    if (id.empty()) return false;
    return !post("/session/" + session_ + "/element/" + id + "/click", nlohmann::json::object()).contains("error");
  }
  // Types `text` into the element (WebDriver key codes such as "\uE007" for Enter included).
  bool type(const std::string& xpath, const std::string& text) {
    const std::string id = find(xpath);
    if (id.empty()) return false;
    return !post("/session/" + session_ + "/element/" + id + "/value", {{"text", text}}).contains("error");
  }
  // Moves the pointer onto the element's centre, so it shows its hover state.
  bool hover(const std::string& xpath) {
    const std::string id = find(xpath);
    if (id.empty()) return false;
    nlohmann::json origin = {{"element-6066-11e4-a52e-4f735466cecf", id}};
    nlohmann::json pointer = {{"type", "pointer"},
                              {"id", "mouse"},
                              {"parameters", {{"pointerType", "mouse"}}},
                              {"actions", {{{"type", "pointerMove"}, {"origin", origin}, {"x", 0}, {"y", 0}}}}};
    return !post("/session/" + session_ + "/actions", {{"actions", {pointer}}}).contains("error");
  }
  // Resizes the window so the page's viewport is `width` × `height` (the window's
  // own frame, if it has one, is added); false when the driver refused.
  bool set_viewport(int width, int height) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto inner = execute("return [innerWidth, innerHeight, outerWidth, outerHeight];");
      const int frame_w = inner.is_array() ? inner[2].get<int>() - inner[0].get<int>() : 0;
      const int frame_h = inner.is_array() ? inner[3].get<int>() - inner[1].get<int>() : 0;
      if (post("/session/" + session_ + "/window/rect", {{"width", width + frame_w}, {"height", height + frame_h}})
              .contains("error")) {
        return false;
      }
      for (int i = 0; i < 50; ++i) {
        const auto now = execute("return [innerWidth, innerHeight];");
        if (now == nlohmann::json({width, height})) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    }
    return false;
  }
  // Empties a text field (as the user deleting its text would).
  bool clear(const std::string& xpath) {
    const std::string id = find(xpath);
    if (id.empty()) return false;
    return !post("/session/" + session_ + "/element/" + id + "/clear", nlohmann::json::object()).contains("error");
  }
  // Presses and releases one key on whatever has the focus.
  bool press(const std::string& key) {
    nlohmann::json keys = {{"type", "key"},
                           {"id", "keyboard"},
                           {"actions", {{{"type", "keyDown"}, {"value", key}}, {{"type", "keyUp"}, {"value", key}}}}};
    return !post("/session/" + session_ + "/actions", {{"actions", {keys}}}).contains("error");
  }
  // Writes the view's screenshot (PNG) to `path`; false when the driver gave none.
  // The page is painted first (two animation frames), so the picture shows what the
  // DOM holds now rather than an earlier frame.
  bool screenshot(const std::filesystem::path& path) {
    execute("return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));");
    const auto shot = session_get("screenshot");
    if (!shot.is_string()) return false;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << base64_decode(shot.get<std::string>());
    return true;
  }
  void quit() {
    if (session_.empty()) return;
    http_->Delete("/session/" + session_);
    session_.clear();
  }
  ~WebDriver() { quit(); }

 private:
  WebDriver() = default;
  static std::string base64_decode(const std::string& in) {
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

}  // namespace kelva_lib::modes::gui::testing
