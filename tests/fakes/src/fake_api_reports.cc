// What the app reports: usage events (POST /e, kept as sent and opened on request) and
// feedback on a dictionary entry (POST /feedback).
#include <fmt/format.h>

#include "cipher_utils/base64.h"
#include "cipher_utils/payload_cipher.h"
#include "fake_api_impl.h"

namespace fakes {

// POST /e: the token is optional, but one that is sent must be valid.
std::optional<Answer> FakeApi::Impl::route_events(const httplib::Request& req, const json&) {
  if (req.path != "/e" || req.method != "POST") return std::nullopt;
  if (req.has_header("Authorization") && !authorized(req)) return unauthorized();
  events.push_back(req.body);
  return no_content();
}

std::optional<Answer> FakeApi::Impl::route_feedback(const httplib::Request& req, const json& body) {
  if (req.path != "/feedback" || req.method != "POST") return std::nullopt;
  if (!authorized(req)) return unauthorized();
  json report = body.value("feedback_report", json::object());
  // The entry as the API answers it: the record's required fields, no senses.
  json entry = json{{"frequency_rank", nullptr},    {"headword", ""},     {"id", report.value("entry_id", "")},
                    {"inflections", json::array()}, {"lang", "eng"},      {"pronunciations", json::array()},
                    {"senses", json::array()},      {"updated_at", now()}};
  json out = json{{"entry", entry},
                  {"id", fmt::format("feedback-{}", ++feedback_count)},
                  {"issue", report.value("issue", "other")},
                  {"resolved_at", nullptr},
                  {"user", profile}};
  if (report.contains("notes")) out["notes"] = report["notes"];
  return json_answer(200, out);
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
