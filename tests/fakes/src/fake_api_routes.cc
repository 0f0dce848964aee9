// The fake API's router: a request goes to the handler of its resource, found by the
// path's leading segments; what several resources share (server time, bearer tokens,
// the paging of the modification feeds) is here too.
#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/time.h"
#include "fake_api_impl.h"

namespace fakes {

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

Answer json_answer(int status, const json& j) {
  return Answer{.status = status, .body = j.dump(), .content_type = "application/json", .headers = {}, .redirect = {}};
}

Answer no_content() { return Answer{.status = 204, .body = "", .content_type = "", .headers = {}, .redirect = {}}; }

Answer unauthorized() { return json_answer(401, errors("unauthorized")); }

namespace {

// A resource: the path and every path below it ("/cards" takes "/cards/x" but not
// "/cardsx"). The first entry that takes the path answers it, so a narrower path comes
// before the wider one it lies under.
struct Route {
  std::string_view path;
  FakeApi::Impl::Handler handler;
};

using Impl = FakeApi::Impl;
constexpr Route kRoutes[] = {
    {"/sessions", &Impl::route_sign_in},
    {"/authorize", &Impl::route_sign_in},
    {"/installs", &Impl::route_installs},
    {"/account", &Impl::route_account},
    {"/settings", &Impl::route_settings},
    {"/cards", &Impl::route_cards},
    {"/reviews/session", &Impl::route_review_sessions},
    {"/reviews/sessions", &Impl::route_review_sessions},
    {"/reviews", &Impl::route_reviews},
    {"/dictionary", &Impl::route_dictionary},
    {"/e", &Impl::route_events},
    {"/feedback", &Impl::route_feedback},
};

bool takes(const Route& r, std::string_view path) {
  return path.starts_with(r.path) && (path.size() == r.path.size() || path[r.path.size()] == '/');
}

}  // namespace

Answer FakeApi::Impl::route(const httplib::Request& req) {
  json body;
  if (!req.body.empty()) {
    body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return json_answer(400, errors("invalid_json"));
  }
  if (req.method != "GET") ++data_generation;
  const auto match =
      std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& r) { return takes(r, req.path); });
  if (match != std::end(kRoutes)) {
    if (std::optional<Answer> answer = (this->*(match->handler))(req, body)) return std::move(*answer);
  }
  return json_answer(404, errors("not_found"));
}

std::string FakeApi::Impl::now() {
  int64_t micros = base::Timestamp::now_system().unix_micros();
  if (micros <= last_micros) micros = last_micros + 1;
  last_micros = micros;
  return base::format_api_timestamp(*base::Timestamp::from_unix_micros(micros));
}

bool FakeApi::Impl::authorized(const httplib::Request& req) const {
  const std::string h = req.get_header_value("Authorization");
  return h.starts_with("Bearer ") && tokens.count(h.substr(7)) > 0;
}

const FakeApi::Impl::FeedIndex& FakeApi::Impl::feed_index(const std::map<std::string, json>& store, const char* field) {
  FeedIndex& index = feed_indexes[{&store, field}];
  if (index.generation == data_generation) return index;
  index.items.clear();
  index.items.reserve(store.size());
  for (const auto& [id, v] : store) index.items.emplace_back(time_key(v.value(field, "")) + " " + id, &v);
  std::sort(index.items.begin(), index.items.end(), [](auto& a, auto& b) { return a.first < b.first; });
  index.generation = data_generation;
  return index;
}

json FakeApi::Impl::page(const std::map<std::string, json>& store, const char* field, const httplib::Request& req) {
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
  return json{{"entries", entries}, {"metadata", {{"after", next}, {"before", nullptr}, {"limit", page_size}}}};
}

}  // namespace fakes
