// kelva_fake_server: the fake API (and the storage host) as a process of its own.
// fakes/fake_server.h describes the seed, the ready line and the control port.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_api.h"
#include "fakes/nginx.h"

namespace {

using json = nlohmann::json;

// Holds the fake API and the optional nginx storage host, and translates between their interfaces
// and the JSON of the control port. The start-up seed and POST /seed both go through apply().
struct Server {
  std::unique_ptr<fakes::FakeApi> api;
  std::unique_ptr<fakes::Nginx> storage;
  std::mutex mu;  // seeding from the control port

  // Starts nginx on first need; later calls keep the running one, so files and URLs handed out
  // before stay valid.
  base::Result<void> ensure_storage() {
    if (storage) return {};
    auto n = fakes::Nginx::start();
    if (!n) return base::fail(std::move(n).error());
    storage = std::move(*n);
    return {};
  }

  // A string is taken as its raw text, other values as their JSON: "abc" gives abc without quotes,
  // while {"a":1} gives {"a":1}. A seed can thus hold feed pages that are not valid JSON.
  static std::string text_of(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

  // Parts are applied in the order below, and a missing key leaves that part as it is. An error
  // return at the artifact comes after the tokens, cards and other earlier parts have taken
  // effect, but before the faults are added.
  base::Result<void> apply(const json& seed) {
    if (!seed.is_object()) return base::fail(base::ErrorKind::Parse, "the seed is not a JSON object");
    // The control server handles requests on several threads, so two seeds could otherwise
    // interleave or both start nginx.
    std::lock_guard lock(mu);
    for (const auto& t : seed.value("tokens", json::array())) api->add_token(t.get<std::string>());
    for (const auto& c : seed.value("cards", json::array())) api->seed_card(c.dump());
    for (const auto& r : seed.value("reviews", json::array())) api->seed_review(r.dump());
    for (const auto& s : seed.value("review_sessions", json::array())) api->seed_review_session(s.dump());
    if (seed.contains("settings")) api->set_settings(seed["settings"].dump());
    if (seed.contains("fsrs_parameters")) api->set_fsrs_parameters(seed["fsrs_parameters"].dump());
    if (seed.contains("page_size")) api->set_page_size(seed["page_size"].get<size_t>());
    for (const auto& l : seed.value("login_codes", json::array())) {
      api->add_login_code(l.value("code", ""), l.value("verifier", ""));
    }
    // items() of a temporary would dangle: the feeds are bound first.
    const json feeds = seed.value("dictionary_feeds", json::object());
    for (const auto& [lang, pages] : feeds.items()) {
      std::vector<std::string> texts;
      for (const auto& p : pages) texts.push_back(text_of(p));
      api->set_dictionary_feed(lang, std::move(texts));
    }
    if (seed.contains("artifact")) {
      const json& a = seed["artifact"];
      std::ifstream in(a.value("file", ""), std::ios::binary);
      if (!in) return base::fail(base::ErrorKind::Io, "cannot read the artifact file {}", a.value("file", ""));
      std::stringstream bytes;
      bytes << in.rdbuf();
      std::optional<std::string> redirect;
      // With "storage" set, the same bytes are also put under nginx, and the API gets that file's
      // URL as the redirect. The file is written first, so the URL works as soon as the API knows
      // it.
      if (a.value("storage", false)) {
        TRY(ensure_storage());
        TRY(storage->write_file("artifact.bin", bytes.str()));
        redirect = storage->url("artifact.bin");
      }
      // The default etag contains its double quotes, as HTTP requires of an entity tag.
      api->set_artifact(bytes.str(), a.value("etag", "\"fake-artifact\""), redirect);
    }
    for (const auto& f : seed.value("faults", json::array())) {
      fakes::Fault fault;
      fault.method = f.value("method", "");
      fault.path = f.value("path", "");
      fault.times = f.value("times", -1);
      fault.delay = std::chrono::milliseconds(f.value("delay_ms", 0));
      fault.close_before_headers = f.value("close_before_headers", false);
      fault.status = f.value("status", 0);
      fault.body = f.value("body", "");
      // These limits are set only when their key is present, because a limit of 0 bytes is not the
      // same as no limit.
      if (f.contains("stall_after_bytes")) fault.stall_after_bytes = f["stall_after_bytes"].get<size_t>();
      if (f.contains("drop_after_bytes")) fault.drop_after_bytes = f["drop_after_bytes"].get<size_t>();
      if (f.contains("huge_body_bytes")) fault.huge_body_bytes = f["huge_body_bytes"].get<size_t>();
      if (f.contains("drip_ms")) fault.drip_every = std::chrono::milliseconds(f["drip_ms"].get<int64_t>());
      fault.endless_feed = f.value("endless_feed", false);
      fault.skip = f.value("skip", 0);
      api->add_fault(std::move(fault));
    }
    return {};
  }

  // Builds one snapshot from the API's records. The API hands out records as JSON text, which is
  // parsed here so that they appear as nested objects and not as quoted strings.
  json state() const {
    auto objects = [](const std::vector<std::string>& texts) {
      json out = json::array();
      for (const auto& t : texts) out.push_back(json::parse(t));
      return out;
    };
    json journal = json::array();
    for (const auto& e : api->journal()) {
      json headers = json::object();
      // The headers become an object, so if a name repeats, the last value stays.
      for (const auto& [k, v] : e.headers) headers[k] = v;
      journal.push_back(
          json{{"method", e.method}, {"target", e.target}, {"path", e.path}, {"headers", headers}, {"body", e.body}});
    }
    return json{{"cards", objects(api->cards())},
                {"reviews", objects(api->reviews())},
                {"review_sessions", objects(api->review_sessions())},
                {"settings", json::parse(api->settings())},
                {"event_uploads", api->event_uploads()},
                {"events", api->opened_event_uploads()},
                {"journal", journal}};
  }
};

int usage() {
  std::fprintf(stderr, "usage: kelva_fake_server [--seed FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string seed_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A trailing --seed without a file name fails this test and ends in the usage message, as does
    // an unknown argument.
    if (a == "--seed" && i + 1 < argc) {
      seed_path = argv[++i];
    } else {
      return usage();
    }
  }
  // Every thread started from here on inherits the mask, so only sigwait sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  // Declared before the control server, so it is destroyed after it: the handlers below hold a
  // reference to it.
  Server server;
  auto api = fakes::FakeApi::start();
  if (!api) {
    std::fprintf(stderr, "kelva_fake_server: %s\n", api.error().chain().c_str());
    return 1;
  }
  server.api = std::move(*api);
  if (!seed_path.empty()) {
    std::ifstream in(seed_path);
    // A file that cannot be opened reads as empty input, which is also discarded and reported as
    // not JSON.
    const json seed = json::parse(in, nullptr, false);
    if (seed.is_discarded()) {
      std::fprintf(stderr, "kelva_fake_server: the seed %s is not JSON\n", seed_path.c_str());
      return 1;
    }
    // The seed is applied before the ready line, so whoever waits for that line finds the data in
    // place, and a bad seed shows up as a missing line.
    if (auto r = server.apply(seed); !r) {
      std::fprintf(stderr, "kelva_fake_server: %s\n", r.error().chain().c_str());
      return 1;
    }
  }

  httplib::Server control;
  // Success is an empty 204; failure is a 400 with the error chain as plain text, which
  // FakeServerProcess::call copies into its own error.
  auto answer = [](httplib::Response& res, const base::Result<void>& r) {
    if (r) {
      res.status = 204;
    } else {
      res.status = 400;
      res.set_content(r.error().chain(), "text/plain");
    }
  };
  control.Get("/state", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(server.state().dump(), "application/json");
  });
  control.Post("/seed", [&](const httplib::Request& req, httplib::Response& res) {
    const json seed = json::parse(req.body, nullptr, false);
    answer(res, seed.is_discarded() ? base::Result<void>(base::fail(base::ErrorKind::Parse, "not JSON"))
                                    : server.apply(seed));
  });
  control.Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(json{{"token", server.api->issue_token()}}.dump(), "application/json");
  });
  control.Delete("/faults", [&](const httplib::Request&, httplib::Response& res) {
    server.api->clear_faults();
    res.status = 204;
  });
  control.Delete("/journal", [&](const httplib::Request&, httplib::Response& res) {
    server.api->clear_journal();
    res.status = 204;
  });
  control.Post("/release-stalls", [&](const httplib::Request&, httplib::Response& res) {
    server.api->release_stalls();
    res.status = 204;
  });
  // Binding is separate from listening because the kernel picks the port, and the ready line needs
  // its number.
  const int control_port = control.bind_to_any_port("127.0.0.1");
  if (control_port <= 0) {
    std::fprintf(stderr, "kelva_fake_server: no control port\n");
    return 1;
  }
  // The loop below waits until the server runs. stop() has no effect on a server that isn't
  // running yet, so a signal arriving too early would leave the join at the end waiting forever.
  std::thread control_thread([&] { control.listen_after_bind(); });
  while (!control.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Storage is null unless the start-up seed launched nginx. The line is printed once, so a
  // storage host started later by POST /seed doesn't appear in it.
  const json ready{
      {"api", server.api->base_url()},
      {"api_v6", server.api->base_url_v6()},
      {"control", fmt::format("http://127.0.0.1:{}", control_port)},
      {"storage", server.storage ? json(fmt::format("http://127.0.0.1:{}", server.storage->port())) : json(nullptr)},
      {"silent_port", server.api->silent_port()},
      {"closed_port", server.api->closed_port()}};
  std::printf("%s\n", ready.dump().c_str());
  // Stdout is fully buffered when it is a pipe. Without the flush the line would stay in this
  // process, and FakeServerProcess::start would give up after its 30 s.
  std::fflush(stdout);

  int sig = 0;
  // The main thread sleeps here until SIGTERM or SIGINT. Both are blocked, so they stay pending
  // for sigwait instead of killing the process.
  sigwait(&stop, &sig);
  // Makes listen_after_bind return so that the thread can be joined; destroying a joinable thread
  // would terminate the process.
  control.stop();
  control_thread.join();
  return 0;
}
