// Reviews and review sessions: POST /reviews, GET /reviews/modifications,
// GET /reviews/parameters; GET /reviews/session (the open one, with the feeds' heads),
// GET /reviews/sessions/modifications, PUT /reviews/sessions/{id},
// POST /reviews/sessions/{id}/heartbeat.
#include <algorithm>
#include <vector>

#include "fake_api_impl.h"

namespace fakes {

// Stores reviews and review sessions as JSON keyed by id, and derives a session's figures from its
// reviews. A pushed batch is stored first, then count_reviews() runs for each known session it
// names; a session PUT recounts as well. Sessions come into being through PUT, while a heartbeat
// needs an existing one. The handlers change the shared maps without locking, since handle() calls
// them with `mu` held.
std::optional<Answer> FakeApi::Impl::route_reviews(const httplib::Request& req, const json& body) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  if (p == "/reviews" && m == "POST") {
    if (!authorized(req)) return unauthorized();
    // A set, so a session named by many reviews of the batch is recounted and listed once.
    std::set<std::string> session_ids;
    for (json r : body.value("reviews", json::array())) {
      const std::string id = r.value("id", "");
      const std::string t = now();
      // A review sent again keeps its first inserted_at, but gets a new updated_at and so moves to
      // the end of the feed.
      r["inserted_at"] = reviews.count(id) ? reviews[id].value("inserted_at", t) : t;
      r["updated_at"] = t;
      if (r.contains("session_id") && r["session_id"].is_string()) session_ids.insert(r["session_id"]);
      reviews[id] = r;
    }
    json refs = json::array();
    for (const std::string& sid : session_ids) {
      auto it = sessions.find(sid);
      if (it != sessions.end()) count_reviews(it->second);
      // A session the server does not hold is still listed, with a null holder.
      refs.push_back(json{{"holder", it == sessions.end() ? json(nullptr) : it->second["holder"]}, {"id", sid}});
    }
    return json_answer(200, json{{"sessions", refs}});
  }
  if (p == "/reviews/modifications" && m == "GET") {
    if (!authorized(req)) return unauthorized();
    return json_answer(200, page(reviews, "updated_at", req));
  }
  if (p == "/reviews/parameters" && m == "GET") {
    if (!authorized(req)) return unauthorized();
    return json_answer(200, fsrs);
  }
  return std::nullopt;
}

std::optional<Answer> FakeApi::Impl::route_review_sessions(const httplib::Request& req, const json& body) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  if (p == "/reviews/session" && m == "GET") {
    if (!authorized(req)) return unauthorized();
    json out = json{{"feeds", heads()}};
    // If several sessions are open, the one with the highest id is returned; if none is, "session"
    // is left out. Every stored session must have an ended_at key, since a const lookup does not
    // add it.
    for (const auto& [id, s] : sessions) {
      if (s["ended_at"].is_null() && !s.value("expired", false)) out["session"] = s;
    }
    return json_answer(200, out);
  }
  if (p == "/reviews/sessions/modifications" && m == "GET") {
    if (!authorized(req)) return unauthorized();
    return json_answer(200, page(sessions, "server_updated_at", req));
  }
  if (!p.starts_with("/reviews/sessions/")) return std::nullopt;
  if (!authorized(req)) return unauthorized();
  // 18 is the length of "/reviews/sessions/" and 10 below that of "/heartbeat":
  // "/reviews/sessions/ab/heartbeat" gives "ab/heartbeat", then "ab".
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
    // An unknown id gets a null entry here, which new_session() then fills.
    json& s = sessions[rest];
    if (s.is_null()) s = new_session(rest);
    // Like the real server, a larger extension reopens a session that ran out of
    // time or cards.
    const bool reopen = body.contains("extended_minutes") && !body.contains("ended_by") &&
                        body["extended_minutes"].is_number_integer() &&
                        body["extended_minutes"].get<int64_t>() > s.value("extended_minutes", int64_t{0}) &&
                        (s.value("ended_by", json()) == "timer" || s.value("ended_by", json()) == "drained");
    // Merges the body over the stored session. `reopen` has to be worked out before this, as the
    // merge overwrites extended_minutes: a stored 5 and a sent 10 reopen a session ended by
    // "timer", a sent 5 does not.
    for (auto& [k, v] : body.items()) s[k] = v;
    // Done after the merge, so an ended_at in the body cannot keep the session closed.
    if (reopen) {
      s["ended_at"] = nullptr;
      s["ended_by"] = nullptr;
    }
    // Restores the path's id in case the body changed it; count_reviews() finds the session's
    // reviews by this field.
    s["id"] = rest;
    count_reviews(s);
    s["server_updated_at"] = now();
    return json_answer(200, s);
  }
  return std::nullopt;
}

// The newest server time of each card-sync feed; a feed with nothing in it is left out.
json FakeApi::Impl::heads() const {
  // Compares by time_key(), so fractions of different lengths order correctly, but returns the
  // text as stored. The result is null when no record has a time.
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

// The defaults a PUT body is merged over. All times come from one now() call, so they agree, and
// the local date is the first ten characters of that time.
json FakeApi::Impl::new_session(const std::string& id) {
  const std::string t = now();
  return json{{"accuracy", nullptr},
              {"active_ms", 0},
              {"answered", 0},
              {"best_streak", 0},
              {"budget_minutes", nullptr},
              {"correct", 0},
              {"ended_at", nullptr},
              {"ended_by", nullptr},
              {"expired", false},
              {"extended_minutes", 0},
              {"graded_card_ids", json::array()},
              {"holder", nullptr},
              {"holder_seen_at", nullptr},
              {"id", id},
              {"last_activity_at", t},
              {"planned_cards", 0},
              {"queue_ids", json::array()},
              {"server_updated_at", t},
              {"started_at", t},
              {"started_local_date", t.substr(0, 10)},
              {"streak", 0},
              {"surface", "desktop"},
              {"updated_at", t},
              {"utc_offset_minutes", 0}};
}

// The server's figures of a session come from the reviews it holds for it, in the
// order of their review time and id: the answers, the correct ones (rating 3 or
// more), the streaks, the graded cards and the last activity. A session none of
// whose reviews has arrived keeps the figures it has (a seeded one its own).
void FakeApi::Impl::count_reviews(json& session) {
  // Pointers into `reviews`, valid because the map is not changed while they are in use.
  std::vector<const json*> mine;
  for (const auto& [id, r] : reviews) {
    if (r.value("session_id", json()) == session["id"]) mine.push_back(&r);
  }
  // Also keeps the division and mine.back() below from running on an empty list.
  if (mine.empty()) return;
  // The id breaks ties between equal review times, which keeps the streaks repeatable.
  auto key = [](const json* r) { return time_key(r->value("reviewed_at", "")) + " " + r->value("id", ""); };
  std::sort(mine.begin(), mine.end(), [&](const json* a, const json* b) { return key(a) < key(b); });
  int64_t correct = 0, streak = 0, best = 0;
  json graded = json::array();
  // Ratings 3, 1, 4, 3 give 3 correct, an accuracy of 0.75, and a streak and best streak of 2. A
  // missing rating counts as wrong, and a card graded twice is listed twice.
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
  // Moves forward only, so a heartbeat later than the last review keeps its time.
  if (time_key(last) > time_key(session.value("last_activity_at", ""))) session["last_activity_at"] = last;
}

}  // namespace fakes
