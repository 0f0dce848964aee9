// The dictionary: GET /dictionary/{lang}/modifications (the set pages in turn) and
// GET /dictionary/artifact (the set bytes, or a redirect to the storage host).
#include <cstdlib>

#include "fake_api_impl.h"

namespace fakes {

std::optional<Answer> FakeApi::Impl::route_dictionary(const httplib::Request& req, const json&) {
  const std::string& p = req.path;
  if (!p.starts_with("/dictionary/") || req.method != "GET") return std::nullopt;
  if (p == "/dictionary/artifact") {
    if (!artifact) return json_answer(503, errors("artifact_pending"));
    if (artifact_redirect && req.get_param_value("via") != "api") {
      return Answer{.status = 302, .body = "", .content_type = "", .headers = {}, .redirect = *artifact_redirect};
    }
    HeaderList h;
    if (artifact_etag && !artifact_etag->empty()) h.emplace_back("ETag", *artifact_etag);
    // A resume's Range is cut from the whole body by the server; its answer is partial.
    const int status = req.ranges.empty() ? 200 : 206;
    return Answer{
        .status = status, .body = *artifact, .content_type = "application/octet-stream", .headers = h, .redirect = {}};
  }
  if (p.ends_with("/modifications")) {
    const std::string lang = p.substr(12, p.size() - 12 - 14);
    auto it = feeds.find(lang);
    if (it == feeds.end()) return json_answer(404, errors("not_found"));
    const std::string after = req.get_param_value("after");
    size_t index = 0;
    if (after.starts_with("page-")) index = static_cast<size_t>(std::atoi(after.c_str() + 5));
    if (index >= it->second.size()) return json_answer(404, errors("not_found"));
    return Answer{
        .status = 200, .body = it->second[index], .content_type = "application/json", .headers = {}, .redirect = {}};
  }
  return std::nullopt;
}

}  // namespace fakes
