// Cold start of the GUI: the optimised kelva under a private X server, from the spawn to
// its "setup complete" log line, and the process's peak resident memory at that line.
// The floor is one keyed connection open (user.db with dictionary.db attached) in this
// process, on the same data directory. Goals: under 1 s and under 150 MB.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "modes/gui/window_test_support.h"
#include "pellum/db/pool.h"
#include "sqlite/connection.h"
#include "sqlite/setup.h"

namespace {

using kelva_lib::modes::gui::testing::Child;
using kelva_lib::modes::gui::testing::Xvfb;

struct Fixture {
  kelva_lib::test_support::TempDir root;
  std::unique_ptr<Xvfb> xvfb = Xvfb::start();
  std::map<std::string, std::string> env;
  std::filesystem::path data() const { return root.path() / "data" / "kelva"; }
  Fixture() {
    std::filesystem::create_directories(root.path() / "rt");
    env = {{"HOME", root.path().string()},
           {"XDG_RUNTIME_DIR", (root.path() / "rt").string()},
           {"XDG_DATA_HOME", (root.path() / "data").string()},
           {"XDG_CONFIG_HOME", (root.path() / "config").string()},
           {"XDG_CACHE_HOME", (root.path() / "cache").string()},
           {"DISPLAY", xvfb ? xvfb->display() : ""}};
  }
  // The first start also started a sync agent; it goes with the benchmark.
  ~Fixture() {
    kelva_lib::modes::gui::testing::kill_sync_agents(KELVA_EXE, "XDG_DATA_HOME=" + (root.path() / "data").string());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

int64_t peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// One start: the time to "setup complete" (nullopt when it never came) and the peak RSS.
std::optional<double> start_once(int64_t& rss_kib) {
  Fixture& f = fixture();
  const auto log = f.data() / "log" / "kelva.log";
  std::filesystem::remove(log);
  const auto t0 = std::chrono::steady_clock::now();
  auto child = Child::spawn({KELVA_EXE}, f.env, "/dev/null", "/dev/null");
  if (!child) return std::nullopt;
  std::optional<double> seconds;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30)) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("] setup complete") != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      rss_kib = peak_rss_kib(child->pid());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seconds;  // the child is stopped and reaped here
}

double floor_seconds = 0;

void BM_OpenOneKeyedConnection(benchmark::State& state) {
  Fixture& f = fixture();
  int64_t rss = 0;
  if (!start_once(rss)) state.SkipWithError("kelva did not start");  // creates and migrates the databases
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto conn = sqlite::Connection::open((f.data() / "user.db").string());
    if (!conn || !sqlite::customize_connection({(f.data() / "dictionary.db").string()}, *conn)) {
      state.SkipWithError("open failed");
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  floor_seconds = total / static_cast<double>(state.iterations());
  state.counters["ms"] = floor_seconds * 1e3;
}
BENCHMARK(BM_OpenOneKeyedConnection)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GuiColdStart(benchmark::State& state) {
  double total = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    int64_t rss = 0;
    auto s = start_once(rss);
    if (!s) {
      state.SkipWithError("no \"setup complete\" within 30 s");
      break;
    }
    total += *s;
    peak = std::max(peak, rss);
    state.SetIterationTime(*s);
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["start_ms"] = mean * 1e3;
  state.counters["floor_ms"] = floor_seconds * 1e3;
  state.counters["ratio"] = floor_seconds > 0 ? mean / floor_seconds : 0;
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_GuiColdStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
