// The fake API's inside, shared by its files: the state it keeps, the fault layer in
// front of every request (fake_api_faults.cc), the router (fake_api_routes.cc) and one
// handler per resource (fake_api_<resource>.cc). The faults, the journal and the stored
// data are guarded by `mu`; handle() runs the router and the handlers with it held.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_api.h"

namespace fakes {

using json = nlohmann::json;

// A listening socket that never accepts: the kernel completes the handshake and the
// request waits forever.
struct RawSocket {
  int fd = -1;
  int port = 0;
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
};

// The normal answer to a request, before any fault disturbs it.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;
  std::optional<std::string> redirect;
};

// Fixed-width form of an API timestamp, so texts compare in time order.
std::string time_key(std::string_view t);
// {"errors":[{"code": code}]}
json errors(std::string_view code);
Answer json_answer(int status, const json& j);
Answer no_content();
Answer unauthorized();

struct FakeApi::Impl {
  std::unique_ptr<httplib::Server> v4, v6;
  std::thread t4, t6;
  int port = 0;
  RawSocket silent4, silent6, closed4, closed6;

  mutable std::mutex mu;
  std::condition_variable stall_cv;
  bool stopping = false;
  uint64_t stall_generation = 0;
  uint64_t endless_pages = 0;  // the answers of endless_feed faults so far
  std::vector<Fault> faults;
  std::vector<JournalEntry> journal;

  User user{.id = "3f0c8a52-6b1e-4c1f-9a55-1d2e3f4a5b6c", .email = "reader@example.com", .username = "reader"};
  json profile;
  std::set<std::string> tokens;
  std::map<std::pair<std::string, std::string>, bool> login_codes;
  std::map<std::string, std::string> pkce_codes;  // login code -> S256 challenge
  uint64_t next_token = 1;
  std::map<std::string, json> cards, reviews, sessions;
  std::map<std::string, json> installs;
  json settings = json{{"settings", json::array()}};
  json fsrs = json{{"parameters", nullptr}};
  size_t page_size = 100;
  std::map<std::string, std::vector<std::string>> feeds;
  std::optional<std::string> artifact, artifact_etag, artifact_redirect;
  std::vector<std::string> events;
  uint64_t feedback_count = 0;
  int64_t last_micros = 0;

  Impl();

  // --- Transport and faults (fake_api_faults.cc) -------------------------------------
  // Every request: the journal, the first matching fault, the normal answer unless the
  // fault replaces it, then the fault's disturbance of the answer.
  void handle(const httplib::Request& req, httplib::Response& res);
  // A huge or dripped body; false when the fault asks for neither.
  bool hostile_body(const Fault& fault, Answer& answer, httplib::Response& res);
  void setup(httplib::Server& s);

  // --- Routing and what several resources share (fake_api_routes.cc) -----------------
  // The normal answer of the API: the request's resource handler, or 404.
  Answer route(const httplib::Request& req);
  // Server time: strictly increasing, whole microseconds.
  std::string now();
  bool authorized(const httplib::Request& req) const;

  // The modification feeds page `store` in (time field, id) order: `since` keeps what
  // changed after that time, `after` (the key "time id" of a page's last entry) what
  // comes after that entry. The order is indexed once per change of the stored data, so
  // a walk through a large feed costs a lookup per page.
  struct FeedIndex {
    uint64_t generation = ~uint64_t{0};
    std::vector<std::pair<std::string, const json*>> items;  // sorted by key
  };
  uint64_t data_generation = 0;
  std::map<std::pair<const void*, std::string>, FeedIndex> feed_indexes;
  const FeedIndex& feed_index(const std::map<std::string, json>& store, const char* field);
  json page(const std::map<std::string, json>& store, const char* field, const httplib::Request& req);

  // --- The resources' handlers ---------------------------------------------------------
  // Each answers the requests of its resource, or nothing for one it does not know (the
  // router then answers 404). `body` is the request's parsed JSON (null when empty).
  using Handler = std::optional<Answer> (Impl::*)(const httplib::Request& req, const json& body);

  // fake_api_account.cc: sign-in (the login-code exchange and the site's login page),
  // install registration, the profile, settings.
  std::optional<Answer> route_sign_in(const httplib::Request& req, const json& body);
  std::optional<Answer> route_installs(const httplib::Request& req, const json& body);
  std::optional<Answer> route_account(const httplib::Request& req, const json& body);
  std::optional<Answer> route_settings(const httplib::Request& req, const json& body);
  std::string issue();
  // A one-time login code issued for `challenge`.
  std::string new_login_code(std::string_view challenge);
  bool take_pkce_code(const std::pair<std::string, std::string>& key);

  // fake_api_cards.cc
  std::optional<Answer> route_cards(const httplib::Request& req, const json& body);
  json complete_card(json card);

  // fake_api_reviews.cc: reviews with the FSRS parameters, and review sessions (the open
  // one, the feed, a session's updates and heartbeats).
  std::optional<Answer> route_reviews(const httplib::Request& req, const json& body);
  std::optional<Answer> route_review_sessions(const httplib::Request& req, const json& body);
  json heads() const;
  json new_session(const std::string& id);
  void count_reviews(json& session);

  // fake_api_dictionary.cc: the feed pages and the artifact.
  std::optional<Answer> route_dictionary(const httplib::Request& req, const json& body);

  // fake_api_reports.cc: usage events and feedback.
  std::optional<Answer> route_events(const httplib::Request& req, const json& body);
  std::optional<Answer> route_feedback(const httplib::Request& req, const json& body);
};

}  // namespace fakes
