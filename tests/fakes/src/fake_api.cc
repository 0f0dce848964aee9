#include "fakes/fake_api.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "base/time.h"
#include "base/uuid.h"
#include "cipher_utils/base64.h"
#include "cipher_utils/payload_cipher.h"

namespace fakes {

using json = nlohmann::json;

std::optional<std::string> JournalEntry::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return v;
    }
  }
  return std::nullopt;
}

namespace {

// A listening socket that never accepts: the kernel completes the handshake and the
// request waits forever.
struct RawSocket {
  int fd = -1;
  int port = 0;
  ~RawSocket() {
    if (fd >= 0) ::close(fd);
  }
};

bool bind_raw(RawSocket& s, bool v6, int port, bool do_listen) {
  s.fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return false;
  int one = 1;
  if (v6) ::setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    rc = ::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) return false;
  if (do_listen && ::listen(s.fd, 64) != 0) return false;
  sockaddr_storage got{};
  socklen_t len = sizeof got;
  ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&got), &len);
  s.port = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port)
              : ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port);
  return true;
}

int sock_port(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port);
  return -1;
}

// The server side of the request's connection, found by its two ports. httplib does
// not expose it; shutting it down makes the client see the connection end before
// any answer.
void shutdown_connection(const httplib::Request& req) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (sock_port(local) == req.local_port && sock_port(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  ::closedir(d);
}

// Fixed-width form of an API timestamp, so texts compare in time order.
std::string time_key(std::string_view t) {
  std::string_view base = t.substr(0, std::min<size_t>(t.size(), 19));
  std::string frac;
  if (t.size() > 19 && t[19] == '.') {
    size_t i = 20;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') frac += t[i++];
  }
  frac.resize(9, '0');
  return fmt::format("{}.{}Z", base, frac);
}

json errors(std::string_view code) { return json{{"errors", json::array({json{{"code", code}}})}}; }

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  HeaderList headers;
  std::optional<std::string> redirect;
};

Answer json_answer(int status, const json& j) { return Answer{status, j.dump(), "application/json", {}, {}}; }

}  // namespace

struct FakeApi::Impl {
  std::unique_ptr<httplib::Server> v4, v6;
  std::thread t4, t6;
  int port = 0;
  RawSocket silent4, silent6, closed4, closed6;

  mutable std::mutex mu;
  std::condition_variable stall_cv;
  bool stopping = false;
  uint64_t stall_generation = 0;
  std::vector<Fault> faults;
  std::vector<JournalEntry> journal;

  User user{"3f0c8a52-6b1e-4c1f-9a55-1d2e3f4a5b6c", "reader@example.com", "reader"};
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

  Impl() {
    profile = json{{"bio", nullptr},          {"confirmed_at", "2024-01-01T00:00:00Z"},
                   {"developer", false},      {"email", user.email},
                   {"family_name", nullptr},  {"given_name", nullptr},
                   {"has_password", false},   {"id", user.id},
                   {"locale", "en"},          {"role", nullptr},
                   {"time_zone", nullptr},    {"username", user.username}};
  }

  // Server time: strictly increasing, whole microseconds.
  std::string now() {
    int64_t micros = base::Timestamp::now_system().unix_micros();
    if (micros <= last_micros) micros = last_micros + 1;
    last_micros = micros;
    return base::format_api_timestamp(*base::Timestamp::from_unix_micros(micros));
  }

  bool authorized(const httplib::Request& req) const {
    const std::string h = req.get_header_value("Authorization");
    return h.starts_with("Bearer ") && tokens.count(h.substr(7)) > 0;
  }

  // --- Card-sync feeds -------------------------------------------------------------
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

  const FeedIndex& feed_index(const std::map<std::string, json>& store, const char* field) {
    FeedIndex& index = feed_indexes[{&store, field}];
    if (index.generation == data_generation) return index;
    index.items.clear();
    index.items.reserve(store.size());
    for (const auto& [id, v] : store) index.items.emplace_back(time_key(v.value(field, "")) + " " + id, &v);
    std::sort(index.items.begin(), index.items.end(), [](auto& a, auto& b) { return a.first < b.first; });
    index.generation = data_generation;
    return index;
  }

  json page(const std::map<std::string, json>& store, const char* field, const httplib::Request& req) {
    const FeedIndex& index = feed_index(store, field);
    auto from = index.items.begin();
    auto past = [&](const std::string& key) {
      return std::upper_bound(index.items.begin(), index.items.end(), key,
                              [](const std::string& k, const auto& item) { return k < item.first; });
    };
    // Every key of a time "T" sorts below "T!" (the blank before the id is lower).
    if (req.has_param("since")) from = std::max(from, past(time_key(req.get_param_value("since")) + "!"));
    if (req.has_param("after")) from = std::max(from, past(req.get_param_value("after")));
    json entries = json::array();
    json next = nullptr;
    const size_t left = static_cast<size_t>(index.items.end() - from);
    for (size_t i = 0; i < left && i < page_size; ++i) entries.push_back(*from[static_cast<ptrdiff_t>(i)].second);
    if (left > page_size) next = from[static_cast<ptrdiff_t>(page_size) - 1].first;
    return json{{"entries", entries},
                {"metadata", {{"after", next}, {"before", nullptr}, {"limit", page_size}}}};
  }
  // --- end of card-sync feeds --------------------------------------------------------

  json heads() const {
    auto newest = [](const std::map<std::string, json>& store, const char* field) -> json {
      std::string best, best_text;
      for (const auto& [id, v] : store) {
        std::string t = v.value(field, "");
        if (time_key(t) > best) best = time_key(t), best_text = t;
      }
      return best_text.empty() ? json(nullptr) : json(best_text);
    };
    json h = json::object();
    auto put = [&](const char* k, json v) {
      if (!v.is_null()) h[k] = v;
    };
    put("cards", newest(cards, "server_updated_at"));
    put("review_sessions", newest(sessions, "server_updated_at"));
    put("reviews", newest(reviews, "updated_at"));
    return h;
  }

  json new_session(const std::string& id) {
    const std::string t = now();
    return json{{"accuracy", nullptr},   {"active_ms", 0},          {"answered", 0},
                {"best_streak", 0},      {"budget_minutes", nullptr}, {"correct", 0},
                {"ended_at", nullptr},   {"ended_by", nullptr},     {"expired", false},
                {"extended_minutes", 0}, {"graded_card_ids", json::array()}, {"holder", nullptr},
                {"holder_seen_at", nullptr}, {"id", id},            {"last_activity_at", t},
                {"planned_cards", 0},    {"queue_ids", json::array()}, {"server_updated_at", t},
                {"started_at", t},       {"started_local_date", t.substr(0, 10)}, {"streak", 0},
                {"surface", "desktop"},  {"updated_at", t},         {"utc_offset_minutes", 0}};
  }

  // The server's figures of a session come from the reviews it holds for it, in the
  // order of their review time and id: the answers, the correct ones (rating 3 or
  // more), the streaks, the graded cards and the last activity. A session none of
  // whose reviews has arrived keeps the figures it has (a seeded one its own).
  void count_reviews(json& session) {
    std::vector<const json*> mine;
    for (const auto& [id, r] : reviews) {
      if (r.value("session_id", json()) == session["id"]) mine.push_back(&r);
    }
    if (mine.empty()) return;
    auto key = [](const json* r) { return time_key(r->value("reviewed_at", "")) + " " + r->value("id", ""); };
    std::sort(mine.begin(), mine.end(), [&](const json* a, const json* b) { return key(a) < key(b); });
    int64_t correct = 0, streak = 0, best = 0;
    json graded = json::array();
    for (const json* r : mine) {
      const bool right = r->value("rating", 0) >= 3;
      correct += right ? 1 : 0;
      streak = right ? streak + 1 : 0;
      best = std::max(best, streak);
      graded.push_back(r->value("card_id", ""));
    }
    const auto answered = static_cast<int64_t>(mine.size());
    session["answered"] = answered;
    session["correct"] = correct;
    session["accuracy"] = static_cast<double>(correct) / static_cast<double>(answered);
    session["streak"] = streak;
    session["best_streak"] = best;
    session["graded_card_ids"] = graded;
    const std::string last = mine.back()->value("reviewed_at", "");
    if (time_key(last) > time_key(session.value("last_activity_at", ""))) session["last_activity_at"] = last;
  }

  // A pushed card as the server keeps it: its server time, and defaults for what the
  // push left out.
  json complete_card(json card) {
    const std::string t = now();
    card["server_updated_at"] = t;
    if (!card.contains("deleted_at")) card["deleted_at"] = nullptr;
    if (!card.contains("accepted_answers")) card["accepted_answers"] = json::array();
    if (!card.contains("inserted_at")) card["inserted_at"] = t;
    if (!card.contains("updated_at")) card["updated_at"] = t;
    if (!card.contains("status")) card["status"] = "learning";
    return card;
  }

  // The browser login's codes: (code, verifier) matches when the verifier's S256
  // challenge is the one the code was issued for. One use.
  bool take_pkce_code(const std::pair<std::string, std::string>& key) {
    auto it = pkce_codes.find(key.first);
    if (it == pkce_codes.end() || s256(key.second) != it->second) return false;
    pkce_codes.erase(it);
    return true;
  }
  // A one-time login code issued for `challenge`. Called with `mu` held.
  std::string new_login_code(std::string_view challenge) {
    std::string code = "code-" + base::Uuid::random_v4().to_string();
    pkce_codes[code] = std::string(challenge);
    return code;
  }
  static std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char b : digest) {
      acc = (acc << 8) | b;
      bits += 8;
      while (bits >= 6) {
        out += kAlphabet[(acc >> (bits - 6)) & 63];
        bits -= 6;
      }
    }
    if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 63];
    return out;
  }

  // The normal answer of the API. Called with `mu` held.
  Answer route(const httplib::Request& req) {
    const std::string& m = req.method;
    const std::string& p = req.path;
    json body;
    if (!req.body.empty()) {
      body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return json_answer(400, errors("invalid_json"));
    }
    if (m != "GET") ++data_generation;
    auto need_auth = [&]() { return !authorized(req); };
    const Answer unauthorized = json_answer(401, errors("unauthorized"));

    if (p == "/sessions" && m == "POST") {
      auto key = std::make_pair(body.value("code", ""), body.value("verifier", ""));
      if (body.value("method", "") != "login_code" || !(login_codes.count(key) || take_pkce_code(key))) {
        return json_answer(401, errors("invalid_login_code"));
      }
      login_codes.erase(key);
      const std::string token = issue();
      return json_answer(200, json{{"expires_at", "2099-01-01T00:00:00Z"}, {"token", token}, {"user", profile}});
    }
    if (p == "/authorize" && m == "GET") {
      // The site's login page in a browser that is signed in: it hands the browser
      // straight back to the app with a login code for the page's challenge.
      const std::string state = req.get_param_value("state");
      const std::string challenge = req.get_param_value("challenge");
      if (state.empty() || challenge.empty()) return json_answer(400, errors("invalid_request"));
      const std::string code = new_login_code(challenge);
      return Answer{302, "", "", {}, fmt::format("kelva://auth?code={}&state={}", code, state)};
    }
    if (p == "/sessions" && m == "DELETE") {
      if (need_auth()) return unauthorized;
      tokens.erase(req.get_header_value("Authorization").substr(7));
      return Answer{204, "", "", {}, {}};
    }
    if (p == "/installs" && m == "POST") {
      if (req.has_header("Authorization") && need_auth()) return unauthorized;
      json in = body.value("install", json::object());
      const std::string id = in.value("id", "");
      const std::string t = now();
      json& rec = installs[id];
      if (rec.is_null()) rec = json{{"id", id}, {"inserted_at", t}};
      rec["last_launch_at"] = t;
      rec["os"] = in.value("os", "linux");
      rec["platform"] = in.value("platform", "desktop");
      rec["version"] = in.value("version", "");
      return json_answer(200, rec);
    }
    if (p == "/account") {
      if (need_auth()) return unauthorized;
      if (m == "PUT") {
        for (auto& [k, v] : body.items()) profile[k] = v;
      }
      return json_answer(200, profile);
    }
    if (p == "/settings") {
      if (need_auth()) return unauthorized;
      if (m == "PUT") {
        json& list = settings["settings"];
        for (const json& s : body.value("settings", json::array())) {
          auto it = std::find_if(list.begin(), list.end(), [&](const json& x) { return x["kind"] == s["kind"]; });
          if (it == list.end()) {
            list.push_back(s);
          } else if (time_key(s.value("updated_at", "")) >= time_key(it->value("updated_at", ""))) {
            *it = s;
          }
        }
      }
      return json_answer(200, settings);
    }
    if (p == "/cards" && m == "POST") {
      if (need_auth()) return unauthorized;
      json card = complete_card(body.value("card", json::object()));
      cards[card.value("id", "")] = card;
      return json_answer(200, card);
    }
    if (p == "/cards/modifications" && m == "GET") {
      if (need_auth()) return unauthorized;
      return json_answer(200, page(cards, "server_updated_at", req));
    }
    if (p.starts_with("/cards/")) {
      if (need_auth()) return unauthorized;
      const std::string id = p.substr(7);
      if (m == "PUT") {
        json card = body.value("card", json::object());
        card["id"] = id;
        card = complete_card(std::move(card));
        cards[id] = card;
        return json_answer(200, card);
      }
      if (m == "DELETE") {
        auto it = cards.find(id);
        if (it == cards.end()) return json_answer(404, errors("not_found"));
        const std::string t = now();
        it->second["deleted_at"] = t;
        it->second["server_updated_at"] = t;
        return Answer{204, "", "", {}, {}};
      }
    }
    if (p == "/reviews" && m == "POST") {
      if (need_auth()) return unauthorized;
      std::set<std::string> session_ids;
      for (json r : body.value("reviews", json::array())) {
        const std::string id = r.value("id", "");
        const std::string t = now();
        r["inserted_at"] = reviews.count(id) ? reviews[id].value("inserted_at", t) : t;
        r["updated_at"] = t;
        if (r.contains("session_id") && r["session_id"].is_string()) session_ids.insert(r["session_id"]);
        reviews[id] = r;
      }
      json refs = json::array();
      for (const std::string& sid : session_ids) {
        auto it = sessions.find(sid);
        if (it != sessions.end()) count_reviews(it->second);
        refs.push_back(json{{"holder", it == sessions.end() ? json(nullptr) : it->second["holder"]}, {"id", sid}});
      }
      return json_answer(200, json{{"sessions", refs}});
    }
    if (p == "/reviews/modifications" && m == "GET") {
      if (need_auth()) return unauthorized;
      return json_answer(200, page(reviews, "updated_at", req));
    }
    if (p == "/reviews/parameters" && m == "GET") {
      if (need_auth()) return unauthorized;
      return json_answer(200, fsrs);
    }
    if (p == "/reviews/session" && m == "GET") {
      if (need_auth()) return unauthorized;
      json out = json{{"feeds", heads()}};
      for (const auto& [id, s] : sessions) {
        if (s["ended_at"].is_null() && !s.value("expired", false)) out["session"] = s;
      }
      return json_answer(200, out);
    }
    if (p == "/reviews/sessions/modifications" && m == "GET") {
      if (need_auth()) return unauthorized;
      return json_answer(200, page(sessions, "server_updated_at", req));
    }
    if (p.starts_with("/reviews/sessions/")) {
      if (need_auth()) return unauthorized;
      std::string rest = p.substr(18);
      if (m == "POST" && rest.ends_with("/heartbeat")) {
        const std::string id = rest.substr(0, rest.size() - 10);
        auto it = sessions.find(id);
        if (it == sessions.end()) return json_answer(404, errors("not_found"));
        const std::string t = now();
        it->second["active_ms"] = body.value("active_ms", 0);
        it->second["holder"] = body.value("holder", "");
        it->second["holder_seen_at"] = t;
        it->second["last_activity_at"] = t;
        it->second["server_updated_at"] = t;
        return json_answer(200, it->second);
      }
      if (m == "PUT" && rest.find('/') == std::string::npos) {
        json& s = sessions[rest];
        if (s.is_null()) s = new_session(rest);
        // Like the real server, a larger extension reopens a session that ran out of
        // time or cards.
        const bool reopen = body.contains("extended_minutes") && !body.contains("ended_by") &&
                            body["extended_minutes"].is_number_integer() &&
                            body["extended_minutes"].get<int64_t>() > s.value("extended_minutes", int64_t{0}) &&
                            (s.value("ended_by", json()) == "timer" || s.value("ended_by", json()) == "drained");
        for (auto& [k, v] : body.items()) s[k] = v;
        if (reopen) {
          s["ended_at"] = nullptr;
          s["ended_by"] = nullptr;
        }
        s["id"] = rest;
        count_reviews(s);
        s["server_updated_at"] = now();
        return json_answer(200, s);
      }
    }
    if (p.starts_with("/dictionary/") && m == "GET") {
      if (p == "/dictionary/artifact") {
        if (!artifact) return json_answer(503, errors("artifact_pending"));
        if (artifact_redirect && req.get_param_value("via") != "api") {
          return Answer{302, "", "", {}, *artifact_redirect};
        }
        HeaderList h;
        if (artifact_etag && !artifact_etag->empty()) h.emplace_back("ETag", *artifact_etag);
        // A resume's Range is cut from the whole body by the server; its answer is partial.
        const int status = req.ranges.empty() ? 200 : 206;
        return Answer{status, *artifact, "application/octet-stream", h, {}};
      }
      if (p.ends_with("/modifications")) {
        const std::string lang = p.substr(12, p.size() - 12 - 14);
        auto it = feeds.find(lang);
        if (it == feeds.end()) return json_answer(404, errors("not_found"));
        const std::string after = req.get_param_value("after");
        size_t index = 0;
        if (after.starts_with("page-")) index = static_cast<size_t>(std::atoi(after.c_str() + 5));
        if (index >= it->second.size()) return json_answer(404, errors("not_found"));
        return Answer{200, it->second[index], "application/json", {}, {}};
      }
    }
    if (p == "/e" && m == "POST") {
      if (req.has_header("Authorization") && need_auth()) return unauthorized;
      events.push_back(req.body);
      return Answer{204, "", "", {}, {}};
    }
    if (p == "/feedback" && m == "POST") {
      if (need_auth()) return unauthorized;
      json report = body.value("feedback_report", json::object());
      // The entry as the API answers it: the record's required fields, no senses.
      json entry = json{{"frequency_rank", nullptr}, {"headword", ""}, {"id", report.value("entry_id", "")},
                        {"inflections", json::array()}, {"lang", "eng"}, {"pronunciations", json::array()},
                        {"senses", json::array()}, {"updated_at", now()}};
      json out = json{{"entry", entry},
                      {"id", fmt::format("feedback-{}", ++feedback_count)},
                      {"issue", report.value("issue", "other")},
                      {"resolved_at", nullptr},
                      {"user", profile}};
      if (report.contains("notes")) out["notes"] = report["notes"];
      return json_answer(200, out);
    }
    return json_answer(404, errors("not_found"));
  }

  std::string issue() {
    std::string token = fmt::format("tok-{}-{}", next_token++, base::Uuid::random_v4().to_string());
    tokens.insert(token);
    return token;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::optional<Fault> fault;
    Answer answer;
    uint64_t hold_generation = 0;  // taken with the journal entry: a release seen after it frees the hold
    if (req.path == "/__fake_ready") {
      res.status = 204;
      return;
    }
    {
      std::lock_guard lock(mu);
      JournalEntry e{req.method, req.target, req.path, {}, req.body, req.local_addr};
      for (const auto& [k, v] : req.headers) e.headers.emplace_back(k, v);
      journal.push_back(std::move(e));
      hold_generation = stall_generation;
      for (Fault& f : faults) {
        if ((!f.method.empty() && f.method != req.method) || (!f.path.empty() && f.path != req.path)) continue;
        if (f.skip > 0) {
          --f.skip;
          continue;
        }
        if (f.times == 0) continue;
        if (f.times > 0) --f.times;
        fault = f;
        break;
      }
      if (!fault || fault->status == 0) answer = route(req);
    }
    if (fault) {
      if (fault->delay.count() > 0) {
        std::unique_lock lock(mu);
        stall_cv.wait_for(lock, fault->delay, [&] { return stopping; });
      }
      if (fault->hold) {
        std::unique_lock lock(mu);
        stall_cv.wait(lock, [&] { return stopping || stall_generation != hold_generation; });
      }
      if (fault->close_before_headers) {
        shutdown_connection(req);
        return;
      }
      if (fault->redirect_to) {
        answer = Answer{fault->status ? fault->status : 302, "", "", {}, fault->redirect_to};
      } else if (fault->status != 0) {
        answer = Answer{fault->status, fault->body, fault->content_type, {}, {}};
      }
      for (auto& h : fault->headers) answer.headers.push_back(h);
    }
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    if (answer.redirect) {
      res.set_redirect(*answer.redirect, answer.status);
      return;
    }
    res.status = answer.status;
    if (fault && hostile_body(*fault, answer, res)) return;
    const std::optional<size_t> cut =
        fault ? (fault->stall_after_bytes ? fault->stall_after_bytes : fault->drop_after_bytes) : std::nullopt;
    if (!cut) {
      if (answer.content_type.empty()) {
        res.body = std::move(answer.body);
      } else {
        res.set_content(std::move(answer.body), answer.content_type);
      }
      return;
    }
    const bool stall = fault->stall_after_bytes.has_value();
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const size_t limit = std::min(*cut, body->size());
    res.set_content_provider(body->size(), answer.content_type.empty() ? "application/octet-stream" : answer.content_type,
                             [this, body, limit, stall](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset < limit) {
                                 sink.write(body->data() + offset, limit - offset);
                                 return true;
                               }
                               if (stall) {
                                 std::unique_lock lock(mu);
                                 const uint64_t gen = stall_generation;
                                 stall_cv.wait(lock, [&] { return stopping || stall_generation != gen; });
                               }
                               return false;  // drops the connection mid-body
                             });
  }

  // A huge or dripped body; false when the fault asks for neither.
  bool hostile_body(const Fault& fault, Answer& answer, httplib::Response& res) {
    if (!fault.huge_body_bytes && !fault.drip_every) return false;
    auto body = std::make_shared<std::string>(std::move(answer.body));
    const size_t length = std::max(fault.huge_body_bytes.value_or(0), body->size());
    const auto every = fault.drip_every;
    const std::string type = answer.content_type.empty() ? "application/octet-stream" : answer.content_type;
    res.set_content_provider(length, type, [this, body, every](size_t offset, size_t want, httplib::DataSink& sink) {
      if (every) {
        std::unique_lock lock(mu);
        if (stall_cv.wait_for(lock, *every, [&] { return stopping; })) return false;
        const char c = offset < body->size() ? (*body)[offset] : ' ';
        return sink.write(&c, 1);
      }
      if (offset < body->size()) return sink.write(body->data() + offset, std::min(want, body->size() - offset));
      static const std::string spaces(65536, ' ');
      return sink.write(spaces.data(), std::min(want, spaces.size()));
    });
    return true;
  }

  void setup(httplib::Server& s) {
    auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    s.Get(".*", h);
    s.Post(".*", h);
    s.Put(".*", h);
    s.Delete(".*", h);
    s.Patch(".*", h);
    s.set_keep_alive_timeout(2);
    // An answer goes out in several writes (headers, then the body): with Nagle's
    // algorithm the last one waits for the client's delayed ACK, about 40 ms.
    s.set_tcp_nodelay(true);
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  }
};

FakeApi::FakeApi() : impl_(std::make_unique<Impl>()) {}

base::Result<std::unique_ptr<FakeApi>> FakeApi::start() {
  std::unique_ptr<FakeApi> api(new FakeApi());
  Impl& i = *api->impl_;
  bool bound = false;
  for (int attempt = 0; attempt < 20 && !bound; ++attempt) {
    i.v4 = std::make_unique<httplib::Server>();
    i.v6 = std::make_unique<httplib::Server>();
    i.setup(*i.v4);
    i.setup(*i.v6);
    const int port = i.v4->bind_to_any_port("127.0.0.1");
    if (port > 0 && i.v6->bind_to_port("::1", port)) {
      i.port = port;
      bound = true;
    }
  }
  if (!bound) return base::fail(base::ErrorKind::Io, "fake API: no free loopback port on both addresses");
  if (!bind_raw(i.silent4, false, 0, true) || !bind_raw(i.silent6, true, 0, true)) {
    return base::fail(base::ErrorKind::Io, "fake API: cannot open the silent ports");
  }
  // A bound socket that does not listen keeps the port taken and refuses connections.
  bool closed = false;
  for (int attempt = 0; attempt < 20 && !closed; ++attempt) {
    RawSocket a;
    if (!bind_raw(a, false, 0, false)) continue;
    RawSocket b;
    if (bind_raw(b, true, a.port, false)) {
      std::swap(i.closed4.fd, a.fd);
      i.closed4.port = a.port;
      std::swap(i.closed6.fd, b.fd);
      i.closed6.port = b.port;
      closed = true;
    }
  }
  if (!closed) return base::fail(base::ErrorKind::Io, "fake API: cannot reserve a closed port");
  i.t4 = std::thread([&i] { i.v4->listen_after_bind(); });
  i.t6 = std::thread([&i] { i.v6->listen_after_bind(); });
  while (!i.v4->is_running() || !i.v6->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One request on each listener, so its worker threads are up before a test's
  // deadline starts counting.
  for (const char* host : {"127.0.0.1", "::1"}) {
    httplib::Client c(host, i.port);
    c.set_connection_timeout(30);  // the listener's 32 workers may be slow to start on a loaded machine
    c.set_read_timeout(30);
    if (!c.Get("/__fake_ready")) return base::fail(base::ErrorKind::Io, "fake API: the {} listener does not answer", host);
  }
  return api;
}

FakeApi::~FakeApi() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->stall_cv.notify_all();
  if (impl_->v4) impl_->v4->stop();
  if (impl_->v6) impl_->v6->stop();
  if (impl_->t4.joinable()) impl_->t4.join();
  if (impl_->t6.joinable()) impl_->t6.join();
}

int FakeApi::port() const { return impl_->port; }
std::string FakeApi::base_url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
std::string FakeApi::base_url_v6() const { return fmt::format("http://[::1]:{}", impl_->port); }
int FakeApi::silent_port() const { return impl_->silent4.port; }
int FakeApi::silent_port_v6() const { return impl_->silent6.port; }
int FakeApi::closed_port() const { return impl_->closed4.port; }

void FakeApi::add_fault(Fault fault) {
  std::lock_guard lock(impl_->mu);
  impl_->faults.push_back(std::move(fault));
}
void FakeApi::clear_faults() {
  std::lock_guard lock(impl_->mu);
  impl_->faults.clear();
}
void FakeApi::release_stalls() {
  {
    std::lock_guard lock(impl_->mu);
    ++impl_->stall_generation;
  }
  impl_->stall_cv.notify_all();
}

std::vector<JournalEntry> FakeApi::journal() const {
  std::lock_guard lock(impl_->mu);
  return impl_->journal;
}
void FakeApi::clear_journal() {
  std::lock_guard lock(impl_->mu);
  impl_->journal.clear();
}

FakeApi::User FakeApi::default_user() const { return impl_->user; }
std::string FakeApi::issue_token() {
  std::lock_guard lock(impl_->mu);
  return impl_->issue();
}
void FakeApi::add_login_code(std::string code, std::string verifier) {
  std::lock_guard lock(impl_->mu);
  impl_->login_codes[{std::move(code), std::move(verifier)}] = true;
}
std::string FakeApi::authorize(std::string_view challenge) {
  std::lock_guard lock(impl_->mu);
  return impl_->new_login_code(challenge);
}
void FakeApi::add_token(std::string token) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens.insert(std::move(token));
}
bool FakeApi::token_valid(std::string_view token) const {
  std::lock_guard lock(impl_->mu);
  return impl_->tokens.count(std::string(token)) > 0;
}

namespace {
void seed(FakeApi::Impl& impl, std::map<std::string, json>& store, const std::string& text) {
  json j = json::parse(text);
  const std::string id = j.value("id", "");
  store[id] = std::move(j);
  ++impl.data_generation;
}
std::vector<std::string> dump_all(const std::map<std::string, json>& store) {
  std::vector<std::string> out;
  for (const auto& [id, v] : store) out.push_back(v.dump());
  return out;
}
}  // namespace

void FakeApi::seed_card(std::string j) {
  std::lock_guard lock(impl_->mu);
  seed(*impl_, impl_->cards, j);
}
void FakeApi::seed_review(std::string j) {
  std::lock_guard lock(impl_->mu);
  seed(*impl_, impl_->reviews, j);
}
void FakeApi::seed_review_session(std::string j) {
  std::lock_guard lock(impl_->mu);
  seed(*impl_, impl_->sessions, j);
}
void FakeApi::set_settings(std::string j) {
  std::lock_guard lock(impl_->mu);
  impl_->settings = json::parse(j);
}
void FakeApi::set_fsrs_parameters(std::string j) {
  std::lock_guard lock(impl_->mu);
  impl_->fsrs = json::parse(j);
}
std::vector<std::string> FakeApi::cards() const {
  std::lock_guard lock(impl_->mu);
  return dump_all(impl_->cards);
}
std::vector<std::string> FakeApi::reviews() const {
  std::lock_guard lock(impl_->mu);
  return dump_all(impl_->reviews);
}
std::vector<std::string> FakeApi::review_sessions() const {
  std::lock_guard lock(impl_->mu);
  return dump_all(impl_->sessions);
}
std::string FakeApi::settings() const {
  std::lock_guard lock(impl_->mu);
  return impl_->settings.dump();
}
void FakeApi::set_page_size(size_t n) {
  std::lock_guard lock(impl_->mu);
  impl_->page_size = std::max<size_t>(1, n);
}
void FakeApi::set_dictionary_feed(std::string lang, std::vector<std::string> pages) {
  std::lock_guard lock(impl_->mu);
  impl_->feeds[std::move(lang)] = std::move(pages);
}
void FakeApi::set_artifact(std::string bytes, std::string etag, std::optional<std::string> redirect) {
  std::lock_guard lock(impl_->mu);
  impl_->artifact = std::move(bytes);
  impl_->artifact_etag = std::move(etag);
  impl_->artifact_redirect = std::move(redirect);
}
std::vector<std::string> FakeApi::event_uploads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->events;
}

std::vector<std::string> FakeApi::opened_event_uploads() const {
  std::vector<std::string> out;
  for (const std::string& body : event_uploads()) {
    const json outer = json::parse(body, nullptr, false);
    if (!outer.is_object() || !outer.contains("d") || !outer["d"].is_string()) {
      out.push_back("unreadable upload: no member d");
      continue;
    }
    auto sealed = cipher_utils::base64_decode(outer["d"].get<std::string>());
    if (!sealed) {
      out.push_back(fmt::format("unreadable upload: {}", sealed.error().message()));
      continue;
    }
    auto plain = cipher_utils::decrypt_payload(*sealed);
    if (!plain) {
      out.push_back(fmt::format("unreadable upload: {}", plain.error().message()));
      continue;
    }
    out.emplace_back(plain->begin(), plain->end());
  }
  return out;
}

}  // namespace fakes
