// Cold start of the GUI with the full dictionary: the optimised kelva under a private X
// server, from the exec to the first paint of the home screen, and the peak resident
// memory of the kelva process and of its web process once it has settled at home.
// The floor, run alternately with it in the same minutes: this benchmark itself as a
// minimal WebKitGTK window (--floor-window) loading a static page. Both are timed by
// the engine's own paint stamp, the page's first contentful paint, placed on the
// clock by the page's time origin and taken from the exec; kelva's home is in the
// document by then (a start that painted content before it is counted and printed).
// Goals: start ≤ 1.4× the floor, kelva's own peak memory ≤ 1.3× the floor window's
// process.
//
// KELVA_BENCH_STARTS (default 5) sets the number of start pairs, KELVA_BENCH_SETTLE_MS
// (default 3000) the least time each process stays at home before its memory is read
// (then it waits until the process is idle, its background builds done), and
// KELVA_BENCH_MARK another element of the UI to time to (such as "#root" for the bare
// document, or "nav" for the layout), to see where a start spends its time;
// KELVA_BENCH_EXE another kelva build (of the test seams) to start in place of this one's.
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_data.h"
#include "modes/gui/first_paint.h"
#include "modes/gui/window_test_support.h"
#include "pellum/db/pool.h"
#include "pellum/dict/pairs.h"
#include "pellum/dict/schema.h"

namespace {

namespace fs = std::filesystem;
using kelva_lib::modes::gui::testing::Child;
using kelva_lib::modes::gui::testing::cpu_ms;
using kelva_lib::modes::gui::testing::wait_until_idle;
using kelva_lib::modes::gui::testing::Xvfb;

const char* home_mark() {
  const char* m = std::getenv("KELVA_BENCH_MARK");
  return m && *m ? m : "[data-screen=\"home\"]";
}
constexpr const char* kFloorMark = "#floor";

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// ---- The floor window: GTK, one web view, a static page, nothing else.

int run_floor_window() {
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  kelva_lib::modes::gui::report_first_paint(content, kFloorMark);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 736, 624);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view,
                            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>floor</title></head>"
                            "<body><main id=\"floor\"><h1>kelva</h1><p>A static page.</p></main></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- Processes and their memory.

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int64_t peak_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// The WebKit helper processes (web, network) whose parent is `pid`.
std::vector<std::pair<std::string, pid_t>> webkit_children(pid_t pid) {
  std::vector<std::pair<std::string, pid_t>> out;
  for (const auto& d : fs::directory_iterator("/proc")) {
    const std::string name = d.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = read_file(d.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) != 1 || ppid != pid) continue;
    if (comm.rfind("WebKit", 0) == 0) out.emplace_back(comm, std::stoi(name));
  }
  return out;
}

// One start, timed by the page's own clock: the engine's first contentful paint and the
// page's other stamps, and when its navigation began after the exec.
struct Start {
  double paint_ms = 0;       // exec -> the first contentful paint
  double navigation_ms = 0;  // exec -> the page's navigation began (its time origin)
  // The page's own times since its navigation began.
  double fcp_ms = 0, seen_ms = 0, framed_ms = 0, document_ms = 0, ready_ms = 0, loaded_ms = 0;
  double own_cpu_ms = 0;  // CPU time up to the paint: the process itself
  double web_cpu_ms = 0;  // and its web process
  double own_mib = 0;     // the process itself
  double web_mib = 0;     // its web process
  double all_mib = 0;     // itself and every WebKit helper
};

// The kelva to start: this build's, or KELVA_BENCH_EXE (another build's, to compare).
std::string kelva_exe() {
  const char* e = std::getenv("KELVA_BENCH_EXE");
  return e && *e ? e : KELVA_EXE;
}

struct Fixture {
  kelva_lib::test_support::TempDir root;
  std::unique_ptr<Xvfb> xvfb = Xvfb::start();
  std::map<std::string, std::string> env;
  fs::path data() const { return root.path() / "data" / "kelva"; }
  Fixture() {
    fs::create_directories(root.path() / "rt");
    env = {{"HOME", root.path().string()},
           {"XDG_RUNTIME_DIR", (root.path() / "rt").string()},
           {"XDG_DATA_HOME", (root.path() / "data").string()},
           {"XDG_CONFIG_HOME", (root.path() / "config").string()},
           {"XDG_CACHE_HOME", (root.path() / "cache").string()},
           {"DISPLAY", xvfb ? xvfb->display() : ""}};
    // The full dictionary, installed, with one pair enabled: the first screen is home.
    const fs::path dict = dictgen::ensure_bench_dictionary("bench_gui_start");
    fs::create_directories(data());
    for (const char* f : {pellum::db::kUserDatabaseFile, pellum::db::kDictionaryDatabaseFile}) {
      for (const char* suffix : {"", "-wal"}) {
        const std::string name = std::string(f) + suffix;
        if (fs::exists(dict / name)) fs::copy_file(dict / name, data() / name, fs::copy_options::overwrite_existing);
      }
    }
    auto pool = pellum::db::open_user_database(data(), 1, pellum::dict::attach_dictionary);
    if (!pool || !pellum::dict::enable_dictionary_pair(*pool, "eng", "jpn")) {
      std::fprintf(stderr, "bench_gui_start: cannot prepare the data directory\n");
      std::exit(1);
    }
  }
  // The first start also started a sync agent (of the kelva started); it goes with the
  // benchmark.
  ~Fixture() {
    kelva_lib::modes::gui::testing::kill_sync_agents(kelva_exe(), "XDG_DATA_HOME=" + (root.path() / "data").string());
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One start of `argv` up to the line "painted {mark}" on its standard output; then the
// process stays `settle` at its first screen before its memory is read. nullopt when
// no paint came within a minute.
std::optional<Start> start_once(const std::vector<std::string>& argv, std::map<std::string, std::string> env,
                                const std::string& mark) {
  Fixture& f = fixture();
  const fs::path out = f.root.path() / "stdout.txt";
  env["KELVA_TEST_PAINT_MARK"] = mark;
  const std::string wanted = "painted " + mark;
  const auto t0 = std::chrono::steady_clock::now();
  // The exec's moment on the clock the page's time origin is given in.
  const double exec_epoch_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto child = Child::spawn(argv, env, out.string(), (f.root.path() / "stderr.txt").string());
  if (!child) return std::nullopt;
  std::optional<Start> s;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
    const std::string text = read_file(out);
    if (const auto at = text.find(wanted); at != std::string::npos && text.find('\n', at) != std::string::npos) {
      Start got;
      double origin = 0;
      if (std::sscanf(text.c_str() + at + wanted.size(),
                      " origin %lf fcp %lf seen %lf framed %lf document %lf ready %lf loaded %lf", &origin, &got.fcp_ms,
                      &got.seen_ms, &got.framed_ms, &got.document_ms, &got.ready_ms, &got.loaded_ms) != 7 ||
          got.fcp_ms < 0) {
        std::fprintf(stderr, "%s: no first contentful paint in \"%s\"\n", argv[0].c_str(),
                     text.substr(at, text.find('\n', at) - at).c_str());
        return std::nullopt;
      }
      got.navigation_ms = origin - exec_epoch_ms;
      got.paint_ms = got.navigation_ms + got.fcp_ms;
      got.own_cpu_ms = cpu_ms(child->pid());
      for (const auto& [comm, pid] : webkit_children(child->pid())) {
        if (comm.rfind("WebKitWebProces", 0) == 0) got.web_cpu_ms += cpu_ms(pid);
      }
      s = got;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!s) {
    const auto tail = [](const std::string& text) { return text.substr(text.size() > 2000 ? text.size() - 2000 : 0); };
    std::fprintf(stderr, "%s: no \"%s\" within a minute; its standard error and the log end:\n%s\n%s\n",
                 argv[0].c_str(), wanted.c_str(), tail(read_file(f.root.path() / "stderr.txt")).c_str(),
                 tail(read_file(f.data() / "log" / "kelva.log")).c_str());
    return s;
  }
  // At least the settle time, and then until the process is idle: kelva builds its
  // search structures in the background after the first paint, and its memory is read
  // once they are built, however long a loaded machine takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(env_int("KELVA_BENCH_SETTLE_MS", 3000)));
  if (!wait_until_idle(child->pid(), std::chrono::minutes(2))) {
    std::fprintf(stderr, "%s: still busy two minutes after its first paint\n", argv[0].c_str());
  }
  s->own_mib = static_cast<double>(peak_rss_kib(child->pid())) / 1024.0;
  s->all_mib = s->own_mib;
  for (const auto& [comm, pid] : webkit_children(child->pid())) {
    const double mib = static_cast<double>(peak_rss_kib(pid)) / 1024.0;
    if (comm.rfind("WebKitWebProces", 0) == 0) s->web_mib += mib;
    s->all_mib += mib;
  }
  return s;  // the child is stopped and reaped here
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
  std::vector<double> paint, navigation, fcp, seen, framed, document, ready, loaded, own_cpu, web_cpu, own, web, all;
  size_t seen_after_fcp = 0;  // starts whose mark came into the document after the first contentful paint
  void add(const Start& s) {
    paint.push_back(s.paint_ms);
    navigation.push_back(s.navigation_ms);
    fcp.push_back(s.fcp_ms);
    seen.push_back(s.seen_ms);
    framed.push_back(s.framed_ms);
    document.push_back(s.document_ms);
    ready.push_back(s.ready_ms);
    loaded.push_back(s.loaded_ms);
    own_cpu.push_back(s.own_cpu_ms);
    web_cpu.push_back(s.web_cpu_ms);
    own.push_back(s.own_mib);
    web.push_back(s.web_mib);
    all.push_back(s.all_mib);
    if (s.seen_ms > s.fcp_ms) ++seen_after_fcp;
  }
};
Series floor_runs, kelva_runs;

// The floor window, started again once when it shows nothing: now and then its web
// view never paints the static page (a WebKit hiccup of its own, noted on stderr).
std::optional<Start> floor_start(const std::map<std::string, std::string>& env) {
  if (auto s = start_once({self_exe(), "--floor-window"}, env, kFloorMark)) return s;
  std::fprintf(stderr, "bench_gui_start: the floor window is started again\n");
  return start_once({self_exe(), "--floor-window"}, env, kFloorMark);
}

// Floor and kelva start alternately, so both meet the same machine load.
void BM_GuiColdStart(benchmark::State& state) {
  Fixture& f = fixture();
  // The first start of each migrates, fills caches and starts the sync agent: not counted.
  if (!floor_start(f.env) || !start_once({kelva_exe()}, f.env, home_mark())) {
    state.SkipWithError("no first paint within a minute");
    return;
  }
  for (auto _ : state) {
    auto floor = floor_start(f.env);
    auto kelva = start_once({kelva_exe()}, f.env, home_mark());
    if (!floor || !kelva) {
      state.SkipWithError("no first paint within a minute");
      break;
    }
    floor_runs.add(*floor);
    kelva_runs.add(*kelva);
    state.SetIterationTime(kelva->paint_ms / 1e3);
  }
  const double floor_ms = median(floor_runs.paint);
  const double start_ms = median(kelva_runs.paint);
  state.counters["floor_ms"] = floor_ms;
  state.counters["start_ms"] = start_ms;
  state.counters["ratio"] = floor_ms > 0 ? start_ms / floor_ms : 0;
}
BENCHMARK(BM_GuiColdStart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(env_int("KELVA_BENCH_STARTS", 5));

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--floor-window") return run_floor_window();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (kelva_runs.paint.empty()) return 0;
  const double floor_own = median(floor_runs.own), own = median(kelva_runs.own);
  std::printf(
      "peak memory (MiB, median): floor window process %.0f + web process %.0f (all WebKit processes %.0f); "
      "kelva %.0f + web process %.0f (all %.0f)\n",
      floor_own, median(floor_runs.web), median(floor_runs.all), own, median(kelva_runs.web), median(kelva_runs.all));
  std::printf(
      "memory ratio (kelva process / floor window process): %.2f (goal ≤ 1.3); with every WebKit process: "
      "%.2f\n",
      own / floor_own, median(kelva_runs.all) / median(floor_runs.all));
  std::printf(
      "CPU time up to the first paint (ms, median): floor window %.0f + web process %.0f; kelva %.0f + web "
      "process %.0f\n",
      median(floor_runs.own_cpu), median(floor_runs.web_cpu), median(kelva_runs.own_cpu), median(kelva_runs.web_cpu));
  std::printf("exec → the page's navigation began (ms, median): floor %.0f, kelva %.0f\n",
              median(floor_runs.navigation), median(kelva_runs.navigation));
  std::printf(
      "in the page, from its navigation (ms, median): floor document %.0f, DOMContentLoaded %.0f, loaded %.0f, first "
      "contentful paint %.0f; kelva document %.0f, DOMContentLoaded %.0f, loaded %.0f, %s in the document %.0f, "
      "first contentful paint %.0f, two frames later %.0f\n",
      median(floor_runs.document), median(floor_runs.ready), median(floor_runs.loaded), median(floor_runs.fcp),
      median(kelva_runs.document), median(kelva_runs.ready), median(kelva_runs.loaded), home_mark(),
      median(kelva_runs.seen), median(kelva_runs.fcp), median(kelva_runs.framed));
  if (kelva_runs.seen_after_fcp > 0) {
    std::printf("%zu of %zu starts painted content before %s was in the document\n", kelva_runs.seen_after_fcp,
                kelva_runs.paint.size(), home_mark());
  }
  const double floor_ms = median(floor_runs.paint), start_ms = median(kelva_runs.paint);
  std::printf(
      "cold start, exec → first contentful paint (median of %zu): floor (static page) %.0f ms, kelva home %.0f ms, "
      "ratio %.2f (goal ≤ 1.4)\n",
      kelva_runs.paint.size(), floor_ms, start_ms, start_ms / floor_ms);
  return 0;
}
