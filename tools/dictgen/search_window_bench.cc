// The search through the real window on the EDICT + WordNet dictionary: the optimised
// kelva under a private X server, driven through WebKitWebDriver against the standalone
// fake server, at home with the eng-jpn dictionary enabled.
//
// Per query class it times, inside the page:
// - the round trip of the search command through the bridge (post → the answer read
//   as a value), the same query many times;
// - Enter in the title-bar search → the results painted (the first frame after the
//   results are in the DOM), each query of the class once (a query searched before
//   would be answered from the UI's cache). Each Enter comes after a pause, as a
//   user's does (KELVA_BENCH_PAUSE_MS, 300 ms): the screen it leaves shows the last
//   search's results in full, not just the first few that were painted at once. The
//   page's first Enter (the first query of the first class, on a freshly loaded page)
//   is printed apart, against its class's later Enters (goal: within 1.3× their p50):
//   the median of KELVA_BENCH_FIRST_PAGES (5) such pages, each loaded afresh, as one
//   sample of it swings by 20-30 ms between runs.
// Floors, from the same run:
// - the round trip's: the core search itself, search_entries of the same query on the
//   same database in this process, timed beside each round trip; and the bridge alone
//   carrying as many bytes as the class's median answer, a message the window answers
//   at once with a string of that size, parsed the same way;
// - Enter -> painted's: the engine's own, after the next pause the markup that Enter's
//   first paint showed put in place of the results on screen as ready-made elements
//   and timed to its paint the same way (style, layout, the next frame and its paint;
//   no bridge, no script of the UI);
// - the bridge's own: a message the window answers at once on its main thread (no
//   command, no worker), as the mean of many in a row since the page's clock counts
//   whole milliseconds.
// Also printed: the peak resident memory of the kelva process at home, once its search
// structures are built.
// Targets: round trip p95 <= 3 ms, Enter -> painted p95 <= 33 ms for every class.
//
// The queries are drawn from the dictionary: frequent headwords, readings, inflected
// forms, one- and two-letter prefixes, and headwords with two letters exchanged that
// find nothing (the suggestions' page).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_data.h"
#include "fakes/fake_server.h"
#include "modes/gui/window_test_support.h"
#include "pellum/db/pool.h"
#include "pellum/dict/entry_view_json.h"
#include "pellum/dict/lookup.h"
#include "pellum/dict/pairs.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/search_builds.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using kelva_lib::modes::gui::testing::WebDriver;
using kelva_lib::modes::gui::testing::Xvfb;
using nlohmann::json;

constexpr const char kLang[] = "eng-jpn";

// The kelva to drive: this build's, or KELVA_BENCH_EXE (another build's, to compare).
std::string kelva_exe() {
  const char* other = std::getenv("KELVA_BENCH_EXE");
  return other ? other : KELVA_EXE;
}

int env_count(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(1, std::atoi(v)) : fallback;
}

// Fails the run; main reports it once the fixtures (X server, fake server, driver and
// app) are gone.
[[noreturn]] void die(const std::string& why) { throw std::runtime_error(why); }

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The texts of the statement's first column.
std::vector<std::string> column(const pellum::db::PellumPool& pool, const std::string& sql) {
  auto conn = pool.get();
  if (!conn) die(conn.error().chain());
  auto st = (*conn)->prepare(sql);
  if (!st) die(st.error().chain());
  std::vector<std::string> out;
  while (true) {
    auto more = st->step();
    if (!more) die(more.error().chain());
    if (!*more) break;
    out.emplace_back(st->column_text(0));
  }
  return out;
}

struct QueryClass {
  std::string name;
  std::vector<std::string> queries;
};

// Headwords with two neighbouring letters exchanged that find nothing.
std::vector<std::string> misspellings(const pellum::db::PellumPool& pool, const std::vector<std::string>& words,
                                      size_t n) {
  std::vector<std::string> out;
  for (const std::string& w : words) {
    if (out.size() == n) break;
    std::string m = w;
    std::swap(m[m.size() / 2], m[m.size() / 2 + 1]);
    if (m == w) continue;
    auto page = pellum::dict::search_entries(pool, kLang, m, 1, 20, {});
    if (page && page->entries.empty()) out.push_back(m);
  }
  return out;
}

std::vector<QueryClass> query_classes(const pellum::db::PellumPool& pool, size_t n) {
  const std::string limit = std::to_string(n);
  std::vector<QueryClass> classes;
  classes.push_back({"english_word", column(pool,
                                            "SELECT headword FROM entries WHERE lang = 'eng' AND frequency_rank "
                                            "IS NOT NULL AND headword GLOB '[a-z][a-z][a-z]*' AND headword NOT "
                                            "GLOB '*[^a-z]*' ORDER BY frequency_rank LIMIT " +
                                                limit)});
  classes.push_back({"kana", column(pool,
                                    "SELECT DISTINCT reading FROM readings JOIN entries ON entries.id = "
                                    "readings.id >> 16 WHERE entries.frequency_rank IS NOT NULL ORDER BY "
                                    "entries.frequency_rank LIMIT " +
                                        limit)});
  classes.push_back({"kanji", column(pool,
                                     "SELECT headword FROM entries WHERE lang = 'jpn' AND frequency_rank IS NOT "
                                     "NULL AND headword NOT GLOB '*[ぁ-ヿ]*' ORDER BY frequency_rank LIMIT " +
                                         limit)});
  classes.push_back({"romaji", column(pool,
                                      "SELECT DISTINCT romaji FROM readings JOIN entries ON entries.id = "
                                      "readings.id >> 16 WHERE entries.frequency_rank IS NOT NULL AND "
                                      "length(romaji) >= 4 ORDER BY entries.frequency_rank LIMIT " +
                                          limit)});
  // One form per entry: two forms of one entry in a row would show the same results,
  // which the Enter timing could not tell from the page before.
  classes.push_back({"inflected", column(pool,
                                         "SELECT min(text) FROM inflection_texts WHERE text GLOB '[a-z]*' "
                                         "GROUP BY id >> 16 ORDER BY id >> 16 LIMIT " +
                                             limit)});
  std::vector<std::string> letters;
  for (char c = 'a'; c <= 'z'; ++c) letters.emplace_back(1, c);
  classes.push_back({"prefix_1", letters});
  classes.push_back({"prefix_2", column(pool,
                                        "SELECT p FROM (SELECT substr(headword, 1, 2) AS p, count(*) AS n FROM "
                                        "entries WHERE lang = 'eng' AND headword GLOB '[a-z][a-z]*' GROUP BY p) "
                                        "ORDER BY n DESC LIMIT " +
                                            limit)});
  const auto long_words = column(pool,
                                 "SELECT headword FROM entries WHERE lang = 'eng' AND frequency_rank IS NOT NULL "
                                 "AND length(headword) >= 7 AND headword NOT GLOB '*[^a-z]*' ORDER BY "
                                 "frequency_rank LIMIT " +
                                     std::to_string(n * 4));
  classes.push_back({"misspelling", misspellings(pool, long_words, n)});
  const auto phrases = column(pool,
                              "SELECT headword FROM entries WHERE lang = 'eng' AND headword GLOB '[a-z]* "
                              "[a-z]* [a-z]*' AND headword NOT GLOB '*[^a-z ]*' AND length(headword) BETWEEN 10 "
                              "AND 24 ORDER BY id LIMIT " +
                                  std::to_string(n * 4));
  classes.push_back({"misspelt_phrase", misspellings(pool, phrases, n)});
  return classes;
}

// The data directory of the bench's kelva: a copy of the built dictionary with the
// eng-jpn pair enabled.
void prepare_device(const fs::path& source, const fs::path& data) {
  fs::create_directories(data);
  for (const char* f : {"user.db", "dictionary.db"}) fs::copy_file(source / f, data / f);
  auto pool = pellum::db::open_user_database(data, 1, pellum::dict::attach_dictionary);
  if (!pool) die(pool.error().chain());
  if (auto r = pellum::dict::enable_dictionary_pair(*pool, "eng", "jpn"); !r) die(r.error().chain());
}

// The kelva process the driver started (run with --automation, our data directory).
std::optional<pid_t> kelva_pid(const std::string& env_entry) {
  std::error_code ec;
  const auto ours = fs::canonical(kelva_exe(), ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e2;
    if (fs::read_symlink(entry.path() / "exe", e2) != ours) continue;
    const std::string cmdline = kelva_lib::test_support::read_file(entry.path() / "cmdline");
    const std::string environ_text = kelva_lib::test_support::read_file(entry.path() / "environ");
    if (cmdline.find("--automation") == std::string::npos) continue;
    if (environ_text.find(env_entry + '\0') == std::string::npos) continue;
    return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

// A field of /proc/PID/status in KiB.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// The page-side scripts; each returns milliseconds (or an error text).
std::string round_trip_script(const std::string& q) {
  return "const s = performance.now();"
         "return window.webkit.messageHandlers.kelva.postMessage({type: 'invoke', command: 'paginate_entries', "
         "args: {lang: '" +
         std::string(kLang) + "', q: " + json(q).dump() +
         ", refresh: true}})"
         ".then(t => { const r = typeof t === 'string' ? JSON.parse(t) : t;"
         " return r.ok ? performance.now() - s : 'failed: ' + JSON.stringify(r.error); });";
}

// Enter in the search box: the form's submission (what Enter does), then the first
// frame painted after the dictionary screen shows another result list or the empty
// page of the query.
std::string enter_script(const std::string& q) {
  return R"JS(
const q = )JS" +
         json(q).dump() + R"JS(;
const signature = () => {
  const screen = document.querySelector('[data-screen="dictionary"]');
  if (!screen) return '';
  const ids = [...screen.querySelectorAll('[data-entry]')].map(e => e.dataset.entry).join(',');
  const empty = screen.querySelector('.no-results');
  return ids !== '' ? ids : (empty ? empty.innerText : '');
};
const before = signature();
// When the search command's answer came back (the bridge's handler, wrapped once; the
// page posts each message as its JSON text).
const handler = window.webkit.messageHandlers.kelva;
if (!handler.__timed) {
  const post = handler.postMessage.bind(handler);
  const searches = (m) => String(m).startsWith('{"type":"invoke","command":"paginate_entries"');
  handler.postMessage = (m) => post(m).then((r) => { if (searches(m)) window.__answered = performance.now(); return r; });
  handler.__timed = true;
}
window.__answered = null;
const input = document.getElementById('titlebar-search');
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, q);
return new Promise((resolve) => {
  const start = performance.now();
  const painted = () => {
    const shown = performance.now();
    window.__shownHtml = document.querySelector('[data-screen="dictionary"] :is(.results, .no-results)')?.outerHTML;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve([performance.now() - start, (window.__answered ?? shown) - start, shown - start, window.__submitted]);
      channel.port2.postMessage(null);
    });
  };
  const done = () => {
    const now = signature();
    if (now === '' || now === before) return false;
    // The text of the empty page shows the query with its runs of blanks collapsed.
    if (!now.includes(',') && document.querySelector('.no-results') && !now.includes(q.replace(/\s+/g, ' '))) return false;
    return true;
  };
  const observer = new MutationObserver(() => {
    if (done()) { observer.disconnect(); painted(); }
  });
  observer.observe(document.getElementById('root'), {subtree: true, childList: true, characterData: true});
  setTimeout(() => { observer.disconnect(); resolve('timeout'); }, 10000);
  input.form.requestSubmit();
  window.__submitted = performance.now() - start;
});
)JS";
}

// The engine's floor for the last Enter: its first paint's markup, already parsed, in
// place of the results on screen (hidden, as a replaced list leaves the layout), timed
// to the frame painted after it; the screen is put back afterwards.
constexpr const char* kStaticPaintScript = R"JS(
const screen = document.querySelector('[data-screen="dictionary"]');
const current = screen && screen.querySelector(':is(.results, .no-results)');
if (!current || !window.__shownHtml) return 'nothing to replace';
const template = document.createElement('template');
template.innerHTML = window.__shownHtml;
const made = template.content.firstElementChild;
return new Promise((resolve) => {
  const start = performance.now();
  current.style.display = 'none';
  current.after(made);
  requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const took = performance.now() - start;
      made.remove();
      current.style.display = '';
      resolve(took);
    };
    channel.port2.postMessage(null);
  });
});
)JS";

// The bridge alone with a reply of `bytes` bytes, answered at once on the window's
// main thread (a benchmark-only message of the test build).
std::string filler_script(size_t bytes) {
  return "const s = performance.now();"
         "return window.webkit.messageHandlers.kelva.postMessage({type: 'filler', bytes: " +
         std::to_string(bytes) +
         "}).then(t => { const r = JSON.parse(t); return r.ok ? performance.now() - s : 'failed'; });";
}

struct Samples {
  std::vector<double> floor_ms, round_trip_ms, enter_ms, static_ms, bridge_ms, answer_bytes;
  std::vector<double> answered_ms, shown_ms;  // Enter -> the answer came, -> the results were in the DOM
  size_t queries = 0;
};

void run() {
  const int repeats = env_count("KELVA_BENCH_ROUND_TRIPS", 10);
  const size_t per_class = static_cast<size_t>(env_count("KELVA_BENCH_QUERIES", 30));
  const auto pause = std::chrono::milliseconds(env_count("KELVA_BENCH_PAUSE_MS", 300));

  const fs::path source = dictgen::ensure_bench_dictionary("bench_search_window");
  kelva_lib::test_support::TempDir root;
  const fs::path data = root.path() / "data" / "kelva";
  prepare_device(source, data);

  // The floor's own pool on the same files, with its search structures built.
  auto runtime = base::Runtime::open();
  if (!runtime) die(runtime.error().chain());
  auto opened = pellum::db::open_user_database(data, 1, pellum::dict::attach_dictionary);
  if (!opened) die(opened.error().chain());
  const pellum::db::PellumPool pool = std::move(*opened);
  std::optional<pellum::dict::SearchBuilds> builds;
  builds.emplace(**runtime);
  pellum::dict::refresh_search_structures(pool);

  auto xvfb = Xvfb::start();
  if (!xvfb) die("Xvfb did not start");
  auto server = fakes::FakeServerProcess::start("{}");
  if (!server) die(server.error().chain());
  fs::create_directories(root.path() / "rt");
  ::chmod((root.path() / "rt").c_str(), 0700);
  const std::string data_home = (root.path() / "data").string();
  const std::map<std::string, std::string> env = {
      {"HOME", root.path().string()},
      {"XDG_RUNTIME_DIR", (root.path() / "rt").string()},
      {"XDG_DATA_HOME", data_home},
      {"XDG_CONFIG_HOME", (root.path() / "config").string()},
      {"XDG_CACHE_HOME", (root.path() / "cache").string()},
      {"DISPLAY", xvfb->display()},
      {"KELVA_TEST_API_URL", (*server)->api_url()},
      {"KELVA_TEST_SITE_URL", (*server)->api_url()},
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};

  std::vector<QueryClass> classes;
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (builds->completed() < 2) {
      if (std::chrono::steady_clock::now() > until) die("the floor's search structures were not built");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    classes = query_classes(pool, per_class);
    // KELVA_BENCH_CLASSES: only the classes named (comma-separated), for profiling one.
    if (const char* only = std::getenv("KELVA_BENCH_CLASSES")) {
      const std::string wanted = std::string(",") + only + ",";
      std::erase_if(classes, [&](const QueryClass& c) { return wanted.find("," + c.name + ",") == std::string::npos; });
    }
  }

  // The app starts a sync agent for itself; it goes with the bench, after the app.
  struct Agents {
    std::string env_entry;
    ~Agents() { kelva_lib::modes::gui::testing::kill_sync_agents(kelva_exe(), env_entry); }
  } agents{"XDG_DATA_HOME=" + data_home};
  auto driver = WebDriver::start(env, root.path().string());
  if (!driver) die("WebKitWebDriver did not start");
  std::string why;
  if (!driver->new_session(kelva_exe(), why)) die("no session: " + why);
  auto wait_for = [&](const std::string& script, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto v = driver->execute(script);
      // An error (a script cut off by a page load) is not an answer yet.
      if (!v.is_null() && !(v.is_object() && v.contains("error"))) return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return json();
  };
  if (wait_for("return location.pathname === '/home' && document.getElementById('root').innerText.trim() !== '' "
               "? true : null;",
               std::chrono::seconds(60)) != json(true)) {
    die("the home screen never came");
  }
  const auto pid = kelva_pid("XDG_DATA_HOME=" + data_home);
  if (!pid) die("the kelva process was not found");
  // At home: the search structures are built once a one-letter search answers quickly.
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int quick = 0;
    while (quick < 3) {
      if (std::chrono::steady_clock::now() > until) die("kelva's search structures were not built");
      const json v = driver->execute(round_trip_script("e"));
      quick = v.is_number() && v.get<double>() < 30 ? quick + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // A one-letter search answers quickly once the ranking keys are built, but the
  // suggestion index may still be building on a thread of its own: the timings start
  // once kelva is idle.
  if (!kelva_lib::modes::gui::testing::wait_until_idle(*pid, std::chrono::minutes(2))) {
    die("kelva never went idle at home");
  }
  constexpr int kBridgeMessages = 500;
  const json bridge_alone = driver->execute(
      "return (async () => { const h = window.webkit.messageHandlers.kelva; const s = performance.now();"
      " for (let i = 0; i < " +
      std::to_string(kBridgeMessages) +
      "; ++i) JSON.parse(await h.postMessage({type: 'none'}));"
      " return (performance.now() - s) / " +
      std::to_string(kBridgeMessages) + "; })();");
  const long peak_kib = status_kib(*pid, "VmHWM");
  const long rss_kib = status_kib(*pid, "VmRSS");

  std::map<std::string, Samples> samples;
  for (const QueryClass& c : classes) {
    Samples& s = samples[c.name];
    s.queries = c.queries.size();
    for (int r = 0; r < repeats; ++r) {
      for (const std::string& q : c.queries) {
        const auto start = std::chrono::steady_clock::now();
        auto page = pellum::dict::search_entries(pool, kLang, q, 1, 20, {});
        s.floor_ms.push_back(ms_since(start));
        if (!page) die(page.error().chain());
        if (r == 0) s.answer_bytes.push_back(static_cast<double>(base::json::to_json(*page).size()));
        const json v = driver->execute(round_trip_script(q));
        if (!v.is_number()) die("round trip of " + q + ": " + v.dump());
        s.round_trip_ms.push_back(v.get<double>());
      }
    }
    const auto median_bytes = static_cast<size_t>(percentile(s.answer_bytes, 0.5));
    for (size_t i = 0; i < s.round_trip_ms.size(); ++i) {
      const json v = driver->execute(filler_script(median_bytes));
      if (!v.is_number()) die("the bridge with " + std::to_string(median_bytes) + " bytes: " + v.dump());
      s.bridge_ms.push_back(v.get<double>());
    }
  }
  // The dictionary screen of eng-jpn, which the title-bar search then goes to, loaded
  // afresh (a new document, its query cache empty).
  const auto load_dictionary_screen = [&] {
    driver->execute("location.assign('/dict/" + std::string(kLang) + "'); return null;");
    if (wait_for("return location.search === '' && document.querySelector('[data-screen=\"dictionary\"]') ? true "
                 ": null;",
                 std::chrono::seconds(60)) != json(true)) {
      die("the dictionary screen never came");
    }
  };
  size_t timeouts = 0;
  // The page's first Enter: the first query of the first class, on a page that has shown
  // no result list yet; once on each of several freshly loaded pages.
  std::vector<json> firsts;
  const int first_pages = classes.empty() ? 0 : env_count("KELVA_BENCH_FIRST_PAGES", 5);
  for (int p = 0; p < first_pages; ++p) {
    load_dictionary_screen();
    std::this_thread::sleep_for(pause);
    const json v = driver->execute(enter_script(classes.front().queries.front()));
    if (!v.is_array()) die("the page's first Enter: " + v.dump());
    firsts.push_back(v);
  }
  if (classes.empty()) load_dictionary_screen();
  bool first_skipped = false;  // the first query, timed above
  for (const QueryClass& c : classes) {
    for (const std::string& q : c.queries) {
      if (!first_skipped) {
        first_skipped = true;
        continue;
      }
      std::this_thread::sleep_for(pause);
      const json v = driver->execute(enter_script(q));
      if (!v.is_array()) {
        std::fprintf(stderr, "bench_search_window: Enter on %s: %s at %s\n", q.c_str(), v.dump().c_str(),
                     driver
                         ->execute("return location.pathname + location.search + ' ' + "
                                   "document.body.innerText.slice(0, 300);")
                         .dump()
                         .c_str());
        ++timeouts;
        continue;
      }
      samples[c.name].enter_ms.push_back(v[0].get<double>());
      samples[c.name].answered_ms.push_back(v[1].get<double>());
      samples[c.name].shown_ms.push_back(v[2].get<double>());
      std::this_thread::sleep_for(pause);
      const json floor = driver->execute(kStaticPaintScript);
      if (!floor.is_number()) die("the static paint after " + q + ": " + floor.dump());
      samples[c.name].static_ms.push_back(floor.get<double>());
      if (std::getenv("KELVA_BENCH_TRACE")) {
        std::fprintf(stderr, "%s %s static %s\n", q.c_str(), v.dump().c_str(), floor.dump().c_str());
      }
    }
  }
  const long peak_after_kib = status_kib(*pid, "VmHWM");
  driver->quit();

  std::printf(
      "search through the window, %s, full dictionary; ms; targets: round trip p95 <= 3, Enter -> painted "
      "p95 <= 33\n",
      kLang);
  if (timeouts) std::printf("%zu searches through the search box never showed their results\n", timeouts);
  std::printf("kelva at home: peak RSS %.1f MiB (RSS %.1f MiB); after the searches: peak %.1f MiB\n",
              static_cast<double>(peak_kib) / 1024.0, static_cast<double>(rss_kib) / 1024.0,
              static_cast<double>(peak_after_kib) / 1024.0);
  if (bridge_alone.is_number()) {
    std::printf("the bridge alone (a message answered at once on the main thread): mean %.3f ms over %d\n",
                bridge_alone.get<double>(), kBridgeMessages);
  }
  std::printf(
      "Enter -> painted, each after a pause of %lld ms; p50 of its steps: the answer came (answer50), the results "
      "in the DOM (dom50)\n",
      static_cast<long long>(pause.count()));
  std::printf("bridge: the bridge alone carrying the class's median answer size (bytes50), answered at once\n");
  std::printf("static: Enter's first paint as ready-made markup in place of the results (the engine's floor)\n");
  std::printf("%-16s %5s | %8s %8s | %8s %8s %8s | %8s %8s %8s | %9s %6s | %8s %8s %8s | %8s %8s | %7s %7s %7s\n",
              "class", "n", "floor50", "floor95", "rt50", "rt95", "rt99", "bytes50", "bridge50", "bridge95", "answer50",
              "dom50", "enter50", "enter95", "enter99", "static50", "static95", "rt/fl50", "rt/br95", "en/st95");
  if (!firsts.empty()) {
    const Samples& s = samples[classes.front().name];
    const double later50 = percentile(s.enter_ms, 0.5);
    std::vector<double> painted, answered, shown;
    std::string each;
    for (const json& v : firsts) {
      painted.push_back(v[0].get<double>());
      answered.push_back(v[1].get<double>());
      shown.push_back(v[2].get<double>());
      each += (each.empty() ? "" : ", ") + std::to_string(static_cast<int>(v[0].get<double>()));
    }
    const double first50 = percentile(painted, 0.5);
    std::printf(
        "the page's first search (%s, \"%s\"), median of %zu freshly loaded pages (%s): Enter -> painted %.1f ms "
        "(the answer came %.1f, the results in the DOM %.1f); the class's later searches p50 %.1f (answer %.1f, DOM "
        "%.1f); first / later p50 %.2f (goal <= 1.3)\n",
        classes.front().name.c_str(), classes.front().queries.front().c_str(), firsts.size(), each.c_str(), first50,
        percentile(answered, 0.5), percentile(shown, 0.5), later50, percentile(s.answered_ms, 0.5),
        percentile(s.shown_ms, 0.5), later50 > 0 ? first50 / later50 : 0.0);
  }
  for (const QueryClass& c : classes) {
    const Samples& s = samples[c.name];
    const double f50 = percentile(s.floor_ms, 0.5);
    const double r50 = percentile(s.round_trip_ms, 0.5);
    const double r95 = percentile(s.round_trip_ms, 0.95);
    const double b95 = percentile(s.bridge_ms, 0.95);
    const double e95 = percentile(s.enter_ms, 0.95);
    const double s95 = percentile(s.static_ms, 0.95);
    std::printf(
        "%-16s %5zu | %8.3f %8.3f | %8.3f %8.3f %8.3f | %8.0f %8.3f %8.3f | %9.1f %6.1f | %8.1f %8.1f %8.1f | %8.1f "
        "%8.1f | %7.1f %7.1f %7.1f\n",
        c.name.c_str(), s.queries, f50, percentile(s.floor_ms, 0.95), r50, r95, percentile(s.round_trip_ms, 0.99),
        percentile(s.answer_bytes, 0.5), percentile(s.bridge_ms, 0.5), b95, percentile(s.answered_ms, 0.5),
        percentile(s.shown_ms, 0.5), percentile(s.enter_ms, 0.5), e95, percentile(s.enter_ms, 0.99),
        percentile(s.static_ms, 0.5), s95, f50 > 0 ? r50 / f50 : 0.0, b95 > 0 ? r95 / b95 : 0.0,
        s95 > 0 ? e95 / s95 : 0.0);
  }
  builds.reset();
}

}  // namespace

int main() {
  try {
    run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_search_window: %s\n", e.what());
    return 1;
  }
  return 0;
}
